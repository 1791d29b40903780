// Certificates: an X.509 certificate's DER data and its fields (names, validity,
// extensions, serial number, fingerprints), the key it carries, and the check of
// a signature that the certificate's key made over another certificate or a
// revocation list. Keys themselves stand in ScBridge.cpp.
#include "Crypto/ScBridge.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <iterator>

#include "Crypto/ScBase64.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScASN1.h"
#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"
#include "Crypto/ScStorage.h"

namespace lorimand {

namespace {

// Length of the DER element at the start of data (header included); 0 when
// the header is not a definite-length one that fits.
size_t OuterElementLength(TByteSpan data) {
  if (data.size() < 2) return 0;
  size_t p = 1;
  if ((data[0] & 0x1F) == 0x1F) return 0;  // this program's certificates start with a one-byte tag
  const uint8_t first = data[p++];
  size_t len = 0;
  if (first < 0x80) {
    len = first;
  } else {
    const size_t n = first & 0x7F;
    // A count of 0 marks an indefinite length. The cap of 4 keeps len within 32 bits, so the
    // shifts below lose nothing.
    if (n == 0 || n > 4 || data.size() - p < n) return 0;
    // The length bytes are big-endian: for 30 82 01 0A, n is 2, len becomes 0x010A = 266 and p
    // ends at 4, so the result is 270 if data holds that many bytes.
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[p++];
  }
  // Compared by subtraction because p + len could wrap where size_t has 32 bits; p never exceeds
  // data.size() here.
  if (len > data.size() - p) return 0;
  return p + len;
}

}  // namespace

TScCertificate::TScCertificate() = default;
TScCertificate::TScCertificate(TScStorageList* list) : TScStorageItem(list) {}

TScCertificate::~TScCertificate() {
  DetachFromList();
  // GetKey registered this certificate with the key by plain address, so the registration must end
  // before the certificate does.
  if (FKey) FKey->RemoveDependent(this);
}

std::unique_ptr<TScPersistent> TScCertificate::Clone() const {
  auto c = std::make_unique<TScCertificate>();
  // Only the encoded bytes are carried over. The clone parses them itself, builds its own key on
  // demand and belongs to no list.
  c->AssignData(this);
  return c;
}

namespace {
// One counter for all certificates that stand in a list. Comparing two readings tells that some
// listed content was replaced, not which certificate it was.
std::atomic<uint64_t> gListedCertificateChanges{0};
}  // namespace

uint64_t ListedCertificateChanges() noexcept { return gListedCertificateChanges.load(std::memory_order_acquire); }

// Drops what was derived from the encoding but leaves FRawData as it is; SetRawData and AssignData
// overwrite that themselves. References handed out earlier by the name, extension, algorithm and
// key getters must not be used afterwards.
void TScCertificate::FreeData() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Every change of content passes here (SetRawData and AssignData begin with it).
  if (FStorageList != nullptr) gListedCertificateChanges.fetch_add(1, std::memory_order_acq_rel);
  FReady = false;
  FASN1.reset();
  FIssuerName.reset();
  FSubjectName.reset();
  FExtensions.reset();
  FSignatureAlgorithm.reset();
  if (FKey) FKey->RemoveDependent(this);
  FKey.reset();
  FKeySnapshot.reset();
  // -1 means not yet determined, so the next GetSelfSigned works it out for the new content.
  FSelfSigned = -1;
}

// The old content is given up before the new is parsed. After a failure the certificate stays not
// ready, with the rejected bytes in FRawData and no syntax tree. The data must not point into
// FRawData, which is assigned from it.
void TScCertificate::SetRawData(TByteSpan data) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FreeData();
  // The certificate is its outer element; bytes a sender appends after it are not.
  const size_t n = OuterElementLength(data);
  // When no outer length could be read, all the bytes are kept and the parser decides. With a
  // 270-byte element followed by 2 more bytes, only the first 270 are kept, and fingerprints cover
  // just those.
  FRawData.assign(data.begin(), data.begin() + (n ? n : data.size()));
  if (FRawData.empty()) throw EScError(seWrongCertContext);
  auto asn1 = std::make_unique<TScASN1Compiler>();
  bool ok = false;
  // Parse can fail by returning false or by raising EScError; callers get seWrongCertContext for
  // both.
  try {
    ok = asn1->Parse(asn1_CERTIFICATE_DESC, FRawData);
  } catch (const EScError&) {
    ok = false;
  }
  if (!ok) throw EScError(seWrongCertContext);
  FASN1 = std::move(asn1);
  FReady = true;
}

