#pragma once
// Declared style: the values of one declaration block (one rule, one element's style
// attribute, presentational attributes turned into CSS, or the cascade's merge for
// one element), keyed by property id (an interned name, Velloma.StringId).
//
// A shorthand is never stored under its own id: its longhands are. A value that holds
// var(), or a calc() that needs font or viewport metrics, is kept as tokens until the
// element is known (SubstituteVariables, ResolveCalcValues). For a shorthand such a
// value becomes one pending marker on each longhand it sets, so a longhand declared
// after it still wins, exactly as if the shorthand had been expanded at once.
//
// Nothing here raises on bad CSS: a declaration that does not parse stores nothing
// and an earlier value stays.

#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Css/Velloma.CssTokenizer.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorimand {

enum TVellomaPropertyValueKind : uint8_t {
  pvkNone = 0,         // no value
  pvkInherit = 1,      // "inherit" (and "currentcolor" for color)
  pvkKeyword = 2,      // index into the property's keyword list, or an integer
  pvkIntegerList = 3,  // per-layer keyword indexes of the background longhands
  pvkLength = 4,
  pvkLengthList = 5,   // per-layer background positions, grid track lists
  pvkNumber = 6,
  pvkColor = 7,
  pvkString = 8,
  pvkStringList = 9,   // counter-reset, counter-increment
  pvkSizeList = 10,    // per-layer background sizes
  pvkTokens = 11,      // unresolved var()/calc(), custom properties, background-image layers
  pvkInitial = 12,     // "initial": the property's initial value, never the parent's
  pvkUnset = 13,       // "unset": the parent's value when the property inherits, else the initial one
};

// A shorthand (or a property stored under other ids) whose value waits for var() or
// metrics. Shared, unchanged, by the markers it left on its longhands.
struct TVellomaPendingShorthand {
  int32_t ShorthandId = 0;
  TVellomaCssTokenList Tokens;
  std::string BaseUrl;
  uint8_t Important = 0;
  uint8_t NeedsVariables = 0;
  uint8_t NeedsMetrics = 0;
  uint64_t Order = 0;  // declaration order, process-wide
};

struct TVellomaPropertyValue {
  TVellomaPropertyValueKind Kind = pvkNone;
  uint8_t Important = 0;
  uint8_t NeedsVariables = 0;  // pvkTokens: holds a var() still to substitute
  uint8_t NeedsMetrics = 0;    // pvkTokens: holds a calc() that needs metrics
  // Custom properties: invalid at computed-value time (a var() cycle or a var()
  // without value or fallback). Such a property hides an inherited value.
  uint8_t GuaranteedInvalid = 0;
  int32_t Keyword = 0;
  float Number = 0;
  TVellomaCssLength Length;
  TVellomaWebColor Color;
  std::string Text;
  std::vector<int32_t> IntegerList;
  std::vector<TVellomaCssLength> LengthList;
  std::vector<std::string> StringList;
  std::vector<TVellomaCssSize> SizeList;
  TVellomaCssTokenList Tokens;
  // Set on the longhands of a shorthand that waits for var() or metrics (Kind is
  // pvkTokens, Tokens empty).
  std::shared_ptr<const TVellomaPendingShorthand> Pending;

  TVellomaPropertyValue() = default;
  TVellomaPropertyValue(TVellomaPropertyValue&&) noexcept = default;
  TVellomaPropertyValue& operator=(TVellomaPropertyValue&&) noexcept = default;
  // Copies are explicit (Clone): token lists are deep.
  TVellomaPropertyValue(const TVellomaPropertyValue&) = delete;
  TVellomaPropertyValue& operator=(const TVellomaPropertyValue&) = delete;

  static TVellomaPropertyValue MakeNone();
  static TVellomaPropertyValue MakeInherit(bool important);
  static TVellomaPropertyValue MakeKeyword(int32_t index, bool important);
  static TVellomaPropertyValue MakeLength(const TVellomaCssLength& length, bool important);
  static TVellomaPropertyValue MakeNumber(float number, bool important);
  static TVellomaPropertyValue MakeColor(const TVellomaWebColor& colour, bool important);
  static TVellomaPropertyValue MakeString(std::string text, bool important);
  static TVellomaPropertyValue MakeIntegerList(std::vector<int32_t> list, bool important);
  static TVellomaPropertyValue MakeLengthList(std::vector<TVellomaCssLength> list, bool important);
  static TVellomaPropertyValue MakeStringList(std::vector<std::string> list, bool important);
  static TVellomaPropertyValue MakeSizeList(std::vector<TVellomaCssSize> list, bool important);
  static TVellomaPropertyValue MakeTokens(TVellomaCssTokenList tokens, bool important, bool needsVariables);

