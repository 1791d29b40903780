/*
 * Checks the curve table, point arithmetic, point encodings, key agreement and signatures, both
 * against outside vectors and against algebraic rules that must hold on a curve. Prime and binary
 * curves are made by Curve(), while x25519 and Ed25519 are tested through their curve class and
 * through functions that take the field representation as an argument. Vector files pass through
 * Split or WycheproofCases, and Hex, Bytes and A32 turn their text into values. CodeOf turns an
 * expected exception into a code to compare, and TestRandom replaces the random source with a
 * seeded one. Tests that change the portable-code switch must put back the value they found.
 */
#include "Crypto/ScECCryptography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "CryptoTestUtil.h"
#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScCurve25519.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHash.h"

namespace lorimand {
namespace {

TBigInteger Hex(const std::string& s) { return TBigInteger::CreateFromString(s, 16); }

// Reads two hex digits at a time in either letter case. A single digit left at the end is ignored,
// and an empty string gives an empty vector, which the signature vectors use for an empty message.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The digits come out in upper case, so expected values written in lower case are passed through
// Bytes or A32 and back through here before they are compared.
std::string HexText(std::span<const uint8_t> b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

// An empty field in the middle is kept, but one after a final bar is not: "a||b" gives three parts
// and "a|b|" gives two.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string part;
  while (std::getline(ss, part, '|')) out.push_back(part);
  return out;
}

// Returns seSuccess when f ends normally, so one comparison covers both a wrong code and no
// exception. An exception of another type passes through and fails the test.
TScErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return seSuccess;
}

// Compares with the names of ECNameText exactly, including letter case, and gives nullopt for a
// name that is not in the table, which callers must check before using the value.
std::optional<TScECName> CurveByName(const std::string& name) {
  for (int i = 0; i < kECNameCount; ++i)
    if (name == ECNameText(static_cast<TScECName>(i))) return static_cast<TScECName>(i);
  return std::nullopt;
}

// For the curves whose class derives from TScECCryptographyBI, giving access to Generator, Order
// and the field members. The cast gives null for another class, so the x25519 tests call
// CreateFromParameters themselves.
std::unique_ptr<TScECCryptographyBI> Curve(TScECName name) {
  auto c = TScCustomECCryptography::CreateFromParameters(name);
  return std::unique_ptr<TScECCryptographyBI>(dynamic_cast<TScECCryptographyBI*>(c.release()));
}

// The engine sits behind a shared_ptr so that copies of the returned function go on with one
// sequence. Captured by value, each copy would start again from the same state and repeat its
// bytes.
TScRandomSource TestRandom(uint32_t seed) {
  auto eng = std::make_shared<std::mt19937>(seed);
  return [eng](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((*eng)());
  };
}

// Every row equals the explicit parameters printed by `openssl ecparam`
// (tests/Crypto/data/ec_openssl_params.txt, made by scripts/gen/ec_openssl_params.py).
TEST(TScECCurveTable, RowsEqualOpenSSLParameters) {
  std::ifstream in(LORIMAND_SOURCE_DIR "/tests/Crypto/data/ec_openssl_params.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    auto f = Split(line);
    // The first field is the curve name, followed by p, a, b, Gx, Gy and n; the eighth field is
    // not compared.
    ASSERT_EQ(f.size(), 8u);
    auto name = CurveByName(f[0]);
    ASSERT_TRUE(name) << f[0];
    const TScECParameters& row = GetECParameters(*name);
    SCOPED_TRACE(f[0]);
    EXPECT_EQ(row.Name, *name);
    // Going through a big integer gives the table's text one form, so leading zeros in a row make
    // no difference to the comparison.
    EXPECT_EQ(Hex(row.P).ToStringRadix(16), f[1]);
    EXPECT_EQ(Hex(row.A).ToStringRadix(16), f[2]);
    EXPECT_EQ(Hex(row.B).ToStringRadix(16), f[3]);
    EXPECT_EQ(Hex(row.Gx).ToStringRadix(16), f[4]);
    EXPECT_EQ(Hex(row.Gy).ToStringRadix(16), f[5]);
    EXPECT_EQ(Hex(row.N).ToStringRadix(16), f[6]);
    const bool binary = row.CryptographyClass == TScECCurveKind::F2m;
    // For a binary field P is the reduction polynomial, whose bit count is one more than its
    // degree. For sect163k1 that is 164 - 1 = 163 bits, and (163 + 7) / 8 = 21 bytes.
    const int32_t fieldBits = Hex(row.P).BitCount() - (binary ? 1 : 0);
    EXPECT_EQ(row.Size, (fieldBits + 7) / 8);
    ++rows;
  }
  EXPECT_EQ(rows, kECNameCount - 1);  // every row but x25519
  const TScECParameters& x = GetECParameters(TScECName::x25519);
  // The file has no x25519 row, so its p = 2^255 - 19 and its coefficient A are checked by value
  // here.
  EXPECT_EQ(Hex(x.P).Equals(TBigInteger::CreateFromInt(1).ShiftLeft(255).AddInt(-19)), true);
  EXPECT_EQ(Hex(x.A).ToString(), "486662");
  EXPECT_STREQ(GetECParameters(TScECName::sect571k1).SSHName, "nistt571");
  EXPECT_STREQ(GetECParameters(TScECName::secp256r1).OID, "1.2.840.10045.3.1.7");
}

TEST(TScECCryptography, BitCounts) {
  EXPECT_EQ(Curve(TScECName::secp256r1)->GetBitCount(), 256);
  EXPECT_EQ(Curve(TScECName::secp521r1)->GetBitCount(), 521);
  // The expected value is the bit count of the reduction polynomial, one above the degree 163. For
  // x25519 it is 256, although p has 255 bits.
  EXPECT_EQ(Curve(TScECName::sect163k1)->GetBitCount(), 164);
  EXPECT_EQ(TScCustomECCryptography::CreateFromParameters(TScECName::x25519)->GetBitCount(), 256);
}

// Scalar multiplication rules on every curve of the table.
TEST(TScECCryptography, ScalarMultiplicationOnEveryCurve) {
  for (int i = 1; i < kECNameCount; ++i) {
    const auto name = static_cast<TScECName>(i);
    SCOPED_TRACE(ECNameText(name));
    auto c = Curve(name);
    const TScECPointBI& g = c->Generator();
    EXPECT_TRUE(c->IsOnCurve(g));
    TScECPointBI bad = g;
    // An x has at most two matching y values, and flipping the lowest bit of the base point's y
    // hits neither of them here.
    bad.Y = bad.Y.XorValue(TBigInteger::CreateFromInt(1));
    EXPECT_FALSE(c->IsOnCurve(bad));

    // Returns a copy of the point, because the object that MultiplyPoint returns is destroyed at
    // the end of this expression.
    auto mul = [&](const TBigInteger& k) { return *dynamic_cast<TScECPointBI*>(c->MultiplyPoint(g, k).get()); };
    EXPECT_TRUE(mul(TBigInteger::CreateFromInt(1)).IsEqual(g));
    // Both n G and 0 G are the point at infinity, which MultiplyPoint reports as an exception
    // instead of returning it.
    EXPECT_EQ(CodeOf([&] { mul(c->Order()); }), sePointInfinitive);
    EXPECT_EQ(CodeOf([&] { mul(TBigInteger()); }), sePointInfinitive);
    TScECPointBI negG = g;
    c->NegatePoint(negG);
    EXPECT_TRUE(c->IsOnCurve(negG));
    // Since n G is the point at infinity, (n - 1) G equals -G, and so does the product with the
    // scalar -1 below.
    EXPECT_TRUE(mul(c->Order().AddInt(-1)).IsEqual(negG));
    EXPECT_TRUE(mul(TBigInteger::CreateFromInt(-1)).IsEqual(negG));

    // 2G by doubling; 15G and 16G by repeated addition.
    TScECPointBI d;
    // DoublePoint and AddPoints may leave a result with Z other than 1, and IsEqual compares the
    // coordinates as stored, so ToAffine has to come before the comparison.
    c->DoublePoint(g, d);
    c->ToAffine(d);
    EXPECT_TRUE(mul(TBigInteger::CreateFromInt(2)).IsEqual(d));
    TScECPointBI acc = g;
    // The first step adds G to itself and so also covers the addition of equal points. acc is made
    // affine each time, because it goes back in as an operand.
    for (int k = 2; k <= 16; ++k) {
      TScECPointBI next;
      c->AddPoints(acc, g, next);
      c->ToAffine(next);
      acc = next;
      // 15 is the largest digit the scalar recoding may produce and 16 the first multiple beyond
      // it, so the two values lie on either side of the end of that range.
      if (k == 15 || k == 16) {
        EXPECT_TRUE(mul(TBigInteger::CreateFromInt(k)).IsEqual(acc)) << k;
      }
    }
    // A negative scalar gives the negated product; P + (-P) is the point at infinity.
    TBigInteger k = Hex("1234567890ABCDEF1234567");
    TScECPointBI kp = mul(k);
    TScECPointBI nkp = mul(k.Negate());
    TScECPointBI sum;
    c->AddPoints(kp, nkp, sum);
    // Z = 0 marks the point at infinity. It is tested directly on the sum, without ToAffine,
    // because that point has no affine coordinates.
    EXPECT_TRUE(sum.Z.IsZero());
    c->NegatePoint(nkp);
    EXPECT_TRUE(nkp.IsEqual(kp));
    // (a + b) G = aG + bG
    TBigInteger a = Hex("7FFFFFFFFFFFFFFFFFFFFFFF1"), b = Hex("ABCDEF0123456789");
    TScECPointBI ab;
    c->AddPoints(mul(a), mul(b), ab);
    c->ToAffine(ab);
    EXPECT_TRUE(mul(a.Add(b)).IsEqual(ab));
    // A point at infinity cannot be multiplied.
    TScECPointBI inf{TBigInteger(), TBigInteger(), TBigInteger()};
    EXPECT_EQ(CodeOf([&] { c->MultiplyPoint(inf, TBigInteger::CreateFromInt(3)); }), seInvalidInputArgs);
  }
}

// The refusals of the point arithmetic, and a sum of one point in two representations.
TEST(TScECCryptography, PointArithmeticEdges) {
  // Explicit parameters without a field cannot be prepared.
  for (auto name : {TScECName::secp256r1, TScECName::sect163k1}) {
    auto c = Curve(name);
    c->FP = TBigInteger();
    EXPECT_EQ(CodeOf([&] { c->Prepare(); }), seECCryptographyNotInitialized);
  }
  // Binary curves add mixed: the second point must be affine.
  auto b = Curve(TScECName::sect163k1);
  TScECPointBI twoG;
  b->DoublePoint(b->Generator(), twoG);
  // Makes sure that the doubling really left a Z other than 1; otherwise the refusal tested next
  // would have no reason to happen.
  ASSERT_FALSE(twoG.Z.IsOne());
  TScECPointBI sum;
  EXPECT_EQ(CodeOf([&] { b->AddPoints(b->Generator(), twoG, sum); }), seInvalidInputArgs);
  // The same two points in the permitted order, with the affine one second, give 2G + G = 3G.
  b->AddPoints(twoG, b->Generator(), sum);
  b->ToAffine(sum);
  EXPECT_TRUE(sum.IsEqual(*dynamic_cast<TScECPointBI*>(b->MultiplyPoint(b->Generator(), TBigInteger::CreateFromInt(3)).get())));
  // A prime-curve point in Jacobian form plus the same point made affine: the two compare
  // unequal as stored, so the sum takes the addition's equal-points branch, which doubles.
  auto c = Curve(TScECName::secp256r1);
  TScECPointBI jac;
  c->DoublePoint(c->Generator(), jac);
  ASSERT_FALSE(jac.Z.IsOne());
  TScECPointBI aff = jac;
  c->ToAffine(aff);
  ASSERT_FALSE(jac.IsEqual(aff));
  c->AddPoints(jac, aff, sum);
  // An addition that took the two forms of one point for opposite points would give Z = 0 here
  // instead of the doubled point 4G.
  ASSERT_FALSE(sum.Z.IsZero());
  c->ToAffine(sum);
  EXPECT_TRUE(sum.IsEqual(*dynamic_cast<TScECPointBI*>(c->MultiplyPoint(c->Generator(), TBigInteger::CreateFromInt(4)).get())));
  // The same with the second point negated gives the point at infinity.
  c->NegatePoint(aff);
  c->AddPoints(jac, aff, sum);
  EXPECT_TRUE(sum.Z.IsZero());
}

TEST(TScECCryptography, RecodingReconstructsTheScalar) {
  std::mt19937 eng(7);
  for (int i = 0; i < 200; ++i) {
    // Lengths from 1 to 70 bytes give scalars of up to 560 bits.
    std::vector<uint8_t> b(1 + eng() % 70);
    for (auto& x : b) x = static_cast<uint8_t>(eng());
    TBigInteger k = TBigInteger::CreateFromBytes(b);
    // Every third scalar is negative, because the recoding has to carry the sign in its digits.
    if (i % 3 == 0) k = k.Negate();
    auto digits = ComputeWNAF(k);
    TBigInteger sum;
    // The digits are stored with the lowest first, so the walk starts at the end and doubles
    // before each addition. The digits {-1, 0, 0, 0, 0, 1} give 1, 2, 4, 8, 16 and then 32 - 1 =
    // 31.
    for (size_t j = digits.size(); j-- > 0;) {
      // A digit is zero or odd and lies between -15 and 15. The parity is compared with 0 and not
      // with 1, because -3 % 2 is -1.
      EXPECT_TRUE(digits[j] == 0 || (digits[j] % 2 != 0 && digits[j] > -16 && digits[j] < 16));
      sum = sum.ShiftLeft(1).AddInt(digits[j]);
    }
    EXPECT_TRUE(sum.Equals(k)) << k.ToStringRadix(16);
  }
}

TEST(TScECCryptography, PointEncoding) {
  auto c = Curve(TScECName::secp256r1);
  auto enc = c->EncodePoint(c->Generator());
  // One format byte and two coordinates of 32 bytes each.
  ASSERT_EQ(enc.size(), 65u);
  EXPECT_EQ(c->EncodePoint(*c->DecodePoint(enc)), enc);
  // The point at infinity is encoded as a single zero byte, and has to survive the way back as
  // well.
  auto inf = c->DecodePoint(std::vector<uint8_t>{0});
  EXPECT_TRUE(dynamic_cast<TScECPointBI*>(inf.get())->Z.IsZero());
  EXPECT_EQ(c->EncodePoint(*inf), std::vector<uint8_t>{0});
  std::vector<uint8_t> compressed(enc.begin(), enc.begin() + 33);
  // 2 and 3 are the format bytes of compressed points, which the decoder refuses even though their
  // x is that of a valid point.
  for (uint8_t first : {2, 3}) {
    compressed[0] = first;
    EXPECT_EQ(CodeOf([&] { c->DecodePoint(compressed); }), seWrongECPointFormat);
  }
  auto offCurve = enc;
  // Changes the lowest bit of y, so the length and format are still right and only the curve
  // equation can refuse the point.
  offCurve[64] ^= 1;
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(offCurve); }), seWrongECPointFormat);
  auto hybrid = enc;
  hybrid[0] = 6;
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(hybrid); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(std::vector<uint8_t>{}); }), seWrongECPointFormat);
  // 65 bytes from offset 1 would end at 66, one past the end of the buffer.
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(enc, 1, 65); }), seWrongECPointFormat);

  // A coordinate not below p is refused even when it is congruent to a point on the
  // curve: a point with a small x (found here; p = 3 mod 4 gives the square root
  // directly) leaves room for x + p in 32 bytes.
  const TBigInteger& p = c->FP;
  // For such a p, a square has the root rhs^((p + 1) / 4); the shift by 2 is that division.
  const TBigInteger sqrtExp = p.AddInt(1).ShiftRight(2);
  std::optional<TScECPointBI> small;
  for (int64_t x = 1; !small; ++x) {
    const TBigInteger bx = TBigInteger::CreateFromInt(x);
    const TBigInteger rhs = bx.Multiply(bx).Multiply(bx).Add(c->FA.Multiply(bx)).Add(c->FB).Modulo(p);
    const TBigInteger y = rhs.ModPow(sqrtExp, p);
    // When rhs is not a square the power is still a number, but its square is not rhs. The check
    // rejects it and the search goes on with the next x.
    if (y.Multiply(y).Modulo(p).Equals(rhs)) small = TScECPointBI(bx, y, TBigInteger::CreateFromInt(1));
  }
  const auto smallEnc = c->EncodePoint(*small);
  EXPECT_EQ(c->EncodePoint(*c->DecodePoint(smallEnc)), smallEnc);
  auto big = smallEnc;
  const auto xb = small->X.Add(p).GetBytesPadded(32);
  // Replaces only x, after the format byte, and keeps y. The point would satisfy the curve
  // equation modulo p, so the range check alone can refuse it.
  std::copy(xb.begin(), xb.end(), big.begin() + 1);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(big); }), seWrongECPointFormat);
  // The same for a binary field: a coordinate of degree m or more.
  auto bc = Curve(TScECName::sect163k1);
  auto benc = bc->EncodePoint(bc->Generator());
  EXPECT_EQ(bc->EncodePoint(*bc->DecodePoint(benc)), benc);
  auto bbig = benc;
  // The 163 bits of x take 21 bytes, with the highest first, so byte 1 holds bits 160 to 167 and
  // 0x08 in it is bit 163.
  bbig[1] |= 0x08;  // bit 163 of x
  EXPECT_EQ(CodeOf([&] { bc->DecodePoint(bbig); }), seWrongECPointFormat);
}

