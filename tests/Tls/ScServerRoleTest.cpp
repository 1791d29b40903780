// The server-role pieces against the program's client, in memory: the TLS 1.2
// ServerKeyExchange signed with a scheme the client offered, the client's
// CertificateVerify checked by the server, and session tickets issued, resumed and
// refused (a refused ticket ends in a full handshake). And the TLS 1.3 CertificateVerify
// of a server on a loopback socket, against `openssl s_client -sigalgs`.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "Crypto/ScBridge.h"
#include "Crypto/ScFunctions.h"
#include "HandshakeTestRig.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSessionTickets.h"
#include "Tls/ScTLS13HandshakeLayer.h"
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

// RFC 8446 9.2: a TLS 1.3 ClientHello without signature_algorithms leaves a server
// nothing to sign its CertificateVerify with: missing_extension, not a default scheme.
TEST(ServerRole, Tls13CertificateVerifyNeedsTheClientList) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  TServer server(spTls13);
  server.Hs().SessionInfo.CipherAlgorithm = caAES_128_GCM_SHA256;
  server.ServerExt.Clear();  // the client's extensions: none
  const TFailure f = FailureOf([&] { server.Hs().SendCertificateVerify(rsa.Cert.get()); });
  EXPECT_EQ(f.Code, seMissingExtension);
  const auto sent = server.TakeOutput();
  ASSERT_FALSE(Alerts(sent).empty());
  EXPECT_EQ(Alerts(sent).back(), (std::pair<int, int>{2, 109}));
  EXPECT_TRUE(HandshakeMessages(sent).empty());
}

// A TLS 1.3 CertificateVerify after a Certificate that held none names the peer's
// missing certificate (the server reads the client's), with handshake_failure.
TEST(ServerRole, Tls13CertificateVerifyWithoutCertificate) {
  TServer server(spTls13);
  server.Hs().SessionInfo.CipherAlgorithm = caAES_128_GCM_SHA256;
  const auto buffer = TMessageBytes::Framed(15, {0x08, 0x04, 0x00, 0x01, 0xAA});
  THandshakeMessage m = THandshakeMessage::CreateFromBuffer(buffer, 0);
  const TFailure f = FailureOf([&] { server.Hs().Protocol().ReadCertificateVerify(m, nullptr); });
  EXPECT_EQ(f.Code, sePeerCertificateNotReceived) << f.Message;
  const auto sent = server.TakeOutput();
  ASSERT_FALSE(Alerts(sent).empty());
  EXPECT_EQ(Alerts(sent).back(), (std::pair<int, int>{2, 40}));
}

