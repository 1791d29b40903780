// Start with Windows through the current user's Run key.

#include "GUI/Core.AutoStart.h"

#include <windows.h>

#include <vector>

#include "Core/Common.Lang.h"
#include "Crypto/ScFunctions.h"
#include "Forms/Forms.Types.h"

namespace lorimand {

namespace {

std::string ModulePath() {
  // Room for the longest path Windows allows, so there is no retry with a larger buffer. On
  // failure the length is 0 and the path comes out empty.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return WideToUtf8(path);
}

// Closes a registry key when it goes out of scope.
struct TKey {
  // Filled through its address by the registry calls; it stays null when they fail, and then
  // nothing is closed. Do not copy a TKey: each copy would close the same handle.
  HKEY Handle = nullptr;
  ~TKey() {
    if (Handle) RegCloseKey(Handle);
  }
};

// A Run value longer than this is nobody's path; it is not read.
constexpr DWORD kMaxValueBytes = 64 * 1024;

// An ordinal comparison, so the result does not depend on the user's locale.
bool SamePathIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

TAutoStart::TAutoStart() : TAutoStart(ModulePath()) {}

TAutoStart::TAutoStart(std::string executablePath) : ExecutablePath(std::move(executablePath)) {}

// The quotes keep a path with spaces, such as one under "Program Files", together as one program
// name.
std::string TAutoStart::Command() const { return "\"" + ExecutablePath + "\""; }

bool TAutoStart::GetEnabled() const {
  TKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWide(RunKey).c_str(), 0, KEY_READ, &key.Handle) != ERROR_SUCCESS)
    return false;
  std::wstring name = Utf8ToWide(ValueName);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.Handle, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // REG_EXPAND_SZ text is compared as stored, so a path written with an environment variable does
  // not match.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxValueBytes) return false;
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key.Handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
      ERROR_SUCCESS)
    return false;
  std::wstring text(data.data());  // the stored string may or may not end with a NUL
  // Quotes come off only as a pair. A value with arguments after the quoted path keeps its quotes
  // and so does not match.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return SamePathIgnoringCase(text, Utf8ToWide(ExecutablePath));
}

void TAutoStart::SetEnabled(bool value) {
  // This test is also what spares another copy's value when disabling, since GetEnabled is false
  // for it. Enabling goes on and overwrites such a value.
  if (GetEnabled() == value) return;
  TKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(RunKey).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      &key.Handle, nullptr) != ERROR_SUCCESS)
    throw ERegistryException(ScFormat(Translate("Cannot open registry key: %s"), {RunKey}));
  std::wstring name = Utf8ToWide(ValueName);
  if (value) {
    std::wstring data = Utf8ToWide(Command());
    // The size is in bytes and includes the closing NUL: 10 characters make 22 bytes.
    if (RegSetValueExW(key.Handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
      throw ERegistryException(ScFormat(Translate("Cannot write registry value: %s"), {ValueName}));
  } else {
    // GetEnabled was true: the value exists and names this executable.
    LSTATUS status = RegDeleteValueW(key.Handle, name.c_str());
    // A value that vanished since the check is the wanted outcome, not an error.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      throw ERegistryException(ScFormat(Translate("Cannot delete registry value: %s"), {ValueName}));
  }
}

namespace {
std::unique_ptr<TAutoStart> gAutoStart;
}

TAutoStart& AutoStart() {
  if (!gAutoStart) gAutoStart = std::make_unique<TAutoStart>();
  return *gAutoStart;
}

// References handed out earlier are invalid after this; a later AutoStart call makes a new object.
void FinalizeAutoStart() { gAutoStart.reset(); }

}  // namespace lorimand
