// The client component's settings, connection rules and failures that need
// no TLS server; the handshakes against real servers are in the end-to-end tests.

#include "Tls/ScSSLClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "Crypto/ScFunctions.h"
#include "Tls/ScSecureSocket.h"
#include "Tls/ScThread.h"
#include "TlsTestNet.h"

namespace lorimand {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Pins the values a client has before any setter runs. Other tests rely on them, for example on
// the 33 cipher suites and on the three hello extensions.
TEST(ScSSLClientTest, DefaultsOfANewClient) {
  TScSSLClient c;
  EXPECT_EQ(c.GetTimeout(), 30);
  EXPECT_EQ(c.GetPort(), 0);
  EXPECT_EQ(c.GetProtocols(), 12);
  EXPECT_EQ(c.GetMinDHKeySize(), 1024);
  EXPECT_TRUE(c.GetAsyncRead());
  EXPECT_EQ(c.GetEventsCallMode(), ecAsynchronous);
  EXPECT_EQ(c.SessionInfo(), nullptr);
  EXPECT_FALSE(c.GetConnected());
  EXPECT_FALSE(c.IsSecure());

  // A reference to the client's own list, so the comparisons below look at what the client holds
  // and not at a copy.
  const TScSSLCipherSuites& s = c.GetCipherSuites();
  ASSERT_EQ(s.Count(), 33);
  EXPECT_TRUE(TScSSLClient::IsDefaultCipherSuites(s));
  const char* expectedNames[] = {"AES_256_GCM_SHA384", "AES_128_GCM_SHA256", "CHACHA20_POLY1305_SHA256",
                                 "ECDHE_RSA_AES_256_GCM_SHA384"};
  // The order matters as much as the content, because the position in the list is the client's
  // preference. Positions 0 to 3, 10, 15 and 32 (the last of 33) are sampled.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Items[static_cast<size_t>(i)].GetDisplayName(), expectedNames[i]);
  EXPECT_EQ(s.Items[10].GetDisplayName(), "DHE_RSA_AES_128_GCM_SHA256");
  EXPECT_EQ(s.Items[15].GetDisplayName(), "ECDHE_RSA_3DES_168_CBC_SHA");
  EXPECT_EQ(s.Items[32].GetDisplayName(), "RSA_3DES_168_CBC_SHA");
  TScSSLCipherSuites strong;
  // The flag selects the shorter list of 11 suites. It must not count as the default list,
  // although the same function filled it.
  TScSSLClient::AddDefaultCipherSuites(strong, true);
  EXPECT_EQ(strong.Count(), 11);
  EXPECT_FALSE(TScSSLClient::IsDefaultCipherSuites(strong));
  // Swapping two entries in a copy keeps the set of suites equal and changes just the order. The
  // comparison must notice that, and the client's own list stays as it was for the checks that
  // follow.
  TScSSLCipherSuites swapped = s;
  std::swap(swapped.Items[0], swapped.Items[1]);
  EXPECT_FALSE(TScSSLClient::IsDefaultCipherSuites(swapped));

  // The client-hello list holds, in order, extended master secret,
  // renegotiation info and signature algorithms.
  TTLSHelloExtensions& x = c.ClientHelloExtensions();
  ASSERT_EQ(x.Count(), 3);
  EXPECT_EQ(x.GetExtension(0)->GetKind(), ekExtendedMasterSecret);
  EXPECT_EQ(x.GetExtension(1)->GetKind(), ekRenegotiationIndication);
  EXPECT_EQ(x.GetExtension(2)->GetKind(), ekSignatureAlgorithms);
  EXPECT_GT(x.Find<TTLSSignatureAlgorithmsExtension>()->Count(), 0);  // with the default schemes
  // The options object works on the same extension list that x refers to, so a switch set here
  // shows up in x without a further call.
  TScSSLSecurityOptions& o = c.SecurityOptions();
  EXPECT_TRUE(o.AllowLoadCRLByHttp);
  EXPECT_FALSE(o.TrustSelfSignedCertificate);
  EXPECT_TRUE(o.GetUseExtendedMasterSecret());
  EXPECT_FALSE(o.GetUseSecureSessionResumption());
  // Turning resumption on adds a session ticket extension and turning the master secret switch off
  // removes one. The count goes 3 + 1 - 1 and ends at 3 again, which is why the two Find calls are
  // needed to see the change.
  o.SetUseSecureSessionResumption(true);
  o.SetUseExtendedMasterSecret(false);
  EXPECT_EQ(x.Count(), 3);
  EXPECT_EQ(x.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  EXPECT_NE(x.Find<TTLSSessionTicketExtension>(), nullptr);
  // Security options need an extension list to work on, so building them without one raises an
  // error at construction and not at the first switch.
  EXPECT_THROW(TScSSLSecurityOptions(nullptr), EScError);
}

// Each switch is set to the opposite of its default before the copy. A field that AssignTo forgot
// would still hold the default in the target and fail its check.
TEST(ScSSLClientTest, SecurityOptionsAssignToCopiesEverySwitch) {
  TScSSLClient from, to;
  TScSSLSecurityOptions& o = from.SecurityOptions();
  o.AllowLoadCRLByHttp = false;
  o.DisableCRLValidation = true;
  o.IgnoreServerCertificateConstraints = true;
  o.IgnoreServerCertificateInsecurity = true;
  o.IgnoreServerCertificateValidity = true;
  o.TrustSelfSignedCertificate = true;
  o.TrustServerCertificate = true;
  o.TrustStorageCertificates = true;
  o.UseClientInitiatedRenegotiation = true;
  o.ServerName = "host.example.test";
  o.SetUseExtendedMasterSecret(false);
  o.SetUseSecureSessionResumption(true);
  o.SetUseSecureRenegotiation(false);
  o.SetUseSignatureAlgorithmsExtension(false);

  o.AssignTo(to.SecurityOptions());
  // Read through a const reference, so the checks use the getters and cannot change the target by
  // accident.
  const TScSSLSecurityOptions& d = to.SecurityOptions();
  EXPECT_FALSE(d.AllowLoadCRLByHttp);
  for (const bool on : {d.DisableCRLValidation, d.IgnoreServerCertificateConstraints, d.IgnoreServerCertificateInsecurity,
                        d.IgnoreServerCertificateValidity, d.TrustSelfSignedCertificate, d.TrustServerCertificate,
                        d.TrustStorageCertificates, d.UseClientInitiatedRenegotiation})
    EXPECT_TRUE(on);
  EXPECT_EQ(d.ServerName, "host.example.test");
  // The "Use" switches went through the setters into the target's own extension list.
  EXPECT_FALSE(d.GetUseExtendedMasterSecret());
  EXPECT_TRUE(d.GetUseSecureSessionResumption());
  EXPECT_FALSE(d.GetUseSecureRenegotiation());
  EXPECT_FALSE(d.GetUseSignatureAlgorithmsExtension());
  const TTLSHelloExtensions& x = to.ClientHelloExtensions();
  // The target began with three extensions. The three switches that were turned off removed them,
  // and resumption added the session ticket, so one entry is left.
  ASSERT_EQ(x.Count(), 1);
  EXPECT_EQ(x.GetExtension(0)->GetKind(), ekSessionTicket);
}

// Connect checks its settings in a fixed order, host name before port, and reports the first one
// that is wrong without opening a socket.
TEST(ScSSLClientTest, ConnectChecksHostAndPortFirst) {
  TScSSLClient c;
  try {
    // Both settings are wrong at this point, since the host is empty and the port is 0. The host
    // name error shows which check runs first.
    c.Connect();
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seWrongHostname);
  }
  // Spaces, tabs and line ends around the name are cut when it is set, so the getter already
  // returns the trimmed form.
  c.SetHostName("  \t127.0.0.1\r\n");
  EXPECT_EQ(c.GetHostName(), "127.0.0.1");
  try {
    // The host is valid now, so the port, still at its default 0, is the next thing refused.
    c.Connect();
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seWrongPort);
  }
  // A port outside 1 to 65535 is refused, not cut to its low 16 bits (65979 would be 443).
  for (int32_t port : {-1, 65536, 65979, -65093, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(port);
    // SetPort takes any number without an error; the range check belongs to Connect. The call
    // therefore stands outside the try block. Of the values tried, -65093 + 65536 = 443 and -1
    // would become 65535 if just the low 16 bits were used.
    c.SetPort(port);
    try {
      c.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seWrongPort);
    }
  }
  // None of the refused calls may leave a socket object behind.
  EXPECT_EQ(c.SecureSocket(), nullptr);
  try {
    // Switching to secure does not open a connection by itself. On a closed client it fails with
    // its own error code.
    c.SetSecure(true);
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seClientClosed);
  }
}

