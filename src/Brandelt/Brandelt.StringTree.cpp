// The string tree, model side: cell texts, cached text widths, shortening,
// the incremental search's default comparison, restoring the selection by
// text, and the text, CSV, HTML and clipboard exports.
//
// Never draws, edits or shows hints; those belong to the window.

#include "Brandelt/Brandelt.StringTree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// String tree

TCustomVirtualStringTree::TCustomVirtualStringTree() { FTextWidthOffset = AllocateInternalData(sizeof(int32_t)); }

void TCustomVirtualStringTree::SetDefaultText(const std::string& Value) {
  if (Value == FDefaultText) return;
  FDefaultText = Value;
  if (!IsLoading()) Invalidate();
}

// The handler receives the default text and may replace it, so a cell it leaves alone shows the
// default. Asking for a text initializes the node first, which means that even a plain query can
// run the node's initialization. Null and the root node give an empty text.
std::string TCustomVirtualStringTree::Text(PVirtualNode Node, TColumnIndex Column) {
  std::string text;
  if (!Node || Node == RootNode()) return text;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  text = FDefaultText;
  DoGetText(Node, Column, ttNormal, text);
  return text;
}

// Starts from an empty text, not from the default one: a cell has static text only when the
// handler supplies it.
std::string TCustomVirtualStringTree::StaticText(PVirtualNode Node, TColumnIndex Column) {
  std::string text;
  if (!Node || Node == RootNode()) return text;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  DoGetText(Node, Column, ttStatic, text);
  return text;
}

void TCustomVirtualStringTree::ReinitNode(PVirtualNode Node, bool Recursive) {
  TBaseVirtualTree::ReinitNode(Node, Recursive);
  // Zero marks a width as not measured, so DoGetNodeWidth measures the main column again when next
  // asked. The entry is cleared after the base call because initializing the node may change its
  // text.
  if (Node && Node != RootNode()) CachedTextWidth(Node) = 0;
}

void TCustomVirtualStringTree::DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType TextType,
                                         std::string& Text) {
  if (OnGetText) OnGetText(this, Node, Column, TextType, Text);
}

void TCustomVirtualStringTree::DoNewText(PVirtualNode Node, TColumnIndex Column, const std::string& Text) {
  if (OnNewText) OnNewText(this, Node, Column, Text);
}

// The value is not stored here. It goes to OnNewText, and the cell shows it only if OnGetText
// returns it afterwards.
void TCustomVirtualStringTree::SetText(PVirtualNode Node, TColumnIndex Column, const std::string& Value) {
  if (!Node || Node == RootNode()) return;
  DoNewText(Node, Column, Value);
  // Must come before the range update: it zeroes the cached width, which DoGetNodeWidth would
  // otherwise go on returning for the old text.
  InvalidateNode(Node);
  if (UpdateCount() == 0) UpdateHorizontalRange();
}

void TCustomVirtualStringTree::ResetTextWidths() {
  // Walks without initializing, so that dropping the cache does not bring every node of a large
  // tree to life.
  for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) CachedTextWidth(n) = 0;
}

int32_t TCustomVirtualStringTree::TextHeight() const { return Platform() ? Platform()->FontHeight() : 0; }

int32_t TCustomVirtualStringTree::EllipsisWidth() const {
  return Platform() ? Platform()->TextExtent("...", {}).cx : 0;
}

// Both text margins count even for an empty text: with a margin of 4, an empty cell is 8 wide and
// a text of 50 px is 58.
int32_t TCustomVirtualStringTree::CalculateTextWidth(PVirtualNode Node, TColumnIndex Column, const std::string& Text,
                                                     TCanvas* Canvas) {
  int32_t width = 2 * static_cast<int32_t>(TextMargin());
  if (Text.empty()) return width;
  return width + DoTextMeasuring(Node, Column, Text, Canvas).cx;
}

