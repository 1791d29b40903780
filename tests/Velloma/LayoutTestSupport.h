#pragma once
// Helpers of the layout tests: a container whose fonts have the metrics of the square
// test font (tools/square-font.py) as Chromium uses them: every character, the space
// included, one em wide; ascent and descent 0.8 and 0.2 em, each rounded to whole
// pixels; x-height 0.8 em.

#include "DocumentTestSupport.h"
#include "Velloma/Dom/Velloma.DocumentInput.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Paint/Velloma.DocumentInputBoxes.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

namespace lorimand {

class TSquareFontContainer : public TDocContainer {
public:
  TVellomaFontHandle CreateFont(const TVellomaFontDescription& d, TVellomaDocument* doc, TVellomaFontMetrics& m) override {
    const TVellomaFontHandle h = TDocContainer::CreateFont(d, doc, m);
    const double size = d.Size;
    m.Ascent = static_cast<float>(std::round(0.8 * size));
    m.Descent = static_cast<float>(std::round(0.2 * size));
    m.Height = m.Ascent + m.Descent;
    m.XHeight = static_cast<float>(0.8 * size);
    m.ChWidth = static_cast<float>(size);
    m.CalcShifts();
    return h;
  }
  float TextWidth(std::string_view text, TVellomaFontHandle font) override {
    return static_cast<float>(double(Canvas.Fonts.SizeOf(font)) * static_cast<double>(CountCodePoints(text)));
  }
  // The solid test images (tools/png.mjs) tell their size in their names:
  // ".../WxH-RRGGBB.png"; anything else is missing.
  void GetImageSize(std::string_view src, std::string_view, float& w, float& h) override {
    uint8_t r, g, b;
    if (!ParseTestImage(src, w, h, r, g, b))
      w = h = 0;
  }
  static bool ParseTestImage(std::string_view src, float& w, float& h, uint8_t& r, uint8_t& g, uint8_t& b) {
    const size_t slash = src.find_last_of('/');
    const std::string name(slash == std::string_view::npos ? src : src.substr(slash + 1));
    unsigned iw = 0, ih = 0, rgb = 0;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), "%ux%u-%6x.%3s", &iw, &ih, &rgb, tail) != 4 || std::string(tail) != "png" ||
        iw == 0 || ih == 0 || iw > 10000 || ih > 10000)
      return false;
    w = static_cast<float>(iw);
    h = static_cast<float>(ih);
    r = static_cast<uint8_t>(rgb >> 16);
    g = static_cast<uint8_t>(rgb >> 8);
    b = static_cast<uint8_t>(rgb);
    return true;
  }
};

// The border box of an element as getBoundingClientRect gives it: the union of the
// fragments of an inline box; zeros for an element without a box.
inline TVellomaPosition BoundingBox(const TVellomaElement* e) {
  const TVellomaRenderItem* b = e ? e->FirstRenderItem() : nullptr;
  return b ? VellomaUnscrolledBox(*b) : TVellomaPosition();
}

// Tag elements in document order (what getElementsByTagName('*') lists).
inline void TagElements(TVellomaElement* e, std::vector<TVellomaElement*>& out) {
  if (!e)
    return;
  if (!e->TagName().empty() && !e->IsGenerated())
    out.push_back(e);
  for (TVellomaElement* c : e->Children())
    TagElements(c, out);
}

// Every box of a laid-out tree is finite and of no negative size.
inline void ExpectFinite(const TVellomaRenderItem& b) {
  for (const TVellomaPosition& p : b.Boxes()) {
    EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Width) && std::isfinite(p.Height));
    EXPECT_GE(p.Width, 0);
    EXPECT_GE(p.Height, 0);
  }
  for (const auto& c : b.Children)
    ExpectFinite(*c);
}

} // namespace lorimand