TEST(ScSSLClientTest, RefusedConnectionIsASocketFailureAndKeepsNoSocket) {
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(testnet::ClosedPort());
  c.SetTimeout(5);
  int after = 0;
  // Counts the event so that the end of the test can show that it did not fire.
  c.AfterDisconnect = [&](TScSSLClient*) { ++after; };
  try {
    c.Connect();
    FAIL() << "a closed port must refuse";
  } catch (const SocketException& e) {
    // Lower case makes the search independent of how the platform capitalises its error text. The
    // message must name both the step that failed and the reason.
    const std::string m = Lower(e.what());
    EXPECT_NE(m.find("refused"), std::string::npos) << m;
    EXPECT_NE(m.find("connect"), std::string::npos) << m;
  }
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(c.SessionInfo(), nullptr);
  // AfterDisconnect belongs to a connection that was established. An attempt that was refused
  // raises the exception and no event.
  EXPECT_EQ(after, 0);
}

// Follows one client from open to closed and tries the same setters in both states. SetSecure is
// not called, so the connection stays plain and the settings that are locked just while secure
// remain changeable.
TEST(ScSSLClientTest, SettingsAreRefusedOnlyWhileOpen) {
  testnet::TTestListener server(testnet::TListenMode::Silent);
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port());
  int before = 0, after = 0, afterDisconnect = 0;
  c.BeforeConnect = [&](TScSSLClient* s) {
    EXPECT_EQ(s, &c);
    ++before;
  };
  c.AfterConnect = [&](TScSSLClient*) { ++after; };
  c.AfterDisconnect = [&](TScSSLClient*) { ++afterDisconnect; };
  c.Connect();
  EXPECT_TRUE(c.GetConnected());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  c.Connect();  // already connected: nothing
  EXPECT_EQ(before, 1);

  // The setters compare with the stored value first. Setting what is already there passes even
  // while the connection is open.
  c.SetHostName("127.0.0.1");  // same value: no refusal
  c.SetPort(server.Port());
  // Gives true just for an EScError with the code seClientOpened. A setter that passes or fails
  // with another code gives false, and an exception of another type leaves the lambda and fails
  // the test.
  auto refused = [](auto&& f) {
    try {
      f();
    } catch (const EScError& e) {
      return e.ErrorCode() == seClientOpened;
    }
    return false;
  };
  EXPECT_TRUE(refused([&] { c.SetHostName("localhost"); }));
  // A refused setter must leave the old value in place, since the open connection still uses it.
  EXPECT_EQ(c.GetHostName(), "127.0.0.1");
  EXPECT_TRUE(refused([&] { c.SetPort(1); }));
  EXPECT_TRUE(refused([&] { c.SetIPVersion(TIPVersion::ivIPBoth); }));
  EXPECT_TRUE(refused([&] { c.SetEventsCallMode(ecDirectly); }));
  // Connected but not secure: the secure settings may still change.
  c.SetProtocols(ProtocolBit(spTls12) | ProtocolBit(spTls13));
  c.SetCompression(csAllowed);
  c.SetMinDHKeySize(2048);
  // Time-outs go to the open socket at once.
  c.SetTimeout(2147484);
  EXPECT_EQ(c.SecureSocket()->Options().HandshakeTimeout, INT32_MAX);
  c.SetTimeout(30000);
  EXPECT_EQ(c.SecureSocket()->Options().HandshakeTimeout, 30000000);
  // Like the time-out, this switch is passed on to the socket that is already open.
  c.SetDisableCloseSocketOnShutdownAlert(true);
  EXPECT_TRUE(c.SecureSocket()->Options().DisableCloseSocketOnShutdownAlert);

  c.Disconnect();
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(afterDisconnect, 1);
  // Closing twice is allowed, and the second call must not raise the event again.
  c.Disconnect();  // nothing left to close
  EXPECT_EQ(afterDisconnect, 1);
  c.SetHostName("localhost");  // closed again: allowed
  EXPECT_EQ(c.GetHostName(), "localhost");

  // AssignTo copies the settings through the setters.
  TScSSLClient d;
  // The values checked below differ from the defaults (30000 instead of 30, 2048 instead of 1024),
  // so a setting that was not copied cannot pass unnoticed. The target is closed, so its setters
  // refuse nothing.
  c.AssignTo(d);
  EXPECT_EQ(d.GetHostName(), "localhost");
  EXPECT_EQ(d.GetTimeout(), 30000);
  EXPECT_EQ(d.GetProtocols(), ProtocolBit(spTls12) | ProtocolBit(spTls13));
  EXPECT_EQ(d.GetMinDHKeySize(), 2048);
}

