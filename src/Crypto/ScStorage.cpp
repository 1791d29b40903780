#include "Crypto/ScStorage.h"

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"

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
  const TBytes wanted = subject.Encode();
  for (const auto& e : FItems)
    if (e.Certificate && e.Certificate->GetSubjectName().Encode() == wanted)
      found.push_back(e.Certificate.get());
  return found;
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
