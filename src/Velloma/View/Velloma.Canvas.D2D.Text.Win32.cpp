// The Direct2D canvas's text through DirectWrite: families and fonts, layouts and
// widths, the atlas of drawn texts, joined runs of words, and outlined glyphs.

#include "Velloma/View/Velloma.Canvas.D2D.Internal.h"

namespace lorimand {

// --- text and fonts --------------------------------------------------------------------

float TVellomaD2DCanvas::PtToPx(float points) { return std::trunc(points * 96.0f / 72.0f); }

// True when the system collection holds the family and the font picked from it reports usable
// metrics. Weight and style need not exist exactly: GetFirstMatchingFont gives the nearest font of
// the family, so the answer is mostly about the family.
bool TVellomaD2DCanvas::ProbeFamily(const std::string& name, int32_t weight, int32_t style) {
  if (!DWriteFactory)
    return false;
  TReleaser<IDWriteFontCollection> collection;
  if (FAILED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) || !collection)
    return false;
  UINT32 index = 0;
  BOOL exists = FALSE;
  const std::wstring wide = Utf8ToWide(name);
  if (FAILED(collection->FindFamilyName(wide.c_str(), &index, &exists)) || !exists)
    return false;
  TReleaser<IDWriteFontFamily> family;
  if (FAILED(collection->GetFontFamily(index, &family)))
    return false;
  TReleaser<IDWriteFont> font;
  if (FAILED(family->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(weight), DWRITE_FONT_STRETCH_NORMAL,
                                          static_cast<DWRITE_FONT_STYLE>(style), &font)))
    return false;
  DWRITE_FONT_METRICS m{};
  font->GetMetrics(&m);
  // CreateFont divides by this number, so a font that reports zero does not count as installed.
  return m.designUnitsPerEm > 0;
}

// Tries the fixed names in order, then walks the system collection and returns the first family
// that passes ProbeFamily. The result is empty when there is no factory or nothing passes, and
// CreateFont then keeps the name it had.
std::string TVellomaD2DCanvas::FirstInstalledFamily(int32_t weight, int32_t style) {
  for (const char* name : {"Segoe UI", "Tahoma", "Arial", "Liberation Sans", "DejaVu Sans", "Verdana"})
    if (ProbeFamily(name, weight, style))
      return name;
  TReleaser<IDWriteFontCollection> collection;
  if (!DWriteFactory || FAILED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) || !collection)
    return {};
  const UINT32 count = collection->GetFontFamilyCount();
  for (UINT32 i = 0; i < count; ++i) {
    TReleaser<IDWriteFontFamily> family;
    TReleaser<IDWriteLocalizedStrings> names;
    UINT32 length = 0;
    // A family whose name cannot be read is passed over and does not end the search. The limit of
    // 255 leaves room for the terminating NUL in the buffer of 256.
    if (FAILED(collection->GetFontFamily(i, &family)) || FAILED(family->GetFamilyNames(&names)) ||
        names->GetCount() == 0 || FAILED(names->GetStringLength(0, &length)) || length > 255)
      continue;
    wchar_t name[256] = {};
    if (FAILED(names->GetString(0, name, 256)))
      continue;
    const std::string utf8 = WideToUtf8(name);
    if (utf8.empty())
      continue;
    if (ProbeFamily(utf8, weight, style))
      return utf8;
  }
  return {};
}

