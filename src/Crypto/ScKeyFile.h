#pragma once

// Keys at rest: a private key as a PKCS #8 PrivateKeyInfo (RFC 5958) and,
// encrypted under a password, as an EncryptedPrivateKeyInfo with PBES2
// (RFC 8018: PBKDF2 with HMAC-SHA-256, AES-256-CBC), the form `openssl pkcs8`
// reads and writes; a public key as a SubjectPublicKeyInfo (RFC 5280). RSA,
// DSA, elliptic-curve keys on named curves, Ed25519 and X25519.
//
// Everything read here comes from a medium outside the program: every length
// and count is checked before use, and what does not fit raises EScError
// seWrongDataFormat ("Wrong data format") without touching the key beyond
// leaving it not ready. A wrong password cannot be told apart from damaged
// data and raises the same error.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Crypto/ScBridge.h"

namespace lorimand {

class TScKeyFile {
 public:
  TScKeyFile() = delete;

  // EScError seKeyNotReady for a key that is not ready, seInvalidInputArgs for
  // a public key, seNotCompatibleFormatWithECKey for a key on an explicit curve
  // (there is no named curve to write).
  static std::vector<uint8_t> ExportPrivateKeyInfo(const TScKey& key);
  // EScError seKeyNotReady for a key that is not ready; seNotCompatibleFormatWithECKey
  // for a key on an explicit curve.
  static std::vector<uint8_t> ExportSubjectPublicKeyInfo(const TScKey& key);
  // Replaces the key's material; the key is not saved to its storage.
  static void ImportPrivateKeyInfo(TScKey& key, std::span<const uint8_t> der);
  static void ImportSubjectPublicKeyInfo(TScKey& key, std::span<const uint8_t> der);

  // The iteration count bounds of what is read: a file may not make the
  // program derive a key for minutes.
  static constexpr uint32_t MaxIterations = 10000000;
  static constexpr uint32_t DefaultIterations = 100000;
  // EScError seInvalidInputArgs for an empty password or no iterations.
  static std::vector<uint8_t> Encrypt(std::span<const uint8_t> privateKeyInfo, std::string_view password,
                                      uint32_t iterations = DefaultIterations);
  static std::vector<uint8_t> Decrypt(std::span<const uint8_t> encrypted, std::string_view password);
};

}  // namespace lorimand
