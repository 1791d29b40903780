#pragma once

// Asymmetric keys: DSA, RSA and elliptic-curve keys (named and explicit curves over
// prime and binary fields, X25519 and Ed25519), their import from DER structures,
// SubjectPublicKeyInfo pieces and CryptoAPI key blobs, signatures and RSA encryption.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <istream>
#include <ostream>
#include <string>

#include "Crypto/ScASN1.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScBigInteger.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScOId.h"
#include "Crypto/ScTypes.h"

namespace lorimand {

class IScRandom;

// The format argument of TScKey::ImportFrom.
enum TScKeyDataFormat : uint8_t {
  kdfDER = 0,
  kdfKeyFile = 1,
  kdfCryptoAPIBlob = 3,
};

// Limits on key material read from outside, checked before any arithmetic.
constexpr int32_t ScMaxRSAModulusBits = 16384;
constexpr int32_t ScMaxRSAExponentBits = 64;
constexpr int32_t ScMaxDSAPrimeBits = 8192;
constexpr int32_t ScMaxDSAOrderBits = 512;
constexpr int32_t ScMaxExplicitPrimeBits = 521;
constexpr int32_t ScMaxBinaryFieldDegree = 571;

// The RSA parts handed to TScKeyUtils::SetRSAData; null members stay absent.
struct TScRSAParts {
  std::unique_ptr<TBigInteger> D, P, Q, U, DP, DQ, E, N;
};

// ---------------------------------------------------------------------------
// Storage items and storage lists: the named things a storage keeps (keys,
// certificates, revocation lists, users) and the per-kind lists that hold
// them. A list names every item of its kind on the medium and makes (and
// loads) an item object only when it is first asked for.

class TScStorage;
class TScStorageList;

// The kinds of storage item; a storage lists and loads by kind.
enum TScStorageItemClass : uint8_t { icKey, icCertificate, icCRL, icUser };

class TScStorageItem : public TScPersistent {
 public:
  TScStorageItem();
  // An item made with a list is appended to it with an empty name and owned by
  // it from then on: make it with new and never delete it yourself.
  explicit TScStorageItem(TScStorageList* list);
  ~TScStorageItem() override;
  TScStorageItem(const TScStorageItem&) = delete;
  TScStorageItem& operator=(const TScStorageItem&) = delete;

  virtual TScStorageItemClass GetItemClass() const noexcept = 0;

  // Source of this item's own class: not ready, AssignData, then saved to the
  // storage; anything else raises EScError seAssignError.
  void Assign(const TScPersistent* source) override;
  // Copies another item's data (each kind its own; the base copies nothing).
  virtual void AssignData(const TScPersistent* source);
  // Frees the item's data (each kind its own).
  virtual void FreeData() {}
  // The base: whether item is of this item's class.
  virtual bool Equals(const TScPersistent* item) const;

  std::string GetName() const;
  // In a list the list renames the item first (EScError seObjNameMissing,
  // seDuplicateObjName, or the medium's error, and then the name stays).
  void SetName(const std::string& value);
  TScStorageList* GetStorageList() const;
  // Null detaches the item from its list (the list keeps the name, and whoever
  // held the item owns it now); another list adds it there (Add with the
  // duplicate check) and owns it from then on, leaving an equal copy in the
  // old list.
  virtual void SetStorageList(TScStorageList* list);
  // Saves the item when it is ready, in a list and named.
  virtual void SaveToStorage();

  bool Ready() const noexcept { return FReady; }
  bool GetReady() const noexcept { return FReady; }
  // True on an item that is not ready loads it from its storage (EScError
  // seStorageNoSet when it has no list or its storage has no data for it);
  // false frees its data.
  void SetReady(bool value);
  // SetReady(true), then EScError seObjNotReady ("<class> is not ready") when
  // still not ready.
  void CheckReady() const;

  // The kind's name for people: the class name without "TSc".
  std::string DisplayName() const;

 protected:
  friend class TScStorageList;
  friend class TScStorage;
  friend class TScKey;
  // Detaches under the locks without the checks of a kind (used on destruction).
  void DetachFromList() noexcept;
  // Told by a key this item depends on when the key is destroyed.
  virtual void KeyDestroyed(const class TScKey* /*key*/) noexcept {}
  // Told by a key this item depends on when the key was saved.
  virtual void KeySaved(class TScKey* /*key*/) {}

  mutable std::recursive_mutex FLock;
  // Written under FLock; read without it by Ready() and the quick checks.
  std::atomic<bool> FReady{false};
  std::string FName;
  TScStorageList* FStorageList = nullptr;
};

// One entry of a storage list or of a medium's listing: the item's name and
// the item object, or null while it is not loaded.
struct TScStorageEntry {
  std::string Name;
  std::unique_ptr<TScStorageItem> Item;
};

// One entry of a storage list: the item's name and the item object, or null
// while it is not loaded. The list shares the object with everyone who looked
// it up through a shared look-up (GetItemShared, FindItemShared and the
// kinds' ...Shared forms), so an update of the list never frees an object
// that another thread still uses.
struct TScStorageListEntry {
  std::string Name;
  std::shared_ptr<TScStorageItem> Item;
};

class TScStorageList {
 public:
  explicit TScStorageList(TScStorage* storage);
  // Frees every loaded item object; the medium is not touched.
  virtual ~TScStorageList();
  TScStorageList(const TScStorageList&) = delete;
  TScStorageList& operator=(const TScStorageList&) = delete;

