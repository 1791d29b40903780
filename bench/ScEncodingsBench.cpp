// Throughput of the text codecs used on certificate data: Base64 of PEM bodies,
// hexadecimal fingerprints, UTF-8/UTF-16 conversion and host-name masks.

#include <benchmark/benchmark.h>

#include <random>

#include "Crypto/ScBase64.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScUtils.h"

using namespace lorimand;

namespace {

// Times the conversions on inputs that are made once before each loop and are the same in every
// run. The bytes come from a generator with a fixed seed, and PemBody wraps them as text for the
// decoder.
TBytes RandomBytes(size_t n) {
  std::mt19937 rng(7);
  TBytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A PEM body of a typical certificate: 1500 bytes in lines of 64 characters.
std::string PemBody() {
  TBytes encoded = TBase64::Encode(RandomBytes(1500));
  std::string pem;
  // 1500 bytes give 2000 Base64 characters: 31 full lines and one of 16. The last slice starts at
  // 1984, where the smaller of 2000 and 2048 keeps it inside the data.
  for (size_t i = 0; i < encoded.size(); i += 64)
    pem.append(encoded.begin() + static_cast<ptrdiff_t>(i),
               encoded.begin() + static_cast<ptrdiff_t>(std::min(encoded.size(), i + 64))).append("\n");
  return pem;
}

void BM_Base64DecodePem(benchmark::State& state) {
  std::string pem = PemBody();
  for (auto _ : state) benchmark::DoNotOptimize(TBase64::Decode(std::string_view(pem)));
  // Counts the PEM characters read, line breaks included, whereas BM_Base64Encode counts the raw
  // bytes, so the two rates have different bases.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pem.size()));
}
BENCHMARK(BM_Base64DecodePem);

void BM_Base64Encode(benchmark::State& state) {
  TBytes data = RandomBytes(1500);
  for (auto _ : state) benchmark::DoNotOptimize(TBase64::Encode(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_FingerprintHex(benchmark::State& state) {
  TBytes digest = RandomBytes(32);
  for (auto _ : state) benchmark::DoNotOptimize(BytesToHexSep(digest, ":"));
}
BENCHMARK(BM_FingerprintHex);

void BM_Utf8ToUtf16AndBack(benchmark::State& state) {
  std::string text;
  // Holds UTF-8 sequences of two, three and four bytes; the four-byte one needs a surrogate pair
  // in UTF-16.
  for (int i = 0; i < 100; ++i) text += "Zertifikat f\xC3\xBCr \xE2\x82\xAC-Server \xF0\x9F\x98\x80 ";
  for (auto _ : state) benchmark::DoNotOptimize(WideToAnsi(AnsiToWide(text)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16AndBack);

void BM_HostMask(benchmark::State& state) {
  TScMask mask("*.example.com");
  for (auto _ : state) benchmark::DoNotOptimize(mask.Matches("www.eXample.com"));
}
BENCHMARK(BM_HostMask);

}  // namespace
