// The dedicated secp256r1 and secp384r1 arithmetic held against the general
// prime-field point arithmetic (double-and-add through AddPoints/DoublePoint, which
// never take the dedicated path), against big-integer ECDSA, against `openssl` for the
// signatures it makes, and against the 128-bit product of the compiler.
#include <gtest/gtest.h>

#include <random>

#include "Crypto/ScECCryptography.h"
#include "Crypto/ScECCryptographyP256.h"
#include "Crypto/ScECCryptographyP384.h"
#include "Crypto/ScError.h"
#include "CryptoTestUtil.h"

namespace lorimand {
namespace {

// What the typed tests need of each curve's dedicated arithmetic.
struct TP256Case {
  static constexpr TScECName Name = TScECName::secp256r1;
  using TBytes = p256::TBytes32;
  using TPoint = p256::TAffinePoint;
  // SubjectPublicKeyInfo up to the point: id-ecPublicKey, prime256v1, a 66-byte bit string.
  static constexpr const char* SpkiPrefix = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
  static bool IsOnCurve(const TPoint& p) { return p256::IsOnCurve(p); }
  static bool MultiplyAdd(const TBytes& u1, const TPoint& p, const TBytes& u2, TBytes& x) {
    return p256::MultiplyAdd(u1, p, u2, x);
  }
  static bool SignEcdsa(const TBytes& d, const TBytes& k, const TBytes& e, TBytes& r, TBytes& s) {
    return p256::SignEcdsa(d, k, e, r, s);
  }
};

struct TP384Case {
  static constexpr TScECName Name = TScECName::secp384r1;
  using TBytes = p384::TBytes48;
  using TPoint = p384::TAffinePoint;
  // id-ecPublicKey, secp384r1, a 98-byte bit string.
  static constexpr const char* SpkiPrefix = "3076301006072a8648ce3d020106052b81040022036200";
  static bool IsOnCurve(const TPoint& p) { return p384::IsOnCurve(p); }
  static bool MultiplyAdd(const TBytes& u1, const TPoint& p, const TBytes& u2, TBytes& x) {
    return p384::MultiplyAdd(u1, p, u2, x);
  }
  static bool SignEcdsa(const TBytes& d, const TBytes& k, const TBytes& e, TBytes& r, TBytes& s) {
    return p384::SignEcdsa(d, k, e, r, s);
  }
};

template <class T>
class FixedCurve : public ::testing::Test {
 protected:
  static std::unique_ptr<TScECCryptographyFp> Curve() {
    return std::make_unique<TScECCryptographyFp>(GetECParameters(T::Name));
  }
  static int Bits() { return static_cast<int>(8 * sizeof(typename T::TBytes)); }
  static typename T::TBytes ToBytes(const TBigInteger& v) {
    typename T::TBytes out{};
    auto b = v.GetBytesPadded(static_cast<int32_t>(out.size()));
    EXPECT_EQ(b.size(), out.size());
    std::copy(b.begin(), b.end(), out.begin());
    return out;
  }
  static typename T::TPoint ToPoint(const TScECPointBI& p) { return {ToBytes(p.X), ToBytes(p.Y)}; }
};

using TCurves = ::testing::Types<TP256Case, TP384Case>;
class TCurveNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return ECNameText(T::Name);
  }
};
TYPED_TEST_SUITE(FixedCurve, TCurves, TCurveNames);

// k P by plain double-and-add on the general arithmetic; Z = 0 at infinity.
TScECPointBI Reference(const TScECCryptographyFp& c, const TScECPointBI& p, const TBigInteger& k) {
  TScECPointBI acc(TBigInteger::CreateFromInt(1), TBigInteger::CreateFromInt(1), TBigInteger());
  for (int32_t i = k.BitCount() - 1; i >= 0; --i) {
    if (!acc.IsInfinity()) c.DoublePoint(acc, acc);
    if (k.TestBit(i)) {
      if (acc.IsInfinity())
        acc = p;
      else
        c.AddPoints(acc, p, acc);
    }
  }
  if (!acc.IsInfinity()) c.ToAffine(acc);
  return acc;
}

TBigInteger RandomScalar(std::mt19937_64& eng, int bits) {
  std::vector<uint8_t> b(static_cast<size_t>((bits + 7) / 8));
  for (auto& x : b) x = static_cast<uint8_t>(eng());
  return TBigInteger::CreateFromBytes(b);
}

TBigInteger Int(int v) { return TBigInteger::CreateFromInt(v); }

