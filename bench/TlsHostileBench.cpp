// The TLS client against the hostile servers of tests/Tls/hostile_server.py, set up as
// the certificate checker sets it up (5 s time-out, a handler that accepts every chain):
// for each case the time from the start of the handshake to its error and the peak
// memory the handshake added. Each must end within the time-out plus one second and
// below 64 MB of extra memory.
//
// Counters: seconds (wall time of the handshake), peak_extra_MB (the process's peak
// resident set during the handshake above its resident set before it; the peak is reset
// through /proc/self/clear_refs first, after freed memory went back to the system), failed (1 when the handshake ended in an error,
// as it must), within_limits (1 when both bounds hold).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../tests/Tls/HostileServer.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLClient.h"

using namespace lorimand;

namespace {

constexpr int TimeoutSeconds = 5;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// Gives freed memory back (so that an earlier case's freed pages do not hide this case's
// growth) and sets the peak resident set back to the current one (Linux 4.0 and later).
bool ResetPeak() {
  malloc_trim(0);
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

void BM_HostileServer(benchmark::State& state, const char* name) {
  double seconds = 0, peakMB = 0;
  bool failed = true;
  std::string error;
  for (auto _ : state) {
    std::unique_ptr<tlstest::THostileServer> server;
    try {
      server = std::make_unique<tlstest::THostileServer>(name);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    TScSSLClient c;
    tlstest::PrepareAsChecker(c, server->Port(), TimeoutSeconds);
    c.Connect();
    ResetPeak();
    const long before = StatusKB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    try {
      c.SetSecure(true);
      failed = false;
    } catch (const std::exception& e) {
      error = e.what();
    }
    const auto stop = std::chrono::steady_clock::now();
    const long peak = StatusKB("VmHWM");
    c.Disconnect();
    seconds = std::chrono::duration<double>(stop - start).count();
    peakMB = before >= 0 && peak >= 0 ? static_cast<double>(peak - before) / 1024.0 : -1;
    state.SetIterationTime(seconds);
  }
  state.counters["seconds"] = seconds;
  state.counters["peak_extra_MB"] = peakMB;
  state.counters["failed"] = failed ? 1 : 0;
  state.counters["within_limits"] = failed && seconds <= TimeoutSeconds + 1 && peakMB < 64 ? 1 : 0;
  state.SetLabel(failed ? error.substr(0, 90) : "the handshake succeeded");
}

}  // namespace

BENCHMARK_CAPTURE(BM_HostileServer, chain56k, "chain56k")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileServer, chain56k_reverse, "chain56k-reverse")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileServer, copies16m, "copies16m")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileServer, junk16m, "junk16m")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileServer, openssl_chain5000, "openssl-chain5000")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileServer, count33, "count33")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileServer, depth20, "depth20")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
