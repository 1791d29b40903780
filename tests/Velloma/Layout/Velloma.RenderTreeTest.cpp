// The document keeps its render tree between layouts while nothing it was built from
// changed. A page laid out again (at any width, after any edit) must come out exactly
// as a document freshly made from the edited page: every box, fragment, edge,
// baseline and paint bound is compared.

#include "LayoutReferenceSupport.h"
#include "Velloma/Dom/Velloma.ElText.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace lorimand {
namespace {

// Labels a box for the dump by what the page's source fixes, not by pointer, so the dumps of two
// separate documents can be compared as text. A box without an element is "anon", an element with
// a tag name gives that name and its id if it has one (such as "div#tail"), and an element without
// a tag name falls back to its debug name.
std::string Name(const TVellomaElement* e) {
  if (!e)
    return "anon";
  if (!e->TagName().empty())
    return e->TagName() + (e->GetAttribute("id", "").empty() ? "" : "#" + e->GetAttribute("id", ""));
  return e->DebugName();
}

// Numbers go through %g, which keeps six significant digits: 100.00001 and 100 both print as 100,
// so the text comparison ignores float noise below that.
void Put(std::string& out, const TVellomaPosition& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " [%g %g %g %g]", double(p.X), double(p.Y), double(p.Width), double(p.Height));
  out += buf;
}

// The order is left, top, right, bottom, not the order of the CSS shorthand. Round brackets set
// edges apart from the square-bracketed rectangles on the same line.
void Put(std::string& out, const TVellomaEdges& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " (%g %g %g %g)", double(e.Left), double(e.Top), double(e.Right), double(e.Bottom));
  out += buf;
}

// Writes one line per box, parents before children and two spaces deeper per level, so a missing,
// added or moved box shifts the text as surely as a wrong size. The tests compare only what is
// printed here: a new field that layout writes to a box must be added, or a stale value in it goes
// unnoticed.
void Dump(const TVellomaRenderItem& b, int depth, std::string& out) {
  out.append(size_t(depth) * 2, ' ');
  out += Name(b.Element) + " k" + std::to_string(int(b.Kind)) + (b.Atomic ? " atomic" : "");
  Put(out, b.Pos);
  Put(out, b.Margins);
  Put(out, b.Borders);
  Put(out, b.Paddings);
  // The fragments carry no count of their own; one too many or too few shows as an extra or
  // missing bracket group.
  for (const TVellomaPosition& f : b.Fragments)
    Put(out, f);
  char buf[96];
  // The baseline is printed even when HasBaseline is false, so a value left over from an earlier
  // layout still makes the dump differ from a fresh document's.
  std::snprintf(buf, sizeof buf, " base %d %g strut %g %g", int(b.HasBaseline), double(b.Baseline),
                double(b.BottomStrut.Positive), double(b.BottomStrut.Negative));
  out += buf;
  // Unlike the baseline, paint bounds are compared only when their flag is set; a rectangle left
  // behind a cleared flag does not count as a difference.
  if (b.HasPaintBounds)
    Put(out, b.PaintBounds);
  out += '\n';
  for (const auto& c : b.Children)
    Dump(*c, depth + 1, out);
}

// The text form of a whole laid-out document, its size first. Without a root box that size line is
// the entire result.
std::string Boxes(TVellomaDocument& d) {
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "document %g x %g\n", double(d.Width()), double(d.Height()));
  out += buf;
  if (d.RootRender())
    Dump(*d.RootRender(), 0, out);
  return out;
}

// The expected side of the comparisons: a new container and a new document laid out exactly once,
// so nothing from an earlier layout or edit can be in it. The container is declared before the
// document, which was given its address, and so outlives it.
std::string Fresh(const std::string& html, float width) {
  TSquareFontContainer c;
  auto d = MakeDoc(html, &c);
  d->Render(width);
  return Boxes(*d);
}

