// Keys: queries, equality, copies, imports (DER, public-key info, CryptoAPI blobs, curve
// domains), signatures and RSA encryption, with the openssl command as the outside check.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScCpuFeatures.h"
#include "CryptoTestUtil.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

using namespace keytest;
using testutil::Bytes;
using testutil::Hex;
using testutil::RunCommand;

bool HaveOpenSsl() {
  static const bool ok = testutil::CommandWorks("openssl version");
  return ok;
}

// A file in the temporary folder that disappears with the object.
struct TTempFile {
  std::string Path;
  explicit TTempFile(const std::vector<uint8_t>& data) {
    char name[] = "/tmp/lorimand-keytest-XXXXXX";
#ifndef _WIN32
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    FILE* f = fdopen(fd, "wb");
#else
    FILE* f = nullptr;
#endif
    if (!f) throw std::runtime_error("temp file");
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    Path = name;
  }
  ~TTempFile() { std::remove(Path.c_str()); }
};

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

const char* OpenSslDigest(TScHashType h) {
  switch (h) {
    case htSHA1: return "sha1";
    case htSHA2_256: return "sha256";
    case htSHA2_384: return "sha384";
    case htSHA2_512: return "sha512";
    default: return "sha224";
  }
}

// ---------------------------------------------------------------------------
// Queries

TEST(ScKey, NewKeyIsEmptyRSA) {
  TScKey k;
  EXPECT_EQ(k.GetAlgorithm(), kaRSA);
  EXPECT_EQ(k.GetKeySize(), 0);
  EXPECT_EQ(k.GetBitCount(), 0);
  EXPECT_FALSE(k.GetIsPrivate());
  EXPECT_EQ(ErrorOf([&] { k.VerifySign(Bytes("x"), Bytes("y"), htSHA1, pmPKCS1); }), seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { k.ExportTo(); }), seKeyNotReady);
}

