#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

namespace {

DWORD LocationFlag(TScCertLocation location) {
  switch (location) {
    case clCurrentUser: return 0x10000;
    case clCurrentUserGroupPolicy: return 0x70000;
    case clLocalMachine: return 0x20000;
    case clLocalMachineEnterprise: return 0x90000;
    case clLocalMachineGroupPolicy: return 0x80000;
    case clCurrentService: return 0x40000;
    case clServices: return 0x50000;
    case clUsers: return 0x60000;
  }
  throw EScError::CreateMsg("Invalid certificate store location");
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) throw EScError::CreateMsg("Invalid store name");
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

[[noreturn]] void RaiseOSError(const char* what, DWORD code) {
  throw EScError::CreateMsg(std::string(what) + " failed: system error " + std::to_string(code));
}

// The friendly-name property, or empty when missing, empty or longer than 127 characters.
std::string FriendlyName(PCCERT_CONTEXT context) {
  wchar_t buffer[128];
  DWORD size = sizeof(buffer);
  if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, buffer, &size))
    return {};
  size_t chars = size / sizeof(wchar_t);
  if (chars > 0 && buffer[chars - 1] == L'\0') --chars;
  return WideToUtf8(buffer, chars);
}

}  // namespace

void TScCryptoAPIStorage::PlatformClose() noexcept {
  if (FStore) {
    CertCloseStore(static_cast<HCERTSTORE>(FStore), 0);
    FStore = nullptr;
  }
}

void TScCryptoAPIStorage::PlatformList(std::vector<TScStorageEntry>& entries) {
  if (!FStore) {
    DWORD flags = LocationFlag(FCertLocation);
    if (GetReadOnly()) flags |= CERT_STORE_READONLY_FLAG;
    const std::wstring name = Utf8ToWide(FCertStoreName);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name.c_str());
    if (!store) RaiseOSError("CertOpenStore", GetLastError());
    FStore = store;
  }
  HCERTSTORE store = static_cast<HCERTSTORE>(FStore);
  PCCERT_CONTEXT context = nullptr;
  // CertEnumCertificatesInStore frees the previous context on each call.
  while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
    auto cert = std::make_unique<TScCertificate>();
    std::string name;
    try {
      cert->SetRawData(TByteSpan(context->pbCertEncoded, context->cbCertEncoded));
      name = FriendlyName(context);
      if (name.empty()) name = cert->GetSubject();
    } catch (const ELorimandError&) {
      continue;  // a store entry that does not parse is skipped
    }
    entries.push_back({std::move(name), std::move(cert)});
  }
}

}  // namespace lorimand
#endif
