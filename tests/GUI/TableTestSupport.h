#pragma once
// Hosts for the table's tests and benchmarks: many hosts in the host manager with
// check results of every status, as the checker would store them, without a
// network (the results are handed to the host manager directly).

#include <cstdint>
#include <string>

#include "Core/Common.Types.h"
#include "Core/Core.CertWorker.h"
#include "Core/Core.HostManager.h"
#include "Core/General.SQLiteDB.h"

namespace lorimand::test {

// Adds Count hosts named "host-NNNN" (every third with a mixed-case display
// name, every seventh disabled) and stores a result for each: the statuses in
// turn, certificates with SubjectCN "cn-NNNN.example" expiring between 30 days
// ago and a year ahead (none for unreachable and TLS errors), TLS 1.0 to 1.3.
inline void AddTableHosts(THostManager& hosts, int32_t count) {
  const TCertStatus statuses[] = {csOK, csExpiring, csExpired, csChainError, csMismatch, csUnreachable, csTLSError};
  const char* versions[] = {"TLS 1.3", "TLS 1.2", "TLS 1.1", "TLS 1.0"};
  const TDateTime now = Now();
  // One transaction for all (the host-list lock first, as everywhere).
  THostListLock hostLock(hosts);
  TSQLiteLock dbLock(hosts.Database());
  TSQLiteTransaction transaction(hosts.Database());
  for (int32_t i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof(number), "%04d", i);
    const std::string address = std::string("host-") + number + ".example";
    const std::string name = i % 3 == 0 ? std::string("Shop ") + (i % 2 ? "A" : "b") + number : "";
    THost* host = hosts.AddHost(address, 443 + (i % 5 == 0 ? 8000 : 0), name);
    const int32_t id = host->ID;
    if (i % 7 == 6) {
      host->Enabled = false;
      hosts.UpdateHost(host);
    }
    TCheckTarget target{id, address, 443 + (i % 5 == 0 ? 8000 : 0)};
    TCertCheckResult result;
    result.Status = statuses[i % 7];
    if (result.Status != csUnreachable && result.Status != csTLSError) {
      result.HasCertificate = true;
      result.Certificate.SubjectCN = std::string("cn-") + number + ".example";
      result.Certificate.Issuer = "CN=Test CA";
      result.Certificate.NotBefore = now - 100;
      result.Certificate.NotAfter = now - 30 + (i * 37) % 400 + 0.5;
      result.Certificate.KeyAlgorithm = "RSA";
      result.Certificate.KeySize = 2048;
      result.Certificate.TLSVersion = versions[i % 4];
      result.Certificate.Fingerprint = std::string("fp") + number;
    } else {
      result.ErrorMessage = "Connection refused";
    }
    hosts.ApplyCheckResult(target, result);
  }
  transaction.Commit();
}

}  // namespace lorimand::test
