// The server-role pieces against the program's client, in memory: the TLS 1.2
// ServerKeyExchange signed with a scheme the client offered, the client's
// CertificateVerify checked by the server, and session tickets issued, resumed and
// refused (a refused ticket ends in a full handshake).

#include <gtest/gtest.h>

#include <cstring>

#include "Crypto/ScBridge.h"
#include "Crypto/ScFunctions.h"
#include "HandshakeTestRig.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSessionTickets.h"
#include "Tls/ScTLS1HandshakeLayer.h"

using namespace lorimand;
using namespace lorimand::hstest;

namespace {

// A certificate whose key holds the private part (the server's, or the client's own).
struct TKeyPair {
  std::unique_ptr<TScCertificate> Cert;
  TKeyPair(const char* name, TScKeyAlgorithm algorithm) : Cert(LoadCert(name)) {
    Cert->GetKey().ImportFromDER(ReadFile(std::string(name) + ".key"), algorithm, false);
  }
};

std::vector<uint8_t> ServerRandom(uint8_t seed) {
  std::vector<uint8_t> r(32);
  for (size_t i = 0; i < 32; ++i) r[i] = static_cast<uint8_t>(seed + i);
  return r;
}

// A TLS 1.2 server written with the protocol object's server-role operations: full
// ECDHE handshakes, abbreviated handshakes from a ticket, NewSessionTicket.
class TServerRole {
 public:
  TServerRole(TKeyPair& key, TScSSLCipherAlgorithm suite) : Server(spTls12), Key(key), Suite(suite) {
    Server.Hs().OnMessage = [this](THandshakeMessage& m) { OnMessage(m); };
    Server.Hs().OnProcessed = [this](uint8_t kind) {
      if (kind == hkClientKeyExchange) Server.Hs().Protocol().ComputeMasterSecret(PreMaster);
    };
  }

  // Reads the ClientHello and answers it: an abbreviated handshake when the client's
  // ticket opens, otherwise the full first flight.
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& clientHello) {
    Server.Feed(clientHello);
    THandshakeLayer& hs = Server.Hs();
    const auto random = ServerRandom(0x60);
    std::memcpy(hs.Randoms + 32, random.data(), 32);
    const auto* ticket = Server.ServerExt.Find<TTLSSessionTicketExtension>();
    Resumed = ticket != nullptr && !ticket->Ticket.empty() &&
              hs.Protocol().DecryptTicket(ticket->Ticket, hs.SessionInfo, &Refusal);
    // RFC 5077 3.4: the ServerHello names a session_ticket extension when a new ticket follows.
    Server.ClientExt.Clear();
    if (ticket != nullptr && IssueTicket) Server.ClientExt.Add(std::make_unique<TTLSSessionTicketExtension>());
    if (Resumed) {
      hs.ExtendedMasterSecret = hs.SessionInfo.ExtendedMasterSecret;
      hs.Resumed = true;
    } else {
      hs.SessionInfo.CipherAlgorithm = Suite;
      hs.SessionInfo.SessionId.clear();
      hs.ExtendedMasterSecret = Server.ServerExt.Find<TTLSExtendedMasterSecretExtension>() != nullptr;
    }
    if (hs.ExtendedMasterSecret) Server.ClientExt.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());

    auto& hello = Server.Hs().Begin(hkServerHello);
    hello.WriteUInt8(3);
    hello.WriteUInt8(3);
    hello.WriteBytes(random);
    // RFC 5077 3.4: an accepted ticket echoes the client's session id.
    hello.WriteVector8(Resumed ? ClientSessionId : std::vector<uint8_t>());
    hello.WriteUInt16(TCipherSuites::CipherToCode(hs.SessionInfo.CipherAlgorithm));
    hello.WriteUInt8(0);
    Server.ClientExt.WriteExtensions(hello, true, spTls12);
    Server.Hs().Send();

