// Handshake message readers over untrusted bytes: a stream of handshake messages, each
// parsed as a ServerHello with its extension block, as a certificate list and as a
// key-exchange body, with every length taken from the input.
// Links: Tls Crypto

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Crypto/ScError.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLTypes.h"

using namespace lorimand;

namespace {

// Aborts instead of throwing, so the EScError handlers below can't swallow a broken invariant.
void Check(bool condition) {
  if (!condition) std::abort();
}

// A message that ends before the block is accepted as having no extensions. Otherwise limits are
// nested: one for the block, one for each extension and one for the name list, each restored from
// the value PushLimit returned.
void ParseExtensions(THandshakeMessage& m) {
  if (m.RestCount() == 0) return;
  int32_t total = m.ReadUInt16();
  int32_t outer = m.PushLimit(total);
  while (m.RestCount() > 0) {
    uint16_t type = m.ReadUInt16();
    int32_t n = m.ReadUInt16();
    int32_t end = m.Position + n;
    int32_t old = m.PushLimit(n);
    try {
      switch (type) {
        case 0:  // server_name list
          if (m.RestCount() > 0) {
            int32_t list = m.ReadUInt16();
            int32_t l2 = m.PushLimit(list);
            while (m.RestCount() > 0) {
              m.ReadUInt8();
              m.Skip(m.ReadUInt16());
            }
            m.RestoreLimit(l2);
          }
          break;
        case 10:  // supported_groups
        case 13: {  // signature_algorithms
          int32_t list = m.ReadUInt16();
          // An odd list length leaves its last byte unread: length 5 reads two codes.
          for (int32_t i = 0; i + 1 < list; i += 2) {
            uint16_t code = m.ReadUInt16();
            TScKExNamedGroupType g;
            (void)TCipherSuites::CodeToGroup(code, g);
            (void)TCipherSuites::SchemeCodeToScheme(code);
          }
          break;
        }
        case 43:  // supported_versions (ServerHello form)
          TScSSLVersionHelper::VersionToProtocol(m.ReadUInt8(), m.ReadUInt8());
          break;
        case 51:  // key_share (ServerHello form)
          m.ReadUInt16();
          m.ReadBytes(m.ReadUInt16());
          break;
        default:
          m.ReadBytes(m.RestCount());
      }
    } catch (const EScError&) {
      // The error is passed on after the limit is restored, so one malformed extension ends the
      // parse of the whole block.
      m.RestoreLimit(old);
      throw;
    }
    m.RestoreLimit(old);
    Check(m.Position <= end);
    // A case may read less than its extension holds; jumping to the end keeps the next type and
    // length aligned.
    m.Position = end;
  }
  m.RestoreLimit(outer);
}

// Takes the message by value, as the other two parsers do, so each starts at the body with its own
// position.
void ParseServerHello(THandshakeMessage m) {
  TScSSLVersionHelper::VersionToProtocol(m.ReadUInt8(), m.ReadUInt8());
  m.Skip(32);
  Check(m.ReadBytes(m.ReadUInt8()).size() <= 255);
  TCipherSuites::CodeToCipher(m.ReadUInt16());
  TScCompressionHelper::MethodToCompression(m.ReadUInt8());
  ParseExtensions(m);
}

void ParseCertificates(THandshakeMessage m) {
  m.Skip(m.ReadUInt8());  // TLS 1.3 request context
  int32_t list = static_cast<int32_t>(m.ReadUInt24());
  int32_t old = m.PushLimit(list);
  // Each turn reads at least five bytes, the two length fields, so the loop can't stall on empty
  // certificates.
  while (m.RestCount() > 0) {
    auto der = m.ReadBytes(static_cast<int32_t>(m.ReadUInt24()));
    (void)der;
    m.Skip(m.ReadUInt16());
  }
  m.RestoreLimit(old);
}

void ParseKeyExchange(THandshakeMessage m) {
  m.ReadUInt8();  // curve type
  m.ReadUInt16();
  m.ReadBytes(m.ReadUInt8());
  m.ReadUInt16();  // signature scheme
  std::vector<uint8_t> sig(3);
  int32_t n = m.ReadUInt16();
  // Short values are right-aligned in the three-byte buffer: n = 2 goes to offset 1, so the copy
  // ends exactly at the buffer's end.
  if (n <= 3) m.ReadBuffer(sig, 3 - n, n);
  else m.Skip(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> buf(data, size);
  int32_t offset = 0;
  while (static_cast<size_t>(offset) < size) {
    THandshakeMessage msg;
    try {
      msg = THandshakeMessage::CreateFromBuffer(buf, offset);
    } catch (const EScError&) {
      // Without a readable header the start of the next message is unknown, so the stream ends
      // here; the writer check below still runs.
      break;
    }
    // The body starts after the four-byte header, one type byte and three length bytes.
    Check(msg.Stop <= static_cast<int32_t>(size) && msg.Start >= offset + 4);
    for (auto parse : {ParseServerHello, ParseCertificates, ParseKeyExchange}) {
      try {
        parse(msg);
      } catch (const EScError&) {
      }
    }
    // Advances by the header's length even if all three parsers refused the body.
    offset = msg.Stop;
  }
  // The writer reproduces what it is given.
  THandshakeMessage w;
  w.Init(2);
  // The vector's length field has 16 bits, so an input of 70000 bytes is cut to its first 65535.
  w.WriteVector16(buf.first(std::min<size_t>(size, 65535)));
  w.WriteHeader();
  auto r = THandshakeMessage::CreateFromBuffer(w.Message(), 0);
  auto back = r.ReadBytes(r.ReadUInt16());
  Check(back.size() == std::min<size_t>(size, 65535));
  return 0;
}
