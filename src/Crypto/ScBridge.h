#pragma once

// Asymmetric keys: DSA, RSA and elliptic-curve keys (named and explicit curves over
// prime and binary fields, X25519 and Ed25519), their import from DER structures,
// SubjectPublicKeyInfo pieces and CryptoAPI key blobs, signatures and RSA encryption.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScBigInteger.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScOId.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

class IScRandom;

// The format argument of TScKey::ImportFrom.
enum TScKeyDataFormat : uint8_t {
  kdfDER = 0,
  kdfKeyFile = 1,
  kdfCryptoAPIBlob = 3,
};

// Limits on key material read from outside, checked before any arithmetic.
constexpr int32_t ScMaxRSAModulusBits = 16384;
constexpr int32_t ScMaxRSAExponentBits = 64;
constexpr int32_t ScMaxDSAPrimeBits = 8192;
constexpr int32_t ScMaxExplicitPrimeBits = 521;
constexpr int32_t ScMaxBinaryFieldDegree = 571;

// The RSA parts handed to TScKeyUtils::SetRSAData; null members stay absent.
struct TScRSAParts {
  std::unique_ptr<TBigInteger> D, P, Q, U, DP, DQ, E, N;
};

class TScKey : public TScPersistent {
 public:
  TScKey();
  ~TScKey() override;
  TScKey(const TScKey&) = delete;
  TScKey& operator=(const TScKey&) = delete;

  // TScPersistent: a deep copy of the key material (not of the PSS/OAEP parameters).
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override { AssignData(source); }
  const char* ClassName() const noexcept override { return "TScKey"; }

  // Source must be a TScKey (else EScError seInvalidObjectClass); copies its material and readiness.
  void AssignData(const TScPersistent* source);
  // Frees the key material under the lock; the algorithm and curve name stay.
  void FreeData();
  // False for anything that is not a key; EScError seStorageNoSet for a key that is not ready.
  bool Equals(const TScPersistent* item) const;

  bool GetReady() const { return FReady; }
  // False frees the key material.
  void SetReady(bool value);
  // A key that is not ready raises EScError seStorageNoSet.
  void CheckReady() const;

  TScKeyAlgorithm GetAlgorithm() const { return FAlgorithm; }
  int32_t GetKeySize() const;   // bytes
  int32_t GetBitCount() const;  // bits; the figure the program grades
  bool GetIsPrivate() const;

  // A new key pair on a named curve. An empty source means the process-wide generator.
  void GenerateEC(TScECName name, const TScRandomSource& random = TScRandomSource());

  // ---- import
  void ImportFrom(std::span<const uint8_t> data, TScKeyDataFormat format, TScKeyAlgorithm algorithm,
                  bool publicOnly);
  void ImportFromDER(std::span<const uint8_t> data, TScKeyAlgorithm algorithm, bool publicOnly);
  // The public key of a certificate: the algorithm OID, the DER of its parameters (empty when
  // absent) and the SubjectPublicKey bit string content, dispatched by the OID (RSA, DSA, EC,
  // X25519, Ed25519); another OID raises EScError seInvalidPublicKeyAlgorithm.
  void ImportPublicKeyInfo(std::string_view algorithmOid, std::span<const uint8_t> parameters,
                           std::span<const uint8_t> subjectPublicKey);
  // The same from a whole DER SubjectPublicKeyInfo (EScError seBrokenKey when it does not parse).
  void ImportSubjectPublicKeyInfo(std::span<const uint8_t> spki);
  // Y: the SubjectPublicKey bit string content; parameters: the DER of Dss-Parms.
  void ImportDSAPublicKeyInfo(std::span<const uint8_t> y, std::span<const uint8_t> parameters);
  // Point: the SubjectPublicKey bit string content; parameters: the DER of ECParameters.
  void ImportECPublicKeyInfo(std::span<const uint8_t> point, std::span<const uint8_t> parameters);
  void ImportCurve25519PublicKey(std::span<const uint8_t> point, bool edwards);
  // Sets the curve from the DER of ECParameters (named or explicit domain).
  void ImportECParameters(std::span<const uint8_t> parameters);
  void SetCurve25519Parameters(std::span<const uint8_t> parameters, bool edwards);
  std::vector<uint8_t> GetCurve25519Parameters() const;
  void ImportECPrivateKey(std::span<const uint8_t> data, std::span<const uint8_t> parameters);
  void ImportCurve25519PrivateKey(std::span<const uint8_t> data, bool edwards);
  void ImportFromCryptoAPIBlob(std::span<const uint8_t> data);
  // A CryptoAPI PUBLICKEYBLOB or PRIVATEKEYBLOB of a DSA or RSA key.
  std::vector<uint8_t> ExportTo() const;

  // ---- signatures and RSA encryption
  std::vector<uint8_t> Sign(std::span<const uint8_t> data, TScHashType hash, TScPaddingMode padding);
  std::vector<uint8_t> SignHash(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding);
  bool VerifySign(std::span<const uint8_t> data, std::span<const uint8_t> signature, TScHashType hash,
                  TScPaddingMode padding);
  bool VerifyHashSign(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                      TScPaddingMode padding);
  std::vector<uint8_t> Encrypt(std::span<const uint8_t> data, TScPaddingMode padding);
  std::vector<uint8_t> Decrypt(std::span<const uint8_t> data, TScPaddingMode padding);

