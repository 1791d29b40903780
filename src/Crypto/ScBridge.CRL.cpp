// Certificate revocation lists: one X.509 CRL held as its DER encoding, the
// look-up of revoked serial numbers, the check of its issuer and signature,
// and whether it covers a certificate's distribution point or belongs to a
// base list as its delta.

#include <functional>
#include <istream>
#include <iterator>
#include <mutex>
#include <ostream>

#include "Crypto/ScBase64.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScStorage.h"

namespace lorimand {

namespace {

// A minimal DER walker over the revoked entries, which the list's parse leaves
// as raw bytes: big lists hold far more entries than a full parse may create
// nodes for. Every read is bounded by the enclosing element.
struct TDerElement {
  // Zero means that no element was read. BuildRevoked and GetRevokedCertificates test it to see
  // whether an entry had extensions.
  uint8_t Tag = 0;
  TByteSpan Content;
  TByteSpan Whole;  // tag, length and content
};

// Reads one element at `pos` and moves `pos` just past it. On false neither `pos` nor `out` has
// changed, so a caller's loop can tell a clean end (`pos` equals the size) from damage. For the
// header 30 82 01 00, n is 2, the length becomes 256 and `pos` advances by 4 + 256 = 260.
bool ReadElement(TByteSpan data, size_t& pos, TDerElement& out) {
  if (pos >= data.size() || data.size() - pos < 2) return false;
  const uint8_t tag = data[pos];
  if ((tag & 0x1F) == 0x1F) return false;  // no multi-byte tags in these structures
  size_t p = pos + 1;
  const uint8_t first = data[p++];
  size_t len = 0;
  if (first < 0x80) {
    len = first;
  } else {
    const size_t n = first & 0x7F;
    if (n == 0 || n > 4 || data.size() - p < n) return false;  // no indefinite lengths in DER
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[p++];
  }
  // `p` is at most data.size() here, so the subtraction cannot wrap; adding `len` to `p` and
  // comparing could overflow where size_t is 32 bits wide.
  if (len > data.size() - p) return false;
  out.Tag = tag;
  out.Content = data.subspan(p, len);
  out.Whole = data.subspan(pos, p + len - pos);
  pos = p + len;
  return true;
}

[[noreturn]] void WrongCRL() { throw EScError(seWrongCRLContext); }

// The reason code among an entry's extensions; crUnspecified without one. `Unhandled`
// is set when one of them is critical and not one this program acts on (RFC 5280 5.3:
// reason code, invalidity date and hold instruction code are read; a critical
// certificate issuer, which attributes the entries of an indirect list to another CA,
// is not).
TScCRLReason EntryReason(TByteSpan extensions, bool* Unhandled = nullptr) {
  // Extensions are walked one by one; anything structurally wrong raises seWrongCRLContext, while
  // an undefined reason value merely leaves the reason unspecified.
  TScCRLReason reason = crUnspecified;
  bool found = false;
  size_t pos = 0;
  TDerElement ext;
  while (ReadElement(extensions, pos, ext)) {
    if (ext.Tag != 0x30) WrongCRL();
    size_t q = 0;
    TDerElement oid, part;
    if (!ReadElement(ext.Content, q, oid) || oid.Tag != 0x06) WrongCRL();
    if (!ReadElement(ext.Content, q, part)) WrongCRL();
    bool critical = false;
    // The critical flag is optional and defaults to false, so the element after the OID is either
    // that BOOLEAN or already the OCTET STRING with the value. Only in the first case is another
    // element read.
    if (part.Tag == 0x01) {
      critical = part.Content.size() == 1 && part.Content[0] != 0;
      if (!ReadElement(ext.Content, q, part)) WrongCRL();
    }
    if (part.Tag != 0x04) WrongCRL();
    std::string id;
    try {
      id = ASN1DecodeOID(oid.Content);
    } catch (const EScError&) {
      WrongCRL();  // a damaged entry, as any other
    }
    if (id != "2.5.29.21") {
      // The flag is only ever set here, never cleared, so a caller can pass one variable through
      // all entries and learn whether any of them had such an extension.
      if (critical && Unhandled != nullptr && id != "2.5.29.24" && id != "2.5.29.23") *Unhandled = true;
      continue;
    }
    if (found) continue;  // the first reason code counts
    // Set before the value is decoded: an extension with an undefined reason still counts as the
    // first one, and a later reason code does not replace it.
    found = true;
    size_t r = 0;
    TDerElement e;
    if (!ReadElement(part.Content, r, e) || e.Tag != 0x0A || e.Content.empty()) WrongCRL();
    // RFC 5280 5.3.1 codes: 0 unspecified, 1..6 as listed, 8 removeFromCRL, 9
    // privilegeWithdrawn, 10 aACompromise. The value 7 is unused and larger or negative
    // values are not defined: the entry is still revoked, for an unspecified reason.
    if (e.Content.size() != 1) continue;
    // Values 0 and 7 and those above 10 reach the default branch and keep crUnspecified.
    switch (e.Content[0]) {
      case 1: reason = crKeyCompromise; break;
      case 2: reason = crCACompromise; break;
      case 3: reason = crAffiliationChanged; break;
      case 4: reason = crSuperseded; break;
      case 5: reason = crCessationOfOperation; break;
      case 6: reason = crCertificateHold; break;
      case 8: reason = crRemoveFromCRL; break;
      case 9: reason = crPrivilegeWithdrawn; break;
      case 10: reason = crAACompromise; break;
      default: break;
    }
  }
  // The loop also stops at an element that ReadElement refuses. Bytes left over at that point mean
  // damage, not the end of the extensions.
  if (pos != extensions.size()) WrongCRL();
  return reason;
}

// One entry of the revokedCertificates SEQUENCE: userCertificate INTEGER,
// revocationDate Time, crlEntryExtensions SEQUENCE OF Extension OPTIONAL
// (RFC 5280 5.1). `Extensions` is empty without them.
struct TEntryParts {
  // The INTEGER's content octets without tag and length. Like the extensions, this is a view into
  // the list's DER and must not be kept longer than that buffer.
  TByteSpan Serial;
  TDateTime Date = 0;  // local
  TDerElement Extensions;
};

// Calls `each` for every entry of the revoked list at `offset` of the list's DER;
// a malformed entry raises seWrongCRLContext.
void ForEachEntry(TByteSpan all, size_t offset, const std::function<void(const TEntryParts&)>& each) {
  // Bytes after the SEQUENCE are not looked at, since the entries sit in the middle of the whole
  // list's DER. Entries are handed to `each` as they are read, so some may have been delivered
  // before a damaged one raises; callers collect into a local list and publish it only after the
  // walk.
  size_t pos = offset;
  TDerElement seq;
  if (!ReadElement(all, pos, seq) || seq.Tag != 0x30) WrongCRL();
  size_t p = 0;
  TDerElement entry;
  while (p < seq.Content.size()) {
    if (!ReadElement(seq.Content, p, entry) || entry.Tag != 0x30) WrongCRL();
    size_t q = 0;
    TDerElement serial, date;
    // Made anew for each entry, so the extensions of one entry cannot carry over to a following
    // entry that has none.
    TEntryParts parts;
    if (!ReadElement(entry.Content, q, serial) || serial.Tag != 0x02 || serial.Content.empty()) WrongCRL();
    if (!ReadElement(entry.Content, q, date) || (date.Tag != 0x17 && date.Tag != 0x18)) WrongCRL();
    // A date that does not decode is reported as a damaged list, with the same error as a wrong
    // tag, instead of the decoder's own error code.
    try {
      parts.Date = UtcToLocalDateTime(ASN1DecodeTime(date.Content, date.Tag == 0x17 ? dtUTCTime : dtGeneralizedTime));
    } catch (const EScError&) {
      WrongCRL();
    }
    // Whatever follows the date must be exactly one SEQUENCE that fills the rest of the entry; a
    // further element or a stray byte is refused.
    if (q < entry.Content.size()) {
      if (!ReadElement(entry.Content, q, parts.Extensions) || parts.Extensions.Tag != 0x30 ||
          q != entry.Content.size())
        WrongCRL();
    }
    parts.Serial = serial.Content;
    each(parts);
  }
}

bool SameNames(const TScGeneralNames& a, const TScGeneralNames& b) { return a.Equals(&b); }

// Two issuing distribution points agree only if the names, the reasons and all four flags are
// equal; a difference in one of them gives the lists different scopes.
bool SameIDP(const TScCRLIssuingDistributionPointExtension& a, const TScCRLIssuingDistributionPointExtension& b) {
  return SameNames(a.FDistributionPointName, b.FDistributionPointName) &&
         a.FOnlySomeReasons == b.FOnlySomeReasons && a.FIndirectCRL == b.FIndirectCRL &&
         a.FOnlyContainsUserCerts == b.FOnlyContainsUserCerts &&
         a.FOnlyContainsCACerts == b.FOnlyContainsCACerts &&
         a.FOnlyContainsAttributeCerts == b.FOnlyContainsAttributeCerts;
}

bool SameKeyId(const TScCertAuthorityKeyIdExtension& a, const TScCertAuthorityKeyIdExtension& b) {
  if (a.KeyIdentifier() != b.KeyIdentifier() || a.SerialNumber() != b.SerialNumber()) return false;
  const TScGeneralNames* x = a.Issuer();
  const TScGeneralNames* y = b.Issuer();
  // A missing issuer and an empty one count as the same. If one side is missing and the other
  // holds a name, the result is false.
  if (!x || !y) return (!x || x->Count() == 0) && (!y || y->Count() == 0);
  return x->Equals(y);
}

bool HasName(const TScGeneralNames& list, const TScGeneralName& name) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.GetItem(i)->Equals(&name)) return true;
  return false;
}

}  // namespace

