#pragma once

// The byte stream the TLS layers read and write: time-outs, connect, close,
// a buffered read, a write with retries and a close notification. Socket
// failures are raised as SocketException, whose texts keep the words the
// monitoring core classifies on ("timed out", "connect", "refused",
// "unreachable" come from the operating system's own texts).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
  const std::string& LastError() const noexcept { return FLastError; }
  int32_t LastErrorCode() const noexcept { return FLastErrorCode; }
  bool IsClosed();

 protected:
  void SetLastError(std::string text, int32_t code) {
    FLastError = std::move(text);
    FLastErrorCode = code;
  }
  // Raises the recorded error, or "Unknown socket error".
  [[noreturn]] void RaiseLastError() const;
  // Tells the reader thread to end and waits for it, unless called on it.
  void StopReader();

  struct TAsyncReader;

  std::recursive_mutex FLock;
  bool FClosed = true;
  std::function<void(TCRVio*)> FOnClose;
  std::string FLastError;
  int32_t FLastErrorCode = 0;
  std::vector<uint8_t> FReadBuffer;
  int32_t FBufferedCount = 0;
  int32_t FBufferedPos = 0;
  std::unique_ptr<TAsyncReader> FReader;
  std::unique_ptr<TScEvent> FReaderFinished;
};

}  // namespace lorimand
