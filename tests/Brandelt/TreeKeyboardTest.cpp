// Keyboard navigation with and without Shift and Ctrl in single and multiple
// selection, the check box on Space, and the incremental search over
// UTF-16 WM_CHAR text in German, Greek and Russian.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct KeyCase {
  const char* Name;
  bool MultiSelect;
  const char* StartFocus;  // also the only selected node; "" = none
  std::vector<std::pair<uint16_t, TShiftState>> Keys;
  const char* Focus;
  const char* Selection;
  const char* Rows;
};

const TShiftState None{};
const TShiftState Shift{ssShift};
const TShiftState Ctrl{ssCtrl};

TEST(TreeKeyboard, NavigationTable) {
  const KeyCase cases[] = {
      {"down", false, "A", {{vkDown, None}}, "A1", "A1", "A,A1,A2,B,B1,C"},
      {"down twice", false, "A", {{vkDown, None}, {vkDown, None}}, "A2", "A2", "A,A1,A2,B,B1,C"},
      {"up at the top stays", false, "A", {{vkUp, None}}, "A", "A", "A,A1,A2,B,B1,C"},
      {"down with nothing focused", false, "", {{vkDown, None}}, "A", "A", "A,A1,A2,B,B1,C"},
      {"end", false, "A", {{vkEnd, None}}, "C", "C", "A,A1,A2,B,B1,C"},
      {"home", false, "C", {{vkHome, None}}, "A", "A", "A,A1,A2,B,B1,C"},
      {"left collapses", false, "A", {{vkLeft, None}}, "A", "A", "A,B,B1,C"},
      {"left on a child goes to the parent", false, "A2", {{vkLeft, None}}, "A", "A", "A,A1,A2,B,B1,C"},
      {"right on expanded goes to the child", false, "B", {{vkRight, None}}, "B1", "B1", "A,A1,A2,B,B1,C"},
      {"left then right expands again", false, "A", {{vkLeft, None}, {vkRight, None}}, "A", "A",
       "A,A1,A2,B,B1,C"},
      {"backspace to the parent", false, "B1", {{vkBack, None}}, "B", "B", "A,A1,A2,B,B1,C"},
      {"page down walks a page", false, "A", {{vkNext, None}}, "B", "B", "A,A1,A2,B,B1,C"},
      {"page up walks back", false, "C", {{vkPrior, None}}, "A2", "A2", "A,A1,A2,B,B1,C"},
      {"shift down single select moves", false, "A", {{vkDown, Shift}}, "A1", "A1", "A,A1,A2,B,B1,C"},
      {"shift down extends", true, "A", {{vkDown, Shift}, {vkDown, Shift}}, "A2", "A,A1,A2", "A,A1,A2,B,B1,C"},
      {"shift down then up shrinks", true, "A", {{vkDown, Shift}, {vkDown, Shift}, {vkUp, Shift}}, "A1", "A,A1",
       "A,A1,A2,B,B1,C"},
      {"shift end adds the range", true, "A2", {{vkEnd, Shift}}, "C", "A2,B,B1,C", "A,A1,A2,B,B1,C"},
      {"shift home adds the range", true, "B", {{vkHome, Shift}}, "A", "A,A1,A2,B", "A,A1,A2,B,B1,C"},
      {"plain key clears a range", true, "A", {{vkDown, Shift}, {vkDown, None}}, "A2", "A2", "A,A1,A2,B,B1,C"},
      {"ctrl down scrolls only", true, "A", {{vkDown, Ctrl}}, "A", "A", "A,A1,A2,B,B1,C"},
      {"ctrl home keeps the focus", false, "B", {{vkHome, Ctrl}}, "B", "B", "A,A1,A2,B,B1,C"},
      {"multiply expands fully", false, "A", {{vkLeft, None}, {vkMultiply, None}}, "A", "A", "A,A1,A2,B,B1,C"},
      {"subtract collapses", false, "B", {{vkSubtract, None}}, "B", "B", "A,A1,A2,B,C"},
      {"ctrl+a selects all", true, "A", {{vkA, Ctrl}}, "A", "A,A1,A2,B,B1,C", "A,A1,A2,B,B1,C"},
  };
  for (const KeyCase& c : cases) {
    TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, 70};  // three and a half rows of 20 px
    TTextTree t{p};
    t.Build("A(A1,A2),B(B1),C");
    t.ExpandAll();
    t.Set(toMultiSelect, c.MultiSelect);
    t.UpdateScrollBars(true);
    if (*c.StartFocus) {
      t.SetFocusedNode(t[c.StartFocus]);
      t.SetSelected(t[c.StartFocus], true);
    }
    for (const auto& [key, shift] : c.Keys) t.WMKeyDown(key, shift);
    EXPECT_EQ(t.Focus(), c.Focus) << c.Name;
    EXPECT_EQ(t.Selection(), c.Selection) << c.Name;
    EXPECT_EQ(t.Rows(), c.Rows) << c.Name;
  }
}

