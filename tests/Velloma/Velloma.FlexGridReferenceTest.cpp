// Flex and grid layout against headless Chromium: for every page of
// data/flexgrid/pages, laid out in an 800 px window with the square test font, the
// border box of every element must equal Chromium's getBoundingClientRect within
// 0.5 px, and the element at every point of a grid must equal Chromium's
// elementFromPoint (data/flexgrid/chromium-*.txt, written by
// `node tools/layout-chromium.mjs tests/Velloma/data/flexgrid`), apart from the cases
// listed with their reasons in data/flexgrid/differences.txt.

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lorimand {
namespace {

const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/flexgrid";
// Only the presence of REPORT_ALL counts, so even an empty value lifts the limit. The limit cuts
// the printed lines alone; the total in the failure message still counts every fault.
const size_t kReportLimit = getenv("REPORT_ALL") ? 100000 : 60;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits each line at tabs without trimming. Since std::getline yields no cell after a final tab,
// "a TAB b TAB" gives two cells, which matters to the tests' exact size checks.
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

// "page TAB what" lines (what: an element index, or "hit x y").
std::set<std::string> Differences() {
  std::set<std::string> out;
  // Keys are rebuilt as page, tab, what, which is the form both tests look up; cells after the
  // second are ignored.
  for (const auto& row : ReadTable(kData / "differences.txt"))
    if (row.size() >= 2)
      out.insert(row[0] + "\t" + row[1]);
  return out;
}

// Container is declared before Doc, so the document is destroyed first, while the container it was
// given a pointer to still exists.
struct TLaidOut {
  TSquareFontContainer Container;
  std::unique_ptr<TVellomaDocument> Doc;
  std::vector<TVellomaElement*> Elements;
};

// The result lives on the heap so that &l->Container stays valid while the pointer is moved into a
// test's map.
std::unique_ptr<TLaidOut> LayOut(const std::string& page) {
  auto l = std::make_unique<TLaidOut>();
  l->Doc = MakeDoc(ReadAll(kData / "pages" / (page + ".html")), &l->Container);
  l->Doc->Render(800);
  TagElements(l->Doc->Root(), l->Elements);
  return l;
}

TEST(VellomaFlexGridReference, BorderBoxesEqualChromium) {
  const auto rows = ReadTable(kData / "chromium-boxes.txt");
  ASSERT_FALSE(rows.empty());
  const auto allowed = Differences();
  std::map<std::string, std::unique_ptr<TLaidOut>> pages;
  std::vector<std::string> faults;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 7u);
    // operator[] makes a null entry for a page seen for the first time, so each page is laid out
    // once however many rows it has.
    auto& l = pages[r[0]];
    if (!l)
      l = LayOut(r[0]);
    const size_t i = std::stoul(r[1]);
    // A wrong index or tag means the numbering no longer agrees with the reference, so it is a
    // fault even when the element is listed in differences.txt.
    if (i >= l->Elements.size() || l->Elements[i]->TagName() != r[2]) {
      faults.push_back(r[0] + " " + r[1] + ": element " + r[2] + " not matched");
      continue;
    }
    const TVellomaPosition ours = BoundingBox(l->Elements[i]);
    const double want[4] = {std::stod(r[3]), std::stod(r[4]), std::stod(r[5]), std::stod(r[6])};
    const double got[4] = {ours.X, ours.Y, ours.Width, ours.Height};
    bool same = true;
    for (int k = 0; k < 4; ++k)
      same = same && std::fabs(want[k] - got[k]) <= 0.5;
    const bool listed = allowed.count(r[0] + "\t" + r[1]) > 0;
    // Equality of the two flags catches both errors: a difference that is not listed (false,
    // false) and a listed one that has gone away (true, true), so the list cannot become stale.
    if (same == listed) {
      std::ostringstream s;
      s << r[0] << " " << r[1] << " <" << r[2] << "> " << (listed ? "listed as a difference but equal: " : "")
        << "want " << want[0] << "," << want[1] << " " << want[2] << "x" << want[3] << " got " << got[0] << ","
        << got[1] << " " << got[2] << "x" << got[3];
      faults.push_back(s.str());
    }
  }
  std::string report;
  for (size_t k = 0; k < faults.size() && k < kReportLimit; ++k)
    report += faults[k] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences:\n" << report;
}

TEST(VellomaFlexGridReference, ElementAtPointEqualsChromium) {
  const auto rows = ReadTable(kData / "chromium-hits.txt");
  ASSERT_FALSE(rows.empty());
  const auto allowed = Differences();
  std::map<std::string, std::unique_ptr<TLaidOut>> pages;
  std::vector<std::string> faults;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u);
    auto& l = pages[r[0]];
    if (!l)
      l = LayOut(r[0]);
    const float x = std::stof(r[1]), y = std::stof(r[2]);
    const long want = std::stol(r[3]);
    TVellomaElement* e = l->Doc->RootRender() ? VellomaElementAtPoint(*l->Doc->RootRender(), x, y) : nullptr;
    // Stays -1 when there is no element at the point or when the one found is not in Elements.
    long got = -1;
    for (size_t k = 0; k < l->Elements.size(); ++k)
      if (l->Elements[k] == e)
        got = static_cast<long>(k);
    // The key uses the coordinates as text, so "10" in one file does not match "10.0" in the
    // other.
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

} // namespace
} // namespace lorimand
