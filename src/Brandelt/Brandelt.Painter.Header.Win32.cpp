// The tree's header strip: the background, the group band and one cell per
// visible column with its face or edges, caption, sort glyph and drop mark,
// painted off screen and copied to the window.
//
// Part of the tree's painter (Brandelt.Painter.h); it reads the header's model
// and never changes it.

#include "Brandelt/Brandelt.Painter.h"

#include <uxtheme.h>
#include <vsstyle.h>

#include <array>

#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Painter.Internal.h"
#include "Brandelt/Brandelt.Rendering.h"

namespace lorimand {

void TTreePainter::DrawHeaderFace(HDC DC, int32_t State, const RECT& R) {
  const int32_t w = R.right - R.left, h = R.bottom - R.top;
  constexpr int32_t faceWidth = THeaderFaces::Width, end = THeaderFaces::End;
  if (!FHeaderFaces) FHeaderFaces = std::make_unique<THeaderFaces>();
  THeaderFaces& faces = *FHeaderFaces;
  const uint64_t identity = TreeThemeIdentity(TTreeThemedPart::Header);
  if (w < 2 * end || h <= 0 || State < 0 || State >= static_cast<int32_t>(faces.Faces.size()) || !faces.DC) {
    DrawTreeThemedPart(DC, TTreeThemedPart::Header, HP_HEADERITEM, State, {R.left, R.top, R.right, R.bottom});
    return;
  }
  if (faces.Identity != identity || faces.Height != h) {
    faces.Clear();
    faces.Identity = identity;
    faces.Height = h;
  }
  HBITMAP& face = faces.Faces[static_cast<size_t>(State)];
  if (!face) {
    void* bits = nullptr;
    face = CreateTopDownDib(faces.DC, faceWidth, h, bits).release();
    if (!face) {
      DrawTreeThemedPart(DC, TTreeThemedPart::Header, HP_HEADERITEM, State, {R.left, R.top, R.right, R.bottom});
      return;
    }
    HGDIOBJ old = SelectObject(faces.DC, face);
    DrawTreeThemedPart(faces.DC, TTreeThemedPart::Header, HP_HEADERITEM, State, {0, 0, faceWidth, h});
    SelectObject(faces.DC, old);
  }
  HGDIOBJ old = SelectObject(faces.DC, face);
  BitBlt(DC, R.left, R.top, end, h, faces.DC, 0, 0, SRCCOPY);
  const int oldMode = SetStretchBltMode(DC, COLORONCOLOR);
  StretchBlt(DC, R.left + end, R.top, w - 2 * end, h, faces.DC, end, 0, faceWidth - 2 * end, h, SRCCOPY);
  SetStretchBltMode(DC, oldMode);
  BitBlt(DC, R.right - end, R.top, end, h, faces.DC, faceWidth - end, 0, SRCCOPY);
  SelectObject(faces.DC, old);
}

namespace {

// The header font in bold, for the group band's texts.
struct TBoldFont {
  HFONT Handle = nullptr;
  explicit TBoldFont(HFONT font) {
    LOGFONTW lf{};
    if (font && GetObjectW(font, sizeof(lf), &lf)) {
      lf.lfWeight = FW_BOLD;
      Handle = CreateFontIndirectW(&lf);
    }
  }
  ~TBoldFont() {
    if (Handle) DeleteObject(Handle);
  }
  TBoldFont(const TBoldFont&) = delete;
  TBoldFont& operator=(const TBoldFont&) = delete;
};

}  // namespace

void TTreePainter::PaintHeader(HDC DC, const TRect& R, const TTreePaintEnvironment& Env) {
  TRect header = FTree.Header().HeaderRect();
  if (R.IsEmpty() || header.IsEmpty()) return;
  header.Right = std::max(header.Right, R.Right);  // the strip continues over the scroll bar
  // The whole strip off screen, then copied: the header never flickers.
  HDC memory = CreateCompatibleDC(DC);
  const int32_t stripWidth = std::max<int32_t>(1, header.Width()), stripHeight = std::max<int32_t>(1, header.Height());
  void* bits = nullptr;
  HBITMAP bitmap = CreateTopDownDib(DC, stripWidth, stripHeight, bits).release();
  if (!bitmap) {
    DeleteDC(memory);
    return;
  }
  const TDibRows rows{static_cast<uint8_t*>(bits), stripWidth, stripHeight};
  std::vector<TDeferredText> texts;
  std::vector<TDeferredText>* deferred = Env.RightToLeft ? &texts : nullptr;
  auto drawText = [&](std::string_view text, const RECT& box, UINT format) {
    DrawOrDefer(memory, deferred, Wide(text), box, format);
  };
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  SelectObject(memory, Env.Font);
  SetBkMode(memory, TRANSPARENT);
  TVTHeader& model = FTree.Header();
  TVirtualTreeColumns& columns = model.Columns();
  // Visual styles when the tree uses them and the system has the header's; plain edges otherwise.
  // Through the class library's theme table, which a dark mode replaces.
  const bool themed =
      FTree.TreeStates().Contains(tsUseThemes) && TreeThemeAvailable(TTreeThemedPart::Header);
  const RECT strip{0, 0, header.Width(), header.Height()};
  if (themed) DrawHeaderFace(memory, HIS_NORMAL, strip);
  else FillSolid(memory, strip, Env.HeaderColor);
  const int32_t spacing = Scaled(3, Env.PixelsPerInch);
  const int32_t margin = Scaled(4, Env.PixelsPerInch);
  const TColumnIndex last = columns.GetLastVisibleColumn();
  const int32_t fixedWidth = columns.GetVisibleFixedWidth();
  const bool enabledTree = Env.Enabled;
  // One cell face: themed by state, or filled and edged by the header's style.
  auto face = [&](RECT r, bool hot, bool pressed, bool sorted, bool rightEdge) {
    if (themed) {
      DrawHeaderFace(memory, HeaderItemThemeState(hot, pressed, sorted), r);
      return;
    }
    FillSolid(memory, r, Env.HeaderColor);
    const THeaderEdge e = HeaderCellEdge(model.Style(), pressed, hot, rightEdge);
    if (e.Edge) DrawEdge(memory, &r, e.Edge, e.Flags);
  };

  // The group band: one face over the upper half per run of columns with one group text.
  int32_t cellTop = 0;
  if (columns.HasGroupBand()) {
    cellTop = header.Height() / 2;
    const TBoldFont bold(Env.Font);
    const int saved = SaveDC(memory);
    if (bold.Handle) SelectObject(memory, bold.Handle);
    SetTextColor(memory, Env.HeaderTextColor);
    for (const TVirtualTreeColumns::TGroupBand& band : columns.GroupBands()) {
      const int32_t shift = band.Left < fixedWidth ? 0 : FTree.EffectiveOffsetX();
      RECT r{band.Left - shift, 0, band.Right - shift, cellTop};
      if (r.right <= R.Left || r.left >= R.Right) continue;
      face(r, false, false, false, true);
      InflateRect(&r, -2, -2);
      drawText(band.Text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    RestoreDC(memory, saved);
  }

  // The scrolled columns first, clipped right of the fixed ones; then the fixed ones, unscrolled.
  std::vector<TColumnIndex> order;
  for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c))
    if (!columns[c]->Fixed()) order.push_back(c);
  const size_t scrolled = order.size();
  for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c))
    if (columns[c]->Fixed()) order.push_back(c);
  const int saved = SaveDC(memory);
  if (fixedWidth > 0) IntersectClipRect(memory, fixedWidth, 0, header.Width(), header.Height());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == scrolled) {
      RestoreDC(memory, saved);
      SelectObject(memory, Env.Font);
      SetBkMode(memory, TRANSPARENT);
    }
    const TColumnIndex c = order[i];
    TVirtualTreeColumn* column = columns[c];
    const int32_t shift = column->Fixed() ? 0 : FTree.EffectiveOffsetX();
    RECT cell{column->Left() - shift, cellTop, column->Left() + column->Width() - shift, header.Height()};
    if (cell.right <= R.Left || cell.left >= R.Right) continue;
    const bool enabled = enabledTree && column->Options().Contains(coEnabled);
    const bool down = columns.DownIndex == c;
    const bool hover = columns.HoverIndex == c && model.Options().Contains(hoHotTrack) &&
                       column->Options().Contains(coEnabled) && model.State() != TVTHeader::hsDragging;
    const bool sorted = model.Options().Contains(hoShowSortGlyphs) && model.SortColumn() == c &&
                        model.SortDirection() != sdNone;
    face(cell, hover && (themed || column->Options().Contains(coAllowClick)), down, sorted, c != last);
    RECT inner = cell;
    InflateRect(&inner, -2, -2);
    if (down) OffsetRect(&inner, 1, 1);
    RECT text = inner;
    text.left += margin;
    text.right -= margin;
    if (sorted) {
      // The sort glyph's box: 11 x 9, from 29 to 18 pixels left of the cell's right edge.
      const int32_t top = (inner.top + inner.bottom - 9) / 2;
      const RECT box{inner.right - 29, top, inner.right - 18, top + 9};
      FRenderer->DrawSortGlyph(memory, box, model.SortDirection() == sdDescending);
      text.right = std::min<LONG>(text.right, box.left - spacing);
    }
    // A dragged column's drop mark on the column it would land beside.
    if (model.DropTarget() == c && model.DragIndex() != c && column->Options().Contains(coShowDropMark)) {
      const bool left = model.DropBefore();
      FRenderer->DrawHeaderDropMark(memory, ToRECT(HeaderDropMarkRect(ToTRect(cell), left)), left);
    }
    std::string caption = column->Text();
    const int32_t available = text.right - text.left;
    auto measure = [&](std::string_view s) {
      const std::wstring wide = Wide(s);
      SIZE size{};
      GetTextExtentPoint32W(memory, wide.c_str(), static_cast<int>(wide.size()), &size);
      return static_cast<int32_t>(size.cx);
    };
    if (measure(caption) > available) caption = ShortenString(caption, available, 0, measure);
    const UINT align = column->Alignment() == taRightJustify ? DT_RIGHT
                       : column->Alignment() == taCenter     ? DT_CENTER
                                                             : DT_LEFT;
    const UINT format = align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    if (enabled) {
      SetTextColor(memory, hover ? Env.ResolveColor(FTree.Colors().Get(TVTColors::HeaderHotColor)) : Env.HeaderTextColor);
      drawText(caption, text, format);
    } else {
      // Disabled: embossed, once 1 px down and right in the highlight colour, then in place in the shadow colour.
      RECT shadow = text;
      OffsetRect(&shadow, 1, 1);
      SetTextColor(memory, GetSysColor(COLOR_BTNHIGHLIGHT));
      drawText(caption, shadow, format);
      SetTextColor(memory, GetSysColor(COLOR_BTNSHADOW));
      drawText(caption, text, format);
    }
  }
  if (order.size() == scrolled) RestoreDC(memory, saved);
  if (Env.RightToLeft) {
    // Mirrored: client x lands at MirrorRight - 1 - x, the bitmap's column j holds x = width - 1 - j.
    MirrorAndDrawTexts(memory, rows, rows.Height, 0, rows.Width, texts);
    BitBlt(DC, Env.MirrorRight - R.Right, R.Top, R.Width(), R.Height(), memory, rows.Width - R.Right, R.Top - header.Top,
           SRCCOPY);
  } else {
    BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), memory, R.Left - header.Left, R.Top - header.Top, SRCCOPY);
  }
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace lorimand