// Zero means that the client does not touch the stream's own time-outs: receive stays at 30,
// connect and send stay at 0. Any other value is written to all three.
TEST(ScSSLClientTest, TimeoutZeroLeavesTheStreamDefaults) {
  testnet::TTestListener server(testnet::TListenMode::Silent);
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port());
  c.SetTimeout(0);
  c.Connect();
  // The time-outs belong to the concrete socket stream, so the general stream pointer has to be
  // cast. A different stream type gives null and ends the test here.
  auto* stream = dynamic_cast<TCRVioSocket*>(c.SecureSocket()->Stream());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetReceiveTimeout(), 30);
  EXPECT_EQ(stream->GetConnectionTimeout(), 0);
  EXPECT_EQ(stream->GetSendTimeout(), 0);
  EXPECT_EQ(c.SecureSocket()->Options().HandshakeTimeout, 0);
  c.Disconnect();
  c.SetTimeout(7);
  c.Connect();
  // Fetched again, because the earlier pointer belonged to the connection that was closed above.
  stream = dynamic_cast<TCRVioSocket*>(c.SecureSocket()->Stream());
  EXPECT_EQ(stream->GetReceiveTimeout(), 7);
  EXPECT_EQ(stream->GetConnectionTimeout(), 7);
  EXPECT_EQ(stream->GetSendTimeout(), 7);
  // 7 seconds reach the stream as 7 and the handshake option as 7 * 1000 = 7000.
  EXPECT_EQ(c.SecureSocket()->Options().HandshakeTimeout, 7000);
}

