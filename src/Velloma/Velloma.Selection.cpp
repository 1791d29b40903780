/*
 * Turns points on the laid-out page into a selection, and the selection into per-run text ranges
 * and plain text. The element tree is flattened into a list of runs in document order; the two end
 * points are each a run and an offset, in whichever order the user dragged. UpdateSelectedSet
 * rebuilds from them the ordered ranges that GetSelectionRange and GetSelectedText read, so it has
 * to run after a change to a complete pair of end points. The extend methods do nothing until
 * BeginSelection or SelectElementAt has set a start or an anchor.
 */
#include "Velloma/Velloma.Selection.h"

#include "Velloma/Velloma.Container.h"
#include "Velloma/Velloma.CssProperties.h"
#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.RenderItem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lorimand {

namespace {

bool IsRun(const TVellomaElement* e) { return e->IsText() || e->IsWhiteSpace(); }

// A break element (br), as opposed to a preserved line feed run.
bool IsBreakElement(const TVellomaElement* e) { return e->IsBreak() && !e->IsWhiteSpace() && e->AsHtmlTag(); }

// white-space normal, nowrap and pre-line collapse runs of spaces.
bool Collapses(const TVellomaElement* e) {
  const int32_t ws = e->Css().WhiteSpace;
  return ws == 0 || ws == 1 || ws == 3;
}

// The block-level box that holds a piece: the nearest ancestor that lays out as a
// block of its own (table cells and rows included).
const TVellomaElement* BlockOf(const TVellomaElement* e) {
  // Inline ancestors are passed over, so two words of one paragraph share a block even if one sits
  // in a span, and GetSelectedText puts no line feed between them.
  for (const TVellomaElement* p = e->Parent(); p; p = p->Parent()) {
    if (p->IsBlockLevel())
      return p;
    switch (p->Css().Display) {
    case cdTableCell: case cdTableRow: case cdTableCaption: case cdInlineBlock:
      return p;
    default:
      break;
    }
  }
  return nullptr;
}

} // namespace

// Walks the tree depth first with its own stack. The order of the result is what UpdateSelectedSet
// compares positions in, and each entry has a render item, which SelectionRunAt relies on when it
// reads Pos unchecked.
std::vector<TVellomaElement*> VellomaSelectableRuns(TVellomaElement* root) {
  std::vector<TVellomaElement*> out;
  std::vector<TVellomaElement*> stack;
  if (root)
    stack.push_back(root);
  while (!stack.empty()) {
    TVellomaElement* e = stack.back();
    stack.pop_back();
    if (IsRun(e) || IsBreakElement(e)) {
      if (e->FirstRenderItem())
        out.push_back(e);
      continue;
    }
    if (e->Css().Display == cdNone && e->AsHtmlTag())
      continue;
    // Replaced elements (form controls) keep their children out of the page.
    if (e->IsReplaced())
      continue;
    // Pushed in reverse, so that the first child is popped first and its whole subtree is listed
    // before the second child.
    stack.insert(stack.end(), e->Children().rbegin(), e->Children().rend());
  }
  return out;
}

// Without nearest, only a run whose box contains the point counts; with it, the closest run of
// some width is the fallback.
TVellomaElement* TVellomaDocument::SelectionRunAt(float x, float y, bool nearest) {
  if (!FRoot || !FRootRender)
    return nullptr;
  TVellomaElement* best = nullptr;
  double bestDy = std::numeric_limits<double>::infinity(), bestDx = bestDy;
  for (TVellomaElement* run : VellomaSelectableRuns(FRoot)) {
    if (!IsRun(run))
      continue;
    const TVellomaPosition& p = run->FirstRenderItem()->Pos;
    // Later runs win on a tie (they are painted over earlier ones).
    if (p.IsPointInside(x, y)) {
      best = run;
      // -1 is below any real distance: no near miss can replace a hit any more, but a later hit
      // still can.
      bestDx = bestDy = -1;
      continue;
    }
    if (!nearest || bestDy < 0 || p.Width <= 0)
      continue;
    const double dy = y < p.Y ? p.Y - y : (y >= p.Bottom() ? y - p.Bottom() : 0);
    const double dx = x < p.X ? p.X - x : (x >= p.Right() ? x - p.Right() : 0);
    if (dy < bestDy || (dy == bestDy && dx < bestDx)) {
      best = run;
      bestDy = dy;
      bestDx = dx;
    }
  }
  return best;
}

