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

#include <cstdint>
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

  // The open store (an HCERTSTORE on Windows), opened on first call.
  void* GetStore();

  // ---- keys in key containers (EScError seChangingReadOnlyStorage for writes
  // through a read-only storage; failures of the system raise EOSError)
  // The names of the provider's containers that begin with "ZV_", without it.
  std::vector<std::string> GetKeyNames();
  // The key of container "ZV_" + name: the exchange key, else the signature
  // key; its private blob, or its public blob when it is not exportable.
  void LoadKey(const std::string& name, TScKey& key);
  // Imports the key's blob into container "ZV_" + name (created when
  // missing), exportable.
  void SaveKey(const std::string& name, const TScKey& key);
  // Deletes container "ZV_" + name.
  void DeleteKey(const std::string& name);
  // Moves the key to container "ZV_" + newName (EScError seNullName for an
  // empty name) and deletes the old container.
  void RenameKey(const std::string& name, const std::string& newName, const TScKey& key);

  // ---- certificates beyond listing and adding
  // Deletes the store's copy of the certificate (found by its SHA-1 hash;
  // EScError seCannotFindCertificate when the store has none).
  void DeleteCertificate(const TScCertificate& certificate);
  // Sets the friendly name of the store's copy (EScError seNullName for an
  // empty name, seCannotFindCertificate when the store has none).
  void RenameCertificate(const TScCertificate& certificate, const std::string& newName);
  // The store's certificate whose friendly name, or subject text when it has
  // none, equals `name` (exact). EScError seNullName for an empty name,
  // seCannotFindCertificate when there is none. Loads its private key as the
  // listing does.
  void LoadCertificate(const std::string& name, TScCertificate& certificate);

  // Deletes every "ZV_" key container of the provider, then the store itself
  // (a provider that keeps the store is left with an empty one).
  void ClearStorage();
  // Writes a file store back to its file; EScError seChangingReadOnlyStorage
  // when read-only. A changed file store is also written when it closes.
  void Flush();

#ifndef _WIN32
  // The PEM bundle that stands for the "Root" store (default
  // /etc/ssl/certs/ca-certificates.crt). Only outside Windows.
  void SetPemBundlePath(const std::string& path);
#endif

 protected:
  void GetCertificateEntries(std::vector<TScStorageEntry>& entries) override;
  // Adds the certificate to the store (an equal certificate already there
  // raises EOSError) and sets its friendly name to `name`.
  void SaveCertificate(const std::string& name, const TScCertificate& certificate) override;

 private:
  // Opens the store with the extra CertOpenStore flags; closes one that is open.
  void Init(uint32_t flags);
  void CloseStore() noexcept;
  void PlatformList(std::vector<TScStorageEntry>& entries);

  TScCertProviderType FCertProviderType = ptSystem;
  TScCertLocation FCertLocation = clCurrentUser;
  std::string FCertStoreName = "MY";
  std::string FProviderName;
  int32_t FProviderType = DefaultProviderType;
  void* FFileHandle = nullptr;  // the open file of a file store (Windows), null when none
  bool FFileChanged = false;     // the open file store was changed since it was last written
  void* FStore = nullptr;       // the open CryptoAPI store (Windows)
#ifndef _WIN32
  std::string FPemBundlePath = "/etc/ssl/certs/ca-certificates.crt";
#endif
};

}  // namespace lorimand
