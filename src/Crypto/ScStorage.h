#pragma once

// Storages: named collections of keys, users, certificates and revocation
// lists kept on some medium. Each kind has a list that names what the medium
// holds (in the medium's order, looked up by name with letter case ignored)
// and loads an item when it is first used; lists are cached until
// invalidated. The certificate list also looks certificates up by subject and
// finds issuers. The in-memory medium is here; the folder medium is
// ScFileStorage and the system stores are ScCryptoAPIStorage.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScBridge.h"

namespace lorimand {

// Finds "-----BEGIN <label>-----" in `text` from `start`. When absent, `content`
// is empty and the result is 0. Otherwise the text up to the matching end marker
// (EScError seUnexpectedEndStorageContent when missing), trimmed of characters
// below 33 at both ends, goes to `content`, and the result is the position just
// after the end marker.
size_t ExtractPEMBlock(std::string_view text, std::string_view label, std::string& content,
                       size_t start = 0);

// Writes `der` as a PEM block with `label`, 64 Base64 characters a line.
void WritePEMBlock(std::ostream& stream, std::string_view label, std::span<const uint8_t> der);

// The DER of an object read from bytes that hold either the DER itself or a PEM
// block with one of `labels` (Base64 that does not decode raises EScError
// `invalid`). Returns how many bytes were used: all of them for DER, up to the
// end marker for PEM.
size_t ReadDEROrPEM(std::span<const uint8_t> bytes, std::initializer_list<std::string_view> labels,
                    TScErrorCode invalid, TBytes& der);

// Hands everything from the stream's position to `load`, which answers how many
// bytes it used, and leaves the stream just after them.
void LoadFromStreamPosition(std::istream& stream, const std::function<size_t(std::span<const uint8_t>)>& load);

// Writes `der` as it is, or as a PEM block with `label`.
void WriteDEROrPEM(std::ostream& stream, TScCertificateEncoding encoding, std::string_view label,
                   std::span<const uint8_t> der);

class TScStorage;

// The keys of a storage.
class TScKeyList : public TScStorageList {
 public:
  using TScStorageList::TScStorageList;
  TScStorageItemClass GetItemClass() const noexcept override { return icKey; }
  const char* GetItemClassName() const noexcept override { return "TScKey"; }
  const char* GetFileExtension() const noexcept override { return "key"; }
  // EScError seInvalidInputArgs when out of range.
  TScKey* GetKey(size_t index) const { return static_cast<TScKey*>(GetItem(index)); }
  TScKey* FindKey(std::string_view name) const { return static_cast<TScKey*>(FindItem(name)); }
  // Shared: the key outlives a concurrent update of the list (see GetItemShared).
  std::shared_ptr<TScKey> GetKeyShared(size_t index) const {
    return std::static_pointer_cast<TScKey>(GetItemShared(index));
  }
  std::shared_ptr<TScKey> FindKeyShared(std::string_view name) const {
    return std::static_pointer_cast<TScKey>(FindItemShared(name));
  }

 protected:
  std::unique_ptr<TScStorageItem> CreateItem() const override { return std::make_unique<TScKey>(); }
};

class TScCertificateList : public TScStorageList {
 public:
  using TScStorageList::TScStorageList;
  TScStorageItemClass GetItemClass() const noexcept override { return icCertificate; }
  const char* GetItemClassName() const noexcept override { return "TScCertificate"; }
  const char* GetFileExtension() const noexcept override { return "crt"; }

