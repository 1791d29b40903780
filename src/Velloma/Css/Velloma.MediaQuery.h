#pragma once
// Media queries (Media Queries Level 4): media types with not and only, conditions
// with and, or and not, features in boolean, plain, min-/max- and range forms, and
// general enclosed parts that evaluate to unknown, with three-valued logic. Query
// lists are parsed from the prelude of @media rules and from media attributes and
// evaluated against the media features the document gets from its container.
//
// Departures from Media Queries Level 4, deliberately kept:
// - viewport units in feature values are taken as pixels; em and rem count 16 px,
//   ex and ch 8 px, whatever the fonts;
// - the features known are width, height, aspect-ratio, orientation, resolution,
//   color, color-index, monochrome, device-width, device-height and
//   device-aspect-ratio; any other feature is unknown;
// - values compare with a tolerance of 0.00001 for =, <= and >=.
// Nothing raises: a query that does not parse becomes "not all".

#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Media types: position in "all;print;screen;tty;tv;projection;handheld;braille;
// embossed;aural;speech" plus 1; 0 for a name not in the list.
enum : int32_t { cmtUnknown = 0, cmtAll = 1, cmtPrint = 2, cmtScreen = 3 };

// Feature comparison operators.
enum : int32_t {
  cmoLessOrEqual = 1, cmoGreaterOrEqual = 2, cmoNotEqual = 3,
  cmoLess = 60, cmoEqual = 61, cmoGreater = 62,
};

// What evaluation reads: filled by the document from its container.
struct TVellomaMediaFeatures {
  int32_t MediaType = cmtScreen;
  float Width = 0, Height = 0;              // viewport, CSS pixels
  float DeviceWidth = 0, DeviceHeight = 0;  // screen, CSS pixels
  int32_t Color = 8;                        // bits per colour component, 0 for none
  int32_t ColorIndex = 0;
  int32_t Monochrome = 0;                   // bits per pixel of a monochrome device
  float Resolution = 96;                    // dots per inch
  friend bool operator==(const TVellomaMediaFeatures&, const TVellomaMediaFeatures&) = default;
};

// One entry of the feature table.
struct TMfInfo {
  uint8_t Type = 0;        // 0 range, 1 discrete
  uint8_t ValueType = 0;   // 0 length, 1 ratio, 2 resolution, 3 integer, 4 keyword
  std::vector<int32_t> Keywords;
  uint8_t Registered = 0;  // 0 in the answer for a name not in the table
};
enum : uint8_t { mftRange = 0, mftDiscrete = 1 };
enum : uint8_t { mfvLength = 0, mfvRatio = 1, mfvResolution = 2, mfvInteger = 3, mfvKeyword = 4 };

// The table entry of a feature name (lower case); Registered 0 when unknown.
const TMfInfo& MediaFeatureInfo(std::string_view name);

// Three-valued result of an evaluation.
enum class TVellomaMediaResult : uint8_t { False, True, Unknown };

class TVellomaMediaCondition;

class TVellomaMediaFeature {
public:
  std::string Name;         // lower case, without min- / max-
  int32_t NameId = -1;      // interned Name
  float Value1 = 0, Value2 = 0;
  int32_t Op1 = 0, Op2 = 0; // Op2 0: no second comparison
  TVellomaMediaResult Evaluate(const TVellomaMediaFeatures& f) const;
};

enum : uint8_t { mipFeature = 0, mipCondition = 1, mipGeneralEnclosed = 2 };

class TVellomaMediaInParens {
public:
  uint8_t Kind = mipGeneralEnclosed;
  std::unique_ptr<TVellomaMediaFeature> Feature;
  std::unique_ptr<TVellomaMediaCondition> Condition;
  TVellomaMediaResult Evaluate(const TVellomaMediaFeatures& f) const;
};

class TVellomaMediaCondition {
public:
  int32_t Kind = vsid_and;  // vsid_not, vsid_and or vsid_or
  std::vector<std::unique_ptr<TVellomaMediaInParens>> Parts;
  TVellomaMediaResult Evaluate(const TVellomaMediaFeatures& f) const;
};

class TVellomaMediaQuery {
public:
  uint8_t Not = 1;                // a query built without parsing is "not all"
  int32_t MediaType = cmtAll;
  std::unique_ptr<TVellomaMediaCondition> Condition;
  TVellomaMediaResult Evaluate(const TVellomaMediaFeatures& f) const;
};

class TVellomaMediaQueryList {
public:
  std::vector<std::unique_ptr<TVellomaMediaQuery>> Queries;  // empty: matches everything
  bool Matches(const TVellomaMediaFeatures& f) const;
};

// A media list set: every list must match. The style sheet owns the lists; a set made
// for a media attribute may own its lists until a style sheet takes them over.
class TVellomaMediaQueryListList {
public:
  std::vector<TVellomaMediaQueryList*> Lists;  // not owned (see OwnedLists)
  uint8_t Active = 0;                          // result of the last Evaluate

  // Adds a list the set does not own.
  void Add(TVellomaMediaQueryList* list);
  // Adds a list the set owns until ReleaseOwnedLists.
  void Add(std::unique_ptr<TVellomaMediaQueryList> list);
  // Hands the owned lists over (they stay in Lists).
  std::vector<std::unique_ptr<TVellomaMediaQueryList>> ReleaseOwnedLists();
  // Whether every list matches (a set without lists does), without caching.
  bool Matches(const TVellomaMediaFeatures& f) const;
  // Active := Matches; answers whether Active changed.
  bool Evaluate(const TVellomaMediaFeatures& f);
  bool IsActive() const { return Active != 0; }

private:
  std::vector<std::unique_ptr<TVellomaMediaQueryList>> FOwned;
};

// Parses a media query list from tokens (copied, never changed) or from text.
std::unique_ptr<TVellomaMediaQueryList> ParseMediaQueryList(const TVellomaCssTokenList& tokens);
std::unique_ptr<TVellomaMediaQueryList> ParseMediaQueryText(std::string_view text);

// Writes a query list back as text (normalised), for tests and diagnostics.
std::string MediaQueryListToText(const TVellomaMediaQueryList& list);

} // namespace lorimand
