// The hand-over point between the alerts and the notification popup.

#include "GUI/GUI.Notification.h"

namespace lorimand {

namespace {
TNotificationPresenter& Presenter() {
  static TNotificationPresenter presenter;
  return presenter;
}
}  // namespace

void SetNotificationPresenter(TNotificationPresenter presenter) { Presenter() = std::move(presenter); }

void ShowNotification(const TStatusChangeList& changes) {
  if (Presenter()) Presenter()(changes);
}

}  // namespace lorimand
