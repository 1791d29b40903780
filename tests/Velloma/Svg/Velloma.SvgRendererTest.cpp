// The SVG renderer: value converters and path data against the rules they implement,
// the hostile documents (entity expansion, use fan-out, self-referencing markers and
// patterns, non-finite numbers, huge paths and dash patterns) finishing with bounded
// work, file references confined to the allowed folder, the image cache, and pixel
// parity with librsvg (rsvg-convert references in data/svg/ref, written by
// tools/svg-references.sh) through the raster test canvas.
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"
#include "Velloma/Svg/Velloma.SvgValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#ifdef LORIMAND_HAVE_CAIRO
#include "VellomaCairoCanvas.h"
#endif

using namespace lorimand;

namespace {

// Reads in binary mode, so PNG bytes and line ends arrive unchanged. A file that cannot be opened
// gives an empty string rather than an error, so the failure shows up only in what the caller does
// with the text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both folders hang off LORIMAND_SOURCE_DIR, a macro the build has to define, so the tests find
// their data whatever the working directory is.
const std::string kSvgDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/svg/";
const std::string kHostileDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/svg-hostile/";

// Records the path operations the walk produces, as text.
class TRecordingRenderer : public TVellomaSvgRendererBase {
public:
  std::vector<std::string> Ops;
  // Counters for calls that leave no text in Ops. The tests compare Saves with Restores to see
  // that each saved state was given back, also when a limit cuts the walk short.
  int Paints = 0, Saves = 0, Restores = 0;
  static std::string N(float v) {
    char b[32];
    // Six significant digits hide float noise in the expected strings, so 20/3 reads 6.66667.
    // Anything closer to zero than 1e-4 prints as 0, which also keeps "-0" and tiny rounding
    // remainders out.
    std::snprintf(b, sizeof b, "%g", std::fabs(v) < 1e-4 ? 0.0 : double(v));
    return b;
  }
  // An operation's letter and its points, "x,y" each, a space between points.
  static std::string Op(char letter, std::initializer_list<float> xy) {
    std::string s(1, letter);
    size_t i = 0;
    for (float v : xy) {
      // The parity of the index picks the separator: a comma before each y, a space before each x
      // after the first. {0, 0, 10, 0} with the letter C becomes "C0,0 10,0".
      if (i > 0) s += i % 2 ? ',' : ' ';
      s += N(v);
      ++i;
    }
    return s;
  }
  void MoveTo(float x, float y) override { Ops.push_back(Op('M', {x, y})); }
  void LineTo(float x, float y) override { Ops.push_back(Op('L', {x, y})); }
  void CurveTo(float a, float b, float c, float d, float x, float y) override {
    Ops.push_back(Op('C', {a, b, c, d, x, y}));
  }
  void ClosePath() override { Ops.push_back("Z"); }
  void SaveState() override { ++Saves; }
  void RestoreState() override { ++Restores; }
  // Transforms are dropped, so the recorded points are in each element's own coordinates. That is
  // why a symbol scaled by use is still expected as its plain 10 by 10 rect.
  void Transform(const TVellomaSvgMatrix&) override {}
  void PaintPath(const TVellomaSvgState&) override { ++Paints; }
  void PushOpacity(float) override {}
  void PopOpacity() override {}
  void ClipToPath() override {}
  void PushMask(const std::string&, float, float, float, float) override {}
  void PopMask() override {}
  // Each byte counts as 10 units whatever the font size, so expected text positions can be worked
  // out by hand and do not depend on installed fonts.
  float TextWidth(const std::string& t, const TVellomaSvgState&) override { return static_cast<float>(t.size() * 10); }
  void DrawText(const std::string& t, float x, float y, const TVellomaSvgState&) override {
    Ops.push_back("T'" + t + "'@" + N(x) + "," + N(y));
  }
  std::string Joined() const {
    std::string s;
    for (const auto& op : Ops)
      s += (s.empty() ? "" : " ") + op;
    return s;
  }
};

} // namespace