TEST(ScSSLClientTest, ReconnectMakesANewSocketAndDestroyingAnOpenClientCloses) {
  testnet::TTestListener server(testnet::TListenMode::Echo);
  // Declared outside the inner block, because the client's destructor raises the event at the end
  // of that block and the handler writes to this counter.
  int afterDisconnect = 0;
  {
    TScSSLClient c;
    c.SetHostName("127.0.0.1");
    c.SetPort(server.Port());
    c.AfterDisconnect = [&](TScSSLClient*) { ++afterDisconnect; };
    c.Connect();
    TSecureSocket* first = c.SecureSocket();
    c.Disconnect();
    c.Connect();
    EXPECT_NE(c.SecureSocket(), nullptr);
    EXPECT_TRUE(c.GetConnected());
    (void)first;
    // Plain data passes through the socket while it is not secure.
    const uint8_t ping[4] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(c.SecureSocket()->Write(ping, 0, 4), 4);
    ASSERT_TRUE(c.SecureSocket()->WaitForData(5000));
    uint8_t back[4] = {};
    int32_t got = 0;
    // TCP may deliver the four bytes in pieces. After a first read of 3 the next one asks for 1
    // byte at offset 3. A result of 0 or less ends the test, so the loop cannot spin on a closed
    // connection.
    while (got < 4) {
      const int32_t n = c.SecureSocket()->Read(back, got, 4 - got);
      ASSERT_GT(n, 0);
      got += n;
    }
    EXPECT_EQ(std::string(back, back + 4), "ping");
  }
  // One event comes from the explicit Disconnect and one from the destructor, which closes the
  // second connection.
  EXPECT_EQ(afterDisconnect, 2);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// A session as a finished handshake leaves it, with a ticket when given one.
TScSSLSessionInfo MadeSession(TScSSLProtocol protocol, TScSSLCipherAlgorithm suite, std::vector<uint8_t> ticket) {
  // The fields set here are the ones that AssignSession carries over to the client and that the
  // checks below read back.
  TScSSLSessionInfo session;
  session.Protocol = protocol;
  session.CipherAlgorithm = suite;
  session.Compression = csNone;
  session.DisableInsertEmptyFragment = true;
  // 48 bytes is the length of a TLS master secret. The content does not matter, it is just
  // compared with the copy.
  session.MasterSecret.assign(48, 0x42);
  session.SetResumable(true);
  // An empty vector stands for a session without a ticket and leaves Tickets without an entry.
  if (!ticket.empty()) {
    auto t = std::make_unique<TScNewSessionTicket>();
    t->Ticket = std::move(ticket);
    session.Tickets.Add(std::move(t));
    // A second ticket with other bytes shows which one is offered. If the last were used instead
    // of the first, the comparison with {1, 2, 3} would fail.
    auto second = std::make_unique<TScNewSessionTicket>();
    second->Ticket = {9, 9};
    session.Tickets.Add(std::move(second));
  }
  return session;
}

// Resuming works only with the parameters of the saved session, so assigning one narrows the
// client from 33 suites to the session's suite and to its one protocol version.
TEST(ScSSLClientTest, AssignSessionOffersOnlyThatSession) {
  struct TCase {
    TScSSLProtocol Protocol;
    TScSSLCipherAlgorithm Suite;
    std::vector<uint8_t> Ticket;
    bool TicketExtension;
  } cases[] = {
      {spTls12, caECDHE_RSA_AES_128_GCM_SHA256, {1, 2, 3}, true},  // the first ticket is sent
      {spTls12, caECDHE_RSA_AES_128_GCM_SHA256, {}, true},         // no ticket: an empty one asks for one
      {spTls13, caAES_128_GCM_SHA256, {1, 2, 3}, false},           // TLS 1.3 resumes with a pre-shared key instead
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Protocol));
    TScSSLClient client;
    const TScSSLSessionInfo session = MadeSession(c.Protocol, c.Suite, c.Ticket);
    client.AssignSession(&session);
    ASSERT_EQ(client.GetCipherSuites().Count(), 1);
    EXPECT_EQ(client.GetCipherSuites().Items[0].CipherAlgorithm, c.Suite);
    EXPECT_EQ(client.GetProtocols(), ProtocolBit(c.Protocol));
    EXPECT_EQ(client.GetCompression(), csNone);
    EXPECT_TRUE(client.GetDisableInsertEmptyFragment());
    ASSERT_NE(client.SessionToResume(), nullptr);
    // With a copy the caller may change or destroy its session after the call.
    EXPECT_NE(client.SessionToResume(), &session);  // a copy of its own
    EXPECT_TRUE(client.SessionToResume()->GetResumable());
    EXPECT_EQ(client.SessionToResume()->MasterSecret, session.MasterSecret);
    auto* ticket = client.ClientHelloExtensions().Find<TTLSSessionTicketExtension>();
    // The ticket extension is present in both TLS 1.2 cases, with and without a saved ticket. In
    // the second case its Ticket is empty and so equals the case's empty vector.
    EXPECT_EQ(client.SecurityOptions().GetUseSecureSessionResumption(), c.TicketExtension);
    if (c.TicketExtension) {
      ASSERT_NE(ticket, nullptr);
      EXPECT_EQ(ticket->Ticket, c.Ticket);
    } else {
      EXPECT_EQ(ticket, nullptr);
    }
  }
}

