// Throughput of the hashes and ciphers the TLS record layer uses most, over 16 KiB
// buffers (the largest block size that `openssl speed` reports); the "/1k" rows over
// 1 KiB buffers (where the finishing blocks and the set-up of each message weigh more).
#include <benchmark/benchmark.h>

#include <vector>

#include "Crypto/ScCipher.h"
#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScPoly1305.h"

using namespace lorimand;

namespace {

// Measures bytes per second of hashes, ciphers and the Poly1305 tag by running three shared bodies
// over a fixed buffer. Each body first creates a TPathScope, which sets the process's
// portable-crypto switch for that run, then does its set-up, and repeats one operation in the
// timed loop. Small wrapper functions fix the cipher's mode and sizes, and the registrations give
// the rows names in which "/portable" and "/1k" mark the variants.
constexpr size_t kBufferSize = 16384;

// Runs a benchmark body with the portable paths forced (the "/portable" variants).
class TPathScope {
 public:
  // The initialiser reads the old setting before the body overwrites it; the destructor depends on
  // that order. Passing false also matters: it turns the portable paths off for a default row even
  // if they were on before.
  explicit TPathScope(bool portable) : FSaved(PortableCryptoOnly()) { SetPortableCryptoOnly(portable); }
  ~TPathScope() { SetPortableCryptoOnly(FSaved); }

 private:
  bool FSaved;
};

// Size comes after Portable, so a 1 KiB row has to spell out false first.
template <typename THash, bool Portable = false, size_t Size = kBufferSize>
void BM_Hash(benchmark::State& state) {
  // Declared before the hash, so the switch is already set when the hash is constructed and is put
  // back after the hash is destroyed.
  TPathScope scope(Portable);
  std::vector<uint8_t> data(Size, 0x5A);
  THash h;
  for (auto _ : state) {
    h.TransformFinalBlock(data, 0, static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(h.Hash.data());
    // Starts a new message for the next round, after the digest has been read. It is inside the
    // timed loop, so its cost counts, and weighs more in the 1 KiB rows.
    h.Initialize();
  }
  // 1000 iterations over 16384 bytes report 16,384,000 bytes; the casts make the product 64-bit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Size));
}

template <typename TCipher>
void BM_Cipher(benchmark::State& state, TCipherMode Mode, size_t KeyBytes, size_t IVBytes, bool Portable = false,
               size_t Size = kBufferSize) {
  TPathScope scope(Portable);
  std::vector<uint8_t> data(Size, 0x5A), key(KeyBytes, 0x11), iv(IVBytes, 0x22);
  TCipher c;
  c.SetMode(Mode);
  c.SetKey(key);
  c.SetIV(iv);
  // Only the GCM rows set associated data. It is set once, and its 13 bytes are not counted in the
  // throughput.
  if (Mode == cmGCM) c.SetAssociatedData(std::vector<uint8_t>(13, 0x33));
  for (auto _ : state) {
    // Encrypts in place, so each round takes the previous round's output as its input; the length
    // stays the same.
    c.EncodeBuffer(data.data(), 0, static_cast<int32_t>(data.size()), data.data(), 0);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Size));
}

// Poly1305 alone, one tag per buffer, on the default path (what the AEAD uses).
template <bool Portable>
void BM_Poly1305(benchmark::State& state) {
  TPathScope scope(Portable);
  std::vector<uint8_t> data(kBufferSize, 0x5A), key(32, 0x11), tag(16);
  TScPoly1305 p;
  for (auto _ : state) {
    // A Poly1305 key serves one message, so the state is set up again for each tag, within the
    // timed part.
    p.Init(key.data());
    p.Update(data.data(), data.size());
    p.Finish(tag.data());
    benchmark::DoNotOptimize(tag.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferSize));
}

}  // namespace

