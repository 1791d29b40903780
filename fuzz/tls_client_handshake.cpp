// The client handshake over untrusted server bytes: a client sends its ClientHello,
// then every byte after the first of the input arrives from the "server", cut into
// reads at the positions the input's first byte picks. Every failure must be an error
// the program raises itself; anything else (another exception, a sanitizer report, a
// hang) is a finding.
// Links: Tls Crypto

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScClientHandshakeLayer.h"
#include "Tls/ScLayers.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScServerCertificate.h"

using namespace lorimand;

namespace {

std::vector<TScSSLCipherAlgorithm> Suites() {
  return {caAES_256_GCM_SHA384,          caAES_128_GCM_SHA256,           caCHACHA20_POLY1305_SHA256,
          caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_ECDSA_AES_256_GCM_SHA384, caECDHE_RSA_CHACHA20_POLY1305_SHA256,
          caDHE_RSA_AES_128_GCM_SHA256,  caECDHE_RSA_AES_128_CBC_SHA,    caDHE_RSA_AES_256_CBC_SHA,
          caRSA_AES_128_CBC_SHA,         caRSA_AES_256_GCM_SHA384,       caRSA_3DES_168_CBC_SHA};
}

struct TStoresOnce {
  // Empty trust stores, so that no input reads the system's certificates.
  TStoresOnce() {
    TScTLSCertificateChain::SetTrustStores(std::make_shared<TScMemoryStorage>(),
                                           std::make_shared<TScMemoryStorage>());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TStoresOnce stores;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TScDeterministicRandom random(1);
  TScTLSRandomOverride hook(random.Source());

  TScSecurityOptions options;
  TTLSHelloExtensions clientExt, serverExt;
  options.ClientHelloExtensions = &clientExt;
  options.ServerHelloExtensions = &serverExt;
  static const TScSSLProtocols protocolSets[4] = {
      static_cast<TScSSLProtocols>(ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) |
                                   ProtocolBit(spTls13)),
      ProtocolBit(spTls12), static_cast<TScSSLProtocols>(ProtocolBit(spTls12) | ProtocolBit(spTls13)),
      static_cast<TScSSLProtocols>(ProtocolBit(spSsl3) | ProtocolBit(spTls1) | ProtocolBit(spTls11))};
  options.Protocols = protocolSets[mode & 3];
  options.CipherAlgorithms = Suites();
  options.TrustServerCertificate = (mode & 4) != 0;
  options.TrustSelfSignedCertificate = (mode & 8) != 0;
  options.HostName = "www.example.test";
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(clientExt);
  TTLSClientHelloExtensionsBuilder::SetServerName(clientExt, options.HostName);

  try {
    TRecordLayer layer(options, TClientHandshakeLayer::Class());
    layer.StartHandshake();
    auto drain = [&layer] { layer.FlushOutput([](const uint8_t*, int32_t) {}); };
    drain();
    TRecordMessage in;
    auto receive = CreateDefaultReceiveBuffer(16384);
    // Reads of 1 to 16 times 64 bytes, as the high bits of the first byte say.
    const size_t chunk = static_cast<size_t>((mode >> 4) + 1) * 64;
    size_t pos = 1;
    while (pos < size) {
      const size_t n = std::min(chunk, size - pos);
      in.EnsureRoom(static_cast<int32_t>(n));
      std::memcpy(in.Data.data() + in.WritePos, data + pos, n);
      in.WritePos += static_cast<int32_t>(n);
      pos += n;
      int32_t need = 0;
      const int32_t result = layer.ProcessRecords(in, *receive, need);
      drain();
      if (result == prClosed) break;
    }
  } catch (const ELorimandError&) {
    // Refused input: the expected outcome for most of it.
  }
  return 0;
}
