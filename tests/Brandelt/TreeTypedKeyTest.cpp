// A typed character reaches OnUTF8KeyPress before the incremental search:
// the handler sees the focus as it was, and the character it leaves (none,
// the same, or another) is what the search looks for.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

TEST(TreeTypedKey, OnUTF8KeyPressComesBeforeTheSearchAndDecidesWhatIsSearched) {
  struct Case {
    const char* Name;
    const char* Replacement;  // nullptr: the handler leaves the key alone
    const char* Focus;        // after typing "m"
  } cases[] = {
      {"left alone", nullptr, "minsk"},
      {"emptied", "", "Zebra"},
      {"changed", "o", "omsk"},
      {"changed beyond the first plane", "\xF0\x9F\x98\x80", "Zebra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    TTextTree t{p};
    t.SetIncrementalSearch(isAll);
    t.Build("Zebra,minsk,omsk");
    t.SetFocusedNode(t["Zebra"]);
    std::string seenFocus;
    t.OnUTF8KeyPress = [&](TBaseVirtualTree*, std::string& key) {
      seenFocus = t.Focus();
      EXPECT_EQ(key, "m");
      if (c.Replacement) key = c.Replacement;
    };
    t.WMKeyDown(0x4D, {});  // M
    EXPECT_TRUE(t.TreeStates().Contains(tsIncrementalSearchPending));
    t.WMChar(u"m");
    EXPECT_EQ(seenFocus, "Zebra");
    EXPECT_EQ(t.Focus(), c.Focus);
    // The character ends the pending search step whatever the handler did.
    EXPECT_FALSE(t.TreeStates().Contains(tsIncrementalSearchPending));
  }
}

}  // namespace
}  // namespace lorimand::test
