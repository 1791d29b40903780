#include "Crypto/ScFileStorage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "Crypto/ScBase64.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

namespace fs = std::filesystem;

namespace {

// Files larger than this are no item of a storage.
constexpr uintmax_t MaxFileSize = 16u << 20;

// The file extension of each item kind, in the order of TScStorageItemClass;
// the storage's files are those with one of them.
constexpr const char* Extensions[] = {"key", "crt", "crl", "usr"};
static_assert(icKey == 0 && icCertificate == 1 && icCRL == 2 && icUser == 3 && std::size(Extensions) == 4);

const char* ExtensionOf(TScStorageItemClass itemClass) {
  if (size_t(itemClass) >= std::size(Extensions)) throw EScError(seInvalidInputArgs);
  return Extensions[itemClass];
}

// Whether `extension` (without its dot) is one of the storage's.
bool IsStorageExtension(std::string_view extension) {
  return std::find(std::begin(Extensions), std::end(Extensions), extension) != std::end(Extensions);
}

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string ReadAll(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw EScError::CreateMsg("Cannot read the storage file " + Utf8Of(path) + ": " + ec.message());
  if (size > MaxFileSize) throw EScError(seWrongDataFormat);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EScError::CreateMsg("Cannot read the storage file " + Utf8Of(path));
  std::string data(static_cast<size_t>(size), '\0');
  in.read(data.data(), std::streamsize(size));
  if (in.gcount() != std::streamsize(size)) throw EScError::CreateMsg("Cannot read the storage file " + Utf8Of(path));
  return data;
}

// A temporary file is the target's name with TempMarker and 16 lower-case hex
// digits appended; one older than StaleTempAge is left over from a write that
// never finished (the program ended between writing and renaming it).
constexpr std::string_view TempMarker = ".tmp";
constexpr size_t TempNonceDigits = 16;
constexpr auto StaleTempAge = std::chrono::minutes(10);

// Writes through a temporary file beside the target, then puts it in place.
void WriteAll(const fs::path& path, const std::string& data) {
  uint8_t nonce[TempNonceDigits / 2];
  GetOSRandomBytes(nonce, sizeof nonce);
  fs::path temp = path;
  temp += std::string(TempMarker) + BytesToHex(nonce);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw EScError::CreateMsg("Cannot write the storage file " + Utf8Of(path));
    out.write(data.data(), std::streamsize(data.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw EScError::CreateMsg("Cannot write the storage file " + Utf8Of(path));
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw EScError::CreateMsg("Cannot write the storage file " + Utf8Of(path) + ": " + ec.message());
  }
}

std::string Pem(std::string_view label, std::span<const uint8_t> der) {
  std::ostringstream out;
  WritePEMBlock(out, label, der);
  return out.str();
}

// The DER of the block with this label; seWrongDataFormat when there is none
// or it does not decode.
TBytes PemBlock(const std::string& text, std::string_view label) {
  std::string body;
  size_t end = 0;
  try {
    end = ExtractPEMBlock(text, label, body);
  } catch (const EScError&) {
    throw EScError(seWrongDataFormat);
  }
  if (end == 0) throw EScError(seWrongDataFormat);
  try {
    return TBase64::Decode(std::string_view(body));
  } catch (const EScError&) {
    throw EScError(seWrongDataFormat);
  }
}

std::string B64(std::string_view text) {
  return TBase64::EncodeToString(TByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string FromB64(std::string_view text) {
  try {
    return StringOf(TBase64::Decode(text));
  } catch (const EScError&) {
    throw EScError(seWrongDataFormat);
  }
}

// ---- users ------------------------------------------------------------------

std::string UserText(TScUser& user, bool withPassword) {
  std::ostringstream out;
  out << "LorimandUser 1\n";
  const TScPasswordVerifier v = user.GetPasswordVerifier();
  if (withPassword && !v.Empty())
    out << "password pbkdf2-sha256 " << v.Iterations << ' ' << TBase64::EncodeToString(v.Salt) << ' '
        << TBase64::EncodeToString(v.Hash) << '\n';
  if (user.HasKey()) out << "key " << TBase64::EncodeToString(TScKeyFile::ExportSubjectPublicKeyInfo(user.GetKey())) << '\n';
  out << "home " << B64(user.GetHomePath()) << '\n';
  out << "domain " << B64(user.GetDomain()) << '\n';
  out << "ext " << B64(user.GetExtData()) << '\n';
  return out.str();
}

void ReadUser(TScUser& user, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "LorimandUser 1") throw EScError(seWrongDataFormat);
  TScPasswordVerifier verifier;
  std::unique_ptr<TScKey> key;
  std::string home, domain, ext;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    fields >> field;
    if (field == "password") {
      std::string kind, salt, hash;
      uint64_t iterations = 0;
      if (!(fields >> kind >> iterations >> salt >> hash) || kind != "pbkdf2-sha256" || iterations == 0 ||
          iterations > TScKeyFile::MaxIterations)
        throw EScError(seWrongDataFormat);
      verifier.Iterations = uint32_t(iterations);
      const std::string s = FromB64(salt), h = FromB64(hash);
      verifier.Salt.assign(s.begin(), s.end());
      verifier.Hash.assign(h.begin(), h.end());
      if (verifier.Salt.empty() || verifier.Salt.size() > 64 || verifier.Hash.size() != 32)
        throw EScError(seWrongDataFormat);
    } else if (field == "key") {
      std::string value;
      fields >> value;
      const std::string der = FromB64(value);
      key = std::make_unique<TScKey>();
      TScKeyFile::ImportSubjectPublicKeyInfo(*key, TByteSpan(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    } else if (field == "home" || field == "domain" || field == "ext") {
      std::string value;
      fields >> value;
      (field == "home" ? home : field == "domain" ? domain : ext) = FromB64(value);
    } else if (!field.empty()) {
      throw EScError(seWrongDataFormat);
    }
  }
  // Everything read: now the user takes it (as one copy, so nothing is saved back).
  TScUser loaded;
  loaded.SetPasswordVerifier(verifier);
  loaded.SetHomePath(home);
  loaded.SetDomain(domain);
  loaded.SetExtData(ext);
  if (key) loaded.GetKey().AssignData(key.get());
  user.AssignData(&loaded);
}

}  // namespace

// ---------------------------------------------------------------------------

TScFileStorage::TScFileStorage() = default;
TScFileStorage::TScFileStorage(const std::string& path) : FPath(path) {}

TScFileStorage::~TScFileStorage() {
  SecureZero(FPassword.data(), FPassword.size());
}

std::string TScFileStorage::GetPath() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FPath;
}

void TScFileStorage::SetPath(const std::string& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (value == FPath) return;
    FPath = value;
    FLastSweep.reset();
  }
  Invalidate();  // outside the storage's lock: a list's lock comes first
}

void TScFileStorage::SetPassword(const std::string& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (value == FPassword) return;
    SecureZero(FPassword.data(), FPassword.size());
    FPassword = value;
  }
  Invalidate();  // outside the storage's lock: a list's lock comes first
}

