#ifdef _WIN32
#include "Crypto/ScCryptoAPIIntf.Win32.h"
#include "Crypto/ScCryptoAPIStorage.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "Crypto/ScError.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// CryptAcquireCertificatePrivateKey: never show a window; check that the key
// fits the certificate's public key.
constexpr DWORD kAcquireFlags = CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG;
// The container taken when the provider's default container exists but cannot be opened.
constexpr const wchar_t* kFallbackContainer = L"{5DBA170A-13B6-4D3C-AE88-A29A1CDD350E}";
// The friendly name is read into a buffer of this many bytes.
constexpr DWORD kFriendlyNameBytes = 256;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) throw EScError(seInvalidInputArgs);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// Text of the system's code page (key container names come back in it).
std::string AnsiToUtf8(const char* text, size_t length) {
  if (length == 0) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), n);
  return Utf8(wide.data(), wide.size());
}

[[noreturn]] void RaiseInternal(const char* property, int value) {
  throw ELorimandError(ScFormat("Internal error in %s.\r\nInvalid %s: %s",
                                {"TScCryptoAPIStorage.Init", property, std::to_string(value)}));
}

DWORD LocationFlag(TScCertLocation location) {
  switch (location) {
    case clCurrentUser: return CERT_SYSTEM_STORE_CURRENT_USER;                              // 0x10000
    case clCurrentUserGroupPolicy: return CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY;      // 0x70000
    case clLocalMachine: return CERT_SYSTEM_STORE_LOCAL_MACHINE;                            // 0x20000
    case clLocalMachineEnterprise: return CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE;       // 0x90000
    case clLocalMachineGroupPolicy: return CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY;    // 0x80000
    case clCurrentService: return CERT_SYSTEM_STORE_CURRENT_SERVICE;                        // 0x40000
    case clServices: return CERT_SYSTEM_STORE_SERVICES;                                     // 0x50000
    case clUsers: return CERT_SYSTEM_STORE_USERS;                                           // 0x60000
  }
  RaiseInternal("CertLocation", static_cast<int>(location));
}

// The registry root of a registry store; null for locations without one.
HKEY RegistryRoot(TScCertLocation location) {
  switch (location) {
    case clCurrentUser: return HKEY_CURRENT_USER;
    case clLocalMachine: return HKEY_LOCAL_MACHINE;
    case clUsers: return HKEY_USERS;
    default: return nullptr;
  }
}

// A name beginning with "." is relative to the folder of the program's own file.
std::wstring ResolveFileName(const std::string& name) {
  std::wstring wide = Wide(name);
  if (name.empty() || name[0] != '.') return wide;
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (n == 0) RaiseLastOSError();
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    if (module.size() >= 32768) RaiseOSError(ERROR_INSUFFICIENT_BUFFER);
    module.resize(module.size() * 2);
  }
  const size_t slash = module.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : module.substr(0, slash + 1);
  return folder + wide;
}

// ---- owners of CryptoAPI handles

struct TCertContextFree {
  void operator()(PCCERT_CONTEXT context) const noexcept { ScCryptoAPI().CertFreeCertificateContext(context); }
};
using TCertContextPtr = std::unique_ptr<const CERT_CONTEXT, TCertContextFree>;

class TCryptKey {
 public:
  TCryptKey() = default;
  ~TCryptKey() {
    if (FHandle) ScCryptoAPI().CryptDestroyKey(FHandle);
  }
  TCryptKey(const TCryptKey&) = delete;
  TCryptKey& operator=(const TCryptKey&) = delete;
  HCRYPTKEY* Out() noexcept { return &FHandle; }
  HCRYPTKEY Get() const noexcept { return FHandle; }

 private:
  HCRYPTKEY FHandle = 0;
};

class TRegistryKey {
 public:
  TRegistryKey() = default;
  ~TRegistryKey() {
    if (FHandle) RegCloseKey(FHandle);
  }
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;
  HKEY* Out() noexcept { return &FHandle; }
  HKEY Get() const noexcept { return FHandle; }

 private:
  HKEY FHandle = nullptr;
};

// A blob of key material, overwritten with zeros when it goes.
struct TKeyBlob {
  std::vector<uint8_t> Data;
  ~TKeyBlob() { SecureZero(Data); }
};

}  // namespace