    if (Resumed) {
      SendTicketIfAsked();
      hs.SendChangeCipherSpec();
      hs.SendFinished();
      return Server.TakeOutput();
    }
    std::vector<const TScCertificate*> list = {Key.Cert.get()};
    hs.SendCertificate(&list);
    ECDH = std::make_unique<TScECDHAgreement>(TScECName::x25519);
    std::vector<uint8_t> params = {3};
    Append16(params, TCipherSuites::GroupToCode(static_cast<TScKExNamedGroupType>(static_cast<uint8_t>(TScECName::x25519))));
    const auto point = ECDH->PublicPoint();
    params.push_back(static_cast<uint8_t>(point.size()));
    Append(params, point);
    auto& ske = Server.Hs().Begin(hkServerKeyExchange);
    ske.WriteBytes(params);
    hs.Protocol().WriteServerKeyExchangeSignature(ske, Key.Cert.get(), params);
    const auto body = ske.Body();
    SignatureScheme = static_cast<uint16_t>(body[params.size()] << 8 | body[params.size() + 1]);
    Server.Hs().Send();
    if (RequestCertificate) {
      auto& request = Server.Hs().Begin(hkCertificateRequest);
      hs.Protocol().WriteCertificateRequest(request);
      Server.Hs().Send();
    }
    Server.Hs().Begin(hkServerHelloDone);
    Server.Hs().Send();
    return Server.TakeOutput();
  }

  // Reads the client's flight of a full handshake and answers with the ticket (when the
  // client offered the extension), ChangeCipherSpec and Finished.
  std::vector<uint8_t> SecondFlight(const std::vector<uint8_t>& clientFlight) {
    Server.Feed(clientFlight);
    SendTicketIfAsked();
    Server.Hs().SendChangeCipherSpec();
    Server.Hs().SendFinished();
    return Server.TakeOutput();
  }

  // The client's ChangeCipherSpec and Finished of an abbreviated handshake.
  void LastFlight(const std::vector<uint8_t>& clientFlight) { Server.Feed(clientFlight); }

  TServer Server;
  TKeyPair& Key;
  TScSSLCipherAlgorithm Suite;
  bool RequestCertificate = false;
  bool IssueTicket = true;
  bool Resumed = false;
  TScTicketRefusal Refusal = TScTicketRefusal::trNone;
  bool ClientVerified = false;
  bool ClientFinished = false;
  uint16_t SignatureScheme = 0;
  std::vector<uint8_t> ClientSessionId;
  std::vector<uint8_t> IssuedTicket;

 private:
  void SendTicketIfAsked() {
    if (Server.ClientExt.Find<TTLSSessionTicketExtension>() == nullptr) return;
    auto& m = Server.Hs().Begin(hkNewSessionTicket);
    Server.Hs().Protocol().WriteNewSessionTicket(m, Server.Hs().SessionInfo);
    const auto body = m.Body();  // lifetime (4), ticket length (2), ticket
    IssuedTicket.assign(body.begin() + 6, body.end());
    Server.Hs().Send();
  }

  void OnMessage(THandshakeMessage& m) {
    THandshakeLayer& hs = Server.Hs();
    switch (m.Kind) {
      case hkClientHello: {
        m.ReadUInt16();
        const auto random = m.ReadBytes(32);
        std::memcpy(hs.Randoms, random.data(), 32);
        ClientSessionId = m.ReadBytes(m.ReadUInt8());
        m.ReadBytes(m.ReadUInt16());
        m.ReadBytes(m.ReadUInt8());
        Server.ServerExt.Clear();
        Server.ServerExt.ReadExtensions(m, true);
        break;
      }
      case hkClientKeyExchange:
        PreMaster = ECDH->Agree(m.ReadBytes(m.ReadUInt8()));
        break;
      case hkCertificate: {
        std::vector<std::unique_ptr<TScCertificate>> list;
        hs.Protocol().ReadCertificateList(m, list);
        if (!list.empty()) hs.PeerCertificate = std::move(list.front());
        break;
      }
      case hkCertificateVerify:
        hs.Protocol().ReadCertificateVerify(m, hs.PeerCertificate.get());
        ClientVerified = true;
        break;
      case hkFinished:
        hs.Protocol().VerifyFinished(m.Bytes(), m.Start, m.Stop - m.Start);
        ClientFinished = true;
        hs.SetHandshaking(false);
        break;
      default:
        break;
    }
  }

  std::unique_ptr<TScECDHAgreement> ECDH;
  std::vector<uint8_t> PreMaster;
};

