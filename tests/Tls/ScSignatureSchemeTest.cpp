// TLS signature schemes: openssl's signatures (data/make_signature_vectors.py) verify with
// each scheme's hash and padding; the TLS 1.3 CertificateVerify and the TLS 1.2
// ServerKeyExchange and CertificateVerify checks with their errors and alerts.

#include <gtest/gtest.h>

#include <map>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScLayers.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "Tls/ScTLS1HandshakeLayer.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Hex;
using tlstest::ToHex;

struct TVectors {
  std::vector<uint8_t> Message;
  std::map<std::string, std::vector<uint8_t>> Keys;
  std::vector<uint8_t> RSAPrivate, EdSeed;
  struct Sig {
    uint16_t Code;
    std::string Key;
    std::vector<uint8_t> Signature;
  };
  std::vector<Sig> Sigs;
};

const TVectors& Vectors() {
  static const TVectors v = [] {
    TVectors out;
    for (const auto& row : tlstest::LoadVectors("signature_vectors.txt")) {
      if (row[0] == "msg") out.Message = Hex(row[1]);
      else if (row[0] == "key") out.Keys[row[1]] = Hex(row[2]);
      else if (row[0] == "rsapriv") out.RSAPrivate = Hex(row[1]);
      else if (row[0] == "edseed") out.EdSeed = Hex(row[1]);
      else if (row[0] == "sig")
        out.Sigs.push_back({static_cast<uint16_t>(std::stoul(row[1], nullptr, 16)), row[2], Hex(row[3])});
    }
    return out;
  }();
  return v;
}

std::unique_ptr<TScKey> PublicKey(const std::string& name) {
  auto k = std::make_unique<TScKey>();
  k->ImportSubjectPublicKeyInfo(Vectors().Keys.at(name));
  return k;
}

std::unique_ptr<TScKey> RSAPrivateKey() {
  auto k = std::make_unique<TScKey>();
  k->ImportFromDER(Vectors().RSAPrivate, kaRSA, false);
  return k;
}

std::unique_ptr<TScKey> Ed25519PrivateKey() {
  std::vector<uint8_t> der = {0x04, 0x20};
  der.insert(der.end(), Vectors().EdSeed.begin(), Vectors().EdSeed.end());
  auto k = std::make_unique<TScKey>();
  k->ImportCurve25519PrivateKey(der, true);
  return k;
}

TScSSLSignatureScheme SchemeOf(uint16_t code) {
  uint8_t s = TCipherSuites::SchemeCodeToScheme(code);
  EXPECT_LT(s, ScSSLSignatureSchemeCount);
  return static_cast<TScSSLSignatureScheme>(s);
}

template <typename F>
void ExpectCodeAndAlert(TScErrorCode code, int alert, F&& f) {
  int sent = -1;
  TScAlertFunc send = [&sent](uint8_t a) { sent = a; };
  try {
    f(send);
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
    EXPECT_EQ(sent, alert);
  }
}

// A readable message whose body is Body (type 15, certificate_verify).
struct TReadable {
  std::vector<uint8_t> Buffer;
  THandshakeMessage Msg;
  explicit TReadable(const std::vector<uint8_t>& Body, uint8_t Type = 15) {
    Buffer = {Type, static_cast<uint8_t>(Body.size() >> 16), static_cast<uint8_t>(Body.size() >> 8),
              static_cast<uint8_t>(Body.size())};
    Buffer.insert(Buffer.end(), Body.begin(), Body.end());
    Msg = THandshakeMessage::CreateFromBuffer(Buffer, 0);
  }
};

std::vector<uint8_t> CertificateVerifyBody(uint16_t code, const std::vector<uint8_t>& sig) {
  return testutil::Prefixed({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                             static_cast<uint8_t>(sig.size() >> 8), static_cast<uint8_t>(sig.size())},
                            sig);
}

std::vector<uint8_t> TranscriptHash() {
  std::vector<uint8_t> h(32);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(3 + 7 * i);
  return h;
}

