// The string tree: text widths measured through the platform and cached,
// shortening with an ellipsis, OnNewText, the default incremental-search
// comparison, and the text, CSV and HTML renderings put on the clipboard.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// Runs a text tree against a recording platform and checks both the values it returns and the
// repaints it asks for. Most tests build nodes from an outline, put a lambda into one of the
// tree's events, act, and compare the result with sums of 7 px per character. Where repaints are
// counted, the log is cleared right before the step under test. The export tests share a fixture
// whose names and captions need quoting or escaping. The last test uses the plain tree class, so
// it attaches and detaches its platform and handler itself.
TEST(StringTree, MainColumnWidthIsMeasuredOnceAndForgottenOnInvalidate) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("Alpha");
  PVirtualNode a = t["Alpha"];
  int measured = 0;
  t.OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, const std::string&, int32_t&) {
    ++measured;
  };
  // Zero stands for "not measured", so a width cached while the tree was built can't hide the
  // first measurement.
  t.CachedTextWidth(a) = 0;
  // Five letters of 7 px make 35, and the 2 * 4 px around them bring the width to 43. The second
  // call has to return the same 43 from the cache, which is why the event has been raised once.
  EXPECT_EQ(t.DoGetNodeWidth(a, NoColumn), 2 * 4 + 5 * 7);
  EXPECT_EQ(t.DoGetNodeWidth(a, NoColumn), 43);
  EXPECT_EQ(measured, 1);
  t.InvalidateNode(a);
  EXPECT_EQ(t.CachedTextWidth(a), 0);
  t.DoGetNodeWidth(a, NoColumn);
  EXPECT_EQ(measured, 2);
  // The handler refers to a local that is destroyed before the tree, and the destructor of
  // TTextTree does not reset this event, so it is taken out here.
  t.OnMeasureTextWidth = nullptr;
}

TEST(StringTree, DefaultTextIsEveryCellsStartAndAChangeRepaints) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  // The handler appends and does not assign, and only in column 1. What the cells show therefore
  // depends on the text they are given to start with, "Node" at first and "Host" later.
  t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, TVSTTextType, std::string& text) {
    if (c == 1) text += " (1)";
  };
  EXPECT_EQ(t.Text(t.GetFirst(), 0), "Node");
  p.Log.clear();
  t.SetDefaultText("Host");
  EXPECT_EQ(p.Log, (std::vector<std::string>{"invalidate all"}));
  EXPECT_EQ(t.Text(t.GetFirst(), 0), "Host");
  EXPECT_EQ(t.Text(t.GetFirst(), 1), "Host (1)");
  EXPECT_EQ(t.StaticText(t.GetFirst(), 0), "");  // static text starts empty
  p.Log.clear();
  t.SetDefaultText("Host");  // the same text: nothing to repaint
  EXPECT_TRUE(p.Log.empty());
}

TEST(StringTree, ShowingStaticTextRepaintsOnlyWhenThatOptionChanges) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  auto& options = dynamic_cast<TCustomStringTreeOptions&>(t.TreeOptions());
  // The cases build on each other: each one replaces the set left by the one before, and Repaints
  // tells whether toShowStaticText differs between the two. Reordering them changes the expected
  // values.
  struct Case {
    TVTStringOptions Value;
    bool Repaints;
  } cases[] = {
      {TVTStringOptions{toAutoAcceptEditChange, toShowStaticText}, true},  // shown
      {TVTStringOptions{toShowStaticText}, false},                          // another member only
      {TVTStringOptions{toShowStaticText}, false},                          // the same set
      {TVTStringOptions{}, true},                                           // hidden again
  };
  for (const Case& c : cases) {
    p.Log.clear();
    options.SetStringOptions(c.Value);
    EXPECT_EQ(options.StringOptions(), c.Value);
    EXPECT_EQ(p.Logged("invalidate all").size(), c.Repaints ? 1u : 0u) << c.Value.Contains(toShowStaticText);
  }
  // Without a window, or while loading, the set is only stored.
  for (bool window : {false, true}) {
    // The first pass has no window. The second has one but runs between BeginLoading and Loaded,
    // so the log must be read before Loaded is called.
    p.HasWindow = window;
    if (window) t.BeginLoading();
    p.Log.clear();
    options.SetStringOptions(TVTStringOptions{toShowStaticText});
    EXPECT_TRUE(options.StringOptions().Contains(toShowStaticText));
    EXPECT_TRUE(p.Logged("invalidate").empty());
    // Emptying the set again makes the next pass start from a tree without static text, so that it
    // too has a real change to store.
    options.SetStringOptions(TVTStringOptions{});
    if (window) t.Loaded();
  }
}

