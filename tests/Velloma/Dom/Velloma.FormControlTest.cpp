// Form controls: their border boxes against headless Chromium's for the same page
// with the square font (data/input/chromium-controls.txt from tools/input-chromium.mjs,
// within 0.5 px, apart from data/input/differences.txt), check boxes, radio groups,
// labels and buttons on click, and what they paint.

#include "InputTestSupport.h"
#include "ReferenceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace lorimand {
namespace {

const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/input";

TEST(VellomaFormControls, BoxSizesEqualChromium) {
  TInputPage page(ReadAll(kData / "pages/controls.html"));
  std::set<std::string> allowed;
  for (const auto& row : ReadTable(kData / "differences.txt"))
    allowed.insert(row[0]);
  size_t compared = 0;
  for (const auto& row : ReadTable(kData / "chromium-controls.txt")) {
    ASSERT_EQ(row.size(), 3u);
    const TVellomaPosition b = BoundingBox(page.ById(row[0]));
    const bool same = std::fabs(b.Width - std::stof(row[1])) <= 0.5f && std::fabs(b.Height - std::stof(row[2])) <= 0.5f;
    if (allowed.count(row[0])) {
      EXPECT_FALSE(same) << row[0] << " is listed as a difference but equals Chromium";
      continue;
    }
    EXPECT_TRUE(same) << row[0] << ": " << b.Width << " x " << b.Height << ", Chromium " << row[1] << " x " << row[2];
    ++compared;
  }
  EXPECT_GT(compared, 15u);
}

TEST(VellomaFormControls, SetSizesWinOverMeasuredOnes) {
  TInputPage page("<body style='font:20px serif'><input id=w style='width:200px;padding:0;border:0'>"
                  "<input id=h style='height:0;padding:0;border:0' size=3><textarea id=t style='width:50px;height:70px;padding:0;border:0'></textarea></body>");
  EXPECT_FLOAT_EQ(BoundingBox(page.ById("w")).Width, 200);
  // A height of 0 keeps the measured one.
  EXPECT_FLOAT_EQ(BoundingBox(page.ById("h")).Height, 20);
  EXPECT_FLOAT_EQ(BoundingBox(page.ById("t")).Width, 50);
  EXPECT_FLOAT_EQ(BoundingBox(page.ById("t")).Height, 70);
}

TEST(VellomaFormControls, CheckBoxesToggleAndBubble) {
  TInputPage page("<body><div id=d><input type=checkbox id=a><input type=checkbox id=b checked=false>"
                  "<input type=checkbox id=x disabled checked=''></div>"
                  "<button id=off disabled>No</button><style>#a:checked{color:red}</style></body>");
  auto* a = page.As<TVellomaElCheckbox>("a");
  EXPECT_FALSE(a->Checked);
  EXPECT_TRUE(page.As<TVellomaElCheckbox>("b")->Checked);  // any checked attribute checks
  EXPECT_EQ(a->DebugName(), "input type=\"checkbox\"");
  page.Click("a");
  EXPECT_TRUE(a->Checked);
  EXPECT_TRUE(a->HasPseudoClass(vsid_checked));
  EXPECT_EQ(a->Css().Color.Red, 255);
  EXPECT_EQ(a->DebugName(), "input type=\"checkbox\" checked");
  page.Click("a");
  EXPECT_FALSE(a->Checked);
  EXPECT_EQ(a->Css().Color.Red, 0);
  // A disabled box keeps its state but the click still bubbles; a disabled button's
  // does not.
  auto* x = page.As<TVellomaElCheckbox>("x");
  page.Container.Clicks.clear();
  page.Click("x");
  EXPECT_TRUE(x->Checked);
  EXPECT_EQ(page.Container.Clicks.size(), 3u);  // input, div, body
  page.Container.Clicks.clear();
  page.Click("off");
  EXPECT_TRUE(page.Container.Clicks.empty());
}

TEST(VellomaFormControls, RadioGroups) {
  TInputPage page("<body><input type=radio name=a id=a1 checked><input type=radio name=a id=a2>"
                  "<input type=radio name=b id=b1 checked><input type=radio id=n1 checked><input type=radio id=n2>"
                  "<input type=radio name=a id=a3 disabled></body>");
  const auto checked = [&](const char* id) { return page.As<TVellomaElRadio>(id)->Checked; };
  page.Click("a2");
  EXPECT_FALSE(checked("a1"));
  EXPECT_TRUE(checked("a2"));
  EXPECT_TRUE(checked("b1"));
  EXPECT_TRUE(checked("n1"));
  page.Click("a2");  // clicking the checked one keeps it
  EXPECT_TRUE(checked("a2"));
  // A radio without a name belongs with every other radio without one.
  page.Click("n2");
  EXPECT_FALSE(checked("n1"));
  EXPECT_TRUE(checked("n2"));
  EXPECT_TRUE(checked("a2"));
  page.Click("a3");
  EXPECT_FALSE(checked("a3"));
  EXPECT_TRUE(checked("a2"));
}

TEST(VellomaFormControls, LabelsToggleTheirControlOnce) {
  TInputPage page("<body style='font:20px serif'><label id=l>both <input type=checkbox id=c1>"
                  "<input type=checkbox id=c2></label><label id=f for=r>far</label><input type=radio id=r></body>");
  page.ClickCorner("l");
  EXPECT_TRUE(page.As<TVellomaElCheckbox>("c1")->Checked);
  EXPECT_FALSE(page.As<TVellomaElCheckbox>("c2")->Checked);
  // The control inside a label toggles once, not again through the label.
  page.Click("c2");
  EXPECT_TRUE(page.As<TVellomaElCheckbox>("c2")->Checked);
  EXPECT_TRUE(page.As<TVellomaElCheckbox>("c1")->Checked);
  page.ClickCorner("f");
  EXPECT_TRUE(page.As<TVellomaElRadio>("r")->Checked);
  // A label of a text field focuses it; the first labelable control is the one.
  TInputPage text("<body style='font:20px serif'><label id=l>name <input id=i><input type=checkbox id=c></label>"
                  "<label id=n for=missing>none</label></body>");
  text.ClickCorner("l");
  EXPECT_EQ(text.Doc->FocusedElement(), text.ById("i"));
  EXPECT_FALSE(text.As<TVellomaElCheckbox>("c")->Checked);
  text.ClickCorner("n");
  EXPECT_EQ(text.Doc->FocusedElement(), nullptr);
}

TEST(VellomaFormControls, ButtonCaptions) {
  TInputPage page("<body><input type=submit id=s><input type=RESET id=r><input type=button id=b>"
                  "<input type=submit value=' Send ' id=v><button id=e> \n </button><button id=t>  Go <b>now</b> </button></body>");
  struct {
    const char* Id;
    const char* Caption;
  } const cases[] = {{"s", "Submit"}, {"r", "Reset"}, {"b", "Button"}, {"v", "Send"}, {"e", "Button"}, {"t", "Go now"}};
  for (const auto& c : cases)
    EXPECT_EQ(page.As<TVellomaElButton>(c.Id)->Caption(), c.Caption) << c.Id;
}

TEST(VellomaFormControls, FacesPaintedOnTheControlCanvas) {
  TInputPage page("<body style='margin:0;font:20px serif'>"
                  "<input type=checkbox id=c checked style='margin:0;vertical-align:top;width:24px;height:24px'>"
                  "<input type=radio id=r style='margin:0;vertical-align:top;width:24px;height:24px'>"
                  "<button id=b style='margin:0;padding:0 10px;vertical-align:top'>OK</button></body>");
  page.Container.Canvas.Calls.clear();
  DrawControlFaces(*page.Doc->RootRender());
  const std::vector<std::string> want = {
      // Checked box at 0,0 (unit 1 px): frame, face, white mark.
      "FillBox 2.5,2.5,19,19 rounded #0061A9FF",
      "FillBox 3.5,3.5,17,17 rounded #0070C9FF",
      "FillPolygon 7 12 10 15 17 8 w2 #FFFFFFFF",
      // Radio at 24,0, not checked: two circles.
      "FillEllipse 26.5,2.5,19,19 #A0A0A0FF",
      "FillEllipse 27.5,3.5,17,17 #C0C0C0FF",
      // Plain button at 48,0: frame, face, caption centred.
      "FillBox 48,0,60,20 rounded #B9B9B9FF",
      "FillBox 49,1,58,18 rounded #EFEFEFFF",
      "DrawText 'OK' f2 58,0,60,20 #000000FF",
  };
  EXPECT_EQ(page.Container.Canvas.Calls, want);
  // Painting the document draws the same faces, in place, within its paint order.
  page.Container.Canvas.Calls.clear();
  page.Doc->Draw(&page.Container.Canvas, 0, 0, nullptr);
  const auto& drawn = page.Container.Canvas.Calls;
  size_t from = 0;
  for (const std::string& call : want) {
    const auto at = std::find(drawn.begin() + static_cast<std::ptrdiff_t>(from), drawn.end(), call);
    ASSERT_NE(at, drawn.end()) << call;
    from = static_cast<size_t>(at - drawn.begin()) + 1;
  }
  // Without a control canvas nothing is painted.
  struct TNoCanvas : TInputContainer {
    TVellomaCanvas* ControlCanvas() override { return nullptr; }
  } none;
  auto doc = MakeDoc("<body><input type=checkbox checked><button>x</button><input value=y></body>", &none);
  doc->Render(800);
  none.Canvas.Calls.clear();
  DrawControlFaces(*doc->RootRender());
  EXPECT_TRUE(none.Canvas.Calls.empty());
}

} // namespace
} // namespace lorimand