TEST(TlsSignatureSchemes, OpensslSignaturesVerify) {
  const TVectors& v = Vectors();
  ASSERT_EQ(v.Sigs.size(), 15u);
  for (const auto& s : v.Sigs) {
    SCOPED_TRACE(s.Code);
    auto key = PublicKey(s.Key);
    const TScSSLSignatureScheme scheme = SchemeOf(s.Code);
    EXPECT_TRUE(TScSignatureSchemes::Verify(*key, scheme, v.Message, s.Signature));
    auto bad = s.Signature;
    bad[bad.size() / 2] ^= 0x01;
    EXPECT_FALSE(TScSignatureSchemes::Verify(*key, scheme, v.Message, bad));
    auto other = v.Message;
    other.back() ^= 0x80;
    EXPECT_FALSE(TScSignatureSchemes::Verify(*key, scheme, other, s.Signature));
  }
  // A scheme of another key kind never verifies: ECDSA under RSA, RSA under EC, ECDSA under Ed25519.
  EXPECT_FALSE(TScSignatureSchemes::KeyFits(*PublicKey("rsa"), ssECDSA_SECP256r1_SHA256));
  EXPECT_FALSE(TScSignatureSchemes::KeyFits(*PublicKey("p256"), ssRSA_PSS_RSAE_SHA256));
  EXPECT_FALSE(TScSignatureSchemes::KeyFits(*PublicKey("ed25519"), ssECDSA_SECP256r1_SHA256));
  EXPECT_FALSE(TScSignatureSchemes::KeyFits(*PublicKey("p256"), ssEd25519));
  EXPECT_TRUE(TScSignatureSchemes::KeyFits(*PublicKey("ed25519"), ssEd25519));
  // A PKCS #1 signature is not a PSS signature and the other way round.
  auto rsa = PublicKey("rsa");
  EXPECT_FALSE(TScSignatureSchemes::Verify(*rsa, ssRSA_PSS_RSAE_SHA256, v.Message, v.Sigs[0].Signature));
  EXPECT_FALSE(TScSignatureSchemes::Verify(*rsa, ssRSA_PKCS1_SHA256, v.Message, v.Sigs[4].Signature));
}