  virtual TScStorageItemClass GetItemClass() const noexcept = 0;
  virtual const char* GetItemClassName() const noexcept = 0;
  // A short tag of the item kind ("key", "crt", "crl", "usr").
  virtual const char* GetFileExtension() const noexcept = 0;
  // Asks the storage to flush; nothing without a storage.
  virtual void Flush();

  TScStorage* GetStorage() const noexcept { return FStorage; }
  size_t GetCount() const;
  // The item of an entry, made and loaded from the storage on first use.
  // EScError seInvalidInputArgs when out of range.
  TScStorageItem* GetItem(size_t index) const;
  // EScError seInvalidInputArgs when out of range.
  std::string GetName(size_t index) const;
  // The first entry whose name equals `name` ignoring ASCII letter case; null when none.
  TScStorageItem* FindItem(std::string_view name) const;
  // GetItem and FindItem with a share of the item: it stays alive for the
  // holder when another thread removes, replaces or re-lists the entry or the
  // storage drops the list (it is then an item of no list). The raw pointers
  // of GetItem and FindItem are good only while the entry lasts. An item
  // looked up shared must not be taken out by pointer (Remove(item), a
  // detaching SetStorageList) by a caller who then deletes it.
  std::shared_ptr<TScStorageItem> GetItemShared(size_t index) const;
  std::shared_ptr<TScStorageItem> FindItemShared(std::string_view name) const;
  // The entry that holds this object, or -1.
  int32_t IndexOf(const TScStorageItem* item) const;
  // Adds a ready item under its name and saves it to the storage; the list then
  // owns it. Errors: seInvalidObjectClass, seObjNameMissing (empty name in a
  // list with a storage), seDuplicateObjName (with checkName), seStorageNoSet
  // (not ready), seChangingReadOnlyStorage, the medium's own. On an error the
  // list does not take the item. An item of another list moves here and leaves
  // an equal copy behind.
  void Add(TScStorageItem* item, bool checkName = true);
  template <typename T>
  T* Add(std::unique_ptr<T> item, bool checkName = true) {
    Add(static_cast<TScStorageItem*>(item.get()), checkName);
    return item.release();
  }
  // Deletes the item from the medium and its entry from the list; the caller
  // owns the object afterwards. An item of no entry only loses its list.
  void Remove(TScStorageItem* item);
  // Removes and frees every item: this deletes them all from the medium.
  void Clear();
  // EScError seInvalidInputArgs for null, seObjNameMissing, seDuplicateObjName.
  void Rename(TScStorageItem* item, const std::string& newName);
  // Lists the medium again; every loaded object is freed.
  void Refresh();

 protected:
  bool IsItemClass(const TScStorageItem& item) const noexcept { return item.GetItemClass() == GetItemClass(); }
  // A new, free-standing item of the list's kind.
  virtual std::unique_ptr<TScStorageItem> CreateItem() const = 0;
  // EScError seObjNameMissing for an empty name in a list with a storage;
  // seDuplicateObjName for a name another entry (not `self`) has.
  void CheckName(const std::string& name, bool checkDuplicate, const TScStorageItem* self) const;

  // Deletes the item of an entry from the medium (an error there keeps the
  // entry) and drops the entry; the object lives on with its other shares.
  void DropEntry(size_t index);
  // DropEntry for an entry whose object may not be made yet: the medium deletes
  // by the item, so the object is made first; one that does not load is
  // deleted by its name all the same.
  void DeleteEntry(size_t index);
  // Puts a ready, named item of the list's kind in place of every entry of its
  // name (letter case ignored) in one step under the list's lock, so no other
  // thread sees the name missing or twice. The item is written first: a failed
  // write passes out and leaves the old entries and their data as they were.
  // Then the old entries leave the list; the medium's data of one is deleted
  // only when it is not the new item's (a medium that ignores letter case holds
  // "a" and "A" as one). An old entry whose data cannot be deleted stays, and
  // that error passes out once the item has its entry. Holders of the old
  // items keep them.
  std::shared_ptr<TScStorageItem> ReplaceEntries(std::unique_ptr<TScStorageItem> item);
  // The list's share of an item it takes over from a caller who owned it.
  static std::shared_ptr<TScStorageItem> TakeOwnership(TScStorageItem* item);
  // Drops the list's share of an entry's item and hands the object to the
  // caller, who owns it from then on (the other holders keep a pointer that is
  // good only as long as the caller keeps the object).
  static TScStorageItem* ReleaseOwnership(std::shared_ptr<TScStorageItem>& item);

  TScStorage* FStorage;
  mutable std::recursive_mutex FLock;
  mutable std::vector<TScStorageListEntry> FItems;

 private:
  friend class TScStorageItem;
  // Writes the item to the medium under `name`, which it keeps only when the
  // write succeeds (the caller holds the list's and the item's locks).
  void SaveUnderName(TScStorageItem& item, const std::string& name);
  // Makes the object of an entry (and loads it) when missing.
  std::shared_ptr<TScStorageItem> ItemAt(size_t index) const;
};

// Text routines of the storage items' readers and writers.
// Writes data in lines of lineLength characters, each followed by a line feed;
// with continuation every full line holds lineLength - 1 characters and a backslash.
void WriteWrappedLines(std::ostream& stream, std::string_view data, int32_t lineLength, bool continuation);

class TScKey : public TScStorageItem {
 public:
  TScKey();
  // A key of a storage list (see TScStorageItem).
  explicit TScKey(TScStorageList* list);
  ~TScKey() override;
  TScKey(const TScKey&) = delete;
  TScKey& operator=(const TScKey&) = delete;