// One acquired CryptoAPI provider handle, released when the object goes.
class TCryptContext {
 public:
  // Acquires the container (empty: the provider's default container) of the
  // provider (empty: the default provider of the type) silently, creating it
  // when missing and allowed. No handle raises EOSError.
  TCryptContext(const std::string& container, const std::string& providerName, int32_t providerType,
                bool createIfMissing) {
    const auto& api = ScCryptoAPI();
    std::wstring wideContainer = Wide(container);
    const std::wstring wideProvider = Wide(providerName);
    const wchar_t* provider = wideProvider.empty() ? nullptr : wideProvider.c_str();
    auto attempt = [&]() -> bool {
      const wchar_t* name = wideContainer.empty() ? nullptr : wideContainer.c_str();
      const DWORD type = static_cast<DWORD>(providerType);
      if (api.CryptAcquireContextW(&FHandle, name, provider, type, CRYPT_SILENT)) return true;
      if (static_cast<HRESULT>(GetLastError()) == NTE_BAD_KEYSET && createIfMissing)
        return api.CryptAcquireContextW(&FHandle, name, provider, type, CRYPT_SILENT | CRYPT_NEWKEYSET) != FALSE;
      return false;
    };
    if (attempt()) return;
    if (static_cast<HRESULT>(GetLastError()) == NTE_EXISTS && wideContainer.empty()) {
      // The default container exists but cannot be opened: use a container of our own.
      wideContainer = kFallbackContainer;
      if (attempt()) return;
    }
    FHandle = 0;
    RaiseLastOSError();
  }
  ~TCryptContext() {
    if (FHandle) ScCryptoAPI().CryptReleaseContext(FHandle, 0);
  }
  TCryptContext(const TCryptContext&) = delete;
  TCryptContext& operator=(const TCryptContext&) = delete;

  HCRYPTPROV Handle() const noexcept { return FHandle; }

 private:
  HCRYPTPROV FHandle = 0;
};

namespace {

std::string ContainerName(const std::string& name) { return TScCryptoAPIStorage::KeyContainerPrefix + name; }

// The friendly-name property; empty when it is missing, empty or longer than the buffer.
std::string FriendlyName(PCCERT_CONTEXT context) {
  wchar_t buffer[kFriendlyNameBytes / sizeof(wchar_t)];
  DWORD size = kFriendlyNameBytes;
  if (!ScCryptoAPI().CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, buffer, &size))
    return {};
  size_t chars = size / sizeof(wchar_t);
  if (chars > 0 && buffer[chars - 1] == L'\0') --chars;
  return Utf8(buffer, chars);
}

// The friendly-name property := name in UTF-16, without a terminating NUL.
void SetFriendlyName(PCCERT_CONTEXT context, const std::string& name) {
  std::wstring wide = Wide(name);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(wide.size() * sizeof(wchar_t)), reinterpret_cast<BYTE*>(wide.data())};
  if (!ScCryptoAPI().CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob))
    RaiseLastOSError();
}

// Exports a key as a blob of `type`; false with the last error set when the provider refuses.
bool ExportKey(HCRYPTKEY key, DWORD type, TKeyBlob& blob) {
  const auto& api = ScCryptoAPI();
  DWORD size = 0;
  if (!api.CryptExportKey(key, 0, type, 0, nullptr, &size)) return false;
  blob.Data.assign(size, 0);
  if (!api.CryptExportKey(key, 0, type, 0, blob.Data.data(), &size)) return false;
  if (size < blob.Data.size()) SecureZero(blob.Data.data() + size, blob.Data.size() - size);
  blob.Data.resize(size);
  return true;
}

