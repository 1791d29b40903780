/*
 * Keeps keys, users, certificates and revocation lists in named lists over a storage medium, and
 * reads and writes PEM or DER. A TScStorage makes a list when it is first asked for; saving,
 * deleting and renaming an item pass through ItemSave, ItemDelete and ItemRename, which lock and
 * check for read-only before the medium's virtual method runs. TScMemoryStorage is a medium that
 * holds clones in memory, and one instance of it is the process cache for downloaded revocation
 * lists. A list's lock is taken before the storage's, which shapes GetList, Invalidate and the
 * destructor. Users keep a salted PBKDF2 verifier instead of the password.
 */
#include "Crypto/ScStorage.h"

#include <algorithm>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScBase64.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScHashAlgorithm.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

// Returns the offset just behind the END marker, which a caller can pass as start to look for the
// next block. 0 means there is no such block and cannot be a found one, since the markers are not
// empty. A BEGIN marker without its END throws.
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
  // Bytes below 33 (spaces, line breaks, control characters) are trimmed at both ends, while line
  // breaks inside the body stay. The casts keep bytes from 0x80 up from comparing as negative
  // numbers.
  size_t to = e;
  while (from < to && static_cast<unsigned char>(text[from]) < 33) ++from;
  while (to > from && static_cast<unsigned char>(text[to - 1]) < 33) --to;
  content.assign(text.substr(from, to - from));
  return e + end.size();
}

void WritePEMBlock(std::ostream& stream, std::string_view label, std::span<const uint8_t> der) {
  const std::string b64 = TBase64::EncodeToString(der);
  stream << "-----BEGIN " << label << "-----\n";
  // Lines hold 64 characters: 75 bytes of DER become 100 characters, written as lines of 64 and
  // 36.
  for (size_t i = 0; i < b64.size(); i += 64) stream << b64.substr(i, 64) << '\n';
  stream << "-----END " << label << "-----\n";
}

// Tries the labels in the caller's order, not in the order of the text, and takes the first that
// has a block. Without one the input is copied to der as it is and counts as used up. The result
// is the number of bytes consumed. A body that is not Base64 raises the caller's error code, but a
// missing END marker keeps the code of ExtractPEMBlock.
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

