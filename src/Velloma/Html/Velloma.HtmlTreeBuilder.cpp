#include "Velloma/Velloma.HtmlTreeBuilder.h"

#include "Velloma/Velloma.StringId.h"

#include <algorithm>
#include <array>

namespace lorimand {

// ---------------------------------------------------------------------------------
// Parse tree nodes

TVellomaHtmlNode::TVellomaHtmlNode(uint8_t kind, std::string name, uint8_t ns)
    : Kind(kind), Name(std::move(name)), Namespace(ns) {}

TVellomaHtmlNode::~TVellomaHtmlNode() {
  // Frees the subtree without recursion: every node's children are moved onto one
  // work list before the node itself goes, so no destructor ever has children left.
  if (Children.empty()) return;
  std::vector<std::unique_ptr<TVellomaHtmlNode>> work = std::move(Children);
  Children.clear();
  while (!work.empty()) {
    std::unique_ptr<TVellomaHtmlNode> n = std::move(work.back());
    work.pop_back();
    for (auto& c : n->Children) work.push_back(std::move(c));
    n->Children.clear();
  }
}

ptrdiff_t TVellomaHtmlNode::IndexOfChild(const TVellomaHtmlNode* child) const {
  if (!child || child->Parent != this) return -1;
  // Searched from the end: the parser mostly works at the end of a child list.
  for (size_t i = Children.size(); i-- > 0;)
    if (Children[i].get() == child) return static_cast<ptrdiff_t>(i);
  return -1;
}

TVellomaHtmlNode* TVellomaHtmlNode::AppendChild(std::unique_ptr<TVellomaHtmlNode> child) {
  return InsertBefore(std::move(child), nullptr);
}

TVellomaHtmlNode* TVellomaHtmlNode::InsertBefore(std::unique_ptr<TVellomaHtmlNode> child, TVellomaHtmlNode* ref) {
  if (!child) return nullptr;
  if (child->Parent) {
    // An owned node with a parent cannot happen through this interface; detach anyway.
    child->Parent->RemoveChild(child.get()).release();
  }
  TVellomaHtmlNode* raw = child.get();
  raw->Parent = this;
  const ptrdiff_t at = IndexOfChild(ref);
  // Most elements of a page hold a few children: skip the smallest steps of growth.
  if (Children.capacity() == 0)
    Children.reserve(4);
  if (at < 0)
    Children.push_back(std::move(child));
  else
    Children.insert(Children.begin() + at, std::move(child));
  return raw;
}

std::unique_ptr<TVellomaHtmlNode> TVellomaHtmlNode::RemoveChild(TVellomaHtmlNode* child) {
  const ptrdiff_t at = IndexOfChild(child);
  if (at < 0) return nullptr;
  std::unique_ptr<TVellomaHtmlNode> owned = std::move(Children[static_cast<size_t>(at)]);
  Children.erase(Children.begin() + at);
  owned->Parent = nullptr;
  return owned;
}

const std::string& TVellomaHtmlNode::AttributeValue(std::string_view name) const {
  static const std::string empty;
  for (const TVellomaHtmlAttribute& a : Attributes)
    if (a.Name == name) return a.Value;
  return empty;
}

bool TVellomaHtmlNode::HasAttribute(std::string_view name) const {
  for (const TVellomaHtmlAttribute& a : Attributes)
    if (a.Name == name) return true;
  return false;
}

std::unique_ptr<TVellomaHtmlNode> TVellomaHtmlNode::ShallowClone() const {
  auto n = std::make_unique<TVellomaHtmlNode>(Kind, Name, Namespace);
  n->Data = Data;
  n->Attributes = Attributes;
  n->TagId = TagId;
  return n;
}

// ---------------------------------------------------------------------------------
// Tree builder

namespace {

using Node = TVellomaHtmlNode;

// Element categories by predefined tag id.
enum : uint16_t {
  catSpecial = 1 << 0,       // the language's special HTML elements
  catScope = 1 << 1,         // HTML scope boundaries
  catImplied = 1 << 2,       // implied end tags
  catThorough = 1 << 3,      // thoroughly implied end tags
  catFormatting = 1 << 4,    // formatting elements
  catHeading = 1 << 5,       // h1..h6
  catBreakout = 1 << 6,      // start tags that leave foreign content
  catMathText = 1 << 7,      // mi, mo, mn, ms, mtext
  catSvgBoundary = 1 << 8,   // foreignobject, desc, title (in SVG)
  catMathBoundary = 1 << 9,  // mi, mo, mn, ms, mtext, annotation-xml (in MathML)
};

constexpr std::array<uint16_t, VellomaPredefinedStringIds> BuildCategories() {
  std::array<uint16_t, VellomaPredefinedStringIds> t{};
  const TVellomaStringId special[] = {
      vsid_address, vsid_applet, vsid_area, vsid_article, vsid_aside, vsid_base, vsid_basefont, vsid_bgsound,
      vsid_blockquote, vsid_body, vsid_br, vsid_button, vsid_caption, vsid_center, vsid_col, vsid_colgroup,
      vsid_dd, vsid_details, vsid_dir, vsid_div, vsid_dl, vsid_dt, vsid_embed, vsid_fieldset, vsid_figcaption,
      vsid_figure, vsid_footer, vsid_form, vsid_frame, vsid_frameset, vsid_h1, vsid_h2, vsid_h3, vsid_h4,
      vsid_h5, vsid_h6, vsid_head, vsid_header, vsid_hgroup, vsid_hr, vsid_html, vsid_iframe, vsid_img,
      vsid_input, vsid_keygen, vsid_li, vsid_link, vsid_listing, vsid_main, vsid_marquee, vsid_menu,
      vsid_meta, vsid_nav, vsid_noembed, vsid_noframes, vsid_noscript, vsid_object, vsid_ol, vsid_p,
      vsid_param, vsid_plaintext, vsid_pre, vsid_script, vsid_search, vsid_section, vsid_select,
      vsid_source, vsid_style, vsid_summary, vsid_table, vsid_tbody, vsid_td, vsid_template, vsid_textarea,
      vsid_tfoot, vsid_th, vsid_thead, vsid_title, vsid_tr, vsid_track, vsid_ul, vsid_wbr, vsid_xmp};
  for (auto id : special) t[id] |= catSpecial;
  const TVellomaStringId scope[] = {vsid_applet, vsid_caption, vsid_html,    vsid_table,
                                    vsid_td,     vsid_th,      vsid_marquee, vsid_object, vsid_template};
  for (auto id : scope) t[id] |= catScope;
  const TVellomaStringId implied[] = {vsid_dd, vsid_dt, vsid_li, vsid_optgroup, vsid_option,
                                      vsid_p,  vsid_rb, vsid_rp, vsid_rt,       vsid_rtc};
  for (auto id : implied) t[id] |= catImplied | catThorough;
  const TVellomaStringId thorough[] = {vsid_caption, vsid_colgroup, vsid_tbody, vsid_td,
                                       vsid_tfoot,   vsid_th,       vsid_thead, vsid_tr};
  for (auto id : thorough) t[id] |= catThorough;
  const TVellomaStringId formatting[] = {vsid_a,     vsid_b,     vsid_big,    vsid_code,   vsid_em,
                                         vsid_font,  vsid_i,     vsid_nobr,   vsid_s,      vsid_small,
                                         vsid_strike, vsid_strong, vsid_tt, vsid_u};
  for (auto id : formatting) t[id] |= catFormatting;
  const TVellomaStringId headings[] = {vsid_h1, vsid_h2, vsid_h3, vsid_h4, vsid_h5, vsid_h6};
  for (auto id : headings) t[id] |= catHeading;
  const TVellomaStringId breakout[] = {
      vsid_b,   vsid_big,  vsid_blockquote, vsid_body, vsid_br,  vsid_center, vsid_code,  vsid_dd,
      vsid_div, vsid_dl,   vsid_dt,         vsid_em,   vsid_embed, vsid_h1,   vsid_h2,    vsid_h3,
      vsid_h4,  vsid_h5,   vsid_h6,         vsid_head, vsid_hr,  vsid_i,      vsid_img,   vsid_li,
      vsid_listing, vsid_menu, vsid_meta,   vsid_nobr, vsid_ol,  vsid_p,      vsid_pre,   vsid_ruby,
      vsid_s,   vsid_small, vsid_span,      vsid_strong, vsid_strike, vsid_sub, vsid_sup, vsid_table,
      vsid_tt,  vsid_u,    vsid_ul,         vsid_var};
  for (auto id : breakout) t[id] |= catBreakout;
  const TVellomaStringId mathText[] = {vsid_mi, vsid_mo, vsid_mn, vsid_ms, vsid_mtext};
  for (auto id : mathText) t[id] |= catMathText | catMathBoundary;
  t[vsid_annotation_xml] |= catMathBoundary;
  t[vsid_foreignobject] |= catSvgBoundary;
  t[vsid_desc] |= catSvgBoundary;
  t[vsid_title] |= catSvgBoundary;
  return t;
}

constexpr std::array<uint16_t, VellomaPredefinedStringIds> kCategories = BuildCategories();

inline uint16_t CategoryOf(int32_t id) {
  return (id >= 0 && id < VellomaPredefinedStringIds) ? kCategories[static_cast<size_t>(id)] : 0;
}

struct TSvgAttrCase {
  std::string_view Lower;
  std::string_view Mixed;
};
constexpr TSvgAttrCase kSvgAttrCases[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"}, {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"}, {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"}, {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"}, {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"}, {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"}, {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"}, {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"}, {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"}, {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"}, {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"}, {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"}, {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"}, {"refx", "refX"},
    {"refy", "refY"}, {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"}, {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"}, {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"}, {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"}, {"tablevalues", "tableValues"},
    {"targetx", "targetX"}, {"targety", "targetY"},
    {"textlength", "textLength"}, {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"}, {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"}, {"zoomandpan", "zoomAndPan"},
};

// Public identifiers (lower case) whose prefix means quirks mode.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19960724::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

const TVellomaHtmlAttribute* FindAttr(const TVellomaToken& t, std::string_view name) {
  for (const TVellomaHtmlAttribute& a : t.Attributes)
    if (a.Name == name) return &a;
  return nullptr;
}

bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsHiddenInput(const TVellomaToken& t) {
  const TVellomaHtmlAttribute* a = FindAttr(t, "type");
  return a && SameAsciiNoCase(a->Value, "hidden");
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& ch : r)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return r;
}

} // namespace

