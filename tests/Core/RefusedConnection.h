#pragma once

// Shared by the crash test of a pass and the core's benchmarks: a stand-in for the
// TLS connection that is refused at once, so that a pass does only its own work
// (storing results and writing history) without network.

#include <memory>

#include "Core/Core.CertWorker.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"

namespace lorimand::test {

class TRefusedConnection : public TCertCheckConnection {
 public:
  void Connect(const TCertCheckConnectionSettings&) override { throw ELorimandError("Connection refused"); }
  void SetSecure() override {}
  const TScSSLSessionInfo* GetSessionInfo() override { return nullptr; }
  void Disconnect() override {}
};

// A check thread's set-up whose every check is refused, with no trust store.
inline TCertCheckThreadConfig RefusingCheckConfig() {
  TCertCheckThreadConfig config;
  config.ConnectionFactory = [] { return std::make_unique<TRefusedConnection>(); };
  config.TrustStoreFactory = [] { return std::unique_ptr<TScStorage>(); };
  return config;
}

}  // namespace lorimand::test
