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

#include "Velloma/Velloma.CssParser.h"
#include "Velloma/Velloma.CssTokenizer.h"
#include "Velloma/Velloma.Types.h"
#include "Velloma/Velloma.WebColor.h"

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
  void RemoveProperty(int32_t id) { FProperties.erase(id); }
  // "inherit" for the id, or for every longhand of a shorthand.
  void SetInherit(int32_t id, bool important);
  // Merges the other style's values (cloned) by the SetProperty rule.
  void Combine(const TVellomaStyle& other);

  // Substitutes var() in every value that holds one (custom properties first, with
  // their own cycles made invalid), and interprets the results again. Values that
  // stay unresolved are removed. inherited may be null (no ancestor).
  void SubstituteVariables(const TVellomaCustomPropertySource* inherited);
  // Interprets again the values whose calc() needs metrics, with these metrics.
  void ResolveCalcValues(const TVellomaCalcMetrics& metrics);

  // Every stored id and value (no defined order).
  const std::unordered_map<int32_t, TVellomaPropertyValue>& Properties() const { return FProperties; }

private:
  std::unordered_map<int32_t, TVellomaPropertyValue> FProperties;

  void ResolvePending(bool variables, const TVellomaCustomPropertySource* inherited, size_t& budget);
};

// The metrics that calc() uses while ResolveCalcValues runs; null otherwise.
const TVellomaCalcMetrics* CurrentCalcMetrics();

} // namespace lorimand