static uint8_t VellomaQuirksFromDoctype(const TVellomaToken& t, bool emptyIsMissing) {
  if (t.ForceQuirks || t.Name != "html") return 1;
  const bool hasPublic = t.PublicIdPresent && !(emptyIsMissing && t.PublicId.empty());
  const bool hasSystem = t.SystemIdPresent && !(emptyIsMissing && t.SystemId.empty());
  const std::string pub = hasPublic ? LowerAscii(t.PublicId) : std::string();
  const std::string sys = hasSystem ? LowerAscii(t.SystemId) : std::string();
  if (hasPublic) {
    for (std::string_view p : kQuirksPublicPrefixes)
      if (StartsWith(pub, p)) return 1;
    if (pub == "-//w3o//dtd w3 html strict 3.0//en//" || pub == "-/w3c/dtd html 4.0 transitional/en" ||
        pub == "html")
      return 1;
  }
  if (hasSystem && sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return 1;
  if (hasPublic) {
    const bool html401 =
        StartsWith(pub, "-//w3c//dtd html 4.01 frameset//") || StartsWith(pub, "-//w3c//dtd html 4.01 transitional//");
    if (!hasSystem && html401) return 1;
    if (StartsWith(pub, "-//w3c//dtd xhtml 1.0 frameset//") ||
        StartsWith(pub, "-//w3c//dtd xhtml 1.0 transitional//"))
      return 2;
    if (hasSystem && html401) return 2;
  }
  return 0;
}

namespace {

class TVellomaTreeBuilder {
public:
  TVellomaTreeBuilder(std::string_view text, const TVellomaHtmlParseOptions& options)
      : FTokenizer(std::string(text), options), FOptions(options) {
    FDocument = std::make_unique<Node>(nkDocument, "#document");
  }

  std::unique_ptr<Node> ParseDocument();
  std::unique_ptr<Node> ParseFragment(std::string_view contextTag);

private:
  enum TScope : uint8_t { skDefault, skListItem, skButton, skTable, skSelect };

  void Run();
  void Dispatch();
  void Process(uint8_t mode);
  void ProcessForeign();

  void InitialMode();
  void BeforeHtmlMode();
  void BeforeHeadMode();
  void InHeadMode();
  void InHeadNoscriptMode();
  void AfterHeadMode();
  void InBodyMode();
  void TextMode();
  void InTableMode();
  void InTableTextMode();
  void InCaptionMode();
  void InColumnGroupMode();
  void InTableBodyMode();
  void InRowMode();
  void InCellMode();
  void InSelectMode();
  void InSelectInTableMode();
  void InTemplateMode();
  void AfterBodyMode();
  void InFramesetMode();
  void AfterFramesetMode();
  void AfterAfterBodyMode();
  void AfterAfterFramesetMode();

  void InBodyEndTagOther();
  void AdoptionAgency();
  void InBodyCharacters();
  void InTableAnythingElse();
  void CloseCell();

  // Tree and stack helpers.
  Node* Current() const { return FStack.empty() ? nullptr : FStack.back(); }
  Node* AdjustedCurrent() const {
    if (FContext && FStack.size() == 1) return FContext.get();
    return Current();
  }
  bool IsHtml(const Node* n, int32_t id) const { return n && n->TagId == id && n->Namespace == nsHtml; }
  bool CurrentIs(int32_t id) const { return IsHtml(Current(), id); }
  static bool InHtml(const Node* n) { return n->Namespace == nsHtml; }
  bool IsSpecial(const Node* n) const;
  bool IsScopeBoundary(const Node* n, TScope scope) const;
  bool InScope(int32_t id, TScope scope = skDefault) const;
  bool NodeInScope(const Node* target, TScope scope = skDefault) const;
  bool HeadingInScope() const;
  bool TemplateOnStack() const { return FTemplateCount > 0; }
  bool TemplateTest() const { return FOptions.TemplateTestByScope ? InScope(vsid_template) : TemplateOnStack(); }

  void CountOpen(const Node* n, int delta);
  void Push(Node* n);
  // Pops the current node. The root element is never popped (only the end of the parse
  // empties the stack): every rule that pops relies on the root being there.
  void Pop();
  void PopUntil(int32_t id);               // HTML element of that name popped
  void PopUntilHeadingPopped();
  void PopUntilNode(const Node* n);        // n popped (or only the root left)
  void RemoveFromStack(Node* n);
  ptrdiff_t StackIndex(const Node* n) const;
  void GenerateImpliedEndTags(int32_t except = -1);
  void GenerateImpliedEndTagsThoroughly();
  void ClosePElement();
  void ClearStackBackTo(std::initializer_list<int32_t> ids);
  void ResetInsertionMode();

  struct TPlace {
    Node* Parent;
    Node* Before; // insert before this child; null: append
  };
  TPlace AppropriatePlace(Node* overrideTarget = nullptr);
  std::unique_ptr<Node> CreateElement(TVellomaToken& t, uint8_t ns);
  Node* InsertElement(TVellomaToken& t, uint8_t ns = nsHtml);
  int32_t TagIdOf(const std::string& name);
  Node* InsertElementNamed(int32_t id);
  void InsertCharacters(std::string_view text, bool whitespace);
  void FlushText();
  void InsertComment(Node* parent = nullptr);
  void GenericTextElement(uint8_t state);

  // Active formatting elements (null entries are markers).
  void PushFormatting(Node* n);
  void InsertMarker() { FActive.push_back(nullptr); }
  void ClearToLastMarker();
  void ReconstructFormatting();
  ptrdiff_t ActiveIndex(const Node* n) const;

  void AdjustForeignAttributes(TVellomaToken& t, uint8_t ns) const;
  static bool IsMathTextIntegrationPoint(const Node* n);
  static bool IsHtmlIntegrationPoint(const Node* n);

  bool IsStart(int32_t id) const { return FToken.Kind == tkStartTag && FTagId == id; }
  bool IsEnd(int32_t id) const { return FToken.Kind == tkEndTag && FTagId == id; }
  bool IsStartAny(std::initializer_list<int32_t> ids) const {
    if (FToken.Kind != tkStartTag) return false;
    for (int32_t id : ids)
      if (id == FTagId) return true;
    return false;
  }
  bool IsEndAny(std::initializer_list<int32_t> ids) const {
    if (FToken.Kind != tkEndTag) return false;
    for (int32_t id : ids)
      if (id == FTagId) return true;
    return false;
  }
  bool IsSpaceToken() const { return FToken.Kind == tkCharacter && FToken.Whitespace; }
  void SetTag(int32_t id, std::string_view name) {
    FTagId = id;
    FToken.Name.assign(name);
  }

  TVellomaTokenizer FTokenizer;
  TVellomaHtmlParseOptions FOptions;
  std::unique_ptr<Node> FDocument;
  uint8_t FMode = imInitial;
  uint8_t FOriginalMode = imInitial;
  std::vector<Node*> FStack;
  std::vector<Node*> FActive;
  std::vector<uint8_t> FTemplateModes;
  size_t FTemplateCount = 0;
  // Open elements by predefined tag id: a scope test for a name that is not open at all
  // answers at once instead of walking a deep stack.
  std::array<uint32_t, VellomaPredefinedStringIds> FOpenCount{};
  Node* FHead = nullptr;
  Node* FForm = nullptr;
  std::unique_ptr<Node> FContext;
  bool FFramesetOk = true;
  bool FIgnoreLf = false;
  bool FFosterParenting = false;
  bool FStopped = false;
  std::string FTableText;
  bool FTableTextNonSpace = false;
  // Pending text and where it goes.
  std::string FPending;
  bool FPendingSpace = true;
  TPlace FPendingPlace{nullptr, nullptr};

  std::vector<std::unique_ptr<Node>> FDetached;

  TVellomaToken FToken;
  int32_t FTagId = -1;
  struct TTagCacheEntry {
    std::string Name;
    int32_t Id = -1;
  };
  std::array<TTagCacheEntry, 128> FTagCache;
};

// --- stack and scope --------------------------------------------------------------

bool TVellomaTreeBuilder::IsSpecial(const Node* n) const {
  if (FOptions.RefSearchNotSpecial && n->TagId == vsid_search) return false;
  const uint16_t cat = CategoryOf(n->TagId);
  switch (n->Namespace) {
  case nsHtml: return (cat & catSpecial) != 0;
  case nsSvg: return (cat & catSvgBoundary) != 0;
  default: return (cat & catMathBoundary) != 0;
  }
}

bool TVellomaTreeBuilder::IsScopeBoundary(const Node* n, TScope scope) const {
  const int32_t id = n->TagId;
  const bool html = InHtml(n);
  switch (scope) {
  case skTable: return html && (id == vsid_html || id == vsid_table || id == vsid_template);
  case skSelect: return !(html && (id == vsid_optgroup || id == vsid_option));
  case skListItem:
    if (html && (id == vsid_ol || id == vsid_ul)) return true;
    break;
  case skButton:
    if (html && id == vsid_button) return true;
    break;
  default: break;
  }
  const uint16_t cat = CategoryOf(id);
  switch (n->Namespace) {
  case nsHtml: return (cat & catScope) != 0;
  case nsSvg: return (cat & catSvgBoundary) != 0;
  default: return (cat & catMathBoundary) != 0;
  }
}

bool TVellomaTreeBuilder::InScope(int32_t id, TScope scope) const {
  if (id >= 0 && id < VellomaPredefinedStringIds && FOpenCount[static_cast<size_t>(id)] == 0) return false;
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* n = FStack[i];
    if (n->TagId == id && InHtml(n)) return true;
    if (IsScopeBoundary(n, scope)) return false;
  }
  return false;
}

bool TVellomaTreeBuilder::NodeInScope(const Node* target, TScope scope) const {
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* n = FStack[i];
    if (n == target) return true;
    if (IsScopeBoundary(n, scope)) return false;
  }
  return false;
}