TEST(ScKey, SizesOfFixtureKeys) {
  struct Case {
    const char* Name;
    TScKeyAlgorithm Alg;
    int Bytes, Bits;
  } cases[] = {
      {"rsa1024", kaRSA, 128, 1024},     {"rsa2048", kaRSA, 256, 2048},   {"rsa2049", kaRSA, 257, 2049},
      {"rsa3072", kaRSA, 384, 3072},     {"rsa4096", kaRSA, 512, 4096},   {"dsa1024", kaDSA, 128, 1024},
      {"dsa2048", kaDSA, 256, 2048},     {"ec-prime256v1", kaEC, 32, 256}, {"ec-secp384r1", kaEC, 48, 384},
      {"ec-secp521r1", kaEC, 66, 521},   {"ec-secp256k1", kaEC, 32, 256}, {"ed25519", kaEC, 32, 256},
      {"x25519", kaEC, 32, 256},         {"ec-prime256v1-explicit", kaEC, 32, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto k = PublicKeyOf(c.Name);
    EXPECT_EQ(k->GetAlgorithm(), c.Alg);
    EXPECT_EQ(k->GetKeySize(), c.Bytes);
    EXPECT_EQ(k->GetBitCount(), c.Bits);
    EXPECT_FALSE(k->GetIsPrivate());
  }
}

TEST(ScKey, BitCountOfModulusWithSmallTopByte) {
  // 2041 bits: top byte 0x01 of a 256-byte modulus.
  TScRSAParts parts;
  std::vector<uint8_t> n(256, 0xA5);
  n[0] = 0x01;
  n[255] |= 1;
  parts.N = std::make_unique<TBigInteger>(TBigInteger::CreateFromBytes(n));
  parts.E = std::make_unique<TBigInteger>(TBigInteger::CreateFromInt(65537));
  TScKey k;
  TScKeyUtils::SetRSAData(k, std::move(parts));
  EXPECT_EQ(k.GetKeySize(), 256);
  EXPECT_EQ(k.GetBitCount(), 2041);
}

TEST(ScKey, GeneratedCurveSizes) {
  struct Case {
    TScECName Name;
    int Bytes, Bits;
  } cases[] = {{TScECName::secp256r1, 32, 256}, {TScECName::secp384r1, 48, 384},
               {TScECName::secp521r1, 66, 521}, {TScECName::sect283k1, 36, 284},
               {TScECName::x25519, 32, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ECNameText(c.Name));
    TScKey k;
    k.GenerateEC(c.Name);
    EXPECT_EQ(k.GetAlgorithm(), kaEC);
    EXPECT_TRUE(k.GetIsPrivate());
    EXPECT_EQ(k.GetKeySize(), c.Bytes);
    EXPECT_EQ(k.GetBitCount(), c.Bits);
  }
}

TEST(ScKey, GeneratedKeysSignAndVerify) {
  for (TScECName n : {TScECName::secp256r1, TScECName::sect233k1}) {
    TScKey k;
    k.GenerateEC(n);
    auto sig = k.Sign(Bytes("message"), htSHA2_256, pmPKCS1);
    EXPECT_TRUE(k.VerifySign(Bytes("message"), sig, htSHA2_256, pmPKCS1));
    EXPECT_FALSE(k.VerifySign(Bytes("messagf"), sig, htSHA2_256, pmPKCS1));
  }
}

// One key object takes one public key after another: every verification uses the
// modulus it holds now (its Montgomery constants are kept between operations), on the
// portable and the processor's multiplication rows.
TEST(ScKey, RSAVerificationFollowsTheImportedModulus) {
  struct TSigned {
    std::string Name;
    std::vector<uint8_t> Signature;
  };
  std::vector<TSigned> sigs;
  for (const char* name : {"rsa1024", "rsa2049", "rsa3072", "rsa2048"})
    sigs.push_back({name, PrivateKeyOf(name, kaRSA)->Sign(Bytes("message"), htSHA2_256, pmPKCS1)});
  const bool saved = PortableCryptoOnly();
  for (bool portable : {false, true}) {
    SetPortableCryptoOnly(portable);
    TScKey key;
    for (const auto& s : sigs) {
      SCOPED_TRACE(s.Name + (portable ? " portable" : " hardware"));
      key.ImportSubjectPublicKeyInfo(PemBody(KeyPath(s.Name + ".pub.pem")));
      EXPECT_TRUE(key.VerifySign(Bytes("message"), s.Signature, htSHA2_256, pmPKCS1));
      EXPECT_FALSE(key.VerifySign(Bytes("messagf"), s.Signature, htSHA2_256, pmPKCS1));
      for (const auto& other : sigs) {
        if (other.Name != s.Name && other.Signature.size() == s.Signature.size()) {
          EXPECT_FALSE(key.VerifySign(Bytes("message"), other.Signature, htSHA2_256, pmPKCS1)) << other.Name;
        }
      }
      auto copy = key.Clone();
      EXPECT_TRUE(static_cast<TScKey*>(copy.get())->VerifySign(Bytes("message"), s.Signature, htSHA2_256, pmPKCS1));
    }
  }
  SetPortableCryptoOnly(saved);
}

// ---------------------------------------------------------------------------
// Equality and copies

TEST(ScKey, EqualityOfPublicAndPrivateParts) {
  auto priv = PrivateKeyOf("rsa2048", kaRSA);
  auto pub = PublicKeyOf("rsa2048");
  EXPECT_TRUE(priv->GetIsPrivate());
  EXPECT_TRUE(priv->Equals(pub.get()));
  EXPECT_TRUE(pub->Equals(priv.get()));
  EXPECT_FALSE(pub->Equals(PublicKeyOf("rsa1024").get()));
  EXPECT_FALSE(pub->Equals(PublicKeyOf("ec-prime256v1").get()));

  // Same public part, different private exponent: not equal.
  TScRSAParts parts;
  parts.N = std::make_unique<TBigInteger>(*priv->RSA_N());
  parts.E = std::make_unique<TBigInteger>(*priv->RSA_E());
  parts.D = std::make_unique<TBigInteger>(priv->RSA_D()->AddInt(2));
  parts.P = std::make_unique<TBigInteger>(*priv->RSA_P());
  parts.Q = std::make_unique<TBigInteger>(*priv->RSA_Q());
  parts.U = std::make_unique<TBigInteger>(*priv->RSA_U());
  TScKey other;
  TScKeyUtils::SetRSAData(other, std::move(parts));
  EXPECT_TRUE(other.Equals(pub.get()));
  EXPECT_FALSE(other.Equals(priv.get()));

  // Something that is not a key.
  TScOId oid("1.2.3");
  EXPECT_FALSE(pub->Equals(&oid));
  TScKey notReady;
  EXPECT_EQ(ErrorOf([&] { notReady.Equals(pub.get()); }), seStorageNoSet);
}

TEST(ScKey, EqualityOfECAndDSAKeys) {
  for (const char* name : {"ec-prime256v1", "ec-secp521r1", "dsa2048"}) {
    SCOPED_TRACE(name);
    auto priv = PrivateKeyOf(name, std::string(name).rfind("dsa", 0) == 0 ? kaDSA : kaEC);
    EXPECT_TRUE(priv->Equals(PublicKeyOf(name).get()));
  }
  TScKey a, b;
  a.GenerateEC(TScECName::secp256r1);
  b.GenerateEC(TScECName::secp256r1);
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_TRUE(Ed25519PrivateKey()->Equals(PublicKeyOf("ed25519").get()));
  // The explicit domain of P-256 is the same curve as the named one.
  EXPECT_TRUE(PublicKeyOf("ec-prime256v1-explicit")->Equals(PublicKeyOf("ec-prime256v1").get()));
}

TEST(ScKey, CopiesAreDeepAndKeepReadiness) {
  for (const char* name : {"rsa2048", "dsa1024", "ec-prime256v1", "ec-prime256v1-explicit"}) {
    SCOPED_TRACE(name);
    auto src = PublicKeyOf(name);
    auto copy = src->Clone();
    auto* k = dynamic_cast<TScKey*>(copy.get());
    ASSERT_NE(k, nullptr);
    src->SetReady(false);
    EXPECT_TRUE(k->GetReady());
    EXPECT_TRUE(k->Equals(PublicKeyOf(name).get()));
  }
  TScKey notReady, target;
  target.GenerateEC(TScECName::secp256r1);
  target.AssignData(&notReady);
  EXPECT_FALSE(target.GetReady());
  EXPECT_EQ(target.PublicPoint(), nullptr);
  TScOId oid("1.2.3");
  EXPECT_EQ(ErrorOf([&] { target.AssignData(&oid); }), seInvalidObjectClass);
}

// ---------------------------------------------------------------------------
// Imports

TEST(ScKey, CryptoAPIBlobsGiveTheSameKeysAsPem) {
  struct Case {
    const char* Blob;
    const char* Key;
    TScKeyAlgorithm Alg;
    bool Private;
  } cases[] = {{"rsa2048.privblob", "rsa2048", kaRSA, true},
               {"rsa2048.pubblob", "rsa2048", kaRSA, false},
               {"dsa1024.privblob", "dsa1024", kaDSA, true},
               {"dsa1024.pubblob", "dsa1024", kaDSA, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Blob);
    auto blob = ReadFileBytes(KeyPath(c.Blob));
    TScKey k;
    k.ImportFrom(blob, kdfCryptoAPIBlob, kaRSA, false);
    EXPECT_EQ(k.GetAlgorithm(), c.Alg);
    EXPECT_EQ(k.GetIsPrivate(), c.Private);
    auto pem = c.Private ? PrivateKeyOf(c.Key, c.Alg) : PublicKeyOf(c.Key);
    EXPECT_TRUE(k.Equals(pem.get()));
    if (c.Private) {
      // Every field agrees, not only the ones Equals compares.
      if (c.Alg == kaRSA) {
        EXPECT_TRUE(k.RSA_DP()->Equals(*pem->RSA_DP()));
        EXPECT_TRUE(k.RSA_DQ()->Equals(*pem->RSA_DQ()));
      } else {
        EXPECT_TRUE(k.DSA_Y()->Equals(*pem->DSA_Y()));
      }
    }
    // The writer gives back a blob that reads as the same key.
    TScKey again;
    again.ImportFrom(k.ExportTo(), kdfCryptoAPIBlob, kaRSA, false);
    EXPECT_TRUE(again.Equals(&k));
    if (c.Alg == kaRSA) {
      EXPECT_EQ(k.ExportTo(), blob);
    }
  }
}

TEST(ScKey, CryptoAPIBlobErrors) {
  auto blob = ReadFileBytes(KeyPath("rsa2048.privblob"));
  ASSERT_EQ(blob.size(), 1172u);
  auto with = [&](auto change) {
    auto b = blob;
    change(b);
    TScKey k;
    return ErrorOf([&] { k.ImportFrom(b, kdfCryptoAPIBlob, kaRSA, false); });
  };
  EXPECT_EQ(with([](auto& b) { b[11] = '1'; }), seBrokenKey);  // "RSA1" in a private blob
  EXPECT_EQ(with([](auto& b) { b[0] = 8; }), seWrongDataFormat);
  EXPECT_EQ(with([](auto& b) { b[5] = 0x66; }), seWrongDataFormat);
  EXPECT_EQ(with([](auto& b) { b.resize(15); }), seBrokenKey);
  EXPECT_EQ(with([](auto& b) { b.resize(1000); }), seInvalidInputArgs);
  EXPECT_EQ(with([](auto& b) { b[12] = 0; b[13] = 0; b[14] = 0x01; }), seBrokenKey);  // 65536 bits: refused before reading
  TScKey k;
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(blob, static_cast<TScKeyDataFormat>(2), kaRSA, false); }), seWrongDataFormat);
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(blob, kdfKeyFile, kaRSA, false); }), seWrongDataFormat);

  // prime1 and prime2 exchanged relative to the coefficient: accepted, P and Q put back in order.
  auto swapped = blob;
  std::swap_ranges(swapped.begin() + 276, swapped.begin() + 404, swapped.begin() + 404);
  std::swap_ranges(swapped.begin() + 532, swapped.begin() + 660, swapped.begin() + 660);  // exponents too
  TScKey s;
  s.ImportFrom(swapped, kdfCryptoAPIBlob, kaRSA, false);
  auto pem = PrivateKeyOf("rsa2048", kaRSA);
  EXPECT_TRUE(s.RSA_P()->Equals(*pem->RSA_P()));
  EXPECT_TRUE(s.RSA_Q()->Equals(*pem->RSA_Q()));
  EXPECT_TRUE(s.Equals(pem.get()));
  auto sig = s.Sign(Bytes("abc"), htSHA2_256, pmPKCS1);
  EXPECT_TRUE(pem->VerifySign(Bytes("abc"), sig, htSHA2_256, pmPKCS1));
}