// Key agreements and signatures made by the openssl command
// (tests/Crypto/data/ec_openssl_vectors.txt, made by scripts/gen/ec_openssl_vectors.py).
TEST(TScECCryptography, AgreesWithOpenSSL) {
  std::ifstream in(LORIMAND_SOURCE_DIR "/tests/Crypto/data/ec_openssl_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int ecdh = 0, ecdsa = 0;
  while (std::getline(in, line)) {
    auto f = Split(line);
    auto name = CurveByName(f[1]);
    ASSERT_TRUE(name) << f[1];
    SCOPED_TRACE(line.substr(0, 40));
    auto c = Curve(*name);
    // After the kind and the curve name, an ecdh line holds our scalar, the peer's point and the
    // shared x. Other lines hold a public point, a hash and a DER signature.
    if (f[0] == "ecdh") {
      auto peer = c->DecodePoint(Bytes(f[3]));
      auto shared = c->MultiplyPoint(*peer, Hex(f[2]));
      // Padded to the field size, because the shared secret keeps its leading zero bytes; without
      // them an x with a small top byte would come out too short.
      auto x = dynamic_cast<TScECPointBI*>(shared.get())->X.GetBytesPadded(c->FSize);
      EXPECT_EQ(HexText(x), f[4]);
      ++ecdh;
    } else {
      auto pub = c->DecodePoint(Bytes(f[2]));
      auto hash = Bytes(f[3]);
      auto sig = Bytes(f[4]);
      EXPECT_TRUE(c->Verify(hash, sig, *pub));
      hash[0] ^= 1;
      EXPECT_FALSE(c->Verify(hash, sig, *pub));
      ++ecdsa;
    }
  }
  // Without these two counts, a file with few or no lines would let the loop end without having
  // tested much.
  EXPECT_GE(ecdh, 20);
  EXPECT_GE(ecdsa, 20);
}

TEST(TScECCryptography, SignatureChecks) {
  auto c = Curve(TScECName::secp256r1);
  TScECKeyPair key;
  c->GenerateKeyPair(key, TestRandom(1));
  ASSERT_TRUE(key.PublicPoint);
  EXPECT_TRUE(c->IsOnCurve(*dynamic_cast<TScECPointBI*>(key.PublicPoint.get())));
  EXPECT_FALSE(key.PrivateKey.IsZero());
  EXPECT_TRUE(key.PrivateKey.LessThan(c->Order()));
  // DER signatures with r = 0, s = n, and a malformed structure.
  auto der = [](const TBigInteger& r, const TBigInteger& s) {
    auto enc = [](const TBigInteger& v) {
      auto b = v.GetBytes();
      // DER integers are signed, so a value with its top bit set needs a zero byte in front, or it
      // would read as negative. The order of this curve is such a value.
      if (b[0] & 0x80) b.insert(b.begin(), 0);
      return testutil::Prefixed({0x02, static_cast<uint8_t>(b.size())}, b);
    };
    auto body = enc(r);
    auto sb = enc(s);
    body.insert(body.end(), sb.begin(), sb.end());
    return testutil::Prefixed({0x30, static_cast<uint8_t>(body.size())}, body);
  };
  std::vector<uint8_t> hash(32, 0x5A);
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  // Well-formed signatures whose r or s is outside 1 to n - 1 give false, whereas a broken
  // structure raises seWrongDataFormat, as the checks after these show.
  EXPECT_FALSE(c->Verify(hash, der(TBigInteger(), one), *key.PublicPoint));
  EXPECT_FALSE(c->Verify(hash, der(one, c->Order()), *key.PublicPoint));
  // The outer length announces three bytes but only two follow.
  EXPECT_EQ(CodeOf([&] { c->Verify(hash, std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01}, *key.PublicPoint); }),
            seWrongDataFormat);
  auto trailing = der(one, one);
  // The structure itself is complete; the extra byte after it must be refused and not ignored.
  trailing.push_back(0);
  EXPECT_EQ(CodeOf([&] { c->Verify(hash, trailing, *key.PublicPoint); }), seWrongDataFormat);
  // A scalar of the wrong kind.
  EXPECT_EQ(CodeOf([&] { c->MultiplyPoint(c->Generator(), T32BytesField()); }), seInvalidInputArgs);
}

