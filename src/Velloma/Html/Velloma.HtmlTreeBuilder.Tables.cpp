// The tree builder's table insertion modes (in table, table text, caption, column
// group, table body, row and cell), the select modes and the template mode.

#include "Velloma/Html/Velloma.HtmlTreeBuilder.Internal.h"

namespace lorimand {
namespace treebuilder {

// Runs the in-body rules with foster parenting on. The flag matters only while the target is a
// table, tbody, tfoot, thead or tr; inside a fostered element, content goes in as usual.
void TVellomaTreeBuilder::InTableAnythingElse() {
  FFosterParenting = true;
  InBodyMode();
  // Fostered text is written out now, so none of it is still pending when the table rules take
  // over again.
  FlushText();
  FFosterParenting = false;
}

// A case that returns has dealt with the token; one that breaks lets it reach InTableAnythingElse
// at the end. The table body and row modes also hand their leftovers here, so FMode need not be
// imInTable.
void TVellomaTreeBuilder::InTableMode() {
  switch (FToken.Kind) {
  case tkCharacter: {
    // Text is gathered only directly inside table structure. If a fostered b is the current node,
    // for example, its text goes straight to the in-body rules.
    const Node* cur = Current();
    if (cur && cur->Namespace == nsHtml &&
        (cur->TagId == vsid_table || cur->TagId == vsid_tbody || cur->TagId == vsid_template ||
         cur->TagId == vsid_tfoot || cur->TagId == vsid_thead || cur->TagId == vsid_tr)) {
      FTableText.clear();
      FTableTextNonSpace = false;
      // Saves FMode rather than imInTable, since a row or table body may have passed the token on
      // and needs its own mode back.
      FOriginalMode = FMode;
      FMode = imInTableText;
      Process(FMode);
      return;
    }
    InTableAnythingElse();
    return;
  }
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkEndOfFile: InBodyMode(); return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_caption:
      // Closes whatever is open above the table, so that the new element becomes the table's
      // child.
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      // The marker goes in before the caption; InCaptionMode clears the list back to it when the
      // caption closes.
      InsertMarker();
      InsertElement(FToken);
      FMode = imInCaption;
      return;
    case vsid_colgroup:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertElement(FToken);
      FMode = imInColumnGroup;
      return;
    case vsid_col:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      // A col without a colgroup gets one made for it. The token itself is still unused, so the
      // column group rules then insert the col.
      InsertElementNamed(vsid_colgroup);
      FMode = imInColumnGroup;
      Process(FMode);
      return;
    case vsid_tbody:
    case vsid_tfoot:
    case vsid_thead:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertElement(FToken);
      FMode = imInTableBody;
      return;
    case vsid_td:
    case vsid_th:
    case vsid_tr:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      // A missing tbody is supplied and the token passed on. A td right after the table start tag
      // gets a tbody here, a tr from InTableBodyMode and is inserted by InRowMode: one token,
      // three modes.
      InsertElementNamed(vsid_tbody);
      FMode = imInTableBody;
      Process(FMode);
      return;
    case vsid_table:
      // A table start tag directly in table structure ends the open table first and is then
      // handled afresh, so the two become siblings. In a fragment with no table in scope the tag
      // is dropped.
      if (!InScope(vsid_table, skTable)) return;
      PopUntil(vsid_table);
      // Must follow the pop, because the new mode is read off the elements still open.
      ResetInsertionMode();
      Process(FMode);
      return;
    case vsid_style:
    case vsid_script:
    case vsid_template: InHeadMode(); return;
    case vsid_input:
      // Only a hidden input may stay inside the table; others break to the foster parenting rules.
      if (!IsHiddenInput(FToken)) break;
      InsertElement(FToken);
      Pop();
      return;
    case vsid_form:
      // One form at a time: the tag is dropped if FForm is set or the template test holds. The
      // form is popped at once and takes no content here, yet FForm goes on pointing to it.
      if (TemplateTest() || FForm) return;
      FForm = InsertElement(FToken);
      Pop();
      return;
    default: break;
    }
    break;
  case tkEndTag:
    switch (FTagId) {
    case vsid_table:
      if (!InScope(vsid_table, skTable)) return;
      PopUntil(vsid_table);
      ResetInsertionMode();
      return;
    case vsid_body: case vsid_caption: case vsid_col: case vsid_colgroup: case vsid_html: case vsid_tbody:
    case vsid_td: case vsid_tfoot: case vsid_th: case vsid_thead: case vsid_tr:
      return;
    case vsid_template: InHeadMode(); return;
    default: break;
    }
    break;
  default: break;
  }
  InTableAnythingElse();
}

// Gathers character tokens until another kind arrives, since where the text goes depends on
// whether any of it is more than white space.
void TVellomaTreeBuilder::InTableTextMode() {
  if (FToken.Kind == tkCharacter) {
    if (FToken.CodePoint == 0 && !FToken.Whitespace) return; // NUL run
    FTableText.append(FToken.Data);
    if (!FToken.Whitespace) FTableTextNonSpace = true;
    return;
  }
  if (!FTableText.empty()) {
    // One token that is not white space sends the whole run out of the table. Two spaces followed
    // by x are fostered as all three characters, so the spaces keep their position before the x.
    if (FTableTextNonSpace) {
      // As the in-table rules for anything else: the in-body rules with foster parenting.
      FFosterParenting = true;
      // Runs with fostering on, so reopened formatting elements also land in front of the table
      // and the text then goes inside them.
      ReconstructFormatting();
      InsertCharacters(FTableText, false);
      FFramesetOk = false;
      FlushText();
      FFosterParenting = false;
    } else {
      // Plain white space stays in the table. Its place is recorded now, so it still lands there
      // if the token handled next closes the table.
      InsertCharacters(FTableText, true);
    }
    FTableText.clear();
  }
  // The token that ended the run has not been used yet, so the saved mode comes back first and
  // then handles it.
  FMode = FOriginalMode;
  Process(FMode);
}

void TVellomaTreeBuilder::InCaptionMode() {
  // These tokens end the caption without being meant for it, so they are processed again as table
  // content. A caption end tag is used up.
  const bool closesCaption =
      IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_td, vsid_tfoot, vsid_th, vsid_thead,
                  vsid_tr}) ||
      IsEnd(vsid_table);
  if (IsEnd(vsid_caption) || closesCaption) {
    // Without a caption in table scope, as in a fragment parsed for a caption, there is nothing to
    // close and the token is dropped.
    if (!InScope(vsid_caption, skTable)) return;
    GenerateImpliedEndTags();
    PopUntil(vsid_caption);
    // Drops the formatting entries made inside the caption together with the marker set before it,
    // so none of them are reopened in the table.
    ClearToLastMarker();
    FMode = imInTable;
    if (closesCaption) Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_col, vsid_colgroup, vsid_html, vsid_tbody, vsid_td, vsid_tfoot, vsid_th,
                vsid_thead, vsid_tr}))
    return;
  InBodyMode();
}

