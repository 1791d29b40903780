// Changes to a styled document (elements inserted and removed, attributes, text,
// details opened, content replaced, hover) restyle only what they reach: after each
// one the computed styles and border boxes of every element equal those of a document
// freshly loaded from the same final HTML, and the rows a change does not reach keep
// their computed-style objects and boxes.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

using namespace lorimand;

namespace {

// The unit code is printed beside the number, so 0 in one unit and 0 in another give different
// text. %g keeps six significant digits, so differences smaller than that do not show.
std::string Length(const TVellomaCssLength& l) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g/%d", static_cast<double>(l.Value()), static_cast<int>(l.Units()));
  return buf;
}

std::string Color(const TVellomaWebColor& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.Red, c.Green, c.Blue, c.Alpha);
  return buf;
}

// The computed values layout and painting read, as one line.
std::string StyleLine(const TVellomaCssProperties& c) {
  // Short tags such as d, ws and fs precede the values, so a failed comparison shows which
  // property differs. Enumerated properties appear as plain integers. A property matters to these
  // tests only if it is printed here or moves a box.
  std::string s = "d" + std::to_string(c.Display) + " p" + std::to_string(c.Position) + " f" +
                  std::to_string(c.Float) + " v" + std::to_string(c.Visibility) + " ta" +
                  std::to_string(c.TextAlign) + " ws" + std::to_string(c.WhiteSpace) + " fs" +
                  Length(c.FontSizeLength) + " fw" + Length(c.FontWeight) + " ff" + c.FontFamily + " c" +
                  Color(c.Color) + " td" + std::to_string(c.TextDecorationLines) + " w" + Length(c.Width) + " h" +
                  Length(c.Height) + " content[" + c.Content + "] cursor" + c.Cursor + " lh" +
                  std::to_string(c.UsedLineHeight);
  // Both groups carry the tag m: the first is the margins and the second the paddings, each in the
  // order left, top, right, bottom.
  for (const TVellomaCssMargins* m : {&c.Margins, &c.Paddings})
    s += " m" + Length(m->Left) + "," + Length(m->Top) + "," + Length(m->Right) + "," + Length(m->Bottom);
  for (const TVellomaCssBorder* b : {&c.Borders.Left, &c.Borders.Top, &c.Borders.Right, &c.Borders.Bottom})
    s += " b" + Length(b->Width) + ":" + std::to_string(b->Style) + ":" + Color(b->Color);
  // Background may be null, and then no bg entry is written. An element without a background
  // therefore differs from one whose background has a transparent colour.
  if (c.Background)
    s += " bg" + Color(c.Background->Color);
  return s;
}

// Every node of the document in tree order with its computed values and border boxes
// (after a layout at 800 px).
std::string Snapshot(TVellomaDocument& doc) {
  // Layout has to run before the walk, because the boxes printed below come from it. For a changed
  // document this is also the layout that takes in the change.
  doc.Render(800);
  std::string out;
  // An explicit stack of element and depth replaces recursion. The depth becomes two spaces of
  // indent per level, so an element that ends up under the wrong parent shows even if its styles
  // agree.
  std::vector<std::pair<const TVellomaElement*, int>> stack{{doc.Root(), 0}};
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + e->DebugName() + "#" + e->GetAttribute("id", "") +
           " '" + e->GetText() + "' " + StyleLine(e->Css());
    // An element without a render item gets no rectangle, so a box that appears or vanishes
    // changes the text. One element may print several rectangles.
    if (TVellomaRenderItem* box = e->FirstRenderItem())
      for (const TVellomaPosition& p : box->Boxes()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " [%g,%g %gx%g]", static_cast<double>(p.X), static_cast<double>(p.Y),
                      static_cast<double>(p.Width), static_cast<double>(p.Height));
        out += buf;
      }
    out += "\n";
    const auto& kids = e->Children();
    // Children are pushed last to first, so that the first child is popped first and the output
    // follows document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return out;
}