// Every kind of box layout makes, so that whatever a layout leaves in a box shows.
const std::string kPage =
    "<!DOCTYPE html><html><head><style>"
    "body{margin:8px;font-size:10px} .f{float:left;width:40px;height:30px;margin:2px}"
    ".r{float:right;width:25%;height:12px} .x{border:2px solid;padding:3px}"
    "table{border-collapse:collapse} td{border:1px solid;padding:2px 4px} td.n{text-align:right}"
    ".flex{display:flex;gap:4px} .flex>div{flex:1 1 20px} .grid{display:grid;grid-template-columns:1fr 2fr}"
    ".abs{position:absolute;right:10px;top:5px;width:30px} .rel{position:relative;left:3px;top:-2px}"
    "pre{white-space:pre} .ib{display:inline-block;width:35px;vertical-align:middle} .hidden{display:none}"
    "li{margin:4px 0} .pl{white-space:pre-line} .pw{white-space:pre-wrap;width:60px}</style></head><body>"
    "<div class=f>float</div><div class=r></div>"
    "<p id=p1>Some words that wrap around <span class=x id=sp>an inline box that spans lines</span> and "
    "<b class=rel>moves</b> with <span class=ib>block</span> text.</p>"
    "<div class=abs id=abs>positioned</div>"
    "<ul><li id=li1>first item</li><li>second <i>item</i></li></ul>"
    "<details id=det><summary id=sum>More</summary><p>hidden part</p></details>"
    "<table id=t><thead><tr><th>When</th><th>Status</th></tr></thead><tbody id=tb>"
    "<tr id=h0><td>2026-01-01</td><td class=n>OK</td></tr>"
    "<tr id=h1><td>2026-01-02</td><td class=n>Expiring soon</td></tr></tbody></table>"
    "<div class=flex><div>a</div><div>b c</div><div class=x>d</div></div>"
    "<div class=grid><div>one</div><div>two three</div><div id=g3>four</div></div>"
    "<pre>pre  text\n  kept</pre><div id=tail class=x>tail <span id=word>short</span> end</div>"
    "<p class=pl>  one  two \n  three   </p><p class=pw>  four \n five  six seven </p>"
    "</body></html>";

TEST(VellomaRenderTree, LayoutAgainAtAnyWidthMatchesAFreshDocument) {
  TSquareFontContainer c;
  auto d = MakeDoc(kPage, &c);
  d->Render(800);
  const TVellomaRenderItem* tree = d->RootRender();
  ASSERT_NE(tree, nullptr);
  // The first width repeats the layout just done, the next ones shrink to nothing, and the last
  // two grow again, so values left by a narrow layout would show in a wider one.
  for (float width : {800.0f, 300.0f, 120.0f, 0.0f, 640.0f, 800.0f}) {
    SCOPED_TRACE(width);
    d->Render(width);
    // Equal boxes alone would not prove this, since a rebuilt tree gives the same dump; the root's
    // address is compared as well.
    EXPECT_EQ(d->RootRender(), tree) << "nothing changed: the tree is kept";
    EXPECT_EQ(Boxes(*d), Fresh(kPage, width));
  }
}

// Nothing of one layout is reset before the next: every layout must write all it
// reads of a box. Every page of the layout references laid out at one width, then at
// others, must come out as a fresh document at each.
TEST(VellomaRenderTree, EveryReferencePageLaysOutAgainAsAFreshDocument) {
  // Counts the pages compared. Missing folders are skipped, so without the check at the end a run
  // that found no page at all would pass. One page in any of the folders satisfies it.
  size_t pages = 0;
  for (const char* folder : {"layout", "layout-table", "flexgrid", "paint"}) {
    const std::filesystem::path dir = ReferenceFolder(folder) / "pages";
    if (!std::filesystem::is_directory(dir))
      continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".html")
        continue;
      SCOPED_TRACE(entry.path().string());
      const std::string html = ReadAll(entry.path());
      TSquareFontContainer c;
      auto d = MakeDoc(html, &c);
      d->Render(800);
      // Starting from 800, this lays the page out narrower, back at its first width, and then
      // wider than before.
      for (float width : {300.0f, 800.0f, 1200.0f}) {
        d->Render(width);
        EXPECT_EQ(Boxes(*d), Fresh(html, width)) << width;
      }
      ++pages;
    }
  }
  EXPECT_GT(pages, 0u);
}

// Changes only the first occurrence, so the pattern has to be specific enough to hit the intended
// place. A pattern that is not found fails the test instead of quietly comparing against the
// unedited page. It is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    s.replace(at, from.size(), to);
  return s;
}

