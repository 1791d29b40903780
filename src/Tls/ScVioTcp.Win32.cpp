/*
 * Finds the system proxy in the registry. The current user's proxy is asked for first, and the
 * machine-wide value is used when that one is off, missing or blank. Both registry readers return
 * false on a missing key, a failed query or a value of another type, and a small holder closes the
 * opened key on every way out.
 */
#include <windows.h>

#include "Crypto/ScFunctions.h"
#include "Tls/ScVioTcp.h"

namespace lorimand {

namespace {

struct TRegKey {
  HKEY Handle = nullptr;
  ~TRegKey() {
    if (Handle != nullptr) RegCloseKey(Handle);
  }
};

bool ReadString(HKEY Root, const wchar_t* Path, const wchar_t* Name, std::string& Value) {
  TRegKey key;
  if (RegOpenKeyExW(Root, Path, 0, KEY_READ, &key.Handle) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.Handle, Name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // Sizes are in bytes; an empty value or one above 65536 bytes counts as unreadable, which also
  // bounds the buffer.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 65536) return false;
  // The extra unit leaves room for an odd size: 7 bytes give 3 + 1 units, which is 8 bytes.
  std::u16string text(size / sizeof(wchar_t) + 1, u'\0');
  if (RegQueryValueExW(key.Handle, Name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  // Registry text may come with or without its terminating zero, so zeros at the end are dropped.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  Value = WideToAnsi(text);
  return true;
}

bool ReadDword(HKEY Root, const wchar_t* Path, const wchar_t* Name, DWORD& Value) {
  TRegKey key;
  if (RegOpenKeyExW(Root, Path, 0, KEY_READ, &key.Handle) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof Value;
  return RegQueryValueExW(key.Handle, Name, nullptr, &type, reinterpret_cast<BYTE*>(&Value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD;
}

}  // namespace

std::string ReadSystemProxyList() {
  // The Internet settings of the current user, when the proxy is switched on there.
  const wchar_t* internet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  DWORD enabled = 0;
  std::string list;
  if (ReadDword(HKEY_CURRENT_USER, internet, L"ProxyEnable", enabled) && enabled != 0)
    ReadString(HKEY_CURRENT_USER, internet, L"ProxyServer", list);
  if (!TrimBlanks(list).empty()) return list;
  // Else the machine's manual proxies (the value starts with a flag character).
  std::string manual;
  if (ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet001\\Services\\NlaSvc\\Parameters\\Internet\\ManualProxies",
                 nullptr, manual) &&
      manual.size() > 1)
    return manual.substr(1);
  return {};
}

}  // namespace lorimand
