#pragma once
// An in-memory transport for the TLS engine tests: what the engine sends is collected,
// what it reads comes from a queue the test fills (optionally a few bytes at a time),
// and helpers build and split records and handshake messages.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../Crypto/CryptoTestUtil.h"
#include "Tls/ScLayers.h"

namespace lorimand::tlstest {

struct TRecord {
  uint8_t Type = 0;
  uint8_t Major = 0;
  uint8_t Minor = 0;
  std::vector<uint8_t> Payload;
};

inline std::vector<uint8_t> MakeRecord(uint8_t Type, std::span<const uint8_t> Payload, uint8_t Major = 3,
                                       uint8_t Minor = 3) {
  return testutil::Prefixed(
      {Type, Major, Minor, static_cast<uint8_t>(Payload.size() >> 8), static_cast<uint8_t>(Payload.size())}, Payload);
}

// A record header that announces Length bytes, without a body.
inline std::vector<uint8_t> MakeHeader(uint8_t Type, int32_t Length, uint8_t Major = 3, uint8_t Minor = 3) {
  return {Type, Major, Minor, static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length)};
}

// Whole records only; a partial one at the end raises.
inline std::vector<TRecord> SplitRecords(std::span<const uint8_t> Bytes) {
  std::vector<TRecord> out;
  size_t pos = 0;
  while (pos < Bytes.size()) {
    if (Bytes.size() - pos < 5) throw std::runtime_error("partial record header");
    const size_t len = (size_t{Bytes[pos + 3]} << 8) | Bytes[pos + 4];
    if (Bytes.size() - pos - 5 < len) throw std::runtime_error("partial record");
    TRecord r{Bytes[pos], Bytes[pos + 1], Bytes[pos + 2],
              std::vector<uint8_t>(Bytes.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                                   Bytes.begin() + static_cast<std::ptrdiff_t>(pos + 5 + len))};
    out.push_back(std::move(r));
    pos += 5 + len;
  }
  return out;
}

// Type code, 24-bit length, body.
inline std::vector<uint8_t> HandshakeMsg(uint8_t Code, std::span<const uint8_t> Body) {
  return testutil::Prefixed({Code, static_cast<uint8_t>(Body.size() >> 16), static_cast<uint8_t>(Body.size() >> 8),
                             static_cast<uint8_t>(Body.size())},
                            Body);
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class TMemoryTransport {
 public:
  // Bytes the engine will read.
  std::deque<uint8_t> Incoming;
  // Bytes the engine sent.
  std::vector<uint8_t> Sent;
  // At most this many bytes per read.
  int32_t MaxChunk = 1 << 30;
  // Pause before every read (a server that trickles).
  std::chrono::milliseconds ReadDelay{0};
  // Called when a read finds nothing queued; may queue more. Nothing queued then means
  // the peer closed (the read returns 0).
  std::function<void(TMemoryTransport&)> OnStarved;
  // Time-outs the engine announced before its reads.
  std::vector<int32_t> Timeouts;
  int32_t Reads = 0;

  void Push(std::span<const uint8_t> Bytes) { Incoming.insert(Incoming.end(), Bytes.begin(), Bytes.end()); }

  void Attach(TSecureController& Controller) {
    Controller.OnSendData = [this](const uint8_t* Buffer, int32_t Offset, int32_t Count) {
      Sent.insert(Sent.end(), Buffer + Offset, Buffer + Offset + Count);
    };
    Controller.OnReceiveData = [this](uint8_t* Buffer, int32_t Offset, int32_t Count) { return Receive(Buffer, Offset, Count); };
    Controller.OnReceiveTimeout = [this](int32_t Milliseconds) { Timeouts.push_back(Milliseconds); };
  }

  int32_t Receive(uint8_t* Buffer, int32_t Offset, int32_t Count) {
    ++Reads;
    if (ReadDelay.count() > 0) std::this_thread::sleep_for(ReadDelay);
    if (Incoming.empty() && OnStarved) OnStarved(*this);
    const int32_t n = static_cast<int32_t>(std::min<size_t>({Incoming.size(), static_cast<size_t>(Count),
                                                             static_cast<size_t>(MaxChunk)}));
    std::copy(Incoming.begin(), Incoming.begin() + n, Buffer + Offset);
    Incoming.erase(Incoming.begin(), Incoming.begin() + n);
    return n;
  }

  std::vector<TRecord> SentRecords() const { return SplitRecords(Sent); }
};

}  // namespace lorimand::tlstest