TEST(P256, WideProductFromHalvesMatchesTheNativeProduct) {
#if defined(__SIZEOF_INT128__)
  std::mt19937_64 eng(7);
  std::vector<std::pair<uint64_t, uint64_t>> cases = {
      {0, 0}, {~0ull, ~0ull}, {~0ull, 1}, {0xFFFFFFFFull, 0xFFFFFFFFull}, {0x100000000ull, 0xFFFFFFFF00000001ull}};
  for (int i = 0; i < 2000; ++i) cases.emplace_back(eng(), eng());
  for (auto [a, b] : cases) {
    uint64_t lo, hi;
    p256::MultiplyWideHalves(a, b, lo, hi);
    const unsigned __int128 want = static_cast<unsigned __int128>(a) * b;
    ASSERT_EQ(lo, static_cast<uint64_t>(want)) << a << " * " << b;
    ASSERT_EQ(hi, static_cast<uint64_t>(want >> 64)) << a << " * " << b;
  }
#else
  GTEST_SKIP() << "no 128-bit integer type to compare with";
#endif
}

// Scalars at the edges of the windows and of the order, and random ones, times the
// generator (table path) and times other points (windowed path).
TYPED_TEST(FixedCurve, ScalarMultiplicationMatchesTheGeneralArithmetic) {
  auto c = this->Curve();
  const TBigInteger n = c->Order();
  const int bits = this->Bits();
  std::mt19937_64 eng(11);
  std::vector<TBigInteger> scalars = {Int(1),
                                      Int(2),
                                      Int(15),
                                      Int(16),
                                      Int(17),
                                      n.Subtract(Int(1)),
                                      n.Subtract(Int(16)),
                                      n.Add(Int(5)),
                                      Int(1).ShiftLeft(bits - 1),
                                      Int(1).ShiftLeft(bits).Subtract(Int(1)),
                                      Int(1).ShiftLeft(bits + 44).Add(Int(3))};
  for (int i = 0; i < 6; ++i) scalars.push_back(RandomScalar(eng, bits));
  std::vector<TScECPointBI> points = {c->Generator()};
  points.push_back(Reference(*c, c->Generator(), RandomScalar(eng, bits)));
  points.push_back(Reference(*c, c->Generator(), n.Subtract(Int(1))));  // -G
  for (const auto& p : points) {
    for (const auto& k : scalars) {
      auto got = c->MultiplyPoint(p, k);
      TScECPointBI want = Reference(*c, p, k.Modulo(n));
      EXPECT_TRUE(got->IsEqual(want)) << k.ToStringRadix(16);
    }
  }
  // Multiples of the order give the point at infinity, as on the general path.
  for (const auto& k : {n, n.ShiftLeft(1), TBigInteger()}) {
    try {
      c->MultiplyPoint(points[1], k);
      ADD_FAILURE() << "no error for " << k.ToStringRadix(16);
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), sePointInfinitive);
    }
    EXPECT_THROW(c->MultiplyPoint(c->Generator(), k), EScError);
  }
}

// u1 G + u2 Q against the two products summed on the general arithmetic, with the
// cases where the interleaved additions meet equal or opposite points.
TYPED_TEST(FixedCurve, CombinedMultiplicationMatchesTheGeneralArithmetic) {
  auto c = this->Curve();
  const TBigInteger n = c->Order();
  const int bits = this->Bits();
  std::mt19937_64 eng(13);
  struct Case {
    TBigInteger u1, q, u2;  // Q = q G
  };
  std::vector<Case> cases;
  for (int i = 0; i < 6; ++i)
    cases.push_back({RandomScalar(eng, bits).Modulo(n), RandomScalar(eng, bits), RandomScalar(eng, bits).Modulo(n)});
  cases.push_back({TBigInteger(), RandomScalar(eng, bits), RandomScalar(eng, bits - 56)});  // u1 = 0
  cases.push_back({Int(3), Int(1), Int(3)});                                                 // Q = G: the sum doubles
  cases.push_back({Int(3), n.Subtract(Int(1)), Int(3)});                                     // Q = -G: infinity
  cases.push_back({RandomScalar(eng, 64), Int(2), RandomScalar(eng, 64)});
  for (const auto& cs : cases) {
    const TScECPointBI q = Reference(*c, c->Generator(), cs.q);
    const auto qa = this->ToPoint(q);
    ASSERT_TRUE(TypeParam::IsOnCurve(qa));
    typename TypeParam::TBytes x;
    const bool finite = TypeParam::MultiplyAdd(this->ToBytes(cs.u1), qa, this->ToBytes(cs.u2), x);
    // Expected: (u1 + u2 q) G.
    const TBigInteger total = cs.u1.Add(cs.u2.Multiply(cs.q)).Modulo(n);
    if (total.IsZero()) {
      EXPECT_FALSE(finite);
      continue;
    }
    ASSERT_TRUE(finite);
    const TScECPointBI want = Reference(*c, c->Generator(), total);
    EXPECT_EQ(TBigInteger::CreateFromBytes(x).ToStringRadix(16), want.X.ToStringRadix(16));
  }
}

