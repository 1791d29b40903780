// The CryptoAPI storage against Windows' own crypt32: every store the tests
// write to is made for the test (a memory store, files in the temporary
// folder, a registry key and system stores of unique names under the current
// user) and removed afterwards. What the storage writes is read back through
// crypt32 directly (CertOpenStore/CertEnumCertificatesInStore), what crypt32
// puts in a store is listed by the storage, and a key acquired from a store
// signs exactly as openssl does with the same key (tests/Crypto/data/capi).

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Crypto/ScBase64.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScCryptoAPIIntf.Win32.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScError.h"

namespace lorimand {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::wstring W(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string U(const std::wstring& text) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TBytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::unique_ptr<TScCertificate> Certificate(const TBytes& bytes) {
  auto cert = std::make_unique<TScCertificate>();
  cert->LoadFromBytes(bytes);
  return cert;
}

// The signer of the capi fixtures and the three roots of the store bundle.
struct TFixtures {
  std::unique_ptr<TScCertificate> Signer;
  std::vector<std::unique_ptr<TScCertificate>> Roots;
  TFixtures() {
    Signer = Certificate(ReadFixture("capi/signer.crt"));
    // The bundle's three good blocks (it also holds blocks that are no certificate).
    const TBytes bundle = ReadFixture("store/bundle.pem");
    const std::string text(bundle.begin(), bundle.end());
    std::string body;
    for (size_t pos = 0; (pos = ExtractPEMBlock(text, "CERTIFICATE", body, pos)) != 0;) {
      auto cert = std::make_unique<TScCertificate>();
      try {
        cert->SetRawData(TBase64::Decode(body));
      } catch (const EScError&) {
        continue;
      }
      Roots.push_back(std::move(cert));
    }
    EXPECT_EQ(Roots.size(), 3u);
  }
};

std::string UniqueName(const std::string& stem) {
  return "Capi35Test-" + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64() % 100000);
}

template <typename F>
struct TFinally {
  F Action;
  ~TFinally() { Action(); }
};
template <typename F>
TFinally(F) -> TFinally<F>;

// A store opened by crypt32 itself; closed when it goes.
struct TRawStore {
  HCERTSTORE Handle = nullptr;
  explicit TRawStore(HCERTSTORE handle) : Handle(handle) {}
  ~TRawStore() {
    if (Handle) CertCloseStore(Handle, 0);
  }
  TRawStore(const TRawStore&) = delete;
  TRawStore& operator=(const TRawStore&) = delete;
};

struct TRawEntry {
  std::string FriendlyName;  // through CertGetNameStringW
  TBytes Der;
};

// Every certificate of a store as crypt32 lists it.
std::vector<TRawEntry> RawList(HCERTSTORE store) {
  std::vector<TRawEntry> out;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    TRawEntry e;
    e.Der.assign(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    DWORD size = 0;
    if (CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) {
      wchar_t name[512] = {};
      CertGetNameStringW(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, 512);
      e.FriendlyName = U(std::wstring(name, wcsnlen(name, 512)));
    }
    out.push_back(std::move(e));
  }
  return out;
}

void SetRawFriendlyName(PCCERT_CONTEXT c, const std::wstring& name, bool withNul) {
  CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + (withNul ? 1 : 0)) * sizeof(wchar_t)),
                       reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.c_str()))};
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
}

// Adds a certificate to a store through crypt32, with a friendly name when not empty.
void RawAdd(HCERTSTORE store, const TScCertificate& cert, const std::wstring& friendlyName = L"",
            bool withNul = true) {
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, kEncoding, cert.GetRawData().data(),
                                               static_cast<DWORD>(cert.GetRawData().size()), CERT_STORE_ADD_NEW,
                                               &added))
      << GetLastError();
  if (!friendlyName.empty()) SetRawFriendlyName(added, friendlyName, withNul);
  CertFreeCertificateContext(added);
}

template <typename Code>
void ExpectScError(const std::function<void()>& action, Code code, const char* label = "") {
  try {
    action();
    ADD_FAILURE() << label << ": no error, expected code " << int(code);
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << label << ": " << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": " << e.what();
  }
}

void ExpectOSError(const std::function<void()>& action, DWORD code, const char* label = "") {
  try {
    action();
    ADD_FAILURE() << label << ": no error, expected system error " << code;
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << label << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find("System Error.  Code: " + std::to_string(e.ErrorCode()) + "."),
              std::string::npos);
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": " << e.what();
  }
}

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<std::string> Names(TScCertificateList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.GetCount(); ++i) out.push_back(list.GetName(i));
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SortedNames(TScCertificateList& list) { return Sorted(Names(list)); }

// Whether this crypt32 reads back a serialized store whose certificate has a
// friendly name. Windows does; Wine reads such a store as empty, so file
// stores are checked byte by byte there instead.
bool Crypt32ReadsSerializedNames() {
  TRawStore memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  const TFixtures fixtures;
  const TBytes der = fixtures.Roots[0]->GetRawData();
  PCCERT_CONTEXT added = nullptr;
  if (!CertAddEncodedCertificateToStore(memory.Handle, kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_NEW, &added))
    return false;
  SetRawFriendlyName(added, L"Probe", true);
  CertFreeCertificateContext(added);
  CRYPT_DATA_BLOB blob{0, nullptr};
  if (!CertSaveStore(memory.Handle, kEncoding, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &blob, 0))
    return false;
  TBytes bytes(blob.cbData);
  blob.pbData = bytes.data();
  if (!CertSaveStore(memory.Handle, kEncoding, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &blob, 0))
    return false;
  CRYPT_DATA_BLOB in{blob.cbData, bytes.data()};
  TRawStore back(CertOpenStore(CERT_STORE_PROV_SERIALIZED, kEncoding, 0, 0, &in));
  return back.Handle && RawList(back.Handle).size() == 1;
}