// Each case states one edit twice: as calls on a live document and as a replacement in the page's
// source. Both must end in the same page, down to attributes such as the id of an inserted row,
// because ids are part of the dump.
TEST(VellomaRenderTree, EditsLayOutAsAFreshDocumentOfTheEditedPage) {
  struct TCase {
    const char* Name;
    std::function<void(TVellomaDocument&)> Edit;
    std::string Expected;  // the edited page
  };
  const auto byId = [](TVellomaDocument& d, const char* id) {
    TVellomaElement* e = d.GetElementById(id);
    EXPECT_NE(e, nullptr) << id;
    return e;
  };
  const TCase cases[] = {
      {"text of a run",
       [&](TVellomaDocument& d) { byId(d, "word")->Children().front()->SetText("considerablylonger"); },
       Replace(kPage, ">short<", ">considerablylonger<")},
      {"element added",
       [&](TVellomaDocument& d) { d.SetInnerHtml(byId(d, "tail"), "tail <span id=word>short</span> end <em>new</em>"); },
       Replace(kPage, "short</span> end</div>", "short</span> end <em>new</em></div>")},
      {"element removed", [&](TVellomaDocument& d) { d.RemoveElement(byId(d, "li1")); },
       Replace(kPage, "<li id=li1>first item</li>", "")},
      {"class change",
       [&](TVellomaDocument& d) {
         // One class hides a grid item and the other gives a paragraph a border and padding, so a
         // box disappears and another is resized in the same edit. This case calls Rebuild itself;
         // the others leave it to the next Render to notice the edit.
         byId(d, "g3")->SetAttribute("class", "hidden");
         byId(d, "p1")->SetAttribute("class", "x");
         d.Rebuild();
       },
       Replace(Replace(kPage, "<div id=g3>", "<div id=g3 class=hidden>"), "<p id=p1>", "<p id=p1 class=x>")},
      {"details opened", [&](TVellomaDocument& d) { d.DispatchClick(byId(d, "sum")); },
       Replace(kPage, "<details id=det>", "<details id=det open>")},
      {"detail row opened",
       [&](TVellomaDocument& d) {
         // The row is created, put into the table body before h1, and filled only once it is part
         // of the document. An ASSERT that fails in here leaves just this lambda; the loop below
         // still renders and compares.
         TVellomaElement* row = byId(d, "h0");
         TVellomaElement* detail = d.CreateElement("tr", TVellomaAttributeMap{{"id", "detail-0"}});
         ASSERT_NE(detail, nullptr);
         ASSERT_TRUE(row->Parent()->InsertChildBefore(detail, byId(d, "h1")));
         d.SetInnerHtml(detail, "<td colspan=2>Issuer: Example CA, valid until 2027</td>");
       },
       Replace(kPage, "<tr id=h1>", "<tr id=detail-0><td colspan=2>Issuer: Example CA, valid until 2027</td></tr><tr id=h1>")},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TSquareFontContainer c;
    auto d = MakeDoc(kPage, &c);
    // The layout before the edit gives the document a tree to keep. Without it the edit would come
    // before the first build and the test would prove nothing.
    d->Render(500);
    t.Edit(*d);
    // The first width is the one already laid out, so the edit alone must cause the new layout;
    // the second then changes the width of the updated tree.
    for (float width : {500.0f, 260.0f}) {
      d->Render(width);
      EXPECT_EQ(Boxes(*d), Fresh(t.Expected, width)) << width;
    }
  }
}

TEST(VellomaRenderTree, DetailRowClosedAndDetailsClosedAgain) {
  TSquareFontContainer c;
  auto d = MakeDoc(kPage, &c);
  d->Render(500);
  d->DispatchClick(d->GetElementById("sum"));
  // Laying out while the details are open builds the boxes of the hidden part, so the second click
  // has something to take away. Two clicks with no layout between them would not test that.
  d->Render(500);
  d->DispatchClick(d->GetElementById("sum"));
  d->Render(500);
  EXPECT_EQ(Boxes(*d), Fresh(kPage, 500));
  TVellomaElement* detail = d->CreateElement("tr", TVellomaAttributeMap{{"id", "detail-1"}});
  ASSERT_TRUE(d->GetElementById("tb")->AppendChild(detail));
  d->SetInnerHtml(detail, "<td colspan=2>more</td>");
  // As above, the added row gets its boxes here before it is removed again; the final dump must
  // show no trace of it.
  d->Render(500);
  d->RemoveElement(d->GetElementById("detail-1"));
  d->Render(500);
  EXPECT_EQ(Boxes(*d), Fresh(kPage, 500));
}

