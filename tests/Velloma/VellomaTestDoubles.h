/*
 * Lets tests run the engine without real fonts or drawing and then check what it asked for. The
 * container takes the engine's requests, passes text, font and clip work to its recording canvas
 * and adds its own lines to the same Calls list, so that list holds both kinds of call in the
 * order they were made. Font sizes live in the canvas: CreateFont stores one and returns a handle,
 * and later measurements look the size up by that handle. Requests for images, imported style
 * sheets and custom elements get empty answers.
 */
#pragma once
// Test doubles for the engine's host interfaces: a container with fixed font metrics
// (every code point 0.5 x size wide, ascent 0.8 x size, descent 0.2 x size) and a
// canvas that records every call as a line of text.

#include "Velloma/Paint/Velloma.Canvas.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lorimand {

// Relies on Utf8NextCodePoint moving pos forward; a two-byte character such as "é" counts as one.
inline size_t CountCodePoints(std::string_view text) {
  size_t n = 0, pos = 0;
  while (pos < text.size()) {
    Utf8NextCodePoint(text, pos);
    ++n;
  }
  return n;
}

// %g keeps six significant digits and drops trailing zeros: 10, 0.5 and 1234567 become
// "10,0.5,1.23457e+06". Expected strings in tests must use this form.
inline std::string FormatNumbers(std::initializer_list<float> values) {
  std::string out;
  char buf[32];
  for (float v : values) {
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    if (!out.empty())
      out += ',';
    out += buf;
  }
  return out;
}

// Font handles are 1-based indices into a list of sizes.
class TTestFontSizes {
public:
  // Returns the size of the list after the push, so the first handle is 1 and 0 never names a
  // font. Adding the same size twice gives two handles.
  TVellomaFontHandle Add(float size) {
    Sizes.push_back(size);
    return Sizes.size();
  }
  // Handle 0 or one past the end gives size 0, and so a text width of 0.
  float SizeOf(TVellomaFontHandle font) const { return font >= 1 && font <= Sizes.size() ? Sizes[font - 1] : 0; }
  // Three code points at size 16 give 0.5 * 16 * 3 = 24. There is no kerning, so widths of
  // adjoining pieces add up.
  float Width(std::string_view text, TVellomaFontHandle font) const {
    return static_cast<float>(0.5 * SizeOf(font) * static_cast<double>(CountCodePoints(text)));
  }
  std::vector<float> Sizes;
};

class TRecordingCanvas : public TVellomaCanvas {
public:
  std::vector<std::string> Calls;
  TTestFontSizes Fonts;
  // Counts the measurements that reach TextWidth. The container asks through TextWidthCached, so
  // this can show how often a width was really computed.
  int WidthMeasurements = 0;

