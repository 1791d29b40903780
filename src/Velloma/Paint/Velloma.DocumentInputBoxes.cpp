// Where the document's input meets the laid-out boxes: the element under the
// pointer, a press read in the pressed element's layout coordinates, the wheel and the
// keys scrolling the scrolling boxes around an element, an element scrolled into view,
// a focused text control's pointer and caret moved with the boxes scrolled around
// it, and the text controls' own reads of their content box (the pointer mapped into
// the text, the caret placed, a text area's page for the wheel). They stand here,
// with the painting walk's scroll helpers they call, above the render items they
// read; the rest of the input handling is in Velloma.DocumentInput and
// Velloma.ElTextInput.
#include "Velloma/Paint/Velloma.DocumentInputBoxes.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.DocumentInput.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Paint/Velloma.Painting.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

// One wheel notch (a delta of 120) scrolls a box by this many CSS px, as the view
// scrolls the page.
constexpr float kWheelStep = 40;

bool IsSelfOrAncestorOf(const TVellomaElement* a, const TVellomaElement* b) {
  return a && b && (a == b || b->IsDescendantOf(a));
}

// The scroll offsets of the boxes around an element's box, which move where it is
// shown; 0, 0 without a box.
void ScrollShiftOf(const TVellomaElement* e, float& dx, float& dy) {
  dx = dy = 0;
  if (const TVellomaRenderItem* box = e ? e->FirstRenderItem() : nullptr)
    VellomaScrollShift(*box, dx, dy);
}

// Keyboard scrolling: a line is 40 px, as the wheel's notch; a page is seven eighths
// of the box's visible height (at least one pixel), so that a line of the last page
// stays in view.
constexpr float kKeyLineStep = 40;
constexpr uint16_t vkPageUp = 0x21, vkPageDown = 0x22;
constexpr float kPageFraction = 0.875f;

// The box an element scrolls from: its own, or the nearest ancestor's.
TVellomaRenderItem* BoxOf(TVellomaElement* e) {
  for (; e; e = e->Parent())
    if (TVellomaRenderItem* box = e->FirstRenderItem())
      return box;
  return nullptr;
}

// CSSOM View "scroll an element into view", one axis: the new offset of a scrolling
// box whose port runs from portStart over portSize, for an element running from
// start over size (both as shown); alignStart: "start" alignment, else "nearest".
float AlignedOffset(float offset, float portStart, float portSize, float start, float size, bool alignStart) {
  const double end = double(start) + size, portEnd = double(portStart) + portSize;
  double delta = 0;
  if (alignStart) {
    delta = double(start) - portStart;
  } else if (start < portStart && end > portEnd) {
    delta = 0;  // covers the port both ways: stays
  } else if ((start < portStart && size <= portSize) || (end > portEnd && size > portSize)) {
    delta = double(start) - portStart;  // align the starts
  } else if ((start < portStart && size > portSize) || (end > portEnd && size <= portSize)) {
    delta = end - portEnd;  // align the ends
  }
  return static_cast<float>(double(offset) + delta);
}

} // namespace

TVellomaPosition VellomaUnscrolledBox(const TVellomaRenderItem& box) {
  TVellomaPosition r;
  bool first = true;
  // Fragments of no width (an inline box opened by a margin alone on a line of its
  // own) add nothing to the others, as in Chromium; when all are so, they all count.
  bool wide = false;
  for (const TVellomaPosition& p : box.Boxes())
    wide = wide || p.Width > 0;
  for (const TVellomaPosition& p : box.Boxes()) {
    if (wide && !(p.Width > 0))
      continue;
    if (first) {
      r = p;
      first = false;
      continue;
    }
    const float x = std::min(r.X, p.X), y = std::min(r.Y, p.Y);
    const float right = std::max(r.Right(), p.Right()), bottom = std::max(r.Bottom(), p.Bottom());
    r.Init(x, y, right - x, bottom - y);
  }
  return r;
}

