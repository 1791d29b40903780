/*
 * Turns the raw values of X.509 certificate and CRL extensions into typed objects and readable
 * text, and models the names and attributes found inside them. TScExtensions::Decode walks a
 * parsed extension list and passes each item to CreateExtension, which picks a class by OID and
 * lets it decode its own value. A DecodeValue runs the bytes through ParseValue, then fills its
 * fields from the named lexems. The raw bytes stay in FValue, and copying an extension copies them
 * and decodes again. The OID must be set before decoding, because some classes choose their layout
 * by it.
 */
#include "Crypto/ScCertificateExts.h"

#include <cstdio>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

namespace {

// Folds only the letters a to z, so the result does not depend on the locale and bytes outside
// ASCII must match exactly. The length test comes first because the loop indexes b by the size of
// a.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// "[n" followed by text, built by appending (string concatenation of a literal
// and a temporary trips a false -Wrestrict in some g++ versions).
std::string Numbered(int32_t n, std::string_view text) {
  std::string r = "[";
  r += std::to_string(n);
  r += text;
  return r;
}

// For OIDs held as plain strings, as in TScPolicy and TScQualifier; fields of type TScOId call
// GetFriendlyName themselves.
std::string FriendlyName(const std::string& oid) { return TScOId(oid).GetFriendlyName(); }

// Appends one tag-length-value element: tag 0x06 with content 55 04 03 adds 06 03 55 04 03. The
// content must not point into out, since appending the header can reallocate the buffer under it.
void AppendElement(TBytes& out, uint8_t tag, TByteSpan content) {
  ASN1AppendHeader(out, tag, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

// Parses an extension value with its description; anything that does not fit
// is the extension's error.
void ParseValue(TScASN1Compiler& c, TScASN1Description d, TByteSpan value) {
  // A false return and an EScError both end in the same exception, so callers need no check of
  // their own. On success the parsed tree is left in c, where callers look up lexems by name.
  bool ok = false;
  try {
    ok = c.Parse(d, value);
  } catch (const EScError&) {
    ok = false;
  }
  if (!ok) throw EScError(seWrongExtensionData);
}

// Accepts null, so the result of GetLexemByName can be passed straight in. A missing optional
// element and an empty one count as the same thing.
bool Present(TScLexemInfo* l) { return l && !l->IsEmpty(); }

std::string ValueTextOf(TScLexemInfo* l) { return Present(l) ? l->AsString() : std::string(); }

// Puts the separator between parts only, so an empty list gives an empty string and a single part
// comes back unchanged.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

// Shared body of the Clone methods: default-constructs a T and copies through its Assign. T has to
// be the object's exact class, because a more derived object would come back as a plain T.
template <typename T>
std::unique_ptr<TScPersistent> CloneVia(const T& self) {
  auto c = std::make_unique<T>();
  c->Assign(&self);
  return c;
}

// Decodes a distribution point name ("DistributionPoint" CHOICE) into names.
void DecodeDistributionPointName(TScLexemInfo* container, TScGeneralNames& names) {
  // Names are appended to whatever the list already holds, so callers pass a new or cleared one.
  // An absent distribution point name leaves the list untouched.
  TScLexemInfo* dp = container->GetLexemByName("DistributionPoint");
  if (!Present(dp)) return;
  TScLexemInfo* alt = dp->GetActual();
  if (SameAscii(alt->Name, "FullName")) {
    names.Decode(alt);
  } else if (alt->Name == "NameRelativeToCRLIssuer") {
    // A name relative to the CRL issuer is an RDN rather than a general name. It is stored as text
    // under the label "Relative Name", which TScGeneralName::ToString knows how to print.
    TScRelativeDistinguishedName rdn;
    rdn.Decode(alt);
    auto g = std::make_unique<TScGeneralName>();
    g->SetName("Relative Name");
    g->SetValue(rdn.ToString());
    names.Add(std::move(g));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TScASN1Attribute

TScASN1Attribute::TScASN1Attribute(std::string_view oid, TByteSpan data, TScASN1DataType dataType)
    : FType(oid), FDataType(dataType), FData(data.begin(), data.end()) {}

std::unique_ptr<TScPersistent> TScASN1Attribute::Clone() const { return CloneVia(*this); }

// The pattern used by the Assign methods here: assigning to itself does nothing, and a null source
// or one of another class fails the cast and goes to AssignError. That call must not return,
// because s is dereferenced right after it.
void TScASN1Attribute::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScASN1Attribute*>(source);
  if (!s) AssignError(source);
  FType.SetValue(s->FType.GetValue());
  FDataType = s->FDataType;
  FData = s->FData;
}

// Compares the data type and the content bytes, not the attribute's OID.
// TScRelativeDistinguishedName::Equals pairs attributes by OID before calling this.
bool TScASN1Attribute::Equals(const TScASN1Attribute* other) const {
  return other && other->FDataType == FDataType && other->FData == FData;
}

// Builds a SEQUENCE (0x30) of the type OID (0x06) and the value under the tag of its recorded data
// type. The inner part is built first because the outer header needs its length.
TBytes TScASN1Attribute::Encode() const {
  TBytes inner;
  AppendElement(inner, 0x06, ASN1EncodeOID(FType.GetValue()));
  AppendElement(inner, ASN1TypeTag(FDataType), FData);
  TBytes out;
  AppendElement(out, 0x30, inner);
  return out;
}

std::string TScASN1Attribute::GetValueText() const {
  // The content bytes of these string types are returned as they stand, with no character set
  // conversion. Other types, BMPString or UniversalString for example, go through the ASN.1 reader
  // below.
  switch (FDataType) {
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString:
      return std::string(FData.begin(), FData.end());
    default:
      break;
  }
  // The reader's text conversion, applied to an element of the recorded type.
  TBytes der;
  AppendElement(der, ASN1TypeTag(FDataType), FData);
  TScASN1Compiler c;
  // The description expects an OID in front of the value, so the element is parsed behind the
  // attribute's own type. An attribute without a type uses the placeholder 0.0, which has no
  // effect on the text, as only AttrValue is read. If the parse returns false, the text is the
  // content in hex, separated by spaces.
  if (!c.Parse(asn1_ATTR_AND_VALUE_DESC, [&] {
        TBytes full;
        AppendElement(full, 0x06, ASN1EncodeOID(FType.GetValue().empty() ? "0.0" : FType.GetValue()));
        full.insert(full.end(), der.begin(), der.end());
        return full;
      }()))
    return BytesToHexSep(FData, " ");
  return c.Items("AttrValue")->AsString();
}

// ---------------------------------------------------------------------------
// TScPKCS7Attribute

std::unique_ptr<TScPersistent> TScPKCS7Attribute::Clone() const { return CloneVia(*this); }

void TScPKCS7Attribute::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScPKCS7Attribute*>(source);
  if (!s) AssignError(source);
  FType.SetValue(s->FType.GetValue());
  FValues.Assign(&s->FValues);
}

// Replaces the current values. Each value becomes a TScASN1Attribute carrying the OID of the whole
// attribute and its own data type, so it can later format itself through GetValueText.
void TScPKCS7Attribute::Decode(TScLexemInfo* element) {
  ClearValues();
  const std::string type = FindLexem(element, "Type")->AsOID();
  FType.SetValue(type);
  TScLexemInfo* values = element->GetLexemByName("Values");
  for (int32_t i = 0; i < values->GetCount(); ++i) {
    TScLexemInfo* v = FindLexem(values->GetItem(i), "Value");
    FValues.Add(std::make_unique<TScASN1Attribute>(type, v->AsBytes(), v->GetDataType()));
  }
}

// Takes ownership of the value. Null is refused here, so loops over the values can dereference
// each entry without a test.
void TScPKCS7Attribute::AddValue(std::unique_ptr<TScASN1Attribute> value) {
  if (!value) throw EScError(seInvalidInputArgs);
  FValues.Add(std::move(value));
}

// ---------------------------------------------------------------------------
// TScRelativeDistinguishedName

std::unique_ptr<TScPersistent> TScRelativeDistinguishedName::Clone() const { return CloneVia(*this); }

void TScRelativeDistinguishedName::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScRelativeDistinguishedName*>(source);
  if (!s) AssignError(source);
  FAttributes.Assign(&s->FAttributes);
}

// A null element gives an empty RDN rather than an error. TScDistinguishedName::DecodeElement
// relies on this when it passes on the result of GetLexemByName unchecked.
void TScRelativeDistinguishedName::Decode(TScLexemInfo* element) {
  FAttributes.Clear();
  if (!element) return;
  for (int32_t i = 0; i < element->GetCount(); ++i) {
    TScLexemInfo* item = element->GetItem(i);
    const std::string oid = FindLexem(item, "AttrType")->AsOID();
    TScLexemInfo* v = FindLexem(item, "AttrValue");
    FAttributes.Add(std::make_unique<TScASN1Attribute>(oid, v->AsBytes(), v->GetDataType()));
  }
}

// Wraps the encoded attributes in a SET (0x31), in the order they are stored.
TBytes TScRelativeDistinguishedName::Encode() const {
  TBytes inner;
  for (int32_t i = 0; i < Count(); ++i) {
    const TBytes a = FAttributes.GetAttribute(i)->Encode();
    inner.insert(inner.end(), a.begin(), a.end());
  }
  TBytes out;
  AppendElement(out, 0x31, inner);
  return out;
}

// The name may be a dotted OID or a friendly name, in either letter case. The first match wins,
// and -1 means there is none.
int32_t TScRelativeDistinguishedName::IndexOf(std::string_view name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TScOId& t = FAttributes.GetAttribute(i)->GetType();
    if (SameAscii(t.GetValue(), name) || SameAscii(t.GetFriendlyName(), name)) return i;
  }
  return -1;
}

std::string TScRelativeDistinguishedName::GetValue(int32_t index) const {
  return FAttributes.GetAttribute(index)->GetValueText();
}

// Attribute order does not matter: each attribute here is looked up in the other RDN by OID, then
// compared by data type and bytes. Equal counts are required first, so an extra attribute on the
// other side makes the two unequal.
bool TScRelativeDistinguishedName::Equals(const TScRelativeDistinguishedName* other) const {
  if (!other || other->Count() != Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    const TScASN1Attribute* a = FAttributes.GetAttribute(i);
    const TScASN1Attribute* match = nullptr;
    for (int32_t j = 0; j < other->Count() && !match; ++j)
      if (other->FAttributes.GetAttribute(j)->GetType().GetValue() == a->GetType().GetValue())
        match = other->FAttributes.GetAttribute(j);
    if (!match || !match->Equals(a)) return false;
  }
  return true;
}

// Attributes within one RDN are joined with a comma, while TScDistinguishedName::ToString puts a
// semicolon between RDNs, so the text still shows how the attributes were grouped.
std::string TScRelativeDistinguishedName::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < Count(); ++i) {
    const TScASN1Attribute* a = FAttributes.GetAttribute(i);
    parts.push_back(a->GetType().GetFriendlyName() + "=" + a->GetValueText());
  }
  return Join(parts, ", ");
}

