#pragma once
// CSS parser: component values (blocks and functions with their contents as
// children), raw rules and raw declarations, after the consume algorithms of CSS
// Syntax Level 3, and the token-list utilities the value parsers use.
//
// Departures from CSS Syntax Level 3: a nested rule inside a declaration list is
// recognised only when it starts with '&' (other non-declaration content up to ';' is
// dropped); "!important" must be the last two tokens with nothing between '!' and
// "important"; declaration names (custom properties too) are lower-cased in ASCII;
// blocks and functions nest at most VellomaCssMaxNesting deep: deeper content is
// kept as flat tokens after an empty bad-string marker (so it round-trips as text
// but is never a valid value).
// Nothing raises.

#include "Velloma/Css/Velloma.CssTokenizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorimand {

inline constexpr int VellomaCssMaxNesting = 200;

// Flags of ParseTokens.
enum : int { cptBuildBlocks = 1, cptRemoveWhitespace = 2 };

// Decides whether a whitespace token stays, given its neighbours (either may be null).
using TVellomaKeepWhitespace = std::function<bool(const TVellomaCssToken* before, const TVellomaCssToken* after)>;

class TVellomaCssRawRule {
public:
  uint8_t IsAtRule = 0;
  std::string Name;               // at-keyword name as written; empty for qualified rules
  TVellomaCssTokenList Prelude;   // component values
  std::optional<TVellomaCssToken> Block;  // the {} block (kind ctkCurlyBlock), if any
};
using TVellomaCssRawRuleList = std::vector<std::unique_ptr<TVellomaCssRawRule>>;

struct TVellomaCssRawDeclaration {
  std::string Name;             // ASCII lower case; empty means invalid
  TVellomaCssTokenList Value;   // trimmed, without the important marker
  uint8_t Important = 0;
};
using TVellomaCssRawDeclarationList = std::vector<TVellomaCssRawDeclaration>;

// A cursor over a token list it does not own. Works on owning lists and on lists
// of references alike.
class TVellomaCssParser {
public:
  explicit TVellomaCssParser(const TVellomaCssTokenList& list);
  explicit TVellomaCssParser(const TVellomaCssTokenRefs& list);
  // The next token (advancing) or null at the end.
  const TVellomaCssToken* Next();
  const TVellomaCssToken* Peek() const;
  static int32_t KindOf(const TVellomaCssToken* t) { return t ? t->Kind : ctkEndOfInput; }
  static std::string NameOf(const TVellomaCssToken* t) { return t ? t->Value : std::string(); }
  size_t Index() const { return FIndex; }

private:
  const TVellomaCssToken* FOwned = nullptr;
  TVellomaCssToken* const* FRefs = nullptr;
  size_t FCount = 0;
  size_t FIndex = 0;
  const TVellomaCssToken* At(size_t i) const {
    if (i >= FCount)
      return nullptr;
    return FOwned ? &FOwned[i] : FRefs[i];
  }
};

// Tokenize, then with cptBuildBlocks BuildBlocks, then with cptRemoveWhitespace
// RemoveWhitespace (keep may be empty).
TVellomaCssTokenList ParseTokens(std::string_view text, int flags, const TVellomaKeepWhitespace& keep = {});
// The rule and declaration parsers copy the tokens they keep. The overloads taking
// an rvalue list move the tokens instead and leave the list empty (the faster way
// for a freshly tokenized text or a block the caller is done with).
TVellomaCssRawRuleList ParseRuleList(const TVellomaCssTokenList& tokens, bool topLevel);
TVellomaCssRawRuleList ParseRuleList(TVellomaCssTokenList&& tokens, bool topLevel);
void ParseDeclarationList(const TVellomaCssTokenList& tokens, TVellomaCssRawDeclarationList& declarations,
                          TVellomaCssRawRuleList& rules);
void ParseDeclarationList(TVellomaCssTokenList&& tokens, TVellomaCssRawDeclarationList& declarations,
                          TVellomaCssRawRuleList& rules);
// The same on CSS text, tokenized as the parse goes: the same result as parsing
// Tokenize(text), without building the whole token list first.
TVellomaCssRawRuleList ParseRuleList(std::string_view text, bool topLevel);
void ParseDeclarationList(std::string_view text, TVellomaCssRawDeclarationList& declarations,
                          TVellomaCssRawRuleList& rules);
// The rules of a CSS text one at a time, tokenized as they are read: the same rules
// as ParseRuleList(text), but a caller that is done with each rule before it asks for
// the next never holds the whole sheet's component values at once.
class TVellomaCssRuleReader {
public:
  TVellomaCssRuleReader(std::string_view text, bool topLevel);
  ~TVellomaCssRuleReader();
  TVellomaCssRuleReader(const TVellomaCssRuleReader&) = delete;
  TVellomaCssRuleReader& operator=(const TVellomaCssRuleReader&) = delete;
  // The next rule; null at the end of input (and on every call after it).
  std::unique_ptr<TVellomaCssRawRule> Next();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
// The tokens between top-level commas; segments refer to the input's tokens. Empty
// segments are kept: no comma gives one segment, an empty list one empty segment.
std::vector<TVellomaCssTokenRefs> SplitTokensByComma(const TVellomaCssTokenList& tokens);
std::vector<TVellomaCssTokenRefs> SplitTokensByComma(const TVellomaCssTokenRefs& tokens);

// Token-list utilities.
void BuildBlocks(TVellomaCssTokenList& list);
void RemoveWhitespace(TVellomaCssTokenList& list, const TVellomaKeepWhitespace& keep = {});
// A negative index counts from the end (-1 the last token); out of range gives null.
TVellomaCssToken* TokenAt(const TVellomaCssTokenList& list, std::ptrdiff_t index);
// A negative index counts from the end; the count is cut at the end of the list.
void DeleteTokens(TVellomaCssTokenList& list, std::ptrdiff_t index, size_t count);
void TrimWhitespaceTokens(TVellomaCssTokenList& list);
// Moves index over whitespace tokens; true when it moved.
bool SkipWhitespaceTokens(const TVellomaCssTokenList& list, size_t& index);
TVellomaCssToken CloneToken(const TVellomaCssToken& token);
void CloneTokens(const TVellomaCssTokenList& source, TVellomaCssTokenList& target);
void CloneTokens(const TVellomaCssTokenRefs& source, TVellomaCssTokenList& target);
bool IsValidComponentList(const TVellomaCssTokenList& list);
bool IsValidComponentList(const TVellomaCssTokenRefs& list);
bool IsValidDeclarationValue(const TVellomaCssTokenList& list, size_t start = 0);

} // namespace lorimand
