/*
 * Serves a document's requests for fonts, text, images, backgrounds, clips, style sheets and media
 * facts, mostly by handing them to one canvas. Image sources pass through ImageFor, so loading,
 * measuring and drawing share the loader's cache, while imported style sheets have their own cache
 * keyed by resolved address. Without a canvas the drawing calls do nothing and text measures 0.
 * SetClip with DelClip, and PushOpacity with PopOpacity, change canvas state in pairs, so callers
 * must match and nest them.
 */
#include "Velloma/View/Velloma.NativeContainer.h"

#include "Forms/Forms.Types.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.BoxPainter.h"
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"
#include "Velloma/Base/Velloma.Url.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// The engine's names, not the Windows macros.
#undef CreateFont
#undef DrawText
#undef LoadImage

namespace lorimand {

namespace {

// How far a cubic Bezier's control points lie along the tangents, as a fraction of the radius, for
// a curve that closely follows a quarter circle: 4/3 * (sqrt(2) - 1).
constexpr float kBezierK = 0.5522848f;
// A style sheet larger than this is not read.
constexpr std::streamoff kMaxStyleSheet = 16 << 20;

// Lines of the text, each followed by CR LF (how a style sheet is handed on).
std::string JoinLines(std::string_view text) {
  std::string out;
  // One spare character per 32 covers the added CRs when lines average that length; the 2 covers a
  // CR LF after an unfinished last line.
  out.reserve(text.size() + text.size() / 32 + 2);
  size_t start = 0;
  // A final line break adds no empty line: "a\nb" and "a\r\nb\r\n" both give "a\r\nb\r\n", and an
  // empty text stays empty.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    out.append(line);
    out += "\r\n";
    start = end + 1;
  }
  return out;
}

// A no-break space is not in this set, so TransformText does not start a new word after one.
bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\f' || c == L'\r'; }

} // namespace

TVellomaNativeContainer::TVellomaNativeContainer(TVellomaCanvas* canvas) : Canvas(canvas), Loader(canvas) {
  // The handler is looked up at each fetch, not copied here, so the host may set or replace
  // OnFetchUrl after construction.
  Loader.OnFetchUrl = [this](const std::string& url, std::vector<uint8_t>& bytes) {
    return OnFetchUrl && OnFetchUrl(url, bytes);
  };
}

TVellomaNativeContainer::~TVellomaNativeContainer() = default;

TVellomaFontHandle TVellomaNativeContainer::CreateFont(const TVellomaFontDescription& description, TVellomaDocument*,
                                                       TVellomaFontMetrics& metrics) {
  return Canvas ? Canvas->CreateFont(description, metrics) : 0;
}

void TVellomaNativeContainer::DeleteFont(TVellomaFontHandle font) {
  if (Canvas)
    Canvas->DeleteFontCached(font);
}

float TVellomaNativeContainer::TextWidth(std::string_view text, TVellomaFontHandle font) {
  return Canvas ? Canvas->TextWidthCached(text, font) : 0;
}

void TVellomaNativeContainer::DrawText(TVellomaDC, std::string_view text, TVellomaFontHandle font,
                                       const TVellomaWebColor& colour, const TVellomaPosition& box) {
  if (Canvas)
    Canvas->DrawText(text, font, colour, box.X, box.Y, box.Width, box.Height);
}

// Without a canvas the usual 96 pixels to 72 points apply, so 12 points give 16 pixels.
float TVellomaNativeContainer::PtToPx(float points) { return Canvas ? Canvas->PtToPx(points) : points * 96 / 72; }

void TVellomaNativeContainer::DrawListMarker(TVellomaDC, const TVellomaListMarker& marker) {
  if (!Canvas)
    return;
  if (!marker.ImageUrl.empty()) {
    const TVellomaImageHandle image = ImageFor(marker.ImageUrl, marker.ImageBaseUrl);
    float w = 0, h = 0;
    if (image)
      Canvas->GetImageSize(image, w, h);
    // The image keeps its own size and is set against the right edge of the marker box: with X 10,
    // Width 20 and an image 8 wide it starts at 22. An image that is missing or has no size falls
    // through to the marker of the list type.
    if (w > 0 && h > 0) {
      Canvas->DrawImage(image, marker.X + marker.Width - w, marker.Y, w, h);
      return;
    }
  }
  // The shorter side is used for both dimensions, so a disc stays round and a square stays square
  // in an oblong box.
  const float size = std::min(marker.Width, marker.Height);
  switch (marker.ListStyleType) {
  case lstNone:
    break;
  case lstCircle:
    Canvas->StrokeEllipse(marker.X, marker.Y, size, size, marker.Color, 1.0f);
    break;
  case lstDisc:
    Canvas->FillEllipse(marker.X, marker.Y, size, size, marker.Color);
    break;
  case lstSquare:
    Canvas->FillRect(TVellomaPosition{marker.X, marker.Y, size, size}, marker.Color);
    break;
  default:
    // The item's number in the numbering system of its type (Armenian, Georgian,
    // Hebrew, CJK, kana, ...), decimal where that has no form for it, and its suffix.
    if (marker.Font)
      Canvas->DrawText(ListMarkerNumber(marker.ListStyleType, marker.Index) +
                           std::string(ListMarkerSuffix(marker.ListStyleType)),
                       marker.Font, marker.Color, marker.X, marker.Y, marker.Width, marker.Height);
  }
}