// The extension bytes are copied, not referenced, so the object can outlive the list whose DER
// they came from. They are decoded only when GetExtensions is called.
TScRevokedCertificate::TScRevokedCertificate(std::string serialNumber, TDateTime revocationDate,
                                             TScCRLReason reason, TByteSpan extensions)
    : SerialNumber(std::move(serialNumber)),
      RevocationDate(revocationDate),
      Reason(reason),
      FExtensionsData(extensions.begin(), extensions.end()) {}

TScRevokedCertificate::TScRevokedCertificate(const TScRevokedCertificate& other) : TScPersistent() {
  CopyFrom(other);
}

TScRevokedCertificate& TScRevokedCertificate::operator=(const TScRevokedCertificate& other) {
  CopyFrom(other);
  return *this;
}

void TScRevokedCertificate::CopyFrom(const TScRevokedCertificate& source) {
  // Must come before the locks: with the same object on both sides, the next line would lock one
  // mutex twice.
  if (&source == this) return;
  // Takes both mutexes with deadlock avoidance, so that two threads assigning a pair of objects to
  // each other in opposite directions cannot block each other.
  std::scoped_lock both(FLock, source.FLock);
  SerialNumber = source.SerialNumber;
  RevocationDate = source.RevocationDate;
  Reason = source.Reason;
  FExtensionsData = source.FExtensionsData;
  // The decoded extensions are duplicated so that each object owns its own set. If the source has
  // not decoded them yet, the old set is dropped here and GetExtensions decodes the new bytes on
  // demand.
  if (source.FExtensions) {
    auto copy = std::make_unique<TScExtensions>();
    copy->Assign(source.FExtensions.get());
    FExtensions = std::move(copy);
  } else {
    FExtensions.reset();
  }
}

