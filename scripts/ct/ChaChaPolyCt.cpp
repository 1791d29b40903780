// Encrypts with ChaCha20-Poly1305 (the AEAD and plain ChaCha20) on the portable path and
// on the processor's vector path, and runs Poly1305 on each of its paths, with the key
// marked undefined for valgrind's memcheck: any branch or memory index that depends on
// the key is reported as a use of an uninitialised value.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <vector>

#include "Crypto/ScCipher.h"
#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScPoly1305.h"

int main() {
  using namespace lorimand;
  std::vector<uint8_t> key(32), nonce(12, 7), aad(13, 3);
  for (int i = 0; i < 32; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 11 + 5);
  unsigned sum = 0;
  for (bool portable : {true, false}) {
    SetPortableCryptoOnly(portable);
    // Long messages take the many-block paths, short ones the single blocks and the
    // kept key stream of the tail.
    for (size_t length : {size_t{2317}, size_t{100}, size_t{20}})
    for (TCipherMode mode : {cmGCM, cmCTR}) {
      std::vector<uint8_t> data(length, 0x5A), tag(16, 0);
      TCipher_Chacha20Poly1305 c;
      c.SetMode(mode);
      VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
      c.SetKey(key);
      c.SetIV(nonce);
      if (mode == cmGCM) c.SetAssociatedData(aad);
      c.Encrypt(data);
      if (mode == cmGCM) tag = c.GetTag();
      VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
      VALGRIND_MAKE_MEM_DEFINED(tag.data(), tag.size());
      VALGRIND_MAKE_MEM_DEFINED(key.data(), key.size());
      sum += data[0] + data.back() + tag[0];
    }
  }
  std::vector<uint8_t> msg(1500, 0xA5);
  for (auto path : TScPoly1305::AvailablePaths()) {
    uint8_t tag[16];
    TScPoly1305 p;
    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    p.Init(key.data(), path);
    p.Update(msg.data(), msg.size());
    p.Finish(tag);
    VALGRIND_MAKE_MEM_DEFINED(tag, sizeof tag);
    VALGRIND_MAKE_MEM_DEFINED(key.data(), key.size());
    sum += tag[0];
  }
  std::printf("avx2=%d: %u\n", CpuFeatures().AVX2, sum);
  return 0;
}
