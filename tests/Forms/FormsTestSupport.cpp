/*
 * Runs the message queue for the tests, feeds it mouse and keyboard messages, and reads window
 * pixels back. Input helpers post messages, so nothing happens until a pump runs; PressKey pumps
 * by itself, while the click and wheel helpers leave that to the caller. Captures copy a window
 * through a 32-bit bitmap into TPixels, which serves both colour checks and PNG screenshots. A
 * global test environment brackets the whole run, setting up COM first and shutting the
 * application down before COM goes.
 */
#include "FormsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace lorimand::test {

namespace {
// The application object goes before the process ends, like in the program.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override {
    // Must come before CoUninitialize, so that whatever the application still holds is released
    // while COM is available.
    ShutdownApplication();
    CoUninitialize();
    // The outcome, for scripts/wine-run: Wine may kill a process that is slow to exit
    // on a busy machine after everything here has finished.
    if (const char* path = std::getenv("LORIMAND_TEST_RESULT_FILE"); path && *path) {
      if (std::FILE* f = std::fopen(path, "w")) {
        std::fputs(::testing::UnitTest::GetInstance()->Passed() ? "passed\n" : "failed\n", f);
        std::fclose(f);
      }
    }
  }
};
// Registered during static initialisation, before the tests run; the variable exists only to make
// that call happen.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);  // gtest owns it
}  // namespace

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  while (true) {
    Application().ProcessMessages();
    // Checked after the messages and before the clock, so even a time-out of 0 gets one full pass
    // and a condition met at the last moment counts.
    if (condition()) return true;
    ULONGLONG now = GetTickCount64();
    // Past this line end is greater than now, so the unsigned difference below cannot wrap; with 5
    // ms left it waits 5 and not 20.
    if (now >= end) return false;
    // Sleeps only until the next message arrives (or 20 ms pass, for conditions without one).
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(20, end - now)), QS_ALLINPUT);
  }
}

namespace {
// The window the end markers of PumpPending go to. It notes each marker it gets,
// whoever dispatches it: a modal loop that runs meanwhile (a message box a key
// opened) takes the marker out of the queue and hands it here as well.
LONG_PTR gMarkersSeen = 0;
LRESULT CALLBACK MarkerSinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Registering the same text again yields the same number, so this matches the marker PumpPending
  // posts.
  static const UINT marker = RegisterWindowMessageW(L"LorimandTestPumpMarker");
  if (msg == marker) {
    // Keeps the highest number seen, so the count never goes back whatever order nested pumps
    // finish in.
    gMarkersSeen = std::max<LONG_PTR>(gMarkersSeen, static_cast<LONG_PTR>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
HWND MarkerSink() {
  static HWND sink = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MarkerSinkProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LorimandTestPumpMarkerSink";
    RegisterClassExW(&wc);
    // A message-only window: not visible and not reached by broadcasts. It belongs to the thread
    // that first asks for it, and only that thread can take its messages from the queue.
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }();
  return sink;
}
}  // namespace

void PumpPending() {
  // A message posted to ourselves marks the end of everything queued before it.
  static const UINT marker = RegisterWindowMessageW(L"LorimandTestPumpMarker");
  static LONG_PTR nextMarker = 0;
  const LONG_PTR mine = ++nextMarker;
  PostMessageW(MarkerSink(), marker, static_cast<WPARAM>(mine), 0);
  ULONGLONG end = GetTickCount64() + 60000;
  // Compares with less-than because a nested PumpPending, started by a handler, may already have
  // carried the count past this call's number.
  while (gMarkersSeen < mine && GetTickCount64() < end) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      continue;
    }
    Application().DispatchOne(msg);
  }
  // Paint and timer messages are produced only when no posted ones wait, and handlers may have
  // posted more behind the marker; this last pass takes those.
  Application().ProcessMessages();
}

void PostClick(HWND hwnd, int x, int y) {
  // The move comes first, as with a real mouse, so the window knows where the pointer is before
  // the button goes down.
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PostRightClick(HWND hwnd, int x, int y) {
  PostMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
  PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
}

void PressKey(HWND hwnd, uint16_t key, TShiftState shift) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  BYTE saved[256];
  // Kept aside so that the modifiers set below do not leak into later key presses.
  memcpy(saved, state, sizeof(saved));
  // The high bit, 0x80, marks a key as held. Modifiers not asked for are cleared, so a key really
  // held on the machine does not interfere.
  auto set = [&](int vk, bool down) { state[vk] = down ? 0x80 : 0; };
  set(VK_CONTROL, shift & ssCtrl);
  set(VK_LCONTROL, shift & ssCtrl);
  set(VK_SHIFT, shift & ssShift);
  set(VK_LSHIFT, shift & ssShift);
  set(VK_MENU, shift & ssAlt);
  set(VK_LMENU, shift & ssAlt);
  SetKeyboardState(state);
  UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  // With Alt held Windows sends the SYS variants, which is how menu shortcuts are told from
  // ordinary keys.
  UINT down = (shift & ssAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN, up = (shift & ssAlt) ? WM_SYSKEYUP : WM_KEYUP;
  PostMessageW(hwnd, down, key, static_cast<LPARAM>(1 | (scan << 16)));
  // Bit 0 is a repeat count of 1, the scan code starts at bit 16, and bits 30 and 31 say the key
  // was down and is now released: scan code 0x1E gives 0x001E0001 for down and 0xC01E0001 for up.
  PostMessageW(hwnd, up, key, static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
  // Has to run before the state is restored, since handlers look the modifiers up while the key is
  // being handled.
  PumpPending();
  SetKeyboardState(saved);
}

void PostWheel(HWND hwnd, int notches, POINT screen) {
  // One notch towards the user is -120, stored as 0xFF88 in the high word and read back as a
  // signed number. Unlike the click messages, this one carries screen coordinates.
  PostMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(notches * WHEEL_DELTA)),
               MAKELPARAM(screen.x, screen.y));
}