TSize TCustomVirtualStringTree::DoTextMeasuring(PVirtualNode Node, TColumnIndex Column, const std::string& Text,
                                                TCanvas* Canvas) {
  TSize size;
  // Without a canvas the text is measured in the tree's font; with one, in whatever font the
  // canvas holds at the moment.
  if (Platform()) size = Canvas ? Platform()->CanvasTextExtent(Canvas, Text) : Platform()->TextExtent(Text, {});
  // Several lines: as wide as the widest of them laid out within the one-line width.
  if (Node && Node->States.Contains(vsMultiline) && Platform())
    size.cx = Platform()->CanvasWrappedTextWidth(Canvas, Text, size.cx, BiDiMode() == bdRightToLeft);
  // The handlers see the canvas the text is measured on (the tree's own without one).
  TCanvas* target = Canvas ? Canvas : MeasureCanvas();
  // The handlers run last and get the measured size by reference, so what they write there is the
  // result.
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, target, Node, Column, Text, size.cx);
  if (OnMeasureTextHeight) OnMeasureTextHeight(this, target, Node, Column, Text, size.cy);
  return size;
}

// The height a node needs to show the given text wrapped in its column. An empty Text means that
// the cell's own text is fetched. The result is 0 when there is no node or no platform to measure
// with.
int32_t TCustomVirtualStringTree::CalculateNodeHeight(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                                      const std::string& Text) {
  if (!Node || Node == RootNode() || !Platform()) return 0;
  const std::string text = Text.empty() ? this->Text(Node, Column) : Text;
  // From Margin + TextMargin (and the indentation in the main column) to the
  // column's right edge less TextMargin; empty neighbour cells lend their width.
  int32_t left = static_cast<int32_t>(Margin() + TextMargin());
  if (IsMainColumn(Column)) {
    const bool fixed = TreeOptions().PaintOptions().Contains(toFixedIndent);
    // At level 2 with an indent of 18 and toShowRoot set, the text moves right by 18 * 3 = 54;
    // with toFixedIndent it moves by 18 at any level.
    left += static_cast<int32_t>(Indent()) * (fixed ? 1 : static_cast<int32_t>(GetNodeLevel(Node)) +
                                                         (TreeOptions().PaintOptions().Contains(toShowRoot) ? 1 : 0));
  }
  // Without a valid column the text has the whole client width to wrap in.
  int32_t right = ClientWidth();
  const TVirtualTreeColumns& columns = Header().Columns();
  if (const TVirtualTreeColumn* c = columns.GetItem(Column)) {
    right = c->Width();
    if (TreeOptions().AutoOptions().Contains(toAutoSpanColumns))
      for (TColumnIndex n = columns.GetNextVisibleColumn(Column); n != InvalidColumn;
           n = columns.GetNextVisibleColumn(n)) {
        // The first cell with content ends the span, even if empty cells follow it.
        if (!DoGetCellIsEmpty(Node, n)) break;
        right += columns.GetItem(n)->Width();
      }
  }
  // With a column of 100, both margins 4 and an indentation of 18, the text runs from 26 to 96 and
  // wraps at 70. An indentation wider than the column would give a negative width, hence the floor
  // of 1 in the call below.
  right -= static_cast<int32_t>(TextMargin());
  // In the canvas's font: the one the text is painted in.
  int32_t height =
      Platform()->CanvasWrappedTextHeight(Canvas, text, std::max(1, right - left), BiDiMode() == bdRightToLeft);
  // The horizontal grid line takes one pixel of the row, which GetTextInfo subtracts again from
  // the text's rectangle.
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines)) ++height;
  return height;
}

void TCustomVirtualStringTree::CMFontChanged() {
  TBaseVirtualTree::CMFontChanged();
  // The widths have to be dropped before the range is updated, or the range would be built from
  // widths in the old font.
  ResetTextWidths();
  if (!IsLoading() && UpdateCount() == 0) UpdateHorizontalRange();
}

void TCustomVirtualStringTree::MainColumnChanged() {
  TBaseVirtualTree::MainColumnChanged();
  // A node caches a single width, that of its main column, so after a change of main column each
  // entry describes the wrong cell.
  ResetTextWidths();
}

std::string TCustomVirtualStringTree::DoGetNodeHint(PVirtualNode Node, TColumnIndex Column,
                                                    TVTTooltipLineBreakStyle& LineBreakStyle) {
  std::string hint = TBaseVirtualTree::DoGetNodeHint(Node, Column, LineBreakStyle);
  // The handler gets the base class's hint as its starting value and may change both the hint and
  // the line break style.
  if (OnGetHint) OnGetHint(this, Node, Column, LineBreakStyle, hint);
  return hint;
}

