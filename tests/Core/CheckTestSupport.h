#pragma once

// Helpers of the check tests: the fixture certificates and a stand-in for the TLS
// connection that plays back a scripted handshake.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/Core.CertChecker.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"

namespace lorimand::test {

inline std::string CertFixturePath(const std::string& name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Core/data/certs/" + name;
}

// A fixture certificate ("leaf" reads leaf.pem).
inline std::shared_ptr<TScCertificate> LoadFixtureCert(const std::string& name) {
  std::ifstream in(CertFixturePath(name + ".pem"), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  auto cert = std::make_shared<TScCertificate>();
  cert->LoadFromStream(in);
  return cert;
}

// The SHA-256 fingerprint openssl computed for a fixture, in lower case.
inline std::string FixtureFingerprint(const std::string& name) {
  std::ifstream in(CertFixturePath("fingerprints.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + "=", 0) != 0) continue;
    std::string fp = line.substr(name.size() + 1);
    while (!fp.empty() && (fp.back() == '\r' || fp.back() == '\n')) fp.pop_back();
    for (char& c : fp)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fp;
  }
  return {};
}

// What the stand-in does at each step.
struct TFakeHandshake {
  std::function<void()> OnConnect;           // may raise
  std::function<void()> AfterValidation;     // may raise (handshake fails after the event)
  std::function<void()> OnDisconnect;        // may raise
  std::vector<std::shared_ptr<TScCertificate>> Chain;  // first = server certificate
  TCertVerifyErrors Errors = 0;
  bool SendCertificate = true;
  TScSSLProtocol Protocol = spTls13;
  TScSSLCipherAlgorithm Cipher = caNone;
  // Filled by the stand-in.
  TCertCheckConnectionSettings Seen;
  TCertVerifyErrors ErrorsAfterHandler = 0xFFFF;
  int Disconnects = 0;
};

class TFakeConnection : public TCertCheckConnection {
 public:
  explicit TFakeConnection(std::shared_ptr<TFakeHandshake> script) : FScript(std::move(script)) {}
  void Connect(const TCertCheckConnectionSettings& settings) override {
    FScript->Seen = settings;
    if (FScript->OnConnect) FScript->OnConnect();
  }
  void SetSecure() override {
    std::vector<const TScCertificate*> list;
    for (const auto& c : FScript->Chain) list.push_back(c.get());
    TCertVerifyErrors errors = FScript->Errors;
    if (FScript->Seen.OnServerCertificateValidation)
      FScript->Seen.OnServerCertificateValidation(list.empty() ? nullptr : list[0], list, errors);
    FScript->ErrorsAfterHandler = errors;
    if (errors != 0) throw EScError(seInvalidInputArgs);
    if (FScript->AfterValidation) FScript->AfterValidation();
    FSession.Protocol = FScript->Protocol;
    FSession.CipherAlgorithm = FScript->Cipher;
    FSession.ServerCertificate =
        FScript->SendCertificate && !FScript->Chain.empty() ? FScript->Chain[0].get() : nullptr;
    FSecure = true;
  }
  const TScSSLSessionInfo* GetSessionInfo() override { return FSecure ? &FSession : nullptr; }
  void Disconnect() override {
    ++FScript->Disconnects;
    if (FScript->OnDisconnect) FScript->OnDisconnect();
  }

 private:
  std::shared_ptr<TFakeHandshake> FScript;
  TScSSLSessionInfo FSession;
  bool FSecure = false;
};

inline TCertCheckConnectionFactory FakeFactory(std::shared_ptr<TFakeHandshake> script) {
  return [script] { return std::make_unique<TFakeConnection>(script); };
}

}  // namespace lorimand::test
