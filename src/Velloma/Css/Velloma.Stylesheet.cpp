#include "Velloma/Css/Velloma.Stylesheet.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"
#include "Velloma/Base/Velloma.Url.h"

#include <algorithm>
#include <cassert>
#include <tuple>

namespace lorimand {

namespace {

const TVellomaSelectorRefs* Bucket(const std::unordered_map<int32_t, TVellomaSelectorRefs>& index, int32_t id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : &it->second;
}

} // namespace

TVellomaStylesheet::TVellomaStylesheet() = default;
TVellomaStylesheet::~TVellomaStylesheet() = default;

bool TVellomaStylesheet::HoldsMediaSet(const TVellomaMediaQueryListList* media) const {
  for (const auto& s : FMediaSets)
    if (s.get() == media)
      return true;
  return false;
}

TVellomaMediaQueryListList* TVellomaStylesheet::AdoptMediaSet(std::unique_ptr<TVellomaMediaQueryListList> media) {
  if (!media)
    return nullptr;
  for (auto& list : media->ReleaseOwnedLists())
    FMediaLists.push_back(std::move(list));
  FMediaSets.push_back(std::move(media));
  return FMediaSets.back().get();
}

void TVellomaStylesheet::ParseCss(std::string_view text, std::string_view baseUrl, int quirks,
                                  TVellomaMediaQueryListList* media, bool topLevel) {
  // A set the sheet does not hold could go away before the selectors that point to
  // it; its rules are not added at all (rather than unconditionally).
  assert(!media || HoldsMediaSet(media));
  if (media && !HoldsMediaSet(media))
    return;
  TImportState imports;
  ParseText(text, baseUrl, quirks, media, topLevel, imports);
}

void TVellomaStylesheet::ParseCss(std::string_view text, std::string_view baseUrl, int quirks,
                                  std::unique_ptr<TVellomaMediaQueryListList> media, bool topLevel) {
  ParseCss(text, baseUrl, quirks, AdoptMediaSet(std::move(media)), topLevel);
}

void TVellomaStylesheet::ParseText(std::string_view text, std::string_view baseUrl, int quirks,
                                   TVellomaMediaQueryListList* media, bool topLevel, TImportState& imports) {
  // Each rule is interpreted and freed before the next one is read, so the heap
  // holds one rule's component values at a time, never the whole sheet's.
  TVellomaCssRuleReader reader(text, topLevel);
  bool importsAllowed = true;
  while (auto rule = reader.Next())
    AddTopLevelRule(*rule, baseUrl, quirks, media, importsAllowed, imports);
}

void TVellomaStylesheet::AddRules(const TVellomaCssTokenList& tokens, std::string_view baseUrl, int quirks,
                                  TVellomaMediaQueryListList* media, bool topLevel) {
  assert(!media || HoldsMediaSet(media));
  if (media && !HoldsMediaSet(media))
    return;
  TVellomaCssRawRuleList rules = ParseRuleList(tokens, topLevel);
  TImportState imports;
  bool importsAllowed = true;
  for (auto& rule : rules)
    AddTopLevelRule(*rule, baseUrl, quirks, media, importsAllowed, imports);
}

namespace {

// Whether an at-rule is one a browser keeps, so that @import may no longer follow:
// the grouping and descriptor rules with a block, and @namespace. @charset and
// @layer statements keep the head of the sheet open; at-rules nobody knows, and known
// ones without their block, are dropped as invalid and do not count either.
bool EndsImports(const TVellomaCssRawRule& rule) {
  if (EqualsLowerCase(rule.Name, "namespace"))
    return true;
  if (!rule.Block)
    return false;
  static const char* const withBlock[] = {
      "media", "supports", "font-face", "keyframes", "-webkit-keyframes", "page", "layer", "container",
      "property", "counter-style", "font-feature-values", "font-palette-values", "scope", "starting-style",
      "view-transition", "position-try",
  };
  for (const char* name : withBlock)
    if (EqualsLowerCase(rule.Name, name))
      return true;
  return false;
}

} // namespace

void TVellomaStylesheet::AddTopLevelRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                                         TVellomaMediaQueryListList* media, bool& importsAllowed,
                                         TImportState& imports) {
  if (rule.IsAtRule && EqualsLowerCase(rule.Name, "import")) {
    // CSS Cascade 5, 2.1: an @import after any other rule (but @charset and @layer
    // statements) is invalid.
    if (importsAllowed)
      AddImportRule(rule, baseUrl, quirks, media, imports);
    return;
  }
  if (!rule.IsAtRule) {
    // Only a style rule that is kept ends the imports (an invalid one is dropped as
    // if it were not there).
    if (AddStyleRule(rule, baseUrl, quirks, media))
      importsAllowed = false;
    return;
  }
  if (EndsImports(rule))
    importsAllowed = false;
  AddAtRule(rule, baseUrl, quirks, media);
}