uint32_t U32(const TBytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The certificates of a serialized store file: the header (a zero and "CERT"),
// then elements of property id, encoding type (1) and length; a certificate's
// properties come before its element (id 32), and an element of id 0 ends it.
// `end` gets the position after the end element.
std::vector<TRawEntry> ParseSerializedStore(const TBytes& b, size_t& end) {
  std::vector<TRawEntry> out;
  end = 0;
  if (b.size() < 8 || U32(b, 0) != 0 || U32(b, 4) != 0x54524543) {
    ADD_FAILURE() << "no serialized store header";
    return out;
  }
  TRawEntry pending;
  for (size_t pos = 8; pos + 12 <= b.size();) {
    const uint32_t id = U32(b, pos), encoding = U32(b, pos + 4), length = U32(b, pos + 8);
    pos += 12;
    if (id == 0 && length == 0) {
      end = pos;
      return out;
    }
    EXPECT_EQ(encoding, 1u);
    if (pos + length > b.size()) break;
    if (id == CERT_FRIENDLY_NAME_PROP_ID) {
      std::wstring name(length / 2, L'\0');
      std::memcpy(name.data(), b.data() + pos, name.size() * 2);
      if (!name.empty() && name.back() == L'\0') name.pop_back();
      pending.FriendlyName = U(name);
    } else if (id == 32) {
      pending.Der.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                         b.begin() + static_cast<std::ptrdiff_t>(pos + length));
      out.push_back(std::move(pending));
      pending = TRawEntry();
    }
    pos += length;
  }
  ADD_FAILURE() << "serialized store without its end element";
  return out;
}

TBytes ReadWholeFile(const std::wstring& path) {
  TBytes out;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  const DWORD size = GetFileSize(h, nullptr);
  out.resize(size);
  DWORD read = 0;
  if (!::ReadFile(h, out.data(), size, &read, nullptr)) read = 0;
  out.resize(read);
  CloseHandle(h);
  return out;
}

const std::wstring kSystemStoresKey = L"Software\\Microsoft\\SystemCertificates\\";

bool RegistryKeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  return std::wstring(path, n);
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// ---------------------------------------------------------------------------

// Whether crypt32 itself writes a changed friendly name, and a deletion, of a
// certificate already in a store of this kind back to the registry (probed on
// a store of its own). Windows does both; Wine writes neither change of names,
// nor deletions through system stores.
struct TPersistence {
  bool Rename = true;
  bool Delete = true;
};

TPersistence Crypt32Persists(TScCertProviderType type) {
  const TFixtures fixtures;
  const TScCertificate& cert = *fixtures.Roots[2];
  const std::wstring name = W(UniqueName("probe"));
  const std::wstring registryPath = type == ptRegistry ? L"Software\\" + name : kSystemStoresKey + name;
  TFinally cleanup{[&] {
    RegDeleteTreeW(HKEY_CURRENT_USER, registryPath.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, registryPath.c_str());
  }};
  auto open = [&]() -> HCERTSTORE {
    if (type == ptRegistry) {
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, registryPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return nullptr;
      HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key);
      RegCloseKey(key);
      return store;
    }
    return CertOpenStore(type == ptSystem ? CERT_STORE_PROV_SYSTEM_W : CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
  };
  TPersistence result;
  {
    TRawStore store(open());
    RawAdd(store.Handle, cert, L"Before");
  }
  {
    TRawStore store(open());
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.Handle, nullptr);
    if (!c) return {false, false};
    SetRawFriendlyName(c, L"After", true);
    CertFreeCertificateContext(c);
  }
  {
    TRawStore store(open());
    const auto entries = RawList(store.Handle);
    result.Rename = entries.size() == 1 && entries[0].FriendlyName == "After";
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.Handle, nullptr);
    if (c) CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c));
    CertFreeCertificateContext(c);
  }
  TRawStore store(open());
  result.Delete = RawList(store.Handle).empty();
  return result;
}

TEST(ScCryptoAPIIntf, BindsEveryEntryPointByName) {
  EXPECT_TRUE(ScCryptoAPIUnboundFunctions().empty());
  EXPECT_EQ(ScCryptoAPI().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr) != nullptr, true);

  // crypt32's entry points looked up in advapi32: each is bound to a routine
  // that fails only when called.
  TScCryptoAPIBinding wrong(L"advapi32.dll", L"advapi32.dll");
  const std::vector<std::string> expected = {
      "CertOpenStore", "CertSaveStore", "CertCloseStore", "CertFindCertificateInStore",
      "CertDuplicateCertificateContext", "CertCreateCertificateContext", "CertFreeCertificateContext",
      "CertGetCertificateContextProperty", "CertSetCertificateContextProperty", "CertAddCertificateContextToStore",
      "CertDeleteCertificateFromStore", "CryptAcquireCertificatePrivateKey", "CryptImportPublicKeyInfoEx",
      "CertGetNameStringW", "CertGetIssuerCertificateFromStore", "PFXImportCertStore"};
  EXPECT_EQ(wrong.Unbound(), expected);
  EXPECT_EQ(MessageOf([&] { wrong.Functions().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr); }),
            "Function is not linked");
  EXPECT_EQ(MessageOf([&] { wrong.Functions().CertCloseStore(nullptr, 0); }), "Function is not linked");
  // advapi32's own entry points were found.
  HCRYPTPROV provider = 0;
  EXPECT_TRUE(wrong.Functions().CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL,
                                                     CRYPT_VERIFYCONTEXT | CRYPT_SILENT));
  if (provider) wrong.Functions().CryptReleaseContext(provider, 0);

  EXPECT_EQ(MessageOf([] { TScCryptoAPIBinding b(L"capi35-no-such-library.dll", L"crypt32.dll"); }),
            "Cannot load capi35-no-such-library.dll");
  EXPECT_EQ(MessageOf([] { TScCryptoAPIBinding b(L"advapi32.dll", L"capi35-no-such-library.dll"); }),
            "Cannot load capi35-no-such-library.dll");
}

