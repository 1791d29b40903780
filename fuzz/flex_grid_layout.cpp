// Links: Velloma
// Fuzz target: flex and grid layout. The input drives a generator of nested flex,
// inline-flex, grid, inline-grid and block boxes with text, images and random styles
// (directions, wrapping, every alignment keyword, gaps, order, flex factors and
// bases, sizes and limits in px, % and auto, auto margins, grid templates with fr,
// minmax, repeat and intrinsic sizes, line numbers up to a million, negative ones,
// spans and grid-area); the page is laid out at several widths. Checks that nothing
// crashes, that every border box is finite and that no layout takes over a second of
// processor time. Seeds are in fuzz/flex_grid_layout/; run with
// scripts/fuzz flex_grid_layout SECONDS.
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

#include "../tests/Velloma/VellomaTestDoubles.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace lorimand;

namespace {

// A cursor over the input that yields 0 once the bytes run out, so later picks take the first
// entry of their table, and new style and child counts are 0. This lets the generator wind down by
// itself. The bytes are not copied and must outlive the reader.
class TReader {
public:
  TReader(const uint8_t* d, size_t n) : D(d), N(n) {}
  uint8_t Byte() { return P < N ? D[P++] : 0; }
  bool Done() const { return P >= N; }
  // The table length is the modulus: with the 7 displays, byte 9 gives index 2, grid. Adding or
  // removing an entry changes what existing seeds generate.
  template <size_t K> const char* Pick(const char* const (&list)[K]) { return list[Byte() % K]; }

private:
  const uint8_t* D;
  size_t N, P = 0;
};

const char* const kDisplays[] = {"flex", "inline-flex", "grid", "inline-grid", "block", "inline-block", "none"};
const char* const kDirections[] = {"row", "row-reverse", "column", "column-reverse"};
const char* const kWraps[] = {"nowrap", "wrap", "wrap-reverse"};
const char* const kJustify[] = {"normal", "flex-start", "flex-end", "center", "space-between", "space-around",
                                "start", "end", "left", "right", "space-evenly", "stretch"};
const char* const kAlign[] = {"auto", "normal", "stretch", "baseline", "center", "start", "end", "self-start",
                              "self-end", "flex-start", "flex-end", "first baseline", "safe center"};
const char* const kAlignContent[] = {"flex-start", "start", "flex-end", "end", "center", "space-between",
                                     "space-around", "stretch"};
// Also feeds properties that refuse some of these values, such as padding with auto or -5px, so
// invalid declarations are exercised too.
const char* const kLengths[] = {"0", "1px", "7px", "20px", "33.3px", "100px", "250px", "1000px", "99999999px",
                                "10%", "50%", "100%", "auto", "-5px", "2em", "calc(50% - 10px)"};
const char* const kTracks[] = {"1fr", "2fr", "0.5fr", "0fr", "auto", "min-content", "max-content", "50px", "20%",
                               "minmax(10px, 1fr)", "minmax(100px, 2fr)", "minmax(auto, 80px)",
                               "minmax(min-content, max-content)", "minmax(50px, auto)", "0", "1000px",
                               "repeat(2, 1fr 30px)", "repeat(999999, minmax(1px, 1fr))"};
const char* const kLines[] = {"auto", "1", "2", "3", "5", "span 2", "span 3", "1000", "1000000", "span 1000000",
                              "span 1", "999", "-1", "-3", "-1000000"};
const char* const kNumbers[] = {"0", "1", "2", "0.2", "0.5", "3", "1000000", "0.001"};
const char* const kBases[] = {"auto", "content", "0", "100px", "50%", "max-content", "min-content", "fit-content",
                              "33px"};
const char* const kWords[] = {"a", "word", "longerword", "x y z", "   ", "text with spaces", "\xC3\xA9t\xC3\xA9"};

// Builds up to seven declarations; a property may repeat, and then the later valid one wins. If
// the input ends partway, the remaining rounds read 0 and append flex-direction:row. Table entries
// must hold no double quote, which would close the style attribute that Box and its children write
// around this text.
std::string Style(TReader& r) {
  std::string s;
  const int count = r.Byte() % 8;
  for (int i = 0; i < count; ++i) {
    switch (r.Byte() % 24) {
    case 0: s += std::string("flex-direction:") + r.Pick(kDirections); break;
    case 1: s += std::string("flex-wrap:") + r.Pick(kWraps); break;
    case 2: s += std::string("justify-content:") + r.Pick(kJustify); break;
    case 3: s += std::string("align-items:") + r.Pick(kAlign); break;
    case 4: s += std::string("align-self:") + r.Pick(kAlign); break;
    case 5: s += std::string("align-content:") + r.Pick(kAlignContent); break;
    case 6: s += std::string("gap:") + r.Pick(kLengths) + " " + r.Pick(kLengths); break;
    case 7: s += std::string("flex:") + r.Pick(kNumbers) + " " + r.Pick(kNumbers) + " " + r.Pick(kBases); break;
    // Maps 0..255 to -128..127, so byte 130 gives order 2 and spent input gives -128.
    case 8: s += std::string("order:") + std::to_string(int(r.Byte()) - 128); break;
    case 9: s += std::string("width:") + r.Pick(kLengths); break;
    case 10: s += std::string("height:") + r.Pick(kLengths); break;
    case 11: s += std::string("min-width:") + r.Pick(kLengths); break;
    case 12: s += std::string("max-width:") + r.Pick(kLengths); break;
    case 13: s += std::string("min-height:") + r.Pick(kLengths); break;
    case 14: s += std::string("max-height:") + r.Pick(kLengths); break;
    case 15: s += std::string("margin:") + r.Pick(kLengths) + " " + r.Pick(kLengths); break;
    case 16: s += std::string("padding:") + r.Pick(kLengths) + ";border:" + r.Pick(kLengths) + " solid"; break;
    case 17: {
      s += "grid-template-columns:";
      const int n = 1 + r.Byte() % 5;
      for (int k = 0; k < n; ++k)
        s += std::string(" ") + r.Pick(kTracks);
      break;
    }
    case 18: {
      s += "grid-template-rows:";
      const int n = 1 + r.Byte() % 4;
      for (int k = 0; k < n; ++k)
        s += std::string(" ") + r.Pick(kTracks);
      break;
    }
    case 19: s += std::string("grid-column:") + r.Pick(kLines) + " / " + r.Pick(kLines); break;
    case 20:
      // An odd byte sets only the row lines; an even one sets row start, column start, row end and
      // column end, in that order.
      if (r.Byte() % 2)
        s += std::string("grid-row:") + r.Pick(kLines) + " / " + r.Pick(kLines);
      else
        s += std::string("grid-area:") + r.Pick(kLines) + " / " + r.Pick(kLines) + " / " + r.Pick(kLines) + " / " +
             r.Pick(kLines);
      break;
    case 21: s += std::string("justify-self:") + r.Pick(kAlign) + ";justify-items:" + r.Pick(kAlign); break;
    case 22: s += r.Byte() % 2 ? "box-sizing:border-box" : "overflow:hidden"; break;
    // Reached by remainder 23. Absolute positioning takes a child out of the item flow, while
    // float has no effect on flex and grid items but does on children of block boxes.
    default: s += r.Byte() % 2 ? "position:absolute" : "float:left;position:relative;left:3px"; break;
    }
    s += ';';
  }
  return s;
}

void Box(TReader& r, std::string& html, int depth) {
  html += std::string("<div style=\"display:") + r.Pick(kDisplays) + ";" + Style(r) + "\">";
  // Boxes at depth 9 get no children, so they nest at most ten deep. Each child uses at least one
  // byte, and the loop stops when the input is spent; the closing tag is still written, so the div
  // tags balance.
  const int children = depth > 8 ? 0 : r.Byte() % 6;
  for (int i = 0; i < children && !r.Done(); ++i) {
    switch (r.Byte() % 5) {
    case 0: html += r.Pick(kWords); break;
    case 1: html += std::string("<span style=\"") + Style(r) + "\">" + r.Pick(kWords) + "</span>"; break;
    case 2: html += std::string("<img style=\"") + Style(r) + "\">"; break;
    default: Box(r, html, depth + 1); break;
    }
  }
  html += "</div>";
}

// Tests the box itself, then its subtree, and stops at the first NaN or infinity. Past depth 2000
// the children are taken as finite, which bounds the recursion of this check.
bool Finite(const TVellomaRenderItem& b, int depth) {
  if (!std::isfinite(b.Pos.X) || !std::isfinite(b.Pos.Y) || !std::isfinite(b.Pos.Width) ||
      !std::isfinite(b.Pos.Height))
    return false;
  if (depth > 2000)
    return true;
  for (const auto& c : b.Children)
    if (!Finite(*c, depth + 1))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  TReader r(data, size);
  std::string html = "<body style=\"margin:0;font:20px sans-serif\">";
  // Each Box reads at least one byte, so the loop ends. The length limit is tested only between
  // top-level boxes: a single one may overshoot it, but none is cut in half.
  while (!r.Done() && html.size() < 200000)
    Box(r, html, 0);
  html += "</body>";
  // Declared before doc, which is given its address, so that it is destroyed after it.
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(html, &container, "", "");
  // One document is laid out again at each width, so the later passes also exercise layout over
  // what the earlier ones left behind.
  for (const float width : {800.0f, 0.0f, 137.5f}) {
    const std::clock_t start = std::clock();
    doc->Render(width);
    // The cast comes before the division to keep the fraction: at 1000000 clocks per second,
    // 1500000 give 1.5 and abort. Parsing is not included in the time.
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    if (seconds > 1.0) {
      std::fprintf(stderr, "layout at width %g took %.2f s\n", double(width), seconds);
      std::abort();
    }
    // Without a root item there are no boxes to test, and the width passes.
    if (doc->RootRender() && !Finite(*doc->RootRender(), 0)) {
      std::fprintf(stderr, "a box is not finite at width %g\n", double(width));
      std::abort();
    }
  }
  return 0;
}