// Reads the whole rest of the stream so that load sees one buffer, then moves back to just behind
// the part load used, where the next object can begin. When load throws, the stream stays at its
// end.
void LoadFromStreamPosition(std::istream& stream, const std::function<size_t(std::span<const uint8_t>)>& load) {
  const std::istream::pos_type start = stream.tellg();
  const TBytes all((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  stream.clear();
  const size_t used = load(all);
  // tellg gives -1 where a stream cannot tell its position, such as a pipe. Nothing can be given
  // back then.
  if (start != std::istream::pos_type(-1)) stream.seekg(start + std::streamoff(used));
}

void WriteDEROrPEM(std::ostream& stream, TScCertificateEncoding encoding, std::string_view label,
                   std::span<const uint8_t> der) {
  if (encoding == cePEM)
    WritePEMBlock(stream, label, der);
  else
    stream.write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
}

// The index holds as long as the change counter stands still and the list has the same items at
// the same positions, because the index stores positions and not certificates.
bool TScCertificateList::SubjectIndexCurrent() const {
  if (!FSubjects.Made || FSubjects.Changes != ListedCertificateChanges() || FSubjects.Items.size() != FItems.size())
    return false;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::shared_ptr<TScStorageItem>& item = FItems[i].Item;
    // Compared by ownership and not by address: a new item placed at a freed item's address still
    // counts as another one.
    const std::weak_ptr<TScStorageItem>& made = FSubjects.Items[i];
    // The same share: neither orders before the other.
    if (!item || item.owner_before(made) || made.owner_before(item)) return false;
  }
  return true;
}

void TScCertificateList::MakeSubjectIndex() const {
  // Read before the entries are looked at: a certificate changed on another thread
  // while the index is made then makes it again at the next search. Loading entries
  // below counts as changes too, which costs one more making after the first.
  const uint64_t changes = ListedCertificateChanges();
  FSubjects = TSubjectIndex();
  std::string key;
  // Each position goes either under its subject's key or into Others, which a search has to
  // compare one by one.
  for (size_t i = 0; i < FItems.size(); ++i) {
    bool keyed = false;
    try {
      std::shared_ptr<TScCertificate> c = GetCertificateShared(i);
      keyed = TScSubjectIndex::NameKey(c->GetSubjectName(), key);
    } catch (const EScError&) {
      keyed = false;  // an entry the medium cannot give now: tried again on every search
    }
    if (keyed)
      FSubjects.Keyed[key].push_back(i);
    else
      FSubjects.Others.push_back(i);
  }
  FSubjects.Items.reserve(FItems.size());
  for (const TScStorageListEntry& e : FItems) FSubjects.Items.push_back(e.Item);
  FSubjects.Changes = changes;
  FSubjects.Made = true;
}

// The index only narrows the choice and Equals decides, so a key shared by different names does no
// harm. The returned shares keep the certificates alive after the lock is released, whatever
// happens to the list.
std::vector<std::shared_ptr<TScCertificate>> TScCertificateList::FindCertificatesBySubjectShared(
    const TScDistinguishedName& subject) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The entries that can have this subject, in list order: a name with a key equals
  // only subjects of the same key (and those without one, which are compared anyway);
  // a name without a key is compared with every entry.
  std::vector<size_t> candidates;
  std::string key;
  if (TScSubjectIndex::NameKey(subject, key)) {
    if (!SubjectIndexCurrent()) MakeSubjectIndex();
    const auto it = FSubjects.Keyed.find(key);
    if (it != FSubjects.Keyed.end()) candidates = it->second;
    candidates.insert(candidates.end(), FSubjects.Others.begin(), FSubjects.Others.end());
    // Both parts ascend on their own, and sorting brings them back into list order: keyed {0, 4}
    // and others {2} become {0, 2, 4}. Callers that take the first match rely on this.
    std::sort(candidates.begin(), candidates.end());
  } else {
    candidates.resize(FItems.size());
    for (size_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
  }
  std::vector<std::shared_ptr<TScCertificate>> found;
  for (size_t i : candidates) {
    std::shared_ptr<TScCertificate> c;
    try {
      c = GetCertificateShared(i);
      if (!subject.Equals(&c->GetSubjectName())) c = nullptr;
    } catch (const EScError&) {
      c = nullptr;  // an entry the medium cannot give is no candidate
    }
    if (c) found.push_back(std::move(c));
  }
  return found;
}

// The pointers own nothing, as the shares end with this call. They are good only while the list
// keeps the certificates; a caller that cannot ensure this uses the Shared form.
std::vector<TScCertificate*> TScCertificateList::FindCertificatesBySubject(
    const TScDistinguishedName& subject) const {
  std::vector<TScCertificate*> found;
  for (const auto& c : FindCertificatesBySubjectShared(subject)) found.push_back(c.get());
  return found;
}

TScCertificate* TScCertificateList::FindIssuer(const TScCertificate& certificate) const {
  return FindIssuerShared(certificate).get();
}

// Ranks the certificates that carry the issuer's name: first one whose key identifier fits and
// whose key verifies the signature, then one that only verifies, then one whose identifier only
// fits, and at last the first by name. A result is therefore no proof that the signature verifies.
std::shared_ptr<TScCertificate> TScCertificateList::FindIssuerShared(const TScCertificate& certificate) const {
  // Held over the whole choice. The search below takes the same lock again, which a recursive
  // mutex allows.
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const std::vector<std::shared_ptr<TScCertificate>> candidates =
      FindCertificatesBySubjectShared(certificate.GetIssuerName());
  if (candidates.empty()) return nullptr;
  std::string aki;
  try {
    aki = certificate.GetAuthorityKeyIdentifier();
  } catch (const EScError&) {
    aki.clear();  // extensions that do not decode: match by name and signature only
  }
  std::shared_ptr<TScCertificate> keyIdMatch;
  std::shared_ptr<TScCertificate> signatureMatch;
  for (const std::shared_ptr<TScCertificate>& c : candidates) {
    bool idFits = true;
    if (!aki.empty()) {
      try {
        const std::string ski = c->GetSubjectKeyIdentifier();
        // A missing identifier on either side rules nothing out; only two that differ do.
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

// ---- revocation lists -------------------------------------------------------

TScCRL* TScCRLList::Add(const std::string& name, std::unique_ptr<TScCRL> crl) {
  if (!crl) throw EScError(seInvalidInputArgs);
  if (FStorage) FStorage->CheckWritable();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckName(name, false, nullptr);
  if (!crl->Ready()) throw EScError(seCRLNotReady);
  crl->SetName(name);
  return TScStorageList::Add(std::move(crl), true);
}

// Removes the first entry of that name and does nothing when there is none. The loop ends right
// after the deletion, since the positions in FItems no longer hold.
void TScCRLList::Remove(std::string_view name) {
  if (FStorage) FStorage->CheckWritable();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareTextAscii(FItems[i].Name, name) == 0) {
      DeleteEntry(i);
      return;
    }
}

std::shared_ptr<TScCRL> TScCRLList::Replace(const std::string& name, std::unique_ptr<TScCRL> crl) {
  if (!crl) throw EScError(seInvalidInputArgs);
  if (FStorage) FStorage->CheckWritable();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckName(name, false, nullptr);
  if (!crl->Ready()) throw EScError(seCRLNotReady);
  crl->SetName(name);
  return std::static_pointer_cast<TScCRL>(ReplaceEntries(std::move(crl)));
}

// The name is the SHA-1 of the URL in hex, so it has 40 characters whatever the URL's length. It
// depends on the exact text: a URL that differs in one letter's case gets another name and is not
// found again under the first.
std::string TScCRLList::CRLNameFromURL(std::string_view url) {
  auto h = CipherFactory::CreateHash(htSHA1);
  const TByteSpan bytes(reinterpret_cast<const uint8_t*>(url.data()), url.size());
  return BytesToHex(h->ComputeHash(bytes));
}

// Without update, a list found in the cache or the storage is returned at once. Otherwise it is
// downloaded if that is allowed, and an error of the download passes out instead of falling back
// to the older list. The callback is asked only when there is no suitable URL or downloading is
// not allowed, even if update was requested and an older list is at hand.
std::shared_ptr<TScCRL> TScCRLList::ObtainCRL(const TScCertificate& sender, TScStorage* storage,
                                              bool allowLoadCRLByHttp, const TScCRL::TDownloader& fetch,
                                              const TScObtainCRLEvent& onObtainCRL,
                                              const TScGeneralNames& distributionPointName, bool update) {
  std::string url;
  for (int32_t i = 0; i < distributionPointName.Count(); ++i) {
    const std::string& v = distributionPointName.GetItem(i)->GetValue();
    // Four characters are compared, so https fits as well. The comparison is case-sensitive, and
    // the first name that fits is the only one tried.
    if (v.compare(0, 4, "http") == 0) {
      url = v;
      break;
    }
  }
  if (!url.empty()) {
    const std::string name = CRLNameFromURL(url);
    const std::shared_ptr<TScCRL> cached = ScCRLCache().GetCRLs().FindCRLShared(name);
    const std::shared_ptr<TScCRL> stored = storage ? storage->GetCRLs().FindCRLShared(name) : nullptr;
    std::shared_ptr<TScCRL> found = stored;
    // The list with the later next update wins; on a tie the storage's own is taken.
    if (cached && (!stored || cached->GetNextUpdate() > stored->GetNextUpdate())) found = cached;
    if (found && !update) return found;
    if (allowLoadCRLByHttp) {
      // Fetched lists are kept in the process cache under the URL's name, the newest
      // replacing an older one; a storage that held the list gets the new one too.
      // The cache first: a storage that cannot take the list (a full disk) keeps
      // its old one and its error passes out, and the next request finds the
      // fresh list in the cache instead of downloading it again.
      std::unique_ptr<TScCRL> fetched = TScCRL::DownloadCRL(url, fetch);
      // Copied before fetched moves into the cache, because from then on other threads can reach
      // that object.
      std::unique_ptr<TScCRL> copy;
      if (stored && !storage->GetReadOnly()) {
        copy = std::make_unique<TScCRL>();
        copy->AssignData(*fetched);
      }
      std::shared_ptr<TScCRL> result = ScCRLCache().GetCRLs().Replace(name, std::move(fetched));
      if (copy) storage->GetCRLs().Replace(name, std::move(copy));
      return result;
    }
  }
  TScCRL* answer = nullptr;
  if (onObtainCRL) onObtainCRL(sender, distributionPointName, update, answer);
  // The callback keeps its list: the result only points at it.
  return ScUnownedCRLShare(answer);
}

TScStorage& ScCRLCache() {
  // Made on first use and deliberately never destroyed: no static destructor
  // can race a thread that still checks a chain at exit.
  static TScStorage* const cache = new TScMemoryStorage();
  return *cache;
}

template <typename TList>
TList& TScStorage::GetList(std::unique_ptr<TList>& slot) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The reference outlives the lock. For keys, users and certificates it is good only until
    // Invalidate frees the list, so callers should ask again instead of keeping it.
    if (slot) return *slot;
  }
  // Lock order: a list's lock before the storage's (adding an item saves it through the
  // storage while the list is locked), so the new list is filled outside the storage's
  // lock. When two threads race, the first list stays and the other is dropped.
  auto list = std::make_unique<TList>(this);
  list->Refresh();  // an error leaves no list behind: the next call lists again
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!slot) slot = std::move(list);
  return *slot;
}

TScStorage::TScStorage() = default;

TScStorage::~TScStorage() {
  // No lock: nothing else may use a storage being destroyed, and a list takes its own
  // lock before the storage's (see GetList).
  FKeys.reset();
  FUsers.reset();
  FCertificates.reset();
  FCRLs.reset();
}

TScKeyList& TScStorage::GetKeys() { return GetList(FKeys); }
TScUserList& TScStorage::GetUsers() { return GetList(FUsers); }
TScCertificateList& TScStorage::GetCertificates() { return GetList(FCertificates); }
TScCRLList& TScStorage::GetCRLs() { return GetList(FCRLs); }

// Drops the key, user and certificate lists, so the next request for one lists the medium anew.
// The revocation lists are not among them: ClearStorage refreshes their list in place.
void TScStorage::Invalidate() {
  std::unique_ptr<TScCertificateList> certificates;
  std::unique_ptr<TScKeyList> keys;
  std::unique_ptr<TScUserList> users;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    certificates = std::move(FCertificates);
    keys = std::move(FKeys);
    users = std::move(FUsers);
  }
  // The lists are freed outside the storage's lock (a list's lock comes first).
}

