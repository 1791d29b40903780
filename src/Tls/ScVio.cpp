#include "Tls/ScVio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace lorimand {

namespace {
constexpr int32_t ReadBufferSize = 32768;
constexpr int32_t SmallReadLimit = 2048;
}  // namespace

TCRVio::TCRVio() = default;
TCRVio::~TCRVio() = default;

bool TCRVio::GetConnected() { return !IsClosed(); }

bool TCRVio::IsClosed() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FClosed;
}

int32_t TCRVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

bool TCRVio::TryConnect() {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FClosed = false;
  }
  FReadBuffer.assign(ReadBufferSize, 0);
  FBufferedCount = 0;
  FBufferedPos = 0;
  return true;
}

void TCRVio::SetOnClose(std::function<void(TCRVio*)> handler) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FOnClose = std::move(handler);
}

void TCRVio::Close() {
  std::function<void(TCRVio*)> handler;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FClosed) return;
    FClosed = true;
  }
  ShutdownSend();
  CloseSocketHandle();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    handler = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (handler) handler(this);
}

bool TCRVio::WaitForData(int32_t) {
  throw ELorimandError("The TCRVio.WaitForData function must be overriden");
}

void TCRVio::RaiseLastError() const {
  if (FLastError.empty()) throw SocketException("Unknown socket error", 0);
  throw SocketException(FLastError, FLastErrorCode);
}

int32_t TCRVio::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (buffer == nullptr || offset < 0 || count < 0) throw SocketException("Invalid input arguments", 0);
  int32_t done = 0;
  auto drain = [&] {
    const int32_t n = std::min(count - done, FBufferedCount - FBufferedPos);
    if (n > 0) {
      std::memcpy(buffer + offset + done, FReadBuffer.data() + FBufferedPos, static_cast<size_t>(n));
      FBufferedPos += n;
      done += n;
    }
    if (FBufferedPos >= FBufferedCount) FBufferedPos = FBufferedCount = 0;
  };
  drain();
  if (done >= count) return done;
  if (count - done < SmallReadLimit) {
    if (FReadBuffer.size() < static_cast<size_t>(ReadBufferSize)) FReadBuffer.assign(ReadBufferSize, 0);
    const int32_t got = ReadNoWait(FReadBuffer.data(), 0, ReadBufferSize);
    if (got <= 0) return done;
    FBufferedPos = 0;
    FBufferedCount = got;
    drain();
  }
  while (done < count) {
    const int32_t got = ReadNoWait(buffer, offset + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int32_t TCRVio::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (buffer == nullptr || offset < 0 || count < 0) throw SocketException("Invalid input arguments", 0);
  int32_t done = 0;
  int attempts = 3;
  while (done < count) {
    const int32_t n = WriteNoWait(buffer, offset + done, count - done);
    if (n > 0) {
      done += n;
      attempts = 3;
      continue;
    }
    if (FLastErrorCode != 0 || --attempts <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done;
}

}  // namespace lorimand
