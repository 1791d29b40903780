/*
 * Turns parsed ASN.1 elements and raw extension values into typed objects that can be compared,
 * copied and printed. An extension is built from its OID, critical flag and raw value, and its own
 * class then fills its fields in DecodeValue, which has to wait until construction is over so that
 * the virtual call reaches that class. CreateExtension does both steps, and TScExtensions holds
 * the results, which callers look up by class. General names and distinguished names are shared
 * building blocks, used among others by alternative names, distribution points and key
 * identifiers. Copies go through Clone and Assign, with NewSame supplying an extension object of
 * the right class.
 */
#pragma once

// X.500 names, general names and the certificate and CRL extensions, each
// decoded from its DER value into typed fields with a display text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScASN1.h"
#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScOId.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Attributes and names

class TScASN1Attribute : public TScPersistent {
 public:
  TScASN1Attribute() = default;
  TScASN1Attribute(std::string_view oid, TByteSpan data, TScASN1DataType dataType);
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScASN1Attribute"; }

  // Same universal type and identical content octets (types are not compared).
  bool Equals(const TScASN1Attribute* other) const;
  // DER of SEQUENCE {type, value}.
  TBytes Encode() const;
  std::string GetValueText() const;

  // The returned reference points into this object, so it must not outlive it; the same holds for
  // GetData.
  const TScOId& GetType() const noexcept { return FType; }
  TScASN1DataType GetDataType() const noexcept { return FDataType; }
  const TBytes& GetData() const noexcept { return FData; }

 private:
  TScOId FType;
  TScASN1DataType FDataType = dtAny;
  // Only meaningful together with FDataType. The octets 31 32 (hex) are the text "12" as a
  // PrintableString but the number 12594 as an INTEGER, so a change to one field has to keep the
  // other in step.
  TBytes FData;
};

class TScASN1Attributes : public TScPersistentObjectListOf<TScASN1Attribute> {
 public:
  // The list keeps ownership; callers get a plain pointer that they must not delete.
  TScASN1Attribute* GetAttribute(int32_t index) const { return Items(index); }
};

// One attribute type with a set of values. Each value is itself a TScASN1Attribute, which brings
// along its own data type and octets, so values of different ASN.1 types can sit in one set.
class TScPKCS7Attribute : public TScPersistent {
 public:
  TScPKCS7Attribute() = default;
  // Starts with the type and no values; they follow through AddValue. The constructor is explicit
  // so that a plain string never turns into an attribute unnoticed.
  explicit TScPKCS7Attribute(std::string_view oid) : FType(oid) {}
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScPKCS7Attribute"; }

  // Reads SEQUENCE {"Type" OID, "Values" SET OF "Value" ANY}.
  void Decode(TScLexemInfo* element);
  // Null raises EScError seInvalidInputArgs; the list takes the attribute.
  void AddValue(std::unique_ptr<TScASN1Attribute> value);
  // Removes the values and leaves FType alone. Pointers obtained earlier from GetValue must not be
  // used afterwards.
  void ClearValues() { FValues.Clear(); }
  int32_t ValueCount() const { return FValues.Count(); }
  TScASN1Attribute* GetValue(int32_t index) const { return FValues.GetAttribute(index); }
  const TScOId& GetType() const noexcept { return FType; }

 private:
  TScOId FType;
  TScASN1Attributes FValues;
};

class TScPKCS7Attributes : public TScPersistentObjectListOf<TScPKCS7Attribute> {
 public:
  TScPKCS7Attribute* GetAttribute(int32_t index) const { return Items(index); }
  // Virtual so that a derived list can supply a different ASN.1 description while keeping the
  // storage and access of this one.
  virtual TScASN1Description GetDescription() const { return asn1_ATTRIBUTES_DESC; }
};