// Gives the certificate its private key when the store has one that can be
// acquired without a window and exported. A key that cannot be exported, or
// whose public half differs from the certificate's, is passed over.
void AcquirePrivateKey(PCCERT_CONTEXT context, TScCertificate& certificate) {
  const auto& api = ScCryptoAPI();
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  if (!api.CryptAcquireCertificatePrivateKey(context, kAcquireFlags, nullptr, &provider, &keySpec, &callerFree))
    return;
  struct TRelease {
    HCRYPTPROV Provider;
    BOOL Free;
    ~TRelease() {
      if (Free) ScCryptoAPI().CryptReleaseContext(Provider, 0);
    }
  } release{provider, callerFree};
  TCryptKey key;
  // The key of the spec the certificate names. Some providers answer a spec
  // that is neither exchange nor signature (Wine answers 3 for keys imported
  // from PKCS #12): then the exchange key and the signature key are tried. A
  // certificate whose key cannot be had is listed with its public key.
  bool found = api.CryptGetUserKey(provider, keySpec, key.Out()) != FALSE;
  if (!found && keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)
    found = api.CryptGetUserKey(provider, AT_KEYEXCHANGE, key.Out()) ||
            api.CryptGetUserKey(provider, AT_SIGNATURE, key.Out());
  if (!found) return;
  TKeyBlob blob;
  if (!ExportKey(key.Get(), PRIVATEKEYBLOB, blob)) return;
  TScKey privateKey;
  try {
    privateKey.ImportFrom(blob.Data, kdfCryptoAPIBlob, kaRSA, false);
    const TScKey& publicKey = certificate.GetKey();
    if (privateKey.GetAlgorithm() != publicKey.GetAlgorithm() || !publicKey.Equals(&privateKey)) return;
    certificate.GetKey().ImportFrom(blob.Data, kdfCryptoAPIBlob, kaRSA, false);
  } catch (const EScError&) {
    // a blob the key reader does not take: the certificate keeps its public key
  }
}

// The store's copy of a certificate, found by the SHA-1 hash of its DER; null when none.
TCertContextPtr FindBySHA1(HCERTSTORE store, const TScCertificate& certificate) {
  TBytes hash = certificate.GetFingerprintBytes(htSHA1);
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
  return TCertContextPtr(ScCryptoAPI().CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob,
                                                                   nullptr));
}

// Reads every certificate of the store; `visit` gets each context with the
// certificate made of it and its name (the friendly name, else the subject
// text), and answers false to stop.
template <typename Visit>
void EnumerateCertificates(HCERTSTORE store, Visit visit) {
  const auto& api = ScCryptoAPI();
  PCCERT_CONTEXT context = nullptr;
  // The search frees the previous context it is given.
  while ((context = api.CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, context)) !=
         nullptr) {
    try {
      auto cert = std::make_unique<TScCertificate>();
      try {
        cert->SetRawData(TByteSpan(context->pbCertEncoded, context->cbCertEncoded));
      } catch (const EScError&) {
        continue;  // a store entry that is no certificate this program reads is passed over
      }
      std::string name = FriendlyName(context);
      if (name.empty()) name = cert->GetSubject();
      if (!visit(context, std::move(cert), std::move(name))) {
        api.CertFreeCertificateContext(context);
        return;
      }
    } catch (...) {
      api.CertFreeCertificateContext(context);
      throw;
    }
  }
}

// Writes the store to the start of the file as a serialized store and cuts
// the file after it; false with the last error set on failure.
bool SaveStoreToFile(HCERTSTORE store, HANDLE file) {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return false;
  if (!ScCryptoAPI().CertSaveStore(store, kEncoding, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_FILE, file, 0))
    return false;
  // A store that shrank leaves no old bytes behind it.
  return SetEndOfFile(file) && FlushFileBuffers(file);
}

// Removes every certificate of the store: each one the store held when asked,
// once (a provider that keeps a deleted certificate cannot make this loop).
void EmptyStore(HCERTSTORE store) {
  const auto& api = ScCryptoAPI();
  std::vector<TCertContextPtr> all;
  PCCERT_CONTEXT context = nullptr;
  while ((context = api.CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, context)) != nullptr)
    all.emplace_back(api.CertDuplicateCertificateContext(context));
  for (TCertContextPtr& c : all)
    if (!api.CertDeleteCertificateFromStore(c.release())) RaiseLastOSError();
}

}  // namespace

void TScCryptoAPIStorage::CloseStore() noexcept {
  if (FStore) {
    // A changed file store is written back before it closes.
    if (FFileHandle && FFileChanged)
      SaveStoreToFile(static_cast<HCERTSTORE>(FStore), static_cast<HANDLE>(FFileHandle));
    ScCryptoAPI().CertCloseStore(static_cast<HCERTSTORE>(FStore), 0);
    FStore = nullptr;
  }
  FFileChanged = false;
  if (FFileHandle) {
    CloseHandle(static_cast<HANDLE>(FFileHandle));
    FFileHandle = nullptr;
  }
}

