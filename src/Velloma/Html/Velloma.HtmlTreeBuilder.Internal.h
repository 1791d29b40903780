/*
 * Turns a stream of tokens into a tree of nodes. The main loop takes one token at a time from the
 * tokenizer, chooses between the HTML rules and the foreign content rules, and lets the method for
 * the current insertion mode change the open elements, the active formatting list and the tree.
 * The tree owns its nodes through unique_ptr, while the stack and the lists hold plain pointers,
 * so a node has to outlive its entries there. Text collects in FPending and is written out before
 * other nodes go in. A mode that can't finish a token changes FMode and calls Process again with
 * the same token. One builder serves one parse, since the finished document is moved out of it.
 */
#pragma once
// What the files of the HTML tree builder share (Velloma.HtmlTreeBuilder*.cpp): the
// element categories by tag id, the token helpers and the builder itself, with its
// open elements, active formatting elements and insertion modes. Only those files
// include it; the parser's interface is Velloma.HtmlTreeBuilder.h.

#include "Velloma/Html/Velloma.HtmlTreeBuilder.h"

#include "Velloma/Base/Velloma.StringId.h"

#include <algorithm>
#include <array>

namespace lorimand {
namespace treebuilder {

using Node = TVellomaHtmlNode;

// Element categories by predefined tag id.
enum : uint16_t {
  // Each category is a bit of its own, so one id can be in several: vsid_td gets catSpecial |
  // catScope | catThorough = 1 + 2 + 8 = 11, and a test masks out the bit it wants.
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

// Fills a table indexed by tag id that kCategories evaluates at compile time. An id outside the
// table would then fail to compile instead of writing past the array.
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
  // The lists overlap, so every one of them ORs its bits in. vsid_p collects catSpecial,
  // catImplied, catThorough and catBreakout: 1 + 4 + 8 + 64 = 77.
  for (auto id : special) t[id] |= catSpecial;
  const TVellomaStringId scope[] = {vsid_applet, vsid_caption, vsid_html,    vsid_table,
                                    vsid_td,     vsid_th,      vsid_marquee, vsid_object, vsid_template};
  for (auto id : scope) t[id] |= catScope;
  const TVellomaStringId implied[] = {vsid_dd, vsid_dt, vsid_li, vsid_optgroup, vsid_option,
                                      vsid_p,  vsid_rb, vsid_rp, vsid_rt,       vsid_rtc};
  // These ids take both bits, which makes the thorough set contain the implied one. The next list
  // adds only catThorough, so GenerateImpliedEndTags stops at a td that
  // GenerateImpliedEndTagsThoroughly closes.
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
  // annotation-xml gets no catMathText: whether it accepts HTML content depends on its encoding
  // attribute, which IsHtmlIntegrationPoint reads from the node.
  t[vsid_annotation_xml] |= catMathBoundary;
  t[vsid_foreignobject] |= catSvgBoundary;
  t[vsid_desc] |= catSvgBoundary;
  // vsid_title now has both catSpecial and catSvgBoundary. The table knows ids only, so whoever
  // reads it must look at the node's namespace to pick the bit that counts.
  t[vsid_title] |= catSvgBoundary;
  return t;
}

inline constexpr std::array<uint16_t, VellomaPredefinedStringIds> kCategories = BuildCategories();

// An id outside the table, such as the -1 of a token that is not a tag, gives 0 and so belongs to
// no category.
inline uint16_t CategoryOf(int32_t id) {
  return (id >= 0 && id < VellomaPredefinedStringIds) ? kCategories[static_cast<size_t>(id)] : 0;
}


// The comparison is exact, case included. The pointer leads into the token's own attributes and
// goes stale once CreateElement has moved them out; null tells a missing attribute from an empty
// one.
inline const TVellomaHtmlAttribute* FindAttr(const TVellomaToken& t, std::string_view name) {
  for (const TVellomaHtmlAttribute& a : t.Attributes)
    if (a.Name == name) return &a;
  return nullptr;
}

// Folds only A to Z, by adding 32 ('H' 72 becomes 'h' 104), so the result does not depend on the
// locale and other bytes must match exactly.
inline bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Looks only at the type attribute; the caller has already checked that the tag is an input.
// Without a type the answer is false.
inline bool IsHiddenInput(const TVellomaToken& t) {
  const TVellomaHtmlAttribute* a = FindAttr(t, "type");
  return a && SameAsciiNoCase(a->Value, "hidden");
}

inline std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& ch : r)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return r;
}

