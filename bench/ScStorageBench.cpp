// The first listing of the current user's "Root" store, as the first check
// pass does it (target: well under 200 ms). Natively the store is the system
// PEM bundle; under Windows it is the CryptoAPI root store. A second figure adds
// what the first chain check needs of every root: its subject name.

#include <benchmark/benchmark.h>

#include "Crypto/ScCryptoAPIStorage.h"

namespace lorimand {
namespace {

void BM_RootStoreFirstListing(benchmark::State& state) {
  size_t count = 0;
  for (auto _ : state) {
    TScCryptoAPIStorage storage;
    storage.SetCertStoreName("Root");
    storage.SetReadOnly(true);
    const TScCertificateList& list = storage.GetCertificates();
    count = list.GetCount();
    // The const overload: the writable one may drop the value under GCC.
    benchmark::DoNotOptimize(static_cast<const TScCertificateList&>(list));
  }
  state.counters["certificates"] = double(count);
}
BENCHMARK(BM_RootStoreFirstListing)->Unit(benchmark::kMillisecond);

void BM_RootStoreListingAndSubjects(benchmark::State& state) {
  size_t count = 0;
  for (auto _ : state) {
    TScCryptoAPIStorage storage;
    storage.SetCertStoreName("Root");
    storage.SetReadOnly(true);
    const TScCertificateList& list = storage.GetCertificates();
    count = list.GetCount();
    for (size_t i = 0; i < count; ++i) {
      const int32_t n = list.GetCertificate(i)->GetSubjectName().Count();
      benchmark::DoNotOptimize(n);
    }
  }
  state.counters["certificates"] = double(count);
}
BENCHMARK(BM_RootStoreListingAndSubjects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorimand
