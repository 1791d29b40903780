// The program as a process (LORIMAND_EXE names it; skipped without): a first start
// on empty application data creates the database and shows the main window; a
// second start hands over and ends; "/restart" runs alongside and takes over once
// the first instance has gone.

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Forms/Forms.Types.h"

namespace lorimand {
namespace {

struct TProcess {
  PROCESS_INFORMATION Info{};
  ~TProcess() {
    if (Info.hProcess) {
      if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Info.hProcess, 99);
      CloseHandle(Info.hProcess);
      CloseHandle(Info.hThread);
    }
  }
  bool Running() const { return WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits up to the time for the end; the exit code, or -1 when still running.
  long WaitExit(DWORD ms) const {
    if (WaitForSingleObject(Info.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(Info.hProcess, &code);
    return static_cast<long>(code);
  }
};

std::unique_ptr<TProcess> Start(const std::wstring& exe, const std::wstring& args = {}) {
  auto p = std::make_unique<TProcess>();
  std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &p->Info))
    return nullptr;
  return p;
}

// The visible top-level window titled "Lorimand" of a process, or null.
HWND MainWindowOf(DWORD pid) {
  struct TFind {
    DWORD Pid;
    HWND Found = nullptr;
  } find{pid};
  EnumWindows(
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        auto* f = reinterpret_cast<TFind*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        wchar_t title[64] = {};
        GetWindowTextW(h, title, 64);
        if (owner == f->Pid && IsWindowVisible(h) && std::wstring(title) == L"Lorimand") {
          f->Found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

bool WaitFor(const std::function<bool()>& condition, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

std::filesystem::path AppDataFolder() {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result / "Vantorel" / "Lorimand";
}

TEST(Program, FirstStartHandOverAndRestart) {
  const char* exeText = std::getenv("LORIMAND_EXE");
  if (!exeText || !*exeText) GTEST_SKIP() << "LORIMAND_EXE names the program";
  std::wstring exe = std::filesystem::path(exeText).wstring();
  std::replace(exe.begin(), exe.end(), L'/', L'\\');
  if (exe.rfind(L"\\", 0) == 0) exe = L"Z:" + exe;  // a Unix path seen through Wine's Z: drive
  const std::filesystem::path folder = AppDataFolder();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  ASSERT_FALSE(std::filesystem::exists(folder / "Lorimand.db"));

  // First start: the database, then the window.
  auto first = Start(exe);
  ASSERT_NE(first, nullptr);
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = MainWindowOf(first->Info.dwProcessId)) != nullptr; }, 30000));
  EXPECT_TRUE(std::filesystem::exists(folder / "Lorimand.db"));

  // Second start while the first window is minimised: it ends with 0 within 5 s
  // (with a wide margin for Wine's process start on a busy machine) and the first
  // window comes back. Waits for a process to end are generous for the same reason:
  // what they catch is a start that never hands over and never ends.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != FALSE; }, 30000));
  auto t0 = std::chrono::steady_clock::now();
  auto second = Start(exe, L"--from-test \"\xE4\xF6\xFC\"");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->WaitExit(30000), 0);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 5.0 + 15.0) << seconds;
  EXPECT_TRUE(WaitFor([&] { return !IsIconic(window); }, 30000));
  EXPECT_TRUE(first->Running());

  // "/restart" runs alongside; once the first ends it takes the lock, and a later
  // start hands over to it.
  auto restarted = Start(exe, L"/restart");
  ASSERT_NE(restarted, nullptr);
  HWND restartedWindow = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (restartedWindow = MainWindowOf(restarted->Info.dwProcessId)) != nullptr; }, 30000));
  EXPECT_TRUE(first->Running());
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first->WaitExit(30000), 0);
  auto third = Start(exe);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->WaitExit(30000), 0);
  EXPECT_TRUE(restarted->Running());
  PostMessageW(restartedWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(restarted->WaitExit(30000), 0);

  // START_MINIMISED: the program runs without showing its window; a second start
  // brings the hidden window up.
  {
    TLorimandDB db((folder / "Lorimand.db").string());
    db.Open();
    TSettingsManager settings(db, nullptr);
    settings.Load(TLanguageOnLoad::Keep);
    settings.SetBoolean(SettingStartMinimised, true);
    settings.Save();
  }
  auto hidden = Start(exe);
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(WaitFor([&] { return MainWindowOf(hidden->Info.dwProcessId) != nullptr; }, 3000));
  EXPECT_TRUE(hidden->Running());
  auto wake = Start(exe);
  ASSERT_NE(wake, nullptr);
  EXPECT_EQ(wake->WaitExit(30000), 0);
  HWND shown = nullptr;
  EXPECT_TRUE(WaitFor([&] { return (shown = MainWindowOf(hidden->Info.dwProcessId)) != nullptr; }, 30000));
  if (shown) PostMessageW(shown, WM_CLOSE, 0, 0);
  EXPECT_EQ(hidden->WaitExit(30000), 0);
}

// What the program frees at its end: the host manager, the settings and the database,
// which is closed then (SQLite keeps the file open, shared for reading and writing
// only, while it is: it cannot be renamed before, and can after). Asked for again,
// each is made again. In this group's own prefix, since it opens the user's database.
TEST(Program, MonitoringCoreIsFreedAndItsDatabaseClosed) {
  const char* exeText = std::getenv("LORIMAND_EXE");
  if (!exeText || !*exeText) GTEST_SKIP() << "runs in GUITests.Program, in a prefix of its own";
  (void)HostManager();  // the settings and the database with it
  const std::wstring file = Utf8ToWide(StorageFileName()), moved = file + L".moved";
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(file)));
  EXPECT_FALSE(MoveFileExW(file.c_str(), moved.c_str(), 0)) << "the open database was renamed";
  FreeMonitoringCore();
  EXPECT_TRUE(MoveFileExW(file.c_str(), moved.c_str(), 0)) << GetLastError();
  EXPECT_TRUE(MoveFileExW(moved.c_str(), file.c_str(), 0)) << GetLastError();
  EXPECT_EQ(&Storage(), &HostManager().Database());
  FreeMonitoringCore();
}

// Threads started without a stack size (the check thread) reserve 4 MiB.
TEST(Program, ThreadsReserveFourMebibytesOfStack) {
  const char* exeText = std::getenv("LORIMAND_EXE");
  if (!exeText || !*exeText) GTEST_SKIP() << "LORIMAND_EXE names the program";
  std::ifstream in(std::filesystem::path(exeText), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 0x200u);
  uint32_t pe = 0;
  std::memcpy(&pe, bytes.data() + 0x3C, 4);
  ASSERT_LT(pe + 24 + sizeof(IMAGE_OPTIONAL_HEADER64), bytes.size());
  // The 32-bit image has the PE32 optional header, with 32-bit sizes.
  uint16_t magic = 0;
  std::memcpy(&magic, bytes.data() + pe + 24, 2);
  uint64_t reserve = 0;
  if (sizeof(void*) == 8) {
    ASSERT_EQ(magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    IMAGE_OPTIONAL_HEADER64 optional{};
    std::memcpy(&optional, bytes.data() + pe + 24, sizeof(optional));
    reserve = optional.SizeOfStackReserve;
  } else {
    ASSERT_EQ(magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    IMAGE_OPTIONAL_HEADER32 optional{};
    std::memcpy(&optional, bytes.data() + pe + 24, sizeof(optional));
    reserve = optional.SizeOfStackReserve;
  }
  EXPECT_EQ(reserve, 4u * 1024 * 1024);
}

}  // namespace
}  // namespace lorimand
