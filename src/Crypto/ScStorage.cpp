#include "Crypto/ScStorage.h"

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScBase64.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScHashAlgorithm.h"

namespace lorimand {

size_t ExtractPEMBlock(std::string_view text, std::string_view label, std::string& content,
                       size_t start) {
  content.clear();
  if (start > text.size()) return 0;
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const size_t b = text.find(begin, start);
  if (b == std::string_view::npos) return 0;
  size_t from = b + begin.size();
  const size_t e = text.find(end, from);
  if (e == std::string_view::npos) throw EScError(seUnexpectedEndStorageContent);
  size_t to = e;
  while (from < to && static_cast<unsigned char>(text[from]) < 33) ++from;
  while (to > from && static_cast<unsigned char>(text[to - 1]) < 33) --to;
  content.assign(text.substr(from, to - from));
  return e + end.size();
}

void WritePEMBlock(std::ostream& stream, std::string_view label, std::span<const uint8_t> der) {
  const std::string b64 = TBase64::EncodeToString(der);
  stream << "-----BEGIN " << label << "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) stream << b64.substr(i, 64) << '\n';
  stream << "-----END " << label << "-----\n";
}

size_t ReadDEROrPEM(std::span<const uint8_t> bytes, std::initializer_list<std::string_view> labels,
                    TScErrorCode invalid, TBytes& der) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string body;
  size_t after = 0;
  for (const std::string_view label : labels)
    if ((after = ExtractPEMBlock(text, label, body)) != 0) break;
  if (after == 0) {
    der.assign(bytes.begin(), bytes.end());
    return bytes.size();
  }
  try {
    der = TBase64::Decode(body);
  } catch (const EScError&) {
    throw EScError(invalid);
  }
  return after;
}

void LoadFromStreamPosition(std::istream& stream, const std::function<size_t(std::span<const uint8_t>)>& load) {
  const std::istream::pos_type start = stream.tellg();
  const TBytes all((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  stream.clear();
  const size_t used = load(all);
  if (start != std::istream::pos_type(-1)) stream.seekg(start + std::streamoff(used));
}

void WriteDEROrPEM(std::ostream& stream, TScCertificateEncoding encoding, std::string_view label,
                   std::span<const uint8_t> der) {
  if (encoding == cePEM)
    WritePEMBlock(stream, label, der);
  else
    stream.write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
}

namespace {
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

size_t TScCertificateList::GetCount() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FItems.size();
}

TScCertificate* TScCertificateList::GetCertificate(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  return FItems[index].Certificate.get();
}

const std::string& TScCertificateList::GetName(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  return FItems[index].Name;
}

TScCertificate* TScCertificateList::FindCertificate(std::string_view name) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const auto& e : FItems)
    if (SameTextIgnoringCase(e.Name, name)) return e.Certificate.get();
  return nullptr;
}

std::vector<TScCertificate*> TScCertificateList::FindCertificatesBySubject(
    const TScDistinguishedName& subject) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::vector<TScCertificate*> found;
  for (const auto& e : FItems)
    if (e.Certificate && subject.Equals(&e.Certificate->GetSubjectName()))
      found.push_back(e.Certificate.get());
  return found;
}

TScCertificate* TScCertificateList::FindIssuer(const TScCertificate& certificate) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const std::vector<TScCertificate*> candidates = FindCertificatesBySubject(certificate.GetIssuerName());
  if (candidates.empty()) return nullptr;
  std::string aki;
  try {
    aki = certificate.GetAuthorityKeyIdentifier();
  } catch (const EScError&) {
    aki.clear();  // extensions that do not decode: match by name and signature only
  }
  TScCertificate* keyIdMatch = nullptr;
  TScCertificate* signatureMatch = nullptr;
  for (TScCertificate* c : candidates) {
    bool idFits = true;
    if (!aki.empty()) {
      try {
        const std::string ski = c->GetSubjectKeyIdentifier();
        idFits = ski.empty() || ski == aki;
      } catch (const EScError&) {
        idFits = true;
      }
    }
    bool verifies = false;
    try {
      verifies = certificate.VerifySignedBy(*c);
    } catch (const EScError&) {
      verifies = false;  // a key that cannot check the signature
    }
    if (idFits && verifies) return c;
    if (verifies && !signatureMatch) signatureMatch = c;
    if (idFits && !keyIdMatch) keyIdMatch = c;
  }
  if (signatureMatch) return signatureMatch;
  if (keyIdMatch) return keyIdMatch;
  return candidates.front();
}

TScCertificate* TScCertificateList::FindCertificateBySubject(
    const TScDistinguishedName& subject) const {
  const auto all = FindCertificatesBySubject(subject);
  return all.empty() ? nullptr : all.front();
}

void TScCertificateList::Refresh() {
  std::vector<TScStorageEntry> fresh;
  if (FStorage) {
    std::lock_guard<std::recursive_mutex> slock(FStorage->FLock);
    FStorage->GetCertificateEntries(fresh);
  }
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FItems = std::move(fresh);
}

// ---- revocation lists -------------------------------------------------------

size_t TScCRLList::GetCount() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FItems.size();
}

TScCRL* TScCRLList::GetCRL(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  return FItems[index].CRL.get();
}

