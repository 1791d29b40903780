// The client against real servers on 127.0.0.1: `openssl s_server` and a few
// Python servers started by tls_servers.py (see TlsTestServers.h). Every row
// of the matrix there is one handshake: its negotiated version and suite, the
// chain and flags handed to the validation event, and the rows that must fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Crypto/ScBridge.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScSSLClient.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSecureSocket.h"
#include "Tls/ScThread.h"
#include "TlsTestNet.h"
#include "TlsTestServers.h"


namespace lorimand {
namespace {

using tlstest::TTlsRow;
using tlstest::TTlsTestServers;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The monitoring core treats a failure as "unreachable" by these words.
bool ClassifiedUnreachable(const std::string& message) {
  const std::string m = Lower(message);
  for (const char* w : {"timeout", "connect", "refused", "unreachable"})
    if (m.find(w) != std::string::npos) return true;
  return false;
}

const char* ProtocolName(TScSSLProtocol p) {
  switch (p) {
    case spSsl3: return "SSL3.0";
    case spTls1: return "TLS1.0";
    case spTls11: return "TLS1.1";
    case spTls12: return "TLS1.2";
    case spTls13: return "TLS1.3";
  }
  return "?";
}

TScSSLProtocols ProtocolSet(const std::vector<std::string>& names) {
  TScSSLProtocols set = 0;
  for (const std::string& n : names) {
    if (n == "TLS1.0") set |= ProtocolBit(spTls1);
    if (n == "TLS1.1") set |= ProtocolBit(spTls11);
    if (n == "TLS1.2") set |= ProtocolBit(spTls12);
    if (n == "TLS1.3") set |= ProtocolBit(spTls13);
  }
  return set;
}

class TlsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    FServers = TTlsTestServers::Get(&why);
#ifdef _WIN32
    if (FServers == nullptr) GTEST_SKIP() << why;
#else
    ASSERT_NE(FServers, nullptr) << why;
#endif
    // The test CA, trusted through a storage of the client's own.
    std::ifstream in(FServers->CAFile(), std::ios::binary);
    ASSERT_TRUE(in) << FServers->CAFile();
    TScCertificate ca;
    ca.LoadFromStream(in);
    FTrust = std::make_unique<TScMemoryStorage>();
    FTrust->AddCertificate("test-ca", ca);
  }

  // A client set up the way the monitoring core sets it up, trusting the test CA.
  void Prepare(TScSSLClient& c, int port, const std::string& serverName, int timeout = 10) {
    c.SetHostName("127.0.0.1");
    c.SetPort(port);
    c.SetTimeout(timeout);
    c.SetProtocols(ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) | ProtocolBit(spTls13));
    c.SecurityOptions().DisableCRLValidation = true;
    c.SecurityOptions().ServerName = serverName;
    c.SecurityOptions().TrustStorageCertificates = true;
    c.SetStorage(FTrust.get());
  }

  TTlsTestServers* FServers = nullptr;
  std::unique_ptr<TScMemoryStorage> FTrust;
};

struct TSeen {
  int Events = 0;
  std::string LeafSubject;
  std::vector<std::string> Chain;
  TScCertificateStatusBits Flags = 0;
};

