/*
 * Combines the processor's CPUID bits with one process-wide atomic flag to answer which
 * instruction paths may run. The bits are read on the first question and kept in a function-local
 * static, so they never change afterwards. The flag is loaded anew by each Use function, so a
 * switch through SetPortableCryptoOnly affects only the answers given after it.
 */
#include "Crypto/ScCpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define LORIMAND_HAVE_CPUID 1
#endif

namespace lorimand {

namespace {

TScCpuFeatures ReadCpuFeatures() {
  TScCpuFeatures f;
#if defined(LORIMAND_HAVE_CPUID)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Fails when the processor does not offer leaf 1; the caller then gets a result with no
  // extension set.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool sse2 = (d >> 26) & 1;
  if (!sse2) return f;
  f.SSE2 = true;
  f.SSSE3 = (c >> 9) & 1;
  f.SSE41 = (c >> 19) & 1;
  f.PCLMUL = (c >> 1) & 1;
  f.AES = (c >> 25) & 1;
  // The 256-bit registers are usable only when the operating system saves them (OSXSAVE,
  // then XCR0 bits 1 and 2: XMM and YMM state).
  // The 512-bit registers also need XCR0 bits 5 to 7 (mask registers, the upper halves
  // of the first sixteen and all of the other sixteen).
  bool ymmSaved = false, zmmSaved = false;
  // XGETBV is an invalid instruction until the operating system has enabled XSAVE, so this bit
  // must be tested first.
  if ((c >> 27) & 1) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    ymmSaved = (xcr0Low & 0x06u) == 0x06u;
    // The mask 0xE6 contains 0x06, so XCR0 = 0x07 gives ymmSaved but not zmmSaved, while 0xE7
    // gives both.
    zmmSaved = (xcr0Low & 0xE6u) == 0xE6u;
  }
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7)) {
    f.SHA = (b7 >> 29) & 1;
    f.AVX2 = ymmSaved && ((b7 >> 5) & 1);
    // Reads f.AVX2, so it must stay below that assignment.
    f.AVX512F = zmmSaved && f.AVX2 && ((b7 >> 16) & 1);
    f.BMI2 = (b7 >> 8) & 1;
    f.ADX = (b7 >> 19) & 1;
  }
#endif
  return f;
}

// The environment is read once, on first use, and only the exact value "1" sets the flag.
// SetPortableCryptoOnly also passes through here, so its value replaces the one from the
// environment.
std::atomic<bool>& PortableFlag() {
  static std::atomic<bool> flag([] {
    const char* v = std::getenv("LORIMAND_CRYPTO_PORTABLE");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }());
  return flag;
}

}  // namespace

const TScCpuFeatures& CpuFeatures() {
  static const TScCpuFeatures features = ReadCpuFeatures();
  return features;
}

void SetPortableCryptoOnly(bool portableOnly) { PortableFlag().store(portableOnly, std::memory_order_relaxed); }

bool PortableCryptoOnly() { return PortableFlag().load(std::memory_order_relaxed); }

bool UseAesNi() {
  const TScCpuFeatures& f = CpuFeatures();
  return f.AES && f.SSE41 && !PortableCryptoOnly();
}

bool UseClmul() {
  const TScCpuFeatures& f = CpuFeatures();
  return f.PCLMUL && f.SSSE3 && !PortableCryptoOnly();
}

bool UseShaNi() {
  const TScCpuFeatures& f = CpuFeatures();
  return f.SHA && f.SSE41 && f.SSSE3 && !PortableCryptoOnly();
}

bool UseSse2() { return CpuFeatures().SSE2 && !PortableCryptoOnly(); }

bool UseAvx2() { return CpuFeatures().AVX2 && !PortableCryptoOnly(); }

bool UseAvx512() { return CpuFeatures().AVX512F && !PortableCryptoOnly(); }

bool UseBmi2() { return CpuFeatures().BMI2 && !PortableCryptoOnly(); }

bool UseMulxAdx() {
#if defined(__x86_64__) && defined(__GNUC__)
  const TScCpuFeatures& f = CpuFeatures();
  return f.BMI2 && f.ADX && !PortableCryptoOnly();
#else
  return false;
#endif
}

}  // namespace lorimand