// One level of a distinguished name. It is a set and not a single pair because X.500 allows
// several attributes at the same level, such as a common name together with a serial number.
class TScRelativeDistinguishedName : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScRelativeDistinguishedName"; }

  // Reads a parsed SET OF "Attr"; null clears.
  void Decode(TScLexemInfo* element);
  TBytes Encode() const;
  // First attribute whose dotted OID or friendly name matches (ASCII case
  // ignored); -1 when none.
  int32_t IndexOf(std::string_view name) const;
  // Takes the position within this RDN, as returned by IndexOf, so a result of -1 has to be
  // checked before it is passed here. This is not the flat index used by TScDistinguishedName.
  std::string GetValue(int32_t index) const;
  int32_t Count() const { return FAttributes.Count(); }
  bool Equals(const TScRelativeDistinguishedName* other) const;
  std::string ToString() const;
  // Gives write access to the list itself. The class stores no text or encoding beside the list,
  // so there is nothing to refresh after an edit.
  TScASN1Attributes& Attributes() noexcept { return FAttributes; }
  const TScASN1Attributes& Attributes() const noexcept { return FAttributes; }

 private:
  TScASN1Attributes FAttributes;
};

class TScDistinguishedName : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScDistinguishedName"; }

  // Replaces the RDNs from a parsed SEQUENCE OF "Attrs".
  void DecodeElement(TScLexemInfo* element);
  // Parses count bytes at offset; bytes that do not parse leave the name as it was.
  void Decode(TByteSpan bytes, int32_t offset, int32_t count);
  TBytes Encode() const;
  // Counts RDNs, not attributes, so it is not the limit for GetValueByIndex. With RDNs of 1, 2 and
  // 1 attributes Count is 3, while flat indexes run from 0 to 3 and the second attribute of the
  // middle RDN has flat index 2.
  int32_t Count() const { return static_cast<int32_t>(FRDNs.size()); }
  // The name still owns the returned RDN. Decoding replaces the RDNs, so the pointer must not be
  // kept across a call to DecodeElement or a successful Decode.
  TScRelativeDistinguishedName* GetRDN(int32_t index) const;
  // Flat index (attributes of all earlier RDNs counted) or -1.
  int32_t IndexOf(std::string_view name) const;
  // "List index out of bounds (%d)" beyond the last attribute.
  std::string GetValueByIndex(int32_t index) const;
  // EScError seDistinguishedNameNotFound when no attribute matches.
  std::string GetValue(std::string_view name) const;
  bool Equals(const TScDistinguishedName* other) const;
  std::string ToString() const;

 private:
  // Order matters: it is the order of the encoded SEQUENCE, and flat indexes are counted along it.
  // Because the elements are unique_ptr, the name cannot be copied with a plain assignment; use
  // Assign or Clone.
  std::vector<std::unique_ptr<TScRelativeDistinguishedName>> FRDNs;
};

class TScDistinguishedNameList : public TScPersistentObjectListOf<TScDistinguishedName> {
 public:
  TScDistinguishedName* GetName(int32_t index) const { return Items(index); }
};

// ---------------------------------------------------------------------------
// General names

class TScGeneralName : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScGeneralName"; }

  // Reads the chosen alternative of a parsed "Name" CHOICE.
  void Decode(TScLexemInfo* element);
  bool Equals(const TScGeneralName* other) const;
  // Asks about the structured FDirectoryName part, which FValue can only show as text.
  bool HasDirectoryName(const TScDistinguishedName* name) const;
  std::string ToString() const;

  // The kind ("DNSName", "IPAddress", ...) and the value as text.
  const std::string& GetName() const noexcept { return FName; }
  const std::string& GetValue() const noexcept { return FValue; }
  // Changes the kind only. FValue and FDirectoryName stay as they are, so a caller that switches
  // the kind must also set the matching value.
  void SetName(std::string v) { FName = std::move(v); }
  void SetValue(std::string v) { FValue = std::move(v); }
  TScDistinguishedName& DirectoryName() noexcept { return FDirectoryName; }
  const TScDistinguishedName& DirectoryName() const noexcept { return FDirectoryName; }

 private:
  std::string FName;
  std::string FValue;
  // Held by value and therefore present for every kind of name. Whether it is meaningful has to be
  // judged from the rest of the object, not from its existence.
  TScDistinguishedName FDirectoryName;
};