// BENCHMARK registers a function that takes only the state, so the wrappers supply the mode, key
// bytes and IV bytes: here 16 and 16.
void BM_Aes128Cbc(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmCBC, 16, 16); }
void BM_Aes128Gcm(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmGCM, 16, 12); }
void BM_Chacha20Poly1305(benchmark::State& state) { BM_Cipher<TCipher_Chacha20Poly1305>(state, cmGCM, 32, 12); }
void BM_Chacha20Poly1305Small(benchmark::State& state) {
  // The false keeps the default path and is needed to reach the size argument.
  BM_Cipher<TCipher_Chacha20Poly1305>(state, cmGCM, 32, 12, false, 1024);
}

BENCHMARK(BM_Hash<THash_SHA2_256>)->Name("sha256");
BENCHMARK(BM_Hash<THash_SHA2_512>)->Name("sha512");
BENCHMARK(BM_Hash<THash_SHA2_384>)->Name("sha384");
BENCHMARK(BM_Hash<THash_SHA2_256, false, 1024>)->Name("sha256/1k");
BENCHMARK(BM_Hash<THash_SHA2_384, false, 1024>)->Name("sha384/1k");
BENCHMARK(BM_Hash<THash_SHA2_512, false, 1024>)->Name("sha512/1k");
BENCHMARK(BM_Hash<THash_SHA2_384, true>)->Name("sha384/portable");
BENCHMARK(BM_Hash<THash_SHA2_512, true>)->Name("sha512/portable");
BENCHMARK(BM_Poly1305<false>)->Name("poly1305");
BENCHMARK(BM_Poly1305<true>)->Name("poly1305/portable");
BENCHMARK(BM_Aes128Cbc)->Name("aes-128-cbc");
BENCHMARK(BM_Aes128Gcm)->Name("aes-128-gcm");
BENCHMARK(BM_Chacha20Poly1305)->Name("chacha20-poly1305");
BENCHMARK(BM_Chacha20Poly1305Small)->Name("chacha20-poly1305/1k");

namespace {
// The same class as the chacha20-poly1305 row, but in CTR mode, so no associated data is set.
void BM_Chacha20(benchmark::State& state) { BM_Cipher<TCipher_Chacha20Poly1305>(state, cmCTR, 32, 12); }
void BM_Aes128Ctr(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmCTR, 16, 16); }
}  // namespace
BENCHMARK(BM_Chacha20)->Name("chacha20");
BENCHMARK(BM_Aes128Ctr)->Name("aes-128-ctr");

// The hardware-backed primitives once more with the portable paths forced.
namespace {
// Runs on the default path, as the counterpart of the portable AES-256 row below.
void BM_Aes256Cbc(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmCBC, 32, 16); }
void BM_Aes128CbcPortable(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmCBC, 16, 16, true); }
void BM_Aes256CbcPortable(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmCBC, 32, 16, true); }
void BM_Aes128GcmPortable(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmGCM, 16, 12, true); }
void BM_Chacha20Poly1305Portable(benchmark::State& state) {
  BM_Cipher<TCipher_Chacha20Poly1305>(state, cmGCM, 32, 12, true);
}
void BM_Chacha20Portable(benchmark::State& state) { BM_Cipher<TCipher_Chacha20Poly1305>(state, cmCTR, 32, 12, true); }
void BM_Aes128CtrPortable(benchmark::State& state) { BM_Cipher<TCipher_Rijndael>(state, cmCTR, 16, 16, true); }
}  // namespace
BENCHMARK(BM_Hash<THash_SHA1>)->Name("sha1");
BENCHMARK(BM_Aes256Cbc)->Name("aes-256-cbc");
BENCHMARK(BM_Hash<THash_SHA1, true>)->Name("sha1/portable");
BENCHMARK(BM_Hash<THash_SHA2_256, true>)->Name("sha256/portable");
BENCHMARK(BM_Aes128CbcPortable)->Name("aes-128-cbc/portable");
BENCHMARK(BM_Aes256CbcPortable)->Name("aes-256-cbc/portable");
BENCHMARK(BM_Aes128GcmPortable)->Name("aes-128-gcm/portable");
BENCHMARK(BM_Aes128CtrPortable)->Name("aes-128-ctr/portable");
BENCHMARK(BM_Chacha20Poly1305Portable)->Name("chacha20-poly1305/portable");
BENCHMARK(BM_Chacha20Portable)->Name("chacha20/portable");
