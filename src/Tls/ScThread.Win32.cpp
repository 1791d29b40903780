// The timer as a hidden tool window with a window timer.

#include <windows.h>

#include <string>

#include "Crypto/ScFunctions.h"
#include "Tls/ScThread.h"

namespace lorimand {

namespace {

// Each timer owns its own window, so one id is enough for all of them.
constexpr UINT_PTR TimerId = 1;
const wchar_t* const TimerWindowClass = L"CRTimerWindowClass";

// SetTimer is given no callback, so ticks come here as WM_TIMER when the owning thread dispatches
// messages. The window's user data leads back to the timer; it is null until the constructor has
// stored it.
LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    auto* timer = reinterpret_cast<TScTimer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (timer != nullptr) timer->DoTimer();
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::string LastErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text, hence the LocalFree below. Inserts are ignored because no
  // arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) {
    // The first call only measures the UTF-8 length. As n is passed explicitly, no terminator is
    // counted.
    const int len = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(len > 0 ? len : 0));
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

}  // namespace

struct TScTimer::TImpl {
  HWND Window = nullptr;
  bool Active = false;
};

TScTimer::TScTimer() : FImpl(std::make_unique<TImpl>()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW existing{};
  const bool registered = GetClassInfoW(instance, TimerWindowClass, &existing) != 0;
  // A class left under this name with another window procedure would not bring ticks to DoTimer,
  // so it is unregistered before ours is registered.
  if (registered && existing.lpfnWndProc != TimerWindowProc) UnregisterClassW(TimerWindowClass, instance);
  if (!registered || existing.lpfnWndProc != TimerWindowProc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TimerWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = TimerWindowClass;
    RegisterClassW(&wc);
  }
  FImpl->Window = CreateWindowExW(WS_EX_TOOLWINDOW, TimerWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
  // Without a desktop (a service, or Wine with no display) a top-level window
  // cannot be made; a message-only window carries the timer just as well.
  if (FImpl->Window == nullptr)
    FImpl->Window = CreateWindowExW(0, TimerWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (FImpl->Window == nullptr)
    throw EOutOfResources("Not enough timers available\r\n" + LastErrorText(GetLastError()));
  SetWindowLongPtrW(FImpl->Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Must run on the thread that created the timer, since Windows lets only that thread destroy the
// window.
TScTimer::~TScTimer() {
  FEnabled = false;
  if (FImpl->Window != nullptr) {
    KillTimer(FImpl->Window, TimerId);
    DestroyWindow(FImpl->Window);
  }
}

void TScTimer::UpdateTimer() {
  if (FImpl->Window == nullptr) return;
  // The old timer goes first, so any change starts a full new interval. Active turns true only
  // after SetTimer succeeds and stays false if it throws.
  KillTimer(FImpl->Window, TimerId);
  FImpl->Active = false;
  if (FInterval != 0 && FEnabled && FOnTimer) {
    if (SetTimer(FImpl->Window, TimerId, FInterval, nullptr) == 0)
      throw EOutOfResources("Not enough timers available\r\n" + LastErrorText(GetLastError()));
    FImpl->Active = true;
  }
}

bool TScTimer::HasSystemTimer() const { return FImpl->Active; }

void ProcessMainThreadMessages(uint32_t milliseconds) {
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFFF0
  // to 0x10 gives 0x20, or 32 ms. The test follows the work, so 0 milliseconds still makes one
  // full pass.
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (IsMainThread()) CheckSynchronize();
    if (::GetTickCount() - start >= milliseconds) return;
    // Wakes on new input or after 1 ms, so the main thread keeps calling CheckSynchronize even
    // when no message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

}  // namespace lorimand
