// The client's key-exchange computations and ServerHello rules.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Crypto/ScBridge.h"
#include "HandshakeTestUtil.h"
#include "Tls/ScClientHandshakeLayer.KeyExchange.h"
#include "Tls/ScClientHandshakeLayer.h"
#include "Tls/ScLayers.h"
#include "Tls/ScSSLExtensions.h"
#include "TlsMemoryTransport.h"

using namespace lorimand;
using namespace lorimand::hstest;
using lorimand::tlstest::Hex;

namespace {

// Checks the client's key-exchange and ServerHello functions one at a time, without a server:
// bodies are built by hand, wrapped in TMessageBytes and handed to the reader or verifier under
// test. FailureOf turns a thrown error into a code and an alert for the tables to compare, code 0
// meaning that nothing was thrown. Signature cases go through VerifySke, which has to restore what
// the signer covered: the same 64 bytes of randoms, the same parameters and the protocol version.
// Agreement cases that need a known private value inject a fixed random source.
std::vector<uint8_t> Randoms() {
  std::vector<uint8_t> r;
  for (int i = 1; i <= 64; ++i) r.push_back(static_cast<uint8_t>(i));
  return r;
}

// Maps the first column of the vector file to the second; a repeated name keeps its last row. The
// tests look names up with operator[], so a name absent from the file reads as an empty string and
// shows up as a failed check, not as a lookup error.
std::map<std::string, std::string> SkeVectors() {
  std::map<std::string, std::string> m;
  for (const auto& row : tlstest::LoadVectors("handshake/ske_signatures.txt")) m[row[0]] = row[1];
  return m;
}

// A ServerKeyExchange body: the parameters, the scheme code (TLS 1.2) and the signature.
std::vector<uint8_t> SkeBody(const std::vector<uint8_t>& params, int scheme, const std::vector<uint8_t>& sig) {
  std::vector<uint8_t> body = params;
  // A negative scheme leaves the code out, which is how the TLS 1.0 and 1.1 cases, passing -1, get
  // a body with the signature vector directly after the parameters.
  if (scheme >= 0) Append16(body, static_cast<uint32_t>(scheme));
  AppendVector16(body, sig);
  return body;
}

// The ServerKeyExchange's parameters read as the client reads them, and its signature
// checked where the client's handshake checks it (the protocol object of the version);
// Alert: the wire code of the alert the client sent, else -1.
TFailure VerifySke(TScSSLProtocol protocol, const std::vector<uint8_t>& body, const TScCertificate* cert) {
  TScSecurityOptions options;
  options.Protocols = ProtocolBit(protocol);
  // The suite is ECDHE_RSA for the EC certificate cases too, and those expect success, so this
  // helper does not test whether the certificate's key fits the suite.
  options.CipherAlgorithms = {caECDHE_RSA_AES_128_GCM_SHA256};
  TRecordLayer layer(options, TClientHandshakeLayer::Class());
  THandshakeLayer& hs = layer.GetHandshakeLayer();
  const std::vector<uint8_t> randoms = Randoms();
  // The signature covers client random, server random and parameters in that order. No hello is
  // exchanged here, so the 64 bytes must be in place before the verification runs.
  std::memcpy(hs.Randoms, randoms.data(), randoms.size());
  TMessageBytes m(12, body);
  TFailure f = FailureOf([&] {
    TScServerKeyExchangeParams p;
    // Has to run first: it moves the message past the parameters, so that the verifier finds the
    // scheme and signature next, and it keeps the raw parameter bytes in p.Params for the signed
    // data.
    TScClientKeyExchange::ReadECParams(m.Message, p);
    hs.Protocol().VerifyServerKeyExchangeSignature(m.Message, cert, p.Params);
  });
  // Drops the alert FailureOf reported; from here on the field holds only what is found in the
  // layer's output.
  f.Alert = -1;
  std::vector<uint8_t> out;
  layer.FlushOutput([&](const uint8_t* d, int32_t n) { out.insert(out.end(), d, d + n); });
  // An alert record has type 21 and two bytes, level then description. It can be read directly
  // because no keys were activated on this layer. If there were several, the last would count.
  for (const tlstest::TRecord& r : tlstest::SplitRecords(out))
    if (r.Type == 21 && r.Payload.size() == 2) f.Alert = r.Payload[1];
  return f;
}

}  // namespace

