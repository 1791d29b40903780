// The client handshake against scripted servers: full TLS 1.0-1.2 handshakes on every
// key-exchange path, the ClientHello, HelloRetryRequest, and the rejection tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Crypto/ScBridge.h"
#include "Crypto/ScHash.h"
#include "HandshakeTestRig.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSL3HandshakeLayer.h"
#include "Tls/ScServerCertificate.h"
#include "Tls/ScTLS13HandshakeLayer.h"

using namespace lorimand;
using namespace lorimand::hstest;

namespace {

constexpr uint8_t kServerHello = 2, kCertificate = 11, kServerKeyExchange = 12, kServerHelloDone = 14,
                  kFinished = 20;

std::vector<uint8_t> ServerRandom() {
  std::vector<uint8_t> r(32);
  for (int i = 0; i < 32; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  return r;
}

struct TServerKey {
  std::unique_ptr<TScCertificate> Cert;
  TScKey Key;
  explicit TServerKey(const char* name, TScKeyAlgorithm algorithm) : Cert(LoadCert(name)) {
    Key.ImportFromDER(ReadFile(std::string(name) + ".key"), algorithm, false);
  }
};

// The server's side of one TLS 1.0-1.2 handshake, written message by message.
class TScriptedServer {
 public:
  TScriptedServer(TScSSLProtocol version, TScSSLCipherAlgorithm suite, TServerKey& key)
      : Server(version), Version(version), Suite(suite), Key(key) {
    Server.Hs().SessionInfo.CipherAlgorithm = suite;
  }

  // Reads the ClientHello and answers ServerHello, Certificate, ServerKeyExchange (for
  // the curve or the DH group) and ServerHelloDone.
  std::vector<uint8_t> FirstFlight(const std::vector<uint8_t>& clientHello, TScECName curve) {
    Server.Feed(clientHello);
    const auto& ch = Server.Hs().Messages.back().second;
    std::memcpy(Server.Hs().Randoms, ch.data() + 2, 32);
    const auto random = ServerRandom();
    std::memcpy(Server.Hs().Randoms + 32, random.data(), 32);
    uint8_t major, minor;
    TScSSLVersionHelper::ProtocolToVersion(Version, major, minor);
    auto& m = Server.Hs().Begin(hkServerHello);
    m.WriteUInt8(major);
    m.WriteUInt8(minor);
    m.WriteBytes(random);
    m.WriteVector8(SessionId);
    m.WriteUInt16(TCipherSuites::CipherToCode(Suite));
    m.WriteUInt8(CompressionMethod);
    if (!HelloExtensions.empty()) m.WriteVector16(HelloExtensions);
    Server.Hs().Send();
    std::vector<const TScCertificate*> list = {Key.Cert.get()};
    Server.Hs().SendCertificate(&list);
    const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
    (void)info;
    std::vector<uint8_t> params;
    if (Suite >= caECDHE_RSA_RC4_128_SHA && Suite <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256) {
      ECDH = std::make_unique<TScECDHAgreement>(curve);
      params.push_back(3);
      Append16(params, TCipherSuites::GroupToCode(static_cast<TScKExNamedGroupType>(static_cast<uint8_t>(curve))));
      const auto point = ECDH->PublicPoint();
      params.push_back(static_cast<uint8_t>(point.size()));
      Append(params, point);
    } else if (Suite >= caDHE_RSA_DES_56_CBC_SHA && Suite <= caDHE_RSA_CHACHA20_POLY1305_SHA256) {
      P = GetFFDHEPrime(0);
      Y = TBigInteger::CreateFromString("1d2c3b4a5968778695a4b3c2d1e0f1f2e3d4c5b6a79888", 16);
      AppendVector16(params, P.GetBytes());
      AppendVector16(params, GetFFDHEGenerator().GetBytes());
      AppendVector16(params, GetFFDHEGenerator().ModPow(Y, P).GetBytes());
    }
    if (!params.empty()) {
      auto& ske = Server.Hs().Begin(hkServerKeyExchange);
      ske.WriteBytes(params);
      std::vector<uint8_t> signed_(Server.Hs().Randoms, Server.Hs().Randoms + 64);
      Append(signed_, params);
      const bool ec = Key.Key.GetAlgorithm() == kaEC;
      std::vector<uint8_t> sig;
      if (Version == spTls12) {
        ske.WriteUInt16(ec ? 0x0403 : 0x0401);
        sig = Key.Key.Sign(signed_, htSHA2_256, pmPKCS1);
      } else if (ec) {
        sig = Key.Key.Sign(signed_, htSHA1, pmPKCS1);
      } else {
        THash_MD5 md5;
        THash_SHA1 sha1;
        auto digest = md5.ComputeHash(signed_);
        Append(digest, sha1.ComputeHash(signed_));
        sig = Key.Key.SignHash(digest, htNone, pmPKCS1);
      }
      ske.WriteVector16(sig);
      Server.Hs().Send();
    }
    if (RequestCertificate) {
      auto& request = Server.Hs().Begin(hkCertificateRequest);
      if (CertificateRequestBody.empty())
        Server.Hs().Protocol().WriteCertificateRequest(request);
      else
        request.WriteBytes(CertificateRequestBody);
      Server.Hs().Send();
    }
    Server.Hs().Begin(hkServerHelloDone);
    Server.Hs().Send();
    return Server.TakeOutput();
  }

  // Reads the client's ClientKeyExchange, ChangeCipherSpec and Finished and answers
  // ChangeCipherSpec and Finished.
  std::vector<uint8_t> SecondFlight(const std::vector<uint8_t>& clientFlight) {
    Server.Hs().OnMessage = [this](THandshakeMessage& m) {
      if (m.Kind == hkClientKeyExchange) {
        std::vector<uint8_t> pm;
        if (ECDH) {
          pm = ECDH->Agree(m.ReadBytes(m.ReadUInt8()));
        } else if (!P.IsZero()) {
          pm = TBigInteger::CreateFromBytes(m.ReadBytes(m.ReadUInt16())).ModPow(Y, P).GetBytes();
        } else {
          // SSL 3.0 sends the encrypted pre-master secret without a length (RFC 6101 5.6.7.1).
          const int32_t length = Version == spSsl3 ? m.RestCount() : m.ReadUInt16();
          pm = Key.Key.Decrypt(m.ReadBytes(length), pmPKCS1Encryption);
          PreMasterVersion = {pm.at(0), pm.at(1)};
        }
        Server.Hs().Protocol().ComputeMasterSecret(pm);
      } else if (m.Kind == hkCertificate) {
        Server.Hs().Protocol().ReadCertificateList(m, ClientCertificates);
        // The server's layer then expects a CertificateVerify before change_cipher_spec.
        if (!ClientCertificates.empty()) {
          Server.Hs().PeerCertificate = std::make_unique<TScCertificate>();
          Server.Hs().PeerCertificate->SetRawData(ClientCertificates.front()->GetRawData());
        }
      } else if (m.Kind == hkCertificateVerify) {
        // What the verifier sees: the transcript before this message and the secret.
        const auto transcript = Server.Hs().Protocol().GetTranscript();
        TranscriptBeforeVerify.assign(transcript.begin(), transcript.end());
        MasterSecret = Server.Hs().Protocol().MasterSecret;
        const auto body = m.Body();
        VerifyBody.assign(body.begin(), body.end());
        Server.Hs().Protocol().ReadCertificateVerify(m, ClientCertificates.at(0).get());
        ClientVerified = true;
      } else if (m.Kind == hkFinished) {
        Server.Hs().Protocol().VerifyFinished(m.Bytes(), m.Start, m.Stop - m.Start);
        ClientFinished = true;
        Server.Hs().SetHandshaking(false);
      }
    };
    Server.Feed(clientFlight);
    Server.Hs().SendChangeCipherSpec();
    if (BetweenCcsAndFinished) BetweenCcsAndFinished();
    Server.Hs().SendFinished();
    return Server.TakeOutput();
  }

  TServer Server;
  TScSSLProtocol Version;
  TScSSLCipherAlgorithm Suite;
  TServerKey& Key;
  std::unique_ptr<TScECDHAgreement> ECDH;
  TBigInteger P, Y;
  bool ClientFinished = false;
  std::vector<uint8_t> PreMasterVersion;
  // With RequestCertificate the first flight asks for a client certificate, with this
  // CertificateRequest body when it is not empty.
  bool RequestCertificate = false;
  std::vector<uint8_t> CertificateRequestBody;
  // Records the second flight puts between its change_cipher_spec and its Finished.
  std::function<void()> BetweenCcsAndFinished;
  // The ServerHello's compression method (1: DEFLATE), session id and extension block.
  uint8_t CompressionMethod = 0;
  std::vector<uint8_t> SessionId;
  std::vector<uint8_t> HelloExtensions;
  std::vector<std::unique_ptr<TScCertificate>> ClientCertificates;
  bool ClientVerified = false;
  std::vector<uint8_t> TranscriptBeforeVerify, MasterSecret, VerifyBody;
};

}  // namespace

// A whole handshake for every key exchange of TLS 1.0 to 1.2, then application data both ways.
TEST(ClientHandshake, KeyExchangePaths) {
  TServerKey rsa("leaf_rsa", kaRSA);
  TServerKey ec("leaf_ec", kaEC);
  struct Case {
    const char* what;
    TScSSLProtocol version;
    TScSSLCipherAlgorithm suite;
    TScECName curve;
    TServerKey* key;
  } cases[] = {
      {"ECDHE x25519", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, TScECName::x25519, &rsa},
      {"ECDHE P-256", spTls12, caECDHE_ECDSA_AES_256_GCM_SHA384, TScECName::secp256r1, &ec},
      {"ECDHE P-384", spTls12, caECDHE_RSA_CHACHA20_POLY1305_SHA256, TScECName::secp384r1, &rsa},
      {"ECDHE P-521", spTls12, caECDHE_RSA_AES_256_CBC_SHA384, TScECName::secp521r1, &rsa},
      {"ECDHE sect283k1", spTls12, caECDHE_RSA_AES_128_CBC_SHA, TScECName::sect283k1, &rsa},
      {"DHE ffdhe2048", spTls12, caDHE_RSA_AES_128_GCM_SHA256, TScECName::x25519, &rsa},
      {"RSA", spTls12, caRSA_AES_256_CBC_SHA256, TScECName::x25519, &rsa},
      {"TLS 1.1 ECDHE RSA", spTls11, caECDHE_RSA_AES_128_CBC_SHA, TScECName::secp256r1, &rsa},
      {"TLS 1.0 ECDHE ECDSA (SHA-1 signature)", spTls1, caECDHE_ECDSA_AES_256_CBC_SHA, TScECName::x25519, &ec},
      {"TLS 1.0 DHE", spTls1, caDHE_RSA_AES_256_CBC_SHA, TScECName::x25519, &rsa},
      {"TLS 1.0 RSA", spTls1, caRSA_3DES_168_CBC_SHA, TScECName::x25519, &rsa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClient client(Protocols({spTls1, spTls11, spTls12, spTls13}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.Start();
    TScriptedServer server(c.version, c.suite, *c.key);
    const auto first = server.FirstFlight(client.TakeOutput(), c.curve);
    try {
      client.Feed(first);
    } catch (const EScError& e) {
      FAIL() << e.Message() << " in state " << int(client.Hs().State);
    }
    const auto second = server.SecondFlight(client.TakeOutput());
    EXPECT_TRUE(server.ClientFinished);
    ASSERT_NO_THROW(client.Feed(second));
    EXPECT_FALSE(client.Layer->IsHandshaking());
    EXPECT_EQ(client.Hs().SessionInfo.CipherAlgorithm, c.suite);
    EXPECT_EQ(client.Hs().SessionInfo.Protocol, c.version);
    ASSERT_NE(client.Hs().SessionInfo.ServerCertificate, nullptr);
    if (!server.PreMasterVersion.empty()) {
      // The RSA pre-master secret names the highest version the ClientHello carried (3,3).
      EXPECT_EQ(server.PreMasterVersion, (std::vector<uint8_t>{3, 3}));
    }
    const std::string ping = "ping from the client";
    client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                            ckApplicationData);
    server.Server.Feed(client.TakeOutput());
    EXPECT_EQ(server.Server.ReadText(), ping);
    const std::string pong = "pong from the server";
    server.Server.Layer->WriteData(reinterpret_cast<const uint8_t*>(pong.data()),
                                   static_cast<int32_t>(pong.size()), ckApplicationData);
    client.Feed(server.Server.TakeOutput());
    EXPECT_EQ(client.ReadText(), pong);
  }
}

// SSL 3.0 with a client certificate, RSA and ECDSA: the server's protocol object accepts
// the CertificateVerify, whose signature covers the keyed handshake MACs of RFC 6101
// 5.6.8 and not the plain MD5 and SHA-1 hashes of TLS 1.0.
TEST(ClientHandshake, Ssl3ClientCertificateVerify) {
  TServerKey rsa("leaf_rsa", kaRSA);
  struct Case {
    const char* name;
    TScKeyAlgorithm algorithm;
  } cases[] = {{"leaf_rsa", kaRSA}, {"leaf_ec", kaEC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clientCert = LoadCert(c.name);
    clientCert->GetKey().ImportFromDER(ReadFile(std::string(c.name) + ".key"), c.algorithm, false);
    TClient client(Protocols({spSsl3}), {caRSA_3DES_168_CBC_SHA}, "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.Options.OnCertificateRequest = [&](const std::vector<std::vector<uint8_t>>&,
                                              std::vector<TScCertificate*>& list) { list.push_back(clientCert.get()); };
    client.Start();
    TScriptedServer server(spSsl3, caRSA_3DES_168_CBC_SHA, rsa);
    server.RequestCertificate = true;
    const auto first = server.FirstFlight(client.TakeOutput(), TScECName::x25519);
    ASSERT_NO_THROW(client.Feed(first));
    std::vector<uint8_t> second;
    ASSERT_NO_THROW(second = server.SecondFlight(client.TakeOutput()));
    EXPECT_TRUE(server.ClientVerified);
    EXPECT_TRUE(server.ClientFinished);
    ASSERT_NO_THROW(client.Feed(second));
    EXPECT_FALSE(client.Layer->IsHandshaking());
    EXPECT_EQ(client.Hs().SessionInfo.Protocol, spSsl3);

    // The signature against both hashes, with the certificate's public key alone.
    const bool ec = c.algorithm == kaEC;
    auto publicCert = LoadCert(c.name);
    TScKey& key = publicCert->GetKey();
    ASSERT_GE(server.VerifyBody.size(), 2u);
    const std::vector<uint8_t> signature(server.VerifyBody.begin() + 2, server.VerifyBody.end());
    const auto keyed =
        TSsl3HandshakeProtocol::CertificateVerifyHash(server.TranscriptBeforeVerify, server.MasterSecret, ec);
    EXPECT_TRUE(key.VerifyHashSign(keyed, signature, ec ? htSHA1 : htNone, pmPKCS1));
    THash_MD5 md5;
    THash_SHA1 sha1;
    std::vector<uint8_t> plain = sha1.ComputeHash(server.TranscriptBeforeVerify);
    if (!ec) {
      plain = md5.ComputeHash(server.TranscriptBeforeVerify);
      Append(plain, sha1.ComputeHash(server.TranscriptBeforeVerify));
    }
    EXPECT_FALSE(key.VerifyHashSign(plain, signature, ec ? htSHA1 : htNone, pmPKCS1));
  }
}

namespace {

// A stand-in for DEFLATE that changes every byte and the length, so that a record
// that skipped a hook cannot pass: reversed content and a trailing marker byte.
class TReverseCompression : public IScRecordCompression {
 public:
  TReverseCompression(bool Inflate, int& Calls, const bool& Corrupt)
      : FInflate(Inflate), FCalls(Calls), FCorrupt(Corrupt) {}
  std::vector<uint8_t> Process(std::span<const uint8_t> Data) override {
    ++FCalls;
    std::vector<uint8_t> out(Data.rbegin(), Data.rend());
    if (!FInflate) {
      if (!FCorrupt) out.insert(out.begin(), 0xC0);
      return out;
    }
    if (out.empty() || out.back() != 0xC0) throw EScError(seInvalidMessage);
    out.pop_back();
    return out;
  }

 private:
  bool FInflate;
  int& FCalls;
  const bool& FCorrupt;  // compress without the marker: the peer cannot inflate it
};

struct TCompressionHooks {
  int Compressed = 0, Inflated = 0;
  bool Corrupt = false;
  void Install(TScSecurityOptions& o) {
    o.Compressor = [this] { return std::make_unique<TReverseCompression>(false, Compressed, Corrupt); };
    o.Decompressor = [this] { return std::make_unique<TReverseCompression>(true, Inflated, Corrupt); };
  }
};

}  // namespace

namespace {

// A ServerHello body.
std::vector<uint8_t> ServerHelloBody(uint8_t major, uint8_t minor, const std::vector<uint8_t>& random,
                                     const std::vector<uint8_t>& sessionId, uint16_t suite, uint8_t compression = 0,
                                     const std::vector<uint8_t>& extensions = {}) {
  std::vector<uint8_t> b = {major, minor};
  Append(b, random);
  b.push_back(static_cast<uint8_t>(sessionId.size()));
  Append(b, sessionId);
  Append16(b, suite);
  b.push_back(compression);
  if (!extensions.empty()) AppendVector16(b, extensions);
  return b;
}

std::vector<uint8_t> Downgrade(int last) {
  auto r = ServerRandom();
  const char* s = "DOWNGRD";
  for (int i = 0; i < 7; ++i) r[static_cast<size_t>(24 + i)] = static_cast<uint8_t>(s[i]);
  r[31] = static_cast<uint8_t>(last);
  return r;
}

// The versions of a supported_versions extension of a ClientHello.
std::vector<uint16_t> Versions(const std::vector<uint8_t>& data) {
  std::vector<uint16_t> v;
  for (size_t i = 1; i + 1 < data.size(); i += 2) v.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
  return v;
}

std::vector<uint8_t> HelloRetryRandom() {
  return std::vector<uint8_t>(ScHelloRetryRequestRandom, ScHelloRetryRequestRandom + 32);
}

// supported_versions selecting TLS 1.3 and key_share naming a group only.
std::vector<uint8_t> RetryExtensions(uint16_t group) {
  std::vector<uint8_t> e = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33, 0x00, 0x02};
  Append16(e, group);
  return e;
}

struct TOutcome {
  int32_t Code = 0;
  std::vector<std::pair<int, int>> Alerts;
};

// Feeds the server's records to a started client; the error code and the alerts it sent.
TOutcome Deliver(TClient& client, const std::vector<uint8_t>& records) {
  TOutcome o;
  try {
    client.Feed(records);
  } catch (const EScError& e) {
    o.Code = e.ErrorCode();
  }
  o.Alerts = Alerts(client.TakeOutput());
  return o;
}

}  // namespace

// DEFLATE is offered and accepted only with both compression hooks; without them a
// server that picks it is refused at its ServerHello, and a required compression
// refuses to start.
TEST(ClientHandshake, CompressionNeedsHooks) {
  TServerKey rsa("leaf_rsa", kaRSA);
  const auto t10to12 = Protocols({spTls1, spTls11, spTls12});
  {
    SCOPED_TRACE("allowed, no hooks");
    TClient client(t10to12, DefaultSuites(), "www.example.test");
    client.Options.Compression = csAllowed;
    client.Start();
    const auto hello = HandshakeMessages(client.TakeOutput());
    EXPECT_EQ(ParseClientHello(hello.at(0).second).Compression, (std::vector<uint8_t>{0}));
    TScriptedServer server(spTls12, caRSA_AES_128_CBC_SHA, rsa);
    server.CompressionMethod = 1;
    auto records = Record(22, Handshake(1, hello.at(0).second));
    const auto outcome = Deliver(client, server.FirstFlight(records, TScECName::x25519));
    EXPECT_EQ(outcome.Code, seVerifyCompressAlgFailed);
    EXPECT_EQ(outcome.Alerts, (std::vector<std::pair<int, int>>{{2, 47}}));
  }
  {
    SCOPED_TRACE("required, no hooks");
    TClient client(t10to12, DefaultSuites(), "www.example.test");
    client.Options.Compression = csRequired;
    try {
      client.Start();
      ADD_FAILURE() << "started";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidCompressionAlgorithm);
    }
  }
  {
    SCOPED_TRACE("hooks, but TLS 1.3 offered");
    TClient client(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
    TCompressionHooks hooks;
    hooks.Install(client.Options);
    client.Options.Compression = csAllowed;
    client.Start();
    const auto hello = HandshakeMessages(client.TakeOutput());
    EXPECT_EQ(ParseClientHello(hello.at(0).second).Compression, (std::vector<uint8_t>{0}));
  }
  {
    SCOPED_TRACE("hooks on both sides");
    TClient client(t10to12, DefaultSuites(), "www.example.test");
    TCompressionHooks clientHooks, serverHooks;
    clientHooks.Install(client.Options);
    client.Options.Compression = csAllowed;
    client.Options.TrustServerCertificate = true;
    client.Start();
    const auto first = client.TakeOutput();
    const auto hello = HandshakeMessages(first);
    EXPECT_EQ(ParseClientHello(hello.at(0).second).Compression, (std::vector<uint8_t>{0, 1}));
    TScriptedServer server(spTls12, caRSA_AES_128_CBC_SHA, rsa);
    server.CompressionMethod = 1;
    serverHooks.Install(server.Server.Options);
    server.Server.Hs().SessionInfo.Compression = csRequired;
    ASSERT_NO_THROW(client.Feed(server.FirstFlight(first, TScECName::x25519)));
    ASSERT_NO_THROW(client.Feed(server.SecondFlight(client.TakeOutput())));
    EXPECT_FALSE(client.Layer->IsHandshaking());
    EXPECT_EQ(client.Hs().SessionInfo.Compression, csRequired);
    // The Finished messages already went through the hooks.
    EXPECT_GT(clientHooks.Compressed, 0);
    EXPECT_GT(clientHooks.Inflated, 0);
    const std::string ping = "compressed ping";
    client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                            ckApplicationData);
    server.Server.Feed(client.TakeOutput());
    EXPECT_EQ(server.Server.ReadText(), ping);
    EXPECT_GT(serverHooks.Inflated, 0);
    // A record that does not inflate: decompression_failure.
    serverHooks.Corrupt = true;
    const std::string pong = "pong";
    server.Server.Layer->WriteData(reinterpret_cast<const uint8_t*>(pong.data()),
                                   static_cast<int32_t>(pong.size()), ckApplicationData);
    const auto outcome = Deliver(client, server.Server.TakeOutput());
    EXPECT_EQ(outcome.Code, seInvalidCompressionAlgorithm);
    ASSERT_EQ(outcome.Alerts.size(), 1u);  // encrypted: only its presence is visible
  }
}

TEST(ClientHandshake, ServerHelloRejections) {
  const auto t12t13 = Protocols({spTls12, spTls13});
  const auto t11t12 = Protocols({spTls11, spTls12});
  const auto t10to13 = Protocols({spTls1, spTls11, spTls12, spTls13});
  const uint16_t ecdheGcm = TCipherSuites::CipherToCode(caECDHE_RSA_AES_128_GCM_SHA256);
  const uint16_t ecdheCbc = TCipherSuites::CipherToCode(caECDHE_RSA_AES_128_CBC_SHA);
  struct Case {
    const char* what;
    TScSSLProtocols offered;
    std::vector<uint8_t> serverHello;  // body; the session id is filled in when it is echoed
    bool echo;
    int code;
    int alert;  // description code, -1 for none
  } cases[] = {
      {"SSL 2 version", t10to13, ServerHelloBody(2, 0, ServerRandom(), {}, ecdheGcm), false, seNotAgreeOnProtocol, 70},
      {"version not offered", t12t13, ServerHelloBody(3, 1, ServerRandom(), {}, ecdheGcm), false,
       seNotAgreeOnProtocol, 70},
      // RFC 5246 7.4.1.3: never above the ClientHello's 3,3 without supported_versions.
      {"version 3,4 without supported_versions", t10to13, ServerHelloBody(3, 4, ServerRandom(), {}, ecdheGcm), false,
       seNotAgreeOnProtocol, 70},
      {"version 4,0", t10to13, ServerHelloBody(4, 0, ServerRandom(), {}, ecdheGcm), false, seNotAgreeOnProtocol, 70},
      {"suite not offered", t10to13, ServerHelloBody(3, 3, ServerRandom(), {}, 0x0005), false, seVerifyEncAlgFailed,
       47},
      {"unknown suite", t10to13, ServerHelloBody(3, 3, ServerRandom(), {}, 0xFEFE), false, seVerifyEncAlgFailed, 47},
      {"TLS 1.3 suite in TLS 1.2", t10to13, ServerHelloBody(3, 3, ServerRandom(), {}, 0x1301), false,
       seInvalidCipherAlgorithm, 47},
      {"compression", t10to13, ServerHelloBody(3, 3, ServerRandom(), {}, ecdheGcm, 1), false,
       seVerifyCompressAlgFailed, 47},
      {"session id of 33 bytes", t10to13, ServerHelloBody(3, 3, ServerRandom(), std::vector<uint8_t>(33, 1), ecdheGcm),
       false, seInvalidMessage, 50},
      {"TLS 1.3 offered, TLS 1.2 with DOWNGRD 01", t12t13, ServerHelloBody(3, 3, Downgrade(1), {}, ecdheGcm), false,
       seIllegalRandomParameter, 47},
      {"TLS 1.3 offered, TLS 1.2 with DOWNGRD 00", t12t13, ServerHelloBody(3, 3, Downgrade(0), {}, ecdheGcm), false,
       seIllegalRandomParameter, 47},
      {"TLS 1.2 offered, TLS 1.1 with DOWNGRD 00", t11t12, ServerHelloBody(3, 2, Downgrade(0), {}, ecdheCbc), false,
       seIllegalRandomParameter, 47},
      {"TLS 1.2 offered, TLS 1.1 with DOWNGRD 01", t11t12, ServerHelloBody(3, 2, Downgrade(1), {}, ecdheCbc), false, 0,
       -1},
      {"TLS 1.3 session id not echoed", t12t13,
       ServerHelloBody(3, 3, ServerRandom(), {}, 0x1301, 0, {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04}), false,
       seIllegalSessionIDParameter, 47},
      {"retry for a group already shared", t12t13, ServerHelloBody(3, 3, HelloRetryRandom(), {}, 0x1301, 0,
                                                                   RetryExtensions(0x001d)),
       true, seVerifyKeyExAlgFailed, 47},
      {"retry for a group not offered", t12t13, ServerHelloBody(3, 3, HelloRetryRandom(), {}, 0x1301, 0,
                                                                RetryExtensions(0x0015)),
       true, seVerifyKeyExAlgFailed, 47},
      // RFC 8446 4.2: an extension the client never sent: unsupported_extension.
      {"unknown extension", t10to13,
       ServerHelloBody(3, 3, ServerRandom(), {}, ecdheGcm, 0, {0x7e, 0x7e, 0x00, 0x00}), false,
       seUnknownExtensionClass, 110},
      // RFC 5746 3.4: a first handshake's renegotiation_info carries an empty
      // renegotiated_connection, else handshake_failure; a malformed one is a decode_error.
      {"empty renegotiation_info", t10to13,
       ServerHelloBody(3, 3, ServerRandom(), {}, ecdheGcm, 0, {0xff, 0x01, 0x00, 0x01, 0x00}), false, 0, -1},
      {"renegotiation_info of one byte", t10to13,
       ServerHelloBody(3, 3, ServerRandom(), {}, ecdheGcm, 0, {0xff, 0x01, 0x00, 0x02, 0x01, 0xaa}), false,
       seInvalidMessage, 40},
      {"renegotiation_info with verify data in a first handshake", t10to13,
       ServerHelloBody(3, 3, ServerRandom(), {}, ecdheGcm, 0,
                       [] {
                         std::vector<uint8_t> e = {0xff, 0x01, 0x00, 25, 24};
                         Append(e, std::vector<uint8_t>(24, 0x5a));
                         return e;
                       }()),
       false, seInvalidMessage, 40},
      {"renegotiation_info with a byte after its vector", t10to13,
       ServerHelloBody(3, 3, ServerRandom(), {}, ecdheGcm, 0, {0xff, 0x01, 0x00, 0x02, 0x00, 0x00}), false,
       seInvalidMessage, 50},
      // RFC 8446 4.2: not an extension of a TLS 1.3 ServerHello.
      {"renegotiation_info in TLS 1.3", t12t13,
       ServerHelloBody(3, 3, ServerRandom(), {}, 0x1301, 0,
                       {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0xff, 0x01, 0x00, 0x01, 0x00}),
       true, seRenegotiationDenied, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClient client(c.offered, DefaultSuites(), "www.example.test");
    client.Start();
    const auto hello = ParseClientHello(HandshakeMessages(client.TakeOutput()).at(0).second);
    auto body = c.serverHello;
    if (c.echo) {
      // Put the client's session id in place of the empty one.
      std::vector<uint8_t> b(body.begin(), body.begin() + 34);
      b.push_back(static_cast<uint8_t>(hello.SessionId.size()));
      Append(b, hello.SessionId);
      b.insert(b.end(), body.begin() + 35, body.end());
      body = b;
    }
    const auto o = Deliver(client, Record(22, Handshake(kServerHello, body)));
    EXPECT_EQ(o.Code, c.code);
    if (c.alert < 0) {
      EXPECT_TRUE(o.Alerts.empty());
    } else {
      ASSERT_EQ(o.Alerts.size(), 1u);
      EXPECT_EQ(o.Alerts[0], std::make_pair(2, c.alert));
    }
  }
}

// The ClientHello of the program's settings: TLS 1.0 to 1.3, the 33 default suites.
TEST(ClientHandshake, ClientHelloContents) {
  TScDeterministicRandom random(7);
  TScTLSRandomOverride hook(random.Source());
  TClient client(Protocols({spTls1, spTls11, spTls12, spTls13}), DefaultSuites(), "www.example.test");
  client.Start();
  const auto out = client.TakeOutput();
  // One record carrying the version of the lowest protocol offered.
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], 22);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 1);
  const auto messages = HandshakeMessages(out);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 1);
  EXPECT_EQ(messages[0].second.size() + 4, 512u);  // padded
  const auto ch = ParseClientHello(messages[0].second);
  EXPECT_EQ(ch.Major, 3);
  EXPECT_EQ(ch.Minor, 3);
  EXPECT_EQ(ch.SessionId.size(), 32u);
  // The random starts with the current time.
  const uint32_t t = static_cast<uint32_t>(ch.Random[0] << 24 | ch.Random[1] << 16 | ch.Random[2] << 8 | ch.Random[3]);
  EXPECT_LE(std::abs(static_cast<int64_t>(t) - static_cast<int64_t>(std::time(nullptr))), 5);
  std::vector<uint16_t> suites;
  for (auto s : DefaultSuites()) suites.push_back(TCipherSuites::CipherToCode(s));
  EXPECT_EQ(ch.Suites, suites);
  EXPECT_EQ(ch.Compression, (std::vector<uint8_t>{0}));
  // Extension order: GREASE first, padding last; the set the client offers.
  std::vector<uint16_t> types;
  for (const auto& e : ch.Extensions) types.push_back(e.first);
  ASSERT_FALSE(types.empty());
  EXPECT_TRUE(IsGreaseValue(types.front()));
  EXPECT_EQ(types.back(), 0x0015);
  for (uint16_t needed : {0x0000, 0x0017, 0xff01, 0x000d, 0x000b, 0x000a, 0x002b, 0x0033})
    EXPECT_NE(ch.Find(needed), nullptr) << std::hex << needed;
  const auto* sni = ch.Find(0x0000);
  ASSERT_NE(sni, nullptr);
  EXPECT_EQ(std::string(sni->begin() + 5, sni->end()), "www.example.test");
  // supported_versions lists every enabled version, newest first (RFC 8446, 4.2.1).
  const auto versions = Versions(*ch.Find(0x002b));
  EXPECT_EQ(versions, (std::vector<uint16_t>{0x0304, 0x7f1c, 0x0303, 0x0302, 0x0301}));
  // supported_groups: a GREASE value, then the default groups and the five ffdhe groups.
  const auto& groups = *ch.Find(0x000a);
  std::vector<uint16_t> g;
  for (size_t i = 2; i + 1 < groups.size(); i += 2) g.push_back(static_cast<uint16_t>(groups[i] << 8 | groups[i + 1]));
  ASSERT_FALSE(g.empty());
  EXPECT_TRUE(IsGreaseValue(g.front()));
  EXPECT_EQ(std::vector<uint16_t>(g.begin() + 1, g.end()),
            (std::vector<uint16_t>{0x001d, 0x0018, 0x0017, 0x0019, 0x000e, 0x000d, 0x000c, 0x000b, 0x000a, 0x0009,
                                   0x0016, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104}));
  // One X25519 key share (after a GREASE share, when there is one).
  const auto& shares = *ch.Find(0x0033);
  bool x25519 = false;
  for (size_t p = 2; p + 4 <= shares.size();) {
    const uint16_t group = static_cast<uint16_t>(shares[p] << 8 | shares[p + 1]);
    const size_t len = static_cast<size_t>(shares[p + 2] << 8 | shares[p + 3]);
    if (group == 0x001d) {
      x25519 = true;
      EXPECT_EQ(len, 32u);
    } else {
      EXPECT_TRUE(IsGreaseValue(group));
    }
    p += 4 + len;
  }
  EXPECT_TRUE(x25519);

  // The same settings and the same random source give the same bytes, the time aside.
  TScDeterministicRandom random2(7);
  TScTLSRandomOverride hook2(random2.Source());
  TClient again(Protocols({spTls1, spTls11, spTls12, spTls13}), DefaultSuites(), "www.example.test");
  again.Start();
  auto a = HandshakeMessages(again.TakeOutput()).at(0).second;
  auto b = messages[0].second;
  std::fill(a.begin() + 2, a.begin() + 6, 0);
  std::fill(b.begin() + 2, b.begin() + 6, 0);
  EXPECT_EQ(a, b);
  // Golden file: the expected bytes with the time zeroed.
  const auto golden = tlstest::LoadVectors("handshake/clienthello_default.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(tlstest::ToHex(b), golden[0][0]);
}