void TVellomaTreeBuilder::InColumnGroupMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InsertCharacters(FToken.Data, true);
      return;
    }
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    if (FTagId == vsid_col) {
      InsertElement(FToken);
      // A col has no content, so it is popped as soon as it is inserted.
      Pop();
      return;
    }
    if (FTagId == vsid_template) {
      InHeadMode();
      return;
    }
    break;
  case tkEndTag:
    if (FTagId == vsid_colgroup) {
      if (!CurrentIs(vsid_colgroup)) return;
      Pop();
      FMode = imInTable;
      return;
    }
    if (FTagId == vsid_col) return;
    if (FTagId == vsid_template) {
      InHeadMode();
      return;
    }
    break;
  case tkEndOfFile: InBodyMode(); return;
  default: break;
  }
  // Anything else ends the colgroup and is tried again as table content. If the current node is a
  // template or the fragment's root, there is no colgroup to end and the token is dropped.
  if (!CurrentIs(vsid_colgroup)) return;
  Pop();
  FMode = imInTable;
  Process(FMode);
}

void TVellomaTreeBuilder::InTableBodyMode() {
  if (IsStart(vsid_tr)) {
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    InsertElement(FToken);
    FMode = imInRow;
    return;
  }
  if (IsStartAny({vsid_th, vsid_td})) {
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    // A cell without a row gets a tr made for it; the cell token then goes to the row rules.
    InsertElementNamed(vsid_tr);
    FMode = imInRow;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_tbody, vsid_tfoot, vsid_thead})) {
    // Asks for the very section named: a thead end tag while only a tbody is open does nothing.
    if (!InScope(FTagId, skTable)) return;
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    Pop();
    FMode = imInTable;
    return;
  }
  if (IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_tfoot, vsid_thead}) ||
      IsEnd(vsid_table)) {
    // Any open section will do, as the token closes whichever there is. A tbody start tag inside a
    // thead pops the thead here, and InTableMode then inserts the tbody.
    if (!InScope(vsid_tbody, skTable) && !InScope(vsid_thead, skTable) && !InScope(vsid_tfoot, skTable)) return;
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    Pop();
    FMode = imInTable;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_caption, vsid_col, vsid_colgroup, vsid_html, vsid_td, vsid_th, vsid_tr})) return;
  InTableMode();
}

