#pragma once

// The secure controller of a socket: runs the handshake over the socket's
// byte stream on the caller's thread, then keeps one asynchronous read of the
// stream outstanding on the stream's reader thread, handing each completed
// read to the record layer until the peer closes or an error ends the reader.

#include <cstdint>
#include <memory>
#include <vector>

#include "Tls/ScLayers.h"
#include "Tls/ScVio.h"

namespace lorimand {

class TSecureSocketController : public TSecureController {
 public:
  static constexpr int32_t ReadChunkSize = 36864;

  TSecureSocketController(TScSecurityOptions& options, THandshakeLayerClass handshakeLayerClass,
                          std::unique_ptr<IScReceiveBuffer> receiveBuffer);
  ~TSecureSocketController() override;

  // The stream the background reads come from (not owned; it outlives the controller).
  void SetStream(TCRVio* stream) { FStream = stream; }
  // The handshake on the calling thread, then, when the options' StartReading
  // switch is on, the first asynchronous read.
  void Start() override;

 private:
  void BeginNextRead();
  // Runs on the stream's reader thread.
  void ReadCompleted(TCRVio* stream);

  TCRVio* FStream = nullptr;
  std::unique_ptr<uint8_t[]> FReadBuffer;
};

}  // namespace lorimand