  // TScPersistent: a deep copy of the key material (not of the PSS/OAEP parameters).
  std::unique_ptr<TScPersistent> Clone() const override;
  const char* ClassName() const noexcept override { return "TScKey"; }
  TScStorageItemClass GetItemClass() const noexcept override { return icKey; }

  // Source must be a TScKey (else EScError seInvalidObjectClass); copies its material and readiness.
  void AssignData(const TScPersistent* source) override;
  // Frees the key material under the lock; the algorithm and curve name stay.
  void FreeData() override;
  // False for anything that is not a key; both keys are made ready first
  // (EScError seStorageNoSet for a free-standing key that is not ready). The
  // public parts must match, and the private parts too when both have one.
  bool Equals(const TScPersistent* item) const override;

  // EScError seCertStorageCannotBeChanged when a certificate depends on the key
  // and the list changes; the key then stays where it was.
  void SetStorageList(TScStorageList* list) override;
  // Saves the key, then tells its dependents: a user saves itself, a
  // certificate checks the change (only its own private key is accepted).
  void SaveToStorage() override;
  // Registers a certificate or user that refers to this key (other objects are
  // ignored); dependents must unregister before they go.
  void AddDependent(TScStorageItem* item);
  void RemoveDependent(TScStorageItem* item) noexcept;
  size_t GetDependentCount() const;

  TScKeyAlgorithm GetAlgorithm() const { return FAlgorithm; }
  int32_t GetKeySize() const;   // bytes
  int32_t GetBitCount() const;  // bits; the figure the program grades
  bool GetIsPrivate() const;
  // Ready once an import or generation under way on another thread has ended (it
  // holds the key's lock meanwhile).
  bool ReadyAfterImport() const;

  // A new key pair on a named curve. An empty source means the process-wide generator.
  void GenerateEC(TScECName name, const TScRandomSource& random = TScRandomSource());

  // ---- import
  void ImportFrom(std::span<const uint8_t> data, TScKeyDataFormat format, TScKeyAlgorithm algorithm,
                  bool publicOnly);
  void ImportFromDER(std::span<const uint8_t> data, TScKeyAlgorithm algorithm, bool publicOnly);
  // The public key of a certificate: the algorithm OID, the DER of its parameters (empty when
  // absent) and the SubjectPublicKey bit string content, dispatched by the OID (RSA, DSA, EC,
  // X25519, Ed25519); another OID raises EScError seInvalidPublicKeyAlgorithm.
  void ImportPublicKeyInfo(std::string_view algorithmOid, std::span<const uint8_t> parameters,
                           std::span<const uint8_t> subjectPublicKey);
  // The same from a whole DER SubjectPublicKeyInfo (EScError seBrokenKey when it does not parse).
  void ImportSubjectPublicKeyInfo(std::span<const uint8_t> spki);
  // Y: the SubjectPublicKey bit string content; parameters: the DER of Dss-Parms.
  void ImportDSAPublicKeyInfo(std::span<const uint8_t> y, std::span<const uint8_t> parameters);
  // Point: the SubjectPublicKey bit string content; parameters: the DER of ECParameters.
  void ImportECPublicKeyInfo(std::span<const uint8_t> point, std::span<const uint8_t> parameters);
  void ImportCurve25519PublicKey(std::span<const uint8_t> point, bool edwards);
  // Sets the curve from the DER of ECParameters (named or explicit domain).
  void ImportECParameters(std::span<const uint8_t> parameters);
  void SetCurve25519Parameters(std::span<const uint8_t> parameters, bool edwards);
  std::vector<uint8_t> GetCurve25519Parameters() const;
  void ImportECPrivateKey(std::span<const uint8_t> data, std::span<const uint8_t> parameters);
  void ImportCurve25519PrivateKey(std::span<const uint8_t> data, bool edwards);
  void ImportFromCryptoAPIBlob(std::span<const uint8_t> data);
  // A CryptoAPI PUBLICKEYBLOB or PRIVATEKEYBLOB of a DSA or RSA key.
  std::vector<uint8_t> ExportTo() const;

  // ---- signatures and RSA encryption
  std::vector<uint8_t> Sign(std::span<const uint8_t> data, TScHashType hash, TScPaddingMode padding);
  std::vector<uint8_t> SignHash(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding);
  bool VerifySign(std::span<const uint8_t> data, std::span<const uint8_t> signature, TScHashType hash,
                  TScPaddingMode padding);
  bool VerifyHashSign(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                      TScPaddingMode padding);
  std::vector<uint8_t> Encrypt(std::span<const uint8_t> data, TScPaddingMode padding);
  std::vector<uint8_t> Decrypt(std::span<const uint8_t> data, TScPaddingMode padding);

  // RSA-PSS (mask hash, salt length) and RSA-OAEP (hash, mask hash) parameters.
  TScPSSParams& PSSParams() { return *FPSSParams; }
  TScOAEPParams& OAEPParams() { return *FOAEPParams; }