TEST(SvgValues, LengthsNumbersAndColours) {
  // Absolute units convert at 96 per inch, so 3pt is 3 x 96 / 72 = 4. Units are case-sensitive
  // (12PX gives 0), and text without a number, non-finite words and values beyond the float range
  // such as 1e39 all give 0.
  struct {
    const char* Text;
    float Value;
  } lengths[] = {{"50%", 0.5f}, {" 12px ", 12}, {"1in", 96}, {"3pt", 4}, {"2em", 2}, {"px", 0}, {"12PX", 0},
                 {"abc", 0}, {"1e39", 0}, {"-1e400", 0}, {"nan", 0}, {"inf", 0}};
  for (const auto& c : lengths)
    EXPECT_NEAR(ParseLength(c.Text), c.Value, 1e-5) << c.Text;
  // Starts at 1 so that the 0.5 expected below can only come from the call.
  float v = 1;
  EXPECT_TRUE(TryParseLength(".5", v));
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_FALSE(TryParseLength("inherit", v));
  // The second argument is what a percentage refers to: 150% of 16 is 24. Plain ParseLength above
  // has no such base and returns 50% as the fraction 0.5.
  EXPECT_FLOAT_EQ(ParseLengthRelative("150%", 16), 24);
  // A sign starts a new number even without a separator, so "-5+6" is two entries.
  EXPECT_EQ(ParseNumberList("10,20 -5+6"), (std::vector<float>{10, 20, -5, 6}));
  // Lists know no exponent: the e ends the first number and 3 becomes an entry of its own. Path
  // data differs, where 1e2 is 100.
  EXPECT_EQ(ParseNumberList("1e3"), (std::vector<float>{1, 3}));
  // One negative entry voids the whole dash list, and the empty result means there is no dash
  // pattern to apply.
  EXPECT_TRUE(ParseDashArray("4 -1").empty());
  // An odd number of entries is repeated to make it even, so that dashes and gaps pair up.
  EXPECT_EQ(ParseDashArray("5"), (std::vector<float>{5, 5}));

  // An alpha or channel of one half rounds up: 0.5 x 255 = 127.5 gives 128. The word none is
  // reported as no colour (false), while transparent is a colour whose alpha is 0. A var() yields
  // its fallback if it has one and fails otherwise.
  struct {
    const char* Text;
    bool Ok;
    uint8_t R, G, B, A;
  } colours[] = {{"rgb(255, 0, 0)", true, 255, 0, 0, 255},  {"rgba(0,0,0,0.5)", true, 0, 0, 0, 128},
                 {"rgb(100%, 50%, 0%)", true, 255, 128, 0, 255}, {"rgb(10 20 30 / 50%)", true, 10, 20, 30, 128},
                 {"rgb(10,20)", false, 0, 0, 0, 0},          {"var(--c, #00f)", true, 0, 0, 255, 255},
                 {"var(--c)", false, 0, 0, 0, 0},            {"none", false, 0, 0, 0, 0},
                 {"", false, 0, 0, 0, 0},                    {"transparent", true, 0, 0, 0, 0}};
  for (const auto& c : colours) {
    TVellomaWebColor col;
    ASSERT_EQ(ParseColor(c.Text, col), c.Ok) << c.Text;
    // The channel values of a failing case are only placeholders, so they are compared for
    // accepted colours alone.
    if (c.Ok) {
      EXPECT_TRUE(col == TVellomaWebColor::Create(c.R, c.G, c.B, c.A)) << c.Text << " " << col.ToHex();
    }
  }
  EXPECT_EQ(ExtractUrlId("url(#grad)"), "grad");
  EXPECT_EQ(ExtractUrlId("url( #a )"), "a");
  // Without the # the text does not point at an element of the document, so there is no id.
  EXPECT_EQ(ExtractUrlId("url(grad)"), "");
}

TEST(SvgValues, TransformLists) {
  float x, y;
  // The rightmost function acts on the point first: (1,1) is scaled to (2,2), then moved to
  // (12,22). The other order would give (22,42).
  ParseTransform("translate(10,20) scale(2)").Apply(1, 1, x, y);
  EXPECT_FLOAT_EQ(x, 12);
  EXPECT_FLOAT_EQ(y, 22);
  // A positive angle turns the x axis towards the y axis, which is clockwise on screen because y
  // points down.
  ParseTransform("rotate(90)").Apply(1, 0, x, y);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 1, 1e-6);
  // A function with too few arguments, an unknown name or an argument that is not a number changes
  // nothing; the result stays the identity.
  EXPECT_TRUE(ParseTransform("matrix(1 0 0 1)").IsIdentity());
  EXPECT_TRUE(ParseTransform("foo(3)").IsIdentity());
  EXPECT_TRUE(ParseTransform("translate(x)").IsIdentity());
  // The extra arguments are the centre of rotation. (20,10) lies 10 to the right of (10,10), and a
  // quarter turn puts it 10 below, at (10,20).
  ParseTransform("rotate(90 10 10)").Apply(20, 10, x, y);
  EXPECT_NEAR(x, 10, 1e-5);
  EXPECT_NEAR(y, 20, 1e-5);
}

TEST(SvgPathData, CommandsNumbersAndArcs) {
  struct {
    // Cases with a worked result: S mirrors the last control point, so (10,0) around (10,10) gives
    // (10,20), but after a line it starts from the current point. Q becomes a cubic with controls
    // two thirds of the way to its own: 2/3 x 10 = 6.66667. After z the pen is back at the
    // subpath's start, so "l 0 5" ends at 10,15. An arc to its own start vanishes, and one with a
    // zero radius turns into a line.
    const char* D;
    const char* Ops;
  } cases[] = {
      {"M10 10L20 20", "M10,10 L20,20"},
      {"M10-20", "M10,-20"},
      {"M.5.5", "M0.5,0.5"},
      {"M 0 0 L 10 10 20 20", "M0,0 L10,10 L20,20"},
      {"M 0 0 10 0 10 10", "M0,0 L10,0 L10,10"},
      {"M1e2 1e-2", "M100,0.01"},
      {"m 10 10 l 5 0 z l 0 5", "M10,10 L15,10 Z L10,15"},
      {"M0 0 H5 V6 h1 v1", "M0,0 L5,0 L5,6 L6,6 L6,7"},
      {"C 0 0 10 0 10 10 S 20 20 20 10", "C0,0 10,0 10,10 C10,20 20,20 20,10"},
      {"M0 0 L10 0 S 20 20 20 10", "M0,0 L10,0 C10,0 20,20 20,10"},
      {"Q 10 0 20 20", "C6.66667,0 13.3333,6.66667 20,20"},
      {"M0 0 A5 5 0 0 1 0 0", "M0,0"},
      {"M0 0 A0 5 0 0 1 10 0", "M0,0 L10,0"},
  };
  for (const auto& c : cases) {
    TRecordingRenderer r;
    r.EmitPath(ParsePathData(c.D));
    std::string got;
    for (const auto& op : r.Ops)
      got += (got.empty() ? "" : " ") + op;
    EXPECT_EQ(got, c.Ops) << c.D;
  }
  // An arc sweeping 100 degrees takes two cubic segments, a half circle two.
  TRecordingRenderer r;
  // Start point, radii, axis rotation, the large-arc and sweep flags, then the end point. The end
  // is computed at 100 degrees on a circle of radius 10 around the origin, just past what one
  // quarter-turn segment covers.
  r.AddArc(10, 0, 10, 10, 0, false, true, static_cast<float>(10 * std::cos(100 * 3.14159265358979323846 / 180)),
           static_cast<float>(10 * std::sin(100 * 3.14159265358979323846 / 180)));
  EXPECT_EQ(r.Ops.size(), 2u);
  r.Ops.clear();
  r.AddArc(0, 0, 5, 5, 0, false, true, 10, 0);
  ASSERT_EQ(r.Ops.size(), 2u);
  // Takes the text after the last space, the final point of the last curve. It has to be exactly
  // the requested end, or the next command would start with a small offset.
  EXPECT_EQ(r.Ops[1].substr(r.Ops[1].rfind(' ') + 1), "10,0");
}

