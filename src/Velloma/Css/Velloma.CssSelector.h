#pragma once
// CSS selectors: parsing a selector list from component values, specificity, and the
// right-to-left match of a selector against an element reached through the small
// accessor interface TVellomaSelectorElement (the document's elements implement it).
//
// A complex selector is stored from right to left: the rightmost compound, the
// combinator that joins it to the rest, and the rest (Left) as a selector of its own.
//
// Departures from CSS Selectors Level 4, deliberately kept:
// - pseudo-classes known: the tree-structural ones, :is(), :where(), :not(),
//   :lang(), the link and user-action ones, :checked and :disabled; pseudo-elements:
//   ::before and ::after only. Any other name (:has(), ::first-line ...) voids the
//   entry.
// - style sheets declare no namespace prefixes: "*|" is any namespace, "|" no
//   namespace (which no element of a document is in), and a named prefix is an
//   undeclared one that voids the entry.
// - :scope has no scoping element and matches the root element.
// - pseudo-classes may follow a pseudo-element (p::before:hover).
// Generated ::before / ::after elements are never matched themselves: a compound
// that names a pseudo-element matches the element that owns it and says so in the
// answer (csmBefore / csmAfter), and the cascade styles the generated child.
// Bounds that keep hostile selectors cheap: a complex selector holds at most
// VellomaMaxCompounds compounds, and selector lists nest (:is(:not(...)))
// at most VellomaMaxSelectorNesting deep; beyond that the entry does not parse.
// The "of S" list of :nth-child() holds no further "of S" (at any depth). One
// outermost MatchSelector tests at most two million compounds; past that it answers
// no match.
// Nothing raises; a selector that does not parse is left out of the list.

#include "Velloma/Css/Velloma.CssParser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

inline constexpr int VellomaMaxCompounds = 64;
inline constexpr int VellomaMaxSelectorNesting = 8;

class TVellomaStyle;                // declared values of a rule (owned by the style sheet)
class TVellomaMediaQueryListList;   // media lists that must match (owned by the style sheet)
class TVellomaCssSelector;

// Kinds of simple selectors.
enum : int32_t { cskClass = 0, cskId = 1, cskAttribute = 2, cskPseudoClass = 3, cskPseudoElement = 4 };

// Combinators (the code point that writes them; whitespace for descendant).
enum : int32_t { ccDescendant = 32, ccChild = 62, ccNextSibling = 43, ccSubsequentSibling = 126 };

// Attribute operators: presence, '=', '~=', '|=', '^=', '$=', '*='.
enum : int32_t {
  caoPresence = 0, caoEquals = 61, caoIncludes = 126, caoDashMatch = 124,
  caoPrefix = 94, caoSuffix = 36, caoSubstring = 42,
};

// Flags of ParseSelectorList.
enum : int { cslForgiving = 1, cslNoPseudoElements = 2 };

// Answer bits of the match operations.
enum : uint32_t {
  csmMatched = 1,
  csmDynamic = 2,   // the match assumed pseudo-classes it did not test (evaluate off)
  csmBefore = 0x10, // the compound named ::before
  csmAfter = 0x20,  // the compound named ::after
};

// Specificity (a, b, c, d), compared in that order: a is always 0, b counts ids,
// c classes, attributes and pseudo-classes, d type selectors and pseudo-elements.
struct TVellomaSpecificity {
  int32_t A = 0, B = 0, C = 0, D = 0;
  void Add(const TVellomaSpecificity& o) { A += o.A; B += o.B; C += o.C; D += o.D; }
  friend bool operator==(const TVellomaSpecificity&, const TVellomaSpecificity&) = default;
};

using TVellomaCssSelectorList = std::vector<std::unique_ptr<TVellomaCssSelector>>;

// One simple selector of a compound.
class TVellomaAttrSelector {
public:
  int32_t Kind = cskClass;
  int32_t NamespaceId;  // EmptyStringId none written or "|", StarStringId "*|"
  int32_t NameId;       // class, id, attribute, pseudo-class or pseudo-element name
  std::string Value;    // class or id as written, attribute value, :lang() argument
  int32_t Operator = caoPresence;
  uint8_t CaseInsensitive = 0;
  // :is() and :not() arguments, the "of S" part of :nth-child() / :nth-last-child().
  std::unique_ptr<TVellomaCssSelectorList> NestedSelectors;
  int32_t A = 0, B = 0;  // An+B of the :nth-* pseudo-classes

  TVellomaAttrSelector();
};

// The simple selectors that share one element: an optional type selector and the rest.
class TVellomaCompoundSelector {
public:
  int32_t NamespaceId;  // EmptyStringId none written, StarStringId "*|", NoStringId "|"
  int32_t TagId;        // StarStringId for '*' and for a compound without a type selector
  std::vector<TVellomaAttrSelector> Selectors;  // in source order

  TVellomaCompoundSelector();
};