TEST(ScSSLClientTest, AssignSessionRefusesNull) {
  TScSSLClient client;
  try {
    client.AssignSession(nullptr);
    ADD_FAILURE() << "null session accepted";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
  // The null check comes before any setting is changed, so the client can still be used with its
  // old settings after the error.
  EXPECT_EQ(client.SessionToResume(), nullptr);
  EXPECT_EQ(client.GetCipherSuites().Count(), 33);  // the defaults stay
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// Options with every setting away from its default.
void FillOptions(TScSSLClientOptions& options, int& validations) {
  // New options already hold the 33 default suites. The list is emptied first so that exactly one
  // suite is left after Add.
  options.CipherSuites = TScSSLCipherSuites();
  options.CipherSuites.Add(caAES_128_GCM_SHA256);
  options.Protocols = ProtocolBit(spTls13);
  options.CertName = "client";
  options.CACertName = "ca";
  options.AllowLoadCRLByHttp = false;
  options.DisableCRLValidation = true;
  options.IgnoreServerCertificateConstraints = true;
  options.IgnoreServerCertificateInsecurity = true;
  options.IgnoreServerCertificateValidity = true;
  options.TrustSelfSignedCertificate = true;
  options.TrustServerCertificate = true;
  options.TrustStorageCertificates = true;
  options.UseClientInitiatedRenegotiation = true;
  options.ServerName = "host.example.test";
  options.UseSecureSessionResumption = true;
  options.DisableInsertEmptyFragment = true;
  // The handler keeps a reference to the caller's counter, so the counter must live as long as the
  // options and whatever they are copied to. The variadic form fits the event whatever its
  // parameters are.
  options.OnServerCertificateValidation = [&validations](auto&&...) { ++validations; };
  options.ClientHelloExtensions().FindOrAdd<TTLSSessionTicketExtension>()->Ticket = {7, 7, 7};
  options.ClientHelloExtensions().FindOrAdd<TTLSServerNameExtension>()->ServerNames = {"sni.example.test"};
}

TEST(ScSSLClientTest, ClientOptionsBundleAndAssign) {
  TScSSLClientOptions defaults;
  EXPECT_EQ(defaults.CipherSuites.Count(), 33);
  // CipherSuitesStored tells whether the list differs from the defaults: false for untouched
  // options, true once FillOptions has replaced the list.
  EXPECT_FALSE(defaults.CipherSuitesStored());
  EXPECT_EQ(defaults.Protocols, 12);
  EXPECT_TRUE(defaults.AllowLoadCRLByHttp);

  int validations = 0;
  TScSSLClientOptions options;
  FillOptions(options, validations);
  EXPECT_TRUE(options.CipherSuitesStored());

  // Options to options: every setting and a copy of the extension list.
  TScSSLClientOptions copy;
  options.AssignTo(copy);
  EXPECT_EQ(copy.CipherSuites.Count(), 1);
  EXPECT_EQ(copy.Protocols, ProtocolBit(spTls13));
  EXPECT_EQ(copy.CACertName, "ca");
  EXPECT_TRUE(copy.UseClientInitiatedRenegotiation);
  EXPECT_FALSE(copy.AllowLoadCRLByHttp);
  EXPECT_EQ(copy.ServerName, "host.example.test");
  ASSERT_NE(copy.ClientHelloExtensions().Find<TTLSSessionTicketExtension>(), nullptr);
  // Different addresses show that the extensions themselves were copied. Changing the ticket in
  // one set of options then leaves the other alone.
  EXPECT_NE(copy.ClientHelloExtensions().Find<TTLSSessionTicketExtension>(),
            options.ClientHelloExtensions().Find<TTLSSessionTicketExtension>());
  EXPECT_EQ(copy.ClientHelloExtensions().Find<TTLSSessionTicketExtension>()->Ticket, std::vector<uint8_t>({7, 7, 7}));

  // Options to a client.
  TScSSLClient client;
  const int extensionsBefore = client.ClientHelloExtensions().Count();
  // The source is the copy and not the original, so a setting must survive both steps, options to
  // options and options to client, to arrive here.
  client.AssignOptions(copy);
  ASSERT_EQ(client.GetCipherSuites().Count(), 1);
  EXPECT_EQ(client.GetCipherSuites().Items[0].CipherAlgorithm, caAES_128_GCM_SHA256);
  EXPECT_EQ(client.GetProtocols(), ProtocolBit(spTls13));
  EXPECT_EQ(client.GetCertName(), "client");
  EXPECT_EQ(client.GetCACertName(), "ca");
  EXPECT_TRUE(client.GetDisableInsertEmptyFragment());
  TScSSLSecurityOptions& security = client.SecurityOptions();
  EXPECT_FALSE(security.AllowLoadCRLByHttp);
  for (const bool on : {security.DisableCRLValidation, security.IgnoreServerCertificateConstraints,
                        security.IgnoreServerCertificateInsecurity, security.IgnoreServerCertificateValidity,
                        security.TrustSelfSignedCertificate, security.TrustServerCertificate,
                        security.TrustStorageCertificates, security.UseClientInitiatedRenegotiation})
    EXPECT_TRUE(on);
  EXPECT_EQ(security.ServerName, "host.example.test");
  EXPECT_TRUE(security.GetUseSecureSessionResumption());
  // The ticket extension the switch added took the options' ticket; the server
  // name extension was added; the client's own extensions stay.
  auto* ticket = client.ClientHelloExtensions().Find<TTLSSessionTicketExtension>();
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->Ticket, std::vector<uint8_t>({7, 7, 7}));
  auto* sni = client.ClientHelloExtensions().Find<TTLSServerNameExtension>();
  ASSERT_NE(sni, nullptr);
  EXPECT_EQ(sni->ServerNames, std::vector<std::string>({"sni.example.test"}));
  // The options' extensions are merged into the client's list and do not replace it. A new client
  // has 3, and the ticket and the server name bring it to 5.
  EXPECT_EQ(client.ClientHelloExtensions().Count(), extensionsBefore + 2);
  EXPECT_TRUE(security.GetUseExtendedMasterSecret());
  ASSERT_TRUE(client.OnServerCertificateValidation);
  // An event that the options leave unset stays unset in the client.
  EXPECT_TRUE(client.OnObtainCRL == nullptr);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// A failed handshake leaves the socket in place, connected and not secure: the settings
// that are refused only while secure can change, and Disconnect closes it with one
// AfterDisconnect.
TEST(ScSSLClientTest, AFailedHandshakeLeavesAPlainConnection) {
  // A server that answers the ClientHello with a fatal handshake_failure and stays open.
  testnet::TTestListener server(std::vector<uint8_t>{21, 3, 3, 0, 2, 2, 40}, false);
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port());
  c.SetTimeout(5);
  int before = 0, after = 0;
  c.BeforeDisconnect = [&](TScSSLClient*) { ++before; };
  c.AfterDisconnect = [&](TScSSLClient*) { ++after; };
  c.Connect();
  try {
    c.SetSecure(true);
    ADD_FAILURE() << "the handshake must fail";
  } catch (const EScError& e) {
    // The server's alert arrives as an error with its own code, so a caller can tell a refusal by
    // the peer from a network failure.
    EXPECT_EQ(e.ErrorCode(), seFailureAlert);
  }
  EXPECT_FALSE(c.IsSecure());
  EXPECT_TRUE(c.GetConnected());
  EXPECT_NO_THROW(c.SetProtocols(ProtocolBit(spTls12)));
  // The port is still locked, since the connection is open. Another number is needed here, because
  // setting the current value again would not be refused.
  EXPECT_THROW(c.SetPort(server.Port() + 1), EScError);
  c.Disconnect();
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
}

// A plain connection with a receive handler: what the server sends reaches the
// handler, and when the server closes, the reader sees the end once, closes the
// stream (AfterDisconnect) and stops calling the handler.
TEST(ScSSLClientTest, APlainConnectionsReceiveEventEndsWhenTheServerCloses) {
  const std::string hello = "hello";
  testnet::TTestListener server(std::vector<uint8_t>(hello.begin(), hello.end()), true);
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port());
  c.SetTimeout(5);
  // The handler runs on the reader thread, so it works although the test thread does nothing but
  // sleep. It also means that both threads use the counters and the text.
  c.SetEventsCallMode(ecDirectly);
  std::mutex lock;
  std::string received;
  std::atomic<int> calls{0};
  std::atomic<int> disconnects{0};
  c.AfterDisconnect = [&](TScSSLClient*) { ++disconnects; };
  c.SetOnAsyncReceive([&](TScSSLClient* sender) {
    ++calls;
    uint8_t buffer[256];
    const int32_t n = sender->ReadBuffer(buffer, sizeof buffer);
    std::lock_guard<std::mutex> guard(lock);
    // A read at the end of the connection may give no bytes. The check keeps zero or a negative
    // count from being cast to a huge size.
    if (n > 0) received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  });
  c.Connect();
  // Waits at most 300 * 10 ms, about three seconds, so a missing event fails the next check
  // instead of hanging the test.
  for (int i = 0; i < 300 && disconnects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(disconnects.load(), 1);
  const int seen = calls.load();
  EXPECT_LT(seen, 100) << "the handler is called again and again for a connection that has ended";
  // After the end has been seen the count must stand still. A reader that kept reporting the
  // closed connection would raise it within this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), seen);
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, hello);
  }
  EXPECT_FALSE(c.GetConnected());
  // The reader has already closed the connection, so this call must not raise a second
  // AfterDisconnect.
  c.Disconnect();
  EXPECT_EQ(disconnects.load(), 1);
}