COLORREF TPixels::At(int x, int y) const {
  // CLR_INVALID equals no RGB value, so a point outside the picture, or an empty picture, fails a
  // colour comparison instead of reading past the data.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return CLR_INVALID;
  uint32_t p = Data[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
  // Swaps the order, as COLORREF keeps red in the lowest byte: 0x00204060 becomes 0x00604020.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

TPixels PixelsOnScreen(HWND hwnd, bool wholeWindow) {
  TPixels result;
  RECT r{};
  if (wholeWindow) {
    GetWindowRect(hwnd, &r);
    // A window DC has its origin at the window's corner, so the screen rectangle is moved to (0,
    // 0), which makes right and bottom the width and height.
    OffsetRect(&r, -r.left, -r.top);
  } else {
    GetClientRect(hwnd, &r);
  }
  result.Width = r.right;
  result.Height = r.bottom;
  if (result.Width <= 0 || result.Height <= 0) return result;
  HDC source = wholeWindow ? GetWindowDC(hwnd) : GetDC(hwnd);
  HDC mem = CreateCompatibleDC(source);
  void* bits = nullptr;
  TUniqueHBitmap dib = CreateTopDownDib(source, result.Width, result.Height, bits);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib.get());
    BitBlt(mem, 0, 0, result.Width, result.Height, source, 0, 0, SRCCOPY);
    // GDI may batch its drawing; the bitmap's memory is complete only after this.
    GdiFlush();
    result.Data.assign(static_cast<const uint32_t*>(bits),
                       static_cast<const uint32_t*>(bits) + static_cast<size_t>(result.Width) * result.Height);
    // The fourth byte carries no colour and may hold anything after a BitBlt, so it is cleared to
    // keep the 0x00RRGGBB form.
    for (uint32_t& p : result.Data) p &= 0xFFFFFF;
    // A bitmap cannot be deleted while selected into a DC, so the old one goes back before dib is
    // released.
    SelectObject(mem, old);
  } else {
    result.Width = result.Height = 0;
  }
  DeleteDC(mem);
  ReleaseDC(hwnd, source);
  return result;
}

namespace {
TPixels Capture(HWND hwnd, bool wholeWindow) {
  // RDW_UPDATENOW paints before the call returns, children and frame included, so no pumping is
  // needed before the pixels are read.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  return PixelsOnScreen(hwnd, wholeWindow);
}
}  // namespace

TPixels CapturePixels(HWND hwnd) { return Capture(hwnd, false); }

std::string ScreenshotPath(const std::string& name) {
  static const std::filesystem::path folder = [] {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::filesystem::path result = std::filesystem::path(exe).parent_path() / L"screenshots";
    std::filesystem::create_directories(result);
    return result;
  }();
  // Goes through char8_t because a path made from plain char text is read in the system's code
  // page on Windows, which would garble UTF-8 names.
  std::u8string path = (folder / std::u8string(name.begin(), name.end())).u8string() + u8".png";
  return std::string(path.begin(), path.end());
}

std::string SaveScreenshot(const TBGRABitmap& bitmap, const std::string& name) {
  std::string path = ScreenshotPath(name);
  bitmap.SaveToPngFile(path);
  return path;
}

std::string SaveScreenshot(HWND hwnd, const std::string& name) {
  TPixels pixels = Capture(hwnd, true);
  if (pixels.Width <= 0) return {};
  std::vector<TBGRAPixel> opaque(pixels.Data.size());
  for (size_t i = 0; i < opaque.size(); ++i) {
    uint32_t p = pixels.Data[i];
    // Blue is the lowest byte: 0x00204060 becomes blue 0x60, green 0x40, red 0x20. Alpha is set to
    // 255, as the cleared top byte would make the picture transparent.
    opaque[i] = TBGRAPixel{static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16), 255};
  }
  TBGRABitmap bitmap(pixels.Width, pixels.Height);
  bitmap.WritePixels(opaque);
  return SaveScreenshot(bitmap, name);
}

TExceptionRecorder::TExceptionRecorder() : FPrevious(Application().OnException) {
  Application().OnException = [this](TObject*, const std::exception_ptr&, const std::string& message) {
    Messages.push_back(message);
  };
}

// Puts back what was there at construction, so nested recorders must end in the reverse order; the
// handler also holds this object's address and must not outlive it.
TExceptionRecorder::~TExceptionRecorder() { Application().OnException = FPrevious; }

TToolBar* MakeCaptionedToolBar(TForm* form, TImageList& images, TAlphaColor square) {
  images.RegisterResolutions({24});
  TBGRABitmap image(24, 24, square);
  images.Add(image);
  auto* bar = MakeOwned<TToolBar>(form);
  bar->ShowCaptions = true;
  bar->SetAutoSize(true);
  bar->SetButtonSize(60, 48);
  bar->SetImages(&images, 24);
  bar->SetParent(form);
  return bar;
}

}  // namespace lorimand::test
