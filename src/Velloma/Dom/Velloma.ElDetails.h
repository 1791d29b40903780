#pragma once
// The disclosure widget: details shows only its summary until it is open; a click on
// the summary toggles the open attribute and rebuilds the page.

#include "Velloma/Dom/Velloma.HtmlTag.h"

namespace lorimand {

class TVellomaElDetails : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ParseAttributes() override;
  void ApplyStyles(bool recurse) override;
  bool Open = false;
};

class TVellomaElSummary : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool OnClick() override;
};

} // namespace lorimand