TEST(TScECCryptography, SignThenVerify) {
  // The orders of secp160r1 and sect163k1 are shorter than the 256-bit hash and the other three
  // are longer or equal, so both ways of fitting the hash to n are used.
  const TScECName names[] = {TScECName::secp160r1, TScECName::secp256r1, TScECName::secp521r1,
                             TScECName::sect163k1, TScECName::sect283r1};
  for (auto name : names) {
    SCOPED_TRACE(ECNameText(name));
    auto c = Curve(name);
    TScECKeyPair key;
    c->GenerateKeyPair(key, {});  // the process-wide generator
    std::vector<uint8_t> hash(32);
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 37 + 5);
    auto sig = c->Sign(hash, key);
    EXPECT_TRUE(c->Verify(hash, sig, *key.PublicPoint));
    auto sig2 = c->Sign(hash, key, TestRandom(5));
    EXPECT_TRUE(c->Verify(hash, sig2, *key.PublicPoint));
    EXPECT_NE(sig, sig2);  // the nonce is random
    // Only the leftmost bits of the hash, as many as n has, take part.
    auto tail = hash;
    tail[31] ^= 1;
    // The changed bit is the last of 256. With the 161-bit order of secp160r1 it is cut off, so
    // the old signature still verifies; with secp256r1 it counts and verification must fail.
    EXPECT_EQ(c->Verify(tail, sig, *key.PublicPoint), c->Order().BitCount() < 256);
    // The first byte is among the leftmost bits for each of these curves, so this change has to
    // break the signature on all of them.
    hash[0] ^= 1;
    EXPECT_FALSE(c->Verify(hash, sig, *key.PublicPoint));
  }
}