  // ---- read access to the material (null when absent)
  const TBigInteger* DSA_P() const { return FDSA_P.get(); }
  const TBigInteger* DSA_Q() const { return FDSA_Q.get(); }
  const TBigInteger* DSA_G() const { return FDSA_G.get(); }
  const TBigInteger* DSA_Y() const { return FDSA_Y.get(); }
  const TBigInteger* DSA_X() const { return FDSA_X.get(); }
  const TBigInteger* RSA_N() const { return FRSA_N.get(); }
  const TBigInteger* RSA_E() const { return FRSA_E.get(); }
  const TBigInteger* RSA_D() const { return FRSA_D.get(); }
  const TBigInteger* RSA_P() const { return FRSA_P.get(); }
  const TBigInteger* RSA_Q() const { return FRSA_Q.get(); }
  const TBigInteger* RSA_U() const { return FRSA_U.get(); }
  const TBigInteger* RSA_DP() const { return FRSA_DP.get(); }
  const TBigInteger* RSA_DQ() const { return FRSA_DQ.get(); }
  TScECName GetECName() const { return FECName; }
  const TScCustomECCryptography* ECCryptography() const { return FECCryptography.get(); }
  const TScCustomECPoint* PublicPoint() const { return FPublicPoint.get(); }
  // The encoded public point (uncompressed for prime and binary curves, 32 bytes for Curve25519).
  std::vector<uint8_t> EncodedPublicPoint() const;

 private:
  friend class TScKeyUtils;
  friend class TScKeyFile;
  using TLock = std::lock_guard<std::recursive_mutex>;
  void FreeDataLocked();
  void ImportDERData(std::span<const uint8_t> data, TScKeyAlgorithm algorithm, bool publicOnly);
  void ImportBlobData(std::span<const uint8_t> data);
  void CompleteRSA();
  void CheckRSAPublicBounds() const;
  void CheckDSABounds() const;
  void SetCurveFromDomain(class TScLexemInfo* domain);
  std::vector<uint8_t> RSAPublic(std::span<const uint8_t> input) const;
  std::vector<uint8_t> RSAPrivate(std::span<const uint8_t> input) const;
  std::vector<uint8_t> RSASign(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding);
  bool RSAVerify(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                 TScPaddingMode padding) const;
  std::vector<uint8_t> DSASign(std::span<const uint8_t> digest) const;
  bool DSAVerify(std::span<const uint8_t> digest, std::span<const uint8_t> signature) const;
  std::vector<uint8_t> PSSEncode(std::span<const uint8_t> digest, TScHashType hash) const;
  bool PSSVerify(std::span<const uint8_t> digest, std::span<const uint8_t> em, TScHashType hash) const;

