// The dedicated secp256r1 and secp384r1 arithmetic held against the general
// prime-field point arithmetic (double-and-add through AddPoints/DoublePoint, which
// never take the dedicated path), against big-integer ECDSA, against `openssl` for the
// signatures it makes, and against the 128-bit product of the compiler; on every field
// kernel the processor runs (P-256's MULX/ADX kernel and the portable code), each
// also held against big-integer field arithmetic.
#include <gtest/gtest.h>

#include <random>

#include "Crypto/ScCpuFeatures.h"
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

// Sets the process-wide switch to the portable paths for its lifetime.
class TPortableScope {
 public:
  explicit TPortableScope(bool portable) : FSaved(PortableCryptoOnly()) { SetPortableCryptoOnly(portable); }
  ~TPortableScope() { SetPortableCryptoOnly(FSaved); }

 private:
  bool FSaved;
};

// Runs body once on each field kernel: the portable code, and the processor's own
// kernel where it has one (MULX/ADX for P-256).
template <class F>
void OnEachKernel(F&& body) {
  for (bool portable : {false, true}) {
    TPortableScope scope(portable);
    if (!portable && !UseMulxAdx()) continue;
    SCOPED_TRACE(portable ? "portable field" : "MULX/ADX field");
    body();
  }
}

TBigInteger FromLimbs(const uint64_t v[4]) {
  std::vector<uint8_t> b(32);
  for (int i = 0; i < 32; ++i) b[static_cast<size_t>(31 - i)] = static_cast<uint8_t>(v[i / 8] >> (8 * (i % 8)));
  return TBigInteger::CreateFromBytes(b);
}

void ToLimbs(const TBigInteger& x, uint64_t v[4]) {
  auto b = x.GetBytesPadded(32);
  ASSERT_EQ(b.size(), 32u);
  for (int i = 0; i < 4; ++i) {
    v[i] = 0;
    for (int j = 0; j < 8; ++j) v[i] = (v[i] << 8) | b[static_cast<size_t>(8 * (3 - i) + j)];
  }
}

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

