#pragma once
// CSS tokenizer (CSS Syntax Level 3 tokenization). Every token keeps the source text
// it was cut from, so a token list can always be written back as CSS text. The same
// token class is the component value the parser builds (functions and blocks with
// children) and the stored form of raw declaration values.
//
// Departures from CSS Syntax Level 3: numbers are single precision (an exponent above
// 38 gives +-3.4e38, below -38 gives 0, anything else that overflows single precision
// gives the largest finite value); "u+" followed by a hexadecimal digit or '?' after
// an ident u is swallowed into one ident token (value "u", text the whole range);
// comments produce no token; punctuation tokens are delimiters told apart by code.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Token kinds. Positive codes other than 32 are delimiters: the code point itself.
enum : int32_t {
  ctkEndOfInput = -1,
  ctkCDC = -8,
  ctkCDO = -9,
  ctkDimension = -10,
  ctkPercentage = -11,
  ctkNumber = -12,
  ctkBadUrl = -13,
  ctkUrl = -14,
  ctkBadString = -15,
  ctkString = -16,
  ctkHash = -17,
  ctkAtKeyword = -18,
  ctkFunction = -19,
  ctkIdent = -20,
  ctkWhitespace = 32,
  ctkFunctionBlock = -100,  // function component built by the parser
  ctkParenBlock = -140,     // -(100 + '(')
  ctkSquareBlock = -191,    // -(100 + '[')
  ctkCurlyBlock = -223,     // -(100 + '{')
};

class TVellomaCssToken;
// An owning token list. Tokens are values: a list of them is one allocation, and
// moving a token moves its strings and children without copying them.
using TVellomaCssTokenList = std::vector<TVellomaCssToken>;
// A list that refers to tokens owned elsewhere.
using TVellomaCssTokenRefs = std::vector<TVellomaCssToken*>;

class TVellomaCssToken {
public:
  int32_t Kind = ctkEndOfInput;
  std::string Value;       // name, unit, string or URL content (escapes resolved)
  float Number = 0;        // numeric value of number, percentage, dimension
  uint8_t NumberType = 0;  // 1 when written with a fraction or exponent
  uint8_t IdFlag = 0;      // hash tokens: 1 when the name would start an identifier
  std::string Text;        // source text (empty for parser-built functions and blocks)
  TVellomaCssTokenList Children;  // functions and blocks only

  // User-provided, so that a value-initialised token (emplace_back()) is built from
  // the member initialisers alone, without zeroing the whole object first.
  TVellomaCssToken() noexcept {}
  explicit TVellomaCssToken(int32_t kind) : Kind(kind) {}
  TVellomaCssToken(int32_t kind, std::string value) : Kind(kind), Value(std::move(value)) {}
  TVellomaCssToken(int32_t kind, float number, uint8_t numberType, std::string value)
      : Kind(kind), Value(std::move(value)), Number(number), NumberType(numberType) {}
  ~TVellomaCssToken() {
    if (!Children.empty())
      ReleaseChildren();
  }
  TVellomaCssToken(TVellomaCssToken&&) noexcept = default;
  TVellomaCssToken& operator=(TVellomaCssToken&&) noexcept = default;
  // Copies are explicit (CloneToken), so a deep tree is never copied by accident.
  TVellomaCssToken(const TVellomaCssToken&) = delete;
  TVellomaCssToken& operator=(const TVellomaCssToken&) = delete;

  // A function component or a block (the tokens that have children).
  bool IsBlock() const { return Kind < -99; }
  // Idents not starting with "--": the value lower-cased in ASCII; else the value.
  std::string IdentValue() const;
  // Functions: name(children); blocks: open children close; others: the source text.
  std::string ToText(bool spaced = false) const;
  // ToText appended to out.
  void AppendText(std::string& out, bool spaced = false) const;

private:
  void ReleaseChildren();
};

// The text of count tokens from start (count -1: to the end). With spaced, one space
// between tokens (also inside blocks).
std::string TokensToText(const TVellomaCssTokenList& list, size_t start = 0, std::ptrdiff_t count = -1,
                         bool spaced = false);
std::string TokensToText(const TVellomaCssTokenRefs& list, size_t start = 0, std::ptrdiff_t count = -1,
                         bool spaced = false);

class TVellomaCssTokenizer {
public:
  explicit TVellomaCssTokenizer(std::string_view text);
  // One token; an end-of-input token at the end, again on every further call.
  TVellomaCssToken NextToken();
  // The same, read into a token (whatever it held before is replaced).
  void ReadToken(TVellomaCssToken& token);
  // The preprocessed input (NUL as U+FFFD, CR LF / CR / FF as LF).
  std::string_view Input() const { return std::string_view(FText.data(), FLength); }

private:
  std::string FText;  // preprocessed input followed by NUL padding
  size_t FLength = 0;
  size_t FPos = 0;
  size_t FLastStart = 0;  // position before the code point consumed last
  uint32_t FLast = 0;

  unsigned char Byte(size_t offset = 0) const { return static_cast<unsigned char>(FText[FPos + offset]); }
  uint32_t DecodeAt(size_t& pos) const;
  uint32_t Consume();
  void Reconsume();
  void PeekCodePoints(uint32_t* out, int count) const;
  bool WouldStartIdentifier(uint32_t c1, uint32_t c2, uint32_t c3) const;
  bool WouldStartNumber(uint32_t c1, uint32_t c2, uint32_t c3) const;
  void ConsumeComments();
  void ConsumeName(std::string& out);
  uint32_t ConsumeEscape();
  void ConsumeString(TVellomaCssToken& token, uint32_t quote);
  void ConsumeNumeric(TVellomaCssToken& token);
  void ConsumeIdentLike(TVellomaCssToken& token);
  void ConsumeUrl(TVellomaCssToken& token);
  void ConsumeBadUrlRemnants();
};

// All tokens of a text, without the end-of-input token.
TVellomaCssTokenList Tokenize(std::string_view text);

// Code-point classes the tokenizer uses (exposed for the value parsers).
bool IsCssNameStartCodePoint(uint32_t c);
bool IsCssNameCodePoint(uint32_t c);

} // namespace lorimand
