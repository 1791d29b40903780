// The header's own repaints and states: a new sort column or direction
// repaints the header also when nothing sorts; another resolution scales the
// columns' widths but not their limits; a press on a column's check box does
// not show the column pressed; a new main column has its texts measured.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct HeaderStateFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    P.Client = TRect{0, 0, 400, 200};
    T.AddColumns({100, 100, 100});
    T.ShowHeader();
    T.Header().SetHeight(20);
    T.Build("b,c,a");
    T.UpdateScrollBars(true);
  }
  std::vector<std::string> Invalidations() { return P.Logged("invalidate"); }
};

TEST_F(HeaderStateFixture, SortColumnAndDirectionRepaintWithoutAutoSort) {
  T.Set(toAutoSort, false);
  P.Log.clear();
  T.Header().SetSortColumn(1);
  // The new sort column's cell (the old one was none).
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"invalidate (100,0,200,20)"}));
  P.Log.clear();
  T.Header().SetSortColumn(2);
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"invalidate (100,0,200,20)", "invalidate (200,0,300,20)"}));
  P.Log.clear();
  T.Header().SetSortDirection(sdDescending);
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"invalidate " + RectText(T.Header().HeaderRect())}));
  P.Log.clear();
  T.Header().SetSortDirection(sdDescending);  // unchanged: nothing
  T.Header().SetSortColumn(2);
  EXPECT_TRUE(Invalidations().empty());
  EXPECT_EQ(T.Rows(), "b,c,a");  // and nothing sorted
}

TEST_F(HeaderStateFixture, AnotherResolutionLeavesTheWidthLimits) {
  TVirtualTreeColumn* c = T.Header().Columns()[0];
  c->SetWidth(120);
  c->SetMinWidth(40);
  c->SetMaxWidth(300);
  TVirtualTreeColumn* d = T.Header().Columns()[1];
  d->SetWidth(120);
  d->SetMaxWidth(150);
  T.ScaleForPixelsPerInch(96, 192);
  EXPECT_EQ(c->Width(), 240);
  EXPECT_EQ(c->MinWidth(), 40);
  EXPECT_EQ(c->MaxWidth(), 300);
  // A width scaled beyond its limit stays within it.
  EXPECT_EQ(d->Width(), 150);
  EXPECT_EQ(d->MaxWidth(), 150);
}

// The string tree remembers each node's text width in the main column; another
// main column has its own texts measured, not the old column's widths.
TEST_F(HeaderStateFixture, ANewMainColumnMeasuresItsOwnTexts) {
  // Column 0 shows "b" (7 px and the text margins), column 1 "b.1" (21 px).
  EXPECT_TRUE(T.GetHitTestInfoAt(40, 30, true).HitPositions.Contains(hiOnItemRight));
  T.Header().SetMainColumn(1);
  EXPECT_TRUE(T.GetHitTestInfoAt(140, 30, true).HitPositions.Contains(hiOnItemLabel));
  EXPECT_TRUE(T.GetHitTestInfoAt(155, 30, true).HitPositions.Contains(hiOnItemRight));
}

TEST_F(HeaderStateFixture, APressOnTheColumnsCheckBoxDoesNotPressTheColumn) {
  TVirtualTreeColumn* c = T.Header().Columns()[1];
  c->SetCheckType(ctCheckBox);
  c->SetCheckBox(true);
  T.Set(hoShowImages, true);
  c->SetGlyphRect(TRect{6, 2, 22, 18});  // where the header painting put the box
  TVirtualTreeColumns& columns = T.Header().Columns();
  const TCheckState before = c->CheckState();
  T.WMButtonDown(mbLeft, {}, TPoint{110, 10});  // on the box
  EXPECT_EQ(columns.DownIndex, 1);
  EXPECT_FALSE(columns.IsDownIndex(1));
  T.WMButtonUp(mbLeft, {}, TPoint{110, 10});
  EXPECT_NE(c->CheckState(), before);  // the box toggled
  T.WMButtonDown(mbLeft, {}, TPoint{160, 10});  // on the caption
  EXPECT_TRUE(columns.IsDownIndex(1));
  EXPECT_FALSE(columns.IsDownIndex(0));
  T.WMButtonUp(mbLeft, {}, TPoint{160, 10});
  EXPECT_FALSE(columns.IsDownIndex(1));
}

}  // namespace
}  // namespace lorimand::test
