#pragma once
// What a status-change alert hands to the desktop notification popup: one entry per
// host whose status changed in a way the user asked to be told about. The popup
// window itself presents the list; until it is installed (SetNotificationPresenter)
// the alerts go to the presenter the application sets, or nowhere.

#include <functional>
#include <string>
#include <vector>

namespace lorimand {

enum class TStatusChangeKind { sckExpiring, sckExpired, sckError, sckRecovery };

struct TStatusChangeInfo {
  std::string HostName;
  TStatusChangeKind Kind = TStatusChangeKind::sckError;
};

using TStatusChangeList = std::vector<TStatusChangeInfo>;
using TNotificationPresenter = std::function<void(const TStatusChangeList& changes)>;

// Replaces the presenter (an empty one shows nothing).
void SetNotificationPresenter(TNotificationPresenter presenter);
// Shows the changes; the presenter copies what it needs, the list stays the caller's.
void ShowNotification(const TStatusChangeList& changes);

}  // namespace lorimand