// An explicit domain may name another base point of a curve whose field, coefficients
// and order are those of a table row; the key import sets it after Prepare. Products,
// key pairs and signatures then take that base point: here G' = 2G, so that
// k G' = 2k G on the named curve, which holds the reference values.
TEST(TScECCryptography, ExplicitBasePointOfANamedCurveIsTheOneUsed) {
  for (auto name : {TScECName::secp256r1, TScECName::secp384r1, TScECName::secp256k1}) {
    SCOPED_TRACE(ECNameText(name));
    // named keeps the table's base point and works as the reference, while c gets the other base
    // point below. They must stay separate objects.
    auto named = Curve(name);
    auto c = Curve(name);
    const TBigInteger n = named->Order(), two = TBigInteger::CreateFromInt(2);
    // Reduces the scalar modulo n first, since the products passed in can be far larger than n.
    // This changes nothing for the points used here, because n times each of them is the point at
    // infinity.
    auto onNamed = [&](const TScECPointBI& p, const TBigInteger& k) {
      return *dynamic_cast<TScECPointBI*>(named->MultiplyPoint(p, k.Modulo(n)).get());
    };
    c->Prepare();
    c->FGenerator = onNamed(named->Generator(), two);
    ASSERT_TRUE(c->IsOnCurve(c->FGenerator));

    const TBigInteger k = Hex("5A5A5A5A0123456789ABCDEF00112233445566778899");
    auto kg = c->MultiplyPoint(c->FGenerator, k);
    EXPECT_TRUE(kg->IsEqual(onNamed(named->Generator(), k.Multiply(two))));

    TScECKeyPair key;
    c->GenerateKeyPair(key, TestRandom(3));
    const auto& q = *dynamic_cast<TScECPointBI*>(key.PublicPoint.get());
    // The public key must be d G' = 2d G. If the key pair were still made from the table's base
    // point, Q would be d G and the comparison would fail.
    EXPECT_TRUE(q.IsEqual(onNamed(named->Generator(), key.PrivateKey.Multiply(two))));

    // Our signature, checked by the formulas on the named curve: x(u1 G' + u2 Q) = r.
    std::vector<uint8_t> hash(32);
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 29 + 3);
    // Keeps the leftmost bits of the hash, as many as n has. The three orders here have at least
    // 256 bits, so the shift is 0 and e is the whole hash.
    const TBigInteger e = TBigInteger::CreateFromBytes(hash).ShiftRight(256 - std::min(256, n.BitCount()));
    TBigInteger r, s;
    ASSERT_TRUE(ScDecodeSignatureRS(c->Sign(hash, key, TestRandom(4)), r, s));
    // With w = 1/s mod n, the two factors are u1 = e w and u2 = r w. The multiplication by two in
    // the sum below turns u1 G' into a product with the named base point.
    const TBigInteger w = s.ModInverse(n);
    TScECPointBI sum;
    named->AddPoints(onNamed(named->Generator(), e.Multiply(w).Multiply(two)), onNamed(q, r.Multiply(w)), sum);
    named->ToAffine(sum);
    // r is the x coordinate reduced modulo n, so x needs the same reduction before the comparison.
    EXPECT_TRUE(sum.X.Modulo(n).Equals(r));

    // A signature made by the formulas with G' verifies; with the hash changed it does not.
    const TBigInteger nonce = Hex("1F2E3D4C5B6A7988");
    const TBigInteger r2 = onNamed(named->Generator(), nonce.Multiply(two)).X.Modulo(n);
    // The signing equation s = (e + r d) / nonce mod n, written out with d as the private key. It
    // lets Verify be checked without relying on Sign.
    const TBigInteger s2 = nonce.ModInverse(n).Multiply(e.Add(r2.Multiply(key.PrivateKey))).Modulo(n);
    const auto sig2 = ScEncodeSignatureRS(r2, s2);
    EXPECT_TRUE(c->Verify(hash, sig2, q));
    hash[0] ^= 1;
    EXPECT_FALSE(c->Verify(hash, sig2, q));
  }
}