// ---------------------------------------------------------------------------
// TScDistinguishedName

std::unique_ptr<TScPersistent> TScDistinguishedName::Clone() const { return CloneVia(*this); }

void TScDistinguishedName::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScDistinguishedName*>(source);
  if (!s) AssignError(source);
  // The deep copy is finished before FRDNs is replaced, so an exception halfway through leaves
  // this name as it was.
  std::vector<std::unique_ptr<TScRelativeDistinguishedName>> copy;
  for (const auto& r : s->FRDNs) {
    auto n = std::make_unique<TScRelativeDistinguishedName>();
    n->Assign(r.get());
    copy.push_back(std::move(n));
  }
  FRDNs = std::move(copy);
}

// Builds the new list on the side and swaps it in at the end, so a failing RDN leaves the old name
// in place. A null element clears the name.
void TScDistinguishedName::DecodeElement(TScLexemInfo* element) {
  std::vector<std::unique_ptr<TScRelativeDistinguishedName>> rdns;
  if (element)
    for (int32_t i = 0; i < element->GetCount(); ++i) {
      auto r = std::make_unique<TScRelativeDistinguishedName>();
      r->Decode(element->GetItem(i)->GetLexemByName("Attrs"));
      rdns.push_back(std::move(r));
    }
  FRDNs = std::move(rdns);
}

// Bytes that do not parse as a name raise no error and leave the current RDNs unchanged. A caller
// that must tell the two cases apart has to compare the contents itself.
void TScDistinguishedName::Decode(TByteSpan bytes, int32_t offset, int32_t count) {
  TScASN1Compiler c;
  bool ok = false;
  try {
    ok = c.ParseRange(asn1_DISTINGUISHED_NAMES, bytes, offset, count);
  } catch (const EScError&) {
    ok = false;
  }
  if (ok) DecodeElement(c.Items("Names"));
}

// Wraps the RDNs in a SEQUENCE (0x30) in stored order, which is significant in a distinguished
// name.
TBytes TScDistinguishedName::Encode() const {
  TBytes inner;
  for (const auto& r : FRDNs) {
    const TBytes e = r->Encode();
    inner.insert(inner.end(), e.begin(), e.end());
  }
  TBytes out;
  AppendElement(out, 0x30, inner);
  return out;
}

// The returned pointer is still owned by this name. It becomes invalid when Assign or a decode
// replaces the list.
TScRelativeDistinguishedName* TScDistinguishedName::GetRDN(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FRDNs[size_t(index)].get();
}

// Returns a flat index that counts attributes across all RDNs, the form GetValueByIndex takes. If
// the first RDN has two attributes and the name is the first attribute of the second RDN, the
// result is 2 + 0 = 2.
int32_t TScDistinguishedName::IndexOf(std::string_view name) const {
  int32_t base = 0;
  for (const auto& r : FRDNs) {
    const int32_t i = r->IndexOf(name);
    if (i >= 0) return base + i;
    base += r->Count();
  }
  return -1;
}

// Walks the RDNs, subtracting the attribute count of each one passed. With RDNs of two and one
// attributes, index 2 is not below 2, becomes 0 and selects the first attribute of the second RDN.
// A negative index skips the walk and goes directly to the error.
std::string TScDistinguishedName::GetValueByIndex(int32_t index) const {
  int64_t i = index;
  if (i >= 0)
    for (const auto& r : FRDNs) {
      if (i < r->Count()) return r->GetValue(int32_t(i));
      i -= r->Count();
    }
  RaiseListIndexError(i);
}

