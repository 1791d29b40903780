// Painting order, clips, layers, element box drawing, text, list markers and images,
// read back from a container that logs every drawing call (one line per call).

#include "LayoutTestSupport.h"
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.BoxPainter.h"
#include "Velloma/Dom/Velloma.ElImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace lorimand {
namespace {

// Numbers separated by spaces, colours as rrggbb.
std::string Nums(std::initializer_list<float> values) {
  std::ostringstream s;
  for (float v : values)
    s << (s.tellp() > 0 ? " " : "") << v;
  return s.str();
}
std::string Rect(const TVellomaPosition& r) { return Nums({r.X, r.Y, r.Width, r.Height}); }
std::string Hex(const TVellomaWebColor& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.Red, c.Green, c.Blue);
  return buf;
}

class TLogContainer : public TSquareFontContainer {
public:
  std::vector<std::string> Log;
  std::vector<std::string> Loads;

  void DrawSolidFill(TVellomaDC, const TVellomaBackgroundPaint& p, const TVellomaWebColor& c) override {
    Log.push_back("fill #" + Hex(c) + " " + Rect(p.BorderBox) + " clip " + Rect(p.ClipBox));
  }
  void DrawBorders(TVellomaDC, const TVellomaBorders& b, const TVellomaPosition& r, bool root) override {
    Log.push_back("borders " + Rect(r) + " " + Nums({b.Left.Width, b.Top.Width, b.Right.Width, b.Bottom.Width}) +
                  (b.Radii.IsAnyPositive() ? " rounded" : "") + (root ? " root" : ""));
  }
  void DrawText(TVellomaDC, std::string_view text, TVellomaFontHandle, const TVellomaWebColor& c,
                const TVellomaPosition& box) override {
    Log.push_back("text '" + std::string(text) + "' #" + Hex(c) + " " + Rect(box));
  }
  void DrawLine(TVellomaDC, float x1, float y1, float x2, float, const TVellomaWebColor&, float, uint8_t) override {
    Log.push_back("line " + Nums({x1, x2, y1}));
  }
  void DrawListMarker(TVellomaDC, const TVellomaListMarker& m) override {
    Log.push_back("marker " + std::to_string(m.ListStyleType) + " " + Nums({m.X, m.Y, m.Width, m.Height}) +
                  " index " + std::to_string(m.Index));
  }
  void DrawLinearGradient(TVellomaDC, const TVellomaBackgroundPaint& p, const TVellomaLinearGradientLayer&) override {
    Log.push_back("gradient " + Rect(p.ImageRect) + " clip " + Rect(p.ClipBox));
  }
  void DrawBackgroundImage(TVellomaDC, const TVellomaBackgroundPaint& p, std::string_view url, std::string_view) override {
    Log.push_back("image " + std::string(url) + " " + Rect(p.ImageRect) + " clip " + Rect(p.ClipBox));
  }
  void LoadImage(std::string_view src, std::string_view, bool redraw) override {
    Loads.push_back(std::string(src) + (redraw ? " redraw" : ""));
  }
  void SetClip(const TVellomaPosition& r, const TVellomaBorderRadii& radii) override {
    Log.push_back("clip " + Rect(r) + (radii.IsAnyPositive() ? " rounded" : ""));
  }
  void DelClip() override { Log.push_back("unclip"); }
  void PushOpacity(float o) override { Log.push_back("opacity " + Nums({o})); }
  void PopOpacity() override { Log.push_back("/opacity"); }