TEST(TScECCryptography, RandomScalarsByRejection) {
  // The expected exception also shows that GenerateScalar gives up after a while; with a source
  // that never changes, it would otherwise not return.
  auto c = Curve(TScECName::secp521r1);
  // A source of all-ones bytes is always above n: rejection never accepts it.
  EXPECT_THROW(c->GenerateScalar([](uint8_t* p, size_t n) { std::fill(p, p + n, 0xFF); }), EScError);
  for (uint32_t seed = 0; seed < 20; ++seed) {
    TBigInteger k = c->GenerateScalar(TestRandom(seed));
    EXPECT_FALSE(k.IsZero());
    // Together with the check for zero this gives the range 1 to n - 1, which private keys and
    // nonces need.
    EXPECT_TRUE(k.LessThan(c->Order()));
  }
}

// ---------------------------------------------------------------------------
// x25519

std::array<uint8_t, 32> A32(const std::string& hex) {
  auto b = Bytes(hex);
  std::array<uint8_t, 32> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

const char* LimbsName(curve25519::TLimbs limbs) {
  switch (limbs) {
    case curve25519::TLimbs::Radix51:
      return "radix 2^51";
    case curve25519::TLimbs::Radix64:
      return "four 64-bit words";
    default:
      return "radix 2^25.5";
  }
}

TEST(X25519, Rfc7748Vectors) {
  struct {
    const char *k, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Section 6.1: both public keys and the shared secret.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520F0098930A754748B7DDCB43EF75A0DBF3A0D26381AF4EBA4A98EAA9B4E6A"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "DE9EDB7D7B7DC1B4D35B61C2ECE435373F8343C85B78674DADFC7E146F882B4F"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "DE9EDB7D7B7DC1B4D35B61C2ECE435373F8343C85B78674DADFC7E146F882B4F",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (auto limbs : curve25519::AvailableLimbs()) {
    SCOPED_TRACE(LimbsName(limbs));
    for (const auto& c : cases) {
      auto out = curve25519::X25519(limbs, A32(c.k), A32(c.u));
      EXPECT_EQ(HexText(out), HexText(A32(c.out)));
    }
    // Bit 255 of u is ignored.
    auto u = A32(cases[0].u);
    u[31] |= 0x80;
    EXPECT_EQ(HexText(curve25519::X25519(limbs, A32(cases[0].k), u)), HexText(A32(cases[0].out)));
  }
  // The function without a limbs argument uses the default representation, which the loop above
  // does not go through.
  EXPECT_EQ(HexText(X25519(A32(cases[0].k), A32(cases[0].u))), HexText(A32(cases[0].out)));
}

TEST(X25519, Rfc7748Iterations) {
  for (auto limbs : curve25519::AvailableLimbs()) {
    SCOPED_TRACE(LimbsName(limbs));
    std::array<uint8_t, 32> k{}, u{};
    k[0] = 9;
    u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
      auto r = curve25519::X25519(limbs, k, u);
      // u has to take the old k before k is overwritten: each round uses the last result as the
      // scalar and the last scalar as the point.
      u = k;
      k = r;
      if (i == 1) {
        EXPECT_EQ(HexText(k), HexText(A32("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079")));
      }
    }
    EXPECT_EQ(HexText(k), HexText(A32("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51")));
  }
}

// Minimal reader of Wycheproof test files: the string fields of each test case.
std::vector<std::map<std::string, std::string>> WycheproofCases(const std::string& file) {
  std::ifstream in(std::string(LORIMAND_TESTDATA_DIR) + "/wycheproof/" + file);
  std::vector<std::map<std::string, std::string>> cases;
  std::string line;
  std::map<std::string, std::string> group;  // fields of the test group (keys)
  bool inTests = false;
  while (std::getline(in, line)) {
    // From the "tests" line on, fields belong to cases. A "type" line that contains "Verify" opens
    // the next group, so the fields after it, such as the public key, are group fields again.
    if (line.find("\"tests\"") != std::string::npos) inTests = true;
    if (line.find("\"type\"") != std::string::npos && line.find("Verify") != std::string::npos) inTests = false;
    if (line.find("\"tcId\"") != std::string::npos) {
      cases.emplace_back();
      // Copies the group's fields at the moment the case begins, so a later group cannot change
      // them. A field "pk" of the group becomes "group.pk" in the case.
      for (const auto& [name, value] : group) cases.back()["group." + name] = value;
    }
    auto q1 = line.find('"');
    if (q1 == std::string::npos) continue;
    auto q2 = line.find('"', q1 + 1);
    auto colon = line.find(':', q2);
    auto q3 = line.find('"', colon);
    // The test for npos is needed because npos + 1 wraps to 0, and the search would then start
    // again at the beginning of the line and find the name's own quote.
    auto q4 = q3 == std::string::npos ? std::string::npos : line.find('"', q3 + 1);
    if (q2 == std::string::npos || colon == std::string::npos || q4 == std::string::npos) continue;
    std::string name = line.substr(q1 + 1, q2 - q1 - 1), value = line.substr(q3 + 1, q4 - q3 - 1);
    if (inTests && !cases.empty())
      cases.back()[name] = value;
    else
      group[name] = value;
  }
  return cases;
}

// Each representation with the processor's instructions (the radix-2^51 ladder's BMI2
// form where the processor has it) and with the portable code alone.
TEST(X25519, Wycheproof) {
  auto cases = WycheproofCases("x25519_test.json");
  // A file that cannot be read gives an empty list, and the loops below would then pass without
  // testing anything.
  ASSERT_GT(cases.size(), 100u);
  // The switch outlives this test, so the value found is put back at the end for the tests that
  // run later.
  const bool saved = PortableCryptoOnly();
  for (bool portable : {false, true}) {
    SetPortableCryptoOnly(portable);
    for (auto limbs : curve25519::AvailableLimbs()) {
      // Not const, because operator[] on a map may insert an empty string for a field that the
      // case does not have.
      for (auto& c : cases) {
        SCOPED_TRACE(std::string(LimbsName(limbs)) + (portable ? " portable " : " ") + c["tcId"] + " " + c["comment"]);
        auto out = curve25519::X25519(limbs, A32(c["private"]), A32(c["public"]));
        EXPECT_EQ(HexText(out), HexText(A32(c["shared"])));
      }
    }
  }
  SetPortableCryptoOnly(saved);
}