bool TVellomaTreeBuilder::HeadingInScope() const {
  if (FOpenCount[vsid_h1] + FOpenCount[vsid_h2] + FOpenCount[vsid_h3] + FOpenCount[vsid_h4] +
          FOpenCount[vsid_h5] + FOpenCount[vsid_h6] == 0)
    return false;
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* n = FStack[i];
    if ((CategoryOf(n->TagId) & catHeading) && InHtml(n)) return true;
    if (IsScopeBoundary(n, skDefault)) return false;
  }
  return false;
}

void TVellomaTreeBuilder::CountOpen(const Node* n, int delta) {
  if (n->TagId >= 0 && n->TagId < VellomaPredefinedStringIds)
    FOpenCount[static_cast<size_t>(n->TagId)] += static_cast<uint32_t>(delta);
  if (IsHtml(n, vsid_template)) FTemplateCount += static_cast<size_t>(delta);
}

void TVellomaTreeBuilder::Push(Node* n) {
  FStack.push_back(n);
  n->OpenInParser = true;
  CountOpen(n, 1);
}

void TVellomaTreeBuilder::Pop() {
  if (FStack.size() <= 1) return;
  Node* n = FStack.back();
  FStack.pop_back();
  n->OpenInParser = false;
  CountOpen(n, -1);
}

void TVellomaTreeBuilder::PopUntil(int32_t id) {
  while (FStack.size() > 1) {
    const Node* n = FStack.back();
    const bool match = n->TagId == id && InHtml(n);
    Pop();
    if (match) return;
  }
}

void TVellomaTreeBuilder::PopUntilHeadingPopped() {
  while (FStack.size() > 1) {
    const Node* n = FStack.back();
    const bool match = (CategoryOf(n->TagId) & catHeading) && InHtml(n);
    Pop();
    if (match) return;
  }
}

void TVellomaTreeBuilder::PopUntilNode(const Node* n) {
  while (FStack.size() > 1) {
    const Node* top = FStack.back();
    Pop();
    if (top == n) return;
  }
}

ptrdiff_t TVellomaTreeBuilder::StackIndex(const Node* n) const {
  if (!n || !n->OpenInParser) return -1;
  for (size_t i = FStack.size(); i-- > 0;)
    if (FStack[i] == n) return static_cast<ptrdiff_t>(i);
  return -1;
}

void TVellomaTreeBuilder::RemoveFromStack(Node* n) {
  const ptrdiff_t i = StackIndex(n);
  if (i <= 0) return; // not open, or the root
  FStack.erase(FStack.begin() + i);
  n->OpenInParser = false;
  CountOpen(n, -1);
}

void TVellomaTreeBuilder::GenerateImpliedEndTags(int32_t except) {
  while (FStack.size() > 1) {
    const Node* n = Current();
    if (!(CategoryOf(n->TagId) & catImplied) || !InHtml(n) || n->TagId == except) return;
    Pop();
  }
}

void TVellomaTreeBuilder::GenerateImpliedEndTagsThoroughly() {
  while (FStack.size() > 1) {
    const Node* n = Current();
    if (!(CategoryOf(n->TagId) & catThorough) || !InHtml(n)) return;
    Pop();
  }
}

void TVellomaTreeBuilder::ClosePElement() {
  GenerateImpliedEndTags(vsid_p);
  PopUntil(vsid_p);
}

void TVellomaTreeBuilder::ClearStackBackTo(std::initializer_list<int32_t> ids) {
  while (FStack.size() > 1) {
    const Node* n = Current();
    if (n->Namespace == nsHtml)
      for (int32_t id : ids)
        if (n->TagId == id) return;
    Pop();
  }
}

void TVellomaTreeBuilder::ResetInsertionMode() {
  for (size_t i = FStack.size(); i-- > 0;) {
    const Node* node = FStack[i];
    const bool last = i == 0;
    if (last && FContext) node = FContext.get();
    if (node->Namespace != nsHtml && !FOptions.RefResetModeAnyNamespace) {
      if (last) {
        FMode = imInBody;
        return;
      }
      continue;
    }
    switch (node->TagId) {
    case vsid_select:
      if (!last) {
        for (size_t j = i; j-- > 0;) {
          const Node* anc = FStack[j];
          if (IsHtml(anc, vsid_template)) break;
          if (IsHtml(anc, vsid_table)) {
            FMode = imInSelectInTable;
            return;
          }
        }
      }
      FMode = imInSelect;
      return;
    case vsid_td:
    case vsid_th:
      if (!last) {
        FMode = imInCell;
        return;
      }
      break;
    case vsid_tr: FMode = imInRow; return;
    case vsid_tbody:
    case vsid_thead:
    case vsid_tfoot: FMode = imInTableBody; return;
    case vsid_caption: FMode = imInCaption; return;
    case vsid_colgroup: FMode = imInColumnGroup; return;
    case vsid_table: FMode = imInTable; return;
    case vsid_template: FMode = FTemplateModes.empty() ? static_cast<uint8_t>(imInBody) : FTemplateModes.back(); return;
    case vsid_head:
      if (!last) {
        FMode = imInHead;
        return;
      }
      break;
    case vsid_body: FMode = imInBody; return;
    case vsid_frameset: FMode = imInFrameset; return;
    case vsid_html: FMode = FHead ? imAfterHead : imBeforeHead; return;
    default: break;
    }
    if (last) {
      FMode = imInBody;
      return;
    }
  }
  FMode = imInBody;
}

// --- insertion --------------------------------------------------------------------

TVellomaTreeBuilder::TPlace TVellomaTreeBuilder::AppropriatePlace(Node* overrideTarget) {
  Node* target = overrideTarget ? overrideTarget : Current();
  if (!target) return {FDocument.get(), nullptr};
  if (FFosterParenting && target->Namespace == nsHtml &&
      (target->TagId == vsid_table || target->TagId == vsid_tbody || target->TagId == vsid_tfoot ||
       target->TagId == vsid_thead || target->TagId == vsid_tr)) {
    ptrdiff_t lastTemplate = -1, lastTable = -1;
    for (size_t i = FStack.size(); i-- > 0;) {
      if (lastTemplate < 0 && IsHtml(FStack[i], vsid_template)) lastTemplate = static_cast<ptrdiff_t>(i);
      if (lastTable < 0 && IsHtml(FStack[i], vsid_table)) lastTable = static_cast<ptrdiff_t>(i);
      if (lastTemplate >= 0 && lastTable >= 0) break;
    }
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable))
      return {FStack[static_cast<size_t>(lastTemplate)], nullptr};
    if (lastTable < 0) return {FStack[0], nullptr};
    Node* table = FStack[static_cast<size_t>(lastTable)];
    if (table->Parent) return {table->Parent, table};
    return {FStack[static_cast<size_t>(lastTable) - 1], nullptr}; // the root is never a table
  }
  // A template's contents are its own children here.
  return {target, nullptr};
}

std::unique_ptr<Node> TVellomaTreeBuilder::CreateElement(TVellomaToken& t, uint8_t ns) {
  auto n = std::make_unique<Node>(nkElement, t.Name, ns);
  n->TagId = (&t == &FToken && FTagId >= 0) ? FTagId : TagIdOf(t.Name);
  n->Attributes = std::move(t.Attributes); // a token is inserted at most once
  t.Attributes.clear();
  return n;
}

int32_t TVellomaTreeBuilder::TagIdOf(const std::string& name) {
  // A small cache in front of the process-wide table: pages repeat few tag names.
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  TTagCacheEntry& e = FTagCache[h % FTagCache.size()];
  if (e.Id >= 0 && e.Name == name) return e.Id;
  e.Name = name;
  e.Id = InternStringId(name);
  return e.Id;
}

Node* TVellomaTreeBuilder::InsertElement(TVellomaToken& t, uint8_t ns) {
  FlushText();
  const TPlace place = AppropriatePlace();
  std::unique_ptr<Node> n = CreateElement(t, ns);
  Node* raw = n.get();
  place.Parent->InsertBefore(std::move(n), place.Before);
  Push(raw);
  return raw;
}

Node* TVellomaTreeBuilder::InsertElementNamed(int32_t id) {
  TVellomaToken t;
  t.Kind = tkStartTag;
  t.Name = StringIdToName(id);
  FlushText();
  const TPlace place = AppropriatePlace();
  auto n = std::make_unique<Node>(nkElement, t.Name, nsHtml);
  n->TagId = id;
  Node* raw = n.get();
  place.Parent->InsertBefore(std::move(n), place.Before);
  Push(raw);
  return raw;
}

void TVellomaTreeBuilder::InsertCharacters(std::string_view text, bool whitespace) {
  if (text.empty()) return;
  const TPlace place = AppropriatePlace();
  if (!FPending.empty() && (place.Parent != FPendingPlace.Parent || place.Before != FPendingPlace.Before))
    FlushText();
  if (FPending.empty()) {
    FPendingPlace = place;
    FPendingSpace = true;
  }
  FPending.append(text);
  if (!whitespace) FPendingSpace = false;
}

void TVellomaTreeBuilder::FlushText() {
  if (FPending.empty()) return;
  Node* parent = FPendingPlace.Parent;
  if (parent->Kind == nkDocument) {
    // Text never goes straight into the document.
    FPending.clear();
    return;
  }
  if (!FPendingPlace.Before && !parent->Children.empty()) {
    Node* last = parent->Children.back().get();
    if (last->Kind == nkText || last->Kind == nkWhitespace) {
      last->Data.append(FPending);
      if (!FPendingSpace) last->Kind = nkText;
      FPending.clear();
      return;
    }
  }
  auto n = std::make_unique<Node>(FPendingSpace ? nkWhitespace : nkText, std::string());
  n->Data = std::move(FPending);
  FPending.clear();
  parent->InsertBefore(std::move(n), FPendingPlace.Before);
}