TEST(SvgRenderer, LoadingSizesAndStyles) {
  // A missing height is the viewBox height as it stands (25), not one scaled to the width (50).
  // With no viewBox, one given side serves for both, and with nothing at all the size is 300 by
  // 150.
  struct {
    const char* Svg;
    float W, H;
  } sizes[] = {{"<svg width='100' viewBox='0 0 50 25'/>", 100, 25},
               {"<svg/>", 300, 150},
               {"<svg height='40'/>", 40, 40}};
  for (const auto& c : sizes) {
    TRecordingRenderer r;
    float w, h;
    ASSERT_TRUE(r.LoadSvg(c.Svg, w, h)) << c.Svg;
    EXPECT_EQ(w, c.W) << c.Svg;
    EXPECT_EQ(h, c.H) << c.Svg;
  }
  TRecordingRenderer r;
  float w, h;
  // Each rect sets fill in more than one place, to fix which source wins. A class rule beats the
  // fill attribute (x is not blue), and the style attribute beats the class rules (z).
  ASSERT_TRUE(r.LoadSvg("<svg><style>.a {fill: red} .b {fill: green} g rect {stroke: blue}</style>"
                        "<rect id='x' class='b a' fill='#00f'/><rect id='y' class='a b'/>"
                        "<rect id='z' class='a b' style='fill:#123456'/></svg>",
                        w, h));
  // The same state object takes all three results, so each call has to replace the fill left by
  // the one before.
  TVellomaSvgState s;
  r.ComputeStyle(s, *r.Ids["x"], r.RootState);
  // Both classes set a fill, and the last name in the class attribute decides: "b a" ends red, "a
  // b" below ends green.
  EXPECT_TRUE(s.FillColor == TVellomaWebColor::Create(255, 0, 0));
  EXPECT_TRUE(s.HasStroke);
  r.ComputeStyle(s, *r.Ids["y"], r.RootState);
  // The CSS name green is half-bright, 0,128,0; full green is called lime.
  EXPECT_TRUE(s.FillColor == TVellomaWebColor::Create(0, 128, 0));
  r.ComputeStyle(s, *r.Ids["z"], r.RootState);
  EXPECT_TRUE(s.FillColor == TVellomaWebColor::Create(0x12, 0x34, 0x56));
}