  // RSA-PSS (mask hash, salt length) and RSA-OAEP (hash, mask hash) parameters.
  TScPSSParams& PSSParams() { return *FPSSParams; }
  TScOAEPParams& OAEPParams() { return *FOAEPParams; }

  // ---- read access to the material (null when absent)
  const TBigInteger* DSA_P() const { return FDSA_P.get(); }
  const TBigInteger* DSA_Q() const { return FDSA_Q.get(); }
  const TBigInteger* DSA_G() const { return FDSA_G.get(); }
  const TBigInteger* DSA_Y() const { return FDSA_Y.get(); }
  const TBigInteger* DSA_X() const { return FDSA_X.get(); }
  const TBigInteger* RSA_N() const { return FRSA_N.get(); }
  const TBigInteger* RSA_E() const { return FRSA_E.get(); }
  const TBigInteger* RSA_D() const { return FRSA_D.get(); }
  const TBigInteger* RSA_P() const { return FRSA_P.get(); }
  const TBigInteger* RSA_Q() const { return FRSA_Q.get(); }
  const TBigInteger* RSA_U() const { return FRSA_U.get(); }
  const TBigInteger* RSA_DP() const { return FRSA_DP.get(); }
  const TBigInteger* RSA_DQ() const { return FRSA_DQ.get(); }
  TScECName GetECName() const { return FECName; }
  const TScCustomECCryptography* ECCryptography() const { return FECCryptography.get(); }
  const TScCustomECPoint* PublicPoint() const { return FPublicPoint.get(); }
  // The encoded public point (uncompressed for prime and binary curves, 32 bytes for Curve25519).
  std::vector<uint8_t> EncodedPublicPoint() const;

 private:
  friend class TScKeyUtils;
  using TLock = std::lock_guard<std::recursive_mutex>;
  void FreeDataLocked();
  void CompleteRSA();
  void CheckRSAPublicBounds() const;
  void CheckDSABounds() const;
  void SetCurveFromDomain(class TScLexemInfo* domain);
  std::vector<uint8_t> RSAPublic(std::span<const uint8_t> input) const;
  std::vector<uint8_t> RSAPrivate(std::span<const uint8_t> input) const;
  std::vector<uint8_t> RSASign(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding);
  bool RSAVerify(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                 TScPaddingMode padding) const;
  std::vector<uint8_t> DSASign(std::span<const uint8_t> digest) const;
  bool DSAVerify(std::span<const uint8_t> digest, std::span<const uint8_t> signature) const;
  std::vector<uint8_t> PSSEncode(std::span<const uint8_t> digest, TScHashType hash) const;
  bool PSSVerify(std::span<const uint8_t> digest, std::span<const uint8_t> em, TScHashType hash) const;

  mutable std::recursive_mutex FLock;
  bool FReady = false;
  TScKeyAlgorithm FAlgorithm = kaRSA;
  std::unique_ptr<TScPSSParams> FPSSParams;
  std::unique_ptr<TScOAEPParams> FOAEPParams;
  std::unique_ptr<TBigInteger> FDSA_X, FDSA_G, FDSA_P, FDSA_Q, FDSA_Y;
  std::unique_ptr<TBigInteger> FRSA_D, FRSA_P, FRSA_Q, FRSA_U, FRSA_DP, FRSA_DQ, FRSA_E, FRSA_N;
  TScECName FECName = TScECName::x25519;
  std::unique_ptr<TScCustomECCryptography> FECCryptography;
  std::unique_ptr<TScCustomECPoint> FPublicPoint;
  std::unique_ptr<TBigInteger> FPrivateKeyBI;        // prime and binary curves
  std::unique_ptr<T32BytesField> FPrivateKey25519;  // Curve25519 keys
};

class TScKeyUtils {
 public:
  TScKeyUtils() = delete;
  // Takes the parts (nothing is copied); the key becomes a ready RSA key.
  static void SetRSAData(TScKey& key, TScRSAParts parts);
  static void ImportKeyFrom(TScKey& key, std::span<const uint8_t> data, TScKeyDataFormat format,
                            TScKeyAlgorithm algorithm, bool publicOnly) {
    key.ImportFrom(data, format, algorithm, publicOnly);
  }
  static std::vector<uint8_t> ExportKeyTo(const TScKey& key) { return key.ExportTo(); }
};

// MGF1 of RFC 8017 (B.2.1).
std::vector<uint8_t> ScMGF1(std::span<const uint8_t> seed, int32_t length, TScHashType hash);
// The DER DigestInfo prefix of a hash for PKCS #1 v1.5 signatures (empty for htNone);
// EScError seInvalidHashAlgorithm for a hash without one.
std::vector<uint8_t> ScDigestInfoPrefix(TScHashType hash);

}  // namespace lorimand