size_t TScCertificate::LoadFromBytes(TByteSpan bytes) {
  TBytes der;
  const size_t used =
      ReadDEROrPEM(bytes, {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"}, seWrongCertContext, der);
  // The count returned below is the one the reader gave for its input, not the size of the element
  // that SetRawData keeps.
  SetRawData(der);
  return used;
}

void TScCertificate::LoadFromStream(std::istream& stream) {
  LoadFromStreamPosition(stream, [this](TByteSpan bytes) { return LoadFromBytes(bytes); });
  // Reached only when loading succeeded, so a stream that does not parse is not saved.
  SaveToStorage();
}

void TScCertificate::SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FReady) throw EScError(seCertificateNotReady);
  WriteDEROrPEM(stream, encoding, "CERTIFICATE", FRawData);
}

void TScCertificate::AssignData(const TScPersistent* source) {
  const auto* src = dynamic_cast<const TScCertificate*>(source);
  if (!src)
    throw EScError::CreateFmt(seInvalidObjectClass, "TScCertificate", source ? source->ClassName() : "nil");
  // Without this, assigning a certificate to itself would parse it again and drop its key,
  // including a private half imported into it.
  if (src == this) return;
  TBytes data;
  bool ready;
  {
    // The source is locked only while it is copied, and this object's lock is taken afterwards.
    // Two threads that assign two certificates to each other therefore do not wait on one another
    // here.
    std::lock_guard<std::recursive_mutex> g(src->FLock);
    data = src->FRawData;
    ready = src->FReady;
  }
  if (ready) {
    SetRawData(data);
  } else {
    // A source that is not ready is copied without parsing, so this raises no format error and the
    // target is not ready either.
    FreeData();
    FRawData = std::move(data);
  }
}

// Takes no lock of its own. Callers hold FLock for as long as they use the result, because
// FreeData destroys the tree it was looked up in.
TScLexemInfo* TScCertificate::Field(std::string_view name) const {
  CheckReady();
  return FASN1->Items(name);
}

bool TScCertificate::Equals(const TScPersistent* other) const {
  const auto* o = dynamic_cast<const TScCertificate*>(other);
  if (!o) return false;
  CheckReady();
  o->CheckReady();
  // Equal encodings are necessary but not sufficient: a certificate whose key has its private half
  // differs from the same certificate without it.
  if (FRawData != o->FRawData) return false;
  if (o == this) return true;
  // A public key this program cannot read can never have been given its private half.
  const auto isPrivate = [](const TScCertificate& c) {
    try {
      return c.GetKey().GetIsPrivate();
    } catch (const EScError&) {
      return false;
    }
  };
  return isPrivate(*this) == isPrivate(*o);
}

TBytes TScCertificate::GetFingerprintBytes(TScHashType hashType) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  CheckReady();
  auto h = CipherFactory::CreateHash(hashType);
  return h->ComputeHash(FRawData);
}

std::string TScCertificate::GetFingerprint(TScHashType hashType) const {
  return BytesToHexSep(GetFingerprintBytes(hashType), ":");
}

const TScDistinguishedName& TScCertificate::GetIssuerName() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Parsed on first use and then kept until FreeData. The member is set only after parsing
  // succeeded, so a failure leaves it empty and the next call tries again; the three getters below
  // work the same way.
  if (!FIssuerName) {
    auto n = std::make_unique<TScDistinguishedName>();
    TScASNUtils::ParseDistinguishedName(*n, Field("Issuer"));
    FIssuerName = std::move(n);
  }
  return *FIssuerName;
}

const TScDistinguishedName& TScCertificate::GetSubjectName() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FSubjectName) {
    auto n = std::make_unique<TScDistinguishedName>();
    TScASNUtils::ParseDistinguishedName(*n, Field("Subject"));
    FSubjectName = std::move(n);
  }
  return *FSubjectName;
}

const TScExtensions& TScCertificate::GetExtensions() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FExtensions) {
    auto e = std::make_unique<TScExtensions>();
    TScASNUtils::ParseExtensions(*e, Field("Extensions"));
    FExtensions = std::move(e);
  }
  return *FExtensions;
}

