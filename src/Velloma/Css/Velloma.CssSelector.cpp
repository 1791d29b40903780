/*
 * Parses CSS selectors into chains of compounds, computes their specificity, prints them as text
 * and matches elements against them. Parsing goes from ParseList, which splits at commas, through
 * ParseComplex and ParseCompound to the simple selectors; functional pseudo-classes call ParseList
 * again for their arguments. The outermost object of a chain holds the rightmost compound and Left
 * leads towards the start of the text, so matching starts at the element itself and moves to
 * ancestors and siblings. Nested lists are matched through MatchSelectorList, and the thread's
 * match budget is shared by all that nesting until the outermost MatchSelector returns.
 */
#include "Velloma/Css/Velloma.CssSelector.h"

#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <limits>

namespace lorimand {

namespace {

using TRefs = TVellomaTokenPtrs;

// What the parser reads past the end of its tokens.
const TVellomaCssToken& EndToken() {
  // Peek returns a reference, so the end token has to outlive the call; one static object serves
  // every cursor.
  static const TVellomaCssToken end(ctkEndOfInput);
  return end;
}

// The pseudo-classes written without arguments. :checked and :disabled are element
// states like :hover, so the parser accepts them as the matcher tests them.
constexpr std::string_view PlainPseudoClasses =
    "any-link;link;visited;local-link;target;target-within;scope;hover;active;focus;focus-visible;"
    "focus-within;root;empty;first-child;last-child;only-child;first-of-type;last-of-type;only-of-type;"
    "checked;disabled";

// HTML: attributes whose values compare without regard to ASCII case unless the
// selector says s.
constexpr std::string_view CaseInsensitiveAttributes =
    "accept;accept-charset;align;alink;axis;bgcolor;charset;checked;clear;codetype;color;compact;"
    "declare;defer;dir;direction;disabled;enctype;face;frame;hreflang;http-equiv;lang;language;link;"
    "media;method;multiple;nohref;noresize;noshade;nowrap;readonly;rel;rev;rules;scope;scrolling;"
    "selected;shape;target;text;type;valign;valuetype;vlink";

// A read position over a list of token pointers. It keeps a reference to the list, so the list
// must be a named object that outlives the cursor. Looking past the end gives the end token, which
// lets the parsers test several tokens ahead without checking bounds.
class TCursor {
public:
  explicit TCursor(const TRefs& tokens) : FTokens(tokens) {}
  const TVellomaCssToken& Peek(size_t ahead = 0) const {
    return FPos + ahead < FTokens.size() ? *FTokens[FPos + ahead] : EndToken();
  }
  bool AtEnd() const { return FPos >= FTokens.size(); }
  // Stops at the end of the list, so a step that is too long leaves the cursor at AtEnd and not
  // beyond it.
  void Advance(size_t n = 1) { FPos = std::min(FTokens.size(), FPos + n); }
  size_t Pos() const { return FPos; }
  void Reset(size_t pos) { FPos = pos; }
  // Answers whether anything was skipped. ParseComplex needs to know, because whitespace between
  // two compounds is itself the descendant combinator.
  bool SkipWhitespace() {
    const size_t start = FPos;
    while (!AtEnd() && FTokens[FPos]->Kind == ctkWhitespace)
      ++FPos;
    return FPos != start;
  }

private:
  const TRefs& FTokens;
  size_t FPos = 0;
};

TRefs ToRefs(const TVellomaCssTokenRefs& list) { return TRefs(list.begin(), list.end()); }

// Declared ahead because functional pseudo-classes parse selector lists inside a selector. depth
// counts the lists already open around this one; inOf is true anywhere within an "of S" argument,
// also through an :is() or :not() inside it.
TVellomaCssSelectorList ParseList(const TRefs& tokens, int flags, int quirks, int depth, bool inOf);

// A delimiter token carries its character as its Kind, so the character code is compared directly.
bool IsDelim(const TVellomaCssToken& t, int32_t c) { return t.Kind == c; }

// This id is known only at run time and cannot be a case label, so the switches on name ids test
// for it in their default branch or beside the switch.
int32_t WhereStringId() {
  static const int32_t id = InternStringId("where");
  return id;
}

// Any other pseudo-element name is refused, with one colon or two, and that makes the selector
// around it invalid.
bool IsPseudoElementName(std::string_view lowerName) { return lowerName == "before" || lowerName == "after"; }

// None means that no type selector stands here and the cursor has not moved; Invalid voids the
// whole compound.
enum class TTypeParse { None, Found, Invalid };

// Type selector with an optional namespace prefix: "*|" any namespace, "|" no
// namespace. Style sheets declare no namespace prefixes, so a named prefix is an
// undeclared one and voids the selector (CSS Namespaces 3).
TTypeParse ParseTypeSelector(TCursor& cur, int32_t& ns, int32_t& tag) {
  const size_t start = cur.Pos();
  // The namespace id keeps what was written: EmptyStringId for no prefix, StarStringId for "*|"
  // and NoStringId for "|". Matching and printing both depend on telling these three apart.
  int32_t prefix = EmptyStringId;
  const TVellomaCssToken& t0 = cur.Peek();
  // A prefix is taken only when a name or "*" follows the bar, so on success the token after the
  // prefix is known to be usable as the tag.
  if ((t0.Kind == ctkIdent || IsDelim(t0, '*')) && IsDelim(cur.Peek(1), '|') &&
      (cur.Peek(2).Kind == ctkIdent || IsDelim(cur.Peek(2), '*'))) {
    if (t0.Kind == ctkIdent)
      return TTypeParse::Invalid;
    prefix = StarStringId;
    cur.Advance(2);
  } else if (IsDelim(t0, '|') && (cur.Peek(1).Kind == ctkIdent || IsDelim(cur.Peek(1), '*'))) {
    prefix = NoStringId;
    cur.Advance(1);
  }
  const TVellomaCssToken& name = cur.Peek();
  if (name.Kind == ctkIdent) {
    tag = InternStringId(name.Value);
  } else if (IsDelim(name, '*')) {
    tag = StarStringId;
  } else {
    cur.Reset(start);
    return TTypeParse::None;
  }
  cur.Advance();
  ns = prefix;
  return TTypeParse::Found;
}

// The children of a [ ] block.
bool ParseAttribute(const TVellomaCssTokenList& children, TVellomaAttrSelector& sel) {
  const TRefs refs = TokenPtrs(children);
  TCursor cur(refs);
  cur.SkipWhitespace();
  // Name with an optional prefix; a prefix not followed by an ident is the name.
  const TVellomaCssToken& t0 = cur.Peek();
  int32_t ns = EmptyStringId;
  std::string name;
  // The third token decides whether the bar belongs to a prefix. In [lang|=en] it is "=", so
  // "lang" is read as the name and the bar is left for the operator below.
  if ((t0.Kind == ctkIdent || IsDelim(t0, '*')) && IsDelim(cur.Peek(1), '|') && cur.Peek(2).Kind == ctkIdent) {
    if (t0.Kind == ctkIdent)
      return false; // undeclared namespace prefix
    ns = StarStringId;
    name = cur.Peek(2).Value;
    cur.Advance(3);
  } else if (IsDelim(t0, '|') && cur.Peek(1).Kind == ctkIdent) {
    name = cur.Peek(1).Value; // no namespace: the ordinary attributes
    cur.Advance(2);
  } else if (t0.Kind == ctkIdent) {
    name = t0.Value;
    cur.Advance();
  } else {
    return false;
  }
  sel.Kind = cskAttribute;
  sel.NamespaceId = ns;
  // The lower-case name serves both as the interned key that MatchAttribute looks up and as the
  // key into the list of case-insensitive attributes.
  const std::string lowerName = LowerCaseAscii(name);
  sel.NameId = InternStringId(lowerName);
  cur.SkipWhitespace();
  if (cur.AtEnd()) {
    sel.Operator = caoPresence;
    return true;
  }
  const TVellomaCssToken& op = cur.Peek();
  if (IsDelim(op, '=')) {
    sel.Operator = caoEquals;
    cur.Advance();
  } else if ((IsDelim(op, '~') || IsDelim(op, '|') || IsDelim(op, '^') || IsDelim(op, '$') || IsDelim(op, '*')) &&
             IsDelim(cur.Peek(1), '=')) {
    // The operator is stored as its leading character, which is why printing can cast it back to a
    // char and add "=".
    sel.Operator = op.Kind;
    cur.Advance(2);
  } else {
    return false;
  }
  cur.SkipWhitespace();
  const TVellomaCssToken& value = cur.Peek();
  // An unquoted value must be an identifier, so [tabindex=1] is invalid while [tabindex="1"] is
  // accepted.
  if (value.Kind != ctkString && value.Kind != ctkIdent)
    return false;
  std::string text = value.Value;
  cur.Advance();
  cur.SkipWhitespace();
  int flag = 0; // 0 none, 'i', 's'
  if (cur.Peek().Kind == ctkIdent) {
    const std::string f = LowerCaseAscii(cur.Peek().Value);
    if (f == "i")
      flag = 'i';
    else if (f == "s")
      flag = 's';
    else
      return false;
    cur.Advance();
    cur.SkipWhitespace();
  }
  // Nothing may follow the value and its one flag; a leftover token makes the attribute selector
  // invalid.
  if (!cur.AtEnd())
    return false;
  // A written flag overrules the attribute list. [type=TEXT] is stored as "text" and compared
  // without case because type is listed, while [type=TEXT s] keeps "TEXT" and compares exactly.
  const bool insensitive = flag == 'i' || (flag == 0 && ValueInList(lowerName, CaseInsensitiveAttributes));
  sel.CaseInsensitive = insensitive ? 1 : 0;
  // Lowering the wanted value once here leaves only the element's value to lower at each match.
  sel.Value = insensitive ? LowerCaseAscii(text) : std::move(text);
  return true;
}

constexpr std::string_view kWhitespaceChars = " \n\r\t\f";

// A decimal integer with an optional sign, clamped to the 32-bit range.
bool ParseInteger(std::string_view s, int32_t& out) {
  if (s.empty())
    return false;
  // Only one sign is taken off. A sign with no digits after it fails below, and so does "+-3",
  // since the second sign is no digit.
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    // Digits stop being added once the value reaches 2^40, so it stays below about 1.1e13 and
    // cannot overflow 64 bits. The loop still checks the remaining characters. For example,
    // 99999999999999 stops growing after 13 digits and is then clamped to 2147483647.
    if (v < (int64_t(1) << 40))
      v = v * 10 + (c - '0');
  }
  if (negative)
    v = -v;
  v = std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  out = static_cast<int32_t>(v);
  return true;
}

// Accepts both ":before" and "::before". The cursor and sel change only on success, so
// ParseCompound can call this as a probe.
bool ParsePseudoElement(TCursor& cur, TVellomaAttrSelector& sel) {
  if (!IsDelim(cur.Peek(), ':'))
    return false;
  size_t nameAt = 1;
  if (IsDelim(cur.Peek(1), ':'))
    nameAt = 2;
  const TVellomaCssToken& name = cur.Peek(nameAt);
  if (name.Kind != ctkIdent)
    return false;
  const std::string lower = LowerCaseAscii(name.Value);
  if (!IsPseudoElementName(lower))
    return false;
  sel.Kind = cskPseudoElement;
  sel.NameId = InternStringId(lower);
  cur.Advance(nameAt + 1);
  return true;
}

// The tokens of a function's arguments without leading and trailing whitespace.
TRefs TrimmedArguments(const TVellomaCssTokenList& children, size_t from, size_t to) {
  // The result points into children, which must therefore outlive it. A range of nothing but
  // whitespace gives an empty list, which ParseList treats as one empty and therefore invalid
  // selector.
  while (from < to && children[from].Kind == ctkWhitespace)
    ++from;
  while (to > from && children[to - 1].Kind == ctkWhitespace)
    --to;
  TRefs out;
  for (size_t i = from; i < to; ++i)
    out.push_back(&children[i]);
  return out;
}

// An+B is parsed from text and not from tokens, because the tokenizer cuts it differently from
// case to case: "2n+1" is a dimension and a number, while "n-1" is a single identifier.
std::string RefsText(const TRefs& refs) {
  std::string out;
  for (const auto* t : refs)
    t->AppendText(out);
  return out;
}

// Reads a colon and the identifier or function block after it. The cursor moves only on success,
// but sel may be partly filled on failure, so callers must drop it then. The nesting limit is
// tested for every functional pseudo-class, including those that take no selector list.
bool ParsePseudoClass(TCursor& cur, TVellomaAttrSelector& sel, int quirks, int depth, bool inOf) {
  if (!IsDelim(cur.Peek(), ':'))
    return false;
  const TVellomaCssToken& t = cur.Peek(1);
  sel.Kind = cskPseudoClass;
  if (t.Kind == ctkIdent) {
    const std::string lower = LowerCaseAscii(t.Value);
    if (!ValueInList(lower, PlainPseudoClasses))
      return false;
    sel.NameId = InternStringId(lower);
    cur.Advance(2);
    return true;
  }
  if (t.Kind != ctkFunctionBlock)
    return false;
  const std::string fn = LowerCaseAscii(t.Value);
  const TVellomaCssTokenList& args = t.Children;
  // Selector lists inside selector lists nest only so deep (matching them multiplies).
  if (depth >= VellomaMaxSelectorNesting)
    return false;
  const int32_t id = InternStringId(fn);
  sel.NameId = id;
  switch (id) {
  case vsid_nth_child:
  case vsid_nth_last_child:
  case vsid_nth_of_type:
  case vsid_nth_last_of_type: {
    // An index equal to args.size() means that there is no "of", and the whole argument is then
    // An+B. With ":nth-child(2n+1 of .a)" the tokens before "of" go to ParseAnPlusB and those
    // after it to ParseList.
    size_t ofAt = args.size();
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].Kind == ctkIdent && args[i].IdentValue() == "of") {
        ofAt = i;
        break;
      }
    if (ofAt < args.size()) {
      // An "of S" inside another would make matching cost the number of siblings
      // to the power of the nesting.
      if (id == vsid_nth_of_type || id == vsid_nth_last_of_type || inOf)
        return false;
      // Selectors 4: "of S" takes a list of complex selectors that is not forgiving
      // and holds no pseudo-elements; an empty one is invalid.
      auto nested = std::make_unique<TVellomaCssSelectorList>(
          ParseList(TrimmedArguments(args, ofAt + 1, args.size()), cslNoPseudoElements, quirks, depth + 1, true));
      if (nested->empty())
        return false;
      sel.NestedSelectors = std::move(nested);
    }
    if (!ParseAnPlusB(RefsText(TrimmedArguments(args, 0, ofAt)), sel.A, sel.B))
      return false;
    break;
  }
  // The list is forgiving: bad arguments are dropped and the rest stay. If none is left, the
  // selector remains valid but the empty list matches no element.
  case vsid_is:
    sel.NestedSelectors = std::make_unique<TVellomaCssSelectorList>(
        ParseList(TokenPtrs(args), cslForgiving | cslNoPseudoElements, quirks, depth + 1, inOf));
    break;
  // Unlike :is(), one bad argument empties this list, and an empty list is refused here. Otherwise
  // :not() of something invalid would match every element.
  case vsid_not: {
    auto nested = std::make_unique<TVellomaCssSelectorList>(ParseList(TokenPtrs(args), cslNoPseudoElements, quirks, depth + 1, inOf));
    if (nested->empty())
      return false;
    sel.NestedSelectors = std::move(nested);
    break;
  }
  case vsid_lang: {
    // A comma-separated list of language ranges, each an ident or a string.
    std::string value;
    // The ranges are joined with commas, so :lang(en, "fr") is stored as "en,fr". LangMatches
    // splits the text at the commas again.
    const TRefs refs = TokenPtrs(args);
    TCursor c(refs);
    for (;;) {
      c.SkipWhitespace();
      const TVellomaCssToken& range = c.Peek();
      if (range.Kind != ctkIdent && range.Kind != ctkString)
        return false;
      if (!value.empty())
        value += ',';
      value += range.Value;
      c.Advance();
      c.SkipWhitespace();
      if (c.AtEnd())
        break;
      if (!IsDelim(c.Peek(), ','))
        return false;
      c.Advance();
    }
    if (value.empty())
      return false;
    sel.Value = value;
    break;
  }
  default:
    // Selectors 4 :where(): :is() without specificity.
    if (id != WhereStringId())
      return false;
    sel.NestedSelectors = std::make_unique<TVellomaCssSelectorList>(
        ParseList(TokenPtrs(args), cslForgiving | cslNoPseudoElements, quirks, depth + 1, inOf));
    break;
  }
  // The colon and the function block are two tokens; the arguments are children of the block and
  // need no further step.
  cur.Advance(2);
  return true;
}

