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

// Presses a key with Ctrl held, as the keyboard would, in the given window.
// `wait` serves the program while the test waits (a debugged program stands still
// between its debug events).
void PressCtrl(HWND window, WORD key, const std::function<bool(const std::function<bool()>&, int)>& wait) {
  SetForegroundWindow(window);
  SetFocus(window);
  // The keys go to the foreground window, which the program's thread takes over when
  // it comes to it.
  wait([&] { return GetForegroundWindow() == window; }, 15000);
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

// The program with this test attached as its debugger once it runs, stopped where
// the process ends (a breakpoint on ntdll's RtlExitUserProcess, which ExitProcess and the end of
// main reach): there the main block has done all it does, and only the system's
// teardown, which closes whatever handles are left, is still to come.
class TDebuggedProcess {
 public:
  // Started as usual; the debugger attaches later (Attach), once the program runs.
  explicit TDebuggedProcess(const std::wstring& exe) {
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    Started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &Info) != FALSE;
    FExitEntry = reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlExitUserProcess"));
  }
  ~TDebuggedProcess() {
    if (!Started) return;
    if (!Exited && WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(Info.hProcess, 99);
      if (FAttached) Pump([] { return false; }, 5000);
    }
    if (FAttached) DebugActiveProcessStop(Info.dwProcessId);
    CloseHandle(Info.hProcess);
    CloseHandle(Info.hThread);
  }
  bool Attach() {
    FAttached = DebugActiveProcess(Info.dwProcessId) != FALSE;
    DebugSetProcessKillOnExit(FALSE);
    return FAttached;
  }
  // Serves the debug events until `done` holds or the time passes; AtEnd runs while
  // the process is stopped at its end, with the exit code it was given.
  bool Pump(const std::function<bool()>& done, DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    while (!done()) {
      if (Exited || GetTickCount64() > until) return done();
      DEBUG_EVENT e{};
      if (!WaitForDebugEvent(&e, 50)) continue;
      DWORD status = DBG_CONTINUE;
      switch (e.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
          if (e.u.CreateProcessInfo.hFile) CloseHandle(e.u.CreateProcessInfo.hFile);
          Arm();
          break;
        case LOAD_DLL_DEBUG_EVENT:
          if (e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
          break;
        case EXCEPTION_DEBUG_EVENT: {
          const EXCEPTION_RECORD& r = e.u.Exception.ExceptionRecord;
          if (r.ExceptionCode == EXCEPTION_BREAKPOINT && r.ExceptionAddress == FExitEntry && FArmed) {
            AtTheEnd(e.dwThreadId);
          } else if (r.ExceptionCode != EXCEPTION_BREAKPOINT) {
            status = DBG_EXCEPTION_NOT_HANDLED;  // the program's own handlers take it
          }
          break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
          Exited = true;
          ExitCode = static_cast<long>(e.u.ExitProcess.dwExitCode);
          break;
        default:
          break;
      }
      ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
    }
    return true;
  }
  PROCESS_INFORMATION Info{};
  bool Started = false, Exited = false, StoppedAtEnd = false;
  long ExitCode = -1, EndCode = -1;
  std::function<void()> AtEnd;

 private:
  void Arm() {
#if !defined(__x86_64__) && !defined(__i386__)
    return;  // the breakpoint below is an x86 instruction
#endif
    if (!FExitEntry) return;
    SIZE_T n = 0;
    // The system library lies at the same address in every process: its first byte
    // there is the same as here.
    uint8_t there[16] = {};
    if (!ReadProcessMemory(Info.hProcess, FExitEntry, there, sizeof there, &n) || n != sizeof there ||
        std::memcmp(there, FExitEntry, sizeof there) != 0)
      return;
    FSaved = there[0];
    const uint8_t trap = 0xCC;
    FArmed = WriteProcessMemory(Info.hProcess, FExitEntry, &trap, 1, &n) && n == 1;
    FlushInstructionCache(Info.hProcess, FExitEntry, 1);
  }
  void AtTheEnd(DWORD threadId) {
    StoppedAtEnd = true;
    HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, threadId);
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    // RtlExitUserProcess(status): on x86-64 the status is in RCX; on 32-bit x86 (stdcall)
    // it is on the stack above the return address.
    if (thread && GetThreadContext(thread, &c)) {
#if defined(__x86_64__)
      EndCode = static_cast<long>(static_cast<uint32_t>(c.Rcx));
#elif defined(__i386__)
      DWORD status = 0;
      SIZE_T read = 0;
      if (ReadProcessMemory(Info.hProcess, reinterpret_cast<const void*>(static_cast<uintptr_t>(c.Esp) + 4),
                            &status, sizeof status, &read) &&
          read == sizeof status)
        EndCode = static_cast<long>(status);
#endif
    }
    if (AtEnd) AtEnd();
    // On its way: the first byte back, the instruction run again.
    SIZE_T n = 0;
    WriteProcessMemory(Info.hProcess, FExitEntry, &FSaved, 1, &n);
    FlushInstructionCache(Info.hProcess, FExitEntry, 1);
    FArmed = false;
    if (thread) {
#if defined(__x86_64__)
      c.Rip = reinterpret_cast<DWORD64>(FExitEntry);
#elif defined(__i386__)
      c.Eip = reinterpret_cast<DWORD>(FExitEntry);
#endif
      SetThreadContext(thread, &c);
      CloseHandle(thread);
    }
  }
  uint8_t* FExitEntry = nullptr;
  uint8_t FSaved = 0;
  bool FArmed = false, FAttached = false;
};

// The program's end by Ctrl+Q is orderly: when the process reaches its end (the
// main block done, the system's teardown not begun), its exit code is 0 and its
// database is closed already: the file can be renamed and opened exclusively (while
// the database is open SQLite keeps the file open, shared for reading and writing
// only, so that it cannot be renamed, as checked while the program runs), no
// rollback journal is left beside it, and it holds what the check thread wrote. In
// this group's own prefix, since the program opens the user's database.
TEST(Program, CtrlQEndsTheProgramWithItsDatabaseClosed) {
  const char* exeText = std::getenv("LORIMAND_EXE");
  if (!exeText || !*exeText) GTEST_SKIP() << "runs in GUITests.Program, in a prefix of its own";
  std::wstring exe = std::filesystem::path(exeText).wstring();
  std::replace(exe.begin(), exe.end(), L'/', L'\\');
  if (exe.rfind(L"\\", 0) == 0) exe = L"Z:" + exe;
  const std::filesystem::path folder = AppDataFolder(), db = folder / "Lorimand.db";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  int32_t hostId = 0;
  {
    // A host whose check fails at once (nothing listens on port 1), so that the
    // check thread writes to the database while the program runs.
    TLorimandDB storage(db.string());
    storage.Open();
    TSettingsManager settings(storage, nullptr);
    settings.Load(TLanguageOnLoad::Keep);
    settings.SetInteger(SettingTimeout, 2000);
    settings.Save();
    THostManager hosts(storage, settings);
    hostId = hosts.AddHost("127.0.0.1", 1, "Closed port")->ID;
  }
  auto historyRows = [&] {
    TLorimandDB storage(db.string());
    storage.Open();
    TSettingsManager settings(storage, nullptr);
    settings.Load(TLanguageOnLoad::Keep);
    THostManager hosts(storage, settings);
    return hosts.GetHistory(hostId).size();
  };
  const std::wstring file = db.wstring(), moved = file + L".moved";

  TDebuggedProcess run(exe);
  ASSERT_TRUE(run.Started) << GetLastError();
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = MainWindowOf(run.Info.dwProcessId)) != nullptr; }, 30000));
  EXPECT_TRUE(WaitFor([&] { return historyRows() > 0; }, 60000)) << "the check thread wrote nothing";
  EXPECT_FALSE(MoveFileExW(file.c_str(), moved.c_str(), 0)) << "the open database was renamed";
  ASSERT_TRUE(run.Attach()) << GetLastError();

  bool renamed = false, alone = false, journal = true;
  run.AtEnd = [&] {
    renamed = MoveFileExW(file.c_str(), moved.c_str(), 0) && MoveFileExW(moved.c_str(), file.c_str(), 0);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    alone = h != INVALID_HANDLE_VALUE;
    if (alone) CloseHandle(h);
    journal = std::filesystem::exists(folder / "Lorimand.db-journal");
  };
  PressCtrl(window, 'Q', [&](const std::function<bool()>& done, int ms) { return run.Pump(done, ms); });
  ASSERT_TRUE(run.Pump([&] { return run.Exited; }, 60000)) << "Ctrl+Q did not end the program";
  ASSERT_TRUE(run.StoppedAtEnd) << "the end was not seen";
  EXPECT_EQ(run.EndCode, 0) << "the main block's exit code";
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(renamed) << "the database was still open at the end";
  EXPECT_TRUE(alone) << "the database was still open at the end";
  EXPECT_FALSE(journal);
  EXPECT_GT(historyRows(), 0u);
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