void TScCryptoAPIStorage::Init(uint32_t flags) {
  if (FCertStoreName.empty() && FCertProviderType != ptMemory) throw EScError(seEmptyStorageName);
  const auto& api = ScCryptoAPI();
  const bool readOnly = GetReadOnly();
  if (readOnly) flags |= CERT_STORE_READONLY_FLAG;
  // The store (and the file) still open are closed first: a file store writes
  // itself back through its file handle as it closes.
  CloseStore();

  LPCSTR provider = nullptr;
  DWORD encoding = 0;
  const void* parameter = nullptr;
  std::wstring wideName;
  TRegistryKey registryKey;
  switch (FCertProviderType) {
    case ptMemory:
      provider = CERT_STORE_PROV_MEMORY;
      break;
    case ptFile: {
      const std::wstring path = ResolveFileName(FCertStoreName);
      HANDLE file = readOnly ? CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)
                             : CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) RaiseLastOSError();
      FFileHandle = file;
      // The storage writes a changed store to its file itself (Flush, and on
      // closing) from the start of the file and cuts it there, rather than
      // through the provider's commit on close, so the file is written once
      // and the same way on every system.
      provider = CERT_STORE_PROV_FILE;
      encoding = kEncoding;
      parameter = file;
      break;
    }
    case ptRegistry: {
      HKEY root = RegistryRoot(FCertLocation);
      if (!root) throw EScError(seCannotOpenRegistry);
      wideName = Wide(FCertStoreName);
      // A writable store needs write access to its key (created when missing);
      // without that right the key is still read, and writes then fail with
      // the system's error. A read-only store opens an existing key for reading.
      LSTATUS rc = ERROR_ACCESS_DENIED;
      if (!readOnly)
        rc = RegCreateKeyExW(root, wideName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             registryKey.Out(), nullptr);
      if (rc != ERROR_SUCCESS) rc = RegOpenKeyExW(root, wideName.c_str(), 0, KEY_READ, registryKey.Out());
      if (rc != ERROR_SUCCESS) throw EScError(seCannotOpenRegistry);
      provider = CERT_STORE_PROV_REG;
      parameter = registryKey.Get();
      break;
    }
    case ptSystem:
    case ptSystemRegistry:
    case ptPhysical:
      provider = FCertProviderType == ptSystem           ? CERT_STORE_PROV_SYSTEM_W
                 : FCertProviderType == ptSystemRegistry ? CERT_STORE_PROV_SYSTEM_REGISTRY_W
                                                         : CERT_STORE_PROV_PHYSICAL_W;
      flags |= LocationFlag(FCertLocation);
      wideName = Wide(FCertStoreName);
      parameter = wideName.c_str();
      break;
    default:
      RaiseInternal("CertProviderType", static_cast<int>(FCertProviderType));
  }

  std::unique_ptr<TCryptContext> context;
  if (!FProviderName.empty()) context = std::make_unique<TCryptContext>("", FProviderName, FProviderType, true);
  SetLastError(0);
  HCERTSTORE store =
      api.CertOpenStore(provider, encoding, context ? context->Handle() : 0, flags, parameter);
  const DWORD error = GetLastError();
  context.reset();
  if (store && (flags & CERT_STORE_DELETE_FLAG)) {
    // The provider kept the store it was asked to delete (Wine's system
    // stores): it is left empty instead.
    FStore = store;
    FFileChanged = FFileHandle != nullptr;
    EmptyStore(store);
    CloseStore();
    return;
  }
  if (store) {
    FStore = store;
    return;
  }
  CloseStore();
  // Opening with the delete flag answers no store and no error when the store was deleted.
  if ((flags & CERT_STORE_DELETE_FLAG) && error == 0) return;
  // A provider that fails without saying why (Wine's physical stores) still gives an error code.
  RaiseOSError(error ? error : ERROR_OPEN_FAILED);
}

void* TScCryptoAPIStorage::GetStore() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FStore) Init(0);
  return FStore;
}

void TScCryptoAPIStorage::SetProviderName(const std::string& value) {
  if (value == GetProviderName()) return;
  Invalidate();  // outside the storage's lock: a list's lock comes first
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (value.empty()) {
    FProviderType = DefaultProviderType;
    FProviderName.clear();
    return;
  }
  const auto& api = ScCryptoAPI();
  for (DWORD index = 0;; ++index) {
    DWORD type = 0, size = 0;
    if (!api.CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) throw EScError(seCannotFindProviderName);
      RaiseOSError(error);
    }
    std::wstring name(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    if (!api.CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size)) RaiseLastOSError();
    name.resize(wcsnlen(name.c_str(), name.size()));
    if (Utf8(name.data(), name.size()) == value) {
      FProviderType = static_cast<int32_t>(type);
      FProviderName = value;
      return;
    }
  }
}