bool TScStorage::GetReadOnly() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FReadOnly;
}

// Setting the same value again keeps the lists. Invalidate runs after the lock is released,
// because it frees lists and their locks come first.
void TScStorage::SetReadOnly(bool value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FReadOnly == value) return;
    FReadOnly = value;
  }
  Invalidate();
}

bool TScStorage::GetStoreUserPassword() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FStoreUserPassword;
}

void TScStorage::SetStoreUserPassword(bool value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FStoreUserPassword = value;
}

void TScStorage::CheckWritable() const {
  if (GetReadOnly()) throw EScError(seChangingReadOnlyStorage);
}

bool TScStorage::CheckUserPass(const TScClientInfo& client, const std::string& password) {
  bool accept = false;
  if (TScUser* user = GetUsers().FindUser(client.User)) {
    try {
      accept = user->CheckPassword(password);
    } catch (const EScError&) {
      accept = false;  // a user the medium cannot give
    }
  }
  // The handler is told the outcome of the stored check, and it is called for a name that is not
  // listed as well.
  if (OnCheckUserPass) OnCheckUserPass(*this, client, password, accept);
  return accept;
}

bool TScStorage::CheckUserKey(const TScClientInfo& client, TScKey& key) {
  bool accept = false;
  if (TScUser* user = GetUsers().FindUser(client.User)) {
    try {
      // HasKey is asked first because GetKey would make an empty key for a user who has none.
      accept = user->HasKey() && user->GetKey().Equals(&key);
    } catch (const EScError&) {
      accept = false;
    }
  }
  if (OnCheckUserKey) OnCheckUserKey(*this, client, key, accept);
  return accept;
}

