/*
 * Loads advapi32.dll and crypt32.dll at run time and fills a table of function pointers for calls
 * into the Windows CryptoAPI. One binding serves the process: whichever of ScCryptoAPI,
 * ScCryptoAPIStart or ScCryptoAPIUnboundFunctions comes first creates it under a mutex. A missing
 * export does not fail the load, but a missing library does. Callers must be done with the table
 * before ScCryptoAPIStop, which unloads both libraries.
 */
#ifdef _WIN32
#include "Crypto/ScCryptoAPIIntf.Win32.h"

#include <mutex>

namespace lorimand {

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // Inserts are ignored because system texts may hold placeholders such as %1 and no arguments are
  // passed here.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    // The first call only measures. As n leaves out the terminating null, size does too, and the
    // string gets exactly the converted bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      text.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr, nullptr);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  return text;
}

// The routine an entry point is bound to when its library does not export it:
// same signature, raises when called.
template <typename P>
struct TScNotLinked;
// Splits the pointer type into result and arguments, so that Call matches the slot's signature and
// calling convention exactly.
template <typename R, typename... A>
struct TScNotLinked<R(WINAPI*)(A...)> {
  static R WINAPI Call(A...) { throw ELorimandError("Function is not linked"); }
};

// The process-wide binding; made on first use, freed only by ScCryptoAPIStop
// (never by a static destructor).
std::mutex GBindingLock;
TScCryptoAPIBinding* GBinding = nullptr;

TScCryptoAPIBinding& ProcessBinding() {
  std::lock_guard<std::mutex> lock(GBindingLock);
  // If the constructor throws, GBinding stays null and the next call tries the load again.
  if (!GBinding) GBinding = new TScCryptoAPIBinding(L"advapi32.dll", L"crypt32.dll");
  return *GBinding;
}

std::string FileNameText(const wchar_t* name) {
  std::string out;
  for (const wchar_t* p = name; *p; ++p) out += *p < 128 ? static_cast<char>(*p) : '?';
  return out;
}

}  // namespace

[[noreturn]] void RaiseOSError(uint32_t code) {
  throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\r\n" + SystemMessage(code));
}

// Must run directly after the failed call, since another API call may overwrite the thread's last
// error.
[[noreturn]] void RaiseLastOSError() { RaiseOSError(GetLastError()); }

template <typename P>
void TScCryptoAPIBinding::Bind(HMODULE library, const char* name, P& slot) {
  const FARPROC address = GetProcAddress(library, name);
  if (address) {
    // FARPROC stands for any entry point; the table's type is the declared one.
    slot = reinterpret_cast<P>(reinterpret_cast<void (*)()>(address));
  } else {
    // A slot is never left null, so a null test cannot reveal a missing export; the names in
    // FUnbound do.
    slot = &TScNotLinked<P>::Call;
    FUnbound.emplace_back(name);
  }
}

TScCryptoAPIBinding::TScCryptoAPIBinding(const wchar_t* advapiFile, const wchar_t* cryptFile) {
  FAdvapi = LoadLibraryW(advapiFile);
  if (!FAdvapi) throw ELorimandError("Cannot load " + FileNameText(advapiFile));
  FCrypt = LoadLibraryW(cryptFile);
  if (!FCrypt) {
    // The destructor does not run for an object whose constructor throws, so the first library is
    // released by hand.
    FreeLibrary(FAdvapi);
    throw ELorimandError("Cannot load " + FileNameText(cryptFile));
  }
  TScCryptoAPIFunctions& f = FFunctions;
// SC_BIND(FAdvapi, CryptGetUserKey) becomes Bind(FAdvapi, "CryptGetUserKey", f.CryptGetUserKey),
// so each table member must be spelled exactly like the export, including a final W.
#define SC_BIND(library, name) Bind(library, #name, f.name)
  SC_BIND(FAdvapi, CryptAcquireContextW);
  SC_BIND(FAdvapi, CryptReleaseContext);
  SC_BIND(FAdvapi, CryptGetProvParam);
  SC_BIND(FAdvapi, CryptGetUserKey);
  SC_BIND(FAdvapi, CryptExportKey);
  SC_BIND(FAdvapi, CryptImportKey);
  SC_BIND(FAdvapi, CryptDestroyKey);
  SC_BIND(FAdvapi, CryptEnumProvidersW);
  SC_BIND(FCrypt, CertOpenStore);
  SC_BIND(FCrypt, CertSaveStore);
  SC_BIND(FCrypt, CertCloseStore);
  SC_BIND(FCrypt, CertFindCertificateInStore);
  SC_BIND(FCrypt, CertDuplicateCertificateContext);
  SC_BIND(FCrypt, CertCreateCertificateContext);
  SC_BIND(FCrypt, CertFreeCertificateContext);
  SC_BIND(FCrypt, CertGetCertificateContextProperty);
  SC_BIND(FCrypt, CertSetCertificateContextProperty);
  SC_BIND(FCrypt, CertAddCertificateContextToStore);
  SC_BIND(FCrypt, CertDeleteCertificateFromStore);
  SC_BIND(FCrypt, CryptAcquireCertificatePrivateKey);
  SC_BIND(FCrypt, CryptImportPublicKeyInfoEx);
  SC_BIND(FCrypt, CertGetNameStringW);
  SC_BIND(FCrypt, CertGetIssuerCertificateFromStore);
  SC_BIND(FCrypt, PFXImportCertStore);
#undef SC_BIND
}

TScCryptoAPIBinding::~TScCryptoAPIBinding() {
  if (FCrypt) FreeLibrary(FCrypt);
  if (FAdvapi) FreeLibrary(FAdvapi);
}

const TScCryptoAPIFunctions& ScCryptoAPI() { return ProcessBinding().Functions(); }

void ScCryptoAPIStart() { ProcessBinding(); }

void ScCryptoAPIStop() {
  std::lock_guard<std::mutex> lock(GBindingLock);
  delete GBinding;
  // The null lets a later call build a fresh binding and makes a second stop harmless, as deleting
  // null does nothing.
  GBinding = nullptr;
}

std::vector<std::string> ScCryptoAPIUnboundFunctions() { return ProcessBinding().Unbound(); }

}  // namespace lorimand
#endif
