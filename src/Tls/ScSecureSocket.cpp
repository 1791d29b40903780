/*
 * Carries an application's reads and writes either straight to a stream or through a TLS
 * controller, chosen by FIsSecure. StartSecure builds the controller, wires its callbacks to the
 * stream methods, publishes it in FController and runs the handshake; from then on Write passes
 * data to the controller, whose OnSendData callback feeds the stream. FLock guards the controller
 * pointer and the last exception, and Read, Write, WaitForData and Release copy the raw pointer
 * under it but call the controller after letting go. Connect drops a former controller before it
 * opens the stream, and Release closes the controller before the stream.
 */
#include "Tls/ScSecureSocket.h"

#include <climits>

#include "Tls/ScReceiveBuffer.h"
#include "Tls/ScSSLClient.h"
#include "Tls/ScSocketController.h"

#include "Tls/ScClientHandshakeLayer.h"

namespace lorimand {

namespace {

int32_t SecondsToMilliseconds(int32_t seconds) {
  // Zero and negative values both give 0. The bound below keeps the product inside int32_t:
  // 2147483 * 1000 = 2147483000 still fits, while 2147484 * 1000 would overflow, so from there on
  // the result is INT32_MAX.
  if (seconds <= 0) return 0;
  return seconds < 2147484 ? seconds * 1000 : INT32_MAX;
}

THandshakeLayerClass ClientHandshakeLayerClass() { return TClientHandshakeLayer::Class(); }

}  // namespace

// --- TCustomSecureConnection ------------------------------------------------------

TCustomSecureConnection::TCustomSecureConnection() = default;

TCustomSecureConnection::~TCustomSecureConnection() = default;

void TCustomSecureConnection::SetTimeout(int32_t seconds) {
  const int32_t stored = seconds == 0 ? INT32_MAX : seconds;
  if (stored == FTimeout) return;
  FTimeout = stored;
  FOptions.HandshakeTimeout = SecondsToMilliseconds(seconds);
}

void TCustomSecureConnection::SetOnAsyncReceive(std::function<void()> handler) {
  TSecureController* controller = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Kept even without a controller, because StartSecure hands the stored handler to the one it
    // creates.
    FOnAsyncReceive = handler;
    controller = FController.get();
  }
  // Outside the lock: handing over waits for a handler that runs on the reader
  // thread, and that handler may read or wait through this connection, which
  // takes the lock. The controller is replaced only on this (the caller's) thread.
  if (controller != nullptr) controller->SetOnDataReceived(std::move(handler));
}

int32_t TCustomSecureConnection::GetAvailable() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FController ? FController->GetAvailable() : 0;
}

bool TCustomSecureConnection::HasData() { return GetAvailable() > 0; }

bool TCustomSecureConnection::WaitForData(int32_t milliseconds) {
  TSecureController* controller = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    controller = FController.get();
  }
  if (controller == nullptr) return false;
  // The code is dropped here, so the caller learns only true or false.
  TScErrorCode code = seSuccess;
  return controller->WaitForData(1, milliseconds, code);
}

void TCustomSecureConnection::Shutdown() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FController && !FController->IsClosed()) FController->Shutdown();
}

const ELorimandError* TCustomSecureConnection::GetLastException() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The controller is asked only while nothing is stored, so the first failure stays until a later
  // operation resets it. The returned pointer belongs to FLastException and dies with that reset.
  if (!FLastException && FController) FLastException = FController->GetPendingError();
  return FLastException.get();
}

const TScSSLSessionInfo* TCustomSecureConnection::SessionInfo() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // This is an address, not a copy: do not keep it past a Connect, which destroys the controller.
  return FController ? &FController->GetSessionInfo() : nullptr;
}