TEST(ScCryptoAPIStorage, OpeningRulesAndNamedErrors) {
  // An empty name is refused for every provider type but the memory store.
  for (TScCertProviderType t : {ptFile, ptRegistry, ptSystem, ptSystemRegistry, ptPhysical}) {
    TScCryptoAPIStorage s;
    s.SetCertProviderType(t);
    s.SetCertStoreName("");
    ExpectScError([&] { s.GetCertificates(); }, seEmptyStorageName, "empty name");
  }
  {
    TScCryptoAPIStorage s;
    s.SetCertProviderType(ptMemory);
    s.SetCertStoreName("");
    EXPECT_EQ(s.GetCertificates().GetCount(), 0u);
  }
  // A registry store needs a location with a registry root.
  {
    TScCryptoAPIStorage s;
    s.SetCertProviderType(ptRegistry);
    s.SetCertLocation(clServices);
    s.SetCertStoreName("Software\\" + UniqueName("services"));
    ExpectScError([&] { s.GetCertificates(); }, seCannotOpenRegistry, "clServices");
  }
  // A read-only registry store does not create its key.
  {
    TScCryptoAPIStorage s;
    s.SetReadOnly(true);
    s.SetCertProviderType(ptRegistry);
    const std::string path = "Software\\" + UniqueName("missing");
    s.SetCertStoreName(path);
    ExpectScError([&] { s.GetCertificates(); }, seCannotOpenRegistry, "read-only missing key");
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, W(path)));
  }
  // A read-only file store does not create its file.
  {
    TScCryptoAPIStorage s;
    s.SetReadOnly(true);
    s.SetCertProviderType(ptFile);
    s.SetCertStoreName(U(TempFolder()) + UniqueName("missing") + ".sst");
    ExpectOSError([&] { s.GetCertificates(); }, ERROR_FILE_NOT_FOUND, "read-only missing file");
  }
  // Values outside the enumerations.
  {
    TScCryptoAPIStorage s;
    s.SetCertProviderType(static_cast<TScCertProviderType>(9));
    EXPECT_EQ(MessageOf([&] { s.GetCertificates(); }),
              "Internal error in TScCryptoAPIStorage.Init.\r\nInvalid CertProviderType: 9");
    s.SetCertProviderType(ptSystem);
    s.SetCertLocation(static_cast<TScCertLocation>(12));
    EXPECT_EQ(MessageOf([&] { s.GetCertificates(); }),
              "Internal error in TScCryptoAPIStorage.Init.\r\nInvalid CertLocation: 12");
  }
  // Provider names: found by exact name with their type.
  {
    TScCryptoAPIStorage s;
    EXPECT_EQ(s.GetProviderType(), 1);
    s.SetProviderName("Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_EQ(s.GetProviderType(), PROV_RSA_FULL);
    s.SetProviderName("Microsoft Enhanced RSA and AES Cryptographic Provider");
    EXPECT_EQ(s.GetProviderType(), PROV_RSA_AES);
    EXPECT_EQ(s.GetProviderName(), "Microsoft Enhanced RSA and AES Cryptographic Provider");
    ExpectScError([&] { s.SetProviderName("microsoft enhanced cryptographic provider v1.0"); },
                  seCannotFindProviderName, "letter case");
    ExpectScError([&] { s.SetProviderName("Capi35 No Such Provider"); }, seCannotFindProviderName, "unknown");
    s.SetProviderName("");
    EXPECT_EQ(s.GetProviderType(), 1);
    EXPECT_EQ(s.GetProviderName(), "");
  }
  // With a provider name, the store opens with a handle of that provider.
  {
    TScCryptoAPIStorage s;
    s.SetCertProviderType(ptMemory);
    s.SetProviderName("Microsoft Enhanced RSA and AES Cryptographic Provider");
    EXPECT_NE(s.GetStore(), nullptr);
    EXPECT_EQ(s.GetCertificates().GetCount(), 0u);
  }
  // Users and revocation lists are not kept; asking does not open the store
  // (an empty name would be refused on opening).
  {
    TScCryptoAPIStorage s;
    s.SetCertStoreName("");
    ExpectScError([&] { s.GetUsers(); }, seCryptoAPIStorageNotSupportUsers, "users");
    ExpectScError([&] { s.GetCRLs(); }, seCryptoAPIStorageNotSupportCRLs, "CRLs");
  }
  // Only the store named at the first use is opened (a system store that is
  // opened is made when missing).
  {
    const std::string first = UniqueName("never"), second = UniqueName("opened");
    TFinally cleanup{[&] {
      for (const std::string& n : {first, second}) {
        const std::wstring key = kSystemStoresKey + W(n);
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
      }
    }};
    TScCryptoAPIStorage s;
    s.SetCertStoreName(first);
    s.SetCertStoreName(second);
    EXPECT_EQ(s.GetCertificates().GetCount(), 0u);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kSystemStoresKey + W(first)));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, kSystemStoresKey + W(second)));
  }
  // AssignTo copies what selects the store.
  {
    TScCryptoAPIStorage a, b;
    a.SetReadOnly(true);
    a.SetProviderName("Microsoft Enhanced RSA and AES Cryptographic Provider");
    a.SetCertProviderType(ptRegistry);
    a.SetCertLocation(clLocalMachine);
    a.SetCertStoreName("Software\\Nowhere");
    a.AssignTo(b);
    EXPECT_TRUE(b.GetReadOnly());
    EXPECT_EQ(b.GetProviderName(), a.GetProviderName());
    EXPECT_EQ(b.GetProviderType(), PROV_RSA_AES);
    EXPECT_EQ(b.GetCertProviderType(), ptRegistry);
    EXPECT_EQ(b.GetCertLocation(), clLocalMachine);
    EXPECT_EQ(b.GetCertStoreName(), "Software\\Nowhere");
  }
  // The default storage lists the current user's "MY" store.
  {
    TScCryptoAPIStorage s;
    EXPECT_NO_THROW(s.GetCertificates());
    EXPECT_NE(s.GetStore(), nullptr);
  }
}

