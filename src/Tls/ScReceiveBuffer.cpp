/*
 * Queues bytes in a deque of equal blocks: Write fills the last block and appends new ones, Read
 * drains the first and drops it once used up. FDataLock guards the blocks and both positions, and
 * FArrivals goes up with each write or close so that WaitForData can sleep until something
 * changes. The handler set by SetOnReceive runs on the writing thread under a lock of its own,
 * after the data lock is released.
 */
#include "Tls/ScReceiveBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Crypto/ScFunctions.h"

namespace lorimand {

namespace {
constexpr TScErrorCode TimeoutCode = static_cast<TScErrorCode>(29);  // "Connection timeout expired"
constexpr TScErrorCode ClosedCode = static_cast<TScErrorCode>(93);   // "Socket closed. Cannot receive data"
}  // namespace

// A block size of 0 or less falls back to 16384. One block exists from the start and Read never
// drops the last one, so Write can use FBlocks.back() unchecked.
TReceiveBuffer::TReceiveBuffer(int32_t blockSize) : FBlockSize(blockSize > 0 ? blockSize : 16384) {
  FBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FBlockSize)));
}

TReceiveBuffer::~TReceiveBuffer() = default;

void TReceiveBuffer::Write(const uint8_t* source, int32_t offset, int32_t count) {
  if (count < 1) return;
  if (source == nullptr || offset < 0) throw EScError(seInvalidInputArgs);
  {
    std::lock_guard<std::mutex> guard(FDataLock);
    int32_t done = 0;
    while (done < count) {
      // A new block is added only when more bytes come: with blocks of 16384 and FWritePos at
      // 16000, a write of 1000 puts 384 here and 616 in the next block.
      if (FWritePos >= FBlockSize) {
        FBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FBlockSize)));
        FWritePos = 0;
      }
      const int32_t n = std::min(count - done, FBlockSize - FWritePos);
      std::memcpy(FBlocks.back().get() + FWritePos, source + offset + done, static_cast<size_t>(n));
      FWritePos += n;
      done += n;
    }
    ++FArrivals;
  }
  FDataArrived.notify_all();
  // The handler may call Read, as the data lock is free again, but not SetOnReceive or Write: both
  // take FEventLock, which is held here and not recursive.
  std::lock_guard<std::mutex> guard(FEventLock);
  if (FOnReceive) FOnReceive();
}

int32_t TReceiveBuffer::Read(uint8_t* destination, int32_t offset, int32_t count) {
  if (count < 1) return 0;
  if (offset < 0) throw EScError(seInvalidInputArgs);
  std::lock_guard<std::mutex> guard(FDataLock);
  int32_t done = 0;
  while (done < count && !FBlocks.empty()) {
    // Only the last block can be partly filled; those before it hold data up to their end.
    const int32_t limit = FBlocks.size() == 1 ? FWritePos : FBlockSize;
    const int32_t n = std::min(count - done, limit - FReadPos);
    if (n <= 0) break;
    if (destination != nullptr)
      std::memcpy(destination + offset + done, FBlocks.front().get() + FReadPos, static_cast<size_t>(n));
    FReadPos += n;
    done += n;
    if (FReadPos >= FBlockSize) {
      if (FBlocks.size() == 1) {
        // The only block is used up: start it again from the beginning.
        FReadPos = 0;
        FWritePos = 0;
        break;
      }
      FBlocks.pop_front();
      FReadPos = 0;
    }
  }
  return done;
}

int32_t TReceiveBuffer::DataLengthLocked() const {
  if (FBlocks.empty()) return 0;
  // With blocks of 16384, three blocks, FWritePos 100 and FReadPos 50 give 2 * 16384 + 100 - 50 =
  // 32818.
  return static_cast<int32_t>(FBlocks.size() - 1) * FBlockSize + FWritePos - FReadPos;
}

int32_t TReceiveBuffer::DataLength() const {
  std::lock_guard<std::mutex> guard(FDataLock);
  return DataLengthLocked();
}

bool TReceiveBuffer::WaitForData(int32_t count, int32_t milliseconds, TScErrorCode& errorCode) {
  errorCode = TimeoutCode;
  std::unique_lock<std::mutex> lock(FDataLock);
  if (milliseconds == 0) {
    if (DataLengthLocked() >= count) {
      errorCode = seSuccess;
      return true;
    }
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Data is checked before the closed flag, so bytes written before Close still satisfy a wait.
    if (DataLengthLocked() >= count) {
      errorCode = seSuccess;
      return true;
    }
    if (FClosed) {
      errorCode = ClosedCode;
      return false;
    }
    // The wait ends on any write or close, not on enough data; the loop then checks the length
    // again, still against the first deadline.
    const uint64_t seen = FArrivals;
    if (milliseconds < 0) {
      FDataArrived.wait(lock, [&] { return FArrivals != seen; });
    } else if (!FDataArrived.wait_until(lock, deadline, [&] { return FArrivals != seen; })) {
      return false;
    }
  }
}

bool TReceiveBuffer::WaitForData(int32_t count, int32_t milliseconds) {
  TScErrorCode code = seSuccess;
  return WaitForData(count, milliseconds, code);
}

void TReceiveBuffer::Close() {
  {
    std::lock_guard<std::mutex> guard(FDataLock);
    FClosed = true;
    ++FArrivals;
  }
  FDataArrived.notify_all();
}

void TReceiveBuffer::SetOnReceive(std::function<void()> onReceive) {
  std::unique_lock<std::mutex> guard(FEventLock, std::defer_lock);
  if (IsMainThread()) {
    // The running handler may wait for the main thread (SynchronizeMethod):
    // run such calls while waiting for it, or each waits for the other.
    while (!guard.try_lock()) {
      CheckSynchronize();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    guard.lock();
  }
  FOnReceive = std::move(onReceive);
}

int32_t TReceiveBuffer::BlockCount() const {
  std::lock_guard<std::mutex> guard(FDataLock);
  return static_cast<int32_t>(FBlocks.size());
}

int32_t TReceiveBuffer::ReadPosition() const {
  std::lock_guard<std::mutex> guard(FDataLock);
  return FReadPos;
}

int32_t TReceiveBuffer::WritePosition() const {
  std::lock_guard<std::mutex> guard(FDataLock);
  return FWritePos;
}

}  // namespace lorimand
