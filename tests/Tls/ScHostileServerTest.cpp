// The client against hostile servers (tests/Tls/hostile_server.py, one connection
// each): endless certificate chains, megabytes of copies of one certificate, a junk
// message of 16 MB and an ordinary `openssl s_server` with 5 000 chain certificates.
// Each handshake ends with the error of the limit it meets, never with a success. The
// client is set up as the certificate checker sets it up, with a handler that accepts
// every chain, so that only the limits stand between the server and a success. How long
// each case takes and how much memory it needs is measured in bench/TlsHostileBench.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "HandshakeTestUtil.h"
#include "HostileServer.h"
#include "Tls/ScClientHandshakeLayer.h"
#include "Tls/ScLayers.h"
#include "Tls/ScSSLClient.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSecureSocket.h"
#include "Tls/ScTLS13HandshakeLayer.h"

namespace lorimand {
namespace {

using tlstest::PrepareAsChecker;
using tlstest::THostileServer;

// A server whose own checks (the alert a scripted server expects the client to
// answer with) fail the test that ran it.
class TCheckedServer : public THostileServer {
 public:
  using THostileServer::THostileServer;
  ~TCheckedServer() override {
    for (const std::string& fault : Faults()) ADD_FAILURE() << fault;
  }
};

// The server of a case, or null with the reason (under Wine the servers come from
// hostile_server.py; without them the test is skipped there, and fails elsewhere).
std::unique_ptr<THostileServer> StartServer(const char* Name, std::string& Why) {
  try {
    return std::make_unique<TCheckedServer>(Name);
  } catch (const std::exception& e) {
    Why = e.what();
    return nullptr;
  }
}
#ifdef _WIN32
#define LORIMAND_NO_HOSTILE_SERVER(why) GTEST_SKIP() << (why)
#else
#define LORIMAND_NO_HOSTILE_SERVER(why) FAIL() << (why)
#endif

struct THostileCase {
  const char* Server;
  TScErrorCode Code;
  const char* Text;  // part of the message
};

TEST(TlsHostileServer, EveryCaseEndsWithTheErrorOfItsLimit) {
  const THostileCase cases[] = {
      // Refused on the message header, before the body is held.
      {"chain56k", seInvalidMessageLength, "of 16744003 bytes; at most 262144 are accepted"},
      {"chain56k-reverse", seInvalidMessageLength, "of 16744003 bytes"},
      {"copies16m", seInvalidMessageLength, "handshake message type 11"},
      {"junk16m", seInvalidMessageLength, "handshake message type 2 of 16777212 bytes"},
      {"openssl-chain5000", seInvalidMessageLength, "handshake message type 11"},
      // Within the length limit: the count and the depth limits.
      {"count33", seCertificateNotValid, "the peer sent more than 32 certificates"},
      {"depth20", seCertificateNotValid, "the chain is longer than 16 certificates"},
  };
  for (const THostileCase& c : cases) {
    SCOPED_TRACE(c.Server);
    std::string why;
    std::unique_ptr<THostileServer> server = StartServer(c.Server, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    TScSSLClient client;
    PrepareAsChecker(client, server->Port(), 5);
    client.Connect();
    try {
      client.SetSecure(true);
      ADD_FAILURE() << "the handshake must not succeed";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the limit's error: " << e.what();
    }
    EXPECT_FALSE(client.IsSecure());
    client.Disconnect();
  }
}

// Scripted servers (hostile_server.py, scripted_tls.py) that do what the RFCs allow but
// ordinary servers never do, or break one rule. Each handshake ends as the RFCs say, and
// always within the time-out.
struct TScriptedCase {
  const char* Server;
  TScErrorCode Code;  // seSuccess: the handshake completes
  const char* Text;   // part of the error message, or the data the server sends afterwards
  int Timeout;        // seconds
};

// What the server sends after the handshake, up to Length bytes (the scripted servers
// are slow: they compute in plain Python).
std::string ReadText(TScSSLClient& client, size_t Length, int seconds) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (text.size() < Length && std::chrono::steady_clock::now() < until) {
    if (!client.WaitForData(200)) continue;
    uint8_t buffer[256];
    const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return text;
}

// The scripted server of a case started, and the client prepared for it as the checker
// would, naming "localhost"; null with the reason when the server cannot start.
std::unique_ptr<THostileServer> StartScripted(const char* Name, TScSSLClient& client, int Timeout, std::string& Why) {
  std::unique_ptr<THostileServer> server = StartServer(Name, Why);
  if (!server) return nullptr;
  PrepareAsChecker(client, server->Port(), Timeout);
  client.SecurityOptions().ServerName = "localhost";
  return server;
}

// Connects the client and runs its handshake: Code seSuccess expects it to complete, any
// other code that error with Text in its message; either way within the time-out.
void ExpectHandshakeEnd(TScSSLClient& client, TScErrorCode Code, const char* Text, int Timeout) {
  const auto start = std::chrono::steady_clock::now();
  client.Connect();
  try {
    client.SetSecure(true);
    if (Code != seSuccess) ADD_FAILURE() << "the handshake must not succeed";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), Code) << e.what();
    EXPECT_NE(std::string(e.what()).find(Text), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not the expected error: " << e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, Timeout + 2.0);
  EXPECT_EQ(client.IsSecure(), Code == seSuccess);
}

// Each case against its scripted server: the handshake ends as the case says; one that
// completes has the server's certificate, and then reads the text the server sends.
void ExpectScriptedCases(std::span<const TScriptedCase> cases) {
  for (const TScriptedCase& c : cases) {
    SCOPED_TRACE(c.Server);
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(c.Server, client, c.Timeout, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    ExpectHandshakeEnd(client, c.Code, c.Text, c.Timeout);
    if (c.Code == seSuccess) {
      const TScSSLSessionInfo* session = client.SessionInfo();
      ASSERT_NE(session, nullptr);
      ASSERT_NE(session->ServerCertificate, nullptr);
      EXPECT_EQ(session->ServerCertificate->GetSubject(), "localhost");
      if (*c.Text != 0) {
        EXPECT_EQ(ReadText(client, std::strlen(c.Text), 20), c.Text);
      }
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

TEST(TlsHostileServer, ScriptedServersEndAsTheRfcsSay) {
  const TScriptedCase cases[] = {
      // RFC 5246 6.2.1, RFC 8446 5.1: any handshake message may span records.
      {"sh13-1byte", seSuccess, "done", 10},
      {"hrr-1byte", seSuccess, "done", 10},
      {"hrr-20k", seSuccess, "done", 10},
      // RFC 8446 4.2: an extension the client never offered ends the handshake; the
      // 20 KB message was reassembled to find it.
      {"sh13-20k", seUnknownExtensionClass, "30583", 10},
      // RFC 8446 4.2: signature_algorithms belongs to the ClientHello and the
      // CertificateRequest; in EncryptedExtensions it ends the handshake with
      // illegal_parameter (the server checks that alert).
      {"ee13-sigalgs", seWrongExtensionData, "TTLSSignatureAlgorithmsExtension in EncryptedExtensions", 10},
      // RFC 8446 4.1.4: key_share is optional in a HelloRetryRequest.
      {"hrr-cookie", seSuccess, "done", 10},
      // RFC 5246 7.4.1.1: ignored during the handshake, declined with no_renegotiation after it.
      {"hello-requests", seSuccess, "no_renegotiation x2", 10},
      // TLS 1.3 has none: ignored before the version is known, refused after.
      {"hello-request-13", seUnexpectedPacketType, "unexpected packet type", 10},
      // RFC 8446 6 and RFC 5246 7.2.2: an unknown level, or an always-fatal description
      // at warning level, ends the handshake.
      {"alert-level3", seFailureAlert, "[100]", 10},
      {"alert-warning-40", seFailureAlert, "[40]", 10},
      // A verified Finished is the result, whatever follows it.
      {"after-finished", seSuccess, "", 10},
      {"finished-reset", seSuccess, "", 10},
      // RFC 5246 7.2.1, RFC 8446 6.1: the peer's close_notify ends the handshake at once,
      // not at the time-out, though the peer keeps the connection open.
      {"close12-handshake", seConnectionClosed, "close_notify during the handshake", 3},
      {"close13-handshake", seConnectionClosed, "close_notify during the handshake", 3},
      // A trickling hello still ends at the time-out.
      {"trickle-sh", seTimeoutSession, "Timeout expired", 1},
  };
  ExpectScriptedCases(cases);
}

// What may come between the fragments of a handshake message. RFC 8446 5.1: in TLS 1.3
// nothing, not even an alert the client would otherwise ignore. RFC 5246 6.2.1: below
// TLS 1.3 record types interleave, so a warning is ignored and the message completes, and
// a close_notify closes as it does anywhere; a change_cipher_spec there, which would change
// the keys in the middle of a message, is refused. The scripted server checks the alert
// the client answers with, and sends "done" after a completed handshake.
TEST(TlsHostileServer, RecordsBetweenFragments) {
  const TScriptedCase cases[] = {
      {"frag12-warning", seSuccess, "done", 10},
      {"frag12-close", seConnectionClosed, "close_notify during the handshake", 10},
      {"frag12-ccs", seUnexpectedPacketType, "unexpected packet type", 10},
      {"frag13-canceled", seUnexpectedPacketType, "unexpected packet type", 10},
  };
  ExpectScriptedCases(cases);
}

TScSSLSessionInfo ScriptedSession();

// RFC 8446 4.1.2: the ClientHello after a HelloRetryRequest is the first one but for the
// key shares, the cookie, the PSK and the padding. The scripted servers of these cases
// compare the two byte for byte and refuse any other change with illegal_parameter (as
// servers that check do); a PSK offered first is left out the second time.
TEST(TlsHostileServer, TheSecondClientHelloRepeatsTheFirst) {
  const struct {
    const char* Server;
    bool Resume;
    const char* Text;
  } cases[] = {
      {"hrr2-ffdhe", false, "done"},   // a key share for ffdhe2048
      {"hrr2-cookie", false, "done"},  // a cookie alone
      {"hrr2-psk", true, "full, age ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(c.Server, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    const TScSSLSessionInfo saved = ScriptedSession();
    if (c.Resume) client.AssignSession(&saved);
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    if (client.IsSecure()) {
      EXPECT_EQ(ReadText(client, std::strlen(c.Text), 20), c.Text);
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// RFC 6066 3: one host_name, the current one. The same client connects three times to a
// server that answers with the names its ClientHello carried: another ServerName replaces
// the first, and an address sends none.
TEST(TlsHostileServer, AClientUsedAgainNamesOnlyTheCurrentHost) {
  std::string why;
  TScSSLClient client;
  std::unique_ptr<THostileServer> server = StartScripted("sni-names", client, 10, why);
  if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
  const struct {
    const char* ServerName;
    const char* Sent;
  } steps[] = {{"first.example", "first.example"}, {"second.example", "second.example"}, {"127.0.0.1", "none"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ServerName);
    client.SecurityOptions().ServerName = step.ServerName;
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    if (client.IsSecure()) {
      EXPECT_EQ(ReadText(client, 64, 3), step.Sent);
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// The saved TLS 1.2 session that the scripted ticket servers know (hostile_server.py
// TICKET12_*): its master secret and the ticket it was saved with.
TScSSLSessionInfo ScriptedTls12Session() {
  TScSSLSessionInfo s;
  s.Protocol = spTls12;
  s.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
  for (uint8_t i = 0; i < 48; ++i) s.MasterSecret.push_back(i);
  auto ticket = std::make_unique<TScNewSessionTicket>();
  const std::string name = "lorimand scripted tls12 ticket, first";
  ticket->Ticket.assign(name.begin(), name.end());
  ticket->Lifetime = 600;
  ticket->ReceiveTime = static_cast<uint32_t>(std::time(nullptr)) - 5;
  s.Tickets.Add(std::move(ticket));
  return s;
}

// RFC 5077 3.3: a server that resumes a session from its ticket may renew the ticket; the
// renewed one replaces it, and the session saved after that connection resumes from the
// renewed ticket alone (the second server resumes only that one, and names what it got).
TEST(TlsHostileServer, ARenewedTls12TicketReplacesTheOldOne) {
  const std::string renewed = "lorimand scripted tls12 ticket, renewed";
  TScSSLSessionInfo saved = ScriptedTls12Session();
  for (const char* name : {"ticket12-renew", "ticket12-renewed"}) {
    SCOPED_TRACE(name);
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(name, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    client.AssignSession(&saved);
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    if (!client.IsSecure()) continue;
    EXPECT_EQ(ReadText(client, 64, 5), "resumed");
    const TScSSLSessionInfo* session = client.SessionInfo();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->Tickets.Count(), 1);
    EXPECT_EQ(std::string(session->Tickets.Tickets(0).Ticket.begin(), session->Tickets.Tickets(0).Ticket.end()),
              renewed);
    EXPECT_EQ(session->MasterSecret, saved.MasterSecret);
    saved = *session;
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// RFC 8446 4.6.2: with post_handshake_auth offered, the client answers each
// post-handshake CertificateRequest with a Certificate that carries the request's context
// (no certificate here) and a Finished keyed with its application traffic secret over
// the handshake's transcript and the request (4.4); the server checks both and counts
// the certificates of each answer. Without the extension offered, a request is an
// unexpected_message.
TEST(TlsHostileServer, PostHandshakeCertificateRequests) {
  {
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted("pha", client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    client.ClientHelloExtensions().FindOrAdd<TTLSPostHandshakeAuthExtension>();
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    if (client.IsSecure()) {
      EXPECT_EQ(ReadText(client, 64, 10), "certificates [0, 0]");
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
  {
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted("pha-unoffered", client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    // The reader refuses the request and ends the connection; the next read reports why,
    // as the error of the alert it sent, with its code.
    try {
      const std::string text = ReadText(client, 64, 3);
      uint8_t buffer[16];
      const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
      ADD_FAILURE() << "the request was not refused; read \"" << text << "\", then " << n;
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), seUnexpectedPacketType) << e.what();
      EXPECT_NE(std::string(e.what()).find(ScErrorText(seUnexpectedPacketType)), std::string::npos) << e.what();
    } catch (const ELorimandError& e) {
      ADD_FAILURE() << "the error lost its class and code: " << e.ClassName() << ", " << e.what();
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// The client's certificate and key, from a storage as the program hands them over.
void UseClientCertificate(TScSSLClient& client, TScMemoryStorage& storage, const char* name) {
  std::unique_ptr<TScCertificate> certificate = hstest::LoadCert(name);
  const TScKeyAlgorithm algorithm = std::strncmp(name, "leaf_rsa", 8) == 0 ? kaRSA : kaEC;
  certificate->GetKey().ImportFromDER(hstest::ReadFile(std::string(name) + ".key"), algorithm, false);
  certificate->SetName("client");
  storage.GetCertificates().Add(std::move(certificate));
  client.SetStorage(&storage);
  client.SetCertName("client");
}

// The next read of a connection that the peer's alert ended raises that alert's error.
void ExpectReadEndsWithAlert(TScSSLClient& client, const char* Alert) {
  try {
    const std::string text = ReadText(client, 64, 5);
    uint8_t buffer[16];
    const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
    ADD_FAILURE() << "no alert; read \"" << text << "\", then " << n;
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seFailureAlert) << e.what();
    EXPECT_NE(std::string(e.what()).find(Alert), std::string::npos) << e.what();
  }
}

// A CertificateRequest in the handshake (RFC 8446 4.3.2, 4.4.3). `openssl s_server
// -Verify 1` takes the client's CertificateVerify with the scheme of the key's curve
// (RFC 8446 4.2.3: the TLS 1.3 ECDSA schemes name their curve) and says in its
// application data which of the client's messages it took. A client with no certificate
// that can answer the request (none at all, or none whose key fits the request's
// schemes) sends an empty Certificate and no CertificateVerify (RFC 8446 4.4.2.4, RFC
// 5246 7.4.6): a server that takes the certificate as optional (-verify 1) goes on, one
// that requires it (-Verify 1) ends the connection with its alert, certificate_required
// in TLS 1.3 (after the client's last flight) and handshake_failure in TLS 1.2. A
// request in the handshake with a context (which only post-handshake requests carry)
// ends it with illegal_parameter, which the scripted server checks.
TEST(TlsHostileServer, CertificateRequestsOfTheHandshake) {
  const char* signed13 = "openssl took Certificate, CertificateVerify, Finished\n";
  const char* empty13 = "openssl took Certificate, Finished\n";
  const char* empty12 = "openssl took Certificate, ClientKeyExchange, Finished\n";
  const struct {
    const char* Server;
    const char* Certificate;  // null: none configured
    TScErrorCode Code;
    const char* Text;  // part of the handshake's error
    const char* Took;  // what the server says it took, or null
    const char* Alert;  // the alert that ends the connection after the handshake, or null
  } cases[] = {
      {"openssl-verify-p384", "leaf_p384", seSuccess, "", signed13, nullptr},
      {"openssl-verify-p521", "leaf_p521", seSuccess, "", signed13, nullptr},
      {"openssl-verify-ec", "leaf_ec", seSuccess, "", signed13, nullptr},
      {"openssl-verify-rsa", "leaf_rsa", seSuccess, "", signed13, nullptr},
      {"openssl-optional13", nullptr, seSuccess, "", empty13, nullptr},
      {"openssl-optional13-pss256", "leaf_p384", seSuccess, "", empty13, nullptr},
      {"openssl-optional12", nullptr, seSuccess, "", empty12, nullptr},
      {"openssl-optional12-pss256", "leaf_p384", seSuccess, "", empty12, nullptr},
      {"openssl-required13", nullptr, seSuccess, "", nullptr, "[116]"},
      {"openssl-verify-pss256", "leaf_p384", seSuccess, "", nullptr, "[116]"},
      {"openssl-required12", nullptr, seFailureAlert, "[40]", nullptr, nullptr},
      {"certreq13-p256only", "leaf_p384", seSuccess, "", "certificates 0", nullptr},
      {"certreq13-context", "leaf_rsa", seInvalidMessage, "a CertificateRequest of the handshake with a certificate_request_context",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Server) + ", " + (c.Certificate ? c.Certificate : "no certificate"));
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(c.Server, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    TScMemoryStorage storage;
    if (c.Certificate != nullptr) UseClientCertificate(client, storage, c.Certificate);
    ExpectHandshakeEnd(client, c.Code, c.Text, 10);
    if (c.Code == seSuccess && client.IsSecure()) {
      if (c.Took != nullptr) {
        EXPECT_EQ(ReadText(client, std::strlen(c.Took), 15), c.Took);
      }
      if (c.Alert != nullptr) ExpectReadEndsWithAlert(client, c.Alert);
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// RFC 8449 4: a record_size_limit of 64 from a TLS 1.3 server bounds the client's records
// to 64 bytes of TLSInnerPlaintext, the content type byte included (63 bytes of data);
// the server's own records are not bound by it (its 1000-byte record arrives). The
// scripted server checks the echo of that record and names the longest it got.
TEST(TlsHostileServer, Tls13RecordSizeLimitCountsTheContentType) {
  std::string why;
  TScSSLClient client;
  std::unique_ptr<THostileServer> server = StartScripted("rsl13", client, 10, why);
  if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
  client.ClientHelloExtensions().FindOrAdd<TTLSRecordSizeLimitExtension>();
  ExpectHandshakeEnd(client, seSuccess, "", 10);
  if (!client.IsSecure()) return;
  std::string data;
  try {
    data = ReadText(client, 1000, 10);
  } catch (const EScError& e) {
    FAIL() << "the server's record was refused: " << e.what();
  }
  ASSERT_EQ(data.size(), 1000u);
  EXPECT_EQ(client.WriteBuffer(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size())),
            1000);
  const std::string expected = "echo ok, largest record 64";
  EXPECT_EQ(ReadText(client, expected.size(), 10), expected);
  EXPECT_NO_THROW(client.Disconnect());
}

// RFC 8449 4: once the server answered record_size_limit, a protected record of more
// plaintext than the client offered is a record_overflow; in TLS 1.3 the content type and
// the padding count (the default offer, 2^14, leaves 2^14 - 1 bytes of data). The
// scripted server sends a record at the limit, then one a byte over it.
TEST(TlsHostileServer, RecordsOverTheOfferedRecordSizeLimitAreRefused) {
  const struct {
    const char* Server;
    int32_t Limit;  // 0: the default offer
    size_t Fits;    // the data of the record at the limit
  } cases[] = {
      {"rsl13-over", 0, 16383},
      {"rsl13-over-1000", 1000, 999},
      {"rsl12-over", 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Server) + " " + std::to_string(c.Limit));
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(c.Server, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    auto* offer = client.ClientHelloExtensions().FindOrAdd<TTLSRecordSizeLimitExtension>();
    if (c.Limit > 0) offer->SetLimit(c.Limit);
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    if (!client.IsSecure()) continue;
    std::string data;
    try {
      data = ReadText(client, c.Fits, 10);
    } catch (const EScError& e) {
      ADD_FAILURE() << "the record at the limit was refused: " << e.what();
      continue;
    }
    EXPECT_EQ(data.size(), c.Fits);
    EXPECT_EQ(client.WriteBuffer(reinterpret_cast<const uint8_t*>("next"), 4), 4);
    try {
      const std::string more = ReadText(client, 1, 3);
      uint8_t buffer[16];
      const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
      ADD_FAILURE() << "the record over the limit was taken: " << more.size() << " bytes, then " << n;
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidMessageLength) << e.what();
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// The same against `openssl s_server`, which asks for a certificate after the handshake
// (after its two tickets) and checks the answer: the client's certificate from its
// storage, a CertificateVerify over the handshake's transcript and the request, and the
// Finished. The server names in its application data what it took without an alert.
// The CertificateVerify takes a scheme of the request's signature_algorithms (RFC 8446
// 4.4.3): the second server accepts rsa_pss_rsae_sha384 alone, which no P-384 key fits.
TEST(TlsHostileServer, OpenSSLChecksThePostHandshakeAnswer) {
  const struct {
    const char* Server;
    const char* Certificate;
    bool Fits;  // the request's schemes hold one for the key
  } cases[] = {
      {"openssl-pha", "leaf_rsa", true},
      {"openssl-pha-sha384", "leaf_rsa", true},
      // RFC 8446 4.2.3: ecdsa_secp384r1_sha384 for a P-384 key, whatever comes first.
      {"openssl-pha-p384", "leaf_p384", true},
      // Nothing the key can sign with.
      {"openssl-pha-sha384-p384", "leaf_p384", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Server) + ", " + c.Certificate);
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(c.Server, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    TScMemoryStorage storage;
    UseClientCertificate(client, storage, c.Certificate);
    client.ClientHelloExtensions().FindOrAdd<TTLSPostHandshakeAuthExtension>();
    ExpectHandshakeEnd(client, seSuccess, "", 10);
    if (!client.IsSecure()) continue;
    // Without a key that fits, an empty Certificate and no CertificateVerify (RFC 8446
    // 4.4.2.4); this server takes the certificate as optional.
    const std::string expected = c.Fits ? "openssl took Certificate, CertificateVerify, Finished\n"
                                        : "openssl took Certificate, Finished\n";
    EXPECT_EQ(ReadText(client, expected.size(), 15), expected);
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// RFC 8446 4.6.3: openssl's KeyUpdate with update_requested is answered with the
// client's own, after which each side reads the other under its next traffic keys: the
// server's line after the update, and the client's "ping" with openssl's reply to it.
TEST(TlsHostileServer, OpenSSLKeyUpdateIsAnsweredAndBothSidesGoOn) {
  std::string why;
  TScSSLClient client;
  std::unique_ptr<THostileServer> server = StartScripted("openssl-keyupdate", client, 10, why);
  if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
  client.SetProtocols(ProtocolBit(spTls13));
  ExpectHandshakeEnd(client, seSuccess, "", 10);
  if (!client.IsSecure()) return;
  EXPECT_EQ(ReadText(client, 23, 15), "openssl took KeyUpdate\n");
  EXPECT_EQ(client.WriteBuffer(reinterpret_cast<const uint8_t*>("ping\n"), 5), 5);
  EXPECT_EQ(ReadText(client, 18, 15), "openssl read ping\n");
  EXPECT_NO_THROW(client.Disconnect());
}

// Whether Needle occurs anywhere in Haystack.
bool HoldsBytes(const std::vector<uint8_t>& Haystack, const std::vector<uint8_t>& Needle) {
  return !Needle.empty() && std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) != Haystack.end();
}

// RFC 8446 4.6.2, 4.4.4: after a handshake that offered post_handshake_auth the client keeps
// for the server's later certificate requests the handshake's transcript and its
// application traffic secret. On a connection that resumed a session, the protocol's
// state then holds neither the resumption secret it resumed nor the PSK made of it: both
// are searched in its master secret and in the whole transcript buffer (whose bytes past
// the transcript must be wiped), after the handshake and again after the server's two
// requests, which are still answered (the scripted server checks each Finished).
TEST(TlsHostileServer, AResumedConnectionOfferingPostHandshakeAuthKeepsNoOldSecret) {
  std::string why;
  TScSSLClient client;
  std::unique_ptr<THostileServer> server = StartScripted("psk13-pha", client, 10, why);
  if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
  const TScSSLSessionInfo saved = ScriptedSession();
  client.AssignSession(&saved);
  client.ClientHelloExtensions().FindOrAdd<TTLSPostHandshakeAuthExtension>();
  client.Connect();
  ASSERT_NE(client.SecureSocket(), nullptr);
  THandshakeLayer* layer = nullptr;
  client.SecureSocket()->SetHandshakeLayerClass([&layer](TRecordLayer& r, TScSecurityOptions& o) {
    std::unique_ptr<THandshakeLayer> made = TClientHandshakeLayer::Class()(r, o);
    layer = made.get();
    return made;
  });
  ASSERT_NO_THROW(client.SetSecure(true));
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(client.SessionInfo()->ServerCertificate, nullptr) << "the session was resumed";
  const std::vector<uint8_t> resumed = saved.MasterSecret;
  const std::vector<uint8_t> psk =
      TTls13HandshakeProtocol(caAES_128_GCM_SHA256).ResumptionPSK(resumed, saved.Tickets.Tickets(0).Nonce);
  const auto expectNoOldSecret = [&](const char* when) {
    SCOPED_TRACE(when);
    THandshakeProtocolService& protocol = layer->Protocol();
    EXPECT_TRUE(protocol.MasterSecret.empty());
    for (const std::vector<uint8_t>* secret : {&resumed, &psk}) {
      EXPECT_FALSE(HoldsBytes(protocol.MasterSecret, *secret));
      EXPECT_FALSE(HoldsBytes(protocol.Transcript, *secret));
    }
    const auto rest = protocol.Transcript.begin() + std::min<size_t>(protocol.Transcript.size(),
                                                                     static_cast<size_t>(protocol.TranscriptLength));
    EXPECT_TRUE(std::all_of(rest, protocol.Transcript.end(), [](uint8_t b) { return b == 0; }));
  };
  expectNoOldSecret("after the handshake");
  EXPECT_EQ(ReadText(client, 30, 20), "resumed, certificates [0, 0]");
  expectNoOldSecret("after two requests");
  EXPECT_NO_THROW(client.Disconnect());
}

// The saved TLS 1.3 session that the scripted resumption servers know
// (scripted_tls.PSK_*): its resumption secret, and its ticket received 5 s ago.
TScSSLSessionInfo ScriptedSession() {
  TScSSLSessionInfo s;
  s.Protocol = spTls13;
  s.CipherAlgorithm = caAES_128_GCM_SHA256;
  for (uint8_t i = 0; i < 32; ++i) s.MasterSecret.push_back(i);
  auto ticket = std::make_unique<TScNewSessionTicket>();
  const std::string name = "lorimand scripted ticket";
  ticket->Ticket.assign(name.begin(), name.end());
  ticket->Nonce = {0, 1};
  ticket->Lifetime = 600;
  ticket->AgeAdd = 0x01020304;
  ticket->ReceiveTime = static_cast<uint32_t>(std::time(nullptr)) - 5;
  s.Tickets.Add(std::move(ticket));
  return s;
}

// Scripted servers that check the saved session's offer (its one ticket with the age it
// has, the binder, RFC 8446 4.2.11) and then resume it with or without (EC)DHE, select
// an identity that was never offered, or ask for another key share first. The server
// says in its application data what it saw.
TEST(TlsHostileServer, ScriptedServersResumeASavedSession) {
  struct TResumeCase {
    const char* Server;
    TScErrorCode Code;
    const char* Text;
    bool Resumed;
  } cases[] = {
      {"psk13-dhe", seSuccess, "psk_dhe_ke, age ok", true},
      {"psk13-ke", seSuccess, "psk_ke, age ok", true},
      // Only identity 0 was offered (illegal_parameter).
      {"psk13-identity1", seWrongExtensionData, "Wrong extension data", false},
      // The ClientHello after a HelloRetryRequest offers no PSK: a full handshake.
      {"psk13-hrr", seSuccess, "full, age ok", false},
  };
  for (const TResumeCase& c : cases) {
    SCOPED_TRACE(c.Server);
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(c.Server, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    const TScSSLSessionInfo saved = ScriptedSession();
    client.AssignSession(&saved);
    ExpectHandshakeEnd(client, c.Code, c.Text, 10);
    if (c.Code == seSuccess) {
      const TScSSLSessionInfo* session = client.SessionInfo();
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(ReadText(client, std::strlen(c.Text), 20), c.Text);
      EXPECT_EQ(session->ServerCertificate == nullptr, c.Resumed);
      // A resumed session keeps its secret until a ticket of this connection comes (these
      // servers send none); a refused one is gone.
      EXPECT_EQ(session->MasterSecret == saved.MasterSecret, c.Resumed);
      EXPECT_EQ(session->Tickets.Count(), c.Resumed ? 1 : 0);
    }
    EXPECT_NO_THROW(client.Disconnect());
  }
}

// RFC 8446 2.2, 4.3.2: a server that resumes with a PSK is authenticated by it and sends
// no Certificate, CertificateVerify or CertificateRequest; the first of them ends the
// handshake with unexpected_message, before any certificate is looked at.
TEST(TlsHostileServer, AResumingServerShowsNoCertificate) {
  for (const char* name : {"psk13-certificate", "psk13-request"}) {
    SCOPED_TRACE(name);
    std::string why;
    TScSSLClient client;
    std::unique_ptr<THostileServer> server = StartScripted(name, client, 10, why);
    if (!server) LORIMAND_NO_HOSTILE_SERVER(why);
    int validations = 0;
    client.OnServerCertificateValidation = [&validations](TScSSLClient*, TScCertificate*,
                                                          const std::vector<TScCertificate*>&,
                                                          TScCertificateStatusBits& errors) {
      ++validations;
      errors = 0;
    };
    const TScSSLSessionInfo saved = ScriptedSession();
    client.AssignSession(&saved);
    ExpectHandshakeEnd(client, seUnexpectedPacketType, "unexpected packet type", 10);
    EXPECT_EQ(validations, 0);
    EXPECT_NO_THROW(client.Disconnect());
  }
}

}  // namespace
}  // namespace lorimand
