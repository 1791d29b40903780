#pragma once
// The HTML parser: a tokenizer that turns the text of a page into tokens, and a tree
// builder that turns the tokens into a tree of plain nodes (elements, text, comments)
// with the recovery rules of the HTML language. The document turns the finished tree
// into its elements and frees it.

#include <cstdint>
#include <array>
#include <memory>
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

// Insertion modes of the tree builder, in the language's order.
enum TVellomaInsertionMode : uint8_t {
  imInitial, imBeforeHtml, imBeforeHead, imInHead, imInHeadNoscript, imAfterHead, imInBody, imText,
  imInTable, imInTableText, imInCaption, imInColumnGroup, imInTableBody, imInRow, imInCell, imInSelect,
  imInSelectInTable, imInTemplate, imAfterBody, imInFrameset, imAfterFrameset, imAfterAfterBody,
  imAfterAfterFrameset,
};

// Node kinds of the parse tree.
enum TVellomaHtmlNodeKind : uint8_t {
  nkDocument = 0,
  nkElement = 1,
  nkText = 2,
  nkWhitespace = 3, // text that holds only space, tab, LF, FF, CR
  nkComment = 4,
  nkCdata = 5,
};

enum TVellomaNamespace : uint8_t { nsHtml = 0, nsSvg = 1, nsMathMl = 2 };

// One node of the parse tree. Freeing a node frees its subtree (without recursion,
// however deep the tree).
class TVellomaHtmlNode {
public:
  TVellomaHtmlNode() = default;
  TVellomaHtmlNode(uint8_t kind, std::string name, uint8_t ns = nsHtml);
  ~TVellomaHtmlNode();
  TVellomaHtmlNode(const TVellomaHtmlNode&) = delete;
  TVellomaHtmlNode& operator=(const TVellomaHtmlNode&) = delete;

  uint8_t Kind = nkElement;
  std::string Name; // lower-case for elements made from tags
  std::string Data; // text, comment or CDATA content
  uint8_t Namespace = nsHtml;
  std::vector<TVellomaHtmlAttribute> Attributes;
  std::vector<std::unique_ptr<TVellomaHtmlNode>> Children;
  TVellomaHtmlNode* Parent = nullptr;
  uint8_t Quirks = 0; // document node: 0 no quirks, 1 quirks, 2 limited quirks
  int32_t TagId = -1; // interned name of an element (InternStringId), -1 for other kinds
  bool OpenInParser = false; // on the tree builder's stack of open elements (while parsing)

  // Appends the child (taken out of its old parent first) and answers it.
  TVellomaHtmlNode* AppendChild(std::unique_ptr<TVellomaHtmlNode> child);
  // Inserts before ref; appends when ref is not a child. Answers the child.
  TVellomaHtmlNode* InsertBefore(std::unique_ptr<TVellomaHtmlNode> child, TVellomaHtmlNode* ref);
  // Takes the child out of this node and hands over its ownership (null when not a child).
  std::unique_ptr<TVellomaHtmlNode> RemoveChild(TVellomaHtmlNode* child);
  // Value of an attribute (empty when absent) and its presence.
  const std::string& AttributeValue(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  // Kind, name, data, namespace, tag id and attributes; no children, no parent.
  std::unique_ptr<TVellomaHtmlNode> ShallowClone() const;
  // Position of a child in Children, -1 when it is not one.
  ptrdiff_t IndexOfChild(const TVellomaHtmlNode* child) const;
};

// Parses a whole page. The caller owns the document node; its Quirks field says how
// the DOCTYPE (or its absence) set the quirks mode.
std::unique_ptr<TVellomaHtmlNode> ParseHtmlDocument(std::string_view text,
                                                    const TVellomaHtmlParseOptions& options = {});

// Parses a piece of HTML as the content of an element named contextTag (HTML
// namespace, no attributes). The answer is a document node whose single child is an
// html element holding the fragment's nodes.
std::unique_ptr<TVellomaHtmlNode> ParseHtmlFragment(std::string_view text, std::string_view contextTag,
                                                    const TVellomaHtmlParseOptions& options = {});

} // namespace lorimand