void TCustomSecureConnection::StartSecure() {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FController) {
      // A second start on a live controller renegotiates through it; the callbacks set at the
      // first start stay in place.
      FController->Restart();
      return;
    }
    FLastException.reset();
  }
  std::unique_ptr<TSecureController> controller = CreateController();
  // The callbacks capture this and call virtual methods, so the controller must be gone before the
  // derived object is destroyed. ~TSecureSocket sees to that.
  controller->OnSendData = [this](const uint8_t* buffer, int32_t offset, int32_t count) {
    WriteToStream(buffer, offset, count);
  };
  controller->OnReceiveData = [this](uint8_t* buffer, int32_t offset, int32_t count) {
    return ReadFromStream(buffer, offset, count);
  };
  controller->OnReceiveTimeout = [this](int32_t milliseconds) { SetStreamReceiveTimeout(milliseconds); };
  controller->OnClosed = [this](TSecureController*) { CloseStream(); };
  if (FOnAsyncReceive) controller->SetOnDataReceived(FOnAsyncReceive);
  TSecureController* raw = controller.get();
  {
    // Published before the handshake so that a Release from another thread
    // can close it; the handshake itself runs outside the lock.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FController = std::move(controller);
  }
  try {
    raw->Start();
  } catch (const std::exception& e) {
    // Taken out under the lock but destroyed after it is released. The clone stays behind for
    // GetLastException while the original exception goes on to the caller.
    std::unique_ptr<TSecureController> failed;
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      FLastException = CloneException(&e);
      failed = std::move(FController);
    }
    failed->OnClosed = nullptr;  // the stream stays open: the connection is plain again
    failed.reset();
    throw;
  }
}

// --- TSecureSocket -------------------------------------------------------------------

TSecureSocket::TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const std::string& userAgent, const std::string& host, int32_t port,
                             TIPVersion ipVersion, bool asyncRead) {
  FOptions.AsyncMode = asyncRead;
  FOptions.StartReading = asyncRead;
  if (httpOptions != nullptr && httpOptions->Enabled)
    throw SocketException("HTTP tunnelling is not supported by this program", 0);
  FOwnedStream = std::make_unique<TCRVioTcp>(proxyOptions, userAgent, host, port, ipVersion);
  FStream = FOwnedStream.get();
}

TSecureSocket::TSecureSocket(TCRVio* stream, bool ownsStream, bool asyncRead) : FStream(stream) {
  if (stream == nullptr) throw EScError(seInvalidInputArgs);
  FOptions.AsyncMode = asyncRead;
  FOptions.StartReading = asyncRead;
  // FStream is used for all calls, owned or not. A stream that is not owned must outlive this
  // object, since the destructor still closes it through Release.
  if (ownsStream) FOwnedStream.reset(stream);
}

TSecureSocket::~TSecureSocket() {
  // An exception leaving a destructor would end the program, so a failing close is swallowed and
  // the cleanup below still runs.
  try {
    Release();
  } catch (...) {
  }
  // FController is a base class member, so left alone it would be destroyed after FOwnedStream and
  // outlive the stream it works on.
  std::unique_ptr<TSecureController> controller;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    controller = std::move(FController);
  }
  // The reader has been joined by Release; the controller goes before the stream.
  controller.reset();
  FOwnedStream.reset();
}

void TSecureSocket::SetTimeout(int32_t seconds) {
  // The base makes the same test, but it also updates FTimeout, so the comparison has to come
  // first here. The stream gets the seconds as passed in, not the stored value.
  const int32_t stored = seconds == 0 ? INT32_MAX : seconds;
  if (stored == FTimeout) return;
  TCustomSecureConnection::SetTimeout(seconds);
  FStream->SetTimeout(seconds);
  FStream->SetSendTimeout(seconds);
}

// Takes effect only for a TCRVioTcp stream; an empty address or another kind of stream is ignored
// without an error.
void TSecureSocket::SetBindAddress(const std::string& address) {
  if (address.empty()) return;
  if (auto* tcp = dynamic_cast<TCRVioTcp*>(FStream)) {
    tcp->SetBindAddress(address);
    tcp->Bind();
  }
}

