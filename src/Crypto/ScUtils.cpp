/*
 * Provides line output, an event logger, wildcard masks, socket sets and text splitting. The mask
 * code works in two stages: the TScMask constructor compiles the mask into a row of states closed
 * by an end state, and Matches walks the text along them. A star is not a state of its own but a
 * SkipTo flag on the state that follows it. Mask and text are both folded to ASCII upper case, so
 * the two stages must keep using the same UpAscii.
 */
#include "Crypto/ScUtils.h"

namespace lorimand {

// --- streams ----------------------------------------------------------------

void TStreamUtils::WriteLine(std::ostream& stream, std::string_view text) {
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.put('\n');
  // One test covers both writes, since a stream that has failed stays failed until it is cleared.
  if (!stream) throw ELorimandError("Stream write error");
}

void TStreamUtils::WriteLine(std::string& out, std::string_view text) {
  out.append(text);
  out += '\n';
}

// --- logger -----------------------------------------------------------------

void TScLogger::FireEventA(void* sender, const std::string& value) {
  // The mutex is recursive, so a handler may fire another event on the same thread without
  // blocking itself. Other threads wait until the handler returns.
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (OnEventA) OnEventA(sender, value);
}

void TScLogger::FireEventB(void* sender, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (OnEventB) OnEventB(sender, value);
}

void TScLogger::FireEventC(void* sender, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (OnEventC) OnEventC(sender, value);
}

void TScLogger::FireEventD(void* sender, const std::string& value1, const std::string& value2) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (OnEventD) OnEventD(sender, value1, value2);
}

TScLogger& ScLogger() {
  // The logger is created once, even with several threads calling, and is never deleted, so
  // destructors that run at program exit can still use it.
  static TScLogger* logger = new TScLogger;
  return *logger;
}

// --- compression placeholder ------------------------------------------------

TBytes TScZCompression::Compress(TByteSpan) { throw ELorimandError("Operation is not implemented"); }

TBytes TScZCompression::Decompress(TByteSpan) { throw ELorimandError("Operation is not implemented"); }

// --- masks ------------------------------------------------------------------

namespace {

inline uint8_t UpAscii(uint8_t c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

[[noreturn]] void RaiseInvalidMask(std::string_view mask, size_t position) {
  throw ELorimandError(ScFormat("'%s' is an invalid mask at (%d)", {std::string(mask), std::to_string(position)}));
}

}  // namespace

// Positions in error texts are 1-based; the loop works 0-based.
TScMask::TScMask(std::string_view mask) {
  bool pendingSkip = false;
  int skipStates = 0;
  // Appends a state and moves a waiting star onto it. Since the star is only a flag, "**" counts
  // as one. The 31st state with a star raises an error at the position of that state, not of the
  // star.
  const auto add = [&](TState state, size_t position) {
    state.SkipTo = pendingSkip;
    if (pendingSkip && ++skipStates > MaxSkipStates) RaiseInvalidMask(mask, position + 1);
    pendingSkip = false;
    FStates.push_back(state);
  };
  const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(mask[i]); };

  size_t i = 0;
  while (i < mask.size()) {
    uint8_t c = byteAt(i);
    if (c == '*') {
      pendingSkip = true;
      ++i;
    } else if (c == '?') {
      // "*?" is the same as "*": the any-character state is dropped after a star.
      if (!pendingSkip) add(TState{false, TKind::AnyChar, 0, false, {}}, i);
      ++i;
    } else if (c == '[') {
      // Parses a set with j running ahead of i; i still marks the opening bracket for error
      // positions.
      TState state{false, TKind::Set, 0, false, {}};
      size_t j = i + 1;
      if (j < mask.size() && byteAt(j) == '!') {
        state.Negate = true;
        ++j;
      }
      int members = 0;
      bool havePrevious = false;
      uint8_t previous = 0;
      for (;;) {
        // A set that is never closed is reported one past the end: "ab[" gives position 4.
        if (j >= mask.size()) RaiseInvalidMask(mask, j + 1);
        uint8_t b = byteAt(j);
        if (b == ']') {
          // An empty set is refused, so "[]" fails at position 2 and "[!]" at position 3.
          if (members == 0) RaiseInvalidMask(mask, j + 1);
          break;
        }
        if (b == '-') {
          // A range needs a start, so a dash cannot be the first member.
          if (!havePrevious) RaiseInvalidMask(mask, j + 1);
          ++j;
          if (j >= mask.size()) RaiseInvalidMask(mask, j + 1);
          uint8_t last = UpAscii(byteAt(j));
          // The counter is wider than a byte; a uint8_t could never exceed a last value of 255 and
          // the loop would not end. "a-c" sets A, B and C, while a range whose end lies below its
          // start adds nothing.
          for (unsigned x = previous; x <= last; ++x) state.CharSet.set(x);
          // The end of a range can start the next one, so "a-c-e" covers A to E.
          previous = last;
        } else {
          previous = UpAscii(b);
          havePrevious = true;
          state.CharSet.set(previous);
        }
        ++members;
        ++j;
      }
      add(state, i);
      i = j + 1;
    } else {
      add(TState{false, TKind::Literal, UpAscii(c), false, {}}, i);
      ++i;
    }
  }
  // The end state is always added. It makes an empty mask match only empty text, and it carries
  // the flag of a trailing star, which lets the rest of the text be skipped.
  add(TState{false, TKind::End, 0, false, {}}, mask.size());
}