TEST(ScCryptoAPIStorage, MemoryStoreListsWhatCrypt32Adds) {
  TFixtures f;
  TScCryptoAPIStorage s;
  s.SetCertProviderType(ptMemory);
  HCERTSTORE store = static_cast<HCERTSTORE>(s.GetStore());
  RawAdd(store, *f.Roots[0], L"First root");
  RawAdd(store, *f.Roots[1]);                  // no friendly name: listed under its subject
  RawAdd(store, *f.Roots[2], L"First root");  // equal names are both listed
  // A friendly name of 128 UTF-16 characters does not fit the 256-byte buffer with its NUL.
  RawAdd(store, *f.Signer, std::wstring(128, L'x'));
  // The store's order is its own (Wine lists the newest first): compare as sets.
  TScCertificateList& list = s.GetCertificates();
  EXPECT_EQ(SortedNames(list), Sorted({"First root", f.Roots[1]->GetSubject(), "First root",
                                       f.Signer->GetSubject()}));
  std::vector<TBytes> firstRoots;
  for (size_t i = 0; i < list.GetCount(); ++i) {
    if (list.GetName(i) == "First root") firstRoots.push_back(list.GetCertificate(i)->GetRawData());
    EXPECT_FALSE(list.GetCertificate(i)->GetKey().GetIsPrivate());
  }
  std::sort(firstRoots.begin(), firstRoots.end());
  std::vector<TBytes> expectedRoots{f.Roots[0]->GetRawData(), f.Roots[2]->GetRawData()};
  std::sort(expectedRoots.begin(), expectedRoots.end());
  EXPECT_EQ(firstRoots, expectedRoots);
  EXPECT_EQ(list.FindCertificate("FIRST ROOT")->GetSubjectName().Equals(&f.Roots[0]->GetSubjectName()) ||
                list.FindCertificate("FIRST ROOT")->GetSubjectName().Equals(&f.Roots[2]->GetSubjectName()),
            true);
  EXPECT_EQ(list.FindCertificate(f.Roots[1]->GetSubject())->GetRawData(), f.Roots[1]->GetRawData());

  // Certificates that left the store behind the list's back.
  {
    TScCertificate* first = list.FindCertificate(f.Roots[1]->GetSubject());
    ASSERT_NE(first, nullptr);
    PCCERT_CONTEXT c = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr);
    while (c && TBytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) != f.Roots[1]->GetRawData())
      c = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, c);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(CertDeleteCertificateFromStore(c));
    ExpectScError([&] { first->SetName("Elsewhere"); }, seCannotFindCertificate, "rename");
    std::unique_ptr<TScCertificate> owned(first);
    ExpectScError([&] { list.Remove(first); }, seCannotFindCertificate, "delete");
    owned.release();  // still the list's
    // Made again by its name, it stays not ready: the store has no such certificate.
    first->SetStorageList(nullptr);
    owned.reset(first);
    TScCertificate* fresh = list.FindCertificate(f.Roots[1]->GetSubject());
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->Ready());
    ExpectScError([&] { fresh->CheckReady(); }, seStorageNoSet, "load");
  }

  // Saving through the storage reaches the open memory store.
  s.AddCertificate("Added", *f.Roots[1]);
  {
    const auto entries = RawList(store);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const TRawEntry& e) {
                              return e.FriendlyName == "Added" && e.Der == f.Roots[1]->GetRawData();
                            }),
              1);
  }

  // 127 characters fit, and a name stored without its NUL reads the same.
  s.Invalidate();
  store = static_cast<HCERTSTORE>(s.GetStore());  // a new memory store
  EXPECT_EQ(s.GetCertificates().GetCount(), 0u);
  RawAdd(store, *f.Signer, std::wstring(127, L'y'));
  RawAdd(store, *f.Roots[0], L"Ünïcode name", false);
  s.Invalidate();  // closes the store: a memory store starts empty again
  store = static_cast<HCERTSTORE>(s.GetStore());
  RawAdd(store, *f.Signer, std::wstring(127, L'y'));
  RawAdd(store, *f.Roots[0], L"Ünïcode name", false);
  EXPECT_EQ(SortedNames(s.GetCertificates()), Sorted({std::string(127, 'y'), "Ünïcode name"}));
}

// One store kind the storage writes to, with crypt32's own way to open it.
struct TStoreCase {
  const char* Label;
  TScCertProviderType Type;
  std::string Name;                          // CertStoreName
  std::function<HCERTSTORE()> OpenByCrypt32;  // read-only, without the storage
  std::function<void()> Cleanup;
};

