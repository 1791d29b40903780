// Runs the X25519 ladder and the Ed25519 fixed-base multiplication with the secret
// scalar marked undefined for valgrind's memcheck: any branch or memory index that
// depends on the secret is then reported as a use of an uninitialised value.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>

#include "Crypto/ScECCryptography.h"

int main() {
  using namespace lorimand;
  std::array<uint8_t, 32> k{}, u{};
  for (int i = 0; i < 32; ++i) {
    k[i] = static_cast<uint8_t>(i * 7 + 1);
    u[i] = static_cast<uint8_t>(255 - i);
  }
  Ed25519PublicKey(k);  // builds the base-point tables while everything is defined
  VALGRIND_MAKE_MEM_UNDEFINED(k.data(), k.size());
  auto out = X25519(k, u);
  auto pub = Ed25519PublicKey(k);
  // The results derive from the secret; declare them defined before printing.
  VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
  VALGRIND_MAKE_MEM_DEFINED(pub.data(), pub.size());
  std::printf("%02x%02x %02x%02x\n", out[0], out[1], pub[0], pub[1]);
  return 0;
}