std::unique_ptr<TScPersistent> TScRevokedCertificate::Clone() const {
  return std::make_unique<TScRevokedCertificate>(*this);
}

void TScRevokedCertificate::Assign(const TScPersistent* source) {
  const auto* src = dynamic_cast<const TScRevokedCertificate*>(source);
  if (!src) AssignError(source);
  CopyFrom(*src);
}

// Decodes on the first call and keeps the result. If decoding raises, nothing is stored and the
// next call tries again. The returned reference lasts until this object is assigned to or
// destroyed, because CopyFrom replaces the set.
const TScExtensions& TScRevokedCertificate::GetExtensions() const {
  std::lock_guard<std::mutex> g(FLock);
  if (!FExtensions) {
    auto e = std::make_unique<TScExtensions>();
    if (!FExtensionsData.empty()) {
      // One SEQUENCE OF Extension and nothing after it.
      size_t end = 0;
      TDerElement whole;
      bool ok = ReadElement(FExtensionsData, end, whole) && whole.Tag == 0x30 && end == FExtensionsData.size();
      TScASN1Compiler asn1;
      try {
        ok = ok && asn1.Parse(asn1_EXTENSIONS_DESC, FExtensionsData);
      } catch (const EScError&) {
        ok = false;
      }
      if (!ok) throw EScError(seWrongDataFormat);
      e->Decode(asn1.RootLexem());
    }
    FExtensions = std::move(e);
  }
  return *FExtensions;
}

