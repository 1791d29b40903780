// The TLS 1.3 schedule on real handshakes: two conversations with `openssl s_server`
// recorded by data/record_openssl_tls13.py (one direct, one through a HelloRetryRequest).
// From the recorded messages and the client's fixed x25519 key, the derived handshake and
// application secrets must equal those of openssl's key log, the server's encrypted flight
// must decrypt with the derived keys, its CertificateVerify must verify with the server's
// certificate and its Finished must check.

#include <gtest/gtest.h>

#include <map>

#include "Crypto/ScBridge.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Hex;
using tlstest::ToHex;

struct TFlights {
  std::map<std::string, std::vector<uint8_t>> Values;
  std::map<std::string, std::vector<uint8_t>> Secrets;  // "<case> <LABEL>"
};

const TFlights& Flights() {
  static const TFlights f = [] {
    TFlights out;
    for (const auto& row : tlstest::LoadVectors("openssl_tls13_flights.txt")) {
      if (row[0] == "secret") out.Secrets[row[1] + " " + row[2]] = Hex(row[3]);
      else out.Values[row[0]] = Hex(row[1]);
    }
    return out;
  }();
  return f;
}

struct TRecord {
  uint8_t Type;
  std::vector<uint8_t> Header;
  std::vector<uint8_t> Payload;
};

std::vector<TRecord> SplitRecords(const std::vector<uint8_t>& data) {
  std::vector<TRecord> out;
  size_t pos = 0;
  while (pos + 5 <= data.size()) {
    const size_t n = static_cast<size_t>(data[pos + 3]) << 8 | data[pos + 4];
    if (pos + 5 + n > data.size()) break;
    out.push_back({data[pos], {data.begin() + pos, data.begin() + pos + 5},
                   {data.begin() + pos + 5, data.begin() + pos + 5 + n}});
    pos += 5 + n;
  }
  return out;
}

// Handshake messages (header included) of a byte stream.
std::vector<std::vector<uint8_t>> SplitMessages(const std::vector<uint8_t>& data) {
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0;
  while (pos + 4 <= data.size()) {
    const size_t n = static_cast<size_t>(data[pos + 1]) << 16 | static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3];
    if (pos + 4 + n > data.size()) break;
    out.emplace_back(data.begin() + pos, data.begin() + pos + 4 + n);
    pos += 4 + n;
  }
  EXPECT_EQ(pos, data.size());
  return out;
}

// The extensions of a ServerHello (or HelloRetryRequest), read as the client reads them.
void ReadServerHelloExtensions(const std::vector<uint8_t>& msg, TTLSHelloExtensions& into) {
  THandshakeMessage m = THandshakeMessage::CreateFromBuffer(msg, 0);
  m.Skip(2 + 32);
  m.Skip(m.ReadUInt8());
  EXPECT_EQ(m.ReadUInt16(), 0x1301);
  m.ReadUInt8();
  into.ReadExtensions(m, false);
}

// Decrypts one protected record with the key set's nonce base and sequence number.
std::vector<uint8_t> Unprotect(const TTls13TrafficKeys& keys, uint64_t seq, const TRecord& rec) {
  std::vector<uint8_t> nonce = keys.IV;
  for (int i = 0; i < 8; ++i) nonce[nonce.size() - 1 - static_cast<size_t>(i)] ^= static_cast<uint8_t>(seq >> (8 * i));
  TCipher_Rijndael aes;
  aes.SetMode(cmGCM);
  aes.SetKey(keys.Key);
  aes.SetIV(nonce);
  aes.SetAssociatedData(rec.Header);
  EXPECT_GT(rec.Payload.size(), 16u);
  std::vector<uint8_t> text(rec.Payload.begin(), rec.Payload.end() - 16);
  aes.SetTag(std::vector<uint8_t>(rec.Payload.end() - 16, rec.Payload.end()));
  aes.Decrypt(text);
  while (!text.empty() && text.back() == 0) text.pop_back();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), 22) << "inner content type handshake";
  text.pop_back();
  return text;
}

void Append(std::vector<uint8_t>& transcript, const std::vector<uint8_t>& msg) {
  transcript.insert(transcript.end(), msg.begin(), msg.end());
}

