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

// Holds the recorded conversations for both cases. Values is keyed by case and item joined with an
// underscore, such as "direct_client_hello1", while Secrets joins the two with a space, such as
// "retry EXPORTER_SECRET".
struct TFlights {
  std::map<std::string, std::vector<uint8_t>> Values;
  std::map<std::string, std::vector<uint8_t>> Secrets;  // "<case> <LABEL>"
};

// The vector file is parsed on the first call and kept in a function-local static, so later cases
// reuse the same maps and the returned reference stays valid for the rest of the run.
const TFlights& Flights() {
  static const TFlights f = [] {
    TFlights out;
    for (const auto& row : tlstest::LoadVectors("openssl_tls13_flights.txt")) {
      // A row starting with "secret" has four columns: the word, the case, the key log label and
      // the hex value. Other rows are a name followed by its hex value.
      if (row[0] == "secret") out.Secrets[row[1] + " " + row[2]] = Hex(row[3]);
      else out.Values[row[0]] = Hex(row[1]);
    }
    return out;
  }();
  return f;
}

// One TLS record. The five header bytes are kept next to the payload because TLS 1.3 authenticates
// them as associated data, so Unprotect needs them exactly as they were sent.
struct TRecord {
  uint8_t Type;
  std::vector<uint8_t> Header;
  std::vector<uint8_t> Payload;
};

// Walks the stream record by record: one type byte, two version bytes, a big-endian 16-bit length,
// then the payload. Length bytes 01 02 mean 258 payload bytes, so the next record starts 263 bytes
// further on. A record cut off at the end is left out without an error, so callers check the
// number of records they get.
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
    // The length is 24 bits, big-endian, and leaves out the 4-byte header: 00 01 02 means 258 body
    // bytes and a message of 262 bytes in total.
    const size_t n = static_cast<size_t>(data[pos + 1]) << 16 | static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3];
    if (pos + 4 + n > data.size()) break;
    out.emplace_back(data.begin() + pos, data.begin() + pos + 4 + n);
    pos += 4 + n;
  }
  // Unlike SplitRecords, leftover bytes count as a failure here: a truncated last message stops
  // the loop early and leaves pos short of the end.
  EXPECT_EQ(pos, data.size());
  return out;
}

// The extensions of a ServerHello (or HelloRetryRequest), read as the client reads them.
void ReadServerHelloExtensions(const std::vector<uint8_t>& msg, TTLSHelloExtensions& into) {
  THandshakeMessage m = THandshakeMessage::CreateFromBuffer(msg, 0);
  // Skips the legacy version (2 bytes) and the server random (32 bytes). The next line skips the
  // session id by its own length byte, which brings the reader to the cipher suite.
  m.Skip(2 + 32);
  m.Skip(m.ReadUInt8());
  // 0x1301 is TLS_AES_128_GCM_SHA256, the suite RunCase sets its protocol object up with. Another
  // suite in the recording would make the derived secrets and keys differ.
  EXPECT_EQ(m.ReadUInt16(), 0x1301);
  // The legacy compression method byte has to be consumed, since ReadExtensions expects to start
  // at the length of the extensions block.
  m.ReadUInt8();
  into.ReadExtensions(m, false);
}

// Decrypts one protected record with the key set's nonce base and sequence number.
std::vector<uint8_t> Unprotect(const TTls13TrafficKeys& keys, uint64_t seq, const TRecord& rec) {
  std::vector<uint8_t> nonce = keys.IV;
  // The sequence number is XORed big-endian into the last eight bytes of the IV. For seq 258
  // (0x0102) the last byte is XORed with 02 and the one before it with 01; for seq 0 the nonce
  // equals the IV.
  for (int i = 0; i < 8; ++i) nonce[nonce.size() - 1 - static_cast<size_t>(i)] ^= static_cast<uint8_t>(seq >> (8 * i));
  TCipher_Rijndael aes;
  aes.SetMode(cmGCM);
  aes.SetKey(keys.Key);
  aes.SetIV(nonce);
  aes.SetAssociatedData(rec.Header);
  // The payload holds the ciphertext followed by a 16-byte GCM tag, and the ciphertext has at
  // least the inner content type byte, so a valid payload is longer than 16 bytes.
  EXPECT_GT(rec.Payload.size(), 16u);
  std::vector<uint8_t> text(rec.Payload.begin(), rec.Payload.end() - 16);
  aes.SetTag(std::vector<uint8_t>(rec.Payload.end() - 16, rec.Payload.end()));
  aes.Decrypt(text);
  while (!text.empty() && text.back() == 0) text.pop_back();
  // The plaintext is content, then one content type byte, then optional zero padding. With the
  // zeros stripped, the last byte left is the type: text ending in 16 00 00 gives 0x16, which is
  // 22. It is removed too, so that the caller gets handshake bytes alone.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), 22) << "inner content type handshake";
  text.pop_back();
  return text;
}

