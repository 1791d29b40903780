#pragma once

// A storage in a folder: one file per item, named after the item with the
// kind's extension ("<name>.key", ".crt", ".crl", ".usr"). Names are written
// with every byte outside letters, digits, inner spaces, "-" and "_" as "%XX",
// so an item name can never leave the folder or hide a file; a name that
// Windows reserves for a device ("CON", "nul", "COM1", "LPT9", ...) gets its
// first letter escaped too ("%43ON.key"), so every name makes an ordinary file.
//
// At rest: certificates and revocation lists as PEM; public keys as a PEM
// "PUBLIC KEY"; private keys only encrypted, as a PEM "ENCRYPTED PRIVATE KEY"
// (PBES2, see ScKeyFile) under the storage's password; a private key is
// refused while the storage has no password. Users as lines of
// "<field> <Base64>" with a salted PBKDF2 verifier in place of the password
// (and none when StoreUserPassword is off).
//
// A file is replaced through a temporary file in the same folder, so a failed
// write leaves the old content. A file that does not read (damaged, or a key
// under another password) raises EScError seWrongDataFormat when its item is
// loaded; the file stays as it was.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "Crypto/ScKeyFile.h"
#include "Crypto/ScStorage.h"

namespace lorimand {

class TScFileStorage : public TScStorage {
 public:
  TScFileStorage();
  explicit TScFileStorage(const std::string& path);
  ~TScFileStorage() override;

  // The folder (UTF-8); a change invalidates the lists. An empty path raises
  // EScError seEmptyStorageName when the medium is used.
  std::string GetPath() const;
  void SetPath(const std::string& value);
  // The password of the private key files; a change invalidates the lists.
  void SetPassword(const std::string& value);
  // Iterations of PBKDF2 for key files written from now on.
  uint32_t GetKeyIterations() const;
  void SetKeyIterations(uint32_t value);

  // Deletes the storage's files (only files with the four extensions). Every
  // file is tried; when some cannot be deleted they stay items of the storage
  // and EScError seInternalError names the first failure with the system's
  // reason, as a failed write does.
  void ClearStorage() override;
  // Files are complete when each save returns; this checks read-only only.
  void Flush() override;

  // The file name of an item name: escaped as above, with the extension.
  static std::string FileNameOf(const std::string& name, const char* extension);
  // The item name of a file name without its extension; false when it is no escaped name.
  static bool NameOfFile(const std::string& stem, std::string& name);
  // Whether a file name (without folder) is one of this storage's temporary
  // files: "<file name of an item>.tmp" and 16 lower-case hex digits. Listing
  // the folder skips them. The first listing of a writable storage (and of a
  // new path) deletes those left over for ten minutes or more by a write that
  // never finished, and later listings do so again at most every ten minutes;
  // other files are never touched.
  static bool IsTempFileName(const std::string& fileName);

 protected:
  void LoadItem(TScStorageItem& item) override;
  void SaveItem(TScStorageItem& item) override;
  void DeleteItem(TScStorageItem& item) override;
  void RenameItem(TScStorageItem& item, const std::string& newName, bool loaded) override;
  void GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) override;
  // Deletes one file of the folder (UTF-8 path); a file that is not there is no
  // error. Every deletion of the storage goes through here.
  virtual void RemoveFile(const std::string& path, std::error_code& ec);

 private:
  // Writes the item under `name`.
  void Store(TScStorageItem& item, const std::string& name);

  std::string FPath;
  // When leftover temporary files were last swept from FPath; none yet.
  std::optional<std::chrono::steady_clock::time_point> FLastSweep;
  std::string FPassword;
  uint32_t FKeyIterations = TScKeyFile::DefaultIterations;
};

}  // namespace lorimand
