#include "Velloma/Dom/Velloma.Selection.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lorimand {

namespace {

bool IsSelfOrAncestor(const TVellomaElement* a, const TVellomaElement* b) { return a == b || b->IsDescendantOf(a); }

// A break element (br), as opposed to a preserved line feed run.
bool IsBreakElement(const TVellomaElement* e) { return e->IsBreak() && !e->IsWhiteSpace() && e->AsHtmlTag(); }

// white-space normal, nowrap and pre-line collapse runs of spaces.
bool Collapses(const TVellomaElement* e) {
  const int32_t ws = e->Css().WhiteSpace;
  return ws == 0 || ws == 1 || ws == 3;
}

// An element that ends a line in rendered text: block-level boxes, table rows and
// captions, inline blocks (table cells are separated by tabs instead).
bool BreaksLine(const TVellomaElement* e) {
  if (e->IsBlockLevel())
    return true;
  switch (e->Css().Display) {
  case cdTableRow: case cdTableCaption: case cdInlineBlock:
    return true;
  default:
    return false;
  }
}

// What HTML innerText puts between two pieces of text: 2 line feeds when the way from
// one to the other leaves or enters a p element, 1 when it leaves or enters any other
// element that breaks the line; else a tab when it leaves a table cell; else nothing.
std::string Separator(const TVellomaElement* a, const TVellomaElement* b) {
  int count = 0;
  bool cell = false;
  const auto crossed = [&](const TVellomaElement* from, const TVellomaElement* other, bool leaving) {
    for (const TVellomaElement* p = from->Parent(); p && !IsSelfOrAncestor(p, other); p = p->Parent()) {
      if (p->TagName() == "p")
        count = 2;
      else if (BreaksLine(p))
        count = std::max(count, 1);
      else if (leaving && p->Css().Display == cdTableCell)
        cell = true;
    }
  };
  crossed(a, b, true);
  crossed(b, a, false);
  if (count > 0)
    return std::string(static_cast<size_t>(count), '\n');
  return cell ? "\t" : "";
}

// The run's text as shown: with its text-transform applied through the container.
std::string ShownPiece(const TVellomaElement* e, TVellomaContainer* container, size_t start, size_t end) {
  const std::string text = e->GetText();
  const int32_t transform = e->Css().TextTransform;
  if (transform <= 0 || transform > 3 || !container)
    return text.substr(start, end - start);
  std::string whole = text;
  container->TransformText(whole, static_cast<uint8_t>(transform));
  // Offsets hold when the transform kept the length (ASCII text); otherwise only the
  // piece is transformed.
  if (whole.size() == text.size())
    return whole.substr(start, end - start);
  std::string piece = text.substr(start, end - start);
  container->TransformText(piece, static_cast<uint8_t>(transform));
  return piece;
}

} // namespace

bool VellomaIsSelectionRun(const TVellomaElement* e) { return e->IsText() || e->IsWhiteSpace(); }

std::vector<TVellomaElement*> VellomaSelectableRuns(TVellomaElement* root) {
  std::vector<TVellomaElement*> out;
  std::vector<TVellomaElement*> stack;
  if (root)
    stack.push_back(root);
  while (!stack.empty()) {
    TVellomaElement* e = stack.back();
    stack.pop_back();
    if (VellomaIsSelectionRun(e) || IsBreakElement(e)) {
      if (e->FirstRenderItem())
        out.push_back(e);
      continue;
    }
    if (e->Css().Display == cdNone && e->AsHtmlTag())
      continue;
    // Replaced elements (form controls) keep their children out of the page, and
    // generated content (::before, ::after) is not the document's text: it is
    // neither selected nor copied.
    if (e->IsReplaced() || e->IsGenerated())
      continue;
    stack.insert(stack.end(), e->Children().rbegin(), e->Children().rend());
  }
  return out;
}

const std::vector<TVellomaElement*>& TVellomaDocument::SelectionRuns() const {
  if (FRunsValid)
    return FRuns;
  FRunsValid = true;
  FRuns = FRootRender ? VellomaSelectableRuns(FRoot) : std::vector<TVellomaElement*>();
  FRunIndex.clear();
  FRunIndex.reserve(FRuns.size());
  for (size_t i = 0; i < FRuns.size(); ++i)
    FRunIndex.emplace(FRuns[i], i);
  UpdateSelectedSet();
  return FRuns;
}

size_t TVellomaDocument::RunPosition(const TVellomaElement* run) const {
  SelectionRuns();
  const auto it = FRunIndex.find(run);
  return it == FRunIndex.end() ? SIZE_MAX : it->second;
}

