#pragma once

// The operating system's certificate stores as a read-mostly storage.
// Windows: the CryptoAPI system stores ("Root", "CA", "MY"...) of a location.
// Elsewhere (native builds and tests): "Root" is a PEM bundle, every other
// store is empty; writes are refused as for a read-only storage.
// Listing never touches private keys.

#include <cstdint>
#include <string>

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
  TScCryptoAPIStorage();
  ~TScCryptoAPIStorage() override;

  TScCertProviderType GetCertProviderType() const;
  void SetCertProviderType(TScCertProviderType value);
  TScCertLocation GetCertLocation() const;
  void SetCertLocation(TScCertLocation value);
  const std::string& GetCertStoreName() const;
  void SetCertStoreName(const std::string& value);

  void Invalidate() override;

#ifndef _WIN32
  // The PEM bundle that stands for the "Root" store (default
  // /etc/ssl/certs/ca-certificates.crt). Only outside Windows.
  void SetPemBundlePath(const std::string& path);
#endif

 protected:
  void GetCertificateEntries(std::vector<TScStorageEntry>& entries) override;
  void SaveCertificate(const std::string& name, const TScCertificate& certificate) override;

 private:
  // Checks the settings; EScError for an empty name or an unsupported provider.
  void CheckSettings() const;
  // Platform parts.
  void PlatformList(std::vector<TScStorageEntry>& entries);
  void PlatformClose() noexcept;

  TScCertProviderType FCertProviderType = ptSystem;
  TScCertLocation FCertLocation = clCurrentUser;
  std::string FCertStoreName = "MY";
  void* FStore = nullptr;  // the open CryptoAPI store (Windows)
#ifndef _WIN32
  std::string FPemBundlePath = "/etc/ssl/certs/ca-certificates.crt";
#endif
};

}  // namespace lorimand
