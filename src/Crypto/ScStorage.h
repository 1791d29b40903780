#pragma once

// Storages: named collections of certificates kept on some medium, listed
// lazily and cached until invalidated. The certificate list keeps the medium's
// order and looks items up by name (letter case ignored) and by subject.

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

// One named certificate of a list; the list owns the object.
struct TScStorageEntry {
  std::string Name;
  std::unique_ptr<TScCertificate> Certificate;
};

class TScCertificateList {
 public:
  explicit TScCertificateList(TScStorage* storage) : FStorage(storage) {}
  TScCertificateList(const TScCertificateList&) = delete;
  TScCertificateList& operator=(const TScCertificateList&) = delete;

  size_t GetCount() const;
  // EScError seInvalidInputArgs when out of range.
  TScCertificate* GetCertificate(size_t index) const;
  const std::string& GetName(size_t index) const;
  // First entry whose name equals `name` ignoring ASCII letter case; null when none.
  TScCertificate* FindCertificate(std::string_view name) const;
  // Every certificate whose subject name has the same DER encoding as `subject`,
  // in list order.
  std::vector<TScCertificate*> FindCertificatesBySubject(const TScDistinguishedName& subject) const;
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

  // Fills the list from the storage (runs once when the storage creates it).
  void Refresh();

 private:
  TScStorage* FStorage;
  mutable std::recursive_mutex FLock;
  std::vector<TScStorageEntry> FItems;
};

// One named revocation list of a list; the list owns the object.
struct TScCRLEntry {
  std::string Name;
  std::unique_ptr<TScCRL> CRL;
};

// The revocation lists of a storage. They live in memory for every storage of
// this program (the CRL cache included).
class TScCRLList {
 public:
  explicit TScCRLList(TScStorage* storage) : FStorage(storage) {}
  TScCRLList(const TScCRLList&) = delete;
  TScCRLList& operator=(const TScCRLList&) = delete;

  size_t GetCount() const;
  // EScError seInvalidInputArgs when out of range.
  TScCRL* GetCRL(size_t index) const;
  const std::string& GetName(size_t index) const;
  // First entry whose name equals `name` ignoring ASCII letter case; null when none.
  TScCRL* FindCRL(std::string_view name) const;
  // Takes a ready list under `name`: EScError seChangingReadOnlyStorage for a
  // read-only storage, seObjNameMissing for an empty name with a storage,
  // seDuplicateObjName when the name is taken, seCRLNotReady for a list without data.
  TScCRL* Add(const std::string& name, std::unique_ptr<TScCRL> crl);
  // Removes and frees the entry of that name, if any (read-only check as Add).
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
  // pass out. Without an answer the callback, when assigned, is asked. `crl` stays
  // null when nothing was found; it belongs to the cache, the storage or the callback.
  static void ObtainCRL(const TScCertificate& sender, TScStorage* storage, bool allowLoadCRLByHttp,
                        const TScCRL::TDownloader& fetch, const TScObtainCRLEvent& onObtainCRL,
                        const TScGeneralNames& distributionPointName, bool update, TScCRL*& crl);
  static void ObtainCRL(const TScCertificate& sender, TScStorage* storage, bool allowLoadCRLByHttp,
                        const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& distributionPointName,
                        bool update, TScCRL*& crl) {
    ObtainCRL(sender, storage, allowLoadCRLByHttp, TScCRL::TDownloader(), onObtainCRL, distributionPointName, update,
              crl);
  }

 private:
  TScStorage* FStorage;
  mutable std::recursive_mutex FLock;
  std::vector<TScCRLEntry> FItems;
};

class TScStorage {
 public:
  TScStorage() = default;
  virtual ~TScStorage() = default;
  TScStorage(const TScStorage&) = delete;
  TScStorage& operator=(const TScStorage&) = delete;

  // Created and listed on first use; the same list until Invalidate. When the
  // medium cannot be listed the error passes through and no list is kept, so the
  // next call tries again.
  TScCertificateList& GetCertificates();
  // The revocation lists: created on first use, kept for the storage's life.
  TScCRLList& GetCRLs();
  // Drops the certificate list and every certificate object in it.
  virtual void Invalidate();

  bool GetReadOnly() const;
  // A change invalidates the lists.
  void SetReadOnly(bool value);

  // Adds a copy of `certificate` to the medium under `name` (EScError
  // seChangingReadOnlyStorage when read-only, seObjNameMissing for an empty name).
  void AddCertificate(const std::string& name, const TScCertificate& certificate);

 protected:
  // The certificates of the medium, in its order.
  virtual void GetCertificateEntries(std::vector<TScStorageEntry>& entries) = 0;
  virtual void SaveCertificate(const std::string& name, const TScCertificate& certificate) = 0;
  // EScError seChangingReadOnlyStorage when read-only.
  void CheckWritable() const;

  mutable std::recursive_mutex FLock;

 private:
  friend class TScCertificateList;
  friend class TScCRLList;
  std::unique_ptr<TScCertificateList> FCertificates;
  std::unique_ptr<TScCRLList> FCRLs;
  bool FReadOnly = false;
};

// The process-wide CRL cache: an in-memory storage made on first use and kept
// until the process ends.
TScStorage& ScCRLCache();

// A storage that only lives in memory (used for the CRL cache and in tests).
class TScMemoryStorage : public TScStorage {
 protected:
  void GetCertificateEntries(std::vector<TScStorageEntry>& entries) override;
  void SaveCertificate(const std::string& name, const TScCertificate& certificate) override;

 private:
  std::vector<std::pair<std::string, TBytes>> FData;
};

}  // namespace lorimand