// The selectors make one change reach other elements: by position (nth-child, first-child,
// last-child), by earlier siblings (+ and ~), by content (:empty) or by attribute (attr). For
// example, removing r4 from r0 to r7 turns r5 from the sixth child into the fifth, so it loses the
// #eee background. HOVER is a placeholder that Page replaces.
const char* const kCss =
    "<style>body { margin: 0; font-size: 10px } table { border-collapse: collapse; width: 100% }"
    "td { padding: 1px 4px }"
    "tr:nth-child(even) td { background-color: #eee }"
    "tr:last-child td { border-bottom: 2px solid black }"
    "tr.sel td { color: red; padding: 3px }"
    "tr.sel + tr td { font-weight: bold }"
    "tr.sel ~ tr .c { text-align: right }"
    "#open td { height: 30px }"
    "td:empty { background-color: #f00; width: 40px }"
    "td:first-child::before { content: attr(data-n) ' ' }"
    ".card { margin: 2px 8px; border: 1px solid #999 } .card span { display: block }"
    "p:first-child { margin-top: 0 } p + p { text-indent: 2em }"
    "HOVER td { background-color: #ffd }</style>";

// Row(2, "sel") gives a tr with id=r2 class=sel and the cells "row 2" and "2". There is no white
// space between the tags, so Children()[1] of a row is its second cell. Some cases below search
// this exact text and replace fixed lengths of it, so a change to the markup must be carried over
// there.
std::string Row(int n, const std::string& cls = {}, const std::string& first = {}) {
  const std::string k = std::to_string(n);
  return "<tr id=r" + k + (cls.empty() ? std::string() : " class=" + cls) + "><td data-n=" + k + ">" +
         (first.empty() ? "row " + k : first) + "</td><td class=c>" + k + "</td></tr>";
}

// Puts the hover selector in place of the first HOVER in kCss. The placeholder must be there:
// without it find returns npos and replace throws. The tbody is written out so that the rows have
// a parent with an id.
std::string Page(const std::string& rows, const std::string& extra = {}, const std::string& hover = "tr:hover") {
  std::string css = kCss;
  css.replace(css.find("HOVER"), 5, hover);
  return "<!DOCTYPE html><html><head>" + css + "</head><body><table><tbody id=tb>" + rows + "</tbody></table>" +
         extra + "</body></html>";
}

// The range is half open, so Rows(0, 4) + Rows(5, 8) is the page without r4, and equal bounds give
// an empty string.
std::string Rows(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i)
    s += Row(i);
  return s;
}

// Change runs on a laid-out document made from Initial. Final has to be the HTML that parses to
// the same tree, ids and attributes included, since the snapshot compares every node.
struct TChangeCase {
  const char* Name;
  std::string Initial;
  std::function<void(TVellomaDocument&)> Change;
  std::string Final;
};

