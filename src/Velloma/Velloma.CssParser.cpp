/*
 * Groups a flat list of CSS tokens into nested blocks, and reads rules and declarations out of
 * such lists. The reading code is written once as templates over a source: TCloneSource copies
 * from a list the caller keeps, TMoveSource empties one the caller gives up. Rules and
 * declarations are assembled from ConsumeComponentValue, which takes one token or a whole
 * bracketed block, so separators inside a block do not end what surrounds it. The remaining
 * functions trim, split, copy and check the resulting lists.
 */
#include "Velloma/Velloma.CssParser.h"

#include "Velloma/Velloma.StringUtils.h"

namespace lorimand {

// Just the list's data pointer and size are kept, so the list must outlive the parser and must not
// change its size meanwhile.
TVellomaCssParser::TVellomaCssParser(const TVellomaCssTokenList& list)
    : FOwned(list.data()), FCount(list.size()) {}
TVellomaCssParser::TVellomaCssParser(const TVellomaCssTokenRefs& list) : FRefs(list.data()), FCount(list.size()) {}

const TVellomaCssToken* TVellomaCssParser::Next() {
  const TVellomaCssToken* t = At(FIndex);
  if (t)
    ++FIndex;
  return t;
}
const TVellomaCssToken* TVellomaCssParser::Peek() const { return At(FIndex); }

namespace {

int32_t ClosingFor(int32_t kind) {
  switch (kind) {
  case '(':
  case ctkFunction:
    return ')';
  case '[':
    return ']';
  case '{':
    return '}';
  default:
    return 0;
  }
}

// Children are left out and have to be filled in by CloneToken. A field added to the token has to
// be copied here too.
TVellomaCssTokenPtr CloneShallow(const TVellomaCssToken& t) {
  auto c = std::make_unique<TVellomaCssToken>(t.Kind);
  c->Value = t.Value;
  c->Number = t.Number;
  c->NumberType = t.NumberType;
  c->IdFlag = t.IdFlag;
  c->Text = t.Text;
  return c;
}

// Where component values come from: copies of a list the caller keeps, or the
// tokens themselves, moved out of a list the caller gives up.
class TCloneSource {
public:
  explicit TCloneSource(const TVellomaCssTokenList& list) : P(list) {}
  const TVellomaCssToken* Peek() const { return P.Peek(); }
  // Peek must have returned a token before this call, because the result of Next is dereferenced
  // unchecked.
  TVellomaCssTokenPtr Take() { return CloneToken(*P.Next()); }
  void Skip() { P.Next(); }

private:
  TVellomaCssParser P;
};

class TMoveSource {
public:
  explicit TMoveSource(TVellomaCssTokenList& list) : L(list) {}
  const TVellomaCssToken* Peek() const { return I < L.size() ? L[I].get() : nullptr; }
  TVellomaCssTokenPtr Take() { return std::move(L[I++]); }
  void Skip() { L[I++].reset(); }

private:
  TVellomaCssTokenList& L;
  size_t I = 0;
};

// Declared ahead because this function and ConsumeBlockContents call each other.
template <class Source>
TVellomaCssTokenPtr ConsumeComponentValue(Source& p, int depth);

// Appends component values until the closing kind (consumed) or the end of input.
template <class Source>
void ConsumeBlockContents(Source& p, TVellomaCssToken& block, int32_t closing, int depth) {
  if (depth >= VellomaCssMaxNesting) {
    // Too deep: keep the rest of this block as flat tokens, still matching brackets
    // so the block ends where it would have ended. An empty bad-string marker in
    // front keeps the text as it was and makes the content fail every validity check.
    block.Children.push_back(std::make_unique<TVellomaCssToken>(ctkBadString));
    std::vector<int32_t> expected{closing};
    while (const TVellomaCssToken* t = p.Peek()) {
      // Brackets closed on the way stay in the block as tokens; just the one that closes the block
      // itself is dropped. For a block ended by '}', the tokens "( ) }" add '(' and ')' and then
      // return.
      if (t->Kind == expected.back()) {
        expected.pop_back();
        if (expected.empty()) {
          p.Skip();
          return;
        }
      } else if (const int32_t c = ClosingFor(t->Kind)) {
        expected.push_back(c);
      }
      block.Children.push_back(p.Take());
    }
    return;
  }
  // Reaching the end of input closes the block as well, so an unclosed block keeps what was read.
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == closing) {
      p.Skip();
      return;
    }
    block.Children.push_back(ConsumeComponentValue(p, depth + 1));
  }
}