TEST(TreeKeyboard, TabWalksTheFocusableColumnsThenTheNextNode) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 100};
  TTextTree t{p};
  t.AddColumns({100, 100, 100});
  TVTColumnOptions o = t.Header().Columns()[1]->Options();
  o.Exclude(coAllowFocus);
  t.Header().Columns()[1]->SetOptions(o);
  t.Build("A,B");
  t.Set(toExtendedFocus, true);
  t.SetFocusedNode(t["A"]);
  t.SetFocusedColumn(0);
  std::string trail;
  for (int i = 0; i < 3; ++i) {
    t.WMKeyDown(vkTab, None);
    trail += t.Focus() + std::to_string(t.FocusedColumn()) + " ";
  }
  t.WMKeyDown(vkTab, Shift);
  trail += t.Focus() + std::to_string(t.FocusedColumn());
  EXPECT_EQ(trail, "A2 B0 B2 B0");
  EXPECT_EQ(t.DialogCode(), 0x81u);
  t.SetWantTabs(true);
  EXPECT_EQ(t.DialogCode(), 0x83u);
}

struct ColumnKeyFixture : ::testing::Test {
  TRecordingPlatform p;
  TTextTree t{p};
  // Four columns of 100 px, rows A to C, the focus on B in Column.
  void Start(int32_t ClientWidth, TColumnIndex Column) {
    p.Client = TRect{0, 0, ClientWidth, 100};
    t.AddColumns({100, 100, 100, 100});
    t.Build("A,B,C");
    t.UpdateScrollBars(true);
    t.SetFocusedNode(t["B"]);
    t.SetFocusedColumn(Column);
  }
};

TEST_F(ColumnKeyFixture, ColumnKeysMoveTheOffsetAndTheFocusedColumn) {
  Start(250, 0);
  // Ctrl+Left and Ctrl+Right scroll by the average column width.
  t.WMKeyDown(vkRight, Ctrl);
  EXPECT_EQ(t.OffsetX(), -100);
  t.WMKeyDown(vkLeft, Ctrl);
  EXPECT_EQ(t.OffsetX(), 0);
  // Shift+Ctrl with the page keys scrolls by the client width.
  t.WMKeyDown(vkNext, TShiftState{ssShift, ssCtrl});
  EXPECT_EQ(t.OffsetX(), -150);
  t.WMKeyDown(vkPrior, TShiftState{ssShift, ssCtrl});
  EXPECT_EQ(t.OffsetX(), 0);
  // Shift+Alt pages through the columns that fit the client width.
  t.WMKeyDown(vkNext, TShiftState{ssShift, ssAlt});
  EXPECT_EQ(t.FocusedColumn(), 2);
  t.WMKeyDown(vkPrior, TShiftState{ssShift, ssAlt});
  EXPECT_EQ(t.FocusedColumn(), 0);
  EXPECT_EQ(t.Focus(), "B");
}