void VellomaDrawControlFace(TVellomaElement& element, const TVellomaRenderItem& box, float dx, float dy,
                            const TVellomaPosition* clip) {
  TVellomaPosition content = box.ContentBox();
  content.X += dx;
  content.Y += dy;
  TVellomaMargins paddings;
  paddings.Left = box.Paddings.Left;
  paddings.Right = box.Paddings.Right;
  paddings.Top = box.Paddings.Top;
  paddings.Bottom = box.Paddings.Bottom;
  element.DrawReplaced(content, paddings, clip);
}

// ---- the document's entry points ----

TVellomaElement* TVellomaDocument::ElementAtPoint(float x, float y) {
  if (!FRoot || !FRootRender)
    return nullptr;
  return VellomaElementAtPoint(*FRootRender, x, y);
}

bool TVellomaDocument::OnMouseOver(float x, float y, float, float) {
  if (!FRoot || !FRootRender)
    return false;
  FPointerIn = true;
  FPointerX = x;
  FPointerY = y;
  TVellomaElement* e = ElementAtPoint(x, y);
  TVellomaElement* h = FHoverElement;
  bool changed = false;
  if (e != h) {
    // Elements the pointer left lose their pressed state with their hover.
    bool activeChanged = false;
    for (TVellomaElement* p = h; p; p = p->Parent())
      if (!IsSelfOrAncestorOf(p, e))
        activeChanged |= p->SetPseudoClass(vsid_active, false);
    if (h && FContainer)
      FContainer->OnElementHover(h, true);
    changed = SetHoverElement(e);
    if (activeChanged) {
      FRoot->UpdateDynamicStyles();
      changed = true;
    }
    if (e && FContainer)
      FContainer->OnElementHover(e, false);
  }
  if (FContainer)
    FContainer->SetCursor(e && !e->Css().Cursor.empty() ? std::string_view(e->Css().Cursor) : std::string_view("auto"));
  return changed;
}

bool TVellomaDocument::OnLButtonDown(float x, float y, float, float) {
  if (!FRoot || !FRootRender)
    return false;
  TVellomaElement* e = ElementAtPoint(x, y);
  // The pressed element reads the point in its own layout coordinates: unscrolled.
  float dx = 0, dy = 0;
  ScrollShiftOf(e, dx, dy);
  MouseDownX = x + dx;
  MouseDownY = y + dy;
  // The press focuses the nearest focusable element at or above the point, or drops
  // the focus.
  TVellomaElement* target = e;
  while (target && !VellomaIsFocusable(target))
    target = target->Parent();
  SetFocusedElement(target);
  FPressedElement = e;
  bool changed = e ? e->OnLButtonDown() : false;
  if (FActiveElement != e)
    changed = true;
  FActiveElement = e;
  if (changed)
    FRoot->UpdateDynamicStyles();
  return changed;
}

bool TVellomaDocument::OnLButtonUp(float x, float y, float, float) {
  if (!FRoot || !FRootRender)
    return false;
  TVellomaElement* e = ElementAtPoint(x, y);
  TVellomaElement* a = FActiveElement;
  const bool onElement = e && a && (e == a || IsSelfOrAncestorOf(e, a) || IsSelfOrAncestorOf(a, e));
  bool changed = false;
  FActiveElement = nullptr;
  // The pressed element is released first: the click below may take it out of the
  // page.
  if (a && a != e)
    changed |= a->OnLButtonUp(false);
  if (e)
    changed |= e->OnLButtonUp(onElement);
  if (onElement)
    changed = true;
  if (FRoot)
    FRoot->UpdateDynamicStyles();
  return changed;
}

