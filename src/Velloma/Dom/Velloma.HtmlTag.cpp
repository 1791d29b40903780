/*
 * Implements tag elements: their attributes and classes, the style cascade, pointer state, clicks
 * and the queries that selector matching asks. In the first cascade ApplyStylesheet walks the tree
 * and ApplySelector merges the declarations that apply now into FStyle, recording each selector
 * that matched apart from its states. ApplyStyles then adds the style attribute, substitutes
 * variables and computes the final style, parents before children. When a state changes,
 * UsedSelectorsChanged and ReapplyStyles work from the recorded selectors, so no sheet is searched
 * again. Two per-thread caches, one of match answers and one of computed styles, hold for a single
 * pass and have to be emptied when the next begins.
 */
#include "Velloma/Dom/Velloma.HtmlTag.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.DocumentInput.h"
#include "Velloma/Dom/Velloma.ElText.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Stylesheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace lorimand {

namespace {
constexpr std::string_view kSpaces = " \n\r\t\f";

std::string FormatNumber(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
} // namespace

namespace {

// Declared ahead because compounds and lists call each other: a pseudo-class in a compound may
// carry a selector list of its own.
bool ListDependsOnState(const TVellomaCssSelectorList& list);

// Answers whether hover, focus or a similar state can change the match. A pseudo-class not listed
// here and without a nested list counts as a state. That is the careful side: a needless yes costs
// a repeated match, while a wrong no would make UsedSelectorsChanged skip the selector.
bool CompoundDependsOnState(const TVellomaCompoundSelector& c) {
  // These two ids are interned at run time and so cannot be case labels; they are compared in the
  // default branch instead.
  static const int32_t emptyId = InternStringId("empty"), scopeId = InternStringId("scope");
  for (const TVellomaAttrSelector& s : c.Selectors) {
    if (s.Kind != cskPseudoClass)
      continue;
    switch (s.NameId) {
    case vsid_root: case vsid_first_child: case vsid_last_child: case vsid_only_child: case vsid_first_of_type:
    case vsid_last_of_type: case vsid_only_of_type: case vsid_nth_child: case vsid_nth_last_child:
    case vsid_nth_of_type: case vsid_nth_last_of_type: case vsid_lang:
      // A structural pseudo-class can still hide a state in its list: nth-child(2 of :hover)
      // depends on the pointer, plain nth-child(2) does not.
      if (s.NestedSelectors && ListDependsOnState(*s.NestedSelectors))
        return true;
      break;
    default:
      if (s.NameId == emptyId || s.NameId == scopeId)
        break;
      // With a nested list the list alone decides: not(.a) is fixed, not(:hover) is a state.
      if (s.NestedSelectors) {
        if (ListDependsOnState(*s.NestedSelectors))
          return true;
        break;
      }
      return true;
    }
  }
  return false;
}

// Walks the whole chain to the left, since the state may sit on an ancestor or sibling: "a:hover
// span" is state-dependent for the span.
bool SelectorDependsOnState(const TVellomaCssSelector& selector) {
  for (const TVellomaCssSelector* s = &selector; s; s = s->Left.get())
    if (s->Compound && CompoundDependsOnState(*s->Compound))
      return true;
  return false;
}

bool ListDependsOnState(const TVellomaCssSelectorList& list) {
  for (const auto& s : list)
    if (SelectorDependsOnState(*s))
      return true;
  return false;
}

} // namespace

bool TVellomaHtmlTag::DependsOnState(const TVellomaCssSelector& selector) {
  return SelectorDependsOnState(selector);
}

// Accepts null. Anonymous boxes fail on their negative tag id, and generated content is refused
// although it may be a tag element.
bool IsSelectorNode(const TVellomaElement* e) {
  return e && e->AsHtmlTag() && e->TagId() >= 0 && !e->IsGenerated();
}

TVellomaHtmlTag::TVellomaHtmlTag(TVellomaDocument* document) : TVellomaElement(document) {}
// The document is told that the id is gone, so FDocument must still be usable, or null, when an
// element with an id is destroyed.
TVellomaHtmlTag::~TVellomaHtmlTag() {
  if (FIdAttr >= 0 && FDocument)
    FDocument->IdChanged(this, FIdText, {}, false);
}

// Makes a box without a tag, styled only by the given declarations and what it inherits. The
// parent is set before ApplyStyles because the computation reads the parent's style. The box does
// not enter the parent's child list, and nothing here hands it to the document's registry.
TVellomaHtmlTag* TVellomaHtmlTag::CreateAnonymous(TVellomaElement* parent, std::string_view declarations) {
  auto* e = new TVellomaHtmlTag(parent->Document());
  TVellomaStyle style;
  style.AddStyleText(declarations, "");
  e->MergeStyle(style);
  e->SetParent(parent);
  e->ApplyStyles(true);
  return e;
}

bool TVellomaHtmlTag::AppendChild(TVellomaElement* child) { return DoAppendChild(child); }
bool TVellomaHtmlTag::InsertChildBefore(TVellomaElement* child, TVellomaElement* before) {
  return DoInsertChildBefore(child, before);
}
bool TVellomaHtmlTag::RemoveChild(TVellomaElement* child) { return DoRemoveChild(child); }

void TVellomaHtmlTag::ClearChildren() {
  if (FChildren.empty())
    return;
  // Told first, while the children are still listed and linked to this element.
  if (FDocument)
    FDocument->ChildrenCleared(this);
  std::vector<TVellomaElement*> children;
  // The member list is emptied and every parent link cut before the first child is unregistered,
  // so nothing that runs from there can reach a departing child through this element.
  children.swap(FChildren);
  ++FChildrenVersion;
  RenderInputChanged();
  for (TVellomaElement* c : children)
    c->SetParent(nullptr);
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    FDocument->UnregisterElement(*it);
}

std::string TVellomaHtmlTag::TagName() const { return FTag < 0 ? std::string() : StringIdToName(FTag); }

void TVellomaHtmlTag::SetTagName(std::string_view name) { FTag = InternStringId(name); }

bool TVellomaHtmlTag::Quirks() const { return FDocument && FDocument->QuirksMode() == 1; }

// Binary search by bytes, which needs FItems sorted by name. The list does not change case itself;
// the tag's methods pass names already lowered.
std::vector<TVellomaAttributeList::value_type>::const_iterator TVellomaAttributeList::LowerBound(
    std::string_view name) const {
  return std::lower_bound(FItems.begin(), FItems.end(), name,
                          [](const value_type& item, std::string_view n) { return item.first < n; });
}

TVellomaAttributeList::const_iterator TVellomaAttributeList::find(std::string_view name) const {
  const auto it = LowerBound(name);
  return it != FItems.end() && it->first == name ? it : FItems.end();
}

// Replaces the value of a known name or inserts at the sorted position, so a name occurs once and
// LowerBound stays correct.
void TVellomaAttributeList::Set(std::string_view name, std::string_view value) {
  const size_t at = static_cast<size_t>(LowerBound(name) - FItems.begin());
  if (at < FItems.size() && FItems[at].first == name) {
    FItems[at].second.assign(value);
    return;
  }
  if (FItems.capacity() == 0)
    FItems.reserve(2);
  FItems.emplace(FItems.begin() + static_cast<ptrdiff_t>(at), std::string(name), std::string(value));
}

bool TVellomaAttributeList::Erase(std::string_view name) {
  const auto it = find(name);
  if (it == FItems.end())
    return false;
  FItems.erase(it);
  return true;
}

// The derived class and id data are renewed before AttributeChanged, so the document finds them in
// step with the new value.
void TVellomaHtmlTag::SetAttribute(std::string_view name, std::string_view value) {
  const std::string key = LowerCaseAscii(name);
  FAttributes.Set(key, value);
  if (key == "class") {
    FClassNames.clear();
    FClassIds.clear();
    SplitString(value, FClassNames, kSpaces, {}, "\"");
    for (const std::string& c : FClassNames)
      FClassIds.push_back(InternStringId(c));
    // Sorted for the candidate search of an indexed sheet. From here on FClassIds and FClassNames
    // are not parallel: names keep their source order, and index i may mean different classes in
    // the two.
    std::stable_sort(FClassIds.begin(), FClassIds.end());
  } else if (key == "id") {
    // The old id is passed as a view of FIdText, so FIdText may be overwritten only after this
    // call.
    if (FDocument)
      FDocument->IdChanged(this, FIdAttr >= 0 ? std::string_view(FIdText) : std::string_view(), value, true);
    FIdText = std::string(value);
    FIdAttr = InternStringId(value);
  }
  if (FDocument)
    FDocument->AttributeChanged(this, key);
}

// Besides the notice, this skips the class and id data kept beside the attributes, so "class" and
// "id" must not be stored this way.
void TVellomaHtmlTag::StoreLayoutAttribute(std::string_view name, std::string_view value) {
  FAttributes.Set(LowerCaseAscii(name), value);
}

// The default stands in only for an absent attribute; one that is present but empty answers the
// empty string.
std::string TVellomaHtmlTag::GetAttribute(std::string_view name, std::string_view def) const {
  const auto it = FAttributes.find(LowerCaseAscii(name));
  return it == FAttributes.end() ? std::string(def) : it->second;
}

bool TVellomaHtmlTag::HasAttribute(std::string_view name) const {
  return FAttributes.find(LowerCaseAscii(name)) != FAttributes.end();
}

// Removing an absent attribute does nothing and sends no notice. The id is reported before FIdText
// is cleared, for the same reason as in SetAttribute.
void TVellomaHtmlTag::RemoveAttribute(std::string_view name) {
  const std::string key = LowerCaseAscii(name);
  if (!FAttributes.Erase(key))
    return;
  if (key == "class") {
    FClassNames.clear();
    FClassIds.clear();
  } else if (key == "id") {
    if (FDocument)
      FDocument->IdChanged(this, FIdText, {}, false);
    FIdText.clear();
    FIdAttr = -1;
  }
  if (FDocument)
    FDocument->AttributeChanged(this, key);
}

bool TVellomaHtmlTag::HasPseudoClass(int32_t id) const {
  return std::find(FPseudoClasses.begin(), FPseudoClasses.end(), id) != FPseudoClasses.end();
}

void TVellomaHtmlTag::AppendInnerText(std::string& text) const {
  for (const TVellomaElement* c : FChildren)
    c->AppendInnerText(text);
}

// Replaces all children by one text run, or by none when the text is empty. Register takes
// ownership of the run; the child list only links it.
void TVellomaHtmlTag::SetText(std::string_view text) {
  ClearChildren();
  if (text.empty())
    return;
  auto* t = FDocument->Register(std::make_unique<TVellomaElText>(FDocument, SanitizeUtf8(text)));
  AppendChild(t);
}

void TVellomaHtmlTag::ParseAttributes() {
  ApplyPresentational();
  // The size is read anew at each step, so a child list that grows during the walk invalidates
  // nothing.
  for (size_t i = 0; i < FChildren.size(); ++i)
    FChildren[i]->ParseAttributes();
}

// The first merged style that names a counter property triggers the counters, and FCountersApplied
// keeps later merges from counting the element again.
void TVellomaHtmlTag::MergeStyle(const TVellomaStyle& style) {
  FStyle.Combine(style);
  if (!FCountersApplied && (style.HasProperty(vsid_counter_reset) || style.HasProperty(vsid_counter_increment)))
    ApplyCounters();
}

void TVellomaHtmlTag::ApplyCounters() {
  FCountersApplied = true;
  // Reads a list of names, each with an optional number. For a reset with default 0, "section 2
  // figure" gives section 2 and figure 0: "2" parses to its end and is consumed with section,
  // "figure" does not and starts the next entry. A token such as "2px" is not consumed as a number
  // either. The answer is false when the property holds no list.
  const auto apply = [this](int32_t id, int32_t def, bool reset) {
    const TVellomaPropertyValue& v = FStyle.GetProperty(id);
    if (v.Kind != pvkStringList)
      return false;
    const std::vector<std::string>& list = v.StringList;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string& name = list[i];
      if (name == "none")
        continue;
      int32_t value = def;
      if (i + 1 < list.size()) {
        int32_t n = 0;
        const std::string& next = list[i + 1];
        const auto r = std::from_chars(next.data(), next.data() + next.size(), n);
        if (r.ec == std::errc() && r.ptr == next.data() + next.size() && n != INT32_MAX) {
          value = n;
          ++i;
        }
      }
      if (reset)
        ResetCounter(InternStringId(name), value);
      else
        IncrementCounter(InternStringId(name), value);
    }
    return true;
  };
  if (!apply(vsid_counter_reset, 0, true))
    apply(vsid_counter_increment, 1, false);
}

