#include "Velloma/Css/Velloma.CssParser.h"

#include "Velloma/Base/Velloma.StringUtils.h"

namespace lorimand {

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

TVellomaCssToken CloneShallow(const TVellomaCssToken& t) {
  TVellomaCssToken c(t.Kind);
  c.Value = t.Value;
  c.Number = t.Number;
  c.NumberType = t.NumberType;
  c.IdFlag = t.IdFlag;
  c.Text = t.Text;
  return c;
}

// A declaration made of the component values tokens[first, last) (the first one
// its name): sets the name and the important flag and finds the value, leading and
// trailing whitespace and the important marker left out. False, with the name
// left empty, when no colon follows the name.
bool DeclarationBounds(const TVellomaCssTokenList& tokens, size_t first, size_t last, TVellomaCssRawDeclaration& d,
                       size_t& valueFirst, size_t& valueLast) {
  size_t i = first + 1;
  size_t end = last;
  while (i < end && tokens[i].Kind == ctkWhitespace)
    ++i;
  if (i >= end || tokens[i].Kind != ':')
    return false;
  d.Name = LowerCaseAscii(tokens[first].Value);
  ++i;
  const auto trim = [&] {
    while (i < end && tokens[i].Kind == ctkWhitespace)
      ++i;
    while (end > i && tokens[end - 1].Kind == ctkWhitespace)
      --end;
  };
  trim();
  if (end - i >= 2 && tokens[end - 1].Kind == ctkIdent && EqualsLowerCase(tokens[end - 1].Value, "important") &&
      tokens[end - 2].Kind == '!') {
    end -= 2;
    d.Important = 1;
    trim();
  }
  valueFirst = i;
  valueLast = end;
  return true;
}

// Tokens that open a block or a function when a component value is consumed.
bool OpensBlock(int32_t kind) { return kind == '(' || kind == '[' || kind == '{' || kind == ctkFunction; }

// Component values are gathered on one scratch stack per parse; a finished block
// or list takes its range off the top in one exactly sized move, so no child list
// grows piecemeal. A source may keep its look-ahead token in a slot on top of the
// stack (Reserved is then 1), so that taking it costs no move; the gathered items
// are those below that slot.
class TScratch {
public:
  TVellomaCssTokenList Stack;
  size_t Reserved = 0;

  TScratch() { Stack.reserve(64); }
  size_t Size() const { return Stack.size() - Reserved; }
  TVellomaCssToken& Item(size_t i) { return Stack[i]; }

