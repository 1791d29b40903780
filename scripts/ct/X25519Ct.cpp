// Runs the X25519 ladder and the Ed25519 fixed-base multiplication, on both field
// representations, with the secret scalar marked undefined for valgrind's memcheck:
// any branch or memory index that depends on the secret is then reported as a use of
// an uninitialised value.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>

#include "Crypto/ScCurve25519.h"

int main() {
  using namespace lorimand;
  std::array<uint8_t, 32> k{}, u{};
  for (int i = 0; i < 32; ++i) {
    k[i] = static_cast<uint8_t>(i * 7 + 1);
    u[i] = static_cast<uint8_t>(255 - i);
  }
  for (auto limbs : curve25519::AvailableLimbs()) {
    curve25519::Ed25519PublicKey(limbs, k);  // builds the base-point tables while everything is defined
    VALGRIND_MAKE_MEM_UNDEFINED(k.data(), k.size());
    auto out = curve25519::X25519(limbs, k, u);
    auto pub = curve25519::Ed25519PublicKey(limbs, k);
    // The results derive from the secret; declare them defined before printing.
    VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
    VALGRIND_MAKE_MEM_DEFINED(pub.data(), pub.size());
    VALGRIND_MAKE_MEM_DEFINED(k.data(), k.size());
    std::printf("limbs %d: %02x%02x %02x%02x\n", static_cast<int>(limbs), out[0], out[1], pub[0], pub[1]);
  }
  return 0;
}