TYPED_TEST(FixedCurve, CurveMembership) {
  auto c = this->Curve();
  const TScECPointBI& g = c->Generator();
  const auto a = this->ToPoint(g);
  EXPECT_TRUE(TypeParam::IsOnCurve(a));
  auto off = a;
  off.Y.back() ^= 1;
  EXPECT_FALSE(TypeParam::IsOnCurve(off));
  auto big = a;
  big.X.fill(0xFF);  // not below p
  EXPECT_FALSE(TypeParam::IsOnCurve(big));
  // A point off the curve takes the general path and gives what it always gave.
  TScECPointBI p(g.X, g.Y.Add(Int(1)), Int(1));
  auto got = c->MultiplyPoint(p, Int(5));
  auto want = Reference(*c, p, Int(5));
  EXPECT_TRUE(got->IsEqual(want));
}

// Signing with a given nonce against the same formulas on big integers, with keys,
// nonces and hashes at the edges of the order; nonces outside [1, n-1] are refused.
TYPED_TEST(FixedCurve, SigningMatchesBigIntegerEcdsa) {
  auto c = this->Curve();
  const TBigInteger n = c->Order();
  const int bits = this->Bits();
  std::mt19937_64 eng(17);
  struct Case {
    TBigInteger d, k, e;
  };
  std::vector<Case> cases = {{Int(1), Int(1), Int(0)},
                             {n.Subtract(Int(1)), n.Subtract(Int(1)), n.Subtract(Int(1))},
                             {Int(2), Int(3), Int(1).ShiftLeft(bits).Subtract(Int(1))},  // e above n
                             {n.Subtract(Int(2)), Int(16), n}};
  for (int i = 0; i < 5; ++i)
    cases.push_back({RandomScalar(eng, bits).Modulo(n), RandomScalar(eng, bits).Modulo(n), RandomScalar(eng, bits)});
  for (const auto& cs : cases) {
    typename TypeParam::TBytes r, s;
    ASSERT_TRUE(TypeParam::SignEcdsa(this->ToBytes(cs.d), this->ToBytes(cs.k), this->ToBytes(cs.e), r, s))
        << cs.k.ToStringRadix(16);
    const TBigInteger wantR = Reference(*c, c->Generator(), cs.k).X.Modulo(n);
    const TBigInteger wantS = cs.k.ModInverse(n).Multiply(cs.d.Multiply(wantR).Add(cs.e)).Modulo(n);
    EXPECT_EQ(TBigInteger::CreateFromBytes(r).ToStringRadix(16), wantR.ToStringRadix(16));
    EXPECT_EQ(TBigInteger::CreateFromBytes(s).ToStringRadix(16), wantS.ToStringRadix(16));
  }
  typename TypeParam::TBytes r, s;
  for (const auto& k : {TBigInteger(), n, n.Add(Int(1)), Int(1).ShiftLeft(bits).Subtract(Int(1))})
    EXPECT_FALSE(TypeParam::SignEcdsa(this->ToBytes(Int(7)), this->ToBytes(k), this->ToBytes(Int(9)), r, s))
        << k.ToStringRadix(16);
  // s = 0: e = -r d mod n.
  const TBigInteger d = Int(5), k = Int(11);
  const TBigInteger r0 = Reference(*c, c->Generator(), k).X.Modulo(n);
  const TBigInteger e = n.Subtract(r0.Multiply(d).Modulo(n));
  EXPECT_FALSE(TypeParam::SignEcdsa(this->ToBytes(d), this->ToBytes(k), this->ToBytes(e), r, s));
}

// Signatures of the curve class (the dedicated path with nonces from the process-wide
// generator) verify with openssl.
TYPED_TEST(FixedCurve, SignaturesVerifyWithOpenSSL) {
  using namespace testutil;
  if (!CommandWorks("openssl version")) GTEST_SKIP() << "no openssl here";
  auto c = this->Curve();
  TScECKeyPair key;
  c->GenerateKeyPair(key, {});
  const auto der = Hex(TypeParam::SpkiPrefix);
  std::vector<uint8_t> spki(der.begin(), der.end());
  const auto point = c->EncodePoint(*key.PublicPoint);
  spki.insert(spki.end(), point.begin(), point.end());
  const std::string dir = ::testing::TempDir();
  const std::string pub = dir + "/fixed_curve_pub_" + ECNameText(TypeParam::Name) + ".der";
  RunCommand("cat > " + pub, spki);
  std::mt19937_64 eng(19);
  for (int i = 0; i < 3; ++i) {
    const auto hash = RandomBytes(eng, sizeof(typename TypeParam::TBytes));
    const auto sig = c->Sign(hash, key);
    EXPECT_TRUE(c->Verify(hash, sig, *key.PublicPoint));
    const std::string sigFile = dir + "/fixed_curve_sig.der";
    RunCommand("cat > " + sigFile, sig);
    const auto out = RunCommand("openssl pkeyutl -verify -pubin -keyform DER -inkey " + pub + " -sigfile " +
                                    sigFile + " 2>&1",
                                hash);
    EXPECT_NE(std::string(out.begin(), out.end()).find("Signature Verified Successfully"), std::string::npos)
        << std::string(out.begin(), out.end());
  }
}

}  // namespace
}  // namespace lorimand