  // Moves items [first, last) into a new list and drops every item from mark on.
  TVellomaCssTokenList TakeRange(size_t mark, size_t first, size_t last) {
    TVellomaCssTokenList out(std::make_move_iterator(Stack.begin() + static_cast<std::ptrdiff_t>(first)),
                             std::make_move_iterator(Stack.begin() + static_cast<std::ptrdiff_t>(last)));
    DropFrom(mark);
    return out;
  }
  TVellomaCssTokenList TakeFrom(size_t mark) { return TakeRange(mark, mark, Size()); }
  void DropFrom(size_t mark) {
    if (mark >= Size())
      return;
    if (Reserved)
      Stack[mark] = std::move(Stack.back());
    Stack.erase(Stack.begin() + static_cast<std::ptrdiff_t>(mark + Reserved), Stack.end());
  }
  // Adds an item of the given kind.
  void PushNew(int32_t kind) {
    if (!Reserved) {
      Stack.emplace_back(kind);
      return;
    }
    TVellomaCssToken ahead = std::move(Stack.back());
    Stack.back() = TVellomaCssToken(kind);
    Stack.push_back(std::move(ahead));
  }
  // Removes the last item and answers it.
  TVellomaCssToken PopItem() {
    TVellomaCssToken t = std::move(Stack[Size() - 1]);
    DropFrom(Size() - 1);
    return t;
  }
};

// Where component values come from: copies of a list the caller keeps, the tokens
// themselves moved out of a list the caller gives up, or tokens read straight from
// the text. Each one answers the next token (Peek), makes it the next item
// (TakeOnto), opens a block in its place (OpenBlock), or drops it (Skip).
class TCloneSource : public TScratch {
public:
  explicit TCloneSource(const TVellomaCssTokenList& list) : P(list) {}
  const TVellomaCssToken* Peek() const { return P.Peek(); }
  void TakeOnto() { Stack.push_back(CloneToken(*P.Next())); }
  void OpenBlock(int32_t kind) {
    Stack.emplace_back(kind);
    P.Next();
  }
  void Skip() { P.Next(); }
  bool TryDeclaration(TVellomaCssRawDeclaration&) { return false; }

private:
  TVellomaCssParser P;
};

class TMoveSource : public TScratch {
public:
  explicit TMoveSource(TVellomaCssTokenList& list) : L(list) {}
  const TVellomaCssToken* Peek() const { return I < L.size() ? &L[I] : nullptr; }
  void TakeOnto() { Stack.push_back(std::move(L[I++])); }
  void OpenBlock(int32_t kind) {
    Stack.emplace_back(kind);
    ++I;
  }
  void Skip() { ++I; }
  // In a list whose blocks are built already, the component values up to the next
  // ';' are the tokens themselves: a declaration takes its value from the list in
  // one move. False (nothing consumed) when there is a block still to build.
  bool TryDeclaration(TVellomaCssRawDeclaration& d) {
    size_t end = I;
    for (; end < L.size() && L[end].Kind != ';'; ++end)
      if (OpensBlock(L[end].Kind))
        return false;
    size_t first = 0, last = 0;
    if (DeclarationBounds(L, I, end, d, first, last))
      d.Value.assign(std::make_move_iterator(L.begin() + static_cast<std::ptrdiff_t>(first)),
                     std::make_move_iterator(L.begin() + static_cast<std::ptrdiff_t>(last)));
    I = end;
    return true;
  }

private:
  TVellomaCssTokenList& L;
  size_t I = 0;
};

// Tokens straight from the tokenizer: no token list is built. The look-ahead token
// is read into the reserved slot on top of the stack, where it stays when taken.
// Pointers from Peek last only until the next TakeOnto or OpenBlock.
class TStreamSource : public TScratch {
public:
  explicit TStreamSource(std::string_view text) : T(text) {
    Reserved = 1;
    Stack.emplace_back();
    T.ReadToken(Stack.back());
  }
  const TVellomaCssToken* Peek() const { return Stack.back().Kind == ctkEndOfInput ? nullptr : &Stack.back(); }
  void TakeOnto() {
    Stack.emplace_back();
    T.ReadToken(Stack.back());
  }
  void OpenBlock(int32_t kind) {
    Stack.back() = TVellomaCssToken(kind);
    TakeOnto();
  }
  void Skip() { T.ReadToken(Stack.back()); }
  bool TryDeclaration(TVellomaCssRawDeclaration&) { return false; }

private:
  TVellomaCssTokenizer T;
};

template <class Source>
void PushComponentValue(Source& p, int depth);

// Gathers the contents of the block at item index at, up to the closing kind
// (consumed) or the end of input, and hands them to the block as its children.
template <class Source>
void FillBlock(Source& p, size_t at, int32_t closing, int depth) {
  const size_t mark = at + 1;
  if (depth >= VellomaCssMaxNesting) {
    // Too deep: keep the rest of this block as flat tokens, still matching brackets
    // so the block ends where it would have ended. An empty bad-string marker in
    // front keeps the text as it was and makes the content fail every validity check.
    p.PushNew(ctkBadString);
    std::vector<int32_t> expected{closing};
    while (const TVellomaCssToken* t = p.Peek()) {
      if (t->Kind == expected.back()) {
        expected.pop_back();
        if (expected.empty()) {
          p.Skip();
          break;
        }
      } else if (const int32_t c = ClosingFor(t->Kind)) {
        expected.push_back(c);
      }
      p.TakeOnto();
    }
  } else {
    while (const TVellomaCssToken* t = p.Peek()) {
      if (t->Kind == closing) {
        p.Skip();
        break;
      }
      PushComponentValue(p, depth + 1);
    }
  }
  TVellomaCssTokenList children = p.TakeFrom(mark);
  p.Item(at).Children = std::move(children);
}

// Consumes one component value as the next item.
template <class Source>
void PushComponentValue(Source& p, int depth) {
  const int32_t kind = p.Peek()->Kind;
  const size_t at = p.Size();
  if (kind == '(' || kind == '[' || kind == '{') {
    p.OpenBlock(-(100 + kind));
    FillBlock(p, at, ClosingFor(kind), depth);
    return;
  }
  p.TakeOnto();
  if (kind == ctkFunction) {
    TVellomaCssToken& fn = p.Item(at);
    fn.Kind = ctkFunctionBlock;
    fn.Text.clear();
    FillBlock(p, at, ')', depth);
  }
}

// Consumes one component value and answers it.
template <class Source>
TVellomaCssToken PopComponentValue(Source& p, int depth) {
  PushComponentValue(p, depth);
  return p.PopItem();
}

template <class Source>
std::unique_ptr<TVellomaCssRawRule> ConsumeAtRule(Source& p) {
  auto rule = std::make_unique<TVellomaCssRawRule>();
  rule->IsAtRule = 1;
  rule->Name = p.Peek()->Value;
  p.Skip();
  const size_t mark = p.Size();
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == ';') {
      p.Skip();
      break;
    }
    if (t->Kind == '{' || t->Kind == ctkCurlyBlock) {
      rule->Block = PopComponentValue(p, 0);
      break;
    }
    PushComponentValue(p, 0);
  }
  rule->Prelude = p.TakeFrom(mark);
  return rule;
}