// Answers null for an undeclared prefix or when nothing could be read. A bad simple selector after
// a good one does not fail here: the loop stops with the cursor on it, and ParseComplex then
// rejects the chain because the leftover token is no combinator. This is how ".a[1]" becomes
// invalid.
std::unique_ptr<TVellomaCompoundSelector> ParseCompound(TCursor& cur, int quirks, int depth, bool inOf) {
  auto compound = std::make_unique<TVellomaCompoundSelector>();
  bool any = false;
  int32_t ns = EmptyStringId, tag = StarStringId;
  switch (ParseTypeSelector(cur, ns, tag)) {
  case TTypeParse::Invalid: return nullptr;
  case TTypeParse::Found:
    compound->NamespaceId = ns;
    compound->TagId = tag;
    any = true;
    break;
  case TTypeParse::None: compound->TagId = StarStringId; break;
  }
  // Ids, classes, attributes and pseudo-classes.
  for (;;) {
    const TVellomaCssToken& t = cur.Peek();
    TVellomaAttrSelector sel;
    // A hash token counts as an id only when its text is a valid identifier, so "#1a" is no id
    // selector.
    if (t.Kind == ctkHash && t.IdFlag) {
      sel.Kind = cskId;
      // With quirks equal to 1, ids and classes are lowered here, and the matcher passes this text
      // on to the element. With other values the case is kept as written.
      sel.Value = quirks == 1 ? LowerCaseAscii(t.Value) : t.Value;
      sel.NameId = InternStringId(sel.Value);
      cur.Advance();
    } else if (IsDelim(t, '.') && cur.Peek(1).Kind == ctkIdent) {
      sel.Kind = cskClass;
      sel.Value = quirks == 1 ? LowerCaseAscii(cur.Peek(1).Value) : cur.Peek(1).Value;
      sel.NameId = InternStringId(sel.Value);
      cur.Advance(2);
    } else if (t.Kind == ctkSquareBlock) {
      if (!ParseAttribute(t.Children, sel))
        break;
      cur.Advance();
    } else if (IsDelim(t, ':')) {
      // A pseudo-element ends this loop. The cursor goes back to its colon so that the step after
      // the loop can read it and store it last among the simple selectors so far.
      const size_t at = cur.Pos();
      TVellomaAttrSelector probe;
      if (ParsePseudoElement(cur, probe)) {
        cur.Reset(at);
        break;
      }
      if (!ParsePseudoClass(cur, sel, quirks, depth, inOf))
        break;
    } else {
      break;
    }
    compound->Selectors.push_back(std::move(sel));
    any = true;
  }
  // One pseudo-element, followed by pseudo-classes (Selectors 4: ::before::after is
  // no selector).
  if (TVellomaAttrSelector pe; ParsePseudoElement(cur, pe)) {
    compound->Selectors.push_back(std::move(pe));
    any = true;
    for (;;) {
      // A second pseudo-element is left unread, and ParseComplex then fails on it as an unexpected
      // token.
      const size_t at = cur.Pos();
      TVellomaAttrSelector probe;
      if (ParsePseudoElement(cur, probe)) {
        cur.Reset(at);
        break;
      }
      TVellomaAttrSelector pc;
      if (!ParsePseudoClass(cur, pc, quirks, depth, inOf))
        break;
      compound->Selectors.push_back(std::move(pc));
    }
  }
  if (!any)
    return nullptr;
  return compound;
}

