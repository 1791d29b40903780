// Links: Velloma
// Fuzz target: table layout. The input is read as a small program that writes random
// table markup: tables, row groups, rows, cells with random colspan and rowspan
// (huge ones included), captions, columns, elements with table displays in odd
// places (so that anonymous table parts are made), nested and inline tables, text;
// every element gets a random style from the properties table layout reads. The page
// is laid out at two widths and hit-tested over a grid; every box must stay finite
// and no layout may take more than a second of the thread's processor time (timed
// here, so that neither a busy machine nor the sanitizers' work around the layout
// counts; the fuzzer's own time-out stays generous).
// Seeds are in fuzz/table_layout/; run with scripts/fuzz table_layout SECONDS.
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

#include "../tests/Velloma/VellomaTestDoubles.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <time.h>

using namespace lorimand;

namespace {

// The result joins whole seconds and nanoseconds, so 2 s and 500000000 ns give 2.5. Callers use
// only the difference of two readings.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Hands out the input front to back as a series of decisions, so equal input gives equal markup.
// It keeps the pointer without copying, and the data must outlive it.
class TReader {
public:
  TReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  bool More() const { return FPos < FSize; }
  // Past the end this gives 0 and stays put, so markup begun on the last byte can still be
  // finished: Pick then returns its first entry and Style writes no declarations.
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  // N comes from the array itself, so the index can't leave the list. Byte 20 on the 16 entries of
  // kLengths gives index 4, "33px". Adding or reordering entries changes what existing seeds mean.
  template <size_t N> const char* Pick(const char* const (&list)[N]) { return list[Byte() % N]; }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// 1e30px still fits a float, but the product of two such lengths does not, so it can bring out
// overflow to infinity.
const char* const kLengths[] = {"auto", "0", "1px", "7px", "33px", "120px", "400px", "1e30px", "-20px", "10%", "50%",
                                "100%", "250%", "2em", "calc(50% - 10px)", "max-content"};
const char* const kSmall[] = {"0", "1px", "2px", "5px", "13px", "1e30px", "-3px", "10%", "1em", "thin", "thick"};
const char* const kBorderStyles[] = {"none", "hidden", "solid", "double", "dotted", "dashed", "inset", "outset",
                                     "groove", "ridge"};
const char* const kDisplays[] = {"table", "inline-table", "table-row-group", "table-header-group",
                                 "table-footer-group", "table-row", "table-cell", "table-caption", "table-column",
                                 "table-column-group", "block", "inline", "inline-block", "none", "flex", "list-item"};
const char* const kVAligns[] = {"baseline", "top", "middle", "bottom", "sub", "super", "text-top", "text-bottom",
                                "10px", "-50%"};
// HTML caps colspan at 1000 and rowspan at 65534, so the list has values at and beyond both caps.
// The last entry is too large for 64 bits.
const char* const kSpans[] = {"1", "2", "3", "0", "-1", "1000", "10000", "65534", "65535", "abc", "", " 4 ",
                              "99999999999999999999"};
const char* const kTexts[] = {"a", "word", "two words", "a much longer run of text that has to wrap somewhere",
                              "x<br>y", "&nbsp;", " ", "averyveryverylongwordwithoutbreaks", "12 345 6789"};

// Writes one style attribute with zero to four declarations. No value in the lists contains a
// single quote, which would end the attribute early.
void Style(TReader& r, std::string& out) {
  const int n = r.Byte() % 5;
  out += " style='";
  for (int i = 0; i < n; ++i) {
    // Cases 0 to 20 are named and the default takes only 21. A new property needs a larger modulus
    // too, which also changes the property that existing bytes select.
    switch (r.Byte() % 22) {
    case 0: out += "width:"; out += r.Pick(kLengths); break;
    case 1: out += "height:"; out += r.Pick(kLengths); break;
    case 2: out += "min-width:"; out += r.Pick(kLengths); break;
    case 3: out += "max-width:"; out += r.Pick(kLengths); break;
    case 4: out += "border-collapse:"; out += r.Byte() % 2 ? "collapse" : "separate"; break;
    // The two picks are separate statements, so their bytes are read in a fixed order; inside one
    // call's arguments C++ would leave that order open.
    case 5: out += "border-spacing:"; out += r.Pick(kSmall); out += " "; out += r.Pick(kSmall); break;
    case 6: out += "border:"; out += r.Pick(kSmall); out += " "; out += r.Pick(kBorderStyles); break;
    case 7: out += "border-left:"; out += r.Pick(kSmall); out += " "; out += r.Pick(kBorderStyles); break;
    case 8: out += "border-top:"; out += r.Pick(kSmall); out += " "; out += r.Pick(kBorderStyles); break;
    case 9: out += "padding:"; out += r.Pick(kSmall); break;
    case 10: out += "vertical-align:"; out += r.Pick(kVAligns); break;
    case 11: out += "table-layout:"; out += r.Byte() % 2 ? "fixed" : "auto"; break;
    case 12: out += "caption-side:"; out += r.Byte() % 2 ? "bottom" : "top"; break;
    case 13: out += "display:"; out += r.Pick(kDisplays); break;
    case 14: out += "float:"; out += r.Byte() % 2 ? "left" : "right"; break;
    case 15: out += "position:"; out += r.Byte() % 2 ? "absolute" : "relative"; break;
    case 16: out += "white-space:"; out += r.Byte() % 2 ? "nowrap" : "pre"; break;
    case 17: out += "text-align:"; out += r.Byte() % 2 ? "right" : "center"; break;
    case 18: out += "font-size:"; out += r.Pick(kSmall); break;
    case 19: out += "margin:"; out += r.Pick(kLengths); break;
    case 20: out += "box-sizing:border-box"; break;
    default: out += "overflow:hidden"; break;
    }
    out += ';';
  }
  out += '\'';
}

// Writes the content of one element; the caller writes the tags around it. Returning therefore
// closes the element, and the parent carries on with the next unread byte.
void Markup(TReader& r, std::string& out, int depth) {
  static const char* const kTags[] = {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup",
                                      "col", "div", "span", "p"};
  // The budget applies to each call, not to the page. When it is spent the element closes as
  // usual, and at depth 0 the rest of the input goes unused.
  int budget = 12;
  while (r.More() && budget-- > 0) {
    const uint8_t op = r.Byte();
    // Calls at depths 0 to 12 may open elements, so they nest at most 13 deep. Deeper down each op
    // becomes text, and as this test comes before the closing one, such a call ends only by its
    // budget or the end of input.
    if (op % 8 == 0 || depth > 12) {
      out += r.Pick(kTexts);
      continue;
    }
    if (op % 8 == 1)
      return;  // close the element
    // The low three bits chose the action, so the tag comes from the upper five. Op 42 is 5 * 8 +
    // 2: it opens an element, and index 5 is "td".
    const char* tag = kTags[(op / 8) % std::size(kTags)];
    out += '<';
    out += tag;
    // Each of these tests uses up a byte whether or not it adds anything. After the end of input
    // the zeros leave out colspan, rowspan and style but do add span='1', width='auto' and the
    // border attributes.
    if (r.Byte() % 2) {
      out += " colspan='";
      out += r.Pick(kSpans);
      out += "' rowspan='";
      out += r.Pick(kSpans);
      out += '\'';
    }
    if (r.Byte() % 4 == 0) {
      out += " span='";
      out += r.Pick(kSpans);
      out += "' width='";
      out += r.Pick(kLengths);
      out += '\'';
    }
    if (r.Byte() % 4 == 0)
      out += " border=1 cellspacing=3 cellpadding=2";
    if (r.Byte() % 2)
      Style(r, out);
    out += '>';
    // HTML allows no content in col, so no nested call is made for it and the following bytes
    // describe its siblings.
    if (std::string(tag) != "col")
      Markup(r, out, depth + 1);
    out += "</";
    out += tag;
    out += '>';
  }
}

// Walks the render tree depth first. Negative positions are allowed, negative sizes are not. The
// isfinite tests are needed beside the sign tests because NaN < 0 is false.
void CheckFinite(const TVellomaRenderItem& b, int depth) {
  if (depth > 100000)
    return;
  for (const TVellomaPosition& p : b.Boxes())
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Width) || !std::isfinite(p.Height) ||
        p.Width < 0 || p.Height < 0)
      std::abort();
  for (const auto& c : b.Children)
    CheckFinite(*c, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounds the generated page, so that the time limit below measures layout and not sheer input
  // size.
  if (size > 4096)
    return 0;
  TReader r(data, size);
  // The first two bytes choose the widths, before Markup sees the reader: byte 9 gives index 3,
  // 320. Both may pick the same width, which lays the page out again unchanged.
  const float widths[] = {0, 1, 97, 320, 800, 1920};
  const float first = widths[r.Byte() % std::size(widths)];
  const float second = widths[r.Byte() % std::size(widths)];
  std::string html = "<!DOCTYPE html><html><body>";
  Markup(r, html, 0);
  html += "</body></html>";
  // Declared before the document, which is given its address, so that it is destroyed after it.
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(html, &container, "", "");
  // Both passes use the same document, so the second also tests layout on top of whatever the
  // first left behind.
  for (float width : {first, second}) {
    const double start = ThreadSeconds();
    doc->Render(width);
    const double seconds = ThreadSeconds() - start;
    if (seconds > 1) {
      std::fprintf(stderr, "layout at width %g took %.3f s\n", width, seconds);
      std::abort();
    }
    // Optional output for seeing how close an input comes to the limit; it is printed after the
    // clock was read and so isn't counted.
    if (getenv("TABLE_LAYOUT_TIMES"))
      std::fprintf(stderr, "layout at width %g: %.1f ms\n", width, seconds * 1000);
    if (!doc->RootRender())
      continue;
    CheckFinite(*doc->RootRender(), 0);
    // Five rows (0 to 332) by five columns (0 to 724) make 25 points. The element found is
    // ignored; the search only has to finish without a crash.
    for (float y = 0; y < 400; y += 83)
      for (float x = 0; x < 900; x += 181)
        VellomaElementAtPoint(*doc->RootRender(), x, y);
  }
  return 0;
}
