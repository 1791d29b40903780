/*
 * Checks the big integer arithmetic and the modular and binary-field classes built on it. Results
 * are compared with a fixture file, with small values worked out by hand, and with slow reference
 * routines written here that avoid the fast code paths. Random operands come from generators with
 * fixed seeds, so a failing case comes back on the next run. Error cases are judged either by the
 * EScError type alone or by its exact code. The Montgomery tests also flip the setting that
 * selects portable code, so one expected value is held against both settings.
 */
#include "Crypto/ScBigInteger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScError.h"

namespace lorimand {
namespace {

TBigInteger Hex(const std::string& s) { return TBigInteger::CreateFromString(s, 16); }

// An empty line gives an empty vector, which is why the caller skips such lines before reading
// f[0]. A separator at the very end adds no empty field: "a|" gives just "a".
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string part;
  while (std::getline(ss, part, '|')) out.push_back(part);
  return out;
}

// Reads two digits per byte, most significant byte first. An odd digit at the end is ignored.
std::vector<uint8_t> FromHexText(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Gives seSuccess when nothing was thrown, so a call that wrongly succeeds fails the comparison
// with the expected code.
TScErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return seSuccess;
}

// Every line of the fixture was computed with Python's integers by
// scripts/gen/bigint_cases.py.
TEST(TBigInteger, AgreesWithPythonIntegers) {
  // The source directory macro joins with the literal next to it, so the fixture is found whatever
  // the working directory is.
  std::ifstream in(LORIMAND_SOURCE_DIR "/tests/Crypto/data/bigint_cases.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    auto f = Split(line);
    const std::string& op = f[0];
    // The expected result is the last field whatever the number of operands: op|a|b|want for most
    // operations, op|a|b|n|want for those with a modulus.
    const std::string& want = f.back();
    SCOPED_TRACE(op + " at line " + std::to_string(lineNo));
    // Here the first field is the radix in decimal and the second the value in hex. The text is
    // checked in both directions, written and read back.
    if (op == "radix") {
      int radix = std::stoi(f[1]);
      TBigInteger v = Hex(f[2]);
      EXPECT_EQ(v.ToStringRadix(radix), want);
      EXPECT_TRUE(TBigInteger::CreateFromString(want, radix).Equals(v));
      continue;
    }
    if (op == "bytes") {
      TBigInteger v = Hex(f[1]);
      auto bytes = FromHexText(want);
      EXPECT_EQ(v.GetBytes(), bytes);
      EXPECT_TRUE(TBigInteger::CreateFromBytes(bytes).Equals(v));
      // The little-endian form has to be the exact mirror of the big-endian one, with the same
      // length.
      auto le = v.GetBytesLE();
      std::reverse(le.begin(), le.end());
      EXPECT_EQ(le, bytes);
      continue;
    }
    // The operation is only stored here and runs later, so that an expected error is thrown inside
    // EXPECT_THROW and not while the line is being parsed.
    std::function<TBigInteger()> compute;
    TBigInteger a = Hex(f[1]);
    TBigInteger b = Hex(f[2]);
    if (op == "add") compute = [&] { return a.Add(b); };
    else if (op == "sub") compute = [&] { return a.Subtract(b); };
    else if (op == "mul") compute = [&] { return a.Multiply(b); };
    else if (op == "div") compute = [&] { return a.Divide(b); };
    else if (op == "mod") compute = [&] { return a.Modulo(b); };
    else if (op == "shl") compute = [&] { return a.ShiftLeft(static_cast<int32_t>(b.LowLimb())); };
    else if (op == "shr") compute = [&] { return a.ShiftRight(static_cast<int32_t>(b.LowLimb())); };
    else if (op == "modinv") compute = [&] { return a.ModInverse(b); };
    else if (op == "barrett") compute = [&] { return TBarrettModulus(b).Reduce(a); };
    else if (op == "modpow") {
      TBigInteger n = Hex(f[3]);
      // n is captured by copy because it goes out of scope before compute is called; a and b live
      // to the end of the iteration and can be held by reference.
      compute = [&, n] { return a.ModPow(b, n); };
    } else if (op == "mulmod") {
      TBigInteger n = Hex(f[3]);
      compute = [&, n] { return TBarrettModulus(n).MulMod(a, b); };
    } else {
      FAIL() << "unknown op " << op;
    }
    if (want == "ERR") {
      EXPECT_THROW(compute(), EScError);
    } else {
      TBigInteger got = compute();
      EXPECT_EQ(got.ToStringRadix(16), want);
    }
  }
  // Without this check an empty fixture would pass with nothing tested.
  EXPECT_GT(lineNo, 0);
}

TEST(TBigInteger, TextParsing) {
  EXPECT_TRUE(Hex("000").IsZero());
  // White space is accepted around the number but not within it, as "1 2" shows below.
  EXPECT_EQ(Hex(" ff ").ToString(), "255");
  EXPECT_EQ(Hex("\t-00fF\n").ToString(), "-255");
  // A minus sign in front of zero is refused rather than read as plain zero.
  EXPECT_EQ(CodeOf([] { Hex("-0"); }), seNegativeUnderflow);
  EXPECT_EQ(CodeOf([] { Hex("G"); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromString("12", 2); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromString("1 2", 10); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromString("", 10); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromString("1", 37); }), seInvalidBigIntegerRadix);
  // The letter z is digit 35, so the value is 35 * 36 + 35 = 1295.
  EXPECT_EQ(TBigInteger::CreateFromString("zz", 36).ToString(), "1295");
}

TEST(TBigInteger, TextOutput) {
  EXPECT_EQ(TBigInteger::CreateFromInt(255).ToStringRadix(16), "FF");
  EXPECT_EQ(TBigInteger::CreateFromInt(-255).ToStringRadix(16), "-FF");
  EXPECT_EQ(TBigInteger().ToStringRadix(16), "0");
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromInt(5).ToStringRadix(1); }), seInvalidBigIntegerRadix);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromInt(5).ToStringRadix(37); }), seInvalidBigIntegerRadix);
  // The magnitude 2^63 does not fit in int64_t, so this value catches code that negates the signed
  // number before storing it.
  EXPECT_EQ(TBigInteger::CreateFromInt(INT64_MIN).ToString(), "-9223372036854775808");
  // The flag decides how the same 64 one bits are read: as unsigned they are 2^64 - 1, as signed
  // they are -1.
  EXPECT_EQ(TBigInteger::CreateFromInt64(UINT64_MAX, true).ToString(), "18446744073709551615");
  EXPECT_EQ(TBigInteger::CreateFromInt64(UINT64_MAX, false).ToString(), "-1");
}