  // EScError seInvalidInputArgs when out of range.
  TScCertificate* GetCertificate(size_t index) const { return static_cast<TScCertificate*>(GetItem(index)); }
  // First entry whose name equals `name` ignoring ASCII letter case; null when none.
  TScCertificate* FindCertificate(std::string_view name) const {
    return static_cast<TScCertificate*>(FindItem(name));
  }
  // Shared: the certificate outlives a concurrent update of the list (see
  // GetItemShared); the look-ups below have shared forms for the same reason.
  std::shared_ptr<TScCertificate> GetCertificateShared(size_t index) const {
    return std::static_pointer_cast<TScCertificate>(GetItemShared(index));
  }
  std::shared_ptr<TScCertificate> FindCertificateShared(std::string_view name) const {
    return std::static_pointer_cast<TScCertificate>(FindItemShared(name));
  }
  // Every certificate whose subject name has the same DER encoding as `subject`,
  // in list order. Entries that cannot be loaded are passed over.
  std::vector<TScCertificate*> FindCertificatesBySubject(const TScDistinguishedName& subject) const;
  std::vector<std::shared_ptr<TScCertificate>> FindCertificatesBySubjectShared(
      const TScDistinguishedName& subject) const;
  // The first of them, or null.
  TScCertificate* FindCertificateBySubject(const TScDistinguishedName& subject) const;
  // The issuer of `certificate` among the list's certificates: of those whose
  // subject equals its issuer name, the first whose subject key identifier fits
  // the certificate's authority key identifier (when both have one) and whose
  // key verifies its signature; failing that, the first whose key verifies the
  // signature; failing that, the first with a fitting key identifier, else the
  // first by name (the chain check then reports the faults). Null when no
  // subject matches. Certificates whose key cannot be read are passed over.
  TScCertificate* FindIssuer(const TScCertificate& certificate) const;
  std::shared_ptr<TScCertificate> FindIssuerShared(const TScCertificate& certificate) const;

 protected:
  std::unique_ptr<TScStorageItem> CreateItem() const override { return std::make_unique<TScCertificate>(); }

 private:
  // The entries by subject name, so that a search by subject (every issuer search of
  // a chain check) looks at the few entries of that name instead of comparing the
  // name of every entry. Made on a search when the entries' objects are not the ones
  // it was made over or a listed certificate changed since (ListedCertificateChanges).
  // An object is told by its share, not by its address: one taken out of the list,
  // changed there and put back (or a new one at a freed one's address) is another
  // share.
  struct TSubjectIndex {
    bool Made = false;
    uint64_t Changes = 0;
    std::vector<std::weak_ptr<TScStorageItem>> Items;  // FItems[i].Item when made
    std::unordered_map<std::string, std::vector<size_t>> Keyed;  // TScSubjectIndex::NameKey
    // Entries whose subject has no key or could not be read when the index was made:
    // compared on every search, as before the index.
    std::vector<size_t> Others;
  };
  bool SubjectIndexCurrent() const;
  void MakeSubjectIndex() const;
  mutable TSubjectIndex FSubjects;
};

// The revocation lists of a storage. The list object lives as long as its
// storage (Invalidate does not drop it). A revocation list obtained shared
// (ObtainCRL, GetCRLShared, FindCRLShared) stays valid for its holder while
// other threads replace, remove or re-list it.
class TScCRLList : public TScStorageList {
 public:
  using TScStorageList::TScStorageList;
  using TScStorageList::Add;
  using TScStorageList::Remove;
  TScStorageItemClass GetItemClass() const noexcept override { return icCRL; }
  const char* GetItemClassName() const noexcept override { return "TScCRL"; }
  const char* GetFileExtension() const noexcept override { return "crl"; }

  // EScError seInvalidInputArgs when out of range.
  TScCRL* GetCRL(size_t index) const { return static_cast<TScCRL*>(GetItem(index)); }
  // First entry whose name equals `name` ignoring ASCII letter case; null when none.
  TScCRL* FindCRL(std::string_view name) const { return static_cast<TScCRL*>(FindItem(name)); }
  std::shared_ptr<TScCRL> GetCRLShared(size_t index) const {
    return std::static_pointer_cast<TScCRL>(GetItemShared(index));
  }
  std::shared_ptr<TScCRL> FindCRLShared(std::string_view name) const {
    return std::static_pointer_cast<TScCRL>(FindItemShared(name));
  }
  // Takes a ready list under `name`: EScError seChangingReadOnlyStorage for a
  // read-only storage, seObjNameMissing for an empty name with a storage,
  // seDuplicateObjName when the name is taken, seCRLNotReady for a list without data.
  TScCRL* Add(const std::string& name, std::unique_ptr<TScCRL> crl);
  // Puts `crl` in place of the entries of that name in one step under the
  // list's lock (errors as Add). The new list is written before the old ones
  // go: a write the medium refuses passes out and keeps the old entries and
  // their data (see ReplaceEntries). Holders of the old lists keep them.
  std::shared_ptr<TScCRL> Replace(const std::string& name, std::unique_ptr<TScCRL> crl);
  // Removes (from the medium too) the entry of that name, if any (read-only
  // check as Add); the object is freed unless someone shares it.
  void Remove(std::string_view name);