TEST(SvgRenderer, WalkTextAndReferences) {
  struct {
    const char* Svg;
    // Text positions follow from 10 units per character: Hello is 50 wide, so at x=50 a middle
    // anchor starts at 25 and an end anchor at 0. In the x list, d has no entry and follows c at
    // 30 + 10 = 40. The superscript moves up by 0.4 of its font size, 20 x 0.4 = 8, from y 10 to
    // 2, and the text after it returns to 10. In the polyline, 1e2,5 6,7 reads as 1 2 5 6 7, so
    // the 7 has no partner. An rx of 20 is cut to half the width, 5.
    const char* Ops;
  } cases[] = {
      // switch: a matching systemLanguage beats an earlier unconditional child; en-US
      // does not match the language en.
      {"<switch><rect x='1' width='1' height='1'/><rect x='2' width='1' height='1' systemLanguage='fr, EN'/></switch>",
       "M2,0 L3,0 L3,1 L2,1 Z"},
      {"<switch><rect x='1' width='1' height='1' systemLanguage='en-US'/><rect x='2' width='1' height='1' "
       "requiredFeatures='x'/></switch>",
       ""},
      // rect radii: rx alone gives ry; an explicit ry of 0 stays 0.
      {"<rect width='10' height='10' rx='20' ry='0'/>",
       "M5,0 L5,0 C7.76142,0 10,0 10,0 L10,10 C10,10 7.76142,10 5,10 L5,10 C2.23858,10 0,10 0,10 L0,0 C0,0 2.23858,0 5,0 Z"},
      // polyline points: no exponent, an odd last number is dropped.
      {"<polyline points='1e2,5 6,7'/>", "M1,2 L5,6"},
      {"<polyline points='10,10'/>", ""},
      // text: anchors, trimmed chunks, tspans and per-character positions.
      {"<text x='50' y='20' text-anchor='middle'>Hello</text>", "T'Hello'@25,20"},
      {"<text x='50' y='20' text-anchor='end'> Hello </text>", "T'Hello'@0,20"},
      {"<text>Hello <tspan>world</tspan></text>", "T'Hello'@0,0 T'world'@50,0"},
      {"<text><tspan x='10 20 30'>abcd</tspan></text>", "T'a'@10,0 T'b'@20,0 T'c'@30,0 T'd'@40,0"},
      {"<text x='2em' font-size='10'>a</text>", "T'a'@20,0"},
      {"<text xml:space='preserve'>\ta b</text>", "T' a b'@0,0"},
      {"<text><desc>x</desc>  </text>", ""},
      {"<text y='10'>a<tspan baseline-shift='super' font-size='20'>b</tspan>c</text>", "T'a'@0,10 T'b'@10,2 T'c'@20,10"},
      // use of a symbol scales its content into the use's size.
      {"<defs><symbol id='s' viewBox='0 0 10 10' preserveAspectRatio='none'><rect width='10' height='10'/></symbol></defs>"
       "<use href='#s' width='20' height='40'/>",
       "M0,0 L10,0 L10,10 L0,10 Z"},
  };
  for (const auto& c : cases) {
    TRecordingRenderer r;
    float w, h;
    std::string svg = std::string("<svg xmlns='http://www.w3.org/2000/svg'>") + c.Svg + "</svg>";
    // Each "\\t" of the case becomes a tab.
    for (size_t p = svg.find("\\t"); p != std::string::npos; p = svg.find("\\t")) {
      svg[p] = '\t';
      svg.erase(p + 1, 1);
    }
    ASSERT_TRUE(r.LoadSvg(svg, w, h)) << c.Svg;
    r.RenderDocument();
    EXPECT_EQ(r.Joined(), c.Ops) << c.Svg;
    // Checked for every case, including those that draw nothing, because an early return must
    // restore what it saved.
    EXPECT_EQ(r.Saves, r.Restores) << c.Svg;
  }
}

TEST(SvgRenderer, PaintServersInheritThroughHref) {
  // Inheritance is checked through b, which has nothing but a reference to a. Since it receives x1
  // 0.2 and the first stop's half alpha, the first element with id a is the one kept, and the
  // later duplicate is ignored.
  TRecordingRenderer r;
  float w, h;
  ASSERT_TRUE(r.LoadSvg("<svg xmlns:xlink='http://www.w3.org/1999/xlink'><defs>"
                        "<linearGradient id='a' x1='0.2' gradientUnits='userSpaceOnUse' spreadMethod='reflect' "
                        "gradientTransform='scale(2)'><stop offset='150%' stop-color='#f00' stop-opacity='0.5'/>"
                        "<stop offset='0.5' style='stop-color: blue' stop-color='red'/></linearGradient>"
                        "<linearGradient id='a'><stop offset='0'/><stop offset='1'/></linearGradient>"
                        "<linearGradient id='b' xlink:href='#a'/>"
                        "<linearGradient id='c' href='#d'/><linearGradient id='d' href='#c'/>"
                        "<radialGradient id='r'/>"
                        "<pattern id='p' width='0' height='5'><rect width='1' height='1'/></pattern>"
                        "<pattern id='q' href='#p' width='4'/>"
                        "</defs></svg>",
                        w, h));
  TVellomaSvgGradient* b = r.FindGradient("b");
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->X1, 0.2f);
  EXPECT_TRUE(b->UserSpaceOnUse);
  EXPECT_EQ(b->Spread, ssReflect);
  EXPECT_EQ(b->TransformText, "scale(2)");
  ASSERT_EQ(b->Stops.size(), 2u);
  // An offset of 150% is clamped to 1.
  EXPECT_FLOAT_EQ(b->Stops[0].Offset, 1);
  EXPECT_EQ(b->Stops[0].Color.Alpha, 128);
  // Here the stop-color attribute takes precedence over the same property in style, so the stop is
  // red and not blue.
  EXPECT_TRUE(b->Stops[1].Color == TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(r.FindGradient("c"), nullptr);  // a cycle without stops
  EXPECT_EQ(r.FindGradient("r"), nullptr);  // no stops
  // A gradient without stops is still stored, though FindGradient does not hand it out. The
  // assertion guards the lookups below, which dereference the entry.
  ASSERT_TRUE(r.Gradients.count("r"));
  EXPECT_FLOAT_EQ(r.Gradients["r"]->CX, 0.5f);
  // The focal point stays at -1 when the element gives none, which tells it apart from one placed
  // at a real coordinate.
  EXPECT_FLOAT_EQ(r.Gradients["r"]->FX, -1);
  TVellomaSvgPatternInfo info;
  // A width of 0 makes p unusable by itself, yet it still serves as a template: q replaces the
  // width with 4 and takes height 5 and the content from p.
  EXPECT_FALSE(r.ResolvePattern("p", info));
  EXPECT_TRUE(r.ResolvePattern("q", info));
  EXPECT_FLOAT_EQ(info.Width, 4);
  EXPECT_FLOAT_EQ(info.Height, 5);
  EXPECT_TRUE(info.HasContent);
}

