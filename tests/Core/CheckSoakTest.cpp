// A soak run of the core's checker, as the check thread runs it (one trust store, one
// checker per check), round-robin over the local servers that cert_servers.py starts.
// It prints how the process's handles, heap and private memory grow per check. It is a
// measurement, not part of the normal test run; start it by hand, natively or under Wine:
//
//   python3 tests/Core/cert_servers.py run -- [scripts/wine-run] CoreTests
//       --gtest_also_run_disabled_tests --gtest_filter=CheckSoak.*
//
// LORIMAND_SOAK_CHECKS sets the number of checks (default 20000).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Core.CertChecker.h"
#include "Crypto/ScStorage.h"
#include "ProcessFootprint.h"

namespace lorimand {
namespace {

struct TSoakServer {
  std::string Name;
  int32_t Port = 0;
};

// Every server of the list but the one that never answers (each check would wait out
// the time-out).
std::vector<TSoakServer> ReadSoakServers(const char* path) {
  std::vector<TSoakServer> servers;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    TSoakServer server;
    if (s >> server.Name >> server.Port && server.Name != "silent") servers.push_back(server);
  }
  return servers;
}

void Print(const char* label, int64_t checks, const test::TProcessFootprint& f) {
  std::printf("%-8s %8lld checks  handles %6lld  heap %12lld  private %12lld\n", label,
              static_cast<long long>(checks), static_cast<long long>(f.Handles), static_cast<long long>(f.HeapBytes),
              static_cast<long long>(f.PrivateBytes));
  std::fflush(stdout);
}

TEST(CheckSoak, DISABLED_GrowthPerCheck) {
  const char* list = std::getenv("LORIMAND_CERT_SERVERS");
  if (!list || !*list) GTEST_SKIP() << "run through cert_servers.py";
  const std::vector<TSoakServer> servers = ReadSoakServers(list);
  ASSERT_FALSE(servers.empty());
  const char* count = std::getenv("LORIMAND_SOAK_CHECKS");
  const int64_t checks = count && *count ? std::atoll(count) : 20000;
  // A tenth of the run (at least two rounds of the servers) before measuring, so the
  // heap's one-time growth to its working size is not counted as growth per check.
  const int64_t warmUp = std::max<int64_t>(2 * static_cast<int64_t>(servers.size()), checks / 10);
  const int64_t every = checks >= 10 ? checks / 10 : 1;

  std::unique_ptr<TScStorage> trust = CreateTrustStore();
  int64_t done = 0;
  auto checkOnce = [&] {
    const TSoakServer& server = servers[static_cast<size_t>(done % static_cast<int64_t>(servers.size()))];
    TCertChecker checker(trust.get(), false);
    TCertCheckResult result;
    checker.Check(result, "127.0.0.1", server.Port, 5000);
    ++done;
  };

  while (done < warmUp) checkOnce();
  const test::TProcessFootprint start = test::SampleProcessFootprint();
  Print("start", 0, start);
  for (int64_t i = 1; i <= checks; ++i) {
    checkOnce();
    if (i % every == 0) Print("after", i, test::SampleProcessFootprint());
  }
  const test::TProcessFootprint growth = test::SampleProcessFootprint() - start;
  std::printf("growth over %lld checks on %zu servers: handles %+lld, heap %+lld bytes (%.3f per check), "
              "private %+lld bytes (%.3f per check)\n",
              static_cast<long long>(checks), servers.size(), static_cast<long long>(growth.Handles),
              static_cast<long long>(growth.HeapBytes), static_cast<double>(growth.HeapBytes) / checks,
              static_cast<long long>(growth.PrivateBytes), static_cast<double>(growth.PrivateBytes) / checks);
  EXPECT_LE(growth.Handles, 8);
  EXPECT_LT(static_cast<double>(growth.HeapBytes) / checks, 1.0);
}

}  // namespace
}  // namespace lorimand