#ifndef _WIN32
namespace {

// A TLS 1.3 server written with the server-role operations of the handshake layer and
// its protocol object (x25519, TLS_AES_128_GCM_SHA256), on a loopback socket: the
// ClientHello's extensions go where the server role reads the client's offer, and the
// CertificateVerify is the protocol object's own.
class TSocketServer13 {
 public:
  explicit TSocketServer13(TKeyPair& key) : Server(spTls13), Key(key) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 1) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    Port = ntohs(address.sin_port);
    Server.Hs().SessionInfo.CipherAlgorithm = caAES_128_GCM_SHA256;
    Server.Hs().OnMessage = [this](THandshakeMessage& m) { OnMessage(m); };
  }
  ~TSocketServer13() {
    if (FConnection >= 0) ::close(FConnection);
    ::close(FListener);
  }
  TSocketServer13(const TSocketServer13&) = delete;
  TSocketServer13& operator=(const TSocketServer13&) = delete;

  // One connection: the handshake, then Text as application data. What went wrong on
  // this side ends up in Error (the alert, if any, went to the client first).
  void Serve(const std::string& Text) {
    pollfd p{FListener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) throw std::runtime_error("no connection came");
    FConnection = ::accept(FListener, nullptr, nullptr);
    timeval timeout{10, 0};
    ::setsockopt(FConnection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    try {
      while (!Hello && ReadSome()) {
      }
      if (!Hello) throw std::runtime_error("no ClientHello");
      SendFlight();
      while (!ClientFinished && ReadSome()) {
      }
      if (!ClientFinished) throw std::runtime_error("no client Finished");
      Server.Layer->WriteData(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int32_t>(Text.size()),
                              ckApplicationData);
    } catch (const EScError& e) {
      Error = e.ErrorCode();
      ErrorText = e.what();
    } catch (const std::exception& e) {
      Error = -1;
      ErrorText = e.what();
    }
    SendOutput();
    ::shutdown(FConnection, SHUT_WR);
    while (ReadSomeQuietly()) {
    }
    // Closed here, so that the client ends whatever happened.
    ::close(FConnection);
    FConnection = -1;
  }

  TServer Server;
  TKeyPair& Key;
  int Port = 0;
  bool Hello = false;
  bool ClientFinished = false;
  uint16_t SignatureScheme = 0;
  bool RequestCertificate = false;
  int ClientCertificates = -1;  // -1: no Certificate came
  bool ClientVerified = false;
  uint16_t ClientScheme = 0;
  int32_t Error = 0;
  std::string ErrorText;

 private:
  bool ReadSome() {
    uint8_t buffer[16384];
    const ssize_t n = ::recv(FConnection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    Server.Feed(std::vector<uint8_t>(buffer, buffer + n));
    return true;
  }
  bool ReadSomeQuietly() {
    try {
      return ReadSome();
    } catch (const std::exception&) {
      return false;  // the client's close_notify or alert
    }
  }
  void SendOutput() {
    const std::vector<uint8_t> out = Server.TakeOutput();
    for (size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::send(FConnection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  void OnMessage(THandshakeMessage& m) {
    THandshakeLayer& hs = Server.Hs();
    if (m.Kind == hkClientHello) {
      m.ReadUInt16();
      const auto random = m.ReadBytes(32);
      std::memcpy(hs.Randoms, random.data(), 32);
      SessionId = m.ReadBytes(m.ReadUInt8());
      m.ReadBytes(m.ReadUInt16());
      m.ReadBytes(m.ReadUInt8());
      Server.ServerExt.Clear();
      Server.ServerExt.ReadExtensions(m, true);
      const auto body = m.Body();
      const TClientHelloParts parts = ParseClientHello(std::vector<uint8_t>(body.begin(), body.end()));
      if (const auto* shares = parts.Find(0x0033)) {
        for (size_t p = 2; p + 4 <= shares->size();) {
          const size_t len = static_cast<size_t>((*shares)[p + 2] << 8 | (*shares)[p + 3]);
          if ((*shares)[p] == 0 && (*shares)[p + 1] == 0x1d)
            ClientShare.assign(shares->begin() + static_cast<std::ptrdiff_t>(p + 4),
                               shares->begin() + static_cast<std::ptrdiff_t>(p + 4 + len));
          p += 4 + len;
        }
      }
      Hello = true;
    } else if (m.Kind == hkCertificate) {
      std::vector<std::unique_ptr<TScCertificate>> list;
      hs.Protocol().ReadCertificateList(m, list);
      ClientCertificates = static_cast<int>(list.size());
      if (!list.empty()) hs.PeerCertificate = std::move(list.front());
    } else if (m.Kind == hkCertificateVerify) {
      const auto body = m.Body();
      ClientScheme = static_cast<uint16_t>(body[0] << 8 | body[1]);
      hs.Protocol().ReadCertificateVerify(m, hs.PeerCertificate.get());
      ClientVerified = true;
    } else if (m.Kind == hkFinished) {
      hs.Protocol().VerifyFinished(m.Bytes(), m.Start, m.Stop - m.Start);
      ClientFinished = true;
    }
  }

  // ServerHello, the compatibility change_cipher_spec, EncryptedExtensions, Certificate,
  // CertificateVerify and Finished, under the keys of RFC 8446 7.
  void SendFlight() {
    THandshakeLayer& hs = Server.Hs();
    if (ClientShare.empty()) throw std::runtime_error("no x25519 key share");
    TScECDHAgreement share(TScECName::x25519);
    std::vector<uint8_t> ext = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33};
    std::vector<uint8_t> ks = {0x00, 0x1d};
    AppendVector16(ks, share.PublicPoint());
    AppendVector16(ext, ks);
    auto& sh = Server.Hs().Begin(hkServerHello);
    sh.WriteUInt8(3);
    sh.WriteUInt8(3);
    sh.WriteBytes(ServerRandom(0x70));
    sh.WriteVector8(SessionId);
    sh.WriteUInt16(TCipherSuites::CipherToCode(caAES_128_GCM_SHA256));
    sh.WriteUInt8(0);
    sh.WriteVector16(ext);
    Server.Hs().Send();
    hs.SendChangeCipherSpec();
    hs.Protocol().InitEarlySecret({});
    hs.Protocol().SetSharedSecret(share.Agree(ClientShare));
    hs.ActivateKeys(kdBoth);
    Server.Hs().Begin(hkEncryptedExtensions).WriteUInt16(0);
    Server.Hs().Send();
    if (RequestCertificate) {
      hs.Protocol().WriteCertificateRequest(Server.Hs().Begin(hkCertificateRequest));
      Server.Hs().Send();
    }
    std::vector<const TScCertificate*> list = {Key.Cert.get()};
    hs.SendCertificate(&list);
    const size_t before = hs.Protocol().GetTranscript().size();
    hs.SendCertificateVerify(Key.Cert.get());
    const auto transcript = hs.Protocol().GetTranscript();
    SignatureScheme = static_cast<uint16_t>(transcript[before + 4] << 8 | transcript[before + 5]);
    hs.SendFinished();
    hs.Protocol().DeriveApplicationSecrets();
    hs.ActivateKeys(kdWrite);
    SendOutput();
    // The client's Finished comes under its handshake keys; its application data after it.
    Server.Hs().OnProcessed = [this](uint8_t kind) {
      if (kind != hkFinished) return;
      Server.Hs().ActivateKeys(kdRead);
      Server.Hs().SetHandshaking(false);
    };
  }

  int FListener = -1;
  int FConnection = -1;
  std::vector<uint8_t> SessionId;
  std::vector<uint8_t> ClientShare;
};

// `openssl s_client` run against a server on Port; returns all it printed.
std::string RunSClient(int Port, const std::string& Options, std::function<void()> Serve) {
  const std::string command = "cd " + hstest::DataPath("") + " && openssl s_client -connect 127.0.0.1:" +
                              std::to_string(Port) + " -tls1_3 -groups X25519 -noservername -ign_eof " + Options +
                              " </dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start openssl s_client");
  try {
    Serve();
  } catch (...) {
    ::pclose(pipe);
    throw;
  }
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace

// RFC 8446 4.4.3, 4.2.3: the server's CertificateVerify takes the first scheme of the
// client's signature_algorithms that its key can sign with (an ECDSA one only on the
// key's curve); `openssl s_client -sigalgs` refuses any other and names the one it got.
// A list the key fits nothing of ends the handshake with handshake_failure.
TEST(ServerRole, Tls13CertificateVerifyFollowsTheClientList) {
  TKeyPair rsa("leaf_rsa", kaRSA);
  TKeyPair p384("leaf_p384", kaEC);
  TKeyPair p256("leaf_ec", kaEC);
  struct Case {
    const char* Sigalgs;
    TKeyPair* Key;
    uint16_t Expected;  // 0: no scheme fits
    const char* Printed;
  } cases[] = {
      {"rsa_pss_rsae_sha384", &rsa, 0x0805, "Peer signing digest: SHA384\nPeer signature type: RSA-PSS"},
      {"ecdsa_secp256r1_sha256:rsa_pss_rsae_sha512:rsa_pss_rsae_sha256", &rsa, 0x0806,
       "Peer signing digest: SHA512\nPeer signature type: RSA-PSS"},
      {"ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384", &p384, 0x0503,
       "Peer signing digest: SHA384\nPeer signature type: ECDSA"},
      {"ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256", &p256, 0x0403,
       "Peer signing digest: SHA256\nPeer signature type: ECDSA"},
      {"ecdsa_secp256r1_sha256", &rsa, 0, "alert handshake failure"},
      {"rsa_pss_rsae_sha256:ecdsa_secp256r1_sha256", &p384, 0, "alert handshake failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sigalgs);
    TSocketServer13 server(*c.Key);
    const std::string text = "lorimand server role";
    const std::string printed =
        RunSClient(server.Port, std::string("-sigalgs ") + c.Sigalgs, [&] { server.Serve(text); });
    EXPECT_NE(printed.find(c.Printed), std::string::npos) << printed;
    if (c.Expected != 0) {
      EXPECT_EQ(server.Error, 0) << server.ErrorText;
      EXPECT_EQ(server.SignatureScheme, c.Expected);
      EXPECT_TRUE(server.ClientFinished);
      EXPECT_NE(printed.find(text), std::string::npos) << printed;
    } else {
      EXPECT_EQ(server.Error, seCertificateNotCorrespondToRequiredSignatureAlgorithms) << server.ErrorText;
      EXPECT_FALSE(server.ClientFinished);
    }
  }
}

// RFC 8446 4.3.2, 4.4.2, 4.4.3: a TLS 1.3 server asks for the client's certificate in
// the handshake with an empty context and its signature_algorithms; `openssl s_client
// -cert` answers with a Certificate that echoes the context and a CertificateVerify of a
// scheme from the list (the P-384 one for its P-384 key), which the server checks.
TEST(ServerRole, Tls13CertificateRequestAnsweredByOpenssl) {
  TKeyPair server("leaf_rsa", kaRSA);
  const struct {
    const char* Options;
    int Certificates;
    uint16_t Scheme;  // 0: no CertificateVerify
  } cases[] = {
      {"-cert leaf_p384.der -certform DER -key leaf_p384.key -keyform DER", 1, 0x0503},
      {"-cert leaf_rsa.der -certform DER -key leaf_rsa.key -keyform DER -client_sigalgs rsa_pss_rsae_sha512", 1,
       0x0806},
      {"", 0, 0},  // no certificate: an empty Certificate and no CertificateVerify
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options);
    TSocketServer13 role(server);
    role.RequestCertificate = true;
    const std::string text = "lorimand server role, client asked";
    const std::string printed = RunSClient(role.Port, c.Options, [&] { role.Serve(text); });
    EXPECT_EQ(role.Error, 0) << role.ErrorText << "\n" << printed;
    EXPECT_EQ(role.ClientCertificates, c.Certificates);
    EXPECT_EQ(role.ClientVerified, c.Scheme != 0);
    EXPECT_EQ(role.ClientScheme, c.Scheme);
    EXPECT_TRUE(role.ClientFinished);
    EXPECT_NE(printed.find(text), std::string::npos) << printed;
  }
}
#endif