TEST(SvgRenderer, UseDepthAndFanOutAreBounded) {
  TRecordingRenderer r;
  float w, h;
  ASSERT_TRUE(r.LoadSvg(ReadFile(kHostileDir + "use-fanout.svg"), w, h));
  r.RenderDocument();
  EXPECT_LE(r.RenderedElements, kSvgMaxRenderedElements + 1);
  // A lower bound as well, so that the test cannot pass by drawing nothing.
  EXPECT_GT(r.Paints, 1000);
  EXPECT_EQ(r.Saves, r.Restores);
  // A use that refers to its own ancestor draws ten levels deep and stops.
  TRecordingRenderer loop;
  ASSERT_TRUE(loop.LoadSvg("<svg><g id='g'><rect width='1' height='1'/><use href='#g'/></g></svg>", w, h));
  loop.RenderDocument();
  // The rect at the outer level plus one for each of the ten nested levels.
  EXPECT_EQ(loop.Paints, 11);
}

TEST(SvgRenderer, EntityExpansionIsCapped) {
  TRecordingRenderer r;
  float w, h;
  const std::string text = ReadFile(kHostileDir + "laughs.svg");
  ASSERT_TRUE(r.LoadSvg(text, w, h));
  // The expansion is refused: the text keeps its references and stays small.
  const std::string collected = TVellomaSvgRendererBase::CollectText(*r.Root);
  // Nested entities multiply at each level, so a full expansion would be far larger than this. The
  // limit need not be exact to tell the two apart.
  EXPECT_LT(collected.size(), 100000u);
  r.RenderDocument();
  // Refusing the expansion does not reject the document: its one shape is still painted.
  EXPECT_EQ(r.Paints, 1);
}

TEST(SvgRenderer, FileReferencesStayInTheAllowedFolder) {
  struct {
    const char* Folder;
    const char* Source;
    // The path to open, or empty when the reference is refused. Percent escapes have to be decoded
    // before the check: sub/..%2F..%2Fx.png turns into sub/../../x.png, which climbs out of the
    // folder. Absolute paths, drive letters, network shares and URLs with a scheme are refused as
    // well, and an empty folder refuses everything.
    const char* Path;
  } cases[] = {
      {"/srv/img", "a.png", "/srv/img/a.png"},
      {"/srv/img/", "sub/b%20c.png", "/srv/img/sub/b c.png"},
      {"/srv/img", "../secret.png", ""},
      {"/srv/img", "sub/..%2F..%2Fx.png", ""},
      {"/srv/img", "/etc/passwd", ""},
      {"/srv/img", "\\\\server\\share\\x.png", ""},
      {"/srv/img", "//server/share/x.png", ""},
      {"/srv/img", "C:\\x.png", ""},
      {"/srv/img", "file:///etc/passwd", ""},
      {"/srv/img", "http://example.com/x.png", ""},
      {"", "a.png", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TVellomaSvgCanvasRenderer::ResolveFileReference(c.Folder, c.Source), c.Path) << c.Source;
}

#ifdef LORIMAND_HAVE_CAIRO

namespace {

struct TDiff {
  double Mean = 0;          // mean absolute difference per channel (0..255)
  double BigFraction = 0;   // pixels with a channel differing by more than 64
};

// Both buffers are RGBA with 4 bytes per pixel and must have the same size, since b is read at the
// indices of a, and must not be empty. As an example of the weighting, a red of 200 at alpha 51
// counts as 200 x 51 / 255 = 40.
TDiff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  TDiff d;
  const size_t pixels = a.size() / 4;
  double sum = 0;
  size_t big = 0;
  for (size_t i = 0; i < pixels; ++i) {
    // The largest channel difference of the pixel, so a pixel counts once in BigFraction however
    // many of its channels are off.
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      // Colour channels weighted by coverage, so invisible pixels do not count.
      const int va = c < 3 ? a[i * 4 + c] * a[i * 4 + 3] / 255 : a[i * 4 + c];
      const int vb = c < 3 ? b[i * 4 + c] * b[i * 4 + 3] / 255 : b[i * 4 + c];
      const int diff = std::abs(va - vb);
      sum += diff;
      worst = std::max(worst, diff);
    }
    if (worst > 64)
      ++big;
  }
  d.Mean = sum / (pixels * 4.0);
  d.BigFraction = double(big) / pixels;
  return d;
}

// Draws the document scaled to the given size and returns the pixels. If keep is given, the canvas
// is handed to the caller, who has to delete it; otherwise it is deleted here.
std::vector<uint8_t> Render(const std::string& svg, int width, int height, TVellomaCairoCanvas** keep = nullptr) {
  auto* canvas = new TVellomaCairoCanvas(width, height);
  {
    // The inner block ends the renderer's life before the canvas it points to can be deleted.
    TVellomaSvgCanvasRenderer renderer(canvas);
    float w, h;
    // EXPECT instead of ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(renderer.LoadSvg(svg, w, h));
    canvas->BeginDraw(0);
    renderer.DrawAt(0, 0, static_cast<float>(width), static_cast<float>(height));
    // Entries the renderer opened must all be closed by now; this is read before EndDraw so that
    // it shows the renderer's own balance.
    EXPECT_EQ(canvas->OpenEntries(), 0u);
    canvas->EndDraw();
    EXPECT_TRUE(canvas->StatusOk());
  }
  // Taken before the canvas may be deleted.
  std::vector<uint8_t> rgba = canvas->Rgba();
  if (keep)
    *keep = canvas;
  else
    delete canvas;
  return rgba;
}

} // namespace