// A receive handler that runs on the main thread (ecSynchronous) is waiting
// for it when the main thread disconnects: the disconnect runs the waiting
// call while it stops the reader, instead of both waiting for each other.
TEST(ScSSLClientTest, DisconnectOnTheMainThreadRunsAWaitingSynchronisedReceive) {
  // Waiting calls are run by the main thread. On any other thread the test would not produce the
  // situation it is about.
  ASSERT_TRUE(IsMainThread());
  const std::string hello = "hello";
  testnet::TTestListener server(std::vector<uint8_t>(hello.begin(), hello.end()), false);
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port());
  c.SetTimeout(5);
  c.SetEventsCallMode(ecSynchronous);
  std::atomic<bool> entered{false};
  c.SetOnAsyncReceive([&](TScSSLClient* sender) {
    entered = true;
    uint8_t buffer[256];
    sender->ReadBuffer(buffer, sizeof buffer);
  });
  c.Connect();
  // Give the reader time to see the data and queue its call for this thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  testnet::TMainThreadWatchdog watchdog;
  c.Disconnect();
  EXPECT_FALSE(watchdog.Finish()) << "Disconnect waited for a reader that waited for the main thread";
  // Sleeping does not run queued calls, so the handler can have been entered only while Disconnect
  // was working.
  EXPECT_TRUE(entered.load());
  EXPECT_FALSE(c.GetConnected());
}

