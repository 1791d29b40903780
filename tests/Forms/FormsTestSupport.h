#pragma once
// What the GUI tests share: pumping messages until a condition holds, real
// mouse and key messages, reading pixels back from windows, and screenshots
// for reviewers (PNG files under the build folder; never compared by hash).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.Form.h"

namespace lorimand::test {

// Handles messages until `condition` holds or `timeoutMs` passes; false on time-out.
// The limit is there to catch a hang, not slowness: a busy machine (Wine, parallel
// builds) can take seconds for what usually takes milliseconds, and a condition that
// holds returns at once.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 30000);
// Handles every message that is waiting now, and those they cause, until none is left
// (or a minute passes, which only a hang takes).
void PumpPending();

// Posts a left click (button down and up) at a client position of the window.
void PostClick(HWND hwnd, int x, int y);
void PostRightClick(HWND hwnd, int x, int y);
// Posts a key press to the window with the given modifiers held (Ctrl, Shift, Alt
// as the thread's keyboard state shows them while the key is handled).
void PressKey(HWND hwnd, uint16_t key, TShiftState shift = 0);
// Sends a mouse wheel turn (in notches, positive away from the user) at a screen point.
void PostWheel(HWND hwnd, int notches, POINT screen);

// Pixels of a window's client area, top-down rows of 0x00RRGGBB.
struct TPixels {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Data;
  COLORREF At(int x, int y) const;  // as RGB(r, g, b)
};
TPixels CapturePixels(HWND hwnd);
// What is on the screen of a window now (its frame included with `wholeWindow`),
// without asking it to paint first: shows what the program's own drawing left there.
TPixels PixelsOnScreen(HWND hwnd, bool wholeWindow = false);
// Screenshots for reviewers are PNG files in one folder, "screenshots" beside the
// test executable (not the working folder, which a file dialog may move). `name`
// is the file name without ".png"; the answer is the file's path (UTF-8).
std::string ScreenshotPath(const std::string& name);
// Saves the whole window (frame included); returns the path.
std::string SaveScreenshot(HWND hwnd, const std::string& name);
// Saves a bitmap; returns the path.
std::string SaveScreenshot(const TBGRABitmap& bitmap, const std::string& name);

// Replaces the application's exception handler for the life of the object and
// records every message reported to it.
class TExceptionRecorder {
 public:
  TExceptionRecorder();
  ~TExceptionRecorder();
  std::vector<std::string> Messages;

 private:
  TExceptionEvent FPrevious;
};

// Creates a form for one test (owned by the application, with the form's own
// constructor arguments) and frees it at the end.
template <typename T = TForm>
struct TTestForm {
  T* Form;
  template <typename... Args>
  explicit TTestForm(Args&&... args) : Form(MakeForm<T>(&Application(), std::forward<Args>(args)...)) {}
  ~TTestForm() { Form->Free(); }
  TTestForm(const TTestForm&) = delete;
  TTestForm& operator=(const TTestForm&) = delete;
  T* operator->() const { return Form; }
};

// A tool bar with captions under 24-pixel images, as the main window has one, on the
// form: images (which must outlive the bar) gets one square of the colour. Buttons
// are added by the test.
TToolBar* MakeCaptionedToolBar(TForm* form, TImageList& images, TAlphaColor square);

}  // namespace lorimand::test