TScCRL::TScCRL() = default;
TScCRL::TScCRL(TScStorageList* list) : TScStorageItem(list) {}
TScCRL::~TScCRL() { DetachFromList(); }

// The copy belongs to no storage list. A source that is not ready gives a copy that is not ready
// either, with the same raw bytes.
std::unique_ptr<TScPersistent> TScCRL::Clone() const {
  auto c = std::make_unique<TScCRL>();
  c->AssignData(this);
  return c;
}

// Drops everything derived from the encoding but keeps FRawData. The unhandled-extension flag
// needs no reset, because it is read only after BuildRevoked, which writes it again once
// FRevokedSerials is gone. The mutex is recursive, so SetRawData can call this while holding it.
void TScCRL::FreeData() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FReady = false;
  FASN1.reset();
  FIssuer.reset();
  FSignatureAlgorithm.reset();
  FExtensions.reset();
  FRevokedSerials.reset();
}

// Replaces the encoding and parses it again. All decoding goes into local objects that are stored
// at the end; if something raises on the way, the object keeps the new bytes but stays not ready,
// with no decoded parts from the earlier list.
void TScCRL::SetRawData(TByteSpan data) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FreeData();
  FRawData.assign(data.begin(), data.end());
  if (FRawData.empty()) WrongCRL();
  auto asn1 = std::make_unique<TScASN1Compiler>();
  bool ok = false;
  try {
    ok = asn1->Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC, FRawData);
  } catch (const EScError&) {
    ok = false;
  }
  if (!ok) WrongCRL();
  // The revoked entries, when present, must be a SEQUENCE. A list without
  // entries but with extensions lets the open slot take the extensions' [0]
  // element: such a list is small, so the full description reads it right.
  TScLexemInfo* revoked = asn1->Items("RevokedCertificates");
  if (revoked && !revoked->IsEmpty()) {
    // The offset is checked before it is used as an index into the raw bytes on the next line.
    if (revoked->Offset < 0 || size_t(revoked->Offset) >= FRawData.size()) WrongCRL();
    const uint8_t tag = FRawData[size_t(revoked->Offset)];
    if (tag == 0xA0) {
      asn1 = std::make_unique<TScASN1Compiler>();
      try {
        ok = asn1->Parse(asn1_CERTIFICATE_LIST_DESC, FRawData);
      } catch (const EScError&) {
        ok = false;
      }
      if (!ok) WrongCRL();
      revoked = asn1->Items("RevokedCertificates");
      // The first parse found the extensions where the entries would be, so the list has no
      // entries. A full parse that still reports some contradicts this and the list is refused.
      if (revoked && !revoked->IsEmpty() && revoked->GetCount() > 0) WrongCRL();
    } else if (tag != 0x30) {
      WrongCRL();
    }
  }
  // The issuer and the signature algorithm must decode.
  auto issuer = std::make_unique<TScDistinguishedName>();
  auto alg = std::make_unique<TScSignatureAlgorithmIdentifier>();
  try {
    TScASNUtils::ParseDistinguishedName(*issuer, asn1->Items("Issuer"));
    TScASNUtils::ParseAlgorithmIdentifier(*alg, asn1->Items("SignatureAlgorithm"));
  } catch (const EScError& e) {
    // An unknown hash algorithm keeps its own error code, so that a caller can tell a list this
    // program cannot check from a damaged one.
    if (e.ErrorCode() == seUnknownHashAlgorithm) throw;
    WrongCRL();
  }
  FASN1 = std::move(asn1);
  FIssuer = std::move(issuer);
  FSignatureAlgorithm = std::move(alg);
  // Set last, when every part the getters dereference is in place.
  FReady = true;
}