  float TextWidth(std::string_view text, TVellomaFontHandle font) override {
    ++WidthMeasurements;
    return Fonts.Width(text, font);
  }
  // Only records the call. The size stays in Fonts, because removing it would shift the sizes
  // behind all later handles.
  void DeleteFont(TVellomaFontHandle font) override { Calls.push_back(std::string("DeleteFont ") + std::to_string(font)); }
  void SaveState() override { Calls.push_back("SaveState"); }
  void RestoreState() override { Calls.push_back("RestoreState"); }
  // The radii are reduced to the word "rounded"; their values do not appear in the record.
  void ClipRect(const TVellomaPosition& r, const TVellomaBorderRadii& radii) override {
    Calls.push_back(std::string("ClipRect ") + FormatNumbers({r.X, r.Y, r.Width, r.Height}) + (radii.IsAnyPositive() ? " rounded" : ""));
  }
  void FillRect(const TVellomaPosition& r, const TVellomaWebColor& c) override {
    Calls.push_back(std::string("FillRect ") + FormatNumbers({r.X, r.Y, r.Width, r.Height}) + " #" + c.ToHex());
  }
  void FillBox(const TVellomaPosition& r, const TVellomaBorderRadii& radii, const TVellomaWebColor& c) override {
    Calls.push_back(std::string("FillBox ") + FormatNumbers({r.X, r.Y, r.Width, r.Height}) + (radii.IsAnyPositive() ? " rounded" : "") +
                    std::string(" #") + c.ToHex());
  }
  void FillEllipse(float x, float y, float w, float h, const TVellomaWebColor& c) override {
    Calls.push_back(std::string("FillEllipse ") + FormatNumbers({x, y, w, h}) + " #" + c.ToHex());
  }
  void FillPolygon(std::span<const float> points, const TVellomaWebColor& c, float width) override {
    std::string s = "FillPolygon";
    // Each number is formatted by itself, so points are separated by spaces, unlike the comma
    // lists elsewhere: 0, 0, 10, 0 with width 1 begins "FillPolygon 0 0 10 0 w1".
    for (float p : points)
      s.append(" ").append(FormatNumbers({p}));
    Calls.push_back(s + " w" + FormatNumbers({width}) + " #" + c.ToHex());
  }
  void DrawText(std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& c, float x, float y, float w,
                float h) override {
    // The text is written as it is, so a quote inside it is not escaped.
    Calls.push_back(std::string("DrawText '") + std::string(text) + "' f" + std::to_string(font) + " " + FormatNumbers({x, y, w, h}) +
                    std::string(" #") + c.ToHex());
  }
  void DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& c, float width, uint8_t style) override {
    Calls.push_back(std::string("DrawLine ") + FormatNumbers({x1, y1, x2, y2, width}) + " style" + std::to_string(style) + " #" + c.ToHex());
  }
  // The three gradient fills record only the box; radii, colours and stops are left out, so tests
  // cannot tell two gradients on the same box apart.
  void FillBoxLinearGradient(const TVellomaPosition& r, const TVellomaBorderRadii&, const TVellomaLinearGradientLayer&) override {
    Calls.push_back(std::string("FillBoxLinearGradient ") + FormatNumbers({r.X, r.Y, r.Width, r.Height}));
  }
  void FillBoxRadialGradient(const TVellomaPosition& r, const TVellomaBorderRadii&, const TVellomaRadialGradientLayer&) override {
    Calls.push_back(std::string("FillBoxRadialGradient ") + FormatNumbers({r.X, r.Y, r.Width, r.Height}));
  }
  void FillBoxConicGradient(const TVellomaPosition& r, const TVellomaBorderRadii&, const TVellomaConicGradientLayer&) override {
    Calls.push_back(std::string("FillBoxConicGradient ") + FormatNumbers({r.X, r.Y, r.Width, r.Height}));
  }
};

// A container with fixed metrics that draws through a recording canvas.
class TTestContainer : public TVellomaContainer {
public:
  TRecordingCanvas Canvas;
  std::string Caption, BaseUrl, Cursor;