// The transcript is the plain concatenation of handshake messages with their 4-byte headers but
// without record headers, so callers pass whole messages from SplitMessages.
void Append(std::vector<uint8_t>& transcript, const std::vector<uint8_t>& msg) {
  transcript.insert(transcript.end(), msg.begin(), msg.end());
}

// A Certificate message whose context or lengths do not fit is refused with decode_error.
void CheckBrokenCertificateLists(const TTls13HandshakeProtocol& p, const std::vector<uint8_t>& good) {
  // Returns a changed copy of the good message and rewrites the 24-bit length in its header to
  // match the new size. The header therefore stays consistent, and the refusal has to come from
  // the field that was patched.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes, bool insert) {
    auto m = good;
    if (insert) m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    else std::copy(bytes.begin(), bytes.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
    const size_t n = m.size() - 4;
    m[1] = static_cast<uint8_t>(n >> 16);
    m[2] = static_cast<uint8_t>(n >> 8);
    m[3] = static_cast<uint8_t>(n);
    return m;
  };
  // Byte 4 is the length of the request context, zero in the recorded message, so the list length
  // sits in bytes 5 to 7 and the first entry's certificate length starts at byte 8. The offsets in
  // the cases rest on this layout.
  const size_t listLen = static_cast<size_t>(good[5]) << 16 | static_cast<size_t>(good[6]) << 8 | good[7];
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"context in the main handshake", patched(4, {0x01, 0x00}, false)},
      {"list beyond message", patched(5, {static_cast<uint8_t>((listLen + 1) >> 16),
                                          static_cast<uint8_t>((listLen + 1) >> 8),
                                          static_cast<uint8_t>(listLen + 1)}, false)},
      {"entry beyond list", patched(8, {0xFF, 0xFF, 0xFF}, false)},
      {"entry without extensions length", [&] {
         // Cuts the two bytes of the extensions length off the end of the entry. The list length
         // is lowered by 2 to match, so the list still fills the message exactly and just the
         // entry itself is too short.
         auto m = patched(5, {static_cast<uint8_t>((listLen - 2) >> 16), static_cast<uint8_t>((listLen - 2) >> 8),
                              static_cast<uint8_t>(listLen - 2)}, false);
         m.resize(m.size() - 2);
         // patched() wrote the header length for the size before the cut, so it has to be computed
         // again after the resize.
         const size_t n = m.size() - 4;
         m[1] = static_cast<uint8_t>(n >> 16);
         m[2] = static_cast<uint8_t>(n >> 8);
         m[3] = static_cast<uint8_t>(n);
         return m;
       }()},
  };
  for (const auto& [name, msg] : cases) {
    SCOPED_TRACE(name);
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(msg, 0);
    std::vector<std::unique_ptr<TScCertificate>> list;
    // Starts at -1, which is no alert code, so a refusal that throws without reporting an alert
    // fails the comparison below.
    int alert = -1;
    try {
      p.ReadCertificateList(m, list, [&alert](uint8_t a) { alert = a; });
      ADD_FAILURE() << "accepted";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidMessage) << e.what();
      EXPECT_EQ(alert, TLSAlertDecodeError);
    }
  }
}