  TVellomaPropertyValue Clone() const;
};

// The values of one style by property id. A style holds a few tens of values and
// every element of a page has one, so they sit in one list searched in order (the
// ids apart, so that a search reads a few cache lines) rather than a node per value.
// Values are shared: the cascade hands an element the values of the rules it
// matched without copying them, and a shared value is copied before it is changed
// (FindMutable, Take). Order is not defined.
class TVellomaPropertyMap {
public:
  struct TEntry {
    int32_t first;
    const TVellomaPropertyValue& second;
  };
  class const_iterator {
  public:
    const_iterator(const TVellomaPropertyMap* map, size_t at) : FMap(map), FAt(at) {}
    TEntry operator*() const { return {FMap->FIds[FAt], *FMap->FValues[FAt]}; }
    const_iterator& operator++() {
      ++FAt;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return FAt == other.FAt; }
    bool operator!=(const const_iterator& other) const { return FAt != other.FAt; }

  private:
    const TVellomaPropertyMap* FMap;
    size_t FAt;
  };

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, FIds.size()}; }
  size_t size() const { return FIds.size(); }
  bool empty() const { return FIds.empty(); }
  void clear() {
    FIds.clear();
    FValues.clear();
    FPresent = {};
  }
  size_t count(int32_t id) const { return IndexOf(id) < FIds.size() ? 1 : 0; }

  // The value, or null when the id is absent.
  const TVellomaPropertyValue* Find(int32_t id) const {
    const size_t at = IndexOf(id);
    return at < FIds.size() ? FValues[at].get() : nullptr;
  }
  // The value to change in place (copied first when shared), or null when absent.
  TVellomaPropertyValue* FindMutable(int32_t id);
  // Stores the value under the id, replacing what was there.
  void Set(int32_t id, TVellomaPropertyValue value);
  // Stores another map's value under the id without copying it.
  void Share(int32_t id, const std::shared_ptr<TVellomaPropertyValue>& value);
  // Removes the value and answers it (a copy when it is shared); none when absent.
  TVellomaPropertyValue Take(int32_t id);
  bool Erase(int32_t id);

  // The same ids in the same order holding the very same value objects: two styles
  // built from the same rules and shared presentational values. Exact, never a
  // guess: values are not changed in place while shared.
  bool SameValues(const TVellomaPropertyMap& other) const { return FIds == other.FIds && FValues == other.FValues; }
  // A hash of the ids and value objects (equal for SameValues maps).
  uint64_t ValuesHash() const;
  // Every value is held by some other style too (a rule, the presentational values
  // or another element) and none waits for var() or metrics: another element may
  // then have the same values.
  bool AllValuesShared() const;

private:
  friend class TVellomaStyle;
  std::vector<int32_t> FIds;  // FIds[i] is the id of FValues[i]
  std::vector<std::shared_ptr<TVellomaPropertyValue>> FValues;
  // A filter over the ids stored (bit id mod 256): computing a style asks for every
  // property, and most are absent, so most searches end at one bit. A removed id may
  // leave its bit set; a set bit only means "search the list".
  std::array<uint64_t, 4> FPresent{};

  static constexpr uint64_t PresentBit(int32_t id) { return uint64_t{1} << (static_cast<uint32_t>(id) & 63); }
  static constexpr size_t PresentWord(int32_t id) { return (static_cast<uint32_t>(id) >> 6) & 3; }
  bool MaybePresent(int32_t id) const { return (FPresent[PresentWord(id)] & PresentBit(id)) != 0; }

  size_t IndexOf(int32_t id) const {
    const size_t n = FIds.size();
    if (!MaybePresent(id))
      return n;
    const int32_t* ids = FIds.data();
    for (size_t i = 0; i < n; ++i)
      if (ids[i] == id)
        return i;
    return n;
  }
  size_t Slot(int32_t id);  // the index of the id, appended (with no value) when absent
};