// Returns the first match in RDN order. Unlike IndexOf, it throws when the name is not found, so
// an empty result means an attribute that is present with an empty value.
std::string TScDistinguishedName::GetValue(std::string_view name) const {
  for (const auto& r : FRDNs) {
    const int32_t i = r->IndexOf(name);
    if (i >= 0) return r->GetValue(i);
  }
  throw EScError::CreateFmt(seDistinguishedNameNotFound, std::string(name));
}

// RDNs are compared position by position, so their order counts, while the order of attributes
// within an RDN does not.
bool TScDistinguishedName::Equals(const TScDistinguishedName* other) const {
  if (!other || other->Count() != Count()) return false;
  for (size_t i = 0; i < FRDNs.size(); ++i)
    if (!FRDNs[i]->Equals(other->FRDNs[i].get())) return false;
  return true;
}

std::string TScDistinguishedName::ToString() const {
  std::vector<std::string> parts;
  for (const auto& r : FRDNs) parts.push_back(r->ToString());
  return Join(parts, "; ");
}

// ---------------------------------------------------------------------------
// General names

std::unique_ptr<TScPersistent> TScGeneralName::Clone() const { return CloneVia(*this); }

void TScGeneralName::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScGeneralName*>(source);
  if (!s) AssignError(source);
  FName = s->FName;
  FValue = s->FValue;
  FDirectoryName.Assign(&s->FDirectoryName);
}

// GetActual yields the alternative taken, and its name decides how the value becomes text.
// Everything is worked out in locals and stored at the end, so a failure leaves the object
// unchanged. For kinds other than DirectoryName, dn stays empty and clears any directory name left
// from an earlier decode.
void TScGeneralName::Decode(TScLexemInfo* element) {
  TScLexemInfo* alt = element->GetActual();
  std::string name = alt->Name;
  std::string value;
  TScDistinguishedName dn;
  if (SameAscii(name, "OtherName")) {
    value = FindLexem(alt, "TypeId")->AsOID() + "=" + ValueTextOf(FindLexem(alt, "Value"));
  } else if (name == "DirectoryName") {
    dn.DecodeElement(alt);
    value = dn.ToString();
  } else if (name == "EdiPartyName") {
    value = ValueTextOf(FindLexem(alt, "NameAssigner")) + "=" + ValueTextOf(FindLexem(alt, "PartyName"));
  } else if (name == "IPAddress" || name == "X400Address") {
    value = BytesToHexSep(alt->AsBytes(), " ");
  } else if (name == "RegisteredID") {
    value = alt->AsOID();
  } else {
    value = alt->AsString();
  }
  FName = std::move(name);
  FValue = std::move(value);
  FDirectoryName.Assign(&dn);
}

// Two directory names are compared by structure, through their RDNs. In other cases the text
// values are compared, ignoring ASCII letter case.
bool TScGeneralName::Equals(const TScGeneralName* other) const {
  if (!other) return false;
  if (SameAscii(FName, "DirectoryName") && SameAscii(other->FName, "DirectoryName"))
    return FDirectoryName.Equals(&other->FDirectoryName);
  return SameAscii(FValue, other->FValue);
}

// Looks at the structured name alone and not at FName. It therefore also works for entries that
// TScCertAuthorityKeyIdExtension builds by filling only the directory name and the value.
bool TScGeneralName::HasDirectoryName(const TScDistinguishedName* name) const {
  return name && FDirectoryName.Equals(name);
}

// An entry without a kind prints as the bare value, which is the case for issuers read from the
// older authority key identifier layout.
std::string TScGeneralName::ToString() const {
  if (FName.empty()) return FValue;
  if (FName == "DirectoryName") return "Directory Address: " + FValue;
  if (FName == "OtherName" || FName == "EdiPartyName" || FName == "Relative Name") return FName + ": " + FValue;
  return FName + "=" + FValue;
}

// Appends without clearing, so a caller that reuses a list has to call Clear first. An absent or
// empty element adds nothing.
void TScGeneralNames::Decode(TScLexemInfo* element) {
  if (!Present(element)) return;
  for (int32_t i = 0; i < element->GetCount(); ++i) {
    auto g = std::make_unique<TScGeneralName>();
    g->Decode(element->GetItem(i)->GetLexemByName("Name"));
    Add(std::move(g));
  }
}

// The lists must hold equal names in the same order; the same names in another order compare as
// different.
bool TScGeneralNames::Equals(const TScGeneralNames* other) const {
  if (!other || other->Count() != Count()) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!GetItem(i)->Equals(other->GetItem(i))) return false;
  return true;
}

bool TScGeneralNames::HasDirectoryName(const TScDistinguishedName* name) const {
  if (!name) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->HasDirectoryName(name)) return true;
  return false;
}

std::string TScGeneralNames::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < Count(); ++i) parts.push_back(GetItem(i)->ToString());
  return Join(parts, "; ");
}

// ---------------------------------------------------------------------------
// Extension base and list

TScCertificateExtension::TScCertificateExtension(std::string_view oid, bool critical, TByteSpan value)
    : FOId(oid), FCritical(critical), FValue(value.begin(), value.end()) {}

// No decoding is needed here, because the base class keeps nothing beyond the OID, the critical
// flag and the raw bytes.
std::unique_ptr<TScCertificateExtension> TScCertificateExtension::NewSame() const {
  return std::make_unique<TScCertificateExtension>(FOId.GetValue(), FCritical, FValue);
}

std::unique_ptr<TScPersistent> TScCertificateExtension::Clone() const { return NewSame(); }

// Copies only the OID, the flag and the raw bytes, then lets the virtual DecodeValue rebuild the
// derived fields. FOId has to be set before that call, since several subclasses read it to pick a
// layout. A source of another extension class is accepted by the cast, but its bytes are then
// decoded by this object's class.
void TScCertificateExtension::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScCertificateExtension*>(source);
  if (!s) AssignError(source);
  FOId.SetValue(s->FOId.GetValue());
  FCritical = s->FCritical;
  FValue = s->FValue;
  DecodeValue(FValue);
}

// Extensions without a class of their own have nothing to decode and are shown as hex by ToString.
void TScCertificateExtension::DecodeValue(TByteSpan) {}

std::string TScCertificateExtension::ToString() const { return BytesToHex(FValue); }

namespace {
// Decoding is a separate step after construction because a virtual call made in the base
// constructor would not reach T's DecodeValue. If decoding throws, the half-built object is freed
// and the exception reaches the caller.
template <typename T>
std::unique_ptr<TScCertificateExtension> Make(std::string_view oid, bool critical, TByteSpan value) {
  auto e = std::make_unique<T>(oid, critical, value);
  e->DecodeValue(value);
  return e;
}
}  // namespace

// Gives each listed class a NewSame that creates its own type and decodes FValue again. An
// extension class added to the table in CreateExtension needs a line here too, or Clone builds
// whatever type its parent's NewSame makes.
#define LORIMAND_NEW_SAME(Class) \
  std::unique_ptr<TScCertificateExtension> Class::NewSame() const { return Make<Class>(FOId.GetValue(), FCritical, FValue); }