class TScGeneralNames : public TScPersistentObjectListOf<TScGeneralName> {
 public:
  TScGeneralName* GetItem(int32_t index) const { return Items(index); }
  // Appends one name per element of a parsed SEQUENCE OF "Name"; null does nothing.
  void Decode(TScLexemInfo* element);
  bool Equals(const TScGeneralNames* other) const;
  bool HasDirectoryName(const TScDistinguishedName* name) const;
  std::string ToString() const;
};

// ---------------------------------------------------------------------------
// Extensions

class TScCertificateExtension : public TScPersistent {
 public:
  // Inherited by the derived extension classes through using declarations. While it runs, the
  // derived part does not exist yet and a virtual call would reach only the base DecodeValue; this
  // is why decoding is a separate step.
  TScCertificateExtension(std::string_view oid, bool critical, TByteSpan value);
  // Decodes the value: call once the object is fully constructed (CreateExtension does).
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  // Derived extension classes override ClassName with their own literal, so ask the object through
  // ClassName when the actual class is wanted.
  static const char* StaticClassName() noexcept { return "TScCertificateExtension"; }

  // Subclasses fill their typed fields here. A class whose value has the same syntax as its
  // parent's, such as TScCertFreshestCRLExtension, inherits the parent's decoder instead of
  // overriding it.
  virtual void DecodeValue(TByteSpan value);
  virtual std::string ToString() const;

  const TScOId& OId() const noexcept { return FOId; }
  bool Critical() const noexcept { return FCritical; }
  const TBytes& Value() const noexcept { return FValue; }

 protected:
  // A new object of this class with the same OID, flag and value, decoded.
  virtual std::unique_ptr<TScCertificateExtension> NewSame() const;

  TScOId FOId;
  bool FCritical = false;
  // The raw value is kept next to the decoded fields, so that NewSame can rebuild an equal object
  // by decoding again and no subclass has to copy its fields one by one. Fields changed by hand
  // after decoding are not reflected here and so do not reach such a copy.
  TBytes FValue;
};

// The object of the class that handles `oid`, decoded; EScError seWrongExtensionData
// when the value does not fit.
std::unique_ptr<TScCertificateExtension> CreateExtension(std::string_view oid, bool critical, TByteSpan value);

// Holds extensions of mixed classes through their common base; FindByClass gets back to the
// concrete type.
class TScExtensions : public TScPersistentObjectListOf<TScCertificateExtension> {
 public:
  TScCertificateExtension* GetExtension(int32_t index) const { return Items(index); }
  // Replaces the items from a parsed SEQUENCE OF Extension; a malformed
  // extension raises and ends the decoding.
  void Decode(TScLexemInfo* element);
  // The first item of exactly class T, or null.
  template <typename T>
  T* FindByClass() const {
    for (int32_t i = 0; i < Count(); ++i) {
      auto* item = Items(i);
      // typeid compares the dynamic type exactly, which dynamic_cast would not do. A search for
      // TScCertCRLDistributionPointsExtension therefore passes over a TScCertFreshestCRLExtension,
      // although that class derives from it, and a search for TScCertAlternativeNameExtension
      // finds neither the subject nor the issuer variant. The exact match is also what makes the
      // static_cast valid.
      if (typeid(*item) == typeid(T)) return static_cast<T*>(item);
    }
    return nullptr;
  }
};

class TScCertBasicConstraintsExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertBasicConstraintsExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  bool CA() const noexcept { return FCA; }
  // Check this before using PathLength. A stored 0 can mean a real limit of no further
  // intermediate CAs or simply that no limit was given, and only this flag tells the two apart.
  bool HasPathLength() const noexcept { return FHasPathLength; }
  int32_t PathLength() const noexcept { return FPathLength; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  // False until decoded, which agrees with the DER rule that a cA field equal to its default FALSE
  // is left out of the encoding.
  bool FCA = false;
  bool FHasPathLength = false;
  int32_t FPathLength = 0;
};