// The client of these tests: TLS 1.2, its default extensions, the session_ticket
// extension, and (when given) a session to resume with its ticket.
struct TTicketClient : TClient {
  explicit TTicketClient(const TScSSLSessionInfo* resume = nullptr, std::vector<uint8_t> ticket = {})
      : TClient(Protocols({spTls12}), DefaultSuites(), "www.example.test") {
    Options.TrustServerCertificate = true;
    ClientExt.FindOrAdd<TTLSSessionTicketExtension>()->Ticket = std::move(ticket);
    if (resume != nullptr) {
      Session = *resume;
      Session.SetResumable(true);
      Options.SessionInfo = &Session;
      Options.CipherAlgorithms = {Session.CipherAlgorithm};
    }
  }
  TScSSLSessionInfo Session;
};

// Application data both ways proves the two sides hold the same keys.
void ExpectDataBothWays(TClient& client, TServer& server) {
  const std::string ping = "ping from the client";
  client.Layer->WriteData(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()),
                          ckApplicationData);
  server.Feed(client.TakeOutput());
  EXPECT_EQ(server.ReadText(), ping);
  const std::string pong = "pong from the server";
  server.Layer->WriteData(reinterpret_cast<const uint8_t*>(pong.data()), static_cast<int32_t>(pong.size()),
                          ckApplicationData);
  client.Feed(server.TakeOutput());
  EXPECT_EQ(client.ReadText(), pong);
}

// The records before the first change_cipher_spec (those in plaintext).
std::vector<uint8_t> BeforeChangeCipherSpec(const std::vector<uint8_t>& records) {
  size_t p = 0;
  while (p + 5 <= records.size() && records[p] != 20) p += 5 + static_cast<size_t>(records[p + 3] << 8 | records[p + 4]);
  return std::vector<uint8_t>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(std::min(p, records.size())));
}

// One full handshake; returns the client's session afterwards.
TScSSLSessionInfo FullHandshake(TTicketClient& client, TServerRole& server) {
  client.Start();
  const auto first = server.Answer(client.TakeOutput());
  EXPECT_FALSE(server.Resumed);
  EXPECT_NO_THROW(client.Feed(first));
  const auto second = server.SecondFlight(client.TakeOutput());
  EXPECT_TRUE(server.ClientFinished);
  EXPECT_NO_THROW(client.Feed(second));
  EXPECT_FALSE(client.Layer->IsHandshaking());
  ExpectDataBothWays(client, server.Server);
  return client.Hs().SessionInfo;
}

}  // namespace

// The ServerKeyExchange carries the first scheme of the client's list that fits the
// server's key and does not hash with SHA-1, and the client accepts the signature.
TEST(ServerRole, SignatureSchemeFromClientList) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  TKeyPair ec("leaf_ec", kaEC);
  struct Case {
    const char* Name;
    TKeyPair* Key;
    TScSSLCipherAlgorithm Suite;
    std::vector<TScSSLSignatureScheme> Offered;  // empty: no signature_algorithms extension
    uint16_t Expected;
  } cases[] = {
      {"RSA, the default list", &rsa, caECDHE_RSA_AES_128_GCM_SHA256, DefaultSignatureSchemes(), 0x0401},
      {"RSA, PSS first", &rsa, caECDHE_RSA_AES_128_GCM_SHA256,
       {ssRSA_PSS_RSAE_SHA384, ssRSA_PKCS1_SHA256}, 0x0805},
      {"RSA, SHA-1 and RSASSA-PSS key schemes passed over", &rsa, caECDHE_RSA_AES_256_GCM_SHA384,
       {ssRSA_PKCS1_SHA1, ssRSA_PSS_PSS_SHA256, ssECDSA_SECP256r1_SHA256, ssRSA_PKCS1_SHA512}, 0x0601},
      {"ECDSA, SHA-1 passed over", &ec, caECDHE_ECDSA_AES_128_GCM_SHA256,
       {ssECDSA_SHA1, ssRSA_PKCS1_SHA256, ssECDSA_SECP384r1_SHA384}, 0x0503},
      {"ECDSA, the default list", &ec, caECDHE_ECDSA_AES_256_GCM_SHA384, DefaultSignatureSchemes(), 0x0403},
      {"RSA without the extension", &rsa, caECDHE_RSA_AES_128_GCM_SHA256, {}, 0x0401},
      {"ECDSA without the extension", &ec, caECDHE_ECDSA_AES_128_GCM_SHA256, {}, 0x0403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTicketClient client;
    if (c.Offered.empty())
      client.ClientExt.Remove<TTLSSignatureAlgorithmsExtension>();
    else
      client.ClientExt.FindOrAdd<TTLSSignatureAlgorithmsExtension>()->SetSchemes(c.Offered);
    TServerRole server(*c.Key, c.Suite);
    FullHandshake(client, server);
    EXPECT_EQ(server.SignatureScheme, c.Expected);
  }
}

