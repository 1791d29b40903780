/*
 * Remembers text widths per font, and forgets them when the font is deleted, since a handle issued
 * again would otherwise find the old font's widths.
 */
#include "Velloma/Velloma.Canvas.h"

namespace lorimand {

float TVellomaCanvas::TextWidthCached(std::string_view text, TVellomaFontHandle font) {
  if (font == 0)
    return 0;
  auto& widths = TextWidthCache[font];
  const auto it = widths.find(std::string(text));
  if (it != widths.end())
    return it->second;
  const float w = TextWidth(text, font);
  widths.emplace(std::string(text), w);
  return w;
}

void TVellomaCanvas::DeleteFontCached(TVellomaFontHandle font) {
  TextWidthCache.erase(font);
  DeleteFont(font);
}

} // namespace lorimand