// The values are bit positions, listed in the order of the X.509 KeyUsage named bits, from 0 for
// kuDigitalSignature to 8 for kuDecipherOnly. Inserting or reordering entries would change every
// mask built with KeyUsageBit.
enum TScKeyUsageFlag : uint8_t {
  kuDigitalSignature,
  kuNonRepudiation,
  kuKeyEncipherment,
  kuDataEncipherment,
  kuKeyAgreement,
  kuKeyCertSign,
  kuCRLSign,
  kuEncipherOnly,
  kuDecipherOnly,
};
using TScKeyUsageFlags = uint16_t;
// Turns a position into a mask: kuKeyCertSign is 5, giving 0x20, and kuDecipherOnly is 8, giving
// 0x100, which is why the flag set needs 16 bits and not 8. ASN.1 numbers the bits of a BIT STRING
// from the most significant end, so these masks differ from the raw encoded octet.
constexpr TScKeyUsageFlags KeyUsageBit(TScKeyUsageFlag f) { return TScKeyUsageFlags(1u << f); }

class TScCertKeyUsageExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertKeyUsageExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  TScKeyUsageFlags KeyUsage() const noexcept { return FKeyUsage; }
  bool Has(TScKeyUsageFlag f) const noexcept { return (FKeyUsage & KeyUsageBit(f)) != 0; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  // An empty set until DecodeValue has run, so Has answers false for each flag before that.
  TScKeyUsageFlags FKeyUsage = 0;
};

class TScCertExtendedKeyUsageExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertExtendedKeyUsageExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  // Purposes are given as OIDs and not as a flag set, because the list is open and anyone may
  // define a new purpose.
  const TScOIds& Usages() const noexcept { return FUsages; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TScOIds FUsages;
};

class TScCertSubjectKeyIdExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertSubjectKeyIdExtension"; }
  void DecodeValue(TByteSpan value) override;
  // Returns the bare identifier without a label, unlike the CRL number extensions, so the text
  // equals KeyIdentifier.
  std::string ToString() const override { return FKeyIdentifier; }
  const std::string& KeyIdentifier() const noexcept { return FKeyIdentifier; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  std::string FKeyIdentifier;
};

// Identifies the issuer's key in two ways, by key identifier or by issuer name with serial number.
// X.509 makes these parts optional, so callers should be ready for either to be missing.
class TScCertAuthorityKeyIdExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertAuthorityKeyIdExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const std::string& KeyIdentifier() const noexcept { return FKeyIdentifier; }
  const std::string& SerialNumber() const noexcept { return FSerialNumber; }
  // Null until a decoding sets it, so check before use. The extension keeps ownership of the list.
  const TScGeneralNames* Issuer() const noexcept { return FIssuer.get(); }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  std::string FKeyIdentifier;
  std::string FSerialNumber;
  std::unique_ptr<TScGeneralNames> FIssuer;
};

// Common decoder and text for the subject and issuer variants, whose values share one syntax. The
// variants add only their class identity.
class TScCertAlternativeNameExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertAlternativeNameExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  // The decoded names; null before the first decoding.
  const TScGeneralNames* GeneralNames() const noexcept { return FGeneralNames.get(); }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  std::unique_ptr<TScGeneralNames> FGeneralNames;
};

class TScCertSubjectAlternativeNameExtension : public TScCertAlternativeNameExtension {
 public:
  using TScCertAlternativeNameExtension::TScCertAlternativeNameExtension;
  const char* ClassName() const noexcept override { return "TScCertSubjectAlternativeNameExtension"; }