uint32_t TScFileStorage::GetKeyIterations() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FKeyIterations;
}

void TScFileStorage::SetKeyIterations(uint32_t value) {
  if (value == 0 || value > TScKeyFile::MaxIterations) throw EScError(seInvalidInputArgs);
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FKeyIterations = value;
}

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Windows opens a device instead of a file for these base names in any letter
// case, whatever extension follows ("CON.key" is the console). An escaped stem
// holds no dot, so only a whole stem can be one.
bool IsWindowsDeviceName(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // COM0..COM9 and LPT0..LPT9 (the superscript digits are escaped anyway).
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

std::string TScFileStorage::FileNameOf(const std::string& name, const char* extension) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // A leading or trailing space and every dot are escaped: Windows drops a
    // trailing dot or space from a file name.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == ' ' && i > 0 && i + 1 < name.size());
    if (plain)
      out += char(c);
    else
      AppendEscaped(out, c);
  }
  // A device name gets its first letter escaped, so the file is an ordinary one.
  if (IsWindowsDeviceName(out)) {
    std::string escaped;
    AppendEscaped(escaped, static_cast<unsigned char>(out[0]));
    out = escaped + out.substr(1);
  }
  return out + "." + extension;
}

bool TScFileStorage::NameOfFile(const std::string& stem, std::string& name) {
  name.clear();
  for (size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    if (c != '%') {
      name += c;
      continue;
    }
    if (i + 2 >= stem.size()) return false;
    const int high = HexDigitValue(stem[i + 1]), low = HexDigitValue(stem[i + 2]);
    if (high < 0 || low < 0) return false;
    name += char(high * 16 + low);
    i += 2;
  }
  // Only names this storage writes: the file name must be the escaped name.
  return !name.empty() && FileNameOf(name, "x") == stem + ".x";
}

