// The secure socket's connection machinery (controller start, background
// reader, receive buffer, closing) over plaintext records from a scripted
// server, with a handshake layer that has nothing to negotiate. The real
// handshakes are the end-to-end tests.

#include "Tls/ScSecureSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Tls/ScSocketController.h"
#include "TlsTestNet.h"

namespace lorimand {
namespace {

using namespace std::chrono_literals;

// Ends the handshake at once (or fails it, when told to).
class TNoHandshakeLayer : public THandshakeLayer {
 public:
  TNoHandshakeLayer(TRecordLayer& r, TScSecurityOptions& o, bool fail) : THandshakeLayer(r, o), FFail(fail) {}
  // Clearing the handshaking state without sending anything leaves the records unencrypted, which
  // is why the scripted plaintext can be read as it stands.
  void SendClientHello() override {
    if (FFail) throw EScError(seInvalidMessage);
    SetHandshaking(false);
  }
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage&) override { throw EScError(seInvalidMessage); }
  void MessageProcessed(uint8_t) override {}
  void ProcessCertificate(THandshakeMessage&) override {}

 private:
  bool FFail;
};

// Builds the five-byte TLS record header, with the length high byte first, and appends the body.
// "hello " with type 23 becomes 23, 3, 3, 0, 6 and the six characters. The length field has 16
// bits, so a body must stay below 65536 bytes.
std::vector<uint8_t> Record(uint8_t type, const std::string& body) {
  std::vector<uint8_t> r{type, 3, 3, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
// The left operand is taken by value so that a chain of records can grow one copy. Ordinary lookup
// finds this operator from inside the namespace; the argument types alone would lead to std.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The length 2 is needed because the body contains a zero byte; without it the string would end
// after the first byte. The two bytes are a warning-level alert and close_notify.
const std::vector<uint8_t> CloseNotify = Record(21, std::string("\x01\x00", 2));

// The fields written by the close handler are atomic because it may run on the reader thread.
// Caller is taken at construction, so the probe must be created on the test's thread, and it must
// outlive the socket whose handler refers to it.
struct TSocketProbe {
  std::atomic<int> Closes{0};
  std::atomic<bool> ClosedOnCaller{false};
  std::thread::id Caller = std::this_thread::get_id();
};

std::unique_ptr<TSecureSocket> MakeSocket(int port, TSocketProbe& probe, bool failHandshake = false) {
  auto s = std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", port, TIPVersion::ivIPv4, true);
  s->SetTimeout(5);
  s->Options().Protocols = ProtocolBit(spTls12);
  s->Options().CipherAlgorithms = {caECDHE_RSA_AES_128_GCM_SHA256};
  // The factory runs after this function has returned, so the flag is captured by value.
  s->SetHandshakeLayerClass([failHandshake](TRecordLayer& r, TScSecurityOptions& o) -> std::unique_ptr<THandshakeLayer> {
    return std::make_unique<TNoHandshakeLayer>(r, o, failHandshake);
  });
  s->SetOnClose([&probe](TCRVio*) {
    // Stored before the counter goes up: a test that has seen Closes reach 1 can then rely on this
    // value.
    probe.ClosedOnCaller = std::this_thread::get_id() == probe.Caller;
    ++probe.Closes;
  });
  return s;
}

// Gathers up to count bytes across several reads. A timeout, a closed stream or an empty read ends
// the loop early, so the caller's comparison fails on a short text instead of hanging.
std::string ReadText(TSecureSocket& s, size_t count) {
  std::string out;
  uint8_t buffer[256];
  while (out.size() < count) {
    if (!s.WaitForData(5000)) break;
    // Capped by the bytes still wanted, so that later data stays in the socket for the next check.
    const int32_t n = s.Read(buffer, 0, static_cast<int32_t>(std::min(sizeof buffer, count - out.size())));
    if (n <= 0) break;
    out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  return out;
}

// Polls for about five seconds, 500 times 10 ms, and evaluates the condition once more at the end
// to catch a change during the last sleep.
template <typename F>
bool WaitUntil(F cond) {
  for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

TEST(ScSecureSocketTest, ReaderDeliversDataAndEndsAtTheCloseAlert) {
  testnet::TTestListener server(Record(23, "hello ") + Record(23, "world") + CloseNotify, false);
  TSocketProbe probe;
  auto s = MakeSocket(server.Port(), probe);
  std::atomic<int> arrivals{0};
  s->SetOnAsyncReceive([&] { ++arrivals; });
  s->Connect();
  EXPECT_FALSE(s->GetIsSecure());
  s->SetIsSecure(true);
  EXPECT_TRUE(s->GetIsSecure());
  EXPECT_EQ(ReadText(*s, 11), "hello world");
  // How many notifications two records cause depends on timing, so the test asks for at least one.
  EXPECT_GE(arrivals, 1);
  // The close alert closes the controller and the stream on the reader thread.
  ASSERT_TRUE(WaitUntil([&] { return probe.Closes == 1; }));
  EXPECT_FALSE(probe.ClosedOnCaller);
  EXPECT_FALSE(s->GetConnected());
  // An orderly close by alert is not recorded as an error.
  EXPECT_EQ(s->GetLastException(), nullptr);
  // Releasing after the reader has already closed, and releasing twice, must not raise the close
  // event again. The session info remains readable afterwards.
  s->Release();
  s->Release();
  EXPECT_EQ(probe.Closes, 1);
  EXPECT_NE(s->SessionInfo(), nullptr);
}

TEST(ScSecureSocketTest, PeerClosingWithoutAlertEndsTheReaderAndKeepsTheData) {
  testnet::TTestListener server(Record(23, "last words"), true);
  TSocketProbe probe;
  auto s = MakeSocket(server.Port(), probe);
  s->Connect();
  s->SetIsSecure(true);
  // Waiting for the close before reading is the point: the ten bytes must still be in the receive
  // buffer once the connection is gone.
  ASSERT_TRUE(WaitUntil([&] { return probe.Closes == 1; }));
  EXPECT_FALSE(probe.ClosedOnCaller);
  EXPECT_EQ(s->GetAvailable(), 10);
  EXPECT_TRUE(s->HasData());
  EXPECT_EQ(ReadText(*s, 10), "last words");
  EXPECT_FALSE(s->WaitForData(0));
  s->Release();
  EXPECT_EQ(probe.Closes, 1);
}

TEST(ScSecureSocketTest, DataAfterTheCloseAlertIsAServerFault) {
  testnet::TTestListener server(Record(23, "x") + CloseNotify + Record(23, "late"), false);
  TSocketProbe probe;
  auto s = MakeSocket(server.Port(), probe);
  // Keeps the socket open after the alert, so the reader goes on to meet the late record. With the
  // default, as in the first test, the alert itself would end the connection.
  s->Options().DisableCloseSocketOnShutdownAlert = true;
  s->Connect();
  s->SetIsSecure(true);
  ASSERT_TRUE(WaitUntil([&] { return probe.Closes == 1; }));
  const ELorimandError* e = s->GetLastException();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(std::string(e->what()).find("data was sent after the shutdown alert"), std::string::npos) << e->what();
  s->Release();
}

TEST(ScSecureSocketTest, ReleaseWhileTheReaderWaitsJoinsItOnce) {
  testnet::TTestListener server(std::vector<uint8_t>{}, false);  // accepts and stays silent
  // Repeating the sequence varies how far the new reader has got when Release arrives.
  for (int round = 0; round < 20; ++round) {
    TSocketProbe probe;
    auto s = MakeSocket(server.Port(), probe);
    s->Connect();
    s->SetIsSecure(true);
    s->Release();
    EXPECT_EQ(probe.Closes, 1);
    // Here Release does the closing, so the event comes on the test's thread, unlike in the tests
    // where the server ends the connection.
    EXPECT_TRUE(probe.ClosedOnCaller);
    EXPECT_FALSE(s->GetConnected());
    s->Release();
    // Destroys the socket while the probe still exists, to show that the destructor adds no second
    // close event.
    s.reset();
    EXPECT_EQ(probe.Closes, 1);
  }
}

TEST(ScSecureSocketTest, AFailedHandshakeLeavesThePlainConnection) {
  testnet::TTestListener server(std::vector<uint8_t>{}, false);
  TSocketProbe probe;
  auto s = MakeSocket(server.Port(), probe, true);
  s->Connect();
  // The exception reaches the caller and the secure flag falls back, yet the TCP connection stays
  // up until Release, which then raises the single close event.
  EXPECT_THROW(s->SetIsSecure(true), EScError);
  EXPECT_FALSE(s->GetIsSecure());
  EXPECT_TRUE(s->GetConnected());
  ASSERT_NE(s->GetLastException(), nullptr);
  EXPECT_NE(std::string(s->GetLastException()->what()).find("Protocol error"), std::string::npos);
  EXPECT_EQ(s->SessionInfo(), nullptr);
  s->Release();
  EXPECT_EQ(probe.Closes, 1);
}

TEST(ScSecureSocketTest, SecureBeforeConnectStartsTlsOnConnect) {
  testnet::TTestListener server(Record(23, "ok"), false);
  TSocketProbe probe;
  auto s = MakeSocket(server.Port(), probe);
  s->SetIsSecure(true);  // not connected: only the flag
  EXPECT_TRUE(s->GetIsSecure());
  EXPECT_EQ(s->SessionInfo(), nullptr);
  // Connect runs the postponed handshake itself, so the session info exists as soon as it returns.
  s->Connect();
  EXPECT_NE(s->SessionInfo(), nullptr);
  EXPECT_EQ(ReadText(*s, 2), "ok");
  s->Release();
}

// A reader started on a stream that is not connected yet ends by itself and
// must not close the connection made afterwards; a new reader serves that one.
TEST(ScSecureSocketTest, EarlyStreamReaderLeavesALaterConnectionAlone) {
  testnet::TTestListener server(std::vector<uint8_t>{'h', 'i'}, false);
  TCRVioTcp stream(nullptr, "", "127.0.0.1", server.Port());
  std::atomic<int> readable{0};
  stream.SetOnAsyncReceive([&](TCRVio*) {
    ++readable;
    uint8_t b[8];
    // Takes the bytes out without blocking the reader.
    stream.ReadNoWait(b, 0, sizeof b);
  });
  stream.SetAsyncReceive(true);
  // The first reader must have ended before Connect, or the test could not tell its effect from
  // that of the second one.
  ASSERT_TRUE(stream.WaitForReaderFinished(5000));
  stream.Connect();
  // Gives a stray close from the first reader time to show before the connection is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(stream.GetConnected());
  stream.SetAsyncReceive(true);
  EXPECT_TRUE(WaitUntil([&] { return readable >= 1; }));
  stream.Close();
  EXPECT_FALSE(stream.GetConnected());
}

}  // namespace
}  // namespace lorimand
