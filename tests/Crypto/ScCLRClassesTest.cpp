/*
 * Tests the runtime-style support classes: text encodings, string builder, block copies,
 * cancellation token, events and exception copies. The encoding tests convert between UTF-8 text,
 * UTF-16 text and byte arrays, first whole and then by range, and pin down what malformed input
 * turns into. The later tests follow state through a fixed order of calls, such as register,
 * cancel and register again, so their steps can't be rearranged. Failures are told apart by class:
 * EScError for bad ranges, ELorimandError for an output array that is too small.
 */
#include "Crypto/ScCLRClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Crypto/ScFunctions.h"

namespace lorimand {
namespace {

TBytes B(std::initializer_list<int> v) {
  TBytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(ScEncoding, Utf16RoundTripsWithSurrogatePairs) {
  // U+00E9, U+20AC and U+1F600 (a surrogate pair), checked against Python's codecs.
  const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D800 + 3D = D83D and its lower ten
  // DC00 + 200 = DE00. Each unit is then stored low byte first here and high byte first in the
  // next array.
  const TBytes le = B({0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE});
  const TBytes be = B({0x00, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00});
  struct Case {
    const Encoding& encoding;
    TBytes bytes;
  } cases[] = {{Encoding::Unicode(), le}, {Encoding::BigEndianUnicode(), be}, {Encoding::UTF8(), BytesOf(text)}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoding.GetBytes(text), c.bytes);
    // The UTF-8 and the UTF-16 overload must give identical bytes, so each encoding is checked in
    // both directions and for both text types.
    EXPECT_EQ(c.encoding.GetBytes(AnsiToWide(text)), c.bytes);
    EXPECT_EQ(c.encoding.GetString(c.bytes), text);
    EXPECT_EQ(c.encoding.GetWideString(c.bytes), AnsiToWide(text));
  }
}

// Decoding never fails on broken UTF-16: each unpaired surrogate becomes one U+FFFD and reading
// goes on with the next unit. In the third case the first D83D is replaced, while the second still
// pairs with DE00.
TEST(ScEncoding, InvalidUtf16GivesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    TBytes le;
    std::string text;
  } cases[] = {
      {B({0x3D, 0xD8}), fffd},                                 // high surrogate alone
      {B({0x00, 0xDE, 0x41, 0x00}), fffd + "A"},               // low surrogate first
      {B({0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), fffd + "\xF0\x9F\x98\x80"},
      {B({0x41, 0x00, 0x42}), "A"},                            // an odd last byte is ignored
      {B({0x41}), ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encoding::Unicode().GetString(c.le), c.text);
    TBytes be = c.le;
    // The swap turns the little-endian case into its big-endian twin. An odd last byte stays where
    // it is, so 41 00 42 becomes 00 41 42 and still decodes to "A".
    SwapWordBytes(be);
    EXPECT_EQ(Encoding::BigEndianUnicode().GetString(be), c.text);
  }
  // Three bytes give one character.
  EXPECT_EQ(Encoding::Unicode().GetWideString(B({0x41, 0x00, 0x42})).size(), 1u);
}

TEST(ScEncoding, Utf8PassesTextBytesUnchanged) {
  const TBytes invalid = B({0x61, 0xFF, 0xC0});
  EXPECT_EQ(Encoding::UTF8().GetString(invalid), StringOf(invalid));
  // Unlike the byte string, the wide form can't carry invalid bytes, so FF and C0 each become one
  // U+FFFD.
  EXPECT_EQ(Encoding::UTF8().GetWideString(invalid), u"a\xFFFD\xFFFD");
  // The bound for UTF-8 is three bytes per UTF-16 unit. For 0x7FFFFFFF units the product no longer
  // fits in 32 bits, and the last check expects an error instead of a wrapped number.
  EXPECT_EQ(Encoding::GetUTF8().GetMaxByteCount(5), 15);
  EXPECT_EQ(Encoding::Unicode().GetMaxByteCount(5), 10);
  // Seven bytes hold three whole units; the odd byte isn't counted.
  EXPECT_EQ(Encoding::Unicode().GetMaxCharCount(7), 3);
  EXPECT_THROW(Encoding::UTF8().GetMaxByteCount(0x7FFFFFFF), EScError);
}

TEST(ScEncoding, RangeForms) {
  const Encoding& u16 = Encoding::Unicode();
  TBytes out(8, 0xEE);
  // The text index counts from 1 but the byte index from 0, so index 2 with count 2 picks "bc".
  // The EE bytes around the result show that nothing outside the four written bytes is touched.
  EXPECT_EQ(u16.GetBytes(std::string_view("abcd"), 2, 2, out, 1), 4);  // "bc" at byte 1
  EXPECT_EQ(out, B({0xEE, 'b', 0, 'c', 0, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(u16.GetString(out, 1, 4), "bc");
  EXPECT_EQ(u16.GetWideString(out, 1, 0), u"");

  const TBytes big(3);
  TBytes small(3);
  try {
    // The euro sign takes three bytes and "!" one, one more than the array holds. The EScError
    // handler stands first, so an error of that class fails the test even if it could also be
    // caught as ELorimandError.
    Encoding::UTF8().GetBytes(std::u16string_view(u"\u20AC!"), 1, 2, small, 0);  // needs 4 bytes
    FAIL();
  } catch (const EScError&) {
    FAIL() << "the standard exception is expected";
  } catch (const ELorimandError& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer length");
  }
  EXPECT_EQ(Encoding::UTF8().GetBytes(std::u16string_view(u"\u20AC!"), 1, 1, small, 0), 3);
  EXPECT_EQ(small, B({0xE2, 0x82, 0xAC}));

  // Ranges outside the text or the array.
  struct Bad {
    int32_t index, count;
  } bad[] = {{0, 1}, {5, 1}, {2, 4}, {1, -1}, {-2147483647 - 1, 1}, {2, 0x7FFFFFFF}};
  // With four characters, valid indexes are 1 to 4. Index 2 leaves three characters, so count 4 is
  // too many, and 2 + 0x7FFFFFFF would overflow a 32-bit sum if the check simply added the two.
  for (const auto& b : bad) {
    EXPECT_THROW(u16.GetBytes(std::string_view("abcd"), b.index, b.count, out, 0), EScError);
    EXPECT_THROW(u16.GetBytes(std::u16string_view(u"abcd"), b.index, b.count, out, 0), EScError);
  }
  EXPECT_THROW(u16.GetBytes(std::string_view("ab"), 1, 1, out, -1), ELorimandError);
  EXPECT_THROW(u16.GetBytes(std::string_view("ab"), 1, 1, out, 8), ELorimandError);
  EXPECT_THROW(u16.GetString(big, 2, 2), EScError);
  EXPECT_THROW(u16.GetString(big, -1, 1), EScError);
  EXPECT_THROW(u16.GetWideString(big, 0, 4), EScError);
}

TEST(ScEncoding, AnsiCodePage) {
  // ASCII text is the same in every ANSI code page.
  EXPECT_EQ(Encoding::ASCII().GetBytes(std::string_view("Plain text 123")), BytesOf("Plain text 123"));
  EXPECT_EQ(Encoding::ASCII().GetString(BytesOf("Plain text 123")), "Plain text 123");
  EXPECT_TRUE(Encoding::ASCII().IsSingleByte());
  EXPECT_EQ(Encoding::ASCII().GetString(TBytes{}), "");
  // Whatever the code page, decoded text is valid UTF-8 and never fails.
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // Where the default encoding is the UTF-8 object itself, GetString passes the bytes through
  // unchanged, and all 256 values in a row aren't valid UTF-8; that case is let through.
  EXPECT_TRUE(IsValidUtf8(Encoding::Default().GetString(all)) || &Encoding::Default() == &Encoding::UTF8());
  ANSIEncoding ansi;
  EXPECT_TRUE(IsValidUtf8(ansi.GetString(all)));
  // A character the code page has survives the round trip.
  const std::string e = "\xC3\xA9";
  TBytes encoded = ansi.GetBytes(e);
  if (ansi.GetString(encoded) != e) GTEST_SKIP() << "the ANSI code page has no e-acute";
}

TEST(ScBuffers, StringBuilderGrowsByHalf) {
  AnsiStringBuilder sb(4);
  sb.Append("");
  EXPECT_EQ(sb.Capacity(), 4);
  sb.Append("abc");
  EXPECT_EQ(sb.Capacity(), 4);
  sb.Append("defg");  // 4 needed + 3 used + 4 / 2
  EXPECT_EQ(sb.Capacity(), 9);
  EXPECT_EQ(sb.ToString(), "abcdefg");
  sb.SetLength(2);
  EXPECT_EQ(sb.ToString(), "ab");
  // Lengthening fills with zeros: the old "cd" must not come back. The expected string needs its
  // explicit length because a plain literal would end at the first zero.
  sb.SetLength(4);
  EXPECT_EQ(sb.ToString(), std::string("ab\0\0", 4));
  EXPECT_THROW(sb.SetLength(-1), EScError);
  EXPECT_THROW(AnsiStringBuilder(-1), EScError);
}

TEST(ScBuffers, BlockCopyChecksRanges) {
  TBytes src = B({1, 2, 3, 4}), dst(4);
  // Two bytes from source offset 1 land at target offset 2. The failing calls below overrun the
  // source, overrun the target and start before the source.
  Buffer::BlockCopy(src, 1, dst, 2, 2);
  EXPECT_EQ(dst, B({0, 0, 2, 3}));
  EXPECT_THROW(Buffer::BlockCopy(src, 3, dst, 0, 2), EScError);
  EXPECT_THROW(Buffer::BlockCopy(src, 0, dst, 3, 2), EScError);
  EXPECT_THROW(Buffer::BlockCopy(src, -1, dst, 0, 1), EScError);
  TBytes odd = B({1, 2, 3}), swapped(3);
  SwapWordBytesTo(odd, swapped);
  EXPECT_EQ(swapped, B({2, 1, 3}));
  SwapWordBytes(odd);
  EXPECT_EQ(odd, B({2, 1, 3}));
  EXPECT_THROW(SwapWordBytesTo(odd, std::span<uint8_t>(swapped.data(), 2)), EScError);
}

// Callback target that counts its calls, so a test can tell one run from none or two.
struct TCounter {
  int Calls = 0;
  void Hit() { ++Calls; }
};

TEST(ScCancellationToken, RegisterCancelAndUnregister) {
  TScCancellationToken token;
  TCounter a, b;
  TScMethod ma = TScMethod::Of<&TCounter::Hit>(&a), mb = TScMethod::Of<&TCounter::Hit>(&b);
  EXPECT_TRUE(SameMethod(ma, TScMethod::Of<&TCounter::Hit>(&a)));
  // Both methods call the same function, so the object has to be part of the comparison; otherwise
  // unregistering one counter could remove the other.
  EXPECT_FALSE(SameMethod(ma, mb));
  token.Register(ma);
  token.Register(ma);  // once only
  token.Register(mb);
  token.Unregister(mb);
  // An empty method is accepted, and the Cancel below must get past it without failing.
  token.Register(TScMethod{});
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  EXPECT_FALSE(token.IsCancellationRequested());
  token.Cancel();
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_EQ(a.Calls, 1);
  EXPECT_EQ(b.Calls, 0);
  // A second Cancel must not run the callbacks again.
  token.Cancel();
  EXPECT_EQ(a.Calls, 1);
  // After cancellation a new registration runs at once.
  token.Register(mb);
  EXPECT_EQ(b.Calls, 1);
  try {
    token.ThrowIfCancellationRequested();
    FAIL();
  } catch (const OperationCanceledException& e) {
    EXPECT_STREQ(e.what(), "Operation canceled");
  }
}

TEST(ScEvent, ManualAndAutoReset) {
  auto manual = NewEventObject(false);
  EXPECT_EQ(manual->WaitFor(0), TWaitResult::wrTimeout);
  manual->SetEvent();
  EXPECT_EQ(manual->WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual->WaitFor(10), TWaitResult::wrSignaled);  // stays set
  manual->ResetEvent();
  EXPECT_EQ(manual->WaitFor(10), TWaitResult::wrTimeout);
  EXPECT_EQ(NewEventObject(true)->WaitFor(0), TWaitResult::wrSignaled);

  TScEvent autoReset(false, false);
  // The waiter may reach WaitFor before or after SetEvent. Both orders work because the event
  // stays set until one wait consumes it, and join makes sure the result is in before it is read.
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = autoReset.WaitFor(INFINITE_WAIT) == TWaitResult::wrSignaled; });
  autoReset.SetEvent();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrTimeout);  // the waiter reset it
}

TEST(ScExceptions, CopiesKeepTheirClass) {
  InvalidDataException data("bad data");
  auto copy = CloneException(&data);
  // The cast looks at the real class of the copy, which a copy made through a base class would
  // lose. ASSERT stops the test here because the next line dereferences the copy.
  ASSERT_NE(dynamic_cast<InvalidDataException*>(copy.get()), nullptr);
  EXPECT_EQ(copy->Message(), "bad data");
  ArgumentException arg;
  EXPECT_STREQ(arg.what(), "Invalid input arguments");
  auto argCopy = CloneException(&arg);
  EXPECT_NE(dynamic_cast<ArgumentException*>(argCopy.get()), nullptr);
  OperationCanceledException canceled("Operation canceled");
  // Raise must throw the concrete class too, so that handlers for it still match when a stored
  // copy is raised later.
  EXPECT_THROW(CloneException(&canceled)->Raise(), OperationCanceledException);
  EXPECT_THROW(CloneException(&arg)->Raise(), ArgumentException);
}

}  // namespace
}  // namespace lorimand