TEST(ScKey, RSAPrivateKeyWithBrokenCoefficient) {
  auto der = ReadFileBytes(KeyPath("rsa1024.der"));
  der[der.size() - 1] ^= 1;  // the last byte of U
  TScKey k;
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(der, kdfDER, kaRSA, false); }), seBrokenKey);
  EXPECT_FALSE(k.GetReady());
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(Bytes("not der"), kdfDER, kaRSA, true); }), seBrokenKey);
}

// A private key whose exponent D does not match its modulus (the CRT exponents are
// derived from it): the signature it makes does not verify and is never handed out.
TEST(ScKey, RSASignatureThatDoesNotVerifyIsNotReleased) {
  auto der = ReadFileBytes(KeyPath("rsa1024.der"));
  // RSAPrivateKey: SEQUENCE { version, n, e, d, ... }; find the end of d's content.
  size_t pos = 0;
  const auto seq = ScDerRead(der, pos, 0x30);
  size_t ip = 0;
  for (int field = 0; field < 4; ++field) ScDerRead(seq, ip, 0x02);
  const size_t dEnd = static_cast<size_t>(seq.data() - der.data()) + ip;
  der[dEnd - 1] ^= 2;  // D stays odd
  TScKey k;
  k.ImportFrom(der, kdfDER, kaRSA, false);
  ASSERT_TRUE(k.GetIsPrivate());
  for (auto padding : {pmPKCS1, pmPSS}) {
    SCOPED_TRACE(static_cast<int>(padding));
    EXPECT_EQ(ErrorOf([&] { k.Sign(Bytes("abc"), htSHA2_256, padding); }), seErrorSigningData);
  }
}

// Private parts of a larger key under a smaller modulus: the private operation's result
// does not fit the modulus. Signing refuses it as a signature that does not verify, and
// decrypting as a malformed block.
TEST(ScKey, RSAPrivatePartsOfAnotherModulus) {
  auto parts = PrivateKeyOf("rsa2048", kaRSA);
  auto modulus = PublicKeyOf("rsa1024");
  auto copy = [](const TBigInteger* v) { return std::make_unique<TBigInteger>(*v); };
  TScKey k;
  TScKeyUtils::SetRSAData(k, {copy(parts->RSA_D()), copy(parts->RSA_P()), copy(parts->RSA_Q()), copy(parts->RSA_U()),
                              copy(parts->RSA_DP()), copy(parts->RSA_DQ()), copy(modulus->RSA_E()),
                              copy(modulus->RSA_N())});
  ASSERT_TRUE(k.GetIsPrivate());
  for (auto padding : {pmPKCS1, pmPSS}) {
    SCOPED_TRACE(static_cast<int>(padding));
    EXPECT_EQ(ErrorOf([&] { k.Sign(Bytes("abc"), htSHA2_256, padding); }), seErrorSigningData);
  }
  const auto block = modulus->Encrypt(Bytes("k"), pmPKCS1Encryption);
  for (auto padding : {pmPKCS1Encryption, pmOAEP, pmNone}) {
    SCOPED_TRACE(static_cast<int>(padding));
    EXPECT_EQ(ErrorOf([&] { k.Decrypt(block, padding); }), seIPCorruptData);
  }
}

TEST(ScKey, PublicKeyInfoVariants) {
  auto spki = PemBody(KeyPath("rsa2048.pub.pem"));
  // The RSA OID without its final arc is RSA as well.
  TScASN1Compiler c;
  ASSERT_TRUE(c.Parse(asn1_EC_PUBLIC_KEY_DESC, spki));
  auto bits = c["SubjectPublicKey"]->AsBytes();
  TScKey k;
  k.ImportPublicKeyInfo("1.2.840.113549.1.1", {}, bits);
  EXPECT_EQ(k.GetBitCount(), 2048);
  EXPECT_EQ(ErrorOf([&] { k.ImportPublicKeyInfo("1.2.3.4", {}, bits); }), seInvalidPublicKeyAlgorithm);

  // A modulus integer with its leading zero octet gives 2048 bits.
  EXPECT_EQ(Hex("3082010a0282010100"), std::vector<uint8_t>(bits.begin(), bits.begin() + 9));
  // DSA without domain parameters.
  auto dsa = PemBody(KeyPath("dsa1024.pub.pem"));
  ASSERT_TRUE(c.Parse(asn1_EC_PUBLIC_KEY_DESC, dsa));
  auto y = c["SubjectPublicKey"]->AsBytes();
  EXPECT_EQ(ErrorOf([&] { k.ImportPublicKeyInfo("1.2.840.10040.4.1", {}, y); }), seBrokenKey);
  EXPECT_FALSE(k.GetReady());

  // X25519 and Ed25519 through the EC import of a whole SubjectPublicKeyInfo.
  for (const char* n : {"x25519", "ed25519"}) {
    TScKey e;
    e.ImportFrom(PemBody(KeyPath(std::string(n) + ".pub.pem")), kdfDER, kaEC, true);
    EXPECT_EQ(e.GetBitCount(), 256);
    EXPECT_TRUE(e.Equals(PublicKeyOf(n).get()));
  }
  // Parameters of an X25519 key must be the enumerated 1 or 2.
  TScKey x;
  x.SetCurve25519Parameters(Hex("0a0102"), false);
  EXPECT_EQ(x.GetCurve25519Parameters(), Hex("0a0102"));
  x.SetCurve25519Parameters(Hex("0a0101"), true);
  EXPECT_EQ(x.GetCurve25519Parameters(), Hex("0a0101"));
  EXPECT_EQ(ErrorOf([&] { x.SetCurve25519Parameters(Hex("0a0103"), false); }), seUnknownECParametersFormat);
  EXPECT_EQ(ErrorOf([&] { x.SetCurve25519Parameters(Hex("0500"), false); }), seUnknownECParametersFormat);
  // A 31-byte Ed25519 key is refused.
  EXPECT_NE(ErrorOf([&] { x.ImportCurve25519PublicKey(std::vector<uint8_t>(31, 1), true); }), seCode016);
}

TEST(ScKey, ECPrivateKeyForms) {
  // SEC 1 with the named curve, and with its explicit domain.
  auto named = PrivateKeyOf("ec-prime256v1", kaEC);
  auto explicitKey = PrivateKeyOf("ec-prime256v1-explicit", kaEC);
  EXPECT_TRUE(named->Equals(explicitKey.get()));
  EXPECT_TRUE(named->GetIsPrivate());
  // The SEC 1 structure without its parameters needs them from the caller.
  TScASN1Compiler c;
  ASSERT_TRUE(c.Prepare(asn1_EC_PRIVATE_KEY_DESC));
  c["Version"]->SetAsInteger(1);
  c["PrivateKey"]->SetAsBytes(Hex("01"));
  auto bare = c.Encode();
  TScKey k;
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(bare, kdfDER, kaEC, false); }), seUnknownECParametersFormat);
  k.ImportECPrivateKey(bare, Hex("06082a8648ce3d030107"));
  EXPECT_TRUE(k.GetIsPrivate());
  EXPECT_EQ(k.GetBitCount(), 256);
  // A bare 32-byte OCTET STRING is an X25519 private key; public value from RFC 7748, 6.1.
  std::vector<uint8_t> x = Hex("0420 77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  k.ImportFrom(x, kdfDER, kaEC, false);
  EXPECT_EQ(k.EncodedPublicPoint(), Hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(Hex("0403010203"), kdfDER, kaEC, false); }), seBrokenKey);
  EXPECT_FALSE(k.GetReady());
  EXPECT_EQ(ErrorOf([&] { k.Encrypt(Bytes("x"), pmPKCS1Encryption); }), seStorageNoSet);
}

