#pragma once
// Helpers of the input, focus, selection and form-control tests: the square-font
// container (every character one em wide) with a control canvas that records what the
// controls paint, a clipboard and a caret that is always shown.

#include "LayoutTestSupport.h"
#include "Velloma/Dom/Velloma.DocumentInput.h"
#include "Velloma/Dom/Velloma.ElInput.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Paint/Velloma.DocumentInputBoxes.h"

#include <memory>
#include <string>

namespace lorimand {

class TInputContainer : public TSquareFontContainer {
public:
  std::string Clipboard;
  std::vector<std::string> Hovers;
  bool CaretShown = true;
  TVellomaCanvas* ControlCanvas() override { return &Canvas; }
  bool CaretVisible() override { return CaretShown; }
  std::string GetClipboardText() override { return Clipboard; }
  void SetClipboardText(std::string_view text) override { Clipboard = text; }
  void OnElementHover(TVellomaElement* e, bool left) override {
    Hovers.push_back(std::string(left ? "leave " : "enter ") + e->GetAttribute("id", e->TagName()));
  }
};

// Paints only the faces of the form controls of a laid-out tree, in tree order, each
// as the stacking-order painting draws it (the controls' own calls, without the
// boxes' backgrounds and borders around them).
inline void DrawControlFaces(TVellomaRenderItem& root) {
  std::vector<TVellomaRenderItem*> stack{&root};
  while (!stack.empty()) {
    TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (b->Kind == TVellomaBoxKind::Replaced && b->Element)
      VellomaDrawControlFace(*b->Element, *b, 0, 0, nullptr);
    for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it)
      stack.push_back(it->get());
  }
}

// A page laid out 800 px wide with the square font.
struct TInputPage {
  TInputContainer Container;
  std::unique_ptr<TVellomaDocument> Doc;
  explicit TInputPage(std::string_view html) {
    Doc = MakeDoc(html, &Container);
    Doc->Render(800);
  }
  TVellomaElement* ById(std::string_view id) const {
    TVellomaElement* e = Doc->GetElementById(id);
    if (!e)
      throw std::runtime_error("no element " + std::string(id));
    return e;
  }
  template <class T>
  T* As(std::string_view id) const {
    T* t = dynamic_cast<T*>(ById(id));
    if (!t)
      throw std::runtime_error("element of another class: " + std::string(id));
    return t;
  }
  // The centre of an element's border box.
  TVellomaPointF Centre(std::string_view id) const {
    const TVellomaPosition b = BoundingBox(ById(id));
    return {b.X + b.Width / 2, b.Y + b.Height / 2};
  }
  bool ClickAt(float x, float y) {
    Doc->OnLButtonDown(x, y, x, y);
    return Doc->OnLButtonUp(x, y, x, y);
  }
  bool Click(std::string_view id) {
    const TVellomaPointF p = Centre(id);
    return ClickAt(p.X, p.Y);
  }
  // A point 5 px inside the top left corner of an element's box (on a label's own
  // text, not on the control in it).
  bool ClickCorner(std::string_view id) {
    const TVellomaPosition b = BoundingBox(ById(id));
    return ClickAt(b.X + 5, b.Y + 5);
  }
};

} // namespace lorimand
