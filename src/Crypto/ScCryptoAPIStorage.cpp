#include "Crypto/ScCryptoAPIStorage.h"

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"

namespace lorimand {

TScCryptoAPIStorage::TScCryptoAPIStorage() = default;

TScCryptoAPIStorage::~TScCryptoAPIStorage() {
  TScStorage::Invalidate();
  PlatformClose();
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

void TScCryptoAPIStorage::Invalidate() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  TScStorage::Invalidate();
  PlatformClose();
}

void TScCryptoAPIStorage::CheckSettings() const {
  if (FCertProviderType != ptSystem)
    throw EScError::CreateMsg(
        "TScCryptoAPIStorage supports only system certificate stores");
  if (FCertStoreName.empty()) throw EScError(seEmptyStorageName);
  if (FCertLocation > clUsers)
    throw EScError::CreateMsg("Invalid certificate store location");
}

void TScCryptoAPIStorage::GetCertificateEntries(std::vector<TScStorageEntry>& entries) {
  CheckSettings();
  PlatformList(entries);
}

void TScCryptoAPIStorage::SaveCertificate(const std::string&, const TScCertificate&) {
  // Writing to the system stores is not on this program's road.
  throw EScError(seChangingReadOnlyStorage);
}

}  // namespace lorimand
