#include "Crypto/ScBridge.h"

#include <iterator>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScBase64.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"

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
    if (n == 0 || n > 4 || data.size() - p < n) return 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[p++];
  }
  if (len > data.size() - p) return 0;
  return p + len;
}

struct TPemBlock {
  bool Found = false;
  size_t Begin = 0, End = 0;  // body
  size_t After = 0;           // just after the end marker
};

TPemBlock FindPemBlock(std::string_view text) {
  static const char* const labels[] = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"};
  TPemBlock b;
  for (const char* label : labels) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const size_t s = text.find(begin);
    if (s == std::string_view::npos) continue;
    const std::string end = std::string("-----END ") + label + "-----";
    const size_t bodyStart = s + begin.size();
    const size_t e = text.find(end, bodyStart);
    if (e == std::string_view::npos) throw EScError(seUnexpectedEndStorageContent);
    b.Found = true;
    b.Begin = bodyStart;
    b.End = e;
    while (b.Begin < b.End && uint8_t(text[b.Begin]) < 33) ++b.Begin;
    while (b.End > b.Begin && uint8_t(text[b.End - 1]) < 33) --b.End;
    b.After = e + end.size();
    return b;
  }
  return b;
}

}  // namespace

TScCertificate::TScCertificate() = default;
TScCertificate::~TScCertificate() = default;

void TScCertificate::FreeData() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FReady = false;
  FASN1.reset();
  FIssuerName.reset();
  FSubjectName.reset();
  FExtensions.reset();
  FSignatureAlgorithm.reset();
}

void TScCertificate::SetRawData(TByteSpan data) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FreeData();
  // The certificate is its outer element; bytes a sender appends after it are not.
  const size_t n = OuterElementLength(data);
  FRawData.assign(data.begin(), data.begin() + (n ? n : data.size()));
  if (FRawData.empty()) throw EScError(seWrongCertContext);
  auto asn1 = std::make_unique<TScASN1Compiler>();
  bool ok = false;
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
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const TPemBlock b = FindPemBlock(text);
  if (!b.Found) {
    SetRawData(bytes);
    return bytes.size();
  }
  TBytes der;
  try {
    der = TBase64::Decode(text.substr(b.Begin, b.End - b.Begin));
  } catch (const EScError&) {
    throw EScError(seWrongCertContext);
  }
  SetRawData(der);
  return b.After;
}

void TScCertificate::LoadFromStream(std::istream& stream) {
  const std::istream::pos_type start = stream.tellg();
  TBytes all((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  stream.clear();
  const size_t used = LoadFromBytes(all);
  if (start != std::istream::pos_type(-1)) stream.seekg(start + std::streamoff(used));
}

void TScCertificate::SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FReady) throw EScError(seCertificateNotReady);
  if (encoding != cePEM) {
    stream.write(reinterpret_cast<const char*>(FRawData.data()), std::streamsize(FRawData.size()));
    return;
  }
  const std::string b64 = TBase64::EncodeToString(FRawData);
  stream << "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) stream << b64.substr(i, 64) << '\n';
  stream << "-----END CERTIFICATE-----\n";
}

void TScCertificate::AssignData(const TScCertificate& source) {
  if (&source == this) return;
  TBytes data;
  bool ready;
  {
    std::lock_guard<std::recursive_mutex> g(source.FLock);
    data = source.FRawData;
    ready = source.FReady;
  }
  if (ready) {
    SetRawData(data);
  } else {
    FreeData();
    FRawData = std::move(data);
  }
}

void TScCertificate::CheckReady() const {
  if (!FReady) throw EScError(seStorageNoSet);
}

TScLexemInfo* TScCertificate::Field(std::string_view name) const {
  CheckReady();
  return FASN1->Items(name);
}

bool TScCertificate::Equals(const TScCertificate* other) const {
  if (!other) return false;
  CheckReady();
  other->CheckReady();
  return FRawData == other->FRawData;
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

std::string TScCertificate::GetDisplayName(const TScDistinguishedName& name) {
  if (name.Count() == 0) return {};
  int32_t i = -1;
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
  return FindLexem(FindLexem(Field("SubjectPublicKeyInfo"), "Algorithm"), "Algorithm")->AsOID();
}

TBytes TScCertificate::GetPublicKeyParameters() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TScLexemInfo* p = FindLexem(Field("SubjectPublicKeyInfo"), "Parameters");
  return p->IsEmpty() ? TBytes() : p->EncodedData();
}

TBytes TScCertificate::GetPublicKeyBits() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FindLexem(Field("SubjectPublicKeyInfo"), "SubjectPublicKey")->AsBytes();
}

TBytes TScCertificate::GetTBSCertificate() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("TBSCertificate")->EncodedData();
}

TBytes TScCertificate::GetSignatureValue() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Field("SignatureValue")->AsBytes();
}

}  // namespace lorimand