std::vector<TStoreCase> WritableStoreCases() {
  std::vector<TStoreCase> cases;
  const std::string fileName = UniqueName("file") + ".sst";
  const std::wstring filePath = TempFolder() + W(fileName);
  cases.push_back({"file", ptFile, U(filePath),
                   [filePath] {
                     return CertOpenStore(CERT_STORE_PROV_FILENAME_W, kEncoding, 0,
                                          CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, filePath.c_str());
                   },
                   [filePath] { DeleteFileW(filePath.c_str()); }});
  const std::string relative = UniqueName("relative") + ".sst";
  const std::wstring relativePath = ProgramFolder() + W(relative);
  cases.push_back({"file beside the program", ptFile, ".\\" + relative,
                   [relativePath] {
                     return CertOpenStore(CERT_STORE_PROV_FILENAME_W, kEncoding, 0,
                                          CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                          relativePath.c_str());
                   },
                   [relativePath] { DeleteFileW(relativePath.c_str()); }});
  const std::wstring regPath = L"Software\\" + W(UniqueName("registry"));
  cases.push_back({"registry", ptRegistry, U(regPath),
                   [regPath]() -> HCERTSTORE {
                     HKEY key = nullptr;
                     if (RegOpenKeyExW(HKEY_CURRENT_USER, regPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
                       return nullptr;
                     HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, CERT_STORE_READONLY_FLAG, key);
                     RegCloseKey(key);
                     return store;
                   },
                   [regPath] { RegDeleteTreeW(HKEY_CURRENT_USER, regPath.c_str()); RegDeleteKeyW(HKEY_CURRENT_USER, regPath.c_str()); }});
  for (TScCertProviderType t : {ptSystem, ptSystemRegistry}) {
    const std::wstring name = W(UniqueName(t == ptSystem ? "system" : "sysreg"));
    LPCSTR provider = t == ptSystem ? CERT_STORE_PROV_SYSTEM_W : CERT_STORE_PROV_SYSTEM_REGISTRY_W;
    cases.push_back({t == ptSystem ? "system" : "system registry", t, U(name),
                     [name, provider] {
                       return CertOpenStore(provider, 0, 0,
                                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG |
                                                CERT_STORE_OPEN_EXISTING_FLAG,
                                            name.c_str());
                     },
                     [name] {
                       const std::wstring key = kSystemStoresKey + name;
                       RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
                       RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
                     }});
  }
  return cases;
}

TEST(ScCryptoAPIStorage, WritesThatCrypt32ReadsBack) {
  TFixtures f;
  const bool filesReadable = Crypt32ReadsSerializedNames();
  for (const TStoreCase& c : WritableStoreCases()) {
    SCOPED_TRACE(c.Label);
    TFinally cleanup{c.Cleanup};
    if (c.Type == ptFile && !filesReadable) {
      std::cout << "crypt32 does not read serialized stores with names: the " << c.Label
                << " case is left to FileStoreWritesASerializedStore\n";
      continue;
    }
    const TPersistence persists = c.Type == ptFile ? TPersistence() : Crypt32Persists(c.Type);
    if (!persists.Rename || !persists.Delete)
      std::cout << c.Label << ": crypt32 does not write back" << (persists.Rename ? "" : " changed names")
                << (persists.Rename || persists.Delete ? "" : " and") << (persists.Delete ? "" : " deletions")
                << " of stored certificates; checked within one opening\n";
    {
      TScCryptoAPIStorage s;
      s.SetCertProviderType(c.Type);
      s.SetCertStoreName(c.Name);
      EXPECT_EQ(s.GetCertificates().GetCount(), 0u);
      s.AddCertificate("Signer — ü", *f.Signer);
      s.AddCertificate("Second", *f.Roots[0]);
      // An equal certificate is refused by the store, and the list does not take it.
      ExpectOSError([&] { s.AddCertificate("Again", *f.Roots[0]); }, static_cast<DWORD>(CRYPT_E_EXISTS), c.Label);
      EXPECT_EQ(SortedNames(s.GetCertificates()), Sorted({"Second", "Signer — ü"}));
    }
    {
      TRawStore raw(c.OpenByCrypt32());
      ASSERT_NE(raw.Handle, nullptr) << GetLastError();
      const auto entries = RawList(raw.Handle);
      ASSERT_EQ(entries.size(), 2u);
      auto signer = std::find_if(entries.begin(), entries.end(),
                                 [&](const TRawEntry& e) { return e.Der == f.Signer->GetRawData(); });
      auto root = std::find_if(entries.begin(), entries.end(),
                               [&](const TRawEntry& e) { return e.Der == f.Roots[0]->GetRawData(); });
      ASSERT_NE(signer, entries.end());
      ASSERT_NE(root, entries.end());
      EXPECT_EQ(signer->FriendlyName, "Signer — ü");
      EXPECT_EQ(root->FriendlyName, "Second");
    }
    {
      TScCryptoAPIStorage s;
      s.SetCertProviderType(c.Type);
      s.SetCertStoreName(c.Name);
      s.SetReadOnly(true);
      TScCertificateList& readOnlyList = s.GetCertificates();
      ASSERT_EQ(readOnlyList.GetCount(), 2u);
      TScCertificate* second = readOnlyList.FindCertificate("Second");
      ASSERT_NE(second, nullptr);
      ExpectScError([&] { s.AddCertificate("x", *f.Roots[1]); }, seChangingReadOnlyStorage, "add read-only");
      ExpectScError([&] { readOnlyList.Remove(second); }, seChangingReadOnlyStorage, "delete read-only");
      ExpectScError([&] { second->SetName("y"); }, seChangingReadOnlyStorage, "rename read-only");
      ExpectScError([&] { s.Flush(); }, seChangingReadOnlyStorage, "flush read-only");
      EXPECT_EQ(second->GetName(), "Second");

      s.SetReadOnly(false);  // lists the store again
      TScCertificateList& list = s.GetCertificates();
      second = list.FindCertificate("Second");
      ASSERT_NE(second, nullptr);
      // Renaming sets the friendly name of the store's copy.
      second->SetName("Renamed");
      ExpectScError([&] { second->SetName(""); }, seObjNameMissing, "empty name");
      ExpectScError([&] { second->SetName("SIGNER — ü"); }, seDuplicateObjName, "name in use");
      EXPECT_EQ(SortedNames(list), Sorted({"Renamed", "Signer — ü"}));
      {
        TRawStore raw(c.OpenByCrypt32());
        const auto entries = RawList(raw.Handle);
        if (persists.Rename) {
          EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                  [](const TRawEntry& e) { return e.FriendlyName == "Renamed"; }),
                    1);
        }
      }
      s.Invalidate();
      if (persists.Rename) {
        EXPECT_EQ(SortedNames(s.GetCertificates()), Sorted({"Renamed", "Signer — ü"}));
      }
      // Removing deletes the store's copy.
      TScCertificateList& again = s.GetCertificates();
      std::unique_ptr<TScCertificate> removed(again.FindCertificate(f.Roots[0]->GetSubject()));
      if (!removed) removed.reset(again.FindCertificate(persists.Rename ? "Renamed" : "Second"));
      ASSERT_NE(removed, nullptr);
      again.Remove(removed.get());
      EXPECT_EQ(Names(again), std::vector<std::string>{"Signer — ü"});
      s.Flush();
      s.Invalidate();
    }
    if (persists.Delete) {
      TRawStore raw(c.OpenByCrypt32());
      ASSERT_NE(raw.Handle, nullptr);
      const auto entries = RawList(raw.Handle);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].Der, f.Signer->GetRawData());
    }
  }
}

TEST(ScCryptoAPIStorage, FileStoreWritesASerializedStore) {
  TFixtures f;
  const std::wstring path = TempFolder() + W(UniqueName("flush")) + L".sst";
  TFinally cleanup{[&] { DeleteFileW(path.c_str()); }};
  size_t end = 0;
  {
    TScCryptoAPIStorage s;
    s.SetCertProviderType(ptFile);
    s.SetCertStoreName(U(path));
    s.AddCertificate("Signer — ü", *f.Signer);
    // The open store keeps its file to itself.
    const HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  {
    // Written as the store closed.
    const auto entries = ParseSerializedStore(ReadWholeFile(path), end);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].FriendlyName, "Signer — ü");
    EXPECT_EQ(entries[0].Der, f.Signer->GetRawData());
  }
  if (Crypt32ReadsSerializedNames()) {
    TRawStore raw(CertOpenStore(CERT_STORE_PROV_FILENAME_W, kEncoding, 0,
                                CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, path.c_str()));
    ASSERT_NE(raw.Handle, nullptr);
    const auto entries = RawList(raw.Handle);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].FriendlyName, "Signer — ü");
  }
  DeleteFileW(path.c_str());

  // Flush writes the open store: certificates put in it by crypt32 reach the
  // file although the storage did not change it (so closing writes nothing).
  TScCryptoAPIStorage s;
  s.SetCertProviderType(ptFile);
  s.SetCertStoreName(U(path));
  HCERTSTORE store = static_cast<HCERTSTORE>(s.GetStore());
  RawAdd(store, *f.Roots[0], L"One");
  RawAdd(store, *f.Roots[1], L"Two");
  s.Flush();
  s.Invalidate();
  EXPECT_EQ(ParseSerializedStore(ReadWholeFile(path), end).size(), 2u);
  DeleteFileW(path.c_str());

  // Three certificates, two deleted and one renamed through the storage: the
  // file holds exactly one certificate, with nothing after the store's end.
  store = static_cast<HCERTSTORE>(s.GetStore());
  RawAdd(store, *f.Roots[0], L"One");
  RawAdd(store, *f.Roots[1], L"Two");
  RawAdd(store, *f.Roots[2], L"Three");
  TScCertificateList& list = s.GetCertificates();
  ASSERT_EQ(list.GetCount(), 3u);
  for (const char* name : {"Two", "Three"}) {
    std::unique_ptr<TScCertificate> removed(list.FindCertificate(name));
    list.Remove(removed.get());
  }
  list.FindCertificate("One")->SetName("First");
  s.Flush();
  s.Invalidate();
  const TBytes bytes = ReadWholeFile(path);
  const auto entries = ParseSerializedStore(bytes, end);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FriendlyName, "First");
  EXPECT_EQ(entries[0].Der, f.Roots[0]->GetRawData());
  EXPECT_EQ(end, bytes.size());

  // Read-only: the file is read, never written.
  s.SetReadOnly(true);
  EXPECT_NO_THROW(s.GetCertificates());
  ExpectScError([&] { s.Flush(); }, seChangingReadOnlyStorage, "flush");
  s.Invalidate();
  EXPECT_EQ(ReadWholeFile(path), bytes);
}