LORIMAND_NEW_SAME(TScCertBasicConstraintsExtension)
LORIMAND_NEW_SAME(TScCertKeyUsageExtension)
LORIMAND_NEW_SAME(TScCertExtendedKeyUsageExtension)
LORIMAND_NEW_SAME(TScCertSubjectKeyIdExtension)
LORIMAND_NEW_SAME(TScCertAuthorityKeyIdExtension)
LORIMAND_NEW_SAME(TScCertAlternativeNameExtension)
LORIMAND_NEW_SAME(TScCertSubjectAlternativeNameExtension)
LORIMAND_NEW_SAME(TScCertIssuerAlternativeNameExtension)
LORIMAND_NEW_SAME(TScCertSubjectDirectoryAttributesExtension)
LORIMAND_NEW_SAME(TScCertPoliciesExtension)
LORIMAND_NEW_SAME(TScCertPolicyMappingsExtension)
LORIMAND_NEW_SAME(TScCertCRLDistributionPointsExtension)
LORIMAND_NEW_SAME(TScCertFreshestCRLExtension)
LORIMAND_NEW_SAME(TScCertAuthorityInfoAccessExtension)
LORIMAND_NEW_SAME(TScCertSubjectInfoAccessExtension)
LORIMAND_NEW_SAME(TScCRLNumberExtension)
LORIMAND_NEW_SAME(TScCRLDeltaIndicatorExtension)
LORIMAND_NEW_SAME(TScCRLIssuingDistributionPointExtension)
LORIMAND_NEW_SAME(TScCRLReasonCodeExtension)
LORIMAND_NEW_SAME(TScCRLInvalidityDateExtension)
LORIMAND_NEW_SAME(TScCRLCertificateIssuerExtension)
LORIMAND_NEW_SAME(TScCertSignedCertificateTimestampListExtension)
#undef LORIMAND_NEW_SAME

std::unique_ptr<TScCertificateExtension> CreateExtension(std::string_view oid, bool critical, TByteSpan value) {
  using F = std::unique_ptr<TScCertificateExtension> (*)(std::string_view, bool, TByteSpan);
  struct TEntry {
    const char* OId;
    F Create;
  };
  static const TEntry table[] = {
      {"2.5.29.19", Make<TScCertBasicConstraintsExtension>},
      {"2.5.29.10", Make<TScCertBasicConstraintsExtension>},
      {"2.5.29.15", Make<TScCertKeyUsageExtension>},
      {"2.5.29.37", Make<TScCertExtendedKeyUsageExtension>},
      {"2.5.29.14", Make<TScCertSubjectKeyIdExtension>},
      {"2.5.29.35", Make<TScCertAuthorityKeyIdExtension>},
      {"2.5.29.1", Make<TScCertAuthorityKeyIdExtension>},
      {"2.5.29.17", Make<TScCertSubjectAlternativeNameExtension>},
      {"2.5.29.18", Make<TScCertIssuerAlternativeNameExtension>},
      {"2.5.29.9", Make<TScCertSubjectDirectoryAttributesExtension>},
      {"2.5.29.32", Make<TScCertPoliciesExtension>},
      {"2.5.29.33", Make<TScCertPolicyMappingsExtension>},
      {"2.5.29.31", Make<TScCertCRLDistributionPointsExtension>},
      {"2.5.29.46", Make<TScCertFreshestCRLExtension>},
      {"1.3.6.1.5.5.7.1.1", Make<TScCertAuthorityInfoAccessExtension>},
      {"1.3.6.1.5.5.7.1.11", Make<TScCertSubjectInfoAccessExtension>},
      {"2.5.29.20", Make<TScCRLNumberExtension>},
      {"2.5.29.27", Make<TScCRLDeltaIndicatorExtension>},
      {"2.5.29.28", Make<TScCRLIssuingDistributionPointExtension>},
      {"2.5.29.21", Make<TScCRLReasonCodeExtension>},
      {"2.5.29.24", Make<TScCRLInvalidityDateExtension>},
      {"2.5.29.29", Make<TScCRLCertificateIssuerExtension>},
      {"1.3.6.1.4.1.11129.2.4.2", Make<TScCertSignedCertificateTimestampListExtension>},
  };
  for (const auto& e : table)
    if (oid == e.OId) return e.Create(oid, critical, value);
  return std::make_unique<TScCertificateExtension>(oid, critical, value);
}

// Replaces the list. If one extension is malformed the exception leaves this method, and the list
// then holds just the extensions that came before it.
void TScExtensions::Decode(TScLexemInfo* element) {
  Clear();
  if (!Present(element)) return;
  for (int32_t i = 0; i < element->GetCount(); ++i) {
    TScLexemInfo* item = element->GetItem(i);
    const std::string oid = FindLexem(item, "ExtnID")->AsOID();
    TScLexemInfo* crit = FindLexem(item, "Critical");
    // The critical flag is optional in X.509 and defaults to false, so an absent one must read as
    // false.
    const bool critical = Present(crit) && crit->AsBoolean();
    const TBytes value = FindLexem(item, "ExtnValue")->AsBytes();
    Add(CreateExtension(oid, critical, value));
  }
}

// ---------------------------------------------------------------------------
// Certificate extensions

void TScCertBasicConstraintsExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  // The older extension gives the subject type as a bit string whose first bit, 0x80 of the first
  // byte, marks a CA. The current one has a boolean that is false when left out.
  const bool old = FOId.GetValue() == "2.5.29.10";
  ParseValue(c, old ? asn1_BASIC_CONSTRAINTS_EXTENSION_DESC : asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, value);
  if (old) {
    TScLexemInfo* st = c.Items("SubjectType");
    const TBytes b = Present(st) ? st->AsBytes() : TBytes();
    FCA = !b.empty() && (b[0] & 0x80);
  } else {
    TScLexemInfo* ca = c.Items("CA");
    FCA = Present(ca) && ca->AsBoolean();
  }
  TScLexemInfo* len = c.Items("Len");
  // Kept apart from FPathLength because an absent limit and a limit of zero mean different things:
  // ToString prints None for the first and 0 for the second.
  FHasPathLength = Present(len);
  // Reset before the optional part, so decoding a value without a limit does not keep the number
  // from an earlier one.
  FPathLength = 0;
  if (FHasPathLength) {
    const TBytes b = len->AsBytes();
    // Unsigned, at most eight content octets; a value this program cannot hold is malformed.
    if (b.empty() || b.size() > 8 || (b[0] & 0x80)) throw EScError(seWrongExtensionData);
    // Reads the bytes as big-endian, so 01 00 gives 1 and then 1 * 256 + 0 = 256. Eight bytes fit
    // in 64 bits, and the check on v then keeps the conversion to int32_t from changing the value.
    uint64_t v = 0;
    for (uint8_t x : b) v = (v << 8) | x;
    if (v > 0x7FFFFFFF) throw EScError(seWrongExtensionData);
    FPathLength = int32_t(v);
  }
}

std::string TScCertBasicConstraintsExtension::ToString() const {
  return std::string("Subject Type=") + (FCA ? "CA" : "End Entity") +
         "; Path Length Constraint=" + (FHasPathLength ? std::to_string(FPathLength) : "None");
}