// Accepts DER or PEM and returns the number of input bytes used, which LoadFromStream passes on
// for the stream's position. Nothing is written to storage here.
size_t TScCRL::LoadFromBytes(TByteSpan bytes) {
  TBytes der;
  const size_t used = ReadDEROrPEM(bytes, {"X509 CRL"}, seWrongCRLContext, der);
  SetRawData(der);
  return used;
}

// A load that fails raises before SaveToStorage is reached, so a damaged list is not saved.
void TScCRL::LoadFromStream(std::istream& stream) {
  LoadFromStreamPosition(stream, [this](TByteSpan bytes) { return LoadFromBytes(bytes); });
  SaveToStorage();
}

void TScCRL::SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Unlike CheckCRLReady, this does not try to load the list from its storage first; a list that
  // is not ready raises at once.
  if (!FReady) throw EScError(seCRLNotReady);
  WriteDEROrPEM(stream, encoding, "X509 CRL", FRawData);
}

void TScCRL::AssignData(const TScPersistent* source) {
  const auto* src = dynamic_cast<const TScCRL*>(source);
  if (!src) throw EScError::CreateFmt(seInvalidObjectClass, "TScCRL", source ? source->ClassName() : "nil");
  if (src == this) return;
  TBytes data;
  bool ready;
  {
    std::lock_guard<std::recursive_mutex> g(src->FLock);
    data = src->FRawData;
    ready = src->FReady;
  }
  if (ready) {
    // The copy parses the bytes for itself instead of sharing decoded parts, since those belong to
    // the source and go away when it is reloaded.
    SetRawData(data);
  } else {
    FreeData();
    std::lock_guard<std::recursive_mutex> g(FLock);
    FRawData = std::move(data);
  }
}

// Compares the encodings byte for byte, so two lists with the same entries but different
// signatures are unequal. Null or another class gives false, while a list that is not ready
// raises.
bool TScCRL::Equals(const TScPersistent* other) const {
  const auto* o = dynamic_cast<const TScCRL*>(other);
  if (!o) return false;
  CheckCRLReady();
  o->CheckCRLReady();
  return FRawData == o->FRawData;
}

void TScCRL::CheckCRLReady() const {
  if (FReady) return;
  if (GetStorageList()) CheckReady();  // loads it from its storage
  if (!FReady) throw EScError::CreateFmt(seObjNotReady, "TScCRL");
}

// The returned node belongs to FASN1 and goes away with the next SetRawData or FreeData, so
// callers hold FLock while using it. For optional fields they test both for null and for an empty
// node.
TScLexemInfo* TScCRL::Field(std::string_view name) const {
  CheckCRLReady();
  return FASN1->Items(name);
}

