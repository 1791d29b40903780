/*
 * Turns CSS declarations into stored property values, merges them by importance and order, and
 * later replaces values that had to wait for var() or metrics. Text and token input funnels
 * through AddProperty into DispatchProperty, while Combine skips parsing and takes over value
 * objects by shared pointer. Because value objects can be held by several styles, changes go
 * through FindMutable, Take or a fresh object. SubstituteVariables has to run before
 * ResolveCalcValues, since the metrics pass skips a value that still needs variables. Both end in
 * ResolvePending, which feeds the finished tokens through AddProperty again.
 */
#include "Velloma/Css/Velloma.Style.h"

#include "Velloma/Css/Velloma.CssDispatch.h"
#include "Velloma/Css/Velloma.CssShorthands.h"
#include "Velloma/Css/Velloma.CssVariables.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace lorimand {

namespace {

// Set by TCurrentMetricsScope and read through CurrentCalcMetrics, so metrics reach the value
// parsers without being passed through AddProperty and DispatchProperty.
const TVellomaCalcMetrics* GCurrentMetrics = nullptr;

// Makes metrics current for a scope (the engine runs on one thread).
class TCurrentMetricsScope {
public:
  // Keeps a pointer, not a copy: the metrics must outlive the scope. The previous pointer is saved
  // so that a nested scope gives the outer one its metrics back.
  explicit TCurrentMetricsScope(const TVellomaCalcMetrics& m) : FSaved(GCurrentMetrics) { GCurrentMetrics = &m; }
  ~TCurrentMetricsScope() { GCurrentMetrics = FSaved; }
  TCurrentMetricsScope(const TCurrentMetricsScope&) = delete;
  TCurrentMetricsScope& operator=(const TCurrentMetricsScope&) = delete;

private:
  const TVellomaCalcMetrics* FSaved;
};

// Common start of the Make functions: the other fields keep their defaults, so a reader must look
// at Kind before it trusts a payload field.
TVellomaPropertyValue Base(TVellomaPropertyValueKind kind, bool important) {
  TVellomaPropertyValue v;
  v.Kind = kind;
  v.Important = important ? 1 : 0;
  return v;
}

} // namespace

const TVellomaCalcMetrics* CurrentCalcMetrics() { return GCurrentMetrics; }