// Imports the signer's PKCS #12 file into a memory store through crypt32;
// `exportable` decides whether its key may leave the key container.
HCERTSTORE ImportSignerPfx(const char* file, bool exportable) {
  TBytes pfx = ReadFixture(file);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
  return PFXImportCertStore(&blob, L"test", CRYPT_USER_KEYSET | (exportable ? CRYPT_EXPORTABLE : 0));
}

// Deletes the key containers that a store's certificates name in their key provider information.
void DeleteKeyContainers(HCERTSTORE store) {
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) continue;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    HCRYPTPROV p = 0;
    CryptAcquireContextW(&p, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                         CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));
  }
}

TEST(ScCryptoAPIStorage, ListsPrivateKeysOfPfxImports) {
  TFixtures f;
  const TBytes message = ReadFixture("capi/message.txt");
  const TBytes opensslSignature = ReadFixture("capi/message.sig");
  struct Case {
    const char* File;
    bool Exportable;
  } cases[] = {{"capi/signer.pfx", true}, {"capi/signer.pfx", false}, {"capi/signer-aes.pfx", true}};
  for (const Case& c : cases) {
    const bool exportable = c.Exportable;
    SCOPED_TRACE(std::string(c.File) + (exportable ? ", exportable key" : ", key that stays in its container"));
    TRawStore pfx(ImportSignerPfx(c.File, exportable));
    if (!pfx.Handle && std::string(c.File) == "capi/signer-aes.pfx") {
      // PBES2 with AES-256 and an HMAC-SHA-256 MAC (openssl's default) is newer than the legacy form.
      std::cout << "crypt32 does not import " << c.File << " (system error " << GetLastError() << ")\n";
      continue;
    }
    ASSERT_NE(pfx.Handle, nullptr) << GetLastError();
    TFinally keys{[&] { DeleteKeyContainers(pfx.Handle); }};
    const std::string storeName = UniqueName("pfx");
    TFinally cleanup{[&] {
      const std::wstring key = kSystemStoresKey + W(storeName);
      RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }};
    {
      // The PKCS #12 certificate with its key information, and one without a key.
      TRawStore system(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                     W(storeName).c_str()));
      ASSERT_NE(system.Handle, nullptr);
      PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx.Handle, nullptr);
      ASSERT_NE(c, nullptr);
      ASSERT_TRUE(CertAddCertificateContextToStore(system.Handle, c, CERT_STORE_ADD_NEW, nullptr));
      CertFreeCertificateContext(c);
      RawAdd(system.Handle, *f.Roots[0], L"No key");
    }
    TScCryptoAPIStorage s;
    s.SetCertStoreName(storeName);
    s.SetReadOnly(true);
    TScCertificateList& list = s.GetCertificates();
    ASSERT_EQ(list.GetCount(), 2u);
    TScCertificate* signer = list.FindCertificate("Capi Store Signer");  // the PKCS #12 friendly name
    ASSERT_NE(signer, nullptr) << Names(list)[0];
    EXPECT_EQ(signer->GetRawData(), f.Signer->GetRawData());
    EXPECT_FALSE(list.FindCertificate("No key")->GetKey().GetIsPrivate());
    TScKey& key = signer->GetKey();
    EXPECT_EQ(key.GetIsPrivate(), exportable);
    if (exportable) {
      // RSA PKCS #1 v1.5 is deterministic: the same bytes as openssl's signature.
      EXPECT_EQ(key.Sign(message, htSHA2_256, pmPKCS1), opensslSignature);
      EXPECT_TRUE(f.Signer->GetKey().VerifySign(message, key.Sign(message, htSHA2_256, pmPKCS1), htSHA2_256,
                                                pmPKCS1));
      EXPECT_EQ(signer->Sign(message, htSHA2_256, pmPKCS1), opensslSignature);
      // A certificate detached from the list is made again from the store by
      // its name, with the same private key.
      std::unique_ptr<TScCertificate> detached(signer);
      signer->SetStorageList(nullptr);
      TScCertificate* loaded = list.FindCertificate("Capi Store Signer");
      ASSERT_NE(loaded, nullptr);
      ASSERT_NE(loaded, signer);
      EXPECT_TRUE(loaded->Ready());
      EXPECT_EQ(loaded->GetRawData(), f.Signer->GetRawData());
      EXPECT_TRUE(loaded->GetKey().GetIsPrivate());
      EXPECT_TRUE(loaded->GetKey().Equals(&detached->GetKey()));
    }
  }
}