// Builds the chain from left to right, each new compound wrapping the chain so far. For "a > b c"
// the result is c with the descendant combinator, whose Left is b with ">", whose Left is a. A
// combinator therefore belongs to the compound on its right.
std::unique_ptr<TVellomaCssSelector> ParseComplex(const TRefs& tokens, int quirks, int depth, bool inOf) {
  TCursor cur(tokens);
  cur.SkipWhitespace();
  auto first = ParseCompound(cur, quirks, depth, inOf);
  if (!first)
    return nullptr;
  auto sel = std::make_unique<TVellomaCssSelector>();
  sel->Compound = std::move(first);
  // The count includes the first compound, so a chain holds at most VellomaMaxCompounds of them.
  // MatchChain and ToText call themselves once for each compound, and this limit bounds how deep
  // they go.
  for (int compounds = 1;; ++compounds) {
    // Whitespace is only a candidate for a combinator: it is ignored at the end of the selector
    // and before "+", ">" or "~", and means descendant before anything else.
    const bool ws = cur.SkipWhitespace();
    if (cur.AtEnd())
      return sel;
    // Selectors 4: a pseudo-element ends the complex selector.
    for (const auto& simple : sel->Compound->Selectors)
      if (simple.Kind == cskPseudoElement)
        return nullptr;
    int32_t comb = 0;
    const TVellomaCssToken& t = cur.Peek();
    if (IsDelim(t, '+') || IsDelim(t, '>') || IsDelim(t, '~')) {
      comb = t.Kind;
      cur.Advance();
      cur.SkipWhitespace();
    } else if (ws) {
      comb = ccDescendant;
    } else {
      return nullptr;
    }
    // A combinator with nothing after it, as in "a >", is invalid.
    if (cur.AtEnd() || compounds >= VellomaMaxCompounds)
      return nullptr;
    auto next = ParseCompound(cur, quirks, depth, inOf);
    if (!next)
      return nullptr;
    auto outer = std::make_unique<TVellomaCssSelector>();
    outer->Left = std::move(sel);
    outer->Compound = std::move(next);
    outer->Combinator = comb;
    sel = std::move(outer);
  }
}

