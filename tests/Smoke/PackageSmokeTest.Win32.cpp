// What a user downloads, started as a user would: the packaged Lorimand.exe (named by
// LORIMAND_EXE; skipped without) in a Wine prefix of its own. It shows its main window,
// makes its database under the application-data folder, checks a host added through
// the host dialog (a local openssl s_server on LORIMAND_SMOKE_PORT whose certificate
// has the SHA-256 fingerprint LORIMAND_SMOKE_FINGERPRINT) and ends on Ctrl+Q with no
// process of it left; then the same in dark mode, its menus opened and closed on the
// way. tests/Smoke/smoke.py unpacks the package and runs this.

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

bool WaitFor(const std::function<bool()>& condition, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

std::wstring WindowText(HWND h) {
  wchar_t text[256] = {};
  GetWindowTextW(h, text, 256);
  return text;
}

std::wstring ClassOf(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

// The visible top-level window of the process with this title, or null.
HWND TopWindowOf(DWORD pid, const std::wstring& title) {
  struct TFind {
    DWORD Pid;
    const std::wstring* Title;
    HWND Found = nullptr;
  } find{pid, &title};
  EnumWindows(
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        auto* f = reinterpret_cast<TFind*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == f->Pid && IsWindowVisible(h) && WindowText(h) == *f->Title) {
          f->Found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Presses a key with Ctrl held, as the keyboard would, in the given window.
void PressCtrl(HWND window, WORD key) {
  SetForegroundWindow(window);
  SetFocus(window);
  // The keys go to the foreground window, which the program's thread takes over when
  // it comes to it.
  WaitFor([&] { return GetForegroundWindow() == window; }, 15000);
  INPUT in[4] = {};
  for (auto& i : in) i.type = INPUT_KEYBOARD;
  in[0].ki.wVk = VK_CONTROL;
  in[1].ki.wVk = key;
  in[2].ki.wVk = key;
  in[2].ki.dwFlags = KEYEVENTF_KEYUP;
  in[3].ki.wVk = VK_CONTROL;
  in[3].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(4, in, sizeof(INPUT));
}

std::filesystem::path AppDataFolder() {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result / "Vantorel" / "Lorimand";
}

// Lower-case hex digits only, for comparing fingerprints however they are written.
std::string HexDigits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The fingerprint of the newest check of the host at this port, or "".
std::string CheckedFingerprint(const std::filesystem::path& db, int port) {
  sqlite3* h = nullptr;
  std::string result;
  const auto name = db.u8string();
  if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h,
                           "SELECT C.FINGERPRINT FROM HOST H JOIN CHECK_HISTORY C ON C.HOST_ID = H.ID "
                           "WHERE H.ADDRESS = '127.0.0.1' AND H.PORT = ? ORDER BY C.ID DESC LIMIT 1",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_int(st, 1, port);
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return result;
}

// How many checks of the host with this display name are stored.
int CheckCount(const std::filesystem::path& db, const std::wstring& displayName) {
  sqlite3* h = nullptr;
  int result = 0;
  const auto name = db.u8string();
  const std::string display = std::filesystem::path(displayName).string();
  if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h,
                           "SELECT COUNT(*) FROM HOST H JOIN CHECK_HISTORY C ON C.HOST_ID = H.ID "
                           "WHERE H.DISPLAY_NAME = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, display.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) result = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return result;
}

int LorimandProcesses() {
  int count = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (_wcsicmp(e.szExeFile, L"Lorimand.exe") == 0) ++count;
  CloseHandle(snap);
  return count;
}

// The packaged program named by LORIMAND_EXE and the server of LORIMAND_SMOKE_PORT.
struct TSmokeSetup {
  std::wstring Exe;
  int Port = 0;
  std::string Fingerprint;
};
bool ReadSetup(TSmokeSetup& setup) {
  const char* exeText = std::getenv("LORIMAND_EXE");
  if (!exeText || !*exeText) return false;
  const char* portText = std::getenv("LORIMAND_SMOKE_PORT");
  const char* fingerprint = std::getenv("LORIMAND_SMOKE_FINGERPRINT");
  EXPECT_TRUE(portText && fingerprint) << "LORIMAND_SMOKE_PORT and LORIMAND_SMOKE_FINGERPRINT name the server";
  if (!portText || !fingerprint) return false;
  setup.Port = std::atoi(portText);
  setup.Fingerprint = fingerprint;
  setup.Exe = std::filesystem::path(exeText).wstring();
  std::replace(setup.Exe.begin(), setup.Exe.end(), L'/', L'\\');
  if (setup.Exe.rfind(L"\\", 0) == 0) setup.Exe = L"Z:" + setup.Exe;  // a Unix path seen through Wine's Z: drive
  return true;
}

// The program started, with its main window shown and its first paint done (the
// window is visible and its thread has answered a message, so the paint queued
// before it is done).
struct TRunning {
  PROCESS_INFORMATION Info{};
  HWND Main = nullptr;
  ~TRunning() {
    if (!Info.hProcess) return;
    if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Info.hProcess, 99);
    CloseHandle(Info.hThread);
    CloseHandle(Info.hProcess);
  }
};
void StartProgram(const std::wstring& exe, TRunning& run) {
  const auto t0 = std::chrono::steady_clock::now();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  std::wstring line = L"\"" + exe + L"\"";
  ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &run.Info));
  ASSERT_TRUE(WaitFor([&] { return (run.Main = TopWindowOf(run.Info.dwProcessId, L"Lorimand")) != nullptr; }, 60000));
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(run.Main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored);
  UpdateWindow(run.Main);
  const double firstPaint = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("first paint after %.2f s\n", firstPaint);
}

// Ctrl+N opens the host dialog; the address, a display name and the port, then its
// OK button.
void AddHostThroughDialog(TRunning& run, int port, const wchar_t* displayName) {
  HWND dialog = nullptr;
  for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
    PressCtrl(run.Main, 'N');
    WaitFor([&] { return (dialog = TopWindowOf(run.Info.dwProcessId, L"Add Host")) != nullptr; }, 15000);
  }
  ASSERT_NE(dialog, nullptr) << "Ctrl+N brought no host dialog";
  std::vector<HWND> edits, buttons;
  for (HWND c : Children(dialog)) {
    const std::wstring cls = ClassOf(c);
    if (_wcsicmp(cls.c_str(), L"Edit") == 0 && IsWindowVisible(c)) edits.push_back(c);
    if (_wcsicmp(cls.c_str(), L"Button") == 0 && WindowText(c) == L"Add Host") buttons.push_back(c);
  }
  // Top to bottom: address, display name, port.
  auto top = [](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r.top;
  };
  std::sort(edits.begin(), edits.end(), [&](HWND a, HWND b) { return top(a) < top(b); });
  ASSERT_GE(edits.size(), 3u);
  ASSERT_EQ(buttons.size(), 1u);
  SendMessageW(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"127.0.0.1"));
  SendMessageW(edits[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(displayName));
  const std::wstring portWide = std::to_wstring(port);
  SendMessageW(edits[2], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(portWide.c_str()));
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(buttons[0]) != FALSE; }, 30000));
  PostMessageW(buttons[0], BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 30000));
}