void TScStorage::AddCertificate(const std::string& name, const TScCertificate& certificate) {
  // Not under the storage's lock: the list's lock comes first (see GetList), and adding
  // saves the copy through the storage.
  CheckWritable();
  if (name.empty()) throw EScError(seObjNameMissing);
  if (!certificate.Ready()) throw EScError(seStorageNoSet);
  // The list gets a clone, as the caller's certificate is const and must keep its own name. Clone
  // returns the base type, so ownership is moved to the certificate type by hand.
  std::unique_ptr<TScPersistent> copy = certificate.Clone();
  auto cert = std::unique_ptr<TScCertificate>(static_cast<TScCertificate*>(copy.release()));
  cert->SetName(name);
  GetCertificates().Add(std::move(cert), true);
}

void TScStorage::ClearStorage() { throw EScError(seNotOverriddenMethod); }

void TScStorage::Flush() { CheckWritable(); }

void TScStorage::LoadItem(TScStorageItem&) { throw EScError(seNotOverriddenMethod); }

// The base class passes on certificates only. A medium that stores other items overrides SaveItem
// itself, as TScMemoryStorage does.
void TScStorage::SaveItem(TScStorageItem& item) {
  if (item.GetItemClass() != icCertificate) throw EScError(seNotOverriddenMethod);
  SaveCertificate(item.GetName(), static_cast<TScCertificate&>(item));
}