const TScSignatureAlgorithmIdentifier& TScCertificate::GetSignatureAlgorithm() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FSignatureAlgorithm) {
    auto a = std::make_unique<TScSignatureAlgorithmIdentifier>();
    TScASNUtils::ParseAlgorithmIdentifier(*a, Field("Signature"));
    FSignatureAlgorithm = std::move(a);
  }
  return *FSignatureAlgorithm;
}

TScKey& TScCertificate::GetKey() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  CheckReady();
  // An import into the key on another thread leaves it not ready until it ends: wait
  // for that. A key still not ready (a failed import) is replaced by a new one, but
  // not freed, since the thread that imported into it may still use it.
  if (FKey && !FKey->Ready() && !FKey->ReadyAfterImport()) {
    // The old key must no longer report its changes here, since KeyChanged would judge them
    // against the snapshot of its successor.
    FKey->RemoveDependent(const_cast<TScCertificate*>(this));
    FReplacedKeys.push_back(std::move(FKey));
    FKeySnapshot.reset();
  }
  if (!FKey) {
    // Imported before the certificate registers, so that making the key is no key change.
    auto k = std::make_unique<TScKey>();
    k->ImportPublicKeyInfo(GetPublicKeyAlgorithm(), GetPublicKeyParameters(), GetPublicKeyBits());
    // The snapshot is a separate copy that later imports into FKey do not touch. KeyChanged
    // compares with it and restores from it.
    auto snapshot = std::make_unique<TScKey>();
    snapshot->AssignData(k.get());
    k->AddDependent(const_cast<TScCertificate*>(this));
    FKey = std::move(k);
    FKeySnapshot = std::move(snapshot);
  }
  return *FKey;
}

// The one change accepted is an import that leaves a private key equal to the snapshot. For
// example, importing the matching private key into a public one passes and the snapshot takes over
// the private half; a later import of just the public key is rejected, and the private half comes
// back from the snapshot.
void TScCertificate::KeyChanged() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FKey || !FKeySnapshot) return;
  try {
    if (!FKey->GetIsPrivate()) throw EScError(seCertKeyCannotBeChanged);
    if (!FKey->Equals(FKeySnapshot.get())) throw EScError(seCertKeyCannotBeChanged);
    if (!FKeySnapshot->GetIsPrivate()) FKeySnapshot->AssignData(FKey.get());
  } catch (...) {
    FKey->AssignData(FKeySnapshot.get());
    throw;
  }
}

// The encoding supplies only a public key, so signing depends on a private half imported
// beforehand into the key that GetKey returns.
std::vector<uint8_t> TScCertificate::Sign(std::span<const uint8_t> data, TScHashType hash, TScPaddingMode padding) {
  CheckReady();
  return GetKey().Sign(data, hash, padding);
}

std::vector<uint8_t> TScCertificate::SignHash(std::span<const uint8_t> digest, TScHashType hash,
                                              TScPaddingMode padding) {
  CheckReady();
  return GetKey().SignHash(digest, hash, padding);
}

bool TScCertificate::VerifySign(std::span<const uint8_t> data, std::span<const uint8_t> signature, TScHashType hash,
                                TScPaddingMode padding) {
  CheckReady();
  return GetKey().VerifySign(data, signature, hash, padding);
}

bool TScCertificate::VerifyHashSign(std::span<const uint8_t> digest, std::span<const uint8_t> signature,
                                    TScHashType hash, TScPaddingMode padding) {
  CheckReady();
  return GetKey().VerifyHashSign(digest, signature, hash, padding);
}

// Accepts only a bit string made of whole bytes. Its first content byte counts the unused bits and
// must be 0: in 03 03 00 AB CD the header is 2 bytes long and element[2] is that count. On false,
// signature is left unchanged.
bool ReadSignatureBits(const TScLexemInfo& field, TBytes& signature) {
  const TBytes element = field.EncodedData();
  const size_t header = size_t(field.HeaderLength);
  // The size test must precede the two index reads, as an element with no content has no byte at
  // header.
  if (field.GetDataType() != dtBit || element.size() <= header || element[0] != 0x03 || element[header] != 0)
    return false;
  signature = field.AsBytes();
  return true;
}