  // Only the size of the description is used; family, weight and style change nothing. Size 20
  // gives ascent 16, descent 4, height 20 and x-height 10. ChWidth must stay equal to the width
  // TTestFontSizes gives one code point, or units based on it would disagree with measured text.
  TVellomaFontHandle CreateFont(const TVellomaFontDescription& d, TVellomaDocument*, TVellomaFontMetrics& m) override {
    const double size = d.Size;
    m.Clear();
    m.FontSize = d.Size;
    m.Ascent = static_cast<float>(0.8 * size);
    m.Descent = static_cast<float>(0.2 * size);
    m.Height = static_cast<float>(size);
    m.XHeight = static_cast<float>(0.5 * size);
    m.ChWidth = static_cast<float>(0.5 * size);
    m.CalcShifts();
    m.Filled = 1;
    return Canvas.Fonts.Add(d.Size);
  }
  // Deletion and measuring go through the canvas's cached calls, while DrawText below calls the
  // recording override directly.
  void DeleteFont(TVellomaFontHandle font) override { Canvas.DeleteFontCached(font); }
  float TextWidth(std::string_view text, TVellomaFontHandle font) override { return Canvas.TextWidthCached(text, font); }
  void DrawText(TVellomaDC, std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& c,
                const TVellomaPosition& box) override {
    Canvas.DrawText(text, font, c, box.X, box.Y, box.Width, box.Height);
  }
  // 12 points become 16 px, the same as the default font size below.
  float PtToPx(float points) override { return static_cast<float>(points * 96.0 / 72.0); }
  float GetDefaultFontSize() override { return 16; }
  std::string GetDefaultFontName() override { return "serif"; }
  void DrawListMarker(TVellomaDC, const TVellomaListMarker&) override { Canvas.Calls.push_back("DrawListMarker"); }
  void LoadImage(std::string_view, std::string_view, bool) override {}
  // Every image reports a size of 0 x 0, since LoadImage loads nothing.
  void GetImageSize(std::string_view, std::string_view, float& w, float& h) override { w = h = 0; }
  void DrawBackgroundImage(TVellomaDC, const TVellomaBackgroundPaint&, std::string_view url, std::string_view) override {
    Canvas.Calls.push_back(std::string("DrawBackgroundImage ") + std::string(url));
  }
  void DrawSolidFill(TVellomaDC, const TVellomaBackgroundPaint&, const TVellomaWebColor& c) override {
    Canvas.Calls.push_back(std::string("DrawSolidFill #") + c.ToHex());
  }
  void DrawLinearGradient(TVellomaDC, const TVellomaBackgroundPaint&, const TVellomaLinearGradientLayer&) override {
    Canvas.Calls.push_back("DrawLinearGradient");
  }
  void DrawRadialGradient(TVellomaDC, const TVellomaBackgroundPaint&, const TVellomaRadialGradientLayer&) override {
    Canvas.Calls.push_back("DrawRadialGradient");
  }
  void DrawConicGradient(TVellomaDC, const TVellomaBackgroundPaint&, const TVellomaConicGradientLayer&) override {
    Canvas.Calls.push_back("DrawConicGradient");
  }
  // After the box come the border widths as left, top, right, bottom, which is not the CSS order.
  // Border colours and styles are not recorded.
  void DrawBorders(TVellomaDC, const TVellomaBorders& b, const TVellomaPosition& r, bool root) override {
    Canvas.Calls.push_back(std::string("DrawBorders ") + FormatNumbers({r.X, r.Y, r.Width, r.Height, b.Left.Width, b.Top.Width,
                                                           b.Right.Width, b.Bottom.Width}) + (root ? " root" : ""));
  }
  void SetCaption(std::string_view caption) override { Caption = caption; }
  void SetBaseUrl(std::string_view url) override { BaseUrl = url; }
  void OnLink(TVellomaDocument*, TVellomaElement*) override {}
  void OnAnchorClick(std::string_view url, TVellomaElement*) override { Canvas.Calls.push_back(std::string("OnAnchorClick ") + std::string(url)); }
  void OnElementHover(TVellomaElement*, bool) override {}
  void SetCursor(std::string_view cursor) override { Cursor = cursor; }
  // Transform 2 makes upper case and 3 lower case, for ASCII letters only: 'a' (97) minus 32 is
  // 'A' (65). Other values leave the text alone, as do the bytes of multi-byte UTF-8 characters.
  void TransformText(std::string& text, uint8_t transform) override {
    for (char& c : text) {
      if (transform == 2 && c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 32);
      else if (transform == 3 && c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    }
  }
  // Clearing the text makes each imported style sheet empty, so no rules come from it.
  void ImportCss(std::string& text, std::string_view, std::string& baseUrl) override {
    text.clear();
    baseUrl.clear();
  }
  // The state is saved before clipping so that DelClip can undo the clip by restoring it; each
  // SetClip therefore needs one DelClip, in nested order.
  void SetClip(const TVellomaPosition& r, const TVellomaBorderRadii& radii) override {
    Canvas.SaveState();
    Canvas.ClipRect(r, radii);
  }
  void DelClip() override { Canvas.RestoreState(); }
  void GetViewport(TVellomaPosition& v) override { v.Init(0, 0, 800, 600); }
  // Leaves the features as the caller set them.
  void GetMediaFeatures(TVellomaMediaFeatures&) override {}
  void GetLanguage(std::string& language, std::string& culture) override {
    language = "en";
    culture = "en-GB";
  }
  TVellomaElement* CreateElement(std::string_view, const TVellomaAttributeMap&, TVellomaDocument*) override { return nullptr; }
};

} // namespace lorimand
