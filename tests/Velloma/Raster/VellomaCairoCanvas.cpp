/*
 * Draws with cairo into an in-memory ARGB32 surface and hands the result back as straight-alpha
 * RGBA bytes or a PNG. Fonts and images sit in append-only lists, and a handle is a list position
 * plus one, so 0 means none. Saved states and opacity or mask layers share one Stack that mirrors
 * cairo's own save and group nesting, so entries must be closed newest first. Shapes, text and
 * images share cairo's single current path with the path-building calls, so drawing one discards a
 * path in progress; HasFigure records whether MoveTo has started one. BeginDraw and EndDraw unwind
 * whatever was left open.
 */
#include "VellomaCairoCanvas.h"

#include "Velloma/Css/Velloma.Background.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// fontconfig and cairo keep process-wide caches that live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libcairo\n"; }

namespace lorimand {

// Decodes by drawing the PNG at its own size onto a temporary canvas and reading that back, so the
// caller gets the same unpremultiplied format as Rgba(). On failure the output arguments are left
// untouched.
bool ReadPngRgba(const std::string& fileName, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(fileName.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports a failed load through an error surface rather than a null pointer, and that
    // surface is released like any other.
    cairo_surface_destroy(s);
    return false;
  }
  TVellomaCairoCanvas canvas(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
  width = canvas.Width();
  height = canvas.Height();
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  canvas.DrawImage(canvas.ImageFromBgra(width, height, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s)),
                   0, 0, w, h);
  cairo_surface_destroy(s);
  rgba = canvas.Rgba();
  return true;
}

// Sizes below 1 are raised to 1, so the surface always has a pixel. Hinting is turned off for
// outlines and metrics so that text advances are not rounded to whole pixels, and grey
// antialiasing avoids coloured subpixel fringes.
TVellomaCairoCanvas::TVellomaCairoCanvas(int32_t width, int32_t height)
    : FWidth(std::max(1, width)), FHeight(std::max(1, height)) {
  Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, FWidth, FHeight);
  Cr = cairo_create(Surface);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(Cr, opts);
  cairo_font_options_destroy(opts);
}

TVellomaCairoCanvas::~TVellomaCairoCanvas() {
  // Deleted fonts and freed images leave null entries in their lists, so the destructor must skip
  // those.
  for (TFont& f : Fonts)
    if (f.Face)
      cairo_font_face_destroy(f.Face);
  for (cairo_surface_t* s : Images)
    if (s)
      cairo_surface_destroy(s);
  cairo_destroy(Cr);
  cairo_surface_destroy(Surface);
}

// Cairo errors are sticky: after the first one the context ignores further drawing, so one check
// at the end covers everything drawn before it.
bool TVellomaCairoCanvas::StatusOk() const { return cairo_status(Cr) == CAIRO_STATUS_SUCCESS; }