TEST(TBigInteger, SignRulesOfDivision) {
  auto I = [](int64_t v) { return TBigInteger::CreateFromInt(v); };
  // Modulo gives a result that is not negative, whatever the signs: -7 = -2 * 5 + 3 gives 3.
  // Divide below rounds toward zero instead, so -7 / 2 is -3 and not -4. For negative operands,
  // quotient and remainder therefore do not add up to the dividend again.
  EXPECT_EQ(I(-7).Modulo(I(5)).ToString(), "3");
  EXPECT_EQ(I(7).Modulo(I(-5)).ToString(), "2");
  EXPECT_EQ(I(-3).Modulo(I(5)).ToString(), "2");
  EXPECT_EQ(I(-7).Divide(I(2)).ToString(), "-3");
  EXPECT_EQ(I(3).Divide(I(7)).ToString(), "0");
  // A zero divisor is an error, never a hardware trap.
  for (auto op : {0, 1, 2, 3, 4}) {
    EXPECT_THROW(
        {
          switch (op) {
            case 0: I(7).Divide(I(0)); break;
            case 1: I(7).Modulo(I(0)); break;
            case 2: I(7).ModPow(I(3), I(0)); break;
            case 3: I(7).ModInverse(I(0)); break;
            // Here the constructor itself has to throw, before any reduction is asked for.
            default: TBarrettModulus m(I(0));
          }
        },
        EScError);
  }
}