// Each case loads Initial, lays it out, applies the change and compares its snapshot with that of
// a document loaded from Final. An ASSERT inside a Change function returns from that function
// only, so the comparison still runs after it fails.
TEST(RestyleTest, ChangesEndInTheStylesAndBoxesOfAFreshDocument) {
  const std::string extra = "<div id=d><p id=p1>one</p><p id=p2>two</p></div>"
                            "<details id=det><summary id=sum>more</summary><div class=card>inside</div></details>";
  // Throws for an unknown id instead of handing back null, so a mistyped case fails with the id in
  // its message before anything dereferences the result.
  const auto byId = [](TVellomaDocument& d, const char* id) {
    TVellomaElement* e = d.GetElementById(id);
    if (!e)
      throw std::runtime_error(std::string("no element ") + id);
    return e;
  };
  const std::vector<TChangeCase> cases = {
      {"row inserted in the middle of the body", Page(Rows(0, 8), extra),
       [&](TVellomaDocument& d) {
         TVellomaElement* row = byId(d, "r3");
         TVellomaElement* tr = d.CreateElement("tr", {{"id", "open"}});
         // The child after r3 is r4, so the new row lands between them. This needs r3 not to be
         // the last child, or the index would run past the end. r4 moves from fifth to sixth child
         // and must gain the even-row background.
         ASSERT_TRUE(row->Parent()->InsertChildBefore(tr, row->Parent()->Children()[row->IndexInParent() + 1]));
         d.SetInnerHtml(tr, "<td colspan=2><div class=card>detail <span>of</span> row</div></td>");
       },
       Page(Rows(0, 4) + "<tr id=open><td colspan=2><div class=card>detail <span>of</span> row</div></td></tr>" +
                Rows(4, 8),
            extra)},
      {"row removed from the middle of the body", Page(Rows(0, 8), extra),
       [&](TVellomaDocument& d) { d.RemoveElement(byId(d, "r4")); }, Page(Rows(0, 4) + Rows(5, 8), extra)},
      {"last row removed", Page(Rows(0, 8), extra), [&](TVellomaDocument& d) { d.RemoveElement(byId(d, "r7")); },
       Page(Rows(0, 7), extra)},
      {"row appended", Page(Rows(0, 5), extra),
       [&](TVellomaDocument& d) {
         TVellomaElement* tr = d.CreateElement("tr", {{"id", "r5"}});
         ASSERT_TRUE(byId(d, "tb")->AppendChild(tr));
         d.SetInnerHtml(tr, "<td data-n=5>row 5</td><td class=c>5</td>");
       },
       Page(Rows(0, 6), extra)},
      {"row moved to the end of the body", Page(Rows(0, 8), extra),
       [&](TVellomaDocument& d) {
         // r2 already has a parent, so this is a move: Final holds it once, at the end. r7 stops
         // being the last child and loses its bottom border, which r2 gains.
         ASSERT_TRUE(byId(d, "tb")->AppendChild(byId(d, "r2")));
         // Cases that change the tree or attributes through element methods alone ask for the
         // rebuild themselves. Those that finish with SetInnerHtml, RemoveElement or DispatchClick
         // on the document do not.
         d.RequestRebuild();
       },
       Page(Rows(0, 2) + Rows(3, 8) + Row(2), extra)},
      {"paragraph moved into the details", Page(Rows(0, 3), extra),
       [&](TVellomaDocument& d) {
         // With p1 gone, p2 becomes the first child of its div: it gains the zero top margin and
         // loses the indent that p + p gave it.
         ASSERT_TRUE(byId(d, "det")->AppendChild(byId(d, "p1")));
         d.RequestRebuild();
       },
       Page(Rows(0, 3), "<div id=d><p id=p2>two</p></div><details id=det><summary id=sum>more</summary>"
                        "<div class=card>inside</div><p id=p1>one</p></details>")},
      {"class set on a row reaches the next rows and its cells", Page(Rows(0, 8), extra),
       [&](TVellomaDocument& d) {
         // Three rules start to match: the cells of r2 turn red with 3px padding, those of r3 turn
         // bold through +, and the c cells of r3 to r7 align right through ~.
         byId(d, "r2")->SetAttribute("class", "sel");
         d.RequestRebuild();
       },
       Page(Rows(0, 2) + Row(2, "sel") + Rows(3, 8), extra)},
      {"class removed from a row", Page(Rows(0, 2) + Row(2, "sel") + Rows(3, 8), extra),
       [&](TVellomaDocument& d) {
         // The reverse of the case above: the values that the sibling rules gave to r3 and the
         // rows after it must be taken back as well.
         byId(d, "r2")->AsHtmlTag()->RemoveAttribute("class");
         d.RequestRebuild();
       },
       Page(Rows(0, 8), extra)},
      {"id changed to one a rule names", Page(Rows(0, 6), extra),
       [&](TVellomaDocument& d) {
         byId(d, "r1")->SetAttribute("id", "open");
         d.RequestRebuild();
       },
       [] {
         std::string rows = Rows(0, 6);
         rows.replace(rows.find("id=r1"), 5, "id=open");
         return Page(rows, std::string("<div id=d><p id=p1>one</p><p id=p2>two</p></div>"
                                       "<details id=det><summary id=sum>more</summary><div class=card>inside</div>"
                                       "</details>"));
       }()},
      {"cell emptied and refilled", Page(Rows(0, 6), extra),
       [&](TVellomaDocument& d) {
         TVellomaElement* cell = byId(d, "r2")->Children()[1];
         // The emptied cell starts to match td:empty and takes the red background and the 40px
         // width, although none of its own attributes changed.
         d.SetInnerHtml(cell, "");
         d.SetInnerHtml(byId(d, "r3")->Children()[1], "three <b>bold</b>");
       },
       [] {
         std::string rows = Rows(0, 6);
         // The searched cell text is 18 characters long, the count given to replace. The cell of
         // r3 in the next step has the same length.
         rows.replace(rows.find("<td class=c>2</td>"), 18, "<td class=c></td>");
         rows.replace(rows.find("<td class=c>3</td>"), 18, "<td class=c>three <b>bold</b></td>");
         return Page(rows, std::string("<div id=d><p id=p1>one</p><p id=p2>two</p></div>"
                                       "<details id=det><summary id=sum>more</summary><div class=card>inside</div>"
                                       "</details>"));
       }()},
      {"paragraph inserted before the first one", Page(Rows(0, 3), extra),
       [&](TVellomaDocument& d) {
         // The new paragraph takes the first-child place from p1, which must lose its zero top
         // margin and gain the p + p indent.
         TVellomaElement* p = d.CreateElement("p", {{"id", "p0"}});
         ASSERT_TRUE(byId(d, "d")->InsertChildBefore(p, byId(d, "p1")));
         d.SetInnerHtml(p, "zero");
       },
       Page(Rows(0, 3), "<div id=d><p id=p0>zero</p><p id=p1>one</p><p id=p2>two</p></div>"
                        "<details id=det><summary id=sum>more</summary><div class=card>inside</div></details>")},
      {"content of a block replaced", Page(Rows(0, 3), extra),
       [&](TVellomaDocument& d) { d.SetInnerHtml(byId(d, "d"), "<p id=q>new <span>text</span></p><div class=card>x</div>"); },
       Page(Rows(0, 3), "<div id=d><p id=q>new <span>text</span></p><div class=card>x</div></div>"
                        "<details id=det><summary id=sum>more</summary><div class=card>inside</div></details>")},
      {"details opened by its summary", Page(Rows(0, 3), extra),
       [&](TVellomaDocument& d) { d.DispatchClick(byId(d, "sum")); },
       Page(Rows(0, 3), "<div id=d><p id=p1>one</p><p id=p2>two</p></div>"
                        "<details id=det open><summary id=sum>more</summary><div class=card>inside</div></details>")},
      {"style sheet added", Page(Rows(0, 3), extra),
       [&](TVellomaDocument& d) { d.SetInnerHtml(byId(d, "d"), "<style>td { color: blue }</style><p>x</p>"); },
       Page(Rows(0, 3), "<div id=d><style>td { color: blue }</style><p>x</p></div>"
                        "<details id=det><summary id=sum>more</summary><div class=card>inside</div></details>")},
  };
  TTestContainer container;
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = TVellomaDocument::CreateFromString(c.Initial, &container, "", "");
    doc->Render(800);  // the change meets a laid-out page, as in the view
    c.Change(*doc);
    // Checked before Snapshot, whose Render could otherwise hide a restyle left over: the styles
    // have to be up to date when the change returns.
    EXPECT_FALSE(doc->RestylePending());
    auto fresh = TVellomaDocument::CreateFromString(c.Final, &container, "", "");
    EXPECT_EQ(Snapshot(*doc), Snapshot(*fresh));
  }
}

