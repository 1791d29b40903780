// Painting against headless Chromium: every page of data/paint/pages is laid out and
// drawn on the raster canvas (800 x 600, square test font, solid test images), and
// the colours at the points of data/paint/chromium-colours.txt (box centres, border
// bands and chosen points, written by tools/paint-chromium.mjs from Chromium's
// screenshots) must equal Chromium's within a small tolerance, apart from the cases
// listed with their reasons in data/paint/differences.txt. Boxes marked data-scroll
// are scrolled on both sides before painting.

#ifdef LORIMAND_HAVE_CAIRO

#include "RasterTestSupport.h"
#include "ReferenceFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lorimand {
namespace {

const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/paint";
// Per channel: covers the rounding of blending (opacity, gradients) between the two
// rasterisers.
constexpr int kTolerance = 6;

struct TPainted {
  std::vector<uint8_t> Rgba;
  int32_t Width = 0;
};

// Boxes with data-scroll="x,y" are scrolled there, as the reference script scrolls
// them in Chromium; the page is laid out again afterwards (the offsets stay).
void ApplyDataScroll(TVellomaDocument& doc) {
  doc.Render(800);
  for (TVellomaElement* e : doc.RegisteredElements()) {
    const std::string value = e->GetAttribute("data-scroll", "");
    const size_t comma = value.find(',');
    TVellomaRenderItem* box = e->FirstRenderItem();
    if (comma == std::string::npos || !box)
      continue;
    ASSERT_TRUE(box->ScrollView) << "#" << e->GetAttribute("id", "") << " does not scroll";
    box->ScrollView->SetScroll(std::stof(value.substr(0, comma)), std::stof(value.substr(comma + 1)));
  }
}

TPainted PaintPage(const std::string& page) {
  TRasterContainer container;
  auto doc = MakeDoc(ReadAll(kData / "pages" / (page + ".html")), &container);
  ApplyDataScroll(*doc);
  container.Paint(*doc);
  EXPECT_TRUE(container.Raster.StatusOk());
  EXPECT_EQ(container.Raster.OpenEntries(), 0u) << page << ": a clip or layer was left open";
  return {container.Raster.Rgba(), container.Raster.Width()};
}

TEST(VellomaPaintReference, ColoursEqualChromium) {
  const auto rows = ReadTable(kData / "chromium-colours.txt");
  ASSERT_FALSE(rows.empty());
  std::set<std::string> allowed;
  for (const auto& row : ReadTable(kData / "differences.txt"))
    if (row.size() >= 3)
      allowed.insert(row[0] + "\t" + row[1] + "\t" + row[2]);
  std::map<std::string, TPainted> pages;
  std::vector<std::string> faults;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 6u);
    const std::string& page = r[0];
    if (!pages.count(page))
      pages[page] = PaintPage(page);
    const TPainted& p = pages[page];
    const int32_t x = std::stoi(r[3]), y = std::stoi(r[4]);
    const size_t i = (size_t(y) * size_t(p.Width) + size_t(x)) * 4;
    ASSERT_LT(i + 3, p.Rgba.size());
    const int want = std::stoi(r[5], nullptr, 16);
    const int wr = (want >> 16) & 255, wg = (want >> 8) & 255, wb = want & 255;
    const bool same = std::abs(p.Rgba[i] - wr) <= kTolerance && std::abs(p.Rgba[i + 1] - wg) <= kTolerance &&
                      std::abs(p.Rgba[i + 2] - wb) <= kTolerance;
    if (same == !allowed.count(page + "\t" + r[1] + "\t" + r[2]))
      continue;
    char got[8];
    std::snprintf(got, sizeof got, "%02x%02x%02x", p.Rgba[i], p.Rgba[i + 1], p.Rgba[i + 2]);
    faults.push_back(page + " #" + r[1] + " " + r[2] + " (" + r[3] + "," + r[4] + "): want " + r[5] + " got " + got +
                     (same ? " (listed as a difference but equal)" : ""));
  }
  std::string text;
  for (const auto& f : faults)
    text += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences:\n" << text;
}

// Repainting a part of a page skips the boxes outside it: the pixels inside the part
// equal those of drawing everything.
TEST(VellomaPaintReference, RepaintingAnAreaChangesNoPixelInIt) {
  for (const auto& entry : std::filesystem::directory_iterator(kData / "pages")) {
    const std::string html = ReadAll(entry.path());
    for (const auto& [x, y, w, h] : {std::array<float, 4>{250, 150, 300, 200}, {455, 5, 40, 590}}) {
      TVellomaPosition area;
      area.Init(x, y, w, h);
      TRasterContainer whole, part;
      auto d1 = MakeDoc(html, &whole);
      auto d2 = MakeDoc(html, &part);
      ApplyDataScroll(*d1);
      ApplyDataScroll(*d2);
      whole.Paint(*d1, &area, false);
      part.Paint(*d2, &area, true);
      EXPECT_TRUE(whole.Raster.Rgba() == part.Raster.Rgba())
          << entry.path().filename() << " area " << x << "," << y << " " << w << "x" << h;
    }
  }
}

// Huge, negative and non-finite sizes, huge radii and dotted sides of huge boxes paint
// in bounded time and leave the canvas balanced.
TEST(VellomaPaintReference, HostileSizesPaintFinitely) {
  const std::string pages[] = {
      "<div style='border:1px dotted red;width:1e30px;height:1e30px;border-radius:1e30px'></div>",
      "<div style='border:3px dashed blue;height:1e7px;margin:-1e30px'></div><p style='opacity:0.5'>X</p>",
      "<div style='border-width:1e30px;border-style:double;width:-5px;padding:1e30px;overflow:hidden;"
      "border-radius:50%'><img src='200x100-ff0000.png' style='width:1e30px'></div>",
      "<div style='position:absolute;z-index:2147483647;left:-1e30px;width:1e30px;height:1e30px;background:red;"
      "opacity:0.001'><span style='position:relative;top:1e30px;border:1e30px groove'>X</span></div>",
  };
  for (const std::string& body : pages) {
    TRasterContainer container;
    auto doc = MakeDoc("<html><body>" + body + "</body></html>", &container);
    container.Paint(*doc);
    EXPECT_TRUE(container.Raster.StatusOk()) << body;
    EXPECT_EQ(container.Raster.OpenEntries(), 0u) << body;
  }
}

} // namespace
} // namespace lorimand

#endif
