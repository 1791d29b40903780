/*
 * Pins down the fixed mappings and value types that the TLS layer builds on: protocol choice,
 * version bytes, compression, message kinds, session info, FFDHE primes and the cipher-suite
 * tables. The tests share no state and need no connection, so they can run in any order. Most feed
 * one known input and compare the result. Failures come in two styles that callers must tell
 * apart: an exception with a specific error code, checked through ExpectCode, or a quiet result
 * such as false, caNone or 255.
 */
#include <gtest/gtest.h>

#include "Crypto/ScBigInteger.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLTypes.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::ExpectCode;

TEST(SSLVersionHelper, ChooseAndConvert) {
  TScSSLProtocol chosen = spSsl3;
  // The limit is TLS 1.1 and the mask holds 1.0 and 1.2, so 1.2 is too high and the best remaining
  // match is 1.0.
  EXPECT_TRUE(TScSSLVersionHelper::ChooseProtocol(ProtocolBit(spTls1) | ProtocolBit(spTls12), spTls11, chosen));
  EXPECT_EQ(chosen, spTls1);
  // With nothing at or below the limit, the plain call returns false while the checked one throws.
  EXPECT_FALSE(TScSSLVersionHelper::ChooseProtocol(ProtocolBit(spTls13), spTls12, chosen));
  ExpectCode(seNotAgreeOnProtocol, [] { TScSSLVersionHelper::CheckedChooseProtocol(ProtocolBit(spTls13), spTls12); });
  EXPECT_EQ(TScSSLVersionHelper::CheckedChooseProtocol(0x1F, spTls13), spTls13);
  // A value above TLS 1.3 reads like SSL 3.0.
  EXPECT_FALSE(TScSSLVersionHelper::ChooseProtocol(ProtocolBit(spTls12), static_cast<TScSSLProtocol>(9), chosen));

  // The pair 3.4 reads as TLS 1.2, not 1.3, because TLS 1.3 is negotiated through an extension and
  // not through this version field. Major version 2 falls to SSL 3.0.
  struct {
    uint8_t major, minor;
    TScSSLProtocol p;
  } versions[] = {{3, 4, spTls12}, {3, 3, spTls12}, {3, 2, spTls11}, {3, 1, spTls1}, {3, 0, spSsl3}, {2, 0, spSsl3}};
  for (const auto& v : versions) EXPECT_EQ(TScSSLVersionHelper::VersionToProtocol(v.major, v.minor), v.p);
  uint8_t ma = 0, mi = 0;
  TScSSLVersionHelper::ProtocolToVersion(spTls13, ma, mi);
  // Folds both bytes into one number: 3 and 3 give 33. TLS 1.3 keeps the TLS 1.2 bytes on the
  // wire, so converting there and back does not return spTls13.
  EXPECT_EQ(ma * 10 + mi, 33);
  TScSSLVersionHelper::ProtocolToVersion(spSsl3, ma, mi);
  EXPECT_EQ(ma * 10 + mi, 30);
  EXPECT_EQ(TScSSLVersionHelper::LowestProtocol(ProtocolBit(spTls11) | ProtocolBit(spTls13)), spTls11);
  EXPECT_EQ(TScSSLVersionHelper::HighestProtocol(ProtocolBit(spTls11) | ProtocolBit(spTls13)), spTls13);
  // An empty mask gives spSsl3 as well, so the result alone does not show that nothing was
  // enabled.
  EXPECT_EQ(TScSSLVersionHelper::HighestProtocol(0), spSsl3);
}