// The number before an item depends on the items ahead of it, not on which selectors match.
// Removing a turns b from 2 into 1 and c from 3 into 2.
TEST(RestyleTest, CountersFallBackToTheWholeDocument) {
  const std::string css = "<style>ol { counter-reset: n } li { counter-increment: n }"
                          "li::before { content: counter(n) '. ' }</style>";
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(
      "<html><head>" + css + "</head><body><ol id=o><li id=a>a</li><li id=b>b</li><li id=c>c</li></ol></body></html>",
      &container, "", "");
  doc->Render(800);
  doc->RemoveElement(doc->GetElementById("a"));
  auto fresh = TVellomaDocument::CreateFromString(
      "<html><head>" + css + "</head><body><ol id=o><li id=b>b</li><li id=c>c</li></ol></body></html>", &container, "",
      "");
  EXPECT_EQ(Snapshot(*doc), Snapshot(*fresh));
}

// One document is kept through all three rows, so each step also proves that the row hovered
// before has lost its colour. The fresh page gives the same rule to a class instead.
TEST(RestyleTest, HoverMatchesTheSameRuleWrittenAsAClass) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(Page(Rows(0, 6)), &container, "", "");
  doc->Render(800);
  for (const char* id : {"r1", "r4", "r2"}) {
    SCOPED_TRACE(id);
    TVellomaElement* cell = doc->GetElementById(id)->Children()[1];
    doc->SetHoverElement(cell);
    // Takes the row number from the single digit of the id: "r4" gives 4, so the fresh page is
    // Rows(0, 4), row 4 with class hv, then Rows(5, 6).
    const int n = id[1] - '0';
    auto fresh = TVellomaDocument::CreateFromString(Page(Rows(0, n) + Row(n, "hv") + Rows(n + 1, 6), {}, "tr.hv"),
                                                    &container, "", "");
    // The style sheets' texts differ in that one selector.
    std::string expected = Snapshot(*fresh);
    // The snapshot includes the text of the style element, where the selectors differ. The
    // replacement does not contain the searched text, so searching again from the same position
    // ends.
    for (size_t at = expected.find("tr.hv td"); at != std::string::npos; at = expected.find("tr.hv td", at))
      expected.replace(at, 8, "tr:hover td");
    EXPECT_EQ(Snapshot(*doc), expected);
  }
  doc->SetHoverElement(nullptr);
  auto plain = TVellomaDocument::CreateFromString(Page(Rows(0, 6)), &container, "", "");
  EXPECT_EQ(Snapshot(*doc), Snapshot(*plain));
}

