// Option and colour changes on a live tree: what each one changes.

#include <gtest/gtest.h>

#include <functional>

#include "Brandelt/Brandelt.Themes.h"
#include "RecordingPlatform.h"
#include "TextTreeSupport.h"
#include "TreeTestSupport.h"

namespace lorimand {
namespace {

// Turning toThemeAware on lets the tree draw with visual styles only when the
// system has them on; without them the tree keeps its classic look.
TEST(TreeOptionChangeTest, ThemeAwareTakesThemesOnlyWhenTheSystemHasThem) {
  test::TNamedTree t;
  test::TRecordingPlatform p;
  t.SetPlatform(&p);
  TVTPaintOptions paint = t.TreeOptions().PaintOptions();
  paint.Exclude(toThemeAware);
  t.TreeOptions().SetPaintOptions(paint);
  EXPECT_FALSE(t.TreeStates().Contains(tsUseThemes));
  paint.Include(toThemeAware);
  t.TreeOptions().SetPaintOptions(paint);
  EXPECT_EQ(t.TreeStates().Contains(tsUseThemes), TreeThemesActive());
  t.SetPlatform(nullptr);
}

// Switching check boxes or spanning texts on or off repaints a tree that has
// a window; other members of the same sets do not.
TEST(TreeOptionChangeTest, CheckBoxesAndSpanningRepaintALiveTree) {
  test::TRecordingPlatform p;
  test::TTextTree t{p};
  t.Build("A");
  struct Case {
    std::function<void(bool)> Switch;
    bool Repaints;
    const char* Name;
  } cases[] = {
      {[&](bool on) { t.Set(toCheckSupport, on); }, true, "toCheckSupport"},
      {[&](bool on) { t.Set(toAutoSpanColumns, on); }, true, "toAutoSpanColumns"},
      {[&](bool on) { t.Set(toToggleOnDblClick, !on); }, false, "toToggleOnDblClick"},
      {[&](bool on) { t.Set(toAutoExpand, on); }, false, "toAutoExpand"},
  };
  for (const Case& c : cases)
    for (const bool on : {true, false}) {
      p.Log.clear();
      c.Switch(on);
      EXPECT_EQ(p.Logged("invalidate all").size(), c.Repaints ? 1u : 0u) << c.Name << " " << on;
    }
}

// A wheel notch over content that fits vertically scrolls sideways: by the
// system's lines of average column width, or by a page when the system asks
// for one page per notch (its line count is then -1), never backwards.
TEST(TreeWheelTest, SidewaysWheelScrollsByLinesOrByAPage) {
  struct Case {
    int32_t Lines;
    int32_t Delta;
    int32_t Want;
  } cases[] = {{1, -120, -93}, {-1, -120, -120}, {-1, 120, 0}};
  for (const Case& c : cases) {
    test::TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, 100};
    test::TTextTree t{p};
    t.Build("A");
    t.AddColumns({80, 100, 120, 60});  // 360 wide; 93 the average of the scrolling ones
    t.Header().Columns()[0]->SetFixed(true);
    t.UpdateScrollBars(true);
    p.WheelLines = c.Lines;
    t.WMMouseWheel(c.Delta, {});
    EXPECT_EQ(t.OffsetX(), c.Want) << c.Lines << " " << c.Delta;
  }
}

}  // namespace
}  // namespace lorimand