bool TVellomaDocument::OnMouseWheel(float x, float y, int32_t delta) {
  if (!FRoot || !FRootRender)
    return false;
  TVellomaElement* hit = ElementAtPoint(x, y);
  // An element that scrolls itself (a text area) first, then the innermost scrolling
  // box around the point that can still move that way; else the page's turn.
  for (TVellomaElement* e = hit; e; e = e->Parent())
    if (e->OnMouseWheel(delta))
      return true;
  if (delta == 0)
    return false;
  const float dy = static_cast<float>(-double(delta) / 120.0 * kWheelStep);
  TVellomaRenderItem* box = BoxOf(hit);
  if (!box || !VellomaScrollBy(*box, 0, dy))
    return false;
  // The content moved under the pointer, which stayed where it was.
  OnMouseOver(x, y, x, y);
  return true;
}

bool TVellomaDocument::OnPageScrolled(float dx, float dy) {
  if (!FPointerIn || !FRoot || !FRootRender || !std::isfinite(dx) || !std::isfinite(dy))
    return false;
  const float x = static_cast<float>(double(FPointerX) + dx), y = static_cast<float>(double(FPointerY) + dy);
  return OnMouseOver(x, y, x, y);
}

bool TVellomaDocument::ScrollBoxesByKey(uint16_t key, uint32_t shift) {
  if (!FRoot || !FRootRender)
    return false;
  const bool modified = (shift & (vssCtrl | vssAlt)) != 0;
  // The direction (-1 back, +1 on), the axis and the kind of step of the key.
  enum class TStep { Line, Page, End };
  int direction = 0;
  bool vertical = true;
  TStep step = TStep::Line;
  switch (key) {
  case vkUp: case vkDown:
    direction = key == vkUp ? -1 : 1;
    break;
  case vkLeft: case vkRight:
    direction = key == vkLeft ? -1 : 1;
    vertical = false;
    break;
  case vkPageUp: case vkPageDown:
    direction = key == vkPageUp ? -1 : 1;
    step = TStep::Page;
    break;
  case vkSpace:
    // Space pages down, Shift+Space up; a text field types it instead.
    if (dynamic_cast<TVellomaElTextBase*>(FFocusedElement))
      return false;
    direction = (shift & vssShift) ? -1 : 1;
    step = TStep::Page;
    break;
  case vkHome: case vkEnd:
    direction = key == vkHome ? -1 : 1;
    step = TStep::End;
    break;
  default:
    return false;
  }
  if (modified && step != TStep::End)
    return false;
  TVellomaRenderItem* start = BoxOf(FFocusedElement ? FFocusedElement : FPressedElement);
  int guard = 0;
  for (TVellomaRenderItem* b = start; b && guard < 4096; b = VellomaScrollingParent(*b), ++guard) {
    if (!b->ScrollView || !b->Element)
      continue;
    TVellomaScrollView& v = *b->ScrollView;
    const int32_t axis = vertical ? b->Element->Css().OverflowY : b->Element->Css().OverflowX;
    const float offset = vertical ? v.ScrollY() : v.ScrollX();
    const float max = vertical ? v.MaxScrollY() : v.MaxScrollX();
    // A box at its end in that direction hands the key on to the box around it.
    if (!VellomaUserScrolls(axis) || (direction < 0 ? offset <= 0 : offset >= max))
      continue;
    const float visible = vertical ? v.Box().Height : v.Box().Width;
    float amount = kKeyLineStep;
    if (step == TStep::Page)
      amount = std::max(1.0f, static_cast<float>(double(visible) * kPageFraction));
    else if (step == TStep::End)
      amount = max;
    const float target = static_cast<float>(double(offset) + direction * double(amount));
    if (!v.SetScroll(vertical ? v.ScrollX() : target, vertical ? target : v.ScrollY()))
      continue;
    if (FPointerIn)
      OnMouseOver(FPointerX, FPointerY, FPointerX, FPointerY);
    return true;
  }
  return false;
}

