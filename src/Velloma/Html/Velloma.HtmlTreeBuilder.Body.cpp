// The tree builder's in body and text insertion modes, with the adoption agency that
// closes misnested formatting elements.

#include "Velloma/Html/Velloma.HtmlTreeBuilder.Internal.h"

namespace lorimand {
namespace treebuilder {

// Applies tokens to the tree while the parse is inside the body or inside an element that holds
// only text. InBodyMode sorts tokens by kind and tag and works on shared state: the stack of open
// elements (FStack), the list of formatting elements (FActive) and the current mode. End tags of
// formatting elements go to AdoptionAgency, which falls back to InBodyEndTagOther when the list
// has no matching entry. A textarea switches the tokenizer and saves the mode in FOriginalMode,
// and TextMode restores that mode when the element ends.
void TVellomaTreeBuilder::InBodyCharacters() {
  if (FToken.CodePoint == 0 && !FToken.Whitespace) return; // NUL run
  ReconstructFormatting();
  InsertCharacters(FToken.Data, FToken.Whitespace);
  if (!FToken.Whitespace) FFramesetOk = false;
}

// Every start tag returns inside the first tag switch, so the second one sees end tags only. Other
// modes also call this method directly to borrow a single rule, and then FMode is still theirs.
void TVellomaTreeBuilder::InBodyMode() {
  switch (FToken.Kind) {
  case tkCharacter: InBodyCharacters(); return;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkEndOfFile:
    if (!FTemplateModes.empty() && !FOptions.SimpleEndOfFileInTemplate) {
      InTemplateMode();
      return;
    }
    FStopped = true;
    return;
  case tkStartTag: break;
  case tkEndTag: break;
  default: return;
  }

  if (FToken.Kind == tkStartTag) {
    switch (FTagId) {
    case vsid_html:
      // A repeated html tag opens nothing. It only adds attributes the root does not have yet, so
      // the first value of a name wins.
      if (TemplateOnStack() || FStack.empty()) return;
      for (const TVellomaHtmlAttribute& a : FToken.Attributes)
        if (!FStack[0]->HasAttribute(a.Name)) FStack[0]->Attributes.push_back(a);
      return;
    case vsid_base:
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
    case vsid_noframes:
    case vsid_script:
    case vsid_style:
    case vsid_template:
    case vsid_title: InHeadMode(); return;
    case vsid_body: {
      // The body element, when there is one, sits at index 1 directly above the root. Without it
      // there, or inside a template, the tag is ignored.
      if (FStack.size() < 2 || !IsHtml(FStack[1], vsid_body) || TemplateOnStack()) return;
      FFramesetOk = false;
      Node* body = FStack[1];
      for (const TVellomaHtmlAttribute& a : FToken.Attributes)
        if (!body->HasAttribute(a.Name)) body->Attributes.push_back(a);
      return;
    }
    case vsid_frameset: {
      // A frameset may replace the body only while FFramesetOk still holds. Non-space text, a pre
      // or an hr, for example, has cleared it by then.
      if (FStack.size() < 2 || !IsHtml(FStack[1], vsid_body) || !FFramesetOk) return;
      Node* body = FStack[1];
      while (FStack.size() > 1) Pop();
      // Kept until the parse ends: formatting entries may still point into it.
      if (body->Parent) FDetached.push_back(body->Parent->RemoveChild(body));
      InsertElement(FToken);
      FMode = imInFrameset;
      return;
    }
    case vsid_address: case vsid_article: case vsid_aside: case vsid_blockquote: case vsid_center:
    case vsid_details: case vsid_dialog: case vsid_dir: case vsid_div: case vsid_dl: case vsid_fieldset:
    case vsid_figcaption: case vsid_figure: case vsid_footer: case vsid_header: case vsid_hgroup:
    case vsid_main: case vsid_menu: case vsid_nav: case vsid_ol: case vsid_p: case vsid_search:
    case vsid_section: case vsid_summary: case vsid_ul:
      // These blocks cannot stand inside a paragraph, so an open p is closed first and the new
      // element becomes its sibling.
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      return;
    case vsid_h1: case vsid_h2: case vsid_h3: case vsid_h4: case vsid_h5: case vsid_h6:
      if (InScope(vsid_p, skButton)) ClosePElement();
      // Headings do not nest directly: an h2 start tag while h1 is the current element pops the
      // h1, and the h2 lands beside it. Only the current element is looked at, so a heading
      // further down stays open.
      if (Current() && (CategoryOf(Current()->TagId) & catHeading) && InHtml(Current())) Pop();
      InsertElement(FToken);
      return;
    case vsid_pre:
    case vsid_listing:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      FIgnoreLf = true;
      FFramesetOk = false;
      return;
    case vsid_form: {
      // Outside templates FForm remembers the open form, and a second form tag is ignored while it
      // is set. Inside a template FForm is neither obeyed nor changed, so forms there do not
      // affect the one outside.
      const bool tmpl = TemplateTest();
      if (FForm && !tmpl) return;
      if (InScope(vsid_p, skButton)) ClosePElement();
      Node* form = InsertElement(FToken);
      if (!tmpl) FForm = form;
      return;
    }
    case vsid_li:
    case vsid_dd:
    case vsid_dt: {
      FFramesetOk = false;
      // Looks down the stack for an open item that the new one ends. With html, body, ul, li, div
      // open, a new li passes the div and closes the old li. With html, body, ul, li, ul open, the
      // inner ul stops the search and the new li nests.
      for (size_t i = FStack.size(); i-- > 0;) {
        const Node* node = FStack[i];
        const bool match = InHtml(node) && (FTagId == vsid_li ? node->TagId == vsid_li
                                                              : (node->TagId == vsid_dd || node->TagId == vsid_dt));
        if (match) {
          // The name comes from the open element and not from the token, because a dd also ends an
          // open dt and the other way round.
          const int32_t name = node->TagId;
          GenerateImpliedEndTags(name);
          PopUntil(name);
          break;
        }
        if (IsSpecial(node) && !(InHtml(node) && (node->TagId == vsid_address || node->TagId == vsid_div ||
                                                  node->TagId == vsid_p)))
          break;
      }
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      return;
    }
    case vsid_plaintext:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      FTokenizer.SetState(tsPlaintext);
      return;
    case vsid_button:
      // Buttons do not nest: one still open in scope is closed together with whatever stands above
      // it.
      if (InScope(vsid_button)) {
        GenerateImpliedEndTags();
        PopUntil(vsid_button);
      }
      ReconstructFormatting();
      InsertElement(FToken);
      FFramesetOk = false;
      return;
    case vsid_a: {
      // Searches back to the last marker (a null entry) for an a element still listed, since links
      // do not nest.
      for (size_t i = FActive.size(); i-- > 0;) {
        Node* e = FActive[i];
        if (!e) break;
        if (IsHtml(e, vsid_a)) {
          AdoptionAgency();
          // AdoptionAgency can return with the old link still listed or still open, for instance
          // when it is not in scope. It is therefore taken out of both places here, or
          // ReconstructFormatting could bring it back.
          const ptrdiff_t ai = ActiveIndex(e);
          if (ai >= 0) FActive.erase(FActive.begin() + ai);
          RemoveFromStack(e);
          break;
        }
      }
      ReconstructFormatting();
      PushFormatting(InsertElement(FToken));
      return;
    }
    case vsid_b: case vsid_big: case vsid_code: case vsid_em: case vsid_font: case vsid_i: case vsid_s:
    case vsid_small: case vsid_strike: case vsid_strong: case vsid_tt: case vsid_u:
      ReconstructFormatting();
      PushFormatting(InsertElement(FToken));
      return;
    case vsid_nobr:
      ReconstructFormatting();
      // The test comes after the first reconstruction, which may itself have reopened a nobr.
      // Closing that one can close other formatting elements too, hence the second reconstruction.
      if (InScope(vsid_nobr)) {
        AdoptionAgency();
        ReconstructFormatting();
      }
      PushFormatting(InsertElement(FToken));
      return;
    case vsid_applet:
    case vsid_marquee:
    case vsid_object:
      ReconstructFormatting();
      InsertElement(FToken);
      // The marker shuts off earlier formatting entries: searches through FActive stop at it until
      // the matching end tag clears the list back to it.
      InsertMarker();
      FFramesetOk = false;
      return;
    case vsid_table:
      // Only full quirks mode (1) lets a table stay inside an open paragraph. Limited quirks (2)
      // closes the p just as standards mode does.
      if (FDocument->Quirks != 1 && InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      FFramesetOk = false;
      FMode = imInTable;
      return;
    case vsid_area: case vsid_br: case vsid_embed: case vsid_img: case vsid_keygen: case vsid_wbr:
      ReconstructFormatting();
      InsertElement(FToken);
      // These elements never have content, so they leave the stack at once and following tokens go
      // to their parent.
      Pop();
      FFramesetOk = false;
      return;
    case vsid_input: {
      const bool hidden = IsHiddenInput(FToken);
      ReconstructFormatting();
      InsertElement(FToken);
      Pop();
      if (!hidden) FFramesetOk = false;
      return;
    }
    case vsid_param:
    case vsid_source:
    case vsid_track:
      InsertElement(FToken);
      Pop();
      return;
    case vsid_hr:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      Pop();
      FFramesetOk = false;
      return;
    case vsid_image:
      // Turns the token into an img tag and runs it again through the current mode, so it takes
      // the img case above.
      SetTag(vsid_img, "img");
      Process(FMode);
      return;
    case vsid_textarea:
      InsertElement(FToken);
      FIgnoreLf = true;
      FTokenizer.SetState(tsRcdata);
      // The mode must be saved before FMode is overwritten below, because TextMode returns to it.
      FOriginalMode = FMode;
      FFramesetOk = false;
      FMode = imText;
      return;
    case vsid_xmp:
      if (InScope(vsid_p, skButton)) ClosePElement();
      ReconstructFormatting();
      FFramesetOk = false;
      GenericTextElement(tsRawtext);
      return;
    case vsid_iframe:
      FFramesetOk = false;
      GenericTextElement(tsRawtext);
      return;
    case vsid_noembed: GenericTextElement(tsRawtext); return;
    case vsid_select:
      ReconstructFormatting();
      InsertElement(FToken);
      FFramesetOk = false;
      // A select opened under one of the table modes gets its own mode; the choice depends on
      // FMode as it was before this tag.
      if (FMode == imInTable || FMode == imInCaption || FMode == imInTableBody || FMode == imInRow ||
          FMode == imInCell)
        FMode = imInSelectInTable;
      else
        FMode = imInSelect;
      return;
    case vsid_optgroup:
    case vsid_option:
      if (CurrentIs(vsid_option)) Pop();
      ReconstructFormatting();
      InsertElement(FToken);
      return;
    case vsid_rb:
    case vsid_rtc:
      if (InScope(vsid_ruby)) GenerateImpliedEndTags();
      InsertElement(FToken);
      return;
    case vsid_rp:
    case vsid_rt:
      // Unlike the case above, an open rtc is left open here, so that rt and rp can become its
      // children.
      if (InScope(vsid_ruby)) GenerateImpliedEndTags(vsid_rtc);
      InsertElement(FToken);
      return;
    case vsid_math:
    case vsid_svg: {
      const uint8_t ns = FTagId == vsid_math ? static_cast<uint8_t>(nsMathMl) : static_cast<uint8_t>(nsSvg);
      ReconstructFormatting();
      // The attributes are adjusted on the token before the insertion, since the element is built
      // from it.
      AdjustForeignAttributes(FToken, ns);
      InsertElement(FToken, ns);
      if (FToken.SelfClosing) Pop();
      return;
    }
    case vsid_caption: case vsid_col: case vsid_colgroup: case vsid_frame: case vsid_head:
    case vsid_tbody: case vsid_td: case vsid_tfoot: case vsid_th: case vsid_thead: case vsid_tr:
      return;
    default:
      ReconstructFormatting();
      InsertElement(FToken);
      return;
    }
  }

  // End tags.
  switch (FTagId) {
  case vsid_template: InHeadMode(); return;
  case vsid_body:
    // The body stays on the stack and only the mode changes. Content that still follows is sent
    // back here by AfterBodyMode and lands in the same body.
    if (!InScope(vsid_body)) return;
    FMode = imAfterBody;
    return;
  case vsid_html:
    if (!InScope(vsid_body)) return;
    FMode = imAfterBody;
    Process(FMode);
    return;
  case vsid_address: case vsid_article: case vsid_aside: case vsid_blockquote: case vsid_button:
  case vsid_center: case vsid_details: case vsid_dialog: case vsid_dir: case vsid_div: case vsid_dl:
  case vsid_fieldset: case vsid_figcaption: case vsid_figure: case vsid_footer: case vsid_header:
  case vsid_hgroup: case vsid_listing: case vsid_main: case vsid_menu: case vsid_nav: case vsid_ol:
  case vsid_pre: case vsid_search: case vsid_section: case vsid_summary: case vsid_ul:
    if (!InScope(FTagId)) return;
    GenerateImpliedEndTags();
    PopUntil(FTagId);
    return;
  case vsid_form:
    if (!TemplateTest()) {
      Node* node = FForm;
      // Cleared before the scope test, so even an end tag that is then ignored allows a later form
      // to open.
      FForm = nullptr;
      if (!node || !NodeInScope(node)) return;
      GenerateImpliedEndTags();
      // Takes out the form alone and leaves elements above it open: html, body, form, div becomes
      // html, body, div.
      RemoveFromStack(node);
    } else {
      if (!InScope(vsid_form)) return;
      GenerateImpliedEndTags();
      PopUntil(vsid_form);
    }
    return;
  case vsid_p:
    // An end tag without an open paragraph still yields an empty p, which is opened here and
    // closed right after.
    if (!InScope(vsid_p, skButton)) {
      InsertElementNamed(vsid_p);
    }
    ClosePElement();
    return;
  case vsid_li:
    if (!InScope(vsid_li, skListItem)) return;
    GenerateImpliedEndTags(vsid_li);
    PopUntil(vsid_li);
    return;
  case vsid_dd:
  case vsid_dt:
    if (!InScope(FTagId)) return;
    GenerateImpliedEndTags(FTagId);
    PopUntil(FTagId);
    return;
  case vsid_h1: case vsid_h2: case vsid_h3: case vsid_h4: case vsid_h5: case vsid_h6:
    // The heading levels count as one group, so an h2 end tag also closes an open h1.
    if (!HeadingInScope()) return;
    GenerateImpliedEndTags();
    PopUntilHeadingPopped();
    return;
  case vsid_a: case vsid_b: case vsid_big: case vsid_code: case vsid_em: case vsid_font: case vsid_i:
  case vsid_nobr: case vsid_s: case vsid_small: case vsid_strike: case vsid_strong: case vsid_tt: case vsid_u:
    AdoptionAgency();
    return;
  case vsid_applet:
  case vsid_marquee:
  case vsid_object:
    if (!InScope(FTagId)) return;
    GenerateImpliedEndTags();
    PopUntil(FTagId);
    ClearToLastMarker();
    return;
  case vsid_br:
    // A br end tag is rewritten as a plain start tag without attributes and processed again, which
    // gives a line break.
    FToken.Kind = tkStartTag;
    FToken.Attributes.clear();
    FToken.SelfClosing = false;
    Process(FMode);
    return;
  default: InBodyEndTagOther(); return;
  }
}

// Searches from the top of the stack for an element of the token's name and closes everything down
// to it. A special element met first ends the search and the tag is ignored: with span and then
// div open, a span end tag does nothing.
void TVellomaTreeBuilder::InBodyEndTagOther() {
  for (size_t i = FStack.size(); i-- > 0;) {
    Node* node = FStack[i];
    if (IsHtml(node, FTagId) || (FOptions.RefEndTagAnyNamespace && node->TagId == FTagId)) {
      GenerateImpliedEndTags(FTagId);
      PopUntilNode(node);
      return;
    }
    if (IsSpecial(node)) return;
  }
}

// Closes a formatting element even when a block was opened inside it. For b, text 1, p, text 2,
// end of b, text 3, the first round moves the p beside the b and wraps text 2 in a copy of b. The
// second round finds no block above that copy and closes it, so text 3 goes into the p without
// bold.
void TVellomaTreeBuilder::AdoptionAgency() {
  const int32_t subject = FTagId;
  Node* cur = Current();
  // A current element of this name that is not in the list needs no rearranging.
  if (IsHtml(cur, subject) && ActiveIndex(cur) < 0) {
    Pop();
    return;
  }
  for (int outer = 0; outer < 8; ++outer) {
    // The formatting element: the last entry after the last marker with the name.
    ptrdiff_t fi = -1;
    for (size_t i = FActive.size(); i-- > 0;) {
      if (!FActive[i]) break;
      if (IsHtml(FActive[i], subject)) {
        fi = static_cast<ptrdiff_t>(i);
        break;
      }
    }
    if (fi < 0) {
      InBodyEndTagOther();
      return;
    }
    Node* formatting = FActive[static_cast<size_t>(fi)];
    // Open formatting elements always stand above the root, which gives the common
    // ancestor below; one that is not open is dropped from the list.
    const ptrdiff_t si = StackIndex(formatting);
    if (si < 1) {
      FActive.erase(FActive.begin() + fi);
      return;
    }
    // Open but cut off by a scope boundary: the end tag is ignored and both lists stay as they
    // are.
    if (!NodeInScope(formatting)) return;
    // The furthest block: the first special element above the formatting element.
    ptrdiff_t fbi = -1;
    for (size_t i = static_cast<size_t>(si) + 1; i < FStack.size(); ++i)
      if (IsSpecial(FStack[i])) {
        fbi = static_cast<ptrdiff_t>(i);
        break;
      }
    // Without a block inside, closing is a plain pop.
    if (fbi < 0) {
      PopUntilNode(formatting);
      FActive.erase(FActive.begin() + fi);
      return;
    }
    Node* furthest = FStack[static_cast<size_t>(fbi)];
    Node* common = FStack[static_cast<size_t>(si) - 1];
    // The place in FActive where the new copy will go. Each removal before it has to shift it by
    // one.
    ptrdiff_t bookmark = fi;
    Node* lastNode = furthest;
    std::unique_ptr<Node> lastOwned; // lastNode while it is a clone not yet in the tree
    ptrdiff_t ni = fbi;
    // Nodes are about to change parents, so the text is flushed while the old places still hold.
    FlushText();
    // Walks down from the furthest block to the formatting element, whose position
    // stays si: only entries above it are removed or replaced.
    for (int inner = 1;; ++inner) {
      --ni;
      if (ni <= si) break;
      Node* node = FStack[static_cast<size_t>(ni)];
      ptrdiff_t ai = ActiveIndex(node);
      // At most three nodes between the block and the formatting element keep their formatting.
      // From the fourth on they lose their list entry, and the next test then drops them from the
      // stack.
      if (inner > 3 && ai >= 0) {
        FActive.erase(FActive.begin() + ai);
        if (ai < bookmark) --bookmark;
        ai = -1;
      }
      if (ai < 0) {
        RemoveFromStack(node);
        continue;
      }
      std::unique_ptr<Node> freshOwned = node->ShallowClone();
      Node* fresh = freshOwned.get();
      FActive[static_cast<size_t>(ai)] = fresh;
      FStack[static_cast<size_t>(ni)] = fresh;
      // The clone took over the stack entry in place, without Push or Pop, so the open flags are
      // moved by hand.
      node->OpenInParser = false;
      fresh->OpenInParser = true;
      // True only for the first clone; later ones leave the bookmark alone. With b, i in the list
      // and b being closed, i has index 1 and the bookmark becomes 2. Removing b lowers it to 1,
      // and the order ends as i, b.
      if (lastNode == furthest) bookmark = ai + 1;
      // Only the furthest block still has to be detached from the tree here; later clones are
      // already held by lastOwned.
      if (!lastOwned && lastNode->Parent) lastOwned = lastNode->Parent->RemoveChild(lastNode);
      if (lastOwned) fresh->AppendChild(std::move(lastOwned));
      lastOwned = std::move(freshOwned);
      lastNode = fresh;
    }
    // Put lastNode in the appropriate place for the common ancestor.
    {
      TPlace place = AppropriatePlace(common);
      if (!lastOwned) {
        // The insertion point may be the very node that is about to move. Its next sibling is
        // taken instead, before the removal, or none if it was the last child.
        if (place.Before == lastNode) {
          const ptrdiff_t at = lastNode->Parent->IndexOfChild(lastNode);
          const auto& kids = lastNode->Parent->Children;
          place.Before = (at >= 0 && static_cast<size_t>(at) + 1 < kids.size()) ? kids[static_cast<size_t>(at) + 1].get()
                                                                                 : nullptr;
        }
        lastOwned = lastNode->Parent ? lastNode->Parent->RemoveChild(lastNode) : nullptr;
      }
      if (lastOwned) place.Parent->InsertBefore(std::move(lastOwned), place.Before);
    }
    // A fresh copy of the formatting element takes over the furthest block's children.
    std::unique_ptr<Node> replacementOwned = formatting->ShallowClone();
    Node* replacement = replacementOwned.get();
    replacement->Children = std::move(furthest->Children);
    furthest->Children.clear();
    // Moving the vector does not touch the children's parent pointers, so they are set one by one.
    for (auto& c : replacement->Children) c->Parent = replacement;
    furthest->AppendChild(std::move(replacementOwned));
    // Swap it in for the formatting element in the list and in the stack.
    const ptrdiff_t fNow = ActiveIndex(formatting);
    if (fNow >= 0) {
      FActive.erase(FActive.begin() + fNow);
      if (fNow < bookmark) --bookmark;
    }
    bookmark = std::clamp<ptrdiff_t>(bookmark, 0, static_cast<ptrdiff_t>(FActive.size()));
    FActive.insert(FActive.begin() + bookmark, replacement);
    RemoveFromStack(formatting);
    const ptrdiff_t fbNow = StackIndex(furthest);
    // The copy is now a child of the furthest block, so it goes directly above it on the stack.
    FStack.insert(fbNow >= 0 ? FStack.begin() + (fbNow + 1) : FStack.end(), replacement);
    replacement->OpenInParser = true;
    // The insertion bypasses Push, so the flag and the count of open elements are updated here.
    CountOpen(replacement, 1);
  }
}

// Handles the content of an element that holds only text. Characters go in without reconstructing
// formatting, and an end tag closes the element whatever its name.
void TVellomaTreeBuilder::TextMode() {
  switch (FToken.Kind) {
  case tkCharacter: InsertCharacters(FToken.Data, FToken.Whitespace); return;
  case tkEndOfFile:
    // At the end of the file the unclosed element is popped and the token runs again in the saved
    // mode, which still has to finish the parse.
    Pop();
    FMode = FOriginalMode;
    Process(FMode);
    return;
  case tkEndTag:
    Pop();
    FMode = FOriginalMode;
    return;
  default: return;
  }
}

} // namespace treebuilder
} // namespace lorimand