// Shift+Alt with PageDown (PageUp) moves the focus on over the columns, as
// PageDown walks over rows: on while the columns passed and the one it stands
// on, after the fixed columns, stay narrower than the client area; never into
// a fixed column.
TEST(TreeKeyboard, ShiftAltPagesOverTheColumnsThatFit) {
  struct Case {
    int32_t ClientWidth;
    bool FirstFixed;
    TColumnIndex Start;
    bool Down;
    TColumnIndex Expected;
  } cases[] = {
      {250, false, 0, true, 2},   // 0 and 1 fit in 250: on to 2
      {250, false, 2, false, 0},  // and back
      {350, false, 0, true, 3},   // 0 to 2 fit
      {200, false, 0, true, 1},   // 0 and 1 take the whole width: only 0 is passed
      {500, false, 3, true, 3},   // nothing after the last column
      {250, true, 3, false, 2},   // the fixed column's 100 px count: only 3 is passed
      {500, true, 3, false, 1},   // never into the fixed column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ClientWidth) + (c.FirstFixed ? " fixed" : "") + " from " +
                 std::to_string(c.Start) + (c.Down ? " down" : " up"));
    TRecordingPlatform p;
    p.Client = TRect{0, 0, c.ClientWidth, 100};
    TTextTree t{p};
    t.AddColumns({100, 100, 100, 100});
    TVirtualTreeColumn* first = t.Header().Columns()[0];
    TVTColumnOptions options = first->Options();
    options.Set(coFixed, c.FirstFixed);
    first->SetOptions(options);
    t.Build("A,B,C");
    t.UpdateScrollBars(true);
    t.SetFocusedNode(t["B"]);
    t.SetFocusedColumn(c.Start);
    t.WMKeyDown(c.Down ? vkNext : vkPrior, TShiftState{ssShift, ssAlt});
    EXPECT_EQ(t.FocusedColumn(), c.Expected);
    EXPECT_EQ(t.Focus(), "B");
  }
}

TEST_F(ColumnKeyFixture, HomeAndEndTakeTheOuterColumnTheFocusMayMoveTo) {
  Start(500, 2);
  t.Set(toGridExtensions, true);
  t.Set(toFullRowSelect, false);
  // The outer columns refuse the focus.
  t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex NewColumn,
                         bool& Allowed) { Allowed = NewColumn == 1 || NewColumn == 2; };
  t.WMKeyDown(vkHome, None);
  EXPECT_EQ(t.FocusedColumn(), 1);
  EXPECT_EQ(t.Focus(), "B");  // grid extensions: the row stays without Ctrl
  t.WMKeyDown(vkEnd, None);
  EXPECT_EQ(t.FocusedColumn(), 2);
  t.WMKeyDown(vkEnd, Ctrl);
  EXPECT_EQ(t.Focus(), "C");
  EXPECT_EQ(t.FocusedColumn(), 2);
  // No column may take the focus: nothing moves.
  t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool& Allowed) {
    Allowed = false;
  };
  t.WMKeyDown(vkHome, Ctrl);
  EXPECT_EQ(t.Focus(), "C");
  EXPECT_EQ(t.FocusedColumn(), 2);
}

TEST(TreeKeyboard, CtrlScrollKeysMoveTheOffsetNotTheFocus) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 70};
  TTextTree t{p};
  t.Build("A,B,C,D,E,F,G,H,I,J");
  t.UpdateScrollBars(true);
  t.SetFocusedNode(t["A"]);
  t.WMKeyDown(vkDown, Ctrl);
  EXPECT_EQ(t.OffsetY(), -20);
  t.WMKeyDown(vkNext, Ctrl);
  EXPECT_EQ(t.OffsetY(), -90);
  t.WMKeyDown(vkHome, Ctrl);
  EXPECT_EQ(t.OffsetY(), 0);
  EXPECT_EQ(t.Focus(), "A");
}