void TVellomaTreeBuilder::InsertComment(Node* parent) {
  FlushText();
  auto n = std::make_unique<Node>(nkComment, "#comment");
  n->Data = FToken.Data;
  if (parent) {
    parent->AppendChild(std::move(n));
    return;
  }
  const TPlace place = AppropriatePlace();
  place.Parent->InsertBefore(std::move(n), place.Before);
}

void TVellomaTreeBuilder::GenericTextElement(uint8_t state) {
  InsertElement(FToken);
  FTokenizer.SetState(state);
  FOriginalMode = FMode;
  FMode = imText;
}

// --- active formatting elements --------------------------------------------------

ptrdiff_t TVellomaTreeBuilder::ActiveIndex(const Node* n) const {
  for (size_t i = FActive.size(); i-- > 0;)
    if (FActive[i] == n) return static_cast<ptrdiff_t>(i);
  return -1;
}

void TVellomaTreeBuilder::PushFormatting(Node* n) {
  // At most three equal entries after the last marker: a fourth removes the earliest.
  int count = 0;
  ptrdiff_t earliest = -1;
  for (size_t i = FActive.size(); i-- > 0;) {
    const Node* e = FActive[i];
    if (!e) break;
    if (e->TagId != n->TagId || e->Namespace != n->Namespace || e->Attributes.size() != n->Attributes.size())
      continue;
    bool same = true;
    for (const TVellomaHtmlAttribute& a : n->Attributes) {
      bool found = false;
      for (const TVellomaHtmlAttribute& b : e->Attributes)
        if (a.Name == b.Name) {
          found = a.Value == b.Value;
          break;
        }
      if (!found) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    ++count;
    earliest = static_cast<ptrdiff_t>(i);
  }
  if (count >= 3) FActive.erase(FActive.begin() + earliest);
  FActive.push_back(n);
}

void TVellomaTreeBuilder::ClearToLastMarker() {
  while (!FActive.empty()) {
    Node* e = FActive.back();
    FActive.pop_back();
    if (!e) return;
  }
}

void TVellomaTreeBuilder::ReconstructFormatting() {
  if (FActive.empty()) return;
  Node* last = FActive.back();
  if (!last || last->OpenInParser) return;
  size_t i = FActive.size() - 1;
  while (i > 0) {
    Node* e = FActive[i - 1];
    if (!e || e->OpenInParser) break;
    --i;
  }
  for (; i < FActive.size(); ++i) {
    FlushText();
    const TPlace place = AppropriatePlace();
    std::unique_ptr<Node> clone = FActive[i]->ShallowClone();
    Node* raw = clone.get();
    place.Parent->InsertBefore(std::move(clone), place.Before);
    Push(raw);
    FActive[i] = raw;
  }
}

// --- foreign content helpers -------------------------------------------------------

bool TVellomaTreeBuilder::IsMathTextIntegrationPoint(const Node* n) {
  return n && n->Namespace == nsMathMl && (CategoryOf(n->TagId) & catMathText);
}

bool TVellomaTreeBuilder::IsHtmlIntegrationPoint(const Node* n) {
  if (!n) return false;
  if (n->Namespace == nsMathMl && n->TagId == vsid_annotation_xml) {
    const std::string enc = LowerAscii(n->AttributeValue("encoding"));
    return enc == "text/html" || enc == "application/xhtml+xml";
  }
  return n->Namespace == nsSvg &&
         (n->TagId == vsid_foreignobject || n->TagId == vsid_desc || n->TagId == vsid_title);
}

void TVellomaTreeBuilder::AdjustForeignAttributes(TVellomaToken& t, uint8_t ns) const {
  for (TVellomaHtmlAttribute& a : t.Attributes) {
    if (ns == nsMathMl) {
      if (a.Name == "definitionurl") a.Name = "definitionURL";
    } else if (ns == nsSvg) {
      for (const TSvgAttrCase& c : kSvgAttrCases)
        if (a.Name == c.Lower) {
          a.Name.assign(c.Mixed);
          break;
        }
    }
  }
}

// --- main loop ---------------------------------------------------------------------

void TVellomaTreeBuilder::Run() {
  for (;;) {
    FTokenizer.NextToken(FToken);
    FTagId = (FToken.Kind == tkStartTag || FToken.Kind == tkEndTag) ? TagIdOf(FToken.Name) : -1;
    if (FToken.Kind == tkCharacter && FToken.CodePoint == VellomaCdataCodePoint) {
      FIgnoreLf = false;
      FlushText();
      // As any character in foreign content, one that is not white space clears frameset-ok.
      if (!IsHtmlSpace(static_cast<uint8_t>(FToken.Data[0]))) FFramesetOk = false;
      auto n = std::make_unique<Node>(nkCdata, "#cdata-section");
      n->Data = FToken.Data == std::string_view("\0", 1) ? "\xEF\xBF\xBD" : FToken.Data;
      (Current() ? Current() : FDocument.get())->AppendChild(std::move(n));
      continue;
    }
    if (FIgnoreLf) {
      FIgnoreLf = false;
      if (FToken.Kind == tkCharacter && !FToken.Data.empty() && FToken.Data[0] == '\n') {
        FToken.Data.erase(0, 1);
        if (FToken.Data.empty()) continue;
        FToken.CodePoint = static_cast<uint8_t>(FToken.Data[0]);
      }
    }
    Dispatch();
    const Node* acn = AdjustedCurrent();
    bool cdata = acn && acn->Namespace != nsHtml;
    if (cdata && FOptions.RefNoCdataAtIntegrationPoints)
      cdata = !IsMathTextIntegrationPoint(acn) && !IsHtmlIntegrationPoint(acn);
    FTokenizer.SetAllowCdata(cdata);
    if (FToken.Kind == tkEndOfFile || FStopped) break;
  }
  FlushText();
  // The parse is over: now the root goes too.
  while (!FStack.empty()) {
    FStack.back()->OpenInParser = false;
    FStack.pop_back();
  }
}

void TVellomaTreeBuilder::Dispatch() {
  if (FToken.Kind != tkCharacter && FToken.Kind != tkComment) FlushText();
  const Node* acn = AdjustedCurrent();
  bool html = !acn || acn->Namespace == nsHtml || FToken.Kind == tkEndOfFile;
  if (!html) {
    const bool start = FToken.Kind == tkStartTag;
    const bool chars = FToken.Kind == tkCharacter;
    if (IsMathTextIntegrationPoint(acn) &&
        ((start && FTagId != vsid_mglyph && FTagId != vsid_malignmark) || chars))
      html = true;
    else if (acn->Namespace == nsMathMl && acn->TagId == vsid_annotation_xml && start && FTagId == vsid_svg)
      html = true;
    else if (IsHtmlIntegrationPoint(acn) && (start || chars))
      html = true;
  }
  if (html)
    Process(FMode);
  else
    ProcessForeign();
}

void TVellomaTreeBuilder::Process(uint8_t mode) {
  switch (mode) {
  case imInitial: InitialMode(); break;
  case imBeforeHtml: BeforeHtmlMode(); break;
  case imBeforeHead: BeforeHeadMode(); break;
  case imInHead: InHeadMode(); break;
  case imInHeadNoscript: InHeadNoscriptMode(); break;
  case imAfterHead: AfterHeadMode(); break;
  case imInBody: InBodyMode(); break;
  case imText: TextMode(); break;
  case imInTable: InTableMode(); break;
  case imInTableText: InTableTextMode(); break;
  case imInCaption: InCaptionMode(); break;
  case imInColumnGroup: InColumnGroupMode(); break;
  case imInTableBody: InTableBodyMode(); break;
  case imInRow: InRowMode(); break;
  case imInCell: InCellMode(); break;
  case imInSelect: InSelectMode(); break;
  case imInSelectInTable: InSelectInTableMode(); break;
  case imInTemplate: InTemplateMode(); break;
  case imAfterBody: AfterBodyMode(); break;
  case imInFrameset: InFramesetMode(); break;
  case imAfterFrameset: AfterFramesetMode(); break;
  case imAfterAfterBody: AfterAfterBodyMode(); break;
  case imAfterAfterFrameset: AfterAfterFramesetMode(); break;
  default: InBodyMode(); break;
  }
}

// --- insertion modes -------------------------------------------------------------

void TVellomaTreeBuilder::InitialMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) return;
    break;
  case tkComment: InsertComment(FDocument.get()); return;
  case tkDoctype:
    FDocument->Quirks = VellomaQuirksFromDoctype(FToken, FOptions.EmptyIdentifierIsMissing);
    FMode = imBeforeHtml;
    return;
  default: break;
  }
  FDocument->Quirks = 1;
  FMode = imBeforeHtml;
  Process(FMode);
}

void TVellomaTreeBuilder::BeforeHtmlMode() {
  switch (FToken.Kind) {
  case tkDoctype: return;
  case tkComment: InsertComment(FDocument.get()); return;
  case tkCharacter:
    if (FToken.Whitespace) return;
    break;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InsertElement(FToken);
      FMode = imBeforeHead;
      return;
    }
    break;
  case tkEndTag:
    if (!IsEndAny({vsid_head, vsid_body, vsid_html, vsid_br})) return;
    break;
  default: break;
  }
  InsertElementNamed(vsid_html);
  FMode = imBeforeHead;
  Process(FMode);
}

void TVellomaTreeBuilder::BeforeHeadMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) return;
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    if (FTagId == vsid_head) {
      FHead = InsertElement(FToken);
      FMode = imInHead;
      return;
    }
    break;
  case tkEndTag:
    if (!IsEndAny({vsid_head, vsid_body, vsid_html, vsid_br})) return;
    break;
  default: break;
  }
  FHead = InsertElementNamed(vsid_head);
  FMode = imInHead;
  Process(FMode);
}

