#pragma once

// The byte stream the TLS layers read and write: time-outs, connect, close,
// a buffered read, a write with retries and a close notification. Socket
// failures are raised as SocketException, whose texts keep the words the
// monitoring core classifies on ("timed out", "connect", "refused",
// "unreachable" come from the operating system's own texts).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScError.h"

namespace lorimand {

class SocketException : public ELorimandError {
 public:
  explicit SocketException(std::string message, int32_t errorCode = 0)
      : ELorimandError(std::move(message)), FErrorCode(errorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "SocketException"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<SocketException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  int32_t FErrorCode;
};

class TCRVio {
 public:
  TCRVio();
  virtual ~TCRVio();
  TCRVio(const TCRVio&) = delete;
  TCRVio& operator=(const TCRVio&) = delete;

  virtual int32_t GetTimeout() { return GetReceiveTimeout(); }
  virtual void SetTimeout(int32_t seconds) {
    SetReceiveTimeout(seconds);
    SetConnectionTimeout(seconds);
  }
  virtual int32_t GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(int32_t) {}
  virtual int32_t GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(int32_t) {}
  virtual int32_t GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(int32_t) {}
  virtual bool GetConnected();
  virtual void ShutdownSend() {}
  virtual void CloseSocketHandle() {}
  virtual int32_t GetAvailable();
  virtual bool TryConnect();
  virtual void Connect() = 0;
  virtual void Close();
  // One system read or write; 0 with LastError set on failure.
  virtual int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  virtual int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  // Milliseconds, negative = wait forever.
  virtual bool WaitForData(int32_t milliseconds);
  // Whether a stream that waits as readable holds no byte because the peer
  // closed it or the connection failed (a stream that cannot tell: false).
  virtual bool PeerEnded() { return false; }

  // One asynchronous read at a time on a background reader thread: the
  // callback runs on that thread once the socket is readable and normally
  // calls EndRead, which reads into the buffer given here.
  void BeginRead(uint8_t* buffer, int32_t offset, int32_t count, std::function<void(TCRVio*)> callback);
  int32_t EndRead();
  // While on, the reader calls OnAsyncReceive whenever the socket is readable.
  void SetAsyncReceive(bool value);
  void SetOnAsyncReceive(std::function<void(TCRVio*)> handler);
  // Waits up to the given milliseconds for the reader thread to end.
  bool WaitForReaderFinished(uint32_t milliseconds);

  void SetOnClose(std::function<void(TCRVio*)> handler);
  // The writer and the reader thread both record failures: read a copy.
  std::string LastError() const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    return FLastError;
  }
  int32_t LastErrorCode() const noexcept { return FLastErrorCode.load(); }
  bool IsClosed();

 protected:
  void SetLastError(std::string text, int32_t code) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FLastError = std::move(text);
    FLastErrorCode = code;
  }
  // Raises the recorded error, or "Unknown socket error".
  [[noreturn]] void RaiseLastError() const;
  // Tells the reader thread to end and waits for it, unless called on it.
  void StopReader();

  struct TAsyncReader;
  // Hands the reader's loop to a thread of the pool; raises when none can be had.
  void StartReader(const std::shared_ptr<TAsyncReader>& reader);

  std::recursive_mutex FLock;
  bool FClosed = true;
  std::function<void(TCRVio*)> FOnClose;
  mutable std::mutex FErrorLock;
  std::string FLastError;
  std::atomic<int32_t> FLastErrorCode{0};
  // Raw bytes read ahead from the socket (ReadBufferSize, made at the first connect).
  std::unique_ptr<uint8_t[]> FReadBuffer;
  int32_t FBufferedCount = 0;
  int32_t FBufferedPos = 0;
  std::shared_ptr<TAsyncReader> FReader;
  std::unique_ptr<TScEvent> FReaderFinished;
};

// A buffered, line-oriented reader and writer over four raw operations that a concrete
// handler binds (to a tunnel, a pipe, a test script). Reference counted: it starts with
// one reference, Retain adds one and Release drops one, freeing the handler with the
// last. Every failure raises SocketException.
class TCRWebHandler {
 public:
  static constexpr int32_t WriteBufferSize = 16384;
  static constexpr int32_t ReadBufferSize = 32768;
  static constexpr int32_t MaxLineLength = 3276799;

  TCRWebHandler();
  TCRWebHandler(const TCRWebHandler&) = delete;
  TCRWebHandler& operator=(const TCRWebHandler&) = delete;

  void Retain();
  // Drops one reference; the last one deletes the handler (made with new).
  void Release();
  int32_t RefCount() const { return FRefCount.load(); }

  // With WriteBuffering off, straight to RawWrite. With it on, writes are gathered in a
  // 16384-byte buffer (a write of 16384 bytes or more to an empty buffer goes straight
  // through), flushed when it fills; after a flush a rest above 14335 bytes goes straight
  // through and a smaller one is buffered.
  void Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  // The text and "\r\n", in Encoding (null: Encoding::Default()).
  void WriteLine(std::string_view Text, const Encoding* TextEncoding = nullptr);
  // Hands the gathered bytes to RawWrite.
  void Flush();
  // Buffered bytes first; then a request of 2048 bytes or more reads straight into
  // Buffer, a smaller one refills the read buffer with one raw read. Returns the count
  // read, 0 when the raw read gave nothing.
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count);
  // Reads up to "\r\n" and returns the line without it, decoded with Encoding (null:
  // Encoding::Default()). False when the raw read gave nothing first (the handler is
  // closed then). Cancel is checked before each further read; a line longer than
  // MaxLineLength raises "Read string is too large to process".
  bool ReadLine(std::string& Line, const Encoding* TextEncoding = nullptr, TScCancellationToken* Cancel = nullptr);

  bool WriteBuffering = false;

 protected:
  virtual ~TCRWebHandler();
  virtual void RawWrite(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual bool RawConnected() = 0;
  virtual void RawClose() = 0;
  // At most Count bytes; 0 when the other side ended.
  virtual int32_t RawRead(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;

 private:
  // Moves the unread bytes to the start when the buffer is empty or half used.
  void CompactReadBuffer();

  std::atomic<int32_t> FRefCount{1};
  std::vector<uint8_t> FWriteBuffer;
  int32_t FWriteCount = 0;
  std::vector<uint8_t> FReadBuffer;
  int32_t FReadPos = 0;
  int32_t FReadLength = 0;
};

}  // namespace lorimand