// A client whose list holds no scheme the server's key can sign with gets
// handshake_failure; the server stops with the code of the mismatch.
TEST(ServerRole, NoUsableSignatureScheme) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  TKeyPair ec("leaf_ec", kaEC);
  struct Case {
    const char* Name;
    TKeyPair* Key;
    TScSSLCipherAlgorithm Suite;
    std::vector<TScSSLSignatureScheme> Offered;
  } cases[] = {
      {"RSA key, ECDSA schemes only", &rsa, caECDHE_RSA_AES_128_GCM_SHA256,
       {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}},
      {"RSA key, SHA-1 only", &rsa, caECDHE_RSA_AES_128_GCM_SHA256, {ssRSA_PKCS1_SHA1}},
      {"RSA key, RSASSA-PSS key schemes only", &rsa, caECDHE_RSA_AES_128_GCM_SHA256, {ssRSA_PSS_PSS_SHA256}},
      {"ECDSA key, RSA and Ed25519 only", &ec, caECDHE_ECDSA_AES_128_GCM_SHA256,
       {ssRSA_PKCS1_SHA256, ssEd25519, ssECDSA_SHA1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTicketClient client;
    client.ClientExt.FindOrAdd<TTLSSignatureAlgorithmsExtension>()->SetSchemes(c.Offered);
    client.Start();
    TServerRole server(*c.Key, c.Suite);
    const TFailure f = FailureOf([&] { server.Answer(client.TakeOutput()); });
    EXPECT_EQ(f.Code, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
    const auto sent = server.Server.TakeOutput();
    ASSERT_FALSE(Alerts(sent).empty());
    EXPECT_EQ(Alerts(sent).back(), (std::pair<int, int>{2, 40}));
    // The client reads the alert as the end of the handshake.
    EXPECT_EQ(FailureOf([&] { client.Feed(sent); }).Code, seFailureAlert);
  }
}

// A server certificate whose key cannot sign is refused before anything is signed.
TEST(ServerRole, KeyThatCannotSign) {
  TTls12HandshakeProtocol server(true);
  auto publicOnly = LoadCert("leaf_rsa");
  THandshakeMessage m;
  m.Init(hkServerKeyExchange);
  int alert = -1;
  const TScAlertFunc record = [&alert](uint8_t a) { alert = a; };
  const auto schemes = DefaultSignatureSchemes();
  std::vector<uint8_t> r(32, 1);
  try {
    server.WriteServerKeyExchangeSignature(m, &publicOnly->GetKey(), r, r, r, false, &schemes, record);
    ADD_FAILURE() << "signed with a public key";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCannotSignData);
  }
  EXPECT_EQ(alert, TLSAlertUnsupportedCertificate);
  try {
    server.WriteServerKeyExchangeSignature(m, nullptr, r, r, r, false, &schemes, record);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seServerCertificateNotSpecified);
  }
}

