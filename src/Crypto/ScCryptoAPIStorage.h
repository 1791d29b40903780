#pragma once

// A storage backed by a Windows certificate store, reached through the
// CryptoAPI entry points bound by ScCryptoAPIIntf.
//
// Windows: the store is a memory store, a serialized-store file, a registry
// key, or a system/system-registry/physical store of a location; it is opened
// on first use and closed whenever a property that selects it changes (the
// certificate list is read once per opening). Listing gives every certificate
// of the store under its friendly name (or its subject text), with its private
// key when the key can be acquired silently and exported. Keys are kept in
// CryptoAPI key containers named "ZV_" + the key's name.
//
// Elsewhere (native builds and tests) it is a small stand-in: the system store
// "Root" is a PEM bundle, every other system store is empty, and the other
// provider types, provider names, key containers and writes raise
// "... is not supported on this platform".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Crypto/ScStorage.h"

namespace lorimand {

enum TScCertProviderType : uint8_t {
  ptMemory, ptFile, ptRegistry, ptSystem, ptSystemRegistry, ptPhysical
};

enum TScCertLocation : uint8_t {
  clCurrentUser, clCurrentUserGroupPolicy, clLocalMachine, clLocalMachineEnterprise,
  clLocalMachineGroupPolicy, clCurrentService, clServices, clUsers
};

class TScCryptoAPIStorage : public TScStorage {
 public:
  // The provider type of an empty ProviderName: the full RSA provider type.
  static constexpr int32_t DefaultProviderType = 1;
  // The prefix of the key containers that hold this storage's keys.
  static constexpr const char* KeyContainerPrefix = "ZV_";

  TScCryptoAPIStorage();
  ~TScCryptoAPIStorage() override;

  // Each setter invalidates the storage when the value changes.
  TScCertProviderType GetCertProviderType() const;
  void SetCertProviderType(TScCertProviderType value);
  TScCertLocation GetCertLocation() const;
  void SetCertLocation(TScCertLocation value);
  // Store name, file name (a name beginning with "." is taken relative to the
  // program's folder) or registry key path. Default "MY".
  const std::string& GetCertStoreName() const;
  void SetCertStoreName(const std::string& value);
  // The cryptographic service provider of the key containers (empty: the
  // default provider of type 1). A name that is not installed raises EScError
  // seCannotFindProviderName (letter case counts).
  const std::string& GetProviderName() const;
  void SetProviderName(const std::string& value);
  // The CryptoAPI provider type of ProviderName.
  int32_t GetProviderType() const;

  // Copies the read-only flag and the properties that select the store.
  void AssignTo(TScCryptoAPIStorage& dest) const;

  // Frees the lists and closes the store (and the file of a file store).
  void Invalidate() override;

  // Takes in certificates added to or removed from the store since its certificate
  // list was read: the list is read again in place, so certificates handed out stay
  // valid. The store is asked at most once per ChangeCheckInterval through a cheap
  // indicator (Windows: the SHA-1 hashes of a system store's certificates, read through
  // a handle of its own; elsewhere: the bundle file's size and times); other kinds of
  // store are not watched. True when the list was read again; nothing happens before
  // the list is first read. An error of the new listing passes through and the list
  // keeps what it held.
  bool RefreshWhenChanged();
  // Milliseconds between two looks at the store (default 10000; 0: at every call).
  int32_t GetChangeCheckInterval() const;
  void SetChangeCheckInterval(int32_t milliseconds);

  // The open store (an HCERTSTORE on Windows), opened on first call.
  void* GetStore();

  // Deletes every key of the key list (its "ZV_" container), then the store
  // itself (a provider that keeps the store is left with an empty one).
  // EScError seChangingReadOnlyStorage when read-only.
  void ClearStorage() override;
  // Writes a file store back to its file; EScError seChangingReadOnlyStorage
  // when read-only. A changed file store is also written when it closes.
  void Flush() override;

#ifndef _WIN32
  // The PEM bundle that stands for the "Root" store (default
  // /etc/ssl/certs/ca-certificates.crt). Only outside Windows.
  void SetPemBundlePath(const std::string& path);
#endif

 protected:
  // Keys: the provider's containers "ZV_" + name. Loading takes the exchange
  // key, else the signature key, as a private blob, or as a public blob when
  // the key may not leave its container; saving imports the key's blob,
  // exportable, into the container (created when missing); deleting deletes
  // the container; renaming moves the key to a new container.
  // Certificates: listing gives every certificate of the store under its
  // friendly name (or its subject text), with its private key when one can be
  // acquired silently and exported; loading one certificate finds it by that
  // name; saving adds it (an equal certificate already in the store raises
  // EOSError) with its name as friendly name; deleting and renaming find the
  // store's copy by its SHA-1 hash (EScError seCannotFindCertificate).
  // Users and revocation lists are not kept (EScError
  // seCryptoAPIStorageNotSupportUsers / seCryptoAPIStorageNotSupportCRLs).
  void GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) override;
  void LoadItem(TScStorageItem& item) override;
  void SaveItem(TScStorageItem& item) override;
  void DeleteItem(TScStorageItem& item) override;
  void RenameItem(TScStorageItem& item, const std::string& newName, bool loaded) override;

 private:
  // Opens the store with the extra CertOpenStore flags; closes one that is open.
  void Init(uint32_t flags);
  void CloseStore() noexcept;
  // Opens the store with the delete flag: the provider deletes the store.
  void DeleteStore();
  // The store's side of the hooks (platform code).
  void ListCertificates(std::vector<TScStorageEntry>& entries);
  // False when the store has no certificate of that name.
  bool LoadCertificate(const std::string& name, TScCertificate& certificate);
  void AddCertificateToStore(const std::string& name, const TScCertificate& certificate);
  void DeleteCertificateFromStore(const TScCertificate& certificate);
  void RenameCertificateInStore(const TScCertificate& certificate, const std::string& newName);
  std::vector<std::string> ListKeyContainers();
  void LoadKeyContainer(const std::string& name, TScKey& key);
  void SaveKeyContainer(const std::string& name, const TScKey& key);
  void DeleteKeyContainer(const std::string& name);
  // The store's change indicator (platform code); none when the store is not watched
  // or cannot be asked.
  std::optional<uint64_t> ChangeIndicator();

  TScCertProviderType FCertProviderType = ptSystem;
  TScCertLocation FCertLocation = clCurrentUser;
  std::string FCertStoreName = "MY";
  std::string FProviderName;
  int32_t FProviderType = DefaultProviderType;
  void* FFileHandle = nullptr;  // the open file of a file store (Windows), null when none
  bool FFileChanged = false;     // the open file store was changed since it was last written
  void* FStore = nullptr;       // the open CryptoAPI store (Windows)
  bool FListed = false;                       // the certificate list was read since the last Invalidate
  std::optional<uint64_t> FListedIndicator;   // the change indicator when it was read
  std::chrono::steady_clock::time_point FLastChangeCheck;
  int32_t FChangeCheckInterval = 10000;
#ifndef _WIN32
  std::string FPemBundlePath = "/etc/ssl/certs/ca-certificates.crt";
#endif
};

}  // namespace lorimand
