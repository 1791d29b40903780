// The pure computations of a header cell: wrapping a caption into lines and
// placing glyph, sort glyph and caption in the cell.
//
// Measures through the caller's function and never draws.

#include "Brandelt/Brandelt.Paint.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace lorimand {

namespace {

// Byte offsets of the code points of UTF-8 text, with its length at the end.
// Stray continuation bytes at the start belong to a first character of their
// own, so a non-empty text always has one.
std::vector<size_t> CodePointStarts(std::string_view S) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < S.size(); ++i)
    if (i == 0 || (static_cast<unsigned char>(S[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(S.size());
  return starts;
}

}  // namespace

std::string WrapHeaderCaption(std::string_view Caption, int32_t Width, bool RightToLeft, const TMeasureText& Measure) {
  std::deque<std::string> words;
  for (size_t start = 0; start <= Caption.size();) {
    const size_t end = std::min(Caption.find(' ', start), Caption.size());
    if (end > start) words.emplace_back(Caption.substr(start, end - start));
    start = end + 1;
  }
  if (RightToLeft) std::reverse(words.begin(), words.end());
  std::vector<std::string> lines;
  std::string line;
  while (!words.empty()) {
    std::string word = std::move(words.front());
    words.pop_front();
    std::string candidate = line.empty() ? word : line + " " + word;
    if (Measure(candidate).cx <= Width) {
      line = std::move(candidate);
      continue;
    }
    if (!line.empty()) {
      // The word starts the next line.
      lines.push_back(std::move(line));
      line.clear();
      words.push_front(std::move(word));
      continue;
    }
    // A word wider than a line: its longest leading part that fits stays
    // (of two characters or more, one at the least), the rest goes on. A
    // longer part is never narrower, so halving the range finds it.
    const std::vector<size_t> starts = CodePointStarts(word);
    const size_t count = starts.size() - 1;
    size_t keep = 1;
    for (size_t lo = 2, hi = count - 1; count >= 3 && lo <= hi;) {
      const size_t n = lo + (hi - lo) / 2;
      if (Measure(std::string_view(word).substr(0, starts[n])).cx <= Width) {
        keep = n;
        lo = n + 1;
      } else {
        hi = n - 1;
      }
    }
    lines.push_back(word.substr(0, starts[keep]));
    if (keep < count) words.push_front(word.substr(starts[keep]));
  }
  if (!line.empty()) lines.push_back(std::move(line));
  std::string result;
  for (const std::string& l : lines) {
    if (!result.empty()) result += "\r\n";
    result += l;
  }
  return result;
}

THeaderLayout LayoutHeaderCell(const THeaderLayoutInput& In) {
  THeaderLayout out;
  const bool glyph = In.Glyph.cx > 0 && In.Glyph.cy > 0;
  if (!In.HasCaption && !glyph && !In.SortGlyph) return out;
  // The alignment reads mirrored in right-to-left reading.
  TAlignment a = In.Alignment;
  if (In.RightToLeft && a != taCenter) a = a == taLeftJustify ? taRightJustify : taLeftJustify;
  const TSize g = glyph ? In.Glyph : TSize{};
  const TSize s = In.SortGlyph ? HeaderSortGlyphSize : TSize{};
  const TSize t = In.HasCaption ? In.Caption : TSize{};
  const int32_t e = In.HasCaption ? In.Spacing : 0;  // the gap beside the caption
  const int32_t cw = In.Width, ch = In.Height, m = In.Margin, sp = In.Spacing;
  const bool side = In.Layout == blGlyphLeft || In.Layout == blGlyphRight || !glyph;
  TPoint gp, sg{0, (ch - s.cy) / 2}, cp;

  if (!In.HasCaption && !glyph) {
    // Only the sort glyph: centred.
    sg.X = (cw - s.cx) / 2;
  } else {
    // Vertically.
    if (side) {
      gp.Y = (ch - g.cy) / 2;
      cp.Y = std::max(-5, (ch - t.cy) / 2);
    } else {
      const int32_t f = (ch - g.cy - t.cy - sp) / 2;
      if (In.Layout == blGlyphTop) {
        gp.Y = f;
        cp.Y = f + g.cy + sp;
      } else {
        cp.Y = f;
        gp.Y = f + t.cy + sp;
      }
    }
    // Horizontally.
    int32_t groupLeft = 0, groupRight = 0;
    switch (a) {
      case taLeftJustify: {
        int32_t x = m;
        if (In.RightToLeft && In.SortGlyph) {
          sg.X = x;
          x += s.cx + sp;
        }
        groupLeft = x;
        if (side) {
          if (glyph && In.Layout == blGlyphLeft) {
            gp.X = x;
            x += g.cx + sp;
          }
          cp.X = x;
          x += e + t.cx;
          if (glyph && In.Layout == blGlyphRight) {
            gp.X = x;
            x += g.cx;
          }
          groupRight = x;
        } else {
          cp.X = m;
          gp.X = std::max(m, (cw - g.cx) / 2);
          groupRight = std::max(cp.X + t.cx, gp.X + g.cx);
        }
        if (!In.RightToLeft && In.SortGlyph) sg.X = groupRight + sp;
        break;
      }
      case taCenter: {
        if (side) {
          groupLeft = (cw - g.cx - e - t.cx) / 2;
          if (In.Layout == blGlyphRight) {
            cp.X = groupLeft;
            gp.X = groupLeft + t.cx + e;
          } else {
            gp.X = groupLeft;
            cp.X = groupLeft + g.cx + e;
          }
          groupRight = groupLeft + g.cx + e + t.cx;
        } else {
          gp.X = (cw - g.cx) / 2;
          cp.X = (cw - t.cx) / 2 - (In.SortGlyph ? s.cx / 2 : 0);
          groupLeft = std::min(gp.X, cp.X);
          groupRight = std::max(gp.X + g.cx, cp.X + t.cx);
        }
        if (In.SortGlyph) sg.X = In.RightToLeft ? groupLeft - sp - s.cx : groupRight + sp;
        break;
      }
      case taRightJustify: {
        int32_t x = cw - m;
        if (!In.RightToLeft && In.SortGlyph) {
          x -= s.cx;
          sg.X = x;
          x -= sp;
        }
        if (side) {
          if (glyph && In.Layout == blGlyphRight) {
            x -= g.cx;
            gp.X = x;
            x -= e;
          }
          x -= t.cx;
          cp.X = x;
          if (glyph && In.Layout == blGlyphLeft) {
            x -= e + g.cx;  // the gap beside the caption (none without one)
            gp.X = x;
          }
          groupLeft = x;
        } else {
          cp.X = x - t.cx;
          gp.X = (cw - g.cx) / 2;
          if (gp.X + g.cx > x - sp) gp.X = x - sp - g.cx;
          groupLeft = std::min(cp.X, gp.X);
        }
        if (In.RightToLeft && In.SortGlyph) sg.X = groupLeft - sp - s.cx;
        break;
      }
    }
  }

  // Final limits.
  int32_t l = m, r = cw - m;
  if (In.SortGlyph) {
    if (!In.RightToLeft) {
      sg.X = r - s.cx;
      r -= s.cx + sp;
    }
    sg.X = std::max(sg.X, l);
    if (In.RightToLeft) l = std::max(l, sg.X + s.cx + sp);
  }
  if (glyph) {
    if (gp.X + g.cx > r) gp.X = r - g.cx;
    if (In.Layout == blGlyphRight) r = gp.X - sp;
    gp.X = std::max(gp.X, l);
    if (In.Layout == blGlyphLeft) l = gp.X + g.cx + sp;
    if (!In.KeepGlyphInPlace) gp.X -= 2;
  }
  if (!glyph) gp = TPoint{};
  TRect text{std::max(cp.X, l), cp.Y, cp.X + t.cx, cp.Y + t.cy};
  text.Right = std::min(text.Right, r);
  if (text.Right < text.Left) text.Right = text.Left;
  out.GlyphPos = gp;
  out.SortGlyphPos = sg;
  out.TextRect = text;
  return out;
}

}  // namespace lorimand