bool TScCertificate::VerifyIssuedSignature(TByteSpan data, TByteSpan signature,
                                           const TScSignatureAlgorithmIdentifier& algorithm) const {
  TScHashType hash = algorithm.GetHashAlgorithm();
  const TScPaddingMode padding = algorithm.GetPadding();
  // With PSS the hash is a parameter of the algorithm, not implied by its identifier.
  if (padding == pmPSS) hash = algorithm.GetPSSParams().HashAlgorithm;
  // The key carries the PSS parameters of this check: hold the lock meanwhile.
  std::lock_guard<std::recursive_mutex> g(FLock);
  TScKey& key = GetKey();
  key.PSSParams().Assign(&algorithm.GetPSSParams());
  return key.VerifySign(data, signature, hash, padding);
}

bool TScCertificate::VerifySignedBy(const TScCertificate& issuer) const {
  const TBytes tbs = GetTBSCertificate();
  TBytes sig;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!ReadSignatureBits(*Field("SignatureValue"), sig)) return false;
  }
  return issuer.VerifyIssuedSignature(tbs, sig, GetSignatureAlgorithm());
}

bool TScCertificate::GetSelfSigned() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FSelfSigned < 0) {
    bool r = false;
    try {
      // The names are compared first, so the costlier signature check runs only when issuer and
      // subject agree. Any standard exception counts as not self-signed, and that answer too is
      // kept until the content changes.
      r = GetIssuerName().Equals(&GetSubjectName()) && VerifySignedBy(*this);
    } catch (const std::exception&) {
      r = false;
    }
    FSelfSigned = r ? 1 : 0;
  }
  return FSelfSigned == 1;
}

std::string TScCertificate::GetDisplayName(const TScDistinguishedName& name) {
  if (name.Count() == 0) return {};
  int32_t i = -1;
  // The order is the preference: common name, organizational unit, organization, e-mail address. A
  // name holding just an organization and a unit is shown by its unit; one with none of the four
  // falls back to index 0.
  for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
    i = name.IndexOf(oid);
    if (i >= 0) break;
  }
  if (i < 0) i = 0;
  // A name whose RDNs are all empty has no attribute at index 0.
  try {
    return name.GetValueByIndex(i);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TScCertificate::GetIssuer() const { return GetDisplayName(GetIssuerName()); }
std::string TScCertificate::GetSubject() const { return GetDisplayName(GetSubjectName()); }

TDateTime TScCertificate::GetNotBefore() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("NotBefore")->AsDateTime();
}

TDateTime TScCertificate::GetNotAfter() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("NotAfter")->AsDateTime();
}

// The UTC pair serves the validity check in Verify, whereas GetNotBefore and GetNotAfter convert
// through AsDateTime.
TDateTime TScCertificate::GetNotBeforeUtc() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("NotBefore")->AsUTCDateTime();
}

TDateTime TScCertificate::GetNotAfterUtc() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("NotAfter")->AsUTCDateTime();
}

std::string TScCertificate::GetSerialNumber() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("SerialNumber")->AsString();
}

std::string TScCertificate::GetPublicKeyAlgorithm() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Two lookups are needed because the inner Algorithm, the object identifier, sits inside an
  // outer element of the same name.
  return FindLexem(FindLexem(Field("SubjectPublicKeyInfo"), "Algorithm"), "Algorithm")->AsOID();
}

TBytes TScCertificate::GetPublicKeyParameters() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TScLexemInfo* p = FindLexem(Field("SubjectPublicKeyInfo"), "Parameters");
  // Parameters are optional, and absent ones give an empty result. Present ones keep their DER
  // header, which the key import receives with them.
  return p->IsEmpty() ? TBytes() : p->EncodedData();
}

TBytes TScCertificate::GetPublicKeyBits() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FindLexem(Field("SubjectPublicKeyInfo"), "SubjectPublicKey")->AsBytes();
}

TBytes TScCertificate::GetTBSCertificate() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // A signature covers the exact DER of this part, header included, so the bytes are returned as
  // encoded and not rebuilt from the fields.
  return Field("TBSCertificate")->EncodedData();
}

TBytes TScCertificate::GetSignatureValue() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Does not make the tests of ReadSignatureBits, which is why VerifySignedBy reads the field
  // through that function instead.
  return Field("SignatureValue")->AsBytes();
}

}  // namespace lorimand