// Looks at the first child only, as GetAfter looks at the last. Code that inserts children must
// therefore keep ::before in front and ::after at the end, or a second one would be created.
TVellomaElement* TVellomaHtmlTag::GetBefore(bool create) {
  if (!FChildren.empty() && FChildren.front()->TagId() == vsid__tag_before)
    return FChildren.front();
  return create ? CreateBeforeElement() : nullptr;
}

TVellomaElement* TVellomaHtmlTag::GetAfter(bool create) {
  if (!FChildren.empty() && FChildren.back()->TagId() == vsid__tag_after)
    return FChildren.back();
  return create ? CreateAfterElement() : nullptr;
}

// An element without a tag matches nothing itself, but its children are still visited.
void TVellomaHtmlTag::ApplyStylesheet(const TVellomaStylesheet& sheet) {
  if (FTag >= 0) {
    if (sheet.IsIndexed()) {
      // The candidate buffer is shared: it is read to the end before the children run,
      // and applying a selector never starts another pass.
      static thread_local TVellomaSelectorRefs candidates;
      sheet.CollectCandidates(FTag, FClassIds, FIdAttr, candidates);
      for (size_t i = 0; i < candidates.size(); ++i)
        ApplySelector(*candidates[i]);
    } else {
      for (const auto& s : sheet.Selectors()) {
        const TVellomaCompoundSelector& c = *s->Compound;
        // A cheap refusal by tag before the full match; an indexed sheet has narrowed its
        // candidates already.
        if (c.TagId != StarStringId && c.TagId != FTag)
          continue;
        ApplySelector(*s);
      }
    }
  }
  for (size_t i = 0; i < FChildren.size(); ++i) {
    TVellomaElement* c = FChildren[i];
    // Generated children are passed over because their declarations come from the element they
    // belong to, through its ::before and ::after rules. One created just above is already in the
    // list here.
    if (c->AsHtmlTag() && !c->IsGenerated())
      c->ApplyStylesheet(sheet);
  }
}