void TVellomaStylesheet::AddRuleList(TVellomaCssRawRuleList& rules, std::string_view baseUrl, int quirks,
                                     TVellomaMediaQueryListList* media) {
  for (auto& rule : rules) {
    if (rule->IsAtRule)
      AddAtRule(*rule, baseUrl, quirks, media);
    else
      AddStyleRule(*rule, baseUrl, quirks, media);
  }
}

void TVellomaStylesheet::AddAtRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                                   TVellomaMediaQueryListList* media) {
  // Only @media nests rules here; @import (outside the head of a sheet), @charset,
  // @font-face, @layer, @keyframes, @supports and the rest are left out with their
  // blocks (their names are compared, not interned: a sheet's made-up at-rules add
  // no names).
  if (EqualsLowerCase(rule.Name, "media"))
    AddMediaRule(rule, baseUrl, quirks, media);
}

namespace {

// The URL of an @import prelude (component values, whitespace kept) and the index
// of the first component after it; false when the prelude starts with no URL.
bool ImportUrl(const TVellomaCssTokenList& prelude, std::string& url, size_t& next) {
  size_t i = 0;
  SkipWhitespaceTokens(prelude, i);
  if (i >= prelude.size())
    return false;
  const TVellomaCssToken& t = prelude[i];
  if (t.Kind == ctkUrl || t.Kind == ctkString) {
    url = t.Value;
  } else if (t.Kind == ctkFunctionBlock && EqualsLowerCase(t.Value, "url")) {
    // url("...") with a quoted argument: one string between optional whitespace.
    size_t j = 0;
    SkipWhitespaceTokens(t.Children, j);
    if (j >= t.Children.size() || t.Children[j].Kind != ctkString)
      return false;
    url = t.Children[j].Value;
    ++j;
    SkipWhitespaceTokens(t.Children, j);
    if (j != t.Children.size())
      return false;
  } else {
    return false;
  }
  next = i + 1;
  return true;
}

} // namespace