// The boxes of a removed element leave the render tree at once: hit tests before the
// next layout never reach it, and the hover chain forgets it.
TEST(RestyleTest, RemovedHoveredRowLeavesNoBoxBehind) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(Page(Rows(0, 6)), &container, "", "");
  doc->Render(800);
  TVellomaElement* row = doc->GetElementById("r3");
  // A copy, taken while the row still has a render item, because the position is needed after the
  // row is removed.
  const TVellomaPosition box = row->FirstRenderItem()->Pos;
  // The hovered element is a cell inside the row, so removing the row must clear a hover that sits
  // on a descendant.
  doc->SetHoverElement(row->Children()[1]);
  doc->RemoveElement(row);
  EXPECT_EQ(doc->HoverElement(), nullptr);
  // No Render comes between the removal and these hit tests. They probe every 2 px from the top of
  // the page to 20 px below the old row, so its former place and its surroundings are covered.
  for (float y = 0; y < box.Bottom() + 20; y += 2) {
    if (TVellomaElement* hit = doc->ElementAtPoint(box.X + 5, y)) {
      EXPECT_NE(hit->Document(), nullptr);
    }
  }
  auto fresh = TVellomaDocument::CreateFromString(Page(Rows(0, 3) + Rows(4, 6)), &container, "", "");
  EXPECT_EQ(Snapshot(*doc), Snapshot(*fresh));
}