void TScStorage::DeleteItem(TScStorageItem&) { throw EScError(seNotOverriddenMethod); }

void TScStorage::RenameItem(TScStorageItem&, const std::string&, bool) { throw EScError(seNotOverriddenMethod); }

// For a class of items the medium does not list, names stays empty instead of an error being
// raised.
void TScStorage::GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) {
  if (itemClass == icCertificate) GetCertificateEntries(names);
}

void TScStorage::GetCertificateEntries(std::vector<TScStorageEntry>&) {}

void TScStorage::SaveCertificate(const std::string&, const TScCertificate&) {
  throw EScError(seNotOverriddenMethod);
}

// LoadItem runs with the storage's lock held, and so do SaveItem, DeleteItem and RenameItem when
// called through the functions below, so a medium can use its data there without locking again.
void TScStorage::ItemLoad(TScStorageItem& item) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  LoadItem(item);
}

void TScStorage::ItemSave(TScStorageItem& item) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Checked under the same lock as the write, so SetReadOnly cannot come between them.
  // CheckWritable takes the lock once more, which works because it is recursive.
  CheckWritable();
  SaveItem(item);
}

void TScStorage::ItemDelete(TScStorageItem& item) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  DeleteItem(item);
}

void TScStorage::ItemRename(TScStorageItem& item, const std::string& newName, bool loaded) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  RenameItem(item, newName, loaded);
}