  std::vector<TScStorageItem*> FDependents;  // not owned
  TScKeyAlgorithm FAlgorithm = kaRSA;
  std::unique_ptr<TScPSSParams> FPSSParams;
  std::unique_ptr<TScOAEPParams> FOAEPParams;
  std::unique_ptr<TBigInteger> FDSA_X, FDSA_G, FDSA_P, FDSA_Q, FDSA_Y;
  std::unique_ptr<TBigInteger> FRSA_D, FRSA_P, FRSA_Q, FRSA_U, FRSA_DP, FRSA_DQ, FRSA_E, FRSA_N;
  // FRSA_N's Montgomery constants, built on the first public operation (under FLock).
  mutable std::shared_ptr<const TMontgomeryModulus> FRSA_NMont;
  TScECName FECName = TScECName::x25519;
  std::unique_ptr<TScCustomECCryptography> FECCryptography;
  std::unique_ptr<TScCustomECPoint> FPublicPoint;
  std::unique_ptr<TBigInteger> FPrivateKeyBI;        // prime and binary curves
  std::unique_ptr<T32BytesField> FPrivateKey25519;  // Curve25519 keys
};

class TScKeyUtils {
 public:
  TScKeyUtils() = delete;
  // Takes the parts (nothing is copied); the key becomes a ready RSA key.
  static void SetRSAData(TScKey& key, TScRSAParts parts);
  static void ImportKeyFrom(TScKey& key, std::span<const uint8_t> data, TScKeyDataFormat format,
                            TScKeyAlgorithm algorithm, bool publicOnly) {
    key.ImportFrom(data, format, algorithm, publicOnly);
  }
  static std::vector<uint8_t> ExportKeyTo(const TScKey& key) { return key.ExportTo(); }
};

// MGF1 of RFC 8017 (B.2.1).
std::vector<uint8_t> ScMGF1(std::span<const uint8_t> seed, int32_t length, TScHashType hash);
// The DER DigestInfo prefix of a hash for PKCS #1 v1.5 signatures (empty for htNone);
// EScError seInvalidHashAlgorithm for a hash without one.
std::vector<uint8_t> ScDigestInfoPrefix(TScHashType hash);

// ---------------------------------------------------------------------------
// Certificate status flags: the findings of a certificate or chain check.
// Value n is bit n of the 16-bit set; the empty set means valid. Scoped, as
// the monitor's own host states share some of these names.

enum class TScCertificateStatus : uint8_t {
  csValid,
  csOtherError,
  csExpired,
  csInsecureSignature,
  csForbiddenSignature,
  csInvalidPolicies,
  csUnknownCriticalExtension,
  csCRLNotFound,
  csCRLIsNotValid,
  csCertificateIsRevoked,
  csInvalidBasicConstraints,
  csInvalidKeyUsage,
  csIssuerNotEqualSubject,
  csInvalidSubjectName,
  csUntrustedRoot,
  csInvalidSignature,
};
inline constexpr int32_t ScCertificateStatusCount = 16;

class TScCertificateStatusSet {
 public:
  constexpr TScCertificateStatusSet() = default;
  constexpr TScCertificateStatusSet(std::initializer_list<TScCertificateStatus> values) {
    for (TScCertificateStatus v : values) Include(v);
  }
  static constexpr TScCertificateStatusSet FromBits(uint16_t bits) {
    TScCertificateStatusSet s;
    s.FBits = bits;
    return s;
  }
  constexpr uint16_t Bits() const noexcept { return FBits; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr bool Contains(TScCertificateStatus v) const noexcept { return (FBits & Bit(v)) != 0; }
  constexpr void Include(TScCertificateStatus v) noexcept { FBits = uint16_t(FBits | Bit(v)); }
  constexpr void Exclude(TScCertificateStatus v) noexcept { FBits = uint16_t(FBits & ~Bit(v)); }
  constexpr void Clear() noexcept { FBits = 0; }
  constexpr TScCertificateStatusSet operator|(TScCertificateStatusSet o) const noexcept {
    return FromBits(uint16_t(FBits | o.FBits));
  }
  constexpr TScCertificateStatusSet operator&(TScCertificateStatusSet o) const noexcept {
    return FromBits(uint16_t(FBits & o.FBits));
  }
  // Set difference.
  constexpr TScCertificateStatusSet operator-(TScCertificateStatusSet o) const noexcept {
    return FromBits(uint16_t(FBits & ~o.FBits));
  }
  constexpr bool operator==(const TScCertificateStatusSet&) const noexcept = default;

 private:
  static constexpr uint16_t Bit(TScCertificateStatus v) noexcept {
    return uint16_t(1u << (static_cast<uint8_t>(v) & 15u));
  }
  uint16_t FBits = 0;
};

// The error code that stands for a status flag when a rejected chain is
// raised (csOtherError 182 ... csCertificateIsRevoked 196); seSuccess for csValid.
TScErrorCode CertificateStatusToErrorCode(TScCertificateStatus status) noexcept;
// The flag's name ("csExpired"), for logs and tests.
const char* CertificateStatusName(TScCertificateStatus status) noexcept;
// The names of the set's members in value order, separated by ", "; "" when empty.
std::string CertificateStatusSetToString(TScCertificateStatusSet status);

class TScCertificate;
class TScCRL;

// Asks for the revocation list of one distribution point of `sender`: `update`
// false for the first request, true for a fresher list than the one returned
// before. The callback keeps ownership of the list it returns in `crl` (null
// when none could be obtained); exceptions it raises never leave the checks.
using TScObtainCRLEvent = std::function<void(const TScCertificate& sender,
                                             const TScGeneralNames& distributionPointName, bool update,
                                             TScCRL*& crl)>;
// The same request answered with a share of the list (TScCRLList::ObtainCRL):
// the checks hold it while they use the list, so another thread that replaces
// the list in its cache or storage meanwhile cannot free it under them.
using TScObtainSharedCRLEvent = std::function<void(const TScCertificate& sender,
                                                   const TScGeneralNames& distributionPointName, bool update,
                                                   std::shared_ptr<TScCRL>& crl)>;
// The share of a list that a TScObtainCRLEvent answered with: it points at the
// callback's list and owns nothing (the callback's side keeps the list alive).
// Null for null.
inline std::shared_ptr<TScCRL> ScUnownedCRLShare(TScCRL* crl) {
  return std::shared_ptr<TScCRL>(std::shared_ptr<TScCRL>(), crl);
}

// The signature of a certificate or revocation list: the octets of its parsed
// signature BIT STRING (RFC 5280 4.1.1.3, 5.1.1.3) into `signature`. Every
// signature algorithm gives whole octets, so a field that is no BIT STRING, or
// one that claims unused bits (X.690 8.6.2.2), holds no signature: false.
bool ReadSignatureBits(const TScLexemInfo& field, TBytes& signature);

// ---------------------------------------------------------------------------
// Certificates: one X.509 certificate held as its DER encoding, with its
// names, extensions, validity, serial number, signature algorithm and
// fingerprint built on demand.

enum TScCertificateEncoding : uint8_t { ceDER, cePEM };

// How many times a certificate of a storage list has dropped its content (a new DER
// form, a copy of another, freed data): the certificate lists' subject indexes are made
// again when it moves.
uint64_t ListedCertificateChanges() noexcept;

class TScCertificate : public TScStorageItem {
 public:
  TScCertificate();
  // A certificate of a storage list (see TScStorageItem).
  explicit TScCertificate(TScStorageList* list);
  ~TScCertificate() override;
  TScCertificate(const TScCertificate&) = delete;
  TScCertificate& operator=(const TScCertificate&) = delete;

  const char* ClassName() const noexcept override { return "TScCertificate"; }
  TScStorageItemClass GetItemClass() const noexcept override { return icCertificate; }
  // A free-standing copy with the same DER bytes.
  std::unique_ptr<TScPersistent> Clone() const override;

  // Replaces the content with a DER certificate. Bytes after the end of the
  // certificate's outer element are not part of it. Empty data or data that is
  // no certificate raise EScError seWrongCertContext; the certificate is then
  // not ready.
  void SetRawData(TByteSpan data);
  // The DER encoding of the certificate itself.
  const TBytes& GetRawData() const noexcept { return FRawData; }