// Replays one recorded handshake as the client. The transcript grows message by message, and each
// secret, signature or Finished is checked with the hash of the transcript at that exact point.
// Moving an Append across one of these checks changes the hash and breaks the comparison with the
// recorded values.
void RunCase(const std::string& name, bool retry) {
  const TFlights& f = Flights();
  // Both lookups use at(), so an item absent from the vector file throws instead of yielding an
  // empty value that might be compared or parsed.
  auto value = [&](const std::string& key) { return f.Values.at(name + "_" + key); };
  auto secret = [&](const std::string& label) { return ToHex(f.Secrets.at(name + " " + label)); };

  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256, false);
  // Lists the extension types the client is taken to have offered. The checker judges the server's
  // extensions against this set, so it has to cover what the recorded server answers with.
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
    // In a HelloRetryRequest the key share names the group the server wants and carries no key,
    // hence the group is set while the peer key is null.
    EXPECT_EQ(ks->GetGroup(0), kex_x25519);
    EXPECT_EQ(ks->GetPeerKey(0), nullptr);
    EXPECT_TRUE(TTLSServerExtensionsChecker::CheckServerHello(sent, received, spTls12, true).Tls13);
    // The hash of the first ClientHello has to be taken before the next line replaces the
    // transcript with the synthetic message built from it.
    p.ClientHello1Hash = p.Hash(transcript);
    transcript = p.MessageHash(p.ClientHello1Hash);
    // The synthetic message has handshake type 254 (fe) and a 24-bit length of 32 (000020), the
    // size of a SHA-256 hash.
    EXPECT_EQ(ToHex(std::vector<uint8_t>(transcript.begin(), transcript.begin() + 4)), "fe000020");
    // The order after the synthetic message is fixed: first the HelloRetryRequest, then the second
    // ClientHello. The ServerHello is appended further down, as in the direct case.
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

  // No pre-shared key is used, so the early secret comes from empty input. It has to exist before
  // SetSharedSecret, because the handshake secret is derived from it.
  p.InitEarlySecret({});
  // At this point the transcript ends with the ServerHello, which is what the handshake traffic
  // secrets are bound to.
  p.SetSharedSecret(std::vector<uint8_t>(shared.begin(), shared.end()), p.Hash(transcript));
  EXPECT_EQ(ToHex(p.ServerHandshakeTrafficSecret), secret("SERVER_HANDSHAKE_TRAFFIC_SECRET"));
  EXPECT_EQ(ToHex(p.ClientHandshakeTrafficSecret), secret("CLIENT_HANDSHAKE_TRAFFIC_SECRET"));

  // The encrypted flight: EncryptedExtensions, Certificate, CertificateVerify, Finished.
  const TTls13TrafficKeys keys = p.TrafficKeys(p.ServerHandshakeTrafficSecret);
  std::vector<uint8_t> plain;
  // Counts protected records from 0 for this key. The change_cipher_spec record is skipped without
  // raising it, since counting that record would give the following ones a wrong nonce.
  uint64_t seq = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].Type == 20) continue;  // change_cipher_spec for middleboxes
    ASSERT_EQ(records[i].Type, 23);
    auto part = Unprotect(keys, seq++, records[i]);
    // Decrypted pieces are joined before they are split into messages, because record and message
    // boundaries are independent: one record may hold several messages, and one message may span
    // records.
    plain.insert(plain.end(), part.begin(), part.end());
  }
  auto flight = SplitMessages(plain);
  ASSERT_EQ(flight.size(), 4u);
  EXPECT_EQ(flight[0][0], 8);
  EXPECT_EQ(flight[1][0], 11);
  EXPECT_EQ(flight[2][0], 15);
  EXPECT_EQ(flight[3][0], 20);

  // EncryptedExtensions, checked on their own.
  THandshakeMessage ee = THandshakeMessage::CreateFromBuffer(flight[0], 0);
  TTLSHelloExtensions encrypted;
  encrypted.ReadExtensions(ee, false);
  TTLSServerExtensionsChecker::CheckEncryptedExtensions(sent, encrypted);
  Append(transcript, flight[0]);

  // Certificate: empty request context, one entry; written back the same way.
  THandshakeMessage cm = THandshakeMessage::CreateFromBuffer(flight[1], 0);
  std::vector<std::unique_ptr<TScCertificate>> certs;
  p.ReadCertificateList(cm, certs);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(cm.RestCount(), 0);
  THandshakeMessage back;
  back.Init(6);
  p.WriteCertificateList(back, {certs[0].get()});
  back.WriteHeader();
  // Compares the whole message including its header, so a difference in the context, the lengths
  // or the entry's extensions shows up as well as one in the certificate bytes.
  EXPECT_EQ(ToHex(std::vector<uint8_t>(back.Message().begin(), back.Message().end())), ToHex(flight[1]));
  CheckBrokenCertificateLists(p, flight[1]);
  const TScCertificate& cert = *certs[0];
  Append(transcript, flight[1]);

  THandshakeMessage cv = THandshakeMessage::CreateFromBuffer(flight[2], 0);
  // The signature covers the transcript up to and including Certificate. The CertificateVerify
  // message itself is therefore appended after this check.
  EXPECT_EQ(p.ReadCertificateVerify(cv, &cert, p.Hash(transcript)), ssRSA_PSS_RSAE_SHA256);
  // The same signature over another transcript does not verify.
  THandshakeMessage cv2 = THandshakeMessage::CreateFromBuffer(flight[2], 0);
  EXPECT_THROW(p.ReadCertificateVerify(cv2, &cert, p.Hash(flight[0])), EScError);
  Append(transcript, flight[2]);

  // Drops the 4-byte handshake header, because VerifyFinished takes the bare verify data.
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

  // The application and exporter secrets are bound to the transcript through the server's
  // Finished, which is why that message was appended just before. The client's Finished is not
  // part of it.
  p.DeriveApplicationSecrets(p.Hash(transcript));
  EXPECT_EQ(ToHex(p.ServerApplicationTrafficSecret), secret("SERVER_TRAFFIC_SECRET_0"));
  EXPECT_EQ(ToHex(p.DeriveSecret(p.MasterSecret, "exp master", p.Hash(transcript))), secret("EXPORTER_SECRET"));
}

