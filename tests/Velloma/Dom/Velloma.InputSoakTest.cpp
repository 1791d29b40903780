// A seeded stream of pointer, key, text, wheel, focus and selection events over pages
// with form controls, where clicks may remove the clicked element or replace content
// (as the detail panel does): nothing may crash, read freed memory (the native build
// runs under ASan) or leave the caret off the value.

#include "InputTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace lorimand {
namespace {

const char* const kPages[] = {
    "<body style='font:20px serif'><p id=a>alpha <b>beta</b> gamma</p><input id=i value='some text'>"
    "<textarea id=t rows=2>one\ntwo\nthree\nfour</textarea><label>tick <input type=checkbox id=c></label>"
    "<input type=radio name=g><input type=radio name=g checked><button id=b>Go</button>"
    "<ul><li>x</li><li>y <a href=#q>link</a></li></ul></body>",
    "<body><div tabindex=2>d</div><input type=password value='\xF0\x9F\x98\x80pw' maxlength=4>"
    "<pre>pre  text\nmore</pre><span style='display:none'><input id=h></span><input disabled value=off></body>",
};

TEST(VellomaInputSoak, RandomEventsStayInBounds) {
  std::mt19937 rng(20261217);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const uint16_t keys[] = {vkBack, vkDelete, vkLeft, vkRight, vkUp, vkDown, vkHome, vkEnd, vkReturn, vkSpace,
                           vkA, vkC, vkV, vkX, vkZ, vkTab};
  const char* const texts[] = {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "x\r\ny", "\x01", "  ", "word"};
  int edits = 0;
  for (int round = 0; round < 12; ++round) {
    TInputPage page(kPages[round % 2]);
    TVellomaDocument& doc = *page.Doc;
    page.Container.OnClickHook = [&](TVellomaElement* e) {
      const int what = pick(6);
      edits += what < 2;
      switch (what) {
      case 0:
        if (e->Parent())
          doc.RemoveElement(e);
        return true;
      case 1:
        doc.SetInnerHtml(e, "<input value=new><i>fresh</i>");
        return true;
      default:
        return false;
      }
    };
    for (int step = 0; step < 300; ++step) {
      if (!doc.RootRender())
        doc.Render(800);
      const float x = static_cast<float>(pick(820)) - 10, y = static_cast<float>(pick(400)) - 10;
      switch (pick(14)) {
      case 0: doc.OnMouseOver(x, y, x, y); break;
      case 1: doc.OnLButtonDown(x, y, x, y); break;
      case 2: doc.OnLButtonUp(x, y, x, y); break;
      case 3: doc.OnMouseLeave(); break;
      case 4: doc.OnMouseWheel(x, y, pick(2) ? 120 : -120); break;
      case 5: doc.OnKeyDown(keys[pick(16)], static_cast<uint32_t>(pick(8))); break;
      case 6: doc.OnUtf8KeyPress(texts[pick(7)]); break;
      case 7: pick(2) ? doc.FocusNext() : doc.FocusPrevious(); break;
      case 8: doc.OnDoubleClickFocused(); break;
      case 9: doc.OnMouseMoveFocused(x, y); break;
      case 10: doc.BeginSelection(x, y); doc.ExtendSelection(x + 50, y + 30); break;
      case 11: doc.SelectElementAt(x, y); doc.ExtendSelectionByElement(x - 40, y + 20); break;
      case 12: doc.SelectAll(); break;
      default:
        page.Container.Clipboard = texts[pick(7)];
        break;
      }
      (void)doc.GetSelectedText();
      float cx, cy, ch;
      doc.GetCaretPosition(cx, cy, ch);
      if (auto* t = dynamic_cast<TVellomaElTextBase*>(doc.FocusedElement())) {
        ASSERT_GE(t->CaretPos, 0);
        ASSERT_LE(t->CaretPos, static_cast<int32_t>(t->Value.size()));
      }
      if (doc.RootRender())
        DrawControlFaces(*doc.RootRender());
      page.Container.Canvas.Calls.clear();
    }
  }
  // The stream did reach the paths where a click edits the page.
  EXPECT_GT(edits, 5);
}

} // namespace
} // namespace lorimand