TEST(TlsSignatureSchemes, Tls13ServerCertificateVerify) {
  const TVectors& v = Vectors();
  TTls13HandshakeProtocol client(caAES_128_GCM_SHA256, false);
  const auto hash = TranscriptHash();
  for (const auto& s : v.Sigs) {
    SCOPED_TRACE(s.Code);
    auto key = PublicKey(s.Key);
    TReadable r(CertificateVerifyBody(s.Code, s.Signature));
    const bool sha1 = s.Code == 0x0201 || s.Code == 0x0203;
    // RFC 8446 4.2.3: PKCS #1 v1.5 is for certificates only; rsa_pss_pss needs an
    // RSASSA-PSS key, and the test key is an rsaEncryption one.
    const bool pkcs1 = s.Code == 0x0401 || s.Code == 0x0501 || s.Code == 0x0601;
    const bool pssKey = s.Code >= 0x0809 && s.Code <= 0x080b;
    const auto read = [&](const TScAlertFunc& a) { client.ReadCertificateVerify(r.Msg, key.get(), hash, a); };
    if (sha1) {
      ExpectCodeAndAlert(seInvalidHashAlgorithm, TLSAlertInsufficientSecurity, read);
    } else if (pkcs1) {
      ExpectCodeAndAlert(seInvalidSignatureSchemeAlgorithm, TLSAlertIllegalParameter, read);
    } else if (pssKey) {
      ExpectCodeAndAlert(seCertificateNotCorrespondToRequiredSignatureAlgorithms, TLSAlertDecryptError, read);
    } else {
      EXPECT_EQ(client.ReadCertificateVerify(r.Msg, key.get(), hash), SchemeOf(s.Code));
    }
  }
  // A TLS 1.3 ECDSA scheme names its curve: a P-256 signature as ecdsa_secp384r1_sha384.
  {
    auto p256 = PublicKey("p256");
    TReadable r(CertificateVerifyBody(0x0503, v.Sigs[10].Signature));
    ExpectCodeAndAlert(seInvalidSignatureSchemeAlgorithm, TLSAlertIllegalParameter, [&](const TScAlertFunc& a) {
      client.ReadCertificateVerify(r.Msg, p256.get(), hash, a);
    });
  }

  auto rsa = PublicKey("rsa");
  const auto& pss = v.Sigs[4];  // rsa_pss_rsae_sha256
  struct Case {
    const char* Name;
    std::vector<uint8_t> Body;
    TScErrorCode Code;
    int Alert;
  };
  auto flipped = pss.Signature;
  flipped[10] ^= 4;
  const Case cases[] = {
      {"unknown scheme", CertificateVerifyBody(0x0101, pss.Signature), seInvalidSignatureSchemeAlgorithm,
       TLSAlertDecryptError},
      {"empty signature", CertificateVerifyBody(0x0804, {}), seInvalidMessage, TLSAlertDecodeError},
      {"ecdsa under rsa", CertificateVerifyBody(0x0403, pss.Signature),
       seCertificateNotCorrespondToRequiredSignatureAlgorithms, TLSAlertDecryptError},
      {"bad signature", CertificateVerifyBody(0x0804, flipped), seHashVerificationNotCorrespond,
       TLSAlertDecryptError},
      {"signature length beyond", Hex("08040200aabb"), seInvalidMessage, TLSAlertDecodeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadable r(c.Body);
    ExpectCodeAndAlert(c.Code, c.Alert,
                       [&](const TScAlertFunc& a) { client.ReadCertificateVerify(r.Msg, rsa.get(), hash, a); });
  }
  TReadable r(CertificateVerifyBody(0x0804, pss.Signature));
  try {
    client.ReadCertificateVerify(r.Msg, static_cast<TScKey*>(nullptr), hash);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), sePeerCertificateNotReceived);
  }
  // The server's content differs from the client's: the same signature read by a server fails.
  TTls13HandshakeProtocol server(caAES_128_GCM_SHA256, true);
  TReadable r2(CertificateVerifyBody(0x0804, pss.Signature));
  ExpectCodeAndAlert(seHashVerificationNotCorrespond, TLSAlertDecryptError,
                     [&](const TScAlertFunc& a) { server.ReadCertificateVerify(r2.Msg, rsa.get(), hash, a); });
}

