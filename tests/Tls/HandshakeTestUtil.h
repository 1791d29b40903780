#pragma once
// Helpers of the client handshake tests: fixture files, certificates and keys, and a
// check that a call fails with an error code and the alert the client sends.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Tls/ScClientHandshakeLayer.KeyExchange.h"
#include "TlsTestUtil.h"

namespace lorimand::hstest {

inline std::string DataPath(const std::string& name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Tls/data/handshake/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(DataPath(name), std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::unique_ptr<TScCertificate> LoadCert(const std::string& name) {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(ReadFile(name + ".der"));
  return c;
}

// What a failing call raised: the code, and the alert for the client's checks (haNone
// for a plain error). Code 0 when nothing was raised.
struct TFailure {
  int32_t Code = 0;
  int32_t Alert = haNone;
  std::string Message;
};

inline TFailure FailureOf(const std::function<void()>& f) {
  TFailure r;
  try {
    f();
  } catch (const EScHandshakeCheck& e) {
    r.Code = e.ErrorCode();
    r.Alert = e.Alert();
    r.Message = e.Message();
  } catch (const EScError& e) {
    r.Code = e.ErrorCode();
    r.Message = e.Message();
  }
  return r;
}

// A random source that hands out the given bytes right-aligned in each request (zeros
// in front), and counts the requests.
struct TFixedRandom {
  std::vector<uint8_t> Bytes;
  std::shared_ptr<int> Calls = std::make_shared<int>(0);
  TScRandomSource Source() const {
    auto bytes = Bytes;
    auto calls = Calls;
    return [bytes, calls](uint8_t* data, size_t count) {
      ++*calls;
      for (size_t i = 0; i < count; ++i) {
        const size_t fromEnd = count - 1 - i;
        data[i] = fromEnd < bytes.size() ? bytes[bytes.size() - 1 - fromEnd] : 0;
      }
    };
  }
};

// A handshake message of the kind with the body, ready for reading.
struct TMessageBytes {
  std::vector<uint8_t> Buffer;
  THandshakeMessage Message;
  TMessageBytes(uint8_t Code, const std::vector<uint8_t>& Body)
      : Buffer(Framed(Code, Body)), Message(THandshakeMessage::CreateFromBuffer(Buffer, 0)) {}
  static std::vector<uint8_t> Framed(uint8_t Code, const std::vector<uint8_t>& Body) {
    return testutil::Prefixed({Code, static_cast<uint8_t>(Body.size() >> 16), static_cast<uint8_t>(Body.size() >> 8),
                               static_cast<uint8_t>(Body.size())},
                              Body);
  }
};

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}
inline void Append16(std::vector<uint8_t>& to, uint32_t v) {
  to.push_back(static_cast<uint8_t>(v >> 8));
  to.push_back(static_cast<uint8_t>(v));
}
inline void AppendVector16(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  Append16(to, static_cast<uint32_t>(bytes.size()));
  Append(to, bytes);
}

}  // namespace lorimand::hstest