TVellomaCssSelectorList ParseList(const TRefs& tokens, int flags, int quirks, int depth, bool inOf) {
  TVellomaCssSelectorList out;
  // Split at top-level commas (blocks are single tokens, so every comma here is).
  size_t start = 0;
  // The loop runs one step past the last token so that the final segment is handled like the
  // others. Empty input therefore counts as one empty segment.
  for (size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && tokens[i]->Kind != ',')
      continue;
    const TRefs segment(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                        tokens.begin() + static_cast<std::ptrdiff_t>(i));
    start = i + 1;
    auto sel = ParseComplex(segment, quirks, depth, inOf);
    // Only this chain is searched for pseudo-elements, which is enough because nested lists are
    // themselves parsed with cslNoPseudoElements.
    if (sel && (flags & cslNoPseudoElements) && sel->HasSimpleSelector(cskPseudoElement))
      sel.reset();
    // Without cslForgiving, one bad selector throws away the good ones too: "a,,b" gives an empty
    // list, whereas a forgiving list keeps a and b.
    if (!sel) {
      if (!(flags & cslForgiving))
        return {};
      continue;
    }
    out.push_back(std::move(sel));
  }
  return out;
}

// Specificity ---------------------------------------------------------------------

TVellomaSpecificity MaxSpecificity(const TVellomaCssSelectorList* list) {
  // A null or empty list leaves the starting value, so :nth-child() without "of" counts just as a
  // pseudo-class. The call below also stores the specificity in each nested selector.
  TVellomaSpecificity best;
  if (!list)
    return best;
  for (const auto& s : *list) {
    TVellomaSpecificity x = s->CalcSpecificity();
    if (CompareSpecificity(x, best) > 0)
      best = x;
  }
  return best;
}