  // The item name of a list fetched from a URL: lower-case hexadecimal SHA-1
  // of the URL's bytes.
  static std::string CRLNameFromURL(std::string_view url);
  // The list for one distribution point: the first "http" name is looked up
  // (by CRLNameFromURL) in the process-wide CRL cache and in `storage`, the
  // later next update winning (the storage's on a tie); with `update`, or when
  // none is found, and `allowLoadCRLByHttp`, it is downloaded (TScCRL::DownloadCRL
  // through `fetch`, the caller's HTTP client with its proxy settings; empty: the
  // installed one). The download replaces the cache's list of that name and, when
  // a writable `storage` held one, the storage's too. Download and parse errors
  // pass out, and so does a storage's refusal to write the list (which then is
  // in the cache all the same). Without an answer the callback, when assigned, is asked. Null when
  // nothing was found. The result shares the list with the cache or the storage,
  // so another thread that updates them cannot free it while it is checked; a
  // list from the callback stays the callback's (the result does not own it).
  static std::shared_ptr<TScCRL> ObtainCRL(const TScCertificate& sender, TScStorage* storage,
                                           bool allowLoadCRLByHttp, const TScCRL::TDownloader& fetch,
                                           const TScObtainCRLEvent& onObtainCRL,
                                           const TScGeneralNames& distributionPointName, bool update);
  // The same with a plain pointer in `crl`, for callers on one thread: it is
  // good only until the next update of the cache or the storage.
  static void ObtainCRL(const TScCertificate& sender, TScStorage* storage, bool allowLoadCRLByHttp,
                        const TScCRL::TDownloader& fetch, const TScObtainCRLEvent& onObtainCRL,
                        const TScGeneralNames& distributionPointName, bool update, TScCRL*& crl) {
    crl = ObtainCRL(sender, storage, allowLoadCRLByHttp, fetch, onObtainCRL, distributionPointName, update).get();
  }
  static void ObtainCRL(const TScCertificate& sender, TScStorage* storage, bool allowLoadCRLByHttp,
                        const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& distributionPointName,
                        bool update, TScCRL*& crl) {
    ObtainCRL(sender, storage, allowLoadCRLByHttp, TScCRL::TDownloader(), onObtainCRL, distributionPointName, update,
              crl);
  }

 protected:
  std::unique_ptr<TScStorageItem> CreateItem() const override { return std::make_unique<TScCRL>(); }
};

// A password as it is kept: never the password itself, only a salted
// PBKDF2-HMAC-SHA256 (RFC 8018) verifier.
struct TScPasswordVerifier {
  TBytes Salt;           // 16 random bytes
  uint32_t Iterations = 0;
  TBytes Hash;           // 32 derived bytes
  bool Empty() const noexcept { return Hash.empty(); }
  bool operator==(const TScPasswordVerifier&) const = default;
};

// PBKDF2 with HMAC-SHA-256 (RFC 8018 5.2). EScError seInvalidInputArgs for no
// iterations or a length of 0.
TBytes ScPBKDF2SHA256(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations, size_t length);

// The iteration count of new password verifiers.
inline constexpr uint32_t ScUserPasswordIterations = 100000;

// A user of server-side components: a name with a password verifier, a public
// key, a home path, a domain and free data.
class TScUser : public TScStorageItem {
 public:
  TScUser();
  // A user of a storage list (see TScStorageItem).
  explicit TScUser(TScStorageList* list);
  ~TScUser() override;