// RFC 8446 4.6.1: a server may send any number of tickets, each up to 64 KiB, for as
// long as the connection lasts. A session keeps the first ones it is given (resumption
// offers the first) and no more than MaxSessionTickets; every later ticket is still
// read and checked.
TEST(Tls13Messages, ASessionKeepsOnlyItsFirstTickets) {
  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256, false);
  p.ResumptionMasterSecret = std::vector<uint8_t>(32, 0x5A);
  TScSSLSessionInfo session;
  // Builds a whole NewSessionTicket: lifetime 600, age add, a one-byte nonce, a ticket of three
  // tag bytes and an empty extensions block. The body is 17 bytes, or 18 when invalid, so the low
  // length byte of the header is enough.
  auto ticketMessage = [](uint8_t tag, bool valid) {
    std::vector<uint8_t> body = Hex("00000258" "01020304" "01" "00" "0003");
    body.insert(body.end(), {tag, tag, tag});
    body.insert(body.end(), {0, 0});
    if (!valid) body.push_back(0);  // a byte after the extensions
    std::vector<uint8_t> msg = {4, 0, 0, static_cast<uint8_t>(body.size())};
    msg.insert(msg.end(), body.begin(), body.end());
    return msg;
  };
  for (int i = 0; i < 3 * MaxSessionTickets; ++i) {
    const std::vector<uint8_t> msg = ticketMessage(static_cast<uint8_t>(i), true);
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(msg, 0);
    p.ReadNewSessionTicket(m, session, 1700000000u);
  }
  ASSERT_EQ(session.Tickets.Count(), MaxSessionTickets);
  // Ticket i consists of three bytes of value i, so this shows that the kept tickets are the first
  // ones in order of arrival and that none was replaced by a later one.
  for (int i = 0; i < MaxSessionTickets; ++i)
    EXPECT_EQ(session.Tickets.Tickets(i).Ticket, std::vector<uint8_t>(3, static_cast<uint8_t>(i)));
  // The list is already full here, so the exception shows that a ticket which would not be stored
  // is still parsed to its end.
  const std::vector<uint8_t> bad = ticketMessage(0xEE, false);
  THandshakeMessage m = THandshakeMessage::CreateFromBuffer(bad, 0);
  EXPECT_THROW(p.ReadNewSessionTicket(m, session), EScError);
  EXPECT_EQ(session.MasterSecret, p.ResumptionMasterSecret);
}

