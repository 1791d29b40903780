// The client against hostile servers (tests/Tls/hostile_server.py, one connection
// each): endless certificate chains, megabytes of copies of one certificate, a junk
// message of 16 MB and an ordinary `openssl s_server` with 5 000 chain certificates.
// Each handshake ends with the error of the limit it meets, never with a success. The
// client is set up as the certificate checker sets it up, with a handler that accepts
// every chain, so that only the limits stand between the server and a success. How long
// each case takes and how much memory it needs is measured in bench/TlsHostileBench.cpp.

#include <gtest/gtest.h>

#include <string>

#include "Crypto/ScError.h"
#include "HostileServer.h"
#include "Tls/ScSSLClient.h"

namespace lorimand {
namespace {

using tlstest::PrepareAsChecker;
using tlstest::THostileServer;

struct THostileCase {
  const char* Server;
  TScErrorCode Code;
  const char* Text;  // part of the message
};

TEST(TlsHostileServer, EveryCaseEndsWithTheErrorOfItsLimit) {
  const THostileCase cases[] = {
      // Refused on the message header, before the body is held.
      {"chain56k", seInvalidMessageLength, "of 16744003 bytes; at most 262144 are accepted"},
      {"chain56k-reverse", seInvalidMessageLength, "of 16744003 bytes"},
      {"copies16m", seInvalidMessageLength, "handshake message type 11"},
      {"junk16m", seInvalidMessageLength, "handshake message type 2 of 16777212 bytes"},
      {"openssl-chain5000", seInvalidMessageLength, "handshake message type 11"},
      // Within the length limit: the count and the depth limits.
      {"count33", seCertificateNotValid, "the peer sent more than 32 certificates"},
      {"depth20", seCertificateNotValid, "the chain is longer than 16 certificates"},
  };
  for (const THostileCase& c : cases) {
    SCOPED_TRACE(c.Server);
    std::unique_ptr<THostileServer> server;
    try {
      server = std::make_unique<THostileServer>(c.Server);
    } catch (const std::exception& e) {
#ifdef _WIN32
      GTEST_SKIP() << e.what();
#else
      FAIL() << e.what();
#endif
    }
    TScSSLClient client;
    PrepareAsChecker(client, server->Port(), 5);
    client.Connect();
    try {
      client.SetSecure(true);
      ADD_FAILURE() << "the handshake must not succeed";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the limit's error: " << e.what();
    }
    EXPECT_FALSE(client.IsSecure());
    client.Disconnect();
  }
}

}  // namespace
}  // namespace lorimand