TEST(TlsSignatureSchemes, Tls13WriteCertificateVerify) {
  const auto hash = TranscriptHash();
  TTls13HandshakeProtocol client(caAES_128_GCM_SHA256, false);
  TTls13HandshakeProtocol server(caAES_128_GCM_SHA256, true);

  auto rsa = RSAPrivateKey();
  auto ed = Ed25519PrivateKey();
  TScKey ec;
  ec.GenerateEC(TScECName::secp256r1);
  struct Case {
    TScKey* Key;
    TScSSLSignatureScheme Expected;
  };
  for (const Case& c : {Case{rsa.get(), ssRSA_PSS_RSAE_SHA256}, Case{ed.get(), ssEd25519},
                        Case{&ec, ssECDSA_SECP256r1_SHA256}}) {
    SCOPED_TRACE(c.Expected);
    THandshakeMessage m;
    m.Init(9);
    EXPECT_EQ(client.WriteCertificateVerify(m, c.Key, hash), c.Expected);
    auto body = m.Body();
    TReadable r(std::vector<uint8_t>(body.begin(), body.end()));
    EXPECT_EQ(server.ReadCertificateVerify(r.Msg, c.Key, hash), c.Expected);
  }
  // The server role takes the first of the client's schemes that fits, never PKCS #1 or SHA-1.
  std::vector<TScSSLSignatureScheme> offered = {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA1, ssRSA_PSS_PSS_SHA256,
                                                ssRSA_PSS_RSAE_SHA512};
  THandshakeMessage m;
  m.Init(9);
  EXPECT_EQ(server.WriteCertificateVerify(m, rsa.get(), hash, false, &offered), ssRSA_PSS_RSAE_SHA512);
  auto body = m.Body();
  TReadable r(std::vector<uint8_t>(body.begin(), body.end()));
  EXPECT_EQ(client.ReadCertificateVerify(r.Msg, PublicKey("rsa").get(), hash), ssRSA_PSS_RSAE_SHA512);

  ExpectCodeAndAlert(seInvalidInputArgs, -1, [&](const TScAlertFunc& a) {
    THandshakeMessage w;
    w.Init(9);
    client.WriteCertificateVerify(w, nullptr, hash, false, nullptr, a);
  });

  // RFC 8446 4.2.3, 4.4.3: a TLS 1.3 ECDSA scheme names the key's curve, and the scheme
  // is one of the peer's list (the CertificateRequest's for a client, the ClientHello's
  // for a server); when none fits the key, nothing is signed (handshake_failure), and a
  // key on a curve without a TLS 1.3 scheme cannot sign at all (unsupported_certificate).
  TScKey p384, p521, k256;
  p384.GenerateEC(TScECName::secp384r1);
  p521.GenerateEC(TScECName::secp521r1);
  k256.GenerateEC(TScECName::secp256k1);
  const std::vector<TScSSLSignatureScheme> any = {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384,
                                                  ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256, ssEd25519};
  const std::vector<TScSSLSignatureScheme> p256Only = {ssECDSA_SECP256r1_SHA256};
  const std::vector<TScSSLSignatureScheme> rsaOnly = {ssRSA_PSS_RSAE_SHA384, ssRSA_PKCS1_SHA256};
  const std::vector<TScSSLSignatureScheme> sha1Only = {ssECDSA_SHA1, ssRSA_PKCS1_SHA1};
  const std::vector<TScSSLSignatureScheme> none;
  struct ListCase {
    const char* Name;
    TScKey* Key;
    const std::vector<TScSSLSignatureScheme>* Offered;  // null: no list
    TScErrorCode Code;                                  // seSuccess: signed with Expected
    TScSSLSignatureScheme Expected;
    int Alert;
  } listCases[] = {
      {"P-384, no list", &p384, nullptr, seSuccess, ssECDSA_SECP384r1_SHA384, -1},
      {"P-521, no list", &p521, nullptr, seSuccess, ssECDSA_SECP521r1_SHA512, -1},
      {"P-384, P-256 first in the list", &p384, &any, seSuccess, ssECDSA_SECP384r1_SHA384, -1},
      {"P-521, P-256 first in the list", &p521, &any, seSuccess, ssECDSA_SECP521r1_SHA512, -1},
      {"P-256, the list", &ec, &any, seSuccess, ssECDSA_SECP256r1_SHA256, -1},
      {"RSA, the list", rsa.get(), &any, seSuccess, ssRSA_PSS_RSAE_SHA256, -1},
      {"Ed25519, the list", ed.get(), &any, seSuccess, ssEd25519, -1},
      {"P-384, P-256 alone", &p384, &p256Only, seCertificateNotCorrespondToRequiredSignatureAlgorithms, ssEd25519,
       TLSAlertHandshakeFailure},
      {"P-256, RSA alone", &ec, &rsaOnly, seCertificateNotCorrespondToRequiredSignatureAlgorithms, ssEd25519,
       TLSAlertHandshakeFailure},
      {"RSA, P-256 alone", rsa.get(), &p256Only, seCertificateNotCorrespondToRequiredSignatureAlgorithms, ssEd25519,
       TLSAlertHandshakeFailure},
      {"P-256, SHA-1 alone", &ec, &sha1Only, seCertificateNotCorrespondToRequiredSignatureAlgorithms, ssEd25519,
       TLSAlertHandshakeFailure},
      // A list of schemes unknown here (or none) is no licence for the key's own scheme.
      {"P-256, an empty list", &ec, &none, seCertificateNotCorrespondToRequiredSignatureAlgorithms, ssEd25519,
       TLSAlertHandshakeFailure},
      {"secp256k1, no list", &k256, nullptr, seCannotSignData, ssEd25519, TLSAlertUnsupportedCertificate},
      {"secp256k1, the list", &k256, &any, seCannotSignData, ssEd25519, TLSAlertUnsupportedCertificate},
  };
  for (const ListCase& c : listCases) {
    SCOPED_TRACE(c.Name);
    for (TTls13HandshakeProtocol* side : {&client, &server}) {
      TTls13HandshakeProtocol& peer = side == &client ? server : client;
      if (c.Code != seSuccess) {
        ExpectCodeAndAlert(c.Code, c.Alert, [&](const TScAlertFunc& a) {
          THandshakeMessage w;
          w.Init(9);
          side->WriteCertificateVerify(w, c.Key, hash, false, c.Offered, a);
        });
        continue;
      }
      THandshakeMessage w;
      w.Init(9);
      EXPECT_EQ(side->WriteCertificateVerify(w, c.Key, hash, false, c.Offered), c.Expected);
      auto written = w.Body();
      TReadable back(std::vector<uint8_t>(written.begin(), written.end()));
      EXPECT_EQ(peer.ReadCertificateVerify(back.Msg, c.Key, hash), c.Expected);
    }
  }
  // A public key cannot sign.
  auto pub = PublicKey("p256");
  ExpectCodeAndAlert(seCannotSignData, -1, [&](const TScAlertFunc&) {
    THandshakeMessage w;
    w.Init(9);
    client.WriteCertificateVerify(w, pub.get(), hash);
  });
}