// Without columns the horizontal range is the widest row, its static text
// included: a static text that runs past the client area can be scrolled to.
TEST(StringTree, TheHorizontalRangeTakesInTheStaticText) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 100};
  TTextTree t{p};
  t.Build("Ab,Cdef");
  // Only Ab has a static text, and its label is the shorter one. With static texts shown, Ab is
  // the widest row because 30 * 7 = 210 px follow its label; without them Cdef is, with four
  // letters against two.
  t.OnGetText = [&t](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType type, std::string& text) {
    text = type == ttNormal ? t.Name(n) : t.Name(n) == "Ab" ? std::string(30, 'x') : std::string();
  };
  auto& options = dynamic_cast<TCustomStringTreeOptions&>(t.TreeOptions());
  const int32_t margin = static_cast<int32_t>(t.TextMargin());
  t.UpdateHorizontalRange();
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "static text shown" : "no static text");
    // Showing or hiding the static texts brings the range up to date.
    options.SetStringOptions(shown ? TVTStringOptions{toShowStaticText} : TVTStringOptions{});
    // Ab's label and, shown, its 30 characters after a text margin.
    const TRect label = t.GetDisplayRect(t["Ab"], NoColumn, true);
    const int32_t expected = shown ? label.Right + margin + 30 * 7 : t.GetDisplayRect(t["Cdef"], NoColumn, true).Right;
    EXPECT_EQ(t.RangeX(), expected);
  }
}

TEST(StringTree, ShortenedTextEndsInAnEllipsis) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  // The whole text is 6 * 7 = 42 px and would just fit into the 42 px given, yet it is shortened.
  // The method does not test whether the text fits, so a caller has to know that it is too wide.
  // Of the 42 px the dots take 21, which leaves room for three letters.
  EXPECT_EQ(t.DoShortenString(t["A"], 0, "Abcdef", 3 * 7 + 21), "Abc...");
  EXPECT_EQ(t.DoShortenString(t["A"], 0, "Abcdef", 3 * 7 + 20), "Ab...");  // one pixel short
  EXPECT_EQ(t.DoShortenString(t["A"], 0, "Abcdef", 20), "");                 // narrower than "..."
  EXPECT_EQ(t.DoShortenString(t["A"], 0, "Abcdef", 21), "");                 // only as wide as "..."
  // The dots appear once the width is greater than their own 21 px: 21 gives an empty string, 22
  // gives the dots alone.
  EXPECT_EQ(t.DoShortenString(t["A"], 0, "Abcdef", 22), "...");              // "..." and no letter
  EXPECT_EQ(t.EllipsisWidth(), 21);
}

TEST(StringTree, NewTextGoesToOnNewText) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  std::string got;
  t.OnNewText = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, const std::string& s) {
    got = std::to_string(c) + ":" + s;
  };
  // The column is handed on to the event as given, even though this tree has no columns.
  t.SetText(t["A"], 1, "changed");
  EXPECT_EQ(got, "1:changed");
  // This event is not reset by the destructor of TTextTree either, and its handler writes to a
  // local string.
  t.OnNewText = nullptr;
}

TEST(StringTree, DefaultSearchComparesTheFocusedColumnInItsLetterCase) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("Grüße,GRÜN");
  // Want is 0 for a match and 1 for none. A node matches when its text begins with the search
  // text, so an empty search text matches and one longer than the node's text does not.
  struct Case {
    const char* Node;
    const char* Search;
    int32_t Want;
  } cases[] = {
      {"GRÜN", "GRÜ", 0},     {"GRÜN", "grü", 1},    {"GRÜN", "GRü", 1},  // a node differing only in case is passed over
      {"Grüße", "Grüß", 0},   {"Grüße", "GRÜSS", 1}, {"Grüße", "grüß", 1},
      {"Grüße", "Grüßen", 1}, {"Grüße", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(t.DoSearchCompare(t[c.Node], c.Search), c.Want) << c.Node << " " << c.Search;
}

TEST(StringTree, DoubleClickOnTheCheckBoxIsNoNodeDoubleClick) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  int count = 0;
  t.OnNodeDblClick = [&](TBaseVirtualTree*, const THitInfo&) { ++count; };
  THitInfo h;
  h.HitNode = t["A"];
  // Both hits lie on the node and differ in one member. The check box member alone has to keep the
  // event from being raised.
  h.HitPositions = THitPositions{hiOnItem, hiOnItemCheckbox};
  t.DoNodeDblClick(h);
  EXPECT_EQ(count, 0);
  h.HitPositions = THitPositions{hiOnItem, hiOnItemLabel};
  t.DoNodeDblClick(h);
  EXPECT_EQ(count, 1);
}

// P is declared before T because members are destroyed in reverse order and the tree needs its
// platform until its end. The outline gives four nodes, b being a child of a. The quote, the angle
// brackets and the comma in the caption each force one of the formats to quote or escape.
struct ExportFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    T.AddColumns({100, 100});
    T.Header().Columns()[1]->SetText("Host, port");
    T.Build("a(b),c\"d,e<f>");
    T.ExpandAll();
  }
};

