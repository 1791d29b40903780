#pragma once
// Layout against headless Chromium, shared by the reference tests: for every page of
// tests/Velloma/data/<folder>/pages, laid out in an 800 px window with the square test
// font, the border box of every element must equal Chromium's getBoundingClientRect
// within 0.5 px, and the element at every point of a grid must equal Chromium's
// elementFromPoint (<folder>/chromium-*.txt, written by tools/layout-chromium.mjs),
// apart from the cases listed with their reasons in <folder>/differences.txt. Boxes
// marked data-scroll="x,y" are scrolled there first on both sides, and the boxes
// inside them compare where they are shown.

#include "LayoutTestSupport.h"
#include "ReferenceFiles.h"
#include "Velloma/Paint/Velloma.Painting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lorimand {

inline std::filesystem::path ReferenceFolder(const std::string& folder) {
  return std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data" / folder;
}
inline const size_t kReportLimit = getenv("REPORT_ALL") ? 100000 : 60;

// "page TAB what" lines (what: an element index, or "hit x y").
inline std::set<std::string> Differences(const std::filesystem::path& kData) {
  std::set<std::string> out;
  for (const auto& row : ReadTable(kData / "differences.txt"))
    if (row.size() >= 2)
      out.insert(row[0] + "\t" + row[1]);
  return out;
}

struct TLaidOut {
  TSquareFontContainer Container;
  std::unique_ptr<TVellomaDocument> Doc;
  std::vector<TVellomaElement*> Elements;
};

inline std::unique_ptr<TLaidOut> LayOut(const std::filesystem::path& kData, const std::string& page) {
  auto l = std::make_unique<TLaidOut>();
  l->Doc = MakeDoc(ReadAll(kData / "pages" / (page + ".html")), &l->Container);
  l->Doc->Render(800);
  TagElements(l->Doc->Root(), l->Elements);
  for (TVellomaElement* e : l->Elements) {
    const std::string value = e->GetAttribute("data-scroll", "");
    const size_t comma = value.find(',');
    TVellomaRenderItem* box = e->FirstRenderItem();
    if (comma != std::string::npos && box && box->ScrollView)
      box->ScrollView->SetScroll(std::stof(value.substr(0, comma)), std::stof(value.substr(comma + 1)));
  }
  return l;
}

// The border box of an element where it is shown: moved by the scrolling boxes
// around it.
inline TVellomaPosition ShownBoundingBox(const TVellomaElement* e) {
  TVellomaPosition r = BoundingBox(e);
  if (const TVellomaRenderItem* b = e ? e->FirstRenderItem() : nullptr) {
    float dx = 0, dy = 0;
    VellomaScrollShift(*b, dx, dy);
    r.X -= dx;
    r.Y -= dy;
  }
  return r;
}

// Every border box of the folder's pages against Chromium's.
inline void ExpectBoxesEqualChromium(const std::string& folder, size_t minCompared) {
  const std::filesystem::path kData = ReferenceFolder(folder);
  const auto rows = ReadTable(kData / "chromium-boxes.txt");
  ASSERT_FALSE(rows.empty());
  const auto allowed = Differences(kData);
  std::map<std::string, std::unique_ptr<TLaidOut>> pages;
  std::vector<std::string> faults;
  size_t compared = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 7u);
    auto& l = pages[r[0]];
    if (!l)
      l = LayOut(kData, r[0]);
    const size_t i = std::stoul(r[1]);
    if (i >= l->Elements.size() || l->Elements[i]->TagName() != r[2]) {
      faults.push_back(r[0] + " " + r[1] + ": element " + r[2] + " not matched");
      continue;
    }
    const TVellomaPosition ours = ShownBoundingBox(l->Elements[i]);
    const double want[4] = {std::stod(r[3]), std::stod(r[4]), std::stod(r[5]), std::stod(r[6])};
    const double got[4] = {ours.X, ours.Y, ours.Width, ours.Height};
    bool same = true;
    for (int k = 0; k < 4; ++k)
      same = same && std::fabs(want[k] - got[k]) <= 0.5;
    const bool listed = allowed.count(r[0] + "\t" + r[1]) > 0;
    ++compared;
    if (same == listed) {
      std::ostringstream s;
      s << r[0] << " " << r[1] << " <" << r[2] << "> " << (listed ? "listed as a difference but equal: " : "")
        << "want " << want[0] << "," << want[1] << " " << want[2] << "x" << want[3] << " got " << got[0] << ","
        << got[1] << " " << got[2] << "x" << got[3];
      faults.push_back(s.str());
    }
  }
  EXPECT_GT(compared, minCompared);
  std::string report;
  for (size_t k = 0; k < faults.size() && k < kReportLimit; ++k)
    report += faults[k] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences:\n" << report;
}

// The element at every point of the grid against Chromium's.
inline void ExpectHitsEqualChromium(const std::string& folder) {
  const std::filesystem::path kData = ReferenceFolder(folder);
  const auto rows = ReadTable(kData / "chromium-hits.txt");
  ASSERT_FALSE(rows.empty());
  const auto allowed = Differences(kData);
  std::map<std::string, std::unique_ptr<TLaidOut>> pages;
  std::vector<std::string> faults;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u);
    auto& l = pages[r[0]];
    if (!l)
      l = LayOut(kData, r[0]);
    const float x = std::stof(r[1]), y = std::stof(r[2]);
    const long want = std::stol(r[3]);
    TVellomaElement* e = l->Doc->RootRender() ? VellomaElementAtPoint(*l->Doc->RootRender(), x, y) : nullptr;
    long got = -1;
    for (size_t k = 0; k < l->Elements.size(); ++k)
      if (l->Elements[k] == e)
        got = static_cast<long>(k);
    const bool listed = allowed.count(r[0] + "\thit " + r[1] + " " + r[2]) > 0;
    if ((want == got) == listed)
      faults.push_back(r[0] + " hit " + r[1] + " " + r[2] + ": want " + std::to_string(want) + " got " +
                       std::to_string(got) + (listed ? " (listed)" : ""));
  }
  std::string report;
  for (size_t k = 0; k < faults.size() && k < kReportLimit; ++k)
    report += faults[k] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences:\n" << report;
}

} // namespace lorimand