class TVellomaCssSelector {
public:
  TVellomaSpecificity Specificity;
  int32_t Order = 0;        // position at which the style sheet added the selector
  int32_t Rank = 0;         // position in the style sheet's cascade order (after sorting)
  std::unique_ptr<TVellomaCssSelector> Left;  // everything left of the combinator
  std::unique_ptr<TVellomaCompoundSelector> Compound;  // the rightmost compound
  int32_t Combinator = ccDescendant;
  TVellomaStyle* Style = nullptr;                 // not owned
  TVellomaMediaQueryListList* Media = nullptr;    // not owned; none: always active

  // Computes Specificity for the whole chain (and answers it).
  const TVellomaSpecificity& CalcSpecificity();
  // Whether any compound of the chain holds a simple selector of the kind (and, when
  // name is not empty, of that name, ignoring ASCII case).
  bool HasSimpleSelector(int32_t kind, std::string_view name = {}) const;
  // The selector written back as CSS text (normalised: lower-case names, one space
  // around combinators other than descendant). For tests and diagnostics.
  std::string ToText() const;
};

// x minus y at the first component that differs, or 0.
int32_t CompareSpecificity(const TVellomaSpecificity& x, const TVellomaSpecificity& y);

// The selector and whether the cascade applied its declarations.
class TVellomaUsedSelector {
public:
  TVellomaUsedSelector(TVellomaCssSelector* selector, bool used) : Selector(selector), Used(used) {}
  TVellomaCssSelector* Selector;
  bool Used;
};

// Parses a selector list from block-built component values. Without cslForgiving one
// failing entry empties the list; with it the failing entries are dropped. With
// cslNoPseudoElements an entry holding a pseudo-element fails. quirks 1: class names
// and ids are lower-cased.
TVellomaCssSelectorList ParseSelectorList(const TVellomaCssTokenList& tokens, int flags, int quirks);
TVellomaCssSelectorList ParseSelectorList(const TVellomaCssTokenRefs& tokens, int flags, int quirks);
// The same on CSS text (tokenized and block-built first).
TVellomaCssSelectorList ParseSelectorText(std::string_view text, int flags = 0, int quirks = 0);

// An+B of the :nth-* pseudo-classes ("2n+1", "odd", "-n + 3"); false when not valid.
bool ParseAnPlusB(std::string_view text, int32_t& a, int32_t& b);

// What the matcher reads from an element. Navigation skips text and comments: the
// parent, sibling and child links lead to elements only (including the generated
// ::before / ::after elements, whose tag ids are vsid__tag_before / vsid__tag_after).
class TVellomaSelectorElement {
public:
  virtual ~TVellomaSelectorElement() = default;
  // Interned tag name (ASCII lower case).
  virtual int32_t SelectorTagId() const = 0;
  virtual const TVellomaSelectorElement* SelectorParent() const = 0;
  virtual const TVellomaSelectorElement* SelectorPreviousSibling() const = 0;
  virtual const TVellomaSelectorElement* SelectorNextSibling() const = 0;
  // The 1-based position among the element siblings (ofType: those with the same
  // tag), from the start or the end, for elements that keep it; 0 makes the matcher
  // count by walking the siblings. Structural selectors over long lists use it.
  virtual int64_t SelectorSiblingPosition(bool ofType, bool fromEnd) const {
    (void)ofType;
    (void)fromEnd;
    return 0;
  }
  // Whether the class list holds the name (compared as the document's mode says:
  // exactly, or ignoring ASCII case in quirks mode).
  virtual bool SelectorHasClass(std::string_view name) const = 0;
  // Whether the id attribute equals the name (compared like classes).
  virtual bool SelectorHasId(std::string_view name) const = 0;
  // The value of the attribute with the interned name, or null when it is absent.
  virtual const std::string* SelectorAttribute(int32_t nameId) const = 0;
  // The states the document tracks: hover, active, focus, focus-visible,
  // focus-within, checked, disabled, link, any-link, visited, local-link, target,
  // target-within (by their interned names).
  virtual bool SelectorHasState(int32_t pseudoClassId) const = 0;
  // No element children and no text (comments do not count).
  virtual bool SelectorIsEmpty() const = 0;
};

// Match of the rightmost compound alone (csm* bits, 0 for none).
uint32_t MatchCompound(const TVellomaCompoundSelector& compound, const TVellomaSelectorElement& element,
                       bool evaluate);
// Match of a whole complex selector. With evaluate off, pseudo-classes are assumed to
// hold and csmDynamic is set when one was assumed.
uint32_t MatchSelector(const TVellomaCssSelector& selector, const TVellomaSelectorElement& element,
                       bool evaluate = true);
// The first non-zero MatchSelector of the list, else 0.
uint32_t MatchSelectorList(const TVellomaCssSelectorList& list, const TVellomaSelectorElement& element,
                           bool evaluate = true);
// One attribute selector against the element.
bool MatchAttribute(const TVellomaAttrSelector& selector, const TVellomaSelectorElement& element);
// One pseudo-class against the element (always evaluated).
bool MatchPseudoClass(const TVellomaAttrSelector& selector, const TVellomaSelectorElement& element);

} // namespace lorimand