// ASN.1 numbers bits from the top of the first byte, while the flags count from the lowest bit, so
// the order is reversed. A first byte of 0x06 has bits 5 and 6 set and gives 0x60, which prints as
// "Certificate Signing, CRL Signing".
void TScCertKeyUsageExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  ParseValue(c, asn1_KEY_USAGE_EXTENSION_DESC, value);
  const TBytes b = c.Items("Data")->AsBytes();
  TScKeyUsageFlags f = 0;
  if (!b.empty())
    for (int bit = 0; bit < 8; ++bit)
      if (b[0] & (0x80 >> bit)) f |= TScKeyUsageFlags(1u << bit);
  // Decipher Only is the ninth bit and so sits at the top of a second byte. Encoders leave that
  // byte out when the bit is clear, hence the size test.
  if (b.size() > 1 && (b[1] & 0x80)) f |= KeyUsageBit(kuDecipherOnly);
  FKeyUsage = f;
}

std::string TScCertKeyUsageExtension::ToString() const {
  // Indexed by flag bit, so the order must match the bit positions that DecodeValue sets, with
  // Decipher Only last at index 8.
  static const char* const names[] = {"Digital Signature", "Non-Repudiation",     "Key Encipherment",
                                      "Data Encipherment", "Key Agreement",       "Certificate Signing",
                                      "CRL Signing",       "Encipher Only",       "Decipher Only"};
  std::vector<std::string> parts;
  for (int i = 0; i < 9; ++i)
    if (FKeyUsage & (1u << i)) parts.push_back(names[i]);
  return Join(parts, ", ");
}

// Clears before parsing, so a value that fails to parse leaves the list empty instead of keeping
// the previous usages.
void TScCertExtendedKeyUsageExtension::DecodeValue(TByteSpan value) {
  FUsages.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, value);
  TScLexemInfo* u = c.Items("Usage");
  for (int32_t i = 0; i < u->GetCount(); ++i)
    FUsages.Add(std::make_unique<TScOId>(FindLexem(u->GetItem(i), "ID")->AsOID()));
}

std::string TScCertExtendedKeyUsageExtension::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < FUsages.Count(); ++i)
    parts.push_back(FUsages.GetOId(i)->GetFriendlyName() + " (" + FUsages.GetOId(i)->GetValue() + ")");
  return Join(parts, ", ");
}

void TScCertSubjectKeyIdExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_KEY_ID_EXTENSION_DESC, value);
  // Kept as hex text, the same form TScCertAuthorityKeyIdExtension uses for its key identifier, so
  // the two strings can be compared when looking for an issuer.
  FKeyIdentifier = BytesToHex(c.Items("Data")->AsBytes());
}

void TScCertAuthorityKeyIdExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  // The OID selects the ASN.1 description and also how the issuer is read: the current layout
  // holds general names, the older one a list of items that each wrap a directory name.
  const bool current = FOId.GetValue() == "2.5.29.35";
  ParseValue(c, current ? asn1_AUTHORITY_KEY_ID_EXTENSION_DESC : asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2, value);
  TScLexemInfo* id = c.Items("KeyID");
  TScLexemInfo* sn = c.Items("SerialNumber");
  auto issuer = std::make_unique<TScGeneralNames>();
  TScLexemInfo* is = c.Items("Issuer");
  if (current) {
    issuer->Decode(is);
  } else if (Present(is)) {
    for (int32_t i = 0; i < is->GetCount(); ++i) {
      auto g = std::make_unique<TScGeneralName>();
      // Fills the structured name as well as its text. HasDirectoryName needs the first and
      // ToString the second.
      g->DirectoryName().DecodeElement(is->GetItem(i)->GetLexemByName("DirectoryName"));
      g->SetValue(g->DirectoryName().ToString());
      issuer->Add(std::move(g));
    }
  }
  // Both fields are optional and become empty strings when absent. They are set only after the
  // issuer has been read, so a failure there keeps the earlier contents of all three fields.
  FKeyIdentifier = Present(id) ? BytesToHex(id->AsBytes()) : std::string();
  FSerialNumber = Present(sn) ? sn->AsString() : std::string();
  FIssuer = std::move(issuer);
}

std::string TScCertAuthorityKeyIdExtension::ToString() const {
  // FIssuer is created by DecodeValue even when the certificate names no issuer, so null means
  // that nothing has been decoded yet.
  if (!FIssuer) return {};
  std::string r = "KeyID=" + FKeyIdentifier;
  if (FIssuer->Count()) r += "; \r\nCertificate Issuer: \r\n" + FIssuer->ToString();
  if (!FSerialNumber.empty()) r += "; \r\nCertificate SerialNumber=" + FSerialNumber;
  return r;
}

void TScCertAlternativeNameExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  ParseValue(c, asn1_ALTERNATIVE_NAME_EXTENSION_DESC, value);
  // The new list replaces the old one only after it has been read in full, so a failed decode
  // keeps the previous names. Until a first decode succeeds the pointer can be null, which
  // ToString allows for.
  auto names = std::make_unique<TScGeneralNames>();
  names->Decode(c.Items("GeneralNames"));
  FGeneralNames = std::move(names);
}

std::string TScCertAlternativeNameExtension::ToString() const {
  return FGeneralNames ? FGeneralNames->ToString() : std::string();
}

// Each attribute is decoded by TScPKCS7Attribute, which handles one type with a set of values.
// ToString mirrors this with one entry per attribute and its values separated by commas.
void TScCertSubjectDirectoryAttributesExtension::DecodeValue(TByteSpan value) {
  FAttributes.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC, value);
  TScLexemInfo* a = c.Items("Attributes");
  for (int32_t i = 0; i < a->GetCount(); ++i) {
    auto p = std::make_unique<TScPKCS7Attribute>();
    p->Decode(a->GetItem(i));
    FAttributes.Add(std::move(p));
  }
}

std::string TScCertSubjectDirectoryAttributesExtension::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < FAttributes.Count(); ++i) {
    const TScPKCS7Attribute* a = FAttributes.GetAttribute(i);
    std::vector<std::string> vals;
    for (int32_t j = 0; j < a->ValueCount(); ++j) vals.push_back(a->GetValue(j)->GetValueText());
    parts.push_back(a->GetType().GetFriendlyName() + ": " + Join(vals, ", "));
  }
  return Join(parts, "; \r\n");
}

std::unique_ptr<TScPersistent> TScPolicy::Clone() const { return CloneVia(*this); }

void TScPolicy::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScPolicy*>(source);
  if (!s) AssignError(source);
  FPolicyIdentifier = s->FPolicyIdentifier;
  FQualifiers = s->FQualifiers;
}

