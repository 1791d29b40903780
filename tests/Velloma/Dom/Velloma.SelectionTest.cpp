// Text selection: drags across words, paragraphs, list items, hidden text, breaks and
// preformatted text must select what headless Chromium's Selection.toString() gives
// for the same drag with the same square font (data/input/chromium-selection.txt,
// written by tools/input-chromium.mjs); then the cases a browser does not show: order
// after the page was edited, double-click and element-wise drags, Select All, the
// ranges a text run paints.

#include "InputTestSupport.h"
#include "ReferenceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lorimand {
namespace {

const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/input";

// A JSON string literal (as JSON.stringify writes it) to UTF-8.
std::string JsonString(std::string_view q) {
  std::string out;
  if (q.size() < 2 || q.front() != '"' || q.back() != '"')
    throw std::runtime_error("not a JSON string");
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    const char c = q[++i];
    switch (c) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case 'r': out += '\r'; break;
    case 'u': {
      const uint32_t cp = static_cast<uint32_t>(std::stoul(std::string(q.substr(i + 1, 4)), nullptr, 16));
      i += 4;
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      break;
    }
    default: out += c; break;
    }
  }
  return out;
}

std::string Select(TInputPage& page, float x1, float y1, float x2, float y2) {
  page.Doc->BeginSelection(x1, y1);
  page.Doc->ExtendSelection(x2, y2);
  page.Doc->EndSelection();
  return page.Doc->GetSelectedText();
}