TEST(ClientHandshake, OfferedVersionsAndSuites) {
  // [TLS 1.1, TLS 1.2]: legacy version 3,3, no supported_versions, record version 3,2.
  TClient client(Protocols({spTls11, spTls12}), DefaultSuites(), "www.example.test");
  client.Start();
  const auto out = client.TakeOutput();
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(client.Hs().GetProtocol(), spTls11);
  const auto ch = ParseClientHello(HandshakeMessages(out).at(0).second);
  EXPECT_EQ(ch.Minor, 3);
  EXPECT_EQ(ch.Find(0x002b), nullptr);
  EXPECT_TRUE(ch.SessionId.empty());
  // TLS 1.3 suites are left out when TLS 1.3 is not offered.
  for (uint16_t s : ch.Suites) EXPECT_NE(s >> 8, 0x13);
  // Only suites of protocols not offered: no ClientHello at all.
  TClient none(Protocols({spTls12}), {caAES_128_GCM_SHA256}, "www.example.test");
  try {
    none.Start();
    FAIL() << "no error";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidCipherAlgorithm);
  }
}

TEST(ClientHandshake, HelloRetryRequest) {
  TClient client(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  client.Start();
  const auto first = ParseClientHello(HandshakeMessages(client.TakeOutput()).at(0).second);
  const auto retry = ServerHelloBody(3, 3, HelloRetryRandom(), first.SessionId, 0x1301, 0, RetryExtensions(0x0017));
  ASSERT_NO_THROW(client.Feed(Record(22, Handshake(kServerHello, retry))));
  const auto out = client.TakeOutput();
  // The compatibility change_cipher_spec, then the second ClientHello.
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[0], 20);
  const auto messages = HandshakeMessages(out);
  ASSERT_EQ(messages.size(), 1u);
  const auto second = ParseClientHello(messages[0].second);
  // RFC 8446 4.1.2: the same hello but for the key shares (one for the requested group,
  // no GREASE share), a cookie, the PSK and the padding: the same version, random,
  // session id, 33 suites, compression, groups and supported versions (TLS 1.2 too).
  EXPECT_EQ(second.Major, first.Major);
  EXPECT_EQ(second.Minor, first.Minor);
  EXPECT_EQ(second.Random, first.Random);
  EXPECT_EQ(second.SessionId, first.SessionId);
  EXPECT_EQ(second.Suites.size(), 33u);
  EXPECT_EQ(second.Suites, first.Suites);
  EXPECT_EQ(second.Compression, first.Compression);
  auto unchanged = [](const TClientHelloParts& h) {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> kept;
    for (const auto& e : h.Extensions)
      if (e.first != 0x0033 && e.first != 0x002c && e.first != 0x002a && e.first != 0x0029 && e.first != 0x0015)
        kept.push_back(e);
    return kept;
  };
  EXPECT_EQ(unchanged(second), unchanged(first));
  const auto& shares = *second.Find(0x0033);
  ASSERT_EQ(shares.size(), 2u + 4u + 65u);
  EXPECT_EQ(shares[2], 0x00);
  EXPECT_EQ(shares[3], 0x17);
  const auto versions = Versions(*second.Find(0x002b));
  EXPECT_NE(std::find(versions.begin(), versions.end(), 0x0304), versions.end());
  EXPECT_NE(std::find(versions.begin(), versions.end(), 0x0303), versions.end());
  // A second HelloRetryRequest is refused.
  const auto o = Deliver(client, Record(22, Handshake(kServerHello, retry)));
  EXPECT_EQ(o.Code, seUnexpectedPacketType);
  ASSERT_EQ(o.Alerts.size(), 1u);
  EXPECT_EQ(o.Alerts[0], std::make_pair(2, 10));

  // RFC 8446 4.1.4: the ServerHello that follows keeps the suite of the HelloRetryRequest,
  // although the second ClientHello offers them all.
  TClient other(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  other.Start();
  const auto hello = ParseClientHello(HandshakeMessages(other.TakeOutput()).at(0).second);
  const auto request = ServerHelloBody(3, 3, HelloRetryRandom(), hello.SessionId, 0x1301, 0, RetryExtensions(0x0017));
  ASSERT_NO_THROW(other.Feed(Record(22, Handshake(kServerHello, request))));
  other.TakeOutput();
  const std::vector<uint8_t> random(32, 0x5A);
  const auto moved = Deliver(
      other, Record(22, Handshake(kServerHello, ServerHelloBody(3, 3, random, hello.SessionId, 0x1302, 0,
                                                                RetryExtensions(0x0017)))));
  EXPECT_EQ(moved.Code, seVerifyEncAlgFailed);
  ASSERT_EQ(moved.Alerts.size(), 1u);
  EXPECT_EQ(moved.Alerts[0], std::make_pair(2, 47));

  // RFC 8446 4.1.4: it keeps the HelloRetryRequest's version too; one without
  // supported_versions (TLS 1.2) is an illegal_parameter.
  TClient third(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  third.Start();
  const auto hello3 = ParseClientHello(HandshakeMessages(third.TakeOutput()).at(0).second);
  ASSERT_NO_THROW(third.Feed(Record(
      22, Handshake(kServerHello, ServerHelloBody(3, 3, HelloRetryRandom(), hello3.SessionId, 0x1301, 0,
                                                  RetryExtensions(0x0017))))));
  third.TakeOutput();
  const auto tls12 = Deliver(third, Record(22, Handshake(kServerHello, ServerHelloBody(3, 3, random, hello3.SessionId,
                                                                                        0x1301))));
  EXPECT_EQ(tls12.Code, seNotAgreeOnProtocol);
  ASSERT_EQ(tls12.Alerts.size(), 1u);
  EXPECT_EQ(tls12.Alerts[0], std::make_pair(2, 47));
}

// RFC 8446 4.1.4: a HelloRetryRequest may carry a cookie alone; the second ClientHello
// then has the cookie and the same key shares and groups. One with neither a key_share
// nor a cookie would change nothing and is refused.
TEST(ClientHandshake, HelloRetryRequestWithACookieOnly) {
  TClient client(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  client.Start();
  const auto first = ParseClientHello(HandshakeMessages(client.TakeOutput()).at(0).second);
  std::vector<uint8_t> extensions = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x2c, 0x00, 0x05, 0x00, 0x03, 7, 8, 9};
  const auto retry = ServerHelloBody(3, 3, HelloRetryRandom(), first.SessionId, 0x1301, 0, extensions);
  ASSERT_NO_THROW(client.Feed(Record(22, Handshake(kServerHello, retry))));
  const auto messages = HandshakeMessages(client.TakeOutput());
  ASSERT_EQ(messages.size(), 1u);
  const auto second = ParseClientHello(messages[0].second);
  ASSERT_NE(second.Find(0x002c), nullptr);
  EXPECT_EQ(*second.Find(0x002c), (std::vector<uint8_t>{0x00, 0x03, 7, 8, 9}));
  EXPECT_EQ(*second.Find(0x0033), *first.Find(0x0033));
  EXPECT_EQ(second.Find(0x000a)->size(), first.Find(0x000a)->size());

  TClient other(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  other.Start();
  const auto hello = ParseClientHello(HandshakeMessages(other.TakeOutput()).at(0).second);
  const auto empty = ServerHelloBody(3, 3, HelloRetryRandom(), hello.SessionId, 0x1301, 0,
                                     {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04});
  const auto o = Deliver(other, Record(22, Handshake(kServerHello, empty)));
  EXPECT_EQ(o.Code, seVerifyKeyExAlgFailed);
  ASSERT_EQ(o.Alerts.size(), 1u);
  EXPECT_EQ(o.Alerts[0], std::make_pair(2, 47));
}

// RFC 5246 7.4.1.1: a HelloRequest during the handshake is ignored (it changes neither the
// state nor the transcript); after it the client declines with a no_renegotiation warning
// and never starts a new handshake. TLS 1.3 has no HelloRequest.
TEST(ClientHandshake, HelloRequests) {
  TServerKey rsa("leaf_rsa", kaRSA);
  const auto helloRequest = Record(22, Handshake(0, {}));
  TClient client(Protocols({spTls1, spTls11, spTls12}), DefaultSuites(), "www.example.test");
  client.Options.TrustServerCertificate = true;
  client.Start();
  ASSERT_NO_THROW(client.Feed(helloRequest));  // before the ServerHello
  TScriptedServer server(spTls12, caECDHE_RSA_AES_128_GCM_SHA256, rsa);
  const auto first = server.FirstFlight(client.TakeOutput(), TScECName::x25519);
  // One between every two records of the first flight.
  std::vector<uint8_t> mixed;
  for (size_t p = 0; p + 5 <= first.size();) {
    const size_t len = static_cast<size_t>(first[p + 3] << 8 | first[p + 4]);
    mixed.insert(mixed.end(), first.begin() + static_cast<std::ptrdiff_t>(p),
                 first.begin() + static_cast<std::ptrdiff_t>(p + 5 + len));
    Append(mixed, helloRequest);
    p += 5 + len;
  }
  ASSERT_NO_THROW(client.Feed(mixed));
  ASSERT_NO_THROW(client.Feed(server.SecondFlight(client.TakeOutput())));
  EXPECT_TRUE(server.ClientFinished);
  EXPECT_FALSE(client.Layer->IsHandshaking());
  EXPECT_EQ(client.Hs().State, hkFinished);
  // After the handshake: one protected alert, no ClientHello, no error.
  server.Server.Hs().Begin(hkHelloRequest);
  server.Server.Hs().OutMessage.WriteHeader();
  server.Server.Hs().SendMessage(server.Server.Hs().OutMessage, false);
  ASSERT_NO_THROW(client.Feed(server.Server.TakeOutput()));
  const auto answer = client.TakeOutput();
  ASSERT_GE(answer.size(), 5u);
  EXPECT_EQ(answer[0], 21);
  EXPECT_EQ(static_cast<size_t>(answer[3] << 8 | answer[4]) + 5, answer.size());
  EXPECT_EQ(client.Hs().State, hkFinished);
  EXPECT_FALSE(client.Layer->IsHandshaking());

  TClient tls13(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  tls13.Start();
  tls13.TakeOutput();
  tls13.Hs().SetProtocol(spTls13);
  tls13.Hs().SessionParamsFixed = true;
  tls13.Hs().State = hkEncryptedExtensions;
  const auto o = Deliver(tls13, helloRequest);
  EXPECT_EQ(o.Code, seUnexpectedPacketType);
}

namespace {

// A started TLS 1.2 client that has received ServerHello (for the suite) and Certificate.
struct TAfterCertificate {
  TClient Client{Protocols({spTls1, spTls11, spTls12}), DefaultSuites(), "www.example.test"};
  TAfterCertificate(TScSSLCipherAlgorithm suite, const char* cert = "leaf_rsa") {
    Client.Options.TrustServerCertificate = true;
    Client.Start();
    Client.TakeOutput();
    std::vector<uint8_t> records = Record(
        22, Handshake(kServerHello, ServerHelloBody(3, 3, ServerRandom(), {}, TCipherSuites::CipherToCode(suite))));
    Append(records, Record(22, Handshake(kCertificate, CertificateBody({cert}))));
    Client.Feed(records);
  }
  static std::vector<uint8_t> CertificateBody(std::initializer_list<const char*> names) {
    std::vector<uint8_t> list;
    for (const char* n : names) {
      const auto der = ReadFile(std::string(n) + ".der");
      list.push_back(static_cast<uint8_t>(der.size() >> 16));
      Append16(list, static_cast<uint32_t>(der.size()));
      Append(list, der);
    }
    std::vector<uint8_t> body = {static_cast<uint8_t>(list.size() >> 16)};
    Append16(body, static_cast<uint32_t>(list.size()));
    Append(body, list);
    return body;
  }
};

std::vector<uint8_t> DHParams(const TBigInteger& p, const TBigInteger& g, const TBigInteger& ys) {
  std::vector<uint8_t> b;
  AppendVector16(b, p.GetBytes());
  AppendVector16(b, g.GetBytes());
  AppendVector16(b, ys.GetBytes());
  Append16(b, 0x0401);
  AppendVector16(b, std::vector<uint8_t>(256, 1));
  return b;
}

}  // namespace

TEST(ClientHandshake, KeyExchangeAndFlightRejections) {
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  const TBigInteger& p = GetFFDHEPrime(0);
  const TBigInteger two = TBigInteger::CreateFromInt(2);
  std::vector<uint8_t> x25519Long = {3, 0x00, 0x1d, 65};
  Append(x25519Long, std::vector<uint8_t>(65, 4));
  std::vector<uint8_t> x25519Ske = {3, 0x00, 0x1d, 32};
  Append(x25519Ske, std::vector<uint8_t>(32, 9));
  Append16(x25519Ske, 0x0403);
  AppendVector16(x25519Ske, std::vector<uint8_t>(70, 1));
  struct Case {
    const char* what;
    TScSSLCipherAlgorithm suite;
    std::vector<uint8_t> records;
    int code;
    int alert;
    const char* cert = "leaf_rsa";
  } cases[] = {
      {"1023-bit DH prime", caDHE_RSA_AES_128_GCM_SHA256,
       Record(22, Handshake(kServerKeyExchange, DHParams(one.ShiftLeft(1022).Add(one), two, two))),
       seErrorDiffieHelmanKeyLength, 71},
      {"DH Ys = p - 1", caDHE_RSA_AES_128_GCM_SHA256,
       Record(22, Handshake(kServerKeyExchange, DHParams(p, two, p.Subtract(one)))), seInvalidMessage, 47},
      {"DH g = 1", caDHE_RSA_AES_128_GCM_SHA256, Record(22, Handshake(kServerKeyExchange, DHParams(p, one, two))),
       seInvalidMessage, 47},
      {"X25519 point of 65 bytes", caECDHE_RSA_AES_128_GCM_SHA256,
       Record(22, Handshake(kServerKeyExchange, x25519Long)), seInvalidMessage, 50},
      // RFC 5246 7.4.2, RFC 8422 5.3: the certificate's key must be the suite's.
      {"ECDSA suite, RSA certificate", caECDHE_ECDSA_AES_128_GCM_SHA256, Record(22, Handshake(kServerKeyExchange, x25519Ske)),
       seInvalidPublicKeyAlgorithm, 47},
      {"RSA suite, ECDSA certificate", caECDHE_RSA_AES_128_GCM_SHA256, Record(22, Handshake(kServerKeyExchange, x25519Ske)),
       seInvalidPublicKeyAlgorithm, 47, "leaf_ec"},
      // RFC 8422 5.1.1: a curve the client did not offer.
      {"ECDHE over secp160r1", caECDHE_RSA_AES_128_GCM_SHA256,
       [] {
         std::vector<uint8_t> params = {3, 0x00, 0x10};
         const auto point = TScECDHAgreement(TScECName::secp160r1).PublicPoint();
         params.push_back(static_cast<uint8_t>(point.size()));
         Append(params, point);
         Append16(params, 0x0401);
         AppendVector16(params, std::vector<uint8_t>(256, 1));
         return Record(22, Handshake(kServerKeyExchange, params));
       }(),
       seInvalidEllipticCurveName, 47},
      {"ServerKeyExchange for an RSA suite", caRSA_AES_128_CBC_SHA,
       Record(22, Handshake(kServerKeyExchange, x25519Long)), seErrorServerKeyExchangeNonExportable, 10},
      {"ServerHelloDone with a body byte", caRSA_AES_128_CBC_SHA, Record(22, Handshake(kServerHelloDone, {0})),
       seInvalidMessageLength, 50},
      // RFC 5077 3.3: the ServerHello had no session_ticket extension.
      {"NewSessionTicket not announced", caRSA_AES_128_CBC_SHA,
       [] {
         auto r = Record(22, Handshake(kServerHelloDone, {}));
         Append(r, Record(22, Handshake(4, {0, 0, 0, 60, 0, 2, 0xaa, 0xbb})));
         return r;
       }(),
       seSessionTicketDenied, -2},
      {"Finished before change_cipher_spec", caRSA_AES_128_CBC_SHA,
       [] {
         auto r = Record(22, Handshake(kServerHelloDone, {}));
         Append(r, Record(22, Handshake(kFinished, std::vector<uint8_t>(12, 0))));
         return r;
       }(),
       seUnexpectedPacketType, -2},
      {"ServerHelloDone before ServerKeyExchange is fine for RSA, not a second Certificate",
       caRSA_AES_128_CBC_SHA, Record(22, Handshake(kCertificate, TAfterCertificate::CertificateBody({"leaf_rsa"}))),
       seUnexpectedPacketType, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAfterCertificate rig(c.suite, c.cert);
    const auto o = Deliver(rig.Client, c.records);
    EXPECT_EQ(o.Code, c.code);
    if (c.alert == -1) {
      EXPECT_TRUE(o.Alerts.empty());
    } else if (c.alert == -2) {
      // Sent under the keys the client's flight installed.
      ASSERT_FALSE(o.Alerts.empty());
      EXPECT_EQ(o.Alerts.back(), std::make_pair(-1, -1));
    } else {
      ASSERT_FALSE(o.Alerts.empty());
      EXPECT_EQ(o.Alerts.back(), std::make_pair(2, c.alert));
    }
  }
}

TEST(ClientHandshake, CertificateKeyPolicyAndEmptyList) {
  struct Case {
    const char* cert;
    int code;
    int alert;
  } cases[] = {
      {"dsa", seInvalidPublicKeyAlgorithm, 40},
      {"rsa1016", seErrorPublicKeyLength, 71},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
    client.Start();
    client.TakeOutput();
    auto records = Record(22, Handshake(kServerHello, ServerHelloBody(3, 3, ServerRandom(), {}, 0x002f)));
    Append(records, Record(22, Handshake(kCertificate, TAfterCertificate::CertificateBody({c.cert}))));
    const auto o = Deliver(client, records);
    EXPECT_EQ(o.Code, c.code);
    ASSERT_EQ(o.Alerts.size(), 1u);
    EXPECT_EQ(o.Alerts[0], std::make_pair(2, c.alert));
  }
  TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
  client.Start();
  client.TakeOutput();
  auto records = Record(22, Handshake(kServerHello, ServerHelloBody(3, 3, ServerRandom(), {}, 0x002f)));
  Append(records, Record(22, Handshake(kCertificate, {0, 0, 0})));
  const auto o = Deliver(client, records);
  EXPECT_EQ(o.Code, sePeerCertificateNotReceived);
  ASSERT_EQ(o.Alerts.size(), 1u);
  EXPECT_EQ(o.Alerts[0], std::make_pair(2, 50));
}

// A Certificate message of about 40000 bytes in three records is put together and read once.
TEST(ClientHandshake, CertificateMessageOverThreeRecords) {
  TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
  client.Options.TrustServerCertificate = true;
  client.Start();
  client.TakeOutput();
  // A leaf with 1 400 alternative names (36 KB) keeps the list within the count limit.
  std::vector<const char*> names = {"leaf_big"};
  std::vector<uint8_t> body;
  while (body.size() < 40000) {
    names.push_back("root");
    std::vector<uint8_t> list;
    for (const char* n : names) {
      const auto der = ReadFile(std::string(n) + ".der");
      list.push_back(static_cast<uint8_t>(der.size() >> 16));
      Append16(list, static_cast<uint32_t>(der.size()));
      Append(list, der);
    }
    body = {static_cast<uint8_t>(list.size() >> 16)};
    Append16(body, static_cast<uint32_t>(list.size()));
    Append(body, list);
  }
  const auto message = Handshake(kCertificate, body);
  ASSERT_GT(message.size(), 32768u);
  client.Feed(Record(22, Handshake(kServerHello, ServerHelloBody(3, 3, ServerRandom(), {}, 0x002f))));
  const size_t third = message.size() / 3;
  client.Feed(Record(22, std::vector<uint8_t>(message.begin(), message.begin() + third)));
  EXPECT_EQ(client.Hs().State, hkServerHello);
  client.Feed(Record(22, std::vector<uint8_t>(message.begin() + third, message.begin() + 2 * third)));
  EXPECT_EQ(client.Hs().PeerCertificate, nullptr);
  client.Feed(Record(22, std::vector<uint8_t>(message.begin() + 2 * third, message.end())));
  EXPECT_EQ(client.Hs().State, hkCertificate);
  ASSERT_NE(client.Hs().PeerCertificate, nullptr);
  EXPECT_EQ(client.Hs().PeerCertificate->GetSubject(), "www.example.test");
  // Certificates are named after their place in the list.
  EXPECT_EQ(client.Hs().PeerCertificate->GetName(), "0");
}

// A TLS 1.3 Certificate message: 32 entries are read, a 33rd is refused with
// bad_certificate, and past the handshake's deadline the list ends as a time-out
// without an alert.
TEST(ClientHandshake, Tls13CertificateCountAndDeadline) {
  const auto der = ReadFile("leaf_rsa.der");
  auto message = [&der](int count) {
    std::vector<uint8_t> list;
    for (int i = 0; i < count; ++i) {
      list.push_back(static_cast<uint8_t>(der.size() >> 16));
      Append16(list, static_cast<uint32_t>(der.size()));
      Append(list, der);
      Append16(list, 0);  // no extensions
    }
    std::vector<uint8_t> body = {0, static_cast<uint8_t>(list.size() >> 16)};  // empty request context
    Append16(body, static_cast<uint32_t>(list.size()));
    Append(body, list);
    return Handshake(kCertificate, body);
  };
  const struct {
    const char* Name;
    int Count;
    bool Late;
    int32_t Code;
    int Alert;
  } cases[] = {
      {"32 certificates", 32, false, seSuccess, -1},
      {"33 certificates", 33, false, seCertificateNotValid, 42},
      {"past the deadline", 2, true, seTimeoutSession, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TClient client(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.Start();
    client.TakeOutput();
    client.Hs().SetProtocol(spTls13);
    if (c.Late) client.Layer->SetDeadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    const auto bytes = message(c.Count);
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(bytes, 0);
    TOutcome o;
    try {
      client.Hs().ProcessCertificate(m);
    } catch (const EScError& e) {
      o.Code = e.ErrorCode();
    }
    o.Alerts = Alerts(client.TakeOutput());
    EXPECT_EQ(o.Code, c.Code);
    if (c.Alert < 0) {
      EXPECT_TRUE(o.Alerts.empty());
    } else {
      ASSERT_EQ(o.Alerts.size(), 1u);
      EXPECT_EQ(o.Alerts[0].second, c.Alert);
    }
    EXPECT_EQ(client.Hs().PeerCertificate != nullptr, c.Code == seSuccess);
  }
}

// A server that trickles bytes cannot hold the handshake past its time-out.
TEST(ClientHandshake, TrickleEndsAtTheDeadline) {
  TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
  client.Options.HandshakeTimeout = 300;
  TSecureController controller(client.Options, TClientHandshakeLayer::Class());
  // A record announcing 16000 bytes of handshake data, given out one byte per call.
  std::vector<uint8_t> stream = {22, 3, 3, 0x3e, 0x80, 2, 0, 0x3e, 0x7c};
  size_t pos = 0;
  int32_t lastWait = -1;
  controller.OnSendData = [](const uint8_t*, int32_t, int32_t) {};
  controller.OnReceiveTimeout = [&](int32_t ms) { lastWait = ms; };
  controller.OnReceiveData = [&](uint8_t* buffer, int32_t offset, int32_t) -> int32_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    buffer[offset] = pos < stream.size() ? stream[pos] : 0;
    ++pos;
    return 1;
  };
  int32_t code = 0;
  try {
    controller.Start();
  } catch (const EScError& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, seTimeoutSession);
  EXPECT_GE(lastWait, 0);
  EXPECT_LE(lastWait, 300);
  EXPECT_LT(pos, 16000u);
}

namespace {

// The x25519 key_share of a ClientHello.
std::vector<uint8_t> ClientShare(const TClientHelloParts& ch, uint16_t wanted) {
  const auto* shares = ch.Find(0x0033);
  if (shares == nullptr) return {};
  for (size_t p = 2; p + 4 <= shares->size();) {
    const uint16_t group = static_cast<uint16_t>((*shares)[p] << 8 | (*shares)[p + 1]);
    const size_t len = static_cast<size_t>((*shares)[p + 2] << 8 | (*shares)[p + 3]);
    if (group == wanted) return std::vector<uint8_t>(shares->begin() + p + 4, shares->begin() + p + 4 + len);
    p += 4 + len;
  }
  return {};
}

// The server's first TLS 1.3 flight, up to its Finished, answering the started client's
// ClientHello: x25519, no extensions of its own, the key's certificate (its entry with
// EntryExtensions as the extensions block) and a CertificateVerify with Scheme
// (rsa_pss_rsae_sha256 or ecdsa_secp256r1_sha256).
void Tls13ServerFlight(TClient& client, TServer& server, TServerKey& Key, uint16_t Scheme,
                       TScSSLCipherAlgorithm Suite, const std::vector<uint8_t>& EntryExtensions = {}) {
  server.Hs().SessionInfo.CipherAlgorithm = Suite;
  server.Feed(client.TakeOutput());
  const auto ch = ParseClientHello(server.Hs().Messages.at(0).second);
  std::memcpy(server.Hs().Randoms, ch.Random.data(), 32);
  TScECDHAgreement share(TScECName::x25519);
  const auto shared = share.Agree(ClientShare(ch, 0x001d));
  // ServerHello with supported_versions and key_share.
  std::vector<uint8_t> ext = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33};
  std::vector<uint8_t> ks = {0x00, 0x1d};
  AppendVector16(ks, share.PublicPoint());
  AppendVector16(ext, ks);
  auto& sh = server.Hs().Begin(hkServerHello);
  sh.WriteUInt8(3);
  sh.WriteUInt8(3);
  sh.WriteBytes(ServerRandom());
  sh.WriteVector8(ch.SessionId);
  sh.WriteUInt16(TCipherSuites::CipherToCode(Suite));
  sh.WriteUInt8(0);
  sh.WriteVector16(ext);
  server.Hs().Send();
  server.Hs().SendChangeCipherSpec();
  server.Hs().Protocol().InitEarlySecret({});
  server.Hs().Protocol().SetSharedSecret(shared);
  server.Hs().ActivateKeys(kdBoth);
  server.Hs().Begin(hkEncryptedExtensions).WriteUInt16(0);
  server.Hs().Send();
  auto& cert = server.Hs().Begin(hkCertificate);
  cert.WriteUInt8(0);
  const auto& der = Key.Cert->GetRawData();
  std::vector<uint8_t> entry;
  entry.push_back(static_cast<uint8_t>(der.size() >> 16));
  Append16(entry, static_cast<uint32_t>(der.size()));
  Append(entry, der);
  Append16(entry, static_cast<uint32_t>(EntryExtensions.size()));
  Append(entry, EntryExtensions);
  cert.WriteUInt8(static_cast<uint8_t>(entry.size() >> 16));
  cert.WriteUInt16(static_cast<uint16_t>(entry.size()));
  cert.WriteBytes(entry);
  server.Hs().Send();
  const auto content =
      TTls13HandshakeProtocol::CertificateVerifyContent(true, server.Hs().Protocol().GetTranscriptHash());
  std::vector<uint8_t> sig;
  if (Scheme == 0x0804) {
    Key.Key.PSSParams().HashAlgorithm = htSHA2_256;
    Key.Key.PSSParams().MGFHashAlgorithm = htSHA2_256;
    Key.Key.PSSParams().SaltLength = 32;
    sig = Key.Key.Sign(content, htSHA2_256, pmPSS);
  } else {
    sig = Key.Key.Sign(content, htSHA2_256, pmPKCS1);
  }
  auto& cv = server.Hs().Begin(hkCertificateVerify);
  cv.WriteUInt16(Scheme);
  cv.WriteVector16(sig);
  server.Hs().Send();
  server.Hs().SendFinished();
  server.Hs().Protocol().DeriveApplicationSecrets();
  server.Hs().ActivateKeys(kdWrite);
}

}  // namespace

// A whole TLS 1.3 handshake (x25519 key share, RSA-PSS or ECDSA CertificateVerify), then
// application data both ways, a NewSessionTicket and a KeyUpdate that asks for an answer.
TEST(ClientHandshake, Tls13FullHandshake) {
  TServerKey rsa("leaf_rsa", kaRSA);
  TServerKey ec("leaf_ec", kaEC);
  struct Case {
    const char* what;
    TServerKey* key;
    uint16_t scheme;
    TScSSLCipherAlgorithm suite;
  } cases[] = {
      {"RSA-PSS, AES-128-GCM", &rsa, 0x0804, caAES_128_GCM_SHA256},
      {"ECDSA P-256, AES-256-GCM", &ec, 0x0403, caAES_256_GCM_SHA384},
      {"RSA-PSS, ChaCha20-Poly1305", &rsa, 0x0804, caCHACHA20_POLY1305_SHA256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClient client(Protocols({spTls1, spTls11, spTls12, spTls13}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.Start();
    TServer server(spTls13);
    Tls13ServerFlight(client, server, *c.key, c.scheme, c.suite);
    try {
      client.Feed(server.TakeOutput());
    } catch (const EScError& e) {
      FAIL() << e.Message() << " in state " << int(client.Hs().State);
    }
    EXPECT_FALSE(client.Layer->IsHandshaking());
    EXPECT_EQ(client.Hs().SessionInfo.Protocol, spTls13);
    EXPECT_EQ(client.Hs().SessionInfo.CipherAlgorithm, c.suite);
    // The client's Finished.
    bool finished = false;
    server.Hs().OnMessage = [&](THandshakeMessage& m) {
      if (m.Kind != hkFinished) return;
      server.Hs().Protocol().VerifyFinished(m.Bytes(), m.Start, m.Stop - m.Start);
      finished = true;
    };
    server.Feed(client.TakeOutput());
    ASSERT_TRUE(finished);
    server.Hs().ActivateKeys(kdRead);
    server.Hs().SetHandshaking(false);
    const std::string ping = "ping over TLS 1.3";
    client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                            ckApplicationData);
    server.Feed(client.TakeOutput());
    EXPECT_EQ(server.ReadText(), ping);
    // A ticket, then a KeyUpdate asking for one back, then data under the new keys.
    auto& t = server.Hs().Begin(hkNewSessionTicket);
    t.WriteUInt32(7200);
    t.WriteUInt32(0x01020304);
    t.WriteVector8(std::vector<uint8_t>{0});
    t.WriteVector16(std::vector<uint8_t>(40, 0x5a));
    t.WriteUInt16(0);
    server.Hs().Send();
    server.Hs().SendKeyUpdate(true);
    const std::string pong = "pong under new keys";
    server.Layer->WriteData(reinterpret_cast<const uint8_t*>(pong.data()), static_cast<int32_t>(pong.size()),
                            ckApplicationData);
    ASSERT_NO_THROW(client.Feed(server.TakeOutput()));
    EXPECT_EQ(client.ReadText(), pong);
    EXPECT_EQ(client.Hs().SessionInfo.Tickets.Count(), 1);
    // The client's KeyUpdate answer, then its data under its new keys.
    bool update = false;
    server.Hs().OnMessage = [&](THandshakeMessage& m) {
      if (m.Kind != hkKeyUpdate) return;
      update = true;
      server.Hs().ProcessKeyUpdate(m);
      EXPECT_FALSE(server.Hs().PeerRequestedUpdate);
    };
    client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                            ckApplicationData);
    ASSERT_NO_THROW(server.Feed(client.TakeOutput()));
    EXPECT_TRUE(update);
    EXPECT_EQ(server.ReadText(), ping);
  }
}

// One key pair per offered group: a share made before the handshake is the one the
// ClientHello carries and the one the shared secret is computed with (the server's
// encrypted flight decrypts); the next handshake over the same extension list sends a
// new share.
TEST(ClientHandshake, TheKeyShareSentIsTheOneAgreedWith) {
  TClient client(Protocols({spTls12, spTls13}), DefaultSuites(), "www.example.test");
  auto* shares = client.ClientExt.FindOrAdd<TTLSKeyShareExtension>();
  shares->AddECShare(kex_x25519);
  const std::vector<uint8_t> made = shares->GetKey(0)->EncodedPublicPoint();
  client.Start();
  TServer server(spTls13);
  server.Hs().SessionInfo.CipherAlgorithm = caAES_128_GCM_SHA256;
  server.Feed(client.TakeOutput());
  const auto ch = ParseClientHello(server.Hs().Messages.at(0).second);
  ASSERT_EQ(ClientShare(ch, 0x001d), made);
  std::memcpy(server.Hs().Randoms, ch.Random.data(), 32);
  TScECDHAgreement share(TScECName::x25519);
  std::vector<uint8_t> ext = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33};
  std::vector<uint8_t> ks = {0x00, 0x1d};
  AppendVector16(ks, share.PublicPoint());
  AppendVector16(ext, ks);
  auto& sh = server.Hs().Begin(hkServerHello);
  sh.WriteUInt8(3);
  sh.WriteUInt8(3);
  sh.WriteBytes(ServerRandom());
  sh.WriteVector8(ch.SessionId);
  sh.WriteUInt16(TCipherSuites::CipherToCode(caAES_128_GCM_SHA256));
  sh.WriteUInt8(0);
  sh.WriteVector16(ext);
  server.Hs().Send();
  server.Hs().Protocol().InitEarlySecret({});
  server.Hs().Protocol().SetSharedSecret(share.Agree(made));
  server.Hs().ActivateKeys(kdBoth);
  server.Hs().Begin(hkEncryptedExtensions).WriteUInt16(0);
  server.Hs().Send();
  try {
    client.Feed(server.TakeOutput());
  } catch (const EScError& e) {
    FAIL() << e.Message() << " in state " << int(client.Hs().State);
  }
  EXPECT_TRUE(client.Layer->IsHandshaking());

  client.Start();
  const auto next = ParseClientHello(HandshakeMessages(client.TakeOutput()).at(0).second);
  const auto sent = ClientShare(next, 0x001d);
  EXPECT_EQ(sent.size(), 32u);
  EXPECT_NE(sent, made);
}

// RFC 5746 3.5: a renegotiation the client starts when its records reach the key-use
// limit (with UseClientInitiatedRenegotiation on) carries its last Finished in
// renegotiation_info, checks the server's reply against both Finished messages, runs a
// full handshake under the old keys and switches both directions to the new ones.
TEST(ClientHandshake, ClientInitiatedRenegotiation) {
  TServerKey rsa("leaf_rsa", kaRSA);
  TClient client(Protocols({spTls11, spTls12}), DefaultSuites(), "www.example.test");
  client.Options.TrustServerCertificate = true;
  client.Options.UseClientInitiatedRenegotiation = true;
  const std::vector<uint8_t> ticket = {1, 2, 3};
  client.ClientExt.FindOrAdd<TTLSSessionTicketExtension>()->Ticket = ticket;
  client.Start();
  TScriptedServer server(spTls12, caECDHE_RSA_AES_128_GCM_SHA256, rsa);
  server.SessionId.assign(32, 0x33);
  server.HelloExtensions = {0xff, 0x01, 0x00, 0x01, 0x00};
  server.Server.ServerExt.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  ASSERT_NO_THROW(client.Feed(server.FirstFlight(client.TakeOutput(), TScECName::x25519)));
  ASSERT_NO_THROW(client.Feed(server.SecondFlight(client.TakeOutput())));
  ASSERT_FALSE(client.Layer->IsHandshaking());
  std::vector<uint8_t> clientVerify;
  for (const auto& m : server.Server.Hs().Messages)
    if (m.first == hkFinished) clientVerify = m.second;
  const std::vector<uint8_t> serverVerify =
      server.Server.ServerExt.Find<TTLSRenegotiationIndicationExtension>()->ServerVerifyData;
  ASSERT_EQ(clientVerify.size(), 12u);
  ASSERT_EQ(serverVerify.size(), 12u);

  // Both ends at the limit; the next record the client writes starts the renegotiation.
  client.Layer->WriteSequence = server.Server.Layer->ReadSequence = int64_t{1} << 24;
  const std::string ping = "ping";
  client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                          ckApplicationData);
  const auto hello = client.TakeOutput();
  server.Server.Hs().Messages.clear();
  server.Server.Hs().Protocol().ClearSecrets();
  server.ECDH.reset();
  server.HelloExtensions = {0xff, 0x01, 0x00, 25, 24};
  Append(server.HelloExtensions, clientVerify);
  Append(server.HelloExtensions, serverVerify);
  server.SessionId.assign(32, 0x44);
  const auto flight = server.FirstFlight(hello, TScECName::x25519);
  EXPECT_EQ(server.Server.ReadText(), ping);
  const auto ch = ParseClientHello(server.Server.Hs().Messages.back().second);
  std::vector<uint8_t> renegotiated = {12};
  Append(renegotiated, clientVerify);
  ASSERT_NE(ch.Find(0xff01), nullptr);
  EXPECT_EQ(*ch.Find(0xff01), renegotiated);
  EXPECT_EQ(ch.Suites, (std::vector<uint16_t>{TCipherSuites::CipherToCode(caECDHE_RSA_AES_128_GCM_SHA256)}));
  // No resumption is offered, by id or ticket: the renegotiation makes a new session.
  EXPECT_TRUE(ch.SessionId.empty());
  ASSERT_NE(ch.Find(0x0023), nullptr);
  EXPECT_TRUE(ch.Find(0x0023)->empty());
  EXPECT_EQ(client.ClientExt.Find<TTLSSessionTicketExtension>()->Ticket, ticket);
  ASSERT_NO_THROW(client.Feed(flight));
  EXPECT_TRUE(client.Layer->IsHandshaking());
  server.ClientFinished = false;
  ASSERT_NO_THROW(client.Feed(server.SecondFlight(client.TakeOutput())));
  EXPECT_TRUE(server.ClientFinished);
  EXPECT_FALSE(client.Layer->IsHandshaking());
  EXPECT_EQ(client.Hs().SessionInfo.SessionId, std::vector<uint8_t>(32, 0x44));
  // Data goes both ways under the new keys.
  const std::string after = "after the renegotiation";
  client.Layer->WriteData(reinterpret_cast<const uint8_t*>(after.data()), static_cast<int32_t>(after.size()),
                          ckApplicationData);
  ASSERT_NO_THROW(server.Server.Feed(client.TakeOutput()));
  EXPECT_EQ(server.Server.ReadText(), after);
  server.Server.Layer->WriteData(reinterpret_cast<const uint8_t*>(after.data()), static_cast<int32_t>(after.size()),
                                 ckApplicationData);
  ASSERT_NO_THROW(client.Feed(server.Server.TakeOutput()));
  EXPECT_EQ(client.ReadText(), after);
}

// RFC 5746 4.2: at the key-use limit a client whose server did not show secure
// renegotiation (or that did not offer it) refuses to renegotiate: the write that reaches
// the limit raises 124 and no ClientHello goes out.
TEST(ClientHandshake, NoInsecureRenegotiation) {
  TServerKey rsa("leaf_rsa", kaRSA);
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "server without renegotiation_info" : "renegotiation_info not offered");
    TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.Options.UseClientInitiatedRenegotiation = true;
    if (!offered) TTLSClientHelloExtensionsBuilder::SetUseSecureRenegotiation(client.ClientExt, false);
    client.Start();
    TScriptedServer server(spTls12, caECDHE_RSA_AES_128_GCM_SHA256, rsa);
    ASSERT_NO_THROW(client.Feed(server.FirstFlight(client.TakeOutput(), TScECName::x25519)));
    ASSERT_NO_THROW(client.Feed(server.SecondFlight(client.TakeOutput())));
    ASSERT_FALSE(client.Layer->IsHandshaking());
    client.Layer->WriteSequence = server.Server.Layer->ReadSequence = int64_t{1} << 24;
    const std::string ping = "ping";
    const TFailure f = FailureOf([&] {
      client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                              ckApplicationData);
    });
    EXPECT_EQ(f.Code, seRenegotiationDenied);
    // Every later record past the limit is refused the same way.
    const TFailure again = FailureOf([&] {
      client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                              ckApplicationData);
    });
    EXPECT_EQ(again.Code, seRenegotiationDenied);
    server.Server.Hs().Messages.clear();
    ASSERT_NO_THROW(server.Server.Feed(client.TakeOutput()));
    EXPECT_EQ(server.Server.ReadText(), ping + ping);
    EXPECT_TRUE(server.Server.Hs().Messages.empty());
  }
}