// Sends the declarations to the element or to its generated child, as the match flags say. With
// create false and no such child, the declarations are dropped.
void TVellomaHtmlTag::MergeUsed(const TVellomaCssSelector& selector, uint32_t flags, bool create) {
  if (!selector.Style)
    return;
  if (flags & csmAfter) {
    if (TVellomaElement* t = GetAfter(create))
      t->MergeStyle(*selector.Style);
  } else if (flags & csmBefore) {
    if (TVellomaElement* t = GetBefore(create))
      t->MergeStyle(*selector.Style);
  } else {
    MergeStyle(*selector.Style);
  }
}

namespace {
// Within one cascade pass (the states do not change), a selector whose rightmost
// compound has no pseudo-class and that joins it to its ancestors matches every
// child of one parent alike once the compound matched: the answer with pseudo-classes
// evaluated is kept per parent, so that a row's cells share one test of
// "tr:nth-child(even) td".
struct TPassKey {
  const TVellomaCssSelector* Selector;
  const TVellomaElement* Parent;
  bool operator==(const TPassKey&) const = default;
};
struct TPassKeyHash {
  size_t operator()(const TPassKey& k) const {
    return std::hash<const void*>()(k.Selector) * 31 + std::hash<const void*>()(k.Parent);
  }
};
// The keys are bare addresses and keep nothing alive, so an entry may not outlast its selector,
// its parent element or the states it was evaluated in.
thread_local std::unordered_map<TPassKey, bool, TPassKeyHash> GPassCache;

// Such a compound rules out sharing an answer among siblings: "td:first-child" holds for one cell
// of a row and fails for the next.
bool CompoundHasPseudoClass(const TVellomaCompoundSelector& c) {
  for (const TVellomaAttrSelector& s : c.Selectors)
    if (s.Kind == cskPseudoClass || s.Kind == cskPseudoElement)
      return true;
  return false;
}

// Style sharing. The computed style is a function of the declared values, the
// parent's computed style, whether the element is replaced and the document (root
// font size, media features, container), which do not change within a cascade pass
// (the cache is emptied when one begins; an entry still names the document, its root
// font size and viewport for a restyle that begins none). Elements that agree in all of them (the rows of a long table, the cells of one
// column) answer one computed-style object. An entry keeps the declared values it
// was computed from alive, so that comparing value objects by address is exact, and
// names the parent style by address and generation, which never come back together
// for another state. An element that is styled again computes into a new object
// when its old one is shared (PrivateCss).
struct TShareEntry {
  std::shared_ptr<TVellomaCssProperties> Css;
  const TVellomaCssProperties* ParentCss = nullptr;
  uint64_t ParentGeneration = 0;
  bool Replaced = false;
  const TVellomaDocument* Document = nullptr;
  float RootFontSize = 0, ViewportWidth = 0, ViewportHeight = 0;
  TVellomaPropertyMap Declared;