// The reference points into this object and is valid only until the list is reloaded, freed or
// destroyed; the lock does not protect it after the return. The same holds for
// GetSignatureAlgorithm and GetExtensions.
const TScDistinguishedName& TScCRL::GetIssuerName() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  CheckCRLReady();
  return *FIssuer;
}

const TScSignatureAlgorithmIdentifier& TScCRL::GetSignatureAlgorithm() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  CheckCRLReady();
  return *FSignatureAlgorithm;
}

const TScExtensions& TScCRL::GetExtensions() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Decoded once and kept until FreeData. A list without extensions gets an empty set, so callers
  // can search the result without a null test.
  if (!FExtensions) {
    auto e = std::make_unique<TScExtensions>();
    TScLexemInfo* l = Field("CrlExtensions");
    if (l && !l->IsEmpty()) TScASNUtils::ParseExtensions(*e, l);
    FExtensions = std::move(e);
  }
  return *FExtensions;
}

TDateTime TScCRL::GetThisUpdate() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("ThisUpdate")->AsDateTime();
}

TDateTime TScCRL::GetNextUpdate() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TScLexemInfo* l = Field("NextUpdate");
  // The field is optional in a list; 0 tells the caller that no next update is given.
  if (!l || l->IsEmpty()) return 0;
  return l->AsDateTime();
}

// Fills the serial number index that IsRevoked searches. The caller must hold FLock. The index and
// the flag are stored only after the whole walk has succeeded, so a damaged entry raises on every
// call and never leaves a partial index that would make a revoked certificate look valid.
void TScCRL::BuildRevoked() const {
  if (FRevokedSerials) return;
  auto list = std::make_unique<std::vector<TRevokedSerial>>();
  bool unhandled = false;
  TScLexemInfo* l = Field("RevokedCertificates");
  if (l && !l->IsEmpty())
    ForEachEntry(FRawData, size_t(l->Offset), [&](const TEntryParts& entry) {
      list->push_back({BytesToHexUpper(entry.Serial), entry.Extensions.Tag != 0
                                                          ? EntryReason(entry.Extensions.Content, &unhandled)
                                                          : crUnspecified});
    });
  FRevokedSerials = std::move(list);
  FUnhandledCriticalEntryExtension = unhandled;
}

// Walks the encoding anew on each call and returns objects that own their data, so the result
// stays usable after the list is reloaded. A list without entries gives an empty vector.
std::vector<TScRevokedCertificate> TScCRL::GetRevokedCertificates() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  std::vector<TScRevokedCertificate> out;
  TScLexemInfo* l = Field("RevokedCertificates");
  if (!l || l->IsEmpty()) return out;
  ForEachEntry(FRawData, size_t(l->Offset), [&](const TEntryParts& entry) {
    const bool hasExtensions = entry.Extensions.Tag != 0;
    // The extensions are passed whole, with tag and length, because
    // TScRevokedCertificate::GetExtensions expects the complete SEQUENCE; EntryReason wants only
    // the content.
    out.emplace_back(BytesToHexUpper(entry.Serial), entry.Date,
                     hasExtensions ? EntryReason(entry.Extensions.Content) : crUnspecified,
                     hasExtensions ? entry.Extensions.Whole : TByteSpan());
  });
  return out;
}

// Compares serial numbers only. Whether the list comes from the certificate's issuer and covers it
// is a separate question, answered by MatchesDistributionPoint, and the same serial from another
// issuer would match here too. An entry with crRemoveFromCRL also returns true, so callers working
// with delta lists must look at `reason`.
bool TScCRL::IsRevoked(const TScCertificate* certificate, TScCRLReason& reason) const {
  if (!certificate) throw EScError(seInvalidInputArgs);
  reason = crUnspecified;
  const std::string serial = certificate->GetSerialNumber();
  std::lock_guard<std::recursive_mutex> g(FLock);
  BuildRevoked();
  // The first entry with the serial decides; a later duplicate with another reason is not seen.
  for (const TRevokedSerial& r : *FRevokedSerials)
    if (r.SerialNumber == serial) {
      reason = r.Reason;
      return true;
    }
  return false;
}

