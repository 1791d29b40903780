#pragma once
// The processor's instruction-set extensions that the primitives use (read once
// from CPUID), and the process-wide switch that keeps them to their portable paths.

namespace lorimand {

struct TScCpuFeatures {
  bool AES = false;     // AES-NI
  bool PCLMUL = false;  // carry-less multiplication (PCLMULQDQ)
  bool SHA = false;     // SHA extensions (SHA-1 and SHA-256 rounds)
  bool SSE2 = false;
  bool SSSE3 = false;
  bool SSE41 = false;
  bool AVX2 = false;     // the instructions, and the operating system saves the 256-bit registers
  bool AVX512F = false;  // the instructions, and the operating system saves the 512-bit registers
  bool BMI2 = false;     // MULX (a product without touching the flags)
  bool ADX = false;      // ADCX and ADOX (two independent carry chains)
};

// What this processor offers; all false on processors other than x86 and x86-64.
const TScCpuFeatures& CpuFeatures();

// Forces the portable paths for the whole process (tests, benchmarks) or releases
// them. The environment variable LORIMAND_CRYPTO_PORTABLE=1 forces them from start.
void SetPortableCryptoOnly(bool portableOnly);
bool PortableCryptoOnly();

// The hardware paths in use: the processor has the instructions and the portable
// paths are not forced.
bool UseAesNi();     // AES rounds (with SSE4.1 for the block loads)
bool UseClmul();     // GHASH by carry-less multiplication (with SSSE3 for byte reversal)
bool UseShaNi();     // SHA-1 and SHA-256 rounds (with SSE4.1)
bool UseSse2();      // ChaCha20 four blocks at a time
bool UseAvx2();      // ChaCha20 eight blocks at a time, Poly1305 four blocks at a time
bool UseAvx512();    // ChaCha20 sixteen blocks at a time
bool UseMulxAdx();   // Montgomery multiplication rows by MULX/ADCX/ADOX (64-bit builds only)
bool UseBmi2();      // SHA-512 rotations by RORX

}  // namespace lorimand
