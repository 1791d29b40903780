#pragma once

// Asymmetric keys: DSA, RSA and elliptic-curve keys (named and explicit curves over
// prime and binary fields, X25519 and Ed25519), their import from DER structures,
// SubjectPublicKeyInfo pieces and CryptoAPI key blobs, signatures and RSA encryption.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <istream>
#include <ostream>
#include <string>

#include "Crypto/ScASN1.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScFunctions.h"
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
constexpr int32_t ScMaxDSAOrderBits = 512;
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

// ---------------------------------------------------------------------------
// Certificate status flags: the findings of a certificate or chain check.
// Value n is bit n of the 16-bit set; the empty set means valid. Scoped, as
// the monitor's own host states share some of these names.

enum class TScCertificateStatus : uint8_t {
  csValid,
  csOtherError,
  csExpired,
  csInsecureSignature,
  csForbiddenSignature,
  csInvalidPolicies,
  csUnknownCriticalExtension,
  csCRLNotFound,
  csCRLIsNotValid,
  csCertificateIsRevoked,
  csInvalidBasicConstraints,
  csInvalidKeyUsage,
  csIssuerNotEqualSubject,
  csInvalidSubjectName,
  csUntrustedRoot,
  csInvalidSignature,
};
inline constexpr int32_t ScCertificateStatusCount = 16;

class TScCertificateStatusSet {
 public:
  constexpr TScCertificateStatusSet() = default;
  constexpr TScCertificateStatusSet(std::initializer_list<TScCertificateStatus> values) {
    for (TScCertificateStatus v : values) Include(v);
  }
  static constexpr TScCertificateStatusSet FromBits(uint16_t bits) {
    TScCertificateStatusSet s;
    s.FBits = bits;
    return s;
  }
  constexpr uint16_t Bits() const noexcept { return FBits; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr bool Contains(TScCertificateStatus v) const noexcept { return (FBits & Bit(v)) != 0; }
  constexpr void Include(TScCertificateStatus v) noexcept { FBits = uint16_t(FBits | Bit(v)); }
  constexpr void Exclude(TScCertificateStatus v) noexcept { FBits = uint16_t(FBits & ~Bit(v)); }
  constexpr void Clear() noexcept { FBits = 0; }
  constexpr TScCertificateStatusSet operator|(TScCertificateStatusSet o) const noexcept {
    return FromBits(uint16_t(FBits | o.FBits));
  }
  constexpr TScCertificateStatusSet operator&(TScCertificateStatusSet o) const noexcept {
    return FromBits(uint16_t(FBits & o.FBits));
  }
  // Set difference.
  constexpr TScCertificateStatusSet operator-(TScCertificateStatusSet o) const noexcept {
    return FromBits(uint16_t(FBits & ~o.FBits));
  }
  constexpr bool operator==(const TScCertificateStatusSet&) const noexcept = default;

 private:
  static constexpr uint16_t Bit(TScCertificateStatus v) noexcept {
    return uint16_t(1u << (static_cast<uint8_t>(v) & 15u));
  }
  uint16_t FBits = 0;
};

// The error code that stands for a status flag when a rejected chain is
// raised (csOtherError 182 ... csCertificateIsRevoked 196); seSuccess for csValid.
TScErrorCode CertificateStatusToErrorCode(TScCertificateStatus status) noexcept;
// The flag's name ("csExpired"), for logs and tests.
const char* CertificateStatusName(TScCertificateStatus status) noexcept;
// The names of the set's members in value order, separated by ", "; "" when empty.
std::string CertificateStatusSetToString(TScCertificateStatusSet status);

class TScCertificate;
class TScCRL;

// Asks for the revocation list of one distribution point of `sender`: `update`
// false for the first request, true for a fresher list than the one returned
// before. The callback keeps ownership of the list it returns in `crl` (null
// when none could be obtained); exceptions it raises never leave the checks.
using TScObtainCRLEvent = std::function<void(const TScCertificate& sender,
                                             const TScGeneralNames& distributionPointName, bool update,
                                             TScCRL*& crl)>;

// ---------------------------------------------------------------------------
// Certificates: one X.509 certificate held as its DER encoding, with its
// names, extensions, validity, serial number, signature algorithm and
// fingerprint built on demand.

enum TScCertificateEncoding : uint8_t { ceDER, cePEM };

class TScCertificate {
 public:
  TScCertificate();
  ~TScCertificate();
  TScCertificate(const TScCertificate&) = delete;
  TScCertificate& operator=(const TScCertificate&) = delete;

