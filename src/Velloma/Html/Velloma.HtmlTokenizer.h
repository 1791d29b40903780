#pragma once
// The HTML tokenizer: turns the text of a page into tokens (tags, comments, DOCTYPEs,
// character runs) for the tree builder, with the language's character references.

#include <cstdint>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

struct TVellomaHtmlAttribute {
  std::string Name;
  std::string Value;
};

// Token kinds handed from the tokenizer to the tree builder.
enum TVellomaTokenKind : uint8_t {
  tkDoctype = 0,
  tkStartTag = 1,
  tkEndTag = 2,
  tkComment = 3,
  tkCharacter = 4,
  tkEndOfFile = 5,
};

// A character token from a CDATA section carries this code point.
inline constexpr int32_t VellomaCdataCodePoint = -2;

struct TVellomaToken {
  uint8_t Kind = tkEndOfFile;
  std::string Name;     // tag or DOCTYPE name
  std::string PublicId; // DOCTYPE
  std::string SystemId; // DOCTYPE
  bool ForceQuirks = false;
  bool SelfClosing = false;
  bool PublicIdPresent = false;
  bool SystemIdPresent = false;
  std::vector<TVellomaHtmlAttribute> Attributes;
  // Comment text, or the UTF-8 text of a character token. A character token holds a
  // run of code points that are either all white space (tab, LF, FF, CR, space) or
  // none of them; a reference that stands for two code points stays in one token.
  std::string Data;
  // Character tokens: the first code point of Data; VellomaCdataCodePoint for a
  // character of a CDATA section (always one code point per token).
  int32_t CodePoint = 0;
  // Character tokens: Data is white space only.
  bool Whitespace = false;
};

