#pragma once
// The img element: a replaced box whose content is the image the container holds for
// its src. Its size comes from the image (or, while the image is missing, from its
// alt text) and its CSS width and height (Velloma.RenderImage); it draws the image
// scaled into its content box, or the alt text while the image is missing.

#include "Velloma/Dom/Velloma.HtmlTag.h"

#include <string>

namespace lorimand {

class TVellomaElImage : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool IsReplaced() const override { return true; }
  // width and height become the CSS width and height; hspace the left and right
  // margins, vspace the top and bottom ones.
  void ApplyPresentational() override;
  // Styles, then asks the container to load the image (to redraw when it arrives
  // when the box's size does not depend on it).
  void ApplyStyles(bool recurse) override;
  // The image's natural size; while it is missing, the alt text's size in the font.
  void GetContentSize(TVellomaSizeF& size, float availableWidth) override;
  void Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) override;
  std::string DebugName() const override { return "img src=\"" + Src() + "\""; }

  std::string Src() const { return GetAttribute("src", ""); }
  std::string Alt() const { return GetAttribute("alt", ""); }
};

} // namespace lorimand