// B counts ids, C classes, attributes and pseudo-classes, D types and pseudo-elements; A is not
// raised here. For "div#x.a:is(.b, #c)" the type gives D 1, #x and the stronger argument #c give B
// 2, and .a gives C 1.
TVellomaSpecificity CompoundSpecificity(const TVellomaCompoundSelector& c) {
  TVellomaSpecificity s;
  if (c.TagId != StarStringId)
    s.D += 1;
  for (const auto& simple : c.Selectors) {
    switch (simple.Kind) {
    case cskId: s.B += 1; break;
    case cskPseudoElement: s.D += 1; break;
    case cskPseudoClass:
      // Selectors 4: :is() and :not() count as their most specific argument;
      // :nth-child(An+B of S) as a pseudo-class plus its most specific argument.
      if (simple.NameId == vsid_is || simple.NameId == vsid_not) {
        s.Add(MaxSpecificity(simple.NestedSelectors.get()));
      } else if (simple.NameId == WhereStringId()) {
        // no specificity
      } else {
        s.C += 1;
        s.Add(MaxSpecificity(simple.NestedSelectors.get()));
      }
      break;
    default: s.C += 1; break;
    }
  }
  return s;
}

// Matching -------------------------------------------------------------------------

bool IsGenerated(const TVellomaSelectorElement& e) {
  // Generated boxes stand among the siblings in the element tree but do not exist for selectors.
  // Counting them would make :first-child fail on the first real child after a ::before.
  const int32_t tag = e.SelectorTagId();
  return tag == vsid__tag_before || tag == vsid__tag_after;
}

// Sibling navigation that skips the generated ::before and ::after elements.
const TVellomaSelectorElement* PreviousSibling(const TVellomaSelectorElement& e) {
  const TVellomaSelectorElement* s = e.SelectorPreviousSibling();
  while (s && IsGenerated(*s))
    s = s->SelectorPreviousSibling();
  return s;
}

const TVellomaSelectorElement* NextSibling(const TVellomaSelectorElement& e) {
  const TVellomaSelectorElement* s = e.SelectorNextSibling();
  while (s && IsGenerated(*s))
    s = s->SelectorNextSibling();
  return s;
}

// A budget of compound tests for one outermost match: nested :is() on the left of
// descendant combinators multiplies the work by the tree depth at each level, so a
// hostile selector could otherwise run for ages. Past the budget nothing matches.
constexpr int64_t kMatchBudget = 2000000;
thread_local int gMatchDepth = 0;
thread_local int64_t gMatchBudget = kMatchBudget;

// Opened by each MatchSelector. Only the outermost one refills the budget; the nested calls made
// by :is(), :not() and the like find the depth above zero and go on spending the same budget.
// Without the depth count each nested list would start with a full one.
class TMatchScope {
public:
  TMatchScope() {
    if (gMatchDepth++ == 0)
      gMatchBudget = kMatchBudget;
  }
  ~TMatchScope() { --gMatchDepth; }
  TMatchScope(const TMatchScope&) = delete;
  TMatchScope& operator=(const TMatchScope&) = delete;
};

// Outcome of matching a chain, so that a failed chain stops the search early
// (otherwise descendant and sibling combinators backtrack without bound).
enum class TChainResult { Matches, FailsLocally, FailsAllSiblings, FailsCompletely };

// Matches the compound against e, then the rest of the chain against its relatives. FailsLocally
// lets the caller try any other candidate, FailsAllSiblings says that earlier siblings cannot
// match either, and FailsCompletely says that ancestors cannot either. flags is written only on a
// match.
TChainResult MatchChain(const TVellomaCssSelector& sel, const TVellomaSelectorElement& e, bool evaluate,
                        uint32_t& flags) {
  const uint32_t own = MatchCompound(*sel.Compound, e, evaluate);
  if (!own)
    return TChainResult::FailsLocally;
  if (!sel.Left) {
    flags = own;
    return TChainResult::Matches;
  }
  const TVellomaCssSelector& left = *sel.Left;
  uint32_t leftFlags = 0;
  TChainResult r = TChainResult::FailsCompletely;
  switch (sel.Combinator) {
  // When every ancestor has failed, no other start can succeed: siblings have the same ancestors
  // and an ancestor has fewer of them. The failure is therefore final for the whole search.
  case ccDescendant:
    for (const TVellomaSelectorElement* p = e.SelectorParent(); p; p = p->SelectorParent()) {
      r = MatchChain(left, *p, evaluate, leftFlags);
      if (r == TChainResult::Matches)
        break;
      if (r == TChainResult::FailsCompletely)
        return r;
    }
    if (r != TChainResult::Matches)
      return TChainResult::FailsCompletely;
    break;
  // The parent's failure is passed on as it is, because an outer search may still find another
  // candidate. For "a > b c" with c inside b inside b inside a, the inner b fails locally since
  // its parent is no a, and the outer b then matches.
  case ccChild: {
    const TVellomaSelectorElement* p = e.SelectorParent();
    if (!p)
      return TChainResult::FailsCompletely;
    r = MatchChain(left, *p, evaluate, leftFlags);
    if (r != TChainResult::Matches)
      return r;
    break;
  }
  // Without a previous sibling e is the first child, so an outer sibling search has no earlier
  // candidates left.
  case ccNextSibling: {
    const TVellomaSelectorElement* s = PreviousSibling(e);
    if (!s)
      return TChainResult::FailsAllSiblings;
    r = MatchChain(left, *s, evaluate, leftFlags);
    if (r != TChainResult::Matches)
      return r;
    break;
  }
  // A local failure moves on to the next earlier sibling. Once all have failed, starting from one
  // of them would only try fewer siblings, so the sibling search ends, while an ancestor search
  // may continue.
  case ccSubsequentSibling:
    r = TChainResult::FailsAllSiblings;
    for (const TVellomaSelectorElement* s = PreviousSibling(e); s; s = PreviousSibling(*s)) {
      r = MatchChain(left, *s, evaluate, leftFlags);
      if (r == TChainResult::Matches)
        break;
      if (r == TChainResult::FailsAllSiblings || r == TChainResult::FailsCompletely)
        return r;
    }
    if (r != TChainResult::Matches)
      return TChainResult::FailsAllSiblings;
    break;
  default:
    return TChainResult::FailsCompletely;
  }
  // Only the dynamic mark is taken from the left part. The pseudo-element marks come from the
  // rightmost compound, the one that describes the styled element.
  flags = own | (leftFlags & csmDynamic);
  return TChainResult::Matches;
}