void TSecureSocket::Connect(TScCancellationToken* cancel) {
  std::unique_ptr<TSecureController> old;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    old = std::move(FController);
    FLastException.reset();
  }
  // Without this, closing the old controller could call CloseStream on the stream about to be
  // connected.
  if (old) old->OnClosed = nullptr;
  old.reset();
  struct TCancelHook {
    // The cast must name the type the pointer had when it was stored in the hook, which is
    // TCRVio*.
    static void Run(void* data) { static_cast<TCRVio*>(data)->Close(); }
  };
  const TScMethod hook{&TCancelHook::Run, FStream};
  if (cancel == nullptr) {
    // Nothing to undo on a failure: it goes on as it is (unwound once).
    FStream->Connect();
  } else {
    cancel->Register(hook);
    try {
      FStream->Connect();
    } catch (...) {
      // A cancellation closes the stream and so can make Connect fail. The token is therefore
      // asked first, and the stream's own error is rethrown only when nothing was cancelled.
      cancel->Unregister(hook);
      cancel->ThrowIfCancellationRequested();
      throw;
    }
  }
  if (cancel != nullptr) {
    // Unregistered first, so a later cancellation cannot close the connected stream; one that came
    // during the connect is still reported by the next call.
    cancel->Unregister(hook);
    cancel->ThrowIfCancellationRequested();
  }
  if (FIsSecure) {
    StartSecure();
  } else if (FOnAsyncReceive) {
    std::function<void()> handler = FOnAsyncReceive;
    FStream->SetOnAsyncReceive([handler](TCRVio*) { handler(); });
    FStream->SetAsyncReceive(true);
  }
}

void TSecureSocket::SetIsSecure(bool value) {
  if (value == FIsSecure) return;
  // The flag is set only after the handshake, so a throwing StartSecure leaves the connection
  // plain. Before a connection exists just the flag changes, and Connect starts TLS.
  if (value && GetConnected()) StartSecure();
  FIsSecure = value;
}

void TSecureSocket::StartSecure() {
  // Stops the stream's own asynchronous reads, which could otherwise take handshake bytes meant
  // for the controller.
  if (auto* tcp = dynamic_cast<TCRVioTcp*>(FStream)) tcp->SetAsyncReceive(false);
  FHandshakeWait = -1;
  // The destructor runs on return and on a throw alike, so no handshake time limit is left over
  // for later reads.
  struct TReset {
    int32_t& Wait;
    ~TReset() { Wait = -1; }
  } reset{FHandshakeWait};
  TCustomSecureConnection::StartSecure();
}

std::unique_ptr<TSecureController> TSecureSocket::CreateController() {
  if (FOptions.IsServer) throw EScError(seNotOverriddenMethod);
  auto controller = std::make_unique<TSecureSocketController>(
      FOptions, FHandshakeLayerClass ? FHandshakeLayerClass : ClientHandshakeLayerClass(),
                                                              std::make_unique<TReceiveBuffer>(16384));
  controller->SetStream(FStream);
  return controller;
}

int32_t TSecureSocket::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!FIsSecure) return ReadFromStream(buffer, offset, count);
  TSecureController* controller = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FLastException.reset();
    controller = FController.get();
  }
  // Without a controller a secure read gives 0, whereas Write raises a SocketException.
  return controller != nullptr ? controller->Read(buffer, offset, count) : 0;
}

int32_t TSecureSocket::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (!FIsSecure) {
    WriteToStream(buffer, offset, count);
    // WriteToStream returns only when everything was written and raises otherwise, so count is
    // exact.
    return count;
  }
  TSecureController* controller = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FLastException.reset();
    controller = FController.get();
  }
  if (!FStream->GetConnected() || controller == nullptr) throw SocketException("Socket error", 0);
  return controller->Write(buffer, offset, count);
}

void TSecureSocket::WriteToStream(const uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  // Continues after partial writes: with offset 5 and count 10, a write that takes 4 bytes is
  // followed by one at offset 9 for 6 bytes. A result below 1 must raise, or a 0 would repeat
  // forever.
  while (done < count) {
    const int32_t n = FStream->Write(buffer, offset + done, count - done);
    if (n < 1) {
      if (!FStream->LastError().empty()) throw SocketException(FStream->LastError(), FStream->LastErrorCode());
      throw EScError(seCannotWriteSocketData);
    }
    done += n;
  }
}