TEST_F(TlsEndToEnd, Matrix) {
  for (const TTlsRow& row : FServers->Rows()) {
    SCOPED_TRACE(row.Name);
    TScSSLClient c;
    Prepare(c, row.Port, row.ServerName);
    c.SetProtocols(ProtocolSet(row.Protocols));
    if (!row.Offer.empty()) {
      TScSSLCipherSuites offer;
      for (const std::string& name : row.Offer) {
        TScSSLCipherSuiteItem item;
        item.SetDisplayName(name);
        offer.Items.push_back(item);
      }
      c.SetCipherSuites(offer);
    }
    TSeen seen;
    c.OnServerCertificateValidation = [&](TScSSLClient* sender, TScCertificate* leaf,
                                          const std::vector<TScCertificate*>& chain, TScCertificateStatusBits& flags) {
      EXPECT_EQ(sender, &c);
      ++seen.Events;
      seen.LeafSubject = leaf != nullptr ? leaf->GetSubject() : "";
      seen.Chain.clear();
      for (const TScCertificate* x : chain) seen.Chain.push_back(x->GetSubject());
      seen.Flags = flags;
    };
    int disconnects = 0;
    c.AfterDisconnect = [&](TScSSLClient*) { ++disconnects; };
    ASSERT_NO_THROW(c.Connect());
    if (!row.ExpectOk) {
      EXPECT_ANY_THROW(c.SetSecure(true));
      EXPECT_FALSE(c.IsSecure());
      c.Disconnect();
      continue;
    }
    try {
      c.SetSecure(true);
    } catch (const std::exception& e) {
      if (!row.KnownFault.empty()) {
        std::printf("[  KNOWN   ] %s: %s (%s)\n", row.Name.c_str(), row.KnownFault.c_str(), e.what());
        continue;
      }
      ADD_FAILURE() << "handshake failed: " << e.what();
      continue;
    }
    EXPECT_TRUE(c.IsSecure());
    const TScSSLSessionInfo* info = c.SessionInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(ProtocolName(info->Protocol), row.Protocol);
    if (!row.Suite.empty()) {
      EXPECT_EQ(TScSSLCipherSuiteItem{info->CipherAlgorithm}.GetDisplayName(), row.Suite);
    }
    if (row.Ems >= 0) {
      EXPECT_EQ(info->ExtendedMasterSecret, row.Ems == 1);
    }
    EXPECT_EQ(seen.Events, 1);
    EXPECT_NE(seen.LeafSubject.find(row.LeafCN), std::string::npos) << seen.LeafSubject;
    ASSERT_EQ(static_cast<int>(seen.Chain.size()), row.Chain);
    EXPECT_EQ(seen.Chain.front(), seen.LeafSubject);
    EXPECT_NE(seen.Chain.back().find("Lorimand Test CA"), std::string::npos) << seen.Chain.back();
    EXPECT_EQ(seen.Flags, 0) << "trusted chain with a matching name";
    c.Disconnect();
    EXPECT_EQ(disconnects, 1);
    // The session stays readable after the disconnect.
    ASSERT_EQ(c.SessionInfo(), info);
    EXPECT_EQ(ProtocolName(c.SessionInfo()->Protocol), row.Protocol);
  }
}

TEST_F(TlsEndToEnd, UntrustedChainReachesTheEventWithItsFlags) {
  TScSSLClient c;
  Prepare(c, FServers->Port("tls13"), "other.name");
  c.SecurityOptions().TrustStorageCertificates = false;
  c.SetStorage(nullptr);
  int events = 0;
  TScCertificateStatusBits flags = 0;
  c.OnServerCertificateValidation = [&](TScSSLClient*, TScCertificate*, const std::vector<TScCertificate*>&,
                                        TScCertificateStatusBits& f) {
    ++events;
    flags = f;
    f = 0;  // the handler accepts it anyway, as the monitoring core does
  };
  c.Connect();
  c.SetSecure(true);
  EXPECT_EQ(events, 1);
  EXPECT_NE(flags & (1u << 14), 0u) << "untrusted root";
  EXPECT_NE(flags & (1u << 13), 0u) << "name mismatch";
  c.SetSecure(true);  // secure already: no second handshake
  EXPECT_EQ(events, 1);
  c.Disconnect();
}