  // The document inputs of the computation, as they are now.
  void SetDocument(const TVellomaDocument* document) {
    Document = document;
    RootFontSize = document && document->Root() ? document->Root()->Css().FontSize() : 0;
    ViewportWidth = document ? document->MediaFeatures().Width : 0;
    ViewportHeight = document ? document->MediaFeatures().Height : 0;
  }
  // Takes the inputs afresh and compares them exactly; a small difference only costs a new
  // computation.
  bool SameDocument(const TVellomaDocument* document) const {
    TShareEntry now;
    now.SetDocument(document);
    return now.Document == Document && now.RootFontSize == RootFontSize && now.ViewportWidth == ViewportWidth &&
           now.ViewportHeight == ViewportHeight;
  }
};
// Keyed by a hash of the inputs. Hashes can collide, so each entry holds the inputs themselves for
// comparison, and a collision replaces the older entry.
thread_local std::unordered_map<uint64_t, TShareEntry> GShareCache;
constexpr size_t kMaxShareEntries = 1024;

} // namespace

// Must run before matching starts again after states, tree or sheets have changed; a kept answer
// would otherwise give the old match.
void TVellomaHtmlTag::BeginCascadePass() {
  GPassCache.clear();
  GShareCache.clear();
}

// Entries of other documents stay in the style cache because each names its document; the match
// answers do not and all go. The caches are per thread, so this reaches those of the calling
// thread only.
void TVellomaHtmlTag::ForgetDocument(const TVellomaDocument* document) {
  // The pass's answers are keyed by addresses that another document may reuse.
  GPassCache.clear();
  for (auto it = GShareCache.begin(); it != GShareCache.end();)
    it = it->second.Document == document ? GShareCache.erase(it) : std::next(it);
}

size_t TVellomaHtmlTag::SharedStylesKept() { return GShareCache.size(); }