// Signatures made by openssl over the same randoms and X25519 parameters.
TEST(ClientKeyExchange, ServerKeyExchangeSignaturesFromOpenssl) {
  auto v = SkeVectors();
  const auto params = Hex(v["params"]);
  auto rsa = LoadCert("leaf_rsa");
  auto ec = LoadCert("leaf_ec");
  struct Case {
    const char* name;
    TScSSLProtocol protocol;
    int scheme;
    const TScCertificate* cert;
  } cases[] = {
      {"rsa_pkcs1_sha256", spTls12, 0x0401, rsa.get()},
      {"rsa_pss_rsae_sha384", spTls12, 0x0805, rsa.get()},
      {"ecdsa_secp256r1_sha256", spTls12, 0x0403, ec.get()},
      {"tls10_rsa_md5sha1", spTls1, -1, rsa.get()},
      {"tls10_rsa_md5sha1", spTls11, -1, rsa.get()},
      {"tls10_ecdsa_sha1", spTls1, -1, ec.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sig = Hex(v[c.name]);
    EXPECT_EQ(VerifySke(c.protocol, SkeBody(params, c.scheme, sig), c.cert).Code, 0);
    // One changed parameter byte breaks the signature: decrypt_error.
    auto changed = params;
    // The last byte belongs to the X25519 point, so curve type, group and length stay valid and
    // parsing still succeeds; the failure has to come from the signature check.
    changed.back() ^= 1;
    const auto f = VerifySke(c.protocol, SkeBody(changed, c.scheme, sig), c.cert);
    EXPECT_EQ(f.Code, seHashVerificationNotCorrespond);
    EXPECT_EQ(f.Alert, 51);  // decrypt_error
  }
}

TEST(ClientKeyExchange, ServerKeyExchangeSignatureRejections) {
  auto v = SkeVectors();
  const auto params = Hex(v["params"]);
  auto rsa = LoadCert("leaf_rsa");
  auto ec = LoadCert("leaf_ec");
  const auto rsaSig = Hex(v["rsa_pkcs1_sha256"]);
  const auto ecSig = Hex(v["ecdsa_secp256r1_sha256"]);
  struct Case {
    const char* what;
    TScSSLProtocol protocol;
    std::vector<uint8_t> body;
    const TScCertificate* cert;
    int code;
    // Description code seen on the wire: 51 is decrypt_error, 40 handshake_failure and 50
    // decode_error.
    int alert;
  } cases[] = {
      {"unknown scheme", spTls12, SkeBody(params, 0x0999, rsaSig), rsa.get(), seInvalidSignatureSchemeAlgorithm,
       51},
      {"ECDSA scheme, RSA key", spTls12, SkeBody(params, 0x0403, rsaSig), rsa.get(), seHashVerificationNotCorrespond,
       51},
      {"RSA scheme, EC key", spTls12, SkeBody(params, 0x0401, ecSig), ec.get(), seHashVerificationNotCorrespond,
       51},
      {"PSS-PSS scheme, rsaEncryption key", spTls12, SkeBody(params, 0x0809, rsaSig), rsa.get(),
       seHashVerificationNotCorrespond, 51},
      {"right scheme, other hash", spTls12, SkeBody(params, 0x0501, rsaSig), rsa.get(),
       seHashVerificationNotCorrespond, 51},
      // The TLS 1.0 ECDSA signature is over SHA-1 alone; an MD5+SHA-1 digest does not verify.
      {"TLS 1.2 signature in TLS 1.0", spTls1, SkeBody(params, -1, rsaSig), rsa.get(),
       seHashVerificationNotCorrespond, 51},
      {"no certificate", spTls12, SkeBody(params, 0x0401, rsaSig), nullptr, seServerCertificateNotReceived, 40},
      {"signature cut short", spTls12,
       [&] {
         auto b = SkeBody(params, 0x0401, rsaSig);
         // The length prefix still announces the full signature, one byte more than the body now
         // holds.
         b.pop_back();
         return b;
       }(),
       rsa.get(), seInvalidMessage, 50},
      {"bytes after the signature", spTls1,
       [&] {
         auto b = SkeBody(params, -1, rsaSig);
         // The signature in this body is the TLS 1.2 one, which would not verify in TLS 1.0
         // either. Expecting seInvalidMessage with alert 50 therefore also pins the order:
         // leftover bytes are noticed before the signature is judged.
         b.push_back(0);
         return b;
       }(),
       rsa.get(), seInvalidMessage, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = VerifySke(c.protocol, c.body, c.cert);
    EXPECT_EQ(f.Code, c.code);
    EXPECT_EQ(f.Alert, c.alert);
  }
}

TEST(ClientKeyExchange, ECParameterChecks) {
  // Filler points with every byte 4. They lie on no particular curve, yet the P-384 body below is
  // accepted: ReadECParams checks type, group and length, and the point itself is left to the
  // agreement.
  auto pt = [](int n) { return std::vector<uint8_t>(static_cast<size_t>(n), 4); };
  // The length byte is passed apart from the point so that the two can disagree, as in the row
  // that announces 32 bytes and supplies 10.
  auto ec = [](uint8_t type, uint16_t group, int len, const std::vector<uint8_t>& point) {
    return testutil::Prefixed({type, static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group),
                               static_cast<uint8_t>(len)},
                              point);
  };
  // The length must be the group's own: 32 for X25519 and 65 for an uncompressed P-256 point. The
  // 33 bytes tried for P-256 are the size of a compressed point, which is refused.
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    int code;
  } cases[] = {
      {"explicit curve", ec(1, 0x001d, 32, pt(32)), seECurveDomainTypeNotSupported},
      {"unknown group", ec(3, 0x9999, 32, pt(32)), seInvalidEllipticCurveName},
      {"ffdhe group", ec(3, 0x0100, 32, pt(32)), seInvalidEllipticCurveName},
      {"X25519 with 65 bytes", ec(3, 0x001d, 65, pt(65)), seInvalidMessage},
      {"P-256 with 33 bytes", ec(3, 0x0017, 33, pt(33)), seInvalidMessage},
      {"point cut short", ec(3, 0x001d, 32, pt(10)), seInvalidMessage},
      {"nothing after the type", {3}, seInvalidMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMessageBytes m(12, c.body);
    TScServerKeyExchangeParams p;
    EXPECT_EQ(FailureOf([&] { TScClientKeyExchange::ReadECParams(m.Message, p); }).Code, c.code);
  }
  TMessageBytes ok(12, ec(3, 0x0018, 97, pt(97)));
  TScServerKeyExchangeParams p;
  TScClientKeyExchange::ReadECParams(ok.Message, p);
  EXPECT_EQ(p.Curve, TScECName::secp384r1);
  // The kept bytes include the header, since the signature covers it: one byte of curve type, two
  // of group, one of length, then the 97-byte point, 101 in all.
  EXPECT_EQ(p.Params.size(), 4u + 97u);
}

// Wycheproof agreement vectors: the own scalar comes from the random source.
TEST(ClientKeyExchange, ECDHAgreementVectors) {
  const std::map<std::string, TScECName> curves = {{"secp256r1", TScECName::secp256r1},
                                                   {"secp384r1", TScECName::secp384r1},
                                                   {"secp521r1", TScECName::secp521r1},
                                                   {"sect283k1", TScECName::sect283k1},
                                                   {"sect571r1", TScECName::sect571r1},
                                                   {"x25519", TScECName::x25519}};
  int checked = 0;
  for (const auto& row : tlstest::LoadVectors("handshake/ecdh_vectors.txt")) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    std::string priv = row[1];
    // Hex needs whole bytes, so an odd number of digits gets a leading zero: "abc" becomes "0abc",
    // the same number.
    if (priv.size() % 2) priv = "0" + priv;
    TFixedRandom random{Hex(priv)};
    TScECDHAgreement a(curves.at(row[0]), random.Source());
    const auto peer = Hex(row[2]);
    // Rows marked "zero" expect Agree to refuse the peer's value with illegal_parameter; for the
    // others the fourth column is the expected secret in hex.
    if (row[4] == "zero") {
      const auto f = FailureOf([&] { a.Agree(peer); });
      EXPECT_EQ(f.Code, seIllegalKeyShareParameters);
      EXPECT_EQ(f.Alert, haIllegalParameter);
    } else {
      EXPECT_EQ(tlstest::ToHex(a.Agree(peer)), row[3]);
    }
    ++checked;
  }
  // Without this an empty vector file would let the test pass with nothing checked.
  EXPECT_GT(checked, 0);
}