bool TVellomaDocument::ScrollIntoView(TVellomaElement* element, TVellomaPosition& shown) {
  shown.Clear();
  TVellomaRenderItem* box = element && FRoot && FRootRender ? element->FirstRenderItem() : nullptr;
  if (!box)
    return false;
  float sx = 0, sy = 0;
  VellomaScrollShift(*box, sx, sy);
  TVellomaPosition r = VellomaUnscrolledBox(*box);
  r.X -= sx;
  r.Y -= sy;
  // Innermost first: each box brings the element into its port as the element is
  // shown at that moment, then the boxes around it follow.
  const TVellomaRenderItem* last = box;
  int guard = 0;
  for (TVellomaRenderItem* b = VellomaScrollingParent(*box); b && guard < 4096; b = VellomaScrollingParent(*b), ++guard) {
    last = b;
    if (!b->ScrollView)
      continue;
    TVellomaScrollView& v = *b->ScrollView;
    float px = 0, py = 0;
    VellomaScrollShift(*b, px, py);
    const TVellomaPosition port = v.Box();
    const float portX = port.X - px, portY = port.Y - py;
    const float oldX = v.ScrollX(), oldY = v.ScrollY();
    // Scripts and anchors scroll hidden axes too, never one that is clip.
    const TVellomaCssProperties& css = b->Element->Css();
    v.SetScroll(css.OverflowX == covClip ? oldX : AlignedOffset(oldX, portX, port.Width, r.X, r.Width, false),
                css.OverflowY == covClip ? oldY : AlignedOffset(oldY, portY, port.Height, r.Y, r.Height, true));
    r.X = static_cast<float>(double(r.X) - (double(v.ScrollX()) - oldX));
    r.Y = static_cast<float>(double(r.Y) - (double(v.ScrollY()) - oldY));
  }
  shown = r;
  // A chain that ends below the root ends at a fixed box: it does not move with the
  // page.
  const bool fixed = last != FRootRender.get() && last->Element && last->Element->Css().Position == cpFixed;
  if (FPointerIn)
    OnMouseOver(FPointerX, FPointerY, FPointerX, FPointerY);
  return !fixed;
}

bool TVellomaDocument::OnMouseMoveFocused(float x, float y) {
  if (!FFocusedElement)
    return false;
  float dx = 0, dy = 0;
  ScrollShiftOf(FFocusedElement, dx, dy);
  return FFocusedElement->OnMouseMove(x + dx, y + dy);
}

bool TVellomaDocument::GetCaretPosition(float& x, float& y, float& height) {
  if (!FFocusedElement || !FFocusedElement->GetCaretPosition(x, y, height))
    return false;
  // Where the caret is shown: moved with the scrolled boxes around the field.
  float dx = 0, dy = 0;
  ScrollShiftOf(FFocusedElement, dx, dy);
  x -= dx;
  y -= dy;
  return true;
}

// ---- the text controls' laid-out boxes ----

void TVellomaElTextBase::DocToLocal(float x, float y, float& localX, float& localY) const {
  localX = x;
  localY = y;
  if (const TVellomaRenderItem* box = FirstRenderItem()) {
    const TVellomaPosition c = box->ContentBox();
    localX = x - c.X;
    localY = y - c.Y;
  }
}

bool TVellomaElTextBase::GetCaretPosition(float& x, float& y, float& height) {
  const TVellomaRenderItem* box = FirstRenderItem();
  float lx = 0, ly = 0;
  if (!box || !CaretLocalPos(lx, ly))
    return false;
  const TVellomaPosition c = box->ContentBox();
  x = c.X + lx;
  y = c.Y + ly;
  height = LineHeight();
  return true;
}

bool TVellomaElTextArea::OnMouseWheel(int32_t delta) {
  if (LineCount() <= 1)
    return false;
  const float lh = LineHeight();
  const TVellomaRenderItem* box = FirstRenderItem();
  const float visible = box ? box->ContentBox().Height : static_cast<float>(double(Rows) * lh);
  const float overflow = static_cast<float>(double(LineCount()) * lh - visible);
  if (!(overflow > 0))
    return false;
  ScrollY = delta > 0 ? ScrollY - 3 * lh : ScrollY + 3 * lh;
  ScrollY = std::clamp(ScrollY, 0.0f, overflow);
  return true;
}

} // namespace lorimand
