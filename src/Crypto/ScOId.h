#pragma once

// Object identifiers with their friendly names, lists of them, algorithm
// identifiers (an OID with optional DER parameters), signature algorithm
// identifiers with the hash and padding their OID implies, and the RSA-PSS and
// RSA-OAEP parameters.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Crypto/ScASN1.h"
#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

class TScOId : public TScPersistent {
 public:
  using TNotifyEvent = std::function<void(TScOId&)>;

  TScOId() = default;
  explicit TScOId(std::string_view value) { SetValue(value); }

  std::unique_ptr<TScPersistent> Clone() const override;
  // Copies the value and friendly name; another class or null raises
  // EScError seAssignError, a read-only target seChangingReadOnlyObject.
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScOId"; }

  // The dotted decimal form ("2.5.4.3"); empty for none.
  const std::string& GetValue() const noexcept { return FValue; }
  // Read-only raises EScError seChangingReadOnlyObject; the same value does nothing.
  void SetValue(std::string_view value);
  // The name from the name table, or the dotted form when the table has none.
  std::string GetFriendlyName() const { return FFriendlyName.empty() ? FValue : FFriendlyName; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool value) noexcept { FReadOnly = value; }

  // Called before and after the value changes, when assigned.
  TNotifyEvent OnChanging;
  TNotifyEvent OnChanged;

 private:
  void CheckReadOnly() const;
  std::string FValue;
  std::string FFriendlyName;
  bool FReadOnly = false;
};

class TScOIds : public TScPersistentObjectListOf<TScOId> {
 public:
  TScOId* GetOId(int32_t index) const { return Items(index); }
};

class TScASN1AlgorithmIdentifier : public TScPersistent {
 public:
  TScASN1AlgorithmIdentifier();
  ~TScASN1AlgorithmIdentifier() override;

  // Always a plain algorithm identifier, also for a descendant.
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScASN1AlgorithmIdentifier"; }

  // Reads a parsed SEQUENCE {"Algorithm" OID, "Parameters" OPTIONAL ANY}.
  void Decode(TScLexemInfo* element);

  TScOId& Algorithm() const { return *FAlgorithm; }
  // The complete DER encoding of the parameters; empty when absent.
  const TBytes& Parameters() const noexcept { return FParameters; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool value) noexcept;

 protected:
  // Runs after the algorithm or the parameters were replaced.
  virtual void Changed() {}

  std::unique_ptr<TScOId> FAlgorithm;
  TBytes FParameters;
  bool FReadOnly = false;
};

class TScPSSParams {
 public:
  TScHashType HashAlgorithm = htSHA1;
  std::string MGFAlgorithm = "1.2.840.113549.1.1.8";
  TScHashType MGFHashAlgorithm = htSHA1;
  int32_t SaltLength = 20;
  int32_t TrailerField = 0;

  void SetDefaults();
  // Null raises EScError seInvalidInputArgs.
  void Assign(const TScPSSParams* source);
  // Reads DER RSASSA-PSS-params: empty bytes raise EScError seInvalidInputArgs,
  // bytes that do not fit seWrongDataFormat, a mask generation function other
  // than MGF1 seUnknownMGFId. Fields set before a failing step keep their values.
  void Decode(TByteSpan bytes);
};

class TScOAEPParams {
 public:
  TScHashType HashAlgorithm = htSHA1;
  std::string MGFAlgorithm = "1.2.840.113549.1.1.8";
  TScHashType MGFHashAlgorithm = htSHA1;

  // The digest of the empty label with HashAlgorithm, computed on first use.
  void GetLabelHash(TBytes& hash);

 private:
  TBytes FLabelHash;
  TScHashType FLabelHashType = htNone;
};

// The hash and padding a signature algorithm OID implies; false when the
// OID is not a signature algorithm this program knows.
bool SignatureOIdToHashAndPadding(std::string_view oid, TScHashType& hash, TScPaddingMode& padding);

class TScSignatureAlgorithmIdentifier : public TScASN1AlgorithmIdentifier {
 public:
  TScSignatureAlgorithmIdentifier();
  ~TScSignatureAlgorithmIdentifier() override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScSignatureAlgorithmIdentifier"; }

  TScHashType GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  TScPaddingMode GetPadding() const noexcept { return FPadding; }
  const TScPSSParams& GetPSSParams() const noexcept { return *FPSSParams; }

 protected:
  // Derives hash and padding from the OID (EScError seUnknownHashAlgorithm for
  // an unknown one, leaving both as they were), then the PSS parameters.
  void Changed() override;

 private:
  TScHashType FHashAlgorithm = htNone;
  TScPaddingMode FPadding = pmPKCS1;
  std::unique_ptr<TScPSSParams> FPSSParams;
};

}  // namespace lorimand
