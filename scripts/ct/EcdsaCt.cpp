// Signs with the dedicated P-256 and P-384 arithmetic with the private key and the
// nonce marked undefined for valgrind's memcheck: any branch or memory index that
// depends on either is reported as a use of an uninitialised value.
#include <valgrind/memcheck.h>

#include <cstdio>

#include "Crypto/ScECCryptographyP256.h"
#include "Crypto/ScECCryptographyP384.h"

template <class TBytes, class TPoint, class TSign, class TBase>
void Run(const char* name, TSign sign, TBase base) {
  TBytes d{}, k{}, e{}, r{}, s{};
  for (size_t i = 0; i < d.size(); ++i) {
    d[i] = static_cast<uint8_t>(i * 13 + 1);
    k[i] = static_cast<uint8_t>(i * 29 + 3);
    e[i] = static_cast<uint8_t>(i * 7 + 2);
  }
  d[0] = k[0] = 0x7F;  // below n
  TPoint warm;
  base(d, warm);  // builds the generator table while everything is defined
  VALGRIND_MAKE_MEM_UNDEFINED(d.data(), d.size());
  VALGRIND_MAKE_MEM_UNDEFINED(k.data(), k.size());
  bool ok = sign(d, k, e, r, s);
  // The signature and its validity are public once made.
  VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
  VALGRIND_MAKE_MEM_DEFINED(r.data(), r.size());
  VALGRIND_MAKE_MEM_DEFINED(s.data(), s.size());
  std::printf("%s: %d %02x%02x %02x%02x\n", name, ok, r[0], r[1], s[0], s[1]);
}

int main() {
  using namespace lorimand;
  Run<p256::TBytes32, p256::TAffinePoint>("P-256", p256::SignEcdsa, p256::MultiplyBase);
  Run<p384::TBytes48, p384::TAffinePoint>("P-384", p384::SignEcdsa, p384::MultiplyBase);
  return 0;
}