TEST(TBigInteger, Bytes) {
  // Zero is written as one zero byte, not as an empty array.
  EXPECT_EQ(TBigInteger().GetBytes(), std::vector<uint8_t>{0});
  EXPECT_EQ(TBigInteger::CreateFromInt(256).GetBytes(), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(TBigInteger::CreateFromInt(256).GetBytesPadded(4), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(TBigInteger().GetBytesPadded(3), (std::vector<uint8_t>{0, 0, 0}));
  // 256 needs two bytes. A width that is too small is an error, so the value is never cut short.
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromInt(256).GetBytesPadded(1); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromInt(1).GetBytesPadded(0); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromInt(-1).GetBytes(); }), seNegativeUnderflow);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromInt(-1).BitCount(); }), seNegativeUnderflow);
  // Every length from empty to past three limbs, with leading zero bytes and bytes of
  // all ones, each way and padded: the bytes split into limbs from the least
  // significant end, with a shorter top limb.
  for (size_t len = 0; len <= 13; ++len)
    for (int fill : {0, 1, 2}) {
      std::vector<uint8_t> bytes;
      // The pattern runs 0x14, 0x25 and so on up to 0xE0 at the thirteenth byte, so no byte
      // overflows or is zero and a swapped pair shows at once.
      for (size_t i = 0; i < len; ++i) bytes.push_back(fill == 1 ? 0xFF : static_cast<uint8_t>(0x11 * (i + 1) + 3));
      // With a length of two this clears the whole number, which gives a zero value from input
      // that is not empty.
      if (fill == 2 && len > 1) bytes[0] = bytes[1] = 0;
      std::string hex;
      for (uint8_t b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
      SCOPED_TRACE("bytes " + hex);
      const TBigInteger v = TBigInteger::CreateFromBytes(bytes);
      // Counts the leading zero bytes. It equals len when the value is zero, the empty input
      // included, and the checks below then take their separate zero case; bytes[lead] would be
      // out of range there.
      const size_t lead = static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b; }) -
                                              bytes.begin());
      EXPECT_EQ(v.ToStringRadix(16), lead == len ? "0" : TBigInteger::CreateFromString(hex, 16).ToStringRadix(16));
      // For the single byte 0x14 this is 8 - 3 = 5 bits.
      EXPECT_EQ(v.BitCount(), lead == len ? 0 : static_cast<int32_t>(8 * (len - lead)) - std::countl_zero(bytes[lead]));
      const std::vector<uint8_t> natural =
          lead == len ? std::vector<uint8_t>{0}
                      : std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(lead), bytes.end());
      EXPECT_EQ(v.GetBytes(), natural);
      // Padding to len itself has to give back the input with its leading zeros. A width of zero
      // is skipped because GetBytesPadded refuses it.
      for (size_t pad : {len, len + 1, len + 6})
        if (pad > 0) {
          std::vector<uint8_t> want(pad - len, 0);
          want.insert(want.end(), bytes.begin(), bytes.end());
          EXPECT_EQ(v.GetBytesPadded(static_cast<int32_t>(pad)), want) << pad;
        }
    }
  const std::vector<uint8_t> b1{0, 0, 1};
  EXPECT_EQ(TBigInteger::CreateFromBytes(b1).ToString(), "1");
  EXPECT_EQ(TBigInteger::CreateFromBytes(std::vector<uint8_t>{0xFF}).ToString(), "255");
  EXPECT_TRUE(TBigInteger::CreateFromBytes({}).IsZero());
  const std::vector<uint8_t> data{1, 2, 3, 4, 5};
  // Takes three bytes from offset 1, which are 2, 3 and 4. The leading zero digit of 0x020304 is
  // not printed.
  EXPECT_EQ(TBigInteger::CreateFromBytesRange(data, 1, 3).ToStringRadix(16), "20304");
  EXPECT_EQ(CodeOf([&] { TBigInteger::CreateFromBytesRange(data, 3, 3); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TBigInteger::CreateFromBytesRange(data, -1, 2); }), seInvalidInputArgs);
  EXPECT_EQ(TBigInteger::LEBytesToBE(data, 0, 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  const std::vector<uint8_t> le{7, 0, 0};
  // The zeros at the end of little-endian input are the most significant bytes, so they are
  // dropped after the reversal. If all bytes are zero, one remains.
  EXPECT_EQ(TBigInteger::LEBytesToBE(le, 0, 3), std::vector<uint8_t>{7});
  EXPECT_EQ(TBigInteger::LEBytesToBE(std::vector<uint8_t>{0, 0}, 0, 2), std::vector<uint8_t>{0});
  EXPECT_EQ(CodeOf([&] { TBigInteger::LEBytesToBE(data, 4, 2); }), seInvalidInputArgs);
}

TEST(TBigInteger, ComparisonsAndBits) {
  auto I = [](int64_t v) { return TBigInteger::CreateFromInt(v); };
  // Between negative numbers the larger magnitude is the smaller value, and here the magnitudes
  // also differ in their number of limbs.
  EXPECT_TRUE(I(-1).GreaterThan(I(-(int64_t(1) << 40))));
  EXPECT_TRUE(I(-(int64_t(1) << 32)).LessThan(I(0)));
  EXPECT_TRUE(I(5).GreaterOrEqual(I(5)));
  EXPECT_FALSE(I(5).GreaterThan(I(5)));
  EXPECT_TRUE(I(0).Negate().Equals(I(0)));
  // Zero carries no sign, otherwise two zeros could compare as different.
  EXPECT_FALSE(I(0).Negate().IsNegative());
  EXPECT_EQ(I(0).BitCount(), 0);
  EXPECT_EQ(I(1).BitCount(), 1);
  EXPECT_EQ(Hex("100000000").BitCount(), 33);
  TBigInteger v;
  // Setting a bit beyond the top makes the number grow. Testing a bit beyond it, as with bit 1000
  // below, simply gives false.
  v.SetBit(100);
  EXPECT_EQ(v.BitCount(), 101);
  EXPECT_TRUE(v.TestBit(100));
  EXPECT_FALSE(v.TestBit(99));
  EXPECT_FALSE(v.TestBit(1000));
  EXPECT_TRUE(Hex("FF").XorValue(Hex("FF")).IsZero());
  TBigInteger x = Hex("F0");
  // The operand is one limb longer than x, so the XOR in place has to extend x to keep the top
  // bit.
  x.XorInPlace(Hex("10000000F"));
  EXPECT_EQ(x.ToStringRadix(16), "1000000FF");
  // A shift count this large is refused with an error.
  EXPECT_THROW(I(1).ShiftLeft(1 << 30), EScError);
}

TEST(TBigInteger, ModPowAndInverseEdges) {
  auto I = [](int64_t v) { return TBigInteger::CreateFromInt(v); };
  EXPECT_EQ(I(4).ModPow(I(13), I(497)).ToString(), "445");
  EXPECT_EQ(I(4).ModPow(I(0), I(497)).ToString(), "1");
  EXPECT_EQ(CodeOf([&] { I(-2).ModPow(I(3), I(7)); }), seNotPositiveExponents);
  // 3 * 4 = 12, which is 1 modulo 11.
  EXPECT_EQ(I(3).ModInverse(I(11)).ToString(), "4");
  // 2 and 4 share the factor 2, so no multiple of 2 leaves 1 modulo 4.
  EXPECT_EQ(CodeOf([&] { I(2).ModInverse(I(4)); }), seValueHasNoInverse);
  EXPECT_EQ(CodeOf([&] { I(0).ModInverse(I(7)); }), seValueHasNoInverse);
}

// One modulus object shared by several threads: the reductions need no lock.
TEST(TBarrettModulus, SharedBetweenThreads) {
  // The modulus is the prime of the P-256 curve.
  const TBarrettModulus p(Hex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF"));
  const TBigInteger a = Hex("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296");
  const TBigInteger want = p.MulMod(a, a);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The threads only read p, a and want. The one thing they write is the atomic counter, which
      // is read after all of them have been joined.
      for (int i = 0; i < 200; ++i)
        if (!p.MulMod(a, a).Equals(want)) ++bad;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Agreement between threads alone would not show that the value is right, so it is also compared
  // with a full product and an ordinary Modulo.
  EXPECT_EQ(want.ToStringRadix(16), a.Multiply(a).Modulo(p.Value()).ToStringRadix(16));
}

TEST(TBigInteger, ModpPrimes) {
  // Pairs of group number and bit length of the prime.
  const std::pair<int32_t, int32_t> groups[] = {{2, 1024}, {5, 1536}, {14, 2048}, {15, 3072}, {16, 4096}};
  const TBigInteger two = TBigInteger::CreateFromInt(2);
  for (const auto& [group, bits] : groups) {
    const TBigInteger& p = GetModpPrime(group);
    EXPECT_EQ(p.BitCount(), bits);
    // Safe primes: p and (p - 1) / 2 pass a Fermat test to base 2.
    const TBigInteger pm1 = p.AddInt(-1);
    // By Fermat's little theorem 2^(p-1) is 1 modulo every odd prime p, so any other result would
    // prove a mistyped constant.
    EXPECT_TRUE(two.ModPow(pm1, p).IsOne()) << group;
    // p is odd, so shifting p - 1 right by one divides exactly by two.
    const TBigInteger q = pm1.ShiftRight(1);
    EXPECT_TRUE(two.ModPow(q.AddInt(-1), q).IsOne()) << group;
  }
  EXPECT_EQ(GetModpPrime(18).BitCount(), 8192);
  // Comparing addresses shows that repeated calls return a reference to one stored object.
  EXPECT_EQ(&GetModpPrime(14), &GetModpPrime(14));
  EXPECT_THROW(GetModpPrime(1), EScError);
}

TEST(TGF2mPolynomial, FieldRules) {
  const TGF2mPolynomial f(Hex("800000000000000000000000000000000000000C9"));  // z^163 + z^7 + z^6 + z^3 + 1
  // The exponents come in descending order and include 0 for the constant term. The low byte C9 is
  // 11001001 in binary, which gives 7, 6, 3 and 0.
  EXPECT_EQ(f.Exponents(), (std::vector<int32_t>{163, 7, 6, 3, 0}));
  EXPECT_THROW(TGF2mPolynomial(Hex("800000000000000000000000000000000000000001")), EScError);  // two bits
  EXPECT_THROW(TGF2mPolynomial(Hex("80000000000000000000000000000000000000007")), EScError);   // four bits
  TBigInteger z163;
  z163.SetBit(163);
  // Adding and subtracting are the same XOR in this field, so z^163 equals the remaining terms of
  // the polynomial, which are C9.
  EXPECT_EQ(f.Reduce(z163).ToStringRadix(16), "C9");
  const TBigInteger a = Hex("5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A1");
  const TBigInteger b = Hex("123456789ABCDEF0123456789ABCDEF0123456789");
  EXPECT_TRUE(f.Reduce(a).Equals(a));
  EXPECT_TRUE(f.Multiply(a, TBigInteger::CreateFromInt(1)).Equals(a));
  // The value 2 stands for z, and its square z^2 is the number 4.
  EXPECT_EQ(f.Square(TBigInteger::CreateFromInt(2)).ToString(), "4");
  // The second operand is a copy, a separate object with an equal value, and the product still has
  // to match Square.
  EXPECT_TRUE(f.Multiply(a, TBigInteger(a)).Equals(f.Square(a)));
  EXPECT_TRUE(f.Multiply(a, b).Equals(f.Multiply(b, a)));
  EXPECT_TRUE(f.Inverse(TBigInteger::CreateFromInt(1)).IsOne());
  EXPECT_TRUE(f.Multiply(a, f.Inverse(a)).IsOne());
  EXPECT_TRUE(f.Multiply(f.Divide(a, b), b).Equals(a));
  EXPECT_THROW(f.Inverse(TBigInteger()), EScError);
  // Carry-less products against a bit-by-bit reference.
  auto ref = [](uint64_t x, uint64_t y) {
    uint64_t lo = 0, hi = 0;
    for (int i = 0; i < 64; ++i)
      if ((y >> i) & 1) {
        lo ^= x << i;
        // The high half is skipped for i = 0, since shifting a 64-bit value by 64 is undefined in
        // C++.
        if (i) hi ^= x >> (64 - i);
      }
    return std::pair<uint64_t, uint64_t>(lo, hi);
  };
  const uint64_t xs[] = {0, 1, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull, 0xC3A5C85C97CB3127ull};
  for (uint64_t x : xs)
    for (uint64_t y : xs) {
      auto [lo, hi] = ref(x, y);
      uint32_t out[4];
      // The operands go in with the high word first, while the result comes out with the least
      // significant word first, as the two checks below put it together.
      ClMul64(static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x), static_cast<uint32_t>(y >> 32),
              static_cast<uint32_t>(y), out);
      EXPECT_EQ((uint64_t{out[1]} << 32) | out[0], lo);
      EXPECT_EQ((uint64_t{out[3]} << 32) | out[2], hi);
      // The product of two 32-bit operands has at most 63 bits, so the low half of the reference
      // holds all of it.
      EXPECT_EQ(ClMul32(static_cast<uint32_t>(x), static_cast<uint32_t>(y)),
                ref(static_cast<uint32_t>(x), static_cast<uint32_t>(y)).first);
    }
}

// base^exponent mod n by square-and-multiply on plain products and long division: no
// Montgomery arithmetic, so it checks both exponentiation paths independently.
TBigInteger PlainModPow(const TBigInteger& base, const TBigInteger& exponent, const TBigInteger& n) {
  // Reducing the 1 matters for a modulus of 1, where even an exponent of zero has to give 0.
  TBigInteger result = TBigInteger::CreateFromInt(1).Modulo(n);
  const TBigInteger b = base.Modulo(n);
  // Goes from the top bit down. For exponent 5, binary 101, the result becomes b, then b^2, then
  // b^4 * b = b^5.
  for (int32_t i = exponent.BitCount() - 1; i >= 0; --i) {
    result = result.Multiply(result).Modulo(n);
    if (exponent.TestBit(i)) result = result.Multiply(b).Modulo(n);
  }
  return result;
}

// The top limb is random too, so the number can have fewer bits than 32 * limbs. The result may be
// even or zero, and callers that need more adjust it.
TBigInteger RandomNumber(std::mt19937_64& eng, size_t limbs) {
  std::vector<uint32_t> v(limbs);
  for (auto& x : v) x = static_cast<uint32_t>(eng());
  return TBigInteger::CreateFromLimbs(v);
}

// The portable Montgomery rows and the MULX/ADCX/ADOX rows (where this processor has
// them) against plain arithmetic: moduli of 1 to 36 limbs (every remainder of the
// four-word groups) and about 2048, 3072 and 4096 bits, with the top bit set or clear, all-ones words that drive every
// carry, bases at and above the modulus, short and long exponents.
TEST(TMontgomeryModulus, ModPowPathsAgreeWithPlainArithmetic) {
  const bool saved = PortableCryptoOnly();
  std::mt19937_64 eng(58);
  const TBigInteger e65537 = TBigInteger::CreateFromInt(65537);
  std::vector<size_t> sizes;
  for (size_t limbs = 1; limbs <= 36; ++limbs) sizes.push_back(limbs);
  for (size_t limbs : {63, 64, 65, 66, 67, 96, 97, 128}) sizes.push_back(limbs);
  for (size_t limbs : sizes) {
    for (int shape = 0; shape < 4; ++shape) {
      TBigInteger n = RandomNumber(eng, limbs);
      // Every limb is all ones: 2^(32 * limbs) - 1.
      if (shape == 1) n = TBigInteger::CreateFromInt(1).ShiftLeft(static_cast<int32_t>(32 * limbs)).AddInt(-1);
      if (shape == 2) n = n.ShiftRight(5);                                               // top bits clear
      // Only the highest and the lowest bit are set, so any limbs in between are zero.
      if (shape == 3) n = TBigInteger::CreateFromInt(1).ShiftLeft(static_cast<int32_t>(32 * limbs - 1)).AddInt(1);
      // Montgomery arithmetic needs an odd modulus. The lowest bit of an even number is clear, so
      // adding 1 causes no carry.
      if (!n.IsOdd()) n = n.AddInt(1);
      // Leaves out the modulus 1, which the constructor refuses.
      if (n.BitCount() < 2) continue;
      SCOPED_TRACE("limbs " + std::to_string(limbs) + " shape " + std::to_string(shape));
      const TMontgomeryModulus mont(n);
      // Several bases are not below n, and the last has more than twice as many limbs, so ModPow
      // has to reduce the base itself.
      const TBigInteger bases[] = {TBigInteger(), TBigInteger::CreateFromInt(1), n.AddInt(-1), n, n.AddInt(5),
                                   RandomNumber(eng, limbs).Modulo(n), RandomNumber(eng, 2 * limbs + 1)};
      // Besides: one (the leading window alone), even exponents (the last step a
      // square), and 2^40 + 1 (three-bit windows whose last is the single bit 0).
      const TBigInteger exponents[] = {e65537,
                                       TBigInteger::CreateFromInt(3),
                                       RandomNumber(eng, 2),
                                       RandomNumber(eng, limbs < 4 ? limbs : 4),
                                       TBigInteger::CreateFromInt(1),
                                       TBigInteger::CreateFromInt(65536),
                                       TBigInteger::CreateFromInt((int64_t{1} << 40) + 1)};
      for (const auto& b : bases)
        for (const auto& x : exponents) {
          if (x.IsZero()) continue;
          const TBigInteger want = PlainModPow(b, x, n);
          // mont is built once and then used under both settings, so its stored constants have to
          // serve either path.
          for (bool portable : {true, false}) {
            SetPortableCryptoOnly(portable);
            ASSERT_EQ(mont.ModPow(b, x).ToStringRadix(16), want.ToStringRadix(16))
                << (portable ? "portable" : "hardware") << " base " << b.ToStringRadix(16) << " exponent "
                << x.ToStringRadix(16) << " modulus " << n.ToStringRadix(16);
            ASSERT_TRUE(b.ModPow(x, n).Equals(want)) << (portable ? "portable" : "hardware");
          }
        }
    }
  }
  // Exponents of over 1024 bits take the widest windows (five and six bits).
  for (size_t limbs : {64, 128}) {
    TBigInteger n = RandomNumber(eng, limbs);
    // Fixing the top bit gives the modulus its full length of 32 * limbs bits, and fixing bit 0
    // makes it odd.
    n.SetBit(static_cast<int32_t>(32 * limbs - 1));
    n.SetBit(0);
    const TBigInteger b = RandomNumber(eng, limbs).Modulo(n);
    // Twenty limbs hold up to 640 bits and 33 hold up to 1056, so the two lengths lie on either
    // side of 1024.
    for (size_t xl : {20, 33}) {
      const TBigInteger x = RandomNumber(eng, xl);
      const TBigInteger want = PlainModPow(b, x, n);
      for (bool portable : {true, false}) {
        SetPortableCryptoOnly(portable);
        EXPECT_TRUE(b.ModPow(x, n).Equals(want)) << limbs << " limbs, " << xl << "-limb exponent, "
                                                  << (portable ? "portable" : "hardware");
      }
    }
  }
  // The loops above finish with the setting at false, so the value read at the start is put back
  // for whatever runs next.
  SetPortableCryptoOnly(saved);
}

TEST(TMontgomeryModulus, RefusesModuliWithoutMontgomeryForm) {
  for (int64_t v : {0, 1, 2, 10, -7})
    EXPECT_EQ(CodeOf([&] { TMontgomeryModulus m(TBigInteger::CreateFromInt(v)); }), seInvalidInputArgs) << v;
  // 497 = 7 * 71 is not prime; being odd and above 1 is enough.
  const TMontgomeryModulus m(TBigInteger::CreateFromInt(497));
  EXPECT_EQ(m.ModPow(TBigInteger::CreateFromInt(4), TBigInteger::CreateFromInt(13)).ToString(), "445");
  EXPECT_EQ(m.ModPow(TBigInteger::CreateFromInt(4), TBigInteger()).ToString(), "1");
  EXPECT_EQ(CodeOf([&] { m.ModPow(TBigInteger::CreateFromInt(-4), TBigInteger::CreateFromInt(3)); }),
            seNotPositiveExponents);
}

// The shared constants of public moduli: the same modulus asked again gets the same
// object, another modulus its own, each computes as a modulus built alone, after more
// moduli than are kept too, and from several threads at once; a modulus without a
// Montgomery form is refused as by the constructor.
TEST(TMontgomeryModulus, PublicModuliShareTheirConstants) {
  std::mt19937_64 eng(8448);
  std::vector<TBigInteger> moduli;
  for (int i = 0; i < 12; ++i) {
    TBigInteger n = RandomNumber(eng, 64);
    if (!n.IsOdd()) n = n.AddInt(1);
    moduli.push_back(n);
  }
  const TBigInteger e65537 = TBigInteger::CreateFromInt(65537);
  const TBigInteger base = RandomNumber(eng, 40);
  auto a = TMontgomeryModulus::Public(moduli[0]);
  // Compares the returned pointers, so equal constants in two separate objects would not pass.
  EXPECT_EQ(TMontgomeryModulus::Public(moduli[0]), a);
  // The number is rebuilt from its 256 bytes, which are 64 limbs of four, so the lookup has to
  // work for an equal value in another object.
  EXPECT_TRUE(TMontgomeryModulus::Public(TBigInteger::CreateFromBytes(moduli[0].GetBytesPadded(256)))->Value().Equals(moduli[0]));
  auto b = TMontgomeryModulus::Public(moduli[1]);
  EXPECT_NE(b, a);
  EXPECT_TRUE(b->Value().Equals(moduli[1]));
  // The second round asks for the first moduli again after all the others have gone by.
  for (int round = 0; round < 2; ++round)
    for (const TBigInteger& n : moduli) {
      const auto shared = TMontgomeryModulus::Public(n);
      ASSERT_TRUE(shared->Value().Equals(n));
      EXPECT_TRUE(shared->ModPow(base, e65537).Equals(TMontgomeryModulus(n).ModPow(base, e65537)));
    }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // Because 5 and 12 have no common factor, each thread visits all twelve moduli in twelve
        // steps. The offset t makes the threads ask for different moduli at the same step.
        const TBigInteger& n = moduli[static_cast<size_t>((i * 5 + t) % 12)];
        const auto shared = TMontgomeryModulus::Public(n);
        if (!shared->Value().Equals(n) || !shared->ModPow(base, e65537).Equals(PlainModPow(base, e65537, n))) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(CodeOf([] { TMontgomeryModulus::Public(TBigInteger::CreateFromInt(10)); }), seInvalidInputArgs);
}

}  // namespace
}  // namespace lorimand