// True means that at least one entry carries a critical extension EntryReason does not act on,
// such as the certificate issuer of an indirect list. IsRevoked still matches such entries by
// serial number alone, so its answer should not be relied on without this check.
bool TScCRL::HasUnhandledCriticalEntryExtension() const {
  CheckCRLReady();
  std::lock_guard<std::recursive_mutex> g(FLock);
  BuildRevoked();
  return FUnhandledCriticalEntryExtension;
}

bool TScCRL::VerifySignature(const TScCertificate* issuer) const {
  if (!issuer) throw EScError(seInvalidInputArgs);
  TBytes tbs, sig;
  const TScSignatureAlgorithmIdentifier& alg = GetSignatureAlgorithm();
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The signature covers the encoded TBSCertList exactly as received, so those bytes are taken
    // from the parsed list and not encoded again. The lock is released before the public key
    // operation starts.
    tbs = Field("TBSCertList")->EncodedData();
    if (!ReadSignatureBits(*Field("SignatureValue"), sig)) return false;
  }
  return issuer->VerifyIssuedSignature(tbs, sig, alg);
}

// Adds its findings to `status` and removes none, so the caller starts with a cleared set if only
// this check counts. The checks are independent: a wrong issuer name does not keep the key usage
// and the signature from being examined.
void TScCRL::Verify(const TScCertificate* issuer, TScCertificateStatusSet& status) const {
  if (!issuer) throw EScError(seInvalidInputArgs);
  CheckCRLReady();
  if (!GetIssuerName().Equals(&issuer->GetSubjectName()))
    status.Include(TScCertificateStatus::csIssuerNotEqualSubject);
  // The key usage extension is optional. An issuer without it passes, and only one that has it but
  // lacks the CRL signing bit is reported.
  if (const auto* ku = issuer->GetExtensions().FindByClass<TScCertKeyUsageExtension>())
    if (!ku->Has(kuCRLSign)) status.Include(TScCertificateStatus::csInvalidKeyUsage);
  bool ok = false;
  try {
    ok = VerifySignature(issuer);
  } catch (const EScError&) {
    ok = false;  // a key that cannot check this signature
  }
  if (!ok) status.Include(TScCertificateStatus::csInvalidSignature);
}

bool TScCRL::MatchesDistributionPoint(const TScCertificate* certificate,
                                      const TScCRLDistributionPoint* point) const {
  if (!certificate || !point) throw EScError(seInvalidInputArgs);
  const TScExtensions& exts = GetExtensions();
  const TScDistinguishedName& issuer = GetIssuerName();
  const auto* idp = exts.FindByClass<TScCRLIssuingDistributionPointExtension>();
  // Without an issuing distribution point the list is not limited to a part of the issuer's
  // certificates, so the issuer name alone decides.
  if (!idp) return issuer.Equals(&certificate->GetIssuerName());

  const TScDistinguishedName* expected = &certificate->GetIssuerName();
  // An indirect list is signed by someone other than the certificate's issuer, so the name to
  // expect comes from the distribution point's CRL issuer. Only its first name is used.
  if (idp->FIndirectCRL && point->FCRLIssuer.Count() > 0) {
    const TScGeneralName* first = point->FCRLIssuer.GetItem(0);
    expected = &first->DirectoryName();
  }
  if (!expected->Equals(&issuer)) return false;

  const auto* bc = certificate->GetExtensions().FindByClass<TScCertBasicConstraintsExtension>();
  // A certificate without basic constraints counts as an end-user certificate: a list for CA
  // certificates only does not cover it, one for user certificates only does.
  const bool isCA = bc && bc->CA();
  if (idp->FOnlyContainsUserCerts && isCA) return false;
  if (idp->FOnlyContainsCACerts && !isCA) return false;
  if (idp->FOnlyContainsAttributeCerts) return false;

  // A list that names no distribution point covers all of the issuer's certificates that passed
  // the checks above.
  if (idp->FDistributionPointName.Count() == 0) return true;
  const auto* certPoints = certificate->GetExtensions().FindByClass<TScCertCRLDistributionPointsExtension>();
  if (!certPoints) return false;
  for (int32_t i = 0; i < certPoints->Points().Count(); ++i) {
    const TScCRLDistributionPoint* p = certPoints->Points().GetPoint(i);
    // A point without a name of its own is identified by its CRL issuer. One name in common with
    // the list's is enough, for instance one of two URLs of the same point.
    const TScGeneralNames& names = p->FDistributionPointName.Count() > 0 ? p->FDistributionPointName : p->FCRLIssuer;
    for (int32_t j = 0; j < names.Count(); ++j)
      if (HasName(idp->FDistributionPointName, *names.GetItem(j))) return true;
  }
  return false;
}

