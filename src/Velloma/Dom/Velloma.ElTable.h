#pragma once
// Table, row and cell elements with their presentational attributes. A table keeps
// only its row groups, caption and column groups as children; anything else offered
// to it is refused and stays out of the tree.

#include "Velloma/Dom/Velloma.HtmlTag.h"

#include <string>

namespace lorimand {

class TVellomaElTable : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool AppendChild(TVellomaElement* child) override;
  bool InsertChildBefore(TVellomaElement* child, TVellomaElement* before) override;
  void ApplyPresentational() override;
  std::string Rules, CellPadding, BorderAttr;
  bool HasBorderAttr = false;
};

class TVellomaElTr : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
};

class TVellomaElTd : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
};

} // namespace lorimand
