#pragma once

// One X.509 certificate held as its DER encoding, with its names, extensions,
// validity, serial number, signature algorithm and fingerprint built on demand.

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "Crypto/ScASN1.h"
#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScOId.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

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

  // The value of the subject's or issuer's naming attribute (common name,
  // else unit, organization, e-mail address, else the first attribute).
  static std::string GetDisplayName(const TScDistinguishedName& name);

 private:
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
};

}  // namespace lorimand
