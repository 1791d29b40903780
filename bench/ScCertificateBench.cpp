// Reading a server certificate: parse, names, display texts and fingerprint.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "Crypto/ScBridge.h"

using namespace lorimand;

// Times what is read from one certificate file, loaded once before each loop: one benchmark asks
// for subject, issuer and SHA-256 fingerprint, the other for the number of extensions.
static TBytes Fixture(const char* name) {
  std::ifstream in(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/x509/" + name, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static void BM_CertificateParseNamesFingerprint(benchmark::State& state) {
  const TBytes der = Fixture("policies_ids_dp_aia_eku.der");
  for (auto _ : state) {
    // A new object for each pass, so that every pass parses the bytes again and nothing held in
    // the object carries over from the pass before.
    TScCertificate c;
    c.SetRawData(der);
    benchmark::DoNotOptimize(c.GetSubject());
    benchmark::DoNotOptimize(c.GetIssuer());
    benchmark::DoNotOptimize(c.GetFingerprint(htSHA2_256));
  }
}
BENCHMARK(BM_CertificateParseNamesFingerprint);

static void BM_CertificateAllExtensions(benchmark::State& state) {
  const TBytes der = Fixture("policies_ids_dp_aia_eku.der");
  for (auto _ : state) {
    TScCertificate c;
    c.SetRawData(der);
    benchmark::DoNotOptimize(c.GetExtensions().Count());
  }
}
BENCHMARK(BM_CertificateAllExtensions);
