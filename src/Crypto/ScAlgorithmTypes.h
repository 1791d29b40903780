#pragma once
// Algorithm numbers shared by the hash, cipher, key, signature and TLS code.
// The numbers are stored and passed around, so the order of every enumeration is fixed.

#include <cstdint>

namespace lorimand {

// Hash kinds (the algorithm factory maps them to classes, sizes, names and OIDs).
enum TScHashType : uint8_t {
  htNone = 0,
  htSHA1 = 1,
  htSHA2_256 = 2,
  htSHA2_512 = 3,
  htSHA2_224 = 4,
  htSHA2_384 = 5,
  htMD5 = 6,
  htMD4 = 7,
  htMD2 = 8,
};
constexpr int ScHashTypeCount = 9;

// Chaining modes of the symmetric ciphers.
enum TCipherMode : uint8_t {
  cmECB = 0,
  cmCBC = 1,
  cmCTR = 2,
  cmGCM = 3,
};

// Cipher and mode pairs (secure-shell names, encrypted key files).
enum TScSymmetricAlgorithm : uint8_t {
  saAES256_ctr = 0,
  saAES192_ctr = 1,
  saAES128_ctr = 2,
  saAES256_gcm = 3,
  saAES128_gcm = 4,
  saAES256_cbc = 5,
  saAES192_cbc = 6,
  saAES128_cbc = 7,
  saChacha20Poly1305 = 8,
  saBlowfish_ctr = 9,
  saBlowfish_cbc = 10,
  saCast128_cbc = 11,
  saTripleDES_ctr = 12,
  saTripleDES_cbc = 13,
};
constexpr int ScSymmetricAlgorithmCount = 14;

// Cipher kinds of CipherFactory::CreateCipher.
enum TScCipherKind : uint8_t {
  ckDES = 0,
  ckTripleDES = 1,
  ckBlowfish = 2,
  ckAES128 = 3,
  ckAES192 = 4,
  ckAES256 = 5,
  ckCast128 = 6,
  ckRC2 = 7,
  ckRC4 = 8,
};

// Public-key algorithms.
enum TScKeyAlgorithm : uint8_t {
  kaDSA = 0,
  kaRSA = 1,
  kaEC = 2,
};

// Padding argument of the RSA operations.
enum TScPaddingMode : uint8_t {
  pmPKCS1 = 0,
  pmPKCS1Encryption = 1,
  pmOAEP = 2,
  pmPSS = 3,
  pmNone = 4,
};

}  // namespace lorimand