  const char* ClassName() const noexcept { return "TScCertificate"; }

  // Replaces the content with a DER certificate. Bytes after the end of the
  // certificate's outer element are not part of it. Empty data or data that is
  // no certificate raise EScError seWrongCertContext; the certificate is then
  // not ready.
  void SetRawData(TByteSpan data);
  // The DER encoding of the certificate itself.
  const TBytes& GetRawData() const noexcept { return FRawData; }
  bool Ready() const noexcept { return FReady; }

  // DER or PEM from the stream's position; after a PEM block the stream stands
  // just after its end marker, so several certificates can be read in turn.
  void LoadFromStream(std::istream& stream);
  // The same from bytes; returns how many bytes were used.
  size_t LoadFromBytes(TByteSpan bytes);
  // EScError seCertificateNotReady when no certificate is loaded.
  void SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const;

  void AssignData(const TScCertificate& source);
  // Drops the parsed form and every derived member.
  void FreeData();
  // Same DER bytes.
  bool Equals(const TScCertificate* other) const;

  TBytes GetFingerprintBytes(TScHashType hashType) const;
  // Lower-case hexadecimal pairs separated by ":".
  std::string GetFingerprint(TScHashType hashType) const;

  // Owned by the certificate; built on first use, published only complete.
  const TScDistinguishedName& GetIssuerName() const;
  const TScDistinguishedName& GetSubjectName() const;
  const TScExtensions& GetExtensions() const;
  const TScSignatureAlgorithmIdentifier& GetSignatureAlgorithm() const;

  std::string GetIssuer() const;
  std::string GetSubject() const;
  // Validity bounds in local time.
  TDateTime GetNotBefore() const;
  TDateTime GetNotAfter() const;
  // Validity bounds as encoded (UTC).
  TDateTime GetNotBeforeUtc() const;
  TDateTime GetNotAfterUtc() const;
  // Upper-case hexadecimal of the INTEGER content octets.
  std::string GetSerialNumber() const;

  // The subject public key algorithm OID, its parameters (complete DER, empty
  // when absent) and the key bytes (content of the bit string).
  std::string GetPublicKeyAlgorithm() const;
  TBytes GetPublicKeyParameters() const;
  TBytes GetPublicKeyBits() const;
  // DER of TBSCertificate and the signature bytes, for signature checks.
  TBytes GetTBSCertificate() const;
  TBytes GetSignatureValue() const;

  // The subject public key, owned by the certificate; an algorithm without an
  // import raises EScError seInvalidPublicKeyAlgorithm (again on every call).
  TScKey& GetKey() const;
  // Issuer equals subject and the signature verifies with the certificate's
  // own key; any error answers false. Cached.
  bool GetSelfSigned() const;
  // Whether issuer's key verifies this certificate's signature (RSA-PSS with
  // the parameters of the signature algorithm). Errors of the key pass on.
  bool VerifySignedBy(const TScCertificate& issuer) const;

  // The value of the subject's or issuer's naming attribute (common name,
  // else unit, organization, e-mail address, else the first attribute).
  static std::string GetDisplayName(const TScDistinguishedName& name);