// Thresholds (mean absolute difference per channel out of 255, colour weighted by
// coverage; share of pixels with a channel off by more than 64): both renderers
// rasterise with cairo, so shapes agree to anti-aliasing (mean 0.25, 0.2%);
// text goes through Pango in librsvg and through cairo's own text API here, so glyph
// placement differs by fractions of a pixel (mean 3, 3% for the text file, 5% for
// the icons with text, which at 16 px are mostly glyph edges).
TEST(SvgRendererParity, MatchesRsvgConvert) {
  struct {
    std::string Svg, Ref;
    int Size;  // 0: the file's own size
    double MaxMean, MaxBig;
  } cases[] = {
      {kSvgDir + "paths.svg", "paths", 0, 0.25, 0.002},
      {kSvgDir + "arcs.svg", "arcs", 0, 0.25, 0.002},
      {kSvgDir + "transforms.svg", "transforms", 0, 0.25, 0.002},
      {kSvgDir + "gradients-linear.svg", "gradients-linear", 0, 0.25, 0.002},
      {kSvgDir + "gradients-radial.svg", "gradients-radial", 0, 0.25, 0.002},
      {kSvgDir + "use-symbol.svg", "use-symbol", 0, 0.25, 0.002},
      {kSvgDir + "viewbox-aspect.svg", "viewbox-aspect", 0, 0.25, 0.002},
      {kSvgDir + "clip-opacity.svg", "clip-opacity", 0, 0.25, 0.002},
      {kSvgDir + "clip-shapes.svg", "clip-shapes", 0, 0.25, 0.002},
      {kSvgDir + "markers.svg", "markers", 0, 0.25, 0.002},
      {kSvgDir + "strokes.svg", "strokes", 0, 0.25, 0.002},
      {kSvgDir + "shapes-style.svg", "shapes-style", 0, 0.25, 0.002},
      // Circles and ellipses are closed outlines: no cap or overlap at the start.
      {kSvgDir + "ellipse-strokes.svg", "ellipse-strokes", 0, 0.25, 0.002},
      // Pattern tiles are clipped one by one here (faint anti-aliased seams) and
      // painted from one tile image by librsvg.
      {kSvgDir + "patterns.svg", "patterns", 0, 1.0, 0.002},
      {kSvgDir + "text.svg", "text", 0, 3.0, 0.03},
  };
  // Collects the test drawings and the application's icons in one list, so that a single loop
  // compares both.
  std::vector<std::tuple<std::string, std::string, int, double, double>> all;
  for (const auto& c : cases)
    all.emplace_back(c.Svg, c.Ref, c.Size, c.MaxMean, c.MaxBig);
  // Every icon is compared at 16 and 48 pixels; the reference name carries the size, as in
  // res-DotGreen-16.
  for (const char* name : {"DotGreen", "DotYellow", "DotRed", "DotBlue", "DotGrey", "CheckOn", "CheckOff", "RadioOn",
                           "RadioOff", "TrayIcon", "AppIcon", "MainIcon"})
    for (int s : {16, 48}) {
      // These two icons contain text, so they get the wider limits explained above the test.
      const bool text = std::string(name) == "MainIcon" || std::string(name) == "AppIcon";
      all.emplace_back(std::string(LORIMAND_SOURCE_DIR) + "/resources/images/" + name + ".svg",
                       "res-" + std::string(name) + "-" + std::to_string(s), s, text ? 3.0 : 0.25, text ? 0.05 : 0.002);
    }
  for (const auto& [svg, ref, size, maxMean, maxBig] : all) {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> expected;
    // The reference also supplies the width and height to draw at, so both buffers in Compare have
    // the same size. Without it there is nothing to compare, hence the fatal assertion.
    ASSERT_TRUE(ReadPngRgba(kSvgDir + "ref/" + ref + ".png", w, h, expected)) << ref;
    const std::vector<uint8_t> got = Render(ReadFile(svg), w, h);
    const TDiff d = Compare(got, expected);
    // Printed for passing files too, so a slow drift towards a limit can be seen before it fails.
    std::printf("[ figures  ] %-22s mean %.3f, pixels off by more than 64: %.2f%%\n", ref.c_str(), d.Mean,
                d.BigFraction * 100);
    EXPECT_LE(d.Mean, maxMean) << ref;
    EXPECT_LE(d.BigFraction, maxBig) << ref;
    // On a failure the file is drawn again with the canvas kept, and the result is written to the
    // working directory to be looked at beside the reference.
    if (d.Mean > maxMean || d.BigFraction > maxBig) {
      TVellomaCairoCanvas* c = nullptr;
      Render(ReadFile(svg), w, h, &c);
      c->WritePng(ref + "-got.png");
      delete c;
    }
  }
}