TEST(ClientKeyExchange, ECDHBothSidesAgreeAndBadPointsFail) {
  for (auto curve : {TScECName::x25519, TScECName::secp256r1, TScECName::secp384r1, TScECName::secp521r1,
                     TScECName::sect283k1}) {
    SCOPED_TRACE(ECNameText(curve));
    TScECDHAgreement a(curve), b(curve);
    const auto s = a.Agree(b.PublicPoint());
    EXPECT_EQ(s, b.Agree(a.PublicPoint()));
    // An ECDH secret keeps its leading zeros, so its length is fixed by the curve, unlike the
    // stripped secret AgreeTls12 returns for DH.
    EXPECT_EQ(static_cast<int32_t>(s.size()), a.Size());
    auto point = b.PublicPoint();
    EXPECT_EQ(FailureOf([&] { a.Agree(std::vector<uint8_t>(point.begin(), point.end() - 1)); }).Code,
              seIllegalKeyShareParameters);
    // X25519 accepts any 32-byte string as a public value, so a flipped bit would only make
    // another key. On the other curves a given X has at most two Y values, and changing the last
    // bit of Y leaves both.
    if (curve != TScECName::x25519) {
      point.back() ^= 1;  // off the curve
      const auto f = FailureOf([&] { a.Agree(point); });
      EXPECT_EQ(f.Code, seIllegalKeyShareParameters);
      EXPECT_EQ(f.Alert, haIllegalParameter);
    }
  }
}