void TVellomaStylesheet::AddImportRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                                       TVellomaMediaQueryListList* parent, TImportState& imports) {
  // @import url [layer | layer(name)]? [supports(...)]? media-query-list? ;
  // (CSS Cascade 5, 2.1). An @import with a block is not an @import.
  if (!FContainer || rule.Block)
    return;
  std::string url;
  size_t next = 0;
  // An empty URL would name the importing document itself.
  if (!ImportUrl(rule.Prelude, url, next) || url.empty())
    return;
  SkipWhitespaceTokens(rule.Prelude, next);
  if (next < rule.Prelude.size()) {
    // This engine leaves @layer and @supports blocks out; a sheet imported into a
    // layer or under a supports() condition is left out the same way.
    const TVellomaCssToken& t = rule.Prelude[next];
    if ((t.Kind == ctkIdent && EqualsLowerCase(t.Value, "layer")) ||
        (t.Kind == ctkFunctionBlock && (EqualsLowerCase(t.Value, "layer") || EqualsLowerCase(t.Value, "supports"))))
      return;
  }
  // Bounds: a chain of imports at most VellomaMaxImportDepth deep, at most
  // VellomaMaxImports fetches for one text, and no sheet that imports itself,
  // directly or through others (its import is left out).
  if (imports.Chain.size() >= VellomaMaxImportDepth || imports.Count >= VellomaMaxImports)
    return;
  std::string key = ResolveContainerUrl(url, baseUrl);
  if (key.empty())
    key = std::string(baseUrl) + '\n' + url;
  for (const std::string& open : imports.Chain)
    if (open == key)
      return;
  ++imports.Count;
  std::string text;
  std::string importBase(baseUrl);
  FContainer->ImportCss(text, url, importBase);
  if (text.empty())
    return;

  // The media list after the URL: all enclosing lists and this one must match, as
  // for an @media rule around the imported rules.
  TVellomaMediaQueryListList* media = parent;
  if (next < rule.Prelude.size()) {
    TVellomaCssTokenList rest;
    for (size_t i = next; i < rule.Prelude.size(); ++i)
      rest.push_back(CloneToken(rule.Prelude[i]));
    FMediaLists.push_back(ParseMediaQueryList(rest));
    auto set = std::make_unique<TVellomaMediaQueryListList>();
    if (parent)
      for (TVellomaMediaQueryList* l : parent->Lists)
        set->Add(l);
    set->Add(FMediaLists.back().get());
    media = set.get();
    FMediaSets.push_back(std::move(set));
  }
  imports.Chain.push_back(std::move(key));
  ParseText(text, importBase, quirks, media, true, imports);
  imports.Chain.pop_back();
}

bool TVellomaStylesheet::AddStyleRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                                      TVellomaMediaQueryListList* media) {
  // One bad selector voids the whole rule.
  TVellomaCssSelectorList list = ParseSelectorList(rule.Prelude, 0, quirks);
  if (list.empty())
    return false;
  auto style = std::make_unique<TVellomaStyle>();
  if (rule.Block) {
    // The block is ours: its tokens move into the declarations instead of being
    // copied. Nested rules are not part of the sheet.
    TVellomaCssRawDeclarationList declarations;
    TVellomaCssRawRuleList nested;
    ParseDeclarationList(std::move(rule.Block->Children), declarations, nested);
    style->AddDeclarations(std::move(declarations), baseUrl);
  }
  TVellomaStyle* shared = style.get();
  FStyles.push_back(std::move(style));
  for (auto& sel : list) {
    sel->Style = shared;
    sel->Media = media;
    sel->CalcSpecificity();
    sel->Order = FNextOrder++;
    FSelectors.push_back(std::move(sel));
  }
  FIndexed = false;
  return true;
}

void TVellomaStylesheet::AddMediaRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                                      TVellomaMediaQueryListList* parent) {
  if (!rule.Block)
    return;
  FMediaLists.push_back(ParseMediaQueryList(rule.Prelude));
  TVellomaMediaQueryList* list = FMediaLists.back().get();
  auto set = std::make_unique<TVellomaMediaQueryListList>();
  if (parent)
    for (TVellomaMediaQueryList* l : parent->Lists)
      set->Add(l);
  set->Add(list);
  TVellomaMediaQueryListList* nested = set.get();
  FMediaSets.push_back(std::move(set));
  // The block is ours: its tokens move into the nested rules.
  TVellomaCssRawRuleList rules = ParseRuleList(std::move(rule.Block->Children), false);
  AddRuleList(rules, baseUrl, quirks, nested);
}