 protected:
  // Needed even though there are no new fields: the inherited version would produce a
  // TScCertAlternativeNameExtension, which FindByClass would no longer recognise as the subject
  // variant.
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

class TScCertIssuerAlternativeNameExtension : public TScCertAlternativeNameExtension {
 public:
  using TScCertAlternativeNameExtension::TScCertAlternativeNameExtension;
  const char* ClassName() const noexcept override { return "TScCertIssuerAlternativeNameExtension"; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

class TScCertSubjectDirectoryAttributesExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertSubjectDirectoryAttributesExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScPKCS7Attributes& Attributes() const noexcept { return FAttributes; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  // Each attribute carries its own set of values, hence the PKCS #7 style list and not
  // TScASN1Attributes, which holds one value per entry.
  TScPKCS7Attributes FAttributes;
};

// One flat record for the different qualifier kinds. A CPS pointer concerns CPSuri, a user notice
// concerns Organization and ExplicitText, and strings that do not apply stay empty.
struct TScQualifier {
  std::string QualifierId;
  std::string CPSuri;
  std::string Organization;
  std::string ExplicitText;
};

class TScPolicy : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScPolicy"; }
  // Kept as text, while TScPolicyMapping keeps its policies as TScOId; comparing the two needs a
  // conversion.
  std::string FPolicyIdentifier;
  // Qualifiers are stored by value, so copying the vector copies them in full and two policies
  // never share one.
  std::vector<TScQualifier> FQualifiers;
};

class TScPolicyList : public TScPersistentObjectListOf<TScPolicy> {
 public:
  TScPolicy* GetPolicy(int32_t index) const { return Items(index); }
};

class TScCertPoliciesExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertPoliciesExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScPolicyList& Policies() const noexcept { return FPolicies; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TScPolicyList FPolicies;
};

// States that a policy of the issuer's domain counts as equivalent to one of the subject's domain.
// The pair is directional, so the two fields must not be swapped.
class TScPolicyMapping : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScPolicyMapping"; }
  TScOId FIssuerDomainPolicy;
  TScOId FSubjectDomainPolicy;
};

// A list and not a lookup table, so the same issuer policy can appear more than once with
// different subject policies.
class TScPolicyMappingList : public TScPersistentObjectListOf<TScPolicyMapping> {
 public:
  TScPolicyMapping* GetMapping(int32_t index) const { return Items(index); }
};

class TScCertPolicyMappingsExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertPolicyMappingsExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScPolicyMappingList& Mappings() const noexcept { return FMappings; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TScPolicyMappingList FMappings;
};

// ---------------------------------------------------------------------------
// Distribution points, information access, CRL extensions, timestamps

enum TScCRLReason : uint8_t {
  // The numbering is internal and differs from the reason codes in a CRL entry: key compromise is
  // 0 here but 1 in X.509, and crUnspecified is 9 here but 0 there. An encoded code must therefore
  // be translated, not cast.
  crKeyCompromise,
  crCACompromise,
  crAffiliationChanged,
  crSuperseded,
  crCessationOfOperation,
  crCertificateHold,
  crPrivilegeWithdrawn,
  crAACompromise,
  crRemoveFromCRL,
  crUnspecified,
};
using TScCRLReasons = uint16_t;
// Names a single reason; for a set of them use TScCRLDistributionPoint::ReasonsToString.
std::string CRLReasonToString(TScCRLReason r);

class TScCRLDistributionPoint : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScCRLDistributionPoint"; }

  // Static because the reasons BIT STRING also occurs in the issuing distribution point extension,
  // which has a reason set of its own but is not a distribution point.
  static TScCRLReasons DecodeReasons(TScLexemInfo* bits);
  static std::string ReasonsToString(TScCRLReasons reasons);

  TScGeneralNames FDistributionPointName;
  // Zero is the empty set. In X.509 a distribution point without a reasons field covers all
  // reasons, so an empty set must not be read as "covers nothing".
  TScCRLReasons FReasons = 0;
  // X.509 uses this when the CRL is signed by someone other than the certificate's issuer; it is
  // empty otherwise.
  TScGeneralNames FCRLIssuer;
};