// RFC 5246 7.4.4: an anonymous server that asks for a client certificate ends the
// handshake with handshake_failure; its ServerHelloDone goes on to the key exchange.
TEST(ClientHandshake, AnonymousServerAsksNoCertificate) {
  const TBigInteger& p = GetFFDHEPrime(0);
  std::vector<uint8_t> ske;
  AppendVector16(ske, p.GetBytes());
  AppendVector16(ske, GetFFDHEGenerator().GetBytes());
  AppendVector16(ske, GetFFDHEGenerator().ModPow(TBigInteger::CreateFromInt(12345), p).GetBytes());
  for (const bool request : {true, false}) {
    SCOPED_TRACE(request ? "with a CertificateRequest" : "without");
    TClient client(Protocols({spTls12}), {caAnon_AES_128_CBC_SHA256}, "www.example.test");
    client.Start();
    client.TakeOutput();
    std::vector<uint8_t> records = Record(
        22, Handshake(kServerHello,
                      ServerHelloBody(3, 3, ServerRandom(), {}, TCipherSuites::CipherToCode(caAnon_AES_128_CBC_SHA256))));
    Append(records, Record(22, Handshake(kServerKeyExchange, ske)));
    if (request) Append(records, Record(22, Handshake(13, {1, 1, 0, 0, 0, 0})));
    Append(records, Record(22, Handshake(kServerHelloDone, {})));
    const auto o = Deliver(client, records);
    if (request) {
      EXPECT_EQ(o.Code, seUnexpectedPacketType);
      EXPECT_EQ(o.Alerts, (std::vector<std::pair<int, int>>{{2, 40}}));
    } else {
      EXPECT_EQ(o.Code, 0);
      EXPECT_TRUE(client.Hs().HandshakeComplete);  // its Finished went out
    }
  }
}