void TVellomaTreeBuilder::InRowMode() {
  if (IsStartAny({vsid_th, vsid_td})) {
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    InsertElement(FToken);
    FMode = imInCell;
    // The marker follows the cell, so formatting elements opened before it are not reopened in its
    // text. Both ways of closing a cell clear the list back to this marker.
    InsertMarker();
    return;
  }
  if (IsEnd(vsid_tr)) {
    if (!InScope(vsid_tr, skTable)) return;
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    Pop();
    FMode = imInTableBody;
    return;
  }
  if (IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_tfoot, vsid_thead, vsid_tr}) ||
      IsEnd(vsid_table)) {
    if (!InScope(vsid_tr, skTable)) return;
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    Pop();
    FMode = imInTableBody;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_tbody, vsid_tfoot, vsid_thead})) {
    // With RefLooseRowSectionEndTag on, a thead end tag in a tbody's row still closes the row;
    // InTableBodyMode then drops the tag at its own scope test.
    if (!InScope(FTagId, skTable) && !FOptions.RefLooseRowSectionEndTag) return;
    if (!InScope(vsid_tr, skTable)) return;
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    Pop();
    FMode = imInTableBody;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_caption, vsid_col, vsid_colgroup, vsid_html, vsid_td, vsid_th})) return;
  InTableMode();
}

// Pops up to and including the nearest td or th, for tokens that end a cell without naming which
// kind is open. Callers first check that a cell is in table scope; without one, all but the root
// would go.
void TVellomaTreeBuilder::CloseCell() {
  GenerateImpliedEndTags();
  while (FStack.size() > 1) {
    const Node* n = Current();
    const bool cell = InHtml(n) && (n->TagId == vsid_td || n->TagId == vsid_th);
    Pop();
    if (cell) break;
  }
  ClearToLastMarker();
  FMode = imInRow;
}

void TVellomaTreeBuilder::InCellMode() {
  if (IsEndAny({vsid_td, vsid_th})) {
    // The end tag must match the kind of cell: a th end tag inside a td is dropped.
    if (!InScope(FTagId, skTable)) return;
    GenerateImpliedEndTags();
    PopUntil(FTagId);
    ClearToLastMarker();
    FMode = imInRow;
    return;
  }
  if (IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_td, vsid_tfoot, vsid_th, vsid_thead,
                  vsid_tr})) {
    if (!InScope(vsid_td, skTable) && !InScope(vsid_th, skTable)) return;
    CloseCell();
    // CloseCell has set imInRow. A tr start tag then closes the row in InRowMode and opens a new
    // one in InTableBodyMode.
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_caption, vsid_col, vsid_colgroup, vsid_html})) return;
  if (IsEndAny({vsid_table, vsid_tbody, vsid_tfoot, vsid_thead, vsid_tr})) {
    // The element named must be open in this table, so a tfoot end tag in a tbody's cell does not
    // close the cell.
    if (!InScope(FTagId, skTable)) return;
    CloseCell();
    Process(FMode);
    return;
  }
  InBodyMode();
}