namespace {
std::vector<uint8_t> DHBody(const TBigInteger& p, const TBigInteger& g, const TBigInteger& ys) {
  std::vector<uint8_t> b;
  AppendVector16(b, p.GetBytes());
  AppendVector16(b, g.GetBytes());
  AppendVector16(b, ys.GetBytes());
  return b;
}
}  // namespace

// The values 1 and p - 1 are refused for g and Ys because their powers are only 1 or p - 1, which
// would make the secret guessable. A prime that is too short has its own code and
// insufficient_security; the other range errors share illegal_parameter.
TEST(ClientKeyExchange, DHParameterRanges) {
  const TBigInteger& p = GetFFDHEPrime(0);
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  const TBigInteger two = TBigInteger::CreateFromInt(2);
  const TBigInteger pm1 = p.Subtract(one);
  // A 1023-bit odd number and one past the size limit.
  const TBigInteger small = one.ShiftLeft(1022).Add(one);
  // 2^n + 1 has n + 1 bits: the shift by 1022 gives 1023 bits, one under the minimum of 1024 used
  // below, and this number is one bit over ScMaxDHPrimeBits. Adding one keeps both odd, so the
  // parity check is not what fails them.
  const TBigInteger huge = one.ShiftLeft(ScMaxDHPrimeBits).Add(one);
  struct Case {
    const char* what;
    TBigInteger p, g, ys;
    int code, alert;
  } cases[] = {
      {"1023-bit prime", small, two, two, seErrorDiffieHelmanKeyLength, haInsufficientSecurity},
      {"8193-bit prime", huge, two, two, seInvalidMessage, haIllegalParameter},
      {"even prime", p.Add(one), two, two, seInvalidMessage, haIllegalParameter},
      {"g = 1", p, one, two, seInvalidMessage, haIllegalParameter},
      {"g = p - 1", p, pm1, two, seInvalidMessage, haIllegalParameter},
      {"Ys = 0", p, two, TBigInteger(), seInvalidMessage, haIllegalParameter},
      {"Ys = 1", p, two, one, seInvalidMessage, haIllegalParameter},
      {"Ys = p - 1", p, two, pm1, seInvalidMessage, haIllegalParameter},
      {"Ys = p", p, two, p, seInvalidMessage, haIllegalParameter},
      {"Ys above p", p, two, p.Add(two), seInvalidMessage, haIllegalParameter},
      {"good", p, two, two.ShiftLeft(100), 0, haNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMessageBytes m(12, DHBody(c.p, c.g, c.ys));
    TScServerKeyExchangeParams r;
    const auto f = FailureOf([&] { TScClientKeyExchange::ReadDHParams(m.Message, 1024, r); });
    EXPECT_EQ(f.Code, c.code);
    EXPECT_EQ(f.Alert, c.alert);
  }
  // The minimum follows the setting, by the bit length of p.
  TMessageBytes m(12, DHBody(p, two, two.ShiftLeft(5)));
  TScServerKeyExchangeParams r;
  // This p has 2048 bits, so a minimum of 2049 refuses it by one bit, though it passed above with
  // 1024.
  EXPECT_EQ(FailureOf([&] { TScClientKeyExchange::ReadDHParams(m.Message, 2049, r); }).Code,
            seErrorDiffieHelmanKeyLength);
  // A truncated vector is a decode_error.
  auto body = DHBody(p, two, two);
  // Ys is 2, a single byte, so its length prefix now announces one byte and none follows. The
  // alert differs from the range errors: the message cannot be parsed at all.
  body.pop_back();
  TMessageBytes cut(12, body);
  const auto f = FailureOf([&] { TScClientKeyExchange::ReadDHParams(cut.Message, 1024, r); });
  EXPECT_EQ(f.Code, seInvalidMessage);
  EXPECT_EQ(f.Alert, haDecodeError);
}

TEST(ClientKeyExchange, DHAgreementMatchesTheServerSide) {
  const TBigInteger& p = GetFFDHEPrime(0);
  const TBigInteger& g = GetFFDHEGenerator();
  const TBigInteger y = TBigInteger::CreateFromString("123456789abcdef0123456789abcdef", 16);
  const TBigInteger ys = g.ModPow(y, p);
  TScDHAgreement a(p, g, 1024);
  // Must come before PublicValue: AgreeTls12 may replace the exponent when the secret would start
  // with a zero byte, and a public value read earlier could then belong to a discarded exponent.
  const auto z = a.AgreeTls12(ys);
  const auto yc = a.PublicValue();
  EXPECT_EQ(yc.size(), 256u);
  EXPECT_EQ(z, TBigInteger::CreateFromBytes(yc).ModPow(y, p).GetBytes());
  // The padded form is always as long as p, 256 bytes, whatever zeros the secret starts with.
  EXPECT_EQ(a.AgreePadded(ys).size(), 256u);
  // The exponent: 128 bytes for a 2048-bit group, the first byte halved when above 127.
  TFixedRandom big{std::vector<uint8_t>(128, 0xFF)};
  // No agreement is run on this object, so its public value comes straight from the exponent
  // drawn: 128 bytes of 0xFF whose first byte, 255, is halved to 127 (0x7F).
  TScDHAgreement b(p, g, 1024, big.Source());
  const auto expectX = TBigInteger::CreateFromBytes([] {
    std::vector<uint8_t> x(128, 0xFF);
    x[0] = 0x7F;
    return x;
  }());
  EXPECT_EQ(TBigInteger::CreateFromBytes(b.PublicValue()), g.ModPow(expectX, p));
}

// A server's composite "prime" for which every exponent the client draws gives a secret
// with a leading zero byte: the client stops drawing after a bounded number of tries and
// uses the secret with its leading zeros stripped.
TEST(ClientKeyExchange, DHRedrawIsBounded) {
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  const TBigInteger p = one.ShiftLeft(1030).Subtract(one);  // odd, 1030 bits, 129 bytes
  const TBigInteger g = TBigInteger::CreateFromInt(3);
  // Since 2^1030 is 1 modulo p, only x modulo 1030 matters. For x = 2^504 that remainder is 66, so
  // the secret is 2^66: 9 significant bytes where p has 129.
  const TBigInteger ys = TBigInteger::CreateFromInt(2);  // 2^x mod p is a power of two
  // Written in 64 bytes, 2^504 is 01 followed by 63 zeros: a first byte of 0 is raised to 1, which
  // keeps the exponent from being zero.
  TFixedRandom random{std::vector<uint8_t>(64, 0)};        // x = 2^504 every time
  TScDHAgreement a(p, g, 1024, random.Source());
  const auto z = a.AgreeTls12(ys);
  // The source is called once per try, so the count shows that the client used up its limit and
  // then went on instead of failing.
  EXPECT_EQ(*random.Calls, ScMaxDHRedraws);
  EXPECT_LT(z.size(), 129u);
  EXPECT_NE(z.front(), 0);
  EXPECT_EQ(TBigInteger::CreateFromBytes(z), ys.ModPow(one.ShiftLeft(504), p));
}

TEST(ClientKeyExchange, RSAPreMaster) {
  TFixedRandom random{std::vector<uint8_t>(46, 0xAB)};
  // The 48 bytes are the version, 3 and 3 for TLS 1.2, followed by 46 random bytes; the source
  // supplies exactly those 46.
  const auto pm = TScClientKeyExchange::MakeRSAPreMaster(spTls12, random.Source());
  ASSERT_EQ(pm.size(), 48u);
  EXPECT_EQ(pm[0], 3);
  EXPECT_EQ(pm[1], 3);
  EXPECT_EQ(pm[47], 0xAB);
  EXPECT_EQ(TScClientKeyExchange::MakeRSAPreMaster(spTls1)[1], 1);
  auto cert = LoadCert("leaf_rsa");
  const auto enc = TScClientKeyExchange::EncryptRSAPreMaster(cert.get(), pm);
  EXPECT_EQ(enc.size(), 256u);
  TScKey priv;
  priv.ImportFromDER(ReadFile("leaf_rsa.key"), kaRSA, false);
  // Decrypting with the private key must give back all 48 bytes, version included, as a server
  // would see them.
  EXPECT_EQ(priv.Decrypt(enc, pmPKCS1Encryption), pm);
  auto ec = LoadCert("leaf_ec");
  EXPECT_EQ(FailureOf([&] { TScClientKeyExchange::EncryptRSAPreMaster(ec.get(), pm); }).Code,
            seInvalidPublicKeyAlgorithm);
  EXPECT_EQ(FailureOf([&] { TScClientKeyExchange::EncryptRSAPreMaster(nullptr, pm); }).Code,
            seServerCertificateNotReceived);
}

TEST(ServerHelloChecks, VersionAndDowngrade) {
  EXPECT_EQ(TScServerHelloChecks::CheckLegacyVersion(3, 3), spTls12);
  // Anything above 3,3 maps to TLS 1.2, because TLS 1.3 is chosen through supported_versions and
  // not in this field. The mapping does not by itself accept the hello: the whole client still
  // refuses a bare 3,4 or 4,0.
  EXPECT_EQ(TScServerHelloChecks::CheckLegacyVersion(3, 4), spTls12);
  EXPECT_EQ(TScServerHelloChecks::CheckLegacyVersion(3, 1), spTls1);
  EXPECT_EQ(TScServerHelloChecks::CheckLegacyVersion(4, 0), spTls12);
  auto f = FailureOf([] { TScServerHelloChecks::CheckLegacyVersion(2, 0); });
  EXPECT_EQ(f.Code, seNotAgreeOnProtocol);
  EXPECT_EQ(f.Alert, haProtocolVersion);

  // Builds a server random whose last eight bytes are the RFC 8446 downgrade marker: "DOWNGRD" at
  // offsets 24 to 30 and the given byte at 31.
  auto random = [](int last) {
    std::vector<uint8_t> r(32, 0x55);
    const char* s = "DOWNGRD";
    for (int i = 0; i < 7; ++i) r[24 + i] = static_cast<uint8_t>(s[i]);
    r[31] = static_cast<uint8_t>(last);
    return r;
  };
  const auto t12t13 = static_cast<TScSSLProtocols>(ProtocolBit(spTls12) | ProtocolBit(spTls13));
  const auto t11t12 = static_cast<TScSSLProtocols>(ProtocolBit(spTls11) | ProtocolBit(spTls12));
  const auto t10t11 = static_cast<TScSSLProtocols>(ProtocolBit(spTls1) | ProtocolBit(spTls11));
  // With TLS 1.3 offered and TLS 1.2 chosen, a last byte of 0 or 1 fails and 2 is ordinary random
  // data. With TLS 1.2 the highest offered and TLS 1.1 chosen, only 0 fails. Choosing the highest
  // version offered passes with the marker present, and so does a client that offered nothing
  // above TLS 1.1.
  struct Case {
    TScSSLProtocols offered;
    TScSSLProtocol chosen;
    int last;
    bool fails;
  } cases[] = {
      {t12t13, spTls12, 1, true},  {t12t13, spTls12, 0, true},  {t12t13, spTls12, 2, false},
      {t12t13, spTls13, 1, false}, {t11t12, spTls11, 0, true},  {t11t12, spTls11, 1, false},
      {t11t12, spTls12, 0, false}, {t10t11, spTls1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.offered) << " " << int(c.chosen) << " " << c.last);
    f = FailureOf([&] { TScServerHelloChecks::CheckDowngrade(c.offered, c.chosen, random(c.last)); });
    EXPECT_EQ(f.Code, c.fails ? seIllegalRandomParameter : 0);
    if (c.fails) {
      EXPECT_EQ(f.Alert, haIllegalParameter);
    }
  }
  EXPECT_EQ(FailureOf([&] { TScServerHelloChecks::CheckDowngrade(t12t13, spTls12, std::vector<uint8_t>(32)); }).Code,
            0);
}