// Tells whether j equals a*n+b for some n of zero or more. With a=-1 and b=3, j=2 gives d=-1 and
// matches, while j=4 gives d=1, which would need a negative n. The 64-bit arguments keep j-b from
// overflowing when b is at the end of the 32-bit range.
bool NthMatches(int64_t a, int64_t b, int64_t j) {
  if (a == 0)
    return j == b;
  const int64_t d = j - b;
  if ((d < 0 && a > 0) || (d > 0 && a < 0))
    return false;
  return d % a == 0;
}

bool CountsForNth(const TVellomaSelectorElement& sibling, const TVellomaSelectorElement& e, bool ofType,
                  const TVellomaCssSelectorList* of) {
  if (ofType)
    return sibling.SelectorTagId() == e.SelectorTagId();
  if (of)
    return MatchSelectorList(*of, sibling, true) != 0;
  return true;
}

// Position (1-based) of e among the siblings that count, from the start or the end.
bool NthIndexMatches(const TVellomaSelectorElement& e, int32_t a, int32_t b, bool ofType, bool fromEnd,
                     const TVellomaCssSelectorList* of) {
  // With "of S" the element must match S itself before its position among the matching siblings
  // means anything.
  if (of && MatchSelectorList(*of, e, true) == 0)
    return false;
  if (!of) {
    // The element may already know its position; an answer of zero or less makes the loop below
    // count it. With "of S" the siblings are always counted, because the element's answer takes no
    // selector into account.
    const int64_t kept = e.SelectorSiblingPosition(ofType, fromEnd);
    if (kept > 0)
      return NthMatches(a, b, kept);
  }
  // Counting starts at one for e itself, so a first child has position 1.
  int64_t j = 1;
  for (const TVellomaSelectorElement* s = fromEnd ? NextSibling(e) : PreviousSibling(e); s;
       s = fromEnd ? NextSibling(*s) : PreviousSibling(*s))
    if (CountsForNth(*s, e, ofType, of))
      ++j;
  return NthMatches(a, b, j);
}

bool LangMatches(const TVellomaSelectorElement& e, std::string_view ranges) {
  // The nearest element with a lang attribute decides, starting at e. An empty attribute ends the
  // search too and then matches no range, so it cancels an ancestor's language.
  const std::string* lang = nullptr;
  for (const TVellomaSelectorElement* p = &e; p && !lang; p = p->SelectorParent())
    lang = p->SelectorAttribute(vsid_lang);
  if (!lang)
    return false;
  const std::string value = LowerCaseAscii(*lang);
  size_t start = 0;
  while (start <= ranges.size()) {
    size_t comma = ranges.find(',', start);
    if (comma == std::string_view::npos)
      comma = ranges.size();
    // Both sides are lowered before the comparison. The range "en" matches "en-US", where a hyphen
    // follows the prefix, but not "eng".
    const std::string range = LowerCaseAscii(ranges.substr(start, comma - start));
    // RFC 4647 basic filtering: equal, or a prefix followed by '-'.
    if (range == "*" && !value.empty())
      return true;
    if (!range.empty() && (value == range || (value.size() > range.size() &&
                                              value.compare(0, range.size(), range) == 0 &&
                                              value[range.size()] == '-')))
      return true;
    start = comma + 1;
  }
  return false;
}

bool IsWhitespaceChar(char c) { return kWhitespaceChars.find(c) != std::string_view::npos; }

} // namespace

TVellomaAttrSelector::TVellomaAttrSelector() : NamespaceId(EmptyStringId), NameId(EmptyStringId) {}

// A new compound names no usable type yet. Code that builds one must set TagId, with StarStringId
// for any type, or MatchCompound will compare elements with the empty name.
TVellomaCompoundSelector::TVellomaCompoundSelector() : NamespaceId(EmptyStringId), TagId(EmptyStringId) {}

// Only the sign of the result matters. The first field that differs decides, so a single id
// outranks any number of classes.
int32_t CompareSpecificity(const TVellomaSpecificity& x, const TVellomaSpecificity& y) {
  if (x.A != y.A)
    return x.A - y.A;
  if (x.B != y.B)
    return x.B - y.B;
  if (x.C != y.C)
    return x.C - y.C;
  return x.D - y.D;
}

// Adds up all compounds of the chain and stores the sum, so the Specificity field is current only
// after this call. The reference returned is to that field.
const TVellomaSpecificity& TVellomaCssSelector::CalcSpecificity() {
  TVellomaSpecificity s;
  for (const TVellomaCssSelector* p = this; p; p = p->Left.get())
    if (p->Compound)
      s.Add(CompoundSpecificity(*p->Compound));
  Specificity = s;
  return Specificity;
}

// Searches every compound of the chain but not the lists nested in pseudo-classes. An empty name
// accepts any selector of the kind.
bool TVellomaCssSelector::HasSimpleSelector(int32_t kind, std::string_view name) const {
  for (const TVellomaCssSelector* p = this; p; p = p->Left.get()) {
    if (!p->Compound)
      continue;
    for (const auto& s : p->Compound->Selectors)
      if (s.Kind == kind && (name.empty() || SameTextAscii(StringIdToName(s.NameId), name)))
        return true;
  }
  return false;
}

namespace {

void AppendCompoundText(std::string& out, const TVellomaCompoundSelector& c);

void AppendListText(std::string& out, const TVellomaCssSelectorList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i)
      out += ", ";
    out += list[i]->ToText();
  }
}