// Ctrl+Q ends it cleanly, and nothing of it stays behind.
void QuitWithCtrlQ(TRunning& run) {
  PressCtrl(run.Main, 'Q');
  DWORD code = 12345;
  if (WaitForSingleObject(run.Info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(run.Info.hProcess, &code);
  EXPECT_EQ(code, 0u) << "Ctrl+Q did not end the program with 0";
  EXPECT_TRUE(WaitFor([] { return LorimandProcesses() == 0; }, 30000)) << "a Lorimand process was left behind";
}

TEST(PackageSmoke, StartsChecksAnAddedHostAndQuitsOnCtrlQ) {
  TSmokeSetup setup;
  if (!ReadSetup(setup)) GTEST_SKIP() << "LORIMAND_EXE names the packaged program";
  const std::filesystem::path db = AppDataFolder() / "Lorimand.db";
  ASSERT_FALSE(std::filesystem::exists(db)) << "the prefix is not fresh";
  ASSERT_EQ(LorimandProcesses(), 0);

  TRunning run;
  StartProgram(setup.Exe, run);
  ASSERT_NE(run.Main, nullptr);
  EXPECT_TRUE(std::filesystem::exists(db));
  AddHostThroughDialog(run, setup.Port, L"Smoke test server");
  // The check of the new host reaches the database with the server's certificate.
  std::string seen;
  EXPECT_TRUE(WaitFor([&] { return !(seen = CheckedFingerprint(db, setup.Port)).empty(); }, 60000))
      << "no check of 127.0.0.1:" << setup.Port << " was stored";
  EXPECT_EQ(HexDigits(seen), HexDigits(setup.Fingerprint));
  QuitWithCtrlQ(run);
}

// The same program in dark mode (asked for by its setting; LORIMAND_FORCE_DARK_MODE
// makes it run where the system has no dark mode, as under Wine): it starts dark,
// opens its menus and closes them again, checks a host added through the dialog and
// quits on Ctrl+Q.
TEST(PackageSmoke, InDarkModeStartsOpensMenusChecksAndQuits) {
  TSmokeSetup setup;
  if (!ReadSetup(setup)) GTEST_SKIP() << "LORIMAND_EXE names the packaged program";
  const std::filesystem::path db = AppDataFolder() / "Lorimand.db";
  ASSERT_EQ(LorimandProcesses(), 0);
  {
    sqlite3* h = nullptr;
    const auto name = db.u8string();
    std::filesystem::create_directories(db.parent_path());
    ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE IF NOT EXISTS SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT);"
                           "INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES ('DARK_MODE', '1')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }
  SetEnvironmentVariableW(L"LORIMAND_FORCE_DARK_MODE", L"1");
  TRunning run;
  StartProgram(setup.Exe, run);
  SetEnvironmentVariableW(L"LORIMAND_FORCE_DARK_MODE", nullptr);
  ASSERT_NE(run.Main, nullptr);

  // Dark: the status bar along the bottom of the client area is the dark face (read
  // from the screen: the window is another process's).
  RECT client{};
  GetClientRect(run.Main, &client);
  POINT at{client.right / 2, client.bottom - 3};
  ClientToScreen(run.Main, &at);
  SetForegroundWindow(run.Main);
  DWORD_PTR painted = 0;
  SendMessageTimeoutW(run.Main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &painted);
  HDC screen = GetDC(nullptr);
  const COLORREF bottom = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(bottom, RGB(0x35, 0x35, 0x35)) << "the status bar is not dark";

  // The menu bar's menus open (Alt, Down) and close again (Escape), and the window
  // answers afterwards: dark mode's popup menus do not hang the program.
  auto menuOpen = [&] {
    bool found = false;
    for (HWND h = GetTopWindow(nullptr); h && !found; h = GetNextWindow(h, GW_HWNDNEXT)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(h, &owner);
      found = owner == run.Info.dwProcessId && ClassOf(h) == L"#32768" && IsWindowVisible(h);
    }
    return found;
  };
  PostMessageW(run.Main, WM_SYSCOMMAND, SC_KEYMENU, 0);
  PostMessageW(run.Main, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_TRUE(WaitFor(menuOpen, 30000)) << "the File menu did not open";
  // Escape closes the menu, then leaves the menu bar (more are harmless).
  for (int i = 0; i < 4; ++i) PostMessageW(run.Main, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitFor([&] { return !menuOpen(); }, 30000)) << "the menu did not close";
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(run.Main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer), 0) << "the window hangs";

  AddHostThroughDialog(run, setup.Port, L"Dark smoke test server");
  EXPECT_TRUE(WaitFor([&] { return CheckCount(db, L"Dark smoke test server") > 0; }, 60000))
      << "no check of the host added in dark mode was stored";
  QuitWithCtrlQ(run);
}

}  // namespace
