/*
 * Maps the img attributes to CSS, asks the container for the picture once the styles are known,
 * and measures it. Loading and measuring both go through the container by the src text, so without
 * a container nothing loads and the size is zero.
 */
#include "Velloma/Dom/Velloma.ElImage.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <cmath>

namespace lorimand {

void TVellomaElImage::ApplyPresentational() {
  TVellomaHtmlTag::ApplyPresentational();
  const std::string width = GetAttribute("width", ""), height = GetAttribute("height", "");
  if (!width.empty())
    ApplyLengthAttribute(vsid_width, width);
  if (!height.empty())
    ApplyLengthAttribute(vsid_height, height);
  const std::string hspace = GetAttribute("hspace", ""), vspace = GetAttribute("vspace", "");
  if (!hspace.empty()) {
    ApplyPixelAttribute(vsid_margin_left, hspace);
    ApplyPixelAttribute(vsid_margin_right, hspace);
  }
  if (!vspace.empty()) {
    ApplyPixelAttribute(vsid_margin_top, vspace);
    ApplyPixelAttribute(vsid_margin_bottom, vspace);
  }
}

void TVellomaElImage::ApplyStyles(bool recurse) {
  TVellomaHtmlTag::ApplyStyles(recurse);
  const std::string src = Src();
  if (TVellomaContainer* c = Container(); c && !src.empty())
    c->LoadImage(src, "", !Css().Width.IsPredefined() && !Css().Height.IsPredefined());
}

void TVellomaElImage::GetContentSize(TVellomaSizeF& size, float) {
  size = {};
  TVellomaContainer* c = Container();
  if (!c)
    return;
  c->GetImageSize(Src(), "", size.Width, size.Height);
  // Sizes that are not finite or are negative count as no image, so they cannot reach layout.
  if (!std::isfinite(size.Width) || !std::isfinite(size.Height) || size.Width < 0 || size.Height < 0)
    size = {};
  // Both sides must be positive. An image of 100 by 0 counts as missing and is measured by its alt
  // text.
  if (size.Width > 0 && size.Height > 0)
    return;
  size = {};
  const std::string alt = Alt();
  if (!alt.empty() && Css().Font) {
    size.Width = c->TextWidth(alt, Css().Font);
    size.Height = Css().FontMetrics.Height;
  }
}

} // namespace lorimand