// An empty base means the container's own BaseUrl. Callers here use this instead of the loader
// directly, so the same source gets the same cache key whether it is measured or drawn.
TVellomaImageHandle TVellomaNativeContainer::ImageFor(std::string_view src, std::string_view baseUrl) {
  return Loader.LoadImage(src, baseUrl.empty() ? std::string_view(BaseUrl) : baseUrl);
}

// The handle is dropped on purpose: the loader keeps it, and a later size or draw request finds it
// there.
void TVellomaNativeContainer::LoadImage(std::string_view src, std::string_view baseUrl, bool) {
  ImageFor(src, baseUrl);
}

void TVellomaNativeContainer::GetImageSize(std::string_view src, std::string_view baseUrl, float& width,
                                           float& height) {
  // Both sizes are cleared first, so a source that gives no image reports 0 by 0.
  width = height = 0;
  const TVellomaImageHandle image = ImageFor(src, baseUrl);
  if (image && Canvas)
    Canvas->GetImageSize(image, width, height);
}

void TVellomaNativeContainer::DrawBackgroundImage(TVellomaDC, const TVellomaBackgroundPaint& paint,
                                                  std::string_view url, std::string_view baseUrl) {
  const TVellomaImageHandle image = ImageFor(url, baseUrl);
  const TVellomaPosition& img = paint.ImageRect;
  if (!Canvas || !image || img.Width <= 0 || img.Height <= 0)
    return;
  // Repeat 0 tiles both ways, 1 only across, 2 only down; other values draw the image once.
  const bool repeatX = paint.Repeat == 0 || paint.Repeat == 1;
  const bool repeatY = paint.Repeat == 0 || paint.Repeat == 2;
  const TVellomaPosition& c = paint.ClipBox;
  Canvas->SaveState();
  Canvas->ClipRect(c, paint.Radii);
  const TVellomaBorderRadii& r = paint.Radii;
  if (r.IsAnyPositive()) {
    // Rounded corners of the clip as a path (Bezier quarter ellipses).
    const float k = 1 - kBezierK, x = c.X, y = c.Y, w = c.Width, h = c.Height;
    // The path runs clockwise from the end of the top left corner. As k is measured from the box
    // corner, it is 1 - 0.5523, about 0.4477: in a box at x 0, 100 wide, with a top right radius
    // of 10, the first control point lies at 100 - 4.48 = 95.52.
    Canvas->BeginPath();
    Canvas->MoveTo(x + r.TopLeftX, y);
    Canvas->LineTo(x + w - r.TopRightX, y);
    Canvas->BezierTo(x + w - k * r.TopRightX, y, x + w, y + k * r.TopRightY, x + w, y + r.TopRightY);
    Canvas->LineTo(x + w, y + h - r.BottomRightY);
    Canvas->BezierTo(x + w, y + h - k * r.BottomRightY, x + w - k * r.BottomRightX, y + h, x + w - r.BottomRightX,
                     y + h);
    Canvas->LineTo(x + r.BottomLeftX, y + h);
    Canvas->BezierTo(x + k * r.BottomLeftX, y + h, x, y + h - k * r.BottomLeftY, x, y + h - r.BottomLeftY);
    Canvas->LineTo(x, y + r.TopLeftY);
    Canvas->BezierTo(x, y + k * r.TopLeftY, x + k * r.TopLeftX, y, x + r.TopLeftX, y);
    Canvas->ClosePath();
    Canvas->ClipToPath(frNonZero);
  }
  if (repeatX || repeatY) {
    // Tiles fill the clip box, but an axis that does not repeat is narrowed to one image. For an
    // image at X 20, 50 wide, repeating only down, the area is a column from 20 to 70 as high as
    // the clip.
    TVellomaPosition area = c;
    if (!repeatX) {
      area.X = img.X;
      area.Width = img.Width;
    }
    if (!repeatY) {
      area.Y = img.Y;
      area.Height = img.Height;
    }
    Canvas->DrawImageTiled(image, img.X, img.Y, img.Width, img.Height, area.X, area.Y, area.Width, area.Height);
  } else {
    Canvas->DrawImage(image, img.X, img.Y, img.Width, img.Height);
  }
  Canvas->RestoreState();
}

