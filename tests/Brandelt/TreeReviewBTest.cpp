// Option and colour changes on a live tree: what each one changes.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Themes.h"
#include "RecordingPlatform.h"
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

}  // namespace
}  // namespace lorimand