const std::string& TScCRLList::GetName(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (index >= FItems.size()) throw EScError(seInvalidInputArgs);
  return FItems[index].Name;
}

TScCRL* TScCRLList::FindCRL(std::string_view name) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const auto& e : FItems)
    if (SameTextIgnoringCase(e.Name, name)) return e.CRL.get();
  return nullptr;
}

TScCRL* TScCRLList::Add(const std::string& name, std::unique_ptr<TScCRL> crl) {
  if (!crl) throw EScError(seInvalidInputArgs);
  if (FStorage) FStorage->CheckWritable();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (name.empty() && FStorage) throw EScError(seObjNameMissing);
  if (!crl->Ready()) throw EScError(seCRLNotReady);
  if (FindCRL(name)) throw EScError(seDuplicateObjName);
  crl->SetName(name);
  FItems.push_back({name, std::move(crl)});
  return FItems.back().CRL.get();
}

void TScCRLList::Remove(std::string_view name) {
  if (FStorage) FStorage->CheckWritable();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (SameTextIgnoringCase(it->Name, name)) {
      FItems.erase(it);
      return;
    }
}

std::string TScCRLList::CRLNameFromURL(std::string_view url) {
  auto h = CipherFactory::CreateHash(htSHA1);
  const TByteSpan bytes(reinterpret_cast<const uint8_t*>(url.data()), url.size());
  return BytesToHex(h->ComputeHash(bytes));
}

void TScCRLList::ObtainCRL(const TScCertificate& sender, TScStorage* storage, bool allowLoadCRLByHttp,
                           const TScCRL::TDownloader& fetch, const TScObtainCRLEvent& onObtainCRL,
                           const TScGeneralNames& distributionPointName, bool update, TScCRL*& crl) {
  crl = nullptr;
  std::string url;
  for (int32_t i = 0; i < distributionPointName.Count(); ++i) {
    const std::string& v = distributionPointName.GetItem(i)->GetValue();
    if (v.compare(0, 4, "http") == 0) {
      url = v;
      break;
    }
  }
  if (!url.empty()) {
    const std::string name = CRLNameFromURL(url);
    TScCRL* cached = ScCRLCache().GetCRLs().FindCRL(name);
    TScCRL* stored = storage ? storage->GetCRLs().FindCRL(name) : nullptr;
    TScCRL* found = stored;
    if (cached && (!stored || cached->GetNextUpdate() > stored->GetNextUpdate())) found = cached;
    if (found && !update) {
      crl = found;
      return;
    }
    if (allowLoadCRLByHttp) {
      // Fetched lists are kept in the process cache under the URL's name, the newest
      // replacing an older one; a storage that held the list gets the new one too.
      std::unique_ptr<TScCRL> fetched = TScCRL::DownloadCRL(url, fetch);
      if (stored && !storage->GetReadOnly()) {
        auto copy = std::make_unique<TScCRL>();
        copy->AssignData(*fetched);
        TScCRLList& own = storage->GetCRLs();
        own.Remove(name);
        own.Add(name, std::move(copy));
      }
      TScCRLList& list = ScCRLCache().GetCRLs();
      list.Remove(name);
      crl = list.Add(name, std::move(fetched));
      return;
    }
  }
  if (onObtainCRL) onObtainCRL(sender, distributionPointName, update, crl);
}

TScStorage& ScCRLCache() {
  // Made on first use and deliberately never destroyed: no static destructor
  // can race a thread that still checks a chain at exit.
  static TScStorage* const cache = new TScMemoryStorage();
  return *cache;
}

TScCRLList& TScStorage::GetCRLs() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FCRLs) FCRLs = std::make_unique<TScCRLList>(this);
  return *FCRLs;
}

TScCertificateList& TScStorage::GetCertificates() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FCertificates) {
    auto list = std::make_unique<TScCertificateList>(this);
    list->Refresh();  // an error leaves no list behind: the next call lists again
    FCertificates = std::move(list);
  }
  return *FCertificates;
}

void TScStorage::Invalidate() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FCertificates.reset();
}

bool TScStorage::GetReadOnly() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FReadOnly;
}

void TScStorage::SetReadOnly(bool value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FReadOnly == value) return;
  FReadOnly = value;
  Invalidate();
}

void TScStorage::CheckWritable() const {
  if (GetReadOnly()) throw EScError(seChangingReadOnlyStorage);
}

void TScStorage::AddCertificate(const std::string& name, const TScCertificate& certificate) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (name.empty()) throw EScError(seObjNameMissing);
  if (!certificate.Ready()) throw EScError(seStorageNoSet);
  SaveCertificate(name, certificate);
  Invalidate();
}

void TScMemoryStorage::GetCertificateEntries(std::vector<TScStorageEntry>& entries) {
  for (const auto& [name, der] : FData) {
    auto cert = std::make_unique<TScCertificate>();
    cert->SetRawData(der);
    entries.push_back({name, std::move(cert)});
  }
}

void TScMemoryStorage::SaveCertificate(const std::string& name, const TScCertificate& certificate) {
  for (const auto& e : FData)
    if (SameTextIgnoringCase(e.first, name)) throw EScError(seDuplicateObjName);
  FData.emplace_back(name, certificate.GetRawData());
}

}  // namespace lorimand
