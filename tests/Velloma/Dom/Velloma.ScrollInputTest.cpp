// Input on scrolling boxes: keys scroll the box around the focused or last pressed
// element and hand on to the boxes around it and to the page at their ends; the hover
// follows the content that a wheel, a key or the page moved under a still pointer;
// scrolling an element into view (anchor jumps) scrolls every box on the way; the
// overflow axes compute one by one. Where Chromium answers the same question
// (data/input/chromium-scroll.txt from tools/scroll-chromium.mjs for the pages in
// data/input/pages/scroll-*.html) the offsets and values must be its own.

#include "InputTestSupport.h"
#include "ReferenceFiles.h"
#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Paint/Velloma.Painting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

namespace lorimand {
namespace {

const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/input";

std::vector<std::vector<std::string>> Rows(std::string_view kind) {
  std::vector<std::vector<std::string>> out;
  for (auto& row : ReadTable(kData / "chromium-scroll.txt"))
    if (!row.empty() && row[0] == kind)
      out.push_back(row);
  return out;
}

TVellomaScrollView& ViewOf(TInputPage& page, std::string_view id) {
  TVellomaRenderItem* box = page.ById(id)->FirstRenderItem();
  if (!box || !box->ScrollView)
    throw std::runtime_error("no scrolling box " + std::string(id));
  return *box->ScrollView;
}

void ResetScroll(TVellomaRenderItem& b) {
  if (b.ScrollView)
    b.ScrollView->SetScroll(0, 0);
  for (auto& c : b.Children)
    ResetScroll(*c);
}

// The page of the view: its offset clamped like the view's (the document's height
// less the 600 px viewport).
float PageOffset(const TInputPage& page, float wanted) {
  return std::clamp(wanted, 0.0f, std::max(0.0f, page.Doc->Height() - 600));
}

TEST(VellomaScrollInput, ScrollIntoViewEqualsChromium) {
  TInputPage page(ReadAll(kData / "pages/scroll-into.html"));
  // target -> box -> (left, top)
  std::map<std::string, std::map<std::string, std::pair<float, float>>> expected;
  for (const auto& r : Rows("into"))
    expected[r.at(1)][r.at(2)] = {std::stof(r.at(3)), std::stof(r.at(4))};
  ASSERT_FALSE(expected.empty());
  for (const auto& [target, boxes] : expected) {
    ResetScroll(*page.Doc->RootRender());
    TVellomaPosition shown;
    ASSERT_TRUE(page.Doc->ScrollIntoView(page.ById(target), shown)) << target;
    for (const auto& [box, offset] : boxes) {
      if (box == "page") {
        EXPECT_NEAR(PageOffset(page, shown.Y), offset.second, 0.5) << target;
        continue;
      }
      const TVellomaScrollView& v = ViewOf(page, box);
      EXPECT_NEAR(v.ScrollX(), offset.first, 0.5) << target << " in " << box;
      EXPECT_NEAR(v.ScrollY(), offset.second, 0.5) << target << " in " << box;
    }
    // Where the element now shows: its box less the offsets around it.
    const TVellomaPosition b = BoundingBox(page.ById(target));
    float dx = 0, dy = 0;
    VellomaScrollShift(*page.ById(target)->FirstRenderItem(), dx, dy);
    EXPECT_FLOAT_EQ(shown.X, b.X - dx) << target;
    EXPECT_FLOAT_EQ(shown.Y, b.Y - dy) << target;
  }
}

// An anchor found by name or id scrolls like scrollIntoView; elements without a box
// or inside a fixed box leave the page where it is.
TEST(VellomaScrollInput, AnchorJumpsIntoNestedBoxes) {
  TInputPage page("<body style='margin:0'>"
                  "<div id=a style='overflow:auto;height:100px'><div style='height:50px'></div>"
                  "<div id=b style='overflow:scroll;height:60px'><div style='height:300px'></div>"
                  "<a name=deep style='display:block;height:10px'></a><div style='height:300px'></div></div>"
                  "<div style='height:200px'></div></div>"
                  "<div style='position:fixed;top:0;left:300px;width:50px;height:50px;overflow:auto'>"
                  "<div style='height:200px'></div><div id=infixed style='height:10px'></div></div>"
                  "<div id=gone style='display:none'></div><div style='height:3000px'></div></body>");
  TVellomaPosition shown;
  ASSERT_TRUE(page.Doc->ScrollIntoView(page.Doc->FindAnchor("deep"), shown));
  EXPECT_EQ(ViewOf(page, "b").ScrollY(), 300);
  // b's top (50) at a's top; the anchor then shows at the page's top edge 0.
  EXPECT_EQ(ViewOf(page, "a").ScrollY(), 50);
  EXPECT_EQ(shown.Y, 0);
  EXPECT_EQ(shown.Height, 10);
  // Inside a fixed box: the box scrolls, the page must not.
  EXPECT_FALSE(page.Doc->ScrollIntoView(page.ById("infixed"), shown));
  EXPECT_EQ(page.ById("infixed")->Parent()->FirstRenderItem()->ScrollView->ScrollY(), 160);
  EXPECT_FALSE(page.Doc->ScrollIntoView(page.ById("gone"), shown));
  EXPECT_FALSE(page.Doc->ScrollIntoView(nullptr, shown));
}

struct TKey {
  uint16_t Code;
  uint32_t Shift;
};

TKey KeyNamed(const std::string& name) {
  static const std::map<std::string, TKey> keys = {
      {"Down", {vkDown, 0}}, {"Up", {vkUp, 0}}, {"Left", {vkLeft, 0}}, {"Right", {vkRight, 0}},
      {"PageDown", {0x22, 0}}, {"PageUp", {0x21, 0}}, {"Home", {vkHome, 0}}, {"End", {vkEnd, 0}},
      {"Space", {vkSpace, 0}}, {"ShiftSpace", {vkSpace, vssShift}},
  };
  return keys.at(name);
}

// After a click into a box, each key of a sequence moves the boxes as in Chromium; a
// key that moved Chromium's page instead is left to the view (not handled).
TEST(VellomaScrollInput, KeysScrollBoxesLikeChromium) {
  struct TStep {
    std::string Key;
    std::map<std::string, std::pair<float, float>> Offsets;  // box -> (left, top)
  };
  // sequence -> steps in order ("box:Down,Down" is step 2 of the sequence "box")
  std::map<std::string, std::vector<TStep>> sequences;
  for (const auto& r : Rows("key")) {
    const std::string& keys = r.at(2);
    std::vector<TStep>& steps = sequences[keys.substr(0, keys.find(':'))];
    const size_t step = std::stoul(r.at(1));
    if (steps.size() < step) {
      const size_t cut = keys.rfind(',') != std::string::npos ? keys.rfind(',') : keys.find(':');
      steps.push_back({keys.substr(cut + 1), {}});
    }
    steps.back().Offsets[r.at(3)] = {std::stof(r.at(4)), std::stof(r.at(5))};
  }
  const std::map<std::string, TVellomaPointF> clicks = {{"box", {100, 100}}, {"row", {100, 250}}};
  for (const auto& [sequence, click] : clicks) {
    ASSERT_FALSE(sequences[sequence].empty()) << sequence;
    TInputPage page(ReadAll(kData / "pages/scroll-keys.html"));
    page.ClickAt(click.X, click.Y);
    std::map<std::string, std::pair<float, float>> before;
    std::string keys = sequence + ":";
    for (const TStep& step : sequences[sequence]) {
      keys += step.Key + " ";
      const TKey key = KeyNamed(step.Key);
      const bool handled = page.Doc->OnKeyDown(key.Code, key.Shift);
      bool boxMoved = false;
      for (const auto& [box, offset] : step.Offsets) {
        const bool moved = offset != (before.count(box) ? before[box] : std::pair<float, float>(0, 0));
        before[box] = offset;
        if (box == "page") {
          if (moved) {
            EXPECT_FALSE(handled) << keys << ": Chromium scrolled the page";
          }
          continue;
        }
        boxMoved |= moved;
        const TVellomaScrollView& v = ViewOf(page, box);
        EXPECT_NEAR(v.ScrollX(), offset.first, 0.5) << keys << box;
        EXPECT_NEAR(v.ScrollY(), offset.second, 0.5) << keys << box;
      }
      EXPECT_EQ(handled, boxMoved) << keys;
    }
  }
}

// Keys go to the focused element first: a text field keeps its keys (the space is
// typed, not a page down), a focused link in a box scrolls that box; without a press
// or focus the keys are the view's.
TEST(VellomaScrollInput, KeysStartAtTheFocusedElement) {
  TInputPage page("<body style='margin:0;font:20px serif'>"
                  "<div id=s style='overflow:auto;height:100px;width:300px'>"
                  "<input id=field><a id=link href='#x'>link</a><div style='height:500px'></div></div>"
                  "<div style='height:2000px'></div></body>");
  EXPECT_FALSE(page.Doc->OnKeyDown(vkDown, 0)) << "nothing pressed or focused";
  page.Doc->SetFocusedElement(page.ById("field"));
  EXPECT_FALSE(page.Doc->OnKeyDown(vkSpace, 0));
  EXPECT_EQ(ViewOf(page, "s").ScrollY(), 0);
  EXPECT_TRUE(page.Doc->OnKeyDown(0x22, 0)) << "Page Down is not the field's";
  EXPECT_EQ(ViewOf(page, "s").ScrollY(), 87.5f);
  page.Doc->SetFocusedElement(page.ById("link"));
  EXPECT_TRUE(page.Doc->OnKeyDown(vkSpace, 0));
  EXPECT_EQ(ViewOf(page, "s").ScrollY(), 175);
  EXPECT_FALSE(page.Doc->OnKeyDown(vkDown, vssCtrl)) << "Ctrl+Down is no scrolling key";
  EXPECT_TRUE(page.Doc->OnKeyDown(vkEnd, vssCtrl));
  EXPECT_EQ(ViewOf(page, "s").ScrollY(), ViewOf(page, "s").MaxScrollY());
  EXPECT_FALSE(page.Doc->OnKeyDown(vkEnd, 0)) << "at its end the box hands End to the page";
}

// The wheel, a key and the page's own scrolling move content under a pointer that
// stays put: the hover, its restyle and the cursor follow as if the pointer moved.
TEST(VellomaScrollInput, HoverFollowsContentScrolledUnderAStillPointer) {
  TInputPage page("<body style='margin:0'><style>div div:hover{color:red}</style>"
                  "<div id=s style='overflow:auto;height:80px;width:200px'>"
                  "<div id=r1 style='height:40px;cursor:pointer'></div><div id=r2 style='height:40px;cursor:text'></div>"
                  "<div id=r3 style='height:40px'></div><div id=r4 style='height:40px'></div></div>"
                  "<div id=below style='height:40px'></div><div id=under style='height:2000px;cursor:move'></div></body>");
  page.Doc->OnMouseOver(10, 10, 10, 10);
  ASSERT_EQ(page.Doc->HoverElement(), page.ById("r1"));
  EXPECT_EQ(page.Container.Cursor, "pointer");
  page.Container.Hovers.clear();
  EXPECT_TRUE(page.Doc->OnMouseWheel(10, 10, -120));
  EXPECT_EQ(ViewOf(page, "s").ScrollY(), 40);
  EXPECT_EQ(page.Doc->HoverElement(), page.ById("r2"));
  EXPECT_TRUE(page.ById("r2")->AsHtmlTag()->HasPseudoClass(vsid_hover));
  EXPECT_FALSE(page.ById("r1")->AsHtmlTag()->HasPseudoClass(vsid_hover));
  EXPECT_EQ(page.ById("r2")->Css().Color.Red, 255);
  EXPECT_EQ(page.Container.Cursor, "text");
  EXPECT_EQ(page.Container.Hovers, (std::vector<std::string>{"leave r1", "enter r2"}));
  // A key scroll of the box last pressed.
  page.Doc->OnLButtonDown(10, 10, 10, 10);
  page.Doc->OnLButtonUp(10, 10, 10, 10);
  EXPECT_TRUE(page.Doc->OnKeyDown(vkDown, 0));
  EXPECT_EQ(page.Doc->HoverElement(), page.ById("r3"));
  // The view scrolled the page by 130 px: the pointer is over what lies 130 px lower.
  EXPECT_TRUE(page.Doc->OnPageScrolled(0, 130));
  EXPECT_EQ(page.Doc->HoverElement(), page.ById("under"));
  EXPECT_EQ(page.Container.Cursor, "move");
  // Once the pointer has left the view nothing follows.
  page.Doc->OnMouseLeave();
  EXPECT_FALSE(page.Doc->OnPageScrolled(0, -130));
  EXPECT_EQ(page.Doc->HoverElement(), nullptr);
}

// overflow-x and overflow-y compute as Chromium computes them.
TEST(VellomaScrollInput, OverflowAxesComputeAsChromium) {
  const auto rows = Rows("overflow");
  ASSERT_FALSE(rows.empty());
  const std::string_view list = KeywordListOf(vsid_overflow);
  const auto name = [&](int32_t index) {
    std::string_view rest = list;
    for (int32_t i = 0; i < index && rest.find(';') != std::string_view::npos; ++i)
      rest.remove_prefix(rest.find(';') + 1);
    return std::string(rest.substr(0, rest.find(';')));
  };
  for (const auto& r : rows) {
    auto doc = MakeDoc("<div id=d style='" + r.at(1) + "'></div>");
    const TVellomaCssProperties& css = CssOf(*doc, "d");
    EXPECT_EQ(name(css.OverflowX), r.at(2)) << r.at(1);
    EXPECT_EQ(name(css.OverflowY), r.at(3)) << r.at(1);
  }
}

// A box that scrolls on one axis only: the wheel (vertical) passes it to the page,
// while layout still clips both axes and scripts' scrolling reaches the hidden one.
TEST(VellomaScrollInput, OneAxisBoxesScrollOnThatAxisOnly) {
  TInputPage page("<body style='margin:0'>"
                  "<div id=x style='overflow-x:auto;overflow-y:hidden;width:200px;height:100px'>"
                  "<div style='width:800px;height:400px'></div></div>"
                  "<div id=y style='overflow-y:scroll;overflow-x:clip;width:200px;height:100px'>"
                  "<div style='width:800px;height:400px'></div></div>"
                  "<div style='height:2000px'></div></body>");
  EXPECT_FALSE(page.Doc->OnMouseWheel(10, 10, -120));
  EXPECT_EQ(ViewOf(page, "x").ScrollY(), 0);
  EXPECT_TRUE(page.Doc->OnMouseWheel(10, 110, -120));
  EXPECT_EQ(ViewOf(page, "y").ScrollY(), 40);
  page.ClickAt(10, 110);
  EXPECT_FALSE(page.Doc->OnKeyDown(vkRight, 0)) << "x clips without scrolling";
  EXPECT_EQ(ViewOf(page, "y").ScrollX(), 0);
  page.ClickAt(10, 10);
  EXPECT_TRUE(page.Doc->OnKeyDown(vkRight, 0));
  EXPECT_EQ(ViewOf(page, "x").ScrollX(), 40);
  EXPECT_FALSE(page.Doc->OnKeyDown(vkDown, 0));
  EXPECT_EQ(ViewOf(page, "x").ScrollY(), 0);
  // Painting clips the one-axis box on both axes.
  EXPECT_EQ(page.ById("x")->Css().Overflow, covAuto);
}

// A seeded stream of presses, keys, wheel turns, page scrolls and jumps into view over
// nested scrolling boxes, where a click may remove the pressed element or replace the
// content around it: nothing may crash or read freed memory (ASan), and every offset
// stays within its box's range.
TEST(VellomaScrollInput, RandomScrollingStaysInRange) {
  std::mt19937 rng(27);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const uint16_t keys[] = {vkUp, vkDown, vkLeft, vkRight, 0x21, 0x22, vkHome, vkEnd, vkSpace, vkTab};
  const char* const page =
      "<body style='margin:0;font:20px serif'>"
      "<div id=a style='overflow:auto;width:300px;height:150px'><div style='height:100px;width:600px'>x</div>"
      "<div id=b style='overflow-y:scroll;overflow-x:hidden;height:80px'><p id=p1>one</p><p id=p2>two</p>"
      "<input id=i><a id=l href='#p2'>link</a><div id=c style='overflow:auto;height:40px'><p id=p3>three</p>"
      "<p id=p4>four</p><p id=p5>five</p></div></div><p id=p6>six</p></div>"
      "<div id=f style='position:fixed;top:0;left:400px;overflow:auto;height:60px'><p id=p7>seven</p>"
      "<p id=p8>eight</p><p id=p9>nine</p></div><div style='height:1500px'>tall</div></body>";
  const char* const ids[] = {"a", "b", "c", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "i", "l", "f"};
  int edits = 0;
  for (int round = 0; round < 6; ++round) {
    TInputPage p(page);
    TVellomaDocument& doc = *p.Doc;
    p.Container.OnClickHook = [&](TVellomaElement* e) {
      const int what = pick(5);
      edits += what < 2;
      if (what == 0 && e->Parent()) {
        doc.RemoveElement(e);
        return true;
      }
      if (what == 1) {
        doc.SetInnerHtml(e, "<div style='overflow:auto;height:20px'><p>new</p><p>more</p></div>");
        return true;
      }
      return false;
    };
    for (int step = 0; step < 400; ++step) {
      if (!doc.RootRender())
        doc.Render(800);
      const float x = static_cast<float>(pick(820)) - 10, y = static_cast<float>(pick(400)) - 10;
      TVellomaPosition shown;
      switch (pick(7)) {
      case 0: doc.OnMouseOver(x, y, x, y); break;
      case 1: p.ClickAt(x, y); break;
      case 2: doc.OnMouseWheel(x, y, pick(2) ? 120 : -240); break;
      case 3: doc.OnKeyDown(keys[pick(10)], static_cast<uint32_t>(pick(8))); break;
      case 4: doc.OnPageScrolled(0, static_cast<float>(pick(200)) - 100); break;
      case 5: doc.ScrollIntoView(doc.GetElementById(ids[pick(15)]), shown); break;
      default: pick(2) ? doc.OnMouseLeave() : doc.FocusNext(); break;
      }
      if (!doc.RootRender())
        continue;
      std::vector<const TVellomaRenderItem*> stack{doc.RootRender()};
      while (!stack.empty()) {
        const TVellomaRenderItem* b = stack.back();
        stack.pop_back();
        if (const TVellomaScrollView* v = b->ScrollView.get()) {
          ASSERT_GE(v->ScrollX(), 0);
          ASSERT_LE(v->ScrollX(), v->MaxScrollX());
          ASSERT_GE(v->ScrollY(), 0);
          ASSERT_LE(v->ScrollY(), v->MaxScrollY());
        }
        for (const auto& c : b->Children)
          stack.push_back(c.get());
      }
    }
  }
  EXPECT_GT(edits, 5);
}

} // namespace
} // namespace lorimand
