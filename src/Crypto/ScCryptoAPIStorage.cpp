#include "Crypto/ScCryptoAPIStorage.h"

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"

namespace lorimand {

TScCryptoAPIStorage::TScCryptoAPIStorage() = default;

TScCryptoAPIStorage::~TScCryptoAPIStorage() {
  TScStorage::Invalidate();
  CloseStore();
}

TScCertProviderType TScCryptoAPIStorage::GetCertProviderType() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FCertProviderType;
}

void TScCryptoAPIStorage::SetCertProviderType(TScCertProviderType value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (value == FCertProviderType) return;
  FCertProviderType = value;
  Invalidate();
}

TScCertLocation TScCryptoAPIStorage::GetCertLocation() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FCertLocation;
}

void TScCryptoAPIStorage::SetCertLocation(TScCertLocation value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (value == FCertLocation) return;
  FCertLocation = value;
  Invalidate();
}

const std::string& TScCryptoAPIStorage::GetCertStoreName() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FCertStoreName;
}

void TScCryptoAPIStorage::SetCertStoreName(const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (value == FCertStoreName) return;
  FCertStoreName = value;
  Invalidate();
}

const std::string& TScCryptoAPIStorage::GetProviderName() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FProviderName;
}

int32_t TScCryptoAPIStorage::GetProviderType() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FProviderType;
}

void TScCryptoAPIStorage::AssignTo(TScCryptoAPIStorage& dest) const {
  if (&dest == this) return;
  std::scoped_lock lock(FLock, dest.FLock);
  dest.SetReadOnly(GetReadOnly());
  dest.SetProviderName(FProviderName);
  dest.SetCertProviderType(FCertProviderType);
  dest.SetCertLocation(FCertLocation);
  dest.SetCertStoreName(FCertStoreName);
}

void TScCryptoAPIStorage::Invalidate() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TScStorage::Invalidate();
  CloseStore();
}

void TScCryptoAPIStorage::GetCertificateEntries(std::vector<TScStorageEntry>& entries) {
  PlatformList(entries);
}

}  // namespace lorimand