// The two field representations agree on random scalars and points, and on u
// coordinates at and above p (which the ladder takes modulo p), where the limb
// bounds of the carries are tightest.
// The public key from the fixed-base table is the ladder's X25519(k, 9), in every field
// representation: RFC 7748 6.1's two keys, scalars at the clamping edges, random ones.
TEST(X25519, BasePointFromTheTableIsTheLaddersOne) {
  // The base point has u = 9, stored with the lowest byte first, so the 9 goes into byte 0.
  std::array<uint8_t, 32> nine{};
  nine[0] = 9;
  // Clamping clears bits 0 to 2 and bit 255 and sets bit 254. The last fixed scalar has only bits
  // 3 and 254 set, so clamping leaves it as it is.
  std::vector<std::array<uint8_t, 32>> scalars = {
      A32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
      A32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"),
      A32("0000000000000000000000000000000000000000000000000000000000000000"),
      A32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      A32("0800000000000000000000000000000000000000000000000000000000000040")};
  std::mt19937_64 rng(7748);
  for (int i = 0; i < 40; ++i) {
    std::array<uint8_t, 32> k;
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    scalars.push_back(k);
  }
  // Two known answers come first, because the comparison below would not notice an error shared by
  // the table and the ladder.
  EXPECT_EQ(HexText(X25519Base(scalars[0])), "8520F0098930A754748B7DDCB43EF75A0DBF3A0D26381AF4EBA4A98EAA9B4E6A");
  EXPECT_EQ(HexText(X25519Base(scalars[1])), "DE9EDB7D7B7DC1B4D35B61C2ECE435373F8343C85B78674DADFC7E146F882B4F");
  for (const auto limbs : curve25519::AvailableLimbs())
    for (const auto& k : scalars)
      EXPECT_EQ(HexText(curve25519::X25519Base(limbs, k)), HexText(curve25519::X25519(limbs, k, nine)))
          << LimbsName(limbs) << " " << HexText(k);
}

TEST(X25519, FieldRepresentationsAgree) {
  // The first representation in the list serves as the reference for the others. With a single one
  // there is nothing to compare, so the test is skipped.
  const auto all = curve25519::AvailableLimbs();
  if (all.size() < 2) GTEST_SKIP() << "this build has only the 32-bit limbs";
  std::mt19937_64 rng(25519);
  std::vector<std::array<uint8_t, 32>> us;
  for (const char* hex : {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",   // p
                          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",   // p + 1
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",   // 2^256 - 1
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",   // p - 1
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",   // 2^255 - 1
                          "0000000000000000000000000000000000000000000000000000000000000080",   // 2^255
                          "0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          // the points of order 8, and the same with bit 255 set
                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                          "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
                          "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
                          // the base point, and the same plus p (unreduced)
                          "0900000000000000000000000000000000000000000000000000000000000000",
                          "f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"})
    us.push_back(A32(hex));
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 32> u;
    for (auto& b : u) b = static_cast<uint8_t>(rng());
    us.push_back(u);
  }
  // Scalars at every clamping edge: the cleared low bits set, bit 255 set, bit 254 the
  // only one, all bits set.
  std::vector<std::array<uint8_t, 32>> ks;
  for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                          "0700000000000000000000000000000000000000000000000000000000000080",
                          "0000000000000000000000000000000000000000000000000000000000000040",
                          "f8ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "0800000000000000000000000000000000000000000000000000000000000000",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff3f"})
    ks.push_back(A32(hex));
  for (int i = 0; i < 20; ++i) {
    std::array<uint8_t, 32> k;
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    ks.push_back(k);
  }
  // n steps through ks and wraps around. The 14 fixed and 200 random points make 214, so each of
  // the 27 scalars is used at least seven times.
  size_t n = 0;
  for (const auto& u : us) {
    // Each u with an edge scalar in turn, and with a random one.
    std::array<uint8_t, 32> k = ks[n++ % ks.size()];
    std::array<uint8_t, 32> kr;
    for (auto& b : kr) b = static_cast<uint8_t>(rng());
    for (const auto& key : {k, kr}) {
      // Computed once per pair with the first representation; the loop starts at 1 so that it is
      // not compared with itself.
      const std::string want = HexText(curve25519::X25519(all[0], key, u));
      for (size_t r = 1; r < all.size(); ++r)
        EXPECT_EQ(HexText(curve25519::X25519(all[r], key, u)), want)
            << LimbsName(all[r]) << " k " << HexText(key) << " u " << HexText(u);
    }
  }
  for (const auto& k : ks) {
    const std::string want = HexText(curve25519::X25519Base(all[0], k));
    for (size_t r = 1; r < all.size(); ++r)
      EXPECT_EQ(HexText(curve25519::X25519Base(all[r], k)), want) << LimbsName(all[r]) << " " << HexText(k);
  }
  for (int i = 0; i < 8; ++i) {
    std::array<uint8_t, 32> seed;
    for (auto& b : seed) b = static_cast<uint8_t>(rng());
    const auto pub = curve25519::Ed25519PublicKey(all[0], seed);
    // Lengths from 0 to 7 * 37 = 259 bytes, so the empty message is included.
    std::vector<uint8_t> msg(static_cast<size_t>(i * 37));
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    const auto sig = curve25519::Ed25519Sign(all[0], msg, seed, pub);
    for (size_t r = 1; r < all.size(); ++r) {
      SCOPED_TRACE(LimbsName(all[r]));
      EXPECT_EQ(HexText(pub), HexText(curve25519::Ed25519PublicKey(all[r], seed)));
      // Ed25519 derives its nonce from the key and the message instead of drawing it, so the
      // signatures must agree byte for byte and not merely verify.
      EXPECT_EQ(HexText(sig), HexText(curve25519::Ed25519Sign(all[r], msg, seed, pub)));
      EXPECT_TRUE(curve25519::Ed25519Verify(all[r], msg, sig, pub));
    }
  }
}

// The four-word field where the processor has MULX and ADX and the portable paths
// are not forced; the radix-2^51 limbs otherwise (64-bit builds).
TEST(X25519, DefaultRepresentationFollowsTheProcessorAndTheSwitch) {
  const auto all = curve25519::AvailableLimbs();
  // Tells whether the four-word field is in the list, which the checks below compare with what the
  // processor reports.
  const bool four = std::find(all.begin(), all.end(), curve25519::TLimbs::Radix64) != all.end();
  const bool saved = PortableCryptoOnly();
  SetPortableCryptoOnly(false);
  // Has to be read with the switch off: the default is the four-word field exactly when it is
  // listed and UseMulxAdx() agrees.
  EXPECT_EQ(curve25519::DefaultLimbs() == curve25519::TLimbs::Radix64, four && UseMulxAdx());
  EXPECT_EQ(four, CpuFeatures().BMI2 && CpuFeatures().ADX && UseMulxAdx());
  SetPortableCryptoOnly(true);
  EXPECT_NE(curve25519::DefaultLimbs(), curve25519::TLimbs::Radix64);
  // Asked for while forced off, the four-word field gives the portable result.
  std::array<uint8_t, 32> k{}, u{};
  k[0] = 9;
  u[0] = 9;
  // The expected text is the first result of the iteration test above, which starts from the same
  // k and u.
  EXPECT_EQ(HexText(curve25519::X25519(curve25519::TLimbs::Radix64, k, u)),
            "422C8E7A6227D7BCA1350B3E2BB7279F7897B87BB6854B783C60E80311AE3079");
  // Restored before the report is put together, so the default printed is the one in force for the
  // rest of the run.
  SetPortableCryptoOnly(saved);
  std::string listed;
  for (const auto limbs : all) listed += std::string(listed.empty() ? "" : ", ") + LimbsName(limbs);
  // Printed so that the log shows which representations this processor let the tests cover.
  std::printf("x25519 field representations: %s; default %s\n", listed.c_str(), LimbsName(curve25519::DefaultLimbs()));
}

