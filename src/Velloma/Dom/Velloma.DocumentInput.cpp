/*
 * Decides which elements can take focus and in what order Tab reaches them, and carries out the
 * document's focus, key and pointer-leave handling. The free functions work on computed styles and
 * attributes, so they need a tree that has been styled. FocusNext and FocusPrevious build the
 * sequence afresh on each call, so nothing has to be kept in step with edits, and both move focus
 * through SetFocusedElement. Keys go to the focused element first and fall back to scrolling when
 * it does not take them.
 */
#include "Velloma/Dom/Velloma.DocumentInput.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElInput.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>

namespace lorimand {

namespace {

// Rendered: no ancestor has display none and the element is visible.
bool IsRendered(const TVellomaElement* e) {
  // Visibility inherits in CSS, so the element's own computed value is enough. Display does not
  // inherit, so the loop below has to ask each ancestor.
  if (e->Css().Visibility != 0)
    return false;
  for (const TVellomaElement* p = e; p; p = p->Parent())
    if (p->Css().Display == cdNone)
      return false;
  return true;
}

bool IsDisabledControl(const TVellomaElement* e) {
  const TVellomaHtmlTag* t = e->AsHtmlTag();
  return t && t->HasPseudoClass(vsid_disabled);
}

// Focusable without a tabindex: the controls (which answer IsFocusable) and links.
bool FocusableByDefault(const TVellomaElement* e) {
  if (e->IsFocusable())
    return true;
  const TVellomaHtmlTag* t = e->AsHtmlTag();
  return t && e->TagName() == "a" && t->HasAttribute("href");
}

} // namespace

// On false, value is left untouched. Characters after the digits are ignored: "3px" gives 3, while
// "+-3" and "x3" are rejected.
bool VellomaTabIndex(const TVellomaElement* element, int32_t& value) {
  const TVellomaHtmlTag* t = element ? element->AsHtmlTag() : nullptr;
  if (!t || !t->HasAttribute("tabindex"))
    return false;
  // HTML: the rules for parsing integers (leading white space, one sign, - or +,
  // then digits; anything else first is an error and the attribute is ignored).
  const std::string text = TrimChars(t->GetAttribute("tabindex", ""), " \t\n\r\f");
  const char* b = text.data();
  const char* e = b + text.size();
  const bool negative = b != e && *b == '-';
  if (b != e && (*b == '-' || *b == '+'))
    ++b;
  const char* digits = b;
  if (digits == e || *digits < '0' || *digits > '9')
    return false;
  const char* end = digits;
  while (end != e && *end >= '0' && *end <= '9')
    ++end;
  // Clamping at every digit keeps the 64-bit product from overflowing however long the text is.
  // "99999999999" gives 2147483647, and with a minus sign -2147483647, which still fits int32_t.
  int64_t v = 0;
  for (const char* p = digits; p != end; ++p)
    v = std::min<int64_t>(v * 10 + (*p - '0'), INT32_MAX);
  value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// Only the presence of a valid tabindex counts here, not its sign: an element with tabindex -1 can
// be focused, although VellomaFocusSequence leaves it out of the Tab order.
bool VellomaIsFocusable(const TVellomaElement* element) {
  if (!element || element->IsGenerated() || IsDisabledControl(element) || !IsRendered(element))
    return false;
  int32_t index = 0;
  return FocusableByDefault(element) || VellomaTabIndex(element, index);
}

std::vector<TVellomaElement*> VellomaFocusSequence(TVellomaElement* root) {
  struct TEntry {
    TVellomaElement* Element;
    int32_t Index;
  };
  std::vector<TEntry> entries;
  std::vector<TVellomaElement*> stack;
  if (root)
    stack.push_back(root);
  while (!stack.empty()) {
    TVellomaElement* e = stack.back();
    stack.pop_back();
    // Skips the whole subtree, since nothing under display none can be rendered.
    if (e->Css().Display == cdNone && e->AsHtmlTag())
      continue;
    if (VellomaIsFocusable(e)) {
      int32_t index = 0;
      if (!VellomaTabIndex(e, index))
        index = 0;
      if (index >= 0)
        entries.push_back({e, index});
    }
    // Children go on the stack in reverse so that the first child is popped first, which makes the
    // walk run in document order without recursion.
    stack.insert(stack.end(), e->Children().rbegin(), e->Children().rend());
  }
  // The sort must be stable, because equal indexes keep the document order of the walk. Indexes 0,
  // 2, 1, 2 come out as 1, 2, 2, 0, with the two 2s in their original order.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    // Positive values first, ascending; zero last.
    const int64_t ka = a.Index > 0 ? a.Index : INT64_MAX, kb = b.Index > 0 ? b.Index : INT64_MAX;
    return ka < kb;
  });
  std::vector<TVellomaElement*> out;
  out.reserve(entries.size());
  for (const TEntry& e : entries)
    out.push_back(e.Element);
  return out;
}

// ---- the document's entry points ----

