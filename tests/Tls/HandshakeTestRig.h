#pragma once
// An in-memory client and a scripted server for the client handshake tests. The client
// is the program's record layer with TClientHandshakeLayer; the server is the record
// layer with a test handshake layer whose messages the test writes one by one, so that
// every field of a server flight can be chosen (or spoiled).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "HandshakeTestUtil.h"
#include "Tls/ScClientHandshakeLayer.h"
#include "Tls/ScLayers.h"
#include "Tls/ScSSLExtensions.h"

namespace lorimand::hstest {

// The 33 suites the client component offers by default, in order.
inline std::vector<TScSSLCipherAlgorithm> DefaultSuites() {
  return {caAES_256_GCM_SHA384,
          caAES_128_GCM_SHA256,
          caCHACHA20_POLY1305_SHA256,
          caECDHE_RSA_AES_256_GCM_SHA384,
          caECDHE_RSA_AES_128_GCM_SHA256,
          caECDHE_RSA_CHACHA20_POLY1305_SHA256,
          caECDHE_ECDSA_AES_256_GCM_SHA384,
          caECDHE_ECDSA_AES_128_GCM_SHA256,
          caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
          caDHE_RSA_AES_256_GCM_SHA384,
          caDHE_RSA_AES_128_GCM_SHA256,
          caECDHE_RSA_AES_256_CBC_SHA,
          caECDHE_RSA_AES_128_CBC_SHA,
          caECDHE_RSA_AES_256_CBC_SHA384,
          caECDHE_RSA_AES_128_CBC_SHA256,
          caECDHE_RSA_3DES_168_CBC_SHA,
          caECDHE_ECDSA_AES_256_CBC_SHA,
          caECDHE_ECDSA_AES_128_CBC_SHA,
          caECDHE_ECDSA_AES_256_CBC_SHA384,
          caECDHE_ECDSA_AES_128_CBC_SHA256,
          caECDHE_ECDSA_3DES_168_CBC_SHA,
          caDHE_RSA_AES_256_CBC_SHA,
          caDHE_RSA_AES_128_CBC_SHA,
          caDHE_RSA_AES_256_CBC_SHA256,
          caDHE_RSA_AES_128_CBC_SHA256,
          caDHE_RSA_3DES_168_CBC_SHA,
          caRSA_AES_256_GCM_SHA384,
          caRSA_AES_128_GCM_SHA256,
          caRSA_AES_256_CBC_SHA,
          caRSA_AES_128_CBC_SHA,
          caRSA_AES_256_CBC_SHA256,
          caRSA_AES_128_CBC_SHA256,
          caRSA_3DES_168_CBC_SHA};
}

inline TScSSLProtocols Protocols(std::initializer_list<TScSSLProtocol> list) {
  TScSSLProtocols set = 0;
  for (auto p : list) set = static_cast<TScSSLProtocols>(set | ProtocolBit(p));
  return set;
}

// One side: a record layer with its options, extension lists and input buffer.
struct TSide {
  TScSecurityOptions Options;
  TTLSHelloExtensions ClientExt, ServerExt;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  std::unique_ptr<IScReceiveBuffer> Received = CreateDefaultReceiveBuffer(16384);

