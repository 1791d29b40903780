// Keys that the form's own keyboard handling would take, under Wine by real
// messages: Tab reaches a tree that wants tabs and moves its focus over the
// columns; without WantTabs the form takes it.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Window.h"
#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreeOptionsFixture.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::TTreeForm;

TEST(TreeWindowKeys, TabReachesATreeThatWantsTabs) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetExtendedFocus(t, true);
  test::Select(t, 2, true);
  test::SetFocusedColumn(t, 0);
  auto tab = [&] {
    PostMessageW(f.H(), WM_KEYDOWN, VK_TAB, 0);
    PostMessageW(f.H(), WM_KEYUP, VK_TAB, 0xC0000000);
    test::PumpPending();
  };
  test::SetWantTabs(t, true);
  tab();
  EXPECT_EQ(test::FocusedColumnOf(t), 1);
  tab();
  EXPECT_EQ(test::FocusedColumnOf(t), 2);
  EXPECT_EQ(GetFocus(), f.H());
  // Without WantTabs Tab is the form's (it moves the focus on): the tree's column stays.
  test::SetWantTabs(t, false);
  test::SetFocusedColumn(t, 0);
  tab();
  EXPECT_EQ(test::FocusedColumnOf(t), 0);
}

}  // namespace
}  // namespace lorimand
