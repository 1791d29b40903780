// A drag started in the tree may carry a drag object of the OnStartDrag
// handler's own: the tree then holds tsUserDragObject until the drag ends,
// and its drag events see the object as the source instead of the tree.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

TEST(TreeDragObject, AHandlersObjectIsTheSourceUntilTheDragEnds) {
  static int handlersObject = 0;
  for (const bool supplies : {false, true}) {
    SCOPED_TRACE(supplies ? "with an object" : "without one");
    TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, 100};
    TTextTree t{p};
    t.Build("A,B,C,D");
    t.SetDragMode(dmAutomatic);
    t.Set(toFullRowSelect, false);
    t.Set(toSimpleDrawSelection, false);
    t.UpdateScrollBars(true);
    void* const expected = supplies ? static_cast<void*>(&handlersObject) : static_cast<void*>(&t);
    int starts = 0, overs = 0, drops = 0;
    bool userObjectWhileOver = false;
    t.OnStartDrag = [&](TBaseVirtualTree*, void*& object) {
      ++starts;
      EXPECT_EQ(object, nullptr);
      if (supplies) object = &handlersObject;
    };
    t.OnDragOver = [&](TBaseVirtualTree*, void* source, TShiftState, TDragState, TPoint, TDropMode, bool& accept) {
      ++overs;
      EXPECT_EQ(source, expected);
      userObjectWhileOver = t.TreeStates().Contains(tsUserDragObject);
      accept = true;
    };
    t.OnDragDrop = [&](TBaseVirtualTree*, void* source, TShiftState, TPoint, TDropMode) {
      ++drops;
      EXPECT_EQ(source, expected);
    };
    const TRect a = t.GetDisplayRect(t["A"], NoColumn, true);
    const TPoint start{a.Left + 3, (a.Top + a.Bottom) / 2};
    t.WMButtonDown(mbLeft, {}, start);
    t.WMMouseMove({}, TPoint{start.X + 10, start.Y});  // past the threshold: the drag starts
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(t.TreeStates().Contains(tsUserDragObject), supplies);
    EXPECT_EQ(t.UserDragObject(), supplies ? &handlersObject : nullptr);
    const TPoint over{150, 55};
    p.Cursor = over;
    t.WMMouseMove({}, over);
    EXPECT_GE(overs, 2);  // the enter and the move
    EXPECT_EQ(userObjectWhileOver, supplies);
    t.WMButtonUp(mbLeft, {}, over);
    EXPECT_EQ(drops, 1);
    EXPECT_FALSE(t.TreeStates().ContainsAny({tsUserDragObject, tsDragging}));
    EXPECT_EQ(t.UserDragObject(), nullptr);
    t.OnStartDrag = nullptr;
  }
}

}  // namespace
}  // namespace lorimand::test
