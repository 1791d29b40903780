#pragma once

// Shared by the configuration import tests, its fuzz target and its benchmark: the
// host manager behind the file actions without a check thread, and a file's bytes
// and name as the file actions take them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Core/Core.HostListService.h"
#include "Core/Core.HostManager.h"

namespace lorimand::test {

// Adds and loads hosts through the manager; checking is never started or stopped.
class TManagerService : public THostListService {
 public:
  explicit TManagerService(THostManager& manager) : FManager(manager) {}
  void AddHost(const std::string& address, int32_t port, const std::string& displayName) override {
    FManager.AddHost(address, port, displayName);
  }
  void CheckNow() override {}
  void StopChecking() override {}
  void StartChecking() override {}
  void LoadHosts() override { Skipped = FManager.LoadHosts(); }
  // The rows the last LoadHosts left out.
  std::vector<std::string> Skipped;

 private:
  THostManager& FManager;
};

// The path as UTF-8 text.
inline std::string Utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The whole file; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace lorimand::test