void TVellomaTreeBuilder::InHeadMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InsertCharacters(FToken.Data, true);
      return;
    }
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_base:
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
      InsertElement(FToken);
      Pop();
      return;
    case vsid_title: GenericTextElement(tsRcdata); return;
    case vsid_noscript:
      InsertElement(FToken);
      FMode = imInHeadNoscript;
      return;
    case vsid_noframes:
    case vsid_style: GenericTextElement(tsRawtext); return;
    case vsid_script: GenericTextElement(tsScriptData); return;
    case vsid_template:
      InsertElement(FToken);
      InsertMarker();
      FFramesetOk = false;
      FMode = imInTemplate;
      FTemplateModes.push_back(imInTemplate);
      return;
    case vsid_head: return;
    default: break;
    }
    break;
  case tkEndTag:
    switch (FTagId) {
    case vsid_head:
      Pop();
      FMode = imAfterHead;
      return;
    case vsid_body:
    case vsid_html:
    case vsid_br: break;
    case vsid_template:
      if (!TemplateTest()) return;
      GenerateImpliedEndTagsThoroughly();
      PopUntil(vsid_template);
      ClearToLastMarker();
      if (!FTemplateModes.empty()) FTemplateModes.pop_back();
      ResetInsertionMode();
      return;
    default: return;
    }
    break;
  default: break;
  }
  Pop();
  FMode = imAfterHead;
  Process(FMode);
}

void TVellomaTreeBuilder::InHeadNoscriptMode() {
  switch (FToken.Kind) {
  case tkDoctype: return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
    case vsid_noframes:
    case vsid_style: InHeadMode(); return;
    case vsid_head:
    case vsid_noscript: return;
    default: break;
    }
    break;
  case tkEndTag:
    if (FTagId == vsid_noscript) {
      Pop();
      FMode = imInHead;
      return;
    }
    if (FTagId != vsid_br) return;
    break;
  case tkCharacter:
    if (FToken.Whitespace) {
      InHeadMode();
      return;
    }
    break;
  case tkComment: InHeadMode(); return;
  default: break;
  }
  Pop();
  FMode = imInHead;
  Process(FMode);
}

void TVellomaTreeBuilder::AfterHeadMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InsertCharacters(FToken.Data, true);
      return;
    }
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_body:
      InsertElement(FToken);
      FFramesetOk = false;
      FMode = imInBody;
      return;
    case vsid_frameset:
      InsertElement(FToken);
      FMode = imInFrameset;
      return;
    case vsid_base:
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
    case vsid_noframes:
    case vsid_script:
    case vsid_style:
    case vsid_template:
    case vsid_title: {
      Node* head = FHead;
      if (head) Push(head);
      InHeadMode();
      if (head) RemoveFromStack(head);
      return;
    }
    case vsid_head: return;
    default: break;
    }
    break;
  case tkEndTag:
    switch (FTagId) {
    case vsid_template: InHeadMode(); return;
    case vsid_body:
    case vsid_html:
    case vsid_br: break;
    default: return;
    }
    break;
  default: break;
  }
  InsertElementNamed(vsid_body);
  FMode = imInBody;
  Process(FMode);
}

void TVellomaTreeBuilder::InBodyCharacters() {
  if (FToken.CodePoint == 0 && !FToken.Whitespace) return; // NUL run
  ReconstructFormatting();
  InsertCharacters(FToken.Data, FToken.Whitespace);
  if (!FToken.Whitespace) FFramesetOk = false;
}

