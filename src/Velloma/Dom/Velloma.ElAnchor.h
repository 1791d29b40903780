#pragma once
// Links: an a element with an href matches :link and reports its clicks to the host's
// anchor handler instead of bubbling.

#include "Velloma/Dom/Velloma.HtmlTag.h"

namespace lorimand {

class TVellomaElAnchor : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool OnClick() override;
  void ApplyStylesheet(const TVellomaStylesheet& sheet) override;
};

} // namespace lorimand