// Fonts are shared: equal descriptions with the same decoration give the same record with one more
// use, and each handle is given back through DeleteFont. The handle is the address of the TFont.
// On failure the result is 0 and metrics is left untouched.
TVellomaFontHandle TVellomaD2DCanvas::CreateFont(const TVellomaFontDescription& description,
                                                 TVellomaFontMetrics& metrics) {
  if (!DWriteFactory)
    return 0;
  const std::string key = description.Key() + ":d=" + std::to_string(description.DecorationLine);
  if (const auto it = Fonts.find(key); it != Fonts.end()) {
    TFont& font = *it->second;
    // A record with no uses is counted in UnusedFonts, so taking it up again must remove it from
    // that count.
    if (font.Uses++ == 0)
      --UnusedFonts;
    metrics = font.Metrics;
    return reinterpret_cast<TVellomaFontHandle>(&font);
  }
  const DWRITE_FONT_STYLE style = description.Style == 1 ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL;
  const int32_t weight = std::clamp(description.Weight, 1, 999);
  std::string family = TVellomaFontDescription::ResolveFamily(
      description.Family, [&](const std::string& name) { return ProbeFamily(name, weight, style); });
  // Only installed families exist on the machine (under Wine a handful): when the
  // resolved one is not, a common user-interface family, else the first installed.
  if (!ProbeFamily(family, weight, style)) {
    const std::string fallback = FirstInstalledFamily(weight, style);
    if (!fallback.empty())
      family = fallback;
  }
  // The design metrics of the family.
  DWRITE_FONT_METRICS dm{};
  {
    // When any step here fails, dm stays zero and the metrics below are estimated from the size
    // instead.
    TReleaser<IDWriteFontCollection> collection;
    UINT32 index = 0;
    BOOL exists = FALSE;
    const std::wstring wide = Utf8ToWide(family);
    TReleaser<IDWriteFontFamily> fam;
    TReleaser<IDWriteFont> font;
    if (SUCCEEDED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) && collection &&
        SUCCEEDED(collection->FindFamilyName(wide.c_str(), &index, &exists)) && exists &&
        SUCCEEDED(collection->GetFontFamily(index, &fam)) &&
        SUCCEEDED(fam->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(weight), DWRITE_FONT_STRETCH_NORMAL,
                                            style, &font)))
      font->GetMetrics(&dm);
  }
  const float size = description.Size;
  auto record = std::make_unique<TFont>();
  const std::wstring wideFamily = Utf8ToWide(family);
  // Written as a negation so that a NaN size is refused along with zero and negative ones.
  if (!(size > 0) || size > kVellomaMaxTextDeviceSize ||
      FAILED(DWriteFactory->CreateTextFormat(wideFamily.c_str(), nullptr, static_cast<DWRITE_FONT_WEIGHT>(weight),
                                             style, DWRITE_FONT_STRETCH_NORMAL, size, L"", &record->TextFormat)))
    return 0;
  // Without wrapping, the layouts that DrawTextImage and FlushTextRun make with a box of 0 by 0
  // still stay on one line.
  record->TextFormat->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  TVellomaFontMetrics m;
  if (dm.designUnitsPerEm > 0) {
    // Pixels per design unit. At size 16 with 2048 units per em, e is 0.0078125, so an ascent of
    // 1854 units becomes about 14.48 pixels.
    const double e = double(size) / dm.designUnitsPerEm;
    m.Ascent = static_cast<float>(dm.ascent * e);
    m.Descent = static_cast<float>(dm.descent * e);
    m.Height = static_cast<float>((double(dm.ascent) + dm.descent + dm.lineGap) * e);
    m.XHeight = static_cast<float>(dm.xHeight * e);
  } else {
    // Proportions used when the family gave no metrics: size 10 gives height 12, ascent 8, descent
    // 4 and x-height 5.
    m.Height = 1.2f * size;
    m.Ascent = 0.8f * size;
    m.Descent = m.Height - m.Ascent;
    m.XHeight = 0.5f * size;
  }
  m.FontSize = size;
  // An estimate, not a measurement; TextWidth multiplies it by the byte count when a layout cannot
  // be made or measured.
  m.ChWidth = 0.6f * size;
  m.Filled = 1;
  m.CalcShifts();
  record->Metrics = m;
  record->Decoration = description.DecorationLine;
  record->SmallCaps = description.Variant == 1;
  record->Uses = 1;
  metrics = m;
  ++Counters.FontsMade;
  // Taken before the record moves into the map. The map holds the record by pointer, so this
  // address stays good when the map grows.
  TFont* font = record.get();
  Fonts.emplace(key, std::move(record));
  return reinterpret_cast<TVellomaFontHandle>(font);
}