// FStyle must be complete and the parent's style computed before this runs, because both feed the
// lookup. On a hit the element takes the cached object; otherwise it computes its own and offers
// it to later elements.
void TVellomaHtmlTag::ComputeStyle() {
  const TVellomaCssProperties* parent = FParent ? &FParent->Css() : nullptr;
  const TVellomaPropertyMap& declared = FStyle.Properties();
  // Values are compared by address, which is possible only when all of them are shared objects.
  // Without a parent there is no parent style to key on, so the style is computed privately.
  if (!parent || !declared.AllValuesShared()) {
    PrivateCss().Compute(*this, FDocument);
    return;
  }
  const bool replaced = IsReplaced();
  uint64_t key = declared.ValuesHash();
  key = (key ^ reinterpret_cast<uintptr_t>(parent)) * 1099511628211ull;
  key = (key ^ parent->Generation) * 1099511628211ull;
  key = (key ^ (replaced ? 1u : 0u)) * 1099511628211ull;
  const auto it = GShareCache.find(key);
  if (it != GShareCache.end()) {
    const TShareEntry& e = it->second;
    // The key only finds the entry; these comparisons decide, since different inputs may hash
    // alike.
    if (e.ParentCss == parent && e.ParentGeneration == parent->Generation && e.Replaced == replaced &&
        e.Declared.SameValues(declared) && e.SameDocument(FDocument)) {
      FOwnCss = e.Css;
      SetCssObject(FOwnCss.get());
      return;
    }
  }
  PrivateCss().Compute(*this, FDocument);
  // The cache is emptied whole at the limit. Elements keep their styles through their own shared
  // pointers; only later sharing starts over.
  if (GShareCache.size() >= kMaxShareEntries)
    GShareCache.clear();
  TShareEntry& e = GShareCache[key];
  // From here the cache owns the object as well, so a computed value has to be changed through
  // UnsharedCss, or other elements would change with it.
  e.Css = FOwnCss;
  e.ParentCss = parent;
  e.ParentGeneration = parent->Generation;
  e.Replaced = replaced;
  e.SetDocument(FDocument);
  e.Declared = declared;
}

// A shared style is computed again into a private object. Once it is private, further calls answer
// the same object untouched, so changes made through the reference last until the style is next
// computed.
TVellomaCssProperties& TVellomaHtmlTag::UnsharedCss() {
  if (CssShared() || !FOwnCss)
    PrivateCss().Compute(*this, FDocument);
  return *FCss;
}

// The caller must already know that the selector matches when states are left open, as both
// callers do. For "tr:nth-child(even) td" the first cell of a row runs the full match and stores
// it under the row; the other cells read it. A sibling combinator depends on the cell's own place,
// so it is matched every time.
bool TVellomaHtmlTag::MatchEvaluated(const TVellomaCssSelector& selector) const {
  const bool shareable = FParent && selector.Left &&
                         (selector.Combinator == ccDescendant || selector.Combinator == ccChild) &&
                         !CompoundHasPseudoClass(*selector.Compound);
  if (!shareable)
    return MatchSelector(selector, *this, true) != 0;
  const TPassKey key{&selector, FParent};
  const auto it = GPassCache.find(key);
  if (it != GPassCache.end())
    return it->second;
  const bool matched = MatchSelector(selector, *this, true) != 0;
  GPassCache.emplace(key, matched);
  return matched;
}

bool TVellomaHtmlTag::UpdateDynamicStyles() {
  // One restyle is one pass: the states do not change while it runs.
  static thread_local int depth = 0;
  // Only the outermost call empties the caches. A nested call for a descendant would otherwise
  // discard answers the running pass still uses.
  if (depth == 0)
    BeginCascadePass();
  ++depth;
  // Lowers the depth on every way out, an exception included; a depth left above zero would keep
  // later restyles from emptying the caches.
  struct TLeave {
    int& Depth;
    ~TLeave() { --Depth; }
  } leave{depth};
  return TVellomaElement::UpdateDynamicStyles();
}

// Matches first with states left open, so flags also covers rules that could apply later. The
// declarations are merged only if the media query is active and the states hold now.
void TVellomaHtmlTag::ApplySelector(TVellomaCssSelector& selector) {
  const uint32_t flags = MatchSelector(selector, *this, false);
  if (!flags)
    return;
  TVellomaAppliedSelector used{&selector, flags, false, FDocument->CurrentOrigin()};
  // csmDynamic is also set for structural pseudo-classes, so the selector is examined as well:
  // "li:first-child" is dynamic but not state-dependent.
  used.StateDependent = (flags & csmDynamic) && DependsOnState(selector);
  const bool active = !selector.Media || selector.Media->IsActive();
  if (active && selector.Style) {
    const bool evaluated = !(flags & csmDynamic) || MatchEvaluated(selector);
    if (flags & (csmBefore | csmAfter)) {
      const TVellomaPropertyValue& content = selector.Style->GetProperty(vsid_content);
      const bool contentNone = content.Kind == pvkString && content.Text == "none";
      // The generated child exists whenever the rule may apply (a rule that waits for
      // :hover needs it when the pointer arrives); its declarations only when they
      // apply now.
      TVellomaElement* target = (flags & csmAfter) ? GetAfter(!contentNone) : GetBefore(!contentNone);
      if (target) {
        if (contentNone) {
          // The child that an earlier rule created leaves the list; the document's registry still
          // owns it.
          if (evaluated)
            RemoveChild(target);
        } else if (evaluated) {
          target->MergeStyle(*selector.Style);
          used.Used = true;
        }
      }
    } else if (evaluated) {
      MergeStyle(*selector.Style);
      used.Used = true;
    }
  }
  // Recorded even when nothing was merged. For "a:hover" without the pointer, Used stays false;
  // when the pointer arrives, UsedSelectorsChanged finds a match against that false and reports
  // the change. Unrecorded, the rule could not take effect on a restyle.
  EnsureUsedSelectors().push_back(used);
}