TEST_F(ExportFixture, TextCsvAndHtml) {
  // The text has no caption line and does not indent the child b. Cells are parted by the given
  // separator and each row ends in CR LF.
  EXPECT_EQ(T.ContentToText(tstAll, "\t"), "a\ta.1\r\nb\tb.1\r\nc\"d\tc\"d.1\r\ne<f>\te<f>.1\r\n");
  // RFC 4180: quotes doubled inside a quoted field; commas quoted.
  EXPECT_EQ(T.ContentToCSV(tstVisible),
            "C0,\"Host, port\"\r\na,a.1\r\nb,b.1\r\n\"c\"\"d\",\"c\"\"d.1\"\r\ne<f>,e<f>.1\r\n");
  // With one node selected the HTML still begins with the row of captions.
  T.SetSelected(T["b"], true);
  EXPECT_EQ(T.ContentToHTML(tstSelected),
            "<table><tr><th>C0</th><th>Host, port</th></tr><tr><td>b</td><td>b.1</td></tr></table>");
  // Cells are written in the order of the columns' positions, not their indexes: with column 0
  // moved behind column 1, "b.1" comes before "b".
  T.Header().Columns()[0]->SetPosition(1);
  EXPECT_EQ(T.ContentToText(tstSelected, ";"), "b.1;b\r\n");
}

TEST_F(ExportFixture, ClipboardGetsEveryRenderingAndHtmlOffsetsPointAtTheFragment) {
  EXPECT_FALSE(T.CopyToClipboard());  // nothing selected
  T.SetSelected(T["e<f>"], true);
  ASSERT_TRUE(T.CopyToClipboard());
  // This stops the test when a format is missing, as the lines below read the entries by their
  // place in the list, up to the fourth.
  ASSERT_EQ(P.Clipboard.size(), 4u);
  EXPECT_EQ(P.Clipboard[0].Format, cfUnicodeText);
  EXPECT_EQ(P.Clipboard[0].Data, "e<f>\te<f>.1\r\n");
  EXPECT_EQ(P.Clipboard[2].Format, cfCsv);
  const std::string html = P.Clipboard[3].Data;
  // Finds the key with its colon and reads the ten digits behind it. These numbers count bytes
  // from the start of the whole clipboard data, header included, so they can be used directly as
  // positions in html.
  auto offset = [&](const std::string& key) {
    size_t at = html.find(key + ":");
    return static_cast<size_t>(std::stoul(html.substr(at + key.size() + 1, 10)));
  };
  EXPECT_EQ(html.substr(offset("StartFragment"), offset("EndFragment") - offset("StartFragment")),
            "<table><tr><th>C0</th><th>Host, port</th></tr><tr><td>e&lt;f&gt;</td><td>e&lt;f&gt;.1</td></tr></table>");
  EXPECT_EQ(html.substr(offset("StartHTML"), 6), "<html>");
  // The end offset equals the size of the data, so no terminating character is counted.
  EXPECT_EQ(offset("EndHTML"), html.size());
}

}  // namespace
}  // namespace lorimand::test

namespace lorimand::test {
namespace {

TEST(StringTreeRestoreSelection, NodesWithRememberedTextsAreSelectedAgain) {
  TRecordingPlatform p;
  TBrandeltStringTree t;
  t.SetPlatform(&p);
  const std::vector<std::string> texts = {"alpha", "Beta", "gamma", "delta"};
  // A node's text depends on its index alone, so nodes added after Clear get the same texts as
  // those before. The selection can only be restored by text, since the old nodes are gone.
  t.OnGetText = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, std::string& s) {
    s = texts[n->Index % texts.size()];
  };
  TVTSelectionOptions o = t.TreeOptions().SelectionOptions();
  o.Include(toRestoreSelection);
  o.Include(toMultiSelect);
  t.TreeOptions().SetSelectionOptions(o);
  for (int i = 0; i < 4; ++i) t.AddChild(nullptr);
  t.SetSelected(t.GetFirst()->NextSibling, true);                            // Beta
  t.SetSelected(t.GetFirst()->NextSibling->NextSibling->NextSibling, true);  // delta
  EXPECT_EQ(t.PreviouslySelected(), (std::vector<std::string>{"Beta", "delta"}));
  t.Clear();
  EXPECT_EQ(t.SelectedCount(), 0);
  // Adding the nodes is enough to select the second and fourth again; nothing here calls
  // SetSelected for them.
  for (int i = 0; i < 4; ++i) t.AddChild(nullptr);
  std::string selected;
  for (PVirtualNode n : t.SelectedNodes()) selected += t.Text(n, 0) + " ";
  EXPECT_EQ(selected, "Beta delta ");
  // Deselecting one of several forgets its text.
  t.SetSelected(t.GetFirst()->NextSibling, false);
  EXPECT_EQ(t.PreviouslySelected(), (std::vector<std::string>{"delta"}));
  // The handler refers to texts, which is destroyed before the tree, so it has to go first.
  t.OnGetText = nullptr;
  t.SetPlatform(nullptr);
}

}  // namespace
}  // namespace lorimand::test