TEST(ScCryptoAPIStorage, KeysLiveInKeyContainers) {
  const TBytes message = ReadFixture("capi/message.txt");
  const TBytes opensslSignature = ReadFixture("capi/message.sig");
  TScKey original;
  original.ImportFrom(ReadFixture("capi/signer-key.der"), kdfDER, kaRSA, false);
  const std::string name = UniqueName("key");
  const std::string renamed = name + "-renamed";
  std::string shouted = renamed;
  for (char& c : shouted)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  auto deleteContainer = [](const std::string& n) {
    HCRYPTPROV p = 0;
    return CryptAcquireContextW(&p, W("ZV_" + n).c_str(), nullptr, PROV_RSA_FULL,
                                CRYPT_DELETEKEYSET | CRYPT_SILENT) != FALSE;
  };
  TFinally cleanup{[&] {
    deleteContainer(name);
    deleteContainer(renamed);
    deleteContainer(shouted);
  }};
  TScCryptoAPIStorage s;
  {
    auto key = std::make_unique<TScKey>();
    key->AssignData(&original);
    key->SetName(name);
    s.GetKeys().Add(std::move(key));
  }
  {
    // The container is there for crypt32 too, with the same public key.
    HCRYPTPROV p = 0;
    ASSERT_TRUE(CryptAcquireContextW(&p, W("ZV_" + name).c_str(), nullptr, PROV_RSA_FULL, CRYPT_SILENT));
    HCRYPTKEY k = 0;
    ASSERT_TRUE(CryptGetUserKey(p, AT_KEYEXCHANGE, &k));
    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(k, 0, PUBLICKEYBLOB, 0, nullptr, &size));
    TBytes blob(size);
    ASSERT_TRUE(CryptExportKey(k, 0, PUBLICKEYBLOB, 0, blob.data(), &size));
    CryptDestroyKey(k);
    CryptReleaseContext(p, 0);
    TScKey pub;
    pub.ImportFrom(blob, kdfCryptoAPIBlob, kaRSA, false);
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(pub.Equals(&original));
  }
  // Listed again, the key is loaded from its container on first use.
  s.Invalidate();
  TScKey* loaded = s.GetKeys().FindKey(name);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->GetIsPrivate());
  EXPECT_TRUE(loaded->Equals(&original));
  EXPECT_EQ(loaded->Sign(message, htSHA2_256, pmPKCS1), opensslSignature);

  // Renaming moves the key to a new container.
  loaded->SetName(renamed);
  s.Invalidate();
  EXPECT_EQ(s.GetKeys().FindKey(name), nullptr);
  TScKey* moved = s.GetKeys().FindKey(renamed);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(moved->Equals(&original));
  // A new spelling of the same name keeps the key: containers are named
  // without regard to letter case, so the old one is the new one.
  moved->SetName(shouted);
  s.Invalidate();
  moved = s.GetKeys().FindKey(renamed);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(moved->Equals(&original));
  {
    TScCryptoAPIStorage readOnly;
    readOnly.SetReadOnly(true);
    TScKey* again = readOnly.GetKeys().FindKey(renamed);  // reading is allowed
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Equals(&original));
    auto extra = std::make_unique<TScKey>();
    extra->AssignData(&original);
    extra->SetName(name);
    ExpectScError([&] { readOnly.GetKeys().Add(std::move(extra)); }, seChangingReadOnlyStorage, "save");
    ExpectScError([&] { readOnly.GetKeys().Remove(again); }, seChangingReadOnlyStorage, "delete");
  }
  // Removing deletes the container.
  std::unique_ptr<TScKey> removed(moved);
  s.GetKeys().Remove(moved);
  EXPECT_FALSE(deleteContainer(renamed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  // A container that went behind the list's back: loading reports the system's error.
  {
    auto key = std::make_unique<TScKey>();
    key->AssignData(&original);
    key->SetName(name);
    s.GetKeys().Add(std::move(key));
  }
  s.Invalidate();
  TScKeyList& keys = s.GetKeys();
  ASSERT_TRUE(deleteContainer(name));
  ExpectOSError([&] { keys.FindKey(name); }, static_cast<DWORD>(NTE_BAD_KEYSET), "missing container");
}

TEST(ScCryptoAPIStorage, KeysOfNamedProviders) {
  // A key saved through a storage with a provider name lives in that
  // provider's container, where crypt32 finds it by the same name.
  struct Case {
    const char* Provider;
    DWORD Type;
    const char* KeyFile;
    TScKeyAlgorithm Algorithm;
  } cases[] = {
      {"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, "capi/signer-key.der", kaRSA},
      {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH, "keys/dsa1024.der", kaDSA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Provider);
    TScKey original;
    original.ImportFrom(ReadFixture(c.KeyFile), kdfDER, c.Algorithm, false);
    const std::string name = UniqueName("provider");
    const std::wstring container = W("ZV_" + name), provider = W(c.Provider);
    TFinally cleanup{[&] {
      HCRYPTPROV p = 0;
      CryptAcquireContextW(&p, container.c_str(), provider.c_str(), c.Type, CRYPT_DELETEKEYSET | CRYPT_SILENT);
    }};
    TScCryptoAPIStorage s;
    s.SetProviderName(c.Provider);
    EXPECT_EQ(s.GetProviderType(), static_cast<int32_t>(c.Type));
    auto key = std::make_unique<TScKey>();
    key->AssignData(&original);
    key->SetName(name);
    try {
      s.GetKeys().Add(std::move(key));
    } catch (const EOSError& e) {
      std::cout << c.Provider << " cannot keep the key here: " << e.what() << "\n";
      continue;
    }
    HCRYPTPROV p = 0;
    ASSERT_TRUE(CryptAcquireContextW(&p, container.c_str(), provider.c_str(), c.Type, CRYPT_SILENT));
    CryptReleaseContext(p, 0);
    s.Invalidate();
    TScKey* loaded = s.GetKeys().FindKey(name);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->GetIsPrivate());
    EXPECT_TRUE(loaded->Equals(&original));
    std::unique_ptr<TScKey> removed(loaded);
    s.GetKeys().Remove(loaded);
    EXPECT_FALSE(CryptAcquireContextW(&p, container.c_str(), provider.c_str(), c.Type, CRYPT_SILENT));
  }
}

TEST(ScCryptoAPIStorage, SignatureKeyThatStaysInItsContainer) {
  // A container made by crypt32 with a signature key that may not be exported:
  // the storage loads its public half.
  const std::string name = UniqueName("sigkey");
  const std::wstring container = W("ZV_" + name);
  TFinally cleanup{[&] {
    HCRYPTPROV p = 0;
    CryptAcquireContextW(&p, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET | CRYPT_SILENT);
  }};
  HCRYPTPROV p = 0;
  ASSERT_TRUE(CryptAcquireContextW(&p, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_SILENT));
  HCRYPTKEY k = 0;
  ASSERT_TRUE(CryptGenKey(p, AT_SIGNATURE, (1024u << 16), &k));
  DWORD size = 0;
  ASSERT_TRUE(CryptExportKey(k, 0, PUBLICKEYBLOB, 0, nullptr, &size));
  TBytes blob(size);
  ASSERT_TRUE(CryptExportKey(k, 0, PUBLICKEYBLOB, 0, blob.data(), &size));
  CryptDestroyKey(k);
  CryptReleaseContext(p, 0);
  TScKey expected;
  expected.ImportFrom(blob, kdfCryptoAPIBlob, kaRSA, false);

  TScCryptoAPIStorage s;
  s.SetReadOnly(true);
  TScKey* loaded = s.GetKeys().FindKey(name);
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->GetIsPrivate());
  EXPECT_TRUE(loaded->Equals(&expected));
  EXPECT_EQ(loaded->GetBitCount(), 1024);
}