TVellomaPropertyValue TVellomaPropertyValue::MakeNone() { return TVellomaPropertyValue(); }
TVellomaPropertyValue TVellomaPropertyValue::MakeInherit(bool important) { return Base(pvkInherit, important); }
TVellomaPropertyValue TVellomaPropertyValue::MakeKeyword(int32_t index, bool important) {
  auto v = Base(pvkKeyword, important);
  v.Keyword = index;
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeLength(const TVellomaCssLength& length, bool important) {
  auto v = Base(pvkLength, important);
  v.Length = length;
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeNumber(float number, bool important) {
  auto v = Base(pvkNumber, important);
  v.Number = number;
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeColor(const TVellomaWebColor& colour, bool important) {
  auto v = Base(pvkColor, important);
  v.Color = colour;
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeString(std::string text, bool important) {
  auto v = Base(pvkString, important);
  v.Text = std::move(text);
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeIntegerList(std::vector<int32_t> list, bool important) {
  auto v = Base(pvkIntegerList, important);
  v.IntegerList = std::move(list);
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeLengthList(std::vector<TVellomaCssLength> list, bool important) {
  auto v = Base(pvkLengthList, important);
  v.LengthList = std::move(list);
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeStringList(std::vector<std::string> list, bool important) {
  auto v = Base(pvkStringList, important);
  v.StringList = std::move(list);
  return v;
}
TVellomaPropertyValue TVellomaPropertyValue::MakeSizeList(std::vector<TVellomaCssSize> list, bool important) {
  auto v = Base(pvkSizeList, important);
  v.SizeList = std::move(list);
  return v;
}
// NeedsMetrics, GuaranteedInvalid and Pending are not parameters and stay at their defaults; a
// caller that wants them sets them on the result.
TVellomaPropertyValue TVellomaPropertyValue::MakeTokens(TVellomaCssTokenList tokens, bool important,
                                                        bool needsVariables) {
  auto v = Base(pvkTokens, important);
  v.Tokens = std::move(tokens);
  v.NeedsVariables = needsVariables ? 1 : 0;
  return v;
}

// Copies field by field because the copy constructor is deleted. A field added to the struct must
// be added here too, or FindMutable and Take would lose it, and only when the value happens to be
// shared.
TVellomaPropertyValue TVellomaPropertyValue::Clone() const {
  TVellomaPropertyValue v;
  v.Kind = Kind;
  v.Important = Important;
  v.NeedsVariables = NeedsVariables;
  v.NeedsMetrics = NeedsMetrics;
  v.GuaranteedInvalid = GuaranteedInvalid;
  v.Keyword = Keyword;
  v.Number = Number;
  v.Length = Length;
  v.Color = Color;
  v.Text = Text;
  v.IntegerList = IntegerList;
  v.LengthList = LengthList;
  v.StringList = StringList;
  v.SizeList = SizeList;
  CloneTokens(Tokens, v.Tokens);
  v.Pending = Pending;  // immutable, shared
  return v;
}

void TVellomaStyle::AddStyleText(std::string_view text, std::string_view baseUrl) {
  TVellomaCssRawDeclarationList declarations;
  TVellomaCssRawRuleList rules;
  ParseDeclarationList(text, declarations, rules);
  // The move picks the rvalue overload, which strips whitespace in the parsed tokens themselves
  // instead of cloning them first. Nested rules land in the local list and are dropped with it.
  AddDeclarations(std::move(declarations), baseUrl);
}

void TVellomaStyle::AddDeclarations(const TVellomaCssTokenList& tokens, std::string_view baseUrl) {
  TVellomaCssRawDeclarationList declarations;
  TVellomaCssRawRuleList rules;
  ParseDeclarationList(tokens, declarations, rules);
  AddDeclarations(std::move(declarations), baseUrl);
}

void TVellomaStyle::AddDeclarations(TVellomaCssRawDeclarationList&& declarations, std::string_view baseUrl) {
  for (auto& d : declarations) {
    if (d.Name.empty())
      continue;
    RemoveWhitespace(d.Value);
    // Declarations are added in source order, which is what lets the later of two equally
    // important ones win in SetProperty.
    AddProperty(InternStringId(d.Name), d.Value, baseUrl, d.Important != 0);
  }
  // The values were stripped of whitespace in place, so the list is emptied rather than handed
  // back altered.
  declarations.clear();
}

void TVellomaStyle::AddDeclarations(const TVellomaCssRawDeclarationList& declarations, std::string_view baseUrl) {
  for (const auto& d : declarations) {
    if (d.Name.empty())
      continue;
    TVellomaCssTokenList value;
    // The caller's list is const and may be applied again, so whitespace is removed from a clone.
    CloneTokens(d.Value, value);
    RemoveWhitespace(value);
    AddProperty(InternStringId(d.Name), value, baseUrl, d.Important != 0);
  }
}

void TVellomaStyle::AddPropertyText(int32_t id, std::string_view text, std::string_view baseUrl, bool important) {
  // Presentational attributes give the same few texts again and again (every table
  // cell says "text-align: left"): short texts without a base URL are parsed once per
  // thread and their values shared, as the values of a style rule are. Every
  // declaration stores its values by the SetProperty rule with its own importance, so
  // combining the parsed values gives what parsing into this style would.
  constexpr size_t maxText = 64, maxEntries = 512;
  if (!baseUrl.empty() || text.size() > maxText) {
    const TVellomaCssTokenList tokens = ParseTokens(text, cptBuildBlocks | cptRemoveWhitespace);
    AddProperty(id, tokens, baseUrl, important);
    return;
  }
  static thread_local std::unordered_map<std::string, std::unique_ptr<TVellomaStyle>> cache;
  std::string key;
  key.reserve(text.size() + 6);
  // The key is the raw bytes of the id, one importance character, then the text. The prefix has a
  // fixed length, so different declarations cannot give the same key: "left" with a 4-byte id
  // makes 4 + 1 + 4 = 9 bytes. Importance belongs in the key because it is stored inside the
  // cached values.
  key.append(reinterpret_cast<const char*>(&id), sizeof id);
  key.push_back(important ? '!' : ' ');
  key.append(text);
  auto it = cache.find(key);
  if (it == cache.end()) {
    // A full cache is dropped whole. Styles that took values from it keep them alive through their
    // shared pointers, but those values lose the cache as a holder, which AllValuesShared can
    // notice.
    if (cache.size() >= maxEntries)
      cache.clear();
    auto parsed = std::make_unique<TVellomaStyle>();
    const TVellomaCssTokenList tokens = ParseTokens(text, cptBuildBlocks | cptRemoveWhitespace);
    parsed->AddProperty(id, tokens, baseUrl, important);
    // A text that stores nothing is cached as well, as an empty style; combining it later changes
    // nothing and saves the parse.
    it = cache.emplace(std::move(key), std::move(parsed)).first;
  }
  Combine(*it->second);
}

void TVellomaStyle::AddProperty(int32_t id, const TVellomaCssTokenList& tokens, std::string_view baseUrl,
                                bool important) {
  DispatchProperty(*this, id, tokens, baseUrl, important);
}

// IndexOf answers the list size for an absent id, which is exactly the index the appended entry
// gets, so the result is right in both cases. A new entry holds a null pointer until the caller
// assigns it; Set and Share do so at once, and the other methods rely on no null remaining.
size_t TVellomaPropertyMap::Slot(int32_t id) {
  const size_t at = IndexOf(id);
  if (at < FIds.size())
    return at;
  if (FIds.capacity() == 0) {
    // Most elements end up with a dozen or more values: skip the smallest steps.
    FIds.reserve(16);
    FValues.reserve(16);
  }
  FIds.push_back(id);
  FValues.emplace_back();
  // Ids that are equal modulo 256 share a bit: 300 gives word 0, bit 44, the same as id 44. That
  // is why Take and Erase cannot clear the bit when they remove one of them.
  FPresent[PresentWord(id)] |= PresentBit(id);
  return at;
}

// Hashes the addresses of the value objects, not their contents, and depends on entry order, as
// SameValues does. Equal values in separate objects therefore normally hash differently, and equal
// hashes still need SameValues to confirm them.
uint64_t TVellomaPropertyMap::ValuesHash() const {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < FIds.size(); ++i) {
    h = (h ^ static_cast<uint32_t>(FIds[i])) * 1099511628211ull;
    h = (h ^ reinterpret_cast<uintptr_t>(FValues[i].get())) * 1099511628211ull;
  }
  return h;
}

bool TVellomaPropertyMap::AllValuesShared() const {
  for (const auto& v : FValues)
    if (v.use_count() < 2 || (v->Kind == pvkTokens && (v->NeedsVariables || v->NeedsMetrics)))
      return false;
  return true;
}

TVellomaPropertyValue* TVellomaPropertyMap::FindMutable(int32_t id) {
  const size_t at = IndexOf(id);
  if (at >= FIds.size())
    return nullptr;
  std::shared_ptr<TVellomaPropertyValue>& v = FValues[at];
  if (v.use_count() > 1)
    v = std::make_shared<TVellomaPropertyValue>(v->Clone());
  return v.get();
}

void TVellomaPropertyMap::Set(int32_t id, TVellomaPropertyValue value) {
  // Makes a new object instead of assigning into the old one, which a rule or another element may
  // still hold.
  FValues[Slot(id)] = std::make_shared<TVellomaPropertyValue>(std::move(value));
}

void TVellomaPropertyMap::Share(int32_t id, const std::shared_ptr<TVellomaPropertyValue>& value) {
  // The reference must not point into this map's own list when the id is new: Slot may grow that
  // list and leave the reference dangling.
  FValues[Slot(id)] = value;
}

TVellomaPropertyValue TVellomaPropertyMap::Take(int32_t id) {
  const size_t at = IndexOf(id);
  if (at >= FIds.size())
    return {};
  // The contents are moved out only when this map is the sole holder; otherwise the others would
  // be left with an emptied value.
  TVellomaPropertyValue v = FValues[at].use_count() > 1 ? FValues[at]->Clone() : std::move(*FValues[at]);
  // The last entry fills the gap, so removal shifts nothing but changes the order: taking 5 from
  // {5, 8, 9} leaves {9, 8}. Indexes and iterators taken before are no longer valid.
  if (at + 1 != FIds.size()) {
    FIds[at] = FIds.back();
    FValues[at] = std::move(FValues.back());
  }
  FIds.pop_back();
  FValues.pop_back();
  return v;
}

bool TVellomaPropertyMap::Erase(int32_t id) {
  const size_t at = IndexOf(id);
  if (at >= FIds.size())
    return false;
  // Fills the gap in the same way as Take, but needs no clone since the value is only let go.
  if (at + 1 != FIds.size()) {
    FIds[at] = FIds.back();
    FValues[at] = std::move(FValues.back());
  }
  FIds.pop_back();
  FValues.pop_back();
  return true;
}

const TVellomaPropertyValue& TVellomaStyle::GetProperty(int32_t id) const {
  // One shared empty value serves all absent ids, so callers can read Kind without a null test.
  static const TVellomaPropertyValue none;
  const TVellomaPropertyValue* v = FProperties.Find(id);
  return v ? *v : none;
}

void TVellomaStyle::SetProperty(int32_t id, TVellomaPropertyValue value) {
  // CSS Cascade 4 6.4: important declarations win over normal ones; among equals the
  // later one wins.
  const TVellomaPropertyValue* old = FProperties.Find(id);
  // With an important value stored, a normal one is dropped and an important one replaces it; with
  // a normal value stored, either kind replaces it.
  if (!old || !old->Important || value.Important)
    FProperties.Set(id, std::move(value));
}

void TVellomaStyle::SetInherit(int32_t id, bool important) {
  // Each longhand goes through SetProperty separately, so a normal "inherit" on the shorthand
  // leaves a longhand alone that is already stored as important. The early return keeps the
  // shorthand's own id out of the map.
  if (const std::vector<int32_t>* longhands = ShorthandLonghands(id)) {
    for (int32_t l : *longhands)
      SetProperty(l, TVellomaPropertyValue::MakeInherit(important));
    return;
  }
  SetProperty(id, TVellomaPropertyValue::MakeInherit(important));
}

void TVellomaStyle::SetCssWideKeyword(int32_t id, TVellomaPropertyValueKind kind, bool important) {
  if (const std::vector<int32_t>* longhands = ExpansionLonghands(id)) {
    // Only the kind and importance are stored; whether the parent's or the initial value applies
    // is left to whoever reads the value.
    for (int32_t l : *longhands)
      SetProperty(l, Base(kind, important));
    return;
  }
  SetProperty(id, Base(kind, important));
}

void TVellomaStyle::Combine(const TVellomaStyle& other) {
  // By the SetProperty rule, sharing the other style's values (never changed in
  // place while shared).
  for (size_t i = 0; i < other.FProperties.FIds.size(); ++i) {
    const int32_t id = other.FProperties.FIds[i];
    const std::shared_ptr<TVellomaPropertyValue>& value = other.FProperties.FValues[i];
    const size_t at = FProperties.IndexOf(id);
    if (at < FProperties.FIds.size()) {
      // The SetProperty test written out, because SetProperty takes a value and would force a
      // clone. The other style counts as the later one, so it wins between equals.
      if (!FProperties.FValues[at]->Important || value->Important)
        FProperties.FValues[at] = value;
    } else {
      FProperties.Share(id, value);
    }
  }
}

// Runs in two modes: with variables true it handles values holding var(), with false those waiting
// for metrics alone. The budget is a reference so that the substitutions of one pass draw on a
// common limit.
void TVellomaStyle::ResolvePending(bool variables, const TVellomaCustomPropertySource* inherited, size_t& budget) {
  // The lookup of var(): the custom properties of this style (already resolved by
  // the caller), else the inherited ones.
  const TVellomaCustomPropertyLookup lookup = [this, inherited](int32_t id) -> const TVellomaCssTokenList* {
    const TVellomaPropertyValue* v = FProperties.Find(id);
    // An own property marked invalid answers null without asking the ancestors, so it hides an
    // inherited value.
    if (v && v->Kind == pvkTokens)
      return v->GuaranteedInvalid ? nullptr : &v->Tokens;
    return inherited ? inherited->FindInheritedCustomProperty(id) : nullptr;
  };
  const auto waits = [variables](const TVellomaPropertyValue& v) {
    return v.Kind == pvkTokens && (variables ? v.NeedsVariables != 0 : (v.NeedsMetrics != 0 && !v.NeedsVariables));
  };

  // Plain values stored under their own id, and the shorthands waiting on longhands.
  std::vector<int32_t> plain;
  std::vector<std::shared_ptr<const TVellomaPendingShorthand>> pending;
  // Ids and pending shorthands are gathered first, because the steps below add and remove entries,
  // which would upset this iteration. Custom properties are left out: they stay as tokens.
  for (const auto& [id, value] : FProperties) {
    if (!waits(value) || IsCustomPropertyName(StringIdToName(id)))
      continue;
    if (value.Pending) {
      // The markers of one shorthand point to the same object, so a shorthand with four waiting
      // longhands is listed, and later expanded, once.
      if (std::find(pending.begin(), pending.end(), value.Pending) == pending.end())
        pending.push_back(value.Pending);
    } else {
      plain.push_back(id);
    }
  }
  // Map order depends on earlier removals; sorting makes the order in which the budget is spent
  // repeatable.
  std::sort(plain.begin(), plain.end());

  for (int32_t id : plain) {
    if (!FProperties.count(id))
      continue;
    // Taken out before it is parsed again: if the substitution fails or the result does not parse,
    // no unresolved tokens remain behind. The old importance goes along with the new declaration.
    TVellomaPropertyValue v = FProperties.Take(id);
    if (variables && !SubstituteAllVars(v.Tokens, lookup, budget))
      continue;  // invalid at computed-value time: as if not declared
    AddProperty(id, v.Tokens, {}, v.Important != 0);
  }

  // CSS Variables 1 3: a shorthand with var() is expanded once its value is known;
  // only the longhands that still hold its marker take the result.
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a->Order < b->Order; });
  for (const auto& p : pending) {
    TVellomaCssTokenList tokens;
    // The pending object is const and shared by its markers, possibly in several styles, so
    // substitution works on a copy.
    CloneTokens(p->Tokens, tokens);
    const bool ok = !variables || SubstituteAllVars(tokens, lookup, budget);
    // Expanding into a scratch style allows the result to be picked over per longhand. If
    // substitution failed it stays empty, and the longhands still waiting are erased below.
    TVellomaStyle expanded;
    if (ok)
      expanded.AddProperty(p->ShorthandId, tokens, p->BaseUrl, p->Important != 0);
    const std::vector<int32_t>* longhands = ExpansionLonghands(p->ShorthandId);
    if (!longhands)
      continue;
    for (int32_t l : *longhands) {
      const TVellomaPropertyValue* current = FProperties.Find(l);
      // Compares object identity. After "margin: var(--a); margin-left: 3px" the left margin no
      // longer carries this marker and keeps 3px, while the other three sides take the expansion.
      // Share needs no importance test, since the marker had already won its place.
      if (!current || current->Pending != p)
        continue;
      const size_t e = expanded.FProperties.IndexOf(l);
      if (e >= expanded.FProperties.size())
        FProperties.Erase(l);
      else
        FProperties.Share(l, expanded.FProperties.FValues[e]);
    }
  }
}

void TVellomaStyle::SubstituteVariables(const TVellomaCustomPropertySource* inherited) {
  // Custom properties first. CSS Variables 1 2.3: the custom properties of one
  // element that reference each other in a cycle are all invalid at computed-value
  // time; the others are resolved in dependency order.
  // Without custom properties and without var() (most elements of a page, whose
  // "inherit" values are plain ones), there is nothing to do.
  std::vector<int32_t> customs;
  bool anyVar = false;
  for (const auto& [id, value] : FProperties) {
    // Other kinds cannot hold var() and need no work on custom properties, so the name lookup is
    // spared for them.
    if (value.Kind != pvkTokens && value.Kind != pvkInherit)
      continue;
    if (value.Kind == pvkTokens && value.NeedsVariables)
      anyVar = true;
    if (IsCustomPropertyName(StringIdToName(id)))
      customs.push_back(id);
  }
  if (customs.empty() && !anyVar)
    return;
  std::sort(customs.begin(), customs.end());
  size_t budget = VellomaVarTokenBudget;
  // Custom properties that hold plain tokens stay as they are (and stay shared with
  // the rule that declared them); only "inherit" and var() need the steps below.
  bool customWork = false;
  for (int32_t id : customs) {
    const TVellomaPropertyValue& v = *FProperties.Find(id);
    if (v.Kind == pvkInherit || v.NeedsVariables)
      customWork = true;
  }
  // Must come before ResolvePending, whose lookup hands out a custom property's tokens without
  // checking whether they still contain var().
  if (customWork)
    SubstituteCustomProperties(customs, inherited, budget);
  ResolvePending(true, inherited, budget);
}

void TVellomaStyle::SubstituteCustomProperties(const std::vector<int32_t>& customs,
                                               const TVellomaCustomPropertySource* inherited, size_t& budget) {
  // "inherit" on a custom property takes the inherited value now.
  for (int32_t id : customs) {
    if (FProperties.Find(id)->Kind != pvkInherit)
      continue;
    // FindMutable detaches the value first, so a rule that shares this "inherit" still says
    // "inherit" for the next element.
    TVellomaPropertyValue& v = *FProperties.FindMutable(id);
    const TVellomaCssTokenList* from = inherited ? inherited->FindInheritedCustomProperty(id) : nullptr;
    TVellomaPropertyValue nv = TVellomaPropertyValue::MakeTokens({}, v.Important != 0, false);
    if (from)
      CloneTokens(*from, nv.Tokens);
    else
      nv.GuaranteedInvalid = 1;
    v = std::move(nv);
  }

  const std::unordered_set<int32_t> own(customs.begin(), customs.end());

  // Names referenced by var() anywhere in a value (fallbacks included).
  const std::function<void(const TVellomaCssTokenList&, std::vector<int32_t>&)> references =
      [&](const TVellomaCssTokenList& list, std::vector<int32_t>& out) {
        // The first identifier in var() is the name; leading whitespace is skipped and anything
        // else ends the search. The recursion then covers the fallback: var(--a, var(--b)) yields
        // --a and --b.
        for (const auto& t : list) {
          if (t.Kind == ctkFunctionBlock && SameTextAscii(t.Value, "var")) {
            for (const auto& a : t.Children)
              if (a.Kind == ctkIdent) {
                out.push_back(InternStringId(a.Value));
                break;
              } else if (a.Kind != ctkWhitespace) {
                break;
              }
          }
          if (!t.Children.empty())
            references(t.Children, out);
        }
      };

  // Tarjan's strongly connected components over the style's own custom properties,
  // iteratively (no recursion on author input).
  std::unordered_map<int32_t, std::vector<int32_t>> edges;
  for (int32_t id : customs) {
    std::vector<int32_t> refs;
    const TVellomaPropertyValue& v = *FProperties.Find(id);
    if (v.Kind == pvkTokens && v.NeedsVariables)
      references(v.Tokens, refs);
    // Only references to the style's own custom properties become edges. Inherited values arrive
    // already substituted and cannot be part of a cycle here.
    std::vector<int32_t> targets;
    for (int32_t r : refs)
      if (own.count(r))
        targets.push_back(r);
    edges[id] = std::move(targets);
  }
  std::unordered_map<int32_t, int32_t> index, low;
  std::unordered_map<int32_t, bool> onStack;
  std::vector<int32_t> stack;
  std::vector<int32_t> resolveOrder;  // reverse topological: dependencies first
  std::unordered_map<int32_t, bool> invalid;
  int32_t counter = 0;
  for (int32_t root : customs) {
    if (index.count(root))
      continue;
    // Frames: node and position in its edge list.
    std::vector<std::pair<int32_t, size_t>> frames{{root, 0}};
    index[root] = low[root] = counter++;
    stack.push_back(root);
    onStack[root] = true;
    while (!frames.empty()) {
      // These are references into the last frame. The push_back below may move the frames, so
      // neither name may be used after it in the same round; pos is advanced before for that
      // reason.
      auto& [node, pos] = frames.back();
      const auto& out = edges[node];
      if (pos < out.size()) {
        const int32_t next = out[pos++];
        if (!index.count(next)) {
          index[next] = low[next] = counter++;
          stack.push_back(next);
          onStack[next] = true;
          frames.push_back({next, 0});
        } else if (onStack[next]) {
          low[node] = std::min(low[node], index[next]);
        }
        continue;
      }
      // Copied because pop_back destroys the frame that node refers to.
      const int32_t done = node;
      frames.pop_back();
      if (!frames.empty())
        low[frames.back().first] = std::min(low[frames.back().first], low[done]);
      // The node is the root of its component. For --a: var(--b) and --b: var(--a), --a gets index
      // 0 and --b index 1; --b's low drops to 0, so nothing closes until --a, which pops both as
      // one cycle. Were --b plain, it would close first and be resolved before --a.
      if (low[done] == index[done]) {
        std::vector<int32_t> component;
        int32_t w = 0;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          component.push_back(w);
        } while (w != done);
        // A component of one is a cycle only if the property refers to itself, as in --a:
        // var(--a).
        const bool selfLoop = std::find(edges[done].begin(), edges[done].end(), done) != edges[done].end();
        const bool cycle = component.size() > 1 || selfLoop;
        for (int32_t c : component) {
          if (cycle)
            invalid[c] = true;
          resolveOrder.push_back(c);
        }
      }
    }
  }

  const TVellomaCustomPropertyLookup lookup = [this, inherited](int32_t id) -> const TVellomaCssTokenList* {
    const TVellomaPropertyValue* v = FProperties.Find(id);
    // The name test keeps var() from reading the waiting tokens of an ordinary property. A
    // property that is invalid or not yet resolved gives null instead of the inherited value.
    if (v && v->Kind == pvkTokens && IsCustomPropertyName(StringIdToName(id)))
      return (v->GuaranteedInvalid || v->NeedsVariables) ? nullptr : &v->Tokens;
    return inherited ? inherited->FindInheritedCustomProperty(id) : nullptr;
  };
  for (int32_t id : resolveOrder) {
    const TVellomaPropertyValue& current = *FProperties.Find(id);
    if (current.Kind != pvkTokens || !current.NeedsVariables)
      continue;
    TVellomaPropertyValue& v = *FProperties.FindMutable(id);
    // Members of a cycle are never substituted, so they spend no budget. The others find their own
    // dependencies finished, thanks to resolveOrder.
    if (invalid[id] || !SubstituteAllVars(v.Tokens, lookup, budget)) {
      v.Tokens.clear();
      v.GuaranteedInvalid = 1;
    }
    // Cleared on failure too: GuaranteedInvalid now carries the outcome, and a later pass will not
    // try again.
    v.NeedsVariables = 0;
  }
}

void TVellomaStyle::ResolveCalcValues(const TVellomaCalcMetrics& metrics) {
  bool any = false;
  for (const auto& entry : FProperties)
    if (entry.second.Kind == pvkTokens && entry.second.NeedsMetrics) {
      any = true;
      break;
    }
  if (!any)
    return;
  // Has to enclose ResolvePending, because the values are parsed again in there and pick up the
  // metrics through CurrentCalcMetrics.
  TCurrentMetricsScope scope(metrics);
  size_t budget = VellomaVarTokenBudget;
  // With variables false no var() is looked up or substituted, so the null source is never
  // consulted and the budget only satisfies the signature.
  ResolvePending(false, nullptr, budget);
}

} // namespace lorimand