namespace {

// A readable CertificateVerify with the scheme code and the signature.
struct TVerifyMessage {
  std::vector<uint8_t> Buffer;
  THandshakeMessage Msg;
  TVerifyMessage(uint16_t code, const std::vector<uint8_t>& signature) {
    std::vector<uint8_t> body;
    Append16(body, code);
    AppendVector16(body, signature);
    Buffer = TMessageBytes::Framed(15, body);
    Msg = THandshakeMessage::CreateFromBuffer(Buffer, 0);
  }
};

}  // namespace

// The client's certificate and CertificateVerify are accepted by the server in a whole
// handshake, RSA and ECDSA.
TEST(ServerRole, ClientCertificateVerify) {
  TKeyPair server("leaf_rsa", kaRSA);
  for (const auto& [name, algorithm] : {std::pair{"leaf_rsa", kaRSA}, std::pair{"leaf_ec", kaEC}}) {
    SCOPED_TRACE(name);
    TKeyPair clientKey(name, algorithm);
    TTicketClient client;
    std::vector<std::vector<uint8_t>> issuers;
    client.Options.OnCertificateRequest = [&](const std::vector<std::vector<uint8_t>>& acceptable,
                                              std::vector<TScCertificate*>& list) {
      issuers = acceptable;
      list.push_back(clientKey.Cert.get());
    };
    TServerRole role(server, caECDHE_RSA_AES_128_GCM_SHA256);
    role.RequestCertificate = true;
    // The CertificateRequest names the CAs the server accepts (RFC 5246 7.4.4).
    auto ca = LoadCert("root");
    role.Server.Options.CACertificate = ca.get();
    FullHandshake(client, role);
    EXPECT_TRUE(role.ClientVerified);
    ASSERT_EQ(issuers.size(), 1u);
    EXPECT_EQ(issuers[0], ca->GetSubjectName().Encode());
  }
}

// The server's checks of a CertificateVerify scheme and signature, with their alerts.
TEST(ServerRole, CertificateVerifyRefusals) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  auto peer = LoadCert("leaf_rsa");
  const std::vector<uint8_t> transcript(300, 0x42);
  const auto good = TScSignatureSchemes::Sign(rsa.Cert->GetKey(), ssRSA_PSS_RSAE_SHA256, transcript);
  const auto sha1 = TScSignatureSchemes::Sign(rsa.Cert->GetKey(), ssRSA_PKCS1_SHA1, transcript);
  auto flipped = good;
  flipped[7] ^= 0x20;
  struct Case {
    const char* Name;
    uint16_t Code;
    std::vector<uint8_t> Signature;
    TScErrorCode Error;
    int Alert;
  } cases[] = {
      {"good", 0x0804, good, seSuccess, -1},
      {"unknown scheme", 0x0101, good, seInvalidSignatureSchemeAlgorithm, TLSAlertDecryptError},
      {"ECDSA scheme under an RSA key", 0x0403, good, seCertificateNotCorrespondToRequiredSignatureAlgorithms,
       TLSAlertDecryptError},
      {"RSASSA-PSS key scheme under an rsaEncryption key", 0x0809, good,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms, TLSAlertDecryptError},
      {"SHA-1, even when the signature is right", 0x0201, sha1,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms, TLSAlertInsufficientSecurity},
      {"empty signature", 0x0804, {}, seInvalidMessage, TLSAlertDecodeError},
      {"wrong signature", 0x0804, flipped, seHashVerificationNotCorrespond, TLSAlertDecryptError},
      {"other hash named", 0x0805, good, seHashVerificationNotCorrespond, TLSAlertDecryptError},
  };
  TTls12HandshakeProtocol server(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVerifyMessage m(c.Code, c.Signature);
    int alert = -1;
    const TScAlertFunc record = [&alert](uint8_t a) { alert = a; };
    const TFailure f = FailureOf([&] { server.ReadCertificateVerify(m.Msg, &peer->GetKey(), transcript, false, record); });
    EXPECT_EQ(f.Code, c.Error);
    EXPECT_EQ(alert, c.Alert);
  }
  // A signature length beyond the message, and a message cut inside the scheme.
  for (const auto& body : {std::vector<uint8_t>{0x08, 0x04, 0x01, 0x00, 0xAA}, std::vector<uint8_t>{0x08}}) {
    const auto buffer = TMessageBytes::Framed(15, body);
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(buffer, 0);
    int alert = -1;
    const TFailure f = FailureOf([&] {
      server.ReadCertificateVerify(m, &peer->GetKey(), transcript, false, [&alert](uint8_t a) { alert = a; });
    });
    EXPECT_EQ(f.Code, seInvalidMessage);
    EXPECT_EQ(alert, TLSAlertDecodeError);
  }
  TVerifyMessage m(0x0804, good);
  EXPECT_EQ(FailureOf([&] { server.ReadCertificateVerify(m.Msg, nullptr, transcript); }).Code,
            sePeerCertificateNotReceived);
}