TEST(VellomaSelection, DragsSelectWhatChromiumSelects) {
  std::ifstream in(kData / "chromium-selection.txt");
  std::map<std::string, std::unique_ptr<TInputPage>> pages;
  std::string line;
  size_t compared = 0;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string page, x1, y1, x2, y2, text;
    std::getline(s, page, '\t');
    std::getline(s, x1, '\t');
    std::getline(s, y1, '\t');
    std::getline(s, x2, '\t');
    std::getline(s, y2, '\t');
    std::getline(s, text);
    auto& p = pages[page];
    if (!p)
      p = std::make_unique<TInputPage>(ReadAll(kData / "pages" / (page + ".html")));
    const std::string want = JsonString(text);
    EXPECT_EQ(Select(*p, std::stof(x1), std::stof(y1), std::stof(x2), std::stof(y2)), want)
        << page << " drag " << x1 << "," << y1 << " to " << x2 << "," << y2;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

TEST(VellomaSelection, BackwardDragEqualsForwardDrag) {
  TInputPage page(ReadAll(kData / "pages/selection.html"));
  const TVellomaPosition a = BoundingBox(page.ById("l1")), b = BoundingBox(page.ById("p1"));
  const std::string forward = Select(page, b.X + 43, b.Y + 5, a.X + 43, a.Y + 5);
  EXPECT_EQ(forward, "rst paragraph with inner words inside\n\nSecond one\n\nap");
  EXPECT_EQ(Select(page, a.X + 43, a.Y + 5, b.X + 43, b.Y + 5), forward);
}

// Runs made after the page was loaded sit before older runs in the tree but after
// them in creation order: the selection follows the tree.
TEST(VellomaSelection, FollowsTheTreeAfterTheContentWasReplaced) {
  TInputPage page("<body style='margin:0;font:20px serif'><p id=a>alpha</p><p id=b>beta</p></body>");
  page.Doc->SetInnerHtml(page.ById("a"), "gamma <i>delta</i>");
  page.Doc->Render(800);
  const TVellomaPosition a = BoundingBox(page.ById("a")), b = BoundingBox(page.ById("b"));
  EXPECT_EQ(Select(page, a.X + 3, a.Y + 5, b.X + 83, b.Y + 5), "gamma delta\n\nbeta");
  EXPECT_EQ(Select(page, b.X + 43, b.Y + 5, a.X + 143, a.Y + 5), "elta\n\nbe");
}

TEST(VellomaSelection, RangesOfRunsForPainting) {
  TInputPage page("<body style='margin:0;font:20px serif'><p id=a>abcdefgh ij</p><p>kl</p></body>");
  const TVellomaPosition a = BoundingBox(page.ById("a"));
  Select(page, a.X + 43, a.Y + 5, a.X + 103, a.Y + 5);
  TVellomaElement* run = page.ById("a")->Children().front();
  size_t s = 9, e = 9;
  ASSERT_TRUE(page.Doc->GetSelectionRange(run, s, e));
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(e, 5u);
  EXPECT_FALSE(page.Doc->GetSelectionRange(page.ById("a")->Children().back(), s, e));
  // A drag that does not move selects nothing.
  page.Doc->BeginSelection(a.X + 43, a.Y + 5);
  page.Doc->ExtendSelection(a.X + 43, a.Y + 5);
  EXPECT_FALSE(page.Doc->HasSelection());
  EXPECT_FALSE(page.Doc->GetSelectionRange(run, s, e));
}

TEST(VellomaSelection, DoubleClickAndElementDrag) {
  TInputPage page("<body style='margin:0;font:20px serif'><p id=a>one two  three</p><p id=b>four</p></body>");
  const TVellomaPosition a = BoundingBox(page.ById("a")), b = BoundingBox(page.ById("b"));
  // On the space between one and two: nothing.
  EXPECT_FALSE(page.Doc->SelectElementAt(a.X + 70, a.Y + 5));
  EXPECT_TRUE(page.Doc->SelectElementAt(a.X + 90, a.Y + 5));
  EXPECT_EQ(page.Doc->GetSelectedText(), "two");
  EXPECT_TRUE(page.Doc->ExtendSelectionByElement(b.X + 10, b.Y + 5));
  EXPECT_EQ(page.Doc->GetSelectedText(), "two three\n\nfour");
  EXPECT_TRUE(page.Doc->ExtendSelectionByElement(a.X + 10, a.Y + 5));
  EXPECT_EQ(page.Doc->GetSelectedText(), "one two");
  page.Doc->EndSelection();
  EXPECT_FALSE(page.Doc->Selecting());
  EXPECT_TRUE(page.Doc->HasSelection());
}

TEST(VellomaSelection, SelectAllAndClear) {
  TInputPage one("<body><p>single</p></body>");
  one.Doc->SelectAll();
  // One text run is still a whole page to select.
  EXPECT_EQ(one.Doc->GetSelectedText(), "single");
  TInputPage page("<body><h1>Title</h1><p>Some <b>bold</b> text</p><p style='display:none'>gone</p>"
                  "<ul><li>x</li><li>y</li></ul></body>");
  page.Doc->SelectAll();
  EXPECT_EQ(page.Doc->GetSelectedText(), "Title\n\nSome bold text\n\nx\ny");
  page.Doc->ClearSelection();
  EXPECT_FALSE(page.Doc->HasSelection());
  EXPECT_EQ(page.Doc->GetSelectedText(), "");
  // The quotes of q are generated content, which Chromium does not select either.
  TInputPage quoted("<body><p>say <q>hi</q></p></body>");
  quoted.Doc->SelectAll();
  EXPECT_EQ(quoted.Doc->GetSelectedText(), "say hi");
  TInputPage empty("<body></body>");
  empty.Doc->SelectAll();
  EXPECT_FALSE(empty.Doc->HasSelection());
}

// As innerText: cells of a row are separated by tabs, rows by line feeds.
TEST(VellomaSelection, TableCellsAndRows) {
  TInputPage page("<body><table><tr><td>cell one</td><td> cell two </td></tr><tr><td>cell three</td></tr></table></body>");
  page.Doc->SelectAll();
  EXPECT_EQ(page.Doc->GetSelectedText(), "cell one\tcell two\ncell three");
}

TEST(VellomaSelection, RemovingSelectedTextDropsTheSelection) {
  TInputPage page("<body><p id=a>alpha</p><p id=b>beta</p></body>");
  page.Doc->SelectAll();
  ASSERT_TRUE(page.Doc->HasSelection());
  page.Doc->RemoveElement(page.ById("b"));
  EXPECT_FALSE(page.Doc->HasSelection());
  EXPECT_EQ(page.Doc->GetSelectedText(), "");
}

} // namespace
} // namespace lorimand