TEST(TlsSignatureSchemes, Tls12ServerKeyExchange) {
  const std::vector<uint8_t> clientRandom(32, 0x11), serverRandom(32, 0x22);
  // ECDHE parameters: named curve x25519 and a 32-byte point.
  std::vector<uint8_t> params = {0x03, 0x00, 0x1D, 0x20};
  for (int i = 0; i < 32; ++i) params.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> signedData = clientRandom;
  signedData.insert(signedData.end(), serverRandom.begin(), serverRandom.end());
  signedData.insert(signedData.end(), params.begin(), params.end());

  auto rsa = RSAPrivateKey();
  auto rsaPublic = PublicKey("rsa");
  TTlsCustomHandshakeProtocol tls12(spTls12);
  auto message = [&](uint16_t code, const std::vector<uint8_t>& sig) {
    std::vector<uint8_t> body = params;
    auto cv = CertificateVerifyBody(code, sig);
    body.insert(body.end(), cv.begin(), cv.end());
    return body;
  };
  for (TScSSLSignatureScheme scheme : {ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA256, ssRSA_PKCS1_SHA1}) {
    SCOPED_TRACE(scheme);
    auto sig = TScSignatureSchemes::Sign(*rsa, scheme, signedData);
    TReadable r(message(TCipherSuites::SchemeToCode(scheme), sig), 12);
    r.Msg.Position = r.Msg.Start + static_cast<int32_t>(params.size());
    tls12.VerifyServerKeyExchangeSignature(r.Msg, *rsaPublic, clientRandom, serverRandom, params);
    EXPECT_EQ(r.Msg.RestCount(), 0);
  }
  auto good = TScSignatureSchemes::Sign(*rsa, ssRSA_PSS_RSAE_SHA256, signedData);
  auto flipped = good;
  flipped[0] ^= 1;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Body;
    TScErrorCode Code;
    int Alert;
  };
  const Case cases[] = {
      {"unknown scheme", message(0x0101, good), seInvalidSignatureSchemeAlgorithm, TLSAlertDecryptError},
      {"ecdsa under rsa", message(0x0403, good), seHashVerificationNotCorrespond, TLSAlertDecryptError},
      {"bad signature", message(0x0804, flipped), seHashVerificationNotCorrespond, TLSAlertDecryptError},
      {"other randoms", message(0x0401, TScSignatureSchemes::Sign(*rsa, ssRSA_PKCS1_SHA256, params)),
       seHashVerificationNotCorrespond, TLSAlertDecryptError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadable r(c.Body, 12);
    r.Msg.Position = r.Msg.Start + static_cast<int32_t>(params.size());
    ExpectCodeAndAlert(c.Code, c.Alert, [&](const TScAlertFunc& a) {
      tls12.VerifyServerKeyExchangeSignature(r.Msg, *rsaPublic, clientRandom, serverRandom, params, a);
    });
  }
}