TEST(Tls13Messages, NewSessionTicketAndCertificateRequest) {
  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256, false);
  p.ResumptionMasterSecret = std::vector<uint8_t>(32, 0x5A);
  TScSSLSessionInfo session;
  // Reads as lifetime 0x258 (600), age add 01020304, a 2-byte nonce 0000, a 3-byte ticket aabbcc,
  // and 8 bytes of extensions: type 002a (early_data), length 4, value 0x4000.
  auto body = Hex("00000258" "01020304" "02" "0000" "0003" "aabbcc" "0008" "002a0004" "00004000");
  std::vector<uint8_t> msg = {4, 0, 0, static_cast<uint8_t>(body.size())};
  msg.insert(msg.end(), body.begin(), body.end());
  THandshakeMessage m = THandshakeMessage::CreateFromBuffer(msg, 0);
  p.ReadNewSessionTicket(m, session, 1700000000u);
  ASSERT_EQ(session.Tickets.Count(), 1);
  auto* t = dynamic_cast<TScNewSessionTicketExt*>(&session.Tickets.Tickets(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Lifetime, 600u);
  EXPECT_EQ(t->AgeAdd, 0x01020304u);
  EXPECT_EQ(ToHex(t->Nonce), "0000");
  EXPECT_EQ(ToHex(t->Ticket), "aabbcc");
  EXPECT_EQ(t->ReceiveTime, 1700000000u);
  ASSERT_NE(t->Extensions->Find<TTLSEarlyDataExtension>(), nullptr);
  EXPECT_EQ(t->Extensions->Find<TTLSEarlyDataExtension>()->MaxEarlyDataSize, 0x4000u);
  EXPECT_EQ(session.MasterSecret, p.ResumptionMasterSecret);

  THandshakeMessage w;
  w.Init(3);
  p.WriteNewSessionTicket(w, *t);
  // The written body ends in 0000, an empty extensions block: the early_data extension that was
  // read with the ticket is not written back.
  EXPECT_EQ(ToHex(std::vector<uint8_t>(w.Body().begin(), w.Body().end())), "000002580102030402000000" "03aabbcc0000");

  // An empty ticket, a nonce or ticket longer than the message, a byte after the extensions.
  for (const char* bad : {"00000258010203040200000000" "0000", "0000025801020304050000" "0003aabbcc0000",
                          "000002580102030402000000ffaabbcc0000", "000002580102030402000000" "03aabbcc0000" "00"}) {
    // In the second input the nonce length 5 swallows the ticket's length field and its first
    // byte, so bbcc is taken as the ticket length with just two bytes left. In the third the
    // ticket length is 00ff, 255, with five bytes left.
    SCOPED_TRACE(bad);
    auto b = Hex(bad);
    std::vector<uint8_t> mm = {4, 0, 0, static_cast<uint8_t>(b.size())};
    mm.insert(mm.end(), b.begin(), b.end());
    THandshakeMessage r = THandshakeMessage::CreateFromBuffer(mm, 0);
    EXPECT_THROW(p.ReadNewSessionTicket(r, session), EScError);
  }
  EXPECT_EQ(session.Tickets.Count(), 1);

  // Holds a 4-byte context, then 8 bytes of extensions: signature_algorithms (000d) with a 2-byte
  // list naming the scheme 0804.
  auto req = Hex("04" "01020304" "0008" "000d0004" "00020804");
  std::vector<uint8_t> rm = {13, 0, 0, static_cast<uint8_t>(req.size())};
  rm.insert(rm.end(), req.begin(), req.end());
  THandshakeMessage r = THandshakeMessage::CreateFromBuffer(rm, 0);
  // A non-empty context belongs to authentication after the handshake, so the request is read with
  // the last argument set to true. The empty-context request at the end of
  // CertificateRequestExtensions leaves that argument out.
  p.ReadCertificateRequest(r, {}, true);
  EXPECT_EQ(ToHex(p.ReceivedRequestContext), "01020304");
}