// A ticket from a full handshake resumes the session in an abbreviated handshake: no
// certificate, no key exchange, the same master secret, and a fresh ticket.
TEST(ServerRole, TicketResumesSession) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  TTicketClient first;
  TServerRole role1(rsa, caECDHE_RSA_AES_256_GCM_SHA384);
  const TScSSLSessionInfo session = FullHandshake(first, role1);
  ASSERT_EQ(session.Tickets.Count(), 1);
  const auto ticket = session.Tickets.Tickets(0).Ticket;
  EXPECT_EQ(ticket, role1.IssuedTicket);
  EXPECT_EQ(ticket.size(), static_cast<size_t>(ScSessionTicketLength));
  EXPECT_EQ(session.Tickets.Tickets(0).Lifetime, 600u);
  ASSERT_EQ(session.MasterSecret.size(), 48u);
  EXPECT_TRUE(session.ExtendedMasterSecret);

  TTicketClient second(&session, ticket);
  TServerRole role2(rsa, caECDHE_RSA_AES_256_GCM_SHA384);
  second.Start();
  const auto answer = role2.Answer(second.TakeOutput());
  ASSERT_TRUE(role2.Resumed) << static_cast<int>(role2.Refusal);
  EXPECT_EQ(role2.Server.Hs().SessionInfo.MasterSecret, session.MasterSecret);
  EXPECT_EQ(role2.Server.Hs().SessionInfo.CipherAlgorithm, caECDHE_RSA_AES_256_GCM_SHA384);
  const auto kinds = HandshakeMessages(BeforeChangeCipherSpec(answer));
  ASSERT_EQ(kinds.size(), 2u);  // ServerHello and NewSessionTicket; Finished is protected
  EXPECT_EQ(kinds[0].first, 2);
  EXPECT_EQ(kinds[1].first, 4);
  ASSERT_NO_THROW(second.Feed(answer));
  role2.LastFlight(second.TakeOutput());
  EXPECT_TRUE(role2.ClientFinished);
  EXPECT_FALSE(second.Layer->IsHandshaking());
  ExpectDataBothWays(second, role2.Server);
  // RFC 5077 3.3: the renewed ticket takes the place of the one the session resumed with.
  ASSERT_EQ(second.Hs().SessionInfo.Tickets.Count(), 1);
  EXPECT_EQ(second.Hs().SessionInfo.Tickets.Tickets(0).Ticket, role2.IssuedTicket);
  EXPECT_NE(role2.IssuedTicket, ticket);
}