void AppendCompoundText(std::string& out, const TVellomaCompoundSelector& c) {
  // Remembers where this compound starts, since out may already hold the text to its left. If
  // nothing is added from here on, the compound is the plain universal selector and prints as "*".
  const size_t start = out.size();
  if (c.NamespaceId == NoStringId)
    out += "|";
  else if (c.NamespaceId != EmptyStringId)
    out += StringIdToName(c.NamespaceId) + "|";
  // After a prefix the type has to be written even when it is universal, or "*|*" would lose its
  // second star.
  if (c.TagId != StarStringId || c.NamespaceId != EmptyStringId)
    out += StringIdToName(c.TagId);
  for (const auto& s : c.Selectors) {
    switch (s.Kind) {
    case cskClass: out += "." + s.Value; break;
    case cskId: out += "#" + s.Value; break;
    case cskAttribute:
      out += "[";
      if (s.NamespaceId != EmptyStringId)
        out += StringIdToName(s.NamespaceId) + "|";
      out += StringIdToName(s.NameId);
      if (s.Operator != caoPresence) {
        if (s.Operator != caoEquals)
          out += static_cast<char>(s.Operator);
        out += "=\"" + s.Value + "\"";
        if (s.CaseInsensitive)
          out += " i";
      }
      out += "]";
      break;
    case cskPseudoElement: out += "::" + StringIdToName(s.NameId); break;
    default:
      out += ":" + StringIdToName(s.NameId);
      switch (s.NameId) {
      case vsid_nth_child:
      case vsid_nth_last_child:
      case vsid_nth_of_type:
      case vsid_nth_last_of_type:
        // Appended piece by piece: "(" + a temporary string trips GCC 12's -Wrestrict.
        out += '(';
        // The sign of a negative B comes from the number itself: 2 and -1 print as "2n-1", while 0
        // and 3 print as "0n+3", which ParseAnPlusB reads back to the same pair.
        out += std::to_string(s.A) + "n" + (s.B >= 0 ? "+" : "") + std::to_string(s.B);
        if (s.NestedSelectors) {
          out += " of ";
          AppendListText(out, *s.NestedSelectors);
        }
        out += ")";
        break;
      case vsid_lang: out += "(" + s.Value + ")"; break;
      default:
        if (s.NameId == vsid_is || s.NameId == vsid_not || s.NameId == WhereStringId()) {
          out += "(";
          if (s.NestedSelectors)
            AppendListText(out, *s.NestedSelectors);
          out += ")";
        }
        break;
      }
    }
  }
  if (out.size() == start)
    out += "*";
}

} // namespace

// The left part is printed first, which turns the chain back into reading order.
std::string TVellomaCssSelector::ToText() const {
  std::string out;
  if (Left) {
    out = Left->ToText();
    if (Combinator == ccDescendant)
      out += " ";
    else
      out += std::string(" ") + static_cast<char>(Combinator) + " ";
  }
  if (Compound)
    AppendCompoundText(out, *Compound);
  return out;
}

bool ParseAnPlusB(std::string_view input, int32_t& a, int32_t& b) {
  const std::string text = LowerCaseAscii(TrimChars(input, kWhitespaceChars));
  if (text == "even") {
    a = 2;
    b = 0;
    return true;
  }
  if (text == "odd") {
    a = 2;
    b = 1;
    return true;
  }
  // Text without an "n" is a plain position: "5" becomes a=0 and b=5, which matches the fifth
  // sibling only.
  const size_t n = text.find('n');
  if (n == std::string::npos) {
    a = 0;
    return ParseInteger(text, b);
  }
  const std::string_view aPart = std::string_view(text).substr(0, n);
  // A missing number before the "n" means one, so "-n+3" gives a=-1 and b=3 and selects the first
  // three siblings.
  int32_t av = 0;
  if (aPart.empty() || aPart == "+")
    av = 1;
  else if (aPart == "-")
    av = -1;
  else if (!ParseInteger(aPart, av))
    return false;
  std::string bPart = TrimChars(std::string_view(text).substr(n + 1), kWhitespaceChars);
  int32_t bv = 0;
  if (!bPart.empty()) {
    if (bPart[0] != '+' && bPart[0] != '-')
      return false; // "2n3" and "n 3" are not An+B
    // Removes whitespace between the sign and the digits, so that "2n + 1" leaves "+1" for
    // ParseInteger. Whitespace anywhere else in the number still fails there.
    size_t k = 1;
    while (k < bPart.size() && IsWhitespaceChar(bPart[k]))
      ++k;
    bPart.erase(1, k - 1);
    if (!ParseInteger(bPart, bv))
      return false;
  }
  a = av;
  b = bv;
  return true;
}

TVellomaCssSelectorList ParseSelectorList(const TVellomaCssTokenList& tokens, int flags, int quirks) {
  // Depth zero and inOf false mark the outermost list; the nested calls count up from here.
  return ParseList(TokenPtrs(tokens), flags, quirks, 0, false);
}

TVellomaCssSelectorList ParseSelectorList(const TVellomaCssTokenRefs& tokens, int flags, int quirks) {
  return ParseList(ToRefs(tokens), flags, quirks, 0, false);
}

TVellomaCssSelectorList ParseSelectorText(std::string_view text, int flags, int quirks) {
  // Blocks must be built, because the parser reads attribute contents and function arguments as
  // the children of a single token. The tokens are freed on return, which is fine because
  // selectors hold their own copies of strings and ids.
  const TVellomaCssTokenList tokens = ParseTokens(text, cptBuildBlocks);
  return ParseSelectorList(tokens, flags, quirks);
}