template <class Source>
TVellomaCssTokenPtr ConsumeComponentValue(Source& p, int depth) {
  const TVellomaCssToken* t = p.Peek();
  if (t->Kind == '(' || t->Kind == '[' || t->Kind == '{') {
    // The block's kind is computed from the bracket's character code: '{' is 123 and gives -223.
    // Both the kind and the closing bracket are read before Skip, which frees the token when the
    // source is a TMoveSource.
    auto block = std::make_unique<TVellomaCssToken>(-(100 + t->Kind));
    const int32_t closing = ClosingFor(t->Kind);
    p.Skip();
    ConsumeBlockContents(p, *block, closing, depth);
    return block;
  }
  if (t->Kind == ctkFunction) {
    // The token itself becomes the block, so the function's name stays in Value.
    TVellomaCssTokenPtr fn = p.Take();
    fn->Kind = ctkFunctionBlock;
    fn->Text.clear();
    ConsumeBlockContents(p, *fn, ')', depth);
    return fn;
  }
  // Blocks that are already built pass through here whole with their children. That is why the
  // rule readers test for ctkCurlyBlock as well as '{'.
  return p.Take();
}

// Ends at ';', after a curly block or at the end of input, and returns a rule in each case; Block
// stays unset unless a curly block was found.
template <class Source>
std::unique_ptr<TVellomaCssRawRule> ConsumeAtRule(Source& p) {
  auto rule = std::make_unique<TVellomaCssRawRule>();
  rule->IsAtRule = 1;
  // The name is copied before Skip, which may free the token.
  rule->Name = p.Peek()->Value;
  p.Skip();
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == ';') {
      p.Skip();
      return rule;
    }
    if (t->Kind == '{' || t->Kind == ctkCurlyBlock) {
      rule->Block = ConsumeComponentValue(p, 0);
      return rule;
    }
    rule->Prelude.push_back(ConsumeComponentValue(p, 0));
  }
  return rule;
}

// A rule without a block is no rule: at the end of input the result is null and the prelude read
// so far is lost. A ';' does not end the prelude.
template <class Source>
std::unique_ptr<TVellomaCssRawRule> ConsumeQualifiedRule(Source& p) {
  auto rule = std::make_unique<TVellomaCssRawRule>();
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == '{' || t->Kind == ctkCurlyBlock) {
      rule->Block = ConsumeComponentValue(p, 0);
      return rule;
    }
    rule->Prelude.push_back(ConsumeComponentValue(p, 0));
  }
  return nullptr;
}

// Needs a non-empty list that starts with the name; DeclarationList calls it with an identifier in
// front. The value tokens are moved out of the list. An empty name in the result tells the caller
// that the colon was missing.
TVellomaCssRawDeclaration ConsumeDeclaration(TVellomaCssTokenList& tokens) {
  TVellomaCssRawDeclaration d;
  d.Name = LowerCaseAscii(tokens[0]->Value);
  size_t i = 1;
  SkipWhitespaceTokens(tokens, i);
  if (i >= tokens.size() || tokens[i]->Kind != ':') {
    d.Name.clear();
    return d;
  }
  ++i;
  SkipWhitespaceTokens(tokens, i);
  for (; i < tokens.size(); ++i)
    d.Value.push_back(std::move(tokens[i]));
  TrimWhitespaceTokens(d.Value);
  const size_t n = d.Value.size();
  if (n >= 2 && d.Value[n - 1]->Kind == ctkIdent && EqualsLowerCase(d.Value[n - 1]->Value, "important") &&
      d.Value[n - 2]->Kind == '!') {
    // For "red !important" this leaves "red" and the blank that stood before the '!', so the value
    // is trimmed a second time.
    d.Value.resize(n - 2);
    d.Important = 1;
    TrimWhitespaceTokens(d.Value);
  }
  return d;
}

// Gives one segment more than there are commas, so "a,,b" has an empty middle one and an empty
// list gives one empty segment. The segments point to the caller's tokens and do not own them.
template <class List>
std::vector<TVellomaCssTokenRefs> SplitByComma(const List& tokens) {
  std::vector<TVellomaCssTokenRefs> segments(1);
  for (const auto& t : tokens) {
    if (t->Kind == ',')
      segments.emplace_back();
    else
      segments.back().push_back(&*t);
  }
  return segments;
}

template <class List>
bool ValidComponents(const List& list) {
  if (list.empty())
    return false;
  // BuildBlocks uses up the brackets that match, so in a list it has built, a closing bracket
  // found here is a stray one.
  for (const auto& t : list) {
    switch (t->Kind) {
    case ')':
    case ']':
    case '}':
    case ctkBadString:
    case ctkBadUrl:
      return false;
    default:
      break;
    }
    if (t->IsBlock() && !IsValidComponentList(t->Children))
      return false;
  }
  return true;
}

} // namespace

