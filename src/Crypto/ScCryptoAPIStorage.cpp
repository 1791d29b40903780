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
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (value == FCertProviderType) return;
    FCertProviderType = value;
  }
  Invalidate();  // outside the storage's lock: a list's lock comes first
}

TScCertLocation TScCryptoAPIStorage::GetCertLocation() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FCertLocation;
}

void TScCryptoAPIStorage::SetCertLocation(TScCertLocation value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (value == FCertLocation) return;
    FCertLocation = value;
  }
  Invalidate();  // outside the storage's lock: a list's lock comes first
}

const std::string& TScCryptoAPIStorage::GetCertStoreName() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FCertStoreName;
}

void TScCryptoAPIStorage::SetCertStoreName(const std::string& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (value == FCertStoreName) return;
    FCertStoreName = value;
  }
  Invalidate();  // outside the storage's lock: a list's lock comes first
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
  // The settings read under this storage's lock, set without it: each setter drops
  // dest's lists, whose locks come before a storage's.
  std::string providerName, certStoreName;
  TScCertProviderType providerType;
  TScCertLocation location;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    providerName = FProviderName;
    providerType = FCertProviderType;
    location = FCertLocation;
    certStoreName = FCertStoreName;
  }
  dest.SetReadOnly(GetReadOnly());
  dest.SetProviderName(providerName);
  dest.SetCertProviderType(providerType);
  dest.SetCertLocation(location);
  dest.SetCertStoreName(certStoreName);
}

void TScCryptoAPIStorage::Invalidate() {
  TScStorage::Invalidate();  // frees the lists outside the storage's lock
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CloseStore();
  FListed = false;
}

int32_t TScCryptoAPIStorage::GetChangeCheckInterval() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FChangeCheckInterval;
}

void TScCryptoAPIStorage::SetChangeCheckInterval(int32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FChangeCheckInterval = milliseconds < 0 ? 0 : milliseconds;
}

bool TScCryptoAPIStorage::RefreshWhenChanged() {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!FListed || !FListedIndicator) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastChangeCheck < std::chrono::milliseconds(FChangeCheckInterval)) return false;
    FLastChangeCheck = now;
    const std::optional<uint64_t> indicator = ChangeIndicator();
    if (!indicator || *indicator == *FListedIndicator) return false;
    // The open store shows the store as it was opened: the listing opens it anew.
    CloseStore();
  }
  // Outside the storage's lock: a list's lock comes first.
  GetCertificates().Refresh();
  return true;
}

void TScCryptoAPIStorage::GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) {
  switch (itemClass) {
    case icCertificate: {
      // Taken before the listing, so a change made while it runs is seen at the next look.
      std::optional<uint64_t> indicator = ChangeIndicator();
      ListCertificates(names);
      FListed = true;
      FListedIndicator = indicator;
      FLastChangeCheck = std::chrono::steady_clock::now();
      return;
    }
    case icKey:
      for (std::string& name : ListKeyContainers()) names.push_back({std::move(name), nullptr});
      return;
    case icUser:
      throw EScError(seCryptoAPIStorageNotSupportUsers);
    case icCRL:
      throw EScError(seCryptoAPIStorageNotSupportCRLs);
  }
  throw EScError(seNotOverriddenMethod);
}

void TScCryptoAPIStorage::LoadItem(TScStorageItem& item) {
  switch (item.GetItemClass()) {
    case icKey:
      LoadKeyContainer(item.GetName(), static_cast<TScKey&>(item));
      return;
    case icCertificate: {
      const std::string name = item.GetName();
      if (name.empty()) throw EScError(seNullName);
      // A name the store no longer has leaves the certificate not ready.
      LoadCertificate(name, static_cast<TScCertificate&>(item));
      return;
    }
    default:
      throw EScError(seNotOverriddenMethod);
  }
}

void TScCryptoAPIStorage::SaveItem(TScStorageItem& item) {
  switch (item.GetItemClass()) {
    case icKey:
      SaveKeyContainer(item.GetName(), static_cast<TScKey&>(item));
      return;
    case icCertificate:
      AddCertificateToStore(item.GetName(), static_cast<TScCertificate&>(item));
      return;
    default:
      throw EScError(seNotOverriddenMethod);
  }
}

void TScCryptoAPIStorage::DeleteItem(TScStorageItem& item) {
  switch (item.GetItemClass()) {
    case icKey:
      DeleteKeyContainer(item.GetName());
      return;
    case icCertificate:
      // Only a certificate that holds its data can be found in the store.
      if (item.Ready()) DeleteCertificateFromStore(static_cast<TScCertificate&>(item));
      return;
    default:
      throw EScError(seNotOverriddenMethod);
  }
}

void TScCryptoAPIStorage::RenameItem(TScStorageItem& item, const std::string& newName, bool loaded) {
  switch (item.GetItemClass()) {
    case icKey: {
      const std::string name = item.GetName();
      if (name.empty() || newName.empty()) throw EScError(seNullName);
      // Key containers are named without regard to letter case: another
      // spelling is the same container, which writing and then deleting
      // would lose.
      if (CompareTextAscii(name, newName) == 0) return;
      auto& key = static_cast<TScKey&>(item);
      key.CheckReady();
      SaveKeyContainer(newName, key);
      DeleteKeyContainer(name);
      return;
    }
    case icCertificate:
      if (newName.empty()) throw EScError(seNullName);
      if (loaded) RenameCertificateInStore(static_cast<TScCertificate&>(item), newName);
      return;
    default:
      throw EScError(seNotOverriddenMethod);
  }
}

void TScCryptoAPIStorage::ClearStorage() {
  CheckWritable();
  GetKeys().Clear();  // the list's lock before the storage's
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    DeleteStore();
  }
  Invalidate();
}

}  // namespace lorimand
