/*
 * Splits the text of a page into tokens with a state machine that is pulled by its caller.
 * NextToken runs Step until the token at the front of a small ring queue is finished; Step reads
 * characters through Next, builds tags, comments and doctypes in FTag, and adds text to the run at
 * the back of the queue. FRunOpen tells whether that last token may still grow, so whatever pushes
 * a token that is not text must clear it. Next and the bulk scans share FPos and FReconsume: a
 * scan may start only while no character waits to be read again.
 */
#include "Velloma/Html/Velloma.HtmlTokenizer.h"

#include "Velloma/Html/Velloma.HtmlEntities.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <array>

namespace lorimand {

namespace {

// Negative, so it is distinct from each byte, each code point and in particular NUL, which is
// ordinary input here.
constexpr int32_t kEof = -1;

inline bool IsAsciiUpper(int32_t c) { return c >= 'A' && c <= 'Z'; }
inline bool IsAsciiLower(int32_t c) { return c >= 'a' && c <= 'z'; }
inline bool IsAsciiAlpha(int32_t c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
inline bool IsAsciiDigit(int32_t c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(int32_t c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
inline int32_t ToAsciiLower(int32_t c) { return IsAsciiUpper(c) ? c + 32 : c; }
// White space as the tokenizer sees it (a CR never reaches the states).
inline bool IsTokenizerSpace(int32_t c) { return c == 9 || c == 10 || c == 12 || c == 32; }

// Character runs: white space, NUL, everything else. A run never mixes them.
enum : uint8_t { rcOther = 0, rcSpace = 1, rcNul = 2 };
// The class decides whether a character joins the open run or starts a new token: "a b" becomes
// three tokens, because the space may not share one with the letters.
inline uint8_t RunClassOf(int32_t c) { return IsHtmlSpace(c) ? rcSpace : (c == 0 ? rcNul : rcOther); }

// A negative value such as kEof appends nothing. ASCII, NUL included, goes in as one byte without
// the encoder.
void AppendCodePoint(std::string& s, int32_t cp) {
  if (cp >= 0 && cp < 0x80)
    s.push_back(static_cast<char>(cp));
  else if (cp >= 0)
    Utf8AppendCodePoint(s, static_cast<uint32_t>(cp));
}

// The decoder of the Encoding standard: a byte that cannot start a sequence, or a
// sequence cut short by a byte that cannot continue it or by the end of the text,
// gives one U+FFFD for the longest valid prefix; overlong forms, surrogates and values
// above U+10FFFF can never come out. pos is at a byte of 0x80 or above.
int32_t DecodeUtf8(const std::string& s, size_t& pos) {
  const size_t n = s.size();
  // The lead byte is consumed on every path, so even a malformed byte moves pos forward and the
  // caller cannot loop on it.
  const uint8_t b = static_cast<uint8_t>(s[pos++]);
  int need;
  uint32_t cp;
  // The range for the next continuation byte. Some lead bytes narrow it, and then only for the
  // byte directly after them.
  uint8_t lo = 0x80, hi = 0xBF;
  // Two-byte forms start at C2, because C0 and C1 could only encode values below 0x80. C3 A9 gives
  // 3, then (3 << 6) | 0x29 = U+00E9.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    // E0 A0 80 is U+0800, the first value that needs three bytes; a smaller second byte would be
    // overlong.
    if (b == 0xE0) lo = 0xA0;
    // ED 9F BF is U+D7FF; a larger second byte would reach the surrogates.
    if (b == 0xED) hi = 0x9F;
    need = 2;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (b == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the end of the code space.
    if (b == 0xF4) hi = 0x8F;
    need = 3;
    cp = b & 0x07u;
  } else {
    return 0xFFFD;
  }
  while (need > 0) {
    if (pos >= n) return 0xFFFD;
    const uint8_t c = static_cast<uint8_t>(s[pos]);
    // E2 82 41 thus gives one U+FFFD followed by "A", since pos still points at the 41.
    if (c < lo || c > hi) return 0xFFFD; // the byte is read again as the next character
    // From the second continuation byte on, the full range applies again.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3Fu);
    ++pos;
    --need;
  }
  return static_cast<int32_t>(cp);
}

// Empties a token for reuse, keeping the capacity of its strings.
void ResetToken(TVellomaToken& t, uint8_t kind) {
  // Tokens are swapped between FTag, the queue and the caller, so one that comes back still holds
  // old contents. Each field has to be cleared here, or values of an earlier token leak into a
  // later one.
  t.Kind = kind;
  t.Name.clear();
  t.PublicId.clear();
  t.SystemId.clear();
  t.ForceQuirks = false;
  t.SelfClosing = false;
  t.PublicIdPresent = false;
  t.SystemIdPresent = false;
  t.Attributes.clear();
  t.Data.clear();
  t.CodePoint = 0;
  t.Whitespace = false;
}

} // namespace

// ---------------------------------------------------------------------------------
// Tokenizer

TVellomaToken& TVellomaTokenizer::PushSlot() {
  if (FQueueCount == kQueueSize) { // cannot happen (see kQueueSize); never overwrite a waiting token
    FQueueHead = (FQueueHead + 1) % kQueueSize;
    --FQueueCount;
  }
  // The free slot behind the waiting tokens, wrapping round the ring. It starts out as an empty
  // character token; the callers fill in text, change the kind or swap a finished FTag into it.
  TVellomaToken& t = FQueue[(FQueueHead + FQueueCount) % kQueueSize];
  ++FQueueCount;
  ResetToken(t, tkCharacter);
  return t;
}

TVellomaTokenizer::TVellomaTokenizer(std::string text, const TVellomaHtmlParseOptions& options)
    : FText(std::move(text)), FOptions(options) {}

// Values above tsCdataSection are ignored and the current state stays. NextToken hands out a
// finished tag before it runs another Step, so a state set on receiving a start tag already
// governs the character right after that tag.
void TVellomaTokenizer::SetState(uint8_t state) {
  if (state <= tsCdataSection) FState = state;
}

int32_t TVellomaTokenizer::Next() {
  // FPos is already past the waiting character, so giving it out again must not move FPos.
  if (FReconsume) {
    FReconsume = false;
    return FCurrent;
  }
  if (FPos >= FText.size()) {
    // FPos stays at the end, so reading on keeps answering kEof.
    FCurrent = kEof;
    return kEof;
  }
  const uint8_t b = static_cast<uint8_t>(FText[FPos]);
  if (b < 0x80) {
    ++FPos;
    // Both CR LF and a lone CR come out as one LF: "a\r\nb" reads as a, LF, b. The bulk scans
    // leave CR out of their sets so that it passes through here.
    if (b == '\r') {
      if (FPos < FText.size() && FText[FPos] == '\n') ++FPos;
      FCurrent = '\n';
    } else {
      FCurrent = b;
    }
    return FCurrent;
  }
  FCurrent = DecodeUtf8(FText, FPos);
  return FCurrent;
}

// Compares from FPos without consuming; the caller advances FPos itself. With anyCase only the
// text is lowered, so word must be given in lower case.
bool TVellomaTokenizer::MatchAsciiAhead(std::string_view word, bool anyCase) const {
  // FPos never exceeds the size, so the subtraction cannot wrap, and the loop below stays inside
  // the text.
  if (FText.size() - FPos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    int32_t c = static_cast<uint8_t>(FText[FPos + i]);
    if (anyCase) c = ToAsciiLower(c);
    if (c != static_cast<uint8_t>(word[i])) return false;
  }
  return true;
}

// The text must be of a single run class, with firstCp as its first code point; it is not checked
// character by character. It is copied into the token.
void TVellomaTokenizer::EmitText(std::string_view text, int32_t firstCp, bool whitespace) {
  const uint8_t cls = whitespace ? rcSpace : (firstCp == 0 ? rcNul : rcOther);
  if (FRunOpen) {
    TVellomaToken& last = QueueBack();
    // The class of the open run is worked out from its flag and its first code point, which is why
    // appending leaves CodePoint alone.
    const uint8_t lastCls = last.Whitespace ? rcSpace : (last.CodePoint == 0 ? rcNul : rcOther);
    if (lastCls == cls) {
      last.Data.append(text);
      return;
    }
  }
  // A change of class ends the older run: with a second token behind it, NextToken can hand it
  // out.
  TVellomaToken& t = PushSlot();
  t.Data.assign(text);
  t.CodePoint = firstCp;
  t.Whitespace = whitespace;
  FRunOpen = true;
}

// The counterpart of EmitText for one character. A NUL is stored as a real zero byte in Data, and
// CodePoint 0 marks the run.
void TVellomaTokenizer::EmitCodePoint(int32_t cp) {
  const uint8_t cls = RunClassOf(cp);
  if (FRunOpen) {
    TVellomaToken& last = QueueBack();
    const uint8_t lastCls = last.Whitespace ? rcSpace : (last.CodePoint == 0 ? rcNul : rcOther);
    if (lastCls == cls) {
      AppendCodePoint(last.Data, cp);
      return;
    }
  }
  TVellomaToken& t = PushSlot();
  AppendCodePoint(t.Data, cp);
  t.CodePoint = cp;
  t.Whitespace = cls == rcSpace;
  FRunOpen = true;
}

void TVellomaTokenizer::StartTag(bool endTag) {
  ResetToken(FTag, endTag ? tkEndTag : tkStartTag);
  // The pending attribute lives outside FTag, so resetting the tag alone would let an old one be
  // committed to the new tag.
  FAttrOpen = false;
}

// An attribute waits in FAttrName and FAttrValue until the next one starts or the tag is emitted,
// as its value may still follow. Without an open attribute the call does nothing, so it may be
// repeated.
void TVellomaTokenizer::CommitAttribute() {
  if (!FAttrOpen) return;
  FAttrOpen = false;
  if (FAttrName.empty()) return;
  // Names arrive with ASCII letters lowered, so <a x=1 X=2> keeps only x with the value 1.
  for (const TVellomaHtmlAttribute& a : FTag.Attributes)
    if (a.Name == FAttrName) return; // a later duplicate is dropped
  FTag.Attributes.push_back({std::move(FAttrName), std::move(FAttrValue)});
  FAttrName.clear();
  FAttrValue.clear();
}

// Finishes the last attribute first, since nothing else commits it once ">" is reached.
void TVellomaTokenizer::EmitCurrentTag() {
  CommitAttribute();
  if (FTag.Kind == tkStartTag) {
    // Must be copied before the swap below takes the name out of FTag; IsAppropriateEndTag
    // compares later end tags with it.
    FLastStartTag = FTag.Name;
  } else {
    // End tags are tokenized with the same attribute states as start tags, but what those
    // collected is thrown away.
    FTag.Attributes.clear();
    FTag.SelfClosing = false;
  }
  // FTag gets the emptied slot in return, so string capacity is reused. Its kind is then that of a
  // character token, hence the reset before each new tag, comment or doctype.
  std::swap(PushSlot(), FTag);
  // The last token is now a tag; text that follows must open a token of its own.
  FRunOpen = false;
}

void TVellomaTokenizer::EmitComment() {
  FTag.Kind = tkComment;
  std::swap(PushSlot(), FTag);
  FRunOpen = false;
}

void TVellomaTokenizer::EmitDoctype() {
  FTag.Kind = tkDoctype;
  std::swap(PushSlot(), FTag);
  FRunOpen = false;
}

void TVellomaTokenizer::EmitEof() {
  TVellomaToken& t = PushSlot();
  t.Kind = tkEndOfFile;
  FRunOpen = false;
  // From here on NextToken no longer steps once the queue is empty and answers an end token to
  // each further call.
  FEofEmitted = true;
}

// Inside <title>, "</b>" stays text because "b" is not "title". Before the first start tag no end
// tag matches.
bool TVellomaTokenizer::IsAppropriateEndTag() const {
  return !FLastStartTag.empty() && FTag.Name == FLastStartTag;
}

bool TVellomaTokenizer::NextToken(TVellomaToken& token) {
  for (;;) {
    // The front token is final when another stands behind it or when it is not an open run. A lone
    // open run has to wait, as the next Step may add to it.
    if (FQueueCount > 0 && (FQueueCount >= 2 || !FRunOpen)) {
      std::swap(token, FQueue[FQueueHead]); // the slot gets the caller's old token to reuse
      FQueueHead = (FQueueHead + 1) % kQueueSize;
      if (--FQueueCount == 0) FRunOpen = false;
      return true;
    }
    if (FEofEmitted && FQueueCount == 0) {
      ResetToken(token, tkEndOfFile);
      return true;
    }
    Step();
  }
}

// Expects FPos right after "&". On success FPos moves past the reference; on failure it stays, so
// the caller writes the "&" and the rest is read as ordinary input.
bool TVellomaTokenizer::ConsumeCharacterReference(bool inAttribute, uint32_t& first, uint32_t& second) {
  const std::string& s = FText;
  const size_t n = s.size();
  const size_t p = FPos;
  if (p >= n) return false;
  const int32_t c = static_cast<uint8_t>(s[p]);
  if (c == '#') {
    size_t q = p + 1;
    uint32_t base = 10;
    if (q < n && (s[q] == 'x' || s[q] == 'X')) {
      base = 16;
      ++q;
    }
    uint32_t value = 0;
    size_t digits = 0;
    while (q < n) {
      const int32_t d = static_cast<uint8_t>(s[q]);
      uint32_t v;
      if (IsAsciiDigit(d))
        v = static_cast<uint32_t>(d - '0');
      else if (base == 16 && d >= 'a' && d <= 'f')
        v = static_cast<uint32_t>(d - 'a' + 10);
      else if (base == 16 && d >= 'A' && d <= 'F')
        v = static_cast<uint32_t>(d - 'A' + 10);
      else
        break;
      // The cap is one above U+10FFFF. For "&#9999999;" the value goes 999999, then 0x110000, and
      // RemapNumericReference makes U+FFFD of it; further digits keep it at the cap.
      value = std::min<uint32_t>(value * base + v, 0x110000); // value stays small: no overflow
      ++digits;
      ++q;
    }
    // "&#;" and "&#x;" have no digits and remain text.
    if (digits == 0) return false;
    if (q < n && s[q] == ';') ++q;
    FPos = q;
    // The closing ";" was optional. "&#x80;" becomes U+20AC through the Windows-1252 table.
    first = RemapNumericReference(value);
    second = 0;
    return true;
  }
  if (!IsAsciiAlnum(c)) return false;
  // Named: the run of letters and digits, looked at no further than the longest name
  // of the table (plus one to see that it is longer).
  size_t q = p;
  while (q < n && q - p <= VellomaMaxEntityNameLength && IsAsciiAlnum(static_cast<uint8_t>(s[q]))) ++q;
  const size_t run = q - p;
  const std::string_view text(s);
  // The complete name with ";" is tried before any shorter one, so "&notin;" is one sign and not
  // "&not" followed by "in;". A run longer than the longest name skips the lookup.
  if (run <= VellomaMaxEntityNameLength && q < n && s[q] == ';' &&
      LookupEntity(text.substr(p, run), first, second)) {
    FPos = q + 1;
    return true;
  }
  // The longest name that may stand without ";" (those are at most 6 characters).
  for (size_t len = std::min<size_t>(run, 6); len >= 2; --len) {
    // Trying longer names first makes "&notit;" fall back to "not", leaving "it;" as text. With a
    // run of one character the loop does not start.
    if (!IsLegacyEntity(text.substr(p, len))) continue;
    if (inAttribute && p + len < n) {
      const int32_t after = static_cast<uint8_t>(s[p + len]);
      if (after == '=' || IsAsciiAlnum(after)) return false;
    }
    LookupEntity(text.substr(p, len), first, second);
    FPos = p + len;
    return true;
  }
  return false;
}

// What a reference yields is emitted as text and does not pass through the states, so "&lt;b"
// cannot open a tag.
void TVellomaTokenizer::CharRefInText() {
  uint32_t first = 0, second = 0;
  if (!ConsumeCharacterReference(false, first, second)) {
    EmitCodePoint('&');
    return;
  }
  if (second == 0) {
    EmitCodePoint(static_cast<int32_t>(first));
    return;
  }
  std::string text;
  AppendCodePoint(text, static_cast<int32_t>(first));
  AppendCodePoint(text, static_cast<int32_t>(second));
  // Both code points go in with one call so that they stay in one token, under the class of the
  // first.
  EmitText(text, static_cast<int32_t>(first), IsHtmlSpace(static_cast<int32_t>(first)));
}

// The decoded value is appended straight to FAttrValue, so "&quot;" does not end a quoted value.
void TVellomaTokenizer::CharRefInAttribute() {
  uint32_t first = 0, second = 0;
  if (!ConsumeCharacterReference(true, first, second)) {
    FAttrValue.push_back('&');
    return;
  }
  AppendCodePoint(FAttrValue, static_cast<int32_t>(first));
  if (second) AppendCodePoint(FAttrValue, static_cast<int32_t>(second));
}

void TVellomaTokenizer::AppendToAttrValue(int32_t cp) { AppendCodePoint(FAttrValue, cp == 0 ? 0xFFFD : cp); }

// One step of the state machine: one character (or one run of plain text).
void TVellomaTokenizer::Step() {
  // Declared ahead of the lambdas because endTagName captures it by reference.
  int32_t c;
  auto newAttribute = [this]() {
    // The previous attribute must be stored before the buffers are cleared, or it would be lost.
    CommitAttribute();
    FAttrOpen = true;
    FAttrName.clear();
    FAttrValue.clear();
  };
  auto newDoctype = [this]() { ResetToken(FTag, tkDoctype); };
  // Steps many states end with.
  auto reconsumeIn = [this](uint8_t state) {
    // The character just read stays in FCurrent, and the next Step gets it again from Next under
    // the new state.
    Reconsume();
    FState = state;
  };
  auto finishTag = [this]() {
    // The machine falls back to plain data after each tag; a caller that wants another text mode
    // sets it when the tag arrives.
    FState = tsData;
    EmitCurrentTag();
  };
  auto finishComment = [this]() {
    FState = tsData;
    EmitComment();
  };
  auto commentAtEof = [this]() {
    EmitComment();
    EmitEof();
  };
  auto finishDoctype = [this](bool quirks) {
    if (quirks)
      FTag.ForceQuirks = true;
    FState = tsData;
    EmitDoctype();
  };
  auto doctypeAtEof = [this]() {
    FTag.ForceQuirks = true;
    EmitDoctype();
    EmitEof();
  };
  auto toBogusDoctype = [this, &reconsumeIn]() {
    FTag.ForceQuirks = true;
    reconsumeIn(tsBogusDoctype);
  };
  // A quoted public or system identifier starts (quote: '"' or '\'').
  auto startDoctypeId = [this](bool isPublic, int32_t quote) {
    if (isPublic) {
      FTag.PublicId.clear();
      // The flag tells an empty identifier, as in PUBLIC "", from one that is absent.
      FTag.PublicIdPresent = true;
      FState = quote == '"' ? tsDoctypePublicIdDouble : tsDoctypePublicIdSingle;
    } else {
      FTag.SystemId.clear();
      FTag.SystemIdPresent = true;
      FState = quote == '"' ? tsDoctypeSystemIdDouble : tsDoctypeSystemIdSingle;
    }
  };
  // Moves past the bytes from FPos on that `plain` takes; answers how many.
  auto plainRun = [this](auto plain) {
    // Call this only while FReconsume is false, or the waiting character would end up behind the
    // run. The predicates must refuse CR and bytes from 0x80 up, which need the work done in Next.
    const size_t start = FPos, n = FText.size();
    while (FPos < n && plain(static_cast<uint8_t>(FText[FPos])))
      ++FPos;
    return FPos - start;
  };
  auto emitLessThanSlash = [this]() { EmitText("</", '<', false); };
  auto emitLessThanSlashBuffer = [this]() {
    // Gives back as text what looked like an end tag, with its letters in the case they were
    // written in.
    EmitText("</", '<', false);
    if (!FTempBuffer.empty()) EmitText(FTempBuffer, static_cast<uint8_t>(FTempBuffer[0]), false);
  };
  // The end-tag-name states of RCDATA, RAWTEXT and script data share these rules.
  auto endTagName = [&](uint8_t textState) {
    c = Next();
    // If the name does not match, a space, "/" or ">" fails all the tests down to the last branch
    // and is treated like any other character that breaks the name.
    if (IsTokenizerSpace(c) && IsAppropriateEndTag()) {
      FState = tsBeforeAttrName;
    } else if (c == '/' && IsAppropriateEndTag()) {
      FState = tsSelfClosingStartTag;
    } else if (c == '>' && IsAppropriateEndTag()) {
      finishTag();
    } else if (IsAsciiAlpha(c)) {
      // The lowered copy serves the comparison, the raw copy the replay. Inside <title>, "</Titl>"
      // comes out as "</" and "Titl", and ">" is then read again as text.
      FTag.Name.push_back(static_cast<char>(ToAsciiLower(c)));
      FTempBuffer.push_back(static_cast<char>(c));
    } else {
      emitLessThanSlashBuffer();
      Reconsume();
      FState = textState;
    }
  };

  switch (FState) {
  case tsData:
    if (!FReconsume) {
      const size_t start = FPos;
      // Stops at bytes with a meaning of their own and at those Next must normalize or decode.
      // Returning without a state change lets the next Step handle the byte that ended the run.
      if (const size_t run = plainRun([](uint8_t b) { return b > 0x20 && b < 0x80 && b != '<' && b != '&'; })) {
        EmitText(std::string_view(FText).substr(start, run), static_cast<uint8_t>(FText[start]), false);
        return;
      }
      // A form feed or CR is not taken here, but it goes through EmitCodePoint below and still
      // joins the same white space run.
      if (const size_t run = plainRun([](uint8_t b) { return b == ' ' || b == '\n' || b == '\t'; })) {
        EmitText(std::string_view(FText).substr(start, run), static_cast<uint8_t>(FText[start]), true);
        return;
      }
    }
    c = Next();
    // NUL keeps its own run unless the option replaces it; RCDATA, RAWTEXT, script data and
    // PLAINTEXT replace it whatever the option says.
    if (c == '&')
      CharRefInText();
    else if (c == '<')
      FState = tsTagOpen;
    else if (c == 0)
      EmitCodePoint(FOptions.NulAsReplacement ? 0xFFFD : 0);
    else if (c == kEof)
      EmitEof();
    else
      EmitCodePoint(c);
    return;
  case tsRcdata:
    // References are decoded here, but "<" matters only as the start of the matching end tag.
    c = Next();
    if (c == '&')
      CharRefInText();
    else if (c == '<')
      FState = tsRcdataLessThan;
    else if (c == 0)
      EmitCodePoint(0xFFFD);
    else if (c == kEof)
      EmitEof();
    else
      EmitCodePoint(c);
    return;
  case tsRawtext:
  case tsScriptData:
    c = Next();
    // There is no branch for "&", so references in these two modes stay as they are written.
    if (c == '<')
      FState = FState == tsRawtext ? tsRawtextLessThan : tsScriptLessThan;
    else if (c == 0)
      EmitCodePoint(0xFFFD);
    else if (c == kEof)
      EmitEof();
    else
      EmitCodePoint(c);
    return;
  case tsPlaintext:
    // No branch changes the state: the mode lasts until the end of the text unless SetState is
    // called.
    c = Next();
    if (c == 0)
      EmitCodePoint(0xFFFD);
    else if (c == kEof)
      EmitEof();
    else
      EmitCodePoint(c);
    return;
  case tsTagOpen:
    c = Next();
    if (c == '!') {
      FState = tsMarkupDeclarationOpen;
    } else if (c == '/') {
      FState = tsEndTagOpen;
    } else if (IsAsciiAlpha(c)) {
      // The first letter is read again as part of the name, so it is lowered like the others.
      StartTag(false);
      reconsumeIn(tsTagName);
    } else if (c == '?') {
      // The "?" is read again and kept: "<?xml?>" becomes a comment with the data "?xml?".
      ResetToken(FTag, tkComment);
      reconsumeIn(tsBogusComment);
    } else if (c == kEof) {
      EmitCodePoint('<');
      EmitEof();
    } else {
      // In "a < b" the "<" is plain text, and the space is read again as data.
      EmitCodePoint('<');
      reconsumeIn(tsData);
    }
    return;
  case tsEndTagOpen:
    c = Next();
    if (IsAsciiAlpha(c)) {
      StartTag(true);
      reconsumeIn(tsTagName);
    } else if (c == '>') {
      // "</>" produces no token at all.
      FState = tsData;
    } else if (c == kEof) {
      emitLessThanSlash();
      EmitEof();
    } else {
      ResetToken(FTag, tkComment);
      reconsumeIn(tsBogusComment);
    }
    return;
  case tsTagName:
    if (!FReconsume) { // a run of plain lower-case name characters in one go
      const size_t start = FPos;
      while (FPos < FText.size()) {
        const uint8_t b = static_cast<uint8_t>(FText[FPos]);
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-')
          ++FPos;
        else
          break;
      }
      if (FPos > start) {
        FTag.Name.append(FText, start, FPos - start);
        return;
      }
    }
    // When the text ends inside a tag, FTag is not pushed and the tag vanishes; the attribute
    // states do the same.
    c = Next();
    if (IsTokenizerSpace(c))
      FState = tsBeforeAttrName;
    else if (c == '/')
      FState = tsSelfClosingStartTag;
    else if (c == '>') {
      finishTag();
    } else if (c == 0)
      AppendCodePoint(FTag.Name, 0xFFFD);
    else if (c == kEof)
      EmitEof();
    else
      AppendCodePoint(FTag.Name, ToAsciiLower(c));
    return;
  case tsRcdataLessThan:
  case tsRawtextLessThan:
    c = Next();
    if (c == '/') {
      // The buffer may hold letters of an earlier attempt, which would otherwise be replayed with
      // this one.
      FTempBuffer.clear();
      FState = FState == tsRcdataLessThan ? tsRcdataEndTagOpen : tsRawtextEndTagOpen;
    } else {
      EmitCodePoint('<');
      Reconsume();
      FState = FState == tsRcdataLessThan ? tsRcdata : tsRawtext;
    }
    return;
  case tsRcdataEndTagOpen:
  case tsRawtextEndTagOpen:
  case tsScriptEndTagOpen:
  case tsScriptEscapedEndTagOpen: {
    c = Next();
    // Both target states are worked out while FState still names the current one; the four text
    // modes differ in nothing else here.
    const uint8_t nameState = FState == tsRcdataEndTagOpen    ? tsRcdataEndTagName
                              : FState == tsRawtextEndTagOpen ? tsRawtextEndTagName
                              : FState == tsScriptEndTagOpen  ? tsScriptEndTagName
                                                              : tsScriptEscapedEndTagName;
    const uint8_t textState = FState == tsRcdataEndTagOpen    ? tsRcdata
                              : FState == tsRawtextEndTagOpen ? tsRawtext
                              : FState == tsScriptEndTagOpen  ? tsScriptData
                                                              : tsScriptEscaped;
    if (IsAsciiAlpha(c)) {
      StartTag(true);
      Reconsume();
      FState = nameState;
    } else {
      emitLessThanSlash();
      Reconsume();
      FState = textState;
    }
    return;
  }
  case tsRcdataEndTagName:
    endTagName(tsRcdata);
    return;
  case tsRawtextEndTagName:
    endTagName(tsRawtext);
    return;
  case tsScriptEndTagName:
    endTagName(tsScriptData);
    return;
  case tsScriptEscapedEndTagName:
    endTagName(tsScriptEscaped);
    return;
  case tsScriptLessThan:
    c = Next();
    if (c == '/') {
      FTempBuffer.clear();
      FState = tsScriptEndTagOpen;
    } else if (c == '!') {
      FState = tsScriptEscapeStart;
      // Emitted right away, as "<!" is script text whether or not the two dashes follow.
      EmitText("<!", '<', false);
    } else {
      EmitCodePoint('<');
      reconsumeIn(tsScriptData);
    }
    return;
  case tsScriptEscapeStart:
  case tsScriptEscapeStartDash:
    c = Next();
    if (c == '-') {
      // The second dash leads directly to the dash-dash state, so "<!-->" both opens and closes
      // the escape.
      FState = FState == tsScriptEscapeStart ? tsScriptEscapeStartDash : tsScriptEscapedDashDash;
      EmitCodePoint('-');
    } else {
      reconsumeIn(tsScriptData);
    }
    return;
  case tsScriptEscaped:
  case tsScriptEscapedDash:
  case tsScriptEscapedDashDash:
  case tsScriptDoubleEscaped:
  case tsScriptDoubleEscapedDash:
  case tsScriptDoubleEscapedDashDash: {
    // The escaped and the double-escaped states of script data differ only in their
    // states and in "<", which the double-escaped ones emit at once.
    const bool doubled =
        FState == tsScriptDoubleEscaped || FState == tsScriptDoubleEscapedDash || FState == tsScriptDoubleEscapedDashDash;
    const uint8_t escaped = doubled ? tsScriptDoubleEscaped : tsScriptEscaped;
    const uint8_t dashDash = doubled ? tsScriptDoubleEscapedDashDash : tsScriptEscapedDashDash;
    c = Next();
    if (c == '-') {
      const uint8_t dash = doubled ? tsScriptDoubleEscapedDash : tsScriptEscapedDash;
      // The first dash goes to the dash state, and further ones stay in dash-dash, so "--->"
      // closes the escape as well.
      FState = FState == escaped ? dash : dashDash;
      EmitCodePoint('-');
    } else if (c == '<') {
      // In the escaped states "<" is held back until the next character shows whether an end tag
      // may begin.
      FState = doubled ? tsScriptDoubleEscapedLessThan : tsScriptEscapedLessThan;
      if (doubled)
        EmitCodePoint('<');
    } else if (c == '>' && FState == dashDash) {
      FState = tsScriptData;
      EmitCodePoint('>');
    } else if (c == 0) {
      FState = escaped;
      EmitCodePoint(0xFFFD);
    } else if (c == kEof) {
      EmitEof();
    } else {
      FState = escaped;
      EmitCodePoint(c);
    }
    return;
  }
  case tsScriptEscapedLessThan:
    c = Next();
    if (c == '/') {
      FTempBuffer.clear();
      FState = tsScriptEscapedEndTagOpen;
    } else if (IsAsciiAlpha(c)) {
      // The name after "<" is collected from scratch to see whether it is "script".
      FTempBuffer.clear();
      EmitCodePoint('<');
      reconsumeIn(tsScriptDoubleEscapeStart);
    } else {
      EmitCodePoint('<');
      reconsumeIn(tsScriptEscaped);
    }
    return;
  case tsScriptDoubleEscapeStart:
  case tsScriptDoubleEscapeEnd: {
    c = Next();
    const bool start = FState == tsScriptDoubleEscapeStart;
    if (IsTokenizerSpace(c) || c == '/' || c == '>') {
      // In "<!-- <script> x </script> -->" the inner start enters the double-escaped states and
      // the inner end leaves them again, so that "</script>" does not close the element.
      const bool isScript = FTempBuffer == "script";
      if (start)
        FState = isScript ? tsScriptDoubleEscaped : tsScriptEscaped;
      else
        FState = isScript ? tsScriptEscaped : tsScriptDoubleEscaped;
      EmitCodePoint(c);
    } else if (IsAsciiAlpha(c)) {
      FTempBuffer.push_back(static_cast<char>(ToAsciiLower(c)));
      EmitCodePoint(c);
    } else {
      Reconsume();
      FState = start ? tsScriptEscaped : tsScriptDoubleEscaped;
    }
    return;
  }
  case tsScriptDoubleEscapedLessThan:
    c = Next();
    if (c == '/') {
      // The name must be gathered afresh, or "script" from the opening would spoil the comparison.
      FTempBuffer.clear();
      FState = tsScriptDoubleEscapeEnd;
      EmitCodePoint('/');
    } else {
      reconsumeIn(tsScriptDoubleEscaped);
    }
    return;
  case tsBeforeAttrName:
    c = Next();
    if (IsTokenizerSpace(c)) return;
    if (c == '/' || c == '>' || c == kEof) {
      // Passing these on leaves the ending of a tag to tsAfterAttrName, which need not know
      // whether an attribute came before.
      reconsumeIn(tsAfterAttrName);
    } else if (c == '=') {
      // A leading "=" belongs to the name: <a =x> has one attribute, called "=x".
      newAttribute();
      FAttrName.push_back('=');
      FState = tsAttrName;
    } else {
      newAttribute();
      reconsumeIn(tsAttrName);
    }
    return;
  case tsAttrName:
    if (!FReconsume) {
      const size_t start = FPos;
      if (const size_t run = plainRun([](uint8_t b) {
            return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == ':';
          })) {
        FAttrName.append(FText, start, run);
        return;
      }
    }
    c = Next();
    if (IsTokenizerSpace(c) || c == '/' || c == '>' || c == kEof) {
      reconsumeIn(tsAfterAttrName);
    } else if (c == '=') {
      FState = tsBeforeAttrValue;
    } else if (c == 0) {
      AppendCodePoint(FAttrName, 0xFFFD);
    } else {
      AppendCodePoint(FAttrName, ToAsciiLower(c));
    }
    return;
  case tsAfterAttrName:
    c = Next();
    if (IsTokenizerSpace(c)) return;
    if (c == '/') {
      FState = tsSelfClosingStartTag;
    } else if (c == '=') {
      // The attribute is still open here, so in <a x = 1> the value goes to x despite the space.
      FState = tsBeforeAttrValue;
    } else if (c == '>') {
      finishTag();
    } else if (c == kEof) {
      EmitEof();
    } else {
      newAttribute();
      reconsumeIn(tsAttrName);
    }
    return;
  case tsBeforeAttrValue:
    c = Next();
    if (IsTokenizerSpace(c)) return;
    if (c == '"') {
      FState = tsAttrValueDouble;
    } else if (c == '\'') {
      FState = tsAttrValueSingle;
    } else if (c == '>') {
      // <a x=> gives x an empty value.
      finishTag();
    } else {
      reconsumeIn(tsAttrValueUnquoted);
    }
    return;
  case tsAttrValueDouble:
  case tsAttrValueSingle: {
    const int32_t quote = FState == tsAttrValueDouble ? '"' : '\'';
    // Plain bytes in one go.
    if (!FReconsume) {
      const size_t start = FPos;
      // The quote in use ends the run while the other one is plain text. Line breaks and "&" go
      // through Next below.
      if (const size_t run = plainRun([quote](uint8_t b) { return b >= 0x20 && b < 0x80 && b != quote && b != '&'; })) {
        FAttrValue.append(FText, start, run);
        return;
      }
    }
    c = Next();
    if (c == quote)
      FState = tsAfterAttrValueQuoted;
    else if (c == '&')
      CharRefInAttribute();
    else if (c == kEof)
      EmitEof();
    else
      AppendToAttrValue(c);
    return;
  }
  // A "/" has no branch of its own, so <a href=/x/> has the value "/x/" and is not self-closing.
  case tsAttrValueUnquoted:
    c = Next();
    if (IsTokenizerSpace(c)) {
      FState = tsBeforeAttrName;
    } else if (c == '&') {
      CharRefInAttribute();
    } else if (c == '>') {
      finishTag();
    } else if (c == kEof) {
      EmitEof();
    } else {
      AppendToAttrValue(c);
    }
    return;
  case tsAfterAttrValueQuoted:
    c = Next();
    if (IsTokenizerSpace(c)) {
      FState = tsBeforeAttrName;
    } else if (c == '/') {
      FState = tsSelfClosingStartTag;
    } else if (c == '>') {
      finishTag();
    } else if (c == kEof) {
      EmitEof();
    } else {
      // A missing space is tolerated: <a x="1"y="2"> yields two attributes.
      reconsumeIn(tsBeforeAttrName);
    }
    return;
  case tsSelfClosingStartTag:
    c = Next();
    if (c == '>') {
      // Set only when ">" directly follows the "/"; otherwise the slash is skipped and attributes
      // go on.
      FTag.SelfClosing = true;
      finishTag();
    } else if (c == kEof) {
      EmitEof();
    } else {
      reconsumeIn(tsBeforeAttrName);
    }
    return;
  case tsBogusComment:
    c = Next();
    if (c == '>') {
      finishComment();
    } else if (c == kEof) {
      commentAtEof();
    } else {
      AppendCodePoint(FTag.Data, c == 0 ? 0xFFFD : c);
    }
    return;
  case tsMarkupDeclarationOpen:
    ResetToken(FTag, tkComment);
    // FPos stands right after "<!", as the "!" was consumed and is not waiting.
    if (MatchAsciiAhead("--", false)) {
      FPos += 2;
      FState = tsCommentStart;
    } else if (MatchAsciiAhead("doctype", true)) {
      FPos += 7;
      // Where CDATA is not allowed, "<![CDATA[x]]>" turns into a comment with the data
      // "[CDATA[x]]".
      FState = tsDoctype;
    } else if (FAllowCdata && MatchAsciiAhead("[CDATA[", false)) {
      FPos += 7;
      FState = tsCdataSection;
    } else {
      FState = tsBogusComment;
    }
    return;
  case tsCommentStart:
    c = Next();
    if (c == '-') {
      FState = tsCommentStartDash;
    } else if (c == '>') {
      // "<!-->" is a complete, empty comment, as is "<!--->" one state further on.
      finishComment();
    } else {
      reconsumeIn(tsComment);
    }
    return;
  case tsCommentStartDash:
    c = Next();
    if (c == '-') {
      FState = tsCommentEnd;
    } else if (c == '>') {
      finishComment();
    } else if (c == kEof) {
      commentAtEof();
    } else {
      // Dashes that might belong to the closing mark are not stored when read; they are put back
      // once another character shows they were data.
      FTag.Data.push_back('-');
      reconsumeIn(tsComment);
    }
    return;
  case tsComment:
    if (!FReconsume) {
      const size_t start = FPos;
      if (const size_t run = plainRun([](uint8_t b) { return b >= 0x20 && b < 0x80 && b != '-'; })) {
        FTag.Data.append(FText, start, run);
        return;
      }
    }
    c = Next();
    if (c == '-')
      FState = tsCommentEndDash;
    else if (c == kEof) {
      commentAtEof();
    } else
      AppendCodePoint(FTag.Data, c == 0 ? 0xFFFD : c);
    return;
  case tsCommentEndDash:
    c = Next();
    if (c == '-') {
      FState = tsCommentEnd;
    } else if (c == kEof) {
      commentAtEof();
    } else {
      FTag.Data.push_back('-');
      reconsumeIn(tsComment);
    }
    return;
  case tsCommentEnd:
    c = Next();
    if (c == '>') {
      finishComment();
    } else if (c == '!') {
      FState = tsCommentEndBang;
    } else if (c == '-') {
      // The last two dashes remain the candidates for the closing mark and the surplus one becomes
      // data: "<!--a--->" holds "a-".
      FTag.Data.push_back('-');
    } else if (c == kEof) {
      commentAtEof();
    } else {
      FTag.Data.append("--");
      reconsumeIn(tsComment);
    }
    return;
  case tsCommentEndBang:
    c = Next();
    if (c == '-') {
      // The "-" just read may begin a new closing mark, so it is left out of the data for now.
      FTag.Data.append("--!");
      FState = tsCommentEndDash;
    } else if (c == '>') {
      finishComment();
    } else if (c == kEof) {
      commentAtEof();
    } else {
      FTag.Data.append("--!");
      reconsumeIn(tsComment);
    }
    return;
  case tsDoctype:
    c = Next();
    if (IsTokenizerSpace(c)) {
      FState = tsBeforeDoctypeName;
    } else if (c == kEof) {
      // FTag is still the comment token prepared in tsMarkupDeclarationOpen, so it has to be reset
      // before the doctype fields are set.
      newDoctype();
      doctypeAtEof();
    } else {
      reconsumeIn(tsBeforeDoctypeName);
    }
    return;
  case tsBeforeDoctypeName:
    c = Next();
    if (IsTokenizerSpace(c)) return;
    if (c == '>') {
      newDoctype();
      finishDoctype(true);
    } else if (c == kEof) {
      newDoctype();
      doctypeAtEof();
    } else {
      newDoctype();
      AppendCodePoint(FTag.Name, c == 0 ? 0xFFFD : ToAsciiLower(c));
      FState = tsDoctypeName;
    }
    return;
  case tsDoctypeName:
    c = Next();
    if (IsTokenizerSpace(c)) {
      FState = tsAfterDoctypeName;
    } else if (c == '>') {
      finishDoctype(false);
    } else if (c == kEof) {
      doctypeAtEof();
    } else {
      AppendCodePoint(FTag.Name, c == 0 ? 0xFFFD : ToAsciiLower(c));
    }
    return;
  case tsAfterDoctypeName:
    c = Next();
    if (IsTokenizerSpace(c)) return;
    if (c == '>') {
      finishDoctype(false);
    } else if (c == kEof) {
      doctypeAtEof();
    } else if ((c == 'p' || c == 'P') && MatchAsciiAhead("ublic", true)) {
      // The first letter of the keyword is already consumed, hence the match on the remaining
      // five.
      FPos += 5;
      FState = tsAfterDoctypePublicKeyword;
    } else if ((c == 's' || c == 'S') && MatchAsciiAhead("ystem", true)) {
      FPos += 5;
      FState = tsAfterDoctypeSystemKeyword;
    } else {
      toBogusDoctype();
    }
    return;
  case tsAfterDoctypePublicKeyword:
  case tsBeforeDoctypePublicId:
  case tsAfterDoctypeSystemKeyword:
  case tsBeforeDoctypeSystemId: {
    c = Next();
    const bool isPublic = FState == tsAfterDoctypePublicKeyword || FState == tsBeforeDoctypePublicId;
    const bool afterKeyword = FState == tsAfterDoctypePublicKeyword || FState == tsAfterDoctypeSystemKeyword;
    if (IsTokenizerSpace(c)) {
      // The state with a space and the one without accept the same characters afterwards, so a
      // quote directly after the keyword works too.
      if (afterKeyword) FState = isPublic ? tsBeforeDoctypePublicId : tsBeforeDoctypeSystemId;
    } else if (c == '"' || c == '\'') {
      startDoctypeId(isPublic, c);
    } else if (c == '>') {
      finishDoctype(true);
    } else if (c == kEof) {
      doctypeAtEof();
    } else {
      toBogusDoctype();
    }
    return;
  }
  case tsDoctypePublicIdDouble:
  case tsDoctypePublicIdSingle:
  case tsDoctypeSystemIdDouble:
  case tsDoctypeSystemIdSingle: {
    c = Next();
    const bool isPublic = FState == tsDoctypePublicIdDouble || FState == tsDoctypePublicIdSingle;
    const int32_t quote = (FState == tsDoctypePublicIdDouble || FState == tsDoctypeSystemIdDouble) ? '"' : '\'';
    std::string& id = isPublic ? FTag.PublicId : FTag.SystemId;
    if (c == quote) {
      FState = isPublic ? tsAfterDoctypePublicId : tsAfterDoctypeSystemId;
    } else if (c == '>') {
      // A ">" ends the doctype even inside the quotes; the part of the identifier read so far is
      // kept.
      finishDoctype(true);
    } else if (c == kEof) {
      doctypeAtEof();
    } else {
      AppendCodePoint(id, c == 0 ? 0xFFFD : c);
    }
    return;
  }
  case tsAfterDoctypePublicId:
  case tsBetweenDoctypePublicAndSystemIds:
    c = Next();
    if (IsTokenizerSpace(c)) {
      FState = tsBetweenDoctypePublicAndSystemIds;
    } else if (c == '>') {
      // The system identifier may be missing after a public one; SystemIdPresent then stays false
      // and quirks are not forced.
      finishDoctype(false);
    } else if (c == '"' || c == '\'') {
      startDoctypeId(false, c);
    } else if (c == kEof) {
      doctypeAtEof();
    } else {
      toBogusDoctype();
    }
    return;
  case tsAfterDoctypeSystemId:
    c = Next();
    if (IsTokenizerSpace(c)) return;
    if (c == '>') {
      finishDoctype(false);
    } else if (c == kEof) {
      doctypeAtEof();
    } else {
      // Unlike toBogusDoctype, this leaves ForceQuirks alone: stray text after a complete system
      // identifier is merely skipped.
      reconsumeIn(tsBogusDoctype);
    }
    return;
  case tsBogusDoctype:
    c = Next();
    if (c == '>') {
      // Passing false does not clear ForceQuirks, so a value set on the way into this state
      // survives.
      finishDoctype(false);
    } else if (c == kEof) {
      EmitDoctype();
      EmitEof();
    }
    return;
  case tsCdataSection:
    if (MatchAsciiAhead("]]>", false) && !FReconsume) {
      FPos += 3;
      FState = tsData;
      return;
    }
    c = Next();
    if (c == kEof) {
      FState = tsData;
      EmitEof();
      return;
    }
    {
      TVellomaToken& t = PushSlot();
      AppendCodePoint(t.Data, (c == 0 && FOptions.NulAsReplacement) ? 0xFFFD : c);
      // The marker takes the place of the real code point, which is found only in Data. Each
      // character gets a token of its own, and blanks are not flagged as white space.
      t.CodePoint = VellomaCdataCodePoint;
      t.Whitespace = false;
      // Keeps EmitText and EmitCodePoint from appending later text to a CDATA token.
      FRunOpen = false;
    }
    return;
  default:
    // A state without a case consumes nothing; the next Step simply goes on as data.
    FState = tsData;
    return;
  }
}

} // namespace lorimand