void TVellomaTreeBuilder::InBodyMode() {
  switch (FToken.Kind) {
  case tkCharacter: InBodyCharacters(); return;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkEndOfFile:
    if (!FTemplateModes.empty() && !FOptions.SimpleEndOfFileInTemplate) {
      InTemplateMode();
      return;
    }
    FStopped = true;
    return;
  case tkStartTag: break;
  case tkEndTag: break;
  default: return;
  }

  if (FToken.Kind == tkStartTag) {
    switch (FTagId) {
    case vsid_html:
      if (TemplateOnStack() || FStack.empty()) return;
      for (const TVellomaHtmlAttribute& a : FToken.Attributes)
        if (!FStack[0]->HasAttribute(a.Name)) FStack[0]->Attributes.push_back(a);
      return;
    case vsid_base:
    case vsid_basefont:
    case vsid_bgsound:
    case vsid_link:
    case vsid_meta:
    case vsid_noframes:
    case vsid_script:
    case vsid_style:
    case vsid_template:
    case vsid_title: InHeadMode(); return;
    case vsid_body: {
      if (FStack.size() < 2 || !IsHtml(FStack[1], vsid_body) || TemplateOnStack()) return;
      FFramesetOk = false;
      Node* body = FStack[1];
      for (const TVellomaHtmlAttribute& a : FToken.Attributes)
        if (!body->HasAttribute(a.Name)) body->Attributes.push_back(a);
      return;
    }
    case vsid_frameset: {
      if (FStack.size() < 2 || !IsHtml(FStack[1], vsid_body) || !FFramesetOk) return;
      Node* body = FStack[1];
      while (FStack.size() > 1) Pop();
      // Kept until the parse ends: formatting entries may still point into it.
      if (body->Parent) FDetached.push_back(body->Parent->RemoveChild(body));
      InsertElement(FToken);
      FMode = imInFrameset;
      return;
    }
    case vsid_address: case vsid_article: case vsid_aside: case vsid_blockquote: case vsid_center:
    case vsid_details: case vsid_dialog: case vsid_dir: case vsid_div: case vsid_dl: case vsid_fieldset:
    case vsid_figcaption: case vsid_figure: case vsid_footer: case vsid_header: case vsid_hgroup:
    case vsid_main: case vsid_menu: case vsid_nav: case vsid_ol: case vsid_p: case vsid_search:
    case vsid_section: case vsid_summary: case vsid_ul:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      return;
    case vsid_h1: case vsid_h2: case vsid_h3: case vsid_h4: case vsid_h5: case vsid_h6:
      if (InScope(vsid_p, skButton)) ClosePElement();
      if (Current() && (CategoryOf(Current()->TagId) & catHeading) && InHtml(Current())) Pop();
      InsertElement(FToken);
      return;
    case vsid_pre:
    case vsid_listing:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      FIgnoreLf = true;
      FFramesetOk = false;
      return;
    case vsid_form: {
      const bool tmpl = TemplateTest();
      if (FForm && !tmpl) return;
      if (InScope(vsid_p, skButton)) ClosePElement();
      Node* form = InsertElement(FToken);
      if (!tmpl) FForm = form;
      return;
    }
    case vsid_li:
    case vsid_dd:
    case vsid_dt: {
      FFramesetOk = false;
      for (size_t i = FStack.size(); i-- > 0;) {
        const Node* node = FStack[i];
        const bool match = InHtml(node) && (FTagId == vsid_li ? node->TagId == vsid_li
                                                              : (node->TagId == vsid_dd || node->TagId == vsid_dt));
        if (match) {
          const int32_t name = node->TagId;
          GenerateImpliedEndTags(name);
          PopUntil(name);
          break;
        }
        if (IsSpecial(node) && !(InHtml(node) && (node->TagId == vsid_address || node->TagId == vsid_div ||
                                                  node->TagId == vsid_p)))
          break;
      }
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      return;
    }
    case vsid_plaintext:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      FTokenizer.SetState(tsPlaintext);
      return;
    case vsid_button:
      if (InScope(vsid_button)) {
        GenerateImpliedEndTags();
        PopUntil(vsid_button);
      }
      ReconstructFormatting();
      InsertElement(FToken);
      FFramesetOk = false;
      return;
    case vsid_a: {
      for (size_t i = FActive.size(); i-- > 0;) {
        Node* e = FActive[i];
        if (!e) break;
        if (IsHtml(e, vsid_a)) {
          AdoptionAgency();
          const ptrdiff_t ai = ActiveIndex(e);
          if (ai >= 0) FActive.erase(FActive.begin() + ai);
          RemoveFromStack(e);
          break;
        }
      }
      ReconstructFormatting();
      PushFormatting(InsertElement(FToken));
      return;
    }
    case vsid_b: case vsid_big: case vsid_code: case vsid_em: case vsid_font: case vsid_i: case vsid_s:
    case vsid_small: case vsid_strike: case vsid_strong: case vsid_tt: case vsid_u:
      ReconstructFormatting();
      PushFormatting(InsertElement(FToken));
      return;
    case vsid_nobr:
      ReconstructFormatting();
      if (InScope(vsid_nobr)) {
        AdoptionAgency();
        ReconstructFormatting();
      }
      PushFormatting(InsertElement(FToken));
      return;
    case vsid_applet:
    case vsid_marquee:
    case vsid_object:
      ReconstructFormatting();
      InsertElement(FToken);
      InsertMarker();
      FFramesetOk = false;
      return;
    case vsid_table:
      if (FDocument->Quirks != 1 && InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      FFramesetOk = false;
      FMode = imInTable;
      return;
    case vsid_area: case vsid_br: case vsid_embed: case vsid_img: case vsid_keygen: case vsid_wbr:
      ReconstructFormatting();
      InsertElement(FToken);
      Pop();
      FFramesetOk = false;
      return;
    case vsid_input: {
      const bool hidden = IsHiddenInput(FToken);
      ReconstructFormatting();
      InsertElement(FToken);
      Pop();
      if (!hidden) FFramesetOk = false;
      return;
    }
    case vsid_param:
    case vsid_source:
    case vsid_track:
      InsertElement(FToken);
      Pop();
      return;
    case vsid_hr:
      if (InScope(vsid_p, skButton)) ClosePElement();
      InsertElement(FToken);
      Pop();
      FFramesetOk = false;
      return;
    case vsid_image:
      SetTag(vsid_img, "img");
      Process(FMode);
      return;
    case vsid_textarea:
      InsertElement(FToken);
      FIgnoreLf = true;
      FTokenizer.SetState(tsRcdata);
      FOriginalMode = FMode;
      FFramesetOk = false;
      FMode = imText;
      return;
    case vsid_xmp:
      if (InScope(vsid_p, skButton)) ClosePElement();
      ReconstructFormatting();
      FFramesetOk = false;
      GenericTextElement(tsRawtext);
      return;
    case vsid_iframe:
      FFramesetOk = false;
      GenericTextElement(tsRawtext);
      return;
    case vsid_noembed: GenericTextElement(tsRawtext); return;
    case vsid_select:
      ReconstructFormatting();
      InsertElement(FToken);
      FFramesetOk = false;
      if (FMode == imInTable || FMode == imInCaption || FMode == imInTableBody || FMode == imInRow ||
          FMode == imInCell)
        FMode = imInSelectInTable;
      else
        FMode = imInSelect;
      return;
    case vsid_optgroup:
    case vsid_option:
      if (CurrentIs(vsid_option)) Pop();
      ReconstructFormatting();
      InsertElement(FToken);
      return;
    case vsid_rb:
    case vsid_rtc:
      if (InScope(vsid_ruby)) GenerateImpliedEndTags();
      InsertElement(FToken);
      return;
    case vsid_rp:
    case vsid_rt:
      if (InScope(vsid_ruby)) GenerateImpliedEndTags(vsid_rtc);
      InsertElement(FToken);
      return;
    case vsid_math:
    case vsid_svg: {
      const uint8_t ns = FTagId == vsid_math ? static_cast<uint8_t>(nsMathMl) : static_cast<uint8_t>(nsSvg);
      ReconstructFormatting();
      AdjustForeignAttributes(FToken, ns);
      InsertElement(FToken, ns);
      if (FToken.SelfClosing) Pop();
      return;
    }
    case vsid_caption: case vsid_col: case vsid_colgroup: case vsid_frame: case vsid_head:
    case vsid_tbody: case vsid_td: case vsid_tfoot: case vsid_th: case vsid_thead: case vsid_tr:
      return;
    default:
      ReconstructFormatting();
      InsertElement(FToken);
      return;
    }
  }

  // End tags.
  switch (FTagId) {
  case vsid_template: InHeadMode(); return;
  case vsid_body:
    if (!InScope(vsid_body)) return;
    FMode = imAfterBody;
    return;
  case vsid_html:
    if (!InScope(vsid_body)) return;
    FMode = imAfterBody;
    Process(FMode);
    return;
  case vsid_address: case vsid_article: case vsid_aside: case vsid_blockquote: case vsid_button:
  case vsid_center: case vsid_details: case vsid_dialog: case vsid_dir: case vsid_div: case vsid_dl:
  case vsid_fieldset: case vsid_figcaption: case vsid_figure: case vsid_footer: case vsid_header:
  case vsid_hgroup: case vsid_listing: case vsid_main: case vsid_menu: case vsid_nav: case vsid_ol:
  case vsid_pre: case vsid_search: case vsid_section: case vsid_summary: case vsid_ul:
    if (!InScope(FTagId)) return;
    GenerateImpliedEndTags();
    PopUntil(FTagId);
    return;
  case vsid_form:
    if (!TemplateTest()) {
      Node* node = FForm;
      FForm = nullptr;
      if (!node || !NodeInScope(node)) return;
      GenerateImpliedEndTags();
      RemoveFromStack(node);
    } else {
      if (!InScope(vsid_form)) return;
      GenerateImpliedEndTags();
      PopUntil(vsid_form);
    }
    return;
  case vsid_p:
    if (!InScope(vsid_p, skButton)) {
      InsertElementNamed(vsid_p);
    }
    ClosePElement();
    return;
  case vsid_li:
    if (!InScope(vsid_li, skListItem)) return;
    GenerateImpliedEndTags(vsid_li);
    PopUntil(vsid_li);
    return;
  case vsid_dd:
  case vsid_dt:
    if (!InScope(FTagId)) return;
    GenerateImpliedEndTags(FTagId);
    PopUntil(FTagId);
    return;
  case vsid_h1: case vsid_h2: case vsid_h3: case vsid_h4: case vsid_h5: case vsid_h6:
    if (!HeadingInScope()) return;
    GenerateImpliedEndTags();
    PopUntilHeadingPopped();
    return;
  case vsid_a: case vsid_b: case vsid_big: case vsid_code: case vsid_em: case vsid_font: case vsid_i:
  case vsid_nobr: case vsid_s: case vsid_small: case vsid_strike: case vsid_strong: case vsid_tt: case vsid_u:
    AdoptionAgency();
    return;
  case vsid_applet:
  case vsid_marquee:
  case vsid_object:
    if (!InScope(FTagId)) return;
    GenerateImpliedEndTags();
    PopUntil(FTagId);
    ClearToLastMarker();
    return;
  case vsid_br:
    FToken.Kind = tkStartTag;
    FToken.Attributes.clear();
    FToken.SelfClosing = false;
    Process(FMode);
    return;
  default: InBodyEndTagOther(); return;
  }
}

void TVellomaTreeBuilder::InBodyEndTagOther() {
  for (size_t i = FStack.size(); i-- > 0;) {
    Node* node = FStack[i];
    if (IsHtml(node, FTagId) || (FOptions.RefEndTagAnyNamespace && node->TagId == FTagId)) {
      GenerateImpliedEndTags(FTagId);
      PopUntilNode(node);
      return;
    }
    if (IsSpecial(node)) return;
  }
}

void TVellomaTreeBuilder::AdoptionAgency() {
  const int32_t subject = FTagId;
  Node* cur = Current();
  if (IsHtml(cur, subject) && ActiveIndex(cur) < 0) {
    Pop();
    return;
  }
  for (int outer = 0; outer < 8; ++outer) {
    // The formatting element: the last entry after the last marker with the name.
    ptrdiff_t fi = -1;
    for (size_t i = FActive.size(); i-- > 0;) {
      if (!FActive[i]) break;
      if (IsHtml(FActive[i], subject)) {
        fi = static_cast<ptrdiff_t>(i);
        break;
      }
    }
    if (fi < 0) {
      InBodyEndTagOther();
      return;
    }
    Node* formatting = FActive[static_cast<size_t>(fi)];
    // Open formatting elements always stand above the root, which gives the common
    // ancestor below; one that is not open is dropped from the list.
    const ptrdiff_t si = StackIndex(formatting);
    if (si < 1) {
      FActive.erase(FActive.begin() + fi);
      return;
    }
    if (!NodeInScope(formatting)) return;
    // The furthest block: the first special element above the formatting element.
    ptrdiff_t fbi = -1;
    for (size_t i = static_cast<size_t>(si) + 1; i < FStack.size(); ++i)
      if (IsSpecial(FStack[i])) {
        fbi = static_cast<ptrdiff_t>(i);
        break;
      }
    if (fbi < 0) {
      PopUntilNode(formatting);
      FActive.erase(FActive.begin() + fi);
      return;
    }
    Node* furthest = FStack[static_cast<size_t>(fbi)];
    Node* common = FStack[static_cast<size_t>(si) - 1];
    ptrdiff_t bookmark = fi;
    Node* lastNode = furthest;
    std::unique_ptr<Node> lastOwned; // lastNode while it is a clone not yet in the tree
    ptrdiff_t ni = fbi;
    FlushText();
    // Walks down from the furthest block to the formatting element, whose position
    // stays si: only entries above it are removed or replaced.
    for (int inner = 1;; ++inner) {
      --ni;
      if (ni <= si) break;
      Node* node = FStack[static_cast<size_t>(ni)];
      ptrdiff_t ai = ActiveIndex(node);
      if (inner > 3 && ai >= 0) {
        FActive.erase(FActive.begin() + ai);
        if (ai < bookmark) --bookmark;
        ai = -1;
      }
      if (ai < 0) {
        RemoveFromStack(node);
        continue;
      }
      std::unique_ptr<Node> freshOwned = node->ShallowClone();
      Node* fresh = freshOwned.get();
      FActive[static_cast<size_t>(ai)] = fresh;
      FStack[static_cast<size_t>(ni)] = fresh;
      node->OpenInParser = false;
      fresh->OpenInParser = true;
      if (lastNode == furthest) bookmark = ai + 1;
      if (!lastOwned && lastNode->Parent) lastOwned = lastNode->Parent->RemoveChild(lastNode);
      if (lastOwned) fresh->AppendChild(std::move(lastOwned));
      lastOwned = std::move(freshOwned);
      lastNode = fresh;
    }
    // Put lastNode in the appropriate place for the common ancestor.
    {
      TPlace place = AppropriatePlace(common);
      if (!lastOwned) {
        if (place.Before == lastNode) {
          const ptrdiff_t at = lastNode->Parent->IndexOfChild(lastNode);
          const auto& kids = lastNode->Parent->Children;
          place.Before = (at >= 0 && static_cast<size_t>(at) + 1 < kids.size()) ? kids[static_cast<size_t>(at) + 1].get()
                                                                                 : nullptr;
        }
        lastOwned = lastNode->Parent ? lastNode->Parent->RemoveChild(lastNode) : nullptr;
      }
      if (lastOwned) place.Parent->InsertBefore(std::move(lastOwned), place.Before);
    }
    // A fresh copy of the formatting element takes over the furthest block's children.
    std::unique_ptr<Node> replacementOwned = formatting->ShallowClone();
    Node* replacement = replacementOwned.get();
    replacement->Children = std::move(furthest->Children);
    furthest->Children.clear();
    for (auto& c : replacement->Children) c->Parent = replacement;
    furthest->AppendChild(std::move(replacementOwned));
    // Swap it in for the formatting element in the list and in the stack.
    const ptrdiff_t fNow = ActiveIndex(formatting);
    if (fNow >= 0) {
      FActive.erase(FActive.begin() + fNow);
      if (fNow < bookmark) --bookmark;
    }
    bookmark = std::clamp<ptrdiff_t>(bookmark, 0, static_cast<ptrdiff_t>(FActive.size()));
    FActive.insert(FActive.begin() + bookmark, replacement);
    RemoveFromStack(formatting);
    const ptrdiff_t fbNow = StackIndex(furthest);
    FStack.insert(fbNow >= 0 ? FStack.begin() + (fbNow + 1) : FStack.end(), replacement);
    replacement->OpenInParser = true;
    CountOpen(replacement, 1);
  }
}

void TVellomaTreeBuilder::TextMode() {
  switch (FToken.Kind) {
  case tkCharacter: InsertCharacters(FToken.Data, FToken.Whitespace); return;
  case tkEndOfFile:
    Pop();
    FMode = FOriginalMode;
    Process(FMode);
    return;
  case tkEndTag:
    Pop();
    FMode = FOriginalMode;
    return;
  default: return;
  }
}

void TVellomaTreeBuilder::InTableAnythingElse() {
  FFosterParenting = true;
  InBodyMode();
  FlushText();
  FFosterParenting = false;
}

void TVellomaTreeBuilder::InTableMode() {
  switch (FToken.Kind) {
  case tkCharacter: {
    const Node* cur = Current();
    if (cur && cur->Namespace == nsHtml &&
        (cur->TagId == vsid_table || cur->TagId == vsid_tbody || cur->TagId == vsid_template ||
         cur->TagId == vsid_tfoot || cur->TagId == vsid_thead || cur->TagId == vsid_tr)) {
      FTableText.clear();
      FTableTextNonSpace = false;
      FOriginalMode = FMode;
      FMode = imInTableText;
      Process(FMode);
      return;
    }
    InTableAnythingElse();
    return;
  }
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkEndOfFile: InBodyMode(); return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_caption:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertMarker();
      InsertElement(FToken);
      FMode = imInCaption;
      return;
    case vsid_colgroup:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertElement(FToken);
      FMode = imInColumnGroup;
      return;
    case vsid_col:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertElementNamed(vsid_colgroup);
      FMode = imInColumnGroup;
      Process(FMode);
      return;
    case vsid_tbody:
    case vsid_tfoot:
    case vsid_thead:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertElement(FToken);
      FMode = imInTableBody;
      return;
    case vsid_td:
    case vsid_th:
    case vsid_tr:
      ClearStackBackTo({vsid_table, vsid_template, vsid_html});
      InsertElementNamed(vsid_tbody);
      FMode = imInTableBody;
      Process(FMode);
      return;
    case vsid_table:
      if (!InScope(vsid_table, skTable)) return;
      PopUntil(vsid_table);
      ResetInsertionMode();
      Process(FMode);
      return;
    case vsid_style:
    case vsid_script:
    case vsid_template: InHeadMode(); return;
    case vsid_input:
      if (!IsHiddenInput(FToken)) break;
      InsertElement(FToken);
      Pop();
      return;
    case vsid_form:
      if (TemplateTest() || FForm) return;
      FForm = InsertElement(FToken);
      Pop();
      return;
    default: break;
    }
    break;
  case tkEndTag:
    switch (FTagId) {
    case vsid_table:
      if (!InScope(vsid_table, skTable)) return;
      PopUntil(vsid_table);
      ResetInsertionMode();
      return;
    case vsid_body: case vsid_caption: case vsid_col: case vsid_colgroup: case vsid_html: case vsid_tbody:
    case vsid_td: case vsid_tfoot: case vsid_th: case vsid_thead: case vsid_tr:
      return;
    case vsid_template: InHeadMode(); return;
    default: break;
    }
    break;
  default: break;
  }
  InTableAnythingElse();
}