  TSide() {
    Options.ClientHelloExtensions = &ClientExt;
    Options.ServerHelloExtensions = &ServerExt;
  }
  std::vector<uint8_t> TakeOutput() {
    std::vector<uint8_t> out;
    Layer->FlushOutput([&](const uint8_t* p, int32_t n) { out.insert(out.end(), p, p + n); });
    return out;
  }
  int32_t Feed(const std::vector<uint8_t>& bytes) {
    In.EnsureRoom(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(In.Data.data() + In.WritePos, bytes.data(), bytes.size());
    In.WritePos += static_cast<int32_t>(bytes.size());
    int32_t need = 0;
    return Layer->ProcessRecords(In, *Received, need);
  }
  std::string ReadText() {
    std::string s(static_cast<size_t>(Received->DataLength()), '\0');
    Received->Read(reinterpret_cast<uint8_t*>(s.data()), 0, static_cast<int32_t>(s.size()));
    return s;
  }
};

struct TClient : TSide {
  TClient(TScSSLProtocols protocols, std::vector<TScSSLCipherAlgorithm> suites, const std::string& host) {
    Options.Protocols = protocols;
    Options.CipherAlgorithms = std::move(suites);
    Options.HostName = host;
    TTLSClientHelloExtensionsBuilder::InitClientDefaults(ClientExt);
    TTLSClientHelloExtensionsBuilder::SetServerName(ClientExt, host);
  }
  void Start() {
    Layer = std::make_unique<TRecordLayer>(Options, TClientHandshakeLayer::Class());
    Layer->StartHandshake();
  }
  TClientHandshakeLayer& Hs() { return static_cast<TClientHandshakeLayer&>(Layer->GetHandshakeLayer()); }
};

// The server's handshake layer: keeps what the client sends and lets the test answer.
class TTestServerLayer : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  void SendClientHello() override {}
  void Renegotiate() override {}
  void ProcessCertificate(THandshakeMessage&) override {}
  void ProcessMessage(THandshakeMessage& M) override {
    auto body = M.Body();
    Messages.push_back({M.Kind, std::vector<uint8_t>(body.begin(), body.end())});
    if (OnMessage) OnMessage(M);
  }
  // After the message went into the transcript (what RFC 7627's session hash needs).
  void MessageProcessed(uint8_t Kind) override {
    if (OnProcessed) OnProcessed(Kind);
  }
  // Starts a message of the kind; Send completes and sends it.
  THandshakeMessage& Begin(uint8_t Kind) {
    OutMessage.Init(Kind);
    return OutMessage;
  }
  void Send() {
    OutMessage.WriteHeader();
    SendMessage(OutMessage);
  }
  std::function<void(THandshakeMessage&)> OnMessage;
  std::function<void(uint8_t Kind)> OnProcessed;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Messages;
};

struct TServer : TSide {
  explicit TServer(TScSSLProtocol protocol) {
    Options.IsServer = true;
    Options.Protocols = ProtocolBit(protocol);
    Options.CipherAlgorithms = DefaultSuites();
    Layer = std::make_unique<TRecordLayer>(
        Options, [](TRecordLayer& r, TScSecurityOptions& o) -> std::unique_ptr<THandshakeLayer> {
          return std::make_unique<TTestServerLayer>(r, o);
        });
  }
  TTestServerLayer& Hs() { return static_cast<TTestServerLayer&>(Layer->GetHandshakeLayer()); }
};

// A plaintext record.
inline std::vector<uint8_t> Record(uint8_t type, const std::vector<uint8_t>& data, uint8_t minor = 3) {
  std::vector<uint8_t> r = {type, 3, minor, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// A handshake message with its header.
inline std::vector<uint8_t> Handshake(uint8_t code, const std::vector<uint8_t>& body) {
  return TMessageBytes::Framed(code, body);
}

// The handshake messages of plaintext handshake records (type code and body).
inline std::vector<std::pair<uint8_t, std::vector<uint8_t>>> HandshakeMessages(const std::vector<uint8_t>& records) {
  std::vector<uint8_t> stream;
  for (size_t p = 0; p + 5 <= records.size();) {
    const size_t len = static_cast<size_t>(records[p + 3] << 8 | records[p + 4]);
    if (records[p] == 22) stream.insert(stream.end(), records.begin() + p + 5, records.begin() + p + 5 + len);
    p += 5 + len;
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  for (size_t p = 0; p + 4 <= stream.size();) {
    const size_t len = static_cast<size_t>(stream[p + 1] << 16 | stream[p + 2] << 8 | stream[p + 3]);
    out.push_back({stream[p], std::vector<uint8_t>(stream.begin() + p + 4, stream.begin() + p + 4 + len)});
    p += 4 + len;
  }
  return out;
}

// The alert records of a byte stream: level and description pairs ({-1, -1} for a
// protected one).
inline std::vector<std::pair<int, int>> Alerts(const std::vector<uint8_t>& records) {
  std::vector<std::pair<int, int>> out;
  for (size_t p = 0; p + 5 <= records.size();) {
    const size_t len = static_cast<size_t>(records[p + 3] << 8 | records[p + 4]);
    if (records[p] == 21) {
      if (len == 2)
        out.push_back({records[p + 5], records[p + 6]});
      else
        out.push_back({-1, -1});  // protected
    }
    p += 5 + len;
  }
  return out;
}

// The parts of a ClientHello body.
struct TClientHelloParts {
  uint8_t Major = 0, Minor = 0;
  std::vector<uint8_t> Random, SessionId;
  std::vector<uint16_t> Suites;
  std::vector<uint8_t> Compression;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Extensions;
  const std::vector<uint8_t>* Find(uint16_t type) const {
    for (const auto& e : Extensions)
      if (e.first == type) return &e.second;
    return nullptr;
  }
};

inline TClientHelloParts ParseClientHello(const std::vector<uint8_t>& b) {
  TClientHelloParts r;
  size_t p = 0;
  auto u8 = [&] { return b.at(p++); };
  auto u16 = [&] {
    uint16_t v = static_cast<uint16_t>(b.at(p) << 8 | b.at(p + 1));
    p += 2;
    return v;
  };
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
    p += n;
    return v;
  };
  r.Major = u8();
  r.Minor = u8();
  r.Random = bytes(32);
  r.SessionId = bytes(u8());
  const size_t suites = u16();
  for (size_t i = 0; i < suites / 2; ++i) r.Suites.push_back(u16());
  r.Compression = bytes(u8());
  if (p < b.size()) {
    const size_t length = u16();
    const size_t end = p + length;
    while (p < end) {
      const uint16_t type = u16();
      r.Extensions.push_back({type, bytes(u16())});
    }
  }
  return r;
}

}  // namespace lorimand::hstest
