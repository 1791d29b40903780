// A window of another process is never taken for one of this process's controls,
// even when it carries the property that names a control: its value is an address in
// the other process (a drag over another instance of the program read it and
// crashed).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Forms/Forms.ExtCtrls.h"
#include "FormsTestSupport.h"

namespace lorimand {
namespace {

struct TFind {
  DWORD Process;
  HWND Found;
};

HWND TopWindowOf(DWORD process) {
  TFind f{process, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        auto* f = reinterpret_cast<TFind*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == f->Process && IsWindowVisible(h)) {
          f->Found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.Found;
}

TEST(ForeignWindow, CarryingTheControlPropertyIsNoControlOfThisProcess) {
  // Another process with a window: the system's notepad.
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::wstring exe = std::wstring(system) + L"\\notepad.exe";
  std::wstring line = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  WaitForInputIdle(pi.hProcess, 30000);
  HWND foreign = nullptr;
  test::PumpUntil([&] { return (foreign = TopWindowOf(pi.dwProcessId)) != nullptr; }, 30000);
  ASSERT_NE(foreign, nullptr) << "notepad showed no window";

  // The property set on it (as that process would for a control of its own).
  TWinControl::Associate(foreign, reinterpret_cast<TWinControl*>(static_cast<uintptr_t>(0x41)));
  EXPECT_EQ(TWinControl::FromHandle(foreign), nullptr);
  TWinControl::Associate(foreign, nullptr);

  // A control of this process is still found from its window.
  TPanel panel(nullptr);
  EXPECT_EQ(TWinControl::FromHandle(panel.Handle()), &panel);

  // So is a window of another thread of this process (a worker's own window).
  HWND worker = nullptr;
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread thread([&] {
    worker = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetEvent(made);
    WaitForSingleObject(done, 30000);
    DestroyWindow(worker);
  });
  WaitForSingleObject(made, 30000);
  EXPECT_NE(worker, nullptr);
  if (worker) {
    EXPECT_NE(GetWindowThreadProcessId(worker, nullptr), GetCurrentThreadId());
    TWinControl::Associate(worker, &panel);
    EXPECT_EQ(TWinControl::FromHandle(worker), &panel);
    TWinControl::Associate(worker, nullptr);
  }
  SetEvent(done);
  thread.join();
  CloseHandle(made);
  CloseHandle(done);

  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace lorimand