template <class Source>
std::unique_ptr<TVellomaCssRawRule> ConsumeQualifiedRule(Source& p) {
  const size_t mark = p.Size();
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == '{' || t->Kind == ctkCurlyBlock) {
      auto rule = std::make_unique<TVellomaCssRawRule>();
      rule->Block = PopComponentValue(p, 0);
      rule->Prelude = p.TakeFrom(mark);
      return rule;
    }
    PushComponentValue(p, 0);
  }
  p.DropFrom(mark);
  return nullptr;
}

// The component values of one declaration lie on the stack from mark on; they are
// taken off it whatever the outcome.
TVellomaCssRawDeclaration ConsumeDeclaration(TScratch& scratch, size_t mark) {
  TVellomaCssRawDeclaration d;
  size_t first = 0, last = 0;
  if (DeclarationBounds(scratch.Stack, mark, scratch.Size(), d, first, last))
    d.Value = scratch.TakeRange(mark, first, last);
  else
    scratch.DropFrom(mark);
  return d;
}

const TVellomaCssToken& Deref(const TVellomaCssToken& t) { return t; }
const TVellomaCssToken& Deref(const TVellomaCssToken* t) { return *t; }

template <class List>
std::vector<TVellomaCssTokenRefs> SplitByComma(const List& tokens) {
  std::vector<TVellomaCssTokenRefs> segments(1);
  for (const auto& item : tokens) {
    const TVellomaCssToken& t = Deref(item);
    if (t.Kind == ',')
      segments.emplace_back();
    else
      segments.back().push_back(const_cast<TVellomaCssToken*>(&t));
  }
  return segments;
}

