/*
 * Forwards each call to the host manager and keeps only a load's skipped-row messages.
 */
#include "Core/Core.HostListService.h"

#include "Core/Core.HostManager.h"

namespace lorimand {

void THostManagerListService::AddHost(const std::string& address, int32_t port, const std::string& displayName) {
  FManager.AddHost(address, port, displayName);
}

void THostManagerListService::CheckNow() { FManager.CheckNow(); }

void THostManagerListService::StopChecking() { FManager.StopChecking(); }

void THostManagerListService::StartChecking() { FManager.StartChecking(); }

void THostManagerListService::LoadHosts() {
  // Emptied first, so that a load that raises leaves no messages from an earlier one.
  FSkipped.clear();
  FSkipped = FManager.LoadHosts();
}

}  // namespace lorimand