  const char* ClassName() const noexcept override { return "TScUser"; }
  TScStorageItemClass GetItemClass() const noexcept override { return icUser; }
  std::unique_ptr<TScPersistent> Clone() const override;
  // Source must be a TScUser (else EScError seInvalidObjectClass).
  void AssignData(const TScPersistent* source) override;
  void FreeData() override;
  // Same name-independent data: verifier, key (public parts), home path, domain, free data.
  bool Equals(const TScPersistent* item) const override;

  // Each setter makes the user ready (loading it first when it is in a list)
  // and saves it to its storage.
  // Keeps only a new salted verifier of `password` (iterations 0: the default count).
  void SetPassword(std::string_view password, uint32_t iterations = 0);
  void ClearPassword();
  bool HasPassword() const;
  // Whether `password` fits the verifier (compared in constant time); false without one.
  bool CheckPassword(std::string_view password) const;
  TScPasswordVerifier GetPasswordVerifier() const;
  void SetPasswordVerifier(const TScPasswordVerifier& verifier);

  // The user's public key, owned by the user; changing it saves the user.
  TScKey& GetKey();
  bool HasKey() const;
  std::string GetHomePath() const;
  void SetHomePath(const std::string& value);
  std::string GetDomain() const;
  void SetDomain(const std::string& value);
  std::string GetExtData() const;
  void SetExtData(const std::string& value);

 protected:
  void KeyDestroyed(const TScKey* key) noexcept override;
  void KeySaved(TScKey* key) override;

 private:
  void BeginChange();

  TScPasswordVerifier FPassword;
  std::unique_ptr<TScKey> FKey;
  std::string FHomePath;
  std::string FDomain;
  std::string FExtData;
};

class TScUserList : public TScStorageList {
 public:
  using TScStorageList::TScStorageList;
  TScStorageItemClass GetItemClass() const noexcept override { return icUser; }
  const char* GetItemClassName() const noexcept override { return "TScUser"; }
  const char* GetFileExtension() const noexcept override { return "usr"; }
  // EScError seInvalidInputArgs when out of range.
  TScUser* GetUser(size_t index) const { return static_cast<TScUser*>(GetItem(index)); }
  TScUser* FindUser(std::string_view name) const { return static_cast<TScUser*>(FindItem(name)); }
  std::shared_ptr<TScUser> FindUserShared(std::string_view name) const {
    return std::static_pointer_cast<TScUser>(FindItemShared(name));
  }

 protected:
  std::unique_ptr<TScStorageItem> CreateItem() const override { return std::make_unique<TScUser>(); }
};

// Who asks to be let in, for the user checks of server-side components.
struct TScClientInfo {
  std::string User;
  std::string Host;
};
using TScCheckUserPass =
    std::function<void(TScStorage& sender, const TScClientInfo& client, const std::string& password, bool& accept)>;
using TScCheckUserKey =
    std::function<void(TScStorage& sender, const TScClientInfo& client, TScKey& key, bool& accept)>;

// A named collection of keys, users, certificates and revocation lists kept on
// some medium. A storage lists the names of a kind when its list is first
// asked for and loads each item when it is first used. A concrete storage
// overrides the protected hooks; the lists and items call them through the
// storage's lock, and every write is refused on a read-only storage.
class TScStorage {
 public:
  TScStorage();
  virtual ~TScStorage();
  TScStorage(const TScStorage&) = delete;
  TScStorage& operator=(const TScStorage&) = delete;

  // Created and listed on first use; the same list until Invalidate. When the
  // medium cannot be listed the error passes through and no list is kept, so the
  // next call tries again.
  TScKeyList& GetKeys();
  TScUserList& GetUsers();
  TScCertificateList& GetCertificates();
  // Created and listed on first use, then kept for the storage's life.
  TScCRLList& GetCRLs();
  // Drops the key, user and certificate lists and every item object in them.
  virtual void Invalidate();