void TVellomaStylesheet::SortSelectors() {
  // Specificity, then source order: the order numbers are unique, so any correct sort
  // gives the same result. The keys are sorted beside the selectors (a stable
  // O(n log n) sort over one contiguous array, without a pointer to follow per
  // comparison), then the owning list is put in their order in one pass.
  struct TKey {
    TVellomaSpecificity Specificity;
    int32_t Order;
    size_t Index;
  };
  std::vector<TKey> keys;
  keys.reserve(FSelectors.size());
  for (size_t i = 0; i < FSelectors.size(); ++i)
    keys.push_back({FSelectors[i]->Specificity, FSelectors[i]->Order, i});
  // The order of CompareSpecificity (a, b, c, d), then Order, compared in line.
  std::stable_sort(keys.begin(), keys.end(), [](const TKey& x, const TKey& y) {
    const TVellomaSpecificity& p = x.Specificity;
    const TVellomaSpecificity& q = y.Specificity;
    return std::tie(p.A, p.B, p.C, p.D, x.Order) < std::tie(q.A, q.B, q.C, q.D, y.Order);
  });
  TVellomaCssSelectorList sorted;
  sorted.reserve(FSelectors.size());
  for (const TKey& k : keys)
    sorted.push_back(std::move(FSelectors[k.Index]));
  FSelectors = std::move(sorted);
  BuildIndex();
}

void TVellomaStylesheet::BuildIndex() {
  FTagIndex.clear();
  FClassIndex.clear();
  FIdIndex.clear();
  FUniversal.clear();
  int32_t rank = 0;
  for (const auto& sel : FSelectors) {
    sel->Rank = rank++;
    const TVellomaCompoundSelector& c = *sel->Compound;
    const TVellomaAttrSelector* firstId = nullptr;
    const TVellomaAttrSelector* firstClass = nullptr;
    for (const auto& s : c.Selectors) {
      if (s.Kind == cskId && !firstId)
        firstId = &s;
      else if (s.Kind == cskClass && !firstClass)
        firstClass = &s;
    }
    if (firstId)
      FIdIndex[firstId->NameId].push_back(sel.get());
    else if (firstClass)
      FClassIndex[firstClass->NameId].push_back(sel.get());
    else if (c.TagId != StarStringId)
      FTagIndex[c.TagId].push_back(sel.get());
    else
      FUniversal.push_back(sel.get());
  }
  FIndexed = true;
}

const TVellomaSelectorRefs* TVellomaStylesheet::SelectorsForTag(int32_t id) const {
  return FIndexed ? Bucket(FTagIndex, id) : nullptr;
}

const TVellomaSelectorRefs* TVellomaStylesheet::SelectorsForClass(int32_t id) const {
  return FIndexed ? Bucket(FClassIndex, id) : nullptr;
}

const TVellomaSelectorRefs* TVellomaStylesheet::SelectorsForId(int32_t id) const {
  return FIndexed ? Bucket(FIdIndex, id) : nullptr;
}

const TVellomaSelectorRefs* TVellomaStylesheet::UniversalSelectors() const { return FIndexed ? &FUniversal : nullptr; }

void TVellomaStylesheet::CollectCandidates(int32_t tagId, std::span<const int32_t> classIds, int32_t idId,
                                           TVellomaSelectorRefs& out) const {
  out.clear();
  if (!FIndexed)
    return;
  auto append = [&out](const TVellomaSelectorRefs* bucket) {
    if (bucket)
      out.insert(out.end(), bucket->begin(), bucket->end());
  };
  append(SelectorsForTag(tagId));
  for (int32_t c : classIds)
    append(SelectorsForClass(c));
  if (idId >= 0)
    append(SelectorsForId(idId));
  append(&FUniversal);
  // Each bucket is in cascade order already; one sort on the rank merges them, and a
  // class named twice on the element brings its bucket twice, so neighbours repeat.
  std::sort(out.begin(), out.end(),
            [](const TVellomaCssSelector* x, const TVellomaCssSelector* y) { return x->Rank < y->Rank; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void TVellomaStylesheet::UpdateMediaQueries(const TVellomaMediaFeatures& features) {
  for (auto& set : FMediaSets)
    set->Evaluate(features);
}

bool TVellomaStylesheet::MediaChanged(const TVellomaMediaFeatures& oldFeatures,
                                      const TVellomaMediaFeatures& newFeatures) const {
  for (const auto& set : FMediaSets)
    if (set->Matches(oldFeatures) != set->Matches(newFeatures))
      return true;
  return false;
}

} // namespace lorimand