TEST(TreeKeyboard, SpacePressesTheCheckBoxAndAnotherKeyReleasesIt) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B");
  t.Set(toCheckSupport, true);
  t.SetCheckType(t["A"], ctCheckBox);
  t.SetFocusedNode(t["A"]);
  t.WMKeyDown(vkSpace, None);
  EXPECT_EQ(t["A"]->CheckState, csUncheckedPressed);
  t.WMKeyUp(vkSpace, None);
  EXPECT_EQ(t["A"]->CheckState, csCheckedNormal);
  // Another key while Space holds the box releases it unchanged.
  t.WMKeyDown(vkSpace, None);
  EXPECT_EQ(t["A"]->CheckState, csCheckedPressed);
  t.WMKeyDown(vkDown, None);
  EXPECT_EQ(t["A"]->CheckState, csCheckedNormal);
  t.WMKeyUp(vkSpace, None);
  EXPECT_EQ(t["A"]->CheckState, csCheckedNormal);
  // Space on a node without a check box goes to the search.
  EXPECT_EQ(t.Focus(), "B");
  t.WMKeyDown(vkSpace, None);
  EXPECT_TRUE(t.TreeStates().Contains(tsIncrementalSearchPending));
}

struct SearchFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override { T.SetIncrementalSearch(isAll); }
  // One key-down and its WM_CHAR per UTF-16 unit (a surrogate pair as two).
  void Type(std::u16string_view Text) {
    for (char16_t unit : Text) {
      T.WMKeyDown(0x4B, None);
      T.WMChar(std::u16string_view(&unit, 1));
    }
  }
  void Backspace() {
    T.WMKeyDown(vkBack, None);
    T.WMChar(u"\b");
  }
};

TEST_F(SearchFixture, GermanGreekAndRussianKeepTheirLetterCase) {
  T.Build("Zebra,äußerst,Ärger,Äpfel,Αθήνα,Θεσσαλονίκη,Москва,Мурманск,Санкт-Петербург");
  // A node whose text differs from the typed one only in letter case is passed
  // over; nothing found leaves the focus on "Zebra".
  struct Case {
    std::u16string Typed;
    const char* Focus;
  } cases[] = {
      {u"Ä", "Ärger"},      {u"ä", "äußerst"},    {u"Äp", "Äpfel"},
      {u"ÄUSS", "Ärger"},   {u"äp", "äußerst"},   // the letters after the first find nothing more
      {u"θ", "Zebra"},      {u"Θ", "Θεσσαλονίκη"}, {u"Αθ", "Αθήνα"},
      {u"αΘ", "Θεσσαλονίκη"},  // "α" finds nothing, so "Θ" starts the search anew
      {u"му", "Zebra"},     {u"Му", "Мурманск"},  {u"МОСК", "Москва"}, {u"Санкт-П", "Санкт-Петербург"},
  };
  for (const Case& c : cases) {
    T.TimerExpired(tkSearch);  // each case types a new word
    T.ClearSelection();
    T.SetFocusedNode(T["Zebra"]);
    Type(c.Typed);
    EXPECT_EQ(T.Focus(), c.Focus) << std::string(c.Focus);
  }
}

TEST_F(SearchFixture, RepeatedFirstLetterCyclesAndBackspaceSteps) {
  T.Build("Москва,Мурманск,Минск,Омск");
  T.SetFocusedNode(T["Омск"]);
  Type(u"М");
  EXPECT_EQ(T.Focus(), "Москва");
  Type(u"М");
  EXPECT_EQ(T.Focus(), "Мурманск");
  Type(u"М");
  EXPECT_EQ(T.Focus(), "Минск");
  Type(u"и");
  EXPECT_EQ(T.SearchBuffer(), "Ми");
  Backspace();
  EXPECT_EQ(T.SearchBuffer(), "М");
  // The same letter in the other case is no repeat: "Мм" matches nothing.
  const std::string focus = T.Focus();
  Type(u"м");
  EXPECT_EQ(T.Focus(), focus);
  EXPECT_EQ(T.SearchBuffer(), "М");
  // The search ends with its timer: buffer gone, state left.
  EXPECT_TRUE(P.TimerRunning(tkSearch));
  EXPECT_EQ(P.Timers[tkSearch], 1000u);
  P.Fire(T, tkSearch);
  EXPECT_EQ(T.SearchBuffer(), "");
  EXPECT_FALSE(T.TreeStates().Contains(tsIncrementalSearching));
  // Backspace with an empty buffer does nothing.
  Backspace();
  EXPECT_EQ(T.SearchBuffer(), "");
}

