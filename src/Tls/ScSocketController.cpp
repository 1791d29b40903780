#include "Tls/ScSocketController.h"

#include "Tls/ScSSLExtensions.h"

namespace lorimand {

TSecureSocketController::TSecureSocketController(TScSecurityOptions& options, THandshakeLayerClass handshakeLayerClass,
                                                 std::unique_ptr<IScReceiveBuffer> receiveBuffer)
    : TSecureController(options, std::move(handshakeLayerClass), std::move(receiveBuffer)) {}

TSecureSocketController::~TSecureSocketController() = default;

void TSecureSocketController::Start() {
  TSecureController::Start();
  // A connection that ended right after a completed handshake has nothing left to read.
  if (FOptions.StartReading && FStream != nullptr && !IsClosed()) BeginNextRead();
}

void TSecureSocketController::BeginNextRead() {
  // Raw bytes from the socket, written before they are read: made once, never filled.
  if (!FReadBuffer) FReadBuffer = std::make_unique_for_overwrite<uint8_t[]>(ReadChunkSize);
  FStream->BeginRead(FReadBuffer.get(), 0, ReadChunkSize, [this](TCRVio* stream) { ReadCompleted(stream); });
}

void TSecureSocketController::ReadCompleted(TCRVio* stream) {
  int32_t result = prNeedMore;
  try {
    const int32_t n = stream->EndRead();
    if (n < 1) {
      // The peer ended the TCP connection (or the read failed): the reader stops.
      Close(nullptr);
      return;
    }
    AppendIncoming(FReadBuffer.get(), n);
    result = ProcessIncoming();
    if (result == prClosed && !FOptions.DisableCloseSocketOnShutdownAlert) Close(nullptr);
    if (IsClosed()) return;
    if (result == prClosed) {
      if (FInMessage.WritePos > FInMessage.ReadPos) throw EScError(seDataSentAfterShutdown);
      return;  // no further read: the reader waits until the stream closes
    }
  } catch (const std::exception& e) {
    // Keep the failure for the user's next read or write; the reader ends and
    // closes the stream.
    Close(&e);
    throw;
  }
  BeginNextRead();
}

}  // namespace lorimand
