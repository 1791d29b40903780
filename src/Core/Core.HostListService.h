#pragma once

// What the file actions (host import, configuration import) need of the host list,
// and the adapter that gives it over the host manager. The actions see only this
// interface, so their tests can stand in for the manager.

#include <cstdint>
#include <string>
#include <vector>

namespace lorimand {

class THostManager;

class THostListService {
 public:
  virtual ~THostListService() = default;
  // Adds and saves a host; raises on a database failure.
  virtual void AddHost(const std::string& address, int32_t port, const std::string& displayName) = 0;
  // Starts a check pass at once (or right after the running one).
  virtual void CheckNow() = 0;
  virtual void StopChecking() = 0;
  virtual void StartChecking() = 0;
  // Replaces the host list by the hosts of the database now open.
  virtual void LoadHosts() = 0;
};

// The service over a host manager; the application hands it HostManager().
class THostManagerListService final : public THostListService {
 public:
  explicit THostManagerListService(THostManager& manager) : FManager(manager) {}

  void AddHost(const std::string& address, int32_t port, const std::string& displayName) override;
  void CheckNow() override;
  void StopChecking() override;
  void StartChecking() override;
  // Reloads the list; the rows it left out are kept for SkippedRows.
  void LoadHosts() override;

  // "HOST row with ID n: problem" for each row the last LoadHosts left out.
  const std::vector<std::string>& SkippedRows() const { return FSkipped; }

 private:
  THostManager& FManager;
  std::vector<std::string> FSkipped;
};

}  // namespace lorimand