// Blocks are built before whitespace is removed, so that a blank is judged by its neighbours
// inside its own block.
TVellomaCssTokenList ParseTokens(std::string_view text, int flags, const TVellomaKeepWhitespace& keep) {
  TVellomaCssTokenList list = Tokenize(text);
  if (flags & cptBuildBlocks)
    BuildBlocks(list);
  if (flags & cptRemoveWhitespace)
    RemoveWhitespace(list, keep);
  return list;
}

// The tokens are moved, not copied, and the old list with its null slots is replaced at the end.
// Blocks built earlier are kept as they are.
void BuildBlocks(TVellomaCssTokenList& list) {
  TVellomaCssTokenList result;
  result.reserve(list.size());
  TMoveSource p(list);
  while (p.Peek())
    result.push_back(ConsumeComponentValue(p, 0));
  list = std::move(result);
}

void RemoveWhitespace(TVellomaCssTokenList& list, const TVellomaKeepWhitespace& keep) {
  // Every whitespace token is judged with its neighbours in the list as it was;
  // then the kept tokens are moved into a new list in one pass.
  std::vector<bool> drop(list.size(), false);
  bool any = false;
  for (size_t i = 0; i < list.size(); ++i) {
    TVellomaCssToken* t = list[i].get();
    if (t->Kind == ctkWhitespace) {
      // At either end of a list, and so at the edges of a block, the neighbour is null, and keep
      // has to accept that. Without a keep function every whitespace token goes.
      const TVellomaCssToken* before = i > 0 ? list[i - 1].get() : nullptr;
      const TVellomaCssToken* after = i + 1 < list.size() ? list[i + 1].get() : nullptr;
      if (!(keep && keep(before, after)))
        drop[i] = any = true;
    } else if (t->IsBlock()) {
      RemoveWhitespace(t->Children, keep);
    }
  }
  if (!any)
    return;
  TVellomaCssTokenList kept;
  kept.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i)
    if (!drop[i])
      kept.push_back(std::move(list[i]));
  list = std::move(kept);  // the dropped tokens are freed with the old list
}

namespace {

template <class Source>
TVellomaCssRawRuleList RuleList(Source& p, bool topLevel) {
  TVellomaCssRawRuleList rules;
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == ctkWhitespace) {
      p.Skip();
    } else if (t->Kind == ctkAtKeyword) {
      rules.push_back(ConsumeAtRule(p));
    } else if (topLevel && (t->Kind == ctkCDO || t->Kind == ctkCDC)) {
      // Null is returned at the end of input alone, so a failed rule also ends this loop.
      p.Skip();
    } else if (auto rule = ConsumeQualifiedRule(p)) {
      rules.push_back(std::move(rule));
    }
  }
  return rules;
}

// The first token decides: '&' starts a nested rule, an identifier a declaration, an at-keyword an
// at-rule. "color: red; &:hover { color: blue }" adds one declaration and one rule. Both lists are
// appended to, not cleared.
template <class Source>
void DeclarationList(Source& p, TVellomaCssRawDeclarationList& declarations, TVellomaCssRawRuleList& rules) {
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == ctkWhitespace || t->Kind == ';') {
      p.Skip();
    } else if (t->Kind == '&') {
      if (auto rule = ConsumeQualifiedRule(p))
        rules.push_back(std::move(rule));
    } else if (t->Kind == ctkIdent) {
      TVellomaCssTokenList collected;
      while (const TVellomaCssToken* u = p.Peek()) {
        if (u->Kind == ';')
          break;
        collected.push_back(ConsumeComponentValue(p, 0));
      }
      TVellomaCssRawDeclaration d = ConsumeDeclaration(collected);
      if (!d.Name.empty())
        declarations.push_back(std::move(d));
    } else if (t->Kind == ctkAtKeyword) {
      rules.push_back(ConsumeAtRule(p));
    } else {
      // Anything else is thrown away up to the next ';', so that the declaration after it can
      // still be read.
      while (const TVellomaCssToken* u = p.Peek()) {
        if (u->Kind == ';')
          break;
        ConsumeComponentValue(p, 0);
      }
    }
  }
}

} // namespace

TVellomaCssRawRuleList ParseRuleList(const TVellomaCssTokenList& tokens, bool topLevel) {
  TCloneSource p(tokens);
  return RuleList(p, topLevel);
}

TVellomaCssRawRuleList ParseRuleList(TVellomaCssTokenList&& tokens, bool topLevel) {
  TMoveSource p(tokens);
  TVellomaCssRawRuleList rules = RuleList(p, topLevel);
  // The list holds null pointers by now, so it is emptied rather than left to the caller in that
  // state.
  tokens.clear();
  return rules;
}

