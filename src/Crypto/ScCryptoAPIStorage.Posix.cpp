/*
 * Implements the storage's methods for builds outside Windows, where a system store named "Root"
 * is read from a PEM file and other system stores list as empty. Listing checks the settings
 * through Init, then decodes the bundle block by block into named certificates, while
 * ChangeIndicator condenses the file's metadata into a number that shows when the bundle has
 * changed. Operations that need a store handle, a key container or a write end in an
 * ELorimandError raised by NotSupported. The setters call Invalidate without holding FLock, to
 * keep the lock order.
 */
#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Crypto/ScBase64.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScError.h"

namespace lorimand {

namespace {
[[noreturn]] void NotSupported(const char* what) {
  throw ELorimandError(std::string(what) + " is not supported on this platform");
}
}  // namespace

void TScCryptoAPIStorage::SetPemBundlePath(const std::string& path) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (path == FPemBundlePath) return;
    FPemBundlePath = path;
  }
  Invalidate();  // outside the storage's lock: a list's lock comes first
}

// Only the empty name can be set: it restores the default provider type. Another name raises after
// Invalidate has run, leaving FProviderName and FProviderType as they were.
void TScCryptoAPIStorage::SetProviderName(const std::string& value) {
  if (value == GetProviderName()) return;
  Invalidate();  // outside the storage's lock: a list's lock comes first
  if (!value.empty()) NotSupported("A cryptographic service provider");
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FProviderName.clear();
  FProviderType = DefaultProviderType;
}

// GetStore never yields a handle here, so there is nothing to release.
void TScCryptoAPIStorage::CloseStore() noexcept {}

// The name is checked first, so an unnamed file store reports seEmptyStorageName, while an unnamed
// memory store passes that check and is refused as an unsupported provider.
void TScCryptoAPIStorage::Init(uint32_t) {
  if (FCertStoreName.empty() && FCertProviderType != ptMemory) throw EScError(seEmptyStorageName);
  if (FCertProviderType != ptSystem) NotSupported("This certificate store provider");
}

void* TScCryptoAPIStorage::GetStore() { NotSupported("A CryptoAPI certificate store"); }

void TScCryptoAPIStorage::ListCertificates(std::vector<TScStorageEntry>& entries) {
  Init(0);
  if (FCertStoreName != "Root" && FCertStoreName != "ROOT" && FCertStoreName != "root")
    return;  // "CA" and the other stores are empty here
  std::ifstream in(FPemBundlePath, std::ios::binary);
  // An unreadable bundle is an error here, whereas ChangeIndicator reports a missing one as state
  // 0.
  if (!in) throw EScError::CreateMsg("Cannot open the certificate bundle " + FPemBundlePath);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  size_t pos = 0;
  for (;;) {
    std::string content;
    size_t next = 0;
    try {
      next = ExtractPEMBlock(text, "CERTIFICATE", content, pos);
    } catch (const EScError&) {
      break;  // a truncated last block: keep the certificates read before it
    }
    // Zero means no further block; any other result is where the next search starts.
    if (next == 0) break;
    pos = next;
    try {
      auto cert = std::make_unique<TScCertificate>();
      cert->SetRawData(TBase64::Decode(content));
      // Entries are named by subject, so two certificates with the same subject give two entries
      // of the same name.
      std::string name = cert->GetSubject();
      entries.push_back({std::move(name), std::move(cert)});
    } catch (const ELorimandError&) {
      // a block that does not parse is skipped
    }
  }
}

std::optional<uint64_t> TScCryptoAPIStorage::ChangeIndicator() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FCertProviderType != ptSystem) return std::nullopt;
  // The stores other than "Root" are always empty; a bundle that is missing is a state too.
  struct stat st {};
  if (stat(FPemBundlePath.c_str(), &st) != 0) return 0;
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the fields that change with the file
  // Each field is fed as eight bytes, lowest first: a size of 258 (0x0102) gives 02, 01, then six
  // zeros. The inode and change time help reveal a replaced file whose size and modification time
  // match the old one.
  for (uint64_t v : {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_mtim.tv_nsec),
                     static_cast<uint64_t>(st.st_ctim.tv_sec), static_cast<uint64_t>(st.st_ctim.tv_nsec)})
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h;
}

bool TScCryptoAPIStorage::LoadCertificate(const std::string&, TScCertificate&) {
  NotSupported("Loading one certificate of a store");
}

void TScCryptoAPIStorage::AddCertificateToStore(const std::string&, const TScCertificate&) {
  // Checked first, so a storage that refuses writes fails with that error rather than the platform
  // one.
  CheckWritable();
  NotSupported("Writing to a certificate store");
}

void TScCryptoAPIStorage::DeleteCertificateFromStore(const TScCertificate&) {
  CheckWritable();
  NotSupported("Writing to a certificate store");
}

void TScCryptoAPIStorage::RenameCertificateInStore(const TScCertificate&, const std::string&) {
  CheckWritable();
  NotSupported("Writing to a certificate store");
}

std::vector<std::string> TScCryptoAPIStorage::ListKeyContainers() { NotSupported("A CryptoAPI key container"); }

void TScCryptoAPIStorage::LoadKeyContainer(const std::string&, TScKey&) {
  NotSupported("A CryptoAPI key container");
}

void TScCryptoAPIStorage::SaveKeyContainer(const std::string&, const TScKey&) {
  CheckWritable();
  NotSupported("A CryptoAPI key container");
}

void TScCryptoAPIStorage::DeleteKeyContainer(const std::string&) {
  CheckWritable();
  NotSupported("A CryptoAPI key container");
}

void TScCryptoAPIStorage::DeleteStore() { NotSupported("Deleting a certificate store"); }

// Nothing is pending to write, since adding, deleting and renaming all raise; only the writability
// check remains.
void TScCryptoAPIStorage::Flush() { CheckWritable(); }

}  // namespace lorimand
#endif