  // Checks this certificate against its issuer (null for the last one of a
  // chain) and adds the findings to `status`: validity, issuer name, the
  // issuer's basic constraints, key usage and policies, the issuer's
  // signature, weak signature algorithms, revocation (only with a callback)
  // and unknown critical extensions. A self-signed certificate without an
  // issuer removes csUntrustedRoot. Errors of a computation it needs (an
  // undecodable key, an unknown signature algorithm) pass on.
  void Verify(const TScObtainCRLEvent& onObtainCRL, const TScCertificate* issuer,
              TScCertificateStatusSet& status) const;
  // The key identifier of the subject key identifier extension, "" when none
  // (lower-case hexadecimal).
  std::string GetSubjectKeyIdentifier() const;
  // The key identifier of the authority key identifier extension, "" when none.
  std::string GetAuthorityKeyIdentifier() const;

 private:
  friend class TScCRL;  // checks a list's signature with the certificate's key under its lock
  void CheckReady() const;
  TScLexemInfo* Field(std::string_view name) const;

  mutable std::recursive_mutex FLock;
  std::unique_ptr<TScASN1Compiler> FASN1;
  TBytes FRawData;
  bool FReady = false;
  mutable std::unique_ptr<TScDistinguishedName> FIssuerName;
  mutable std::unique_ptr<TScDistinguishedName> FSubjectName;
  mutable std::unique_ptr<TScExtensions> FExtensions;
  mutable std::unique_ptr<TScSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  mutable std::unique_ptr<TScKey> FKey;
  mutable int FSelfSigned = -1;
};

// ---------------------------------------------------------------------------
// Chain verification.

class TScCertificateChain {
 public:
  TScCertificateChain() = delete;
  // Status := {csUntrustedRoot}; then every certificate is verified against
  // the next one, and the last one without an issuer (which clears
  // csUntrustedRoot when it is self-signed). The chain runs from the subject
  // certificate to the trust anchor; an empty chain leaves {csUntrustedRoot}.
  // Null entries raise EScError seInvalidInputArgs.
  // afterEach, when set, runs after each certificate is verified (a caller's deadline
  // check: what it raises ends the verification).
  static void VerifyChain(const TScObtainCRLEvent& onObtainCRL, std::span<const TScCertificate* const> chain,
                          TScCertificateStatusSet& status, const std::function<void()>& afterEach = nullptr);
  static void VerifyChain(const TScObtainCRLEvent& onObtainCRL, const std::vector<TScCertificate*>& chain,
                          TScCertificateStatusSet& status, const std::function<void()>& afterEach = nullptr);
};

// Certificates by subject name, so that an issuer search over n certificates costs one
// look-up instead of n name comparisons. A name is keyed by its attributes (type, string
// type and bytes, in type order within each RDN), which agrees with
// TScDistinguishedName::Equals; a name with an RDN that repeats an attribute type has no
// key and such subjects are compared one by one. Equals decides every candidate.
class TScSubjectIndex {
 public:
  // Adds a certificate under a number of the caller's (its position in a list). A
  // certificate whose subject does not decode is left out.
  void Add(const TScCertificate& Certificate, size_t Number);
  // The numbers of the certificates whose subject equals Name, smallest first.
  std::vector<size_t> Find(const TScDistinguishedName& Name) const;
  // The key of a name; false when it has none.
  static bool NameKey(const TScDistinguishedName& Name, std::string& Key);

 private:
  struct TEntry {
    const TScCertificate* Certificate;
    size_t Number;
  };
  std::unordered_map<std::string, std::vector<TEntry>> FKeyed;
  std::vector<TEntry> FUnkeyed;
};

// Whether `policies` (a certificate's critical policies) are covered by the
// issuer's policies: false when either is missing; true when the issuer has
// anyPolicy (2.5.29.32.0) or lists every identifier of `policies`.
bool CheckPolicies(const TScCertPoliciesExtension* policies, const TScCertPoliciesExtension* issuerPolicies);

// ---------------------------------------------------------------------------
// Certificate revocation lists.

// One entry of a revocation list.
struct TScRevokedCertificate {
  std::string SerialNumber;  // upper-case hexadecimal, as the certificate's
  TDateTime RevocationDate = 0;
  TScCRLReason Reason = crUnspecified;  // from the entry's reason code
};

class TScCRL {
 public:
  TScCRL();
  ~TScCRL();
  TScCRL(const TScCRL&) = delete;
  TScCRL& operator=(const TScCRL&) = delete;