void TScStorage::ListNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Cleared here, so the overrides of GetNames only append.
  names.clear();
  GetNames(itemClass, names);
}

// ---- the in-memory medium ---------------------------------------------------

std::vector<TScStorageEntry>& TScMemoryStorage::Kind(TScStorageItemClass itemClass) {
  if (itemClass > icUser) throw EScError(seInvalidInputArgs);
  return FData[itemClass];
}

namespace {
// The pointer leads into the vector and is good only until an entry is added or erased.
TScStorageEntry* FindEntry(std::vector<TScStorageEntry>& entries, std::string_view name) {
  for (TScStorageEntry& e : entries)
    if (CompareTextAscii(e.Name, name) == 0) return &e;
  return nullptr;
}
}  // namespace

void TScMemoryStorage::LoadItem(TScStorageItem& item) {
  TScStorageEntry* e = FindEntry(Kind(item.GetItemClass()), item.GetName());
  // A name without an entry, or an entry without an object, leaves the item as it was and raises
  // nothing.
  if (e && e->Item) item.AssignData(e->Item.get());
}

// Stores a clone, so later changes to the listed item reach the medium only with the next save. An
// entry of the same name has its object replaced and keeps its place.
void TScMemoryStorage::SaveItem(TScStorageItem& item) {
  std::unique_ptr<TScPersistent> p = item.Clone();
  std::unique_ptr<TScStorageItem> copy(static_cast<TScStorageItem*>(p.release()));
  // The verifier is taken out of the clone only; the user being saved keeps its own.
  if (auto* user = dynamic_cast<TScUser*>(copy.get()); user && !GetStoreUserPassword())
    user->SetPasswordVerifier(TScPasswordVerifier());
  std::vector<TScStorageEntry>& entries = Kind(item.GetItemClass());
  const std::string name = item.GetName();
  if (TScStorageEntry* e = FindEntry(entries, name))
    e->Item = std::move(copy);
  else
    entries.push_back({name, std::move(copy)});
}

void TScMemoryStorage::DeleteItem(TScStorageItem& item) {
  std::vector<TScStorageEntry>& entries = Kind(item.GetItemClass());
  const std::string name = item.GetName();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (CompareTextAscii(it->Name, name) == 0) {
      entries.erase(it);
      return;
    }
}

void TScMemoryStorage::RenameItem(TScStorageItem& item, const std::string& newName, bool /*loaded*/) {
  std::vector<TScStorageEntry>& entries = Kind(item.GetItemClass());
  const std::string oldName = item.GetName();
  // A new name must be free. One that compares equal to the old name would find the item's own
  // entry, so the search is skipped for it.
  if (CompareTextAscii(oldName, newName) != 0 && FindEntry(entries, newName)) throw EScError(seDuplicateObjName);
  if (TScStorageEntry* e = FindEntry(entries, oldName)) e->Name = newName;
}

void TScMemoryStorage::GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) {
  // Only the names go out; the objects stay here until LoadItem copies one.
  for (const TScStorageEntry& e : Kind(itemClass)) names.push_back({e.Name, nullptr});
}

void TScMemoryStorage::ClearStorage() {
  CheckWritable();
  Invalidate();
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (auto& kind : FData) kind.clear();
  }
  // Outside the storage's lock, which a list's lock comes before.
  GetCRLs().Refresh();  // the revocation list object stays; its entries go
}

// ---- users ------------------------------------------------------------------

