#pragma once
// One hostile server of tests/Tls/hostile_server.py, seen from a test or benchmark
// program, and the client set-up both use. Header only, so the benchmarks can include
// it as well.
//
// - When LORIMAND_TLS_HOSTILE names a JSON file ({case: port}; the servers were started
//   by `hostile_server.py run ... -- <program>`, as the Windows build under Wine does),
//   the port comes from there; each of those servers answers one connection.
// - Otherwise, off Windows, `hostile_server.py one CASE` is started for this object and
//   waited for when it ends (the server stops after its one connection).

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tls/ScSSLClient.h"
#include "TlsTestServers.h"

namespace lorimand::tlstest {

// The client set up as the certificate checker (Core.CertChecker) sets it up, with a
// handler that accepts every chain, so that only the client's own limits stand between
// a hostile server and a success.
inline void PrepareAsChecker(TScSSLClient& c, int port, int timeoutSeconds) {
  c.SetHostName("127.0.0.1");
  c.SetPort(port);
  c.SetTimeout(timeoutSeconds);
  c.SetProtocols(ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) | ProtocolBit(spTls13));
  TScSSLSecurityOptions& options = c.SecurityOptions();
  options.IgnoreServerCertificateValidity = true;
  options.IgnoreServerCertificateConstraints = true;
  options.IgnoreServerCertificateInsecurity = true;
  options.TrustSelfSignedCertificate = true;
  options.DisableCRLValidation = true;
  options.TrustStorageCertificates = false;
  c.OnServerCertificateValidation = [](TScSSLClient*, TScCertificate*, const std::vector<TScCertificate*>&,
                                       TScCertificateStatusBits& errors) { errors = 0; };
}

class THostileServer {
 public:
  explicit THostileServer(const std::string& name) {
    if (const char* path = std::getenv("LORIMAND_TLS_HOSTILE"); path != nullptr && *path != 0) {
      const std::string text = ReadWholeFile(path);
      if (text.empty()) throw std::runtime_error("cannot read " + std::string(path));
      const TJson ports = TJson::Parse(text);
      FPort = ports[name].Int();
      if (FPort == 0) throw std::runtime_error("no hostile server " + name + " in " + path);
      return;
    }
#ifdef _WIN32
    throw std::runtime_error("run through hostile_server.py (LORIMAND_TLS_HOSTILE is not set)");
#else
    const std::string command = "python3 " + std::string(LORIMAND_SOURCE_DIR) +
                                "/tests/Tls/hostile_server.py one " + name + " --dir hostile-servers";
    FPipe = ::popen(command.c_str(), "r");
    if (FPipe == nullptr) throw std::runtime_error("cannot start hostile_server.py");
    char line[64] = {};
    if (std::fgets(line, sizeof line, FPipe) == nullptr || std::sscanf(line, "PORT %d", &FPort) != 1) {
      ::pclose(FPipe);
      FPipe = nullptr;
      throw std::runtime_error("hostile_server.py " + name + " did not start");
    }
#endif
  }
  virtual ~THostileServer() { Faults(); }
  THostileServer(const THostileServer&) = delete;
  THostileServer& operator=(const THostileServer&) = delete;

  int Port() const { return FPort; }

  // Waits for a server started alone to end and answers what its own checks found
  // wrong (a scripted server that was not answered with the alert it expects says so
  // in a "FAULT" line). Empty for a server of a run of them: that run's exit status
  // counts its faults.
  std::vector<std::string> Faults() {
    std::vector<std::string> faults;
#ifndef _WIN32
    if (FPipe == nullptr) return faults;
    char line[512];
    while (std::fgets(line, sizeof line, FPipe) != nullptr) {
      std::string text(line);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("FAULT ", 0) == 0) faults.push_back(text.substr(6));
    }
    ::pclose(FPipe);
    FPipe = nullptr;
#endif
    return faults;
  }

 private:
  int FPort = 0;
#ifndef _WIN32
  FILE* FPipe = nullptr;  // the server started alone, until it ends
#endif
};

}  // namespace lorimand::tlstest
