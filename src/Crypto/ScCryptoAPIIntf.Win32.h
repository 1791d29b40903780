#pragma once

// The CryptoAPI function table (Windows only: include it from .Win32.cpp files).
// Text crosses as UTF-16, so the wide forms of the entry points that take text
// are bound (CryptAcquireContextW, CryptEnumProvidersW, CertGetNameStringW).

#ifndef _WIN32
#error "ScCryptoAPIIntf.Win32.h is for Windows builds only"
#endif

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "Crypto/ScCryptoAPIIntf.h"

namespace lorimand {

struct TScCryptoAPIFunctions {
  // advapi32
  decltype(&::CryptAcquireContextW) CryptAcquireContextW = nullptr;
  decltype(&::CryptReleaseContext) CryptReleaseContext = nullptr;
  decltype(&::CryptGetProvParam) CryptGetProvParam = nullptr;
  decltype(&::CryptGetUserKey) CryptGetUserKey = nullptr;
  decltype(&::CryptExportKey) CryptExportKey = nullptr;
  decltype(&::CryptImportKey) CryptImportKey = nullptr;
  decltype(&::CryptDestroyKey) CryptDestroyKey = nullptr;
  decltype(&::CryptEnumProvidersW) CryptEnumProvidersW = nullptr;
  // crypt32
  decltype(&::CertOpenStore) CertOpenStore = nullptr;
  decltype(&::CertSaveStore) CertSaveStore = nullptr;
  decltype(&::CertCloseStore) CertCloseStore = nullptr;
  decltype(&::CertFindCertificateInStore) CertFindCertificateInStore = nullptr;
  decltype(&::CertDuplicateCertificateContext) CertDuplicateCertificateContext = nullptr;
  decltype(&::CertCreateCertificateContext) CertCreateCertificateContext = nullptr;
  decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
  decltype(&::CertGetCertificateContextProperty) CertGetCertificateContextProperty = nullptr;
  decltype(&::CertSetCertificateContextProperty) CertSetCertificateContextProperty = nullptr;
  decltype(&::CertAddCertificateContextToStore) CertAddCertificateContextToStore = nullptr;
  decltype(&::CertDeleteCertificateFromStore) CertDeleteCertificateFromStore = nullptr;
  decltype(&::CryptAcquireCertificatePrivateKey) CryptAcquireCertificatePrivateKey = nullptr;
  decltype(&::CryptImportPublicKeyInfoEx) CryptImportPublicKeyInfoEx = nullptr;
  decltype(&::CertGetNameStringW) CertGetNameStringW = nullptr;
  decltype(&::CertGetIssuerCertificateFromStore) CertGetIssuerCertificateFromStore = nullptr;
  decltype(&::PFXImportCertStore) PFXImportCertStore = nullptr;
};

// One binding of the table: loads the two libraries by file name (the
// process-wide one uses "advapi32.dll" and "crypt32.dll") and frees them when
// destroyed. A library that does not load raises ELorimandError
// "Cannot load <file name>".
class TScCryptoAPIBinding {
 public:
  TScCryptoAPIBinding(const wchar_t* advapiFile, const wchar_t* cryptFile);
  ~TScCryptoAPIBinding();
  TScCryptoAPIBinding(const TScCryptoAPIBinding&) = delete;
  TScCryptoAPIBinding& operator=(const TScCryptoAPIBinding&) = delete;

  const TScCryptoAPIFunctions& Functions() const noexcept { return FFunctions; }
  // The entry points bound to the "Function is not linked" routine, in table order.
  const std::vector<std::string>& Unbound() const noexcept { return FUnbound; }

 private:
  template <typename P>
  void Bind(HMODULE library, const char* name, P& slot);

  HMODULE FAdvapi = nullptr;
  HMODULE FCrypt = nullptr;
  TScCryptoAPIFunctions FFunctions;
  std::vector<std::string> FUnbound;
};

// The process-wide table, bound on first use (ScCryptoAPIStart).
const TScCryptoAPIFunctions& ScCryptoAPI();

// The last error of the calling thread as EOSError.
[[noreturn]] void RaiseLastOSError();

}  // namespace lorimand