// Rebuilds FStyle from the recorded selectors in the order they were first applied. The style
// attribute, the variables and the computed style are not redone here, so ApplyStyles has to
// follow.
void TVellomaHtmlTag::ReapplyStyles() {
  // Children go first: a generated child clears its own style in this call, and would lose the
  // declarations that MergeUsed gives it below if its parent had gone before it.
  for (size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i]->AsHtmlTag())
      FChildren[i]->ReapplyStyles();
  FStyle.Clear();
  // Presentational attributes sit between the master sheet and the author sheet,
  // as in the first pass.
  bool presentational = false;
  for (TVellomaAppliedSelector& used : EnsureUsedSelectors()) {
    // Relies on master entries standing first in the list: the first entry of another origin marks
    // the place for the attributes.
    if (!presentational && used.Origin != coMaster) {
      ApplyPresentational();
      presentational = true;
    }
    used.Used = false;
    const TVellomaCssSelector& s = *used.Selector;
    if (s.Media && !s.Media->IsActive())
      continue;
    const uint32_t r = MatchSelector(s, *this, false);
    if (!r)
      continue;
    if ((r & csmDynamic) && !MatchSelector(s, *this, true))
      continue;
    // No generated child is created here; ApplySelector already made those that rules with an
    // active media query may need.
    MergeUsed(s, r, false);
    used.Used = true;
  }
  // Reached when only master rules matched, or none.
  if (!presentational)
    ApplyPresentational();
}

// Compares each state-dependent match with what was applied last time and stops at the first
// difference. It reads the pass cache, so the cache must have been emptied since the states
// changed.
bool TVellomaHtmlTag::UsedSelectorsChanged() {
  for (const TVellomaAppliedSelector& used : FUsedSelectors) {
    // Only a match that depends on hover, focus and the other states can change with
    // them; structural pseudo-classes change only with the tree (which rebuilds).
    if (!used.StateDependent)
      continue;
    const TVellomaCssSelector& s = *used.Selector;
    if (s.Media && !s.Media->IsActive())
      continue;
    const bool now = MatchEvaluated(s);
    if (now != used.Used)
      return true;
  }
  return false;
}

// The style attribute is combined after the sheets' declarations, and the element is computed
// before its children, which inherit from it.
void TVellomaHtmlTag::ApplyStyles(bool recurse) {
  const auto style = FAttributes.find("style");
  if (style != FAttributes.end() && !style->second.empty()) {
    // Each declaration stores its value by the SetProperty rule with its own
    // importance, so combining the parsed declarations gives what parsing into this
    // style would, and the values are shared with every element of the same text.
    if (const TVellomaStyle* parsed = FDocument ? FDocument->StyleAttributeDeclarations(style->second) : nullptr)
      FStyle.Combine(*parsed);
    else
      FStyle.AddStyleText(style->second, "");
  }
  // Counters named only in the style attribute are caught here, because the combining above does
  // not go through MergeStyle.
  if (!FCountersApplied && (FStyle.HasProperty(vsid_counter_reset) || FStyle.HasProperty(vsid_counter_increment)))
    ApplyCounters();
  const TVellomaHtmlTag* parentTag = FParent ? FParent->AsHtmlTag() : nullptr;
  // Must precede ComputeStyle, which hashes and compares declared values: two elements with the
  // same var() text may resolve it differently.
  FStyle.SubstituteVariables(parentTag);
  ComputeStyle();
  if (!recurse)
    return;
  bool state = false;
  for (const TVellomaAppliedSelector& used : FUsedSelectors)
    state |= used.StateDependent;
  for (size_t i = 0; i < FChildren.size(); ++i) {
    FChildren[i]->ApplyStyles(true);
    // Read after the child's own ApplyStyles, which renews the answer. Without recursion
    // FSubtreeHasState keeps its earlier value.
    state |= FChildren[i]->SubtreeHasState();
  }
  FSubtreeHasState = state;
}