// A hover rule that changes what is displayed rebuilds the tree; leaving restores it.
TEST(VellomaRenderTree, HoverThatChangesDisplayRebuilds) {
  const std::string page = "<style>#a:hover .tip{display:block} .tip{display:none}</style>"
                           "<div id=a>row <span class=tip>tip text</span></div><p>after</p>";
  TSquareFontContainer c;
  auto d = MakeDoc(page, &c);
  d->Render(400);
  d->SetHoverElement(d->GetElementById("a"));
  d->Render(400);
  // The expected page needs no hover: its only rule shows the tip outright, which is what the
  // hover rule, being more specific, gives while the pointer is on the row.
  EXPECT_EQ(Boxes(*d), Fresh(Replace(page, "#a:hover .tip{display:block} .tip{display:none}", ".tip{display:block}"), 400));
  d->SetHoverElement(nullptr);
  d->Render(400);
  EXPECT_EQ(Boxes(*d), Fresh(page, 400));
}

// Boxes keep the style values layout reads from when they were made; a style change
// that moves or resizes boxes without changing what is displayed (here through a
// hover rule) must still lay out as a fresh document with the changed style, and
// leaving must bring the first layout back.
TEST(VellomaRenderTree, StyleChangesThatOnlyResizeLayOutAsAFreshDocument) {
  // Each entry is applied by itself to every element of class t in the body below: a paragraph, an
  // inline span, table cells, a bold run and a block. One declaration thus reaches several kinds
  // of box.
  const char* const declarations[] = {
      "margin:7px 10% 3px auto;width:60%",
      "padding:4px 5% 2px calc(2px + 3%)",
      "border:3px solid;border-left-style:none",
      "width:calc(50% - 12px);max-width:200px;min-height:30px",
      "box-sizing:border-box;width:120px;padding:10px;height:40px",
      "font-size:17px;line-height:2",
      "vertical-align:top;text-indent:12px",
      "position:relative;left:5px;top:-3px",
      "white-space:nowrap;text-align:right",
      "float:left;clear:both;width:50px",
      "outline:4px solid;outline-offset:2px",
  };
  const std::string body =
      "<div id=a><p class=t>A paragraph of words <span class=t>in a span</span> and "
      "<span class=ib>an inline block</span> that wrap.</p>"
      "<table><tr><td class=t>cell one</td><td>two <b class=t>bold</b></td></tr>"
      "<tr><td>three</td><td class=t>four five six</td></tr></table>"
      "<div class=t>block <i>text</i></div></div>";
  const std::string base = "body{font-size:10px} .ib{display:inline-block;width:45px} td{border:1px solid}";
  for (const char* declaration : declarations) {
    SCOPED_TRACE(declaration);
    const std::string page =
        "<style>" + base + " #a:hover .t{" + declaration + "}</style>" + body;
    // The same declaration without the hover condition. The id stays in the selector so that the
    // rule still outranks the base rules, such as the td border, as the hover rule does.
    const std::string hovered = "<style>" + base + " #a .t{" + declaration + "}</style>" + body;
    TSquareFontContainer c;
    auto d = MakeDoc(page, &c);
    d->Render(400);
    // Kept from before the hover. The layout after leaving is checked against it, and it is itself
    // checked against a fresh document, so both ends of the round trip are covered.
    const std::string first = Boxes(*d);
    d->SetHoverElement(d->GetElementById("a"));
    for (float width : {400.0f, 150.0f}) {
      d->Render(width);
      EXPECT_EQ(Boxes(*d), Fresh(hovered, width)) << width;
    }
    d->SetHoverElement(nullptr);
    d->Render(400);
    EXPECT_EQ(Boxes(*d), first);
    EXPECT_EQ(first, Fresh(page, 400));
  }
}