class TScCRLDistributionPointList : public TScPersistentObjectListOf<TScCRLDistributionPoint> {
 public:
  TScCRLDistributionPoint* GetPoint(int32_t index) const { return Items(index); }
};

class TScCertCRLDistributionPointsExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertCRLDistributionPointsExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScCRLDistributionPointList& Points() const noexcept { return FPoints; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TScCRLDistributionPointList FPoints;
};

// Same syntax as the distribution points extension, but it points to delta CRLs. Only the class
// name and NewSame differ, and the class identity is what keeps the two apart in a TScExtensions
// list.
class TScCertFreshestCRLExtension : public TScCertCRLDistributionPointsExtension {
 public:
  using TScCertCRLDistributionPointsExtension::TScCertCRLDistributionPointsExtension;
  const char* ClassName() const noexcept override { return "TScCertFreshestCRLExtension"; }

 protected:
  // Without this override a copy would become a plain distribution points extension.
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

class TScInfoAccess : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScInfoAccess"; }
  TScOId FAccessMethod;
  // A single name and not a list: a method offered at several places appears as several entries
  // with the same FAccessMethod.
  TScGeneralName FAccessLocation;
};

class TScInfoAccessList : public TScPersistentObjectListOf<TScInfoAccess> {
 public:
  TScInfoAccess* GetAccess(int32_t index) const { return Items(index); }
};

// Abstract base for both information access extensions. Decoding and text are shared, and
// IsAuthority lets the shared code tell which of the two it is working for. A new subclass must
// supply IsAuthority, ClassName and NewSame.
class TScCertInfoAccessExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScInfoAccessList& AccessDescriptions() const noexcept { return FAccessDescriptions; }

 protected:
  virtual bool IsAuthority() const = 0;

 private:
  TScInfoAccessList FAccessDescriptions;
};

class TScCertAuthorityInfoAccessExtension : public TScCertInfoAccessExtension {
 public:
  using TScCertInfoAccessExtension::TScCertInfoAccessExtension;
  const char* ClassName() const noexcept override { return "TScCertAuthorityInfoAccessExtension"; }

 protected:
  bool IsAuthority() const override { return true; }
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

class TScCertSubjectInfoAccessExtension : public TScCertInfoAccessExtension {
 public:
  using TScCertInfoAccessExtension::TScCertInfoAccessExtension;
  const char* ClassName() const noexcept override { return "TScCertSubjectInfoAccessExtension"; }