size_t TVellomaDocument::CaretIndexAtPoint(const TVellomaElement* element, float x) const {
  if (!element || !FRootRender)
    return 0;
  const TVellomaRenderItem* box = element->FirstRenderItem();
  if (!box || !element->Parent())
    return 0;
  const std::string text = element->GetText();
  // Measured from the run's left edge. In a white-space run 4 px wide, 1 px gives offset 0, while
  // 2 px or more gives the offset after it.
  const float local = x - box->Pos.X;
  // A white-space run is one piece: before it or after it.
  if (element->IsWhiteSpace())
    return local * 2 < box->Pos.Width ? 0 : text.size();
  if (!FContainer || !element->Css().Font)
    return 0;
  return FContainer->CaretIndexAtX(text, element->Css().Font, local);
}

// Both containers are rebuilt together, since the index holds positions in the set. They stay
// empty while an end point is unset or is no longer among the runs.
void TVellomaDocument::UpdateSelectedSet() {
  FSelectedSet.clear();
  FSelectedIndex.clear();
  if (!FSelStart || !FSelEnd)
    return;
  const std::vector<TVellomaElement*> runs = VellomaSelectableRuns(FRoot);
  const auto a = std::find(runs.begin(), runs.end(), FSelStart);
  const auto b = std::find(runs.begin(), runs.end(), FSelEnd);
  if (a == runs.end() || b == runs.end())
    return;
  // The end points in document order.
  size_t i0 = static_cast<size_t>(a - runs.begin()), i1 = static_cast<size_t>(b - runs.begin());
  size_t o0 = FSelStartOffset, o1 = FSelEndOffset;
  // A backward drag from run 5, offset 2, to run 3, offset 1, becomes 3@1 to 5@2: run 3 is taken
  // from 1, run 4 whole, run 5 up to 2. The members keep the dragged order.
  if (i1 < i0 || (i1 == i0 && o1 < o0)) {
    std::swap(i0, i1);
    std::swap(o0, o1);
  }
  for (size_t i = i0; i <= i1; ++i) {
    TVellomaElement* run = runs[i];
    if (!IsRun(run))
      continue;
    const size_t len = run->GetText().size();
    // Offsets are cut to the present text length, and runs left with an empty range are not
    // stored.
    const size_t s = i == i0 ? std::min(o0, len) : 0;
    const size_t e = i == i1 ? std::min(o1, len) : len;
    if (s >= e)
      continue;
    FSelectedIndex[run] = FSelectedSet.size();
    FSelectedSet.push_back({run, s, e});
  }
}

// Only the start is set here, so nothing is selected until ExtendSelection supplies an end.
void TVellomaDocument::BeginSelection(float x, float y) {
  ClearSelection();
  FSelecting = true;
  FSelStart = SelectionRunAt(x, y, true);
  if (FSelStart)
    FSelStartOffset = CaretIndexAtPoint(FSelStart, x);
}

bool TVellomaDocument::ExtendSelection(float x, float y) {
  if (!FSelecting || !FSelStart || !FRoot || !FRootRender)
    return false;
  TVellomaElement* run = SelectionRunAt(x, y, true);
  if (!run)
    return false;
  const size_t offset = CaretIndexAtPoint(run, x);
  // The same caret place again is no change; false spares the caller needless work.
  if (run == FSelEnd && offset == FSelEndOffset)
    return false;
  FSelEnd = run;
  FSelEndOffset = offset;
  UpdateSelectedSet();
  return true;
}

// A miss or a white-space run leaves the earlier selection as it was. The hit run becomes the
// anchor for ExtendSelectionByElement.
bool TVellomaDocument::SelectElementAt(float x, float y) {
  TVellomaElement* run = SelectionRunAt(x, y, false);
  if (!run || run->IsWhiteSpace())
    return false;
  ClearSelection();
  FSelStart = FSelEnd = FSelAnchor = run;
  FSelStartOffset = 0;
  FSelEndOffset = run->GetText().size();
  FSelecting = true;
  UpdateSelectedSet();
  return true;
}