void RunCase(const std::string& name, bool retry) {
  const TFlights& f = Flights();
  auto value = [&](const std::string& key) { return f.Values.at(name + "_" + key); };
  auto secret = [&](const std::string& label) { return ToHex(f.Secrets.at(name + " " + label)); };

  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256, false);
  TTLSHelloExtensions sent;
  sent.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  sent.Add(std::make_unique<TTLSKeyShareExtension>());
  sent.Add(std::make_unique<TTLSServerNameExtension>());
  sent.Add(std::make_unique<TTLSSupportedGroupsExtension>());
  std::vector<uint8_t> transcript = value("client_hello1");

  if (retry) {
    // HelloRetryRequest: the transcript restarts with the synthetic message_hash.
    auto first = SplitRecords(value("server_records1"));
    ASSERT_GE(first.size(), 1u);
    auto hrr = SplitMessages(first[0].Payload);
    ASSERT_EQ(hrr.size(), 1u);
    TTLSHelloExtensions received;
    ReadServerHelloExtensions(hrr[0], received);
    auto* ks = received.Find<TTLSKeyShareExtension>();
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->GetGroup(0), kex_x25519);
    EXPECT_EQ(ks->GetPeerKey(0), nullptr);
    EXPECT_TRUE(TTLSServerExtensionsChecker::CheckServerHello(sent, received, spTls12, true).Tls13);
    p.ClientHello1Hash = p.Hash(transcript);
    transcript = p.MessageHash(p.ClientHello1Hash);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(transcript.begin(), transcript.begin() + 4)), "fe000020");
    Append(transcript, hrr[0]);
    Append(transcript, value("client_hello2"));
  }

  auto records = SplitRecords(value("server_records"));
  ASSERT_GE(records.size(), 3u);
  ASSERT_EQ(records[0].Type, 22);
  auto serverHello = SplitMessages(records[0].Payload);
  ASSERT_EQ(serverHello.size(), 1u);
  TTLSHelloExtensions received;
  ReadServerHelloExtensions(serverHello[0], received);
  EXPECT_TRUE(TTLSServerExtensionsChecker::CheckServerHello(sent, received, spTls12, false).Tls13);
  Append(transcript, serverHello[0]);

  // The (EC)DHE secret from the client's fixed key and the server's share.
  auto* share = received.Find<TTLSKeyShareExtension>();
  ASSERT_NE(share, nullptr);
  ASSERT_NE(share->GetPeerKey(0), nullptr);
  std::array<uint8_t, 32> priv{}, peer{};
  auto pv = value("client_private");
  std::copy(pv.begin(), pv.end(), priv.begin());
  auto pk = share->GetPeerKey(0)->EncodedPublicPoint();
  std::copy(pk.begin(), pk.end(), peer.begin());
  auto shared = X25519(priv, peer);

  p.InitEarlySecret({});
  p.SetSharedSecret(std::vector<uint8_t>(shared.begin(), shared.end()), p.Hash(transcript));
  EXPECT_EQ(ToHex(p.ServerHandshakeTrafficSecret), secret("SERVER_HANDSHAKE_TRAFFIC_SECRET"));
  EXPECT_EQ(ToHex(p.ClientHandshakeTrafficSecret), secret("CLIENT_HANDSHAKE_TRAFFIC_SECRET"));

  // The encrypted flight: EncryptedExtensions, Certificate, CertificateVerify, Finished.
  const TTls13TrafficKeys keys = p.TrafficKeys(p.ServerHandshakeTrafficSecret);
  std::vector<uint8_t> plain;
  uint64_t seq = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].Type == 20) continue;  // change_cipher_spec for middleboxes
    ASSERT_EQ(records[i].Type, 23);
    auto part = Unprotect(keys, seq++, records[i]);
    plain.insert(plain.end(), part.begin(), part.end());
  }
  auto flight = SplitMessages(plain);
  ASSERT_EQ(flight.size(), 4u);
  EXPECT_EQ(flight[0][0], 8);
  EXPECT_EQ(flight[1][0], 11);
  EXPECT_EQ(flight[2][0], 15);
  EXPECT_EQ(flight[3][0], 20);

  // EncryptedExtensions behind the ServerHello's, checked again.
  THandshakeMessage ee = THandshakeMessage::CreateFromBuffer(flight[0], 0);
  received.ReadExtensions(ee, false);
  TTLSServerExtensionsChecker::CheckEncryptedExtensions(sent, received);
  Append(transcript, flight[0]);

  // Certificate: empty request context, one entry.
  THandshakeMessage cm = THandshakeMessage::CreateFromBuffer(flight[1], 0);
  EXPECT_EQ(cm.ReadUInt8(), 0);
  cm.ReadUInt24();
  auto der = cm.ReadBytes(static_cast<int32_t>(cm.ReadUInt24()));
  TScCertificate cert;
  cert.SetRawData(der);
  Append(transcript, flight[1]);

  THandshakeMessage cv = THandshakeMessage::CreateFromBuffer(flight[2], 0);
  EXPECT_EQ(p.ReadCertificateVerify(cv, &cert, p.Hash(transcript)), ssRSA_PSS_RSAE_SHA256);
  // The same signature over another transcript does not verify.
  THandshakeMessage cv2 = THandshakeMessage::CreateFromBuffer(flight[2], 0);
  EXPECT_THROW(p.ReadCertificateVerify(cv2, &cert, p.Hash(flight[0])), EScError);
  Append(transcript, flight[2]);

  auto finished = std::vector<uint8_t>(flight[3].begin() + 4, flight[3].end());
  p.VerifyFinished(finished, p.Hash(transcript));
  auto wrong = finished;
  wrong[0] ^= 1;
  try {
    p.VerifyFinished(wrong, p.Hash(transcript));
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seHashVerificationNotCorrespond);
  }
  Append(transcript, flight[3]);

  p.DeriveApplicationSecrets(p.Hash(transcript));
  EXPECT_EQ(ToHex(p.ServerApplicationTrafficSecret), secret("SERVER_TRAFFIC_SECRET_0"));
  EXPECT_EQ(ToHex(p.DeriveSecret(p.MasterSecret, "exp master", p.Hash(transcript))), secret("EXPORTER_SECRET"));
}

TEST(Tls13Flights, DirectHandshakeWithOpenssl) { RunCase("direct", false); }

TEST(Tls13Flights, HelloRetryRequestWithOpenssl) { RunCase("retry", true); }

}  // namespace
}  // namespace lorimand
