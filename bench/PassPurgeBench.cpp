// A pass over 10 000 hosts (every check refused at once by a stand-in connection: the
// pass's own work of storing results and writing history) and the purge after it,
// over 100 history rows per host. Like its headers, the file builds against older
// sources too (those since the check thread took a connection factory), for figures
// measured side by side:
//
//   g++ -O2 -std=c++20 -I<src> bench/PassPurgeBench.cpp <build>/src/Core/libCore.a
//       <build>/src/Tls/libTls.a <build>/src/Crypto/libCrypto.a -lsqlite3
//       -lbenchmark -lbenchmark_main -lpthread

#include <benchmark/benchmark.h>

#include <memory>

#include "../tests/Core/RefusedConnection.h"
#include "Core/Core.CertWorker.h"
#include "PassInstallation.h"

namespace lorimand {
namespace {

using bench::TPassInstallation;
using test::RefusingCheckConfig;

// The hosts' port: no check connects to it.
constexpr int32_t UnusedPort = 9;

// One pass over every host, history written.
void BM_Pass(benchmark::State& state) {
  TPassInstallation inst(static_cast<int>(state.range(0)), 0, UnusedPort);
  TCertCheckThread thread(*inst.Manager, RefusingCheckConfig());
  for (auto _ : state) thread.CheckAll();
  state.counters["hosts"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Pass)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The purge after a pass; the second argument is the number of rows per host older
// than the retention (0: the usual daily case). A fresh database for each run.
void BM_Purge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = std::make_unique<TPassInstallation>(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                                     UnusedPort);
    state.ResumeTiming();
    inst->Manager->PurgeHistory();
    state.PauseTiming();
    inst.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Purge)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 99})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The purge after the next pass: the daily case after the first purge of the run
// (nothing aged out since).
void BM_PurgeAfterAPurgeAndAPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = std::make_unique<TPassInstallation>(static_cast<int>(state.range(0)), 1, UnusedPort);
    inst->Manager->PurgeHistory();
    TCertCheckThread(*inst->Manager, RefusingCheckConfig()).CheckAll();
    state.ResumeTiming();
    inst->Manager->PurgeHistory();
    state.PauseTiming();
    inst.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PurgeAfterAPurgeAndAPass)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace lorimand