TEST(ScCryptoAPIStorage, ClearStorageDeletesTheStoreAndItsKeys) {
  TFixtures f;
  TScKey key;
  key.ImportFrom(ReadFixture("capi/signer-key.der"), kdfDER, kaRSA, false);
  const std::string storeName = UniqueName("clear");
  const std::string keyName = UniqueName("clearkey");
  const std::wstring registryKey = kSystemStoresKey + W(storeName);
  TFinally cleanup{[&] {
    RegDeleteTreeW(HKEY_CURRENT_USER, registryKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, registryKey.c_str());
    HCRYPTPROV p = 0;
    CryptAcquireContextW(&p, W("ZV_" + keyName).c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET | CRYPT_SILENT);
  }};
  TScCryptoAPIStorage s;
  s.SetCertStoreName(storeName);
  s.AddCertificate("Root", *f.Roots[0]);
  {
    auto stored = std::make_unique<TScKey>();
    stored->AssignData(&key);
    stored->SetName(keyName);
    s.GetKeys().Add(std::move(stored));
  }
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, registryKey));
  s.SetReadOnly(true);
  ExpectScError([&] { s.ClearStorage(); }, seChangingReadOnlyStorage, "read-only");
  s.SetReadOnly(false);
  s.ClearStorage();
  // Windows deletes the store; Wine keeps it, and the storage leaves it empty.
  TRawStore raw(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                              CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                              W(storeName).c_str()));
  if (raw.Handle) {
    std::cout << "ClearStorage left an empty store\n";
    EXPECT_TRUE(RawList(raw.Handle).empty());
  } else {
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, registryKey));
  }
  EXPECT_EQ(s.GetCertificates().GetCount(), 0u);
  EXPECT_EQ(s.GetKeys().FindKey(keyName), nullptr);
  HCRYPTPROV p = 0;
  EXPECT_FALSE(CryptAcquireContextW(&p, W("ZV_" + keyName).c_str(), nullptr, PROV_RSA_FULL, CRYPT_SILENT));
}

TEST(ScCryptoAPIStorage, SharedStorageOpensOnceForManyThreads) {
  // The trust stores are shared by every connection: threads that ask for the
  // certificates at the same moment get the one list of the one opening.
  TScCryptoAPIStorage s;
  s.SetReadOnly(true);
  s.SetCertStoreName("Root");
  std::vector<TScCertificateList*> seen(6, nullptr);
  std::vector<void*> stores(6, nullptr);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] {
        seen[i] = &s.GetCertificates();
        stores[i] = s.GetStore();
      });
    for (auto& t : threads) t.join();
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(stores[i], stores[0]);
  }
  EXPECT_GT(seen[0]->GetCount(), 0u);
}

// A certificate added to a system store through another handle (as another program
// would) is taken in by RefreshWhenChanged, in place; an unchanged store reads nothing.
TEST(ScCryptoAPIStorage, AChangedSystemStoreIsReadAgain) {
  TFixtures f;
  const std::wstring name = W(UniqueName("watched"));
  TFinally cleanup{[&] {
    const std::wstring key = kSystemStoresKey + name;
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  }};
  auto add = [&](const TScCertificate& cert) {
    TRawStore raw(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name.c_str()));
    ASSERT_NE(raw.Handle, nullptr) << GetLastError();
    RawAdd(raw.Handle, cert);
  };
  add(*f.Roots[0]);
  TScCryptoAPIStorage s;
  s.SetReadOnly(true);
  s.SetCertStoreName(U(name));
  s.SetChangeCheckInterval(0);
  TScCertificateList& list = s.GetCertificates();
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_FALSE(s.RefreshWhenChanged());
  add(*f.Roots[1]);
  EXPECT_TRUE(s.RefreshWhenChanged());
  EXPECT_EQ(&s.GetCertificates(), &list);
  EXPECT_EQ(list.GetCount(), 2u);
  EXPECT_FALSE(s.RefreshWhenChanged());
  s.SetChangeCheckInterval(3600000);
  add(*f.Roots[2]);
  EXPECT_FALSE(s.RefreshWhenChanged()) << "looked at within the interval";
  s.SetChangeCheckInterval(0);
  EXPECT_TRUE(s.RefreshWhenChanged());
  EXPECT_EQ(list.GetCount(), 3u);
}

TEST(ScCryptoAPIStorage, PhysicalStoresAsWineOffersThem) {
  // A physical store of a system store made for the test. Windows opens
  // "<system store>\.Default"; Wine has no physical-store provider, so the
  // storage then reports the failure (Wine sets no error code for it, so the
  // storage names ERROR_OPEN_FAILED) and stays closed.
  const std::string storeName = UniqueName("physical");
  const std::wstring registryKey = kSystemStoresKey + W(storeName);
  TFinally cleanup{[&] {
    RegDeleteTreeW(HKEY_CURRENT_USER, registryKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, registryKey.c_str());
  }};
  TScCryptoAPIStorage s;
  s.SetCertProviderType(ptPhysical);
  s.SetCertStoreName(storeName + "\\.Default");
  try {
    const size_t n = s.GetCertificates().GetCount();
    EXPECT_EQ(n, 0u);
    std::cout << "physical store opened\n";
  } catch (const EOSError& e) {
    std::cout << "physical store: " << e.what() << "\n";
    EXPECT_EQ(e.ErrorCode(), static_cast<DWORD>(ERROR_OPEN_FAILED));
    EXPECT_THROW(s.GetCertificates(), EOSError);  // tried again, fails again
  }
}

}  // namespace
}  // namespace lorimand
