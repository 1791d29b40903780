#pragma once

// Utilities of the cryptography components: text lines on streams, locks, the
// process-wide logger, the compression placeholder, wildcard masks, socket sets
// and a text splitter.

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScFunctions.h"
#include "Crypto/ScModpPrimes.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

struct TStreamUtils {
  // Writes the bytes of text unchanged, then one line feed (10).
  static void WriteLine(std::ostream& stream, std::string_view text);
  static void WriteLine(std::string& out, std::string_view text);
};

inline void EnterLock(std::recursive_mutex& lock) { lock.lock(); }
inline void LeaveLock(std::recursive_mutex& lock) { lock.unlock(); }

// A logger with four handler slots; each Fire call runs its handler (when set)
// under the logger's lock.
class TScLogger {
 public:
  using TEvent1 = std::function<void(void* sender, const std::string& value)>;
  using TEvent2 = std::function<void(void* sender, const std::string& value1, const std::string& value2)>;

  virtual ~TScLogger() = default;
  virtual void FireEventA(void* sender, const std::string& value);
  virtual void FireEventB(void* sender, const std::string& value);
  virtual void FireEventC(void* sender, const std::string& value);
  virtual void FireEventD(void* sender, const std::string& value1, const std::string& value2);

  // Set handlers before any thread fires events.
  TEvent1 OnEventA, OnEventB, OnEventC;
  TEvent2 OnEventD;

 private:
  std::recursive_mutex FLock;
};

// The process-wide logger, created on first use; no handler is set in this program.
TScLogger& ScLogger();

// Record compression object: compression is never negotiated, so compressing
// and decompressing are not implemented.
class TScZCompression {
 public:
  // No output is ever pending.
  void GetAvailableOut(int32_t& count) const noexcept { count = 0; }
  bool GetAvailableOutEx(int32_t& count) const noexcept {
    count = 0;
    return true;
  }
  // Raise the standard exception "Operation is not implemented".
  [[noreturn]] TBytes Compress(TByteSpan data);
  [[noreturn]] TBytes Decompress(TByteSpan data);
};

// A compiled wildcard mask: "*" any run of bytes, "?" one byte, "[...]" a set
// ("[!...]" negated, "a-z" ranges); ASCII letters match without regard to case.
// The whole text must match. At most 30 "*" may precede the mask's parts.
class TScMask {
 public:
  // An invalid mask raises the standard exception "'<mask>' is an invalid mask at (<position>)".
  explicit TScMask(std::string_view mask);
  bool Matches(std::string_view text) const;

  static constexpr int MaxSkipStates = 30;

 private:
  enum class TKind : uint8_t { Literal, AnyChar, Set, End };
  struct TState {
    bool SkipTo = false;
    TKind Kind = TKind::Literal;
    uint8_t Literal = 0;
    bool Negate = false;
    TCharSet CharSet;
  };
  bool StateMatches(const TState& state, std::string_view text, size_t pos) const noexcept;
  std::vector<TState> FStates;
};

bool MatchesMask(std::string_view text, std::string_view mask);

// A socket set in the winsock layout: a count and up to 64 socket handles.
using TScSocketHandle = uintptr_t;
struct TScFDSet {
  uint32_t Count = 0;
  TScSocketHandle Sockets[64] = {};
};
inline void FDZero(TScFDSet& set) noexcept { set.Count = 0; }
// Appends the socket while fewer than 64 are in the set; a full set stays as it is.
void FDSet(TScSocketHandle socket, TScFDSet& set) noexcept;
bool FDIsSet(TScSocketHandle socket, const TScFDSet& set) noexcept;

// Replaces list with the non-empty pieces of text between delimiters; with
// trimSpaces each piece loses leading and trailing tabs, line breaks and blanks.
void SplitToStrings(std::vector<std::string>& list, std::string_view text, char delimiter, bool trimSpaces);

}  // namespace lorimand