// The page of the detail panel: no structural selectors, so a row opened or closed
// touches nothing but itself.
TEST(RestyleTest, ARowToggleLeavesTheOtherRowsStylesAndBoxesAlone) {
  std::string rows;
  for (int i = 0; i < 40; ++i)
    rows += "<tr id=h" + std::to_string(i) + "><td class=g><span class=dot></span> A</td><td>OK</td><td>" +
            std::to_string(i) + "</td></tr>";
  const std::string html = "<html><head><style>body { margin: 0 } .h { width: 100%; border-collapse: collapse }"
                           ".h td { padding: 3px 8px } .h tr:hover { background: #eee }"
                           ".card { border: 1px solid #999; margin: 4px 8px 4px 28px; padding: 6px }"
                           ".dot { width: 10px; height: 10px; display: inline-block }</style></head><body>"
                           "<table class=h id=t>" + rows + "</table></body></html>";
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(html, &container, "", "");
  doc->Render(800);
  // The address shows whether the style object was replaced, and Generation whether it was renewed
  // in place. Both must stay the same for an element to count as untouched, and so must its render
  // item.
  struct TSeen {
    const TVellomaElement* Element;
    const TVellomaCssProperties* Css;
    uint64_t Generation;
    const TVellomaRenderItem* Box;
  };
  // Collects the elements of all 40 rows, except the row whose id equals skip; an empty string
  // skips none. A detail row is not collected, as its id does not have the form h plus a number.
  const auto record = [&](const char* skip) {
    std::vector<TSeen> seen;
    for (int i = 0; i < 40; ++i) {
      const std::string id = std::string("h").append(std::to_string(i));
      if (id == skip)
        continue;
      std::vector<const TVellomaElement*> stack{doc->GetElementById(id)};
      while (!stack.empty()) {
        const TVellomaElement* e = stack.back();
        stack.pop_back();
        seen.push_back({e, &e->Css(), e->Css().Generation, e->FirstRenderItem()});
        for (const TVellomaElement* c : e->Children())
          stack.push_back(c);
      }
    }
    return seen;
  };
  // Compares identities, not coordinates: rows below an opened one may move down as long as they
  // keep the same objects. The recorded elements must still exist, since they are dereferenced
  // here.
  const auto expectUntouched = [&](const std::vector<TSeen>& before) {
    for (const TSeen& s : before) {
      EXPECT_EQ(&s.Element->Css(), s.Css) << s.Element->DebugName();
      EXPECT_EQ(s.Element->Css().Generation, s.Generation) << s.Element->DebugName();
      EXPECT_EQ(s.Element->FirstRenderItem(), s.Box) << s.Element->DebugName();
    }
  };
  // Recorded once and compared after both opening and closing, so the objects have to survive the
  // whole round trip.
  const std::vector<TSeen> before = record("");
  // Opened: a row inserted after row 3 and filled, as the panel does.
  TVellomaElement* row = doc->GetElementById("h3");
  TVellomaElement* detail = doc->CreateElement("tr", {{"id", "detail-3"}});
  // Goes through the row's own parent rather than the table, so it holds whether or not the parser
  // puts a tbody between them.
  ASSERT_TRUE(row->Parent()->InsertChildBefore(detail, row->Parent()->Children()[row->IndexInParent() + 1]));
  doc->SetInnerHtml(detail, "<td colspan=3><div class=card>Issuer CN=R3</div></td>");
  doc->Render(800);
  expectUntouched(before);
  // Closed again.
  doc->RemoveElement(doc->GetElementById("detail-3"));
  doc->Render(800);
  expectUntouched(before);
  // The pointer moves from one row to the next: only those two rows change.
  doc->SetHoverElement(doc->GetElementById("h10")->Children()[1]);
  doc->Render(800);
  // Leaves out h10, which is about to lose the hover style. The loop below also drops h11 and its
  // descendants, which gain it, so 38 rows remain to be compared.
  const std::vector<TSeen> hovered = record("h10");
  doc->SetHoverElement(doc->GetElementById("h11")->Children()[1]);
  doc->Render(800);
  std::vector<TSeen> others;
  for (const TSeen& s : hovered)
    if (!s.Element->IsDescendantOf(doc->GetElementById("h11")) && s.Element != doc->GetElementById("h11"))
      others.push_back(s);
  expectUntouched(others);
  // And the page still equals a fresh one with the same rows.
  doc->SetHoverElement(nullptr);
  // The detail row is gone and the hover cleared, so the original HTML describes the final state.
  auto fresh = TVellomaDocument::CreateFromString(html, &container, "", "");
  EXPECT_EQ(Snapshot(*doc), Snapshot(*fresh));
}

} // namespace