TEST(SvgRendererHostile, FinishWithBoundedWork) {
  for (const char* name : {"laughs.svg", "use-fanout.svg", "marker-self.svg", "pattern-self.svg", "numbers.svg"}) {
    SCOPED_TRACE(name);
    TVellomaCairoCanvas canvas(40, 40);
    // Declared after the canvas, so it is destroyed first and its pointer stays valid throughout.
    TVellomaSvgCanvasRenderer renderer(&canvas);
    float w, h;
    ASSERT_TRUE(renderer.LoadSvg(ReadFile(kHostileDir + name), w, h));
    canvas.BeginDraw(0);
    renderer.DrawAt(0, 0, 40, 40);
    EXPECT_EQ(canvas.OpenEntries(), 0u);
    EXPECT_TRUE(canvas.StatusOk());
    EXPECT_LE(renderer.RenderedElements, kSvgMaxRenderedElements + 1);
    // Leaves room for one fill and one stroke per element. RenderedElements alone would not show a
    // marker or pattern that paints many times for one element.
    EXPECT_LE(canvas.FillCalls + canvas.StrokeCalls, 2 * kSvgMaxRenderedElements);
  }
}

TEST(SvgRendererHostile, SelfReferencingMarkerIsDrawnOnce) {
  TVellomaCairoCanvas canvas(40, 40);
  TVellomaSvgCanvasRenderer renderer(&canvas);
  float w, h;
  ASSERT_TRUE(renderer.LoadSvg(ReadFile(kHostileDir + "marker-self.svg"), w, h));
  renderer.DrawAt(0, 0, 40, 40);
  // The path, then per end marker m: its path and its start marker's n... every
  // marker at most once on each chain: path(1) + 2 x (m(1) + n(1)) = 5 strokes.
  EXPECT_EQ(canvas.StrokeCalls, 5);
}

TEST(SvgRendererHostile, HugePathsAndDashesAreBounded) {
  std::string d = "M0 0";
  d.reserve(9000000);
  // A zigzag of 250000 lines from x 0 to 40, with y switching between 20 and 21. Each line is
  // about one unit long and a dash with its gap takes 0.002, so dashing it as written would make
  // about 500 dashes per line, some 125 million in all.
  for (int i = 0; i < 250000; ++i)
    d += " L" + std::to_string(i / 6250.0) + " " + std::to_string(i % 2 + 20);
  const std::string svg = "<svg width='40' height='40'><path fill='none' stroke='#000' stroke-dasharray='0.001 0.001' d='" +
                          d + "'/><path fill='#f00' d='" + d + "'/></svg>";
  TVellomaCairoCanvas canvas(40, 40);
  TVellomaSvgCanvasRenderer renderer(&canvas);
  float w, h;
  ASSERT_TRUE(renderer.LoadSvg(svg, w, h));
  renderer.DrawAt(0, 0, 40, 40);
  EXPECT_TRUE(canvas.StatusOk());
  // Each path reaches the canvas as a single call, the first as a stroke only and the second as a
  // fill only. The bound must not be met by dropping a path or splitting it.
  EXPECT_EQ(canvas.StrokeCalls, 1);
  EXPECT_EQ(canvas.FillCalls, 1);
}