namespace {

// The page `s_server -www` answers a GET with ("New, ..." or "Reused, ..." tells whether
// the session was resumed).
std::string StatusPage(TScSSLClient& c) {
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(c.WriteBuffer(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int32_t>(request.size())),
            static_cast<int32_t>(request.size()));
  std::string page;
  uint8_t buffer[4096];
  for (int i = 0; i < 200 && page.find("</HTML>") == std::string::npos && page.find("</html>") == std::string::npos;
       ++i) {
    if (!c.WaitForData(50)) continue;
    const int32_t n = c.ReadBuffer(buffer, sizeof buffer);
    if (n > 0) page.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  return page;
}

}  // namespace

TEST_F(TlsEndToEnd, ApplicationDataAndTheServerClosingFirst) {
  // s_server -www answers a GET with a status page and then closes.
  TScSSLClient c;
  Prepare(c, FServers->Port("tls13"), "localhost");
  std::atomic<int> disconnects{0};
  std::thread::id disconnectThread;
  c.AfterDisconnect = [&](TScSSLClient*) {
    disconnectThread = std::this_thread::get_id();
    ++disconnects;
  };
  c.Connect();
  c.SetSecure(true);
  const std::string page = StatusPage(c);
  EXPECT_NE(page.find("200 ok"), std::string::npos) << page.substr(0, 200);
  // The server ends the connection; the reader sees it and closes.
  for (int i = 0; i < 500 && disconnects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(disconnects, 1);
  EXPECT_NE(disconnectThread, std::this_thread::get_id());
  EXPECT_FALSE(c.GetConnected());
  c.Disconnect();
  EXPECT_EQ(disconnects, 1);
  EXPECT_NE(c.SessionInfo(), nullptr);
}


// A session handed to AssignSession is offered and resumed (below TLS 1.3 by ticket, or by
// id when the server issues none; in TLS 1.3 by a ticket as PSK, with a key share: the
// server's own or one that names a session of its cache); a server that does not know it
// runs a full handshake instead, and so does one that asks for another key share first
// (no PSK is offered after a HelloRetryRequest).
TEST_F(TlsEndToEnd, ASavedSessionResumesAndAnUnknownOneFallsBack) {
  struct Case {
    const char* First;   // server that makes the session
    const char* Second;  // server it is offered to
    bool Resumes;
    TScSSLCipherAlgorithm Suite = caNone;  // offered in the first handshake; caNone: the defaults
  } cases[] = {
      {"tls12", "tls12", true},                    // RFC 5077 ticket
      {"tls12-noticket", "tls12-noticket", true},  // RFC 5246 session id
      {"tls12", "tls12-noticket", false},
      {"tls12-noticket", "tls12", false},
      {"tls13", "tls13", true, caAES_128_GCM_SHA256},  // RFC 8446 2.2, SHA-256 binder
      {"tls13", "tls13", true, caAES_256_GCM_SHA384},  // SHA-384 binder
      {"tls13", "tls13", true, caCHACHA20_POLY1305_SHA256},
      {"tls13-noticket", "tls13-noticket", true},
      {"tls13", "tls13-noticket", false},
      {"tls13-noticket", "tls13", false},
      {"tls13-hrr-p256", "tls13-hrr-p256", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " then " + c.Second + " " + std::to_string(c.Suite));
    TScSSLSessionInfo saved;
    {
      TScSSLClient first;
      Prepare(first, FServers->Port(c.First), "localhost");
      first.SecurityOptions().SetUseSecureSessionResumption(true);
      if (c.Suite != caNone) {
        TScSSLCipherSuites offer;
        offer.Add(c.Suite);
        first.SetCipherSuites(offer);
      }
      first.Connect();
      first.SetSecure(true);
      // TLS 1.3 tickets follow the handshake; they come before the page.
      EXPECT_NE(StatusPage(first).find("New, TLSv1."), std::string::npos);
      ASSERT_NE(first.SessionInfo(), nullptr);
      saved = *first.SessionInfo();
      first.Disconnect();
    }
    if (c.Suite != caNone) {
      EXPECT_EQ(saved.CipherAlgorithm, c.Suite);
    }
    const std::string version = saved.Protocol == spTls13 ? "TLSv1.3" : "TLSv1.2";
    if (saved.Protocol == spTls13) {
      ASSERT_GT(saved.Tickets.Count(), 0);
      EXPECT_FALSE(saved.MasterSecret.empty()) << "the resumption secret";
    }
    TScSSLClient second;
    Prepare(second, FServers->Port(c.Second), "localhost");
    second.AssignSession(&saved);
    EXPECT_EQ(second.GetProtocols(), ProtocolBit(saved.Protocol));
    second.Connect();
    ASSERT_NO_THROW(second.SetSecure(true));
    const std::string page = StatusPage(second);
    EXPECT_NE(page.find((c.Resumes ? "Reused, " : "New, ") + version), std::string::npos) << page.substr(0, 300);
    const TScSSLSessionInfo* session = second.SessionInfo();
    ASSERT_NE(session, nullptr);
    // A resumed handshake carries no certificate; a full one does.
    EXPECT_EQ(session->ServerCertificate == nullptr, c.Resumes);
    EXPECT_EQ(session->CipherAlgorithm, saved.CipherAlgorithm);
    if (saved.Protocol == spTls13) {
      // The server chose the PSK with a key share (psk_dhe_ke); a resumed session is
      // resumable again with the tickets of this connection.
      const TTLSHelloExtensions& received = second.ServerHelloExtensions();
      EXPECT_EQ(received.Find<TTLSPreSharedKeyExtension>() != nullptr, c.Resumes);
      // A full handshake came of a PSK the server refused, not of one never offered
      // (but for the ClientHello that answers a HelloRetryRequest).
      if (std::strstr(c.Second, "hrr") == nullptr) {
        EXPECT_NE(second.ClientHelloExtensions().Find<TTLSPreSharedKeyExtension>(), nullptr);
      }
      EXPECT_NE(received.Find<TTLSKeyShareExtension>(), nullptr);
      ASSERT_GT(session->Tickets.Count(), 0);
      EXPECT_NE(session->Tickets.Tickets(0).Ticket, saved.Tickets.Tickets(0).Ticket);
      EXPECT_NE(session->MasterSecret, saved.MasterSecret);
    }
    second.Disconnect();
  }
}

// "Mark not resumable": below TLS 1.3 a session is offered only with secure session
// resumption on; switched off after AssignSession, the session's secrets are wiped and
// the handshake runs in full.
TEST_F(TlsEndToEnd, ASessionWithoutResumptionSwitchedOnIsNotOffered) {
  TScSSLSessionInfo saved;
  {
    TScSSLClient first;
    Prepare(first, FServers->Port("tls12-noticket"), "localhost");
    first.Connect();
    first.SetSecure(true);
    saved = *first.SessionInfo();
    first.Disconnect();
  }
  TScSSLClient second;
  Prepare(second, FServers->Port("tls12-noticket"), "localhost");
  second.AssignSession(&saved);
  second.SecurityOptions().SetUseSecureSessionResumption(false);
  second.Connect();
  second.SetSecure(true);
  EXPECT_NE(StatusPage(second).find("New, TLSv1.2"), std::string::npos);
  ASSERT_NE(second.SessionToResume(), nullptr);
  EXPECT_FALSE(second.SessionToResume()->GetResumable());
  EXPECT_TRUE(second.SessionToResume()->MasterSecret.empty());
  second.Disconnect();
}

// RFC 8446 4.6.1: Python's server sends 40 tickets after the handshake (before its
// page); the session keeps the first MaxSessionTickets of them.
TEST_F(TlsEndToEnd, ASessionKeepsTheFirstTicketsOfAServerSendingMany) {
  TScSSLClient c;
  Prepare(c, FServers->Port("tickets"), "localhost");
  c.SecurityOptions().SetUseSecureSessionResumption(true);
  c.Connect();
  ASSERT_NO_THROW(c.SetSecure(true));
  EXPECT_NE(StatusPage(c).find("40 tickets sent"), std::string::npos);
  ASSERT_NE(c.SessionInfo(), nullptr);
  EXPECT_EQ(c.SessionInfo()->Protocol, spTls13);
  EXPECT_EQ(c.SessionInfo()->Tickets.Count(), MaxSessionTickets);
  c.Disconnect();
}

// Silent and trickling servers end at the handshake time-out with a failure
// the monitoring core classifies as unreachable.
TEST_F(TlsEndToEnd, SilentAndTricklingServersEndAtTheTimeout) {
  for (const char* name : {"silent", "trickle"}) {
    SCOPED_TRACE(name);
    TScSSLClient c;
    Prepare(c, FServers->Port(name), "localhost", 1);
    c.Connect();
    try {
      c.SetSecure(true);
      ADD_FAILURE() << "the handshake must not succeed";
    } catch (const std::exception& e) {
      EXPECT_TRUE(ClassifiedUnreachable(e.what()) || std::string(e.what()).find("Protocol") != std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(c.IsSecure());
    c.Disconnect();
    EXPECT_FALSE(c.GetConnected());
  }
}

// Data arriving on a secure connection reaches OnAsyncReceive in every call
// mode (on the reader thread, the main thread, or through the event
// processor), and the handler reads it with ReadBuffer; the handler can be
// taken away again while the reader runs.
TEST_F(TlsEndToEnd, ArrivingDataReachesTheReceiveEventInEveryCallMode) {
  for (TScEventCallMode mode : {ecDirectly, ecSynchronous, ecAsynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TScSSLClient c;
    Prepare(c, FServers->Port("tls13"), "localhost");
    c.SetEventsCallMode(mode);
    std::mutex lock;
    std::string page;
    std::atomic<int> calls{0};
    c.SetOnAsyncReceive([&](TScSSLClient* sender) {
      EXPECT_EQ(sender, &c);
      ++calls;
      uint8_t buffer[4096];
      while (sender->WaitForData(0)) {
        const int32_t n = sender->ReadBuffer(buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(lock);
        page.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      }
    });
    c.Connect();
    c.SetSecure(true);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(c.WriteBuffer(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int32_t>(request.size())),
              static_cast<int32_t>(request.size()));
    auto complete = [&] {
      std::lock_guard<std::mutex> guard(lock);
      return page.find("</HTML>") != std::string::npos || page.find("</html>") != std::string::npos;
    };
    for (int i = 0; i < 500 && !complete(); ++i) ProcessMainThreadMessages(10);
    EXPECT_TRUE(complete()) << page.substr(0, 200);
    EXPECT_GT(calls.load(), 0);
    c.SetOnAsyncReceive(nullptr);
    c.Disconnect();
    ProcessMainThreadMessages(20);
  }
  StopAsyncEventProcessor();
}

// The main thread that takes the receive handler away, or disconnects, while
// the reader waits for it to run a synchronised receive event runs that call
// meanwhile instead of waiting for the reader, which waits for it.
TEST_F(TlsEndToEnd, TheMainThreadChangingASynchronisedReceiveRunsTheWaitingCall) {
  ASSERT_TRUE(IsMainThread());
  for (const bool removeFirst : {true, false}) {
    SCOPED_TRACE(removeFirst ? "handler taken away" : "disconnect");
    TScSSLClient c;
    Prepare(c, FServers->Port("tls13"), "localhost");
    c.SetEventsCallMode(ecSynchronous);
    std::atomic<int> calls{0};
    c.SetOnAsyncReceive([&](TScSSLClient* sender) {
      ++calls;
      uint8_t buffer[4096];
      while (sender->WaitForData(0) && sender->ReadBuffer(buffer, sizeof buffer) > 0) {
      }
    });
    c.Connect();
    c.SetSecure(true);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    c.WriteBuffer(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int32_t>(request.size()));
    // No messages pumped: the reader's call for this thread waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testnet::TMainThreadWatchdog watchdog;
    if (removeFirst) c.SetOnAsyncReceive(nullptr);
    c.Disconnect();
    EXPECT_FALSE(watchdog.Finish()) << "the main thread waited for a reader that waited for it";
    // Taken away first, the waiting call finds no handler any more.
    if (!removeFirst) {
      EXPECT_GT(calls.load(), 0);
    }
  }
}

// A wait for data on another thread ends when the connection is disconnected,
// at once and with False, for a bounded and for an endless wait.
TEST_F(TlsEndToEnd, DisconnectWakesAWaitForData) {
  for (const int32_t wait : {20000, -1}) {
    SCOPED_TRACE(wait);
    TScSSLClient c;
    Prepare(c, FServers->Port("tls13"), "localhost");
    c.Connect();
    c.SetSecure(true);
    std::atomic<int> answer{-1};
    std::thread waiter([&] { answer = c.WaitForData(wait) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    c.Disconnect();
    for (int i = 0; i < 500 && answer < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(answer.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    waiter.join();
  }
}

#ifndef _WIN32
using tlstest::ThreadCount;

TEST_F(TlsEndToEnd, RepeatedConnectionsLeaveNoThreadBehind) {
  const int before = ThreadCount();
  for (int i = 0; i < 25; ++i) {
    TScSSLClient c;
    Prepare(c, FServers->Port("tls12"), "localhost");
    TScSSLCipherSuites offer;
    offer.Add(caECDHE_ECDSA_AES_128_GCM_SHA256);
    c.SetCipherSuites(offer);
    c.Connect();
    c.SetSecure(true);
    c.Disconnect();
  }
  // Connector threads end by themselves right after delivering.
  int after = ThreadCount();
  for (int i = 0; i < 200 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = ThreadCount();
  }
  EXPECT_LE(after, before);
}
#endif

}  // namespace
}  // namespace lorimand
