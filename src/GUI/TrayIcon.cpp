// The platform-neutral part of the notification-area icon.

#include "GUI/TrayIcon.h"

#include "Core/OSUtil.h"
#include "Forms/Forms.Menus.h"

namespace lorimand {

// Holds the icon size and a borrowed popup menu, whose free notification is registered in
// SetPopUpMenu and withdrawn on replacement or destruction, so the pointer becomes null when the
// menu goes first.
TCustomTrayIcon::TCustomTrayIcon(TComponent* owner) : TComponent(owner) {
  TIconSize size = OSUtilInstance().GetSmallIconSize();
  // A zero or negative system size leaves the 16 x 16 default.
  if (size.Width > 0 && size.Height > 0) {
    FIconWidth = size.Width;
    FIconHeight = size.Height;
  }
}

TCustomTrayIcon::~TCustomTrayIcon() {
  if (FPopUpMenu) FPopUpMenu->RemoveFreeNotification(this);
}

void TCustomTrayIcon::SetPopUpMenu(TPopupMenu* menu) {
  if (menu == FPopUpMenu) return;
  if (FPopUpMenu) FPopUpMenu->RemoveFreeNotification(this);
  FPopUpMenu = menu;
  if (FPopUpMenu) FPopUpMenu->FreeNotification(this);
}

void TCustomTrayIcon::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == FPopUpMenu) FPopUpMenu = nullptr;
}

}  // namespace lorimand