// Replaces every pixel of the current target whatever transform or clip is active; both come back
// with the restore. The SOURCE operator overwrites instead of blending, without which an alpha of
// 0 would change nothing.
void TVellomaCairoCanvas::ClearTo(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  cairo_reset_clip(Cr);
  cairo_set_operator(Cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(Cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
  cairo_paint(Cr);
  cairo_restore(Cr);
}

std::vector<uint8_t> TVellomaCairoCanvas::Rgba() const {
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(Surface);
  const unsigned char* data = cairo_image_surface_get_data(Surface);
  const int stride = cairo_image_surface_get_stride(Surface);
  std::vector<uint8_t> out(static_cast<size_t>(FWidth) * FHeight * 4);
  for (int y = 0; y < FHeight; ++y)
    for (int x = 0; x < FWidth; ++x) {
      uint32_t px;
      // Cairo stores a pixel as one native-endian 32-bit value, so reading it whole and shifting
      // works on either byte order.
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const uint32_t a = px >> 24;
      uint32_t r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
      // Cairo keeps colours multiplied by alpha; this divides it out with rounding. For a = 128
      // and r = 64: (64 * 255 + 64) / 128 = 128. Opaque pixels need no change, and alpha 0 is
      // skipped to avoid dividing by zero.
      if (a > 0 && a < 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      uint8_t* o = &out[(static_cast<size_t>(y) * FWidth + x) * 4];
      o[0] = static_cast<uint8_t>(r);
      o[1] = static_cast<uint8_t>(g);
      o[2] = static_cast<uint8_t>(b);
      o[3] = static_cast<uint8_t>(a);
    }
  return out;
}

bool TVellomaCairoCanvas::WritePng(const std::string& fileName) const {
  return cairo_surface_write_to_png(Surface, fileName.c_str()) == CAIRO_STATUS_SUCCESS;
}

void TVellomaCairoCanvas::SetColour(const TVellomaWebColor& c) {
  cairo_set_source_rgba(Cr, c.Red / 255.0, c.Green / 255.0, c.Blue / 255.0, c.Alpha / 255.0);
}

// --- fonts ---------------------------------------------------------------------------

TVellomaFontHandle TVellomaCairoCanvas::CreateFont(const TVellomaFontDescription& d, TVellomaFontMetrics& metrics) {
  // Written as a negated comparison so that NaN is refused as well. A refused size returns handle
  // 0 and leaves metrics unchanged.
  if (!(d.Size > 0) || !std::isfinite(d.Size) || d.Size > kVellomaMaxTextDeviceSize)
    return 0;
  std::string family = d.Family.empty() ? "sans-serif" : d.Family;
  // Only the first name of a family list is used: "Arial, serif" becomes "Arial".
  const size_t comma = family.find(',');
  if (comma != std::string::npos)
    family.resize(comma);
  TFont f;
  f.Face = cairo_toy_font_face_create(family.c_str(), d.Style ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                      d.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  f.Size = d.Size;
  Fonts.push_back(f);
  // The handle is the new list size, so the first font gets 1. Entries are never erased, which
  // keeps older handles valid.
  const TVellomaFontHandle h = Fonts.size();
  // Measured under the identity matrix so the canvas transform cannot affect the result; the
  // restore also brings back the previously selected font.
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  UseFont(h);
  cairo_font_extents_t fe;
  cairo_font_extents(Cr, &fe);
  cairo_text_extents_t xe;
  cairo_text_extents(Cr, "x", &xe);
  cairo_restore(Cr);
  metrics.Clear();
  metrics.FontSize = d.Size;
  metrics.Ascent = static_cast<float>(fe.ascent);
  metrics.Descent = static_cast<float>(fe.descent);
  metrics.Height = static_cast<float>(fe.ascent + fe.descent);
  // The y bearing runs from the baseline up to the top of the glyph and is negative there, hence
  // the sign change.
  metrics.XHeight = static_cast<float>(-xe.y_bearing);
  // Taken as half the font size rather than measured: size 16 gives 8.
  metrics.ChWidth = static_cast<float>(d.Size * 0.5);
  metrics.CalcShifts();
  metrics.Filled = 1;
  return h;
}

// Selects the font on the context and leaves it selected. Returns false, changing nothing, for
// handle 0, a handle beyond the list, or a deleted font.
bool TVellomaCairoCanvas::UseFont(TVellomaFontHandle font) {
  if (font == 0 || font > Fonts.size() || !Fonts[font - 1].Face)
    return false;
  cairo_set_font_face(Cr, Fonts[font - 1].Face);
  cairo_set_font_size(Cr, Fonts[font - 1].Size);
  return true;
}

void TVellomaCairoCanvas::DeleteFont(TVellomaFontHandle font) {
  if (font == 0 || font > Fonts.size() || !Fonts[font - 1].Face)
    return;
  // Resets the context to its default face so that it drops its reference to the one being
  // deleted. The list entry stays as null so later handles do not shift.
  cairo_set_font_face(Cr, nullptr);
  cairo_font_face_destroy(Fonts[font - 1].Face);
  Fonts[font - 1].Face = nullptr;
}

// Returns the advance width, not the inked width, so trailing spaces count. The result is in
// untransformed units, and it is 0 for empty text or an unusable font.
float TVellomaCairoCanvas::TextWidth(std::string_view text, TVellomaFontHandle font) {
  if (text.empty())
    return 0;
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  float w = 0;
  if (UseFont(font)) {
    // Cairo needs a null-terminated string, which a string_view does not guarantee.
    const std::string s(text);
    cairo_text_extents_t te;
    cairo_text_extents(Cr, s.c_str(), &te);
    w = static_cast<float>(te.x_advance);
  }
  cairo_restore(Cr);
  return w;
}

void TVellomaCairoCanvas::DrawTextLine(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics&,
                                       const TVellomaWebColor& colour, float x, float baseline) {
  // UseFont must stay ahead of the size test: it is what proves that Fonts[font - 1] exists.
  if (text.empty() || colour.Alpha == 0 || !UseFont(font) || !TextFitsDevice(float(Fonts[font - 1].Size)))
    return;
  const std::string s(text);
  cairo_new_path(Cr);
  cairo_move_to(Cr, x, baseline);
  SetColour(colour);
  cairo_show_text(Cr, s.c_str());
  // Showing text leaves a current point at the end of the run; clearing it keeps that point out of
  // the next shape.
  cairo_new_path(Cr);
  HasFigure = false;
  ++FillCalls;
}

// Here y is the top of the line, and DrawTextLine wants the baseline, so the ascent is added: y =
// 10 with an ascent of 12 gives baseline 22. The box width and height are ignored, so text neither
// wraps nor gets cut.
void TVellomaCairoCanvas::DrawText(std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour,
                                   float x, float y, float, float) {
  if (!UseFont(font) || !TextFitsDevice(float(Fonts[font - 1].Size)))
    return;
  cairo_font_extents_t fe;
  cairo_font_extents(Cr, &fe);
  TVellomaFontMetrics m;
  DrawTextLine(text, font, m, colour, x, static_cast<float>(y + fe.ascent));
}

// Turns the glyphs into a path and strokes it without filling. The stroke is centred on the
// outline, so half its width falls inside the letter. Dash, cap and join settings meant for paths
// do not apply.
void TVellomaCairoCanvas::DrawTextOutlined(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics&,
                                           const TVellomaWebColor& colour, float strokeWidth, float x,
                                           float baseline) {
  if (text.empty() || colour.Alpha == 0 || !(strokeWidth > 0) || !UseFont(font) ||
      !TextFitsDevice(float(Fonts[font - 1].Size)))
    return;
  const std::string s(text);
  cairo_new_path(Cr);
  cairo_move_to(Cr, x, baseline);
  cairo_text_path(Cr, s.c_str());
  SetColour(colour);
  ApplyStroke(strokeWidth, false);
  cairo_stroke(Cr);
  HasFigure = false;
  ++StrokeCalls;
}

// --- state ---------------------------------------------------------------------------

void TVellomaCairoCanvas::BeginDraw(TVellomaCanvasDC) {
  // Leftover states and layers are closed before the matrix is set, because each cairo restore
  // would bring an older matrix back. Open layers are still composited while unwinding.
  while (!Stack.empty())
    RestoreState();
  cairo_identity_matrix(Cr);
  cairo_reset_clip(Cr);
  cairo_scale(Cr, Scale, Scale);
}

void TVellomaCairoCanvas::EndDraw() {
  while (!Stack.empty()) {
    // A copy is needed because the entry is popped before CloseLayer uses it.
    const TEntry e = Stack.back();
    if (e.Kind == TEntryKind::Save) {
      RestoreState();
    } else {
      Stack.pop_back();
      CloseLayer(e);
    }
  }
  cairo_surface_flush(Surface);
}

// Each Save entry pairs with exactly one cairo_save, so RestoreState knows when cairo_restore may
// be called.
void TVellomaCairoCanvas::SaveState() {
  cairo_save(Cr);
  Stack.push_back({TEntryKind::Save});
}

// Ends the cairo group behind a layer and paints it onto what lies below. The group must be the
// innermost one open, and the caller has already taken the entry off Stack.
void TVellomaCairoCanvas::CloseLayer(const TEntry& e) {
  if (e.Kind == TEntryKind::Opacity) {
    cairo_pop_group_to_source(Cr);
    cairo_paint_with_alpha(Cr, std::clamp(double(e.Alpha), 0.0, 1.0));
  } else if (e.Kind == TEntryKind::Mask) {
    cairo_pop_group_to_source(Cr);
    cairo_surface_t* mask = ImageSurface(e.Image);
    // Without a usable mask the group has been popped but is never painted, so everything drawn in
    // the layer disappears.
    if (mask) {
      cairo_save(Cr);
      cairo_matrix_t m;
      cairo_matrix_init(&m, e.Matrix[0], e.Matrix[1], e.Matrix[2], e.Matrix[3], e.Matrix[4], e.Matrix[5]);
      cairo_set_matrix(Cr, &m);
      const int iw = cairo_image_surface_get_width(mask), ih = cairo_image_surface_get_height(mask);
      // The layer was made the source before these matrix changes, so they stretch the mask alone.
      // A mask 50 pixels wide with W = 200 is scaled by 4. Outside the mask's rectangle nothing of
      // the layer shows.
      cairo_translate(Cr, e.X, e.Y);
      cairo_scale(Cr, e.W / iw, e.H / ih);
      cairo_mask_surface(Cr, mask, 0, 0);
      cairo_restore(Cr);
    }
  }
}

// Closes layers opened since the last SaveState, then restores that state. For Save, Opacity, Mask
// it composites the mask, then the opacity, then calls cairo_restore. With no Save on the stack it
// only closes layers, since an unmatched cairo_restore would put the context into an error state.
void TVellomaCairoCanvas::RestoreState() {
  while (!Stack.empty()) {
    const TEntry e = Stack.back();
    Stack.pop_back();
    if (e.Kind == TEntryKind::Save) {
      cairo_restore(Cr);
      return;
    }
    CloseLayer(e);
  }
}

// Drawing is redirected to a group until the layer closes, so overlapping shapes fade as one
// picture instead of showing through each other.
void TVellomaCairoCanvas::PushOpacity(float opacity) {
  cairo_push_group(Cr);
  TEntry e{TEntryKind::Opacity};
  e.Alpha = opacity;
  Stack.push_back(e);
}

void TVellomaCairoCanvas::PopOpacity() {
  // Does nothing unless an opacity layer is on top; closing one beneath a saved state would break
  // cairo's nesting.
  if (Stack.empty() || Stack.back().Kind != TEntryKind::Opacity)
    return;
  const TEntry e = Stack.back();
  Stack.pop_back();
  CloseLayer(e);
}

void TVellomaCairoCanvas::PushMask(TVellomaImageHandle image, float x, float y, float width, float height) {
  cairo_surface_t* mask = ImageSurface(image);
  const bool usable = mask && width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height);
  TEntry e{TEntryKind::Mask};
  // An unusable mask is stored as 0 and the layer is still pushed, so the matching PopMask stays
  // balanced.
  e.Image = usable ? image : 0;
  e.X = x, e.Y = y, e.W = width, e.H = height;
  // The mask rectangle is in the coordinates current at this moment, so the matrix is kept for
  // CloseLayer.
  cairo_matrix_t m;
  cairo_get_matrix(Cr, &m);
  e.Matrix[0] = m.xx, e.Matrix[1] = m.yx, e.Matrix[2] = m.xy, e.Matrix[3] = m.yy, e.Matrix[4] = m.x0,
  e.Matrix[5] = m.y0;
  cairo_push_group(Cr);
  Stack.push_back(e);
}

void TVellomaCairoCanvas::PopMask() {
  if (Stack.empty() || Stack.back().Kind != TEntryKind::Mask)
    return;
  const TEntry e = Stack.back();
  Stack.pop_back();
  CloseLayer(e);
}

// Uses only the linear part of the matrix, so translation has no influence, while the Scale
// applied by BeginDraw is included.
float TVellomaCairoCanvas::TransformScale() {
  cairo_matrix_t m;
  cairo_get_matrix(Cr, &m);
  return static_cast<float>(MatrixStretch(m.xx, m.yx, m.xy, m.yy));
}

void TVellomaCairoCanvas::Transform(float m11, float m12, float m21, float m22, float dx, float dy) {
  cairo_matrix_t cur, add, res;
  cairo_get_matrix(Cr, &cur);
  cairo_matrix_init(&add, m11, m12, m21, m22, dx, dy);
  // The new transform acts first and the existing one second, so its offsets are in current user
  // units: under a scale of 2, dx = 10 moves by 20 device pixels.
  cairo_matrix_multiply(&res, &add, &cur);
  const double det = res.xx * res.yy - res.yx * res.xy;
  // Handing cairo a matrix it cannot invert would put the whole context into a lasting error
  // state, so near-singular, non-finite or extreme results are caught beforehand.
  const bool ok = std::isfinite(det) && std::fabs(det) > 1e-18 && std::isfinite(res.x0) && std::isfinite(res.y0) &&
                  std::fabs(res.x0) < 1e15 && std::fabs(res.y0) < 1e15;
  if (!ok) {
    // A singular transform draws nothing until the state is restored.
    cairo_new_path(Cr);
    // Intersecting the clip with an empty rectangle leaves nothing to draw into; the matrix itself
    // is not changed.
    cairo_rectangle(Cr, 0, 0, 0, 0);
    cairo_clip(Cr);
    HasFigure = false;
    return;
  }
  cairo_set_matrix(Cr, &res);
}

// --- shapes --------------------------------------------------------------------------

namespace {

// The rectangle as the current path, its corners rounded by the radii (quarter
// ellipses as cubic Beziers).
void RoundedRectPath(cairo_t* cr, const TVellomaPosition& r, const TVellomaBorderRadii& radii) {
  const double w = std::max(0.0f, r.Width), h = std::max(0.0f, r.Height);
  cairo_new_path(cr);
  if (!radii.IsAnyPositive()) {
    cairo_rectangle(cr, r.X, r.Y, w, h);
    return;
  }
  // The radii are adjusted on a copy, so the caller's values stay as they were.
  TVellomaBorderRadii q = radii;
  q.ClampNegative();
  q.ScaleToBox(static_cast<float>(w), static_cast<float>(h));
  // k places each Bezier control point measured from the corner, as a share of the radius: for
  // radius 10 it lies about 4.48 from the corner and 5.52 from where the curve meets the edge.
  const double k = 1 - 0.5522847498, l = r.X, t = r.Y, rt = l + w, b = t + h;
  cairo_move_to(cr, l + q.TopLeftX, t);
  cairo_line_to(cr, rt - q.TopRightX, t);
  cairo_curve_to(cr, rt - q.TopRightX * k, t, rt, t + q.TopRightY * k, rt, t + q.TopRightY);
  cairo_line_to(cr, rt, b - q.BottomRightY);
  cairo_curve_to(cr, rt, b - q.BottomRightY * k, rt - q.BottomRightX * k, b, rt - q.BottomRightX, b);
  cairo_line_to(cr, l + q.BottomLeftX, b);
  cairo_curve_to(cr, l + q.BottomLeftX * k, b, l, b - q.BottomLeftY * k, l, b - q.BottomLeftY);
  cairo_line_to(cr, l, t + q.TopLeftY);
  cairo_curve_to(cr, l, t + q.TopLeftY * k, l + q.TopLeftX * k, t, l + q.TopLeftX, t);
  cairo_close_path(cr);
}

} // namespace

// Intersects with the clip already in force, so the area can only shrink until a saved state is
// restored. Clipping also uses up the current path.
void TVellomaCairoCanvas::ClipRect(const TVellomaPosition& r, const TVellomaBorderRadii& radii) {
  RoundedRectPath(Cr, r, radii);
  cairo_clip(Cr);
  HasFigure = false;
}

// Negated comparisons skip NaN sizes along with zero and negative ones. Box fills like this do not
// raise FillCalls, which counts text and path fills.
void TVellomaCairoCanvas::FillRect(const TVellomaPosition& r, const TVellomaWebColor& c) {
  if (c.Alpha == 0 || !(r.Width > 0) || !(r.Height > 0))
    return;
  cairo_new_path(Cr);
  cairo_rectangle(Cr, r.X, r.Y, r.Width, r.Height);
  SetColour(c);
  cairo_fill(Cr);
  HasFigure = false;
}

void TVellomaCairoCanvas::FillBox(const TVellomaPosition& r, const TVellomaBorderRadii& radii,
                                  const TVellomaWebColor& c) {
  if (c.Alpha == 0 || !(r.Width > 0) || !(r.Height > 0))
    return;
  RoundedRectPath(Cr, r, radii);
  SetColour(c);
  cairo_fill(Cr);
  HasFigure = false;
}

namespace {

// Offsets are clamped to 0..1, so one of 1.5 lands at the end. PAD continues the outermost stop
// colours beyond the gradient's ends.
void AddStops(cairo_pattern_t* p, const TVellomaGradientBase& g) {
  for (const TVellomaColorPoint& cp : g.ColorPoints)
    cairo_pattern_add_color_stop_rgba(p, std::clamp(double(cp.Offset), 0.0, 1.0), cp.Color.Red / 255.0,
                                      cp.Color.Green / 255.0, cp.Color.Blue / 255.0, cp.Color.Alpha / 255.0);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
}

// The pattern of a layer whose geometry lives in gradient space; the pattern matrix
// maps user space to it (the inverse of the layer's transform when it has one).
cairo_pattern_t* MakePattern(const TVellomaGradientBase& g, bool radial, const void* geometry, bool useTransform) {
  cairo_pattern_t* p;
  cairo_matrix_t toGradient;
  cairo_matrix_init_identity(&toGradient);
  // A layer transform maps gradient space to user space, but cairo wants the opposite direction,
  // hence the inversion. One that cannot be inverted yields no pattern, and callers then draw
  // nothing.
  if (useTransform && g.HasTransform) {
    cairo_matrix_init(&toGradient, g.Transform[0], g.Transform[1], g.Transform[2], g.Transform[3], g.Transform[4],
                      g.Transform[5]);
    if (cairo_matrix_invert(&toGradient) != CAIRO_STATUS_SUCCESS)
      return nullptr;
  }
  if (!radial) {
    // The cast relies on geometry pointing to the layer type that radial announces; callers must
    // keep the two in step.
    const auto& l = *static_cast<const TVellomaLinearGradientLayer*>(geometry);
    p = cairo_pattern_create_linear(l.Start.X, l.Start.Y, l.End.X, l.End.Y);
  } else {
    const auto& r = *static_cast<const TVellomaRadialGradientLayer*>(geometry);
    if (!(r.RadiusX > 0) || !(r.RadiusY > 0))
      return nullptr;
    p = cairo_pattern_create_radial(r.Center.X, r.Center.Y, 0, r.Center.X, r.Center.Y, r.RadiusX);
    // Cairo's gradient here is a circle of RadiusX, so an ellipse comes from stretching y about
    // the centre by RadiusX / RadiusY. With radii 100 and 50, a point 50 below the centre is
    // looked up at 100, the edge of the circle.
    if (r.RadiusX != r.RadiusY) {
      cairo_matrix_t s;
      cairo_matrix_init_translate(&s, -r.Center.X, -r.Center.Y);
      cairo_matrix_scale(&s, 1, 1);
      cairo_matrix_t t;
      cairo_matrix_init(&t, 1, 0, 0, double(r.RadiusX) / r.RadiusY, r.Center.X, r.Center.Y);
      cairo_matrix_t tr;
      cairo_matrix_init_translate(&tr, -r.Center.X, -r.Center.Y);
      cairo_matrix_t both;
      cairo_matrix_multiply(&both, &tr, &t);
      // Order matters: a point first goes into gradient space and is then stretched about the
      // centre, which is given in that space.
      cairo_matrix_multiply(&toGradient, &toGradient, &both);
    }
  }
  AddStops(p, g);
  cairo_pattern_set_matrix(p, &toGradient);
  return p;
}

// Fills the rectangle with the pattern and releases it; false (nothing drawn) without one.
bool FillRectWithPattern(cairo_t* cr, const TVellomaPosition& r, cairo_pattern_t* p) {
  if (!p)
    return false;
  cairo_new_path(cr);
  cairo_rectangle(cr, r.X, r.Y, r.Width, r.Height);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  // The context holds its own reference to the source, so only the creator's reference is dropped
  // here.
  cairo_pattern_destroy(p);
  return true;
}

} // namespace

// Neither the radii nor the layer's own transform is used, so the fill has square corners unless a
// clip already in place rounds them.
void TVellomaCairoCanvas::FillBoxLinearGradient(const TVellomaPosition& r, const TVellomaBorderRadii&,
                                                const TVellomaLinearGradientLayer& g) {
  if (FillRectWithPattern(Cr, r, MakePattern(g, false, &g, false)))
    HasFigure = false;
}

void TVellomaCairoCanvas::FillBoxRadialGradient(const TVellomaPosition& r, const TVellomaBorderRadii&,
                                                const TVellomaRadialGradientLayer& g) {
  if (FillRectWithPattern(Cr, r, MakePattern(g, true, &g, false)))
    HasFigure = false;
}

void TVellomaCairoCanvas::FillBoxConicGradient(const TVellomaPosition&, const TVellomaBorderRadii&,
                                               const TVellomaConicGradientLayer&) {}

// Shared by the four path gradient calls: paints the current path with a gradient and uses it up.
// g and geometry must be the same layer. If there is no pattern or the stroke width is not
// positive, the path is still discarded, so the next drawing starts clean either way.
void TVellomaCairoCanvas::FillWithGradient(const TVellomaGradientBase& g, bool radial, const void* geometry,
                                           bool stroke, float width, uint8_t fillRule) {
  cairo_pattern_t* p = MakePattern(g, radial, geometry, true);
  if (!p || (stroke && !(width > 0))) {
    if (p)
      cairo_pattern_destroy(p);
    cairo_new_path(Cr);
    HasFigure = false;
    return;
  }
  cairo_set_source(Cr, p);
  if (stroke) {
    ApplyStroke(width, true);
    cairo_stroke(Cr);
    ++StrokeCalls;
  } else {
    cairo_set_fill_rule(Cr, fillRule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(Cr);
    ++FillCalls;
  }
  cairo_pattern_destroy(p);
  HasFigure = false;
}

// Fills pass a width of 0 and strokes a fill rule of 0; FillWithGradient does not read the value
// that does not apply.
void TVellomaCairoCanvas::FillPathLinearGradient(const TVellomaLinearGradientLayer& g, uint8_t fillRule) {
  FillWithGradient(g, false, &g, false, 0, fillRule);
}
void TVellomaCairoCanvas::FillPathRadialGradient(const TVellomaRadialGradientLayer& g, uint8_t fillRule) {
  FillWithGradient(g, true, &g, false, 0, fillRule);
}
void TVellomaCairoCanvas::StrokePathLinearGradient(const TVellomaLinearGradientLayer& g, float width) {
  FillWithGradient(g, false, &g, true, width, 0);
}
void TVellomaCairoCanvas::StrokePathRadialGradient(const TVellomaRadialGradientLayer& g, float width) {
  FillWithGradient(g, true, &g, true, width, 0);
}

void TVellomaCairoCanvas::FillEllipse(float x, float y, float w, float h, const TVellomaWebColor& c) {
  if (c.Alpha == 0 || !(w > 0) || !(h > 0))
    return;
  cairo_new_path(Cr);
  cairo_save(Cr);
  // A unit circle is scaled to half the width and height around the centre. The path keeps its
  // shape when the matrix is restored, since cairo stores points already transformed.
  cairo_translate(Cr, x + w / 2.0, y + h / 2.0);
  cairo_scale(Cr, w / 2.0, h / 2.0);
  cairo_arc(Cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(Cr);
  SetColour(c);
  cairo_fill(Cr);
  HasFigure = false;
}

void TVellomaCairoCanvas::StrokeEllipse(float x, float y, float w, float h, const TVellomaWebColor& c, float sw) {
  if (c.Alpha == 0 || !(w > 0) || !(h > 0) || !(sw > 0))
    return;
  cairo_new_path(Cr);
  cairo_save(Cr);
  cairo_translate(Cr, x + w / 2.0, y + h / 2.0);
  cairo_scale(Cr, w / 2.0, h / 2.0);
  cairo_arc(Cr, 0, 0, 1, 0, 2 * M_PI);
  // The scaling must be undone before stroking or it would distort the pen: for a 200 by 20
  // ellipse, a width of 2 would become 200 across and 20 down.
  cairo_restore(Cr);
  SetColour(c);
  ApplyStroke(sw, false);
  cairo_stroke(Cr);
  HasFigure = false;
}

// The line is centred on the edges: with width 2 and x = 10 the left side covers 9 to 11.
void TVellomaCairoCanvas::StrokeRect(float x, float y, float w, float h, const TVellomaWebColor& c, float sw) {
  if (c.Alpha == 0 || !(sw > 0))
    return;
  cairo_new_path(Cr);
  cairo_rectangle(Cr, x, y, w, h);
  SetColour(c);
  ApplyStroke(sw, false);
  cairo_stroke(Cr);
  HasFigure = false;
}

// Strokes an open line through x, y pairs; it neither fills nor closes the shape. At least two
// points are needed, and an unpaired last value is ignored.
void TVellomaCairoCanvas::FillPolygon(std::span<const float> pts, const TVellomaWebColor& c, float width) {
  if (pts.size() < 4 || c.Alpha == 0 || !(width > 0))
    return;
  cairo_new_path(Cr);
  cairo_move_to(Cr, pts[0], pts[1]);
  for (size_t i = 2; i + 1 < pts.size(); i += 2)
    cairo_line_to(Cr, pts[i], pts[i + 1]);
  SetColour(c);
  ApplyStroke(width, false);
  // Set after ApplyStroke, which would otherwise reset them to butt caps and mitred joins.
  cairo_set_line_cap(Cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(Cr);
  HasFigure = false;
}

void TVellomaCairoCanvas::DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& c, float width,
                                   uint8_t style) {
  if (c.Alpha == 0 || !(width > 0))
    return;
  cairo_new_path(Cr);
  cairo_move_to(Cr, x1, y1);
  cairo_line_to(Cr, x2, y2);
  SetColour(c);
  ApplyStroke(width, false);
  if (style == 2 || style == 3) {
    // Dotted and dashed as the Windows canvas draws them: dots and dashes with round
    // ends, the gaps two line widths long.
    const double dashes[2] = {style == 2 ? 0.0 : 2.0 * width, 2.0 * width};
    // Round caps add half a width at both ends of a dash. At width 4 the dotted pattern 0, 8 gives
    // dots 4 across every 8 units, and the dashed pattern 8, 8 gives marks 12 long every 16. Must
    // follow ApplyStroke, which clears the dash.
    cairo_set_line_cap(Cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_dash(Cr, dashes, 2, 0);
  }
  cairo_stroke(Cr);
  HasFigure = false;
}

// --- paths ---------------------------------------------------------------------------

void TVellomaCairoCanvas::BeginPath() {
  cairo_new_path(Cr);
  HasFigure = false;
}

// Points go through the matrix in force at the time of the call, so a later Transform does not
// move those already added.
void TVellomaCairoCanvas::MoveTo(float x, float y) {
  cairo_move_to(Cr, x, y);
  HasFigure = true;
}

void TVellomaCairoCanvas::LineTo(float x, float y) {
  // Without a started figure cairo would treat this as a move and silently begin one, so the call
  // is dropped.
  if (HasFigure)
    cairo_line_to(Cr, x, y);
}

void TVellomaCairoCanvas::BezierTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  if (HasFigure)
    cairo_curve_to(Cr, x1, y1, x2, y2, x3, y3);
}

// HasFigure stays set: cairo moves the current point back to the figure's start, and further lines
// may continue from there.
void TVellomaCairoCanvas::ClosePath() {
  if (HasFigure)
    cairo_close_path(Cr);
}

// Line settings persist on the context, so each one is set again for every stroke. With pathStyle
// false the stroke is plain; with true it takes LineCap, LineJoin and the dash members.
void TVellomaCairoCanvas::ApplyStroke(float width, bool pathStyle) {
  cairo_set_line_width(Cr, width);
  // Corners sharper than about 29 degrees exceed this limit and are bevelled instead of mitred.
  cairo_set_miter_limit(Cr, 4);
  if (!pathStyle) {
    cairo_set_line_cap(Cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_dash(Cr, nullptr, 0, 0);
    return;
  }
  cairo_set_line_cap(Cr, LineCap == lcRound ? CAIRO_LINE_CAP_ROUND
                         : LineCap == lcSquare ? CAIRO_LINE_CAP_SQUARE
                                               : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(Cr, LineJoin == ljRound ? CAIRO_LINE_JOIN_ROUND
                          : LineJoin == ljBevel ? CAIRO_LINE_JOIN_BEVEL
                                                : CAIRO_LINE_JOIN_MITER);
  double sum = 0;
  // Cairo goes into an error state on negative dash lengths or an all-zero pattern, so one bad
  // entry, or a sum of 0, makes the line solid. A pattern of 5, 0 is accepted; 0, 0 is not.
  bool valid = !DashPattern.empty();
  std::vector<double> d;
  for (float v : DashPattern) {
    if (!(v >= 0) || !std::isfinite(v))
      valid = false;
    sum += v;
    d.push_back(v);
  }
  if (valid && sum > 0 && std::isfinite(DashOffset))
    cairo_set_dash(Cr, d.data(), static_cast<int>(d.size()), DashOffset);
  else
    cairo_set_dash(Cr, nullptr, 0, 0);
}

void TVellomaCairoCanvas::FillPath(const TVellomaWebColor& c, uint8_t fillRule) {
  // A transparent fill paints and counts nothing but still consumes the path, as a visible one
  // does.
  if (c.Alpha == 0) {
    BeginPath();
    return;
  }
  cairo_set_fill_rule(Cr, fillRule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  SetColour(c);
  cairo_fill(Cr);
  HasFigure = false;
  ++FillCalls;
}

void TVellomaCairoCanvas::StrokePath(const TVellomaWebColor& c, float width) {
  if (c.Alpha == 0 || !(width > 0) || !std::isfinite(width)) {
    BeginPath();
    return;
  }
  SetColour(c);
  ApplyStroke(width, true);
  cairo_stroke(Cr);
  HasFigure = false;
  ++StrokeCalls;
}

// The fill preserves the path so the stroke can reuse it. StrokePath then clears it even when the
// stroke is invisible, so it never outlives this call.
void TVellomaCairoCanvas::FillStrokePath(const TVellomaWebColor& fc, const TVellomaWebColor& sc, float width,
                                         uint8_t fillRule) {
  if (fc.Alpha != 0) {
    cairo_set_fill_rule(Cr, fillRule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    SetColour(fc);
    cairo_fill_preserve(Cr);
    ++FillCalls;
  }
  StrokePath(sc, width);
}

// Narrows the existing clip and consumes the path. An empty path leaves no drawable area until a
// saved state is restored.
void TVellomaCairoCanvas::ClipToPath(uint8_t fillRule) {
  cairo_set_fill_rule(Cr, fillRule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(Cr);
  HasFigure = false;
}

// --- images --------------------------------------------------------------------------

cairo_surface_t* TVellomaCairoCanvas::ImageSurface(TVellomaImageHandle image) const {
  // Returns null for 0, a handle beyond the list, or a freed image. The surface remains owned by
  // the canvas, so callers must not destroy it.
  if (image == 0 || image > Images.size())
    return nullptr;
  return Images[image - 1];
}

TVellomaImageHandle TVellomaCairoCanvas::ImageFromFile(const std::string& fileName) {
  // The name is recorded before loading, so failed attempts appear in FilesOpened, while
  // ImageLoads counts successes only.
  FilesOpened.push_back(fileName);
  cairo_surface_t* s = cairo_image_surface_create_from_png(fileName.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return 0;
  }
  ++ImageLoads;
  Images.push_back(s);
  return Images.size();
}

TVellomaImageHandle TVellomaCairoCanvas::ImageFromBgra(int32_t width, int32_t height, const uint8_t* pixels,
                                                       int32_t stride) {
  // The size limit also keeps width * 4 from overflowing: 16384 * 4 = 65536. A stride shorter than
  // a row, which includes negative ones, is refused.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !pixels || stride < width * 4)
    return 0;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int ds = cairo_image_surface_get_stride(s);
  // Rows are copied one at a time because the two strides may differ. Values go in unchanged, so
  // they must already be premultiplied in cairo's layout. Having its own copy, the canvas does not
  // need the caller's buffer afterwards.
  for (int y = 0; y < height; ++y)
    std::memcpy(data + y * ds, pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
  cairo_surface_mark_dirty(s);
  ++ImageLoads;
  Images.push_back(s);
  return Images.size();
}

namespace {
struct TReadState {
  std::span<const uint8_t> Bytes;
  size_t Pos = 0;
};
// Gives cairo exactly the requested bytes or an error, never a partial read. Pos never passes the
// end, so the subtraction cannot wrap: with 10 bytes and Pos at 8, a request for 4 fails because 2
// remain.
cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* st = static_cast<TReadState*>(closure);
  if (st->Bytes.size() - st->Pos < length)
    return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, st->Bytes.data() + st->Pos, length);
  st->Pos += length;
  return CAIRO_STATUS_SUCCESS;
}
} // namespace

TVellomaImageHandle TVellomaCairoCanvas::ImageFromStream(std::span<const uint8_t> bytes) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPng, 8) != 0)
    return 0;
  // The reader state can live on the stack because cairo finishes decoding before the call
  // returns.
  TReadState st{bytes, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadBytes, &st);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return 0;
  }
  ++ImageLoads;
  Images.push_back(s);
  return Images.size();
}

void TVellomaCairoCanvas::FreeImage(TVellomaImageHandle image) {
  if (image == 0 || image > Images.size() || !Images[image - 1])
    return;
  // A mask layer looks its image up by handle when it closes, so freeing it now would make the
  // layer vanish. The request is ignored rather than postponed; a later call can free the image
  // once the layer is closed.
  for (const TEntry& e : Stack)
    if (e.Image == image)
      return;  // still masks an open layer; freed with the canvas
  cairo_surface_destroy(Images[image - 1]);
  Images[image - 1] = nullptr;
}

// Reports 0 by 0 for an unknown or freed image.
void TVellomaCairoCanvas::GetImageSize(TVellomaImageHandle image, float& width, float& height) {
  cairo_surface_t* s = ImageSurface(image);
  width = s ? static_cast<float>(cairo_image_surface_get_width(s)) : 0;
  height = s ? static_cast<float>(cairo_image_surface_get_height(s)) : 0;
}

void TVellomaCairoCanvas::DrawImage(TVellomaImageHandle image, float x, float y, float width, float height) {
  cairo_surface_t* s = ImageSurface(image);
  if (!s || !(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
    return;
  const int iw = cairo_image_surface_get_width(s), ih = cairo_image_surface_get_height(s);
  cairo_save(Cr);
  cairo_new_path(Cr);
  cairo_translate(Cr, x, y);
  // Stretches the image to the target box without keeping its proportions: 100 by 50 drawn at 200
  // by 200 is scaled by 2 and 4. The source is set afterwards so that it is scaled along with the
  // rectangle.
  cairo_scale(Cr, width / iw, height / ih);
  cairo_set_source_surface(Cr, s, 0, 0);
  cairo_rectangle(Cr, 0, 0, iw, ih);
  cairo_fill(Cr);
  cairo_restore(Cr);
  HasFigure = false;
}

} // namespace lorimand