// Reads each policy OID with its optional qualifiers. Policies are added one at a time, so when a
// later one is malformed the exception leaves the earlier ones in the list.
void TScCertPoliciesExtension::DecodeValue(TByteSpan value) {
  FPolicies.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_CERTIFICATE_POLICIES_EXTENSION_DESC, value);
  TScLexemInfo* list = c.Items("Policies");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TScLexemInfo* e = list->GetItem(i);
    auto p = std::make_unique<TScPolicy>();
    p->FPolicyIdentifier = FindLexem(e, "Identifier")->AsOID();
    TScLexemInfo* qs = e->GetLexemByName("Qualifiers");
    if (Present(qs))
      for (int32_t j = 0; j < qs->GetCount(); ++j) {
        TScLexemInfo* q = qs->GetItem(j);
        TScQualifier r;
        r.QualifierId = FindLexem(q, "QualifierId")->AsOID();
        TScLexemInfo* alt = FindLexem(q, "Qualifier");
        // The qualifier OID and the alternative the parser chose must agree: 1.3.6.1.5.5.7.2.1
        // goes with a CPS URI and 1.3.6.1.5.5.7.2.2 with a user notice. A mismatch, or an OID
        // other than these two, makes the whole extension malformed.
        if (r.QualifierId == "1.3.6.1.5.5.7.2.1") {
          if (alt->Name != "CPSuri") throw EScError(seWrongExtensionData);
          r.CPSuri = alt->AsString();
        } else if (r.QualifierId == "1.3.6.1.5.5.7.2.2") {
          if (alt->Name != "UserNotice") throw EScError(seWrongExtensionData);
          TScLexemInfo* ref = alt->GetLexemByName("NoticeRef");
          // The notice reference and the explicit text are both optional, and a missing one leaves
          // its string empty. Of the reference, only the organization is kept.
          if (Present(ref)) r.Organization = ValueTextOf(FindLexem(ref, "Organization"));
          r.ExplicitText = ValueTextOf(FindLexem(alt, "ExplicitText"));
        } else {
          throw EScError(seWrongExtensionData);
        }
        p->FQualifiers.push_back(std::move(r));
      }
    FPolicies.Add(std::move(p));
  }
}

std::string TScCertPoliciesExtension::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < FPolicies.Count(); ++i) {
    const TScPolicy* p = FPolicies.GetPolicy(i);
    // Numbering starts at 1 for policies and for the qualifiers inside each: the second qualifier
    // of the first policy is headed "[1,2]Policy Qualifier Info".
    const std::string n = std::to_string(i + 1);
    std::string t = Numbered(i + 1, "]Certificate Policy: \r\nPolicy Identifier=");
    t += FriendlyName(p->FPolicyIdentifier);
    for (size_t j = 0; j < p->FQualifiers.size(); ++j) {
      const TScQualifier& q = p->FQualifiers[j];
      t += "; \r\n[" + n + "," + std::to_string(j + 1) + "]Policy Qualifier Info: \r\nPolicy Qualifier Id=" +
           FriendlyName(q.QualifierId) + "; Qualifier: ";
      if (q.QualifierId == "1.3.6.1.5.5.7.2.1") {
        t += q.CPSuri;
      } else if (q.QualifierId == "1.3.6.1.5.5.7.2.2") {
        if (!q.Organization.empty()) t += "Organization=" + q.Organization + "; ";
        t += "Explicit Text=" + q.ExplicitText;
      }
    }
    parts.push_back(t);
  }
  return Join(parts, "; \r\n");
}

std::unique_ptr<TScPersistent> TScPolicyMapping::Clone() const { return CloneVia(*this); }

void TScPolicyMapping::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScPolicyMapping*>(source);
  if (!s) AssignError(source);
  FIssuerDomainPolicy.SetValue(s->FIssuerDomainPolicy.GetValue());
  FSubjectDomainPolicy.SetValue(s->FSubjectDomainPolicy.GetValue());
}

// Each entry pairs a policy OID of the issuer's domain with the one treated as equivalent in the
// subject's domain, so the two lookups must not be swapped.
void TScCertPolicyMappingsExtension::DecodeValue(TByteSpan value) {
  FMappings.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_POLICY_MAPPINGS_EXTENSION_DESC, value);
  TScLexemInfo* list = c.Items("PolicyMappings");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    auto m = std::make_unique<TScPolicyMapping>();
    m->FIssuerDomainPolicy.SetValue(FindLexem(list->GetItem(i), "IssuerDomainPolicy")->AsOID());
    m->FSubjectDomainPolicy.SetValue(FindLexem(list->GetItem(i), "SubjectDomainPolicy")->AsOID());
    FMappings.Add(std::move(m));
  }
}

std::string TScCertPolicyMappingsExtension::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < FMappings.Count(); ++i) {
    const TScPolicyMapping* m = FMappings.GetMapping(i);
    parts.push_back("Issuer Domain Policy=" + m->FIssuerDomainPolicy.GetFriendlyName() +
                    ", Subject Domain Policy=" + m->FSubjectDomainPolicy.GetFriendlyName());
  }
  return Join(parts, "; \r\n");
}

// ---------------------------------------------------------------------------
// Distribution points and access

std::string CRLReasonToString(TScCRLReason r) {
  // Indexed by the TScCRLReason value, which is neither the reason code used in a CRL entry nor
  // the bit number in a reason bit string. A value past the end of the table gives an empty
  // string.
  static const char* const names[] = {"Key Compromise",     "CA Compromise",       "Affiliation Changed",
                                      "Superseded",         "Cessation Of Operation", "Certificate Hold",
                                      "Privilege Withdrawn", "AA Compromise",      "Remove From CRL",
                                      "Unspecified"};
  return r <= crUnspecified ? names[r] : std::string();
}

std::unique_ptr<TScPersistent> TScCRLDistributionPoint::Clone() const { return CloneVia(*this); }

void TScCRLDistributionPoint::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScCRLDistributionPoint*>(source);
  if (!s) AssignError(source);
  FDistributionPointName.Assign(&s->FDistributionPointName);
  FReasons = s->FReasons;
  FCRLIssuer.Assign(&s->FCRLIssuer);
}

// The first bit of the reason bit string is unused, so reading starts at 0x40. A first byte of
// 0x60 sets flags 0 and 1, Key Compromise and CA Compromise. An absent element gives 0, which says
// that no reasons were listed, not that none apply.
TScCRLReasons TScCRLDistributionPoint::DecodeReasons(TScLexemInfo* bits) {
  if (!Present(bits)) return 0;
  const TBytes b = bits->AsBytes();
  TScCRLReasons r = 0;
  if (!b.empty())
    for (int i = 0; i < 7; ++i)
      if (b[0] & (0x40 >> i)) r |= TScCRLReasons(1u << i);
  // AA Compromise is the ninth bit, at the top of the second byte, so it has to be read outside
  // the loop.
  if (b.size() > 1 && (b[1] & 0x80)) r |= TScCRLReasons(1u << crAACompromise);
  return r;
}

// Goes through the flags in enum order up to and including crUnspecified, so the text follows that
// order and not the order of the bits in the certificate.
std::string TScCRLDistributionPoint::ReasonsToString(TScCRLReasons reasons) {
  std::vector<std::string> parts;
  for (int i = 0; i <= crUnspecified; ++i)
    if (reasons & (1u << i)) parts.push_back(CRLReasonToString(TScCRLReason(i)));
  return Join(parts, ", ");
}

void TScCertCRLDistributionPointsExtension::DecodeValue(TByteSpan value) {
  FPoints.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC, value);
  TScLexemInfo* list = c.Items("CRLDistributionPoints");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TScLexemInfo* e = list->GetItem(i);
    auto p = std::make_unique<TScCRLDistributionPoint>();
    // The name, the reasons and the CRL issuer are each optional. The three helpers accept a
    // missing element and leave the field empty or zero, so no tests are needed here.
    DecodeDistributionPointName(e, p->FDistributionPointName);
    p->FReasons = TScCRLDistributionPoint::DecodeReasons(e->GetLexemByName("Reasons"));
    p->FCRLIssuer.Decode(e->GetLexemByName("CRLIssuer"));
    FPoints.Add(std::move(p));
  }
}

