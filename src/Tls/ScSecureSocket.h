#pragma once

// A byte stream joined to the TLS engine. While plain, reads and writes go to
// the stream; switched to secure, it runs the whole handshake on the caller's
// thread and then keeps one asynchronous read of the stream outstanding on
// the stream's reader thread (TSecureSocketController) until the connection
// closes. Exactly one object closes the socket: the stream, which the secure
// socket owns.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScError.h"
#include "Tls/ScLayers.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScVioTcp.h"

namespace lorimand {

class THttpOptions;
class TSecureSocketController;

class TCustomSecureConnection {
 public:
  TCustomSecureConnection();
  virtual ~TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection&) = delete;
  TCustomSecureConnection& operator=(const TCustomSecureConnection&) = delete;

  // Seconds; 0 is kept as 2147483647. Also sets the options' HandshakeTimeout.
  virtual void SetTimeout(int32_t seconds);
  int32_t GetTimeout() const { return FTimeout; }
  bool GetIsSecure() const { return FIsSecure; }
  virtual void SetIsSecure(bool value) = 0;
  virtual void SetOnAsyncReceive(std::function<void()> handler);
  virtual int32_t GetAvailable();
  virtual bool GetConnected() = 0;
  virtual bool HasData();
  virtual bool WaitForData(int32_t milliseconds);
  // The close alert when secure (no raise once the connection is gone).
  virtual void Shutdown();
  // Closes the connection; idempotent.
  virtual void Release() = 0;
  // The failure of the last secure operation, null when none.
  virtual const ELorimandError* GetLastException();

  TScSecurityOptions& Options() { return FOptions; }
  // The controller's session information, null without a controller.
  const TScSSLSessionInfo* SessionInfo();

 protected:
  // Creates the controller (client handshake) and runs the handshake.
  virtual void StartSecure();
  virtual std::unique_ptr<TSecureController> CreateController() = 0;
  virtual void WriteToStream(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t ReadFromStream(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void CloseStream() = 0;
  virtual void SetStreamReceiveTimeout(int32_t milliseconds) = 0;

  TScSecurityOptions FOptions;
  std::unique_ptr<ELorimandError> FLastException;
  bool FIsSecure = false;
  int32_t FTimeout = 0;
  std::function<void()> FOnAsyncReceive;
  std::unique_ptr<TSecureController> FController;
  // Guards FController and FLastException against a Release from another thread.
  std::recursive_mutex FLock;
};

class TSecureSocket : public TCustomSecureConnection {
 public:
  // A TCP stream (with the proxy options) to host:port; an enabled HTTP
  // tunnel is refused (SocketException) because this program has none.
  TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions, const std::string& userAgent,
                const std::string& host, int32_t port, TIPVersion ipVersion, bool asyncRead);
  // Wraps a stream made elsewhere; owned when ownsStream.
  TSecureSocket(TCRVio* stream, bool ownsStream, bool asyncRead);
  ~TSecureSocket() override;

  void SetTimeout(int32_t seconds) override;
  void SetBindAddress(const std::string& address);
  // Frees the controller, connects the stream (SocketException on failure),
  // and starts TLS at once when IsSecure is set already. A token's
  // cancellation closes the stream and raises OperationCanceledException.
  void Connect(TScCancellationToken* cancel = nullptr);
  void SetIsSecure(bool value) override;
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  bool GetConnected() override;
  int32_t GetAvailable() override;
  bool HasData() override;
  bool WaitForData(int32_t milliseconds) override;
  void Shutdown() override;
  void Release() override;
  const ELorimandError* GetLastException() override;
  void SetOnAsyncReceive(std::function<void()> handler) override;
  void SetOnClose(std::function<void(TCRVio*)> handler);

  TCRVio* Stream() { return FStream; }
  // The handshake layer the next secure start uses (default: the client's).
  void SetHandshakeLayerClass(THandshakeLayerClass handshakeLayerClass) {
    FHandshakeLayerClass = std::move(handshakeLayerClass);
  }

 protected:
  std::unique_ptr<TSecureController> CreateController() override;
  void WriteToStream(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t ReadFromStream(uint8_t* buffer, int32_t offset, int32_t count) override;
  void CloseStream() override;
  void SetStreamReceiveTimeout(int32_t milliseconds) override;
  void StartSecure() override;

 private:
  TCRVio* FStream = nullptr;
  std::unique_ptr<TCRVio> FOwnedStream;
  THandshakeLayerClass FHandshakeLayerClass;
  // Milliseconds left of the running handshake; negative outside a handshake.
  int32_t FHandshakeWait = -1;
};

}  // namespace lorimand