// Each field operation of each kernel against big integers modulo p: on the edges of
// the field and of the limbs, on products that land at 0, 1, p - 1 and p - 2 (either side
// of the last subtraction of p), and on random numbers.
TEST(P256, FieldKernelsMatchBigIntegers) {
  auto c = std::make_unique<TScECCryptographyFp>(GetECParameters(TScECName::secp256r1));
  const TBigInteger p = c->FP, one = Int(1);
  const TBigInteger r = one.ShiftLeft(256).Modulo(p), rInv = r.ModInverse(p), half = Int(2).ModInverse(p);
  std::mt19937_64 eng(23);
  std::vector<TBigInteger> values = {TBigInteger(),
                                     one,
                                     Int(2),
                                     Int(3),
                                     p.Subtract(one),
                                     p.Subtract(Int(2)),
                                     p.Subtract(Int(3)),
                                     p.ShiftRight(1),
                                     p.ShiftRight(1).Add(one),
                                     one.ShiftLeft(255),
                                     r,
                                     r.Multiply(r).Modulo(p),
                                     rInv,
                                     one.ShiftLeft(64).Subtract(one),
                                     one.ShiftLeft(128).Subtract(one),
                                     one.ShiftLeft(192),
                                     one.ShiftLeft(224),
                                     one.ShiftLeft(224).Subtract(one),
                                     p.Subtract(one.ShiftLeft(224)),
                                     p.Subtract(one.ShiftLeft(96))};
  for (int i = 0; i < 40; ++i) values.push_back(RandomScalar(eng, 256).Modulo(p));
  for (int i = 0; i < 8; ++i) values.push_back(p.Subtract(RandomScalar(eng, 40)).Subtract(one));
  std::vector<std::pair<TBigInteger, TBigInteger>> pairs;
  for (const auto& a : values)
    for (size_t j = 0; j < 20; ++j) pairs.emplace_back(a, values[j]);
  for (int i = 0; i < 300; ++i) pairs.emplace_back(values[eng() % values.size()], values[eng() % values.size()]);
  // b = target R / a, so that a b R^-1 is the target.
  for (const auto& target : {TBigInteger(), one, p.Subtract(one), p.Subtract(Int(2))})
    for (int i = 0; i < 4; ++i) {
      const TBigInteger a = RandomScalar(eng, 256).Modulo(p.Subtract(one)).Add(one);
      pairs.emplace_back(a, target.Multiply(r).Multiply(a.ModInverse(p)).Modulo(p));
    }
  OnEachKernel([&] {
    for (const auto& [a, b] : pairs) {
      uint64_t av[4], bv[4], got[4];
      ToLimbs(a, av);
      ToLimbs(b, bv);
      struct {
        p256::TFieldOp op;
        const char* name;
        TBigInteger want;
      } ops[] = {{p256::TFieldOp::Multiply, "product", a.Multiply(b).Multiply(rInv).Modulo(p)},
                 {p256::TFieldOp::Square, "square", a.Multiply(a).Multiply(rInv).Modulo(p)},
                 {p256::TFieldOp::Add, "sum", a.Add(b).Modulo(p)},
                 {p256::TFieldOp::Subtract, "difference", a.Subtract(b).Add(p).Modulo(p)},
                 {p256::TFieldOp::Halve, "half", a.Multiply(half).Modulo(p)}};
      for (const auto& o : ops) {
        p256::FieldOperation(o.op, av, bv, got);
        ASSERT_EQ(FromLimbs(got).ToStringRadix(16), o.want.ToStringRadix(16))
            << o.name << " of " << a.ToStringRadix(16) << " and " << b.ToStringRadix(16);
      }
    }
  });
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
                                      n.Subtract(Int(2)),
                                      n.Subtract(Int(16)),
                                      n.Add(Int(5)),
                                      Int(1).ShiftLeft(bits - 1),
                                      Int(1).ShiftLeft(bits).Subtract(Int(1)),
                                      Int(1).ShiftLeft(bits + 44).Add(Int(3))};
  for (int i = 0; i < 6; ++i) scalars.push_back(RandomScalar(eng, bits));
  std::vector<TScECPointBI> points = {c->Generator()};
  points.push_back(Reference(*c, c->Generator(), RandomScalar(eng, bits)));
  points.push_back(Reference(*c, c->Generator(), n.Subtract(Int(1))));  // -G
  points.push_back(Reference(*c, c->Generator(), Int(2)));              // 2G: its table holds G's multiples
  std::vector<TScECPointBI> wants;
  for (const auto& p : points)
    for (const auto& k : scalars) wants.push_back(Reference(*c, p, k.Modulo(n)));
  OnEachKernel([&] {
    size_t i = 0;
    for (const auto& p : points) {
      for (const auto& k : scalars) {
        auto got = c->MultiplyPoint(p, k);
        EXPECT_TRUE(got->IsEqual(wants[i++])) << k.ToStringRadix(16);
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
  });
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
  struct Want {
    TScECPointBI q, sum;  // sum = (u1 + u2 q) G, Z = 0 at infinity
  };
  std::vector<Want> wants;
  for (const auto& cs : cases) {
    const TBigInteger total = cs.u1.Add(cs.u2.Multiply(cs.q)).Modulo(n);
    wants.push_back({Reference(*c, c->Generator(), cs.q), Reference(*c, c->Generator(), total)});
  }
  OnEachKernel([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto qa = this->ToPoint(wants[i].q);
      ASSERT_TRUE(TypeParam::IsOnCurve(qa));
      typename TypeParam::TBytes x;
      const bool finite = TypeParam::MultiplyAdd(this->ToBytes(cases[i].u1), qa, this->ToBytes(cases[i].u2), x);
      if (wants[i].sum.IsInfinity()) {
        EXPECT_FALSE(finite);
        continue;
      }
      ASSERT_TRUE(finite);
      EXPECT_EQ(TBigInteger::CreateFromBytes(x).ToStringRadix(16), wants[i].sum.X.ToStringRadix(16));
    }
  });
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
  std::vector<std::pair<TBigInteger, TBigInteger>> wants;
  for (const auto& cs : cases) {
    const TBigInteger wantR = Reference(*c, c->Generator(), cs.k).X.Modulo(n);
    wants.emplace_back(wantR, cs.k.ModInverse(n).Multiply(cs.d.Multiply(wantR).Add(cs.e)).Modulo(n));
  }
  OnEachKernel([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& cs = cases[i];
      typename TypeParam::TBytes r, s;
      ASSERT_TRUE(TypeParam::SignEcdsa(this->ToBytes(cs.d), this->ToBytes(cs.k), this->ToBytes(cs.e), r, s))
          << cs.k.ToStringRadix(16);
      EXPECT_EQ(TBigInteger::CreateFromBytes(r).ToStringRadix(16), wants[i].first.ToStringRadix(16));
      EXPECT_EQ(TBigInteger::CreateFromBytes(s).ToStringRadix(16), wants[i].second.ToStringRadix(16));
    }
  });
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