bool TVellomaDocument::OnMouseLeave() {
  FPointerIn = false;
  if (!FRoot)
    return false;
  bool changed = false;
  if (FHoverElement || !FHoverChain.empty()) {
    // Kept because SetHoverElement(nullptr) drops the document's pointer, while the container is
    // still told afterwards which element was left. The |= form also matters: unlike ||, it makes
    // every call run even once changed is true.
    TVellomaElement* h = FHoverElement;
    for (TVellomaElement* p = h; p; p = p->Parent())
      changed |= p->SetPseudoClass(vsid_active, false);
    changed |= SetHoverElement(nullptr);
    if (h && FContainer)
      FContainer->OnElementHover(h, true);
  }
  if (FActiveElement) {
    changed |= FActiveElement->OnLButtonUp(false);
    FActiveElement = nullptr;
  }
  if (FContainer)
    FContainer->SetCursor("auto");
  if (changed)
    FRoot->UpdateDynamicStyles();
  return changed;
}

// Does not check that the element is focusable; the caller chooses it. Null just removes the
// focus. The old element is fully blurred before the new one is marked, so two elements never
// carry :focus at once.
void TVellomaDocument::SetFocusedElement(TVellomaElement* element) {
  if (element == FFocusedElement)
    return;
  if (TVellomaElement* old = FFocusedElement) {
    old->SetPseudoClass(vsid_focus, false);
    old->OnBlur();
    FFocusedElement = nullptr;
    old->UpdateDynamicStyles();
  }
  FFocusedElement = element;
  if (element) {
    element->SetPseudoClass(vsid_focus, true);
    element->OnFocus();
    element->UpdateDynamicStyles();
  }
}

namespace {

// Of a named radio group only the checked radio takes focus by Tab, or any of them
// while none is checked; never a second one of the group the focus is in already.
bool SkipRadio(const TVellomaElement* candidate, const TVellomaElement* focused,
               const std::vector<TVellomaElement*>& sequence) {
  const auto* radio = dynamic_cast<const TVellomaElRadio*>(candidate);
  if (!radio)
    return false;
  const std::string name = radio->GetAttribute("name", "");
  if (name.empty())
    return false;
  const auto sameGroup = [&](const TVellomaElement* e) {
    return dynamic_cast<const TVellomaElRadio*>(e) && e->GetAttribute("name", "") == name;
  };
  bool anyChecked = false;
  for (const TVellomaElement* e : sequence)
    if (sameGroup(e) && static_cast<const TVellomaElRadio*>(e)->Checked)
      anyChecked = true;
  // Once a radio of the group is checked, the unchecked ones are passed over, even when the focus
  // is outside the group.
  if (anyChecked)
    return !radio->Checked;
  return focused && focused != candidate && sameGroup(focused);
}

} // namespace

bool TVellomaDocument::FocusNext() {
  const std::vector<TVellomaElement*> seq = VellomaFocusSequence(FRoot);
  if (seq.empty())
    return false;
  const auto it = std::find(seq.begin(), seq.end(), FFocusedElement);
  const size_t n = seq.size();
  // From just after the focused element round to (and including) it.
  const size_t from = it == seq.end() ? 0 : static_cast<size_t>(it - seq.begin()) + 1;
  for (size_t k = 0; k < n; ++k) {
    TVellomaElement* e = seq[(from + k) % n];
    if (SkipRadio(e, FFocusedElement, seq))
      continue;
    SetFocusedElement(e);
    return true;
  }
  return false;
}

bool TVellomaDocument::FocusPrevious() {
  const std::vector<TVellomaElement*> seq = VellomaFocusSequence(FRoot);
  if (seq.empty())
    return false;
  const auto it = std::find(seq.begin(), seq.end(), FFocusedElement);
  const size_t n = seq.size();
  // Adding n before subtracting keeps the unsigned arithmetic from going below zero: with n = 4
  // and the focus at 0, from is 3, and the next try is (3 + 4 - 1) % 4 = 2. Without a focused
  // entry the search starts at the last one.
  const size_t from = it == seq.end() ? n - 1 : (static_cast<size_t>(it - seq.begin()) + n - 1) % n;
  for (size_t k = 0; k < n; ++k) {
    TVellomaElement* e = seq[(from + n - k) % n];
    if (SkipRadio(e, FFocusedElement, seq))
      continue;
    SetFocusedElement(e);
    return true;
  }
  return false;
}

bool TVellomaDocument::OnKeyDown(uint16_t key, uint32_t shift) {
  const bool handled = FFocusedElement && FFocusedElement->OnKeyDown(key, shift);
  if (handled && FRoot)
    FRoot->UpdateDynamicStyles();
  // Scrolling is tried only when the focused element did not handle the key, so one key press
  // never does both.
  return handled || ScrollBoxesByKey(key, shift);
}

bool TVellomaDocument::OnUtf8KeyPress(std::string_view text) {
  return FFocusedElement && FFocusedElement->OnUtf8KeyPress(text);
}

bool TVellomaDocument::OnDoubleClickFocused() { return FFocusedElement && FFocusedElement->OnDoubleClick(); }

} // namespace lorimand