std::string TCustomVirtualStringTree::DoGetNodeToolTip(PVirtualNode Node, TColumnIndex Column,
                                                       TVTTooltipLineBreakStyle& LineBreakStyle) {
  std::string tip = TBaseVirtualTree::DoGetNodeToolTip(Node, Column, LineBreakStyle);
  // With a handler its answer stands, even an empty one. Without a handler the tip is the cell's
  // full text and the base class's tip is dropped; the base call still had its chance to set
  // LineBreakStyle.
  if (OnGetHint) {
    OnGetHint(this, Node, Column, LineBreakStyle, tip);
    return tip;
  }
  return Text(Node, Column);
}

// The counterpart of CalculateTextWidth for a caller that already knows the text's extent: it adds
// the same margins and still lets OnMeasureTextWidth correct the extent, but measures nothing
// itself.
int32_t TCustomVirtualStringTree::TextWidthOf(PVirtualNode Node, TColumnIndex Column, const std::string& Text,
                                              int32_t Extent, TCanvas* Canvas) {
  const int32_t width = 2 * static_cast<int32_t>(TextMargin());
  if (Text.empty()) return width;
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, Canvas ? Canvas : MeasureCanvas(), Node, Column, Text, Extent);
  return width + Extent;
}

int32_t TCustomVirtualStringTree::DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas) {
  if (!Node || Node == RootNode()) return 0;
  // A multiline node wraps inside its column, so it is as wide as the column whatever its text.
  if (Node->States.Contains(vsMultiline) && Header().Columns().IsValidColumn(Column))
    return Header().Columns().GetItem(Column)->Width();
  if (IsMainColumn(Column)) {
    // A reference into the node's own data, so the assignment below fills the cache. The first
    // width measured is kept whatever canvas later calls pass, until InvalidateNode, ReinitNode or
    // ResetTextWidths sets it back to zero. Other columns have no cache and are measured at each
    // call.
    int32_t& cached = CachedTextWidth(Node);
    if (cached == 0) cached = CalculateTextWidth(Node, Column, Text(Node, Column), Canvas);
    return cached;
  }
  return CalculateTextWidth(Node, Column, Text(Node, Column), Canvas);
}

// The width the static text adds beside the normal text. It is 0 when static text is switched off,
// for multiline nodes, for centred columns and when the cell has no static text.
int32_t TCustomVirtualStringTree::DoGetNodeExtraWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas) {
  const TCustomStringTreeOptions* options = dynamic_cast<const TCustomStringTreeOptions*>(&TreeOptions());
  if (!options || !options->StringOptions().Contains(toShowStaticText) || Node->States.Contains(vsMultiline))
    return 0;
  TAlignment alignment = Alignment();
  if (const TVirtualTreeColumn* c = Header().Columns().GetItem(Column)) alignment = c->Alignment();
  if (alignment == taCenter) return 0;
  const std::string text = StaticText(Node, Column);
  if (text.empty() || !Platform()) return 0;
  TCanvas* canvas = Canvas ? Canvas : MeasureCanvas();
  if (canvas) {
    // The static text's own font, as OnPaintText gives it.
    Platform()->PrepareCanvas(canvas);
    DoPaintText(Node, canvas, Column, ttStatic);
  }
  const int32_t width = canvas ? Platform()->CanvasTextExtent(canvas, text).cx : Platform()->TextExtent(text, {}).cx;
  // The shared measuring canvas gets the tree's font back, so that later measurements do not use
  // the static text's font. A canvas passed in by the caller keeps the font OnPaintText gave it.
  if (canvas && canvas != Canvas) Platform()->PrepareCanvas(canvas);
  // One margin only, since the normal text's width already includes its two.
  return width + static_cast<int32_t>(TextMargin());
}

std::string TCustomVirtualStringTree::DoShortenString(PVirtualNode Node, TColumnIndex Column, const std::string& S,
                                                      int32_t Width, TCanvas* Canvas) {
  std::string result;
  bool done = false;
  // The handler's result counts only when it sets done; otherwise it is discarded and the default
  // shortening runs.
  if (OnShortenString) OnShortenString(this, Canvas ? Canvas : MeasureCanvas(), Node, Column, S, Width, result, done);
  if (done) return result;
  if (!Platform() || S.empty() || Width <= 0) return {};
  TVTPlatform* platform = Platform();
  const auto measure = [platform, Canvas](std::string_view t) {
    return Canvas ? platform->CanvasTextExtent(Canvas, t).cx : platform->TextExtent(t, {}).cx;
  };
  // A cell no wider than the ellipsis shows nothing (not a lone "...").
  const int32_t ellipsis = measure("...");
  // Stricter than ShortenString, which accepts an ellipsis exactly as wide as the cell: at 12 px
  // each, it would return "..." where this returns nothing.
  if (ellipsis >= Width) return {};
  // With characters of 6 px, an ellipsis of 18 and a width of 40, "Holiday" becomes "Hol...":
  // three characters need 36, four would need 42.
  return ShortenString(S, Width, ellipsis, measure);
}