TEST(TScECCryptographyX25519, ClassBehaviour) {
  auto c = TScCustomECCryptography::CreateFromParameters(TScECName::x25519);
  // An encoded x25519 point has exactly 32 bytes; one fewer and one more are both refused.
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(std::vector<uint8_t>(31)); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(std::vector<uint8_t>(33)); }), seWrongECPointFormat);
  TScECKeyPair a, b;
  // Different seeds give two different key pairs. Each side then multiplies the other's public
  // point by its own private key and must reach the same point.
  c->GenerateKeyPair(a, TestRandom(3));
  c->GenerateKeyPair(b, TestRandom(4));
  auto s1 = c->MultiplyPoint(*b.PublicPoint, a.PrivateKey25519);
  auto s2 = c->MultiplyPoint(*a.PublicPoint, b.PrivateKey25519);
  EXPECT_TRUE(s1->IsEqual(*s2));
  // This class takes its scalar as a T32BytesField and refuses a big integer, the reverse of the
  // check on secp256r1 in SignatureChecks.
  EXPECT_EQ(CodeOf([&] { c->MultiplyPoint(*a.PublicPoint, TBigInteger::CreateFromInt(3)); }), seInvalidInputArgs);
  // An input that is not 32 bytes long raises nothing here, but leaves the field equal to a
  // default-constructed one.
  EXPECT_TRUE(T32BytesField(std::vector<uint8_t>(31, 7)).Equals(T32BytesField()));
  TScECPointBI bi;
  // A big-integer point cannot take over an x25519 point; the mismatch is raised as an error and
  // not converted.
  EXPECT_EQ(CodeOf([&] { bi.Assign(*a.PublicPoint); }), seAssignError);
}

TEST(Ed25519, Rfc8032Vectors) {
  struct {
    const char *seed, *pub, *msg, *sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    auto seed = A32(c.seed);
    auto msg = Bytes(c.msg);
    // Key, signature and verification are checked in each representation, and then once more
    // through the functions that use the default one.
    for (auto limbs : curve25519::AvailableLimbs()) {
      SCOPED_TRACE(LimbsName(limbs));
      auto pub = curve25519::Ed25519PublicKey(limbs, seed);
      EXPECT_EQ(HexText(pub), HexText(A32(c.pub)));
      auto sig = curve25519::Ed25519Sign(limbs, msg, seed, pub);
      EXPECT_EQ(HexText(sig), HexText(Bytes(c.sig)));
      EXPECT_TRUE(curve25519::Ed25519Verify(limbs, msg, sig, pub));
    }
    auto pub = Ed25519PublicKey(seed);
    auto sig = Ed25519Sign(msg, seed, pub);
    EXPECT_TRUE(Ed25519Verify(msg, sig, pub));
    auto bad = sig;
    // Byte 10 lies in R, the first 32 bytes of the signature. S, the second half, is altered
    // further down.
    bad[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(msg, bad, pub));
    // Wrong lengths and a last byte of 32 or more are false, without an exception.
    EXPECT_FALSE(Ed25519Verify(msg, std::span<const uint8_t>(sig.data(), 63), pub));
    std::vector<uint8_t> longer(sig.begin(), sig.end());
    longer.push_back(0);
    EXPECT_FALSE(Ed25519Verify(msg, longer, pub));
    bad = sig;
    // S has to be below l, which is slightly above 2^252, so its top byte is at most 0x10. Setting
    // 0x20 there adds 2^253 and puts S out of range.
    bad[63] |= 0x20;
    EXPECT_FALSE(Ed25519Verify(msg, bad, pub));
    // S + l is the same scalar but not a valid encoding.
    TBigInteger l = Hex("1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED");
    // S is stored with its lowest byte first and the big integer wants the highest first, hence
    // the reversal here and again when the sum is written back.
    std::vector<uint8_t> sBe(sig.begin() + 32, sig.end());
    std::reverse(sBe.begin(), sBe.end());
    // The sum still fits in 32 bytes, as S + l is below 2l. For the first vector the last byte
    // goes from 0x0B to 0x1B, still under 0x20, so only a full comparison with l can refuse it.
    auto big = TBigInteger::CreateFromBytes(sBe).Add(l).GetBytesPadded(32);
    bad = sig;
    std::reverse_copy(big.begin(), big.end(), bad.begin() + 32);
    EXPECT_FALSE(Ed25519Verify(msg, bad, pub));
  }
  // Signed with a public key that is not the seed's: does not verify with the true key.
  auto seed = A32(cases[0].seed);
  auto other = A32(cases[1].pub);
  // The public key is hashed into the signature's challenge, so verifying with the seed's own key
  // gives a different challenge and fails.
  auto sig = Ed25519Sign({}, seed, other);
  EXPECT_FALSE(Ed25519Verify({}, sig, Ed25519PublicKey(seed)));
}

TEST(Ed25519, ThroughTheCurveClass) {
  auto c = TScCustomECCryptography::CreateFromParameters(TScECName::x25519);
  // With FKeyMode at 1 the x25519 class makes Ed25519 keys and signatures. It has to be set before
  // GenerateKeyPair, so that the pair is of the kind that Sign expects.
  dynamic_cast<TScECCryptographyX25519&>(*c).FKeyMode = 1;
  TScECKeyPair key;
  c->GenerateKeyPair(key, TestRandom(9));
  const std::vector<uint8_t> msg{1, 2, 3};
  auto sig = c->Sign(msg, key);
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_TRUE(c->Verify(msg, sig, *key.PublicPoint));
  EXPECT_FALSE(c->Verify(std::vector<uint8_t>{1, 2}, sig, *key.PublicPoint));
  // Mode 2 is already refused when a key is generated, so no key pair of that kind comes into
  // being.
  dynamic_cast<TScECCryptographyX25519&>(*c).FKeyMode = 2;
  EXPECT_EQ(CodeOf([&] { c->GenerateKeyPair(key, TestRandom(9)); }), sePreHashTypeNotSupported);
}

TEST(Ed25519, Wycheproof) {
  auto cases = WycheproofCases("ed25519_test.json");
  ASSERT_GT(cases.size(), 100u);
  for (auto limbs : curve25519::AvailableLimbs()) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(LimbsName(limbs)) + " " + c["tcId"] + " " + c["comment"]);
      auto ok = curve25519::Ed25519Verify(limbs, Bytes(c["msg"]), Bytes(c["sig"]), A32(c["group.pk"]));
      // Only "valid" and "invalid" are checked. For a case with another result either answer is
      // accepted.
      if (c["result"] == "valid") {
        EXPECT_TRUE(ok);
      }
      if (c["result"] == "invalid") {
        EXPECT_FALSE(ok);
      }
    }
  }
}

