// The pages of the layout corpus shown by the HTML view in a real 800 x 600 window and
// compared with what headless Chromium drew for the same pages with the same square
// test font (tools/view-chromium.mjs wrote the table chromium-paint.txt): the colour
// at the centre of every element's box, and the bounding box of the dark (text)
// pixels around every line of text. Screenshots of the view go to the screenshots
// folder beside the test executable.
#include "Velloma/View/Velloma.HtmlView.h"

#include "FormsTestSupport.h"
#include "HtmlViewTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lorimand {
namespace {

// Reads a table of expected samples into a map keyed by page name, then works through that map
// with one reused form and view: load the page, force a paint, capture the client pixels once, and
// check both kinds of sample against that capture. The map drives the loop, so a page without a
// line in the table is not visited. A second list names text samples to pass over, and the test
// ends by checking that the number passed over equals the size of that list.
const std::string kLayoutDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/layout/";

// A file that cannot be opened gives an empty string, not an error, so callers must notice missing
// data themselves.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}


struct TBoxSample {
  int Index = 0;
  std::string Tag;
  int X = 0, Y = 0;
  COLORREF Colour = 0;
};
// Both rectangles are half-open: right and bottom lie one past the last pixel. Window is the area
// searched, Dark the box expected inside it.
struct TTextSample {
  RECT Window{}, Dark{};
};
struct TPageSamples {
  std::vector<TBoxSample> Boxes;
  std::vector<TTextSample> Texts;
};

// The first field and the field count together decide the kind of line; a line that fits neither
// form is dropped silently.
std::map<std::string, TPageSamples> ReadSamples() {
  std::map<std::string, TPageSamples> pages;
  std::istringstream in(ReadFile(kLayoutDir + "chromium-paint.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string s; std::getline(fields, s, '\t');)
      f.push_back(s);
    if (f.size() == 7 && f[0] == "box") {
      // The table holds RRGGBB while COLORREF keeps red in the low byte, hence the split: FF8000
      // becomes RGB(255, 128, 0).
      const unsigned long rgb = std::strtoul(f[6].c_str(), nullptr, 16);
      pages[f[1]].Boxes.push_back(TBoxSample{std::atoi(f[2].c_str()), f[3], std::atoi(f[4].c_str()),
                                             std::atoi(f[5].c_str()),
                                             RGB((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255)});
    } else if (f.size() == 10 && f[0] == "text") {
      int v[8];
      for (int i = 0; i < 8; ++i)
        v[i] = std::atoi(f[2 + i].c_str());
      pages[f[1]].Texts.push_back(TTextSample{RECT{v[0], v[1], v[2], v[3]}, RECT{v[4], v[5], v[6], v[7]}});
    }
  }
  return pages;
}

bool Dark(COLORREF c) { return GetRValue(c) < 128 && GetGValue(c) < 128 && GetBValue(c) < 128; }

// The largest single channel difference, not the sum: (10,20,30) against (14,20,18) gives 12,
// which still passes the limit used below.
int ChannelDistance(COLORREF a, COLORREF b) {
  return std::max({std::abs(int(GetRValue(a)) - int(GetRValue(b))), std::abs(int(GetGValue(a)) - int(GetGValue(b))),
                   std::abs(int(GetBValue(a)) - int(GetBValue(b)))});
}

std::string Hex(COLORREF c) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}

// Text windows known to differ for reasons outside the view: "page TAB x0,y0 TAB reason".
std::set<std::string> ReadKnownDifferences() {
  std::set<std::string> known;
  std::istringstream in(ReadFile(kLayoutDir + "view-differences.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    // Without a first tab, a + 1 wraps to 0 and b is not found either, so the line is ignored. The
    // key kept is everything before the second tab.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a != std::string::npos && b != std::string::npos)
      known.insert(line.substr(0, b));
  }
  return known;
}

TEST(HtmlViewPaint, CorpusPagesAgreeWithChromiumOnBoxColoursAndTextPlaces) {
  ASSERT_TRUE(test::SquareFontInstalled());
  const auto pages = ReadSamples();
  const auto known = ReadKnownDifferences();
  size_t skipped = 0;
  // An unreadable table would give an empty map and a loop that checks nothing; this makes it
  // fail.
  ASSERT_GE(pages.size(), 8u);
  test::TTestForm<> form;
  form->SetClientSize(800, 600);
  auto* view = MakeOwned<TVellomaHtmlView>(form.Form);
  view->SetBorderStyle(TBorderStyle::bsNone);
  view->SetAlign(TAlign::alClient);
  view->SetParent(form.Form);
  int paints = 0;
  view->SetOnAfterPaint([&](TObject*) { ++paints; });
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return paints > 0; }));
  ASSERT_EQ(view->ClientWidth(), 800);
  ASSERT_EQ(view->ClientHeight(), 600);
  for (const auto& [page, samples] : pages) {
    SCOPED_TRACE(page);
    view->LoadHtml(ReadFile(kLayoutDir + "pages/" + page + ".html"), "file:///" + kLayoutDir + "pages/");
    // Taken after the load, so that only a paint of the new page can end the wait.
    const int before = paints;
    RedrawWindow(view->WindowHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_TRUE(test::PumpUntil([&] { return paints > before; }));
    test::SaveScreenshot(form->Handle(), "HtmlViewCorpus-" + page);
    const test::TPixels px = test::CapturePixels(view->WindowHandle());
    for (const TBoxSample& b : samples.Boxes) {
      const COLORREF got = px.At(b.X, b.Y);
      EXPECT_LE(ChannelDistance(got, b.Colour), 12)
          << "element " << b.Index << " <" << b.Tag << "> at (" << b.X << "," << b.Y << "): " << Hex(got)
          << ", Chromium " << Hex(b.Colour);
    }
    for (const TTextSample& t : samples.Texts) {
      // The key must match the list's text exactly, with a tab after the page and no space after
      // the comma.
      if (known.count(page + "\t" + std::to_string(t.Window.left) + "," + std::to_string(t.Window.top))) {
        ++skipped;
        continue;
      }
      // Starts inside out, so the first dark pixel sets all four edges. With no dark pixel it
      // stays that way and fails against any real box.
      RECT dark{800, 600, -1, -1};
      for (int y = t.Window.top; y < t.Window.bottom; ++y)
        for (int x = t.Window.left; x < t.Window.right; ++x)
          if (Dark(px.At(x, y))) {
            dark.left = std::min<LONG>(dark.left, x);
            dark.top = std::min<LONG>(dark.top, y);
            // Plus one keeps the edge exclusive like the table's: dark columns 10 to 19 give left
            // 10 and right 20.
            dark.right = std::max<LONG>(dark.right, x + 1);
            dark.bottom = std::max<LONG>(dark.bottom, y + 1);
          }
      const int tolerance = 3;
      EXPECT_TRUE(std::abs(dark.left - t.Dark.left) <= tolerance && std::abs(dark.top - t.Dark.top) <= tolerance &&
                  std::abs(dark.right - t.Dark.right) <= tolerance &&
                  std::abs(dark.bottom - t.Dark.bottom) <= tolerance)
          << "text in (" << t.Window.left << "," << t.Window.top << ")-(" << t.Window.right << "," << t.Window.bottom
          << "): dark pixels (" << dark.left << "," << dark.top << ")-(" << dark.right << "," << dark.bottom
          << "), Chromium (" << t.Dark.left << "," << t.Dark.top << ")-(" << t.Dark.right << "," << t.Dark.bottom
          << ")";
    }
  }
  // Every listed difference names a window of the table (a stale entry is an error).
  EXPECT_EQ(skipped, known.size());
}

} // namespace
} // namespace lorimand
