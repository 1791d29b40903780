// The owed change of a node marked out of the selection, and the user's own
// deselections told at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct SelectionFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  std::vector<std::string> Changes, Removed;
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 200};
    T.Build("a,b,c,d");
    T.Set(toMultiSelect, true);
    T.Set(toFullRowSelect, true);
    T.UpdateScrollBars(true);
    T.OnChange = [this](TBaseVirtualTree*, PVirtualNode n) { Changes.push_back(T.Name(n)); };
    T.OnRemoveFromSelection = [this](TBaseVirtualTree*, PVirtualNode n) { Removed.push_back(T.Name(n)); };
  }
  void TearDown() override { T.OnRemoveFromSelection = nullptr; }
  TPoint RowPoint(const std::string& Name) {
    const TRect r = T.GetDisplayRect(T[Name], NoColumn, false);
    return TPoint{100, (r.Top + r.Bottom) / 2};
  }
  void Click(const std::string& Name, TShiftState Shift) {
    T.WMButtonDown(mbLeft, Shift, RowPoint(Name));
    T.WMButtonUp(mbLeft, Shift, RowPoint(Name));
  }
};

// RemoveFromSelection only marks the entry and records the change: the node
// is out of the selection at once, the notification waits for the end of the
// next update block, which also packs the array.
TEST_F(SelectionFixture, AMarkedRemovalOwesItsChangeUntilTheUpdateBlockEnds) {
  T.AddToSelection(T["a"]);
  T.AddToSelection(T["b"]);
  Changes.clear();
  T.RemoveFromSelection(T["b"]);
  EXPECT_FALSE(T.Selected(T["b"]));
  EXPECT_EQ(Removed, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(Changes.empty());
  EXPECT_TRUE(T.TreeStates().Contains(tsChangePending));
  EXPECT_EQ(T.Selection(), "a");
  T.BeginUpdate();
  T.EndUpdate();
  EXPECT_EQ(Changes, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(T.TreeStates().Contains(tsChangePending));
  EXPECT_EQ(T.SelectedCount(), 1);
}

// The user's deselections (Ctrl+click, Shift+arrow back towards the anchor)
// leave the selection and tell of it at once.
TEST_F(SelectionFixture, TheUsersDeselectionsAreToldAtOnce) {
  Click("a", {});
  Click("b", TShiftState{ssCtrl});
  ASSERT_EQ(T.Selection(), "a,b");
  Changes.clear();
  Click("b", TShiftState{ssCtrl});
  EXPECT_EQ(T.Selection(), "a");
  EXPECT_EQ(Changes, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(T.TreeStates().Contains(tsChangePending));

  Click("a", {});
  T.WMKeyDown(vkDown, TShiftState{ssShift});
  T.WMKeyDown(vkDown, TShiftState{ssShift});
  ASSERT_EQ(T.Selection(), "a,b,c");
  Changes.clear();
  T.WMKeyDown(vkUp, TShiftState{ssShift});
  EXPECT_EQ(T.Selection(), "a,b");
  EXPECT_EQ(Changes, (std::vector<std::string>{"c"}));
  EXPECT_FALSE(T.TreeStates().Contains(tsChangePending));
}

// A range leaves the selection from its earlier end to its later one, in
// whichever order the ends are given, and the array is packed after it.
TEST_F(SelectionFixture, ARangeLeavesTheSelectionInRowOrder) {
  T.SelectAll(false);
  ASSERT_EQ(T.Selection(), "a,b,c,d");
  T.RemoveRangeFromSelection(T["c"], T["b"]);
  EXPECT_EQ(Removed, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(T.Selection(), "a,d");
  EXPECT_EQ(T.SelectedCount(), 2);
  EXPECT_FALSE(T.Selected(T["b"]));
  EXPECT_FALSE(T.Selected(T["c"]));
}

}  // namespace
}  // namespace lorimand::test