bool TScMask::StateMatches(const TState& state, std::string_view text, size_t pos) const noexcept {
  // The end state consumes nothing and holds only behind the last byte, so it must be tested
  // before the range check below.
  if (state.Kind == TKind::End) return pos == text.size();
  if (pos >= text.size()) return false;
  uint8_t c = UpAscii(static_cast<uint8_t>(text[pos]));
  switch (state.Kind) {
    case TKind::Literal: return c == state.Literal;
    case TKind::AnyChar: return true;
    // Negate inverts the result: for "[!a]" the text "b" is not in the set, and false != true
    // gives a match.
    case TKind::Set: return state.CharSet.test(c) != state.Negate;
    case TKind::End: break;
  }
  return false;
}

// Every state but the end consumes one byte, so when a later part fails only
// the most recent skip state needs to try its next occurrence: moving an
// earlier one could not give the later ones more room than that. This keeps
// matching in O(text x states) where a full backtracking search could take
// exponential time.
bool TScMask::Matches(std::string_view text) const {
  // For "*ab" against "aab" the first A matches at 0, then B fails at 1. The search goes back to
  // the star's state at position 1, finds A there and B at 2, and the end state matches at 3.
  size_t pos = 0, state = 0;
  bool haveRetry = false;
  size_t retryState = 0, retryPos = 0;
  while (state < FStates.size()) {
    const TState& s = FStates[state];
    bool ok;
    if (s.SkipTo) {
      // Find the first place at or after pos where the state can match.
      size_t p = pos;
      while (p <= text.size() && !StateMatches(s, text, p)) ++p;
      if (p > text.size()) return false;  // later retries could only start further on
      haveRetry = true;
      retryState = state;
      // A retry starts one byte after this match, so each retry moves forward and the loop ends.
      retryPos = p + 1;
      pos = p;
      ok = true;
    } else {
      ok = StateMatches(s, text, pos);
    }
    if (ok) {
      if (s.Kind == TKind::End) return true;
      ++pos;
      ++state;
      continue;
    }
    if (!haveRetry || retryPos > text.size()) return false;
    state = retryState;
    pos = retryPos;
  }
  return false;
}

bool MatchesMask(std::string_view text, std::string_view mask) { return TScMask(mask).Matches(text); }

// --- socket sets ------------------------------------------------------------

void FDSet(TScSocketHandle socket, TScFDSet& set) noexcept {
  // A socket already in the set is appended again.
  if (set.Count < 64) set.Sockets[set.Count++] = socket;
}

bool FDIsSet(TScSocketHandle socket, const TScFDSet& set) noexcept {
  // The limit keeps the loop inside the array even if Count holds more than 64.
  uint32_t n = set.Count < 64 ? set.Count : 64;
  for (uint32_t i = 0; i < n; ++i)
    if (set.Sockets[i] == socket) return true;
  return false;
}

// --- text splitting ---------------------------------------------------------

void SplitToStrings(std::vector<std::string>& list, std::string_view text, char delimiter, bool trimSpaces) {
  // The text must not point into the strings of list, because they are freed here before it is
  // read.
  list.clear();
  const auto isSpace = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  size_t start = 0;
  // A start equal to the size is allowed and yields an empty piece, which is dropped: "a,,b,"
  // gives "a" and "b". After the last piece start becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (trimSpaces) {
      while (!piece.empty() && isSpace(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && isSpace(piece.back())) piece.remove_suffix(1);
    }
    if (!piece.empty()) list.emplace_back(piece);
    start = end + 1;
  }
}

}  // namespace lorimand