void TVellomaTreeBuilder::InSelectMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.CodePoint == 0 && !FToken.Whitespace) return;
    InsertCharacters(FToken.Data, FToken.Whitespace);
    return;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkEndOfFile: InBodyMode(); return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_option:
      if (CurrentIs(vsid_option)) Pop();
      InsertElement(FToken);
      return;
    case vsid_optgroup:
      // The option goes first because it may sit inside the optgroup, which becomes the current
      // node only once the option is popped.
      if (CurrentIs(vsid_option)) Pop();
      if (CurrentIs(vsid_optgroup)) Pop();
      InsertElement(FToken);
      return;
    case vsid_hr:
      if (CurrentIs(vsid_option)) Pop();
      if (CurrentIs(vsid_optgroup)) Pop();
      InsertElement(FToken);
      Pop();
      return;
    // A second select start tag acts as an end tag: it closes the open select and inserts nothing.
    case vsid_select:
      if (!InScope(vsid_select, skSelect)) return;
      PopUntil(vsid_select);
      ResetInsertionMode();
      return;
    // These controls cannot stand in a select, so they close it and are then processed in the
    // surrounding mode.
    case vsid_input:
    case vsid_keygen:
    case vsid_textarea:
      if (!InScope(vsid_select, skSelect)) return;
      PopUntil(vsid_select);
      ResetInsertionMode();
      Process(FMode);
      return;
    case vsid_script:
    case vsid_template: InHeadMode(); return;
    default: return;
    }
  case tkEndTag:
    switch (FTagId) {
    case vsid_optgroup:
      // The option is closed only if an optgroup lies right below it. With select, optgroup,
      // option open both go; with select, option open the end tag has no effect.
      if (CurrentIs(vsid_option) && FStack.size() >= 2 && IsHtml(FStack[FStack.size() - 2], vsid_optgroup)) Pop();
      if (CurrentIs(vsid_optgroup)) Pop();
      return;
    case vsid_option:
      if (CurrentIs(vsid_option)) Pop();
      return;
    case vsid_select:
      if (!InScope(vsid_select, skSelect)) return;
      PopUntil(vsid_select);
      ResetInsertionMode();
      return;
    case vsid_template: InHeadMode(); return;
    default: return;
    }
  default: return;
  }
}

void TVellomaTreeBuilder::InSelectInTableMode() {
  // The array behind a named initializer_list lives as long as the list, so both tests can share
  // it.
  const std::initializer_list<int32_t> tableTags = {vsid_caption, vsid_table, vsid_tbody, vsid_tfoot,
                                                    vsid_thead,   vsid_tr,    vsid_td,    vsid_th};
  if (IsStartAny(tableTags)) {
    PopUntil(vsid_select);
    ResetInsertionMode();
    Process(FMode);
    return;
  }
  if (IsEndAny(tableTags)) {
    // An end tag closes the select only if its element is open in the surrounding table; start
    // tags above need no such check.
    if (!InScope(FTagId, skTable)) return;
    PopUntil(vsid_select);
    ResetInsertionMode();
    Process(FMode);
    return;
  }
  InSelectMode();
}

// Lets the first telling start tag decide how the template's contents are parsed, so a template
// can hold bare rows or cells.
void TVellomaTreeBuilder::InTemplateMode() {
  switch (FToken.Kind) {
  case tkCharacter:
  case tkComment:
  case tkDoctype: InBodyMode(); return;
  case tkStartTag: {
    uint8_t next;
    switch (FTagId) {
    case vsid_base: case vsid_basefont: case vsid_bgsound: case vsid_link: case vsid_meta: case vsid_noframes:
    case vsid_script: case vsid_style: case vsid_template: case vsid_title:
      InHeadMode();
      return;
    case vsid_caption: case vsid_colgroup: case vsid_tbody: case vsid_tfoot: case vsid_thead:
      next = imInTable;
      break;
    case vsid_col: next = imInColumnGroup; break;
    case vsid_tr: next = imInTableBody; break;
    case vsid_td:
    case vsid_th: next = imInRow; break;
    default: next = imInBody; break;
    }
    // Replaces the top entry instead of adding one, which keeps one entry per open template.
    if (!FTemplateModes.empty()) FTemplateModes.pop_back();
    FTemplateModes.push_back(next);
    FMode = next;
    // For a td the mode is imInRow, and InRowMode's ClearStackBackTo stops at the template, so the
    // cell becomes its direct child with no tbody or tr supplied.
    Process(FMode);
    return;
  }
  case tkEndTag:
    if (FTagId == vsid_template) InHeadMode();
    return;
  case tkEndOfFile:
    if (FOptions.SimpleEndOfFileInTemplate || !TemplateOnStack()) {
      FStopped = true;
      return;
    }
    // Closes the innermost template along with its marker and mode entry, then hands the end of
    // file to the mode for what is still open. With templates nested, each pass through here
    // removes one.
    PopUntil(vsid_template);
    ClearToLastMarker();
    if (!FTemplateModes.empty()) FTemplateModes.pop_back();
    ResetInsertionMode();
    Process(FMode);
    return;
  default: return;
  }
}

} // namespace treebuilder
} // namespace lorimand