// Text larger on the device than a font rasteriser draws is left out, whatever makes
// it large; the canvas stays usable and draws the square after it.
TEST(SvgRendererHostile, TextLargerThanTheDeviceBoundIsNotDrawn) {
  // Cairo keeps an error once it has occurred and ignores later drawing on that context, so a
  // square that still appears shows that the text before it did no such harm.
  const std::string square = "<rect width='4' height='4'/>";
  // Each level draws the text and then uses the symbol again 2.5 times larger. The nesting limit
  // alone would let eleven texts through, so a count of 7 can only come from the size bound.
  const std::string symbol = "<defs><symbol id='s' overflow='visible'><text y='10'>x</text>"
                             "<use href='#s' transform='scale(2.5)'/></symbol></defs><use href='#s'/>";
  struct TCase {
    const char* Name;
    std::string Body;
    // The bound applies to the size on the device, font size times scale, and 8192 itself still
    // passes. With the default 16 px, a scale of 512 gives exactly 8192 and 5000 gives 80000. In
    // the symbol, level 6 is 16 x 2.5^6 = 3906 and level 7 is 9766. A large scale on one axis is
    // enough to leave the text out, and its underline goes with it.
    int Fills, Strokes;  // besides the square
  } cases[] = {
      {"8192 px", "<text font-size='8192'>x</text>", 1, 0},
      {"8193 px", "<text font-size='8193'>x</text>", 0, 0},
      {"65535 px", "<text font-size='65535'>x</text>", 0, 0},
      {"65536 px", "<text font-size='65536'>x</text>", 0, 0},
      {"100000 px", "<text font-size='100000'>x</text>", 0, 0},
      {"default size x512", "<text transform='scale(512)'>x</text>", 1, 0},
      {"default size x5000", "<text transform='scale(5000)'>x</text>", 0, 0},
      {"x5000 on one axis", "<text transform='scale(1 5000)'>x</text>", 0, 0},
      {"x5000 rotated", "<text transform='rotate(30) scale(5000)'>x</text>", 0, 0},
      {"underlined x5000", "<text transform='scale(5000)' text-decoration='underline'>x</text>", 0, 0},
      // 16 px times 2.5 per level: levels 0..6 stay within the bound, the seventh and
      // those below it do not.
      {"self-using symbol", symbol, 7, 0},
      {"stroked 8192 px", "<text font-size='8192' fill='none' stroke='#000'>x</text>", 0, 1},
      {"stroked 65536 px", "<text font-size='65536' fill='none' stroke='#000'>x</text>", 0, 0},
      {"filled and stroked x5000", "<text transform='scale(5000)' stroke='#000'>x</text>", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVellomaCairoCanvas canvas(48, 48);
    TVellomaSvgCanvasRenderer renderer(&canvas);
    float w, h;
    ASSERT_TRUE(renderer.LoadSvg("<svg width='48' height='48'>" + c.Body + square + "</svg>", w, h));
    canvas.BeginDraw(0);
    renderer.DrawAt(0, 0, 48, 48);
    EXPECT_TRUE(canvas.StatusOk());
    EXPECT_EQ(canvas.OpenEntries(), 0u);
    canvas.EndDraw();
    // The extra one is the square, which is filled and has no stroke.
    EXPECT_EQ(canvas.FillCalls, c.Fills + 1);
    EXPECT_EQ(canvas.StrokeCalls, c.Strokes);
    // The alpha byte of the pixel at column 2, row 2, in the middle of the 4 by 4 square and so
    // away from any anti-aliased edge.
    EXPECT_EQ(canvas.Rgba()[(2 * 48 + 2) * 4 + 3], 255) << "the square after the text";
  }
}

TEST(SvgRendererImages, DataUrlsAreKeyedByTheWholeUrl) {
  // Two 1x1 PNGs (red and blue) whose data: URLs have the same length and the same
  // last 32 characters once padded with a common tail of parameters.
  auto png = [](uint8_t r, uint8_t g, uint8_t b) {
    // The PNG is made by the canvas itself and read back through a temporary file, so no binary
    // data has to be kept in the source.
    TVellomaCairoCanvas c(1, 1);
    c.ClearTo(r, g, b, 255);
    const std::string file = (std::filesystem::temp_directory_path() / "lorimand-svg-datapng.png").string();
    c.WritePng(file);
    std::string bytes = ReadFile(file);
    std::filesystem::remove(file);
    return bytes;
  };
  auto base64 = [](const std::string& s) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
      // Three bytes make 24 bits, which are cut into four groups of 6. "Man" is 77 97 110 and
      // gives the indices 19, 22, 5, 46, which is "TWFu". The casts to uint8_t stop bytes above
      // 127 from being sign-extended over their neighbours.
      const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
      out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // One byte left over fills two characters and two bytes fill three; = signs pad the group to
    // four.
    if (i + 1 == s.size()) {
      const uint32_t v = uint8_t(s[i]) << 16;
      out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
      const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
      out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
  };
  std::string red = base64(png(255, 0, 0)), blue = base64(png(0, 0, 255));
  const std::string tail(300, 'A');  // decodes to zero bytes after the PNG's end
  while (red.size() < blue.size())
    red.insert(red.size() - 4, "");
  // Equal length is a precondition of the test: with different lengths, a cache key made from the
  // length and the end of the URL would also tell the images apart.
  ASSERT_EQ(red.size(), blue.size());
  const std::string u1 = "data:image/png;base64," + red + tail, u2 = "data:image/png;base64," + blue + tail;
  // The red image comes a second time, after the blue one, and lands on the same pixel as the
  // first.
  const std::string svg = "<svg width='2' height='1'><image width='1' height='1' href='" + u1 +
                          "'/><image x='1' width='1' height='1' href='" + u2 + "'/><image width='1' height='1' href='" +
                          u1 + "'/></svg>";
  TVellomaCairoCanvas canvas(2, 1);
  TVellomaSvgCanvasRenderer renderer(&canvas);
  float w, h;
  ASSERT_TRUE(renderer.LoadSvg(svg, w, h));
  renderer.DrawAt(0, 0, 2, 1);
  // Three images but two loads: the repeated URL is served from the cache.
  EXPECT_EQ(canvas.ImageLoads, 2);
  const std::vector<uint8_t> px = canvas.Rgba();
  // Bytes 0 and 2 are red and blue of the left pixel, 4 and 6 those of the right one. If the two
  // URLs shared a cache entry, both pixels would have the same colour.
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(px[4], 0);
  EXPECT_EQ(px[6], 255);
}

TEST(SvgRendererImages, DocumentFileReferencesNeedAnAllowedFolder) {
  TVellomaCairoCanvas canvas(4, 4);
  TVellomaSvgCanvasRenderer renderer(&canvas);
  float w, h;
  ASSERT_TRUE(renderer.LoadSvg("<svg width='4' height='4'><image width='4' height='4' href='/etc/passwd'/>"
                               "<image width='4' height='4' href='../x.png'/><image width='4' height='4' href='ok.png'/></svg>",
                               w, h));
  renderer.DrawAt(0, 0, 4, 4);
  // With no folder set, not even the plain name ok.png leads to an attempt to open a file.
  EXPECT_TRUE(canvas.FilesOpened.empty());
  // The folder need not exist, because FilesOpened shows which paths were tried. Drawing again
  // with the same renderer also checks that ok.png, refused the first time, is not remembered as
  // refused.
  renderer.AllowedFolder = "/nonexistent/folder";
  renderer.DrawAt(0, 0, 4, 4);
  // The absolute path and the one with .. stay refused although a folder is now allowed.
  EXPECT_EQ(canvas.FilesOpened, (std::vector<std::string>{"/nonexistent/folder/ok.png"}));
}

#endif