// Gives back one use of the font. The record outlives its last use until a sweep, so that
// CreateFont can find it again with its widths and text images.
void TVellomaD2DCanvas::DeleteFont(TVellomaFontHandle handle) {
  // The waiting run holds a plain pointer to its font, so it must be drawn before that font can be
  // erased.
  FlushTextRun();
  if (!handle)
    return;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (font.Uses <= 0 || --font.Uses > 0)
    return;
  // Kept for the next document; when too many are unused, the unused ones go.
  constexpr int32_t kMaxUnusedFonts = 64;
  // Up to 64 unused fonts are kept. The 65th starts the sweep, which erases every font without
  // uses, this one included, and the count restarts at zero.
  if (++UnusedFonts <= kMaxUnusedFonts)
    return;
  for (auto it = Fonts.begin(); it != Fonts.end();)
    it = it->second->Uses == 0 ? Fonts.erase(it) : std::next(it);
  UnusedFonts = 0;
}

// Returns a layout that the caller must release, or null. With smallCaps set and a small-caps
// font, the text is shown in capitals, and the letters that were changed get a smaller size.
IDWriteTextLayout* TVellomaD2DCanvas::MakeLayout(std::string_view text, const TFont& font, float maxWidth,
                                                 float maxHeight, bool smallCaps) {
  if (!DWriteFactory || !font.TextFormat)
    return nullptr;
  std::wstring wide = Utf8ToWide(text);
  std::wstring upper;
  if (smallCaps && font.SmallCaps && !wide.empty()) {
    upper = wide;
    // Converts in place and keeps the length, so wide and upper can be compared index by index
    // below.
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  }
  const std::wstring& shown = upper.empty() ? wide : upper;
  IDWriteTextLayout* layout = nullptr;
  if (FAILED(DWriteFactory->CreateTextLayout(shown.c_str(), static_cast<UINT32>(shown.size()), font.TextFormat,
                                             maxWidth, maxHeight, &layout)))
    return nullptr;
  if (!upper.empty()) {
    // Capitals standing in for lower-case letters are drawn at 80% of the size: 12.8 for a font of
    // 16.
    const float small = font.TextFormat->GetFontSize() * 0.8f;
    size_t i = 0;
    while (i < wide.size()) {
      if (wide[i] == upper[i]) {
        ++i;
        continue;
      }
      // Each stretch of changed characters is resized in one call. "Ab1c" becomes "AB1C", with the
      // ranges (1, length 1) and (3, length 1) made small; "A" and "1" keep the full size.
      const size_t start = i;
      while (i < wide.size() && wide[i] != upper[i])
        ++i;
      layout->SetFontSize(small, DWRITE_TEXT_RANGE{static_cast<UINT32>(start), static_cast<UINT32>(i - start)});
    }
    // Fixes the line height and baseline to the font's metrics, which the mixed sizes would
    // otherwise influence. A caller may set its own spacing afterwards.
    layout->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, font.Metrics.Height, font.Metrics.Ascent);
  }
  return layout;
}

// Widths are remembered per font by text. A failed measurement returns the estimate without
// storing it, so the next call tries again.
float TVellomaD2DCanvas::TextWidth(std::string_view text, TVellomaFontHandle handle) {
  if (!handle || !DWriteFactory)
    return 0;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (const auto it = font.Widths.find(text); it != font.Widths.end())
    return it->second;
  // Counts bytes, not characters: 5 bytes at size 16 give 5 * 9.6 = 48.
  const float fallback = static_cast<float>(text.size()) * font.Metrics.ChWidth;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(text, font, 100000, 100000, true);
  if (!layout)
    return fallback;
  DWRITE_TEXT_METRICS m{};
  if (FAILED(layout->GetMetrics(&m)))
    return fallback;
  ++Counters.WidthsMeasured;
  // A font that measured a great many distinct texts starts again.
  constexpr size_t kMaxWidths = 1 << 16;
  if (font.Widths.size() >= kMaxWidths)
    font.Widths.clear();
  // Trailing spaces are included, otherwise the width of " " that DrawText asks for would be zero.
  font.Widths.emplace(std::string(text), m.widthIncludingTrailingWhitespace);
  return m.widthIncludingTrailingWhitespace;
}

