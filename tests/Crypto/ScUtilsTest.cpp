/*
 * Checks a group of small helpers against tables of expected results: wildcard masks, a bounded
 * socket set, line output, splitting, event handlers, a compression class and the MODP primes. The
 * mask tests start from a table of verdicts, go on to error positions and the limit on skip
 * states, and end with random masks compared with a simple recursive matcher. That matcher expects
 * masks reduced the way the mask compiler reduces them, so the random test does this reduction
 * itself first.
 */
#include "Crypto/ScUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace lorimand {
namespace {

TEST(ScMask, MatchTable) {
  struct Case {
    const char* text;
    const char* mask;
    bool matches;
  } cases[] = {
      {"abc.def.ghi", "*.DEF.ghi", true},
      {"x.abc.def.ghi", "*.def.ghi", true},  // a star spans dots
      {"", "*", true},
      {"", "?", false},
      {"", "", true},
      {"a", "", false},
      {"ab", "a*?", true},
      {"a", "a*?", true},  // "?" right after "*" is dropped
      {"Bx", "[a-c]x", true},
      {"dx", "[a-c]x", false},
      {"dx", "[!a-c]x", true},
      {"bx", "[!a-c]x", false},
      {"WWW.Example.COM", "www.example.com", true},
      {"www.example.co", "www.example.com", false},
      {"www.example.comx", "www.example.com", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abcbc", "*bc", true},
      {"abcbd", "*bc", false},
      {"aaa", "*a*a*a*", true},
      {"aa", "*a*a*a*", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*x", false},
      {"x", "[x-]]", true},  // "x-]" is the range X..]
      {"]", "[x-]]", true},
      {"a", "[x-]]", false},
      {"Z", "[a-]]", true},
      {"_", "[A-Z_]", true},
      {"a", "[[]", false},
      {"[", "[[]", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters fold
      {"\xC3\xA9", "??", true},
      {"\xC3\xA9", "?", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.text << " ~ " << c.mask;
  }
  // Zero bytes in the text are ordinary bytes, not its end.
  EXPECT_FALSE(MatchesMask(std::string("a\0b", 3), "a"));
  EXPECT_TRUE(MatchesMask(std::string("a\0b", 3), "a?b"));
  EXPECT_TRUE(MatchesMask(std::string("a\0b", 3), "a*"));
}

// Positions count from 1. A class cut short by the end of the mask is reported one past the last
// character: "[abc" has 4 characters and gives 5, while "[]" gives 2, the place of the bracket
// that closes too early.
TEST(ScMask, InvalidMasksNameThePosition) {
  struct Case {
    const char* mask;
    int position;
  } cases[] = {
      {"[]", 2}, {"[-a]", 2}, {"[abc", 5}, {"[!]", 3}, {"ab[", 4}, {"[a-", 4}, {"x[!", 4},
  };
  for (const auto& c : cases) {
    try {
      TScMask mask(c.mask);
      FAIL() << c.mask;
    } catch (const ELorimandError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.mask) + "' is an invalid mask at (" + std::to_string(c.position) + ")");
    }
  }
}

TEST(ScMask, ThirtySkipStatesAtMost) {
  std::string ok, tooMany;
  for (int i = 0; i < 30; ++i) ok += "*a";
  tooMany = ok + "*a";
  EXPECT_NO_THROW(TScMask{ok});
  try {
    TScMask mask(tooMany);
    FAIL();
  } catch (const ELorimandError& e) {
    // Thirty "*a" pairs fill 60 characters. The extra star stands at 61, and the error names 62,
    // the letter after it.
    EXPECT_EQ(e.Message(), "'" + tooMany + "' is an invalid mask at (62)");
  }
  // A trailing star adds a skip state for the end of the text.
  EXPECT_THROW(TScMask{ok + "*"}, ELorimandError);
  // Stars in a row, and question marks after them, count once.
  EXPECT_TRUE(TScMask(ok.substr(2) + "***?a").Matches("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  // Worst case for a backtracking matcher: still quick and correct.
  std::string text(5000, 'a');
  // No "b" occurs in the text, so a backtracking matcher would try the many ways to spread 30
  // stars over 5000 letters before giving up.
  EXPECT_FALSE(TScMask(ok + "b").Matches(text));
  EXPECT_TRUE(TScMask(ok).Matches(text));
}

// A plain recursive matcher to compare with; the mask has no "?" right after a "*".
bool Reference(std::string_view t, std::string_view m) {
  if (m.empty()) return t.empty();
  const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  if (m[0] == '*') {
    // The bound includes t.size(), so the star can also swallow the whole rest; without that step
    // "a*" would not match "a".
    for (size_t i = 0; i <= t.size(); ++i)
      if (Reference(t.substr(i), m.substr(1))) return true;
    return false;
  }
  if (t.empty()) return false;
  if (m[0] == '?') return Reference(t.substr(1), m.substr(1));
  return up(t[0]) == up(m[0]) && Reference(t.substr(1), m.substr(1));
}

TEST(ScMask, AgreesWithAPlainMatcher) {
  // The seed is fixed and the standard defines the output of mt19937, so a failure comes back with
  // the same masks on the next run. Plain remainders avoid the library distributions, whose
  // results may differ between implementations.
  std::mt19937 rng(42);
  const char maskChars[] = "ab*?A";
  const char textChars[] = "abAB";
  for (int n = 0; n < 3000; ++n) {
    std::string mask, text;
    for (int i = static_cast<int>(rng() % 8); i > 0; --i) mask += maskChars[rng() % 5];
    for (int i = static_cast<int>(rng() % 9); i > 0; --i) text += textChars[rng() % 4];
    // As in the mask compiler, a "?" after a "*" (and other "?") is dropped.
    std::string plain;
    bool afterStar = false;
    for (char c : mask) {
      if (c == '?' && afterStar) continue;
      afterStar = c == '*' || (c == '?' && afterStar);
      plain += c;
    }
    EXPECT_EQ(MatchesMask(text, mask), Reference(text, plain)) << text << " ~ " << mask;
  }
}

TEST(ScSocketSet, HoldsAtMost64) {
  TScFDSet set;
  FDZero(set);
  for (TScSocketHandle s = 1; s <= 64; ++s) FDSet(s, set);
  EXPECT_EQ(set.Count, 64u);
  // A 65th socket is dropped without an error: the count stays at 64, and a lookup shows that 99
  // is missing.
  FDSet(99, set);
  EXPECT_EQ(set.Count, 64u);
  EXPECT_FALSE(FDIsSet(99, set));
  EXPECT_TRUE(FDIsSet(64, set));
  FDZero(set);
  EXPECT_FALSE(FDIsSet(1, set));
}

TEST(ScStreamUtils, WriteLineEndsWithLineFeed) {
  std::ostringstream stream;
  TStreamUtils::WriteLine(stream, "abc");
  EXPECT_EQ(stream.str(), "abc\n");
  TStreamUtils::WriteLine(stream, "");
  EXPECT_EQ(stream.str(), "abc\n\n");
  std::string out;
  TStreamUtils::WriteLine(out, "\xC3\xA9");
  EXPECT_EQ(out, "\xC3\xA9\n");
}

TEST(ScSplit, Pieces) {
  struct Case {
    const char* text;
    bool trim;
    std::vector<std::string> pieces;
  } cases[] = {
      {" a. .b ", true, {"a", "b"}},
      {" a. .b ", false, {" a", " ", "b "}},
      {"www.example.com", true, {"www", "example", "com"}},
      {"..", true, {}},
      {"", true, {}},
      {"\t\r\nx\n", true, {"x"}},
  };
  // One list serves all rows and starts with a stale entry, so the first row passes only if the
  // split replaces the old contents. With trimming, pieces that end up empty vanish: " a. .b "
  // gives two pieces, without trimming three.
  std::vector<std::string> list{"old"};
  for (const auto& c : cases) {
    SplitToStrings(list, c.text, '.', c.trim);
    EXPECT_EQ(list, c.pieces) << c.text;
  }
}

TEST(ScLogger, HandlersRunWhenSet) {
  TScLogger logger;
  logger.FireEventA(nullptr, "nothing happens");
  std::string seen;
  logger.OnEventD = [&](void*, const std::string& a, const std::string& b) { seen = a + b; };
  logger.FireEventD(&logger, "x", "y");
  EXPECT_EQ(seen, "xy");
  logger.OnEventB = [](void*, const std::string&) { throw EScError(seInternalError); };
  EXPECT_THROW(logger.FireEventB(nullptr, "v"), EScError);
  logger.FireEventD(nullptr, "a", "b");  // the lock was released after the exception
  EXPECT_EQ(seen, "ab");
  EXPECT_EQ(&ScLogger(), &ScLogger());
}

TEST(ScZCompression, PlaceholderOnly) {
  TScZCompression z;
  int32_t n = 5;
  z.GetAvailableOut(n);
  EXPECT_EQ(n, 0);
  // Set back to 5 so that the second call has to write the zero itself.
  n = 5;
  EXPECT_TRUE(z.GetAvailableOutEx(n));
  EXPECT_EQ(n, 0);
  EXPECT_THROW(z.Compress({}), ELorimandError);
  EXPECT_THROW(z.Decompress({}), ELorimandError);
}

TEST(ScModpPrimes, SizesAndForm) {
  struct Case {
    const char* hex;
    size_t bits;
  } cases[] = {{ModpGroup2Prime, 1024},  {ModpGroup5Prime, 1536},  {ModpGroup14Prime, 2048},
               {ModpGroup15Prime, 3072}, {ModpGroup16Prime, 4096}, {ModpGroup17Prime, 6144},
               {ModpGroup18Prime, 8192}};
  for (const auto& c : cases) {
    std::string_view hex(c.hex);
    // Each hex digit carries 4 bits, so 256 digits make the 1024-bit prime.
    EXPECT_EQ(hex.size() * 4, c.bits);
    // 2^n - 2^(n-64) - 1 + 2^64 * (...): 64 one bits at each end, then the digits of pi.
    EXPECT_EQ(hex.substr(0, 32), "FFFFFFFFFFFFFFFFC90FDAA22168C234");
    EXPECT_EQ(hex.substr(hex.size() - 16), "FFFFFFFFFFFFFFFF");
    // The bytes are written back in uppercase, so the round trip also shows that the constant has
    // no lowercase digits.
    EXPECT_EQ(BytesToHexUpper(HexToBytesStrict(hex)), hex);
  }
}

}  // namespace
}  // namespace lorimand
