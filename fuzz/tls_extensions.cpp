// Hello extension and TLS 1.2/1.3 message parsers over untrusted bytes. The first byte
// chooses: with bit 7 clear, the side and the message of an extensions block (bit 0: read
// as the server side, bit 1: a HelloRetryRequest, bit 2: an EncryptedExtensions message,
// bits 3-4: the ServerHello's legacy version, bits 5-6: the resumed session's extended
// master secret); the block is parsed into a list, the client's checks run on it, and the
// list is written out again and parsed back. With bit 7 set, the low bits pick one message
// body parser: NewSessionTicket, Certificate, CertificateRequest, CertificateVerify,
// the TLS 1.2 signature algorithms, and the ServerKeyExchange signature.
// Links: Tls Crypto

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLTypes.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "Tls/ScTLS1HandshakeLayer.h"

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

TScKey& FixedKey() {
  static TScKey* key = [] {
    auto* k = new TScKey();
    k->GenerateEC(TScECName::secp256r1, FixedBytes);
    return k;
  }();
  return *key;
}

void ParseMessage(uint8_t selector, std::span<const uint8_t> body) {
  std::vector<uint8_t> buffer = {15, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
                                 static_cast<uint8_t>(body.size())};
  buffer.insert(buffer.end(), body.begin(), body.end());
  THandshakeMessage msg = THandshakeMessage::CreateFromBuffer(buffer, 0);
  TTls13HandshakeProtocol tls13(caAES_128_GCM_SHA256, false);
  TTlsCustomHandshakeProtocol tls12(spTls12);
  const std::vector<uint8_t> hash(32, 7), random(32, 9);
  try {
    switch (selector % 6) {
      case 0: {
        TScSSLSessionInfo session;
        tls13.ReadNewSessionTicket(msg, session, 1);
        Check(session.Tickets.Count() == 1);
        break;
      }
      case 1: {
        std::vector<std::unique_ptr<TScCertificate>> list;
        tls13.ReadCertificateList(msg, list);
        break;
      }
      case 2:
        tls13.ReadCertificateRequest(msg);
        break;
      case 3:
        tls13.ReadCertificateVerify(msg, &FixedKey(), hash);
        break;
      case 4:
        tls12.ReadSignatureAlgorithms(msg);
        break;
      case 5: {
        // Parameters: a one-byte length and that many bytes, then the signature.
        const int32_t n = msg.ReadUInt8();
        msg.Skip(n);
        tls12.VerifyServerKeyExchangeSignature(
            msg, FixedKey(), random, random,
            std::span<const uint8_t>(msg.Bytes() + msg.Position - n, static_cast<size_t>(n)));
        break;
      }
    }
  } catch (const EScError&) {
  }
  Check(msg.Position <= msg.Stop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  TScTLSRandomOverride fixed(FixedBytes);
  const uint8_t flags = data[0];
  if ((flags & 0x80) != 0) {
    ParseMessage(flags & 0x7F, std::span<const uint8_t>(data + 1, size - 1));
    return 0;
  }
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
      else TTLSServerExtensionsChecker::CheckServerHello(sent, received, legacy, hrr, (flags >> 5) & 3);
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
