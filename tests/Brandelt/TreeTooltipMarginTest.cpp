// A tooltip shows a cell's text whole when it is cut off as painted: inside
// the cell's content margin (OnBeforeCellPaint in cpmGetContentMargin mode),
// which the text's right and bottom edges must also leave room for.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct TooltipCase {
  const char* Name;
  const char* Text;
  int32_t Margin;  // taken off the cell on every side
  bool Shown;
};

TEST(TreeTooltipMargin, TheCutTestCountsTheContentMargin) {
  // One 100 px column; the text starts at 22 (Margin 4 + Indent 18) and is
  // 8 + 7 px per character wide.
  const TooltipCase cases[] = {
      {"fits without a margin", "Abcdefgh", 0, false},
      {"cut by the margin", "Abcdefgh", 10, true},
      {"short enough for the margin", "Abc", 10, false},
      {"cut anyway", "Abcdefghijklm", 0, true},
  };
  for (const TooltipCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, 100};
    TTextTree t{p};
    t.AddColumns({100, 100});
    t.Build(c.Text);
    t.UpdateScrollBars(true);
    t.SetHintMode(hmTooltip);
    int asked = 0;
    if (c.Margin > 0)
      t.OnBeforeCellPaint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TVTCellPaintMode mode,
                                const TRect&, TRect& content) {
        if (mode != cpmGetContentMargin) return;
        ++asked;
        content.Left += c.Margin;
        content.Right -= c.Margin;
        content.Top += c.Margin / 5;
        content.Bottom -= c.Margin / 5;
      };
    TBaseVirtualTree::THintRequest request;
    request.CursorPos = TPoint{40, 10};
    const bool shown = t.GetHint(request);
    EXPECT_EQ(shown, c.Shown);
    if (c.Margin > 0) {
      EXPECT_GT(asked, 0);
    }
    if (shown) {
      EXPECT_EQ(request.HintText, c.Text);
      // The tooltip lies over the text inside the margin.
      EXPECT_EQ(request.CursorRect.Left, 22 + c.Margin);
    }
    t.OnBeforeCellPaint = nullptr;
  }
}

}  // namespace
}  // namespace lorimand::test