// Starts at the element itself and stops at the nearest declaration. An invalid one answers null
// even if an ancestor further up has a valid value; a pending one is passed over. The pointer
// leads into that ancestor's style and holds only until the style changes.
const TVellomaCssTokenList* TVellomaHtmlTag::FindInheritedCustomProperty(int32_t id) const {
  for (const TVellomaElement* e = this; e; e = e->Parent()) {
    const TVellomaHtmlTag* t = e->AsHtmlTag();
    if (!t)
      continue;
    const TVellomaPropertyValue& v = t->FStyle.GetProperty(id);
    if (v.Kind == pvkTokens && !v.Pending) {
      if (v.GuaranteedInvalid || v.NeedsVariables)
        return nullptr;
      return &v.Tokens;
    }
  }
  return nullptr;
}

// Keeps each id at most once, so one erase is enough. It only records the state and answers
// whether it changed; restyling is left to the caller.
bool TVellomaHtmlTag::SetPseudoClass(int32_t id, bool on) {
  const auto it = std::find(FPseudoClasses.begin(), FPseudoClasses.end(), id);
  if (on) {
    if (it != FPseudoClasses.end())
      return false;
    FPseudoClasses.push_back(id);
    return true;
  }
  if (it == FPseudoClasses.end())
    return false;
  FPseudoClasses.erase(it);
  return true;
}

// The whole chain up to the root is hovered, so a rule such as "li:hover" holds while the pointer
// is over a descendant.
bool TVellomaHtmlTag::OnMouseOver() {
  bool changed = false;
  for (TVellomaElement* e = this; e; e = e->Parent())
    changed |= e->SetPseudoClass(vsid_hover, true);
  return changed;
}

// Active is dropped along with hover, so an element pressed and then left does not stay active.
bool TVellomaHtmlTag::OnMouseLeave() {
  bool changed = false;
  for (TVellomaElement* e = this; e; e = e->Parent()) {
    changed |= e->SetPseudoClass(vsid_hover, false);
    changed |= e->SetPseudoClass(vsid_active, false);
  }
  return changed;
}

bool TVellomaHtmlTag::OnLButtonDown() {
  bool changed = false;
  for (TVellomaElement* e = this; e; e = e->Parent())
    changed |= e->SetPseudoClass(vsid_active, true);
  return changed;
}

bool TVellomaHtmlTag::OnLButtonUp(bool click) {
  bool changed = false;
  for (TVellomaElement* e = this; e; e = e->Parent())
    changed |= e->SetPseudoClass(vsid_active, false);
  // Comes last because handlers may edit the page; after it only the local answer is read.
  if (click)
    FDocument->DispatchClick(this);
  return changed;
}

// Bubbles from the clicked element upwards, asking the container at each level until it answers
// true. The root ends the walk with true.
bool TVellomaHtmlTag::OnClick() {
  if (!FParent)
    return true;
  if (TVellomaContainer* c = Container())
    if (c->OnElementClick(this))
      return true;
  // A handler that edited the page ends the bubbling: the ancestors may be gone from
  // the tree (they are still alive until the dispatch returns).
  if (FDocument->PageChangedDuringDispatch())
    return true;
  return FParent->OnClick();
}

void TVellomaHtmlTag::GetContentSize(TVellomaSizeF& size, float availableWidth) {
  size.Width = FCss->Display == cdBlock ? availableWidth : 0;
  size.Height = 0;
}

std::string TVellomaHtmlTag::DebugName() const {
  return FTag < 0 ? std::string("anon [html_tag]") : TagName() + " [html_tag]";
}

TVellomaContainer* TVellomaHtmlTag::Container() const { return FDocument ? FDocument->Container() : nullptr; }

bool TVellomaHtmlTag::MatchLang(std::string_view language) const {
  return FDocument && FDocument->MatchLang(language);
}

// Adds matches in document order, an element before its descendants, with states evaluated as they
// are now. Anonymous and generated elements are not added, but their children are searched.
void TVellomaHtmlTag::SelectAll(const TVellomaCssSelector& selector, std::vector<TVellomaElement*>& result) {
  if (FTag >= 0 && !IsGenerated() && MatchSelector(selector, *this, true))
    result.push_back(this);
  for (TVellomaElement* c : FChildren)
    if (TVellomaHtmlTag* t = c->AsHtmlTag())
      t->SelectAll(selector, result);
}

// True only for a whole number of zero or more. " +12 " gives 12; "12px" and a number too large
// for 32 bits give false with value 0; "-3" gives false but leaves -3 in value; empty text leaves
// value untouched.
bool TVellomaHtmlTag::ParseIntegerAttribute(std::string_view text, int32_t& value) {
  const std::string t = TrimChars(text, kSpaces);
  if (t.empty())
    return false;
  const char* b = t.data();
  // std::from_chars does not accept a leading plus sign.
  if (*b == '+')
    ++b;
  int32_t v = 0;
  const auto r = std::from_chars(b, t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    value = 0;
    return false;
  }
  value = v;
  return v >= 0;
}