std::string TScCertCRLDistributionPointsExtension::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < FPoints.Count(); ++i) {
    const TScCRLDistributionPoint* p = FPoints.GetPoint(i);
    // Only the parts that hold something are printed. The reasons and the issuer bring their own
    // leading separator, while the name follows the heading directly.
    std::string t = Numbered(i + 1, "]CRL Distribution Point \r\n");
    const std::string names = p->FDistributionPointName.ToString();
    if (!names.empty()) t += "Distribution Point Name: \r\n" + names;
    const std::string reasons = TScCRLDistributionPoint::ReasonsToString(p->FReasons);
    if (!reasons.empty()) t += "; \r\nCRL Reasons=" + reasons;
    const std::string issuer = p->FCRLIssuer.ToString();
    if (!issuer.empty()) t += "; \r\nCRL Issuer: \r\n" + issuer;
    parts.push_back(t);
  }
  return Join(parts, "; \r\n");
}

std::unique_ptr<TScPersistent> TScInfoAccess::Clone() const { return CloneVia(*this); }

void TScInfoAccess::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScInfoAccess*>(source);
  if (!s) AssignError(source);
  FAccessMethod.SetValue(s->FAccessMethod.GetValue());
  FAccessLocation.Assign(&s->FAccessLocation);
}

void TScCertInfoAccessExtension::DecodeValue(TByteSpan value) {
  FAccessDescriptions.Clear();
  TScASN1Compiler c;
  // Both access extensions share this code. The OID picks the description and also the name of the
  // root lexem, so the two choices have to stay in step.
  const bool authority = FOId.GetValue() == "1.3.6.1.5.5.7.1.1";
  ParseValue(c, authority ? asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC : asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC,
             value);
  TScLexemInfo* list = c.Items(authority ? "AuthorityInfoAccess" : "SubjectInfoAccess");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TScLexemInfo* d = list->GetItem(i)->GetLexemByName("AccessDescription");
    auto a = std::make_unique<TScInfoAccess>();
    a->FAccessMethod.SetValue(FindLexem(d, "AccessMethod")->AsOID());
    a->FAccessLocation.Decode(d->GetLexemByName("AccessLocation"));
    FAccessDescriptions.Add(std::move(a));
  }
}

std::string TScCertInfoAccessExtension::ToString() const {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < FAccessDescriptions.Count(); ++i) {
    const TScInfoAccess* a = FAccessDescriptions.GetAccess(i);
    // Each entry is numbered from 1 and gives the access method by friendly name and by OID, so a
    // method without a well-known name can still be identified.
    std::string t = Numbered(i + 1, IsAuthority() ? "]Authority Info Access \r\n" : "]Subject Info Access \r\n");
    t += "Access Method=";
    t += a->FAccessMethod.GetFriendlyName();
    t += " (";
    t += a->FAccessMethod.GetValue();
    t += "); \r\nAlternative Name: ";
    t += a->FAccessLocation.ToString();
    parts.push_back(std::move(t));
  }
  return Join(parts, "; \r\n");
}

// ---------------------------------------------------------------------------
// CRL extensions

void TScCRLNumberExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  ParseValue(c, asn1_CRL_NUMBER_EXTENSION_DESC, value);
  // Stored as text, so the size of the number is not tied to an integer type; the standard allows
  // CRL numbers of up to 20 octets.
  FCRLNumber = c.Items("CRLNumber")->AsString();
}

void TScCRLIssuingDistributionPointExtension::DecodeValue(TByteSpan value) {
  // Needed because DecodeDistributionPointName appends. Without it a second decode, such as the
  // one Assign triggers, would add to the old names.
  FDistributionPointName.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC, value);
  TScLexemInfo* idp = c.Items("IssuingDistributionPoint");
  DecodeDistributionPointName(idp, FDistributionPointName);
  FOnlySomeReasons = TScCRLDistributionPoint::DecodeReasons(idp->GetLexemByName("OnlySomeReasons"));
  // These booleans default to false and are normally left out when false, so a missing element has
  // to read as false.
  auto flag = [&](const char* n) {
    TScLexemInfo* l = idp->GetLexemByName(n);
    return Present(l) && l->AsBoolean();
  };
  FIndirectCRL = flag("IndirectCRL");
  FOnlyContainsUserCerts = flag("OnlyContainsUserCerts");
  FOnlyContainsCACerts = flag("OnlyContainsCACerts");
  FOnlyContainsAttributeCerts = flag("OnlyContainsAttributeCerts");
}

// The four flags are printed even when false, while the names and the reasons appear only when
// there are any.
std::string TScCRLIssuingDistributionPointExtension::ToString() const {
  auto b = [](bool v) { return std::string(v ? "True" : "False"); };
  std::string t = "Issuing CRL Distribution Point \r\n";
  const std::string names = FDistributionPointName.ToString();
  if (!names.empty()) t += "Distribution Point Name: \r\n" + names + "\r\n";
  t += "Only Contains User Certs=" + b(FOnlyContainsUserCerts) + "; \r\n";
  t += "Only Contains CA Certs=" + b(FOnlyContainsCACerts) + "; \r\n";
  const std::string reasons = TScCRLDistributionPoint::ReasonsToString(FOnlySomeReasons);
  if (!reasons.empty()) t += "Only Some Reasons=" + reasons + "; \r\n";
  t += "Indirect CRL=" + b(FIndirectCRL) + "; \r\n";
  t += "Only Contains Attribute Certs=" + b(FOnlyContainsAttributeCerts);
  return t;
}

void TScCRLReasonCodeExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  ParseValue(c, asn1_CRL_REASON_EXTENSION_DESC, value);
  const TBytes b = c.Items("CRLReason")->AsBytes();
  // Stays -1 unless the value is a single byte below 0x80, the range of a one-byte non-negative
  // number. Longer, negative or empty content then lands in the default case.
  int64_t code = -1;
  if (b.size() == 1 && b[0] < 0x80) code = b[0];
  // The enum is ordered differently from the codes, so a cast would give wrong reasons: code 9,
  // for example, is Privilege Withdrawn, which sits at position 6 in the enum. Code 0, the
  // unassigned code 7 and unknown codes all become crUnspecified instead of an error.
  switch (code) {
    case 1: FReason = crKeyCompromise; break;
    case 2: FReason = crCACompromise; break;
    case 3: FReason = crAffiliationChanged; break;
    case 4: FReason = crSuperseded; break;
    case 5: FReason = crCessationOfOperation; break;
    case 6: FReason = crCertificateHold; break;
    case 8: FReason = crRemoveFromCRL; break;
    case 9: FReason = crPrivilegeWithdrawn; break;
    case 10: FReason = crAACompromise; break;
    default: FReason = crUnspecified;
  }
}

namespace {
// Zero stands for a date that was not set and gives an empty string. DecodeDateTime can throw
// EScError for a value outside the calendar, which TScSignedCertificateTimestamp::ToString
// catches.
std::string DateTimeText(TDateTime t) {
  if (t == 0) return {};
  const TDateTimeParts d = DecodeDateTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
  return buf;
}
}  // namespace