// The DER of an explicit ECParameters from its pieces.
std::vector<uint8_t> Der(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81), out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82), out.push_back(static_cast<uint8_t>(n >> 8)), out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> DerUInt(std::vector<uint8_t> mag) {
  if (mag.empty() || mag[0] >= 0x80) mag.insert(mag.begin(), 0);
  return Der(0x02, mag);
}

std::vector<uint8_t> BinaryDomain(int m, const std::vector<uint8_t>& basisOid, const std::vector<uint8_t>& basisParams) {
  auto field = Der(0x30, Cat({Der(0x06, Hex("2a8648ce3d0102")),
                              Der(0x30, Cat({DerUInt(TBigInteger::CreateFromInt(m).GetBytes()), Der(0x06, basisOid), basisParams}))}));
  auto curve = Der(0x30, Cat({Der(0x04, Hex("01")), Der(0x04, Hex("01"))}));
  return Der(0x30, Cat({DerUInt(Hex("01")), field, curve, Der(0x04, Hex("00")), DerUInt(Hex("07"))}));
}

TEST(ScKey, ExplicitDomainsAndTheirLimits) {
  // The SEC 1 table's sect163k1 as an explicit pentanomial domain: 164 bits, 21 bytes.
  const auto& row = GetECParameters(TScECName::sect163k1);
  TScKey named;
  named.GenerateEC(TScECName::sect163k1);
  auto pubPoint = named.EncodedPublicPoint();
  auto pad = [](const std::string& hex, size_t n) {
    auto v = TBigInteger::CreateFromString(hex, 16).GetBytesPadded(static_cast<int32_t>(n));
    return v;
  };
  auto g = Cat({Hex("04"), pad(row.Gx, 21), pad(row.Gy, 21)});
  auto field = Der(0x30, Cat({Der(0x06, Hex("2a8648ce3d0102")),
                              Der(0x30, Cat({DerUInt(Hex("a3")), Der(0x06, Hex("2a8648ce3d01020303")),
                                             Der(0x30, Cat({DerUInt(Hex("03")), DerUInt(Hex("06")), DerUInt(Hex("07"))}))}))}));
  auto domain = Der(0x30, Cat({DerUInt(Hex("01")), field,
                               Der(0x30, Cat({Der(0x04, pad(row.A, 21)), Der(0x04, pad(row.B, 21))})),
                               Der(0x04, g), DerUInt(TBigInteger::CreateFromString(row.N, 16).GetBytes()), DerUInt(Hex("02"))}));
  TScKey k;
  k.ImportECPublicKeyInfo(pubPoint, domain);
  EXPECT_EQ(k.GetBitCount(), 164);
  EXPECT_EQ(k.GetKeySize(), 21);
  EXPECT_TRUE(k.Equals(&named));
  auto sig = named.Sign(Bytes("m"), htSHA1, pmPKCS1);
  EXPECT_TRUE(k.VerifySign(Bytes("m"), sig, htSHA1, pmPKCS1));

  // Normal basis, a degree over the limit, a trinomial exponent outside the field.
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(BinaryDomain(163, Hex("2a8648ce3d01020301"), Der(0x05, {}))); }),
            seUnknownECParametersFormat);
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(BinaryDomain(100000, Hex("2a8648ce3d01020302"), DerUInt(Hex("01")))); }),
            seUnknownECParametersFormat);
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(BinaryDomain(163, Hex("2a8648ce3d01020302"), DerUInt(Hex("00c8")))); }),
            seUnknownECParametersFormat);
  // A prime field of 522 bits or with a huge prime.
  for (int bits : {522, 20000}) {
    std::vector<uint8_t> p((bits + 7) / 8, 0xFF);
    p[0] = static_cast<uint8_t>(0xFF >> (8 * p.size() - bits));
    auto f = Der(0x30, Cat({Der(0x06, Hex("2a8648ce3d0101")), DerUInt(p)}));
    auto d = Der(0x30, Cat({DerUInt(Hex("01")), f, Der(0x30, Cat({Der(0x04, Hex("01")), Der(0x04, Hex("01"))})),
                            Der(0x04, Hex("00")), DerUInt(Hex("07"))}));
    EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(d); }), seUnknownECParametersFormat);
  }
  // An unknown named curve (brainpoolP256r1), implicitCA and a broken structure.
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(Hex("06092b2403030208010107")); }), seUnknownEllipticCurveId);
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(Hex("0500")); }), seUnknownECParametersFormat);
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(Hex("3003020101")); }), seUnknownECParametersFormat);
}

// The cofactor, the field degree and the basis exponents are signed INTEGERs:
// negative or zero values are refused, never read as large positive numbers.
TEST(ScKey, ExplicitDomainRefusesNegativeOrZeroFields) {
  // OpenSSL's explicit prime256v1 key ends its domain with the cofactor 02 01 01 (the
  // key's version, also 02 01 01, comes first: take the last one).
  const auto good = ReadFileBytes(KeyPath("ec-prime256v1-explicit.der"));
  const std::vector<uint8_t> cofactor = Hex("020101");
  auto at = std::find_end(good.begin(), good.end(), cofactor.begin(), cofactor.end());
  ASSERT_NE(at, good.end());
  const size_t cofactorByte = static_cast<size_t>(at - good.begin()) + 2;
  // FF is -1 (OpenSSL refuses this key too), 80 is -128, 00 is zero.
  for (uint8_t content : {0xFF, 0x80, 0x00}) {
    auto crafted = good;
    crafted[cofactorByte] = content;
    TScKey k;
    EXPECT_EQ(ErrorOf([&] { k.ImportFrom(crafted, kdfDER, kaEC, false); }), seUnknownECParametersFormat)
        << int(content);
    EXPECT_FALSE(k.GetReady());
  }
  auto kept = good;
  kept[cofactorByte] = 0x01;
  TScKey k;
  k.ImportFrom(kept, kdfDER, kaEC, false);
  EXPECT_TRUE(k.GetReady());

  // A binary field with degree -93 (content FFA3) or with a trinomial exponent -1.
  auto field = [](const std::vector<uint8_t>& m, const std::vector<uint8_t>& k1) {
    auto f = Der(0x30, Cat({Der(0x06, Hex("2a8648ce3d0102")),
                            Der(0x30, Cat({Der(0x02, m), Der(0x06, Hex("2a8648ce3d01020302")), Der(0x02, k1)}))}));
    auto curve = Der(0x30, Cat({Der(0x04, Hex("01")), Der(0x04, Hex("01"))}));
    return Der(0x30, Cat({DerUInt(Hex("01")), f, curve, Der(0x04, Hex("00")), DerUInt(Hex("07"))}));
  };
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(field(Hex("ffa3"), Hex("01"))); }), seUnknownECParametersFormat);
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(field(Hex("00a3"), Hex("ff"))); }), seUnknownECParametersFormat);
  EXPECT_EQ(ErrorOf([&] { k.ImportECParameters(field(Hex("00a3"), Hex("00"))); }), seUnknownECParametersFormat);
}