TBytes ScPBKDF2SHA256(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations, size_t length) {
  if (iterations == 0 || length == 0) throw EScError(seInvalidInputArgs);
  const TByteSpan key(reinterpret_cast<const uint8_t*>(password.data()), password.size());
  THMAC mac(THash_SHA2_256::Class(), key);
  TBytes out;
  out.reserve(length);
  // Each block yields 32 bytes, so a length of 40 takes the first block whole and 8 bytes of the
  // second.
  for (uint32_t block = 1; out.size() < length; ++block) {
    // RFC 8018 5.2: U1 = PRF(P, S || INT(i)), Uj = PRF(P, Uj-1), T = U1 ^ ... ^ Uc.
    TBytes u(salt.begin(), salt.end());
    // Appends the block number as four bytes, the highest first: block 1 gives 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) u.push_back(uint8_t(block >> shift));
    mac.Initialize();
    u = mac.ComputeHash(u);
    TBytes t = u;
    // Starts at 1 because t already holds the first result; with one iteration the loop does not
    // run.
    for (uint32_t j = 1; j < iterations; ++j) {
      mac.Initialize();
      u = mac.ComputeHash(u);
      for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    const size_t take = std::min(t.size(), length - out.size());
    out.insert(out.end(), t.begin(), t.begin() + std::ptrdiff_t(take));
    SecureZero(t.data(), t.size());
    SecureZero(u.data(), u.size());
  }
  return out;
}

TScUser::TScUser() = default;
TScUser::TScUser(TScStorageList* list) : TScStorageItem(list) {}

TScUser::~TScUser() {
  DetachFromList();
  // Taken off the key's dependents first, so that the destruction of FKey, which follows this
  // body, does not call back into a user that is going away.
  if (FKey) FKey->RemoveDependent(this);
}

std::unique_ptr<TScPersistent> TScUser::Clone() const {
  auto u = std::make_unique<TScUser>();
  u->AssignData(this);
  return u;
}

void TScUser::AssignData(const TScPersistent* source) {
  const auto* src = dynamic_cast<const TScUser*>(source);
  if (!src) throw EScError::CreateFmt(seInvalidObjectClass, "TScUser", source ? source->ClassName() : "nil");
  // FreeData below would wipe the very data that is to be copied.
  if (src == this) return;
  // Locks both users without a deadlock even if two threads assign them to each other in opposite
  // directions.
  std::scoped_lock lock(FLock, src->FLock);
  FreeData();
  FPassword = src->FPassword;
  FHomePath = src->FHomePath;
  FDomain = src->FDomain;
  FExtData = src->FExtData;
  // The key is copied and not shared, so each user owns its own and is registered with it. A key
  // that is not ready is left out.
  if (src->FKey && src->FKey->Ready()) {
    auto key = std::make_unique<TScKey>();
    key->AssignData(src->FKey.get());
    key->AddDependent(this);
    FKey = std::move(key);
  }
  FReady = src->FReady.load();
}

void TScUser::FreeData() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Wiped before the reset, which alone would only free the memory with the hash still in it.
  SecureZero(FPassword.Hash.data(), FPassword.Hash.size());
  FPassword = TScPasswordVerifier();
  if (FKey) FKey->RemoveDependent(this);
  FKey.reset();
  FHomePath.clear();
  FDomain.clear();
  FExtData.clear();
}

// Compares contents; the name takes no part. Two users given the same password still differ,
// because SetPassword draws a new salt each time.
bool TScUser::Equals(const TScPersistent* item) const {
  const auto* other = dynamic_cast<const TScUser*>(item);
  if (!other) return false;
  CheckReady();
  other->CheckReady();
  if (other == this) return true;
  std::scoped_lock lock(FLock, other->FLock);
  if (!(FPassword == other->FPassword) || FHomePath != other->FHomePath || FDomain != other->FDomain ||
      FExtData != other->FExtData)
    return false;
  // A key that is not ready counts as none, since GetKey makes an empty one just by being called.
  const bool mine = FKey && FKey->Ready(), theirs = other->FKey && other->FKey->Ready();
  if (mine != theirs) return false;
  return !mine || FKey->Equals(other->FKey.get());
}

// Called with FLock held. Loading first matters because a save writes the whole user: changing the
// domain alone would otherwise store empty values for the rest. A user outside a list has nothing
// to load and becomes ready with its first change.
void TScUser::BeginChange() {
  if (!FReady && GetStorageList()) CheckReady();  // a listed user is loaded before it changes
  FReady = true;
}

