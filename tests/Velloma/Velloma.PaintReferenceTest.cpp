// Painting against headless Chromium: every page of data/paint/pages is laid out and
// drawn on the raster canvas (800 x 600, square test font, solid test images), and
// the colours at the points of data/paint/chromium-colours.txt (box centres, border
// bands and chosen points, written by tools/paint-chromium.mjs from Chromium's
// screenshots) must equal Chromium's within a small tolerance, apart from the cases
// listed with their reasons in data/paint/differences.txt.

#ifdef LORIMAND_HAVE_CAIRO

#include "RasterTestSupport.h"

#include <gtest/gtest.h>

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

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<std::string>> ReadTable(const std::filesystem::path& p) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t'))
      cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

struct TPainted {
  std::vector<uint8_t> Rgba;
  int32_t Width = 0;
};

TPainted PaintPage(const std::string& page) {
  TRasterContainer container;
  auto doc = MakeDoc(ReadAll(kData / "pages" / (page + ".html")), &container);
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

} // namespace
} // namespace lorimand

#endif
