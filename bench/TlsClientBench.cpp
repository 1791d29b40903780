// The TLS client against local servers (tests/Tls/tls_servers.py):
// - full handshakes per second (connect, handshake, disconnect) for TLS 1.3
//   x25519 with RSA-2048 and TLS 1.2 ECDHE-ECDSA P-256, beside
//   `openssl s_time -new` on the same server (counters openssl_per_s, ratio);
// - resumptions of a saved session per second, beside `s_time -reuse`: TLS 1.3
//   (both sides fetch the server's page, which is how s_time's -www gets the tickets
//   that TLS 1.3 sends after the handshake; without it every s_time connection would be a
//   full handshake) and TLS 1.2 (the ticket comes in the handshake);
// - for each of these the CPU time per handshake of each client (cpu_ms: this process,
//   reader and connector threads included; openssl_cpu_ms: user and system time of the
//   s_time process; user_ms and openssl_user_ms: user time alone, the latter s_time's own
//   figure); openssl's rate is its connections over the wall time of its run (s_time's
//   own "real seconds" are whole seconds); openssl_resumed: the share of s_time's
//   connections that resumed;
// - the client's CPU time per full TLS 1.3 handshake over a fixed count (for profiles),
//   with the minor page faults and context switches of the process per handshake, and
//   beside it the kernel's floor: the same socket exchange with the same server, without
//   any TLS work in this process;
// - how long failures take: a refused port, a silent and a trickling server at
//   a 1 s time-out, and Disconnect of a secure connection;
// - 1000 connect/handshake/disconnect cycles with the thread count before and after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <sys/resource.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif


#include "../tests/Tls/TlsTestNet.cpp"
#include "../tests/Tls/TlsTestServers.h"
#include "Tls/ScSSLClient.h"
#include "Tls/ScTLS13HandshakeLayer.h"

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

// CPU seconds of this process so far (all its threads).
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds (user and system) of the waited-for children so far.
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// User CPU seconds of this process so far.
double ProcessUserSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
}

// Minor page faults and context switches (voluntary and involuntary) of this process so far.
struct TKernelCounts {
  double Faults = 0;
  double Switches = 0;
};
TKernelCounts ProcessKernelCounts() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_minflt), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

struct TOpenSSLRun {
  double PerSecond = 0;  // connections over the wall time of the run
  double CpuMs = 0;      // CPU time (user and system) of s_time per connection
  double UserMs = 0;     // s_time's own figure: user CPU time per connection
  double Resumed = -1;   // share of resumed connections (-reuse: s_time marks each "r" or "*")
};

// One run of `openssl s_time` against the port with Mode ("-new" or "-reuse", one of
// them: with neither or both it runs two phases) and the extra arguments.
TOpenSSLRun OpenSSLRun(int port, const char* mode, const char* extra) {
  const std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " " + mode +
                              " -time 3 " + extra + " 2>/dev/null";
  TOpenSSLRun r;
  const double cpuBefore = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  double connections = 0, userSeconds = 0, reused = 0, fresh = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    // "1234 connections in 3.00s; 411.33 connections/user sec, ..." (user time only) then
    // "1234 connections in 4 real seconds, ..." (whole seconds): the count is taken from
    // the second, the time from our own clock.
    double c = 0, s = 0;
    if (std::strstr(line, " real seconds") != nullptr) {
      if (std::sscanf(line, "%lf connections in", &c) == 1) connections = c;
    } else if (std::strstr(line, "connections/user sec") != nullptr) {
      if (std::sscanf(line, "%lf connections in %lf", &c, &s) == 2) userSeconds = s;
    } else if (line[0] == 'r' || line[0] == '*') {
      for (const char* q = line; *q == 'r' || *q == '*'; ++q) (*q == 'r' ? reused : fresh) += 1;
    }
  }
  pclose(p);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ChildrenCpuSeconds() - cpuBefore;
  if (connections > 0 && wall > 0) {
    r.PerSecond = connections / wall;
    r.CpuMs = cpu * 1000.0 / connections;
    r.UserMs = userSeconds * 1000.0 / connections;
  }
  if (reused + fresh > 0) r.Resumed = reused / (reused + fresh);
  return r;
}