// A negative prime or order is refused rather than read as its magnitude.
TEST(ScKey, ExplicitDomainRefusesNegativePrimeOrOrder) {
  const auto good = ReadFileBytes(KeyPath("ec-prime256v1-explicit.der"));
  // prime256v1's p is written as 02 21 00 FFFFFFFF00000001..., its order n as 02 21 00 FFFFFFFF00000000...
  const std::vector<uint8_t> p = Hex("022100ffffffff00000001");
  auto at = std::search(good.begin(), good.end(), p.begin(), p.end());
  ASSERT_NE(at, good.end());
  auto crafted = good;
  size_t i = static_cast<size_t>(at - good.begin());
  crafted[i + 2] = 0xFF;  // the 00 sign byte becomes FF: the INTEGER is now negative
  TScKey k;
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(crafted, kdfDER, kaEC, false); }), seUnknownECParametersFormat);
  const std::vector<uint8_t> n = Hex("022100ffffffff00000000");
  at = std::search(good.begin(), good.end(), n.begin(), n.end());
  ASSERT_NE(at, good.end());
  crafted = good;
  crafted[static_cast<size_t>(at - good.begin()) + 2] = 0xFF;
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(crafted, kdfDER, kaEC, false); }), seUnknownECParametersFormat);
}

TEST(ScKey, OversizedKeyMaterialIsRefusedBeforeArithmetic) {
  auto rsaPublic = [](size_t modBytes, size_t expBytes) {
    std::vector<uint8_t> n(modBytes, 0xFF), e(expBytes, 0x01);
    return Der(0x30, Cat({DerUInt(n), DerUInt(e)}));
  };
  TScKey k;
  k.ImportFrom(rsaPublic(2048, 8), kdfDER, kaRSA, true);  // 16384 bits, 64-bit exponent: the limits
  EXPECT_EQ(k.GetBitCount(), 16384);
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(rsaPublic(2049, 3), kdfDER, kaRSA, true); }), seBrokenKey);
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(rsaPublic(256, 9), kdfDER, kaRSA, true); }), seBrokenKey);
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(rsaPublic(256, 0), kdfDER, kaRSA, true); }), seBrokenKey);
  // An even modulus is not an RSA modulus.
  EXPECT_EQ(ErrorOf([&] { k.ImportFrom(Der(0x30, Cat({DerUInt(Hex("0100")), DerUInt(Hex("03"))})), kdfDER, kaRSA, true); }),
            seBrokenKey);
  // DSA: P over 8192 bits.
  std::vector<uint8_t> p(1025, 0xFF);
  auto params = Der(0x30, Cat({DerUInt(p), DerUInt(Hex("07")), DerUInt(Hex("02"))}));
  EXPECT_EQ(ErrorOf([&] { k.ImportDSAPublicKeyInfo(DerUInt(Hex("05")), params); }), seBrokenKey);
  // DSA: a group order over 512 bits, though below P (every check would take two exponentiations
  // with exponents of that size).
  std::vector<uint8_t> p2(256, 0xFF), q513(65, 0xFF), q512(64, 0xFF);
  q513[0] = 0x01;
  EXPECT_EQ(ErrorOf([&] {
              k.ImportDSAPublicKeyInfo(DerUInt(Hex("05")),
                                       Der(0x30, Cat({DerUInt(p2), DerUInt(q513), DerUInt(Hex("02"))})));
            }),
            seBrokenKey);
  k.ImportDSAPublicKeyInfo(DerUInt(Hex("05")), Der(0x30, Cat({DerUInt(p2), DerUInt(q512), DerUInt(Hex("02"))})));
  EXPECT_EQ(k.GetBitCount(), 2048);
}

// ---------------------------------------------------------------------------
// Signatures: error paths and the block checks

TEST(ScKey, PaddingAndKindErrors) {
  auto rsa = PrivateKeyOf("rsa2048", kaRSA);
  auto digest = CipherFactory::CreateHash(htSHA2_256)->ComputeHash(Bytes("abc"));
  EXPECT_EQ(ErrorOf([&] { rsa->VerifyHashSign(digest, std::vector<uint8_t>(256), htSHA2_256, pmOAEP); }),
            seImproperPaddingMode);
  EXPECT_EQ(ErrorOf([&] { rsa->Encrypt(Bytes("x"), pmPSS); }), seImproperPaddingMode);
  EXPECT_EQ(ErrorOf([&] { rsa->Sign(Bytes("x"), htSHA2_256, pmOAEP); }), seImproperPaddingMode);
  EXPECT_EQ(ErrorOf([&] { rsa->Sign(Bytes("x"), static_cast<TScHashType>(40), pmPKCS1); }), seInvalidHashAlgorithm);
  EXPECT_EQ(ErrorOf([&] { PublicKeyOf("rsa2048")->Sign(Bytes("x"), htSHA2_256, pmPKCS1); }), seCannotSignData);
  EXPECT_EQ(ErrorOf([&] { PublicKeyOf("rsa2048")->Decrypt(std::vector<uint8_t>(256, 1), pmPKCS1Encryption); }),
            seCannotDecryptData);
  EXPECT_EQ(ErrorOf([&] { PublicKeyOf("ed25519")->Encrypt(Bytes("x"), pmPKCS1Encryption); }), seECCannotEncrypt);
  EXPECT_EQ(ErrorOf([&] { PublicKeyOf("dsa1024")->Encrypt(Bytes("x"), pmPKCS1Encryption); }), seDSACannotEncrypt);
  // A 512-byte digest does not fit a 1024-bit PKCS #1 block.
  EXPECT_EQ(ErrorOf([&] { PrivateKeyOf("rsa1024", kaRSA)->SignHash(std::vector<uint8_t>(120), htNone, pmPKCS1); }),
            seErrorEncryptingData);
  auto small = PrivateKeyOf("rsa1024", kaRSA);
  small->PSSParams().SaltLength = 100;
  EXPECT_EQ(ErrorOf([&] { small->Sign(Bytes("x"), htSHA2_256, pmPSS); }), seErrorEncryptingData);
}

// One thread signs and decrypts while another keeps turning the same key object into its
// public half and back: each call sees the key private, public or (while it is being
// copied) not ready, never a mix, so it gives a valid result or refuses the key, and
// never reaches for a private value that is gone.
TEST(ScKey, OperationsWhileAnotherThreadReplacesTheKey) {
  for (const auto& [name, alg] : {std::pair{"dsa1024", kaDSA}, std::pair{"rsa1024", kaRSA}}) {
    SCOPED_TRACE(name);
    const auto der = ReadFileBytes(KeyPath(std::string(name) + ".der"));
    auto pub = PublicKeyOf(name);
    TScKey key;
    key.ImportFrom(der, kdfDER, alg, false);
    std::atomic<int> attempts{0}, refused{0};
    std::atomic<bool> stop{false};
    std::thread user([&] {
      while (!stop) {
        ++attempts;
        const auto code = ErrorOf([&] {
          if (!pub->VerifySign(Bytes("abc"), key.Sign(Bytes("abc"), htSHA1, pmPKCS1), htSHA1, pmPKCS1))
            ADD_FAILURE() << "a signature that does not verify";
        });
        if (code == seCannotSignData) ++refused;
        else if (code != seCode016 && code != seStorageNoSet) ADD_FAILURE() << "signing raised " << code;
        if (alg != kaRSA) continue;
        const auto dcode = ErrorOf([&] { key.Decrypt(pub->Encrypt(Bytes("k"), pmPKCS1Encryption), pmPKCS1Encryption); });
        if (dcode != seCode016 && dcode != seCannotDecryptData && dcode != seStorageNoSet) ADD_FAILURE() << "decrypting raised " << dcode;
      }
    });
    // Until the other thread has met the key both ways often enough, with a bound on the
    // rounds so that a slow machine ends the test rather than hangs it.
    for (int round = 0; round < 200000 && (attempts < 1000 || refused < 50); ++round) {
      key.Assign(pub.get());
      key.ImportFrom(der, kdfDER, alg, false);
    }
    stop = true;
    user.join();
  }
}

