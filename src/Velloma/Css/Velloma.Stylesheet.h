#pragma once
// A style sheet: the parsed rules of one origin of style. Style rules become
// selectors that share one declared style; @media rules nest their rules under media
// query lists (all enclosing lists must match); @import brings other sheets (below);
// every other at-rule is left out with its block. After parsing, SortSelectors puts the selectors in cascade order
// (specificity, then source order) and indexes them by their rightmost compound, so
// that an element is only matched against the selectors that can match it.
//
// Calling order: ParseCss for each text of the sheet, SortSelectors,
// UpdateMediaQueries; when the media features change, MediaChanged tells whether
// styles must be computed again, after which UpdateMediaQueries runs again.
// @import rules at the head of a text are followed through the container given with
// SetContainer (none: they are left out): the imported text is fetched by its URL
// against the importing text's base URL, and its rules are added in place of the
// @import, under the import's media list. A sheet that imports itself (directly or
// through others), chains deeper than VellomaMaxImportDepth and more than
// VellomaMaxImports fetches for one text are left out, as are sheets that cannot be
// fetched; imports into a layer or under supports() are left out like @layer and
// @supports blocks.
// Texts are read rule by rule: each rule is interpreted and freed before the next one
// is read. Nothing raises for bad CSS: invalid rules are skipped.

#include "Velloma/Css/Velloma.CssSelector.h"
#include "Velloma/Css/Velloma.MediaQuery.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorimand {

class TVellomaContainer;
class TVellomaStyle;

inline constexpr size_t VellomaMaxImportDepth = 16;
inline constexpr int VellomaMaxImports = 256;

using TVellomaSelectorRefs = std::vector<TVellomaCssSelector*>;

class TVellomaStylesheet {
public:
  TVellomaStylesheet();
  ~TVellomaStylesheet();
  TVellomaStylesheet(const TVellomaStylesheet&) = delete;
  TVellomaStylesheet& operator=(const TVellomaStylesheet&) = delete;

  // Where @import rules are fetched from (not owned; null: imports are left out).
  void SetContainer(TVellomaContainer* container) { FContainer = container; }
  TVellomaContainer* Container() const { return FContainer; }

  // Adds the rules of a text. media is a set the sheet holds already (see
  // AdoptMediaSet), or null; with a set the sheet does not hold nothing is added.
  // The document passes topLevel true.
  void ParseCss(std::string_view text, std::string_view baseUrl, int quirks,
                TVellomaMediaQueryListList* media = nullptr, bool topLevel = true);
  // The same for the media attribute of the element that brought the text: the sheet
  // takes the set and the lists it owns.
  void ParseCss(std::string_view text, std::string_view baseUrl, int quirks,
                std::unique_ptr<TVellomaMediaQueryListList> media, bool topLevel = true);
  // Adds the rules of a token list (the tokens stay the caller's).
  void AddRules(const TVellomaCssTokenList& tokens, std::string_view baseUrl, int quirks,
                TVellomaMediaQueryListList* media, bool topLevel);
  // Takes over a media list set and the lists it owns; answers the set.
  TVellomaMediaQueryListList* AdoptMediaSet(std::unique_ptr<TVellomaMediaQueryListList> media);

  // Cascade order (specificity, then order, ascending; a stable sort), then BuildIndex.
  void SortSelectors();
  void BuildIndex();
  bool IsIndexed() const { return FIndexed; }

  // The index buckets, in cascade order; null when there is none (or no index).
  const TVellomaSelectorRefs* SelectorsForTag(int32_t id) const;
  const TVellomaSelectorRefs* SelectorsForClass(int32_t id) const;
  const TVellomaSelectorRefs* SelectorsForId(int32_t id) const;
  const TVellomaSelectorRefs* UniversalSelectors() const;

  // The selectors that can match an element with this tag, these class ids and this
  // id (-1 for none), from the index, in cascade order and each once. out is cleared
  // first. Needs the index.
  void CollectCandidates(int32_t tagId, std::span<const int32_t> classIds, int32_t idId,
                         TVellomaSelectorRefs& out) const;

  // Evaluates every media list set (each caches whether it is active).
  void UpdateMediaQueries(const TVellomaMediaFeatures& features);
  // Whether any media list set answers differently for the two feature records. The
  // cached answers are not touched.
  bool MediaChanged(const TVellomaMediaFeatures& oldFeatures, const TVellomaMediaFeatures& newFeatures) const;

  const TVellomaCssSelectorList& Selectors() const { return FSelectors; }
  const std::vector<std::unique_ptr<TVellomaStyle>>& Styles() const { return FStyles; }
  const std::vector<std::unique_ptr<TVellomaMediaQueryListList>>& MediaSets() const { return FMediaSets; }
  size_t MediaListCount() const { return FMediaLists.size(); }
  int32_t NextOrder() const { return FNextOrder; }

private:
  // Declaration order matters for destruction: the index refers to the selectors,
  // the selectors to the styles and media sets, the sets to the lists.
  std::vector<std::unique_ptr<TVellomaMediaQueryList>> FMediaLists;
  std::vector<std::unique_ptr<TVellomaMediaQueryListList>> FMediaSets;
  std::vector<std::unique_ptr<TVellomaStyle>> FStyles;
  TVellomaCssSelectorList FSelectors;
  int32_t FNextOrder = 0;
  std::unordered_map<int32_t, TVellomaSelectorRefs> FTagIndex, FClassIndex, FIdIndex;
  TVellomaSelectorRefs FUniversal;
  bool FIndexed = false;
  TVellomaContainer* FContainer = nullptr;

  // The imports being followed for one text: the chain of sheets open (for cycles)
  // and the number fetched so far.
  struct TImportState {
    std::vector<std::string> Chain;
    int Count = 0;
  };

  void ParseText(std::string_view text, std::string_view baseUrl, int quirks, TVellomaMediaQueryListList* media,
                 bool topLevel, TImportState& imports);
  void AddTopLevelRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                       TVellomaMediaQueryListList* media, bool& importsAllowed, TImportState& imports);
  void AddImportRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks,
                     TVellomaMediaQueryListList* parent, TImportState& imports);
  void AddAtRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks, TVellomaMediaQueryListList* media);
  void AddRuleList(TVellomaCssRawRuleList& rules, std::string_view baseUrl, int quirks,
                   TVellomaMediaQueryListList* media);
  // False when the rule's selector list is invalid (nothing added).
  bool AddStyleRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks, TVellomaMediaQueryListList* media);
  void AddMediaRule(TVellomaCssRawRule& rule, std::string_view baseUrl, int quirks, TVellomaMediaQueryListList* parent);
  bool HoldsMediaSet(const TVellomaMediaQueryListList* media) const;
};

} // namespace lorimand
