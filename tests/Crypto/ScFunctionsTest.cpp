/*
 * Checks the hex, UTF-8/UTF-16, date-time, tick, text and main-thread helpers against fixed
 * expected results. Conversions run from tables, and the tables of well-formed text and of Unix
 * times are also sent through the reverse conversion. Bad input shows each helper's contract: some
 * raise a library exception, others return a partial or replaced result. The tests share no state;
 * only the last one uses a second thread, whose calls the test's own thread has to serve.
 */
#include "Crypto/ScFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>

namespace lorimand {
namespace {

// Takes ints so that literals such as 0xFF need no cast at the call; a value above 255 would keep
// just its low eight bits.
TBytes B(std::initializer_list<int> v) {
  TBytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(ScHex, Encoding) {
  EXPECT_EQ(BytesToHexSep(B({0x0A, 0xFF, 0x00}), ":"), "0a:ff:00");
  // Only the first character of the separator is used: "-x" joins the bytes with "-".
  EXPECT_EQ(BytesToHexSep(B({0x3F, 0x0A}), "-x"), "3f-0a");
  EXPECT_EQ(BytesToHexSep({}, ":"), "");
  EXPECT_EQ(BytesToHex(B({0x00, 0x7F, 0x80, 0xAB})), "007f80ab");
  EXPECT_EQ(BytesToHexUpper(B({0x00, 0x7F, 0x80, 0xAB})), "007F80AB");
  EXPECT_EQ(BytesToHex({}), "");
  // FAIL() records the failure and returns from the test, so neither handler sees it. The EScError
  // handler stands first because a handler for a base class placed before it would take both kinds
  // and hide the difference.
  try {
    BytesToHexSep(B({1}), "");
    FAIL() << "an empty separator must be refused";
  } catch (const EScError&) {
    FAIL() << "the standard exception is expected, not EScError";
  } catch (const ELorimandError& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
}

// The length of the result depends only on the length of the text: (n + 1) / 2 bytes, with an odd
// first digit making a byte of its own. A bad character neither raises nor shortens the result;
// its byte and those after it stay zero. "1234g" is read as 1, 23, 4g and gives 01 23 00.
TEST(ScHex, LenientDecoding) {
  struct Case {
    const char* text;
    TBytes bytes;
  } cases[] = {
      {"", {}},
      {"abc", B({0x0A, 0xBC})},
      {"0g12", B({0x00, 0x00})},  // stops at the pair holding g
      {"00FFaB", B({0x00, 0xFF, 0xAB})},
      {"7", B({0x07})},
      {"x1234", B({0x00, 0x00, 0x00})},  // odd length: the bad first digit stops at once
      {"12 34", B({0x01, 0x00, 0x00})},  // odd length: "1", then the pair "2 " stops
      {"1234g", B({0x01, 0x23, 0x00})},
      {"DEADBEEF", B({0xDE, 0xAD, 0xBE, 0xEF})},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
}

// Unlike the lenient decoder, this one refuses an odd length: "abc" raises here but gives 0A BC
// there.
TEST(ScHex, StrictDecoding) {
  EXPECT_EQ(HexToBytesStrict("00ffAB"), B({0x00, 0xFF, 0xAB}));
  EXPECT_EQ(HexToBytesStrict(""), TBytes{});
  for (const char* bad : {"abc", "0g", "12 4", "zz"}) {
    try {
      HexToBytesStrict(bad);
      FAIL() << bad;
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seWrongDataFormat) << bad;
    }
  }
}

TEST(ScUtf, WellFormedRoundTrips) {
  // A pair is worked out from the code point less 0x10000: U+1F600 leaves 0xF600, whose upper ten
  // bits 0x3D give D83D and lower ten bits 0x200 give DE00. The last row passes its length because
  // a plain literal would end at the embedded zero.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},            // U+1F600, a surrogate pair
      {"\xF0\x90\x80\x80", u"\xD800\xDC00"},            // U+10000, the first pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},            // U+10FFFF, the last pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToWide(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(WideToAnsi(c.utf16), c.utf8) << c.utf8;
    EXPECT_TRUE(IsValidUtf8(c.utf8)) << c.utf8;
  }
}

// Expected results are those of Python's bytes.decode('utf-8', 'replace').
TEST(ScUtf, InvalidUtf8BecomesReplacementCharacters) {
  // One U+FFFD stands for the longest start of a sequence that could still have become a
  // character. F0 9F 98 is such a start and gives one; in E0 80 AF the 80 may not follow E0, so
  // each byte gives its own. The long row splits as E1 80, E2, F0 91 92, F1 BF, then the letter A.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\x80", u"\xfffd"},
      {"\xc0\xaf", u"\xfffd\xfffd"},                      // overlong
      {"\xe0\x80\xaf", u"\xfffd\xfffd\xfffd"},            // overlong
      {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},            // encoded surrogate
      {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF
      {"\xf0\x9f\x98", u"\xfffd"},                        // truncated
      {"\x61\xe2\x82", u"\x0061\xfffd"},
      {"\xff\xfe", u"\xfffd\xfffd"},
      {"\xc2", u"\xfffd"},
      {"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", u"\xfffd\xfffd\xfffd\xfffd\x0041"},
      {"\xf5\x80", u"\xfffd\xfffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToWide(c.utf8), c.utf16);
    EXPECT_FALSE(IsValidUtf8(c.utf8));
  }
}

// A high surrogate without a low one after it is replaced alone and the next unit is looked at
// afresh, so D83D D83D DE00 keeps its valid pair.
TEST(ScUtf, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"\xD800", "\xEF\xBF\xBD"},
      {u"\xDC00x", "\xEF\xBF\xBDx"},
      {u"a\xD83D", "a\xEF\xBF\xBD"},                                   // high surrogate at the end
      {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},         // high, then a pair
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // reversed pair
  };
  for (const auto& c : cases) EXPECT_EQ(WideToAnsi(c.utf16), c.utf8);
}

// Day 0 is 1899-12-30 and the Unix epoch is day 25569. The third row checks by hand: (36585 -
// 25569) * 86400 + 86399 = 951868799.
TEST(ScDateTime, UnixTimeTable) {
  // Unix times from Python's calendar.timegm.
  struct Case {
    int y, mo, d, h, mi, s;
    int64_t unix;
    double days;
    const char* rfc1123;
  } cases[] = {
      {1970, 1, 2, 0, 0, 30, 86430, 25570, "Fri, 02 Jan 1970 00:00:30 GMT"},
      {1899, 12, 30, 0, 0, 0, INT64_C(-2209161600), 0, "Sat, 30 Dec 1899 00:00:00 GMT"},
      {2000, 2, 29, 23, 59, 59, 951868799, 36585, "Tue, 29 Feb 2000 23:59:59 GMT"},
      {2038, 1, 19, 3, 14, 8, INT64_C(2147483648), 50424, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {1969, 12, 31, 23, 59, 59, -1, 25568, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {1601, 1, 1, 0, 0, 0, INT64_C(-11644473600), -109205, "Mon, 01 Jan 1601 00:00:00 GMT"},
      {9999, 12, 31, 23, 59, 59, INT64_C(253402300799), 2958465, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {1, 1, 1, 0, 0, 0, INT64_C(-62135596800), -693593, "Mon, 01 Jan 1 00:00:00 GMT"},
      {2024, 3, 10, 12, 0, 0, 1710072000, 45361, "Sun, 10 Mar 2024 12:00:00 GMT"},
  };
  for (const auto& c : cases) {
    TDateTime dt = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(std::trunc(dt), c.days) << c.rfc1123;
    EXPECT_EQ(DateTimeToUnixTime(dt), c.unix) << c.rfc1123;
    EXPECT_EQ(DateTimeToRfc1123Date(dt), c.rfc1123);
    // Starts again from the table's Unix time, not from dt, so an error in encoding can't cancel
    // one in decoding.
    TDateTime back = UnixTimeToDateTime(c.unix);
    EXPECT_EQ(DateTimeToRfc1123Date(back), c.rfc1123);
    TDateTimeParts p = DecodeDateTime(back);
    EXPECT_EQ((std::array{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second}),
              (std::array{c.y, c.mo, c.d, c.h, c.mi, c.s}));
  }
}

TEST(ScDateTime, TimeBeforeDayZeroKeepsItsSign) {
  // -1.25 is 1899-12-29 06:00: the integer part counts days, the fraction is the time.
  TDateTime dt = EncodeDateTime(1899, 12, 29, 6, 0, 0);
  EXPECT_DOUBLE_EQ(dt, -1.25);
  EXPECT_EQ(DateTimeToUnixTime(dt), INT64_C(-2209161600) - 86400 + 6 * 3600);
  EXPECT_EQ(DecodeDateTime(-1.25).Hour, 6);
  // Below day zero a later time of day makes a smaller number: this noon lies under -693593, the
  // midnight that began the same day. A lower limit of -693593 on the raw value would wrongly
  // refuse it.
  TDateTimeParts first = DecodeDateTime(-693593.5);  // noon of the first day of year 1
  EXPECT_EQ((std::array{first.Year, first.Month, first.Day, first.Hour}), (std::array{1, 1, 1, 12}));
  // Rounding to the millisecond carries into the next day.
  TDateTimeParts p = DecodeDateTime(EncodeDate(2020, 12, 31) + 0.99999999999);
  // The fraction is less than a microsecond short of midnight, so the carry has to pass through
  // day, month and year.
  EXPECT_EQ((std::array{p.Year, p.Month, p.Day, p.Hour}), (std::array{2021, 1, 1, 0}));
}

TEST(ScDateTime, BadValuesRaise) {
  // The last two values are the first whole days outside the range, next to 9999-12-31 (2958465)
  // and 0001-01-01 (-693593). NaN compares false with any bound, so a check for "too small or too
  // large" alone would let it through.
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 2958466.0, -693594.0};
  for (double v : bad) {
    EXPECT_THROW(DecodeDateTime(v), EScError) << v;
    EXPECT_THROW(DateTimeToUnixTime(v), EScError) << v;
    EXPECT_THROW(DateTimeToRfc1123Date(v), EScError) << v;
    EXPECT_THROW(UtcToLocalDateTime(v), EScError) << v;
  }
  EXPECT_THROW(EncodeDate(2023, 2, 29), EScError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EScError);
  EXPECT_THROW(EncodeDate(2023, 13, 1), EScError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EScError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EScError);
  // The extremes of int64_t would overflow in arithmetic done before the range check; 253402300800
  // is one second past the last valid time.
  EXPECT_THROW(UnixTimeToDateTime(INT64_MAX), EScError);
  EXPECT_THROW(UnixTimeToDateTime(INT64_MIN), EScError);
  EXPECT_THROW(UnixTimeToDateTime(INT64_C(253402300800)), EScError);
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(ScDateTime, ClockAndTimeZone) {
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  int64_t now = GetUnixTime();
  int64_t after = static_cast<int64_t>(std::time(nullptr));
  // std::time may read the kernel's coarse clock, a tick behind the precise one.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after + 1);

  // Local time now minus UTC now is the zone's current offset.
  double offset = GetTimeZoneOffset();
  // Offsets are fractions of a day, and UTC+14 is the widest in use.
  EXPECT_LE(std::fabs(offset), 14.0 / 24.0);
  // Converting the current UTC time uses the current offset.
  TDateTime utc = NowUtc();
  // The tolerance is about 0.09 seconds, far above the rounding of a double at this size.
  EXPECT_NEAR(UtcToLocalDateTime(utc) - utc, offset, 1e-6);
}

TEST(ScDateTime, TickInterval) {
  // The counter wraps at 2^32: 6 ticks lead from 4294967290 to 0 and 5 more follow, giving 11.
  EXPECT_EQ(GetTickInterval(4294967290u, 5u), 11u);
  EXPECT_EQ(GetTickInterval(100u, 350u), 250u);
  EXPECT_EQ(GetTickInterval(7u, 7u), 0u);
  uint32_t a = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Asks for less than the 20 ms slept, to leave room for a coarse tick counter.
  EXPECT_GE(GetTickInterval(a, GetTickCount()), 15u);
}

TEST(ScText, Utilities) {
  // Positions count from 1, and 0 means not found; a start outside the text or an empty search
  // text also gives 0.
  EXPECT_EQ(PosFrom("b", "abcabc", 1), 2);
  EXPECT_EQ(PosFrom("b", "abcabc", 3), 5);
  EXPECT_EQ(PosFrom("b", "abcabc", 6), 0);
  EXPECT_EQ(PosFrom("x", "abc", 1), 0);
  EXPECT_EQ(PosFrom("a", "abc", 0), 0);
  EXPECT_EQ(PosFrom("a", "abc", 99), 0);
  EXPECT_EQ(PosFrom("", "abc", 1), 0);
  EXPECT_EQ(LeftText("abcdef", 3), "abc");
  EXPECT_EQ(LeftText("ab", 5), "ab");
  EXPECT_EQ(LeftText("ab", -1), "");
  EXPECT_EQ(TextBefore("key=value=x", "="), "key");
  EXPECT_EQ(TextBefore("novalue", "="), "novalue");

  std::string head, text = "a, b, c";
  // The second argument is both source and remainder. Without a separator the whole text moves to
  // head and text becomes empty.
  CutFirst(head, text, ", ");
  EXPECT_EQ(head, "a");
  EXPECT_EQ(text, "b, c");
  text = "last";
  CutFirst(head, text, ", ");
  EXPECT_EQ(head, "last");
  EXPECT_EQ(text, "");

  TCharSet set;
  set.set('a');
  set.set(0xFF);
  EXPECT_TRUE(CharInCharSet('a', set));
  // Where char is signed this is -1, so the lookup must go through an unsigned byte to reach entry
  // 255.
  EXPECT_TRUE(CharInCharSet('\xFF', set));
  EXPECT_FALSE(CharInCharSet('b', set));
}

TEST(ScText, SharedCharacterHelpers) {
  // Every byte value: the hex digits of both cases and nothing else.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(HexDigitValue(ch), want) << c;
  }
  EXPECT_EQ(TrimBlanks(" \t\r\n x y \x01\x1f "), "x y");
  EXPECT_EQ(TrimBlanks("\x7f x \xc2\xa0"), "\x7f x \xc2\xa0");  // DEL and UTF-8 spaces stay
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(AsciiLowerCase("WWW.Example.TEST \xC3\x84"), "www.example.test \xC3\x84");
}

TEST(ScThreads, SynchronizeRunsOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  // Each flag starts at the value the test must not end with, so a call that never ran shows as a
  // failure.
  bool ranOnMain = false;
  bool workerWasMain = true;
  bool gotError = false;
  std::thread worker([&] {
    workerWasMain = IsMainThread();
    SynchronizeMethod([&] { ranOnMain = IsMainThread(); });
    try {
      SynchronizeMethod([] { throw EScError(seInvalidOperation); });
    } catch (const EScError& e) {
      gotError = e.ErrorCode() == seInvalidOperation;
    }
  });
  // Serve the worker's two calls.
  int served = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Serving has to come before join: the worker waits in its first call until this thread runs it,
  // and gets the second call's exception back in the same way. The flags are read after join,
  // which makes the worker's writes visible.
  while (served < 2 && std::chrono::steady_clock::now() < deadline) {
    if (CheckSynchronize()) ++served; else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_FALSE(workerWasMain);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(gotError);
}

}  // namespace
}  // namespace lorimand
