#pragma once
// Constant tables of the TLS client: the cipher suites with their wire codes, names and
// key parameters; the named-group and signature-scheme codes; curve look-ups.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScHashAlgorithm.h"
#include "Crypto/ScSymmetricAlgorithm.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class TKeyedHashAlgorithm;

// One row of the suite table.
struct TCipherSuiteInfo {
  uint16_t Code;
  const char* Name;
  // Creates a cipher object of the suite's class (null for caNone).
  std::unique_ptr<TSymmetricAlgorithm> (*CreateCipher)();
  TCipherMode CipherMode;
  int32_t KeyLength;
  // For AES-GCM below TLS 1.3: the 4-byte implicit nonce part; for ChaCha20-Poly1305 and
  // TLS 1.3: the 12-byte nonce base.
  int32_t IVLength;
  TScHashType HashAlgorithm;
  TScSSLProtocols Protocols;
};

struct TSignatureSchemeInfo {
  uint16_t Code;
  TScHashType Hash;
  TScKeyAlgorithm KeyAlgorithm;
  TScPaddingMode Padding;
  // The kind of certificate key the scheme needs: pmNone any, pmPKCS1 plain RSA, pmPSS an RSA-PSS key.
  TScPaddingMode CertificateKey;
};

// The key set one handshake step produces; owns what it still holds.
class TCipherSuite {
 public:
  TCipherSuite() = default;
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;
  ~TCipherSuite();

  std::unique_ptr<TSymmetricAlgorithm> WriteCipher;
  std::unique_ptr<TSymmetricAlgorithm> ReadCipher;
  std::unique_ptr<TKeyedHashAlgorithm> WriteMAC;
  std::unique_ptr<TKeyedHashAlgorithm> ReadMAC;
  std::vector<uint8_t> WriteIV;
  std::vector<uint8_t> ReadIV;
};

class TCipherSuites {
 public:
  static const TCipherSuiteInfo& GetInfo(TScSSLCipherAlgorithm Cipher);
  // caNone when no row has the code.
  static TScSSLCipherAlgorithm CodeToCipher(uint16_t Code);
  static uint16_t CipherToCode(TScSSLCipherAlgorithm Cipher);
  // Writes the 2-byte code at Offset; Buffer must hold Offset + 2 bytes (seInvalidInputArgs).
  static void CipherToCode(TScSSLCipherAlgorithm Cipher, std::span<uint8_t> Buffer, int32_t Offset);
  static std::string CipherAlgorithmToName(TScSSLCipherAlgorithm Cipher);
  // Accepts the registry spelling ("TLS_..._WITH_...", any case, '-' for '_'); seInvalidCipherAlgorithm.
  static TScSSLCipherAlgorithm NameToCipherAlgorithm(const std::string& Name);
  // The suite may be used with one of the protocols of the set.
  static bool IsUsableWith(TScSSLCipherAlgorithm Cipher, TScSSLProtocols Protocols);

  static uint16_t GroupToCode(TScKExNamedGroupType Group);
  // True and the group when the code is a known named group.
  static bool CodeToGroup(uint16_t Code, TScKExNamedGroupType& Group);

  static const TSignatureSchemeInfo& GetSchemeInfo(TScSSLSignatureScheme Scheme);
  static uint16_t SchemeToCode(TScSSLSignatureScheme Scheme);
  // The scheme ordinal, 255 when the code is not in the table.
  static uint8_t SchemeCodeToScheme(uint16_t Code);
  // The schemes this side accepts and announces in TLS 1.2 (ordinals 0..12).
  static std::vector<TScSSLSignatureScheme> VerificationSchemes();

  // Curves: the first 26 group rows; seInvalidEllipticCurveName for any other code.
  static TScECName GroupToECName(uint16_t Code);
  static TScECName OIdToECName(const std::string& OId);
  static TScECName SSHNameToECName(const std::string& Name);
  static std::string ECNameToOId(TScECName Curve);
  // The ECParameters of a public key on a named curve: the DER of its OBJECT IDENTIFIER.
  static std::vector<uint8_t> ECNameToParameters(TScECName Curve);
  static std::string ECNameToSSHName(TScECName Curve);
};

}  // namespace lorimand