int32_t TCustomVirtualStringTree::DoSearchCompare(PVirtualNode Node, const std::string& Search) {
  if (OnIncrementalSearch) return TBaseVirtualTree::DoSearchCompare(Node, Search);
  // The letter case counts: "grü" does not find "GRÜN".
  const std::string text = Text(Node, FocusedColumn());
  // Zero means a match, and only the start of the text is compared: "Gr" finds "Green" but not
  // "Dark Green". A text shorter than the search string cannot match, because compare then sees
  // fewer bytes.
  return text.compare(0, Search.size(), Search) == 0 ? 0 : 1;
}

void TCustomVirtualStringTree::InvalidateNode(PVirtualNode Node) {
  TBaseVirtualTree::InvalidateNode(Node);
  if (Node && Node != RootNode()) {
    CachedTextWidth(Node) = 0;
    // A changed text may wrap to another number of lines, so the measured height becomes stale
    // together with the width.
    Node->States.Exclude(vsHeightMeasured);
  }
}

// The nodes an export covers, in the order they are written. Any source without a case of its own
// exports all nodes.
std::vector<PVirtualNode> TCustomVirtualStringTree::ExportNodes(TVSTTextSourceType Source) {
  std::vector<PVirtualNode> nodes;
  switch (Source) {
    case tstSelected:
      nodes = GetSortedSelection(false);
      break;
    case tstVisible:
      for (PVirtualNode n = GetFirstVisible(nullptr, true); n; n = GetNextVisible(n, true)) nodes.push_back(n);
      break;
    case tstInitialized:
      // This walk also yields uninitialized nodes and leaves them so; the test filters them out.
      // That matters because fetching their text would initialize them.
      for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
        if (n->States.Contains(vsInitialized)) nodes.push_back(n);
      break;
    case tstChecked:
      for (PVirtualNode n = GetFirst(); n; n = GetNext(n))
        if (n->CheckState == csCheckedNormal) nodes.push_back(n);
      break;
    default:
      for (PVirtualNode n = GetFirst(); n; n = GetNext(n)) nodes.push_back(n);
      break;
  }
  return nodes;
}

std::vector<TColumnIndex> TCustomVirtualStringTree::ExportColumns() const {
  std::vector<TColumnIndex> result;
  const TVirtualTreeColumns& columns = Header().Columns();
  // Goes by position rather than by index, so the export follows the column order on screen.
  for (uint32_t p = 0; p < static_cast<uint32_t>(columns.Count()); ++p) {
    const TVirtualTreeColumn* c = columns.ColumnAtPosition(p);
    if (c && c->Visible()) result.push_back(c->Index());
  }
  // The result is never empty, which lets the exports call front() unchecked. A lone NoColumn
  // stands for a tree without visible columns and tells them to write no heading row.
  if (result.empty()) result.push_back(NoColumn);
  return result;
}

// Each node becomes one line ending in CR LF, with the separator only between cells. Texts are
// written as they are, without the quoting ContentToCSV applies.
std::string TCustomVirtualStringTree::ContentToText(TVSTTextSourceType Source, const std::string& Separator) {
  std::string out;
  const std::vector<TColumnIndex> columns = ExportColumns();
  for (PVirtualNode n : ExportNodes(Source)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += Separator;
      out += Text(n, columns[i]);
    }
    out += "\r\n";
  }
  return out;
}