// Two different keys compared while other threads keep replacing each of them (a copy
// that frees the old material before it takes the new): each comparison sees both keys
// whole, or refuses one that is not ready; it never finds them equal.
TEST(ScKey, DifferentKeysNeverCompareEqualWhileBothAreReplaced) {
  for (const auto& [nameA, nameB, alg] :
       {std::tuple{"dsa1024", "dsa2048", kaDSA}, std::tuple{"rsa1024", "rsa2048", kaRSA}}) {
    SCOPED_TRACE(nameA);
    auto privA = PrivateKeyOf(nameA, alg), privB = PrivateKeyOf(nameB, alg);
    auto pubA = PublicKeyOf(nameA), pubB = PublicKeyOf(nameB);
    auto keyA = PrivateKeyOf(nameA, alg), keyB = PrivateKeyOf(nameB, alg);
    std::atomic<bool> stop{false};
    auto churn = [&stop](TScKey* key, const TScKey* one, const TScKey* other) {
      while (!stop) {
        key->Assign(one);
        key->Assign(other);
      }
    };
    std::thread churnA(churn, keyA.get(), pubA.get(), privA.get());
    std::thread churnB(churn, keyB.get(), pubB.get(), privB.get());
    int equal = 0, refused = 0;
    // Until the keys have often been met mid-replacement, with a bound on the rounds so
    // that a slow machine ends the test rather than hangs it.
    for (int round = 0; round < 100000 && refused < 3000; ++round) {
      const auto code = ErrorOf([&] {
        if (keyA->Equals(keyB.get())) ++equal;
      });
      if (code == seStorageNoSet) ++refused;
      else if (code != seCode016) ADD_FAILURE() << "comparing raised " << code;
    }
    stop = true;
    churnA.join();
    churnB.join();
    EXPECT_EQ(equal, 0);
  }
}

TEST(ScKey, PKCS1SignatureBlocks) {
  auto priv = PrivateKeyOf("rsa2048", kaRSA);
  auto pub = PublicKeyOf("rsa2048");
  auto sig = priv->Sign(Bytes("abc"), htSHA2_256, pmPKCS1);
  EXPECT_TRUE(pub->VerifySign(Bytes("abc"), sig, htSHA2_256, pmPKCS1));
  EXPECT_FALSE(pub->VerifySign(Bytes("abc"), sig, htSHA1, pmPKCS1));  // another hash: False, no error
  // Hand-made blocks through the raw private operation.
  auto digest = CipherFactory::CreateHash(htSHA2_256)->ComputeHash(Bytes("abc"));
  auto block = [&](uint8_t padByte, bool separator) {
    std::vector<uint8_t> t = ScDigestInfoPrefix(htSHA2_256);
    t.insert(t.end(), digest.begin(), digest.end());
    std::vector<uint8_t> em(256 - t.size() - 1, 0xFF);
    em[0] = 0;
    em[1] = 1;
    em[10] = padByte;
    em.push_back(separator ? 0 : 0xFF);
    em.insert(em.end(), t.begin(), t.end());
    return priv->Decrypt(em, pmNone);
  };
  EXPECT_TRUE(pub->VerifyHashSign(digest, block(0xFF, true), htSHA2_256, pmPKCS1));
  EXPECT_EQ(ErrorOf([&] { pub->VerifyHashSign(digest, block(0xFE, true), htSHA2_256, pmPKCS1); }), seIPCorruptData);
  EXPECT_EQ(ErrorOf([&] { pub->VerifyHashSign(digest, block(0xFF, false), htSHA2_256, pmPKCS1); }), seIPCorruptData);
  // A signature of the wrong length, or not below the modulus, is not valid.
  auto longer = sig;
  longer.insert(longer.begin(), 0);
  EXPECT_FALSE(pub->VerifySign(Bytes("abc"), longer, htSHA2_256, pmPKCS1));
  auto plusN = TBigInteger::CreateFromBytes(sig).Add(*pub->RSA_N()).GetBytes();
  EXPECT_FALSE(pub->VerifySign(Bytes("abc"), plusN, htSHA2_256, pmPKCS1));
}

// A hash outside the list is refused whatever the signature holds: a short one, a valid
// one, one whose block already fails the first check.
TEST(ScKey, RSAVerificationRefusesAnUnknownHashForEverySignature) {
  auto priv = PrivateKeyOf("rsa2048", kaRSA);
  auto pub = PublicKeyOf("rsa2048");
  const auto digest = CipherFactory::CreateHash(htSHA2_256)->ComputeHash(Bytes("abc"));
  const auto unknown = static_cast<TScHashType>(40);
  for (auto padding : {pmPKCS1, pmPSS}) {
    const auto valid = priv->SignHash(digest, htSHA2_256, padding);
    const auto other = priv->SignHash(digest, htSHA2_256, padding == pmPSS ? pmPKCS1 : pmPSS);
    for (const auto& sig : {std::vector<uint8_t>(3, 1), valid, other}) {
      SCOPED_TRACE(std::to_string(padding) + " " + std::to_string(sig.size()));
      EXPECT_EQ(ErrorOf([&] { pub->VerifyHashSign(digest, sig, unknown, padding); }), seInvalidHashAlgorithm);
      if (padding != pmPSS) continue;
      pub->PSSParams().MGFHashAlgorithm = unknown;
      EXPECT_EQ(ErrorOf([&] { pub->VerifyHashSign(digest, sig, htSHA2_256, padding); }), seInvalidHashAlgorithm);
      pub->PSSParams().MGFHashAlgorithm = htSHA1;
    }
  }
}

TEST(ScKey, PSSSaltLengthIsFixed) {
  auto priv = PrivateKeyOf("rsa2048", kaRSA);
  auto pub = PublicKeyOf("rsa2048");
  priv->PSSParams().SaltLength = 32;
  auto sig = priv->Sign(Bytes("abc"), htSHA2_256, pmPSS);
  pub->PSSParams().SaltLength = 32;
  EXPECT_TRUE(pub->VerifySign(Bytes("abc"), sig, htSHA2_256, pmPSS));
  pub->PSSParams().SaltLength = 20;
  EXPECT_FALSE(pub->VerifySign(Bytes("abc"), sig, htSHA2_256, pmPSS));
}

// A salt length comes from a certificate's PSS parameters, up to the largest 32-bit
// value: one that no block of the key can hold is refused, however large, both when
// checking (even for a block that ends in 0xBC with its top bit clear) and when signing.
TEST(ScKey, PSSSaltLengthBeyondTheBlockIsRefused) {
  auto priv = PrivateKeyOf("rsa2048", kaRSA);
  auto pub = PublicKeyOf("rsa2048");
  auto digest = CipherFactory::CreateHash(htSHA2_256)->ComputeHash(Bytes("abc"));
  std::vector<uint8_t> em(256, 0x5A);
  em[0] = 0x1F;
  em[255] = 0xBC;
  const auto sig = priv->Decrypt(em, pmNone);  // the raw private operation: this block back
  for (int32_t salt : {256 - 32 - 1, 0x7FFFFFFF - 33, 0x7FFFFFFF - 2, 0x7FFFFFFF}) {
    SCOPED_TRACE(salt);
    pub->PSSParams().SaltLength = salt;
    EXPECT_EQ(ErrorOf([&] { pub->VerifyHashSign(digest, sig, htSHA2_256, pmPSS); }), seIPCorruptData);
    priv->PSSParams().SaltLength = salt;
    EXPECT_EQ(ErrorOf([&] { priv->SignHash(digest, htSHA2_256, pmPSS); }), seErrorEncryptingData);
  }
}

