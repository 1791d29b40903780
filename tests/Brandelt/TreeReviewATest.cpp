// Cases found while reading the tree's model against what it must do: each
// shows a behaviour that once went wrong.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// A sort stopped by a handler ends its operation; a column measured later is
// measured again instead of being answered with its old width.
TEST(TreeReviewA, CancelledSortDoesNotStopLaterColumnMeasuring) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({20});
  t.Build("B,Aaaaaaaaaaaaaaaaaaaaaaaa");
  const int32_t measured = t.GetMaxColumnWidth(0);
  ASSERT_NE(measured, 20);
  t.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int32_t& r) {
    t.CancelOperation();
    r = 0;
  };
  t.SortTree(0, sdAscending);
  t.OnCompareNodes = nullptr;
  EXPECT_EQ(t.GetMaxColumnWidth(0), measured);
}

}  // namespace
}  // namespace lorimand::test