  bool GetReadOnly() const;
  // A change invalidates the lists.
  void SetReadOnly(bool value);
  // Whether users are saved with their password verifiers (default true);
  // without, a saved user has no password.
  bool GetStoreUserPassword() const;
  void SetStoreUserPassword(bool value);

  // User checks for server-side components: the user of that name must exist
  // and fit the password (or have a key with the same public part); then the
  // event, when assigned, has the last word.
  TScCheckUserPass OnCheckUserPass;
  TScCheckUserKey OnCheckUserKey;
  bool CheckUserPass(const TScClientInfo& client, const std::string& password);
  bool CheckUserKey(const TScClientInfo& client, TScKey& key);

  // Adds a copy of `certificate` to the medium under `name` (EScError
  // seChangingReadOnlyStorage when read-only, seObjNameMissing for an empty
  // name, seDuplicateObjName for a name in use).
  void AddCertificate(const std::string& name, const TScCertificate& certificate);

  // EScError seChangingReadOnlyStorage when read-only.
  void CheckWritable() const;

  // Deletes every item of the medium (EScError seChangingReadOnlyStorage when
  // read-only) and drops the lists. The base has no medium to clear.
  virtual void ClearStorage();
  // Writes what the medium holds back; the base only refuses a read-only storage.
  virtual void Flush();

 protected:
  // The medium's hooks. The base versions raise EScError seNotOverriddenMethod,
  // except GetNames, which answers the older certificate hook for certificates
  // and nothing for the other kinds, and SaveItem, which hands certificates to
  // the older certificate hook.
  //
  // Fill the item from the medium; leave it not ready when the medium has no
  // data under its name.
  virtual void LoadItem(TScStorageItem& item);
  // Write the item under its name (replacing what the name held).
  virtual void SaveItem(TScStorageItem& item);
  virtual void DeleteItem(TScStorageItem& item);
  // Give the item's data a new name; `loaded` tells whether the item holds its data.
  virtual void RenameItem(TScStorageItem& item, const std::string& newName, bool loaded);
  // The names of the kind in the medium's order, each with an item object when
  // the medium makes them while listing (null otherwise).
  virtual void GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names);

  // Older hooks of storages that only list and add certificates.
  virtual void GetCertificateEntries(std::vector<TScStorageEntry>& entries);
  virtual void SaveCertificate(const std::string& name, const TScCertificate& certificate);

  mutable std::recursive_mutex FLock;

 private:
  friend class TScStorageList;
  friend class TScStorageItem;
  // The hooks under the storage's lock; writes after the read-only check.
  void ItemLoad(TScStorageItem& item);
  void ItemSave(TScStorageItem& item);
  void ItemDelete(TScStorageItem& item);
  void ItemRename(TScStorageItem& item, const std::string& newName, bool loaded);
  void ListNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names);
  template <typename TList>
  TList& GetList(std::unique_ptr<TList>& slot);

  std::unique_ptr<TScKeyList> FKeys;
  std::unique_ptr<TScUserList> FUsers;
  std::unique_ptr<TScCertificateList> FCertificates;
  std::unique_ptr<TScCRLList> FCRLs;
  bool FReadOnly = false;
  bool FStoreUserPassword = true;
};

// The process-wide CRL cache: an in-memory storage made on first use and kept
// until the process ends.
TScStorage& ScCRLCache();

// A storage that only lives in memory (the CRL cache, tests, and a place to
// gather items before they go elsewhere). It keeps a copy of every saved item
// and hands out fresh objects that load from those copies on first use.
class TScMemoryStorage : public TScStorage {
 public:
  void ClearStorage() override;

 protected:
  void LoadItem(TScStorageItem& item) override;
  void SaveItem(TScStorageItem& item) override;
  void DeleteItem(TScStorageItem& item) override;
  void RenameItem(TScStorageItem& item, const std::string& newName, bool loaded) override;
  void GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) override;

 private:
  std::vector<TScStorageEntry>& Kind(TScStorageItemClass itemClass);
  std::vector<TScStorageEntry> FData[4];
};

}  // namespace lorimand