void TVellomaTreeBuilder::InTableTextMode() {
  if (FToken.Kind == tkCharacter) {
    if (FToken.CodePoint == 0 && !FToken.Whitespace) return; // NUL run
    FTableText.append(FToken.Data);
    if (!FToken.Whitespace) FTableTextNonSpace = true;
    return;
  }
  if (!FTableText.empty()) {
    if (FTableTextNonSpace) {
      // As the in-table rules for anything else: the in-body rules with foster parenting.
      FFosterParenting = true;
      ReconstructFormatting();
      InsertCharacters(FTableText, false);
      FFramesetOk = false;
      FlushText();
      FFosterParenting = false;
    } else {
      InsertCharacters(FTableText, true);
    }
    FTableText.clear();
  }
  FMode = FOriginalMode;
  Process(FMode);
}

void TVellomaTreeBuilder::InCaptionMode() {
  const bool closesCaption =
      IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_td, vsid_tfoot, vsid_th, vsid_thead,
                  vsid_tr}) ||
      IsEnd(vsid_table);
  if (IsEnd(vsid_caption) || closesCaption) {
    if (!InScope(vsid_caption, skTable)) return;
    GenerateImpliedEndTags();
    PopUntil(vsid_caption);
    ClearToLastMarker();
    FMode = imInTable;
    if (closesCaption) Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_col, vsid_colgroup, vsid_html, vsid_tbody, vsid_td, vsid_tfoot, vsid_th,
                vsid_thead, vsid_tr}))
    return;
  InBodyMode();
}

void TVellomaTreeBuilder::InColumnGroupMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InsertCharacters(FToken.Data, true);
      return;
    }
    break;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    if (FTagId == vsid_col) {
      InsertElement(FToken);
      Pop();
      return;
    }
    if (FTagId == vsid_template) {
      InHeadMode();
      return;
    }
    break;
  case tkEndTag:
    if (FTagId == vsid_colgroup) {
      if (!CurrentIs(vsid_colgroup)) return;
      Pop();
      FMode = imInTable;
      return;
    }
    if (FTagId == vsid_col) return;
    if (FTagId == vsid_template) {
      InHeadMode();
      return;
    }
    break;
  case tkEndOfFile: InBodyMode(); return;
  default: break;
  }
  if (!CurrentIs(vsid_colgroup)) return;
  Pop();
  FMode = imInTable;
  Process(FMode);
}

void TVellomaTreeBuilder::InTableBodyMode() {
  if (IsStart(vsid_tr)) {
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    InsertElement(FToken);
    FMode = imInRow;
    return;
  }
  if (IsStartAny({vsid_th, vsid_td})) {
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    InsertElementNamed(vsid_tr);
    FMode = imInRow;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_tbody, vsid_tfoot, vsid_thead})) {
    if (!InScope(FTagId, skTable)) return;
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    Pop();
    FMode = imInTable;
    return;
  }
  if (IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_tfoot, vsid_thead}) ||
      IsEnd(vsid_table)) {
    if (!InScope(vsid_tbody, skTable) && !InScope(vsid_thead, skTable) && !InScope(vsid_tfoot, skTable)) return;
    ClearStackBackTo({vsid_tbody, vsid_tfoot, vsid_thead, vsid_template, vsid_html});
    Pop();
    FMode = imInTable;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_caption, vsid_col, vsid_colgroup, vsid_html, vsid_td, vsid_th, vsid_tr})) return;
  InTableMode();
}

void TVellomaTreeBuilder::InRowMode() {
  if (IsStartAny({vsid_th, vsid_td})) {
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    InsertElement(FToken);
    FMode = imInCell;
    InsertMarker();
    return;
  }
  if (IsEnd(vsid_tr)) {
    if (!InScope(vsid_tr, skTable)) return;
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    Pop();
    FMode = imInTableBody;
    return;
  }
  if (IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_tfoot, vsid_thead, vsid_tr}) ||
      IsEnd(vsid_table)) {
    if (!InScope(vsid_tr, skTable)) return;
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    Pop();
    FMode = imInTableBody;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_tbody, vsid_tfoot, vsid_thead})) {
    if (!InScope(FTagId, skTable) && !FOptions.RefLooseRowSectionEndTag) return;
    if (!InScope(vsid_tr, skTable)) return;
    ClearStackBackTo({vsid_tr, vsid_template, vsid_html});
    Pop();
    FMode = imInTableBody;
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_caption, vsid_col, vsid_colgroup, vsid_html, vsid_td, vsid_th})) return;
  InTableMode();
}

void TVellomaTreeBuilder::CloseCell() {
  GenerateImpliedEndTags();
  while (FStack.size() > 1) {
    const Node* n = Current();
    const bool cell = InHtml(n) && (n->TagId == vsid_td || n->TagId == vsid_th);
    Pop();
    if (cell) break;
  }
  ClearToLastMarker();
  FMode = imInRow;
}

void TVellomaTreeBuilder::InCellMode() {
  if (IsEndAny({vsid_td, vsid_th})) {
    if (!InScope(FTagId, skTable)) return;
    GenerateImpliedEndTags();
    PopUntil(FTagId);
    ClearToLastMarker();
    FMode = imInRow;
    return;
  }
  if (IsStartAny({vsid_caption, vsid_col, vsid_colgroup, vsid_tbody, vsid_td, vsid_tfoot, vsid_th, vsid_thead,
                  vsid_tr})) {
    if (!InScope(vsid_td, skTable) && !InScope(vsid_th, skTable)) return;
    CloseCell();
    Process(FMode);
    return;
  }
  if (IsEndAny({vsid_body, vsid_caption, vsid_col, vsid_colgroup, vsid_html})) return;
  if (IsEndAny({vsid_table, vsid_tbody, vsid_tfoot, vsid_thead, vsid_tr})) {
    if (!InScope(FTagId, skTable)) return;
    CloseCell();
    Process(FMode);
    return;
  }
  InBodyMode();
}

void TVellomaTreeBuilder::InSelectMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.CodePoint == 0 && !FToken.Whitespace) return;
    InsertCharacters(FToken.Data, FToken.Whitespace);
    return;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkEndOfFile: InBodyMode(); return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_option:
      if (CurrentIs(vsid_option)) Pop();
      InsertElement(FToken);
      return;
    case vsid_optgroup:
      if (CurrentIs(vsid_option)) Pop();
      if (CurrentIs(vsid_optgroup)) Pop();
      InsertElement(FToken);
      return;
    case vsid_hr:
      if (CurrentIs(vsid_option)) Pop();
      if (CurrentIs(vsid_optgroup)) Pop();
      InsertElement(FToken);
      Pop();
      return;
    case vsid_select:
      if (!InScope(vsid_select, skSelect)) return;
      PopUntil(vsid_select);
      ResetInsertionMode();
      return;
    case vsid_input:
    case vsid_keygen:
    case vsid_textarea:
      if (!InScope(vsid_select, skSelect)) return;
      PopUntil(vsid_select);
      ResetInsertionMode();
      Process(FMode);
      return;
    case vsid_script:
    case vsid_template: InHeadMode(); return;
    default: return;
    }
  case tkEndTag:
    switch (FTagId) {
    case vsid_optgroup:
      if (CurrentIs(vsid_option) && FStack.size() >= 2 && IsHtml(FStack[FStack.size() - 2], vsid_optgroup)) Pop();
      if (CurrentIs(vsid_optgroup)) Pop();
      return;
    case vsid_option:
      if (CurrentIs(vsid_option)) Pop();
      return;
    case vsid_select:
      if (!InScope(vsid_select, skSelect)) return;
      PopUntil(vsid_select);
      ResetInsertionMode();
      return;
    case vsid_template: InHeadMode(); return;
    default: return;
    }
  default: return;
  }
}