void TVellomaNativeContainer::DrawSolidFill(TVellomaDC, const TVellomaBackgroundPaint& paint,
                                            const TVellomaWebColor& colour) {
  if (!Canvas || colour.Alpha == 0)
    return;
  const TVellomaPosition& c = paint.ClipBox;
  const TVellomaPosition& b = paint.BorderBox;
  // A clip around the whole box (the usual border-box clip) cuts nothing: the box alone
  // is one drawing call less.
  if (c.X <= b.X && c.Y <= b.Y && c.X + c.Width >= b.X + b.Width && c.Y + c.Height >= b.Y + b.Height) {
    Canvas->FillBox(b, paint.Radii, colour);
    return;
  }
  Canvas->SaveState();
  Canvas->ClipRect(c, paint.Radii);
  Canvas->FillBox(b, paint.Radii, colour);
  Canvas->RestoreState();
}

void TVellomaNativeContainer::DrawLinearGradient(TVellomaDC, const TVellomaBackgroundPaint& paint,
                                                 const TVellomaLinearGradientLayer& gradient) {
  if (!Canvas)
    return;
  // The fill takes ImageRect and the clip takes ClipBox, so a smaller clip hides part of the
  // gradient without changing the rectangle it is filled over. Saving and restoring keep that clip
  // from reaching later drawing; the radial and conic versions work the same way.
  Canvas->SaveState();
  Canvas->ClipRect(paint.ClipBox, paint.Radii);
  Canvas->FillBoxLinearGradient(paint.ImageRect, paint.Radii, gradient);
  Canvas->RestoreState();
}

void TVellomaNativeContainer::DrawRadialGradient(TVellomaDC, const TVellomaBackgroundPaint& paint,
                                                 const TVellomaRadialGradientLayer& gradient) {
  if (!Canvas)
    return;
  Canvas->SaveState();
  Canvas->ClipRect(paint.ClipBox, paint.Radii);
  Canvas->FillBoxRadialGradient(paint.ImageRect, paint.Radii, gradient);
  Canvas->RestoreState();
}

void TVellomaNativeContainer::DrawConicGradient(TVellomaDC, const TVellomaBackgroundPaint& paint,
                                                const TVellomaConicGradientLayer& gradient) {
  if (!Canvas)
    return;
  Canvas->SaveState();
  Canvas->ClipRect(paint.ClipBox, paint.Radii);
  Canvas->FillBoxConicGradient(paint.ImageRect, paint.Radii, gradient);
  Canvas->RestoreState();
}

void TVellomaNativeContainer::DrawBorders(TVellomaDC, const TVellomaBorders& borders, const TVellomaPosition& rect,
                                          bool root) {
  if (Canvas)
    Canvas->DrawBorders(borders, rect, root);
}

void TVellomaNativeContainer::SetCaption(std::string_view caption) {
  // Stored before the callback, so a handler that reads Caption sees the new text.
  Caption = caption;
  if (OnCaptionChanged)
    OnCaptionChanged();
}

void TVellomaNativeContainer::OnAnchorClick(std::string_view url, TVellomaElement*) {
  if (OnAnchorClicked)
    OnAnchorClicked(std::string(url));
}

bool TVellomaNativeContainer::OnElementClick(TVellomaElement* element) {
  // With no handler set the answer is false.
  return OnElementClicked ? OnElementClicked(element) : false;
}

void TVellomaNativeContainer::TransformText(std::string& text, uint8_t transform) {
  // 1 capitalises words, 2 makes upper case and 3 lower case; other values leave the text as it
  // is.
  if (text.empty() || transform < 1 || transform > 3)
    return;
  std::wstring w = Utf8ToWide(text);
  if (transform == 2) {
    CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));
  } else if (transform == 3) {
    CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  } else {
    // Only the character right after white space, or at the start, is raised and the rest keep
    // their case: "don't stop-gap" becomes "Don't Stop-gap".
    bool afterSeparator = true;
    for (size_t i = 0; i < w.size(); ++i) {
      const wchar_t c = w[i];
      if (IsSeparator(c)) {
        afterSeparator = true;
        continue;
      }
      if (afterSeparator && c > L' ') {
        // A surrogate pair is upper-cased as one character.
        const DWORD n = (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) ? 2 : 1;
        CharUpperBuffW(&w[i], n);
        // Steps over the second half of a surrogate pair, which must not be looked at as a
        // character of its own.
        i += n - 1;
      }
      afterSeparator = false;
    }
  }
  text = WideToUtf8(w);
}