int32_t TSecureSocket::ReadFromStream(uint8_t* buffer, int32_t offset, int32_t count) {
  // The wait applies only during a handshake, when FHandshakeWait is 0 or more. A result below 1
  // without an error text is returned to the caller, not raised.
  if (FHandshakeWait >= 0 && !FStream->WaitForData(FHandshakeWait)) throw EScError(seTimeoutSession);
  const int32_t n = FStream->ReadNoWait(buffer, offset, count);
  if (n < 1 && !FStream->LastError().empty()) throw SocketException(FStream->LastError(), FStream->LastErrorCode());
  return n;
}

// A negative value would mean "no handshake" to ReadFromStream and skip the wait, so used-up time
// is stored as 0, which still times out when no data is there.
void TSecureSocket::SetStreamReceiveTimeout(int32_t milliseconds) { FHandshakeWait = milliseconds < 0 ? 0 : milliseconds; }

void TSecureSocket::CloseStream() { FStream->Close(); }

bool TSecureSocket::GetConnected() { return FStream->GetConnected(); }

int32_t TSecureSocket::GetAvailable() {
  if (FIsSecure) return TCustomSecureConnection::GetAvailable();
  return FStream->GetAvailable();
}

bool TSecureSocket::HasData() {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FController) return FController->GetAvailable() > 0;
  }
  return FStream->GetConnected();
}

bool TSecureSocket::WaitForData(int32_t milliseconds) {
  if (FIsSecure) return TCustomSecureConnection::WaitForData(milliseconds);
  return FStream->WaitForData(milliseconds);
}

void TSecureSocket::Shutdown() {
  if (FIsSecure) {
    if (FStream->GetConnected()) TCustomSecureConnection::Shutdown();
    return;
  }
  if (FStream->GetConnected()) {
    // In the plain case only a TCP stream is acted on, and the stream itself is not closed here.
    if (auto* tcp = dynamic_cast<TCRVioTcp*>(FStream)) {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      tcp->ShutdownSend();
    }
  }
}

void TSecureSocket::Release() {
  TSecureController* controller = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FLastException.reset();
    // The controller is closed but stays in FController, so SessionInfo still answers until
    // Connect or the destructor removes it.
    controller = FController.get();
  }
  // No lock is held here: closing joins the reader thread, which may need
  // the controller's and the stream's locks to finish its last call.
  if (controller != nullptr) controller->Close(nullptr);
  // Also when the controller was closed already (a close alert kept the
  // stream open): the stream, and with it the reader, always ends here.
  FStream->Close();
}

const ELorimandError* TSecureSocket::GetLastException() {
  if (const ELorimandError* e = TCustomSecureConnection::GetLastException()) return e;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Reached only when the base has no stored failure; a plain stream's error is then turned into
  // an exception object that this connection owns.
  if (!FIsSecure && !FStream->LastError().empty())
    FLastException = std::make_unique<SocketException>(FStream->LastError(), FStream->LastErrorCode());
  return FLastException.get();
}

void TSecureSocket::SetOnAsyncReceive(std::function<void()> handler) {
  // With a controller the base call below already delivers the handler, and the stream's
  // asynchronous reading must not be redirected to it.
  bool hasController = false;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    hasController = FController != nullptr;
  }
  TCustomSecureConnection::SetOnAsyncReceive(handler);
  // A plain stream gets it once connected (Connect hands it over then).
  if (hasController || !FStream->GetConnected()) return;
  if (handler) {
    // The lambda holds its own copy of the handler, so replacing FOnAsyncReceive does not affect
    // it.
    FStream->SetOnAsyncReceive([handler](TCRVio*) { handler(); });
    FStream->SetAsyncReceive(true);
  } else {
    FStream->SetAsyncReceive(false);
  }
}

void TSecureSocket::SetOnClose(std::function<void(TCRVio*)> handler) { FStream->SetOnClose(std::move(handler)); }

}  // namespace lorimand