  const char* ClassName() const noexcept { return "TScCRL"; }

  // The item's name in its storage list.
  std::string GetName() const;
  void SetName(std::string name);

  // Replaces the content with a DER revocation list; empty data or data that
  // is no list raise EScError seWrongCRLContext and leave it not ready.
  void SetRawData(TByteSpan data);
  const TBytes& GetRawData() const noexcept { return FRawData; }
  bool Ready() const noexcept { return FReady; }
  // DER, or PEM with the label "X509 CRL"; after a PEM block the stream stands
  // just after its end marker.
  void LoadFromStream(std::istream& stream);
  size_t LoadFromBytes(TByteSpan bytes);
  // EScError seCRLNotReady when nothing is loaded.
  void SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const;
  void AssignData(const TScCRL& source);
  void FreeData();
  // Same DER bytes.
  bool Equals(const TScCRL* other) const;

  const TScDistinguishedName& GetIssuerName() const;
  const TScSignatureAlgorithmIdentifier& GetSignatureAlgorithm() const;
  const TScExtensions& GetExtensions() const;
  // Local date-times; GetNextUpdate is 0 when the list has none.
  TDateTime GetThisUpdate() const;
  TDateTime GetNextUpdate() const;
  // Every entry, in list order.
  std::vector<TScRevokedCertificate> GetRevokedCertificates() const;

  // Whether the certificate's serial number is listed; `reason` is the entry's
  // reason code (crUnspecified without one). Null raises seInvalidInputArgs.
  bool IsRevoked(const TScCertificate* certificate, TScCRLReason& reason) const;
  // Adds csIssuerNotEqualSubject, csInvalidKeyUsage (issuer key usage without
  // cRLSign) or csInvalidSignature. Null raises seInvalidInputArgs.
  void Verify(const TScCertificate* issuer, TScCertificateStatusSet& status) const;
  bool VerifySignature(const TScCertificate* issuer) const;
  // Whether this list covers the certificate for one of its distribution points.
  bool MatchesDistributionPoint(const TScCertificate* certificate, const TScCRLDistributionPoint* point) const;
  // Whether a delta list belongs to this (base) list.
  bool HasSameScope(const TScCRL* delta) const;

  // Fetches the bytes of a list by URL (DER or PEM). The TLS library installs its
  // HTTP fetch over the program's own sockets and TLS client (InstallCRLDownloader in
  // Tls/ScHttpGet.h); this library cannot reach the network by itself.
  using TDownloader = std::function<TBytes(const std::string& url)>;
  static void SetDownloader(TDownloader downloader);
  // The list at the URL, loaded; without a downloader EScError says so. The
  // downloader's errors and those of a body that is no CRL pass on.
  static std::unique_ptr<TScCRL> DownloadCRL(const std::string& url);
  // The same through the caller's fetch (its proxy settings and time-out); an empty
  // fetch uses the installed one. The list is named CRLNameFromURL(url).
  static std::unique_ptr<TScCRL> DownloadCRL(const std::string& url, const TDownloader& fetch);

 private:
  void CheckReady() const;
  TScLexemInfo* Field(std::string_view name) const;
  void BuildRevoked() const;

  mutable std::recursive_mutex FLock;
  std::string FName;
  std::unique_ptr<TScASN1Compiler> FASN1;
  TBytes FRawData;
  bool FReady = false;
  mutable std::unique_ptr<TScDistinguishedName> FIssuer;
  mutable std::unique_ptr<TScSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  mutable std::unique_ptr<TScExtensions> FExtensions;
  mutable std::unique_ptr<std::vector<TScRevokedCertificate>> FRevoked;
};

}  // namespace lorimand