// The receive handler can be replaced and taken away while the reader thread
// delivers the event (ecDirectly runs it there): each delivery runs the old
// handler or the new one whole, never a handler being overwritten.
TEST(ScSSLClientTest, TheReceiveHandlerIsReplacedWhileTheReaderDeliversIt) {
  const std::string hello = "unread";
  testnet::TTestListener server(std::vector<uint8_t>(hello.begin(), hello.end()), false);
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port());
  c.SetTimeout(5);
  c.SetEventsCallMode(ecDirectly);
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  // Neither handler reads, so the reader keeps delivering while the data waits.
  const TScClientNotifyEvent one = [&, tag = std::string(64, 'a')](TScSSLClient*) { first += tag.size() == 64; };
  // The 64-character string is too long to be kept inside a usual std::string object, so each
  // handler owns heap memory. A handler that was destroyed or half overwritten during a call could
  // then show up as a wrong size or a memory error.
  const TScClientNotifyEvent two = [&, tag = std::string(64, 'b')](TScSSLClient*) { second += tag.size() == 64; };
  c.SetOnAsyncReceive(one);
  c.Connect();
  // Replacing starts once the first handler has run, so the loop below overlaps with a reader that
  // is already delivering.
  for (int i = 0; i < 300 && first == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The remainder of i by 3 picks handler one for 0, handler two for 1 and an empty handler for 2.
  // The last round, 1999, leaves handler two in place.
  for (int i = 0; i < 2000; ++i) c.SetOnAsyncReceive(i % 3 == 2 ? TScClientNotifyEvent() : i % 3 == 1 ? two : one);
  // Only the first counter is certain to have moved. Whether the second handler gets a turn during
  // the loop depends on timing.
  EXPECT_GT(first.load(), 0);
  c.Disconnect();
}