TEST(ScKey, EncryptionLimits) {
  auto pub = PublicKeyOf("rsa2048");
  auto priv = PrivateKeyOf("rsa2048", kaRSA);
  std::vector<uint8_t> m245(245, 0x42), m246(246, 0x42);
  auto c = pub->Encrypt(m245, pmPKCS1Encryption);
  EXPECT_EQ(c.size(), 256u);
  EXPECT_EQ(priv->Decrypt(c, pmPKCS1Encryption), m245);
  try {
    pub->Encrypt(m246, pmPKCS1Encryption);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seErrorEncryptingData);
    EXPECT_NE(std::string(e.what()).find("Message too long"), std::string::npos);
  }
  // The padding string never holds a zero byte: the raw block shows it.
  for (int i = 0; i < 20; ++i) {
    auto em = priv->Decrypt(pub->Encrypt(Bytes("k"), pmPKCS1Encryption), pmNone);
    EXPECT_EQ(em[0], 0);
    EXPECT_EQ(em[1], 2);
    EXPECT_EQ(std::count(em.begin() + 2, em.end() - 2, 0), 0);
    EXPECT_EQ(em[254], 0);
  }
  // OAEP with SHA-1: up to 214 bytes.
  std::vector<uint8_t> m214(214, 7), m215(215, 7);
  EXPECT_EQ(priv->Decrypt(pub->Encrypt(m214, pmOAEP), pmOAEP), m214);
  EXPECT_EQ(ErrorOf([&] { pub->Encrypt(m215, pmOAEP); }), seErrorEncryptingData);
  EXPECT_EQ(ErrorOf([&] { pub->Encrypt(m245, pmNone); }), seErrorEncryptingData);
  EXPECT_EQ(ErrorOf([&] { priv->Decrypt(m245, pmOAEP); }), seErrorEncryptingData);
  auto bad = pub->Encrypt(m214, pmOAEP);
  bad[100] ^= 1;
  EXPECT_EQ(ErrorOf([&] { priv->Decrypt(bad, pmOAEP); }), seIPCorruptData);
}

TEST(ScKey, DSASignatureForms) {
  auto priv = PrivateKeyOf("dsa2048", kaDSA);
  auto pub = PublicKeyOf("dsa2048");
  // SHA-512 digest on a 256-bit group: truncated to the order's bits; signature halves of 64 bytes.
  auto sig = priv->Sign(Bytes("abc"), htSHA2_512, pmPKCS1);
  EXPECT_EQ(sig.size(), 128u);
  EXPECT_TRUE(pub->VerifySign(Bytes("abc"), sig, htSHA2_512, pmPKCS1));
  EXPECT_FALSE(pub->VerifySign(Bytes("abd"), sig, htSHA2_512, pmPKCS1));
  // SHA-1 digest on a 256-bit group: halves as long as the order.
  auto sig1 = priv->Sign(Bytes("abc"), htSHA1, pmPKCS1);
  EXPECT_EQ(sig1.size(), 64u);
  EXPECT_TRUE(pub->VerifySign(Bytes("abc"), sig1, htSHA1, pmPKCS1));
  EXPECT_FALSE(pub->VerifySign(Bytes("abc"), std::vector<uint8_t>(64, 0), htSHA1, pmPKCS1));
}

TEST(ScKey, Ed25519SigningUsesTheSeedsOwnPublicKey) {
  // RFC 8032, 7.1 test 1.
  auto seed = Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto expected = Hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  TScKey k;
  k.ImportCurve25519PrivateKey(Cat({Hex("0420"), seed}), true);
  EXPECT_EQ(k.EncodedPublicPoint(), Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  EXPECT_EQ(k.Sign({}, htNone, pmPKCS1), expected);
  // A signature checks only against the public key of its own seed.
  TScKey other;
  other.GenerateEC(TScECName::x25519);
  TScKey pubOnly;
  pubOnly.ImportCurve25519PublicKey(other.EncodedPublicPoint(), true);
  EXPECT_FALSE(pubOnly.VerifySign({}, expected, htNone, pmPKCS1));
  EXPECT_TRUE(k.VerifySign({}, expected, htNone, pmPKCS1));
}

// ---------------------------------------------------------------------------
// The openssl command in both directions

class ScKeyOpenSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl command";
  }
};

TEST_F(ScKeyOpenSsl, RSASignaturesBothWays) {
  const auto data = Bytes("The quick brown fox jumps over the lazy dog");
  TTempFile dataFile(data);
  struct Mode {
    TScPaddingMode Padding;
    TScHashType Hash;
    int Salt;  // -1: none; 0: the hash length
  } modes[] = {{pmPKCS1, htSHA2_256, -1}, {pmPKCS1, htSHA1, -1},     {pmPSS, htSHA2_256, 20},
               {pmPSS, htSHA2_256, 32},   {pmPSS, htSHA2_384, 0},    {pmPSS, htSHA1, 0}};
  for (const char* name : {"rsa1024", "rsa2048", "rsa2049", "rsa3072", "rsa4096"}) {
    auto priv = PrivateKeyOf(name, kaRSA);
    auto pub = PublicKeyOf(name);
    const std::string keyPath = KeyPath(std::string(name) + ".pem");
    const std::string pubPath = KeyPath(std::string(name) + ".pub.pem");
    for (const auto& m : modes) {
      const int hashLen = CipherFactory::GetHashSize(m.Hash);
      const int salt = m.Salt == 0 ? hashLen : m.Salt;
      SCOPED_TRACE(std::string(name) + " " + OpenSslDigest(m.Hash) + " salt " + std::to_string(m.Salt));
      std::string opts;
      if (m.Padding == pmPSS) {
        opts = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + std::to_string(salt) +
               " -sigopt rsa_mgf1_md:" + OpenSslDigest(m.Hash);
        for (auto* k : {priv.get(), pub.get()}) {
          k->PSSParams().SaltLength = salt;
          k->PSSParams().MGFHashAlgorithm = m.Hash;
        }
      }
      auto sig = priv->Sign(data, m.Hash, m.Padding);
      EXPECT_EQ(sig.size(), static_cast<size_t>(priv->GetKeySize()));
      TTempFile sigFile(sig);
      auto out = Text(RunCommand(std::string("openssl dgst -") + OpenSslDigest(m.Hash) + opts + " -verify " + pubPath +
                                     " -signature " + sigFile.Path + " " + dataFile.Path + " 2>&1",
                                 {}));
      EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
      auto theirs = RunCommand(std::string("openssl dgst -") + OpenSslDigest(m.Hash) + opts + " -sign " + keyPath +
                                   " " + dataFile.Path,
                               {});
      EXPECT_TRUE(pub->VerifySign(data, theirs, m.Hash, m.Padding));
      EXPECT_FALSE(pub->VerifySign(Bytes("other"), theirs, m.Hash, m.Padding));
    }
  }
}

