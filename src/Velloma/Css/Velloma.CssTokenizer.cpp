/*
 * Splits CSS text into a flat run of tokens and writes tokens, nested blocks included, back out as
 * text. The constructor keeps a normalised copy of the input with zero bytes behind it, so a 0
 * seen by a scanner means the end. ReadToken skips comments, consumes one code point and picks a
 * scanner from it and a short lookahead, often stepping back first so the scanner sees the token
 * whole. Scanners share the position FPos and fill Kind, Value and Number; ReadToken then cuts
 * Text from the input they covered. Tokenize repeats this until the end.
 */
#include "Velloma/Css/Velloma.CssTokenizer.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <charconv>
#include <cfloat>
#include <cmath>

namespace lorimand {

namespace {

// Zero bytes kept behind the text. Scanners look up to two bytes past the current one without a
// bounds check, and loops such as the digit runs in ConsumeNumeric stop on the zero.
constexpr size_t Padding = 4;

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(uint32_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t HexValue(uint32_t c) {
  if (IsDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}
// Carriage return and form feed are absent because Preprocess has already turned both into a
// newline.
bool IsWhitespace(uint32_t c) { return c == '\t' || c == '\n' || c == ' '; }
// Must accept the same ASCII characters as IsCssNameCodePoint: ConsumeName uses this test on its
// fast path and the code-point test on its slow one.
bool IsAsciiNameByte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-';
}
bool IsNonPrintable(uint32_t c) { return c < 9 || c == 11 || (c >= 14 && c <= 31) || c == 127; }

// Folds CR, FF and CR LF into one newline each and replaces NUL with U+FFFD, so "a\r\nb\fc"
// becomes "a\nb\nc". Later code depends on both: newline is the one line end it tests for, and 0
// is free to mean end of input.
std::string Preprocess(std::string_view text) {
  bool clean = true;
  for (const char c : text)
    if (c == '\0' || c == '\r' || c == '\f') {
      clean = false;
      break;
    }
  std::string out;
  out.reserve(text.size() + 8);  // room for the padding too
  if (clean)
    return out.assign(text);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else if (c == '\f') {
      out += '\n';
    } else if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Converts the number text per the engine's single-precision rules.
float ConvertNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // A zero mantissa has to be known before the exponent is judged, or 0e99 would be taken for a
  // huge number.
  bool anyNonZero = false;
  size_t integerDigits = 0;  // integer digits after leading zeros
  bool leading = true;
  for (; i < text.size() && (IsDigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      leading = false;  // past the integer part
      continue;
    }
    if (text[i] != '0')
      anyNonZero = true;
    // Counts digits before the point from the first nonzero one: 2 for "0012.5", 0 for "0.05". It
    // is needed when the parse below goes out of range.
    if (leading && anyNonZero)
      ++integerDigits;
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      ++i;
    }
    for (; i < text.size() && IsDigit(static_cast<unsigned char>(text[i])); ++i) {
      if (exponent < 100000)  // saturate; only the comparison with 38 matters beyond this
        exponent = exponent * 10 + (text[i] - '0');
    }
    if (expNegative)
      exponent = -exponent;
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (!anyNonZero)
    return negative ? -0.0f : 0.0f;
  // The exponent is judged as written, whatever the mantissa: 0.001e39 gives 3.4e38, and 1000e-39
  // gives zero by the next test.
  if (exponent > 38)
    return sign * 3.4e38f;
  if (exponent < -38)
    return negative ? -0.0f : 0.0f;
  std::string_view digits = text;
  // A plus is cut off but a minus stays, so d comes back already signed and the final return
  // applies no sign.
  if (!digits.empty() && digits[0] == '+')
    digits.remove_prefix(1);
  double d = 0;
  const auto r = ParseDouble(digits.data(), digits.data() + digits.size(), d);
  // The error code does not tell too large from too small. Nonzero integer digits mean overflow,
  // so a 400-digit integer becomes infinite and is clamped below; without them the value is a tiny
  // fraction and becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    d = integerDigits > 0 ? HUGE_VAL : 0.0;
    if (negative)
      d = -d;
  } else if (r.ec != std::errc()) {
    d = 0;
  }
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, is
  // clamped too.
  if (!(std::fabs(d) <= FLT_MAX))
    return sign * FLT_MAX;
  return static_cast<float>(d);
}

// This pair of overloads lets ListText serve lists of tokens and lists of token pointers alike.
void AppendText(std::string& out, const TVellomaCssToken& t, bool spaced) { t.AppendText(out, spaced); }
void AppendText(std::string& out, const TVellomaCssToken* t, bool spaced) { t->AppendText(out, spaced); }

template <class List>
std::string ListText(const List& list, size_t start, std::ptrdiff_t count, bool spaced) {
  std::string out;
  if (start >= list.size())
    return out;
  // A negative count means up to the end. The count is compared with what remains rather than
  // added first, so a huge count cannot overflow: with 5 tokens, start 3 and count 10, end stays
  // 5.
  size_t end = list.size();
  if (count >= 0 && static_cast<size_t>(count) < end - start)
    end = start + static_cast<size_t>(count);
  for (size_t i = start; i < end; ++i) {
    AppendText(out, list[i], spaced);
    if (spaced && i + 1 < end)
      out += ' ';
  }
  return out;
}

} // namespace

bool IsCssNameStartCodePoint(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsCssNameCodePoint(uint32_t c) { return IsCssNameStartCodePoint(c) || IsDigit(c) || c == '-'; }

namespace {
// How many token destructors are running on this thread, one inside another.
thread_local int DestroyDepth = 0;
constexpr int MaxDestroyRecursion = 64;
} // namespace

// Children are freed by recursion down to a fixed depth; a deeper tree is taken apart
// from there without recursing once per level on the stack: every child list is
// moved out of its token before the token dies, so each token is destroyed with no
// children left.
void TVellomaCssToken::ReleaseChildren() {
  if (DestroyDepth < MaxDestroyRecursion) {
    ++DestroyDepth;
    Children.clear();
    --DestroyDepth;
    return;
  }
  // DestroyDepth is already at the limit here. The loop keeps the remaining levels on the heap,
  // and each list dies at the end of its round holding childless tokens.
  std::vector<TVellomaCssTokenList> pending;
  pending.push_back(std::move(Children));
  while (!pending.empty()) {
    TVellomaCssTokenList list = std::move(pending.back());
    pending.pop_back();
    for (auto& c : list)
      if (!c.Children.empty())
        pending.push_back(std::move(c.Children));
  }
}

// Identifiers match without regard to ASCII case, so they are lowered; names starting with "--"
// are custom properties, which CSS treats as case-sensitive, and keep their spelling.
std::string TVellomaCssToken::IdentValue() const {
  if (Kind == ctkIdent && !(Value.size() >= 2 && Value[0] == '-' && Value[1] == '-'))
    return LowerCaseAscii(Value);
  return Value;
}

std::string TVellomaCssToken::ToText(bool spaced) const {
  std::string out;
  AppendText(out, spaced);
  return out;
}

// Plain tokens repeat their source text. Blocks are rebuilt from their children, and a function's
// name comes from Value, where escapes are already decoded. The spaced flag passes down to nested
// blocks and puts one space between siblings.
void TVellomaCssToken::AppendText(std::string& out, bool spaced) const {
  char open = 0, close = 0;
  switch (Kind) {
  case ctkFunctionBlock: close = ')'; break;
  case ctkParenBlock: open = '('; close = ')'; break;
  case ctkSquareBlock: open = '['; close = ']'; break;
  case ctkCurlyBlock: open = '{'; close = '}'; break;
  default: out += Text; return;
  }
  if (Kind == ctkFunctionBlock) {
    out.append(Value);
    out.push_back('(');
  } else {
    out.push_back(open);
  }
  for (size_t i = 0; i < Children.size(); ++i) {
    if (spaced && i > 0)
      out.push_back(' ');
    Children[i].AppendText(out, spaced);
  }
  out.push_back(close);
}

std::string TokensToText(const TVellomaCssTokenList& list, size_t start, std::ptrdiff_t count, bool spaced) {
  return ListText(list, start, count, spaced);
}
std::string TokensToText(const TVellomaCssTokenRefs& list, size_t start, std::ptrdiff_t count, bool spaced) {
  return ListText(list, start, count, spaced);
}

TVellomaCssTokenizer::TVellomaCssTokenizer(std::string_view text) : FText(Preprocess(text)) {
  // The length has to be taken before the padding goes on, or the zero bytes would count as input.
  FLength = FText.size();
  FText.append(Padding, '\0');
}

// Malformed UTF-8 (an overlong form, a sequence cut short) can decode to a value
// below 0x80, even 0; such a value would make the byte-wise scanners and the
// code-point view disagree, so it becomes U+FFFD.
uint32_t TVellomaCssTokenizer::DecodeAt(size_t& pos) const {
  const size_t start = pos;
  const uint32_t c = Utf8NextCodePoint(Input(), pos);
  // The pos > start test leaves a read that consumed nothing alone, so the 0 that marks the end is
  // not turned into U+FFFD.
  return (c < 0x80 && pos > start && static_cast<unsigned char>(FText[start]) >= 0x80) ? 0xFFFD : c;
}

// Remembers where the code point began and what it was, which is all Reconsume needs to undo it.
uint32_t TVellomaCssTokenizer::Consume() {
  FLastStart = FPos;
  if (FPos < FLength && Byte() < 0x80) {
    FLast = Byte();
    ++FPos;
  } else {
    FLast = DecodeAt(FPos);
  }
  return FLast;
}

// Undoes one Consume, the latest; a second call goes no further back. ConsumeEscape consumes as
// well, so after it the character before the escape is out of reach. At the end of input nothing
// was consumed and the position stays.
void TVellomaCssTokenizer::Reconsume() {
  if (FLast != 0)
    FPos = FLastStart;
}

void TVellomaCssTokenizer::PeekCodePoints(uint32_t* out, int count) const {
  size_t p = FPos;
  for (int i = 0; i < count; ++i) {
    if (p < FLength && static_cast<unsigned char>(FText[p]) < 0x80)
      out[i] = static_cast<unsigned char>(FText[p++]);
    else
      out[i] = DecodeAt(p);
  }
}

// Looks at three code points without consuming. "-a", "--" and a backslash not followed by a
// newline qualify, "-5" does not. A backslash at the very end qualifies too, as 0 is not a
// newline, and ConsumeEscape then yields U+FFFD.
bool TVellomaCssTokenizer::WouldStartIdentifier(uint32_t c1, uint32_t c2, uint32_t c3) const {
  if (c1 == '-')
    return IsCssNameStartCodePoint(c2) || c2 == '-' || (c2 == '\\' && c3 != '\n');
  if (IsCssNameStartCodePoint(c1))
    return true;
  return c1 == '\\' && c2 != '\n';
}

bool TVellomaCssTokenizer::WouldStartNumber(uint32_t c1, uint32_t c2, uint32_t c3) const {
  if (c1 == '+' || c1 == '-')
    return IsDigit(c2) || (c2 == '.' && IsDigit(c3));
  if (c1 == '.')
    return IsDigit(c2);
  return IsDigit(c1);
}

void TVellomaCssTokenizer::ConsumeComments() {
  while (Byte() == '/' && Byte(1) == '*') {
    const size_t end = Input().find("*/", FPos + 2);
    FPos = end == std::string_view::npos ? FLength : end + 2;
  }
}

// Expects the backslash to be consumed and the caller to have ruled out a newline. Up to six hex
// digits are read, then one whitespace character that merely ends the escape: "\26 B" gives 2 * 16
// + 6 = 38, an ampersand, and B is left for the caller.
uint32_t TVellomaCssTokenizer::ConsumeEscape() {
  const uint32_t c = Consume();
  if (c == 0)
    return 0xFFFD;
  if (!IsHexDigit(c))
    return c;
  uint32_t value = HexValue(c);
  for (int i = 0; i < 5 && FPos < FLength && IsHexDigit(Byte()); ++i) {
    value = value * 16 + HexValue(Byte());
    ++FPos;
  }
  if (FPos < FLength && IsWhitespace(Byte()))
    ++FPos;
  // Zero, surrogates and values above the Unicode range have no valid encoding here. Zero would
  // also pass for the end of input.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    return 0xFFFD;
  return value;
}

// Appends to out, so the caller must hand in an empty string. The plain ASCII run is copied in one
// piece; the slower loop starts at a backslash or non-ASCII byte and puts back the first code
// point that is not part of the name.
void TVellomaCssTokenizer::ConsumeName(std::string& out) {
  const size_t start = FPos;
  while (FPos < FLength && IsAsciiNameByte(Byte()))
    ++FPos;
  out.append(FText, start, FPos - start);
  if (FPos >= FLength || (Byte() < 0x80 && Byte() != '\\'))
    return;
  while (true) {
    const uint32_t c = Consume();
    if (c != 0 && IsCssNameCodePoint(c)) {
      Utf8AppendCodePoint(out, c);
    } else if (c == '\\' && Byte() != '\n') {
      Utf8AppendCodePoint(out, ConsumeEscape());
    } else {
      Reconsume();
      return;
    }
  }
}

// The opening quote is already consumed. Input that ends early still gives a normal string, while
// a bare newline gives a bad string and is put back, to become part of the next whitespace token.
void TVellomaCssTokenizer::ConsumeString(TVellomaCssToken& token, uint32_t quote) {
  token.Kind = ctkString;
  while (true) {
    const uint32_t c = Consume();
    if (c == 0 || c == quote)
      return;
    if (c == '\n') {
      Reconsume();
      token.Kind = ctkBadString;
      return;
    }
    if (c == '\\') {
      // Without this test ConsumeEscape would add U+FFFD for a backslash that ends the input.
      if (FPos >= FLength)
        continue;  // dropped at the end of input
      if (Byte() == '\n') {
        ++FPos;  // line continuation
        continue;
      }
      Utf8AppendCodePoint(token.Value, ConsumeEscape());
      continue;
    }
    Utf8AppendCodePoint(token.Value, c);
  }
}

// Starts on the sign, digit or point itself, which is why callers step back first. NumberType is 0
// for integers and 1 once a fraction or exponent is seen.
void TVellomaCssTokenizer::ConsumeNumeric(TVellomaCssToken& token) {
  const size_t start = FPos;
  uint8_t type = 0;
  if (Byte() == '+' || Byte() == '-')
    ++FPos;
  while (IsDigit(Byte()))
    ++FPos;
  // A point counts only with a digit behind it, so "1." is the number 1 and leaves the point for
  // the next token.
  if (Byte() == '.' && IsDigit(Byte(1))) {
    FPos += 2;
    while (IsDigit(Byte()))
      ++FPos;
    type = 1;
  }
  // The digit check keeps units apart from exponents: "1e3" is 1000, whereas "1em" is a dimension
  // with unit "em".
  if ((Byte() == 'e' || Byte() == 'E') &&
      (IsDigit(Byte(1)) || ((Byte(1) == '+' || Byte(1) == '-') && IsDigit(Byte(2))))) {
    FPos += 2;
    while (IsDigit(Byte()))
      ++FPos;
    type = 1;
  }
  token.Number = ConvertNumber(std::string_view(FText.data() + start, FPos - start));
  token.NumberType = type;
  uint32_t next[3];
  PeekCodePoints(next, 3);
  if (WouldStartIdentifier(next[0], next[1], next[2])) {
    token.Kind = ctkDimension;
    ConsumeName(token.Value);
  } else if (Byte() == '%') {
    ++FPos;
    token.Kind = ctkPercentage;
    token.NumberType = 0;
  } else {
    token.Kind = ctkNumber;
  }
}

void TVellomaCssTokenizer::ConsumeBadUrlRemnants() {
  while (true) {
    const uint32_t c = Consume();
    if (c == 0 || c == ')')
      return;
    // Escapes are consumed whole so that an escaped closing parenthesis does not end the skipping.
    if (c == '\\' && Byte() != '\n' && FPos < FLength)
      ConsumeEscape();
  }
}

void TVellomaCssTokenizer::ConsumeUrl(TVellomaCssToken& token) {
  token.Kind = ctkUrl;
  // Value still holds the name "url" read by ConsumeIdentLike.
  token.Value.clear();
  while (FPos < FLength && IsWhitespace(Byte()))
    ++FPos;
  while (true) {
    const uint32_t c = Consume();
    if (c == ')' || c == 0)
      return;
    // Whitespace may only trail the address. In "url(a b)" the b makes it a bad url, and the rest
    // is swallowed up to the closing parenthesis.
    if (IsWhitespace(c)) {
      while (FPos < FLength && IsWhitespace(Byte()))
        ++FPos;
      if (Byte() == ')') {
        ++FPos;
        return;
      }
      if (FPos >= FLength)
        return;
      ConsumeBadUrlRemnants();
      token.Kind = ctkBadUrl;
      token.Value.clear();
      return;
    }
    if (c == '"' || c == '\'' || c == '(' || IsNonPrintable(c)) {
      ConsumeBadUrlRemnants();
      token.Kind = ctkBadUrl;
      token.Value.clear();
      return;
    }
    if (c == '\\') {
      if (Byte() == '\n') {
        ConsumeBadUrlRemnants();
        token.Kind = ctkBadUrl;
        token.Value.clear();
        return;
      }
      Utf8AppendCodePoint(token.Value, ConsumeEscape());
      continue;
    }
    Utf8AppendCodePoint(token.Value, c);
  }
}

void TVellomaCssTokenizer::ConsumeIdentLike(TVellomaCssToken& token) {
  ConsumeName(token.Value);
  const std::string& name = token.Value;
  // A unicode range such as U+0025-00FF is taken as one identifier token; otherwise "+0025" would
  // be read as a number. Value stays just the letter, and the range itself is found in Text.
  if (name.size() == 1 && (name[0] == 'u' || name[0] == 'U') && Byte() == '+' &&
      (IsHexDigit(Byte(1)) || Byte(1) == '?')) {
    ++FPos;
    while (FPos < FLength && (IsHexDigit(Byte()) || Byte() == '?'))
      ++FPos;
    if (Byte() == '-' && IsHexDigit(Byte(1))) {
      ++FPos;
      while (FPos < FLength && IsHexDigit(Byte()))
        ++FPos;
    }
    token.Kind = ctkIdent;
    return;
  }
  if (name.size() == 3 && SameTextAscii(name, "url") && Byte() == '(') {
    ++FPos;
    while (FPos < FLength && IsWhitespace(Byte()))
      ++FPos;
    if (Byte() == '"' || Byte() == '\'') {
      // Gives back one whitespace character so that the next token is whitespace, followed by the
      // quoted string as a token of its own.
      if (IsWhitespace(static_cast<unsigned char>(FText[FPos - 1])))
        --FPos;
      token.Kind = ctkFunction;
      return;
    }
    ConsumeUrl(token);
    return;
  }
  if (Byte() == '(') {
    ++FPos;
    token.Kind = ctkFunction;
    return;
  }
  token.Kind = ctkIdent;
}

TVellomaCssToken TVellomaCssTokenizer::NextToken() {
  TVellomaCssToken token;
  ReadToken(token);
  return token;
}

// Refills a token the caller owns, so leftovers from its previous use are cleared first. Comments
// are skipped before start is taken and therefore stay out of Text. At the end of input, further
// calls keep returning the end token.
void TVellomaCssTokenizer::ReadToken(TVellomaCssToken& token) {
  ConsumeComments();
  token.Value.clear();
  token.Number = 0;
  token.NumberType = 0;
  token.IdFlag = 0;
  token.Children.clear();
  const size_t start = FPos;
  const uint32_t c = Consume();
  uint32_t next[3];
  switch (c) {
  case 0:
    token.Kind = ctkEndOfInput;
    token.Text.clear();
    return;
  case '\t':
  case '\n':
  case ' ':
    while (FPos < FLength && IsWhitespace(Byte()))
      ++FPos;
    token.Kind = ctkWhitespace;
    break;
  case '"':
  case '\'':
    ConsumeString(token, c);
    break;
  case '#':
    PeekCodePoints(next, 3);
    if (IsCssNameCodePoint(next[0]) || (next[0] == '\\' && next[1] != '\n')) {
      token.Kind = ctkHash;
      // Tells "#abc", whose name could stand as an identifier and gets 1, from "#123", which gets
      // 0.
      token.IdFlag = WouldStartIdentifier(next[0], next[1], next[2]) ? 1 : 0;
      ConsumeName(token.Value);
    } else {
      token.Kind = '#';
    }
    break;
  case '+':
  case '.':
    PeekCodePoints(next, 2);
    if (WouldStartNumber(c, next[0], next[1])) {
      Reconsume();
      ConsumeNumeric(token);
    } else {
      token.Kind = static_cast<int32_t>(c);
    }
    break;
  case '-':
    PeekCodePoints(next, 2);
    if (WouldStartNumber(c, next[0], next[1])) {
      Reconsume();
      ConsumeNumeric(token);
    } else if (next[0] == '-' && next[1] == '>') {
      FPos += 2;
      token.Kind = ctkCDC;
    } else if (WouldStartIdentifier(c, next[0], next[1])) {
      Reconsume();
      ConsumeIdentLike(token);
    } else {
      token.Kind = '-';
    }
    break;
  case '<':
    if (Byte() == '!' && Byte(1) == '-' && Byte(2) == '-') {
      FPos += 3;
      token.Kind = ctkCDO;
    } else {
      token.Kind = '<';
    }
    break;
  case '@':
    PeekCodePoints(next, 3);
    if (WouldStartIdentifier(next[0], next[1], next[2])) {
      token.Kind = ctkAtKeyword;
      ConsumeName(token.Value);
    } else {
      token.Kind = '@';
    }
    break;
  case '\\':
    if (Byte() == '\n') {
      token.Kind = '\\';
    } else {
      Reconsume();
      ConsumeIdentLike(token);
    }
    break;
  default:
    if (IsDigit(c)) {
      Reconsume();
      ConsumeNumeric(token);
    } else if (IsCssNameStartCodePoint(c)) {
      Reconsume();
      ConsumeIdentLike(token);
    } else {
      // A character that starts nothing longer becomes a token whose kind is its own character
      // code.
      token.Kind = static_cast<int32_t>(c);
    }
    break;
  }
  if (FPos == start) {
    // Every token consumes input; should a scanner ever stop short, take one byte as
    // a delimiter rather than loop.
    ++FPos;
    token = TVellomaCssToken(static_cast<int32_t>(static_cast<unsigned char>(FText[start])));
  }
  if (FPos - start == 1) {  // delimiters and single spaces: no copy call
    token.Text.clear();
    token.Text.push_back(FText[start]);
  } else {
    token.Text.assign(FText.data() + start, FPos - start);
  }
}

TVellomaCssTokenList Tokenize(std::string_view text) {
  TVellomaCssTokenList list;
  list.reserve(text.size() / 2 + 4);
  TVellomaCssTokenizer tokenizer(text);
  while (true) {
    // Each token is filled in place in the list. The reference is dropped before the next
    // emplace_back, which may move the storage.
    TVellomaCssToken& t = list.emplace_back();
    tokenizer.ReadToken(t);
    if (t.Kind == ctkEndOfInput) {
      // The end marker is removed, so empty input gives an empty list and callers have to stop at
      // the list's size.
      list.pop_back();
      return list;
    }
  }
}

} // namespace lorimand