// The fonts' text images are not dropped here. DrawTextImage checks the page index and page Id of
// each against the existing pages before using it.
void TVellomaD2DCanvas::ReleaseAtlas() { Atlas.clear(); }

// Draws the text from the atlas, first rendering it onto a page when no valid image exists. False
// means that nothing reached the target and its transform is unchanged, so the caller draws the
// text directly.
bool TVellomaD2DCanvas::DrawTextImage(std::string_view text, TFont& font, const TVellomaWebColor& colour, float x,
                                      float y, bool smallCaps, float lineHeight, float ascent) {
  constexpr int32_t kAtlasSize = 1024;
  constexpr size_t kAtlasPages = 4;
  constexpr size_t kMaxTextBytes = 256;
  constexpr size_t kMaxImagesPerFont = 1 << 14;
  if (!TextImageCache || !Target || !Brush || !font.TextFormat || text.empty() || text.size() > kMaxTextBytes)
    return false;
  // Only under a scale and a translation does a drawn text look the same in every place.
  D2D1_MATRIX_3X2_F t;
  Target->GetTransform(&t);
  // Rotation, skew, mirroring and unequal scales are refused; the negated comparison also refuses
  // a NaN scale.
  if (t._12 != 0 || t._21 != 0 || t._11 != t._22 || !(t._11 > 0))
    return false;
  const double scale = t._11;
  const double ox = scale * x + t._31, oy = scale * y + t._32;
  // Below this bound the whole device pixels stay exact when they are turned into floats further
  // down. NaN fails the test too.
  if (!(std::fabs(ox) < 1e7 && std::fabs(oy) < 1e7))
    return false;
  // The origin's place inside its device pixel, in quarters: texts are drawn at these
  // places only, so an image drawn once fits every later place.
  double px = std::floor(ox), py = std::floor(oy);
  // An origin of 10.3 gives px 10 and 0.3 * 4 = 1.2, so qx is 1 and the text is drawn at 10.25.
  int32_t qx = static_cast<int32_t>(std::nearbyint((ox - px) * 4));
  int32_t qy = static_cast<int32_t>(std::nearbyint((oy - py) * 4));
  // Rounding can reach the next pixel: 10.9 gives 3.6, rounded to 4, which becomes quarter 0 of
  // pixel 11.
  if (qx == 4) {
    qx = 0;
    px += 1;
  }
  if (qy == 4) {
    qy = 0;
    py += 1;
  }
  // The key: the text, a NUL, then the colour, the quarter places, small caps and the
  // scale and line spacing as their raw bytes (reused buffer: no allocation once warm).
  std::string& key = TextKey;
  // Everything that changes the pixels must go into the key, or one text would be shown with
  // another's look. After the text and the NUL come always 23 bytes (7 + 8 + 8), so texts of
  // different lengths cannot share a key.
  key.assign(text);
  key += '\0';
  const uint8_t fixed[7] = {colour.Red, colour.Green, colour.Blue, colour.Alpha, static_cast<uint8_t>(qx),
                            static_cast<uint8_t>(qy), static_cast<uint8_t>(smallCaps ? 1 : 0)};
  key.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  const float spacing[2] = {lineHeight, ascent};
  key.append(reinterpret_cast<const char*>(&scale), sizeof scale);
  key.append(reinterpret_cast<const char*>(spacing), sizeof spacing);
  TTextImage* image = nullptr;
  // A remembered image counts only while its page still has the Id it was drawn under; emptying a
  // page changes the Id and so outdates all its images at once.
  if (const auto it = font.TextImages.find(key); it != font.TextImages.end() && it->second.Page < Atlas.size() &&
                                                Atlas[it->second.Page]->Id == it->second.PageId)
    image = &it->second;
  if (!image) {
    TReleaser<IDWriteTextLayout> layout;
    layout.P = MakeLayout(text, font, 0, 0, smallCaps);
    if (!layout)
      return false;
    // Zero, as the runs and DrawText pass it, leaves the layout's own line spacing in place.
    if (lineHeight > 0)
      layout->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, lineHeight, ascent);
    DWRITE_TEXT_METRICS m{};
    if (FAILED(layout->GetMetrics(&m)))
      return false;
    // Room for glyphs that reach past their advance or line box (italics, accents).
    const double em = double(font.TextFormat->GetFontSize()) * scale;
    // At size 16 and scale 1.5, em is 24, which gives 12 + 2 = 14 pixels at each side and 8 + 2 =
    // 10 above and below.
    const int32_t padX = static_cast<int32_t>(std::ceil(em * 0.5)) + 2;
    const int32_t padY = static_cast<int32_t>(std::ceil(em * 0.3)) + 2;
    const double inkWidth = std::ceil(double(m.widthIncludingTrailingWhitespace) * scale) + 2.0 * padX;
    const double inkHeight = std::ceil(double(std::max(m.height, 0.0f)) * scale) + 2.0 * padY;
    // A text may take the full page width but only a quarter of its height, 256 pixels. Within
    // these limits it is sure to fit on a freshly emptied page.
    if (!(inkWidth > 0 && inkHeight > 0 && inkWidth <= kAtlasSize && inkHeight <= kAtlasSize / 4))
      return false;
    const int32_t w = static_cast<int32_t>(inkWidth), h = static_cast<int32_t>(inkHeight);
    // A place on a page: the current shelf, a new shelf, a new page, else the least
    // recently used page emptied.
    auto fits = [&](TAtlasPage& page) {
      // This test also moves the page on: with ShelfX 1000 and w 60, 1060 exceeds 1024, so a new
      // shelf begins under the old one, even if the page then proves too full.
      if (page.ShelfX + w > kAtlasSize) {
        page.ShelfY += page.ShelfHeight;
        page.ShelfX = 0;
        page.ShelfHeight = 0;
      }
      return page.ShelfY + h <= kAtlasSize;
    };
    auto empty = [&](TAtlasPage& page) {
      page.Target->BeginDraw();
      const D2D1_COLOR_F clear{0, 0, 0, 0};
      page.Target->Clear(&clear);
      page.Target->EndDraw(nullptr, nullptr);
      page.ShelfX = page.ShelfY = page.ShelfHeight = 0;
      // The new Id comes from the same rising clock as LastUse.
      page.Id = ++AtlasClock;
    };
    size_t index = Atlas.size();
    for (size_t i = 0; i < Atlas.size(); ++i)
      if (fits(*Atlas[i])) {
        index = i;
        break;
      }
    // An index equal to the page count means that no page had room.
    if (index == Atlas.size()) {
      if (Atlas.size() < kAtlasPages) {
        auto page = std::make_unique<TAtlasPage>();
        const D2D1_SIZE_F size{float(kAtlasSize), float(kAtlasSize)};
        const D2D1_PIXEL_FORMAT format{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
        if (FAILED(Target->CreateCompatibleRenderTarget(&size, nullptr, &format,
                                                        D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE, &page->Target)) ||
            !page->Target || FAILED(page->Target->GetBitmap(&page->Bitmap)) || !page->Bitmap) {
          // Later calls then return at the first test, and DrawText stops gathering runs.
          TextImageCache = false;  // this target makes no pages: texts are drawn directly
          return false;
        }
        const D2D1_BITMAP_BRUSH_PROPERTIES bp{D2D1_EXTEND_MODE_CLAMP, D2D1_EXTEND_MODE_CLAMP,
                                              D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR};
        if (FAILED(Target->CreateBitmapBrush(page->Bitmap, &bp, nullptr, &page->Brush)))
          page->Brush = nullptr;
        // Clears the new page and also gives it its first Id.
        empty(*page);
        Atlas.push_back(std::move(page));
        index = Atlas.size() - 1;
      } else {
        // The smallest LastUse marks the page that has gone longest without a draw.
        index = 0;
        for (size_t i = 1; i < Atlas.size(); ++i)
          if (Atlas[i]->LastUse < Atlas[index]->LastUse)
            index = i;
        // What was drawn from the page must reach the target before the page changes.
        Target->Flush(nullptr, nullptr);
        empty(*Atlas[index]);
      }
    }
    TAtlasPage& page = *Atlas[index];
    const int32_t sx = page.ShelfX, sy = page.ShelfY;
    page.ShelfX += w;
    // The shelf may still grow taller, since nothing lies below it until the next shelf starts.
    page.ShelfHeight = std::max(page.ShelfHeight, h);
    // The text in its colour on transparent pixels: drawn over the target it gives what
    // drawing it there gives with grey-scale antialiasing.
    const double started = Seconds();
    page.Target->BeginDraw();
    page.Target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    // Puts the text's origin inside the padding at its quarter place: with sx 100, padX 14 and qx
    // 1, it lands at 114.25.
    const D2D1_MATRIX_3X2_F placed = Matrix(float(scale), 0, 0, float(scale), static_cast<float>(sx + padX + qx / 4.0),
                                            static_cast<float>(sy + padY + qy / 4.0));
    page.Target->SetTransform(&placed);
    SetBrushColour(colour);
    page.Target->DrawTextLayout(D2D1_POINT_2F{0, 0}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
    const HRESULT drawn = page.Target->EndDraw(nullptr, nullptr);
    ++Frames.TextFrames;
    Frames.TextSeconds += Seconds() - started;
    if (FAILED(drawn))
      return false;
    // Only the records are forgotten; their pixels stay on the pages until those are emptied.
    if (font.TextImages.size() >= kMaxImagesPerFont)
      font.TextImages.clear();
    TTextImage entry;
    entry.Page = index;
    entry.PageId = page.Id;
    entry.Source = D2D1_RECT_F{float(sx), float(sy), float(sx + w), float(sy + h)};
    entry.Left = -padX;
    entry.Top = -padY;
    // Replaces an outdated entry under the same key, if there is one.
    image = &font.TextImages.insert_or_assign(key, entry).first->second;
    ++Counters.ImagesMade;
  }
  TAtlasPage& page = *Atlas[image->Page];
  page.LastUse = ++AtlasClock;
  const D2D1_RECT_F& src = image->Source;
  // With px 10 and padX 14 the rectangle starts at -4, and the origin inside it, at 14.25, falls
  // on 10.25.
  const float left = static_cast<float>(px + image->Left), top = static_cast<float>(py + image->Top);
  const D2D1_RECT_F dest{left, top, left + (src.right - src.left), top + (src.bottom - src.top)};
  const D2D1_MATRIX_3X2_F identity = Identity();
  // dest is already in device pixels, so the caller's transform must be out of the way for the
  // copy and is put back after it.
  Target->SetTransform(&identity);
  if (page.Brush) {
    // Whole pixels moved, nearest neighbour: the page's pixels unchanged.
    const D2D1_MATRIX_3X2_F moved = Matrix(1, 0, 0, 1, dest.left - src.left, dest.top - src.top);
    page.Brush->SetTransform(&moved);
    Target->FillRectangle(&dest, page.Brush);
  } else {
    Target->DrawBitmap(page.Bitmap, &dest, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, &src);
  }
  Target->SetTransform(&t);
  ++Counters.ImagesDrawn;
  return true;
}

// Draws the words DrawText has gathered, under the transform set at this moment. Whatever draws
// next must call this first, or the waiting words would be painted over it.
void TVellomaD2DCanvas::FlushTextRun() {
  if (!Run.Font)
    return;
  // The run is taken out before drawing, so Run is empty again whichever way the method ends.
  TTextRun run = std::move(Run);
  Run = TTextRun{};
  ++Counters.Runs;
  if (DrawTextImage(run.Text, *run.Font, run.Colour, run.X, run.Y, true, 0, 0) || !Target || !Brush)
    return;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(run.Text, *run.Font, 0, 0, true);
  if (!layout)
    return;
  ++Counters.DrawnDirectly;
  SetBrushColour(run.Colour);
  Target->DrawTextLayout(D2D1_POINT_2F{run.X, run.Y}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

// May only store the text in Run, to be drawn by a later FlushTextRun. The width and height serve
// just the direct layout at the end.
void TVellomaD2DCanvas::DrawText(std::string_view text, TVellomaFontHandle handle, const TVellomaWebColor& colour,
                                 float x, float y, float width, float height) {
  if (!handle || !Target || !Brush)
    return;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (!font.TextFormat || !TextFitsDevice(font.TextFormat->GetFontSize()))
    return;
  // Words of one line in one font and colour, each drawn where the one before ends (after
  // a space), become one text: fewer drawing calls, and a line's words are drawn together
  // again at the next paint. Only text without right-to-left letters: a joined text is
  // laid out as one, which would reorder such words.
  if (TextImageCache && Drawing && text.size() <= kMaxRunBytes &&
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The strict comparison leaves one byte free for the joining space.
    if (Run.Font == &font && Run.Colour == colour && Run.Y == y && Run.Text.size() + text.size() < kMaxRunBytes) {
      // The layout puts words on whole pixels: a word may sit up to half a pixel from
      // where the joined text draws it.
      const double gap = double(x) - Run.End;
      const bool touching = std::fabs(gap) <= 0.5;
      // With Run.End 50.2, a space 4.4 wide and x 55, the gap is 4.8, which is 0.4 from the space:
      // the word joins with a space before it.
      if (touching || std::fabs(gap - TextWidth(" ", handle)) <= 0.5) {
        if (!touching)
          Run.Text += ' ';
        Run.Text += text;
        // Measured from the word's own x and not from the previous end, so rounding differences do
        // not add up along the line.
        Run.End = double(x) + TextWidth(text, handle);
        return;
      }
    }
    // The word does not continue the waiting run, so that run is drawn and this word starts a new
    // one.
    FlushTextRun();
    Run.Font = &font;
    Run.Colour = colour;
    Run.X = x;
    Run.Y = y;
    Run.End = double(x) + TextWidth(text, handle);
    Run.Text.assign(text);
    return;
  }
  // Text that cannot join a run is drawn at once, after the waiting words, to keep the painting
  // order.
  FlushTextRun();
  if (DrawTextImage(text, font, colour, x, y, true, 0, 0))
    return;
  TReleaser<IDWriteTextLayout> layout;
  // CreateTextLayout refuses negative sizes, hence the lower limit of zero.
  layout.P = MakeLayout(text, font, std::max(width, 0.0f), std::max(height, 0.0f), true);
  if (!layout)
    return;
  ++Counters.DrawnDirectly;
  SetBrushColour(colour);
  Target->DrawTextLayout(D2D1_POINT_2F{x, y}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

// Draws one line by its baseline, with the line metrics the caller passes and not the font's own.
// The text is shown as given, without the small-caps change.
void TVellomaD2DCanvas::DrawTextLine(std::string_view text, TVellomaFontHandle handle,
                                     const TVellomaFontMetrics& metrics, const TVellomaWebColor& colour, float x,
                                     float baseline) {
  FlushTextRun();
  if (!handle || !Target || !Brush)
    return;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (!font.TextFormat || !TextFitsDevice(font.TextFormat->GetFontSize()))
    return;
  if (metrics.Height > 0 &&
      DrawTextImage(text, font, colour, x, baseline - metrics.Ascent, false, metrics.Height, metrics.Ascent))
    return;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(text, font, 1000000, std::max(metrics.Height, 0.0f), false);
  if (!layout)
    return;
  // Puts the baseline metrics.Ascent below the layout's top: for a baseline of 100 and an ascent
  // of 14, the layout starts at 86.
  layout->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, metrics.Height, metrics.Ascent);
  ++Counters.DrawnDirectly;
  SetBrushColour(colour);
  Target->DrawTextLayout(D2D1_POINT_2F{x, baseline - metrics.Ascent}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

// Turns the text into glyph outlines and strokes them. Each code point is mapped to one glyph
// straight from the font face, without a layout, so there are no ligatures, kerning or fallback
// fonts here.
void TVellomaD2DCanvas::DrawTextOutlined(std::string_view text, TVellomaFontHandle handle, const TVellomaFontMetrics&,
                                         const TVellomaWebColor& colour, float strokeWidth, float x, float baseline) {
  FlushTextRun();
  if (!handle || !Target || !Brush || !Factory || strokeWidth <= 0 || text.empty())
    return;
  const TFont& font = *reinterpret_cast<const TFont*>(handle);
  IDWriteTextFormat* format = font.TextFormat;
  if (!format || !TextFitsDevice(format->GetFontSize()))
    return;
  const UINT32 nameLength = format->GetFontFamilyNameLength();
  if (nameLength > 255)
    return;
  wchar_t name[256] = {};
  if (FAILED(format->GetFontFamilyName(name, 256)))
    return;
  TReleaser<IDWriteFontCollection> collection;
  if (FAILED(format->GetFontCollection(&collection)) || !collection) {
    // The retry writes its result into the same pointer, so anything held there must be released
    // first.
    SafeRelease(collection.P);
    if (!DWriteFactory || FAILED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) || !collection)
      return;
  }
  UINT32 index = 0;
  BOOL exists = FALSE;
  if (FAILED(collection->FindFamilyName(name, &index, &exists)) || !exists)
    return;
  TReleaser<IDWriteFontFamily> family;
  TReleaser<IDWriteFont> dwFont;
  TReleaser<IDWriteFontFace> face;
  if (FAILED(collection->GetFontFamily(index, &family)) ||
      FAILED(family->GetFirstMatchingFont(format->GetFontWeight(), format->GetFontStretch(), format->GetFontStyle(),
                                          &dwFont)) ||
      FAILED(dwFont->CreateFontFace(&face)))
    return;
  const std::wstring wide = Utf8ToWide(text);
  std::vector<UINT32> codePoints;
  for (size_t i = 0; i < wide.size(); ++i) {
    const uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 61 * 1024 + 512 + 65536 = 128512, which is
      // U+1F600. A lone surrogate goes through unchanged in the other branch.
      codePoints.push_back((c - 0xD800) * 1024 + (wide[i + 1] - 0xDC00) + 0x10000);
      ++i;
    } else {
      codePoints.push_back(c);
    }
  }
  std::vector<UINT16> glyphs(codePoints.size());
  if (FAILED(face->GetGlyphIndices(codePoints.data(), static_cast<UINT32>(codePoints.size()), glyphs.data())))
    return;
  TReleaser<ID2D1PathGeometry> outline;
  if (FAILED(Factory->CreatePathGeometry(&outline)))
    return;
  TReleaser<ID2D1GeometrySink> sink;
  if (FAILED(outline->Open(&sink)))
    return;
  // The null advances and offsets make DirectWrite use the font's own advances, left to right,
  // with the baseline at the origin.
  if (FAILED(face->GetGlyphRunOutline(format->GetFontSize(), glyphs.data(), nullptr, nullptr,
                                      static_cast<UINT32>(glyphs.size()), FALSE, FALSE, sink.P)))
    return;
  // Direct2D can draw the path only once its sink is closed.
  if (FAILED(sink->Close()))
    return;
  D2D1_MATRIX_3X2_F saved;
  Target->GetTransform(&saved);
  D2D1_MATRIX_3X2_F moved = saved;
  // Moves the origin to (x, baseline) in the caller's coordinates, before the saved transform
  // applies. With a scale of 2, an offset of 5 and x 10, the new offset is 5 + 20 = 25.
  moved._31 = saved._31 + baseline * saved._21 + x * saved._11;
  moved._32 = saved._32 + baseline * saved._22 + x * saved._12;
  Target->SetTransform(&moved);
  SetBrushColour(colour);
  Target->DrawGeometry(outline.P, Brush, strokeWidth, nullptr);
  Target->SetTransform(&saved);
}

} // namespace lorimand
