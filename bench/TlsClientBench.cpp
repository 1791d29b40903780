// The TLS client against local servers (tests/Tls/tls_servers.py):
// - full handshakes per second (connect, handshake, disconnect) for TLS 1.3
//   x25519 with RSA-2048 and TLS 1.2 ECDHE-ECDSA P-256, beside
//   `openssl s_time -new` on the same server (counters openssl_per_s, ratio);
// - TLS 1.3 resumptions of a saved session per second, beside `s_time -reuse`;
// - how long failures take: a refused port, a silent and a trickling server at
//   a 1 s time-out, and Disconnect of a secure connection;
// - 1000 connect/handshake/disconnect cycles with the thread count before and after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>


#include "../tests/Tls/TlsTestNet.cpp"
#include "../tests/Tls/TlsTestServers.h"
#include "Tls/ScSSLClient.h"

using namespace lorimand;

namespace {

tlstest::TTlsTestServers* Servers(benchmark::State& state) {
  std::string why;
  tlstest::TTlsTestServers* s = tlstest::TTlsTestServers::Get(&why);
  if (s == nullptr) state.SkipWithError(("no test servers: " + why).c_str());
  return s;
}

void Prepare(TScSSLClient& c, int port, TScSSLCipherAlgorithm suite, int timeout = 10) {
  c.SetHostName("127.0.0.1");
  c.SetPort(port);
  c.SetTimeout(timeout);
  c.SetProtocols(ProtocolBit(spTls12) | ProtocolBit(spTls13));
  c.SecurityOptions().DisableCRLValidation = true;
  c.SecurityOptions().TrustSelfSignedCertificate = true;
  c.SecurityOptions().ServerName = "localhost";
  c.OnServerCertificateValidation = [](TScSSLClient*, TScCertificate*, const std::vector<TScCertificate*>&,
                                       TScCertificateStatusBits& errors) { errors = 0; };
  if (suite != caNone) {
    TScSSLCipherSuites offer;
    offer.Add(suite);
    c.SetCipherSuites(offer);
  }
}

// Connections per second of `openssl s_time -new` against the port.
double OpenSSLRate(int port, const char* extra) {
  const std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 3 " +
                              extra + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  char line[512];
  double connections = 0, seconds = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    // "1234 connections in 3.00s; 411.33 connections/user sec, ..." then
    // "1234 connections in 4 real seconds, ..."
    double c = 0, s = 0;
    if (std::sscanf(line, "%lf connections in %lf real seconds", &c, &s) == 2 && s > 0) {
      connections = c;
      seconds = s;
    }
  }
  pclose(p);
  return seconds > 0 ? connections / seconds : 0;
}

// Handshakes per second against the server, beside `openssl s_time` with sTimeArgs on
// the same one; with a saved session every client resumes it (counter resumed: the share
// of handshakes without a certificate).
void Handshakes(benchmark::State& state, const char* server, TScSSLCipherAlgorithm suite, const char* sTimeArgs,
                const TScSSLSessionInfo* saved = nullptr) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port(server);
  int64_t resumed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TScSSLClient c;
    Prepare(c, port, suite);
    try {
      if (saved != nullptr) c.AssignSession(saved);
      c.Connect();
      c.SetSecure(true);
      const TScSSLSessionInfo* info = c.SessionInfo();
      if (info != nullptr && info->ServerCertificate == nullptr) ++resumed;
      c.Disconnect();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ours = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  const double theirs = OpenSSLRate(port, sTimeArgs);
  state.counters["handshakes_per_s"] = ours;
  if (saved != nullptr)
    state.counters["resumed"] = static_cast<double>(resumed) / static_cast<double>(state.iterations());
  state.counters["openssl_per_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_Handshake_TLS13_X25519_RSA2048(benchmark::State& state) {
  Handshakes(state, "tls13", caNone, "");
}
void BM_Handshake_TLS12_ECDHE_ECDSA_P256(benchmark::State& state) {
  Handshakes(state, "tls12", caECDHE_ECDSA_AES_128_GCM_SHA256, "-cipher ECDHE-ECDSA-AES128-GCM-SHA256");
}
BENCHMARK(BM_Handshake_TLS13_X25519_RSA2048)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Handshake_TLS12_ECDHE_ECDSA_P256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// TLS 1.3 resumptions (PSK with x25519): one full handshake saves the session, whose
// tickets come before the server's status page; every new client resumes it, beside
// `s_time -reuse`.
void BM_Handshake_TLS13_Resumed(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port("tls13");
  TScSSLSessionInfo saved;
  try {
    TScSSLClient first;
    Prepare(first, port, caNone);
    first.Connect();
    first.SetSecure(true);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    first.WriteBuffer(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int32_t>(request.size()));
    std::string page;
    uint8_t buffer[4096];
    for (int i = 0; i < 200 && page.find("</HTML>") == std::string::npos; ++i) {
      if (!first.WaitForData(50)) continue;
      const int32_t n = first.ReadBuffer(buffer, sizeof buffer);
      if (n > 0) page.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    saved = *first.SessionInfo();
    first.Disconnect();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (saved.Tickets.Count() == 0) {
    state.SkipWithError("no ticket came");
    return;
  }
  Handshakes(state, "tls13", caNone, "-reuse", &saved);
}
BENCHMARK(BM_Handshake_TLS13_Resumed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Fail_RefusedPort(benchmark::State& state) {
  const int port = testnet::ClosedPort();
  for (auto _ : state) {
    TScSSLClient c;
    Prepare(c, port, caNone);
    try {
      c.Connect();
      state.SkipWithError("connected to a closed port");
      return;
    } catch (const std::exception&) {
    }
  }
}
BENCHMARK(BM_Fail_RefusedPort)->Unit(benchmark::kMillisecond)->UseRealTime();

void HandshakeTimeout(benchmark::State& state, const char* server) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  for (auto _ : state) {
    TScSSLClient c;
    Prepare(c, s->Port(server), caNone, 1);
    c.Connect();
    try {
      c.SetSecure(true);
      state.SkipWithError("handshake succeeded");
      return;
    } catch (const std::exception&) {
    }
    c.Disconnect();
  }
}
void BM_Fail_SilentServer_Timeout1s(benchmark::State& state) { HandshakeTimeout(state, "silent"); }
void BM_Fail_TricklingServer_Timeout1s(benchmark::State& state) { HandshakeTimeout(state, "trickle"); }
BENCHMARK(BM_Fail_SilentServer_Timeout1s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Fail_TricklingServer_Timeout1s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Disconnect_Secure(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = std::make_unique<TScSSLClient>();
    Prepare(*c, s->Port("tls13"), caNone);
    c->Connect();
    c->SetSecure(true);
    state.ResumeTiming();
    c->Disconnect();
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Disconnect_Secure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

#ifndef _WIN32
using tlstest::ThreadCount;

void BM_Cycles1000_ThreadCount(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port("tls12");
  for (auto _ : state) {
    const int before = ThreadCount();
    int most = before;
    for (int i = 0; i < 1000; ++i) {
      TScSSLClient c;
      Prepare(c, port, caECDHE_ECDSA_AES_128_GCM_SHA256);
      c.Connect();
      c.SetSecure(true);
      c.Disconnect();
      most = std::max(most, ThreadCount());
    }
    int after = ThreadCount();
    for (int i = 0; i < 100 && after > before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      after = ThreadCount();
    }
    state.counters["threads_before"] = before;
    state.counters["threads_most"] = most;
    state.counters["threads_after"] = after;
  }
}
BENCHMARK(BM_Cycles1000_ThreadCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

}  // namespace