void TVellomaNativeContainer::ImportCss(std::string& text, std::string_view url, std::string& baseUrl) {
  // baseUrl works both ways: on entry it is what the url is resolved against, and on success it
  // becomes the folder of the sheet found, so that references inside the sheet resolve from there.
  // On failure text comes back empty and baseUrl keeps its value.
  const std::string resolved = ResolveContainerUrl(url, baseUrl.empty() ? std::string_view(BaseUrl) : baseUrl);
  text.clear();
  if (resolved.empty())
    return;  // a reference the document may not reach
  if (const auto it = CssCache.find(resolved); it != CssCache.end()) {
    text = it->second.Text;
    baseUrl = it->second.BaseUrl;
    return;
  }
  if (IsWebUrl(resolved)) {
    std::vector<uint8_t> bytes;
    // A failed or empty download is not put in the cache, so the next import of the same sheet
    // asks the handler again.
    if (!OnFetchUrl || !OnFetchUrl(resolved, bytes) || bytes.empty())
      return;
    text = JoinLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const TVellomaUrl u = TVellomaUrl::FromText(resolved);
    TVellomaUrl dir;
    // The sheet's own file name, query and fragment are left out; only the scheme, authority and
    // directory form the new base.
    dir.Compose(u.Scheme, u.Authority, UrlDirectory(u.Path), "", "");
    baseUrl = dir.Href;
    if (!text.empty())
      CssCache[resolved] = TCssEntry{text, baseUrl};
    return;
  }
  // Binary mode keeps the size found by seeking equal to the number of bytes read; JoinLines
  // settles the line ends afterwards.
  std::ifstream in(Utf8ToWide(resolved).c_str(), std::ios::binary);
  if (!in)
    return;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0);
  // tellg gives -1 on failure, which must be caught before the cast to size_t below. The upper
  // limit is 16,777,216 bytes, and a larger file leaves text empty.
  if (size < 0 || size > kMaxStyleSheet)
    return;
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), size);
  text = JoinLines(content);
  // Either slash ends the folder, and it is kept: "css\print/a.css" gives "css\print/". Without a
  // slash the base is empty, which makes a following import fall back to BaseUrl.
  const size_t slash = resolved.find_last_of("\\/");
  baseUrl = slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
  CssCache[resolved] = TCssEntry{text, baseUrl};
}

void TVellomaNativeContainer::PushOpacity(float opacity) {
  if (Canvas)
    Canvas->PushOpacity(opacity);
}

void TVellomaNativeContainer::PopOpacity() {
  if (Canvas)
    Canvas->PopOpacity();
}

void TVellomaNativeContainer::SetClip(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) {
  if (!Canvas)
    return;
  Canvas->SaveState();
  Canvas->ClipRect(rect, radii);
}

// The clip goes away because the state saved by SetClip comes back, so clips come off in reverse
// order. An extra call would undo a state saved by other drawing code.
void TVellomaNativeContainer::DelClip() {
  if (Canvas)
    Canvas->RestoreState();
}

void TVellomaNativeContainer::GetViewport(TVellomaPosition& viewport) {
  viewport = TVellomaPosition{0, 0, ViewportWidth, ViewportHeight};
}

void TVellomaNativeContainer::GetMediaFeatures(TVellomaMediaFeatures& features) {
  // The reset gives fields not set below their defaults. Device size equals viewport size, so
  // queries on either get the same answer, and resolution is a fixed 96 whatever the screen's
  // scale.
  features = TVellomaMediaFeatures();
  features.MediaType = MediaType;
  features.Width = features.DeviceWidth = ViewportWidth;
  features.Height = features.DeviceHeight = ViewportHeight;
  features.Color = 8;
  features.ColorIndex = 0;
  features.Monochrome = 0;
  features.Resolution = 96;
}

void TVellomaNativeContainer::GetLanguage(std::string& language, std::string& culture) {
  // The language is fixed, not taken from the system, so language-dependent styling gives the same
  // result on each machine.
  language = "en";
  culture.clear();
}

void TVellomaNativeContainer::FillRect(TVellomaDC, const TVellomaPosition& rect, const TVellomaWebColor& colour) {
  if (Canvas)
    Canvas->FillRect(rect, colour);
}

void TVellomaNativeContainer::DrawLine(TVellomaDC, float x1, float y1, float x2, float y2,
                                       const TVellomaWebColor& colour, float width, uint8_t style) {
  if (Canvas)
    Canvas->DrawLine(x1, y1, x2, y2, colour, width, style);
}

} // namespace lorimand