bool TVellomaDocument::ExtendSelectionByElement(float x, float y) {
  if (!FSelecting || !FSelAnchor || !FRoot || !FRootRender)
    return false;
  TVellomaElement* run = SelectionRunAt(x, y, true);
  if (!run)
    return false;
  const std::vector<TVellomaElement*> runs = VellomaSelectableRuns(FRoot);
  const auto a = std::find(runs.begin(), runs.end(), FSelAnchor);
  const auto e = std::find(runs.begin(), runs.end(), run);
  if (a == runs.end() || e == runs.end())
    return false;
  // The anchor run stays wholly selected on either side: it is the end when the pointer is before
  // it, and the start otherwise.
  if (e < a) {
    FSelStart = run;
    FSelEnd = FSelAnchor;
  } else {
    FSelStart = FSelAnchor;
    FSelEnd = run;
  }
  FSelStartOffset = 0;
  FSelEndOffset = FSelEnd->GetText().size();
  UpdateSelectedSet();
  return true;
}

void TVellomaDocument::SelectAll() {
  ClearSelection();
  if (!FRoot)
    return;
  TVellomaElement* first = nullptr;
  TVellomaElement* last = nullptr;
  // Only text runs can be end points, so white space outside the first and last text is left out.
  for (TVellomaElement* run : VellomaSelectableRuns(FRoot))
    if (run->IsText()) {
      if (!first)
        first = run;
      last = run;
    }
  if (!first)
    return;
  FSelStart = first;
  FSelEnd = last;
  FSelStartOffset = 0;
  FSelEndOffset = last->GetText().size();
  UpdateSelectedSet();
}

void TVellomaDocument::ClearSelection() {
  FSelectedSet.clear();
  FSelectedIndex.clear();
  FSelStart = FSelEnd = FSelAnchor = nullptr;
  FSelStartOffset = FSelEndOffset = 0;
  FSelecting = false;
}

bool TVellomaDocument::GetSelectionRange(const TVellomaElement* element, size_t& start, size_t& end) const {
  start = end = 0;
  const auto it = FSelectedIndex.find(element);
  if (it == FSelectedIndex.end())
    return false;
  start = FSelectedSet[it->second].Start;
  end = FSelectedSet[it->second].End;
  return start < end;
}

std::string TVellomaDocument::GetSelectedText() const {
  std::string out;
  if (FSelectedSet.empty())
    return out;
  const std::vector<TVellomaElement*> runs = VellomaSelectableRuns(FRoot);
  const auto first = std::find(runs.begin(), runs.end(), FSelectedSet.front().Run);
  const auto last = std::find(runs.begin(), runs.end(), FSelectedSet.back().Run);
  if (first == runs.end() || last == runs.end())
    return out;
  // Spaces appended from collapsed runs may still be dropped at a line's end.
  const auto dropTrailingSpace = [&out](size_t& soft) {
    if (soft > 0 && out.size() >= soft)
      out.erase(out.size() - soft);
    soft = 0;
  };
  size_t soft = 0;
  const TVellomaElement* block = nullptr;
  bool started = false;
  for (auto it = first; it != last + 1; ++it) {
    const TVellomaElement* e = *it;
    const TVellomaElement* b = BlockOf(e);
    // A new block starts a new line, but never a second one after a line feed already there.
    if (started && b != block) {
      dropTrailingSpace(soft);
      if (!out.empty() && out.back() != '\n')
        out += '\n';
    }
    block = b;
    started = true;
    if (IsBreakElement(e)) {
      dropTrailingSpace(soft);
      out += '\n';
      continue;
    }
    const auto sel = FSelectedIndex.find(e);
    if (sel == FSelectedIndex.end())
      continue;
    const TSelectedRun& r = FSelectedSet[sel->second];
    const std::string text = e->GetText();
    if (e->IsWhiteSpace() && Collapses(e)) {
      // One space between words; none at a line start, and pre-line keeps its breaks.
      const std::string piece = text.substr(r.Start, r.End - r.Start);
      if (e->Css().WhiteSpace == 3 && piece.find('\n') != std::string::npos) {
        dropTrailingSpace(soft);
        out += '\n';
        continue;
      }
      if (!out.empty() && out.back() != '\n' && out.back() != ' ') {
        out += ' ';
        soft = 1;
      }
      continue;
    }
    // Real text makes the space before it final.
    soft = 0;
    out.append(text, r.Start, r.End - r.Start);
  }
  dropTrailingSpace(soft);
  return out;
}

} // namespace lorimand
