#pragma once
// The desktop notification popup: a small borderless, slightly transparent,
// always-on-top window without a task-bar button that opens beside the task bar
// without taking the focus, shows one HTML summary of the status changes a refresh
// found, and closes itself after five ticks of one second or on a click. A click
// also brings the first changed host forward in the main window (OnHostClick). At
// most one popup is on screen; a new notification closes the one on screen. A
// closed popup is hidden and kept for the next notification rather than freed.
//
// What the alerts hand over is a list of TStatusChangeInfo; ShowNotification goes
// to the presenter set with SetNotificationPresenter (tests), else to the popup.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Forms/Forms.Form.h"

namespace lorimand {

class TTimer;
class TVellomaHtmlView;
class TVellomaElement;

enum class TStatusChangeKind { sckExpiring, sckExpired, sckError, sckRecovery };

struct TStatusChangeInfo {
  std::string HostName;
  TStatusChangeKind Kind = TStatusChangeKind::sckError;
  int32_t HostID = -1;  // the host whose status changed, -1 when not known
};

using TStatusChangeList = std::vector<TStatusChangeInfo>;
using TNotificationPresenter = std::function<void(const TStatusChangeList& changes)>;

// Replaces the presenter (an empty one: the popup).
void SetNotificationPresenter(TNotificationPresenter presenter);
// Shows the changes; the presenter copies what it needs, the list stays the caller's.
void ShowNotification(const TStatusChangeList& changes);

// The popup's page for these changes in this scheme's colours (0xRRGGBB).
std::string BuildNotificationPage(const TStatusChangeList& changes, uint32_t background, uint32_t text);

// Where a popup of w x h goes: 8 pixels from the task bar on the side the bar is
// at (ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM), else (query failed, empty bar
// rectangle, unknown edge) 8 pixels inside the work area's bottom-right corner.
POINT NotificationPosition(bool taskbarKnown, UINT edge, const RECT& taskbar, const RECT& workArea, int w, int h);

class TfmNotification : public TForm {
 public:
  // Built without a stored layout: 320 x 120, no border, always on top, alpha 230,
  // no task-bar button; the view fills it; the timer runs.
  explicit TfmNotification(TComponent* owner);
  ~TfmNotification() override;

  // Closes the popup on screen (if any) and shows a new one for the changes
  // (nothing for an empty list).
  static void ShowNotification(const TStatusChangeList& changes);
  // The popup on screen, or null.
  static TfmNotification* Current();
  // Frees the popup on screen and the one kept hidden (the main window going).
  static void FreeAll();
  // Raised with the first change's host when the user clicks the popup (the main
  // window selects that host). Kept for every popup.
  static std::function<void(int32_t hostID)>& OnHostClick();

  // Timer ticks since the popup was made; at the fifth it closes.
  int32_t Ticks() const { return FTicks; }
  void TimerTick(TObject* sender);
  void CloseClick(TObject* sender);
  TVellomaHtmlView* View() const { return FView; }
  TTimer* Timer() const { return FTimer; }
  int32_t FirstHostID() const { return FFirstHostID; }

  void PlaceNearTaskbar();
  void ShowNoActivate();

 protected:
  void CreateParams(TCreateParams& params) override;

 private:
  void FormClose(TObject* sender, TCloseAction& action);
  TVellomaHtmlView* FView = nullptr;
  TTimer* FTimer = nullptr;
  int32_t FTicks = 0;
  int32_t FFirstHostID = -1;
  bool FClosing = false;
};

}  // namespace lorimand