// Zero iterations stand for ScUserPasswordIterations. The count is kept in the verifier together
// with the salt, so verifiers made with another count can still be checked.
void TScUser::SetPassword(std::string_view password, uint32_t iterations) {
  TScPasswordVerifier v;
  v.Salt.resize(16);
  GetOSRandomBytes(v.Salt.data(), v.Salt.size());
  v.Iterations = iterations ? iterations : ScUserPasswordIterations;
  v.Hash = ScPBKDF2SHA256(password, v.Salt, v.Iterations, 32);
  SetPasswordVerifier(v);
}

void TScUser::ClearPassword() { SetPasswordVerifier(TScPasswordVerifier()); }

bool TScUser::HasPassword() const {
  CheckReady();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return !FPassword.Empty();
}

bool TScUser::CheckPassword(std::string_view password) const {
  // Works on a copy, so the slow derivation runs without holding the user's lock.
  const TScPasswordVerifier v = GetPasswordVerifier();
  // A user without a password is refused, even for an empty one. Zero iterations would make
  // ScPBKDF2SHA256 throw.
  if (v.Empty() || v.Iterations == 0) return false;
  TBytes h = ScPBKDF2SHA256(password, v.Salt, v.Iterations, v.Hash.size());
  // Collects the differences of all bytes without leaving early, so the time taken does not tell
  // where the first mismatch is. One differing bit is enough: 0x5A ^ 0x58 leaves 0x02 in diff.
  uint8_t diff = 0;
  for (size_t i = 0; i < h.size(); ++i) diff = uint8_t(diff | (h[i] ^ v.Hash[i]));
  SecureZero(h.data(), h.size());
  return diff == 0;
}

TScPasswordVerifier TScUser::GetPasswordVerifier() const {
  CheckReady();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FPassword;
}

// The change is made under FLock and the save follows after its release, because saving goes on to
// the storage's lock, under which loading an item takes FLock. The other setters follow the same
// pattern.
void TScUser::SetPasswordVerifier(const TScPasswordVerifier& verifier) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    BeginChange();
    FPassword = verifier;
  }
  SaveToStorage();
}

// Makes an empty key on the first call, so getting one does not mean the user has a key; HasKey
// tells that. The user is registered as a dependent so that it hears through KeySaved when the key
// is filled. The reference ends when FreeData drops the key.
TScKey& TScUser::GetKey() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FReady && GetStorageList()) CheckReady();
  if (!FKey) {
    FKey = std::make_unique<TScKey>();
    FKey->AddDependent(this);
  }
  return *FKey;
}

bool TScUser::HasKey() const {
  CheckReady();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FKey && FKey->Ready();
}

std::string TScUser::GetHomePath() const {
  CheckReady();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FHomePath;
}

void TScUser::SetHomePath(const std::string& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    BeginChange();
    FHomePath = value;
  }
  SaveToStorage();
}

std::string TScUser::GetDomain() const {
  CheckReady();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FDomain;
}

void TScUser::SetDomain(const std::string& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    BeginChange();
    FDomain = value;
  }
  SaveToStorage();
}

std::string TScUser::GetExtData() const {
  CheckReady();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FExtData;
}

void TScUser::SetExtData(const std::string& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    BeginChange();
    FExtData = value;
  }
  SaveToStorage();
}

void TScUser::KeyDestroyed(const TScKey* key) noexcept {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Released and not reset, since a reset would delete the key a second time.
  if (FKey.get() == key) (void)FKey.release();  // being destroyed by its owner elsewhere
}

void TScUser::KeySaved(TScKey* key) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // A key this user does not hold, such as one already replaced by AssignData, must not cause a
    // save.
    if (FKey.get() != key) return;
    FReady = true;
  }
  SaveToStorage();
}

}  // namespace lorimand