void TScCryptoAPIStorage::ListCertificates(std::vector<TScStorageEntry>& entries) {
  HCERTSTORE store = static_cast<HCERTSTORE>(GetStore());
  EnumerateCertificates(store, [&](PCCERT_CONTEXT context, std::unique_ptr<TScCertificate> cert, std::string name) {
    AcquirePrivateKey(context, *cert);
    entries.push_back({std::move(name), std::move(cert)});
    return true;
  });
}

std::optional<uint64_t> TScCryptoAPIStorage::ChangeIndicator() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FCertProviderType != ptSystem && FCertProviderType != ptSystemRegistry && FCertProviderType != ptPhysical)
    return std::nullopt;
  if (FCertStoreName.empty()) return std::nullopt;
  const auto& api = ScCryptoAPI();
  // A handle of its own: the storage's open store shows the store as it was opened.
  LPCSTR provider = FCertProviderType == ptSystem           ? CERT_STORE_PROV_SYSTEM_W
                    : FCertProviderType == ptSystemRegistry ? CERT_STORE_PROV_SYSTEM_REGISTRY_W
                                                            : CERT_STORE_PROV_PHYSICAL_W;
  const std::wstring wideName = Wide(FCertStoreName);
  HCERTSTORE store = api.CertOpenStore(provider, 0, 0,
                                       CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG |
                                           LocationFlag(FCertLocation),
                                       wideName.c_str());
  if (!store) return 0;  // no such store (yet): a state of its own
  // FNV-1a over the count and the SHA-1 hash of every certificate, in the store's order.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  uint32_t count = 0;
  PCCERT_CONTEXT context = nullptr;
  while ((context = api.CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, context)) !=
         nullptr) {
    uint8_t hash[20] = {};
    DWORD size = sizeof(hash);
    if (api.CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size))
      mix(hash, size);
    else
      mix(context->pbCertEncoded, context->cbCertEncoded);
    ++count;
  }
  api.CertCloseStore(store, 0);
  mix(reinterpret_cast<const uint8_t*>(&count), sizeof(count));
  return h;
}

bool TScCryptoAPIStorage::LoadCertificate(const std::string& name, TScCertificate& certificate) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  HCERTSTORE store = static_cast<HCERTSTORE>(GetStore());
  bool found = false;
  // The name the listing gives: the friendly name, else the subject text.
  EnumerateCertificates(store, [&](PCCERT_CONTEXT context, std::unique_ptr<TScCertificate> cert,
                                   const std::string& itemName) {
    if (itemName != name) return true;
    certificate.SetRawData(cert->GetRawData());
    AcquirePrivateKey(context, certificate);
    found = true;
    return false;
  });
  return found;
}

void TScCryptoAPIStorage::AddCertificateToStore(const std::string& name, const TScCertificate& certificate) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (name.empty()) throw EScError(seObjNameMissing);
  const auto& api = ScCryptoAPI();
  HCERTSTORE store = static_cast<HCERTSTORE>(GetStore());
  const TBytes& der = certificate.GetRawData();
  TCertContextPtr made(api.CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
  if (!made) RaiseLastOSError();
  // An equal certificate already in the store is refused as the add itself
  // would refuse it. Asked first: under Wine a refused add through a system
  // store loses what the store gained since it was opened.
  if (TCertContextPtr(api.CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, made.get(), nullptr)))
    RaiseOSError(static_cast<uint32_t>(CRYPT_E_EXISTS));
  PCCERT_CONTEXT added = nullptr;
  if (!api.CertAddCertificateContextToStore(store, made.get(), CERT_STORE_ADD_NEW, &added)) RaiseLastOSError();
  TCertContextPtr addedOwner(added);
  FFileChanged = FFileHandle != nullptr;
  SetFriendlyName(added, name);
}

void TScCryptoAPIStorage::DeleteCertificateFromStore(const TScCertificate& certificate) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (!certificate.Ready()) throw EScError(seCertificateNotReady);
  TCertContextPtr found = FindBySHA1(static_cast<HCERTSTORE>(GetStore()), certificate);
  if (!found) throw EScError(seCannotFindCertificate);
  // The call frees the context, also when it fails.
  FFileChanged = FFileHandle != nullptr;
  if (!ScCryptoAPI().CertDeleteCertificateFromStore(found.release())) RaiseLastOSError();
}