  // Index of the first line starting with the prefix; -1 when none.
  int Find(std::string_view prefix) const {
    for (size_t i = 0; i < Log.size(); ++i)
      if (Log[i].compare(0, prefix.size(), prefix) == 0)
        return int(i);
    return -1;
  }
  int Count(std::string_view prefix) const {
    return int(std::count_if(Log.begin(), Log.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
  }
  std::string Dump() const {
    std::string s;
    for (const auto& l : Log)
      s += l + "\n";
    return s;
  }
};

struct TPainted {
  TLogContainer Container;
  std::unique_ptr<TVellomaDocument> Doc;
};

const char* kHead = "<!DOCTYPE html><html><head><style>body{font:20px LayoutSquare;margin:0} div{box-sizing:border-box}</style></head><body>";

std::unique_ptr<TPainted> Paint(const std::string& body, float scrollY = 0, const TVellomaPosition* clipArg = nullptr) {
  auto p = std::make_unique<TPainted>();
  p->Doc = MakeDoc(kHead + body + "</body></html>", &p->Container);
  p->Doc->Render(800);
  TVellomaPosition clip;
  clip.Init(0, 0, 800, 600);
  p->Doc->Draw(nullptr, 0, -scrollY, clipArg ? clipArg : &clip);
  return p;
}

// The fills of the listed colours come in the listed order.
TEST(VellomaPainting, StackingOrderOfCss2) {
  struct TCase {
    const char* Name;
    std::string Body;
    std::vector<const char*> Order;  // colours, first painted first
  };
  const std::vector<TCase> cases = {
      {"phases",
       "<div style='position:relative;z-index:0;background:#000001;height:300px'>"
       "<div style='position:absolute;z-index:2;background:#000007;width:10px;height:10px'></div>"
       "<div style='position:absolute;z-index:-1;background:#000002;width:10px;height:10px'></div>"
       "<div style='position:absolute;background:#000006;width:10px;height:10px'></div>"
       "<div style='float:left;background:#000004;width:10px;height:10px'></div>"
       "<div style='background:#000003;height:50px'><span style='background:#000005'>X</span></div>"
       "</div>",
       {"#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007"}},
      // A child's z-index 100 counts only inside its parent's stacking context.
      {"nested contexts",
       "<div style='position:absolute;z-index:1;background:#000001;width:50px;height:50px'>"
       "<div style='position:absolute;z-index:100;background:#000002;width:10px;height:10px'></div></div>"
       "<div style='position:absolute;z-index:2;background:#000003;width:50px;height:50px'></div>",
       {"#000001", "#000002", "#000003"}},
      // Without a z-index the positioned parent makes no context: its child with
      // z-index -1 goes under the parent, and one with z-index 1 over a later sibling.
      {"z-index auto",
       "<div style='position:relative;background:#000002;height:50px'>"
       "<div style='position:absolute;z-index:-1;background:#000001;width:10px;height:10px'></div>"
       "<div style='position:absolute;z-index:1;background:#000004;width:10px;height:10px'></div></div>"
       "<div style='position:relative;background:#000003;height:50px'></div>",
       {"#000001", "#000002", "#000003", "#000004"}},
      // Equal z-indexes keep tree order; z-index on a static box is ignored.
      {"ties and static",
       "<div style='position:absolute;z-index:3;background:#000003;width:9px;height:9px'></div>"
       "<div style='position:absolute;z-index:3;background:#000004;width:9px;height:9px'></div>"
       "<div style='z-index:9;background:#000001;height:9px'></div>"
       "<div style='position:relative;z-index:-5;background:#000002;height:9px'></div>",
       {"#000002", "#000001", "#000003", "#000004"}},
      // A float paints after the block backgrounds and before the inline content; an
      // inline-block paints whole with the inline content.
      {"float and inline-block",
       "<div style='background:#000001'><div style='float:left;background:#000003;width:9px;height:9px'>"
       "<div style='background:#000004;height:5px'></div></div>"
       "<div style='background:#000002;height:20px'><span style='display:inline-block;background:#000005;width:9px;height:9px'>"
       "<span style='display:block;background:#000006;height:4px'></span></span>"
       "<span style='background:#000007'>X</span></div></div>",
       {"#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007"}},
      // Flex and grid items paint whole (as inline-blocks), in order-modified document
      // order, and a z-index makes a static item a stacking context.
      {"flex and grid items",
       "<div style='display:flex'><div style='order:2;background:#000004'></div>"
       "<div style='order:1;background:#000002'><span style='background:#000003'>X</span></div>"
       "<div style='z-index:-1;background:#000001'></div><div style='z-index:1;order:-5;background:#000007'></div></div>"
       "<div style='display:grid'><div style='order:1;background:#000006'></div><div style='background:#000005'></div></div>",
       {"#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007"}},
  };
  for (const auto& c : cases) {
    auto p = Paint(c.Body);
    int last = -1;
    for (const char* colour : c.Order) {
      const int at = p->Container.Find(std::string("fill ") + colour);
      EXPECT_GT(at, last) << c.Name << ": " << colour << " out of order\n" << p->Container.Dump();
      last = at;
    }
  }
}

TEST(VellomaPainting, ClipsAndOpacityLayersNest) {
  auto p = Paint("<div style='overflow:hidden;width:100px;height:50px;border:2px solid red;padding:3px;border-radius:10px'>"
                 "<div style='background:#000001;height:200px'></div></div>"
                 "<span style='overflow:hidden;background:#000002'>X</span>"
                 "<div style='opacity:0.5;background:#000003'><div style='background:#000004;height:5px'></div>X</div>"
                 "<div style='opacity:1;background:#000005;height:5px'></div>");
  TLogContainer& c = p->Container;
  // The clip is the padding box, rounded by the inner radii, around the child only.
  const int clip = c.Find("clip 2 2 96 46 rounded");
  ASSERT_GE(clip, 0) << c.Dump();
  EXPECT_LT(clip, c.Find("fill #000001"));
  EXPECT_GT(c.Find("unclip"), c.Find("fill #000001"));
  // The span's overflow sets no clip: every clip is the div's (set again for each
  // painting phase that descends into it).
  EXPECT_EQ(c.Count("clip "), c.Count("clip 2 2 96 46 rounded")) << c.Dump();
  EXPECT_EQ(c.Count("clip "), c.Count("unclip"));
  // One layer around the whole element with opacity, its children and text included.
  const int layer = c.Find("opacity 0.5"), end = c.Find("/opacity");
  ASSERT_GE(layer, 0) << c.Dump();
  EXPECT_LT(layer, c.Find("fill #000003"));
  EXPECT_GT(end, c.Find("fill #000004"));
  EXPECT_GT(end, c.Find("text 'X'"));
  EXPECT_EQ(c.Count("opacity"), 1) << "opacity 1 needs no layer";
}

TEST(VellomaPainting, FixedBoxesStayInTheViewportOfAScrolledDocument) {
  const std::string body = "<div style='height:2000px;background:#000001'></div>"
                           "<div id='f' style='position:fixed;left:10px;top:20px;width:30px;height:40px;background:#000002'></div>"
                           "<div style='overflow:auto;height:100px'><div style='height:5000px'></div></div>";
  auto p = Paint(body, 300);
  EXPECT_GE(p->Container.Find("fill #000001 0 -300 800 2000"), 0) << p->Container.Dump();
  EXPECT_GE(p->Container.Find("fill #000002 10 20 30 40"), 0) << p->Container.Dump();
  // Neither the fixed box nor the scrolling box's content makes the document taller.
  EXPECT_EQ(p->Doc->Height(), 2100);
  // Hit: the fixed box with the client point, whatever the document point.
  TVellomaRenderItem* root = p->Doc->RootRender();
  EXPECT_EQ(root->ElementAtPointByZIndex(15, 325, 15, 25), p->Doc->GetElementById("f"));
  EXPECT_NE(root->ElementAtPointByZIndex(15, 25, 15, 325), p->Doc->GetElementById("f"));
}

TEST(VellomaPainting, BackgroundsAndBorders) {
  // The body's background covers the canvas through the root when the root has none.
  {
    auto p = Paint("<p style='margin:0'>X</p>");
    EXPECT_EQ(p->Container.Count("fill"), 0);
  }
  {
    TLogContainer c;
    auto d = MakeDoc("<html><body style='background:#00ff00;height:10px'></body></html>", &c);
    d->Render(800);
    TVellomaPosition clip;
    clip.Init(0, 0, 800, 600);
    d->Draw(nullptr, 0, 0, &clip);
    EXPECT_EQ(c.Count("fill #00ff00"), 1) << c.Dump();
    EXPECT_GE(c.Find("fill #00ff00 0 0 800 600"), 0) << c.Dump();
  }
  {
    TLogContainer c;
    auto d = MakeDoc("<html style='background:#0000ff'><body style='background:#00ff00;margin:5px;height:10px'></body></html>", &c);
    d->Render(800);
    TVellomaPosition clip;
    clip.Init(0, 0, 800, 600);
    d->Draw(nullptr, 0, 0, &clip);
    EXPECT_GE(c.Find("fill #0000ff 0 0 800 600"), 0) << c.Dump();
    EXPECT_GE(c.Find("fill #00ff00 5 5 790 10"), 0) << c.Dump();
  }
  // An inline box broken over three lines: top and bottom borders on each fragment,
  // the left one only on the first, the right one only on the last.
  {
    auto p = Paint("<div style='width:100px'><span style='border:2px solid black;border-radius:3px'>XXXX XXXX XXXX</span></div>");
    std::vector<std::string> borders;
    for (const auto& l : p->Container.Log)
      if (l.rfind("borders", 0) == 0)
        borders.push_back(l.substr(l.find(' ', 8) + 1));
    ASSERT_EQ(borders.size(), 3u) << p->Container.Dump();
    EXPECT_NE(borders[0].find("2 2 0 2 rounded"), std::string::npos) << borders[0];
    EXPECT_NE(borders[1].find("0 2 0 2"), std::string::npos) << borders[1];
    EXPECT_NE(borders[2].find("0 2 2 2 rounded"), std::string::npos) << borders[2];
  }
  // A table's background and borders are its grid's: below its captions on top and
  // above those at the bottom (the captions are 20 px high, the grid 26; the caption
  // "Cap" makes the table 60 px wide, its cell alone 46).
  for (const auto& [captions, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"<caption>Cap</caption>", "0 20 60 26"},
           {"<caption style='caption-side:bottom'>Cap</caption>", "0 0 60 26"},
           {"<caption>Cap</caption><caption style='caption-side:bottom'>Cap</caption>", "0 20 60 26"},
           {"", "0 0 46 26"}}) {
    auto p = Paint(std::string("<table style='background:#010101;border:2px solid black;border-spacing:0'>") +
                   captions + "<tr><td>XX</td></tr></table>");
    EXPECT_GE(p->Container.Find(std::string("fill #010101 ") + want), 0) << captions << "\n" << p->Container.Dump();
    EXPECT_GE(p->Container.Find(std::string("borders ") + want + " 2 2 2 2"), 0) << captions << "\n"
                                                                                 << p->Container.Dump();
  }
  // A row's background shows in its cells only, not in the border spacing between
  // them, where the table's shows (CSS 2.2 17.6.1): laid out over the row, clipped to
  // each cell (the cells are 32 px wide with their padding, 10 px apart).
  {
    auto p = Paint("<table style='border-spacing:10px;background:#000010'><tr style='background:#000020'>"
                   "<td style='width:30px;height:20px'></td><td style='width:30px;height:20px'></td></tr></table>");
    EXPECT_EQ(p->Container.Count("fill #000020 "), 2) << p->Container.Dump();
    EXPECT_GE(p->Container.Find("fill #000020 10 10 74 22 clip 10 10 32 22"), 0) << p->Container.Dump();
    EXPECT_GE(p->Container.Find("fill #000020 10 10 74 22 clip 52 10 32 22"), 0) << p->Container.Dump();
  }
  // Boxes outside the repainted area draw nothing.
  {
    TVellomaPosition clip;
    clip.Init(0, 100, 800, 50);
    auto p = Paint("<div style='height:50px;background:#000001'></div><div style='height:60px;background:#000002'></div>"
                   "<div style='height:50px;background:#000003'></div>", 0, &clip);
    EXPECT_EQ(p->Container.Find("fill #000001"), -1) << p->Container.Dump();
    EXPECT_GE(p->Container.Find("fill #000002"), 0);
    EXPECT_GE(p->Container.Find("fill #000003"), 0);
  }
}

// A fixed background of the root (here the body's, which the root paints) is placed
// and sized against the viewport (800 x 600 here): the same wherever the page is
// scrolled and whatever part of the view is painted again.
TEST(VellomaPainting, FixedBackgroundsStandInTheViewport) {
  const struct {
    const char* Background;
    const char* Want;  // the layer's log line, up to its clip
  } cases[] = {
      {"url(../images/40x20-0000ff.png) no-repeat fixed 10px 5px", "image ../images/40x20-0000ff.png 10 5 40 20"},
      {"url(../images/40x20-0000ff.png) no-repeat fixed right bottom", "image ../images/40x20-0000ff.png 760 580 40 20"},
      {"url(../images/40x20-0000ff.png) no-repeat fixed center / 50%", "image ../images/40x20-0000ff.png 200 200 400 200"},
      {"linear-gradient(#000000, #ffffff) fixed", "gradient 0 0 800 600"},
  };
  for (const auto& k : cases) {
    for (const float scroll : {0.0f, 300.0f}) {
      for (const float stripTop : {0.0f, 250.0f}) {
        SCOPED_TRACE(std::string(k.Background) + " scrolled " + std::to_string(scroll) + " strip " +
                     std::to_string(stripTop));
        TVellomaPosition strip;
        strip.Init(0, stripTop, 800, 100);
        auto p = Paint(std::string("<div style='height:2000px'></div><style>body{background:") + k.Background +
                           "}</style>",
                       scroll, &strip);
        const std::string want = std::string(k.Want) + " clip 0 " + Nums({stripTop}) + " 800 100";
        EXPECT_GE(p->Container.Find(want), 0) << p->Container.Dump();
      }
    }
  }
  // So is a fixed background of any other box, seen through that box only.
  for (const float scroll : {0.0f, 300.0f}) {
    SCOPED_TRACE(scroll);
    auto p = Paint("<div style='height:400px'></div><div style='height:500px;margin-left:100px;"
                   "background:url(../images/40x20-0000ff.png) no-repeat fixed 10px 5px'></div>"
                   "<div style='height:2000px'></div>",
                   scroll);
    EXPECT_GE(p->Container.Find("image ../images/40x20-0000ff.png 10 5 40 20 clip 100 " + Nums({400 - scroll}) +
                                " 700 500"),
              0)
        << p->Container.Dump();
  }
}

TEST(VellomaPainting, ListMarkers) {
  struct TCase {
    std::string Style;
    std::string Want;  // the marker line expected in the log
  };
  // Content left 40 (the list's padding), line height 20 (font 20 px, normal).
  const std::vector<TCase> cases = {
      // Outside: the text and its dot end one space (20 px) before the content.
      {"list-style-type:upper-roman", "text 'IV.' #000000 -40 0 60 20"},
      {"list-style-type:decimal-leading-zero", "text '04.' #000000 -40 0 60 20"},
      // Inside: the text starts the first line at the content's left; the line's own
      // text follows the marker's text, its dot and a space.
      {"list-style-type:decimal;list-style-position:inside", "text '4.' #000000 40 0 40 20"},
      {"list-style-type:decimal;list-style-position:inside", "text 'XX' #000000 100 0 40 20"},
      {"list-style-type:armenian;list-style-position:inside", "marker 4 40 0 40 20 index 4"},
      // Bullets: a third of the font size, one font size left of the content,
      // centred on half the line height.
      {"list-style-type:square", "marker 3 20 6.66667 6.66667 6.66667 index -1"},
      {"list-style-type:circle;font-size:15px", "marker 1 25 5 5 5 index -1"},
  };
  for (const auto& c : cases) {
    auto p = Paint("<ol start='3' style='margin:0;padding-left:40px;" + c.Style + "'><li style='height:0'></li><li>XX</li></ol>");
    EXPECT_GE(p->Container.Find(c.Want), 0) << c.Style << "\n" << p->Container.Dump();
  }
  // An inside marker of an item that starts with blocks stands on an anonymous line
  // of its own before them; their text is not shifted.
  for (const char* item : {"<p style='margin:0'>XX</p>", "<div><p style='margin:0'>XX</p></div>"}) {
    auto p = Paint(std::string("<ol style='margin:0;padding-left:40px;list-style-position:inside'><li>") + item +
                   "</li></ol>");
    EXPECT_GE(p->Container.Find("text '1.' #000000 40 0 40 20"), 0) << item << "\n" << p->Container.Dump();
    EXPECT_GE(p->Container.Find("text 'XX' #000000 40 20 40 20"), 0) << item << "\n" << p->Container.Dump();
  }
}

// Without a font a numbered marker has nothing to measure its text with: the text is
// not drawn, the types whose numerals the container draws still reach it (outside,
// with a box of no width), and bullets are drawn as ever.
TEST(VellomaPainting, MarkersWithoutAFont) {
  class TNoFontContainer : public TLogContainer {
  public:
    TVellomaFontHandle CreateFont(const TVellomaFontDescription& d, TVellomaDocument* doc,
                                  TVellomaFontMetrics& m) override {
      TLogContainer::CreateFont(d, doc, m);
      return 0;
    }
  };
  const struct {
    const char* Type;
    const char* Want;  // the marker's log line; empty: nothing of the marker drawn
  } cases[] = {
      {"decimal", ""},
      {"upper-roman", ""},
      {"armenian", "marker 4 40 0 0 20 index 4"},
      {"disc", "marker 2 20 6.66667 6.66667 6.66667 index -1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Type);
    TNoFontContainer c;
    auto d = MakeDoc(std::string(kHead) + "<ol start='4' style='margin:0;padding-left:40px;list-style-type:" + k.Type +
                         "'><li>XX</li></ol></body></html>",
                     &c);
    d->Render(800);
    TVellomaPosition clip;
    clip.Init(0, 0, 800, 600);
    d->Draw(nullptr, 0, 0, &clip);
    std::vector<std::string> marker;
    for (const std::string& l : c.Log)
      if (l.rfind("marker ", 0) == 0 || (l.rfind("text ", 0) == 0 && l.rfind("text 'XX'", 0) != 0))
        marker.push_back(l);
    EXPECT_EQ(marker, *k.Want ? std::vector<std::string>{k.Want} : std::vector<std::string>{}) << c.Dump();
  }
}

// The rectangle of a log line: the four numbers after the words and the colour
// ("text 'X' #c x y w h", "fill #c x y w h clip ...", "marker t x y w h index i",
// "image url x y w h clip ...").
TVellomaPosition LoggedRect(const std::string& line) {
  std::istringstream in(line.rfind("text '", 0) == 0 ? line.substr(line.find('\'', 6) + 1) : line);
  std::string word;
  in >> word;
  if (word.rfind('#', 0) != 0)
    in >> word;  // the fill's colour, the marker's type, the image's url
  TVellomaPosition r;
  in >> r.X >> r.Y >> r.Width >> r.Height;
  return r;
}

bool Overlap(const TVellomaPosition& a, const TVellomaPosition& b) {
  return a.X < b.Right() && b.X < a.Right() && a.Y < b.Bottom() && b.Y < a.Bottom();
}

// CSS 2.2 12.5, CSS Lists 3: an inside marker is an inline box at the start of the
// item's content, on an anonymous line of its own before block-level content (with
// the floats that come first beside it). Whatever the item starts with, the marker
// the painter draws covers no glyph and no box of the content nor the marker of a
// nested item, and lies in the item's content box.
TEST(VellomaPainting, InsideMarkersCoverNoContent) {
  const char* items[] = {
      "<li><p>a</p></li>",
      "<li><div><p>bb</p></div></li>",
      "<li><table><tr><td>c</td><td>d</td></tr></table></li>",
      "<li><div style='display:flex'><span>e</span><span>f</span></div></li>",
      "<li><div style='display:grid;grid-template-columns:40px 40px'><span>g</span><span>h</span></div></li>",
      "<li><img src='../images/40x30-00ff00.png' style='display:block'></li>",
      "<li><div class=f style='float:left;width:60px;height:50px'></div><p>i</p></li>",
      ("<li><div class=f style='float:left;width:60px;height:10px'></div><div class=f style='float:left;width:30px;height:40px'></div>"
       "<table><tr><td>j</td></tr></table></li>"),
      "<li><ol style='padding:0'><li>k</li></ol></li>",
      "<li><ol style='padding:0'><li><p>m</p></li></ol></li>",
      "<li><span><p>r</p></span></li>",
      "<li style='list-style-type:square'><p>l</p></li>",
      "<li style='list-style-type:armenian'><p>n</p></li>",
      "<li style='list-style-image:url(../images/40x30-0000ff.png)'><p>o</p></li>",
      "<li style='list-style-image:url(../images/40x30-0000ff.png)'>o</li>",
      "<li style='text-align:center'><p>q</p></li>",
  };
  for (const char* item : items) {
    SCOPED_TRACE(item);
    auto p = Paint(std::string("<style>ol{list-style-position:inside;margin:0;padding-left:40px} p{margin:0} "
                               "table{border-spacing:0} td{padding:0} p,td,span,img,.f{background:#0000fe}</style><ol>") +
                   item + "</ol>");
    std::vector<TVellomaPosition> markers, content;
    for (const std::string& l : p->Container.Log) {
      const bool markerText = l.rfind("text '", 0) == 0 && l[l.find('\'', 6) - 1] == '.';
      if (l.rfind("marker ", 0) == 0 || markerText)
        markers.push_back(LoggedRect(l));
      else if (l.rfind("text ", 0) == 0 || l.rfind("fill #0000fe", 0) == 0 || l.rfind("image ", 0) == 0)
        content.push_back(LoggedRect(l));
    }
    ASSERT_FALSE(markers.empty()) << p->Container.Dump();
    ASSERT_FALSE(content.empty()) << p->Container.Dump();
    // The markers of nested items neither (each on its own line).
    for (size_t i = 0; i < markers.size(); ++i)
      for (size_t j = i + 1; j < markers.size(); ++j)
        EXPECT_FALSE(Overlap(markers[i], markers[j])) << p->Container.Dump();
    for (const TVellomaPosition& m : markers) {
      EXPECT_GE(m.X, 40) << p->Container.Dump();
      for (const TVellomaPosition& c : content)
        EXPECT_FALSE(Overlap(m, c)) << Rect(m) << " over " << Rect(c) << "\n" << p->Container.Dump();
    }
  }
}

// An inside image marker is drawn in the room layout keeps for it at the start of
// the line (the image's width and 7 px, before the text), standing on the baseline.
TEST(VellomaPainting, InsideImageMarkerStandsInItsRoom) {
  auto p = Paint("<ul style='margin:0;padding-left:100px;list-style:inside url(../images/40x30-0000ff.png)'>"
                 "<li>XX</li></ul>");
  // The line is 34 px high: the image (30) above the baseline, the font's descent
  // (4) below it.
  EXPECT_GE(p->Container.Find("marker 2 100 0 40 30 index -1"), 0) << p->Container.Dump();
  EXPECT_GE(p->Container.Find("text 'XX' #000000 147 14 40 20"), 0) << p->Container.Dump();
}

// A marker whose image is not available is drawn as if there were no image: the
// number (its text, by the painter) or the bullet, in the box of an ordinary marker
// and with no image URL for the container.
TEST(VellomaPainting, MarkerOfAMissingImageIsAnOrdinaryMarker) {
  const struct {
    const char* Style;
    const char* Want;
  } cases[] = {
      {"list-style-type:decimal", "text '1.' #000000 -20 0 40 20"},
      {"list-style-type:decimal;list-style-position:inside", "text '1.' #000000 40 0 40 20"},
      {"list-style-type:disc", "marker 2 20 6.66667 6.66667 6.66667 index -1"},
      {"list-style-type:disc;list-style-position:inside", "marker 2 40 6.66667 6.66667 6.66667 index -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Style);
    auto p = Paint(std::string("<ol style='margin:0;padding-left:40px;list-style-image:url(missing.png);") + c.Style +
                   "'><li>XX</li></ol>");
    EXPECT_GE(p->Container.Find(c.Want), 0) << p->Container.Dump();
    // Inside, the line's text follows the ordinary marker's room.
    if (std::string(c.Style).find("inside") != std::string::npos) {
      EXPECT_EQ(p->Container.Find("text 'XX' #000000 40 "), -1) << p->Container.Dump();
    }
  }
  // list-style-type none and an image that does not load: no marker at all.
  auto p = Paint("<ol style='list-style:none url(missing.png)'><li>XX</li></ol>");
  EXPECT_EQ(p->Container.Find("marker "), -1) << p->Container.Dump();
}

// Which container call draws the marker of each list-style-type: the painter writes
// the decimal, alphabetic, Greek and roman numbers itself (DrawText); the bullets and
// the numbering systems it has no text for (Armenian, CJK, Georgian, Hebrew, kana)
// go to the container's DrawListMarker, numbered ones with the box their numeral and
// suffix take (one glyph and the dot or comma here: 40 px, ending a space before the
// content).
TEST(VellomaPainting, EachListStyleTypeReachesItsContainerCall) {
  const std::string box = " -20 0 40 20 index 4";
  const struct {
    const char* Type;
    std::string Want;  // the marker's log line; empty: no marker drawn
  } cases[] = {
      {"none", ""},
      {"circle", "marker 1 20 6.66667 6.66667 6.66667 index -1"},
      {"disc", "marker 2 20 6.66667 6.66667 6.66667 index -1"},
      {"square", "marker 3 20 6.66667 6.66667 6.66667 index -1"},
      {"armenian", "marker 4" + box},
      {"cjk-ideographic", "marker 5" + box},
      {"decimal", "text '4.' #000000 -20 0 40 20"},
      {"decimal-leading-zero", "text '04.' #000000 -40 0 60 20"},
      {"georgian", "marker 8" + box},
      {"hebrew", "marker 9" + box},
      {"hiragana", "marker 10" + box},
      {"hiragana-iroha", "marker 11" + box},
      {"katakana", "marker 12" + box},
      {"katakana-iroha", "marker 13" + box},
      {"lower-alpha", "text 'd.' #000000 -20 0 40 20"},
      {"lower-greek", "text '\xCE\xB4.' #000000 -20 0 40 20"},
      {"lower-latin", "text 'd.' #000000 -20 0 40 20"},
      {"lower-roman", "text 'iv.' #000000 -40 0 60 20"},
      {"upper-alpha", "text 'D.' #000000 -20 0 40 20"},
      {"upper-latin", "text 'D.' #000000 -20 0 40 20"},
      {"upper-roman", "text 'IV.' #000000 -40 0 60 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    auto p = Paint(std::string("<ol start='4' style='margin:0;padding-left:40px;list-style-type:") + c.Type +
                   "'><li>XX</li></ol>");
    const TLogContainer& log = p->Container;
    // Besides the item's own text, exactly the one call of the marker.
    std::vector<std::string> marker;
    for (const std::string& l : log.Log)
      if (l.rfind("marker ", 0) == 0 || (l.rfind("text ", 0) == 0 && l.rfind("text 'XX'", 0) != 0))
        marker.push_back(l);
    if (c.Want.empty())
      EXPECT_TRUE(marker.empty()) << log.Dump();
    else
      EXPECT_EQ(marker, std::vector<std::string>{c.Want}) << log.Dump();
  }
}

TEST(VellomaPainting, TextRunsAndDecorations) {
  auto p = Paint("<p style='margin:0;color:#ff0000'>AB <span style='color:#0000ff'>CD</span></p>"
                 "<div style='text-decoration:underline'>XX <span>YY<img src='../images/40x20-00ff00.png'>ZZ</span></div>");
  TLogContainer& c = p->Container;
  EXPECT_GE(c.Find("text 'AB' #ff0000 0 0 40 20"), 0) << c.Dump();
  EXPECT_GE(c.Find("text 'CD' #0000ff 60 0 40 20"), 0) << c.Dump();
  // The block's own text is underlined run by run; the span's underline stops at the
  // image and starts again after it, ascent + 2 below the content top.
  EXPECT_GE(c.Find("line 0 40 42"), 0) << c.Dump();
  EXPECT_GE(c.Find("line 60 100 42"), 0) << c.Dump();
  EXPECT_GE(c.Find("line 140 180 42"), 0) << c.Dump();
  EXPECT_EQ(c.Find("line 60 180"), -1) << c.Dump();
}

TEST(VellomaPainting, Images) {
  struct TCase {
    std::string Img;
    float Width, Height;
  };
  const std::vector<TCase> sizes = {
      {"<img src='200x100-ff0000.png' style='max-width:50px'>", 50, 25},
      {"<img src='200x100-ff0000.png' style='height:40px'>", 80, 40},
      {"<div style='width:300px'><img src='200x100-ff0000.png' style='width:50%'></div>", 150, 75},
      {"<img src='200x100-ff0000.png' width='100' height='100'>", 100, 100},
      {"<img src='200x100-ff0000.png' style='width:100px;height:50%'>", 100, 50},
      {"<img src='missing.png' width='100'>", 100, 0},
      {"<img src='missing.png' alt='ALT'>", 60, 20},
      {"<img src='200x100-ff0000.png' style='width:-5px;max-width:1e30px'>", 200, 100},
  };
  for (const auto& c : sizes) {
    auto p = Paint(c.Img);
    std::vector<TVellomaElement*> all;
    TagElements(p->Doc->Root(), all);
    TVellomaElement* img = nullptr;
    for (TVellomaElement* e : all)
      if (e->TagName() == "img")
        img = e;
    ASSERT_TRUE(img && img->FirstRenderItem()) << c.Img;
    const TVellomaPosition b = img->FirstRenderItem()->ContentBox();
    EXPECT_EQ(b.Width, c.Width) << c.Img;
    EXPECT_EQ(b.Height, c.Height) << c.Img;
  }
  auto p = Paint("<img src='60x40-0000ff.png' width='60' height='40' style='padding:5px;border:1px solid;border-radius:4px'>"
                 "<img src='60x40-0000ff.png'><img src='none.png' alt='ALT' style='color:#123456'>");
  TLogContainer& c = p->Container;
  EXPECT_GE(c.Find("image 60x40-0000ff.png 6 6 60 40 clip 6 6 60 40"), 0) << c.Dump();
  EXPECT_GE(c.Find("text 'ALT' #123456"), 0) << c.Dump();
  EXPECT_EQ(c.Loads, (std::vector<std::string>{"60x40-0000ff.png redraw", "60x40-0000ff.png", "none.png"}));
}

// Outline declarations and their computed values (CSS UI 4 3).
TEST(VellomaPainting, OutlineValues) {
  struct TCase {
    const char* Style;
    float Width;
    int Style_;
    const char* Colour;
    float Offset;
  };
  const TCase cases[] = {
      {"outline:4px dashed #102030", 4, 3, "102030", 0},
      {"color:#0000ff;outline:solid", 3, 4, "0000ff", 0},  // medium, currentcolor
      {"outline:thin double red;outline-offset:-2px", 1, 5, "ff0000", -2},
      {"outline:auto 2px", 2, VellomaOutlineStyleAuto, "000000", 0},
      {"outline:hidden 5px red", 0, 0, "000000", 0},  // hidden is not an outline style
      {"outline:5px red", 0, 0, "ff0000", 0},          // no style: nothing to draw
      {"outline-style:groove;outline-width:0.5em;outline-color:invert;outline-offset:1em", 10, 6, "000000", 20},
      {"outline:1px solid red 2px", 0, 0, "000000", 0},  // four values: refused whole
      {"outline-width:3.7px;outline-style:solid", 3, 4, "000000", 0},
  };
  for (const TCase& c : cases) {
    auto p = Paint(std::string("<div id='d' style='font-size:20px;") + c.Style + "'></div>");
    const TVellomaCssProperties& css = p->Doc->GetElementById("d")->Css();
    EXPECT_EQ(css.Outline.Width.Value(), c.Width) << c.Style;
    EXPECT_EQ(css.Outline.Style, c.Style_) << c.Style;
    EXPECT_EQ(Hex(css.Outline.Color), c.Colour) << c.Style;
    EXPECT_EQ(css.OutlineOffset, c.Offset) << c.Style;
  }
  // Outlines are not inherited.
  auto p = Paint("<div style='outline:3px solid red'><p id='p'>X</p></div>");
  EXPECT_EQ(p->Doc->GetElementById("p")->Css().Outline.Style, 0);
}

// An outline is drawn around the border box grown by offset and width, takes no
// space, and comes after everything else of its stacking context, positioned and
// positive z-index boxes included, but inside the clips of its box's ancestors.
TEST(VellomaPainting, OutlinesAreDrawnLastInTheirStackingContext) {
  auto p = Paint("<div id='a' style='margin:20px;width:100px;height:50px;outline:5px solid red;outline-offset:3px;"
                 "border:2px solid blue;background:#000001'></div>"
                 "<div id='b' style='height:10px;background:#000002'></div>"
                 "<div style='position:absolute;z-index:1;background:#000003;width:5px;height:5px'></div>"
                 "<div style='position:relative;z-index:2;background:#000004;height:40px'>"
                 "<div style='height:10px;outline:4px solid;background:#000005'></div></div>"
                 "<div style='overflow:hidden;height:30px;background:#000006'>"
                 "<div style='height:10px;outline:4px solid'></div></div>");
  TLogContainer& c = p->Container;
  // The layout ignores the outline: b follows a's bottom margin directly.
  EXPECT_EQ(p->Doc->GetElementById("b")->FirstRenderItem()->Pos.Y, 20 + 50 + 20);
  const int outline = c.Find("borders 12 12 116 66 5 5 5 5");
  ASSERT_GE(outline, 0) << c.Dump();
  EXPECT_GT(outline, c.Find("fill #000002"));
  EXPECT_GT(outline, c.Find("fill #000003"));
  // The z-index 2 box's child is outlined inside that box's own stacking context.
  const int inner = c.Find("borders -4");
  ASSERT_GE(inner, 0) << c.Dump();
  EXPECT_GT(inner, c.Find("fill #000005"));
  EXPECT_LT(inner, outline);
  // The outline inside the overflow:hidden box is drawn under that box's clip again.
  const int last = int(c.Log.size()) - 1;
  ASSERT_GE(last, 2);
  EXPECT_EQ(c.Log[last], "unclip") << c.Dump();
  EXPECT_EQ(c.Log[last - 1].rfind("borders ", 0), 0u) << c.Dump();
  EXPECT_EQ(c.Log[last - 2].rfind("clip ", 0), 0u) << c.Dump();
}

// The scrollable overflow of overflow:auto boxes: scrollWidth and scrollHeight that
// headless Chromium reports for the same boxes (padding 10 px, 200 x 100 content box).
TEST(VellomaPainting, ScrollableOverflowEqualsChromium) {
  struct TCase {
    const char* Content;
    float Width, Height;
  };
  const TCase cases[] = {
      {"<div style='height:300px;margin-bottom:20px'></div>", 220, 340},
      {"<div style='height:300px;width:500px;margin-right:30px'></div>", 550, 320},
      {"<div style='position:relative;top:50px;height:300px'></div>", 220, 360},
      {"<div style='float:left;height:300px;width:20px;margin-bottom:40px'></div>", 220, 360},
      {"<div style='height:50px'></div>", 220, 120},
  };
  for (const TCase& c : cases) {
    auto p = Paint(std::string("<div id='s' style='overflow:auto;height:100px;width:200px;padding:10px;"
                               "box-sizing:content-box'>") + c.Content + "</div>");
    const TVellomaRenderItem* box = p->Doc->GetElementById("s")->FirstRenderItem();
    ASSERT_TRUE(box && box->ScrollView) << c.Content;
    EXPECT_EQ(box->ScrollView->ContentWidth(), c.Width) << c.Content;
    EXPECT_EQ(box->ScrollView->ContentHeight(), c.Height) << c.Content;
  }
  // overflow visible and hidden boxes do not scroll.
  auto p = Paint("<div id='v' style='height:10px'><div style='height:50px'></div></div>"
                 "<div id='h' style='height:10px;overflow:hidden'><div style='height:50px'></div></div>");
  EXPECT_FALSE(p->Doc->GetElementById("v")->FirstRenderItem()->ScrollView);
  EXPECT_FALSE(p->Doc->GetElementById("h")->FirstRenderItem()->ScrollView);
}

// The wheel scrolls the innermost scrolling box under the pointer that can still move
// that way, then hands over to the box around it and at last to the page; painting,
// hit testing and selection follow the offsets, and a new layout keeps them.
TEST(VellomaPainting, WheelScrollsTheInnermostBoxThatCanMove) {
  auto p = Paint("<div id='outer' style='overflow:auto;height:200px'>"
                 "<div id='s' style='overflow:auto;height:100px;width:300px'>"
                 "<div id='r1' style='height:60px;background:#000001'>A</div><div id='r2' style='height:60px'>B</div>"
                 "<div id='r3' style='height:60px'>C</div><div id='r4' style='height:60px'>D</div>"
                 "<div id='r5' style='height:60px;background:#000005'>E</div></div>"
                 "<div style='height:300px'></div></div>"
                 "<div id='abs' style='position:absolute;left:400px;top:10px;width:50px;height:50px'></div>");
  TVellomaDocument& d = *p->Doc;
  TVellomaRenderItem* inner = d.GetElementById("s")->FirstRenderItem();
  TVellomaRenderItem* outer = d.GetElementById("outer")->FirstRenderItem();
  ASSERT_TRUE(inner->ScrollView && outer->ScrollView);
  EXPECT_EQ(inner->ScrollView->MaxScrollY(), 200);
  EXPECT_EQ(outer->ScrollView->MaxScrollY(), 200);
  EXPECT_EQ(d.ElementAtPoint(10, 70), d.GetElementById("r2"));
  // One notch down: 40 px.
  EXPECT_TRUE(d.OnMouseWheel(10, 50, -120));
  EXPECT_EQ(inner->ScrollView->ScrollY(), 40);
  EXPECT_EQ(outer->ScrollView->ScrollY(), 0);
  EXPECT_EQ(d.ElementAtPoint(10, 30), d.GetElementById("r2"));  // content y 70
  // The point outside the box is not hit through its clipped content.
  EXPECT_NE(d.ElementAtPoint(10, 150), d.GetElementById("r4"));
  // Painted 40 px higher, under the box's clip.
  p->Container.Log.clear();
  d.Draw(nullptr, 0, 0, nullptr);
  EXPECT_GE(p->Container.Find("fill #000001 0 -40 300 60"), 0) << p->Container.Dump();
  // The inner box runs out after 200 px; the outer one takes over; then the page.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(d.OnMouseWheel(10, 50, -120));
  EXPECT_EQ(inner->ScrollView->ScrollY(), 200);
  EXPECT_TRUE(d.OnMouseWheel(10, 50, -120));
  EXPECT_EQ(inner->ScrollView->ScrollY(), 200);
  EXPECT_EQ(outer->ScrollView->ScrollY(), 40);
  // Up again: the inner box first (it can move up), and the page below an unscrolled
  // box's top.
  EXPECT_TRUE(d.OnMouseWheel(10, 50, 240));
  EXPECT_EQ(inner->ScrollView->ScrollY(), 120);
  EXPECT_FALSE(d.OnMouseWheel(420, 20, 120)) << "the absolute box is outside every scrolling box";
  // Selection and hit testing read the painted places: the inner box shows its
  // content from y 120 on, 40 px up in the outer box: r3 from -40, r4 (text D) from 20.
  EXPECT_EQ(d.ElementAtPoint(10, 10), d.GetElementById("r3"));
  EXPECT_TRUE(d.SelectElementAt(5, 25));
  EXPECT_EQ(d.GetSelectedText(), "D");
  // A new layout keeps the offsets.
  d.Render(800);
  inner = d.GetElementById("s")->FirstRenderItem();
  ASSERT_TRUE(inner->ScrollView);
  EXPECT_EQ(inner->ScrollView->ScrollY(), 120);
  EXPECT_EQ(d.GetElementById("outer")->FirstRenderItem()->ScrollView->ScrollY(), 40);
}

// Absolute boxes move with a scrolling box only when their containing block is in it.
TEST(VellomaPainting, ScrolledBoxesMoveTheirAbsoluteDescendants) {
  auto p = Paint("<div id='a' style='position:relative;overflow:auto;height:100px'><div style='height:400px'></div>"
                 "<div id='in' style='position:absolute;top:50px;width:10px;height:10px;background:#000001'></div></div>"
                 "<div id='b' style='overflow:auto;height:100px'><div style='height:400px'></div>"
                 "<div id='out' style='position:absolute;left:100px;top:150px;width:10px;height:10px;"
                 "background:#000002'></div></div>");
  TVellomaDocument& d = *p->Doc;
  d.GetElementById("a")->FirstRenderItem()->ScrollView->SetScroll(0, 30);
  d.GetElementById("b")->FirstRenderItem()->ScrollView->SetScroll(0, 30);
  p->Container.Log.clear();
  d.Draw(nullptr, 0, 0, nullptr);
  EXPECT_GE(p->Container.Find("fill #000001 0 20 10 10"), 0) << p->Container.Dump();
  EXPECT_GE(p->Container.Find("fill #000002 100 150 10 10"), 0) << p->Container.Dump();
  EXPECT_EQ(d.ElementAtPoint(5, 25), d.GetElementById("in"));
  EXPECT_EQ(d.ElementAtPoint(105, 155), d.GetElementById("out"));
  // The box's content is 400 px high whatever lies outside its containing-block chain.
  EXPECT_EQ(d.GetElementById("b")->FirstRenderItem()->ScrollView->ContentHeight(), 400);
}

// Hit testing and repainting pass over subtrees whose paint bounds lie elsewhere; the
// bounds hold positioned descendants far from their ancestors, and boxes whose place
// the bounds cannot tell (a fixed box, an absolute box escaping a clip) are never
// passed over.
TEST(VellomaPainting, SkippedSubtreesNeverHideAPositionedDescendant) {
  const std::string body =
      "<div style='height:50px'><div><div id='far' style='position:absolute;z-index:1;left:10px;top:500px;"
      "width:20px;height:20px;background:#000001'></div></div></div>"
      "<div style='overflow:hidden;height:50px'><div><div id='out' style='position:absolute;left:10px;top:700px;"
      "width:20px;height:20px;background:#000002'></div></div></div>"
      "<div style='height:3000px'><div><div id='fixed' style='position:fixed;left:100px;top:0;width:20px;"
      "height:20px;background:#000003'></div></div></div>";
  auto p = Paint(body);
  TVellomaDocument& d = *p->Doc;
  TVellomaRenderItem* root = d.RootRender();
  EXPECT_EQ(root->ElementAtPointByZIndex(15, 510, 15, 510), d.GetElementById("far"));
  EXPECT_EQ(root->ElementAtPointByZIndex(15, 705, 15, 705), d.GetElementById("out"));
  EXPECT_EQ(root->ElementAtPointByZIndex(105, 1005, 105, 5), d.GetElementById("fixed"));
  // A repaint of a strip of the page scrolled by 490 px draws the far box and the fixed
  // one; one scrolled by 690 px the escaping one.
  for (const auto& [scroll, colour] : {std::pair<float, const char*>{490, "#000001"}, {690, "#000002"}}) {
    TVellomaPosition strip;
    strip.Init(0, 0, 800, 40);
    p->Container.Log.clear();
    d.Draw(nullptr, 0, -scroll, &strip);
    EXPECT_GE(p->Container.Find(std::string("fill ") + colour), 0) << scroll << "\n" << p->Container.Dump();
    EXPECT_GE(p->Container.Find("fill #000003 100 0"), 0) << scroll << "\n" << p->Container.Dump();
  }
}

TEST(VellomaPainting, DeepTreesPaintAndHitWithoutExhaustingTheStack) {
  std::string deep;
  for (int i = 0; i < 3000; ++i)
    deep += i % 3 == 0 ? "<div style='position:relative'>" : i % 3 == 1 ? "<span>" : "<div style='float:left'>";
  deep += "X";
  auto p = Paint(deep);
  EXPECT_GE(p->Container.Count("text"), 0);
  p->Doc->RootRender()->ElementAtPointByZIndex(5, 5, 5, 5);
}

} // namespace
} // namespace lorimand