// White space in character tokens and for the tree builder: tab, LF, FF, CR, space.
inline bool IsHtmlSpace(int32_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Tokenizer states, in the order of the language's tokenizer (without its four
// comment less-than-sign states and its two CDATA bracket states).
enum TVellomaTokenizerState : uint8_t {
  tsData = 0, tsRcdata, tsRawtext, tsScriptData, tsPlaintext, tsTagOpen, tsEndTagOpen, tsTagName,
  tsRcdataLessThan, tsRcdataEndTagOpen, tsRcdataEndTagName,
  tsRawtextLessThan, tsRawtextEndTagOpen, tsRawtextEndTagName,
  tsScriptLessThan, tsScriptEndTagOpen, tsScriptEndTagName,
  tsScriptEscapeStart, tsScriptEscapeStartDash, tsScriptEscaped, tsScriptEscapedDash,
  tsScriptEscapedDashDash, tsScriptEscapedLessThan, tsScriptEscapedEndTagOpen, tsScriptEscapedEndTagName,
  tsScriptDoubleEscapeStart, tsScriptDoubleEscaped, tsScriptDoubleEscapedDash,
  tsScriptDoubleEscapedDashDash, tsScriptDoubleEscapedLessThan, tsScriptDoubleEscapeEnd,
  tsBeforeAttrName, tsAttrName, tsAfterAttrName, tsBeforeAttrValue,
  tsAttrValueDouble, tsAttrValueSingle, tsAttrValueUnquoted, tsAfterAttrValueQuoted,
  tsSelfClosingStartTag, tsBogusComment, tsMarkupDeclarationOpen,
  tsCommentStart, tsCommentStartDash, tsComment, tsCommentEndDash, tsCommentEnd, tsCommentEndBang,
  tsDoctype, tsBeforeDoctypeName, tsDoctypeName, tsAfterDoctypeName,
  tsAfterDoctypePublicKeyword, tsBeforeDoctypePublicId, tsDoctypePublicIdDouble, tsDoctypePublicIdSingle,
  tsAfterDoctypePublicId, tsBetweenDoctypePublicAndSystemIds,
  tsAfterDoctypeSystemKeyword, tsBeforeDoctypeSystemId, tsDoctypeSystemIdDouble, tsDoctypeSystemIdSingle,
  tsAfterDoctypeSystemId, tsBogusDoctype, tsCdataSection,
};

// Switches for the few places where this parser knowingly differs from the language's
// own rules. The defaults are the program's behaviour; the tests turn single switches
// off to show that a difference from a reference parser comes from that place alone.
struct TVellomaHtmlParseOptions {
  // A U+0000 in the data state becomes U+FFFD (the language hands the NUL on and the
  // tree builder drops it in most places).
  bool NulAsReplacement = true;
  // A template end tag in head and form tags ask whether a template is in scope
  // (instead of anywhere on the stack of open elements).
  bool TemplateTestByScope = true;
  // The end of the file in body only flushes text, also inside open templates.
  bool SimpleEndOfFileInTemplate = true;
  // The quirks test treats an empty DOCTYPE identifier as a missing one.
  bool EmptyIdentifierIsMissing = true;

  // Behaviours of the reference parser the tests compare with (parse5 7.3.0) where it
  // differs from the language's rules. Always off in the program; the differential
  // tests turn them on to show that a difference comes from the reference alone.
  bool RefNoCdataAtIntegrationPoints = false; // "<![CDATA[" at an integration point is a bogus comment
  bool RefSearchNotSpecial = false;           // search is not a special element
  bool RefLooseRowSectionEndTag = false;      // in a row, </tbody> skips its own table-scope test
  bool RefEndTagAnyNamespace = false;         // an unknown end tag in body also closes foreign elements
  bool RefResetModeAnyNamespace = false;      // resetting the insertion mode also looks at foreign elements
  bool RefNulRunOneReplacement = false;       // a run of NULs in foreign content gives one U+FFFD
};

class TVellomaTokenizer {
public:
  explicit TVellomaTokenizer(std::string text, const TVellomaHtmlParseOptions& options = {});

  // Runs the state machine until a token is complete. After the end of the input every
  // call answers an end-of-file token. Always true.
  bool NextToken(TVellomaToken& token);
  // The tree builder switches to RCDATA, RAWTEXT, script data or PLAINTEXT.
  void SetState(uint8_t state);
  void SetAllowCdata(bool allow) { FAllowCdata = allow; }
  // The appropriate-end-tag test compares with the name of the last start tag.
  void SetLastStartTag(std::string_view name) { FLastStartTag = name; }

private:
  int32_t Next();
  void Reconsume() { FReconsume = true; }
  bool MatchAsciiAhead(std::string_view word, bool anyCase) const;
  void EmitCodePoint(int32_t cp);
  void EmitText(std::string_view text, int32_t firstCp, bool whitespace);
  void EmitCurrentTag();
  void EmitComment();
  void EmitDoctype();
  void EmitEof();
  void StartTag(bool endTag);
  void CommitAttribute();
  bool IsAppropriateEndTag() const;
  // Resolves a reference after "&"; answers false (position unchanged) when there is
  // none, else fills the code points and moves past what was used.
  bool ConsumeCharacterReference(bool inAttribute, uint32_t& first, uint32_t& second);
  void CharRefInText();
  void CharRefInAttribute();
  void AppendToAttrValue(int32_t cp);
  void Step();

  std::string FText;
  size_t FPos = 0; // 0-based byte offset of the next character
  uint8_t FState = tsData;
  uint8_t FReturnState = tsData;
  bool FReconsume = false;
  int32_t FCurrent = 0;
  bool FAllowCdata = false;
  bool FEofEmitted = false;
  TVellomaHtmlParseOptions FOptions;

  TVellomaToken FTag; // current tag, comment or DOCTYPE being built
  std::string FAttrName;
  std::string FAttrValue;
  bool FAttrOpen = false;
  std::string FTempBuffer;
  std::string FLastStartTag;

  // Finished tokens not yet handed out, in a small ring whose slots are reused (their
  // strings keep their capacity). One step adds at most three tokens and the machine
  // only steps while at most one is waiting, so eight slots never fill up.
  static constexpr size_t kQueueSize = 8;
  std::array<TVellomaToken, kQueueSize> FQueue;
  size_t FQueueHead = 0;
  size_t FQueueCount = 0;
  bool FRunOpen = false; // the last queued token is a character run still growing
  TVellomaToken& QueueBack() { return FQueue[(FQueueHead + FQueueCount - 1) % kQueueSize]; }
  TVellomaToken& PushSlot();
};

} // namespace lorimand
