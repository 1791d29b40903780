/*
 * Translates the markup of simple elements into CSS declarations, style sheets and calls to the
 * host container. The ApplyPresentational methods read attributes and add the matching
 * declarations to the element's own FStyle. The ParseAttributes methods pass attributes or inner
 * text on to the container or the document, so children whose text they read must be attached
 * before they run. Script, style and CDATA nodes still get a computed style, whose display is then
 * forced to none.
 */
#include "Velloma/Dom/Velloma.ElMisc.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <charconv>

namespace lorimand {

namespace {
constexpr std::string_view kSpaces = " \n\r\t\f";

// Reads the trimmed text as one decimal integer and fails on an overflow or on leftover
// characters. After a failure such as "12px" the value may already hold 12, so a caller must set
// its own default again.
bool WholeNumber(std::string_view text, int32_t& value) {
  const std::string t = TrimChars(text, kSpaces);
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // std::from_chars reads a minus sign but rejects a plus sign, so the plus is stepped over here.
  if (b != e && *b == '+')
    ++b;
  const auto r = std::from_chars(b, e, value);
  return !t.empty() && r.ec == std::errc() && r.ptr == e;
}
} // namespace

void TVellomaElDiv::ApplyPresentational() {
  const std::string align = GetAttribute("align", "");
  if (!align.empty())
    ApplyAlignAttribute(align);
}

std::string TVellomaElFont::SizeKeyword(std::string_view size) {
  int32_t n = 0;
  // A signed size counts from 3: "+2" gives 5 and "x-large", "-1" gives 2 and "small". A sign
  // without a valid number behind it counts as 0 and gives "medium".
  if (!size.empty() && (size[0] == '+' || size[0] == '-')) {
    int32_t rel = 0;
    const std::string_view digits = size[0] == '+' ? size.substr(1) : size;
    if (!WholeNumber(digits, rel))
      rel = 0;
    n = rel + 3;
  } else if (!WholeNumber(size, n)) {
    n = 3;
  }
  if (n <= 1)
    return "x-small";
  static const char* const names[] = {"small", "medium", "large", "x-large"};
  if (n >= 6)
    return "xx-large";
  // The two bounds above leave 2 to 5 here, which index the four names from 0 to 3; the bounds and
  // the array must change together.
  return names[n - 2];
}

void TVellomaElFont::ApplyPresentational() {
  const std::string color = GetAttribute("color", "");
  if (!color.empty())
    FStyle.AddPropertyText(vsid_color, color, "", false);
  const std::string face = GetAttribute("face", "");
  if (!face.empty())
    FStyle.AddPropertyText(vsid_font_family, face, "", false);
  const std::string size = GetAttribute("size", "");
  if (!size.empty())
    FStyle.AddPropertyText(vsid_font_size, SizeKeyword(size), "", false);
}

void TVellomaElOl::ApplyPresentational() {
  const std::string type = GetAttribute("type", "");
  // Compared case-sensitively, because "a" and "A" choose different numberings; a type outside
  // this table adds no declaration.
  static const std::pair<const char*, const char*> types[] = {
      {"1", "decimal"}, {"a", "lower-alpha"}, {"A", "upper-alpha"}, {"i", "lower-roman"}, {"I", "upper-roman"}};
  for (const auto& [k, v] : types)
    if (type == k)
      FStyle.AddPropertyText(vsid_list_style_type, v, "", false);
  const std::string align = GetAttribute("align", "");
  if (!align.empty())
    ApplyAlignAttribute(align);
}

void TVellomaElUl::ApplyPresentational() {
  const std::string type = LowerCaseAscii(GetAttribute("type", ""));
  if (type == "disc" || type == "circle" || type == "square")
    FStyle.AddPropertyText(vsid_list_style_type, type, "", false);
  const std::string align = GetAttribute("align", "");
  if (!align.empty())
    ApplyAlignAttribute(align);
}

void TVellomaElHr::ApplyPresentational() {
  const bool noshade = HasAttribute("noshade");
  const std::string color = GetAttribute("color", "");
  if (noshade || !color.empty())
    FStyle.AddPropertyText(vsid_border_style, "solid", "", false);
  if (!color.empty()) {
    FStyle.AddPropertyText(vsid_border_color, color, "", false);
    FStyle.AddPropertyText(vsid_background_color, color, "", false);
  }
  int32_t size = 0;
  if (ParseIntegerAttribute(GetAttribute("size", ""), size) && size > 0) {
    // A size of 5 gives a height of 3, while sizes 1 and 2 both give 0.
    ApplyPixelAttribute(vsid_height, std::to_string(size < 3 ? 0 : size - 2));
    // At size 1 the height is already 0, so dropping the bottom border leaves the top one to draw
    // the line.
    if (size == 1 && (noshade || !color.empty()))
      FStyle.AddPropertyText(vsid_border_bottom_width, "0px", "", false);
  }
  const std::string width = GetAttribute("width", "");
  if (!width.empty())
    ApplyLengthAttribute(vsid_width, width);
}

void TVellomaElLink::ParseAttributes() {
  bool handled = false;
  const std::string href = GetAttribute("href", "");
  TVellomaContainer* c = Container();
  if (SameTextAscii(GetAttribute("rel", ""), "stylesheet") && !href.empty() && c) {
    std::string text, baseUrl;
    c->ImportCss(text, href, baseUrl);
    // When the import yields no text the link stays unhandled and goes to OnLink below, as links
    // of other kinds do.
    if (!text.empty()) {
      FDocument->AddCssText(SanitizeUtf8(text), baseUrl, GetAttribute("media", ""));
      handled = true;
    }
  }
  if (!handled && c)
    c->OnLink(FDocument, this);
  TVellomaHtmlTag::ParseAttributes();
}

void TVellomaElTitle::ParseAttributes() {
  if (TVellomaContainer* c = Container())
    c->SetCaption(GetInnerText());
  TVellomaHtmlTag::ParseAttributes();
}

void TVellomaElBase::ParseAttributes() {
  const std::string href = GetAttribute("href", "");
  if (TVellomaContainer* c = Container(); c && !href.empty())
    c->SetBaseUrl(href);
  TVellomaHtmlTag::ParseAttributes();
}

bool TVellomaElScript::AppendChild(TVellomaElement* child) {
  // The text is kept; the child is not (the document frees what stays parentless).
  if (child)
    child->AppendInnerText(ScriptText);
  return true;
}

int32_t TVellomaElScript::TagId() const { return vsid_script; }

void TVellomaElScript::ApplyStyles(bool) {
  PrivateCss().Compute(*this, FDocument);
  FCss->Display = cdNone;
}

// Takes text and white space only, so no element can end up inside the sheet. StyleTexts and the
// child list hold the same pointers.
bool TVellomaElStyle::AppendChild(TVellomaElement* child) {
  if (!child || !(child->IsText() || child->IsWhiteSpace()))
    return false;
  StyleTexts.push_back(child);
  return DoAppendChild(child);
}

int32_t TVellomaElStyle::TagId() const { return vsid_style; }

void TVellomaElStyle::ParseAttributes() {
  std::string text;
  // The runs are joined before the sheet is added, since a single rule is usually cut into several
  // text and white-space runs.
  for (const TVellomaElement* t : FChildren)
    t->AppendInnerText(text);
  if (!text.empty())
    FDocument->AddCssText(text, "", "");
}

void TVellomaElStyle::ApplyStyles(bool) {
  PrivateCss().Compute(*this, FDocument);
  FCss->Display = cdNone;
  for (TVellomaElement* c : FChildren)
    c->ApplyStyles(false);
}

void TVellomaElCData::ApplyStyles(bool) {
  TVellomaElement::ApplyStyles(false);
  // Set after the base call, so that the display computed there does not stand.
  UnsharedCss().Display = cdNone;
}

} // namespace lorimand