TEST_F(SearchFixture, SupplementaryCharacterArrivesAsTwoMessages) {
  T.Build("A,\xF0\x9D\x90\x80x");  // U+1D400 MATHEMATICAL BOLD CAPITAL A
  T.SetFocusedNode(T["A"]);
  Type(u"\U0001D400");
  EXPECT_EQ(T.Focus(), "\xF0\x9D\x90\x80x");
}

TEST_F(SearchFixture, StartAndDirectionOptions) {
  T.Build("ab1,x,ab2,y(ab3),ab4");
  struct Case {
    TVTSearchStart Start;
    TVTSearchDirection Direction;
    TVTIncrementalSearch Mode;
    const char* Focus;
    const char* Want;
  } cases[] = {
      {ssFocusedNode, sdForward, isAll, "ab2", "ab3"},        // a new search starts after the focus
      {ssFocusedNode, sdForward, isAll, "y", "ab3"},          // hidden child found, initialising
      {ssFocusedNode, sdForward, isVisibleOnly, "y", "ab4"},  // only rows on screen
      {ssFocusedNode, sdBackward, isAll, "y", "ab2"},
      {ssAlwaysStartOver, sdForward, isAll, "y", "ab1"},
      {ssAlwaysStartOver, sdBackward, isAll, "ab1", "ab4"},
      {ssFocusedNode, sdForward, isAll, "ab4", "ab1"},        // wrapping at the end
  };
  for (const Case& c : cases) {
    T.TimerExpired(tkSearch);
    T.SetIncrementalSearch(c.Mode);
    T.SetIncrementalSearchStart(c.Start);
    T.SetIncrementalSearchDirection(c.Direction);
    T.FullCollapse();
    T.SetFocusedNode(T[c.Focus]);
    T.FullCollapse();
    Type(u"ab");
    EXPECT_EQ(T.Focus(), c.Want) << c.Focus << " " << int(c.Start) << int(c.Direction) << int(c.Mode);
  }
}

TEST_F(SearchFixture, NoMatchBeepsAndKeepsTheFocus) {
  T.Build("Alpha,Beta");
  T.SetFocusedNode(T["Alpha"]);
  Type(u"q");
  EXPECT_EQ(T.Focus(), "Alpha");
  EXPECT_EQ(P.Beeps, 1);
}

TEST_F(SearchFixture, NoSearchWithIsNone) {
  T.Build("Alpha,Beta");
  T.SetIncrementalSearch(isNone);
  T.SetFocusedNode(T["Alpha"]);
  Type(u"b");
  EXPECT_EQ(T.Focus(), "Alpha");
  EXPECT_FALSE(P.TimerRunning(tkSearch));
}

TEST(CaseFolding, AgreesWithPythonLowerForLatinGreekCyrillic) {
  // Every code point in U+0000..017F, U+0370..052F and U+1E00..1EFF whose
  // Python str.lower() is one different code point, and that lower case
  // (Python 3, Unicode 15); generated once and pasted here.
  const std::u32string upper =
#include "CaseFoldingUpper.inc"
      ;
  const std::u32string lower =
#include "CaseFoldingLower.inc"
      ;
  ASSERT_EQ(upper.size(), lower.size());
  for (size_t i = 0; i < upper.size(); ++i) {
    EXPECT_EQ(FoldCase(upper[i]), FoldCase(lower[i])) << std::hex << static_cast<uint32_t>(upper[i]);
    EXPECT_EQ(FoldCase(lower[i]), lower[i]) << std::hex << static_cast<uint32_t>(lower[i]);
  }
  // Final sigma folds to sigma, so "ΟΔΟΣ" orders with "οδος" and "οδοσ";
  // capital sharp s folds to ß (simple folding: never to "ss").
  EXPECT_EQ(FoldCase(U'\u03C2'), FoldCase(U'\u03A3'));
  EXPECT_EQ(FoldCase(U'\u1E9E'), U'\u00DF');
}

}  // namespace
}  // namespace lorimand::test
