// Hello extension parsers over untrusted bytes. The first byte chooses the side and the
// message (bit 0: read as the server side, bit 1: a HelloRetryRequest, bit 2: an
// EncryptedExtensions message, bits 3-4: the ServerHello's legacy version); the rest is an
// extensions block. The block is parsed into a list, the client's checks run on it, and
// the list is written out again and parsed back.
// Links: Tls Crypto

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Crypto/ScError.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLTypes.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A fixed source: the fuzzer must not depend on the process generator's state.
void FixedBytes(uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
}

void SentList(TTLSHelloExtensions& sent) {
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(sent);
  TTLSClientHelloExtensionsBuilder::SetServerName(sent, "fuzz.example");
  sent.FindOrAdd<TTLSSupportedVersionsExtension>()->Versions = ProtocolBit(spTls12) | ProtocolBit(spTls13);
  sent.FindOrAdd<TTLSMaxFragmentLengthExtension>()->Code = 1;
  sent.FindOrAdd<TTLSRecordSizeLimitExtension>();
  sent.FindOrAdd<TTLSKeyShareExtension>();
  sent.FindOrAdd<TTLSSupportedGroupsExtension>();
  sent.FindOrAdd<TTLSEllipticCurvePointFormatsExtension>();
  sent.FindOrAdd<TTLSSessionTicketExtension>();
  sent.FindOrAdd<TTLSPreSharedKeyExtension>();
  sent.FindOrAdd<TTLSGreaseExtension>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  TScTLSRandomOverride fixed(FixedBytes);
  const uint8_t flags = data[0];
  const bool isServer = (flags & 1) != 0;
  const bool hrr = (flags & 2) != 0;
  const uint8_t kind = (flags & 4) != 0 ? 8 : 2;
  const TScSSLProtocol legacy = static_cast<TScSSLProtocol>(1 + ((flags >> 3) & 3));

  std::vector<uint8_t> buffer = {kind, static_cast<uint8_t>((size - 1) >> 16), static_cast<uint8_t>((size - 1) >> 8),
                                 static_cast<uint8_t>(size - 1)};
  buffer.insert(buffer.end(), data + 1, data + size);
  THandshakeMessage msg = THandshakeMessage::CreateFromBuffer(buffer, 0);

  TTLSHelloExtensions received;
  try {
    received.ReadExtensions(msg, isServer);
  } catch (const EScError&) {
    Check(msg.Position <= msg.Stop);
    return 0;
  }
  Check(msg.Position <= msg.Stop);

  if (!isServer) {
    TTLSHelloExtensions sent;
    SentList(sent);
    try {
      if (kind == 8) TTLSServerExtensionsChecker::CheckEncryptedExtensions(sent, received);
      else TTLSServerExtensionsChecker::CheckServerHello(sent, received, legacy, hrr, flags >> 5 & 3);
    } catch (const EScError&) {
    }
  }

  // Copies and the writer take whatever the parser produced; key shares would generate
  // keys for every group named and stay out.
  received.Remove<TTLSKeyShareExtension>();
  TTLSHelloExtensions copy;
  try {
    copy.Assign(received);
  } catch (const EScError&) {
    return 0;
  }
  Check(copy.Count() <= received.Count());
  THandshakeMessage out;
  out.Init(1);
  try {
    copy.WriteExtensions(out, isServer, hrr ? spTls13 : spTls12);
  } catch (const EScError&) {
    return 0;
  }
  out.WriteHeader();
  std::vector<uint8_t> written(out.Message().begin(), out.Message().end());
  THandshakeMessage again = THandshakeMessage::CreateFromBuffer(written, 0);
  TTLSHelloExtensions reread;
  try {
    reread.ReadExtensions(again, !isServer);
  } catch (const EScError&) {
  }
  return 0;
}
