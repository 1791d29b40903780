#pragma once

// The process's timer list of the tree: system timers that call back into the
// control that owns their window. One list per process; GUI thread only (the
// list is not locked). Windows only.

#include <windows.h>

#include <cstdint>
#include <functional>

namespace lorimand {

class TWinControl;

using TTimerCallback = std::function<void(UINT_PTR Id)>;

// With a window: stores the control registered for the window and the callback
// under (window, id), replacing an earlier entry, and starts a system timer of
// the window with the list's timer procedure; answers the system's result.
// Without a window: nothing and 0 without a callback, else a thread timer whose
// identifier is stored with the callback (and answered).
UINT_PTR SetTreeTimer(HWND Window, UINT_PTR Id, UINT Milliseconds, TTimerCallback Callback);
// Stops the system timer; answers whether it existed. The entry stays until a
// later SetTreeTimer replaces it or ForgetTreeTimers drops the window's entries.
bool KillTreeTimer(HWND Window, UINT_PTR Id);
// Drops every entry of a window (when the window goes).
void ForgetTreeTimers(HWND Window);
// Milliseconds of the multimedia timer (timeGetTime).
uint32_t TreeTickCount();

}  // namespace lorimand