namespace {
std::string CsvField(const std::string& S) {
  // RFC 4180 2.6/2.7: fields with commas, quotes or line breaks are quoted,
  // quotes inside doubled.
  if (S.find_first_of(",\"\r\n") == std::string::npos) return S;
  // The field a "b", c comes out as "a ""b"", c".
  std::string q = "\"";
  for (char c : S) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Works in one pass over the source, so the ampersands it inserts are not escaped a second time.
// Going byte by byte is fine for UTF-8, where the four characters tested never occur inside a
// longer sequence.
std::string HtmlEscape(const std::string& S) {
  std::string out;
  for (char c : S) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}
}  // namespace

std::string TCustomVirtualStringTree::ContentToCSV(TVSTTextSourceType Source) {
  std::string out;
  const std::vector<TColumnIndex> columns = ExportColumns();
  if (columns.front() != NoColumn) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      out += CsvField(Header().Columns().GetItem(columns[i])->Text());
    }
    out += "\r\n";
  }
  for (PVirtualNode n : ExportNodes(Source)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      out += CsvField(Text(n, columns[i]));
    }
    out += "\r\n";
  }
  return out;
}

// Returns just the table element, without a surrounding document; MakeClipboardHtml adds that for
// the clipboard.
std::string TCustomVirtualStringTree::ContentToHTML(TVSTTextSourceType Source, const std::string& Caption) {
  std::string out = "<table>";
  if (!Caption.empty()) out += "<caption>" + HtmlEscape(Caption) + "</caption>";
  const std::vector<TColumnIndex> columns = ExportColumns();
  if (columns.front() != NoColumn) {
    out += "<tr>";
    for (TColumnIndex c : columns) out += "<th>" + HtmlEscape(Header().Columns().GetItem(c)->Text()) + "</th>";
    out += "</tr>";
  }
  for (PVirtualNode n : ExportNodes(Source)) {
    out += "<tr>";
    for (TColumnIndex c : columns) out += "<td>" + HtmlEscape(Text(n, c)) + "</td>";
    out += "</tr>";
  }
  return out + "</table>";
}

namespace {
// The CF_HTML clipboard description: a header of byte offsets (10 digits each)
// in front of the document, with the fragment between the two markers.
std::string MakeClipboardHtml(const std::string& Fragment) {
  static constexpr const char* kHeader =
      "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n";
  const std::string prefix = "<html><body>\r\n<!--StartFragment-->";
  const std::string suffix = "<!--EndFragment-->\r\n</body></html>";
  char header[160];
  // A first pass with zeros finds the header's length. Each offset is padded to ten digits, so the
  // real numbers written below take the same room and the length stays valid.
  const int headerLength = std::snprintf(header, sizeof header, kHeader, size_t{0}, size_t{0}, size_t{0}, size_t{0});
  const size_t startHtml = static_cast<size_t>(headerLength);
  // The header is 105 bytes and the prefix 34, so the fragment starts at 139; a fragment of 10
  // bytes ends at 149 and the document at 183.
  const size_t startFragment = startHtml + prefix.size();
  const size_t endFragment = startFragment + Fragment.size();
  const size_t endHtml = endFragment + suffix.size();
  std::snprintf(header, sizeof header, kHeader, startHtml, endHtml, startFragment, endFragment);
  return std::string(header) + prefix + Fragment + suffix;
}
}  // namespace

// Offers the selection in four formats at once, leaving the choice to the program that pastes.
// Each of the three exports fetches the texts anew, so OnGetText runs several times per cell.
// False when nothing is selected or there is no platform.
bool TCustomVirtualStringTree::CopyToClipboard() {
  if (!Platform() || SelectedCount() == 0) return false;
  const std::string text = ContentToText(tstSelected, "\t");
  std::vector<TVTClipboardItem> items;
  items.push_back({cfUnicodeText, text});
  items.push_back({cfPlainText, text});
  items.push_back({cfCsv, ContentToCSV(tstSelected)});
  items.push_back({cfHtml, MakeClipboardHtml(ContentToHTML(tstSelected))});
  return Platform()->SetClipboard(items);
}

namespace {
// Case-insensitive order of UTF-8 texts (code point by code point, folded).
bool LessIgnoringCase(std::string_view A, std::string_view B) {
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    const char32_t a = FoldCase(NextCodePoint(A, i));
    const char32_t b = FoldCase(NextCodePoint(B, j));
    if (a != b) return a < b;
  }
  // When one text is the beginning of the other, the shorter sorts first. Texts that differ only
  // in case are less in neither direction, which is how the callers below recognize a match.
  return i >= A.size() && j < B.size();
}
}  // namespace

