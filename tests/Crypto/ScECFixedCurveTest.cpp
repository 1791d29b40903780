// The dedicated secp256r1 arithmetic held against the general prime-field point
// arithmetic (double-and-add through AddPoints/DoublePoint, which never take the
// dedicated path) and against the 128-bit product of the compiler.
#include "Crypto/ScECCryptographyP256.h"

#include <gtest/gtest.h>

#include <random>

#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"

namespace lorimand {
namespace {

TBigInteger Hex(const char* s) { return TBigInteger::CreateFromString(s, 16); }

const char* kOrder = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

std::unique_ptr<TScECCryptographyFp> Curve() {
  return std::make_unique<TScECCryptographyFp>(GetECParameters(TScECName::secp256r1));
}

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
TEST(P256, ScalarMultiplicationMatchesTheGeneralArithmetic) {
  auto c = Curve();
  const TBigInteger n = Hex(kOrder);
  std::mt19937_64 eng(11);
  std::vector<TBigInteger> scalars = {TBigInteger::CreateFromInt(1),  TBigInteger::CreateFromInt(2),
                                      TBigInteger::CreateFromInt(15), TBigInteger::CreateFromInt(16),
                                      TBigInteger::CreateFromInt(17), n.Subtract(TBigInteger::CreateFromInt(1)),
                                      n.Subtract(TBigInteger::CreateFromInt(16)), n.Add(TBigInteger::CreateFromInt(5)),
                                      TBigInteger::CreateFromInt(1).ShiftLeft(255),
                                      TBigInteger::CreateFromInt(1).ShiftLeft(256).Subtract(TBigInteger::CreateFromInt(1)),
                                      TBigInteger::CreateFromInt(1).ShiftLeft(300).Add(TBigInteger::CreateFromInt(3))};
  for (int i = 0; i < 6; ++i) scalars.push_back(RandomScalar(eng, 256));
  std::vector<TScECPointBI> points = {c->Generator()};
  points.push_back(Reference(*c, c->Generator(), RandomScalar(eng, 256)));
  points.push_back(Reference(*c, c->Generator(), n.Subtract(TBigInteger::CreateFromInt(1))));  // -G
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
TEST(P256, CombinedMultiplicationMatchesTheGeneralArithmetic) {
  auto c = Curve();
  const TBigInteger n = Hex(kOrder);
  std::mt19937_64 eng(13);
  struct Case {
    TBigInteger u1, q, u2;  // Q = q G
  };
  std::vector<Case> cases;
  for (int i = 0; i < 6; ++i) cases.push_back({RandomScalar(eng, 256).Modulo(n), RandomScalar(eng, 256), RandomScalar(eng, 256).Modulo(n)});
  const TBigInteger one = TBigInteger::CreateFromInt(1), three = TBigInteger::CreateFromInt(3);
  cases.push_back({TBigInteger(), RandomScalar(eng, 256), RandomScalar(eng, 200)});  // u1 = 0
  cases.push_back({three, one, three});                                                // Q = G: the sum doubles
  cases.push_back({three, n.Subtract(one), three});                                    // Q = -G: infinity
  cases.push_back({RandomScalar(eng, 64), TBigInteger::CreateFromInt(2), RandomScalar(eng, 64)});
  for (const auto& cs : cases) {
    const TScECPointBI q = Reference(*c, c->Generator(), cs.q);
    p256::TAffinePoint qa;
    auto xb = q.X.GetBytesPadded(32), yb = q.Y.GetBytesPadded(32);
    std::copy(xb.begin(), xb.end(), qa.X.begin());
    std::copy(yb.begin(), yb.end(), qa.Y.begin());
    ASSERT_TRUE(p256::IsOnCurve(qa));
    p256::TBytes32 u1, u2, x;
    auto b1 = cs.u1.GetBytesPadded(32), b2 = cs.u2.GetBytesPadded(32);
    std::copy(b1.begin(), b1.end(), u1.begin());
    std::copy(b2.begin(), b2.end(), u2.begin());
    const bool finite = p256::MultiplyAdd(u1, qa, u2, x);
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

TEST(P256, CurveMembership) {
  auto c = Curve();
  const TScECPointBI& g = c->Generator();
  p256::TAffinePoint a;
  auto xb = g.X.GetBytesPadded(32), yb = g.Y.GetBytesPadded(32);
  std::copy(xb.begin(), xb.end(), a.X.begin());
  std::copy(yb.begin(), yb.end(), a.Y.begin());
  EXPECT_TRUE(p256::IsOnCurve(a));
  p256::TAffinePoint off = a;
  off.Y[31] ^= 1;
  EXPECT_FALSE(p256::IsOnCurve(off));
  p256::TAffinePoint big = a;
  big.X.fill(0xFF);  // not below p
  EXPECT_FALSE(p256::IsOnCurve(big));
  // A point off the curve takes the general path and gives what it always gave.
  TScECPointBI p(g.X, g.Y.Add(TBigInteger::CreateFromInt(1)), TBigInteger::CreateFromInt(1));
  auto got = c->MultiplyPoint(p, TBigInteger::CreateFromInt(5));
  auto want = Reference(*c, p, TBigInteger::CreateFromInt(5));
  EXPECT_TRUE(got->IsEqual(want));
}

}  // namespace
}  // namespace lorimand
