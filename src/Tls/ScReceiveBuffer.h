#pragma once

// The receive buffer of a secure connection: a first-in first-out byte queue
// of equal blocks that the reader thread appends decrypted application data
// to and the user's thread consumes, with a data-arrived event and an
// OnReceive notification.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Tls/ScLayers.h"

namespace lorimand {

class TReceiveBuffer : public IScReceiveBuffer {
 public:
  explicit TReceiveBuffer(int32_t blockSize = 16384);
  ~TReceiveBuffer() override;
  TReceiveBuffer(const TReceiveBuffer&) = delete;
  TReceiveBuffer& operator=(const TReceiveBuffer&) = delete;

  // Appends count bytes of source from offset; count below 1 does nothing.
  // Calls OnReceive afterwards.
  void Write(const uint8_t* source, int32_t offset, int32_t count) override;
  // Takes up to count bytes (destination null: skips them); returns the count taken.
  int32_t Read(uint8_t* destination, int32_t offset, int32_t count) override;
  int32_t DataLength() const override;
  // True when count bytes are buffered within the milliseconds (0: only looks;
  // negative: no limit); otherwise false with errorCode 29 (time-out) or 93
  // (the buffer was closed).
  bool WaitForData(int32_t count, int32_t milliseconds, TScErrorCode& errorCode) override;
  bool WaitForData(int32_t count, int32_t milliseconds);
  // Wakes every waiter; later waits without enough data end at once.
  void Close() override;
  void SetOnReceive(std::function<void()> onReceive) override;

  // The block layout, for tests.
  int32_t BlockCount() const;
  int32_t ReadPosition() const;
  int32_t WritePosition() const;
  int32_t BlockSize() const { return FBlockSize; }

 private:
  int32_t DataLengthLocked() const;

  std::deque<std::unique_ptr<uint8_t[]>> FBlocks;  // first: read block, last: write block
  int32_t FReadPos = 0;
  int32_t FWritePos = 0;
  const int32_t FBlockSize;
  std::condition_variable FDataArrived;
  std::mutex FEventLock;  // guards OnReceive
  mutable std::mutex FDataLock;
  bool FClosed = false;
  uint64_t FArrivals = 0;  // counts writes and closes, so a wait sees each one
  std::function<void()> FOnReceive;
};

}  // namespace lorimand