bool TScFileStorage::IsTempFileName(const std::string& fileName) {
  // "<escaped name>.<kind>" + TempMarker + the nonce's hex digits.
  const size_t tail = TempMarker.size() + TempNonceDigits;
  if (fileName.size() <= tail) return false;
  const size_t marker = fileName.size() - tail;
  if (fileName.compare(marker, TempMarker.size(), TempMarker) != 0) return false;
  for (size_t i = marker + TempMarker.size(); i < fileName.size(); ++i) {
    const char c = fileName[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string target = fileName.substr(0, marker);
  const size_t dot = target.rfind('.');
  if (dot == std::string::npos) return false;
  if (!IsStorageExtension(std::string_view(target).substr(dot + 1))) return false;
  std::string name;
  return NameOfFile(target.substr(0, dot), name);
}

void TScFileStorage::RemoveFile(const std::string& path, std::error_code& ec) { fs::remove(PathOf(path), ec); }

void TScFileStorage::GetNames(TScStorageItemClass itemClass, std::vector<TScStorageEntry>& names) {
  if (FPath.empty()) throw EScError(seEmptyStorageName);
  const fs::path dir = PathOf(FPath);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;  // nothing stored yet
  const std::string extension = std::string(".") + ExtensionOf(itemClass);
  // Every kind lists the same folder: leftovers are looked for on the first
  // listing and then at most once in StaleTempAge (a read-only storage never
  // deletes them).
  const auto now = std::chrono::steady_clock::now();
  const bool sweep = !GetReadOnly() && (!FLastSweep || now - *FLastSweep >= StaleTempAge);
  std::vector<std::string> found;
  std::vector<fs::path> stale;
  const auto staleBefore = fs::file_time_type::clock::now() - StaleTempAge;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const fs::path file = it->path().filename();
    // A temporary file of ours that a finished write would have renamed long
    // ago is no item; a young one may belong to a write under way elsewhere.
    if (IsTempFileName(Utf8Of(file))) {
      if (!sweep) continue;
      const auto written = it->last_write_time(fileError);
      if (!fileError && written < staleBefore) stale.push_back(it->path());
      continue;
    }
    if (Utf8Of(file.extension()) != extension) continue;
    std::string name;
    if (NameOfFile(Utf8Of(file.stem()), name)) found.push_back(name);
  }
  if (ec) throw EScError::CreateMsg("Cannot list the storage folder " + FPath + ": " + ec.message());
  // Sweeping is tidying: a leftover that cannot be removed now is tried again at the next sweep.
  if (sweep) {
    FLastSweep = now;
    for (const fs::path& p : stale) {
      std::error_code ignored;
      RemoveFile(Utf8Of(p), ignored);
    }
  }
  std::sort(found.begin(), found.end());
  for (std::string& n : found) names.push_back({std::move(n), nullptr});
}

void TScFileStorage::LoadItem(TScStorageItem& item) {
  if (FPath.empty()) throw EScError(seEmptyStorageName);
  const std::string name = item.GetName();
  if (name.empty()) return;
  const fs::path file = PathOf(FPath) / PathOf(FileNameOf(name, ExtensionOf(item.GetItemClass())));
  std::error_code ec;
  if (!fs::exists(file, ec)) return;  // no data: the item stays not ready
  std::string text = ReadAll(file);
  switch (item.GetItemClass()) {
    case icCertificate: {
      TScCertificate c;
      try {
        c.SetRawData(PemBlock(text, "CERTIFICATE"));
      } catch (const EScError&) {
        throw EScError(seWrongDataFormat);
      }
      item.AssignData(&c);
      break;
    }
    case icCRL: {
      TScCRL c;
      try {
        c.SetRawData(PemBlock(text, "X509 CRL"));
      } catch (const EScError&) {
        throw EScError(seWrongDataFormat);
      }
      item.AssignData(&c);
      break;
    }
    case icKey: {
      TScKey k;
      if (text.find("-----BEGIN PUBLIC KEY-----") != std::string::npos) {
        TScKeyFile::ImportSubjectPublicKeyInfo(k, PemBlock(text, "PUBLIC KEY"));
      } else {
        TBytes encrypted = PemBlock(text, "ENCRYPTED PRIVATE KEY");
        TBytes info = TScKeyFile::Decrypt(encrypted, FPassword);
        try {
          TScKeyFile::ImportPrivateKeyInfo(k, info);
        } catch (...) {
          SecureZero(info);
          throw;
        }
        SecureZero(info);
      }
      item.AssignData(&k);
      break;
    }
    case icUser:
      ReadUser(static_cast<TScUser&>(item), text);
      break;
  }
  SecureZero(text.data(), text.size());
}

void TScFileStorage::SaveItem(TScStorageItem& item) { Store(item, item.GetName()); }

void TScFileStorage::Store(TScStorageItem& item, const std::string& name) {
  if (FPath.empty()) throw EScError(seEmptyStorageName);
  if (name.empty()) throw EScError(seObjNameMissing);
  std::string text;
  switch (item.GetItemClass()) {
    case icCertificate:
      text = Pem("CERTIFICATE", static_cast<TScCertificate&>(item).GetRawData());
      break;
    case icCRL:
      text = Pem("X509 CRL", static_cast<TScCRL&>(item).GetRawData());
      break;
    case icKey: {
      auto& key = static_cast<TScKey&>(item);
      if (key.GetIsPrivate()) {
        // Never in the clear: without a password the key is not stored.
        if (FPassword.empty())
          throw EScError::CreateMsg("A private key is stored only encrypted: the storage has no password");
        TBytes info = TScKeyFile::ExportPrivateKeyInfo(key);
        const TBytes encrypted = TScKeyFile::Encrypt(info, FPassword, FKeyIterations);
        SecureZero(info);
        text = Pem("ENCRYPTED PRIVATE KEY", encrypted);
      } else {
        text = Pem("PUBLIC KEY", TScKeyFile::ExportSubjectPublicKeyInfo(key));
      }
      break;
    }
    case icUser:
      text = UserText(static_cast<TScUser&>(item), GetStoreUserPassword());
      break;
  }
  const fs::path dir = PathOf(FPath);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw EScError::CreateMsg("Cannot create the storage folder " + FPath + ": " + ec.message());
  WriteAll(dir / PathOf(FileNameOf(name, ExtensionOf(item.GetItemClass()))), text);
}

void TScFileStorage::DeleteItem(TScStorageItem& item) {
  if (FPath.empty()) throw EScError(seEmptyStorageName);
  const std::string name = item.GetName();
  if (name.empty()) return;
  const fs::path file = PathOf(FPath) / PathOf(FileNameOf(name, ExtensionOf(item.GetItemClass())));
  std::error_code ec;
  RemoveFile(Utf8Of(file), ec);
  if (ec) throw EScError::CreateMsg("Cannot delete the storage file " + Utf8Of(file) + ": " + ec.message());
}

void TScFileStorage::RenameItem(TScStorageItem& item, const std::string& newName, bool /*loaded*/) {
  if (FPath.empty()) throw EScError(seEmptyStorageName);
  const char* extension = ExtensionOf(item.GetItemClass());
  const fs::path dir = PathOf(FPath);
  const fs::path from = dir / PathOf(FileNameOf(item.GetName(), extension));
  const fs::path to = dir / PathOf(FileNameOf(newName, extension));
  std::error_code ec;
  if (fs::exists(to, ec) && !fs::equivalent(from, to, ec)) throw EScError(seDuplicateObjName);
  if (!fs::exists(from, ec)) {
    if (item.Ready()) Store(item, newName);
    return;
  }
  fs::rename(from, to, ec);
  if (ec) throw EScError::CreateMsg("Cannot rename the storage file of " + item.GetName() + ": " + ec.message());
}

void TScFileStorage::ClearStorage() {
  CheckWritable();
  if (GetPath().empty()) throw EScError(seEmptyStorageName);
  Invalidate();  // outside the storage's lock: a list's lock comes first
  std::string failure;  // the first error, for the message
  size_t failed = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::error_code ec;
    const fs::path dir = PathOf(FPath);
    if (fs::exists(dir, ec)) {
      std::vector<fs::path> doomed;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string ext = Utf8Of(it->path().extension());
        if (ext.size() > 1 && IsStorageExtension(std::string_view(ext).substr(1))) doomed.push_back(it->path());
      }
      if (ec) {
        failure = "Cannot list the storage folder " + FPath + ": " + ec.message();
        ++failed;
      }
      // Every file is tried; what could not be deleted stays an item of the storage.
      for (const fs::path& p : doomed) {
        std::error_code removeError;
        RemoveFile(Utf8Of(p), removeError);
        if (removeError) {
          if (failed++ == 0) failure = "Cannot delete the storage file " + Utf8Of(p) + ": " + removeError.message();
        }
      }
    }
  }
  // The lists show what the folder holds now, deleted or not.
  GetCRLs().Refresh();
  if (failed == 1) throw EScError::CreateMsg(failure);
  if (failed > 1)
    throw EScError::CreateMsg(failure + " (and " + std::to_string(failed - 1) + " more files could not be deleted)");
}

void TScFileStorage::Flush() { TScStorage::Flush(); }

}  // namespace lorimand