// RFC 5246 7.4.2, RFC 8422 5.3: a ServerKeyExchange correctly signed by a key of the
// wrong kind for the suite is refused, as the same flight with the right kind passes.
TEST(ClientHandshake, CertificateKeyMustFitTheSuite) {
  TServerKey rsa("leaf_rsa", kaRSA);
  TServerKey ec("leaf_ec", kaEC);
  struct Case {
    const char* what;
    TScSSLCipherAlgorithm suite;
    TServerKey* key;
    bool fits;
  } cases[] = {
      {"ECDHE_RSA, RSA key", caECDHE_RSA_AES_128_GCM_SHA256, &rsa, true},
      {"ECDHE_ECDSA, EC key", caECDHE_ECDSA_AES_128_GCM_SHA256, &ec, true},
      {"ECDHE_RSA, EC key", caECDHE_RSA_AES_128_GCM_SHA256, &ec, false},
      {"ECDHE_ECDSA, RSA key", caECDHE_ECDSA_AES_128_GCM_SHA256, &rsa, false},
      {"DHE_RSA, EC key", caDHE_RSA_AES_128_GCM_SHA256, &ec, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.Start();
    TScriptedServer server(spTls12, c.suite, *c.key);
    const auto o = Deliver(client, server.FirstFlight(client.TakeOutput(), TScECName::x25519));
    if (c.fits) {
      EXPECT_EQ(o.Code, 0);
      EXPECT_TRUE(client.Hs().HandshakeComplete);
    } else {
      EXPECT_EQ(o.Code, seInvalidPublicKeyAlgorithm);
      EXPECT_EQ(o.Alerts, (std::vector<std::pair<int, int>>{{2, 47}}));
    }
  }
}

// RFC 5246 7.4.3: a TLS 1.2 ServerKeyExchange signed with a scheme the ClientHello's
// signature_algorithms did not list is refused; one it listed passes.
TEST(ClientHandshake, ServerKeyExchangeSchemeWasOffered) {
  TServerKey rsa("leaf_rsa", kaRSA);  // the scripted server signs with rsa_pkcs1_sha256
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "rsa_pkcs1_sha256 offered" : "only rsa_pss_rsae_sha256 offered");
    TClient client(Protocols({spTls12}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.ClientExt.Find<TTLSSignatureAlgorithmsExtension>()->SetSchemes(
        {listed ? ssRSA_PKCS1_SHA256 : ssRSA_PSS_RSAE_SHA256});
    client.Start();
    TScriptedServer server(spTls12, caECDHE_RSA_AES_128_GCM_SHA256, rsa);
    const auto o = Deliver(client, server.FirstFlight(client.TakeOutput(), TScECName::x25519));
    if (listed) {
      EXPECT_EQ(o.Code, 0);
      EXPECT_TRUE(client.Hs().HandshakeComplete);
    } else {
      EXPECT_EQ(o.Code, seInvalidSignatureSchemeAlgorithm);
      EXPECT_EQ(o.Alerts, (std::vector<std::pair<int, int>>{{2, 47}}));
    }
  }
}

// RFC 8446 4.4.3: the server's TLS 1.3 CertificateVerify is made with a scheme of the
// ClientHello's signature_algorithms; a scheme the client did not list is refused with
// illegal_parameter, even when the signature itself is sound.
TEST(ClientHandshake, Tls13CertificateVerifySchemeWasOffered) {
  TServerKey rsa("leaf_rsa", kaRSA);
  TServerKey ec("leaf_ec", kaEC);
  struct Case {
    const char* what;
    TServerKey* key;
    uint16_t scheme;
    std::vector<TScSSLSignatureScheme> offered;
    bool listed;
  } cases[] = {
      {"rsa_pss_rsae_sha256 offered", &rsa, 0x0804, {ssRSA_PSS_RSAE_SHA256}, true},
      {"rsa_pss_rsae_sha256, only ECDSA offered", &rsa, 0x0804, {ssECDSA_SECP256r1_SHA256}, false},
      {"rsa_pss_rsae_sha256, only rsa_pss_rsae_sha384 offered", &rsa, 0x0804, {ssRSA_PSS_RSAE_SHA384}, false},
      {"ecdsa_secp256r1_sha256 offered", &ec, 0x0403, {ssRSA_PSS_RSAE_SHA256, ssECDSA_SECP256r1_SHA256}, true},
      {"ecdsa_secp256r1_sha256, only RSA-PSS offered", &ec, 0x0403, {ssRSA_PSS_RSAE_SHA256}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClient client(Protocols({spTls13}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    client.ClientExt.Find<TTLSSignatureAlgorithmsExtension>()->SetSchemes(c.offered);
    client.Start();
    TServer server(spTls13);
    Tls13ServerFlight(client, server, *c.key, c.scheme, caAES_128_GCM_SHA256);
    int32_t code = 0;
    try {
      client.Feed(server.TakeOutput());
    } catch (const EScError& e) {
      code = e.ErrorCode();
    }
    // The server reads the client's answer under the client's handshake keys: its
    // Finished, or the alert.
    std::string received;
    try {
      server.Feed(client.TakeOutput());
    } catch (const EScError& e) {
      if (e.ErrorCode() == seFailureAlert) received = e.Message();
    }
    if (c.listed) {
      EXPECT_EQ(code, 0);
      EXPECT_FALSE(client.Layer->IsHandshaking());
      EXPECT_EQ(received, "");
    } else {
      EXPECT_EQ(code, seInvalidSignatureSchemeAlgorithm);
      EXPECT_NE(received.find("[47]"), std::string::npos) << received;
    }
  }
}

// RFC 8446 4.4.2, 4.2: the extensions of a server's CertificateEntry answer the
// ClientHello's and are status_request or signed_certificate_timestamp; any other ends
// the handshake (unsupported_extension for one not asked for, illegal_parameter for one
// that does not belong there or comes twice, decode_error for a broken block).
TEST(ClientHandshake, Tls13CertificateEntryExtensions) {
  TServerKey rsa("leaf_rsa", kaRSA);
  const std::vector<uint8_t> sct = {0x00, 0x12, 0x00, 0x02, 0x00, 0x00};
  const std::vector<uint8_t> status = {0x00, 0x05, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00};
  struct Case {
    const char* what;
    std::vector<uint8_t> extensions;
    bool offerStatus;
    int32_t code;
    const char* alert;
  } cases[] = {
      {"none", {}, false, 0, ""},
      {"status_request, offered", status, true, 0, ""},
      {"status_request, not offered", status, false, seUnsupportedExtension, "[110]"},
      {"signed_certificate_timestamp, not offered", sct, true, seUnsupportedExtension, "[110]"},
      {"a type this client does not know", {0x12, 0x34, 0x00, 0x00}, false, seUnknownExtensionClass, "[110]"},
      {"server_name, offered in the ClientHello", {0x00, 0x00, 0x00, 0x00}, false, seWrongExtensionData, "[47]"},
      {"status_request twice", [&] {
         std::vector<uint8_t> twice = status;
         Append(twice, status);
         return twice;
       }(),
       true, seWrongExtensionData, "[47]"},
      {"a block cut inside an extension", {0x00, 0x05, 0x00, 0x04, 0x01}, true, seInvalidMessage, "[50]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClient client(Protocols({spTls13}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    if (c.offerStatus) client.ClientExt.FindOrAdd<TTLSCertificateStatusRequestExtension>();
    client.Start();
    TServer server(spTls13);
    Tls13ServerFlight(client, server, rsa, 0x0804, caAES_128_GCM_SHA256, c.extensions);
    int32_t code = 0;
    try {
      client.Feed(server.TakeOutput());
    } catch (const EScError& e) {
      code = e.ErrorCode();
    }
    std::string received;
    try {
      server.Feed(client.TakeOutput());
    } catch (const EScError& e) {
      if (e.ErrorCode() == seFailureAlert) received = e.Message();
    }
    EXPECT_EQ(code, c.code);
    if (*c.alert == 0) {
      EXPECT_EQ(received, "");
      EXPECT_FALSE(client.Layer->IsHandshaking());
    } else {
      EXPECT_NE(received.find(c.alert), std::string::npos) << received;
    }
  }
}

namespace {

// A CertificateRequest body below TLS 1.3: certificate types, the TLS 1.2 signature
// schemes (none: not written), an empty list of CA names, then Trailer.
std::vector<uint8_t> CertificateRequestBody(const std::vector<uint8_t>& types, const std::vector<uint16_t>& schemes,
                                            const std::vector<uint8_t>& trailer = {}) {
  std::vector<uint8_t> b;
  b.push_back(static_cast<uint8_t>(types.size()));
  Append(b, types);
  if (!schemes.empty()) {
    Append16(b, static_cast<uint16_t>(2 * schemes.size()));
    for (uint16_t s : schemes) Append16(b, s);
  }
  Append16(b, 0);
  Append(b, trailer);
  return b;
}

}  // namespace

// RFC 5246 7.4.4, 7.4.6 (RFC 4346 and 2246 7.4.6 alike): a CertificateRequest ends with its
// CA names, and bytes after them are a decode_error. A client whose certificate cannot
// answer the request (its key of a type the request does not list, or, in TLS 1.2, able to
// sign with none of its schemes), or that has none, sends an empty Certificate and no
// CertificateVerify, and the handshake goes on for the server to decide.
TEST(ClientHandshake, CertificateRequestsBelowTls13) {
  TServerKey rsa("leaf_rsa", kaRSA);
  auto clientCert = LoadCert("leaf_rsa");
  clientCert->GetKey().ImportFromDER(ReadFile("leaf_rsa.key"), kaRSA, false);
  const std::vector<uint8_t> both = {1, 64};
  const std::vector<uint16_t> rsaSchemes = {0x0804, 0x0401}, ecdsaSchemes = {0x0403, 0x0503};
  struct Case {
    const char* Name;
    TScSSLProtocol Version;
    bool Certificate;           // the client has one (leaf_rsa)
    std::vector<uint8_t> Body;  // empty: as the server's protocol object writes it
    int32_t Code;               // 0: the handshake completes
    bool Sent;                  // the client's Certificate holds its certificate
  } cases[] = {
      {"TLS 1.2, the server's own request", spTls12, true, {}, 0, true},
      {"TLS 1.2, RSA schemes", spTls12, true, CertificateRequestBody(both, rsaSchemes), 0, true},
      {"TLS 1.2, no certificate", spTls12, false, {}, 0, false},
      {"TLS 1.2, ECDSA schemes alone", spTls12, true, CertificateRequestBody(both, ecdsaSchemes), 0, false},
      {"TLS 1.2, ecdsa_sign alone", spTls12, true, CertificateRequestBody({64}, rsaSchemes), 0, false},
      {"TLS 1.2, a byte after the CA names", spTls12, true, CertificateRequestBody(both, rsaSchemes, {0}),
       seInvalidMessage, false},
      // RFC 5246 7.4.4: supported_signature_algorithms<2..2^16-2>.
      {"TLS 1.2, an empty scheme list", spTls12, true, {2, 1, 64, 0, 0, 0, 0}, seInvalidMessage, false},
      {"TLS 1.2, an odd-length scheme list", spTls12, true, {2, 1, 64, 0, 3, 8, 4, 1, 0, 0}, seInvalidMessage, false},
      {"TLS 1.0, the server's own request", spTls1, true, {}, 0, true},
      {"TLS 1.0, ecdsa_sign alone", spTls1, true, CertificateRequestBody({64}, {}), 0, false},
      {"TLS 1.0, bytes after the CA names", spTls1, true, CertificateRequestBody(both, {}, {1, 2, 3}),
       seInvalidMessage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TClient client(Protocols({spTls1, spTls11, spTls12}), DefaultSuites(), "www.example.test");
    client.Options.TrustServerCertificate = true;
    if (c.Certificate)
      client.Options.OnCertificateRequest = [&](const std::vector<std::vector<uint8_t>>&,
                                                std::vector<TScCertificate*>& list) {
        list.push_back(clientCert.get());
      };
    client.Start();
    TScriptedServer server(c.Version, caECDHE_RSA_AES_128_CBC_SHA, rsa);
    server.RequestCertificate = true;
    server.CertificateRequestBody = c.Body;
    int32_t code = 0;
    try {
      client.Feed(server.FirstFlight(client.TakeOutput(), TScECName::x25519));
    } catch (const EScError& e) {
      code = e.ErrorCode();
    }
    const std::vector<uint8_t> flight = client.TakeOutput();
    EXPECT_EQ(code, c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(Alerts(flight), (std::vector<std::pair<int, int>>{{2, 50}}));  // decode_error
      continue;
    }
    ASSERT_TRUE(Alerts(flight).empty());
    std::vector<uint8_t> second;
    ASSERT_NO_THROW(second = server.SecondFlight(flight));
    EXPECT_TRUE(server.ClientFinished);
    std::vector<uint8_t> kinds;
    for (const auto& m : server.Server.Hs().Messages) kinds.push_back(m.first);
    const std::vector<uint8_t> expected =
        c.Sent ? std::vector<uint8_t>{hkClientHello, hkCertificate, hkClientKeyExchange, hkCertificateVerify, hkFinished}
               : std::vector<uint8_t>{hkClientHello, hkCertificate, hkClientKeyExchange, hkFinished};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(server.ClientCertificates.size(), c.Sent ? 1u : 0u);
    EXPECT_EQ(server.ClientVerified, c.Sent);
    ASSERT_NO_THROW(client.Feed(second));
    EXPECT_FALSE(client.Layer->IsHandshaking());
  }
}

namespace {

// A TLS 1.2 connection with secure renegotiation whose client, at the key-use limit,
// starts a renegotiation (as ClientHandshake.ClientInitiatedRenegotiation does in full).
struct TRenegotiation {
  TServerKey Rsa{"leaf_rsa", kaRSA};
  TClient Client{Protocols({spTls12}), DefaultSuites(), "www.example.test"};
  TScriptedServer Server{spTls12, caECDHE_RSA_AES_128_GCM_SHA256, Rsa};
  // The certificate the session named after the first handshake, and its DER.
  const TScCertificate* FirstCertificate = nullptr;
  std::vector<uint8_t> FirstDer;

  // The first handshake; then the renegotiation's ClientHello goes to the server. Returns
  // what the server sends next: the records of Before (written before its ServerHello),
  // then its first flight (ServerHello to ServerHelloDone).
  std::vector<uint8_t> Start(const std::function<void()>& Before = {}) {
    Client.Options.TrustServerCertificate = true;
    Client.Options.UseClientInitiatedRenegotiation = true;
    Client.Start();
    Server.SessionId.assign(32, 0x33);
    Server.HelloExtensions = {0xff, 0x01, 0x00, 0x01, 0x00};
    Server.Server.ServerExt.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    Client.Feed(Server.FirstFlight(Client.TakeOutput(), TScECName::x25519));
    Client.Feed(Server.SecondFlight(Client.TakeOutput()));
    FirstCertificate = Client.Hs().SessionInfo.ServerCertificate;
    if (FirstCertificate != nullptr) FirstDer = FirstCertificate->GetRawData();
    std::vector<uint8_t> clientVerify;
    for (const auto& m : Server.Server.Hs().Messages)
      if (m.first == hkFinished) clientVerify = m.second;
    const std::vector<uint8_t> serverVerify =
        Server.Server.ServerExt.Find<TTLSRenegotiationIndicationExtension>()->ServerVerifyData;
    Client.Layer->WriteSequence = Server.Server.Layer->ReadSequence = int64_t{1} << 24;
    Write(*Client.Layer, "ping");
    const auto hello = Client.TakeOutput();
    Server.Server.Hs().Messages.clear();
    Server.Server.Hs().Protocol().ClearSecrets();
    Server.ECDH.reset();
    Server.HelloExtensions = {0xff, 0x01, 0x00, 25, 24};
    Append(Server.HelloExtensions, clientVerify);
    Append(Server.HelloExtensions, serverVerify);
    Server.SessionId.assign(32, 0x44);
    Server.ClientFinished = false;
    if (Before) Before();
    std::vector<uint8_t> out = Server.Server.TakeOutput();
    Append(out, Server.FirstFlight(hello, TScECName::x25519));
    Server.Server.ReadText();  // the ping
    return out;
  }
  void ServerWrite(const std::string& text) { Write(*Server.Server.Layer, text); }
  static void Write(TRecordLayer& layer, const std::string& text) {
    layer.WriteData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                    ckApplicationData);
  }
};

}  // namespace

// RFC 5246 6.2.1: records of different types may interleave, so application data may come
// between the records of a renegotiation, under the keys of the session it renews, also
// between two fragments of one handshake message: it reaches the application and the
// renegotiation goes on. A HelloRequest then is ignored
// (7.4.1.1: the client is negotiating). Between the server's change_cipher_spec and its
// Finished nothing may come (7.4.9): there it is an unexpected_message.
TEST(ClientHandshake, ApplicationDataDuringARenegotiation) {
  {
    SCOPED_TRACE("before the server's change_cipher_spec");
    TRenegotiation r;
    std::vector<uint8_t> in;
    ASSERT_NO_THROW(in = r.Start([&] {
      r.Server.Server.Layer->WriteData(Handshake(0, {}), ckHandshake);  // HelloRequest
      r.ServerWrite("early, ");
    }));
    r.ServerWrite("during");
    Append(in, r.Server.Server.TakeOutput());
    ASSERT_NO_THROW(r.Client.Feed(in));
    EXPECT_EQ(r.Client.ReadText(), "early, during");
    const std::vector<uint8_t> flight = r.Client.TakeOutput();
    EXPECT_TRUE(Alerts(flight).empty());
    std::vector<uint8_t> second;
    ASSERT_NO_THROW(second = r.Server.SecondFlight(flight));
    EXPECT_TRUE(r.Server.ClientFinished);
    ASSERT_NO_THROW(r.Client.Feed(second));
    EXPECT_FALSE(r.Client.Layer->IsHandshaking());
  }
  {
    SCOPED_TRACE("between two fragments of a handshake message");
    TRenegotiation r;
    std::vector<uint8_t> in;
    ASSERT_NO_THROW(in = r.Start([&] {
      const std::vector<uint8_t> helloRequest = Handshake(0, {});
      r.Server.Server.Layer->WriteData(std::vector<uint8_t>(helloRequest.begin(), helloRequest.begin() + 2),
                                       ckHandshake);
      r.ServerWrite("inside");
      r.Server.Server.Layer->WriteData(std::vector<uint8_t>(helloRequest.begin() + 2, helloRequest.end()),
                                       ckHandshake);
    }));
    ASSERT_NO_THROW(r.Client.Feed(in));
    EXPECT_EQ(r.Client.ReadText(), "inside");
    const std::vector<uint8_t> flight = r.Client.TakeOutput();
    EXPECT_TRUE(Alerts(flight).empty());
    std::vector<uint8_t> second;
    ASSERT_NO_THROW(second = r.Server.SecondFlight(flight));
    ASSERT_NO_THROW(r.Client.Feed(second));
    EXPECT_FALSE(r.Client.Layer->IsHandshaking());
  }
  {
    SCOPED_TRACE("between the server's change_cipher_spec and Finished");
    TRenegotiation r;
    std::vector<uint8_t> in;
    ASSERT_NO_THROW(in = r.Start());
    ASSERT_NO_THROW(r.Client.Feed(in));
    r.Server.BetweenCcsAndFinished = [&] { r.ServerWrite("late"); };
    const std::vector<uint8_t> second = r.Server.SecondFlight(r.Client.TakeOutput());
    const TOutcome o = Deliver(r.Client, second);
    EXPECT_EQ(o.Code, seErrorHandshakeProcedure);
    EXPECT_EQ(o.Alerts.size(), 1u);  // unexpected_message, under the new keys
    EXPECT_EQ(r.Client.ReadText(), "");
  }
}

// A renegotiation reads the server's Certificate again; the certificate the session named
// before stays valid (the application may hold it) while the session names the new one.
TEST(ClientHandshake, TheServerCertificateOutlivesARenegotiation) {
  TRenegotiation r;
  std::vector<uint8_t> in;
  ASSERT_NO_THROW(in = r.Start());
  ASSERT_NE(r.FirstCertificate, nullptr);
  ASSERT_NO_THROW(r.Client.Feed(in));
  ASSERT_NO_THROW(r.Client.Feed(r.Server.SecondFlight(r.Client.TakeOutput())));
  EXPECT_FALSE(r.Client.Layer->IsHandshaking());
  const TScCertificate* now = r.Client.Hs().SessionInfo.ServerCertificate;
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, r.FirstCertificate);
  EXPECT_EQ(now->GetRawData(), r.FirstDer);
  EXPECT_EQ(r.FirstCertificate->GetRawData(), r.FirstDer);
  EXPECT_EQ(r.FirstCertificate->GetSubject(), now->GetSubject());
}

// A renegotiation must not change whom the connection talks to: a server that shows
// another certificate than in the first handshake (here the same key, another serial
// number) is refused with handshake_failure, and the session still names the first one.
TEST(ClientHandshake, TheServerCertificateMayNotChangeInARenegotiation) {
  TRenegotiation r;
  std::vector<uint8_t> in;
  ASSERT_NO_THROW(in = r.Start([&] {
    std::vector<uint8_t> der = r.Rsa.Cert->GetRawData();
    // Certificate, TBSCertificate, [0] version, then the serial number: its last byte.
    ASSERT_EQ(der[13], 0x02);
    der[15 + der[14] - 1] ^= 0x01;
    r.Rsa.Cert = std::make_unique<TScCertificate>();
    r.Rsa.Cert->SetRawData(der);
  }));
  ASSERT_NE(r.FirstCertificate, nullptr);
  int32_t code = 0;
  std::string text;
  try {
    r.Client.Feed(in);
  } catch (const EScError& e) {
    code = e.ErrorCode();
    text = e.what();
  }
  EXPECT_EQ(code, seRenegotiationDenied);
  EXPECT_NE(text.find("certificate changed"), std::string::npos) << text;
  const std::vector<uint8_t> out = r.Client.TakeOutput();
  EXPECT_EQ(Alerts(out).size(), 1u);  // under the first session's keys
  try {
    r.Server.Server.Feed(out);
    ADD_FAILURE() << "the server got no alert";
  } catch (const EScError& e) {
    EXPECT_NE(std::string(e.what()).find("40"), std::string::npos) << e.what();  // handshake_failure
  }
  EXPECT_EQ(r.Client.Hs().SessionInfo.ServerCertificate, r.FirstCertificate);
  EXPECT_EQ(r.FirstCertificate->GetRawData(), r.FirstDer);
}