// Wycheproof ECDSA vectors: the hash of each message is computed here.
TEST(TScECCryptography, WycheproofEcdsa) {
  // Verify takes a finished hash, so each file brings the function that computes it; the hash size
  // goes with the curve, up to SHA-512 for the 521-bit one.
  struct {
    const char* file;
    TScECName curve;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> hash;
  } files[] = {
      {"ecdsa_secp256r1_sha256_test.json", TScECName::secp256r1,
       [](const std::vector<uint8_t>& m) { return THash_SHA2_256().ComputeHash(m); }},
      {"ecdsa_secp384r1_sha384_test.json", TScECName::secp384r1,
       [](const std::vector<uint8_t>& m) { return THash_SHA2_384().ComputeHash(m); }},
      {"ecdsa_secp521r1_sha512_test.json", TScECName::secp521r1,
       [](const std::vector<uint8_t>& m) { return THash_SHA2_512().ComputeHash(m); }},
  };
  for (const auto& f : files) {
    auto c = Curve(f.curve);
    auto cases = WycheproofCases(f.file);
    ASSERT_GT(cases.size(), 100u) << f.file;
    for (auto& t : cases) {
      SCOPED_TRACE(std::string(f.file) + " " + t["tcId"] + " " + t["comment"]);
      std::unique_ptr<TScCustomECPoint> pub;
      try {
        // The key belongs to the group and is decoded again for each case. A key that the decoder
        // refuses is accepted as an outcome only if the case is not marked valid.
        pub = c->DecodePoint(Bytes(t["group.uncompressed"]));
      } catch (const EScError&) {
        EXPECT_NE(t["result"], "valid");
        continue;
      }
      bool ok = false;
      // Verify can turn a signature down in two ways: false for wrong numbers, or
      // seWrongDataFormat for a malformed structure. Both count as a refusal here, and another
      // error code fails the test.
      try {
        ok = c->Verify(f.hash(Bytes(t["msg"])), Bytes(t["sig"]), *pub);
      } catch (const EScError& e) {
        EXPECT_EQ(e.ErrorCode(), seWrongDataFormat);
        ok = false;
      }
      if (t["result"] == "valid") {
      EXPECT_TRUE(ok);
    }
      if (t["result"] == "invalid") {
      EXPECT_FALSE(ok);
    }
    }
  }
}

// Wycheproof ECDH vectors. The peer key comes as a public-key info structure; the point
// is taken from those whose algorithm identifier is the named curve's (the first
// valid case gives it); every other structure counts as a key we refuse.
TEST(TScECCryptography, WycheproofEcdh) {
  struct {
    const char* file;
    TScECName curve;
  } files[] = {
      {"ecdh_secp256r1_test.json", TScECName::secp256r1}, {"ecdh_secp384r1_test.json", TScECName::secp384r1},
      {"ecdh_secp521r1_test.json", TScECName::secp521r1}, {"ecdh_sect283k1_test.json", TScECName::sect283k1},
      {"ecdh_sect571r1_test.json", TScECName::sect571r1},
  };
  // Splits an encoded public-key info into its algorithm identifier and its point.
  auto split = [](const std::vector<uint8_t>& spki, std::vector<uint8_t>& algId, std::vector<uint8_t>& point) {
    size_t pos = 0;
    // Reads a tag and a length at pos and leaves pos on the contents. A length below 0x80 is the
    // value itself; otherwise its low bits tell how many length bytes follow, so 82 01 2C means
    // 300.
    auto readHeader = [&](uint8_t tag, size_t& len) {
      if (pos + 2 > spki.size() || spki[pos] != tag) return false;
      len = spki[pos + 1];
      pos += 2;
      if (len & 0x80) {
        size_t n = len & 0x7F;
        // n = 0 would be the indefinite form, which DER does not allow, and two length bytes are
        // enough for the keys here.
        if (n == 0 || n > 2 || pos + n > spki.size()) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | spki[pos + i];
        pos += n;
      }
      // The checks above keep pos within the buffer, so the subtraction cannot wrap. Written as
      // pos + len, the test would have to consider overflow.
      return len <= spki.size() - pos;
    };
    size_t len = 0;
    // The outer sequence has to reach exactly to the end of the input, so bytes after it make the
    // structure a refused one.
    if (!readHeader(0x30, len) || pos + len != spki.size()) return false;
    // Taken before the header is read, so algId includes its own tag and length and the later
    // comparison covers the whole encoded identifier.
    size_t algStart = pos;
    if (!readHeader(0x30, len)) return false;
    pos += len;
    algId.assign(spki.begin() + static_cast<std::ptrdiff_t>(algStart), spki.begin() + static_cast<std::ptrdiff_t>(pos));
    // A bit string begins with the number of unused bits, which must be 0 for whole bytes. The
    // point starts after that byte, hence pos + 1 below.
    if (!readHeader(0x03, len) || pos + len != spki.size() || len < 1 || spki[pos] != 0) return false;
    point.assign(spki.begin() + static_cast<std::ptrdiff_t>(pos + 1), spki.end());
    return true;
  };
  for (const auto& f : files) {
    auto c = Curve(f.curve);
    auto cases = WycheproofCases(f.file);
    ASSERT_GT(cases.size(), 100u) << f.file;
    std::vector<uint8_t> namedAlgId;
    for (auto& t : cases) {
      std::vector<uint8_t> alg, pt;
      if (t["result"] == "valid" && split(Bytes(t["public"]), alg, pt)) {
        namedAlgId = alg;
        break;
      }
    }
    // Without a reference identifier, each case would count as a foreign key below and nothing
    // would be computed.
    ASSERT_FALSE(namedAlgId.empty());
    int computed = 0;
    for (auto& t : cases) {
      SCOPED_TRACE(std::string(f.file) + " " + t["tcId"] + " " + t["comment"]);
      const std::string& result = t["result"];
      std::vector<uint8_t> alg, pt;
      // The identifier is compared byte for byte, so a key for the same curve with its parameters
      // written out is refused as well. That is in order for any case not marked valid.
      if (!split(Bytes(t["public"]), alg, pt) || alg != namedAlgId) {
        EXPECT_NE(result, "valid");
        continue;
      }
      std::string shared;
      try {
        auto peer = c->DecodePoint(pt);
        // An empty private key becomes the scalar 0, whose product is the point at infinity;
        // MultiplyPoint raises an error for it and the case ends in the catch block.
        auto s = c->MultiplyPoint(*peer, Hex(t["private"].empty() ? "0" : t["private"]));
        shared = HexText(dynamic_cast<TScECPointBI*>(s.get())->X.GetBytesPadded(c->FSize));
      } catch (const EScError&) {
        EXPECT_NE(result, "valid");
        continue;
      }
      // Counts the cases that got as far as a shared secret. The check after the loop uses it to
      // notice if nearly all peers were refused.
      ++computed;
      if (result == "invalid") {
        ADD_FAILURE() << "an invalid peer key was accepted";
      } else {
        std::string want = t["shared"];
        // HexText writes upper case and the vectors may not. The cast to unsigned char is needed
        // because toupper is undefined for negative values.
        for (auto& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(shared, want);
      }
    }
    EXPECT_GT(computed, 10) << f.file;
  }
}

}  // namespace
}  // namespace lorimand