// Asks for the server's status page and reads it to its end.
void FetchPage(TScSSLClient& c) {
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  c.WriteBuffer(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int32_t>(request.size()));
  std::string page;
  uint8_t buffer[4096];
  for (int i = 0; i < 200 && page.find("</HTML>") == std::string::npos; ++i) {
    if (!c.WaitForData(50)) continue;
    const int32_t n = c.ReadBuffer(buffer, sizeof buffer);
    if (n > 0) page.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
}

// Handshakes per second against the server, beside `openssl s_time` in Mode with
// sTimeArgs on the same one; with a saved session every client resumes it (counter
// resumed: the share of handshakes without a certificate); with Page each client
// fetches the status page as s_time's -www does.
void Handshakes(benchmark::State& state, const char* server, TScSSLCipherAlgorithm suite, const char* mode,
                const char* sTimeArgs, const TScSSLSessionInfo* saved = nullptr, bool page = false) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port(server);
  int64_t resumed = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds(), userStart = ProcessUserSeconds();
  for (auto _ : state) {
    TScSSLClient c;
    Prepare(c, port, suite);
    try {
      if (saved != nullptr) c.AssignSession(saved);
      c.Connect();
      c.SetSecure(true);
      const TScSSLSessionInfo* info = c.SessionInfo();
      if (info != nullptr && info->ServerCertificate == nullptr) ++resumed;
      if (page) FetchPage(c);
      c.Disconnect();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  const double cpu = ProcessCpuSeconds() - cpuStart, user = ProcessUserSeconds() - userStart;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double n = static_cast<double>(state.iterations());
  const double ours = seconds > 0 ? n / seconds : 0;
  const TOpenSSLRun theirs = OpenSSLRun(port, mode, sTimeArgs);
  state.counters["handshakes_per_s"] = ours;
  if (saved != nullptr) state.counters["resumed"] = static_cast<double>(resumed) / n;
  state.counters["openssl_per_s"] = theirs.PerSecond;
  state.counters["ratio"] = theirs.PerSecond > 0 ? ours / theirs.PerSecond : 0;
  state.counters["cpu_ms"] = n > 0 ? cpu * 1000.0 / n : 0;
  state.counters["openssl_cpu_ms"] = theirs.CpuMs;
  state.counters["user_ms"] = n > 0 ? user * 1000.0 / n : 0;
  state.counters["openssl_user_ms"] = theirs.UserMs;
  if (theirs.Resumed >= 0) state.counters["openssl_resumed"] = theirs.Resumed;
}

void BM_Handshake_TLS13_X25519_RSA2048(benchmark::State& state) {
  Handshakes(state, "tls13", caNone, "-new", "");
}
void BM_Handshake_TLS12_ECDHE_ECDSA_P256(benchmark::State& state) {
  Handshakes(state, "tls12", caECDHE_ECDSA_AES_128_GCM_SHA256, "-new", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256");
}
BENCHMARK(BM_Handshake_TLS13_X25519_RSA2048)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Handshake_TLS12_ECDHE_ECDSA_P256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The client's own part of a check: CPU time per full TLS 1.3 handshake (connect,
// handshake with the chain check, disconnect) after one handshake that warms up the
// process (trust anchors, tables); a fixed count, so that a run under callgrind
// (valgrind --tool=callgrind ... --benchmark_filter=ClientCpu) profiles the same work.
void BM_ClientCpu_TLS13_X25519_RSA2048(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port("tls13");
  auto once = [&] {
    TScSSLClient c;
    Prepare(c, port, caNone);
    c.Connect();
    c.SetSecure(true);
    c.Disconnect();
  };
  try {
    once();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double cpuStart = ProcessCpuSeconds(), userStart = ProcessUserSeconds();
  const TKernelCounts kernelStart = ProcessKernelCounts();
  for (auto _ : state) once();
  const TKernelCounts kernelEnd = ProcessKernelCounts();
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = (ProcessCpuSeconds() - cpuStart) * 1000.0 / n;
  state.counters["user_ms"] = (ProcessUserSeconds() - userStart) * 1000.0 / n;
  state.counters["faults"] = (kernelEnd.Faults - kernelStart.Faults) / n;
  state.counters["switches"] = (kernelEnd.Switches - kernelStart.Switches) / n;
}
BENCHMARK(BM_ClientCpu_TLS13_X25519_RSA2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The TLS 1.3 key schedule of one full handshake as a client does it, without the network
// or the key exchange: early and handshake secrets, both handshake traffic keys, both
// Finished, the application secrets and their traffic keys, the resumption secret. The
// transcript hashes are fixed bytes.
void Tls13KeySchedule(benchmark::State& state, TScSSLCipherAlgorithm suite) {
  const std::vector<uint8_t> shared(32, 0x5A);
  const size_t hashLength = suite == caAES_256_GCM_SHA384 ? 48 : 32;
  const std::vector<uint8_t> th1(hashLength, 1), th2(hashLength, 2), th3(hashLength, 3);
  std::vector<uint8_t> serverFinished;
  {
    TTls13HandshakeProtocol server(suite, true);
    server.InitEarlySecret({});
    server.SetSharedSecret(shared, th1);
    serverFinished = server.WriteFinished(th2);
  }
  for (auto _ : state) {
    TTls13HandshakeProtocol c(suite, false);
    c.InitEarlySecret({});
    c.SetSharedSecret(shared, th1);
    benchmark::DoNotOptimize(c.CreateKeySet(false, true));  // the server's handshake keys
    c.VerifyFinished(serverFinished, th2);
    c.DeriveApplicationSecrets(th2);
    benchmark::DoNotOptimize(c.CreateKeySet(true, false));  // our handshake keys
    benchmark::DoNotOptimize(c.WriteFinished(th2));
    c.ClientTrafficSecret = c.ClientApplicationTrafficSecret;
    c.ServerTrafficSecret = c.ServerApplicationTrafficSecret;
    benchmark::DoNotOptimize(c.CreateKeySet(true, true));
    c.DeriveResumptionSecret(th3);
  }
}
void BM_Tls13KeySchedule_SHA384(benchmark::State& state) { Tls13KeySchedule(state, caAES_256_GCM_SHA384); }
void BM_Tls13KeySchedule_SHA256(benchmark::State& state) { Tls13KeySchedule(state, caAES_128_GCM_SHA256); }
BENCHMARK(BM_Tls13KeySchedule_SHA384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tls13KeySchedule_SHA256)->Unit(benchmark::kMicrosecond);

#ifndef _WIN32
// The kernel's floor under BM_ClientCpu: the same socket exchange with the same server,
// without any TLS work. One real handshake through a relay in this process records what
// our client sends (its ClientHello, then what follows the server's flight, chunk by
// chunk as the relay read it) and how many bytes the server's flight has; then each
// iteration connects, sends that ClientHello, reads the server's flight to its last
// byte, sends as many bytes as our client sent after it, in the same chunks, and
// closes. cpu_ms and user_ms are measured as in BM_ClientCpu: what is left of cpu_ms
// here is the part of a check that no client code can remove.
struct TCapturedExchange {
  std::vector<uint8_t> ClientHello;
  size_t ServerFlight = 0;
  std::vector<std::vector<uint8_t>> ClientRest;
};

int ConnectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  // As our client's socket: no delay for small writes.
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

bool SendAll(int s, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(s, data, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Relays one connection of our client to the server and records the exchange.
bool CaptureExchange(int serverPort, TCapturedExchange& out, std::string& why) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener >= 0) ::close(listener);
    why = "no relay socket";
    return false;
  }
  const int relayPort = ntohs(a.sin_port);
  bool relayed = false;
  std::thread relay([&] {
    const int client = ::accept(listener, nullptr, nullptr);
    const int server = client >= 0 ? ConnectLoopback(serverPort) : -1;
    if (client < 0 || server < 0) {
      if (client >= 0) ::close(client);
      return;
    }
    bool serverSpoke = false;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    uint8_t buffer[65536];
    for (;;) {
      if (::poll(fds, 2, 5000) <= 0) break;
      if (fds[0].revents != 0) {
        const ssize_t k = ::recv(client, buffer, sizeof buffer, 0);
        if (k <= 0 || !SendAll(server, buffer, static_cast<size_t>(k))) break;
        if (!serverSpoke)
          out.ClientHello.insert(out.ClientHello.end(), buffer, buffer + k);
        else
          out.ClientRest.emplace_back(buffer, buffer + k);
      }
      if (fds[1].revents != 0) {
        const ssize_t k = ::recv(server, buffer, sizeof buffer, 0);
        if (k <= 0 || !SendAll(client, buffer, static_cast<size_t>(k))) break;
        // The server's flight: what it sends before our client speaks again.
        if (out.ClientRest.empty()) out.ServerFlight += static_cast<size_t>(k);
        serverSpoke = true;
      }
    }
    relayed = true;
    ::close(server);
    ::close(client);
  });
  try {
    TScSSLClient c;
    Prepare(c, relayPort, caNone);
    c.Connect();
    c.SetSecure(true);
    c.Disconnect();
  } catch (const std::exception& e) {
    why = e.what();
  }
  relay.join();
  ::close(listener);
  if (!relayed || out.ClientHello.empty() || out.ServerFlight == 0 || out.ClientRest.empty()) {
    if (why.empty()) why = "the relay saw no whole exchange";
    return false;
  }
  return true;
}

void BM_ClientCpu_KernelFloor(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port("tls13");
  TCapturedExchange exchange;
  std::string why;
  if (!CaptureExchange(port, exchange, why)) {
    state.SkipWithError(("no exchange captured: " + why).c_str());
    return;
  }
  auto once = [&]() -> bool {
    const int c = ConnectLoopback(port);
    if (c < 0) return false;
    bool ok = SendAll(c, exchange.ClientHello.data(), exchange.ClientHello.size());
    uint8_t buffer[65536];
    for (size_t got = 0; ok && got < exchange.ServerFlight;) {
      pollfd p{c, POLLIN, 0};
      const ssize_t k = ::poll(&p, 1, 5000) > 0 ? ::recv(c, buffer, sizeof buffer, 0) : -1;
      if (k <= 0) ok = false;
      else got += static_cast<size_t>(k);
    }
    for (const auto& chunk : exchange.ClientRest)
      if (ok) ok = SendAll(c, chunk.data(), chunk.size());
    ::close(c);
    return ok;
  };
  if (!once()) {
    state.SkipWithError("the server did not answer the captured ClientHello");
    return;
  }
  const double cpuStart = ProcessCpuSeconds(), userStart = ProcessUserSeconds();
  const TKernelCounts kernelStart = ProcessKernelCounts();
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("the exchange broke off");
      return;
    }
  }
  const TKernelCounts kernelEnd = ProcessKernelCounts();
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = (ProcessCpuSeconds() - cpuStart) * 1000.0 / n;
  state.counters["user_ms"] = (ProcessUserSeconds() - userStart) * 1000.0 / n;
  state.counters["faults"] = (kernelEnd.Faults - kernelStart.Faults) / n;
  state.counters["switches"] = (kernelEnd.Switches - kernelStart.Switches) / n;
  state.counters["hello_bytes"] = static_cast<double>(exchange.ClientHello.size());
  state.counters["server_bytes"] = static_cast<double>(exchange.ServerFlight);
  size_t rest = 0;
  for (const auto& chunk : exchange.ClientRest) rest += chunk.size();
  state.counters["rest_bytes"] = static_cast<double>(rest);
  state.counters["rest_chunks"] = static_cast<double>(exchange.ClientRest.size());
}
BENCHMARK(BM_ClientCpu_KernelFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);
#endif

// A session saved from one full handshake with the suite (caNone: the client's default
// offer); with Page the status page is fetched, before which a TLS 1.3 server sends its
// tickets.
bool SaveSession(benchmark::State& state, int port, TScSSLCipherAlgorithm suite, bool page,
                 TScSSLSessionInfo& saved) {
  try {
    TScSSLClient first;
    Prepare(first, port, suite);
    first.Connect();
    first.SetSecure(true);
    if (page) FetchPage(first);
    saved = *first.SessionInfo();
    first.Disconnect();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
  if (saved.Protocol == spTls13 && saved.Tickets.Count() == 0) {
    state.SkipWithError("no ticket came");
    return false;
  }
  return true;
}

// TLS 1.3 resumptions (PSK with x25519): every new client resumes the saved session and
// fetches the page, beside `s_time -reuse -www /`, which resumes only because it reads
// the tickets that come with the page.
void BM_Handshake_TLS13_Resumed(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port("tls13");
  TScSSLSessionInfo saved;
  if (!SaveSession(state, port, caNone, true, saved)) return;
  Handshakes(state, "tls13", caNone, "-reuse", "-www /", &saved, true);
}
BENCHMARK(BM_Handshake_TLS13_Resumed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// TLS 1.2 resumptions (RFC 5077 ticket, ECDHE-ECDSA suite), beside `s_time -reuse`.
void BM_Handshake_TLS12_Resumed(benchmark::State& state) {
  tlstest::TTlsTestServers* s = Servers(state);
  if (s == nullptr) return;
  const int port = s->Port("tls12");
  TScSSLSessionInfo saved;
  if (!SaveSession(state, port, caECDHE_ECDSA_AES_128_GCM_SHA256, false, saved)) return;
  Handshakes(state, "tls12", caECDHE_ECDSA_AES_128_GCM_SHA256, "-reuse",
             "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", &saved);
}
BENCHMARK(BM_Handshake_TLS12_Resumed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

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