// Both lists must agree on issuer, issuing distribution point and authority key identifier. An
// extension present in only one of them makes the scopes differ; one absent from both is no
// obstacle.
bool TScCRL::HasSameScope(const TScCRL* delta) const {
  if (!delta) throw EScError(seInvalidInputArgs);
  const TScExtensions& mine = GetExtensions();
  const TScExtensions& theirs = delta->GetExtensions();
  if (!GetIssuerName().Equals(&delta->GetIssuerName())) return false;
  const auto* a = mine.FindByClass<TScCRLIssuingDistributionPointExtension>();
  const auto* b = theirs.FindByClass<TScCRLIssuingDistributionPointExtension>();
  if (a || b) {
    if (!a || !b || !SameIDP(*a, *b)) return false;
  }
  const auto* ka = mine.FindByClass<TScCertAuthorityKeyIdExtension>();
  const auto* kb = theirs.FindByClass<TScCertAuthorityKeyIdExtension>();
  if (!ka && !kb) return true;
  return ka && kb && SameKeyId(*ka, *kb);
}

namespace {

struct TDownloaderSlot {
  std::mutex Lock;
  TScCRL::TDownloader Function;
};

// Made on first use and never destroyed: a checking thread may still call it at exit.
TDownloaderSlot& DownloaderSlot() {
  static TDownloaderSlot* const slot = new TDownloaderSlot();
  return *slot;
}

}  // namespace

// Replaces the function for the whole process. An empty one uninstalls it, after which DownloadCRL
// without its own function raises. Downloads already running keep the copy they took.
void TScCRL::SetDownloader(TDownloader downloader) {
  TDownloaderSlot& slot = DownloaderSlot();
  std::lock_guard<std::mutex> lock(slot.Lock);
  slot.Function = std::move(downloader);
}

std::unique_ptr<TScCRL> TScCRL::DownloadCRL(const std::string& url) { return DownloadCRL(url, TDownloader()); }

std::unique_ptr<TScCRL> TScCRL::DownloadCRL(const std::string& url, const TDownloader& fetch) {
  TDownloader installed;
  if (!fetch) {
    TDownloaderSlot& slot = DownloaderSlot();
    std::lock_guard<std::mutex> lock(slot.Lock);
    // Copied under the lock and called after it is released, so a slow download blocks neither
    // SetDownloader nor other downloads.
    installed = slot.Function;
  }
  const TDownloader& use = fetch ? fetch : installed;
  if (!use) throw EScError::CreateMsg("No downloader is installed for certificate revocation lists: " + url);
  const TBytes bytes = use(url);
  auto crl = std::make_unique<TScCRL>();
  // Bytes that are not a list raise here and nothing is returned. A returned list has only been
  // parsed; its issuer and signature remain to be checked with Verify. It is not saved to storage,
  // and the caller owns it.
  crl->LoadFromBytes(bytes);
  crl->SetName(TScCRLList::CRLNameFromURL(url));
  return crl;
}

}  // namespace lorimand