TEST(SSLTypes, CompressionAndKinds) {
  EXPECT_EQ(TScCompressionHelper::MethodToCompression(0), csNone);
  EXPECT_EQ(TScCompressionHelper::MethodToCompression(1), csRequired);
  ExpectCode(seInvalidCompressionAlgorithm, [] { TScCompressionHelper::MethodToCompression(2); });
  std::vector<uint8_t> m;
  TScCompressionHelper::CompressionMethods(csRequired, m);
  // Method 0, no compression, stays in the list even when compression is required.
  EXPECT_EQ(m, (std::vector<uint8_t>{0, 1}));
  // The vector still holds {0, 1} here; the result {0} shows that the call replaces the content
  // instead of appending.
  TScCompressionHelper::CompressionMethods(csNone, m);
  EXPECT_EQ(m, (std::vector<uint8_t>{0}));

  EXPECT_EQ(TScLayersHelper::ContentTypeToKind(22), 2);
  EXPECT_EQ(TScLayersHelper::ContentTypeToKind(25), 5);
  // 19 lies just past the kinds 0 to 18 that the loop below converts both ways.
  EXPECT_EQ(TScLayersHelper::HandshakeTypeToKind(3), 19);
  EXPECT_EQ(TScLayersHelper::HandshakeTypeToKind(254), 14);
  for (int k = 0; k < 19; ++k)
    EXPECT_EQ(TScLayersHelper::HandshakeTypeToKind(TScLayersHelper::KindToHandshakeType(static_cast<uint8_t>(k))), k);
}