template <class List>
bool ValidComponents(const List& list) {
  if (list.empty())
    return false;
  for (const auto& item : list) {
    const TVellomaCssToken& t = Deref(item);
    switch (t.Kind) {
    case ')':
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

} // namespace

TVellomaCssTokenList ParseTokens(std::string_view text, int flags, const TVellomaKeepWhitespace& keep) {
  TVellomaCssTokenList list;
  if (flags & cptBuildBlocks) {
    // Blocks are built as the text is read, without a flat token list first.
    TStreamSource p(text);
    while (p.Peek())
      PushComponentValue(p, 0);
    p.Stack.pop_back();  // the end-of-input look-ahead
    list = std::move(p.Stack);
  } else {
    list = Tokenize(text);
  }
  if (flags & cptRemoveWhitespace)
    RemoveWhitespace(list, keep);
  return list;
}

void BuildBlocks(TVellomaCssTokenList& list) {
  TMoveSource p(list);
  p.Stack.reserve(list.size());
  while (p.Peek())
    PushComponentValue(p, 0);
  list = std::move(p.Stack);
}

void RemoveWhitespace(TVellomaCssTokenList& list, const TVellomaKeepWhitespace& keep) {
  // Every whitespace token is judged with its neighbours in the list as it was (the
  // test sees the tokens themselves, in place); then the kept tokens are moved down
  // in one pass. The marks of a list of up to 64 tokens (nearly every value) live in
  // one word, so the common case allocates nothing.
  const size_t n = list.size();
  uint64_t smallMarks = 0;
  std::vector<bool> bigMarks;
  if (n > 64)
    bigMarks.assign(n, false);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    TVellomaCssToken& t = list[i];
    if (t.Kind == ctkWhitespace) {
      const TVellomaCssToken* before = i > 0 ? &list[i - 1] : nullptr;
      const TVellomaCssToken* after = i + 1 < n ? &list[i + 1] : nullptr;
      if (!(keep && keep(before, after))) {
        if (n > 64)
          bigMarks[i] = true;
        else
          smallMarks |= uint64_t{1} << i;
        any = true;
      }
    } else if (t.IsBlock()) {
      RemoveWhitespace(t.Children, keep);
    }
  }
  if (!any)
    return;
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (n > 64 ? bigMarks[i] : ((smallMarks >> i) & 1) != 0)
      continue;
    if (w != i)
      list[w] = std::move(list[i]);
    ++w;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(w), list.end());
}

namespace {

// The next rule of a rule list, or null at the end of input.
template <class Source>
std::unique_ptr<TVellomaCssRawRule> NextRule(Source& p, bool topLevel) {
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == ctkWhitespace) {
      p.Skip();
    } else if (t->Kind == ctkAtKeyword) {
      return ConsumeAtRule(p);
    } else if (topLevel && (t->Kind == ctkCDO || t->Kind == ctkCDC)) {
      p.Skip();
    } else if (auto rule = ConsumeQualifiedRule(p)) {
      return rule;
    }
  }
  return nullptr;
}

template <class Source>
TVellomaCssRawRuleList RuleList(Source& p, bool topLevel) {
  TVellomaCssRawRuleList rules;
  while (auto rule = NextRule(p, topLevel))
    rules.push_back(std::move(rule));
  return rules;
}