class TVellomaTreeBuilder {
public:
  // The stack starts empty, so Current() is null until a root element is pushed, and
  // AppropriatePlace then answers with the document itself.
  TVellomaTreeBuilder(std::string_view text, const TVellomaHtmlParseOptions& options)
      : FTokenizer(std::string(text), options), FOptions(options) {
    FDocument = std::make_unique<Node>(nkDocument, "#document");
  }

  std::unique_ptr<Node> ParseDocument();
  std::unique_ptr<Node> ParseFragment(std::string_view contextTag);

private:
  // skListItem and skButton add boundaries to the default set, while skTable and skSelect replace
  // it with a set of their own; IsScopeBoundary holds the rules.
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
  // In a fragment parse the bottom html element only stands for the place the fragment goes to, so
  // while it alone is open the context element answers in its stead.
  Node* AdjustedCurrent() const {
    if (FContext && FStack.size() == 1) return FContext.get();
    return Current();
  }
  // Accepts null, so it can be asked about Current() on an empty stack. InHtml below reads the
  // node at once and needs a real one.
  bool IsHtml(const Node* n, int32_t id) const { return n && n->TagId == id && n->Namespace == nsHtml; }
  bool CurrentIs(int32_t id) const { return IsHtml(Current(), id); }
  static bool InHtml(const Node* n) { return n->Namespace == nsHtml; }
  bool IsSpecial(const Node* n) const;
  bool IsScopeBoundary(const Node* n, TScope scope) const;
  bool InScope(int32_t id, TScope scope = skDefault) const;
  bool NodeInScope(const Node* target, TScope scope = skDefault) const;
  bool HeadingInScope() const;
  bool TemplateOnStack() const { return FTemplateCount > 0; }
  // The two tests differ when a scope boundary lies above the template: with html, body, template,
  // table open, the count says yes, but the scope walk stops at the table and says no.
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

  // A place found from the stack as it is now. Both pointers are non-owning, and Before has to be
  // a child of Parent, or the node is appended instead.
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
  // A marker keeps formatting elements opened outside a cell or caption from being reopened inside
  // it: ReconstructFormatting and PushFormatting both stop there.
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
  // Id and name have to change together, because CreateElement takes the node's TagId from FTagId
  // and its Name from the token.
  void SetTag(int32_t id, std::string_view name) {
    FTagId = id;
    FToken.Name.assign(name);
  }

  TVellomaTokenizer FTokenizer;
  TVellomaHtmlParseOptions FOptions;
  std::unique_ptr<Node> FDocument;
  uint8_t FMode = imInitial;
  // The mode to return to after a text or table text stretch. There is one slot, so those
  // stretches cannot nest.
  uint8_t FOriginalMode = imInitial;
  // The root is at index 0 and the current node at the back.
  std::vector<Node*> FStack;
  std::vector<Node*> FActive;
  // The mode for the contents of each open template, innermost last. ResetInsertionMode reads the
  // back entry when it meets a template.
  std::vector<uint8_t> FTemplateModes;
  // Counts HTML templates only, whereas FOpenCount goes by id in any namespace.
  size_t FTemplateCount = 0;
  // Open elements by predefined tag id: a scope test for a name that is not open at all
  // answers at once instead of walking a deep stack.
  std::array<uint32_t, VellomaPredefinedStringIds> FOpenCount{};
  // Also tells ResetInsertionMode whether the head has been passed: null at the html element leads
  // to imBeforeHead, otherwise to imAfterHead.
  Node* FHead = nullptr;
  Node* FForm = nullptr;
  // Set by fragment parses only, and not part of the tree that is returned.
  std::unique_ptr<Node> FContext;
  bool FFramesetOk = true;
  // When set, one newline at the start of the next token is dropped; Run clears it after that
  // token whether or not there was one.
  bool FIgnoreLf = false;
  // Switched on only around single calls. AppropriatePlace then puts content that does not fit in
  // a table in front of it.
  bool FFosterParenting = false;
  bool FStopped = false;
  std::string FTableText;
  bool FTableTextNonSpace = false;
  // Pending text and where it goes.
  std::string FPending;
  // True while all pending text is white space; decides between an nkWhitespace and an nkText
  // node.
  bool FPendingSpace = true;
  // Taken when the text arrives, because the stack may have changed by the time it is flushed.
  TPlace FPendingPlace{nullptr, nullptr};

  std::vector<std::unique_ptr<Node>> FDetached;

  TVellomaToken FToken;
  // The id of FToken's name for start and end tags, -1 for other tokens.
  int32_t FTagId = -1;
  struct TTagCacheEntry {
    std::string Name;
    int32_t Id = -1;
  };
  // One entry per slot, chosen by hash; a name that lands on a taken slot replaces the entry.
  std::array<TTagCacheEntry, 128> FTagCache;
};

} // namespace treebuilder
} // namespace lorimand