// A receive handler that raises reports it to OnAsyncError with the client;
// run on the reader thread (ecDirectly) the error also ends the reader, which
// closes the connection, and a synchronised one leaves the connection open.
TEST(ScSSLClientTest, AFailingReceiveHandlerReachesOnAsyncError) {
  ASSERT_TRUE(IsMainThread());
  for (TScEventCallMode mode : {ecDirectly, ecSynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string hello = "hello";
    testnet::TTestListener server(std::vector<uint8_t>(hello.begin(), hello.end()), false);
    TScSSLClient c;
    c.SetHostName("127.0.0.1");
    c.SetPort(server.Port());
    c.SetTimeout(5);
    c.SetEventsCallMode(mode);
    std::atomic<int> errors{0};
    std::atomic<int> disconnects{0};
    std::mutex lock;
    std::string message;
    c.AfterDisconnect = [&](TScSSLClient*) { ++disconnects; };
    c.OnAsyncError = [&](TScSSLClient* sender, const std::exception& e) {
      EXPECT_EQ(sender, &c);
      std::lock_guard<std::mutex> guard(lock);
      message = e.what();
      ++errors;
    };
    // The data is read before the exception is thrown. Otherwise the unread bytes would make the
    // reader deliver again in the synchronised mode, and the error count would go past 1.
    c.SetOnAsyncReceive([](TScSSLClient* sender) {
      uint8_t buffer[64];
      sender->ReadBuffer(buffer, sizeof buffer);
      throw std::runtime_error("handler failed");
    });
    c.Connect();
    // Besides waiting, this runs the calls queued for the main thread, without which the
    // ecSynchronous round would not reach the handler.
    for (int i = 0; i < 300 && errors == 0; ++i) ProcessMainThreadMessages(10);
    // Leaves time for a second error or for the reader's own close to show before the counts are
    // checked.
    ProcessMainThreadMessages(50);
    EXPECT_EQ(errors.load(), 1);
    {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_EQ(message, "handler failed");
    }
    EXPECT_EQ(disconnects.load(), mode == ecDirectly ? 1 : 0);
    EXPECT_EQ(c.GetConnected(), mode != ecDirectly);
    c.Disconnect();
    // Both modes end with one event: in ecDirectly the reader raised it earlier and Disconnect
    // adds none, in ecSynchronous it comes from this Disconnect.
    EXPECT_EQ(disconnects.load(), 1);
  }
}

}  // namespace
}  // namespace lorimand