  // DER or PEM from the stream's position; after a PEM block the stream stands
  // just after its end marker, so several certificates can be read in turn.
  // A certificate of a storage list is saved to its storage afterwards.
  void LoadFromStream(std::istream& stream);
  // The same from bytes; returns how many bytes were used.
  size_t LoadFromBytes(TByteSpan bytes);
  // EScError seCertificateNotReady when no certificate is loaded.
  void SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const;

  // Source must be a certificate (else EScError seInvalidObjectClass): its DER
  // bytes and readiness. The private key does not come along.
  void AssignData(const TScPersistent* source) override;
  void AssignData(const TScCertificate& source) { AssignData(static_cast<const TScPersistent*>(&source)); }
  // Drops the parsed form and every derived member.
  void FreeData() override;
  // Same DER bytes, and a private key on both or on neither.
  bool Equals(const TScPersistent* other) const override;

  // Signatures with the certificate's key (a private one to sign): the key's
  // operations after the certificate is made ready.
  std::vector<uint8_t> Sign(std::span<const uint8_t> data, TScHashType hash, TScPaddingMode padding);
  std::vector<uint8_t> SignHash(std::span<const uint8_t> digest, TScHashType hash, TScPaddingMode padding);
  bool VerifySign(std::span<const uint8_t> data, std::span<const uint8_t> signature, TScHashType hash,
                  TScPaddingMode padding);
  bool VerifyHashSign(std::span<const uint8_t> digest, std::span<const uint8_t> signature, TScHashType hash,
                      TScPaddingMode padding);
  // Run when the key changed (the key tells its certificate when it is saved):
  // the only change accepted is the private key of the certificate's own
  // public key; anything else raises EScError seCertKeyCannotBeChanged and the
  // key's previous material comes back.
  void KeyChanged();
  // The revocation reason found by the last revocation check: 255 for none,
  // else a TScCRLReason.
  uint8_t GetCRLReason() const noexcept { return FCRLReason; }
  void SetCRLReason(uint8_t value) const noexcept { FCRLReason = value; }

  TBytes GetFingerprintBytes(TScHashType hashType) const;
  // Lower-case hexadecimal pairs separated by ":".
  std::string GetFingerprint(TScHashType hashType) const;

  // Owned by the certificate; built on first use, published only complete.
  const TScDistinguishedName& GetIssuerName() const;
  const TScDistinguishedName& GetSubjectName() const;
  const TScExtensions& GetExtensions() const;
  const TScSignatureAlgorithmIdentifier& GetSignatureAlgorithm() const;

  std::string GetIssuer() const;
  std::string GetSubject() const;
  // Validity bounds in local time.
  TDateTime GetNotBefore() const;
  TDateTime GetNotAfter() const;
  // Validity bounds as encoded (UTC).
  TDateTime GetNotBeforeUtc() const;
  TDateTime GetNotAfterUtc() const;
  // Upper-case hexadecimal of the INTEGER content octets.
  std::string GetSerialNumber() const;

  // The subject public key algorithm OID, its parameters (complete DER, empty
  // when absent) and the key bytes (content of the bit string).
  std::string GetPublicKeyAlgorithm() const;
  TBytes GetPublicKeyParameters() const;
  TBytes GetPublicKeyBits() const;
  // DER of TBSCertificate and the signature bytes, for signature checks.
  TBytes GetTBSCertificate() const;
  TBytes GetSignatureValue() const;

  // The subject public key, owned by the certificate; an algorithm without an
  // import raises EScError seInvalidPublicKeyAlgorithm (again on every call).
  TScKey& GetKey() const;
  // Issuer equals subject and the signature verifies with the certificate's
  // own key; any error answers false. Cached.
  bool GetSelfSigned() const;
  // Whether issuer's key verifies this certificate's signature (RSA-PSS with
  // the parameters of the signature algorithm). Errors of the key pass on.
  bool VerifySignedBy(const TScCertificate& issuer) const;
  // Whether this certificate's key verifies `signature` over `data` under
  // `algorithm` (its hash, padding and RSA-PSS parameters): the one check of a
  // certificate's and a revocation list's signature. Errors of the key pass on.
  bool VerifyIssuedSignature(TByteSpan data, TByteSpan signature,
                             const TScSignatureAlgorithmIdentifier& algorithm) const;

  // The value of the subject's or issuer's naming attribute (common name,
  // else unit, organization, e-mail address, else the first attribute).
  static std::string GetDisplayName(const TScDistinguishedName& name);

  // Checks this certificate against its issuer (null for the last one of a
  // chain) and adds the findings to `status`: validity, issuer name, the
  // issuer's basic constraints, key usage and policies, the issuer's
  // signature, weak signature algorithms, revocation (only with a callback)
  // and unknown critical extensions. A self-signed certificate without an
  // issuer removes csUntrustedRoot. Errors of a computation it needs (an
  // undecodable key, an unknown signature algorithm) pass on.
  void Verify(const TScObtainCRLEvent& onObtainCRL, const TScCertificate* issuer,
              TScCertificateStatusSet& status) const;
  void Verify(const TScObtainSharedCRLEvent& onObtainCRL, const TScCertificate* issuer,
              TScCertificateStatusSet& status) const;
  // The key identifier of the subject key identifier extension, "" when none
  // (lower-case hexadecimal).
  std::string GetSubjectKeyIdentifier() const;
  // The key identifier of the authority key identifier extension, "" when none.
  std::string GetAuthorityKeyIdentifier() const;