// "50%" gives 50 with percent set and "12.5" gives 12.5 without. Infinite values, trailing
// characters and a lone "%" are refused with value untouched, but percent is written even then.
bool TVellomaHtmlTag::ParseLengthAttribute(std::string_view text, float& value, bool& percent) {
  std::string t = TrimChars(text, kSpaces);
  percent = !t.empty() && t.back() == '%';
  if (percent)
    t.pop_back();
  if (t.empty())
    return false;
  double v = 0;
  const auto r = ParseDouble(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
    return false;
  value = static_cast<float>(v);
  return true;
}

// Text that is malformed or negative adds no declaration, so whatever the sheets declare stays in
// force.
void TVellomaHtmlTag::ApplyPixelAttribute(int32_t propertyId, std::string_view text) {
  int32_t v = 0;
  if (ParseIntegerAttribute(text, v))
    FStyle.AddPropertyText(propertyId, std::to_string(v) + "px", "", false);
}

// Always adds a declaration. With def 1, empty text gives 1px, "3" gives 3px, and "abc" and "-3"
// both give 0px; the reset to 0 is needed because the parser leaves -3 behind.
void TVellomaHtmlTag::ApplyPixelAttributeOrDefault(int32_t propertyId, std::string_view text, int32_t def) {
  int32_t v = 0;
  if (TrimChars(text, kSpaces).empty())
    v = def;
  else if (!ParseIntegerAttribute(text, v))
    v = 0;
  FStyle.AddPropertyText(propertyId, std::to_string(v) + "px", "", false);
}

void TVellomaHtmlTag::ApplyLengthAttribute(int32_t propertyId, std::string_view text) {
  float v = 0;
  bool percent = false;
  if (ParseLengthAttribute(text, v, percent))
    FStyle.AddPropertyText(propertyId, FormatNumber(v) + (percent ? "%" : "px"), "", false);
}

// Differs from ApplyLengthAttribute in ignoring zero: "0" adds no declaration instead of 0px.
void TVellomaHtmlTag::ApplyLengthAttributeAlt(int32_t propertyId, std::string_view text) {
  float v = 0;
  bool percent = false;
  if (ParseLengthAttribute(text, v, percent) && v != 0)
    FStyle.AddPropertyText(propertyId, FormatNumber(v) + (percent ? "%" : "px"), "", false);
}

// The three keywords become the -webkit- values, which in browsers also align block-level
// children, as the attribute does. Other text is passed on unchanged.
void TVellomaHtmlTag::ApplyAlignAttribute(std::string_view value) {
  const std::string v = LowerCaseAscii(value);
  if (v == "center" || v == "left" || v == "right")
    FStyle.AddPropertyText(vsid_text_align, "-webkit-" + v, "", false);
  else
    FStyle.AddPropertyText(vsid_text_align, value, "", false);
}

const TVellomaSelectorElement* TVellomaHtmlTag::SelectorParent() const {
  return FParent ? FParent->AsHtmlTag() : nullptr;
}

const TVellomaSelectorElement* TVellomaHtmlTag::SelectorPreviousSibling() const {
  TVellomaElement* e = PreviousSelectorSibling();
  return e ? e->AsHtmlTag() : nullptr;
}

const TVellomaSelectorElement* TVellomaHtmlTag::SelectorNextSibling() const {
  TVellomaElement* e = NextSelectorSibling();
  return e ? e->AsHtmlTag() : nullptr;
}

// In quirks mode class names compare without regard to ASCII case, so the names are compared here
// and not the interned ids.
bool TVellomaHtmlTag::SelectorHasClass(std::string_view name) const {
  const bool quirks = Quirks();
  for (const std::string& c : FClassNames)
    if (quirks ? SameTextAscii(c, name) : c == name)
      return true;
  return false;
}

// A negative FIdAttr means no id attribute; an empty FIdText alone could not tell that from an
// empty id.
bool TVellomaHtmlTag::SelectorHasId(std::string_view name) const {
  if (FIdAttr < 0)
    return false;
  return Quirks() ? SameTextAscii(FIdText, name) : FIdText == name;
}

// The pointer leads into the attribute list and holds until the list next changes.
const std::string* TVellomaHtmlTag::SelectorAttribute(int32_t nameId) const {
  // Names are interned in lower case, as the attributes' names are kept.
  const auto it = FAttributes.find(StringIdToName(nameId));
  return it == FAttributes.end() ? nullptr : &it->second;
}

// A language is not kept among the element's states; MatchLang asks the document for it.
bool TVellomaHtmlTag::SelectorHasState(int32_t pseudoClassId) const {
  if (pseudoClassId == vsid_lang)
    return false;
  return HasPseudoClass(pseudoClassId);
}

// Comments and generated content do not count, but a text or white-space run does, so an element
// holding only a space run is not empty.
bool TVellomaHtmlTag::SelectorIsEmpty() const {
  for (const TVellomaElement* c : FChildren)
    if (!c->IsComment() && !c->IsGenerated())
      return false;
  return true;
}

} // namespace lorimand