TEST(TlsSignatureSchemes, Tls12CertificateRequestAndVerify) {
  TTlsCustomHandshakeProtocol tls12(spTls12);
  THandshakeMessage w;
  w.Init(13);
  tls12.WriteSignatureAlgorithms(w);
  auto body = w.Body();
  EXPECT_EQ(ToHex(std::vector<uint8_t>(body.begin(), body.end())),
            "001a04010501060104030503060308040805080608090" "80a080b0807");

  // The server's list: unknown codes dropped, order kept. RFC 5246 7.4.4: an empty or
  // odd-length list does not parse, and changes nothing.
  TReadable r(Hex("000a" "0403" "0101" "0809" "0501" "0804"), 13);
  tls12.ReadSignatureAlgorithms(r.Msg);
  EXPECT_EQ(tls12.PeerSignatureSchemes, (std::vector<TScSSLSignatureScheme>{
                                            ssECDSA_SECP256r1_SHA256, ssRSA_PSS_PSS_SHA256, ssRSA_PKCS1_SHA384,
                                            ssRSA_PSS_RSAE_SHA256}));
  for (const char* list : {"0000", "0003040105"}) {
    TReadable bad(Hex(list), 13);
    tlstest::ExpectCode(seInvalidMessage, [&] { tls12.ReadSignatureAlgorithms(bad.Msg); });
    EXPECT_EQ(tls12.PeerSignatureSchemes.size(), 4u);
  }
  TReadable beyond(Hex("00080403"), 13);
  EXPECT_THROW(tls12.ReadSignatureAlgorithms(beyond.Msg), EScError);

  // An RSA (not RSA-PSS) key skips ECDSA and rsa_pss_pss and signs with rsa_pkcs1_sha384.
  const std::vector<uint8_t> transcript = Hex("0100000401020304" "0200000405060708");
  auto rsa = RSAPrivateKey();
  THandshakeMessage cv;
  cv.Init(9);
  tls12.WriteCertificateVerify(cv, rsa.get(), transcript);
  auto out = cv.Body();
  TReadable back(std::vector<uint8_t>(out.begin(), out.end()));
  EXPECT_EQ(back.Msg.ReadUInt16(), 0x0501);
  auto sig = back.Msg.ReadBytes(back.Msg.ReadUInt16());
  EXPECT_TRUE(TScSignatureSchemes::Verify(*PublicKey("rsa"), ssRSA_PKCS1_SHA384, transcript, sig));

  tls12.PeerSignatureSchemes = {ssECDSA_SECP256r1_SHA256};
  ExpectCodeAndAlert(seCertificateNotCorrespondToCertificateRequest, TLSAlertUnsupportedCertificate,
                     [&](const TScAlertFunc& a) {
                       THandshakeMessage m;
                       m.Init(9);
                       tls12.WriteCertificateVerify(m, rsa.get(), transcript, false, a);
                     });
  ExpectCodeAndAlert(seInvalidInputArgs, -1, [&](const TScAlertFunc& a) {
    THandshakeMessage m;
    m.Init(9);
    tls12.WriteCertificateVerify(m, nullptr, transcript, false, a);
  });
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// The TLS 1.2 server's scheme for its ServerKeyExchange: by key kind without the
// client's list, else the first listed scheme that fits and does not use SHA-1; and
// the signature the server writes verifies on the client side.
TEST(TlsSignatureSchemes, Tls12ServerSchemeChoice) {
  auto rsa = RSAPrivateKey();
  auto ed = Ed25519PrivateKey();
  TScKey p256;
  p256.GenerateEC(TScECName::secp256r1);
  const std::vector<TScSSLSignatureScheme> none;
  struct Case {
    const char* Name;
    TScKey* Key;
    bool Pss;
    const std::vector<TScSSLSignatureScheme>* Offered;
    TScSSLSignatureScheme Expected;
  };
  const std::vector<TScSSLSignatureScheme> pssFirst = {ssRSA_PKCS1_SHA1, ssRSA_PSS_PSS_SHA384, ssRSA_PSS_RSAE_SHA512,
                                                       ssRSA_PKCS1_SHA256};
  const std::vector<TScSSLSignatureScheme> ecList = {ssEd25519, ssECDSA_SHA1, ssECDSA_SECP521r1_SHA512};
  const std::vector<TScSSLSignatureScheme> edList = {ssECDSA_SECP256r1_SHA256, ssEd25519};
  const Case cases[] = {
      {"RSA, no list", rsa.get(), false, nullptr, ssRSA_PKCS1_SHA256},
      {"RSASSA-PSS key, no list", rsa.get(), true, nullptr, ssRSA_PSS_PSS_SHA256},
      {"ECDSA, no list", &p256, false, nullptr, ssECDSA_SECP256r1_SHA256},
      {"Ed25519, no list", ed.get(), false, nullptr, ssEd25519},
      {"RSA, list", rsa.get(), false, &pssFirst, ssRSA_PSS_RSAE_SHA512},
      {"RSASSA-PSS key, list", rsa.get(), true, &pssFirst, ssRSA_PSS_PSS_SHA384},
      {"ECDSA, list", &p256, false, &ecList, ssECDSA_SECP521r1_SHA512},
      {"Ed25519, list", ed.get(), false, &edList, ssEd25519},
  };
  TTls12HandshakeProtocol server(true), client(false);
  const std::vector<uint8_t> clientRandom(32, 0x31), serverRandom(32, 0x32), params = {0x03, 0x00, 0x17, 0x01, 0x04};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(server.ChooseServerSignatureScheme(*c.Key, c.Pss, c.Offered), c.Expected);
    if (c.Pss) continue;  // the test key is an rsaEncryption key
    THandshakeMessage w;
    w.Init(hkServerKeyExchange);
    w.WriteBytes(params);
    EXPECT_EQ(server.WriteServerKeyExchangeSignature(w, c.Key, clientRandom, serverRandom, params, false, c.Offered),
              c.Expected);
    auto body = w.Body();
    TReadable r(std::vector<uint8_t>(body.begin(), body.end()), 12);
    r.Msg.Position = r.Msg.Start + static_cast<int32_t>(params.size());
    client.VerifyServerKeyExchangeSignature(r.Msg, *c.Key, clientRandom, serverRandom, params);
  }
  // Lists with nothing usable for the key: handshake_failure.
  for (const auto* offered : {&none, &ecList}) {
    ExpectCodeAndAlert(seCertificateNotCorrespondToRequiredSignatureAlgorithms, TLSAlertHandshakeFailure,
                       [&](const TScAlertFunc& a) { server.ChooseServerSignatureScheme(*rsa, false, offered, a); });
  }
  // A public key cannot sign.
  auto pub = PublicKey("p256");
  ExpectCodeAndAlert(seCannotSignData, TLSAlertUnsupportedCertificate,
                     [&](const TScAlertFunc& a) { server.ChooseServerSignatureScheme(*pub, false, nullptr, a); });
}

}  // namespace
}  // namespace lorimand