void ParseDeclarationList(const TVellomaCssTokenList& tokens, TVellomaCssRawDeclarationList& declarations,
                          TVellomaCssRawRuleList& rules) {
  TCloneSource p(tokens);
  DeclarationList(p, declarations, rules);
}

void ParseDeclarationList(TVellomaCssTokenList&& tokens, TVellomaCssRawDeclarationList& declarations,
                          TVellomaCssRawRuleList& rules) {
  TMoveSource p(tokens);
  DeclarationList(p, declarations, rules);
  tokens.clear();
}

std::vector<TVellomaCssTokenRefs> SplitTokensByComma(const TVellomaCssTokenList& tokens) { return SplitByComma(tokens); }
std::vector<TVellomaCssTokenRefs> SplitTokensByComma(const TVellomaCssTokenRefs& tokens) { return SplitByComma(tokens); }

// A negative index counts from the end: in a list of three, -1 is the last token and -4 gives
// null.
TVellomaCssToken* TokenAt(const TVellomaCssTokenList& list, std::ptrdiff_t index) {
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  if (index < 0)
    index += n;
  if (index < 0 || index >= n)
    return nullptr;
  return list[static_cast<size_t>(index)].get();
}

void DeleteTokens(TVellomaCssTokenList& list, std::ptrdiff_t index, size_t count) {
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  if (index < 0)
    index += n;
  if (index < 0 || index >= n || count == 0)
    return;
  const size_t first = static_cast<size_t>(index);
  // Comparing with the tokens left, instead of adding first, keeps a very large count from
  // overflowing. With five tokens, index -2 and count 10 remove the last two.
  const size_t last = first + std::min(count, list.size() - first);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.begin() + static_cast<std::ptrdiff_t>(last));
}

void TrimWhitespaceTokens(TVellomaCssTokenList& list) {
  size_t lead = 0;
  while (lead < list.size() && list[lead]->Kind == ctkWhitespace)
    ++lead;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(lead));
  while (!list.empty() && list.back()->Kind == ctkWhitespace)
    list.pop_back();
}

// Tells whether index moved; it may end at the list's size, so callers check it before use.
bool SkipWhitespaceTokens(const TVellomaCssTokenList& list, size_t& index) {
  const size_t start = index;
  while (index < list.size() && list[index]->Kind == ctkWhitespace)
    ++index;
  return index != start;
}

TVellomaCssTokenPtr CloneToken(const TVellomaCssToken& token) {
  TVellomaCssTokenPtr root = CloneShallow(token);
  // Iterative deep copy: pairs of (source, copy) whose children are still to copy.
  std::vector<std::pair<const TVellomaCssToken*, TVellomaCssToken*>> pending{{&token, root.get()}};
  while (!pending.empty()) {
    auto [src, dst] = pending.back();
    pending.pop_back();
    dst->Children.reserve(src->Children.size());
    for (const auto& child : src->Children) {
      dst->Children.push_back(CloneShallow(*child));
      if (!child->Children.empty())
        pending.emplace_back(child.get(), dst->Children.back().get());
    }
  }
  return root;
}

// Adds to what target already holds. It must be a different list from source, which would
// otherwise grow while it is walked.
void CloneTokens(const TVellomaCssTokenList& source, TVellomaCssTokenList& target) {
  for (const auto& t : source)
    target.push_back(CloneToken(*t));
}
void CloneTokens(const TVellomaCssTokenRefs& source, TVellomaCssTokenList& target) {
  for (const TVellomaCssToken* t : source)
    target.push_back(CloneToken(*t));
}

bool IsValidComponentList(const TVellomaCssTokenList& list) { return ValidComponents(list); }
bool IsValidComponentList(const TVellomaCssTokenRefs& list) { return ValidComponents(list); }

// Stricter than IsValidComponentList at the top level, where '!' and ';' are refused too; inside
// blocks both are allowed. A start at or past the end counts as an empty value and fails.
bool IsValidDeclarationValue(const TVellomaCssTokenList& list, size_t start) {
  if (start >= list.size())
    return false;
  for (size_t i = start; i < list.size(); ++i) {
    const TVellomaCssToken& t = *list[i];
    switch (t.Kind) {
    case '!':
    case ')':
    case ';':
    case ']':
    case '}':
    case ctkBadString:
    case ctkBadUrl:
      return false;
    default:
      break;
    }
    if (t.IsBlock() && !IsValidComponentList(t.Children))
      return false;
  }
  return true;
}

} // namespace lorimand