void TScCryptoAPIStorage::RenameCertificateInStore(const TScCertificate& certificate, const std::string& newName) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (newName.empty()) throw EScError(seNullName);
  if (!certificate.Ready()) throw EScError(seCertificateNotReady);
  TCertContextPtr found = FindBySHA1(static_cast<HCERTSTORE>(GetStore()), certificate);
  if (!found) throw EScError(seCannotFindCertificate);
  FFileChanged = FFileHandle != nullptr;
  SetFriendlyName(found.get(), newName);
}

std::vector<std::string> TScCryptoAPIStorage::ListKeyContainers() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const auto& api = ScCryptoAPI();
  TCryptContext context("", FProviderName, FProviderType, true);
  DWORD size = 0;
  std::vector<std::string> names;
  if (!api.CryptGetProvParam(context.Handle(), PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NO_MORE_ITEMS) return names;
    RaiseOSError(error);
  }
  std::vector<char> buffer(std::max<DWORD>(size, MAX_PATH) + 1);
  const std::string prefix = KeyContainerPrefix;
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    size = static_cast<DWORD>(buffer.size() - 1);
    if (!api.CryptGetProvParam(context.Handle(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer.data()), &size,
                               flags)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) break;
      RaiseOSError(error);
    }
    buffer[buffer.size() - 1] = '\0';
    const std::string name = AnsiToUtf8(buffer.data(), strnlen(buffer.data(), size));
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name.substr(prefix.size()));
  }
  return names;
}

void TScCryptoAPIStorage::LoadKeyContainer(const std::string& name, TScKey& key) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (name.empty()) throw EScError(seNullName);
  const auto& api = ScCryptoAPI();
  TCryptContext context(ContainerName(name), FProviderName, FProviderType, false);
  TCryptKey handle;
  if (!api.CryptGetUserKey(context.Handle(), AT_KEYEXCHANGE, handle.Out())) {
    const DWORD error = GetLastError();
    if (static_cast<HRESULT>(error) != NTE_NO_KEY) RaiseOSError(error);
    if (!api.CryptGetUserKey(context.Handle(), AT_SIGNATURE, handle.Out())) RaiseLastOSError();
  }
  TKeyBlob blob;
  if (!ExportKey(handle.Get(), PRIVATEKEYBLOB, blob)) {
    const DWORD error = GetLastError();
    // A key that may not leave its container gives its public half.
    if (static_cast<HRESULT>(error) != NTE_BAD_KEY_STATE) RaiseOSError(error);
    if (!ExportKey(handle.Get(), PUBLICKEYBLOB, blob)) RaiseLastOSError();
  }
  // Read into a free-standing key and copied: loading is no change to save.
  TScKey read;
  read.ImportFrom(blob.Data, kdfCryptoAPIBlob, kaRSA, false);
  key.AssignData(&read);
}

void TScCryptoAPIStorage::SaveKeyContainer(const std::string& name, const TScKey& key) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (name.empty()) throw EScError(seNullName);
  TKeyBlob blob;
  blob.Data = key.ExportTo();
  TCryptContext context(ContainerName(name), FProviderName, FProviderType, true);
  TCryptKey handle;
  if (!ScCryptoAPI().CryptImportKey(context.Handle(), blob.Data.data(), static_cast<DWORD>(blob.Data.size()), 0,
                                    CRYPT_EXPORTABLE, handle.Out()))
    RaiseLastOSError();
}

void TScCryptoAPIStorage::DeleteKeyContainer(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (name.empty()) throw EScError(seNullName);
  const std::wstring container = Wide(ContainerName(name));
  const std::wstring provider = Wide(FProviderName);
  HCRYPTPROV handle = 0;
  if (!ScCryptoAPI().CryptAcquireContextW(&handle, container.c_str(), provider.empty() ? nullptr : provider.c_str(),
                                          static_cast<DWORD>(FProviderType), CRYPT_DELETEKEYSET | CRYPT_SILENT))
    RaiseLastOSError();
}

void TScCryptoAPIStorage::DeleteStore() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  Init(CERT_STORE_DELETE_FLAG);
}

void TScCryptoAPIStorage::Flush() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CheckWritable();
  if (FCertProviderType != ptFile || !FFileHandle || !FStore) return;
  if (!SaveStoreToFile(static_cast<HCERTSTORE>(FStore), static_cast<HANDLE>(FFileHandle))) RaiseLastOSError();
  FFileChanged = false;
}

}  // namespace lorimand
#endif