// Tickets that do not open lead to a full handshake that the client completes: forged,
// cut, from an unknown key, expired, or of another protocol version.
TEST(ServerRole, RefusedTicketFallsBackToFullHandshake) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  TTicketClient first;
  TServerRole role1(rsa, caECDHE_RSA_AES_128_GCM_SHA256);
  const TScSSLSessionInfo session = FullHandshake(first, role1);
  ASSERT_EQ(session.Tickets.Count(), 1);
  const auto ticket = session.Tickets.Tickets(0).Ticket;

  const int64_t now = GetUnixTime();
  auto sealed = [&](int64_t created, TScSSLProtocol protocol) {
    TScTicketContent content;
    content.CreationTime = static_cast<uint32_t>(created);
    content.Protocol = protocol;
    content.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
    content.ExtendedMasterSecret = true;
    content.MasterSecret = session.MasterSecret;
    return TScSessionTickets::Seal(content, TScSessionTicketKeys::Global().GetCurrentKey(now));
  };
  auto forged = ticket;
  forged[100] ^= 0x80;
  auto renamed = ticket;
  renamed[0] ^= 0x01;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Ticket;
    TScTicketRefusal Expected;
  } cases[] = {
      {"forged", forged, TScTicketRefusal::trBadMAC},
      {"truncated", std::vector<uint8_t>(ticket.begin(), ticket.begin() + 100), TScTicketRefusal::trLength},
      {"unknown key", renamed, TScTicketRefusal::trUnknownKey},
      {"expired", sealed(now - 601, spTls12), TScTicketRefusal::trExpired},
      {"TLS 1.1 session", sealed(now, spTls11), TScTicketRefusal::trBadContent},
      {"still good", sealed(now - 30, spTls12), TScTicketRefusal::trNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTicketClient client(&session, c.Ticket);
    TServerRole role(rsa, caECDHE_RSA_AES_128_GCM_SHA256);
    client.Start();
    const auto answer = role.Answer(client.TakeOutput());
    EXPECT_EQ(role.Refusal, c.Expected);
    EXPECT_EQ(role.Resumed, c.Expected == TScTicketRefusal::trNone);
    if (role.Resumed) {
      ASSERT_NO_THROW(client.Feed(answer));
      role.LastFlight(client.TakeOutput());
    } else {
      // The full first flight: the client learns that the ticket was not taken.
      ASSERT_NO_THROW(client.Feed(answer));
      const auto second = role.SecondFlight(client.TakeOutput());
      ASSERT_NO_THROW(client.Feed(second));
      EXPECT_NE(client.Hs().SessionInfo.MasterSecret, session.MasterSecret);
    }
    EXPECT_TRUE(role.ClientFinished);
    EXPECT_FALSE(client.Layer->IsHandshaking());
    ExpectDataBothWays(client, role.Server);
  }
}

// The application's ticket events take the place of the process-wide keys.
TEST(ServerRole, TicketKeyEvents) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  const TScSessionTicketKey own = TScSessionTicketKey::Generate(GetUnixTime());
  int asked = 0, looked = 0;
  auto useOwnKey = [&](TServerRole& role) {
    role.Server.Options.OnGetTicketKey = [&](TScSessionTicketKey& key) {
      ++asked;
      key = own;
    };
    role.Server.Options.OnFindTicketKey = [&](std::span<const uint8_t> name, TScSessionTicketKey& key) {
      ++looked;
      if (!std::equal(name.begin(), name.end(), own.KeyName.begin(), own.KeyName.end())) return false;
      key = own;
      return true;
    };
  };
  TTicketClient first;
  TServerRole role1(rsa, caECDHE_RSA_AES_128_GCM_SHA256);
  useOwnKey(role1);
  const TScSSLSessionInfo session = FullHandshake(first, role1);
  ASSERT_EQ(session.Tickets.Count(), 1);
  const auto ticket = session.Tickets.Tickets(0).Ticket;
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(std::equal(own.KeyName.begin(), own.KeyName.end(), ticket.begin()));

  // The same ticket under the process-wide keys is unknown; with the event it resumes.
  {
    TTicketClient client(&session, ticket);
    TServerRole role(rsa, caECDHE_RSA_AES_128_GCM_SHA256);
    client.Start();
    role.Answer(client.TakeOutput());
    EXPECT_EQ(role.Refusal, TScTicketRefusal::trUnknownKey);
  }
  TTicketClient client(&session, ticket);
  TServerRole role(rsa, caECDHE_RSA_AES_128_GCM_SHA256);
  useOwnKey(role);
  role.IssueTicket = false;
  client.Start();
  const auto answer = role.Answer(client.TakeOutput());
  EXPECT_TRUE(role.Resumed);
  EXPECT_EQ(looked, 1);
  ASSERT_NO_THROW(client.Feed(answer));
  role.LastFlight(client.TakeOutput());
  EXPECT_TRUE(role.ClientFinished);
  ExpectDataBothWays(client, role.Server);
}