// Font and viewport metrics in px for the units calc() cannot know while parsing.
struct TVellomaCalcMetrics {
  float FontSize = 16;      // em
  float RootFontSize = 16;  // rem
  float XHeight = 8;        // ex
  float ZeroWidth = 8;      // ch
  float ViewportWidth = 0;
  float ViewportHeight = 0;
};

// Where var() finds the custom properties an element inherits: the document answers
// the computed value of the custom property on the element's parent (its own
// declared one, with var() already substituted, else the nearest ancestor's).
class TVellomaCustomPropertySource {
public:
  virtual ~TVellomaCustomPropertySource() = default;
  // Null when no ancestor has the property or its value is invalid.
  virtual const TVellomaCssTokenList* FindInheritedCustomProperty(int32_t id) const = 0;
};

class TVellomaStyle {
public:
  TVellomaStyle() = default;
  TVellomaStyle(const TVellomaStyle&) = delete;
  TVellomaStyle& operator=(const TVellomaStyle&) = delete;

  void Clear() { FProperties.clear(); }
  bool IsEmpty() const { return FProperties.empty(); }
  size_t Count() const { return FProperties.size(); }

  // A declaration list ("color: red; margin: 0") as in a style attribute.
  void AddStyleText(std::string_view text, std::string_view baseUrl);
  // The declarations of a block's contents (tokens as the parser builds them, with
  // functions and blocks as children; whitespace may be present). Nested rules are
  // ignored.
  void AddDeclarations(const TVellomaCssTokenList& tokens, std::string_view baseUrl);
  // Declarations already split by the parser (the rvalue form takes their tokens).
  void AddDeclarations(const TVellomaCssRawDeclarationList& declarations, std::string_view baseUrl);
  void AddDeclarations(TVellomaCssRawDeclarationList&& declarations, std::string_view baseUrl);
  // One property from its value text (presentational attributes, anonymous boxes).
  void AddPropertyText(int32_t id, std::string_view text, std::string_view baseUrl, bool important);
  // One declaration: the value tokens without whitespace tokens. The tokens stay the
  // caller's.
  void AddProperty(int32_t id, const TVellomaCssTokenList& tokens, std::string_view baseUrl, bool important);

  // The stored value, or a pvkNone value. Valid until the style changes.
  const TVellomaPropertyValue& GetProperty(int32_t id) const;
  bool HasProperty(int32_t id) const { return FProperties.count(id) != 0; }
  // Stores by the cascade rule within one block: an important value is replaced
  // only by an important one; otherwise the later value wins.
  void SetProperty(int32_t id, TVellomaPropertyValue value);
  void RemoveProperty(int32_t id) { FProperties.Erase(id); }
  // "inherit" for the id, or for every longhand of a shorthand.
  void SetInherit(int32_t id, bool important);
  // "initial" or "unset" (kind pvkInitial or pvkUnset) under the property, or under
  // every longhand a shorthand expands into.
  void SetCssWideKeyword(int32_t id, TVellomaPropertyValueKind kind, bool important);
  // Merges the other style's values (cloned) by the SetProperty rule.
  void Combine(const TVellomaStyle& other);

  // Substitutes var() in every value that holds one (custom properties first, with
  // their own cycles made invalid), and interprets the results again. Values that
  // stay unresolved are removed. inherited may be null (no ancestor).
  void SubstituteVariables(const TVellomaCustomPropertySource* inherited);
  // Interprets again the values whose calc() needs metrics, with these metrics.
  void ResolveCalcValues(const TVellomaCalcMetrics& metrics);

  // Every stored id and value (no defined order).
  const TVellomaPropertyMap& Properties() const { return FProperties; }

private:
  TVellomaPropertyMap FProperties;

  void ResolvePending(bool variables, const TVellomaCustomPropertySource* inherited, size_t& budget);
  // "inherit" and var() in the style's own custom properties (customs: their ids, sorted).
  void SubstituteCustomProperties(const std::vector<int32_t>& customs, const TVellomaCustomPropertySource* inherited,
                                  size_t& budget);
};

// The metrics that calc() uses while ResolveCalcValues runs; null otherwise.
const TVellomaCalcMetrics* CurrentCalcMetrics();

} // namespace lorimand