// A cell's box holds the spans it was made with: setting, changing or removing a
// colspan or rowspan on a cell already laid out lays out as the edited page does.
TEST(VellomaRenderTree, CellSpansChangedAfterLayoutLayOutAsAFreshDocument) {
  struct TCase {
    const char* Name;
    std::function<void(TVellomaElement& firstCell)> Edit;
    std::string Expected;
  };
  const std::string page =
      "<style>body{font-size:10px} td{border:1px solid;padding:2px}</style>"
      "<table><tr id=r0><td id=c0>wide first cell</td><td>b</td><td>c</td></tr>"
      "<tr><td>d</td><td>e</td><td>f</td></tr><tr><td>g</td><td>h</td><td>i</td></tr></table>";
  // The starting page for the cases that change or remove spans: the first cell covers two columns
  // and two rows of the three by three table.
  const std::string spanned = Replace(page, "<td id=c0>", "<td id=c0 colspan=2 rowspan=2>");
  // ROWSPAN is set in capitals but expected in lower case, so the attribute must be recognised
  // whatever the case of its name. In HTML a rowspan of 0 runs to the end of the row group, which
  // here means all three rows.
  const TCase cases[] = {
      {"colspan set", [](TVellomaElement& e) { e.SetAttribute("colspan", "2"); },
       Replace(page, "<td id=c0>", "<td id=c0 colspan=2>")},
      {"rowspan set", [](TVellomaElement& e) { e.SetAttribute("ROWSPAN", "3"); },
       Replace(page, "<td id=c0>", "<td id=c0 rowspan=3>")},
      {"both changed", [](TVellomaElement& e) { e.SetAttribute("colspan", "1"); e.SetAttribute("rowspan", "0"); },
       Replace(spanned, "colspan=2 rowspan=2", "colspan=1 rowspan=0")},
      {"both removed",
       [](TVellomaElement& e) {
         ASSERT_NE(e.AsHtmlTag(), nullptr);
         e.AsHtmlTag()->RemoveAttribute("colspan");
         e.AsHtmlTag()->RemoveAttribute("rowspan");
       },
       page},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // The case's name selects its starting page: names containing "set" begin without spans, the
    // others begin with the spanned cell. Keep this in mind when naming a new case.
    const std::string start = std::string(t.Name).find("set") != std::string::npos ? page : spanned;
    TSquareFontContainer c;
    auto d = MakeDoc(start, &c);
    d->Render(300);
    TVellomaElement* cell = d->GetElementById("c0");
    ASSERT_NE(cell, nullptr);
    t.Edit(*cell);
    for (float width : {300.0f, 60.0f}) {
      d->Render(width);
      EXPECT_EQ(Boxes(*d), Fresh(t.Expected, width)) << width;
    }
  }
}

// A scrolled box keeps its offsets when an edit before or after it in the document
// makes the next layout update the tree.
TEST(VellomaRenderTree, ScrolledBoxKeepsItsOffsetsThroughEditsAroundIt) {
  // Four children of 30 px make 120 px of content in a box 40 px high, so it can scroll by up to
  // 80 px and the offset of 25 used below is within range.
  const std::string page =
      "<style>body{font-size:10px} #s{overflow:auto;height:40px;width:100px} #s div{height:30px}</style>"
      "<p id=before>before</p><div id=s><div>1</div><div>2</div><div>3</div><div>4</div></div>"
      "<p id=after>after</p>";
  for (const char* edited : {"before", "after"}) {
    SCOPED_TRACE(edited);
    TSquareFontContainer c;
    auto d = MakeDoc(page, &c);
    d->Render(300);
    TVellomaRenderItem* box = d->GetElementById("s")->FirstRenderItem();
    ASSERT_TRUE(box && box->ScrollView);
    ASSERT_TRUE(box->ScrollView->SetScroll(0, 25));
    d->GetElementById(edited)->Children().front()->SetText("edited text");
    d->Render(300);
    // The box is looked up again because the layout after the edit may have replaced it; the
    // pointer from before must not be used past that Render.
    box = d->GetElementById("s")->FirstRenderItem();
    ASSERT_TRUE(box && box->ScrollView);
    EXPECT_EQ(box->ScrollView->ScrollY(), 25);
    // A further layout with no edit in between takes the other path, where the tree is kept, and
    // must leave the offset alone too.
    d->Render(300);
    EXPECT_EQ(d->GetElementById("s")->FirstRenderItem()->ScrollView->ScrollY(), 25) << "nothing changed";
  }
}

// A tree built from a part of the document (as a flex or table measure might) makes
// the document's own tree stale; the next layout builds it again.
TEST(VellomaRenderTree, AnotherBuildOverTheElementsMakesTheTreeStale) {
  TSquareFontContainer c;
  auto d = MakeDoc(kPage, &c);
  d->Render(500);
  // The second tree covers elements the document's own tree already has boxes for. It stays alive
  // through the next Render, and is destroyed before the document because it is declared after it.
  auto other = TVellomaRenderItem::Build(d->GetElementById("tail"));
  ASSERT_NE(other, nullptr);
  d->Render(500);
  EXPECT_EQ(Boxes(*d), Fresh(kPage, 500));
}

} // namespace
} // namespace lorimand