// RFC 8446 4.6.1 and 4.2: a NewSessionTicket may carry early_data and extensions unknown
// here; a known extension of another message is an illegal_parameter, and no ticket is
// kept then.
TEST(Tls13Messages, NewSessionTicketExtensions) {
  const struct {
    const char* Name;
    const char* Extensions;  // the extensions block's content
    TScErrorCode Code;       // seSuccess: read
    int Alert;               // wire code, -1: none
  } cases[] = {
      {"none", "", seSuccess, -1},
      {"early_data", "002a000400004000", seSuccess, -1},
      {"an unknown one", "12340002abcd", seSuccess, -1},
      {"a GREASE one with content (RFC 8701 3)", "7a7a0002abcd", seSuccess, -1},
      {"server_name", "00000000", seWrongExtensionData, 47},
      {"supported_versions", "002b00020304", seWrongExtensionData, 47},
      {"early_data twice", "002a000400004000" "002a000400004000", seExtensionClassDuplicated, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own protocol object and session, so the ticket count at the end is 0 or 1
    // for that case alone.
    TTls13HandshakeProtocol p(caAES_128_GCM_SHA256, false);
    p.ResumptionMasterSecret = std::vector<uint8_t>(32, 0x5A);
    TScSSLSessionInfo session;
    const std::vector<uint8_t> extensions = Hex(c.Extensions);
    std::vector<uint8_t> body = Hex("00000258" "01020304" "02" "0000" "0003" "aabbcc");
    // The table leaves out the length of the extensions block, so it is written here as two
    // big-endian bytes: the 8 bytes of early_data give 00 08.
    body.push_back(static_cast<uint8_t>(extensions.size() >> 8));
    body.push_back(static_cast<uint8_t>(extensions.size()));
    body.insert(body.end(), extensions.begin(), extensions.end());
    std::vector<uint8_t> message = {4, 0, 0, static_cast<uint8_t>(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(message, 0);
    int alert = -1;
    TScErrorCode code = seSuccess;
    std::string what;
    try {
      p.ReadNewSessionTicket(m, session, 1700000000u, [&](uint8_t a) { alert = a; });
    } catch (const EScError& e) {
      code = e.ErrorCode();
      what = e.what();
    }
    EXPECT_EQ(code, c.Code) << what;
    EXPECT_EQ(alert, c.Alert);
    EXPECT_EQ(session.Tickets.Count(), c.Code == seSuccess ? 1 : 0);
  }
}

// RFC 8446 4.3.2 and 4.2: a CertificateRequest must carry signature_algorithms
// (missing_extension), may carry the other extensions defined for it and unknown ones
// (ignored), and no known extension of another message (illegal_parameter); nothing may
// follow the extensions. A refused request leaves the kept context as it was.
TEST(Tls13Messages, CertificateRequestExtensions) {
  const struct {
    const char* Name;
    const char* Extensions;  // the extensions block's content
    TScErrorCode Code;       // seSuccess: read
    int Alert;               // wire code, -1: none
  } cases[] = {
      {"signature_algorithms", "000d000400020804", seSuccess, -1},
      {"and signature_algorithms_cert", "000d000400020804" "0032000400020403", seSuccess, -1},
      {"and certificate_authorities (unknown here)", "000d000400020804" "002f0000", seSuccess, -1},
      {"and GREASE with content (RFC 8701 3)", "000d000400020804" "1a1a0003abcdef", seSuccess, -1},
      {"none", "", seMissingExtension, 109},
      // RFC 8446 4.2.3: supported_signature_algorithms<2..2^16-2>; the decode_error goes
      // out where the message is handled.
      {"an empty signature_algorithms", "000d00020000", seInvalidMessage, -1},
      {"an odd-length signature_algorithms", "000d00050003080401", seInvalidMessage, -1},
      {"only status_request", "00050000", seMissingExtension, 109},
      {"and key_share", "000d000400020804" "00330024001d0020" "0900000000000000000000000000000000000000000000000000000000000000",
       seWrongExtensionData, 47},
      {"and server_name", "000d000400020804" "00000000", seWrongExtensionData, 47},
      {"and post_handshake_auth", "000d000400020804" "00310000", seWrongExtensionData, 47},
      {"signature_algorithms twice", "000d000400020804" "000d000400020804", seExtensionClassDuplicated, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTls13HandshakeProtocol p(caAES_128_GCM_SHA256);
    // A marker value that differs from the context in the message. After a refusal it must still
    // be there, which shows that the context is stored once the request has been accepted and not
    // while it is being read.
    p.ReceivedRequestContext = {9};
    const std::vector<uint8_t> extensions = Hex(c.Extensions);
    std::vector<uint8_t> body = Hex("0401020304");
    body.push_back(static_cast<uint8_t>(extensions.size() >> 8));
    body.push_back(static_cast<uint8_t>(extensions.size()));
    body.insert(body.end(), extensions.begin(), extensions.end());
    std::vector<uint8_t> message = {13, 0, 0, static_cast<uint8_t>(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(message, 0);
    int alert = -1;
    TScErrorCode code = seSuccess;
    try {
      p.ReadCertificateRequest(m, [&](uint8_t a) { alert = a; }, true);
    } catch (const EScError& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(alert, c.Alert);
    EXPECT_EQ(ToHex(p.ReceivedRequestContext), c.Code == seSuccess ? "01020304" : "09");
  }
  // A byte after the extensions.
  TTls13HandshakeProtocol p(caAES_128_GCM_SHA256);
  // The context is empty and the extensions block is one the table above accepts, so the trailing
  // 00 is the sole reason for the refusal.
  auto body = Hex("00" "0008" "000d000400020804" "00");
  std::vector<uint8_t> message = {13, 0, 0, static_cast<uint8_t>(body.size())};
  message.insert(message.end(), body.begin(), body.end());
  THandshakeMessage m = THandshakeMessage::CreateFromBuffer(message, 0);
  try {
    p.ReadCertificateRequest(m);
    ADD_FAILURE() << "read";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidMessage);
  }
}

// RFC 8446 4.4.4: each side's Finished of the handshake is keyed with its handshake
// traffic secret, which is then released; a later (post-handshake) Finished is keyed
// with the side's current traffic secret, the application one by then.
TEST(Tls13Messages, FinishedReleasesTheHandshakeSecrets) {
  TTls13HandshakeProtocol client(caAES_128_GCM_SHA256), server(caAES_128_GCM_SHA256, true);
  // The hashes are arbitrary but differ from each other, so a Finished computed over the wrong one
  // would not match.
  const std::vector<uint8_t> shared(32, 7), helloHash(32, 1), finishedHash(32, 2), laterHash(32, 3);
  for (TTls13HandshakeProtocol* p : {&client, &server}) {
    p->InitEarlySecret({});
    p->SetSharedSecret(shared, helloHash);
  }
  // Copied now because WriteFinished empties the member. The copy is needed later to recompute the
  // client's Finished and to show that the post-handshake one has another key.
  const std::vector<uint8_t> clientHs = client.ClientHandshakeTrafficSecret;
  const std::vector<uint8_t> serverFinished = server.WriteFinished(finishedHash);
  EXPECT_TRUE(server.ServerHandshakeTrafficSecret.empty());
  EXPECT_NO_THROW(client.VerifyFinished(serverFinished, finishedHash));
  EXPECT_TRUE(client.ServerHandshakeTrafficSecret.empty());
  const std::vector<uint8_t> clientFinished = client.WriteFinished(finishedHash);
  EXPECT_EQ(clientFinished, client.FinishedData(clientHs, finishedHash));
  EXPECT_TRUE(client.ClientHandshakeTrafficSecret.empty());
  EXPECT_NO_THROW(server.VerifyFinished(clientFinished, finishedHash));
  EXPECT_TRUE(server.ClientHandshakeTrafficSecret.empty());
  // The application secrets take over.
  for (TTls13HandshakeProtocol* p : {&client, &server}) {
    // Each side derives the same application secrets, and the test then installs them as the
    // current traffic secrets by hand. With the handshake secrets released, these current ones key
    // the next Finished.
    p->DeriveApplicationSecrets(finishedHash);
    p->ClientTrafficSecret = p->ClientApplicationTrafficSecret;
    p->ServerTrafficSecret = p->ServerApplicationTrafficSecret;
  }
  const std::vector<uint8_t> later = client.WriteFinished(laterHash);
  EXPECT_EQ(later, client.FinishedData(client.ClientApplicationTrafficSecret, laterHash));
  EXPECT_NE(later, client.FinishedData(clientHs, laterHash));
  // The server accepts the later Finished with its own copy of the client's application secret, so
  // writing and verifying switch keys in the same way.
  EXPECT_NO_THROW(server.VerifyFinished(later, laterHash));
}

TEST(Tls13Flights, DirectHandshakeWithOpenssl) { RunCase("direct", false); }

TEST(Tls13Flights, HelloRetryRequestWithOpenssl) { RunCase("retry", true); }

}  // namespace
}  // namespace lorimand