 private:
  void KeySaved(TScKey* /*key*/) override { KeyChanged(); }
  TScLexemInfo* Field(std::string_view name) const;

  std::unique_ptr<TScASN1Compiler> FASN1;
  TBytes FRawData;
  mutable std::atomic<uint8_t> FCRLReason{255};
  mutable std::unique_ptr<TScKey> FKeySnapshot;
  mutable std::unique_ptr<TScDistinguishedName> FIssuerName;
  mutable std::unique_ptr<TScDistinguishedName> FSubjectName;
  mutable std::unique_ptr<TScExtensions> FExtensions;
  mutable std::unique_ptr<TScSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  mutable std::unique_ptr<TScKey> FKey;
  // Keys GetKey replaced because they were left not ready: another thread may still
  // hold one (GetKey hands out a reference), so they live as long as the certificate.
  mutable std::vector<std::unique_ptr<TScKey>> FReplacedKeys;
  mutable int FSelfSigned = -1;
};

// ---------------------------------------------------------------------------
// Chain verification.

class TScCertificateChain {
 public:
  TScCertificateChain() = delete;
  // Status := {csUntrustedRoot}; then every certificate is verified against
  // the next one, and the last one without an issuer (which clears
  // csUntrustedRoot when it is self-signed). The chain runs from the subject
  // certificate to the trust anchor; an empty chain leaves {csUntrustedRoot}.
  // Null entries raise EScError seInvalidInputArgs.
  // afterEach, when set, runs after each certificate is verified (a caller's deadline
  // check: what it raises ends the verification).
  static void VerifyChain(const TScObtainCRLEvent& onObtainCRL, std::span<const TScCertificate* const> chain,
                          TScCertificateStatusSet& status, const std::function<void()>& afterEach = nullptr);
  static void VerifyChain(const TScObtainCRLEvent& onObtainCRL, const std::vector<TScCertificate*>& chain,
                          TScCertificateStatusSet& status, const std::function<void()>& afterEach = nullptr);
  // The same with a callback that answers with shares of the lists.
  static void VerifyChain(const TScObtainSharedCRLEvent& onObtainCRL, std::span<const TScCertificate* const> chain,
                          TScCertificateStatusSet& status, const std::function<void()>& afterEach = nullptr);
  static void VerifyChain(const TScObtainSharedCRLEvent& onObtainCRL, const std::vector<TScCertificate*>& chain,
                          TScCertificateStatusSet& status, const std::function<void()>& afterEach = nullptr);
};

// Certificates by subject name, so that an issuer search over n certificates costs one
// look-up instead of n name comparisons. A name is keyed by its attributes (type, string
// type and bytes, in type order within each RDN), which agrees with
// TScDistinguishedName::Equals; a name with an RDN that repeats an attribute type has no
// key and such subjects are compared one by one. Equals decides every candidate.
class TScSubjectIndex {
 public:
  // Adds a certificate under a number of the caller's (its position in a list). A
  // certificate whose subject does not decode is left out.
  void Add(const TScCertificate& Certificate, size_t Number);
  // The numbers of the certificates whose subject equals Name, smallest first.
  std::vector<size_t> Find(const TScDistinguishedName& Name) const;
  // The key of a name; false when it has none.
  static bool NameKey(const TScDistinguishedName& Name, std::string& Key);

 private:
  struct TEntry {
    const TScCertificate* Certificate;
    size_t Number;
  };
  std::unordered_map<std::string, std::vector<TEntry>> FKeyed;
  std::vector<TEntry> FUnkeyed;
};

// Whether `policies` (a certificate's critical policies) are covered by the
// issuer's policies: false when either is missing; true when the issuer has
// anyPolicy (2.5.29.32.0) or lists every identifier of `policies`.
bool CheckPolicies(const TScCertPoliciesExtension* policies, const TScCertPoliciesExtension* issuerPolicies);

// ---------------------------------------------------------------------------
// Certificate revocation lists.

// One entry of a revocation list. Copies (the copy constructor, Clone, Assign)
// take the serial number, the date, the reason and the extensions.
class TScRevokedCertificate : public TScPersistent {
 public:
  TScRevokedCertificate() = default;
  // `extensions` is the DER of the entry's crlEntryExtensions (a SEQUENCE OF
  // Extension), empty when it has none; it is decoded on first use.
  TScRevokedCertificate(std::string serialNumber, TDateTime revocationDate, TScCRLReason reason,
                        TByteSpan extensions);
  TScRevokedCertificate(const TScRevokedCertificate& other);
  TScRevokedCertificate& operator=(const TScRevokedCertificate& other);

  const char* ClassName() const noexcept override { return StaticClassName(); }
  static const char* StaticClassName() noexcept { return "TScRevokedCertificate"; }
  std::unique_ptr<TScPersistent> Clone() const override;
  // Source must be a TScRevokedCertificate, else EScError seAssignError.
  void Assign(const TScPersistent* source) override;

  // The entry's extensions, decoded on first use; bytes that are no list of
  // extensions raise EScError seWrongDataFormat, an extension whose value does
  // not decode seWrongExtensionData. Built under the entry's lock.
  const TScExtensions& GetExtensions() const;
  // The DER the extensions are decoded from.
  const TBytes& GetExtensionsData() const noexcept { return FExtensionsData; }

