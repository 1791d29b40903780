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

#include "Brandelt/Brandelt.Canvas.h"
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

// What one header paint shares between its cells.
struct TTreePainter::THeaderPaint {
  THeaderPaint(HDC D, const TTreePaintEnvironment& E, TTreeCanvas& C) : DC(D), Env(E), Canvas(C) {}
  HDC DC = nullptr;
  const TTreePaintEnvironment& Env;
  TTreeCanvas& Canvas;
  TRect Header;  // the header's rectangle in client coordinates
  bool Themed = false;
  bool SimpleOwnerDraw = false;
  bool AdvancedOwnerDraw = false;
  TColumnIndex Last = InvalidColumn;
  // One cell face: themed by state, or filled and edged by the header's style.
  void Face(TTreePainter& Painter, RECT R, bool Hot, bool Pressed, bool Sorted, bool RightEdge) const {
    if (Themed) {
      Painter.DrawHeaderFace(DC, HeaderItemThemeState(Hot, Pressed, Sorted), R);
      return;
    }
    FillSolid(DC, R, Env.ResolveColor(Painter.FTree.Header().Background()));
    const THeaderEdge e = HeaderCellEdge(Painter.FTree.Header().Style(), Pressed, Hot, RightEdge);
    if (e.Edge) DrawEdge(DC, &R, e.Edge, e.Flags);
  }
  void Text(std::string_view Text, const RECT& Box, UINT Format) const { DrawTextUtf8(DC, Text, Box, Format); }
};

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
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  {
    TTreeCanvas canvas(memory);
    const HFONT captionFont = Env.HeaderFont ? Env.HeaderFont : Env.Font;
    canvas.PrepareFont(Env.HeaderTreeFont ? Env.HeaderTreeFont : Env.TreeFont, Env.HeaderTextColor);
    SelectObject(memory, captionFont);
    SetBkMode(memory, TRANSPARENT);
    TVTHeader& model = FTree.Header();
    TVirtualTreeColumns& columns = model.Columns();
    THeaderPaint h{memory, Env, canvas};
    h.Header = header;
    // Visual styles when the tree uses them and the system has the header's; plain edges otherwise.
    // Through the class library's theme table, which a dark mode replaces.
    h.Themed = FTree.TreeStates().Contains(tsUseThemes) && TreeThemeAvailable(TTreeThemedPart::Header);
    const bool ownerDraw = model.Options().Contains(hoOwnerDraw);
    h.AdvancedOwnerDraw = ownerDraw && FTree.OnAdvancedHeaderDraw && FTree.OnHeaderDrawQueryElements;
    h.SimpleOwnerDraw = ownerDraw && FTree.OnHeaderDraw && !h.AdvancedOwnerDraw;
    h.Last = columns.GetLastVisibleColumn();

    // The background of the whole strip: the owner's, or the header's colour (or the themed face).
    const RECT strip{0, 0, header.Width(), header.Height()};
    THeaderPaintElements elements;
    THeaderPaintInfo background;
    if (h.AdvancedOwnerDraw) {
      background.TargetCanvas = canvas.Get();
      background.PaintRectangle = ToTRect(strip);
      FTree.DoHeaderDrawQueryElements(background, elements);
    }
    if (elements.Contains(hpeBackground)) {
      const int saved = SaveDC(memory);
      FTree.DoAdvancedHeaderDraw(background, elements);
      RestoreDC(memory, saved);
    } else if (h.Themed) {
      DrawHeaderFace(memory, HIS_NORMAL, strip);
    } else {
      FillSolid(memory, strip, Env.ResolveColor(model.Background()));
    }
    const int32_t fixedWidth = columns.GetVisibleFixedWidth();

    // The group band: one face over the upper half per run of columns with one group text.
    int32_t cellTop = 0;
    if (columns.HasGroupBand()) {
      cellTop = header.Height() / 2;
      const TBoldFont bold(captionFont);
      const int saved = SaveDC(memory);
      if (bold.Handle) SelectObject(memory, bold.Handle);
      SetTextColor(memory, Env.HeaderTextColor);
      for (const TVirtualTreeColumns::TGroupBand& band : columns.GroupBands()) {
        const int32_t shift = band.Left < fixedWidth ? 0 : FTree.EffectiveOffsetX();
        RECT r{band.Left - shift, 0, band.Right - shift, cellTop};
        if (r.right <= R.Left || r.left >= R.Right) continue;
        h.Face(*this, r, false, false, false, true);
        InflateRect(&r, -2, -2);
        h.Text(band.Text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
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
    for (size_t i = 0; i < order.size(); ++i) {
      const TColumnIndex c = order[i];
      TVirtualTreeColumn* column = columns[c];
      const int32_t shift = column->Fixed() ? 0 : FTree.EffectiveOffsetX();
      const RECT cell{column->Left() - shift, cellTop, column->Left() + column->Width() - shift, header.Height()};
      if (cell.right <= R.Left || cell.left >= R.Right) continue;
      column->InvalidateGlyphRect();
      // Each cell is clipped to itself (and a scrolled one to the right of the fixed columns).
      const int saved = SaveDC(memory);
      IntersectClipRect(memory, std::max<LONG>(cell.left, i < scrolled ? fixedWidth : 0), cell.top, cell.right,
                        cell.bottom);
      PaintHeaderCell(h, c, cell);
      RestoreDC(memory, saved);
      SelectObject(memory, captionFont);
      SetBkMode(memory, TRANSPARENT);
    }
  }
  BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), memory, R.Left - header.Left, R.Top - header.Top, SRCCOPY);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

void TTreePainter::PaintHeaderCell(THeaderPaint& H, TColumnIndex C, RECT Cell) {
  TVTHeader& model = FTree.Header();
  TVirtualTreeColumns& columns = model.Columns();
  TVirtualTreeColumn* column = columns[C];
  const TTreePaintEnvironment& env = H.Env;
  HDC dc = H.DC;
  const bool enabled = env.Enabled && column->Options().Contains(coEnabled);
  const bool down = columns.IsDownIndex(C);
  const bool hover = columns.HoverIndex == C && model.Options().Contains(hoHotTrack) &&
                     column->Options().Contains(coEnabled) && model.State() != TVTHeader::hsDragging;
  const bool sorted =
      model.Options().Contains(hoShowSortGlyphs) && model.SortColumn() == C && model.SortDirection() != sdNone;
  TImageList* images = model.Images();
  THeaderPaintInfo info;
  info.TargetCanvas = H.Canvas.Get();
  info.Column = column;
  info.PaintRectangle = ToTRect(Cell);
  info.IsHoverIndex = hover;
  info.IsDownIndex = down;
  info.IsEnabled = enabled;
  info.ShowHeaderGlyph =
      model.Options().Contains(hoShowImages) && ((images && column->ImageIndex() >= 0) || column->CheckBox());
  info.ShowSortGlyph = sorted;
  if (model.DropTarget() == C && model.DragIndex() != C && column->Options().Contains(coShowDropMark))
    info.DropMark = model.DropBefore() ? dmmLeft : dmmRight;
  // A column drawn by its owner: the whole cell is the handler's.
  if (column->Style() == vsOwnerDraw && H.SimpleOwnerDraw) {
    FTree.DoHeaderDraw(info.TargetCanvas, column, info.PaintRectangle, hover, down, info.DropMark);
    return;
  }
  THeaderPaintElements elements;
  if (H.AdvancedOwnerDraw) FTree.DoHeaderDrawQueryElements(info, elements);
  if (elements.Contains(hpeBackground)) {
    const int saved = SaveDC(dc);
    FTree.DoAdvancedHeaderDraw(info, THeaderPaintElements{hpeBackground});
    RestoreDC(dc, saved);
  } else {
    H.Face(*this, Cell, hover && (H.Themed || column->Options().Contains(coAllowClick)), down, sorted,
           C != H.Last || info.ShowRightBorder);
  }

  // Inside the edges: glyph, sort glyph and caption placed by the caption's alignment and the layout.
  RECT inner = Cell;
  InflateRect(&inner, -2, -2);
  info.PaintRectangle = ToTRect(inner);
  const bool rtl = column->BiDiMode() != bdLeftToRight;
  const UINT reading = rtl ? DT_RTLREADING : 0;
  const UINT align = column->CaptionAlignment() == taRightJustify ? DT_RIGHT
                     : column->CaptionAlignment() == taCenter     ? DT_CENTER
                                                                  : DT_LEFT;
  const TMeasureText measure = [dc](std::string_view s) {
    const std::wstring wide = Wide(s);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return TSize{size.cx, size.cy};
  };
  auto wrappedHeight = [&](const std::string& text, int32_t width) {
    const std::wstring wide = Wide(text);
    RECT r{0, 0, std::max<int32_t>(width, 1), 1};
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, DT_CALCRECT | DT_NOPREFIX | align | reading);
    return static_cast<int32_t>(r.bottom - r.top);
  };
  const int32_t checkSize = CheckImageSize(env.PixelsPerInch);
  TSize glyph;
  if (info.ShowHeaderGlyph)
    glyph = column->CheckBox() ? TSize{checkSize, checkSize}
                               : ListImageSize(images, env.PixelsPerInch, model.ImagesWidth());
  const bool wrap = column->Options().Contains(coWrapCaption);
  const int32_t width = inner.right - inner.left;
  THeaderLayoutInput in;
  in.Width = width;
  in.Height = inner.bottom - inner.top;
  in.Alignment = column->CaptionAlignment();
  in.RightToLeft = rtl;
  in.Layout = column->Layout();
  in.Glyph = glyph;
  in.SortGlyph = sorted;
  in.HasCaption = !column->Text().empty();
  in.Margin = column->Margin();
  in.Spacing = column->Spacing();
  in.KeepGlyphInPlace = C == model.MainColumn() && !column->CheckBox();
  if (in.HasCaption) {
    if (wrap) {
      if (column->CaptionText().empty()) column->SetCaptionText(WrapHeaderCaption(column->Text(), width, rtl, measure));
      in.Caption = TSize{width, wrappedHeight(column->CaptionText(), width)};
    } else {
      column->SetCaptionText(column->Text());
      in.Caption = measure(column->Text());
      in.Caption.cx += 2;
    }
  }
  const THeaderLayout layout = LayoutHeaderCell(in);
  // From the client rectangle's corner; a pressed cell moves everything by a pixel.
  const int32_t dx = inner.left + (down ? 1 : 0), dy = inner.top + (down ? 1 : 0);
  TRect textRect = layout.TextRect;
  textRect.Offset(dx, dy);
  if (wrap && in.HasCaption) {
    // Wrapped again to the final rectangle.
    column->SetCaptionText(WrapHeaderCaption(column->Text(), textRect.Width(), rtl, measure));
    textRect.Bottom = textRect.Top + wrappedHeight(column->CaptionText(), textRect.Width());
  }
  info.TextRectangle = textRect;
  info.GlyphPos = TPoint{layout.GlyphPos.X + dx, layout.GlyphPos.Y + dy};
  info.SortGlyphPos = TPoint{layout.SortGlyphPos.X + dx, layout.SortGlyphPos.Y + dy};

  // The header glyph: the column's check box or image, unless the sort glyph would cover it.
  if (!elements.Contains(hpeHeaderGlyph) && info.ShowHeaderGlyph &&
      (!sorted || rtl || info.SortGlyphPos.X > info.GlyphPos.X + glyph.cx)) {
    TRect placed{info.GlyphPos.X, info.GlyphPos.Y, info.GlyphPos.X + glyph.cx, info.GlyphPos.Y + glyph.cy};
    if (column->CheckBox()) {
      // Vertically centred in the cell.
      placed.Top = inner.top + (inner.bottom - inner.top - checkSize) / 2;
      placed.Bottom = placed.Top + checkSize;
      // Through the tree's check painting, which a derived tree may draw its own way.
      TVTCellImage check;
      check.Index = CheckImageIndex(column->CheckType(), column->CheckState(), !enabled, false);
      check.XPos = placed.Left;
      check.YPos = placed.Top;
      const TTreePaintEnvironment* painting = FPaintingEnv;
      FPaintingEnv = &env;
      try {
        FTree.PaintCheckImage(H.Canvas.Get(), check, false);
      } catch (...) {
        FPaintingEnv = painting;
        throw;
      }
      FPaintingEnv = painting;
    } else {
      DrawListImage(dc, *images, placed.Left, placed.Top, column->ImageIndex(), glyph.cx,
                    enabled ? TImageEffect::Normal : TImageEffect::Disabled);
    }
    // Kept relative to the cell's left edge and the header's top, for the header's click tests.
    placed.Offset(-Cell.left, 0);
    column->SetGlyphRect(placed);
  }
  // The caption: shortened with an ellipsis when it does not fit (unless wrapped).
  if (!elements.Contains(hpeText) && in.HasCaption) {
    std::string caption = wrap ? column->CaptionText() : column->Text();
    const RECT box = ToRECT(textRect);
    if (!wrap && measure(caption).cx > textRect.Width())
      caption = ShortenString(caption, textRect.Width(), 0, [&](std::string_view s) { return measure(s).cx; });
    const UINT format = align | DT_NOPREFIX | reading | (wrap ? 0 : DT_SINGLELINE);
    if (enabled) {
      SetTextColor(dc, hover ? env.ResolveColor(FTree.Colors().Get(TVTColors::HeaderHotColor)) : env.HeaderTextColor);
      H.Text(caption, box, format);
    } else {
      // Disabled: embossed, once 1 px down and right in the highlight colour, then in place in the shadow colour.
      RECT shadow = box;
      OffsetRect(&shadow, 1, 1);
      SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      H.Text(caption, shadow, format);
      SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
      H.Text(caption, box, format);
    }
  }
  if (!elements.Contains(hpeSortGlyph) && sorted) {
    // The sort glyph's box: 11 x 9, from 29 to 18 pixels left of the cell's right edge.
    RECT shifted = inner;
    if (down) OffsetRect(&shifted, 1, 1);
    const int32_t top = (shifted.top + shifted.bottom - 9) / 2;
    const RECT box{shifted.right - 29, top, shifted.right - 18, top + 9};
    FRenderer->DrawSortGlyph(dc, box, model.SortDirection() == sdDescending);
  }
  // A dragged column's drop mark on the column it would land beside, through
  // the tree (a derived tree may show its own).
  if (!elements.Contains(hpeDropMark) && info.DropMark != dmmNone)
    FTree.PaintHeaderDropMark(H.Canvas.Get(), ToTRect(Cell), info.DropMark);
  const THeaderPaintElements rest = elements - THeaderPaintElements{hpeBackground};
  if (!rest.Empty()) {
    const int saved = SaveDC(dc);
    FTree.DoAdvancedHeaderDraw(info, rest);
    RestoreDC(dc, saved);
  }
}

}  // namespace lorimand
