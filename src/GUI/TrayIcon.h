#pragma once
// The program's icon in the notification area: the platform-neutral part, which
// keeps whether the icon shows, the size its image should have, its menu and its
// click event. TrayIcon.Windows holds the icon itself.

#include <cstdint>
#include <functional>

#include "Forms/Forms.Component.h"

namespace lorimand {

class TPopupMenu;

class TCustomTrayIcon : public TComponent {
 public:
  explicit TCustomTrayIcon(TComponent* owner);
  ~TCustomTrayIcon() override;

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value) = 0;
  // The size images for the icon should have: the system's small-icon size.
  int32_t IconWidth() const { return FIconWidth; }
  int32_t IconHeight() const { return FIconHeight; }
  // The menu of the icon's context menu (not owned).
  TPopupMenu* PopUpMenu() const { return FPopUpMenu; }
  void SetPopUpMenu(TPopupMenu* menu);
  // A left click on the icon.
  TNotifyEvent OnClick;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  bool FVisible = false;
  int32_t FIconWidth = 16, FIconHeight = 16;
  TPopupMenu* FPopUpMenu = nullptr;
};

}  // namespace lorimand