TEST(SSLSessionInfo, CopyKeepsSourceSecretAndWipeClears) {
  TScSSLSessionInfo a;
  a.SetResumable(true);
  a.MasterSecret.assign(48, 0xAB);
  a.ExtendedMasterSecret = true;
  auto t = std::make_unique<TScNewSessionTicket>();
  t->Ticket = {1, 2, 3};
  t->Lifetime = 7200;
  a.Tickets.Add(std::move(t));
  TScSSLSessionInfo b(a);
  // Turning resumption off wipes the secret, the extended flag and the tickets of b. The checks on
  // a prove that the copy shares none of them.
  b.SetResumable(false);
  EXPECT_TRUE(b.MasterSecret.empty());
  EXPECT_FALSE(b.ExtendedMasterSecret);
  EXPECT_EQ(b.Tickets.Count(), 0);
  EXPECT_EQ(a.MasterSecret, std::vector<uint8_t>(48, 0xAB));
  ASSERT_EQ(a.Tickets.Count(), 1);
  EXPECT_EQ(a.Tickets.Tickets(0).Lifetime, 7200u);
  ExpectCode(seInvalidInputArgs, [&] { a.Tickets.Tickets(1); });
  // Assignment refills the wiped object. The differing addresses show that tickets are cloned, so
  // wiping one session cannot empty another.
  b = a;
  EXPECT_EQ(b.Tickets.Tickets(0).Ticket, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_NE(&b.Tickets.Tickets(0), &a.Tickets.Tickets(0));
}

TEST(SSLTypes, FFDHEPrimes) {
  // Leading and trailing digits of the RFC 7919 primes; the generator script checked them
  // as safe primes with `openssl prime`.
  const char* heads[] = {"FFFFFFFFFFFFFFFFADF85458A2BB4A9A", "FFFFFFFFFFFFFFFFADF85458A2BB4A9A",
                         "FFFFFFFFFFFFFFFFADF85458A2BB4A9A", "FFFFFFFFFFFFFFFFADF85458A2BB4A9A",
                         "FFFFFFFFFFFFFFFFADF85458A2BB4A9A"};
  int bits[] = {2048, 3072, 4096, 6144, 8192};
  for (int g = 0; g < 5; ++g) {
    std::string hex = GetFFDHEPrime(g).ToStringRadix(16);
    // Four bits per hex digit: 512 digits make 2048 bits. This holds because the leading digit is
    // F, so no zero digits are dropped.
    EXPECT_EQ(hex.size() * 4, static_cast<size_t>(bits[g]));
    EXPECT_EQ(hex.substr(0, 32), heads[g]);
    EXPECT_EQ(hex.substr(hex.size() - 16), "FFFFFFFFFFFFFFFF");
  }
  EXPECT_EQ(GetFFDHEGenerator().ToString(), "2");
  try {
    // Valid indexes are 0 to 4. The next line is reached only when no exception was thrown.
    GetFFDHEPrime(5);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_STREQ(e.what(), "Internal error in FFDHE_PRIME.\r\nInvalid FFGType: 5");
  }
}

TEST(CipherSuites, LookUps) {
  EXPECT_EQ(TCipherSuites::CodeToCipher(0xC02F), caECDHE_RSA_AES_128_GCM_SHA256);
  // Unknown codes yield caNone without an exception, so a peer's list can be scanned past them.
  EXPECT_EQ(TCipherSuites::CodeToCipher(0x0000), caNone);
  EXPECT_EQ(TCipherSuites::CodeToCipher(0xFFFF), caNone);
  EXPECT_EQ(TCipherSuites::CipherAlgorithmToName(caECDHE_RSA_RC4_128_SHA), "ECDHE_RSA_RC4_128_CBC_SHA");
  EXPECT_EQ(TCipherSuites::SchemeCodeToScheme(0x0807), ssEd25519);
  EXPECT_EQ(TCipherSuites::SchemeCodeToScheme(0x0808), 255);
  EXPECT_EQ(TCipherSuites::GroupToECName(0x001D), TScECName::x25519);
  // 0x0100 is a finite-field group, which has no curve name.
  ExpectCode(seInvalidEllipticCurveName, [] { TCipherSuites::GroupToECName(0x0100); });
  ExpectCode(seInvalidCipherAlgorithm, [] { TCipherSuites::NameToCipherAlgorithm(""); });
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"), caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm("tls-ecdhe-ecdsa-with-chacha20-poly1305-sha256"),
            caECDHE_ECDSA_CHACHA20_POLY1305_SHA256);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm("TLS_AES_256_GCM_SHA384"), caAES_256_GCM_SHA384);
  // Without the prefix and WITH, this lacks the CBC part of the name expected above for the RC4
  // suite, so it does not match.
  ExpectCode(seInvalidCipherAlgorithm, [] { TCipherSuites::NameToCipherAlgorithm("TLS_ECDHE_RSA_WITH_RC4_128_SHA"); });
  std::vector<uint8_t> buf(3);
  // Writes two bytes, high byte first, from offset 1 and leaves byte 0 alone. Offset 2 would need
  // a fourth byte, hence the exception below.
  TCipherSuites::CipherToCode(caAES_128_GCM_SHA256, buf, 1);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 0x13, 0x01}));
  ExpectCode(seInvalidInputArgs, [&] { TCipherSuites::CipherToCode(caAES_128_GCM_SHA256, buf, 2); });
  EXPECT_EQ(TCipherSuites::VerificationSchemes().size(), 13u);
  TScKExNamedGroupType g;
  ASSERT_TRUE(TCipherSuites::CodeToGroup(0x0104, g));
  EXPECT_EQ(g, kex_ffDHE8192);
  EXPECT_FALSE(TCipherSuites::CodeToGroup(0x0A0A, g));
  // Every name round-trips, every code is unique.
  for (int i = 0; i < ScSSLCipherAlgorithmCount; ++i) {
    auto ca = static_cast<TScSSLCipherAlgorithm>(i);
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(TCipherSuites::CipherAlgorithmToName(ca)), ca);
    // Entry 0 takes part in the name check only. For the rest, two suites sharing a code would
    // fail here, since a code can lead back to just one of them.
    if (i > 0) {
      EXPECT_EQ(TCipherSuites::CodeToCipher(TCipherSuites::CipherToCode(ca)), ca);
    }
  }
  // TLS 1.2-only suites are never usable with TLS 1.0 and 1.1.
  for (int i = 0; i < ScSSLCipherAlgorithmCount; ++i) {
    auto ca = static_cast<TScSSLCipherAlgorithm>(i);
    // The comparison relies on enum order: it leaves out caAES_128_GCM_SHA256, a TLS 1.3 suite,
    // and whatever is declared after it.
    if (TCipherSuites::GetInfo(ca).CipherMode == cmGCM && i < caAES_128_GCM_SHA256) {
      EXPECT_FALSE(TCipherSuites::IsUsableWith(ca, ProtocolBit(spTls1) | ProtocolBit(spTls11))) << i;
    }
  }
  // Curve OID round trip.
  for (int i = 0; i < kECNameCount; ++i) {
    auto n = static_cast<TScECName>(i);
    std::string oid = TCipherSuites::ECNameToOId(n);
    // Curves without an OID return an empty string and have nothing to convert back.
    if (!oid.empty()) {
      EXPECT_EQ(TCipherSuites::OIdToECName(oid), n);
    }
  }
  // The trailing blank must make the lookup fail: OIDs are matched exactly, without trimming.
  ExpectCode(seUnknownEllipticCurveId, [] { TCipherSuites::OIdToECName("1.2.840.10045.3.1.7 "); });
}

}  // namespace
}  // namespace lorimand
