/*
 * Supplies the platform hooks and the event object through the Windows API. Code page conversions
 * call the system twice, once to measure and once to fill. An event is a kernel handle that the
 * constructor either obtains or throws for, so the other methods use it without a test, and the
 * destructor closes it.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

namespace ScPlatform {

uint32_t AnsiCodePage() { return GetACP(); }

bool AnsiCodePageIsSingleByte() {
  CPINFO info{};
  // A failed query reads as not single-byte.
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
}

std::u16string AnsiBytesToWide(TByteSpan bytes) {
  if (bytes.empty()) return {};
  // The API takes lengths as int, so a larger size would not survive the cast below.
  if (bytes.size() > 0x7FFFFFFF) throw EScError(seInvalidInputArgs);
  const auto* src = reinterpret_cast<const char*>(bytes.data());
  // With a null target the call returns the number of units needed; the explicit length keeps
  // embedded nulls and leaves out a terminator.
  int n = MultiByteToWideChar(CP_ACP, 0, src, static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, src, static_cast<int>(bytes.size()), reinterpret_cast<LPWSTR>(out.data()), n);
  return out;
}

TBytes WideToAnsiBytes(std::u16string_view text) {
  if (text.empty()) return {};
  if (text.size() > 0x7FFFFFFF) throw EScError(seInvalidInputArgs);
  const auto* src = reinterpret_cast<LPCWSTR>(text.data());
  int n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  TBytes out(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(text.size()), reinterpret_cast<LPSTR>(out.data()), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace ScPlatform

namespace {

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    // System messages usually end in a full stop and a line break. These are trimmed because the
    // caller's format adds its own, so "Access is denied.\r\n" becomes "Access is denied".
    text = WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.')) text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  return text;
}

// A name in the form of a GUID, from the system's random source.
bool RandomGuidName(std::u16string& name) {
  unsigned char r[16];
  if (BCryptGenRandom(nullptr, r, sizeof r, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
  // 32 hex digits, 4 hyphens, 2 braces and the final null take 39 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", r[0],
                r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
  name = AnsiToWide(text);
  return true;
}

}  // namespace

struct TScEvent::TImpl {
  HANDLE Event = nullptr;
};

TScEvent::TScEvent(bool manualReset, bool initialState) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Event = CreateEventW(nullptr, manualReset, initialState, nullptr);
  // Read at once, before another call can replace the thread's error code.
  DWORD error = FImpl->Event ? 0 : GetLastError();
  if (!FImpl->Event) {
    // Some systems refuse unnamed events in restricted sessions; a unique name helps there.
    std::u16string name;
    if (RandomGuidName(name)) {
      // A name already in use would open that existing event, so the name has to be random.
      FImpl->Event = CreateEventW(nullptr, manualReset, initialState, reinterpret_cast<LPCWSTR>(name.c_str()));
      error = FImpl->Event ? 0 : GetLastError();
    }
  }
  if (!FImpl->Event)
    throw ELorimandError(ScFormat("Cannot create event:\r\n%s.\r\nError Code: %d",
                                  {SystemErrorText(error), std::to_string(error)}));
}

TScEvent::~TScEvent() {
  if (FImpl && FImpl->Event) CloseHandle(FImpl->Event);
}

void TScEvent::SetEvent() { ::SetEvent(FImpl->Event); }

void TScEvent::ResetEvent() { ::ResetEvent(FImpl->Event); }

TWaitResult TScEvent::WaitFor(uint32_t timeoutMs) {
  // The kernel clears an auto-reset event as part of a successful wait, so no reset is needed
  // here.
  switch (WaitForSingleObject(FImpl->Event, timeoutMs == INFINITE_WAIT ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0: return TWaitResult::wrSignaled;
    case WAIT_TIMEOUT: return TWaitResult::wrTimeout;
    default: return TWaitResult::wrError;
  }
}

void* TScEvent::Handle() const noexcept { return FImpl->Event; }

}  // namespace lorimand
