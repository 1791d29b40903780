#pragma once
// The small element classes: presentational attributes of div, p, font, ol, ul and hr;
// body and br predicates; title, base and link reaching the host; style sheets of
// style elements queued with the document; and the nodes that take no part in
// styling (script, style, CDATA sections, comments).

#include "Velloma/Dom/Velloma.HtmlTag.h"

#include <string>
#include <vector>

namespace lorimand {

class TVellomaElBody : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool IsBody() const override { return true; }
};

class TVellomaElBreak : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool IsBreak() const override { return true; }
};

// div and p: align.
class TVellomaElDiv : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
};
using TVellomaElPara = TVellomaElDiv;

class TVellomaElFont : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
  // The font-size keyword of a size attribute.
  static std::string SizeKeyword(std::string_view size);
};

class TVellomaElOl : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
};

class TVellomaElUl : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
};

class TVellomaElHr : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ApplyPresentational() override;
};

class TVellomaElLink : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ParseAttributes() override;
};

class TVellomaElTitle : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ParseAttributes() override;
};

class TVellomaElBase : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  void ParseAttributes() override;
};

// Nodes outside styling: they keep their text and are never displayed.
class TVellomaElScript : public TVellomaElement {
public:
  using TVellomaElement::TVellomaElement;
  bool AppendChild(TVellomaElement* child) override;
  int32_t TagId() const override;
  std::string TagName() const override { return "script"; }
  void ApplyStyles(bool) override;
  std::string ScriptText;
};

class TVellomaElStyle : public TVellomaElement {
public:
  using TVellomaElement::TVellomaElement;
  bool AppendChild(TVellomaElement* child) override;
  int32_t TagId() const override;
  std::string TagName() const override { return "style"; }
  void ParseAttributes() override;
  void ApplyStyles(bool) override;
  std::vector<TVellomaElement*> StyleTexts;
};

class TVellomaElCData : public TVellomaElement {
public:
  using TVellomaElement::TVellomaElement;
  void AppendData(std::string_view data) override { Data += data; }
  void AppendInnerText(std::string& text) const override { text += Data; }
  void ApplyStyles(bool) override;
  std::string Data;
};

class TVellomaElComment : public TVellomaElCData {
public:
  using TVellomaElCData::TVellomaElCData;
  bool IsComment() const override { return true; }
};

} // namespace lorimand