void TVellomaDocument::UpdateSelectedSet() const {
  FSelFirst = FSelLast = SIZE_MAX;
  FSelNonEmpty = false;
  if (!FSelStart || !FSelEnd)
    return;
  size_t i0 = RunPosition(FSelStart), i1 = RunPosition(FSelEnd);
  if (i0 == SIZE_MAX || i1 == SIZE_MAX)
    return;
  // The end points in document order.
  size_t o0 = FSelStartOffset, o1 = FSelEndOffset;
  if (i1 < i0 || (i1 == i0 && o1 < o0)) {
    std::swap(i0, i1);
    std::swap(o0, o1);
  }
  FSelFirst = i0;
  FSelLast = i1;
  FSelFirstOffset = o0;
  FSelLastOffset = o1;
  // Something is selected when one run of the range has a non-empty part (the first
  // such run is near the start, so this stops early).
  for (size_t i = i0; i <= i1 && !FSelNonEmpty; ++i) {
    size_t s = 0, e = 0;
    FSelNonEmpty = GetSelectionRange(FRuns[i], s, e);
  }
}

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
  if (run == FSelEnd && offset == FSelEndOffset)
    return false;
  FSelEnd = run;
  FSelEndOffset = offset;
  UpdateSelectedSet();
  return true;
}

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
  const size_t a = RunPosition(FSelAnchor), e = RunPosition(run);
  if (a == SIZE_MAX || e == SIZE_MAX)
    return false;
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
  for (TVellomaElement* run : SelectionRuns())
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
  FSelFirst = FSelLast = SIZE_MAX;
  FSelNonEmpty = false;
  FSelStart = FSelEnd = FSelAnchor = nullptr;
  FSelStartOffset = FSelEndOffset = 0;
  FSelecting = false;
}

bool TVellomaDocument::GetSelectionRange(const TVellomaElement* element, size_t& start, size_t& end) const {
  start = end = 0;
  if (FSelFirst == SIZE_MAX || !element)
    return false;
  const size_t i = RunPosition(element);
  if (i == SIZE_MAX || i < FSelFirst || i > FSelLast || !VellomaIsSelectionRun(element))
    return false;
  const size_t len = element->GetText().size();
  start = i == FSelFirst ? std::min(FSelFirstOffset, len) : 0;
  end = i == FSelLast ? std::min(FSelLastOffset, len) : len;
  if (start >= end) {
    start = end = 0;
    return false;
  }
  return true;
}

std::string TVellomaDocument::GetSelectedText() const {
  std::string out;
  const std::vector<TVellomaElement*>& runs = SelectionRuns();
  if (!FSelNonEmpty || FSelFirst == SIZE_MAX || FSelLast >= runs.size())
    return out;
  // Spaces appended from collapsed runs may still be dropped at a line's end.
  const auto dropTrailingSpace = [&out](size_t& soft) {
    if (soft > 0 && out.size() >= soft)
      out.erase(out.size() - soft);
    soft = 0;
  };
  size_t soft = 0;
  const TVellomaElement* previous = nullptr;
  for (size_t i = FSelFirst; i <= FSelLast; ++i) {
    const TVellomaElement* e = runs[i];
    size_t s = 0, end = 0;
    const bool selected = GetSelectionRange(e, s, end);
    // Pieces before the first selected one and after the last add nothing.
    if (!selected && !IsBreakElement(e))
      continue;
    if (previous) {
      const std::string separator = Separator(previous, e);
      if (!separator.empty()) {
        dropTrailingSpace(soft);
        if (separator == "\t") {
          out += '\t';
        } else if (!out.empty()) {
          // Required line breaks merge with those already there.
          size_t have = 0;
          for (size_t k = out.size(); k > 0 && out[k - 1] == '\n'; --k)
            ++have;
          for (; have < separator.size(); ++have)
            out += '\n';
        }
      }
    }
    previous = e;
    if (IsBreakElement(e)) {
      dropTrailingSpace(soft);
      out += '\n';
      continue;
    }
    const std::string text = e->GetText();
    if (e->IsWhiteSpace() && Collapses(e)) {
      // One space between words; none at a line start, and pre-line keeps its breaks.
      const std::string piece = text.substr(s, end - s);
      if (e->Css().WhiteSpace == 3 && piece.find('\n') != std::string::npos) {
        dropTrailingSpace(soft);
        out += '\n';
        continue;
      }
      if (!out.empty() && out.back() != '\n' && out.back() != ' ' && out.back() != '\t') {
        out += ' ';
        soft = 1;
      }
      continue;
    }
    soft = 0;
    out += ShownPiece(e, FContainer, s, end);
  }
  dropTrailingSpace(soft);
  return out;
}

} // namespace lorimand