 protected:
  bool IsAuthority() const override { return false; }
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

class TScCRLNumberExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCRLNumberExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override { return "CRL Number: " + FCRLNumber; }
  // A string and not an integer, since CRL numbers may be up to 20 octets long and would overflow
  // the built-in integer types.
  const std::string& CRLNumber() const noexcept { return FCRLNumber; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
  // Protected so that TScCRLDeltaIndicatorExtension can print the same number under its own label.
  std::string FCRLNumber;
};

// The number has the same encoding as a CRL number but names the complete CRL that a delta CRL
// builds on. A decoded "5" prints as "Base CRL Number: 5" here and as "CRL Number: 5" in the
// parent.
class TScCRLDeltaIndicatorExtension : public TScCRLNumberExtension {
 public:
  using TScCRLNumberExtension::TScCRLNumberExtension;
  const char* ClassName() const noexcept override { return "TScCRLDeltaIndicatorExtension"; }
  std::string ToString() const override { return "Base CRL Number: " + FCRLNumber; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

// Describes the scope of a CRL. Whoever checks revocation has to compare these fields with the
// certificate, because its absence from a CRL proves nothing if that CRL does not cover it.
class TScCRLIssuingDistributionPointExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCRLIssuingDistributionPointExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;

  TScGeneralNames FDistributionPointName;
  TScCRLReasons FOnlySomeReasons = 0;
  // This flag and the three below start as false because their ASN.1 default is FALSE and DER
  // omits default values, so a field missing from the encoding needs no extra handling.
  bool FIndirectCRL = false;
  bool FOnlyContainsUserCerts = false;
  bool FOnlyContainsCACerts = false;
  bool FOnlyContainsAttributeCerts = false;

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;
};

class TScCRLReasonCodeExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCRLReasonCodeExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override { return "CRL Reason: " + CRLReasonToString(FReason); }
  TScCRLReason Reason() const noexcept { return FReason; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  // The initialiser has to be explicit: crUnspecified is not the zero value, and a zeroed field
  // would read as crKeyCompromise.
  TScCRLReason FReason = crUnspecified;
};

class TScCRLInvalidityDateExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCRLInvalidityDateExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  // Returns 0 until the value has been decoded. This is the date from which the certificate is
  // thought to be invalid, which can lie before the revocation date of the same CRL entry.
  TDateTime InvalidityDate() const noexcept { return FInvalidityDate; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TDateTime FInvalidityDate = 0;
};

// Belongs to entries of an indirect CRL, where revoked certificates can come from issuers other
// than the CRL's signer.
class TScCRLCertificateIssuerExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCRLCertificateIssuerExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScGeneralNames& CertificateIssuer() const noexcept { return FCertificateIssuer; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TScGeneralNames FCertificateIssuer;
};

// One signed statement by a Certificate Transparency log. It is serialized in TLS style and not in
// DER, so Decode works on bytes and a position where the other classes take a parsed element.
class TScSignedCertificateTimestamp : public TScPersistent {
 public:
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScSignedCertificateTimestamp"; }
  // Reads one serialized SCT starting at pos (EScError seWrongExtensionData when short).
  void Decode(TByteSpan s, size_t pos);
  std::string ToString() const;

  int32_t FVersion = 0;
  // Identifies the log; a verifier uses it to pick the public key against which FSignature is
  // checked. Decoding alone does not verify the signature.
  TBytes FLogID;
  TDateTime FTimestamp = 0;
  // Together with FSignatureAlgorithm it tells how FSignature was made. Both come from the
  // serialized SCT, so the defaults only describe an object that has not been decoded.
  TScHashType FHashAlgorithm = htNone;
  TScKeyAlgorithm FSignatureAlgorithm = kaRSA;
  TBytes FSignature;
};

class TScSignedCertificateTimestampList : public TScPersistentObjectListOf<TScSignedCertificateTimestamp> {
 public:
  TScSignedCertificateTimestamp* GetTimestamp(int32_t index) const { return Items(index); }
};

// The extension value wraps the TLS-style list in DER, so decoding passes through two formats
// before it reaches the single timestamps.
class TScCertSignedCertificateTimestampListExtension : public TScCertificateExtension {
 public:
  using TScCertificateExtension::TScCertificateExtension;
  const char* ClassName() const noexcept override { return "TScCertSignedCertificateTimestampListExtension"; }
  void DecodeValue(TByteSpan value) override;
  std::string ToString() const override;
  const TScSignedCertificateTimestampList& Timestamps() const noexcept { return FTimestamps; }

 protected:
  std::unique_ptr<TScCertificateExtension> NewSame() const override;

 private:
  TScSignedCertificateTimestampList FTimestamps;
};

// How a certificate decodes its parsed parts.
struct TScASNUtils {
  // These helpers only forward to the target's own decoder, so the target's rules on replacing old
  // content and raising errors apply unchanged.
  static void ParseAlgorithmIdentifier(TScASN1AlgorithmIdentifier& id, TScLexemInfo* element) { id.Decode(element); }
  static void ParseDistinguishedName(TScDistinguishedName& name, TScLexemInfo* element) {
    name.DecodeElement(element);
  }
  // An exception from a malformed extension passes straight through to the caller, who must not
  // treat the list as complete after that.
  static void ParseExtensions(TScExtensions& exts, TScLexemInfo* element) { exts.Decode(element); }
};

}  // namespace lorimand