TEST_F(ScKeyOpenSsl, RSAEncryptionBothWays) {
  const auto secret = Bytes("premaster secret of forty-eight bytes, exactly!!");
  for (const char* name : {"rsa1024", "rsa2049", "rsa4096"}) {
    SCOPED_TRACE(name);
    auto priv = PrivateKeyOf(name, kaRSA);
    auto pub = PublicKeyOf(name);
    const std::string keyPath = KeyPath(std::string(name) + ".pem");
    const std::string pubPath = KeyPath(std::string(name) + ".pub.pem");
    struct Mode {
      TScPaddingMode Padding;
      const char* Opts;
      TScHashType Hash;
    } modes[] = {{pmPKCS1Encryption, " -pkeyopt rsa_padding_mode:pkcs1", htSHA1},
                 {pmOAEP, " -pkeyopt rsa_padding_mode:oaep", htSHA1},
                 {pmOAEP, " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256",
                  htSHA2_256}};
    for (const auto& m : modes) {
      for (auto* k : {priv.get(), pub.get()}) {
        k->OAEPParams().HashAlgorithm = m.Hash;
        k->OAEPParams().MGFHashAlgorithm = m.Hash;
      }
      auto ours = pub->Encrypt(secret, m.Padding);
      EXPECT_EQ(RunCommand(std::string("openssl pkeyutl -decrypt -inkey ") + keyPath + m.Opts, ours), secret);
      auto theirs = RunCommand(std::string("openssl pkeyutl -encrypt -pubin -inkey ") + pubPath + m.Opts, secret);
      EXPECT_EQ(priv->Decrypt(theirs, m.Padding), secret);
    }
  }
}

TEST_F(ScKeyOpenSsl, DSAAndECDSASignaturesBothWays) {
  const auto data = Bytes("signed key exchange parameters");
  TTempFile dataFile(data);
  struct Case {
    const char* Name;
    TScKeyAlgorithm Alg;
    TScHashType Hash;
  } cases[] = {{"dsa1024", kaDSA, htSHA1},           {"dsa1024", kaDSA, htSHA2_256},
               {"dsa2048-224", kaDSA, htSHA2_224},   {"dsa2048-224", kaDSA, htSHA2_256},
               {"dsa2048", kaDSA, htSHA2_256},       {"dsa2048", kaDSA, htSHA2_384},
               {"dsa3072", kaDSA, htSHA2_256},       {"dsa3072", kaDSA, htSHA1},
               {"ec-prime256v1", kaEC, htSHA2_256},
               {"ec-secp384r1", kaEC, htSHA2_384},   {"ec-secp521r1", kaEC, htSHA2_512},
               {"ec-secp256k1", kaEC, htSHA2_256},   {"ec-prime256v1", kaEC, htSHA2_512},
               {"ec-secp521r1", kaEC, htSHA1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + OpenSslDigest(c.Hash));
    auto priv = PrivateKeyOf(c.Name, c.Alg);
    auto pub = PublicKeyOf(c.Name);
    const std::string keyPath = KeyPath(std::string(c.Name) + ".pem");
    const std::string pubPath = KeyPath(std::string(c.Name) + ".pub.pem");
    auto sig = priv->Sign(data, c.Hash, pmPKCS1);
    const size_t half = sig.size() / 2;
    TTempFile sigFile(c.Alg == kaDSA ? RSToDer(sig) : sig);
    auto out = Text(RunCommand(std::string("openssl dgst -") + OpenSslDigest(c.Hash) + " -verify " + pubPath +
                                   " -signature " + sigFile.Path + " " + dataFile.Path + " 2>&1",
                               {}));
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    auto theirs = RunCommand(std::string("openssl dgst -") + OpenSslDigest(c.Hash) + " -sign " + keyPath + " " +
                                 dataFile.Path,
                             {});
    if (c.Alg == kaDSA) {
      // The DER form as openssl writes it verifies as it is, and as r || s.
      EXPECT_TRUE(pub->VerifySign(data, theirs, c.Hash, pmPKCS1));
      EXPECT_FALSE(pub->VerifySign(Bytes("tampered"), theirs, c.Hash, pmPKCS1));
      theirs = DerToRS(theirs, half);
    }
    EXPECT_TRUE(pub->VerifySign(data, theirs, c.Hash, pmPKCS1));
    EXPECT_FALSE(pub->VerifySign(Bytes("tampered"), theirs, c.Hash, pmPKCS1));
  }
}

// DSA certificates: the signature value is the DER Dss-Sig-Value (RFC 3279). The fixture made
// with Python's cryptography package and certificates that openssl makes with each DSA size
// verify with their own keys; a changed byte in the signed part does not.
TEST_F(ScKeyOpenSsl, DSACertificatesVerifyTheirOwnSignatures) {
  auto load = [](const std::vector<uint8_t>& der) {
    auto c = std::make_unique<TScCertificate>();
    c->SetRawData(der);
    return c;
  };
  auto tampered = [&](std::vector<uint8_t> der) {
    // The subject's last letter sits inside the signed part.
    const std::string cn = "dsa.example";
    auto at = std::search(der.begin(), der.end(), cn.begin(), cn.end());
    EXPECT_NE(at, der.end());
    if (at != der.end()) at[static_cast<std::ptrdiff_t>(cn.size()) - 1] ^= 1;
    return der;
  };
  const auto fixture =
      ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/x509/dsa_self.der");
  struct Case {
    std::string Name;
    std::vector<uint8_t> Der;
    int32_t Bits;
  };
  std::vector<Case> cases{{"python dsa_self", fixture, 2048}};
  for (const auto& [key, digest, bits] : {std::tuple{"dsa1024", "sha1", 1024}, std::tuple{"dsa2048-224", "sha224", 2048},
                                          std::tuple{"dsa2048", "sha256", 2048}, std::tuple{"dsa3072", "sha256", 3072}}) {
    cases.push_back({std::string("openssl ") + key + " " + digest,
                     RunCommand(std::string("openssl req -x509 -new -key ") + KeyPath(std::string(key) + ".pem") +
                                    " -" + digest + " -subj /CN=dsa.example -days 30 -outform DER",
                                {}),
                     bits});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cert = load(c.Der);
    EXPECT_EQ(cert->GetKey().GetAlgorithm(), kaDSA);
    EXPECT_EQ(cert->GetKey().GetBitCount(), c.Bits);
    EXPECT_TRUE(cert->VerifySignedBy(*cert));
    EXPECT_TRUE(cert->GetSelfSigned());
    auto bad = load(tampered(c.Der));
    EXPECT_FALSE(bad->VerifySignedBy(*cert));
    EXPECT_FALSE(bad->GetSelfSigned());
  }
}

TEST_F(ScKeyOpenSsl, Ed25519BothWays) {
  const auto data = Bytes("CertificateVerify content");
  TTempFile dataFile(data);
  auto priv = Ed25519PrivateKey();
  auto pub = PublicKeyOf("ed25519");
  auto sig = priv->Sign(data, htNone, pmPKCS1);
  TTempFile sigFile(sig);
  auto out = Text(RunCommand("openssl pkeyutl -verify -pubin -inkey " + KeyPath("ed25519.pub.pem") +
                                 " -rawin -in " + dataFile.Path + " -sigfile " + sigFile.Path + " 2>&1",
                             {}));
  EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
  auto theirs =
      RunCommand("openssl pkeyutl -sign -inkey " + KeyPath("ed25519.pem") + " -rawin -in " + dataFile.Path, {});
  EXPECT_EQ(theirs, sig);  // deterministic signatures
  EXPECT_TRUE(pub->VerifySign(data, theirs, htNone, pmPKCS1));
  theirs[5] ^= 0x40;
  EXPECT_FALSE(pub->VerifySign(data, theirs, htNone, pmPKCS1));
}

}  // namespace
}  // namespace lorimand