// Answers zero for no match, otherwise csmMatched with further marks. Pseudo-elements are not
// tested but reported as marks, so the caller learns that the style is for the element's generated
// box. Without evaluate, pseudo-classes are assumed to hold and reported as csmDynamic, so such a
// match is only conditional.
uint32_t MatchCompound(const TVellomaCompoundSelector& compound, const TVellomaSelectorElement& element,
                       bool evaluate) {
  // Every compound test spends one unit, also those made for nested lists.
  if (--gMatchBudget < 0)
    return 0;
  // Generated ::before / ::after elements are styled through the element that owns
  // them (whose compound names the pseudo-element), never matched themselves.
  if (IsGenerated(element))
    return 0;
  if (compound.TagId != StarStringId && compound.TagId != element.SelectorTagId())
    return 0;
  // "|name": elements in no namespace; every element of a document has one.
  if (compound.NamespaceId == NoStringId)
    return 0;
  uint32_t flags = csmMatched;
  for (const auto& s : compound.Selectors) {
    switch (s.Kind) {
    case cskClass:
      if (!element.SelectorHasClass(s.Value))
        return 0;
      break;
    case cskId:
      if (!element.SelectorHasId(s.Value))
        return 0;
      break;
    case cskPseudoElement:
      if (s.NameId == vsid_before)
        flags |= csmBefore;
      else if (s.NameId == vsid_after)
        flags |= csmAfter;
      else
        return 0;
      break;
    case cskPseudoClass:
      if (!evaluate)
        flags |= csmDynamic;
      else if (!MatchPseudoClass(s, element))
        return 0;
      break;
    default:
      if (!MatchAttribute(s, element))
        return 0;
      break;
    }
  }
  return flags;
}

uint32_t MatchSelector(const TVellomaCssSelector& selector, const TVellomaSelectorElement& element, bool evaluate) {
  if (!selector.Compound)
    return 0;
  TMatchScope scope;
  uint32_t flags = 0;
  return MatchChain(selector, element, evaluate, flags) == TChainResult::Matches ? flags : 0;
}

// Answers the flags of the first selector that matches, which need not be the most specific one.
// An empty list gives zero.
uint32_t MatchSelectorList(const TVellomaCssSelectorList& list, const TVellomaSelectorElement& element,
                           bool evaluate) {
  for (const auto& s : list)
    if (const uint32_t r = MatchSelector(*s, element, evaluate))
      return r;
  return 0;
}

bool MatchAttribute(const TVellomaAttrSelector& selector, const TVellomaSelectorElement& element) {
  const std::string* attr = element.SelectorAttribute(selector.NameId);
  if (!attr)
    return false;
  // Declared outside the block because value becomes a view into it and is read until the end of
  // the function.
  std::string lowered;
  std::string_view value = *attr;
  if (selector.CaseInsensitive) {
    lowered = LowerCaseAscii(value);
    value = lowered;
  }
  const std::string_view want = selector.Value;
  switch (selector.Operator) {
  case caoPresence: return true;
  case caoEquals: return value == want;
  // Compares whole words: "b" is found in "a  b" but not in "ab". A wanted value that is empty or
  // contains whitespace can never equal one word.
  case caoIncludes: {
    if (want.empty() || want.find_first_of(kWhitespaceChars) != std::string_view::npos)
      return false;
    size_t pos = 0;
    while (pos < value.size()) {
      while (pos < value.size() && IsWhitespaceChar(value[pos]))
        ++pos;
      size_t end = pos;
      while (end < value.size() && !IsWhitespaceChar(value[end]))
        ++end;
      if (end > pos && value.substr(pos, end - pos) == want)
        return true;
      pos = end;
    }
    return false;
  }
  case caoDashMatch:
    return value == want || (value.size() > want.size() && value.compare(0, want.size(), want) == 0 &&
                             value[want.size()] == '-');
  // An empty wanted value is refused here and in the two cases below, because plain string
  // comparison would find it in every value.
  case caoPrefix: return !want.empty() && value.size() >= want.size() && value.compare(0, want.size(), want) == 0;
  case caoSuffix:
    return !want.empty() && value.size() >= want.size() &&
           value.compare(value.size() - want.size(), want.size(), want) == 0;
  case caoSubstring: return !want.empty() && value.find(want) != std::string_view::npos;
  default: return false;
  }
}

// Answers one pseudo-class for one element. Nested lists are matched with evaluate set, since this
// is reached only when pseudo-classes are being tested for real.
bool MatchPseudoClass(const TVellomaAttrSelector& selector, const TVellomaSelectorElement& element) {
  const TVellomaCssSelectorList* nested = selector.NestedSelectors.get();
  switch (selector.NameId) {
  case vsid_root: return element.SelectorParent() == nullptr;
  case vsid_first_child: return !PreviousSibling(element);
  case vsid_last_child: return !NextSibling(element);
  case vsid_only_child: return !PreviousSibling(element) && !NextSibling(element);
  // The first of its type is position 1 among siblings of the same tag, written as 0n+1; the last
  // is the same counted from the end, and the only one satisfies both.
  case vsid_first_of_type: return NthIndexMatches(element, 0, 1, true, false, nullptr);
  case vsid_last_of_type: return NthIndexMatches(element, 0, 1, true, true, nullptr);
  case vsid_only_of_type:
    return NthIndexMatches(element, 0, 1, true, false, nullptr) && NthIndexMatches(element, 0, 1, true, true, nullptr);
  case vsid_nth_child: return NthIndexMatches(element, selector.A, selector.B, false, false, nested);
  case vsid_nth_last_child: return NthIndexMatches(element, selector.A, selector.B, false, true, nested);
  case vsid_nth_of_type: return NthIndexMatches(element, selector.A, selector.B, true, false, nullptr);
  case vsid_nth_last_of_type: return NthIndexMatches(element, selector.A, selector.B, true, true, nullptr);
  case vsid_is: return nested && MatchSelectorList(*nested, element, true) != 0;
  case vsid_not: return !nested || MatchSelectorList(*nested, element, true) == 0;
  case vsid_lang: return LangMatches(element, selector.Value);
  default: break;
  }
  // Looked up by name once and compared after the switch, since these ids are not constants.
  // :scope matches the same element as :root, the one without a parent.
  static const int32_t scopeId = InternStringId("scope");
  static const int32_t emptyId = InternStringId("empty");
  if (selector.NameId == scopeId)
    return element.SelectorParent() == nullptr;
  if (selector.NameId == emptyId)
    return element.SelectorIsEmpty();
  if (selector.NameId == WhereStringId())
    return nested && MatchSelectorList(*nested, element, true) != 0;
  // What is left, such as :hover, :link or :checked, is a state that the element itself reports by
  // name id.
  return element.SelectorHasState(selector.NameId);
}

} // namespace lorimand