void TScCRLInvalidityDateExtension::DecodeValue(TByteSpan value) {
  TScASN1Compiler c;
  ParseValue(c, asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, value);
  // ParseValue covers only the structure. A time that is well formed as ASN.1 but is no valid date
  // fails in this conversion, and it is reported with the same extension error.
  try {
    FInvalidityDate = c.Items("InvalidityDate")->AsDateTime();
  } catch (const EScError&) {
    throw EScError(seWrongExtensionData);
  }
}

std::string TScCRLInvalidityDateExtension::ToString() const {
  return "Invalidity Date: " + DateTimeText(FInvalidityDate);
}

void TScCRLCertificateIssuerExtension::DecodeValue(TByteSpan value) {
  // TScGeneralNames::Decode appends, so the issuer from an earlier decode has to be removed first.
  FCertificateIssuer.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, value);
  FCertificateIssuer.Decode(c.Items("CertificateIssuer"));
}

std::string TScCRLCertificateIssuerExtension::ToString() const {
  return "Certificate Issuer: \r\n" + FCertificateIssuer.ToString();
}

// ---------------------------------------------------------------------------
// Signed certificate timestamps

std::unique_ptr<TScPersistent> TScSignedCertificateTimestamp::Clone() const { return CloneVia(*this); }

void TScSignedCertificateTimestamp::Assign(const TScPersistent* source) {
  if (source == this) return;
  auto* s = dynamic_cast<const TScSignedCertificateTimestamp*>(source);
  if (!s) AssignError(source);
  FVersion = s->FVersion;
  FLogID = s->FLogID;
  FTimestamp = s->FTimestamp;
  FHashAlgorithm = s->FHashAlgorithm;
  FSignatureAlgorithm = s->FSignatureAlgorithm;
  FSignature = s->FSignature;
}

// Reads one timestamp in the binary TLS form of Certificate Transparency, starting at offset p.
// Each length is checked against the bytes left before it is used, and p is checked first because
// s.size() - p would wrap around if p were larger.
void TScSignedCertificateTimestamp::Decode(TByteSpan s, size_t p) {
  if (p >= s.size()) throw EScError(seWrongExtensionData);
  FVersion = s[p];
  // Version 0 on the wire is v1. The layout of other versions is unknown, so only the version is
  // recorded and the other fields stay as they were; the entry still counts as decoded.
  if (FVersion != 0) return;
  // The least a v1 entry needs: version 1, log ID 32, timestamp 8, extension length 2, hash 1,
  // signature algorithm 1 and signature length 2, together 47 bytes. The fixed fields read below
  // depend on this check.
  if (s.size() - p < 47) throw EScError(seWrongExtensionData);
  size_t q = p + 1;
  TBytes logId(s.begin() + q, s.begin() + q + 32);
  q += 32;
  // The timestamp is a big-endian count of milliseconds. It is stored further down in days, where
  // 25569 is 1 January 1970 counted from 30 December 1899: 86400000 ms gives 1 + 25569 = 25570,
  // before the time zone offset is added.
  uint64_t ms = 0;
  for (int i = 0; i < 8; ++i) ms = (ms << 8) | s[q + i];
  q += 8;
  const size_t ext = size_t(s[q]) << 8 | s[q + 1];
  q += 2;
  // Hash byte, signature byte and the 2-byte signature length must follow the extensions.
  if (ext > s.size() - q || s.size() - q - ext < 4) throw EScError(seWrongExtensionData);
  // The extensions are skipped, not kept. Their length was checked together with the four bytes
  // that must follow, so the next reads stay inside the span.
  q += ext;
  // Indexed by the hash code of TLS 1.2, where 4 is SHA-256. Codes past the end of the table
  // become htNone.
  static const TScHashType hashes[] = {htNone, htMD5, htSHA1, htSHA2_224, htSHA2_256, htSHA2_384, htSHA2_512};
  const uint8_t h = s[q], a = s[q + 1];
  q += 2;
  const size_t sigLen = size_t(s[q]) << 8 | s[q + 1];
  q += 2;
  if (sigLen == 0 || sigLen > s.size() - q) throw EScError(seWrongExtensionData);
  // Apart from FVersion, fields are written only from here on, after every length has been
  // checked, so a truncated entry does not leave a mix of old and new data.
  FLogID = std::move(logId);
  // Milliseconds since 1970 in UTC, kept as local time.
  FTimestamp = double(ms) / 86400000.0 + 25569.0 + GetTimeZoneOffset();
  FHashAlgorithm = h < 7 ? hashes[h] : htNone;
  // TLS 1.2 signature codes: 2 is DSA and 3 is ECDSA. Every other code, not just 1, is taken as
  // RSA.
  FSignatureAlgorithm = a == 2 ? kaDSA : a == 3 ? kaEC : kaRSA;
  FSignature.assign(s.begin() + q, s.begin() + q + sigLen);
}

std::string TScSignedCertificateTimestamp::ToString() const {
  std::string ts;
  try {
    ts = DateTimeText(FTimestamp);
  } catch (const EScError&) {
    ts.clear();  // a timestamp beyond year 9999 has no calendar text
  }
  // The version is stored as on the wire, so 0 prints as v1.
  return "v" + std::to_string(FVersion + 1) + "\r\n" + BytesToHex(FLogID) + "\r\n" + ts + "\r\n" +
         CipherFactory::HashTypeToName(FHashAlgorithm) + "\r\n" +
         CipherFactory::KeyAlgorithmToName(FSignatureAlgorithm) + "\r\n" + BytesToHex(FSignature) + "\r\n";
}

// The parsed value holds a TLS-style list: a two-byte total length, then entries that each have a
// two-byte length in front. One timestamp of 119 bytes has entry length 119 and list length 121,
// in 123 bytes altogether.
void TScCertSignedCertificateTimestampListExtension::DecodeValue(TByteSpan value) {
  FTimestamps.Clear();
  TScASN1Compiler c;
  ParseValue(c, asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC, value);
  const TBytes s = c.RootLexem()->AsBytes();
  if (s.size() < 2) throw EScError(seWrongExtensionData);
  const size_t listLen = size_t(s[0]) << 8 | s[1];
  // The list length must account for exactly the bytes that follow it, so data after the list is
  // an error. The lower limit of 2 rules out an empty list.
  if (listLen < 2 || listLen + 2 != s.size()) throw EScError(seWrongExtensionData);
  size_t p = 2;
  // The subtraction cannot wrap around, because l is checked against the bytes left before p moves
  // past the entry, which keeps p at or below the size.
  while (s.size() - p >= 2) {
    const size_t l = size_t(s[p]) << 8 | s[p + 1];
    p += 2;
    if (l < 1 || l > s.size() - p) throw EScError(seWrongExtensionData);
    auto t = std::make_unique<TScSignedCertificateTimestamp>();
    // Passes a span over this entry alone, so a wrong length inside it cannot make Decode read
    // into the next timestamp.
    t->Decode(TByteSpan(s.data() + p, l), 0);
    FTimestamps.Add(std::move(t));
    p += l;
  }
}

std::string TScCertSignedCertificateTimestampListExtension::ToString() const {
  std::string r;
  for (int32_t i = 0; i < FTimestamps.Count(); ++i) r += FTimestamps.GetTimestamp(i)->ToString() + "\r\n";
  return r;
}

}  // namespace lorimand