void TVellomaTreeBuilder::InSelectInTableMode() {
  const std::initializer_list<int32_t> tableTags = {vsid_caption, vsid_table, vsid_tbody, vsid_tfoot,
                                                    vsid_thead,   vsid_tr,    vsid_td,    vsid_th};
  if (IsStartAny(tableTags)) {
    PopUntil(vsid_select);
    ResetInsertionMode();
    Process(FMode);
    return;
  }
  if (IsEndAny(tableTags)) {
    if (!InScope(FTagId, skTable)) return;
    PopUntil(vsid_select);
    ResetInsertionMode();
    Process(FMode);
    return;
  }
  InSelectMode();
}

void TVellomaTreeBuilder::InTemplateMode() {
  switch (FToken.Kind) {
  case tkCharacter:
  case tkComment:
  case tkDoctype: InBodyMode(); return;
  case tkStartTag: {
    uint8_t next;
    switch (FTagId) {
    case vsid_base: case vsid_basefont: case vsid_bgsound: case vsid_link: case vsid_meta: case vsid_noframes:
    case vsid_script: case vsid_style: case vsid_template: case vsid_title:
      InHeadMode();
      return;
    case vsid_caption: case vsid_colgroup: case vsid_tbody: case vsid_tfoot: case vsid_thead:
      next = imInTable;
      break;
    case vsid_col: next = imInColumnGroup; break;
    case vsid_tr: next = imInTableBody; break;
    case vsid_td:
    case vsid_th: next = imInRow; break;
    default: next = imInBody; break;
    }
    if (!FTemplateModes.empty()) FTemplateModes.pop_back();
    FTemplateModes.push_back(next);
    FMode = next;
    Process(FMode);
    return;
  }
  case tkEndTag:
    if (FTagId == vsid_template) InHeadMode();
    return;
  case tkEndOfFile:
    if (FOptions.SimpleEndOfFileInTemplate || !TemplateOnStack()) {
      FStopped = true;
      return;
    }
    PopUntil(vsid_template);
    ClearToLastMarker();
    if (!FTemplateModes.empty()) FTemplateModes.pop_back();
    ResetInsertionMode();
    Process(FMode);
    return;
  default: return;
  }
}

void TVellomaTreeBuilder::AfterBodyMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) {
      InBodyMode();
      return;
    }
    break;
  case tkComment: InsertComment(FStack.empty() ? FDocument.get() : FStack[0]); return;
  case tkDoctype: return;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    break;
  case tkEndTag:
    if (FTagId == vsid_html) {
      if (!FContext) FMode = imAfterAfterBody;
      return;
    }
    break;
  case tkEndOfFile: FStopped = true; return;
  default: break;
  }
  FMode = imInBody;
  Process(FMode);
}

void TVellomaTreeBuilder::InFramesetMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) InsertCharacters(FToken.Data, true);
    return;
  case tkComment: InsertComment(); return;
  case tkStartTag:
    switch (FTagId) {
    case vsid_html: InBodyMode(); return;
    case vsid_frameset: InsertElement(FToken); return;
    case vsid_frame:
      InsertElement(FToken);
      Pop();
      return;
    case vsid_noframes: InHeadMode(); return;
    default: return;
    }
  case tkEndTag:
    if (FTagId == vsid_frameset) {
      if (FStack.size() <= 1) return;
      Pop();
      if (!FContext && !CurrentIs(vsid_frameset)) FMode = imAfterFrameset;
    }
    return;
  case tkEndOfFile: FStopped = true; return;
  default: return;
  }
}

void TVellomaTreeBuilder::AfterFramesetMode() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.Whitespace) InsertCharacters(FToken.Data, true);
    return;
  case tkComment: InsertComment(); return;
  case tkStartTag:
    if (FTagId == vsid_html) InBodyMode();
    else if (FTagId == vsid_noframes) InHeadMode();
    return;
  case tkEndTag:
    if (FTagId == vsid_html) FMode = imAfterAfterFrameset;
    return;
  case tkEndOfFile: FStopped = true; return;
  default: return;
  }
}

void TVellomaTreeBuilder::AfterAfterBodyMode() {
  switch (FToken.Kind) {
  case tkComment: InsertComment(FDocument.get()); return;
  case tkDoctype: InBodyMode(); return;
  case tkCharacter:
    if (FToken.Whitespace) {
      InBodyMode();
      return;
    }
    break;
  case tkStartTag:
    if (FTagId == vsid_html) {
      InBodyMode();
      return;
    }
    break;
  case tkEndOfFile: FStopped = true; return;
  default: break;
  }
  FMode = imInBody;
  Process(FMode);
}

void TVellomaTreeBuilder::AfterAfterFramesetMode() {
  switch (FToken.Kind) {
  case tkComment: InsertComment(FDocument.get()); return;
  case tkDoctype: InBodyMode(); return;
  case tkCharacter:
    if (FToken.Whitespace) InBodyMode();
    return;
  case tkStartTag:
    if (FTagId == vsid_html) InBodyMode();
    else if (FTagId == vsid_noframes) InHeadMode();
    return;
  case tkEndOfFile: FStopped = true; return;
  default: return;
  }
}

void TVellomaTreeBuilder::ProcessForeign() {
  switch (FToken.Kind) {
  case tkCharacter:
    if (FToken.CodePoint == 0 && !FToken.Whitespace) {
      std::string repl;
      const size_t count = FOptions.RefNulRunOneReplacement ? 1 : FToken.Data.size();
      for (size_t i = 0; i < count; ++i) repl.append("\xEF\xBF\xBD");
      InsertCharacters(repl, false);
      return; // a NUL leaves frameset-ok alone
    }
    InsertCharacters(FToken.Data, FToken.Whitespace);
    if (!FToken.Whitespace) FFramesetOk = false;
    return;
  case tkComment: InsertComment(); return;
  case tkDoctype: return;
  case tkStartTag: {
    const bool breakout =
        (CategoryOf(FTagId) & catBreakout) ||
        (FTagId == vsid_font && (FindAttr(FToken, "color") || FindAttr(FToken, "face") || FindAttr(FToken, "size")));
    if (breakout) {
      while (FStack.size() > 1) {
        const Node* cur = Current();
        if (cur->Namespace == nsHtml || IsMathTextIntegrationPoint(cur) || IsHtmlIntegrationPoint(cur)) break;
        Pop();
      }
      Process(FMode);
      return;
    }
    const Node* acn = AdjustedCurrent();
    const uint8_t ns = acn ? acn->Namespace : static_cast<uint8_t>(nsHtml);
    AdjustForeignAttributes(FToken, ns);
    InsertElement(FToken, ns);
    if (FToken.SelfClosing) Pop();
    return;
  }
  case tkEndTag: {
    if (FTagId == vsid_br || FTagId == vsid_p) {
      while (FStack.size() > 1) {
        const Node* cur = Current();
        if (cur->Namespace == nsHtml || IsMathTextIntegrationPoint(cur) || IsHtmlIntegrationPoint(cur)) break;
        Pop();
      }
      Process(FMode);
      return;
    }
    if (FStack.empty()) return;
    size_t i = FStack.size() - 1;
    for (;;) {
      Node* node = FStack[i];
      if (i == 0) return;
      if (node->TagId == FTagId) { // interned names are ASCII-lower-cased: equal ids, equal names
        PopUntilNode(node);
        return;
      }
      --i;
      if (FStack[i]->Namespace == nsHtml) {
        Process(FMode);
        return;
      }
    }
  }
  default: return;
  }
}

// --- whole parses --------------------------------------------------------------------

std::unique_ptr<Node> TVellomaTreeBuilder::ParseDocument() {
  FMode = imInitial;
  Run();
  return std::move(FDocument);
}

std::unique_ptr<Node> TVellomaTreeBuilder::ParseFragment(std::string_view contextTag) {
  FContext = std::make_unique<Node>(nkElement, LowerAscii(contextTag), nsHtml);
  FContext->TagId = InternStringId(FContext->Name);
  switch (FContext->TagId) {
  case vsid_title:
  case vsid_textarea: FTokenizer.SetState(tsRcdata); break;
  case vsid_style:
  case vsid_xmp:
  case vsid_iframe:
  case vsid_noembed:
  case vsid_noframes: FTokenizer.SetState(tsRawtext); break;
  case vsid_script: FTokenizer.SetState(tsScriptData); break;
  case vsid_plaintext: FTokenizer.SetState(tsPlaintext); break;
  default: break;
  }
  Node* html = FDocument->AppendChild(std::make_unique<Node>(nkElement, "html", nsHtml));
  html->TagId = vsid_html;
  Push(html);
  if (FContext->TagId == vsid_template) FTemplateModes.push_back(imInTemplate);
  ResetInsertionMode();
  Run();
  return std::move(FDocument);
}

} // namespace

std::unique_ptr<TVellomaHtmlNode> ParseHtmlDocument(std::string_view text, const TVellomaHtmlParseOptions& options) {
  TVellomaTreeBuilder builder(text, options);
  return builder.ParseDocument();
}

std::unique_ptr<TVellomaHtmlNode> ParseHtmlFragment(std::string_view text, std::string_view contextTag,
                                                    const TVellomaHtmlParseOptions& options) {
  TVellomaTreeBuilder builder(text, options);
  return builder.ParseFragment(contextTag);
}

} // namespace lorimand