bool TCustomVirtualStringTree::RestoreSelectionActive() const {
  // Nodes are recognized by their text, which without OnGetText would be the same default for
  // every one of them.
  return TreeOptions().SelectionOptions().Contains(toRestoreSelection) && static_cast<bool>(OnGetText);
}

// Keeps FPreviouslySelected, the column 0 texts of the selected nodes, sorted by LessIgnoringCase
// and free of duplicates, as the binary searches here and in AddChild need it. Selected is asked
// after the base call because only a node that really ended up selected may be recorded.
void TCustomVirtualStringTree::AddToSelection(PVirtualNode Node) {
  TBaseVirtualTree::AddToSelection(Node);
  if (RestoreSelectionActive() && Selected(Node) && !TreeStates().Contains(tsPreviouslySelectedLocked)) {
    // The first node of a new selection discards the remembered one. While AddChild restores a
    // node the lock state skips this block; otherwise restoring "a" from a list of "a" and "b"
    // would clear the list and "b" would never be selected again.
    if (SelectedCount() == 1) FPreviouslySelected.clear();
    const std::string text = Text(Node, 0);
    auto at = std::lower_bound(FPreviouslySelected.begin(), FPreviouslySelected.end(), text, LessIgnoringCase);
    if (at == FPreviouslySelected.end() || LessIgnoringCase(text, *at)) FPreviouslySelected.insert(at, text);
  }
  UpdateNextNodeToSelect(Node);
}

void TCustomVirtualStringTree::InternalRemoveFromSelection(PVirtualNode Node) {
  TBaseVirtualTree::InternalRemoveFromSelection(Node);
  if (!TreeOptions().SelectionOptions().Contains(toRestoreSelection) || FPreviouslySelected.empty() || Selected(Node))
    return;
  // An emptied selection empties the list as well, without looking up the node's text.
  if (SelectedCount() == 0) {
    FPreviouslySelected.clear();
    return;
  }
  const std::string text = Text(Node, 0);
  auto at = std::lower_bound(FPreviouslySelected.begin(), FPreviouslySelected.end(), text, LessIgnoringCase);
  // lower_bound gives the first entry not less than the text, which may be a different one; only
  // if the text is not less than it either are the two equal.
  if (at != FPreviouslySelected.end() && !LessIgnoringCase(text, *at)) FPreviouslySelected.erase(at);
}

// Selects a new node whose text matches a remembered one, so a tree that is cleared and filled
// again can regain its selection. The comparison needs the node's text, so the node is initialized
// here at once instead of when it is first shown.
PVirtualNode TCustomVirtualStringTree::AddChild(PVirtualNode Parent, const void* UserData) {
  PVirtualNode node = TBaseVirtualTree::AddChild(Parent, UserData);
  if (node && RestoreSelectionActive() && !FPreviouslySelected.empty()) {
    const std::string text = Text(node, 0);
    auto at = std::lower_bound(FPreviouslySelected.begin(), FPreviouslySelected.end(), text, LessIgnoringCase);
    if (at != FPreviouslySelected.end() && !LessIgnoringCase(text, *at)) {
      // Entered before SetSelected, whose way through AddToSelection would otherwise alter the
      // list being restored from.
      DoStateChange({tsPreviouslySelectedLocked});
      TFinally unlock([this] { DoStateChange({}, {tsPreviouslySelectedLocked}); });
      SetSelected(node, true);
      // Scrolls to the first selected node, which need not be the one just added.
      if (PVirtualNode first = GetFirstSelected()) ScrollIntoView(first, true, false);
    }
  }
  return node;
}

bool TCustomVirtualStringTree::DoGetCellIsEmpty(PVirtualNode Node, TColumnIndex Column) {
  // Any text makes the cell non-empty; only for an empty text does the base class decide.
  if (!Text(Node, Column).empty()) return false;
  return TBaseVirtualTree::DoGetCellIsEmpty(Node, Column);
}

void TBrandeltStringTree::DoNodeDblClick(const THitInfo& HitInfo) {
  // A double click on the check box is not passed on, nor is one that misses the item.
  if (HitInfo.HitPositions.Contains(hiOnItem) && !HitInfo.HitPositions.Contains(hiOnItemCheckbox))
    TCustomVirtualStringTree::DoNodeDblClick(HitInfo);
}

}  // namespace lorimand
