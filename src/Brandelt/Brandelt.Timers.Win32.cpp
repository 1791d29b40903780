/*
 * Delivers Win32 timer ticks to a stored callback or, when there is none, as a WM_TIMER message to
 * the control that owns the window. SetTreeTimer files an entry under window and identifier and
 * starts the system timer with TimerProc, which looks the entry up again on each tick. A tick that
 * finds no entry is ignored.
 */
#include "Brandelt/Brandelt.Timers.h"

#include <mmsystem.h>

#include <map>
#include <utility>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Control.h"

namespace lorimand {

namespace {

struct TTimerEntry {
  TTimerCallback Callback;
  TWinControl* Control = nullptr;
};

using TTimerKey = std::pair<HWND, UINT_PTR>;

std::map<TTimerKey, TTimerEntry>& TimerList() {
  static std::map<TTimerKey, TTimerEntry> list;
  return list;
}

void CALLBACK TimerProc(HWND Window, UINT, UINT_PTR Id, DWORD) {
  try {
    auto& list = TimerList();
    auto it = list.find({Window, Id});
    if (it == list.end()) return;
    if (it->second.Callback) {
      TTimerCallback callback = it->second.Callback;  // the callback may replace the entry
      callback(Id);
    } else if (TWinControl* control = it->second.Control; control && TWinControl::FromHandle(Window) == control) {
      // Reached only while the handle still maps to the stored control, so a stale pointer is
      // compared but not called.
      TMessage m{WM_TIMER, Id, 0, 0};
      control->WndProc(m);
    }
  } catch (...) {
    // An exception must not unwind into the system code that called this procedure.
    Application().HandleException(nullptr);
  }
}

}  // namespace

UINT_PTR SetTreeTimer(HWND Window, UINT_PTR Id, UINT Milliseconds, TTimerCallback Callback) {
  if (!Window) {
    if (!Callback) return 0;
    const UINT_PTR threadId = ::SetTimer(nullptr, 0, Milliseconds, TimerProc);
    if (threadId) TimerList()[{nullptr, threadId}] = TTimerEntry{std::move(Callback), nullptr};
    return threadId;
  }
  TimerList()[{Window, Id}] = TTimerEntry{std::move(Callback), TWinControl::FromHandle(Window)};
  return ::SetTimer(Window, Id, Milliseconds, TimerProc);
}

bool KillTreeTimer(HWND Window, UINT_PTR Id) { return ::KillTimer(Window, Id) != FALSE; }

void ForgetTreeTimers(HWND Window) {
  auto& list = TimerList();
  // Keys sort by window first, so identifier 0 marks the start of the window's run of entries.
  for (auto it = list.lower_bound({Window, 0}); it != list.end() && it->first.first == Window;) it = list.erase(it);
}

uint32_t TreeTickCount() { return timeGetTime(); }

}  // namespace lorimand