TEST(ServerHelloChecks, RetryAndGroups) {
  EXPECT_TRUE(TScServerHelloChecks::IsHelloRetryRequest(
      std::span<const uint8_t>(ScHelloRetryRequestRandom, 32)));
  EXPECT_FALSE(TScServerHelloChecks::IsHelloRetryRequest(std::vector<uint8_t>(32)));
  EXPECT_EQ(FailureOf([] { TScServerHelloChecks::CheckRetry(false); }).Code, 0);
  // The same code and alert the whole client gives for a second HelloRetryRequest in one
  // handshake.
  auto f = FailureOf([] { TScServerHelloChecks::CheckRetry(true); });
  EXPECT_EQ(f.Code, seUnexpectedPacketType);
  EXPECT_EQ(f.Alert, haUnexpectedMessage);

  const std::vector<TScKExNamedGroupType> groups = {kex_x25519, kex_secp256r1, kex_secp384r1};
  const std::vector<TScKExNamedGroupType> shares = {kex_x25519};
  // A retry may name only a group that was offered and has no share yet. secp256r1 meets both
  // conditions; x25519 already has a share, so asking again would change nothing, and secp521r1
  // was not offered.
  EXPECT_EQ(FailureOf([&] { TScServerHelloChecks::CheckRetryGroup(kex_secp256r1, groups, shares); }).Code, 0);
  EXPECT_EQ(FailureOf([&] { TScServerHelloChecks::CheckRetryGroup(kex_x25519, groups, shares); }).Code,
            seVerifyKeyExAlgFailed);
  EXPECT_EQ(FailureOf([&] { TScServerHelloChecks::CheckRetryGroup(kex_secp521r1, groups, shares); }).Code,
            seVerifyKeyExAlgFailed);
}