  std::string SerialNumber;  // upper-case hexadecimal, as the certificate's
  TDateTime RevocationDate = 0;
  TScCRLReason Reason = crUnspecified;  // from the entry's reason code

 private:
  void CopyFrom(const TScRevokedCertificate& source);

  mutable std::mutex FLock;
  TBytes FExtensionsData;
  mutable std::unique_ptr<TScExtensions> FExtensions;
};

class TScCRL : public TScStorageItem {
 public:
  TScCRL();
  // A list of a storage list (see TScStorageItem).
  explicit TScCRL(TScStorageList* list);
  ~TScCRL() override;
  TScCRL(const TScCRL&) = delete;
  TScCRL& operator=(const TScCRL&) = delete;

  const char* ClassName() const noexcept override { return "TScCRL"; }
  TScStorageItemClass GetItemClass() const noexcept override { return icCRL; }
  std::unique_ptr<TScPersistent> Clone() const override;

  // Replaces the content with a DER revocation list; empty data or data that
  // is no list raise EScError seWrongCRLContext and leave it not ready.
  void SetRawData(TByteSpan data);
  const TBytes& GetRawData() const noexcept { return FRawData; }
  // DER, or PEM with the label "X509 CRL"; after a PEM block the stream stands
  // just after its end marker. A list of a storage list is saved afterwards.
  void LoadFromStream(std::istream& stream);
  size_t LoadFromBytes(TByteSpan bytes);
  // EScError seCRLNotReady when nothing is loaded.
  void SaveToStream(std::ostream& stream, TScCertificateEncoding encoding) const;
  // Source must be a TScCRL (else EScError seInvalidObjectClass).
  void AssignData(const TScPersistent* source) override;
  void AssignData(const TScCRL& source) { AssignData(static_cast<const TScPersistent*>(&source)); }
  void FreeData() override;
  // Same DER bytes.
  bool Equals(const TScPersistent* other) const override;

  const TScDistinguishedName& GetIssuerName() const;
  const TScSignatureAlgorithmIdentifier& GetSignatureAlgorithm() const;
  const TScExtensions& GetExtensions() const;
  // Local date-times; GetNextUpdate is 0 when the list has none.
  TDateTime GetThisUpdate() const;
  TDateTime GetNextUpdate() const;
  // Every entry, in list order, made anew on each call; a malformed entry raises
  // EScError seWrongCRLContext.
  std::vector<TScRevokedCertificate> GetRevokedCertificates() const;

  // Whether the certificate's serial number is listed; `reason` is the entry's
  // reason code (crUnspecified without one). Null raises seInvalidInputArgs.
  bool IsRevoked(const TScCertificate* certificate, TScCRLReason& reason) const;
  // Whether an entry has a critical extension other than the reason code, the
  // invalidity date and the hold instruction code (a certificate issuer, say); such a
  // list cannot decide a certificate's status (RFC 5280 5.3).
  bool HasUnhandledCriticalEntryExtension() const;
  // Adds csIssuerNotEqualSubject, csInvalidKeyUsage (issuer key usage without
  // cRLSign) or csInvalidSignature. Null raises seInvalidInputArgs.
  void Verify(const TScCertificate* issuer, TScCertificateStatusSet& status) const;
  bool VerifySignature(const TScCertificate* issuer) const;
  // Whether this list covers the certificate for one of its distribution points.
  bool MatchesDistributionPoint(const TScCertificate* certificate, const TScCRLDistributionPoint* point) const;
  // Whether a delta list belongs to this (base) list.
  bool HasSameScope(const TScCRL* delta) const;

  // Fetches the bytes of a list by URL (DER or PEM). The TLS library installs its
  // HTTP fetch over the program's own sockets and TLS client (InstallCRLDownloader in
  // Tls/ScHttpGet.h); this library cannot reach the network by itself.
  using TDownloader = std::function<TBytes(const std::string& url)>;
  static void SetDownloader(TDownloader downloader);
  // The list at the URL, loaded; without a downloader EScError says so. The
  // downloader's errors and those of a body that is no CRL pass on.
  static std::unique_ptr<TScCRL> DownloadCRL(const std::string& url);
  // The same through the caller's fetch (its proxy settings and time-out); an empty
  // fetch uses the installed one. The list is named CRLNameFromURL(url).
  static std::unique_ptr<TScCRL> DownloadCRL(const std::string& url, const TDownloader& fetch);

 private:
  // A list of a storage list is loaded; a free-standing one that is not ready
  // raises EScError seObjNotReady ("TScCRL is not ready").
  void CheckCRLReady() const;
  TScLexemInfo* Field(std::string_view name) const;
  // Builds FRevokedSerials, under FLock.
  void BuildRevoked() const;

  std::unique_ptr<TScASN1Compiler> FASN1;
  TBytes FRawData;
  mutable std::unique_ptr<TScDistinguishedName> FIssuer;
  mutable std::unique_ptr<TScSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  mutable std::unique_ptr<TScExtensions> FExtensions;
  // What the revocation look-up needs of each entry, built on the first look-up.
  struct TRevokedSerial {
    std::string SerialNumber;
    TScCRLReason Reason = crUnspecified;
  };
  mutable std::unique_ptr<std::vector<TRevokedSerial>> FRevokedSerials;
  mutable bool FUnhandledCriticalEntryExtension = false;  // built with FRevokedSerials
};

}  // namespace lorimand