template <class Source>
void DeclarationList(Source& p, TVellomaCssRawDeclarationList& declarations, TVellomaCssRawRuleList& rules) {
  while (const TVellomaCssToken* t = p.Peek()) {
    if (t->Kind == ctkWhitespace || t->Kind == ';') {
      p.Skip();
    } else if (t->Kind == '&') {
      if (auto rule = ConsumeQualifiedRule(p))
        rules.push_back(std::move(rule));
    } else if (t->Kind == ctkIdent) {
      TVellomaCssRawDeclaration quick;
      if (p.TryDeclaration(quick)) {
        if (!quick.Name.empty())
          declarations.push_back(std::move(quick));
        continue;
      }
      const size_t mark = p.Size();
      while (const TVellomaCssToken* u = p.Peek()) {
        if (u->Kind == ';')
          break;
        PushComponentValue(p, 0);
      }
      TVellomaCssRawDeclaration d = ConsumeDeclaration(p, mark);
      if (!d.Name.empty())
        declarations.push_back(std::move(d));
    } else if (t->Kind == ctkAtKeyword) {
      rules.push_back(ConsumeAtRule(p));
    } else {
      const size_t mark = p.Size();
      while (const TVellomaCssToken* u = p.Peek()) {
        if (u->Kind == ';')
          break;
        PushComponentValue(p, 0);
      }
      p.DropFrom(mark);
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
  tokens.clear();
  return rules;
}

TVellomaCssRawRuleList ParseRuleList(std::string_view text, bool topLevel) {
  TStreamSource p(text);
  return RuleList(p, topLevel);
}

struct TVellomaCssRuleReader::TImpl {
  TStreamSource Source;
  bool TopLevel;
  TImpl(std::string_view text, bool topLevel) : Source(text), TopLevel(topLevel) {}
};

TVellomaCssRuleReader::TVellomaCssRuleReader(std::string_view text, bool topLevel)
    : FImpl(std::make_unique<TImpl>(text, topLevel)) {}
TVellomaCssRuleReader::~TVellomaCssRuleReader() = default;

std::unique_ptr<TVellomaCssRawRule> TVellomaCssRuleReader::Next() { return NextRule(FImpl->Source, FImpl->TopLevel); }

void ParseDeclarationList(std::string_view text, TVellomaCssRawDeclarationList& declarations,
                          TVellomaCssRawRuleList& rules) {
  TStreamSource p(text);
  DeclarationList(p, declarations, rules);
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

TVellomaCssToken* TokenAt(const TVellomaCssTokenList& list, std::ptrdiff_t index) {
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  if (index < 0)
    index += n;
  if (index < 0 || index >= n)
    return nullptr;
  return const_cast<TVellomaCssToken*>(&list[static_cast<size_t>(index)]);
}

void DeleteTokens(TVellomaCssTokenList& list, std::ptrdiff_t index, size_t count) {
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  if (index < 0)
    index += n;
  if (index < 0 || index >= n || count == 0)
    return;
  const size_t first = static_cast<size_t>(index);
  const size_t last = first + std::min(count, list.size() - first);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.begin() + static_cast<std::ptrdiff_t>(last));
}

void TrimWhitespaceTokens(TVellomaCssTokenList& list) {
  size_t lead = 0;
  while (lead < list.size() && list[lead].Kind == ctkWhitespace)
    ++lead;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(lead));
  while (!list.empty() && list.back().Kind == ctkWhitespace)
    list.pop_back();
}

bool SkipWhitespaceTokens(const TVellomaCssTokenList& list, size_t& index) {
  const size_t start = index;
  while (index < list.size() && list[index].Kind == ctkWhitespace)
    ++index;
  return index != start;
}

TVellomaCssToken CloneToken(const TVellomaCssToken& token) {
  TVellomaCssToken root = CloneShallow(token);
  // Iterative deep copy: pairs of (source, copy) whose children are still to copy.
  // Each child list is reserved in full before it is filled, so the copies'
  // addresses stay put while they wait here.
  std::vector<std::pair<const TVellomaCssToken*, TVellomaCssToken*>> pending{{&token, &root}};
  while (!pending.empty()) {
    auto [src, dst] = pending.back();
    pending.pop_back();
    dst->Children.reserve(src->Children.size());
    for (const auto& child : src->Children) {
      dst->Children.push_back(CloneShallow(child));
      if (!child.Children.empty())
        pending.emplace_back(&child, &dst->Children.back());
    }
  }
  return root;
}

void CloneTokens(const TVellomaCssTokenList& source, TVellomaCssTokenList& target) {
  target.reserve(target.size() + source.size());
  for (const auto& t : source)
    target.push_back(CloneToken(t));
}
void CloneTokens(const TVellomaCssTokenRefs& source, TVellomaCssTokenList& target) {
  for (const TVellomaCssToken* t : source)
    target.push_back(CloneToken(*t));
}

bool IsValidComponentList(const TVellomaCssTokenList& list) { return ValidComponents(list); }
bool IsValidComponentList(const TVellomaCssTokenRefs& list) { return ValidComponents(list); }

bool IsValidDeclarationValue(const TVellomaCssTokenList& list, size_t start) {
  if (start >= list.size())
    return false;
  for (size_t i = start; i < list.size(); ++i) {
    const TVellomaCssToken& t = list[i];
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
