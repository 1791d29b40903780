/*
 * Exercises the TLS code from single records up to a whole connection in memory: the record layer,
 * the handshake layer, the per-version protocol service and the secure controller. Most tests
 * build a TSide, give it keys from KeysFor, pass hand-built wire bytes to Feed, and then compare
 * the error code, the alert left in the output and the state that remains. Messages end up in a
 * handshake layer that records them and runs hooks, so a test decides when read keys change or the
 * handshake ends. TakeOutput and Received drain what they return, so the order of calls matters.
 * The controller tests use TControllerFixture instead, which drives Start, Read and Write over a
 * memory transport.
 */
#include "Tls/ScLayers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Tls/ScSSL3HandshakeLayer.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScVio.h"
#include "HandshakeTestUtil.h"
#include "TlsMemoryTransport.h"
#include "TlsTestUtil.h"

using namespace lorimand;
using namespace lorimand::tlstest;

namespace {

// A handshake layer whose decisions the test makes.
class TTestHandshakeLayer : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;

  // Sends the shortest hello these tests need, a body of just the two version bytes. State is
  // moved on here because this override replaces the whole step.
  void SendClientHello() override {
    OutMessage.Init(hkClientHello);
    OutMessage.WriteUInt16(0x0303);
    // The header carries the body's length, so it is written after the body: here 2 bytes, 6 with
    // the header.
    OutMessage.WriteHeader();
    SendMessage(OutMessage);
    State = hkClientHello;
  }
  // Counts the request and sends nothing; KeyUseLimit reads the count.
  void Renegotiate() override { ++Renegotiations; }
  // Records the message before any handler runs, so Seen counts a message even when its own
  // processing then throws. The body is copied, which lets a test compare it after Feed has
  // returned.
  void ProcessMessage(THandshakeMessage& Message) override {
    Seen.push_back({Message.Kind, Message.Stop - Message.Start});
    Bodies.emplace_back(Message.Body().begin(), Message.Body().end());
    // Key updates still go to the inherited handler, since the KeyUpdate tests need the real
    // change of keys. Other kinds are only recorded and passed to the hook.
    if (Message.Kind == hkKeyUpdate) ProcessKeyUpdate(Message);
    if (OnMessage) OnMessage(*this, Message);
  }
  // The hook for what follows a message. Tests use it to install read keys or to end the handshake
  // after a Finished, which must not happen while the message is still being handled.
  void MessageProcessed(uint8_t Kind) override {
    if (OnProcessed) OnProcessed(*this, Kind);
  }
  // Left empty so that a Certificate message with a Pattern body, which is no DER, can pass
  // through the handshake layer.
  void ProcessCertificate(THandshakeMessage& Message) override { (void)Message; }

  // Message kind and body length without the 4-byte header: a certificate message of 14 bytes
  // appears as {hkCertificate, 10}.
  std::vector<std::pair<uint8_t, int32_t>> Seen;
  std::vector<std::vector<uint8_t>> Bodies;
  // Both hooks may stay empty. OnMessage runs inside ProcessMessage and may throw, which is how
  // FinishedRoundTripPerVersion turns a failed verification into an error of Feed.
  std::function<void(TTestHandshakeLayer&, THandshakeMessage&)> OnMessage;
  std::function<void(TTestHandshakeLayer&, uint8_t)> OnProcessed;
  int Renegotiations = 0;
};

// Every layer built with this factory holds a TTestHandshakeLayer, which the static_cast in the
// two HS() helpers relies on.
THandshakeLayerClass TestLayerClass() {
  return [](TRecordLayer& r, TScSecurityOptions& o) { return std::make_unique<TTestHandshakeLayer>(r, o); };
}

// One end of a connection: a record layer with its own input and receive buffer.
struct TSide {
  // Enables exactly one protocol, so the side speaks that version from the start without a
  // negotiation. Options is filled in before the record layer is built from it.
  explicit TSide(TScSSLProtocol Protocol, bool Server = false) {
    Options.Protocols = ProtocolBit(Protocol);
    Options.IsServer = Server;
    Options.CipherAlgorithms = {caRSA_AES_128_CBC_SHA};
    Layer = std::make_unique<TRecordLayer>(Options, TestLayerClass());
    Receive = CreateDefaultReceiveBuffer(16384);
  }
  // Valid only because the constructor passed TestLayerClass(); another factory would make this
  // cast undefined.
  TTestHandshakeLayer& HS() { return static_cast<TTestHandshakeLayer&>(Layer->GetHandshakeLayer()); }
  // Collects the pieces FlushOutput hands over into one buffer and leaves the output empty, so a
  // second call returns only what was written since.
  std::vector<uint8_t> TakeOutput() {
    std::vector<uint8_t> out;
    Layer->FlushOutput([&](const uint8_t* d, int32_t n) { out.insert(out.end(), d, d + n); });
    return out;
  }
  // Appends the bytes behind whatever In already holds and runs the record layer over it. Returns
  // its pr result, and lets its exceptions pass to the caller; the count of missing bytes is
  // dropped, so a test that needs it calls ProcessRecords itself.
  int32_t Feed(std::span<const uint8_t> Bytes) {
    // Room is made before the address of Data is taken, because growing the buffer may move it.
    // The copy is skipped for an empty span, whose pointer may be null.
    In.EnsureRoom(static_cast<int32_t>(Bytes.size()));
    if (!Bytes.empty()) std::memcpy(In.Data.data() + In.WritePos, Bytes.data(), Bytes.size());
    In.WritePos += static_cast<int32_t>(Bytes.size());
    int32_t need = 0;
    return Layer->ProcessRecords(In, *Receive, need);
  }
  // Takes all the application data received so far out of the buffer. A second call returns only
  // data that arrived in between, which the round-trip test depends on when it compares size by
  // size.
  std::vector<uint8_t> Received() {
    std::vector<uint8_t> out(static_cast<size_t>(Receive->DataLength()));
    if (!out.empty()) Receive->Read(out.data(), 0, static_cast<int32_t>(out.size()));
    return out;
  }

  // Declared before Layer, so it is destroyed after it. Tests also change Options once the layer
  // exists, as KeyUseLimit does, and expect the layer to see the change.
  TScSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  std::unique_ptr<IScReceiveBuffer> Receive;
  TRecordMessage In;
};

// The keys of one direction. The same value goes to the writer of one side and the reader of the
// other; MacKey stays empty for suites whose cipher makes its own tag, and IV stays empty for
// modes that use none.
struct TKeys {
  TScSSLCipherAlgorithm Suite = caNone;
  std::vector<uint8_t> Key, IV, MacKey;
  bool Ssl3Mac = false;
};

// Deterministic test data that differs from one 256-byte block to the next, so a lost, repeated or
// swapped fragment shows up in a comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The i * 13 term alone repeats every 256 bytes; i >> 8 shifts each further block. With seed 1,
  // v[0] is 1 and v[256] is 1 + 3328 + 1 = 3330, which is 2 as a byte. The second 16384-byte
  // fragment starts at seed + 64.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return v;
}

// Derives a full key set from the suite's sizes and a seed. Equal arguments give equal keys, which
// is how two sides agree without a handshake. Key, IV and MAC key use Seed, Seed + 1 and Seed + 2,
// so mixing them up cannot go unnoticed.
TKeys KeysFor(TScSSLCipherAlgorithm Suite, bool Ssl3Mac, uint8_t Seed) {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(Suite);
  TKeys k;
  k.Suite = Suite;
  k.Ssl3Mac = Ssl3Mac;
  k.Key = Pattern(static_cast<size_t>(info.KeyLength), Seed);
  // Created only to ask for the block size, which is the length of a CBC IV.
  std::unique_ptr<TSymmetricAlgorithm> probe = info.CreateCipher();
  // Suites in cmGCM mode get the fixed part of the nonce, with the length the suite table gives;
  // CBC gets one whole block. In any other mode the IV stays empty, and MakeCipher then sets none.
  if (info.CipherMode == cmGCM)
    k.IV = Pattern(static_cast<size_t>(info.IVLength), static_cast<uint8_t>(Seed + 1));
  else if (info.CipherMode == cmCBC)
    k.IV = Pattern(static_cast<size_t>(probe->GetBlockSize()), static_cast<uint8_t>(Seed + 1));
  // In cmGCM mode the tag protects the record, so there is no MAC key to make; elsewhere its
  // length is that of the suite's hash.
  if (info.CipherMode != cmGCM)
    k.MacKey = Pattern(static_cast<size_t>(CipherFactory::GetHashSize(info.HashAlgorithm)), static_cast<uint8_t>(Seed + 2));
  return k;
}

// Returns a fresh cipher with mode, key and, outside cmGCM, the IV already set. Each call makes a
// new object, so the chaining state of one side never leaks into the other.
std::unique_ptr<TSymmetricAlgorithm> MakeCipher(const TKeys& k) {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(k.Suite);
  std::unique_ptr<TSymmetricAlgorithm> c = info.CreateCipher();
  c->SetMode(info.CipherMode);
  c->SetKey(k.Key);
  // In cmGCM mode the nonce changes with each record, so none is fixed here: the record layer gets
  // the IV separately, and SealTls13 sets the nonce itself.
  if (info.CipherMode != cmGCM && !k.IV.empty()) c->SetIV(k.IV);
  return c;
}

// Returns null for cmGCM suites, and SetWriteKeys and SetReadKeys are then called without a MAC.
std::unique_ptr<TKeyedHashAlgorithm> MakeMac(const TKeys& k) {
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(k.Suite);
  if (info.CipherMode == cmGCM) return nullptr;
  // SSL 3.0 predates HMAC and has its own keyed construction; the later versions use HMAC with the
  // same hash.
  if (k.Ssl3Mac) return std::make_unique<TSsl3RecordMAC>(info.HashAlgorithm, k.MacKey);
  return std::make_unique<THMAC>(CipherFactory::GetHashClass(info.HashAlgorithm), k.MacKey);
}

// The layer takes ownership of the cipher and the MAC, so each installation builds its own pair
// from the shared TKeys.
void InstallWrite(TSide& s, const TKeys& k) { s.Layer->SetWriteKeys(MakeCipher(k), k.IV, MakeMac(k)); }
// Called with the TKeys the other side writes with; the read direction has to match the peer's
// write direction, not this side's own.
void InstallRead(TSide& s, const TKeys& k) { s.Layer->SetReadKeys(MakeCipher(k), k.IV, MakeMac(k)); }

// Runs F and returns the EScError code it raised (seSuccess when none).
template <typename F>
TScErrorCode CodeOf(F&& f, std::string* Message = nullptr) {
  // Only EScError and what derives from it is turned into a code; an exception of another type
  // leaves this function and fails the test. Message is touched only when an error was caught, so
  // after seSuccess it keeps its former text.
  try {
    f();
  } catch (const EScError& e) {
    if (Message) *Message = e.Message();
    return e.ErrorCode();
  }
  return seSuccess;
}

// The description of the last plaintext alert in Bytes; -1 when none.
int LastAlert(std::span<const uint8_t> Bytes) {
  int alert = -1;
  // Only an unprotected alert has type 21 and exactly two payload bytes, level and description:
  // {2, 50} gives 50. A protected one is longer, or travels as type 23 in TLS 1.3, so callers
  // leave the write side without keys.
  for (const TRecord& r : SplitRecords(Bytes))
    if (r.Type == 21 && r.Payload.size() == 2) alert = r.Payload[1];
  return alert;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Record protection

struct TRoundTripCase {
  TScSSLProtocol Protocol;
  TScSSLCipherAlgorithm Suite;
};

// Runs the same test body once for each protocol and suite pair listed in the instantiation below.
class RecordRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

// Sends data of seven lengths in both directions. 15, 16 and 17 lie around an AES block, 0 must
// still produce a record, and 40000 needs three of them.
TEST_P(RecordRoundTrip, EveryLengthArrivesIntact) {
  const TRoundTripCase c = GetParam();
  TSide client(c.Protocol), server(c.Protocol, true);
  // The MAC construction depends on the version as well as on the suite, so KeysFor has to be told
  // about SSL 3.0.
  const bool ssl3 = c.Protocol == spSsl3;
  // The two directions get different seeds. Were a side to read with its own write keys, the
  // records would fail to open.
  const TKeys clientWrite = KeysFor(c.Suite, ssl3, 1), serverWrite = KeysFor(c.Suite, ssl3, 77);
  InstallWrite(client, clientWrite);
  InstallRead(server, clientWrite);
  InstallWrite(server, serverWrite);
  InstallRead(client, serverWrite);
  // Application data is refused while a handshake runs, so both sides have to be past it before
  // the first WriteData arrives.
  client.HS().SetHandshaking(false);
  server.HS().SetHandshaking(false);
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(c.Suite);
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 40000u}) {
    const std::vector<uint8_t> data = Pattern(size, static_cast<uint8_t>(size));
    client.Layer->WriteData(data, ckApplicationData);
    const std::vector<uint8_t> wire = client.TakeOutput();
    const auto records = SplitRecords(wire);
    EXPECT_EQ(records.size(), size == 40000 ? 3u : 1u) << size;
    for (const TRecord& r : records) {
      // 16384 bytes of content plus the 1024 bytes of growth that this test allows for padding,
      // MAC, IV or tag.
      EXPECT_LE(r.Payload.size(), 16384u + 1024u);
      if (info.CipherMode == cmCBC) {
        // This also holds where the record starts with its own IV, as that is one whole block too.
        EXPECT_EQ(r.Payload.size() % static_cast<size_t>(MakeCipher(clientWrite)->GetBlockSize()), 0u);
      }
      if (c.Protocol == spTls13) {
        EXPECT_EQ(r.Type, 23);  // the real type travels inside
      }
    }
    // The wire holds whole records, so nothing may be left waiting for more input, even for the
    // empty record that delivers no data.
    EXPECT_NE(server.Feed(wire), prNeedMore);
    EXPECT_EQ(server.Received(), data) << size;
    // And back.
    server.Layer->WriteData(data, ckApplicationData);
    // The answer uses the other key set and the other pair of sequence counters, so both
    // directions advance in step through the loop.
    client.Feed(server.TakeOutput());
    EXPECT_EQ(client.Received(), data) << size;
  }
  // Six sizes take one record each and 40000 takes three, so nine records went each way. The
  // counter must follow records, not calls of WriteData, because both sides need the same number
  // for the MAC or the nonce.
  EXPECT_EQ(client.Layer->WriteSequence, 9);
  EXPECT_EQ(server.Layer->ReadSequence, 9);
}

// The pairs cover the different ways a record is protected: chained IVs in SSL 3.0 and TLS 1.0, an
// IV in each record from TLS 1.1, stream ciphers, the TLS 1.2 AEAD forms, and TLS 1.3 with its
// hidden content type.
INSTANTIATE_TEST_SUITE_P(
    Suites, RecordRoundTrip,
    ::testing::Values(TRoundTripCase{spSsl3, caRSA_3DES_168_CBC_SHA}, TRoundTripCase{spSsl3, caRSA_RC4_128_MD5},
                      TRoundTripCase{spTls1, caRSA_AES_128_CBC_SHA}, TRoundTripCase{spTls1, caRSA_RC4_128_SHA},
                      TRoundTripCase{spTls11, caRSA_AES_256_CBC_SHA},
                      TRoundTripCase{spTls12, caRSA_AES_128_CBC_SHA256},
                      TRoundTripCase{spTls12, caECDHE_RSA_AES_256_CBC_SHA384},
                      TRoundTripCase{spTls12, caRSA_AES_128_GCM_SHA256},
                      TRoundTripCase{spTls12, caECDHE_RSA_CHACHA20_POLY1305_SHA256},
                      TRoundTripCase{spTls13, caAES_128_GCM_SHA256}, TRoundTripCase{spTls13, caAES_256_GCM_SHA384},
                      TRoundTripCase{spTls13, caCHACHA20_POLY1305_SHA256}));

// No keys are installed, so payload sizes on the wire equal the content: 40000 is 16384 + 16384 +
// 7232.
TEST(RecordLayer, FragmentsAndEmptyRecords) {
  TSide side(spTls12);
  side.Layer->WriteData(Pattern(40000, 1), ckApplicationData);
  auto records = SplitRecords(side.TakeOutput());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Payload.size(), 16384u);
  EXPECT_EQ(records[1].Payload.size(), 16384u);
  EXPECT_EQ(records[2].Payload.size(), 7232u);
  // A write of no bytes is not dropped: it still produces one application data record. The null
  // pointer is allowed here because the length is 0.
  side.Layer->WriteData(nullptr, 0, ckApplicationData);
  records = SplitRecords(side.TakeOutput());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].Payload.empty());
  EXPECT_EQ(records[0].Type, 23);
  // Minor 3 under major 3 is TLS 1.2.
  EXPECT_EQ(records[0].Minor, 3);
}

// With TLS 1.1 and 1.2 offered, the record header has to say 3.2, which is TLS 1.1. The hello body
// of the test layer says 0x0303, so the record's version cannot have been taken from there.
TEST(RecordLayer, RecordVersionIsTheLowestOfferedBeforeTheServerHello) {
  TScSecurityOptions options;
  options.Protocols = ProtocolBit(spTls11) | ProtocolBit(spTls12);
  options.CipherAlgorithms = {caRSA_AES_128_CBC_SHA};
  TRecordLayer layer(options, TestLayerClass());
  layer.StartHandshake();
  std::vector<uint8_t> out;
  layer.FlushOutput([&](const uint8_t* d, int32_t n) { out.insert(out.end(), d, d + n); });
  auto records = SplitRecords(out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Type, 22);
  EXPECT_EQ(records[0].Major, 3);
  EXPECT_EQ(records[0].Minor, 2);
}

// Compares record sizes to see which nonce parts travel. TLS 1.2 GCM sends 8 bytes of nonce before
// the data, 8 + 10 + 16 = 34; ChaCha20-Poly1305 derives its nonce on both sides and sends 10 + 16
// = 26.
TEST(RecordLayer, GcmExplicitNoncesCountUpChaChaHasNone) {
  TSide gcm(spTls12);
  InstallWrite(gcm, KeysFor(caRSA_AES_128_GCM_SHA256, false, 5));
  gcm.Layer->WriteData(Pattern(10, 0), ckApplicationData);
  gcm.Layer->WriteData(Pattern(10, 0), ckApplicationData);
  auto records = SplitRecords(gcm.TakeOutput());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Payload.size(), 8u + 10u + 16u);
  // Only the step between the two nonces is fixed, not the starting value. A nonce must not repeat
  // under one GCM key, so the second record has to differ from the first.
  const uint64_t n0 = GetUInt64BE(records[0].Payload.data()), n1 = GetUInt64BE(records[1].Payload.data());
  EXPECT_EQ(n1, n0 + 1);

  TSide chacha(spTls12);
  InstallWrite(chacha, KeysFor(caECDHE_RSA_CHACHA20_POLY1305_SHA256, false, 5));
  chacha.Layer->WriteData(Pattern(10, 0), ckApplicationData);
  records = SplitRecords(chacha.TakeOutput());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Payload.size(), 10u + 16u);
}

// Records sealed by Python's 'cryptography' package (tests/Tls/data/gen_record_kat.py).
TEST(RecordLayer, KnownAnswerRecords) {
  // A row holds the name, key, IV and MAC key in columns 0 to 3, the plaintext in column 5, and in
  // columns 6 and 7 two successive records that both carry that plaintext.
  const auto rows = LoadVectors("record_kat.txt");
  ASSERT_EQ(rows.size(), 7u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), 8u);
    const std::string name = row[0];
    TKeys k;
    // TLS 1.2 unless the row's name selects another version below. The comma joins two assignments
    // into one statement, so both depend on the if.
    TScSSLProtocol protocol = spTls12;
    if (name == "tls13-aes128gcm") k.Suite = caAES_128_GCM_SHA256, protocol = spTls13;
    if (name == "tls13-aes256gcm") k.Suite = caAES_256_GCM_SHA384, protocol = spTls13;
    if (name == "tls13-chacha") k.Suite = caCHACHA20_POLY1305_SHA256, protocol = spTls13;
    if (name == "tls12-chacha") k.Suite = caECDHE_RSA_CHACHA20_POLY1305_SHA256;
    if (name == "tls12-aes128gcm") k.Suite = caRSA_AES_128_GCM_SHA256;
    if (name == "tls12-aes128cbc-sha") k.Suite = caRSA_AES_128_CBC_SHA;
    if (name == "tls10-aes128cbc-sha") k.Suite = caRSA_AES_128_CBC_SHA, protocol = spTls1;
    // A row with an unknown name stops the test here instead of being run without keys.
    ASSERT_NE(k.Suite, caNone);
    k.Key = Hex(row[1]);
    k.IV = Hex(row[2]);
    k.MacKey = Hex(row[3]);
    if (name == "tls12-aes128cbc-sha") k.IV.resize(16);  // any IV: each record carries its own
    const std::vector<uint8_t> plain = Hex(row[5]);
    const std::vector<uint8_t> wire = Concat({Hex(row[6]), Hex(row[7])});
    // Our read side opens the outside records.
    TSide reader(protocol);
    InstallRead(reader, k);
    reader.HS().SetHandshaking(false);
    // Both records arrive in a single call, so the reader also has to move from sequence number 0
    // to 1 by itself.
    EXPECT_EQ(reader.Feed(wire), prProcessed);
    EXPECT_EQ(reader.Received(), Concat({plain, plain}));
    // Where the record is fully determined by the keys, our write side seals the same bytes.
    if (protocol == spTls13 || name == "tls12-chacha" || name == "tls10-aes128cbc-sha") {
      // The sealing comparison needs a nonce or IV that follows from the keys and the record
      // number: TLS 1.3 and ChaCha20 combine IV and sequence number, and TLS 1.0 chains from the
      // last block. In TLS 1.2 GCM and CBC the sender picks part of it, so its bytes may differ.
      TSide writer(protocol);
      InstallWrite(writer, k);
      writer.HS().SetHandshaking(false);
      writer.Layer->WriteData(plain, ckApplicationData);
      writer.Layer->WriteData(plain, ckApplicationData);
      EXPECT_EQ(ToHex(writer.TakeOutput()), ToHex(wire));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Rejected records: each with its code and the alert that went out first.

namespace {

// A TLS 1.3 record sealed around Inner (content and type byte and padding).
std::vector<uint8_t> SealTls13(const TKeys& k, uint64_t Seq, std::vector<uint8_t> Inner) {
  // Builds the record independently of the write side, so a test can choose contents that the
  // write side would not produce. Inner already holds content, type byte and any zero padding; an
  // empty Inner gives a record with a tag and nothing else.
  std::unique_ptr<TSymmetricAlgorithm> c = MakeCipher(k);
  std::vector<uint8_t> nonce = k.IV;
  // XORs the sequence number, big-endian, into the last 8 of the 12 nonce bytes. For Seq 1 only i
  // = 7 contributes, so only nonce[11] changes; for Seq 0 the nonce is the IV itself.
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(Seq >> (56 - 8 * i));
  c->SetIV(nonce);
  // The length counts the 16-byte tag: an Inner of 4 bytes announces 20. The header is
  // authenticated with the data, so it has to be complete, and set, before the encryption starts.
  std::vector<uint8_t> header = MakeHeader(23, static_cast<int32_t>(Inner.size()) + 16);
  c->SetAssociatedData(header);
  c->EncodeBuffer(Inner.data(), 0, static_cast<int32_t>(Inner.size()), Inner.data(), 0);
  // The tag exists only once the whole of Inner has been encrypted.
  std::vector<uint8_t> tag = c->GetTag();
  return Concat({header, Inner, tag});
}

// A TLS 1.2 AES-CBC record whose decrypted body is Body (MAC and padding as given).
std::vector<uint8_t> CbcRecord12(const TKeys& k, const std::vector<uint8_t>& Body) {
  // Encrypts Body as it stands, so its length must be a multiple of 16. The last byte gives the
  // padding length: 32 bytes of 0xFF claim 256 bytes of padding and cannot be right, while 32
  // bytes of 11 are valid padding of 12 bytes after a 20-byte MAC over no content.
  std::unique_ptr<TSymmetricAlgorithm> c = MakeCipher(k);
  // Replaces the IV that MakeCipher set. In TLS 1.2 each record carries its IV in the clear in
  // front of the encrypted part, so the reader uses this one.
  std::vector<uint8_t> iv(16, 0x42);
  c->SetIV(iv);
  std::vector<uint8_t> body = Body;
  c->EncodeBuffer(body.data(), 0, static_cast<int32_t>(body.size()), body.data(), 0);
  return MakeRecord(23, Concat({iv, body}));
}

// Make receives the keys the reader holds, or empty ones when Suite is caNone. Code is the error
// Feed must raise and Alert the description number that must have been sent.
struct TRejectCase {
  const char* Name;
  TScSSLProtocol Protocol;
  TScSSLCipherAlgorithm Suite;  // caNone: no keys
  std::function<std::vector<uint8_t>(const TKeys&)> Make;
  TScErrorCode Code;
  int Alert;
  bool Handshaking = false;
};

}  // namespace

TEST(RecordLayer, RejectedRecords) {
  // Bytes with no structure; the cases that use them have to fail on their length alone.
  auto filled = [](int32_t n) { return std::vector<uint8_t>(static_cast<size_t>(n), 0x5A); };
  // The first three cases send only a 5-byte header, so the length is refused before any body
  // arrives. The short records miss a minimum: 19 bytes for a 20-byte MAC, 23 where GCM needs 8 +
  // 16, and 32 for TLS 1.2 CBC, where an IV of 16 plus MAC and padding length, 21 bytes rounded up
  // to 32, makes 48. Alert 22 is record_overflow, 20 bad_record_mac, 10 unexpected_message and 50
  // decode_error.
  const std::vector<TRejectCase> cases = {
      {"over 16384+2048 before keys", spTls12, caNone, [](const TKeys&) { return MakeHeader(23, 16384 + 2048 + 1); },
       seInvalidMessageLength, 22},
      {"over 16384+1024 with TLS 1.2 keys", spTls12, caRSA_AES_128_CBC_SHA,
       [](const TKeys&) { return MakeHeader(23, 16384 + 1024 + 1); }, seInvalidMessageLength, 22},
      {"over 16384+256 with TLS 1.3 keys", spTls13, caAES_128_GCM_SHA256,
       [](const TKeys&) { return MakeHeader(23, 16384 + 256 + 1); }, seInvalidMessageLength, 22},
      {"plaintext over 16384", spTls12, caNone, [&](const TKeys&) { return MakeRecord(23, filled(16385)); },
       seInvalidMessageLength, 22},
      {"unknown content type", spTls12, caNone, [](const TKeys&) { return MakeRecord(25, std::vector<uint8_t>{1}); },
       seUnknownMessageType, 10},
      {"heartbeat", spTls12, caNone, [](const TKeys&) { return MakeRecord(24, std::vector<uint8_t>{1, 0, 0}); },
       seUnknownMessageType, 10},
      {"application data during the handshake", spTls12, caNone,
       [](const TKeys&) { return MakeRecord(23, std::vector<uint8_t>{1, 2}); }, seErrorHandshakeProcedure, 10, true},
      {"empty handshake record", spTls12, caNone, [](const TKeys&) { return MakeRecord(22, std::vector<uint8_t>{}); },
       seInvalidMessage, 50},
      // Too short for their protection: refused before any length arithmetic.
      {"CBC 1.2 empty", spTls12, caRSA_AES_128_CBC_SHA, [](const TKeys&) { return MakeRecord(23, std::vector<uint8_t>{}); },
       seInvalidMessageLength, 20},
      {"CBC 1.2 IV and one block", spTls12, caRSA_AES_128_CBC_SHA, [&](const TKeys&) { return MakeRecord(23, filled(32)); },
       seInvalidMessageLength, 20},
      {"CBC 1.2 IV only", spTls12, caRSA_AES_128_CBC_SHA, [&](const TKeys&) { return MakeRecord(23, filled(16)); },
       seInvalidMessageLength, 20},
      {"CBC not whole blocks", spTls12, caRSA_AES_128_CBC_SHA, [&](const TKeys&) { return MakeRecord(23, filled(47)); },
       seInvalidMessageLength, 20},
      {"CBC 1.0 one block for a 20-byte MAC", spTls1, caRSA_AES_128_CBC_SHA,
       [&](const TKeys&) { return MakeRecord(23, filled(16), 3, 1); }, seInvalidMessageLength, 20},
      {"RC4 shorter than its MAC", spTls1, caRSA_RC4_128_SHA, [&](const TKeys&) { return MakeRecord(23, filled(19), 3, 1); },
       seInvalidMessageLength, 20},
      {"GCM 1.2 without room for nonce and tag", spTls12, caRSA_AES_128_GCM_SHA256,
       [&](const TKeys&) { return MakeRecord(23, filled(23)); }, seInvalidMessageLength, 20},
      {"ChaCha 1.2 shorter than the tag", spTls12, caECDHE_RSA_CHACHA20_POLY1305_SHA256,
       [&](const TKeys&) { return MakeRecord(23, filled(15)); }, seInvalidMessageLength, 20},
      {"TLS 1.3 shorter than the tag", spTls13, caAES_128_GCM_SHA256,
       [&](const TKeys&) { return MakeRecord(23, filled(15)); }, seInvalidMessageLength, 20},
      // RFC 8446 5.4: a record that decrypts to no content type; RFC 8446 5: a protected
      // change_cipher_spec, or a plain one after the handshake.
      {"TLS 1.3 all-zero inner plaintext", spTls13, caAES_128_GCM_SHA256,
       [](const TKeys& k) { return SealTls13(k, 0, std::vector<uint8_t>(20, 0)); }, seUnexpectedPacketType, 10},
      {"TLS 1.3 tag only", spTls13, caAES_128_GCM_SHA256, [](const TKeys& k) { return SealTls13(k, 0, {}); },
       seUnexpectedPacketType, 10},
      {"TLS 1.3 inner change_cipher_spec", spTls13, caCHACHA20_POLY1305_SHA256,
       [](const TKeys& k) { return SealTls13(k, 0, {1, 20, 0, 0}); }, seUnexpectedPacketType, 10},
      {"TLS 1.3 plain change_cipher_spec after the handshake", spTls13, caAES_128_GCM_SHA256,
       [](const TKeys&) { return MakeRecord(20, std::vector<uint8_t>{1}); }, seUnexpectedPacketType, 10},
      // Protection failures.
      {"TLS 1.3 wrong tag", spTls13, caAES_128_GCM_SHA256,
       [](const TKeys& k) {
         // Content 1, 2, 3 with inner type 23 is a good record until the last byte, which belongs
         // to the tag, is flipped. The case after this one leaves the tag alone but seals for
         // sequence number 1 while the reader stands at 0.
         auto r = SealTls13(k, 0, {1, 2, 3, 23});
         r.back() ^= 1;
         return r;
       },
       seCorruptMessage, 20},
      {"TLS 1.3 wrong sequence number", spTls13, caAES_128_GCM_SHA256,
       [](const TKeys& k) { return SealTls13(k, 1, {1, 2, 3, 23}); }, seCorruptMessage, 20},
      {"CBC padding claims more than the record holds", spTls12, caRSA_AES_128_CBC_SHA,
       [](const TKeys& k) { return CbcRecord12(k, std::vector<uint8_t>(32, 0xFF)); }, seCorruptMessage, 20},
      {"CBC padding bytes differ", spTls12, caRSA_AES_128_CBC_SHA,
       [](const TKeys& k) {
         // The 48 bytes stand for 16 of content, 20 of MAC and 12 of padding. The padding fills
         // indexes 36 to 47 with the value 11, its length without the last byte; then the byte at
         // index 40 is made to disagree.
         std::vector<uint8_t> body(48, 0);
         for (int i = 0; i < 12; ++i) body[47 - i] = 11;
         body[40] = 10;
         return CbcRecord12(k, body);
       },
       seCorruptMessage, 20},
      {"CBC MAC mismatch", spTls12, caRSA_AES_128_CBC_SHA,
       [](const TKeys& k) { return CbcRecord12(k, std::vector<uint8_t>(32, 11)); }, seCorruptMessage, 20},
  };
  for (const TRejectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide client(c.Protocol);
    TKeys keys;
    if (c.Suite != caNone) {
      keys = KeysFor(c.Suite, c.Protocol == spSsl3, 9);
      InstallRead(client, keys);  // write side plain, so the alert can be read here
    }
    // Cleared for all cases but one. The plain change_cipher_spec in TLS 1.3 is refused only
    // because the handshake is over, and application data in the clear is refused only because it
    // is not.
    client.HS().SetHandshaking(c.Handshaking);
    const std::vector<uint8_t> wire = c.Make(keys);
    EXPECT_EQ(CodeOf([&] { client.Feed(wire); }), c.Code);
    // The alert must already be in the output when the exception leaves Feed; otherwise the peer
    // would never learn why the connection ended.
    EXPECT_EQ(LastAlert(client.TakeOutput()), c.Alert);
  }
}

// The counterpart of the overlong headers in RejectedRecords: exactly at the limit the header is
// accepted, and the layer asks for the body.
TEST(RecordLayer, SizeLimitsAcceptTheLargestLegalHeader) {
  struct Case {
    TScSSLProtocol Protocol;
    TScSSLCipherAlgorithm Suite;
    int32_t Length;
  } cases[] = {{spTls12, caNone, 16384 + 2048}, {spTls12, caRSA_AES_128_CBC_SHA, 16384 + 1024},
               {spTls13, caAES_128_GCM_SHA256, 16384 + 256}};
  for (const Case& c : cases) {
    TSide client(c.Protocol);
    if (c.Suite != caNone) InstallRead(client, KeysFor(c.Suite, false, 3));
    // Passed to ProcessRecords directly, because Feed does not hand this value back.
    int32_t need = 0;
    const auto header = MakeHeader(23, c.Length);
    client.In.EnsureRoom(5);
    std::memcpy(client.In.Data.data(), header.data(), 5);
    client.In.WritePos = 5;
    EXPECT_EQ(client.Layer->ProcessRecords(client.In, *client.Receive, need), prNeedMore);
    // With the five header bytes consumed, the missing count is the whole body: 18432, 17408 or
    // 16640 bytes.
    EXPECT_EQ(need, c.Length);
  }
}

// In TLS 1.3 a plain change_cipher_spec is dropped during the handshake even though read keys are
// installed. It must leave no trace: had it moved ReadSequence, the next protected record would be
// opened with the wrong nonce.
TEST(RecordLayer, PlainChangeCipherSpecDuringTls13Handshake) {
  TSide client(spTls13);
  InstallRead(client, KeysFor(caAES_128_GCM_SHA256, false, 3));
  client.HS().State = hkServerHello;
  EXPECT_EQ(client.Feed(MakeRecord(20, std::vector<uint8_t>{1})), prProcessed);
  EXPECT_EQ(client.HS().State, hkServerHello);
  EXPECT_EQ(client.Layer->ReadSequence, 0);
}

// A missing cipher and an IV of the wrong length, 3 bytes here, are refused when the keys are
// installed rather than at the first record.
TEST(RecordLayer, SetKeysChecksTheIV) {
  TSide side(spTls12);
  TKeys k = KeysFor(caRSA_AES_128_GCM_SHA256, false, 1);
  EXPECT_EQ(CodeOf([&] { side.Layer->SetWriteKeys(nullptr, {}, nullptr); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { side.Layer->SetReadKeys(MakeCipher(k), std::vector<uint8_t>(3, 0), nullptr); }),
            seInvalidInputArgs);
  // Read after both calls, so this is the alert of the later one. It can be read because the
  // failed SetWriteKeys left the write side without a cipher.
  EXPECT_EQ(LastAlert(side.TakeOutput()), 50);
}

// ---------------------------------------------------------------------------------------
// Handshake layer

TEST(HandshakeLayer, CertificateOf40000BytesFromThreeRecords) {
  // A message larger than a record is held until its last byte has arrived and is then handed on
  // once, as one piece.
  TSide client(spTls12);
  const std::vector<uint8_t> body = Pattern(40000, 7);
  const std::vector<uint8_t> message = HandshakeMsg(11, body);
  // The message is 40004 bytes with its header, so the third part has 40004 - 32768 = 7236 bytes.
  const size_t cuts[] = {0, 16384, 32768, message.size()};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> part(message.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                              message.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
    client.Feed(MakeRecord(22, part));
    EXPECT_EQ(client.HS().Seen.size(), i == 2 ? 1u : 0u);
  }
  ASSERT_EQ(client.HS().Seen.size(), 1u);
  EXPECT_EQ(client.HS().Seen[0].first, hkCertificate);
  EXPECT_EQ(client.HS().Bodies[0], body);
  EXPECT_EQ(client.HS().State, hkCertificate);
  // Nothing may stay behind once the message is complete, or the next message would be appended to
  // old bytes.
  EXPECT_EQ(client.HS().ReassemblyCount, 0);
  // The transcript holds the message once, with its 4-byte header and without any trace of the
  // record boundaries, since both ends hash messages and not records.
  auto transcript = client.HS().Protocol().GetTranscript();
  EXPECT_EQ(std::vector<uint8_t>(transcript.begin(), transcript.end()), message);
}

// Every version's reader names the certificates of a Certificate message after their
// places in the list.
TEST(HandshakeLayer, PeerCertificatesAreNamedByPosition) {
  // The certificates are real DER files, because ReadCertificateList parses each entry.
  const auto leaf = hstest::ReadFile("leaf_rsa.der"), inter = hstest::ReadFile("inter.der");
  for (const TScSSLProtocol protocol : {spTls12, spTls13}) {
    SCOPED_TRACE(protocol);
    std::vector<uint8_t> list;
    // Each entry has a 24-bit length in front. TLS 1.3 adds a 2-byte length of extensions behind
    // the certificate, here 0.
    for (const auto* der : {&leaf, &inter}) {
      list.push_back(static_cast<uint8_t>(der->size() >> 16));
      list.push_back(static_cast<uint8_t>(der->size() >> 8));
      list.push_back(static_cast<uint8_t>(der->size()));
      list.insert(list.end(), der->begin(), der->end());
      if (protocol == spTls13) list.insert(list.end(), {0, 0});
    }
    std::vector<uint8_t> body;
    // In TLS 1.3 the body starts with the length of a request context; 0 means there is none. The
    // older versions start directly with the length of the list.
    if (protocol == spTls13) body.push_back(0);
    body.push_back(static_cast<uint8_t>(list.size() >> 16));
    body.push_back(static_cast<uint8_t>(list.size() >> 8));
    body.push_back(static_cast<uint8_t>(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    const auto message = HandshakeMsg(11, body);
    THandshakeMessage m = THandshakeMessage::CreateFromBuffer(message, 0);
    TSide side(protocol);
    std::vector<std::unique_ptr<TScCertificate>> read;
    side.HS().Protocol().ReadCertificateList(m, read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->GetName(), "0");
    EXPECT_EQ(read[1]->GetName(), "1");
    EXPECT_EQ(read[1]->GetRawData(), inter);
  }
}

// The three messages take 44, 14 and 4 bytes. The first record holds 46, so it ends after two of
// the certificate's four header bytes, and the second brings the remaining 16.
TEST(HandshakeLayer, SeveralMessagesAndSplitHeaders) {
  TSide client(spTls12);
  const auto a = HandshakeMsg(2, Pattern(40, 1));   // server_hello
  const auto b = HandshakeMsg(11, Pattern(10, 2));  // certificate
  const auto c = HandshakeMsg(14, {});              // server_hello_done
  const auto all = Concat({a, b, c});
  // server_hello first in its record; the rest split inside a header.
  client.Feed(MakeRecord(22, std::span<const uint8_t>(all.data(), a.size() + 2)));
  client.Feed(MakeRecord(22, std::span<const uint8_t>(all.data() + a.size() + 2, all.size() - a.size() - 2)));
  ASSERT_EQ(client.HS().Seen.size(), 3u);
  // Length 10 shows that the header was put together correctly from its two halves.
  EXPECT_EQ(client.HS().Seen[1], (std::pair<uint8_t, int32_t>{hkCertificate, 10}));
  EXPECT_EQ(client.HS().State, hkServerHelloDone);
}

// Each message type has its own largest body, and the announced length is compared with it as soon
// as the four header bytes are there. The pairs \"at its largest\" and \"one byte over\" fix the
// exact boundary.
TEST(HandshakeLayer, MessageLengthsAreJudgedOnTheHeader) {
  struct Case {
    const char* Name;
    uint8_t Type;    // wire code
    int32_t Length;  // announced body length
    bool Accepted;
  } cases[] = {
      {"certificate at 256 KiB", 11, 262144, true},
      {"certificate one byte over", 11, 262145, false},
      {"certificate of 16 MiB", 11, 0xFFFFFF, false},
      {"server_hello at its largest", 2, 65607, true},
      {"server_hello one byte over", 2, 65608, false},
      {"new_session_ticket at its largest", 4, 131337, true},
      {"encrypted_extensions one byte over", 8, 65538, false},
      {"server_key_exchange at its largest", 12, 262150, true},
      {"server_key_exchange one byte over", 12, 262151, false},
      {"certificate_request one byte over", 13, 131330, false},
      {"certificate_verify at its largest", 15, 65539, true},
      {"finished of 64 bytes", 20, 64, true},
      {"finished of 65 bytes", 20, 65, false},
      {"key_update of two bytes", 24, 2, false},
      {"server_hello_done with a body", 14, 1, false},
      {"hello_request with a body", 0, 1, false},
      {"an unknown type with a body", 99, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide client(spTls12);
    // The header and at most 100 bytes of the body arrive.
    std::vector<uint8_t> head = {c.Type, static_cast<uint8_t>(c.Length >> 16), static_cast<uint8_t>(c.Length >> 8),
                                 static_cast<uint8_t>(c.Length)};
    // For a certificate of 262144 bytes this sends 104: the header passes, and the message stays
    // incomplete. A Finished of 64 bytes is sent whole.
    head.resize(4 + static_cast<size_t>(std::min(c.Length, 100)), 0);
    std::string message;
    EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(22, head)); }, &message),
              c.Accepted ? seSuccess : seInvalidMessageLength);
    if (c.Accepted) {
      EXPECT_EQ(LastAlert(client.TakeOutput()), -1);
      // Accepted is not the same as processed: only bodies of up to 100 bytes arrived completely
      // and can have been handed on.
      EXPECT_EQ(client.HS().Seen.size(), c.Length <= 100 ? 1u : 0u);
    } else {
      EXPECT_EQ(LastAlert(client.TakeOutput()), 50);  // decode_error
      // The announced length must appear in the text, so that an overlong message can be
      // recognised from the error alone.
      EXPECT_NE(message.find(" of " + std::to_string(c.Length) + " bytes; at most"), std::string::npos) << message;
      // Nothing of the refused body is held.
      EXPECT_EQ(client.HS().ReassemblyCount, 0);
      // The buffer must not have grown to the announced size; the 16 MiB case would otherwise cost
      // that much memory for a few bytes of input.
      EXPECT_LE(client.HS().Reassembly.size(), 32768u);
    }
  }
  // A header split over two records is judged once it is whole.
  TSide client(spTls12);
  // Two header bytes announce nothing yet. The next two complete the length 0x040001 = 262145, one
  // more than a certificate may have, and the refusal comes then.
  EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(22, std::vector<uint8_t>{11, 0x04})); }), seSuccess);
  EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(22, std::vector<uint8_t>{0x00, 0x01, 0})); }),
            seInvalidMessageLength);
}

// RFC 5246 6.2.1 and RFC 8446 5.1: every message may be fragmented, hellos and Finished
// included; only a message after which the read keys change must end its record, and no
// other record may come between the fragments of a message.
TEST(HandshakeLayer, MessagePlacement) {
  // The messages are 44, 14 and 16 bytes long with their headers; the cuts at 10 and 6 fall inside
  // the body, after the header.
  const auto hello = HandshakeMsg(2, Pattern(40, 1));
  const auto cert = HandshakeMsg(11, Pattern(10, 2));
  const auto finished = HandshakeMsg(20, Pattern(12, 3));
  // Puts each byte in a record payload of its own, so even the 4-byte header arrives in four
  // pieces.
  const auto bytewise = [](const std::vector<uint8_t>& m) {
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t b : m) out.push_back({b});
    return out;
  };
  struct Case {
    const char* Name;
    std::vector<std::vector<uint8_t>> Records;  // handshake record payloads
    TScErrorCode Code;
    // A Finished that is followed by other bytes in its record still counts as processed: the
    // fault is noticed only when the read keys have changed and data is left over.
    size_t Seen;  // messages processed
  } cases[] = {
      {"server_hello second in its record", {Concat({cert, hello})}, seSuccess, 2},
      {"server_hello in 1-byte records", bytewise(hello), seSuccess, 1},
      {"server_hello split over two records",
       {std::vector<uint8_t>(hello.begin(), hello.begin() + 10), std::vector<uint8_t>(hello.begin() + 10, hello.end())},
       seSuccess, 1},
      {"finished split over two records",
       {std::vector<uint8_t>(finished.begin(), finished.begin() + 6),
        std::vector<uint8_t>(finished.begin() + 6, finished.end())},
       seSuccess, 1},
      // The test layer changes the read keys after a finished message.
      {"a key change ends its record", {finished, cert}, seSuccess, 2},
      {"a key change in the middle of a record", {Concat({finished, cert})}, seUnexpectedPacketType, 1},
      {"a key change in the middle of a reassembled record",
       {std::vector<uint8_t>(finished.begin(), finished.begin() + 6),
        Concat({std::vector<uint8_t>(finished.begin() + 6, finished.end()), cert})},
       seUnexpectedPacketType, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide client(spTls12);
    // Changes the read keys as soon as a Finished has been processed, the moment after which the
    // rest of the record would belong to the old keys.
    client.HS().OnProcessed = [](TTestHandshakeLayer& Layer, uint8_t Kind) {
      if (Kind == hkFinished) Layer.GetRecordLayer().SetReadKeys(MakeCipher(KeysFor(caRSA_AES_128_CBC_SHA, false, 5)),
                                                                 KeysFor(caRSA_AES_128_CBC_SHA, false, 5).IV, nullptr);
    };
    // Keeps the first error and skips the records after it, because a connection that has failed
    // is not fed any further.
    TScErrorCode code = seSuccess;
    for (const auto& r : c.Records)
      if (code == seSuccess) {
        // After the key change the records would be protected; the plaintext is kept here.
        code = CodeOf([&] { client.HS().ProcessHandshakeRecord(r.data(), static_cast<int32_t>(r.size())); });
      }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(LastAlert(client.TakeOutput()), c.Code == seSuccess ? -1 : 10);
    EXPECT_EQ(client.HS().Seen.size(), c.Seen);
  }
}

// What may come between the fragments of a handshake message. RFC 8446 5.1: in TLS 1.3
// no record of another type. RFC 5246 6.2.1: below it record types interleave, so
// application data after the handshake (a renegotiation's) reaches the application and
// the message stays held; a change_cipher_spec, which would change the keys in the middle
// of the message, is refused in both.
TEST(HandshakeLayer, RecordsInsideAFragmentedMessage) {
  // Five of the message's 14 bytes: the whole header and one byte of the body, so the layer knows
  // that more has to come.
  const auto cert = HandshakeMsg(11, Pattern(10, 2));
  const std::vector<uint8_t> head(cert.begin(), cert.begin() + 5);
  const struct {
    TScSSLProtocol Protocol;
    uint8_t Type;
    TScErrorCode Code;
  } cases[] = {
      {spTls12, 20, seUnexpectedPacketType},
      {spTls12, 23, seSuccess},
      {spTls13, 20, seUnexpectedPacketType},
      {spTls13, 23, seUnexpectedPacketType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Protocol == spTls13 ? "TLS 1.3, type " : "TLS 1.2, type ") + std::to_string(c.Type));
    TSide client(c.Protocol);
    // In this state TLS 1.2 would accept a change_cipher_spec, and the suite and master secret for
    // its keys are present. The refusal can therefore only come from the fragment that is being
    // held.
    client.HS().State = hkServerHelloDone;
    client.HS().SessionInfo.CipherAlgorithm = caRSA_AES_128_CBC_SHA;
    client.HS().Protocol().MasterSecret = Pattern(48, 1);
    // Application data is refused during a handshake whatever is held, so these cases run after
    // it.
    if (c.Type == 23) client.HS().SetHandshaking(false);
    client.Feed(MakeRecord(22, head));
    EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(c.Type, std::vector<uint8_t>{1})); }), c.Code);
    EXPECT_EQ(LastAlert(client.TakeOutput()), c.Code == seSuccess ? -1 : 10);
    // The refused change_cipher_spec must not have installed keys on its way to the error.
    EXPECT_FALSE(client.Layer->HasReadCipher());
    if (c.Code == seSuccess) {
      EXPECT_EQ(client.Receive->DataLength(), 1);
      // The five bytes of the fragment are still there after the application data was delivered,
      // so the message can be completed later.
      EXPECT_EQ(client.HS().ReassemblyCount, 5);
    }
  }
}

TEST(HandshakeLayer, ChangeCipherSpecPlacement) {
  struct Case {
    const char* Name;
    TScSSLProtocol Protocol;
    uint8_t State;
    bool Resumed;
    std::vector<uint8_t> Payload;
    TScErrorCode Code;
    int Alert;
    // Expected only below TLS 1.3, where the record switches the reader to the new keys. In TLS
    // 1.3 it has no effect, so accepted rows also expect false.
    bool KeysInstalled;
  } cases[] = {
      {"after server_hello_done", spTls12, hkServerHelloDone, false, {1}, seSuccess, -1, true},
      {"after new_session_ticket", spTls12, hkNewSessionTicket, false, {1}, seSuccess, -1, true},
      {"after server_hello, not resuming", spTls12, hkServerHello, false, {1}, seUnexpectedPacketType, 10, false},
      {"after certificate", spTls1, hkCertificate, false, {1}, seUnexpectedPacketType, 10, false},
      {"resuming, after server_hello", spTls12, hkServerHello, true, {1}, seSuccess, -1, true},
      {"resuming, after server_hello_done", spTls12, hkServerHelloDone, true, {1}, seUnexpectedPacketType, 10, false},
      {"byte 2", spTls12, hkServerHelloDone, false, {2}, seInvalidMessage, 50, false},
      {"two bytes", spTls12, hkServerHelloDone, false, {1, 1}, seInvalidMessage, 50, false},
      {"TLS 1.3 after client_hello", spTls13, hkClientHello, false, {1}, seSuccess, -1, false},
      {"TLS 1.3 after server_hello", spTls13, hkServerHello, false, {1}, seSuccess, -1, false},
      // RFC 8446 5: dropped at any time before the peer's Finished, but only the byte 1.
      {"TLS 1.3 after encrypted_extensions", spTls13, hkEncryptedExtensions, false, {1}, seSuccess, -1, false},
      {"TLS 1.3 after certificate_verify", spTls13, hkCertificateVerify, false, {1}, seSuccess, -1, false},
      {"TLS 1.3 byte 2", spTls13, hkServerHello, false, {2}, seUnexpectedPacketType, 10, false},
      {"TLS 1.3 two bytes", spTls13, hkServerHello, false, {1, 1}, seUnexpectedPacketType, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide client(c.Protocol);
    // Sets the place in the handshake directly instead of playing the messages before it. Whether
    // the session is resumed decides which state is the right one.
    client.HS().State = c.State;
    client.HS().Resumed = c.Resumed;
    // Needed by the rows that succeed: accepting the record derives the read keys from the suite
    // and the 48-byte master secret.
    client.HS().SessionInfo.CipherAlgorithm = caRSA_AES_128_CBC_SHA;
    client.HS().Protocol().MasterSecret = Pattern(48, 1);
    EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(20, c.Payload)); }), c.Code);
    EXPECT_EQ(LastAlert(client.TakeOutput()), c.Alert);
    EXPECT_EQ(client.Layer->HasReadCipher(), c.KeysInstalled);
    if (c.KeysInstalled) {
      // The state moves on with the keys, which lets the Finished that must come next be told from
      // one that arrives without them.
      EXPECT_EQ(client.HS().State, hkChangeCipherSpecReceived);
    }
  }
  // RFC 8446 5: after the peer's Finished the record is no longer dropped.
  TSide client(spTls13);
  client.HS().State = hkFinished;
  // The flag that ends the tolerance for this record; with PeerFinished unset, the rows above are
  // accepted in several states.
  client.HS().PeerFinished = true;
  EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(20, std::vector<uint8_t>{1})); }), seUnexpectedPacketType);
  EXPECT_EQ(LastAlert(client.TakeOutput()), 10);
}

TEST(HandshakeLayer, Alerts) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Payload;
    uint8_t StateBefore;
    TScErrorCode Code;
    // Compared only when Code is seSuccess, since a call that throws returns nothing; the 0 in the
    // other rows is a filler.
    int32_t Result;
    std::vector<uint8_t> Sent;  // alert payload sent back, empty for none
    uint8_t StateAfter;
  } cases[] = {
      {"warning other than close_notify", {1, 100}, hkFinished, seSuccess, prProcessed, {}, hkFinished},
      {"warning unrecognized_name", {1, 112}, hkFinished, seSuccess, prProcessed, {}, hkFinished},
      {"fatal handshake_failure", {2, 40}, hkFinished, seFailureAlert, 0, {}, hkFinished},
      // RFC 5246 7.2.2: handshake_failure is fatal whatever the level says.
      {"handshake_failure at warning level", {1, 40}, hkFinished, seFailureAlert, 0, {}, hkFinished},
      // RFC 8446 6: an alert of no known level is an error, close_notify included.
      {"level 3", {3, 40}, hkFinished, seFailureAlert, 0, {}, hkFinished},
      {"close_notify at level 0", {0, 0}, hkFinished, seFailureAlert, 0, {}, hkFinished},
      {"close_notify", {1, 0}, hkFinished, seSuccess, prClosed, {1, 0}, hkCloseNotifyBoth},
      {"close_notify after ours", {1, 0}, hkCloseNotifySent, seSuccess, prClosed, {}, hkCloseNotifyBoth},
      {"three bytes", {1, 0, 0}, hkFinished, seInvalidMessage, 0, {2, 50}, hkFinished},
      {"one byte", {1}, hkFinished, seInvalidMessage, 0, {2, 50}, hkFinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // No keys are installed, so the alerts are read and answered in the clear.
    TSide client(spTls12);
    client.HS().SetHandshaking(false);
    client.HS().State = c.StateBefore;
    int32_t result = 0;
    std::string message;
    EXPECT_EQ(CodeOf([&] { result = client.Feed(MakeRecord(21, c.Payload)); }, &message), c.Code);
    if (c.Code == seSuccess) {
      EXPECT_EQ(result, c.Result);
    }
    if (c.Code == seFailureAlert) {
      // The error names the description number in brackets, such as [40], so the reason the peer
      // gave survives in the message.
      EXPECT_NE(message.find(std::string("[").append(std::to_string(c.Payload[1])).append("]")), std::string::npos) << message;
    }
    const auto records = SplitRecords(client.TakeOutput());
    if (c.Sent.empty()) {
      // An alert from the peer is not answered with another alert; a reply goes out only for
      // close_notify and for an alert of the wrong size.
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].Type, 21);
      EXPECT_EQ(records[0].Payload, c.Sent);
    }
    EXPECT_EQ(client.HS().State, c.StateAfter);
  }
}

// Which received alerts end the connection as errors: RFC 5246 7.2 and 7.2.2 below TLS
// 1.3, RFC 8446 6 in it.
TEST(HandshakeLayer, ErrorAlerts) {
  struct Case {
    uint8_t Level, Description;
    // Whether the pair is an error below TLS 1.3 and in TLS 1.3. TLS 1.3 decides by the
    // description for known levels: {2, 0} is an orderly close there, and {1, 100} is an error.
    bool Tls12, Tls13;
  } cases[] = {
      {1, 0, false, false},     // close_notify
      {2, 0, true, false},      // fatal close_notify: the level is ignored in TLS 1.3
      {1, 90, false, false},    // user_canceled
      {1, 100, false, true},    // no_renegotiation: a warning below TLS 1.3 only
      {1, 112, false, true},    // unrecognized_name
      {1, 42, false, true},     // bad_certificate
      {1, 10, true, true},      // unexpected_message is always fatal
      {1, 20, true, true},      // bad_record_mac
      {1, 40, true, true},      // handshake_failure
      {1, 47, true, true},      // illegal_parameter
      {1, 50, true, true},      // decode_error
      {1, 70, true, true},      // protocol_version
      {1, 86, true, true},      // inappropriate_fallback
      {1, 110, true, true},     // unsupported_extension
      {1, 200, true, true},     // unknown
      {3, 100, true, true},     // an unknown level
      {255, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Level) + "/" + std::to_string(c.Description));
    // The last argument selects the TLS 1.3 rules.
    EXPECT_EQ(IsErrorAlert(c.Level, c.Description, false), c.Tls12);
    EXPECT_EQ(IsErrorAlert(c.Level, c.Description, true), c.Tls13);
  }
}

// The first call moves State to hkCloseNotifySent, and the second must see that and write nothing,
// so closing twice does no harm on the wire.
TEST(HandshakeLayer, CloseNotifyIsSentOnce) {
  TSide client(spTls12);
  client.HS().SetHandshaking(false);
  client.Layer->SendCloseNotify();
  client.Layer->SendCloseNotify();
  const auto records = SplitRecords(client.TakeOutput());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Payload, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(client.HS().State, hkCloseNotifySent);
}

namespace {

// A TLS 1.3 client and server whose traffic keys match.
struct TTls13Pair {
  // Both sides get the same suite, transcript and shared secret, from which each derives the same
  // traffic secrets on its own. The Server flag makes one side's write direction the other's read
  // direction.
  TSide Client{spTls13}, Server{spTls13, true};
  TTls13Pair() {
    for (TSide* s : {&Client, &Server}) {
      // The suite comes first because it decides the hash, and the transcript comes before the
      // secrets because the application secrets are derived over it. ActivateKeys then turns the
      // secrets into ciphers for both directions.
      s->HS().SessionInfo.CipherAlgorithm = caAES_128_GCM_SHA256;
      s->HS().Protocol().AddHandshakeMessage(HandshakeMsg(1, Pattern(30, 1)));
      s->HS().Protocol().SetSharedSecret(Pattern(32, 9));
      s->HS().Protocol().DeriveApplicationSecrets();
      s->HS().ActivateKeys(kdBoth);
      s->HS().SetHandshaking(false);
    }
  }
};

}  // namespace

// Follows one update in each direction, with data before and after it, to show that the two
// directions change keys independently.
TEST(HandshakeLayer, KeyUpdateChangesTheKeys) {
  TTls13Pair p;
  p.Server.Layer->WriteData(Pattern(5, 1), ckApplicationData);
  p.Client.Feed(p.Server.TakeOutput());
  EXPECT_EQ(p.Client.Received(), Pattern(5, 1));
  // The update message itself still goes out under the old keys, and the data after it under the
  // new ones. The client has to switch between two records of the same input.
  p.Server.HS().SendKeyUpdate(true);
  p.Server.Layer->WriteData(Pattern(6, 2), ckApplicationData);
  p.Client.Feed(p.Server.TakeOutput());
  EXPECT_EQ(p.Client.Received(), Pattern(6, 2));
  EXPECT_TRUE(p.Client.HS().PeerRequestedUpdate);
  // New keys start again at sequence number 0, so after the update only the one data record has
  // been counted.
  EXPECT_EQ(p.Client.Layer->ReadSequence, 1);
  // The client's own direction is unchanged until it updates too.
  p.Client.Layer->WriteData(Pattern(7, 3), ckApplicationData);
  p.Server.Feed(p.Client.TakeOutput());
  EXPECT_EQ(p.Server.Received(), Pattern(7, 3));
  // Sent with false, so the server changes its read keys but is not asked to update in return.
  p.Client.HS().SendKeyUpdate(false);
  p.Client.Layer->WriteData(Pattern(8, 4), ckApplicationData);
  p.Server.Feed(p.Client.TakeOutput());
  EXPECT_EQ(p.Server.Received(), Pattern(8, 4));
  EXPECT_FALSE(p.Server.HS().PeerRequestedUpdate);
}

TEST(HandshakeLayer, KeyUpdateRejections) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Body;
    TScErrorCode Code;
    int Alert;
  } cases[] = {{"request byte 2", {2}, seInvalidMessage, 47}, {"two body bytes", {0, 0}, seInvalidMessageLength, 50},
               {"empty body", {}, seInvalidMessage, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTls13Pair p;
    // Written as raw handshake data under the current keys, because SendKeyUpdate would not
    // produce these bodies.
    p.Server.Layer->WriteData(HandshakeMsg(24, c.Body), ckHandshake);
    EXPECT_EQ(CodeOf([&] { p.Client.Feed(p.Server.TakeOutput()); }), c.Code);
    // The alert travels protected; the server reads it as a fatal alert.
    std::string message;
    // LastAlert cannot be used here, since the client's alert is encrypted. The server opens it
    // and reports it as the peer's fatal alert, with the number in brackets.
    EXPECT_EQ(CodeOf([&] { p.Server.Feed(p.Client.TakeOutput()); }, &message), seFailureAlert);
    EXPECT_NE(message.find(std::string("[").append(std::to_string(c.Alert)).append("]")), std::string::npos) << message;
  }
}

// Runs once with equal secrets and once with a different secret on the server, for each version's
// way of computing a Finished.
TEST(HandshakeLayer, FinishedRoundTripPerVersion) {
  for (TScSSLProtocol protocol : {spSsl3, spTls1, spTls11, spTls12, spTls13}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    for (bool tamper : {false, true}) {
      TSide client(protocol), server(protocol, true);
      // A TLS 1.3 suite names only cipher and hash and works with no older version, so two suites
      // are needed. The TLS 1.3 one brings in SHA-384.
      const TScSSLCipherAlgorithm suite = protocol == spTls13 ? caAES_256_GCM_SHA384 : caRSA_AES_128_CBC_SHA;
      for (TSide* s : {&client, &server}) {
        s->HS().SessionInfo.CipherAlgorithm = suite;
        s->HS().Protocol().AddHandshakeMessage(HandshakeMsg(1, Pattern(60, 4)));
        // TLS 1.3 starts from the key exchange's shared secret, the older versions from the master
        // secret. For the tampered run the server's pattern starts at 2 instead of 1, so its
        // expected verify data differs.
        if (protocol == spTls13)
          s->HS().Protocol().SetSharedSecret(Pattern(32, s == &server && tamper ? 2 : 1));
        else
          s->HS().Protocol().MasterSecret = Pattern(48, s == &server && tamper ? 2 : 1);
      }
      // Puts the server where a Finished is due. No change_cipher_spec was sent and no keys are
      // installed, so the message crosses in the clear.
      server.HS().State = hkChangeCipherSpecReceived;
      // Verification runs while the message is being processed, so it has to be computed over the
      // transcript as it was before this Finished, which is what the client signed off on.
      server.HS().OnMessage = [](TTestHandshakeLayer& l, THandshakeMessage& m) {
        if (m.Kind == hkFinished) l.Protocol().VerifyFinished(m.Bytes(), m.Start, m.Stop - m.Start);
      };
      client.HS().SendFinished();
      EXPECT_TRUE(client.HS().HandshakeComplete);
      const auto wire = client.TakeOutput();
      const TScErrorCode code = CodeOf([&] { server.Feed(wire); });
      EXPECT_EQ(code, tamper ? seHashVerificationNotCorrespond : seSuccess);
      if (tamper) {
        // 51 is decrypt_error.
        EXPECT_EQ(LastAlert(server.TakeOutput()), 51);
      } else {
        // Both transcripts now end with the Finished.
        EXPECT_EQ(client.HS().Protocol().GetTranscriptHash(), server.HS().Protocol().GetTranscriptHash());
      }
    }
  }
}

// With two versions enabled the layer starts with the lower one, and the ServerHello decides the
// final version after the hello has already been hashed.
TEST(HandshakeLayer, SetProtocolKeepsTheTranscript) {
  TScSecurityOptions options;
  options.Protocols = ProtocolBit(spTls1) | ProtocolBit(spTls12);
  options.CipherAlgorithms = {caRSA_AES_128_CBC_SHA};
  TRecordLayer layer(options, TestLayerClass());
  THandshakeLayer& hs = layer.GetHandshakeLayer();
  EXPECT_EQ(hs.GetProtocol(), spTls1);
  hs.Protocol().AddHandshakeMessage(HandshakeMsg(1, Pattern(10, 1)));
  hs.SetProtocol(spTls12);
  EXPECT_EQ(hs.GetProtocol(), spTls12);
  EXPECT_EQ(hs.SessionInfo.Protocol, spTls12);
  // The 10-byte body plus its 4-byte header, carried over to the service of the new version.
  // Without it the later Finished would not match.
  EXPECT_EQ(hs.Protocol().TranscriptLength, 14);
  // TLS 1.1 lies between the two enabled versions but was not offered, so it is refused.
  EXPECT_EQ(CodeOf([&] { hs.SetProtocol(spTls11); }), seNotAgreeOnProtocol);
  // Once the session's parameters are fixed, another version is refused even if it was offered.
  // Setting the same version again is still allowed, as the last line shows by not throwing.
  hs.SessionParamsFixed = true;
  EXPECT_EQ(CodeOf([&] { hs.SetProtocol(spTls1); }), seNotAgreeOnProtocol);
  hs.SetProtocol(spTls12);
}

// The ad constants are indexes into a table, not the numbers on the wire: AlertDescriptionCode
// translates them. An index without an entry gives 255.
TEST(HandshakeLayer, AlertTable) {
  EXPECT_EQ(AlertDescriptionCode(adCloseNotify), 0);
  EXPECT_EQ(AlertDescriptionCode(adBadRecordMac), 20);
  EXPECT_EQ(AlertDescriptionCode(adDecodeError), 50);
  EXPECT_EQ(AlertDescriptionCode(adNoApplicationProtocol), 120);
  EXPECT_EQ(AlertDescriptionCode(31), 255);
  EXPECT_EQ(AlertLevel(adBadCertificate), 1);
  EXPECT_EQ(AlertLevel(adCertificateUnknown), 1);
  EXPECT_EQ(AlertLevel(adUserCanceled), 1);
  EXPECT_EQ(AlertLevel(adNoRenegotiation), 1);
  EXPECT_EQ(AlertLevel(adIllegalParameter), 2);
  EXPECT_EQ(AlertLevel(adHandshakeFailure), 2);
}

// RFC 8446 section 6: in TLS 1.3 every alert but the closure alerts close_notify and
// user_canceled goes out with AlertLevel=fatal; TLS 1.2 and earlier keep the old levels
// (RFC 5246 7.2.2 leaves bad_certificate .. certificate_unknown to the sender).
TEST(HandshakeLayer, AlertLevelFollowsProtocol) {
  struct Case {
    uint8_t Index;
    uint8_t Tls12;
    uint8_t Tls13;
  };
  const Case cases[] = {
      {adCloseNotify, 2, 1},       {adUserCanceled, 1, 1},        {adBadCertificate, 1, 2},
      {adUnsupportedCertificate, 1, 2}, {adCertificateRevoked, 1, 2}, {adCertificateExpired, 1, 2},
      {adCertificateUnknown, 1, 2}, {adNoRenegotiation, 1, 2},     {adHandshakeFailure, 2, 2},
      {adDecodeError, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Index));
    EXPECT_EQ(AlertLevel(c.Index, spTls12), c.Tls12);
    // All versions below TLS 1.3 share one column, so TLS 1.1 must agree with TLS 1.2.
    EXPECT_EQ(AlertLevel(c.Index, spTls11), c.Tls12);
    EXPECT_EQ(AlertLevel(c.Index, spTls13), c.Tls13);
  }
}

// ---------------------------------------------------------------------------------------
// Secure controller over the in-memory transport

namespace {

// Options is declared before Controller and so outlives it. Tests change Options after
// construction and before Start, which is when they have to take effect. Attach installs the send
// and receive events on the controller.
struct TControllerFixture {
  explicit TControllerFixture(THandshakeLayerClass Class = TestLayerClass()) {
    Options.Protocols = ProtocolBit(spTls11) | ProtocolBit(spTls12);
    Options.CipherAlgorithms = {caRSA_AES_128_CBC_SHA};
    Controller = std::make_unique<TSecureController>(Options, std::move(Class));
    Transport.Attach(*Controller);
  }
  TTestHandshakeLayer& HS() {
    return static_cast<TTestHandshakeLayer&>(Controller->GetRecordLayer().GetHandshakeLayer());
  }
  // The handshake ends with the server's Finished.
  void FinishOnFinished() {
    // Takes the Finished as the end of the handshake without checking it, so a Pattern body is
    // enough. It must be called before Start, which otherwise keeps waiting for more messages.
    HS().OnProcessed = [](TTestHandshakeLayer& l, uint8_t k) {
      if (k == hkFinished) l.SetHandshaking(false);
    };
  }
  TScSecurityOptions Options;
  std::unique_ptr<TSecureController> Controller;
  TMemoryTransport Transport;
};

}  // namespace

// Each case breaks one precondition of a fixture that is otherwise complete. All of them must be
// noticed before the client hello, so nothing is sent.
TEST(SecureController, StartChecks) {
  struct Case {
    const char* Name;
    std::function<void(TControllerFixture&)> Change;
    TScErrorCode Code;
  } cases[] = {
      {"no send event", [](TControllerFixture& f) { f.Controller->OnSendData = nullptr; }, seInvalidInputArgs},
      {"no receive event", [](TControllerFixture& f) { f.Controller->OnReceiveData = nullptr; }, seInvalidInputArgs},
      {"no protocol", [](TControllerFixture& f) { f.Options.Protocols = 0; }, seNormalConnectionIsNotSupported},
      {"no suite", [](TControllerFixture& f) { f.Options.CipherAlgorithms.clear(); }, seInvalidCipherAlgorithm},
      {"server without certificate", [](TControllerFixture& f) { f.Options.IsServer = true; },
       seServerCertificateNotSpecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TControllerFixture f;
    c.Change(f);
    EXPECT_EQ(CodeOf([&] { f.Controller->Start(); }), c.Code);
    EXPECT_TRUE(f.Transport.Sent.empty());
  }
}

TEST(SecureController, HandshakeRunsToTheEndInsideStart) {
  TControllerFixture f;
  f.FinishOnFinished();
  // The whole answer of the server is queued before Start is called, since Start does not return
  // until the handshake has ended or failed.
  const auto flight = Concat({HandshakeMsg(2, Pattern(40, 1)), HandshakeMsg(20, Pattern(12, 2))});
  f.Transport.Push(MakeRecord(22, flight));
  // The queued record is 5 + 44 + 16 = 65 bytes, so it takes at least 22 reads, and even the
  // record header is split.
  f.Transport.MaxChunk = 3;  // the records arrive in small pieces
  f.Controller->Start();
  EXPECT_FALSE(f.Controller->GetRecordLayer().IsHandshaking());
  const auto sent = f.Transport.SentRecords();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type, 22);
  EXPECT_EQ(sent[0].Minor, 2);
  EXPECT_EQ(sent[0].Payload[0], 1);  // client_hello
  ASSERT_EQ(f.HS().Seen.size(), 2u);

  // Application data both ways after the handshake.
  const std::vector<uint8_t> hello = Pattern(100, 3);
  EXPECT_EQ(f.Controller->Write(hello.data(), 0, 100), 100);
  // Sent keeps everything since the start, so the client hello is skipped: its payload and 5 bytes
  // of header.
  const auto records = SplitRecords(std::span<const uint8_t>(f.Transport.Sent).subspan(sent[0].Payload.size() + 5));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Payload, hello);
  f.Transport.Push(MakeRecord(23, Pattern(50, 4)));
  std::vector<uint8_t> buffer(200);
  // Read returns what is there, 50 bytes, instead of waiting until the 200 asked for have arrived.
  EXPECT_EQ(f.Controller->Read(buffer.data(), 0, 200), 50);
  buffer.resize(50);
  EXPECT_EQ(buffer, Pattern(50, 4));
  // close_notify ends the stream and is answered.
  f.Transport.Push(MakeRecord(21, std::vector<uint8_t>{1, 0}));
  // Zero means the peer has ended the stream in an orderly way, which is not an error for a
  // reader. Writing after it is, as the last check shows.
  EXPECT_EQ(f.Controller->Read(buffer.data(), 0, 10), 0);
  EXPECT_TRUE(f.Controller->IsClosed());
  EXPECT_EQ(f.Transport.SentRecords().back().Payload, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(CodeOf([&] { f.Controller->Write(hello.data(), 0, 1); }), seConnectionClosed);
}

TEST(SecureController, PeerClosingDuringTheHandshake) {
  TControllerFixture f;
  // Announces 100 bytes and delivers none, so the connection ends in the middle of a record. That
  // must be reported as a closed connection and not as a successful end.
  f.Transport.Push(MakeHeader(22, 100));  // a record that never completes
  std::string message;
  EXPECT_EQ(CodeOf([&] { f.Controller->Start(); }, &message), seConnectionClosed);
  EXPECT_EQ(message, "Connection is closed");
}

TEST(SecureController, AlertReachesThePeerBeforeTheError) {
  TControllerFixture f;
  f.Transport.Push(MakeRecord(23, Pattern(3, 1)));  // application data during the handshake
  EXPECT_EQ(CodeOf([&] { f.Controller->Start(); }), seErrorHandshakeProcedure);
  // Sent also holds the client hello; LastAlert passes over it and finds the alert, which must
  // have gone out before Start threw.
  EXPECT_EQ(LastAlert(f.Transport.Sent), 10);
}

TEST(SecureController, TricklingServerMeetsOneDeadline) {
  TControllerFixture f;
  // One limit of 200 ms for the whole handshake, not for each read. With one byte every 15 ms no
  // single read would ever exceed it.
  f.Options.HandshakeTimeout = 200;
  f.Transport.MaxChunk = 1;
  f.Transport.ReadDelay = std::chrono::milliseconds(15);
  // An endless stream of handshake bytes, one per read: each read is quick, the whole is not.
  f.Transport.OnStarved = [](TMemoryTransport& t) {
    // Built once and reused, so refilling the queue takes next to no time away from the deadline.
    static const auto chunk = MakeRecord(22, HandshakeMsg(11, Pattern(2000, 1)));
    t.Push(chunk);
  };
  EXPECT_EQ(CodeOf([&] { f.Controller->Start(); }), seTimeoutSession);
  ASSERT_GE(f.Transport.Timeouts.size(), 2u);
  for (size_t i = 0; i < f.Transport.Timeouts.size(); ++i) {
    EXPECT_LE(f.Transport.Timeouts[i], 200);
    if (i > 0) {
      // Each read is given only the time that is left, so the timeouts may never rise. A rise
      // would mean that the clock was started again.
      EXPECT_LE(f.Transport.Timeouts[i], f.Transport.Timeouts[i - 1]);
    }
  }
  // 200 / 15 is 13 in integer division, and 5 more reads are allowed for timing differences, so
  // fewer than 18 are expected.
  EXPECT_LT(f.Transport.Reads, 200 / 15 + 5);
}

TEST(RecordLayer, DeadlineIsCheckedAfterEachHandshakeRecord) {
  // Two whole records in one input: whether the second is processed shows that the deadline is
  // looked at between them.
  const auto wire = Concat({MakeRecord(22, HandshakeMsg(2, Pattern(40, 1))), MakeRecord(22, HandshakeMsg(11, Pattern(10, 2)))});
  const auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  // Past the deadline the first record is processed, then the handshake ends.
  TSide late(spTls12);
  late.Layer->SetDeadline(past);
  EXPECT_EQ(CodeOf([&] { late.Feed(wire); }), seTimeoutSession);
  // The check follows the record, so the one at hand is finished and nothing after it is touched.
  EXPECT_EQ(late.HS().Seen.size(), 1u);
  // Without a deadline, or once the handshake is over, both records are processed.
  TSide free(spTls12);
  EXPECT_EQ(CodeOf([&] { free.Feed(wire); }), seSuccess);
  EXPECT_EQ(free.HS().Seen.size(), 2u);
  TSide done(spTls12);
  done.Layer->SetDeadline(past);
  // The deadline belongs to the handshake. Once that is over it no longer applies, even if it is
  // still set and has passed.
  done.Layer->SetHandshaking(false);
  EXPECT_EQ(CodeOf([&] { done.Feed(wire); }), seSuccess);
  EXPECT_EQ(done.HS().Seen.size(), 2u);
}

// The deadline bounds processing as well as waiting: a slow message that arrived in
// time still ends the handshake at the deadline, and what came with it is not processed.
TEST(SecureController, SlowProcessingMeetsTheDeadline) {
  TControllerFixture f;
  f.FinishOnFinished();
  f.Options.HandshakeTimeout = 50;
  // 80 ms of work on the first message exceeds the limit of 50 ms, although all three records were
  // there from the start and no read had to wait.
  f.HS().OnMessage = [](TTestHandshakeLayer&, THandshakeMessage&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  };
  f.Transport.Push(Concat({MakeRecord(22, HandshakeMsg(2, Pattern(40, 1))), MakeRecord(22, HandshakeMsg(11, Pattern(10, 2))),
                           MakeRecord(22, HandshakeMsg(20, Pattern(12, 3)))}));
  EXPECT_EQ(CodeOf([&] { f.Controller->Start(); }), seTimeoutSession);
  EXPECT_EQ(f.HS().Seen.size(), 1u);
  // The Finished in the third record was never reached, so the handshake has not ended. The
  // deadline is removed all the same.
  EXPECT_TRUE(f.Controller->GetRecordLayer().IsHandshaking());
  EXPECT_FALSE(f.Controller->GetRecordLayer().GetDeadline().has_value());  // cleared when the handshake ends
}

TEST(SecureController, SendFailureBecomesThePendingError) {
  TControllerFixture f;
  f.FinishOnFinished();
  // A Finished alone is enough to end the handshake here, so the failure below hits an established
  // connection.
  f.Transport.Push(MakeRecord(22, HandshakeMsg(20, Pattern(12, 2))));
  f.Controller->Start();
  // Replaced only after Start, so that the handshake itself can still send.
  f.Controller->OnSendData = [](const uint8_t*, int32_t, int32_t) { throw SocketException("gone", 10054); };
  uint8_t byte = 1;
  std::string message;
  try {
    f.Controller->Write(&byte, 0, 1);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    // The transport's own exception reaches the caller unchanged, with its text, instead of a
    // general connection error.
    EXPECT_EQ(e.Message(), "gone");
  }
  EXPECT_TRUE(f.Controller->IsClosed());
  // Raised once; afterwards the connection is simply closed.
  EXPECT_EQ(CodeOf([&] { f.Controller->Write(&byte, 0, 1); }), seConnectionClosed);
}

TEST(SecureController, ShutdownDuringTheHandshakeIsRefused) {
  TControllerFixture f;
  // The handshake counts as running before Start has been called, so an orderly shutdown is not
  // possible yet; Close is.
  EXPECT_EQ(CodeOf([&] { f.Controller->Shutdown(); }), seInvalidOperation);
  f.Controller->Close(nullptr);
  f.Controller->Shutdown();  // nothing once closed
  EXPECT_TRUE(f.Transport.Sent.empty());
}

TEST(SecureController, AsynchronousReadTimesOut) {
  TControllerFixture f;
  f.FinishOnFinished();
  f.Options.AsyncMode = true;
  // The only time limit set in this test. The error text below quotes the same 30 milliseconds, so
  // the limit also governs a read after the handshake in asynchronous mode.
  f.Options.HandshakeTimeout = 30;
  f.Transport.Push(MakeRecord(22, HandshakeMsg(20, Pattern(12, 2))));
  f.Controller->Start();
  uint8_t buffer[4];
  try {
    // Nothing is queued after the Finished, so this read can only run into the limit.
    f.Controller->Read(buffer, 0, 4);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode(), 503);
    EXPECT_EQ(e.Message(), "The reading timed out after 30 milliseconds");
  }
}

TEST(RecordLayer, KeyUseLimit) {
  {
    // A key change this side started and the peer has not answered.
    TSide client(spTls12);
    client.HS().SetHandshaking(false);
    client.HS().KeyChangePending = true;
    // The counter is set by hand, as sending 16777237 records would take too long. So far past
    // 2^24, with a key change still unanswered, the connection is ended.
    client.Layer->ReadSequence = (int64_t{1} << 24) + 21;
    EXPECT_EQ(CodeOf([&] { client.Feed(MakeRecord(23, Pattern(3, 1))); }), seErrorHandshakeProcedure);
    EXPECT_EQ(LastAlert(client.TakeOutput()), 10);
  }
  // Just past 2^24 the layer should renew the keys, but only if the client may start a
  // renegotiation. If it may not, the record is still accepted and nothing is marked as pending.
  for (bool allowed : {false, true}) {
    TSide client(spTls12);
    client.Options.UseClientInitiatedRenegotiation = allowed;
    client.HS().SetHandshaking(false);
    client.Layer->ReadSequence = (int64_t{1} << 24) + 1;
    client.Feed(MakeRecord(23, Pattern(3, 1)));
    EXPECT_EQ(client.HS().Renegotiations, allowed ? 1 : 0);
    EXPECT_EQ(client.HS().KeyChangePending, allowed);
  }
}

// ---------------------------------------------------------------------------------------
// Protocol service: message parts shared by the versions

namespace {

// Message has to start with its 4-byte header, as HandshakeMsg builds it.
THandshakeMessage ReadView(const std::vector<uint8_t>& Message) {
  return THandshakeMessage::CreateFromBuffer(Message, 0);
}

// Puts a 3-byte big-endian length in front: 300 bytes are preceded by 00 01 2C. Nested calls build
// a list of certificates.
std::vector<uint8_t> Vector24(const std::vector<uint8_t>& Data) {
  return testutil::Prefixed({static_cast<uint8_t>(Data.size() >> 16), static_cast<uint8_t>(Data.size() >> 8),
                             static_cast<uint8_t>(Data.size())},
                            Data);
}

// The same with a 2-byte length, so Data must stay below 65536 bytes; 300 bytes are preceded by 01
// 2C.
std::vector<uint8_t> Vector16(const std::vector<uint8_t>& Data) {
  return testutil::Prefixed({static_cast<uint8_t>(Data.size() >> 8), static_cast<uint8_t>(Data.size())}, Data);
}

}  // namespace

// Signatures made with the openssl command (tests/Tls/data/gen_signature_kat.sh).
TEST(ProtocolService, ServerKeyExchangeSignatures) {
  std::map<std::string, std::vector<std::string>> rows;
  // Indexed by name, since several cases use the same row. Column 1 is the certificate, column 2
  // the signed data and column 3 the signature.
  for (const auto& row : LoadVectors("signature_kat.txt")) rows[row[0]] = row;
  ASSERT_EQ(rows.size(), 5u);
  struct Case {
    const char* Row;
    TScSSLProtocol Protocol;
    // The mismatched schemes fail in two ways. One that is known but does not fit the key or the
    // hash fails as a wrong signature; one that is not known at all has its own code. Both send
    // alert 51.
    int32_t Scheme;  // -1: no scheme field (below TLS 1.2)
    bool Tamper;
    TScErrorCode Code;
    int Alert;
  } cases[] = {
      {"rsa-legacy", spTls1, -1, false, seSuccess, -1},
      {"rsa-legacy", spTls11, -1, false, seSuccess, -1},
      {"rsa-legacy", spTls1, -1, true, seHashVerificationNotCorrespond, 51},
      {"ecdsa-legacy", spTls1, -1, false, seSuccess, -1},
      {"ecdsa-legacy", spTls11, -1, true, seHashVerificationNotCorrespond, 51},
      // ECDSA in TLS 1.0/1.1 signs SHA-1 alone, never the MD5 and SHA-1 pair.
      {"ecdsa-md5sha1", spTls1, -1, false, seHashVerificationNotCorrespond, 51},
      {"rsa-pkcs1-sha256", spTls12, 0x0401, false, seSuccess, -1},
      {"ecdsa-secp256r1-sha256", spTls12, 0x0403, false, seSuccess, -1},
      {"ecdsa-secp256r1-sha256", spTls12, 0x0403, true, seHashVerificationNotCorrespond, 51},
      {"rsa-pkcs1-sha256", spTls12, 0x0403, false, seHashVerificationNotCorrespond, 51},
      {"rsa-pkcs1-sha256", spTls12, 0x0501, false, seHashVerificationNotCorrespond, 51},
      {"rsa-pkcs1-sha256", spTls12, 0x1234, false, seInvalidSignatureSchemeAlgorithm, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Row) + " " + std::to_string(c.Protocol) + (c.Tamper ? " tampered" : ""));
    const auto& row = rows.at(c.Row);
    TScCertificate cert;
    cert.SetRawData(Hex(row[1]));
    std::vector<uint8_t> data = Hex(row[2]);
    // Changes the last byte of the key exchange parameters, after the signature was made over the
    // original.
    if (c.Tamper) data.back() ^= 1;
    // The signature covers both randoms, 64 bytes, followed by the parameters. The test splits
    // them again, because the verifier takes the randoms from the handshake layer and only the
    // parameters as an argument.
    const std::vector<uint8_t> params(data.begin() + 64, data.end());
    TSide client(c.Protocol);
    std::memcpy(client.HS().Randoms, data.data(), 64);
    std::vector<uint8_t> body;
    // From TLS 1.2 on, two bytes naming the scheme stand before the signature; the older versions
    // go straight to its length.
    if (c.Scheme >= 0) body = {static_cast<uint8_t>(c.Scheme >> 8), static_cast<uint8_t>(c.Scheme)};
    body = Concat({body, Vector16(Hex(row[3]))});
    const std::vector<uint8_t> message = HandshakeMsg(12, body);
    THandshakeMessage view = ReadView(message);
    EXPECT_EQ(CodeOf([&] { client.HS().Protocol().VerifyServerKeyExchangeSignature(view, &cert, params); }), c.Code);
    EXPECT_EQ(LastAlert(client.TakeOutput()), c.Alert);
  }
  TSide client(spTls1);
  const std::vector<uint8_t> message = HandshakeMsg(12, std::vector<uint8_t>{0, 0});
  THandshakeMessage view = ReadView(message);
  // Without a certificate there is no key to verify with, which has to be an error of its own and
  // end in alert 40, handshake_failure.
  EXPECT_EQ(CodeOf([&] { client.HS().Protocol().VerifyServerKeyExchangeSignature(view, nullptr, {}); }),
            seServerCertificateNotReceived);
  EXPECT_EQ(LastAlert(client.TakeOutput()), 40);
}

TEST(ProtocolService, CertificateLists) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& row : LoadVectors("signature_kat.txt")) rows[row[0]] = row;
  const std::vector<uint8_t> rsa = Hex(rows.at("rsa-legacy")[1]), ec = Hex(rows.at("ecdsa-legacy")[1]);
  // What this side writes, it reads back.
  TScCertificate a, b;
  a.SetRawData(rsa);
  b.SetRawData(ec);
  THandshakeMessage out;
  out.Init(hkCertificate);
  TSide client(spTls12);
  std::vector<const TScCertificate*> list = {&a, &b};
  client.HS().Protocol().WriteCertificateList(out, &list);
  out.WriteHeader();
  const std::vector<uint8_t> written(out.Message().begin(), out.Message().end());
  // The expected bytes are built by hand rather than with the reader, so a matching mistake in
  // writer and reader would still be found.
  EXPECT_EQ(written, HandshakeMsg(11, Vector24(Concat({Vector24(rsa), Vector24(ec)}))));

  std::vector<uint8_t> entries32, entries33;
  // 32 certificates are the most that are accepted. One more is refused with alert 42,
  // bad_certificate, as the list is well formed and only too long.
  for (int i = 0; i < 32; ++i) entries32 = Concat({entries32, Vector24(ec)});
  entries33 = Concat({entries32, Vector24(ec)});
  struct Case {
    const char* Name;
    std::vector<uint8_t> Body;
    TScErrorCode Code;
    size_t Count;
    int Alert = 50;
  } cases[] = {
      {"two certificates", Vector24(Concat({Vector24(rsa), Vector24(ec)})), seSuccess, 2},
      {"32 certificates", Vector24(entries32), seSuccess, 32},
      {"33 certificates", Vector24(entries33), seCertificateNotValid, 0, 42},
      {"empty list", Vector24({}), seSuccess, 0},
      {"total beyond the message", Concat({std::vector<uint8_t>{0, 0x10, 0}, Vector24(rsa)}), seInvalidMessage, 0},
      {"entry beyond the total", Vector24(Concat({std::vector<uint8_t>{0, 0x10, 0}, rsa})), seInvalidMessage, 0},
      {"not a certificate", Vector24(Vector24(Pattern(50, 1))), seInvalidMessage, 0},
      {"truncated length", std::vector<uint8_t>{0, 0}, seInvalidMessage, 0},
      // RFC 5246 7.4.2: the list is the whole message; a byte after it is undecodable.
      {"a byte after the list", Concat({Vector24(Vector24(rsa)), std::vector<uint8_t>{0}}), seInvalidMessage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide side(spTls12);
    const std::vector<uint8_t> message = HandshakeMsg(11, c.Body);
    THandshakeMessage view = ReadView(message);
    std::vector<std::unique_ptr<TScCertificate>> certs;
    EXPECT_EQ(CodeOf([&] { side.HS().Protocol().ReadCertificateList(view, certs); }), c.Code);
    EXPECT_EQ(LastAlert(side.TakeOutput()), c.Code == seSuccess ? -1 : c.Alert);
    if (c.Code == seSuccess) {
      ASSERT_EQ(certs.size(), c.Count);
      if (c.Count == 2) {
        EXPECT_EQ(certs[0]->GetRawData(), rsa);
        EXPECT_EQ(certs[1]->GetRawData(), ec);
      }
    }
  }
  // Past the handshake's deadline the list ends after the certificate in hand: a
  // time-out, not a decoding fault, so no alert is sent.
  TSide late(spTls12);
  // The list is the longest one accepted above, so only the deadline can stop it. It is checked
  // after each certificate, which is why exactly one has been read.
  late.Layer->SetDeadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  const std::vector<uint8_t> message = HandshakeMsg(11, Vector24(entries32));
  THandshakeMessage view = ReadView(message);
  std::vector<std::unique_ptr<TScCertificate>> certs;
  EXPECT_EQ(CodeOf([&] { late.HS().Protocol().ReadCertificateList(view, certs); }), seTimeoutSession);
  EXPECT_EQ(LastAlert(late.TakeOutput()), -1);
  EXPECT_EQ(certs.size(), 1u);
}

// The DER of the distinguished name CN=<text> (a text of fewer than 100 bytes).
std::vector<uint8_t> CommonNameDN(const std::string& text) {
  // Works out the nested lengths from the inside: 7 bytes for the attribute type and the string's
  // header, then 2 more for each enclosing level. \"Issuer A\" has 8 characters, so the lengths
  // are 15, 17 and 19. Below 100 characters all of them stay under 128 and fit DER's one-byte
  // form.
  const auto n = static_cast<uint8_t>(text.size());
  return testutil::Prefixed({0x30, static_cast<uint8_t>(n + 11), 0x31, static_cast<uint8_t>(n + 9), 0x30,
                             static_cast<uint8_t>(n + 7), 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, n},
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(ProtocolService, CertificateRequests) {
  const std::vector<uint8_t> nameA = CommonNameDN("Issuer A"), nameB = CommonNameDN("Second Issuer B");
  struct Case {
    const char* Name;
    std::vector<uint8_t> Body;
    TScErrorCode Code;
    // Whether a name list is returned at all. A well-formed request that asks only for certificate
    // types this side cannot use returns nothing, which differs from an empty list, where any
    // issuer will do.
    bool Usable;
    size_t Names;
  } cases[] = {
      {"rsa_sign with two names", Concat({{2, 1, 2}, Vector16(Concat({Vector16(nameA), Vector16(nameB)}))}), seSuccess,
       true, 2},
      {"ecdsa_sign, no names", {1, 64}, seSuccess, true, 0},
      {"dss_sign only", Concat({{1, 2}, Vector16(Vector16(nameA))}), seSuccess, false, 0},
      {"zero-length name ends the list", Concat({{1, 1}, Vector16(Concat({Vector16({}), Vector16(nameB)}))}),
       seSuccess, true, 0},
      {"name beyond the list", Concat({{1, 1}, Vector16(Concat({std::vector<uint8_t>{0, 40}, nameA}))}),
       seInvalidMessage, false, 0},
      {"list beyond the message", Concat({{1, 1}, std::vector<uint8_t>{0, 90}, Vector16(nameA)}), seInvalidMessage,
       false, 0},
      {"types beyond the message", {5, 1}, seInvalidMessage, false, 0},
      // RFC 5246 7.4.4: the CA names are the last field (decode_error after them).
      {"a byte after the names", Concat({{1, 1}, Vector16(Vector16(nameA)), {0}}), seInvalidMessage, false, 0},
      {"bytes after an empty list", Concat({{1, 64}, {0, 0}, {1, 2, 3}}), seInvalidMessage, false, 0},
      {"bytes after a list ended by a zero-length name",
       Concat({{1, 1}, Vector16(Concat({Vector16({}), Vector16(nameB)})), {7}}), seInvalidMessage, false, 0},
      // RFC 5246 7.4.4: each name is a DER DistinguishedName.
      {"a name that is no distinguished name",
       Concat({{1, 1}, Vector16(Concat({Vector16(nameA), Vector16(Pattern(20, 1))}))}), seInvalidMessage, false, 0},
      {"a name with a byte after its DER", Concat({{1, 1}, Vector16(Vector16(Concat({nameA, {0}})))}), seInvalidMessage,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // TLS 1.1, because from TLS 1.2 on a list of signature algorithms stands between the types and
    // the names, and these bodies have none.
    TSide side(spTls11);
    const std::vector<uint8_t> message = HandshakeMsg(13, c.Body);
    THandshakeMessage view = ReadView(message);
    std::optional<std::vector<std::vector<uint8_t>>> names;
    EXPECT_EQ(CodeOf([&] { names = side.HS().Protocol().ReadCertificateRequest(view); }), c.Code);
    if (c.Code != seSuccess) {
      EXPECT_EQ(LastAlert(side.TakeOutput()), 50);
      // The call threw before it could assign names, so there is no result to look at.
      continue;
    }
    ASSERT_EQ(names.has_value(), c.Usable);
    if (c.Usable) {
      EXPECT_EQ(names->size(), c.Names);
    }
    if (c.Names == 2) {
      // Names keep their order and come back as their DER bytes, without the 2-byte length.
      EXPECT_EQ((*names)[1], nameB);
    }
  }
}

TEST(ProtocolService, NewSessionTicket) {
  TSide side(spTls12);
  side.HS().Protocol().MasterSecret = Pattern(48, 3);
  // The lifetime 0x00001C20 is 7200 seconds, followed by the ticket with its 2-byte length.
  const std::vector<uint8_t> ok = HandshakeMsg(4, Concat({{0, 0, 0x1C, 0x20}, Vector16(Pattern(100, 4))}));
  THandshakeMessage view = ReadView(ok);
  TScSSLSessionInfo session;
  side.HS().Protocol().ReadNewSessionTicket(view, session);
  ASSERT_EQ(session.Tickets.Count(), 1);
  EXPECT_EQ(session.Tickets.Tickets(0).Lifetime, 7200u);
  EXPECT_EQ(session.Tickets.Tickets(0).Ticket, Pattern(100, 4));
  EXPECT_NE(session.Tickets.Tickets(0).ReceiveTime, 0u);
  // The ticket is useless without the secret it stands for, so the session has to receive the
  // master secret along with it.
  EXPECT_EQ(session.MasterSecret, Pattern(48, 3));
  // Announces a ticket of 100 bytes and holds one.
  const std::vector<uint8_t> cut = HandshakeMsg(4, Concat({{0, 0, 0x1C, 0x20}, std::vector<uint8_t>{0, 100, 1}}));
  THandshakeMessage bad = ReadView(cut);
  EXPECT_EQ(CodeOf([&] { side.HS().Protocol().ReadNewSessionTicket(bad, session); }), seInvalidMessage);
  EXPECT_EQ(LastAlert(side.TakeOutput()), 50);
  // A byte after the ticket: the message is malformed, and the ticket is not kept.
  const std::vector<uint8_t> longer = HandshakeMsg(4, Concat({{0, 0, 0x1C, 0x20}, Vector16(Pattern(8, 5)), {0}}));
  THandshakeMessage trailing = ReadView(longer);
  EXPECT_EQ(CodeOf([&] { side.HS().Protocol().ReadNewSessionTicket(trailing, session); }), seInvalidMessage);
  EXPECT_EQ(LastAlert(side.TakeOutput()), 50);
  // Neither malformed message may add a ticket or replace the good one from the first call.
  ASSERT_EQ(session.Tickets.Count(), 1);
  EXPECT_EQ(session.Tickets.Tickets(0).Ticket, Pattern(100, 4));
}

TEST(ProtocolService, TranscriptHashFollowsTheSuite) {
  TSide side(spTls12);
  const std::vector<uint8_t> hello = HandshakeMsg(1, Pattern(70, 1));
  side.HS().Protocol().AddHandshakeMessage(hello);
  // Set after the hello was added: the hash is known only when the server has chosen the suite, so
  // the transcript must keep the bytes and not just a running digest.
  side.HS().SessionInfo.CipherAlgorithm = caECDHE_RSA_AES_256_GCM_SHA384;
  EXPECT_EQ(side.HS().Protocol().GetTranscriptHash().size(), 48u);
  side.HS().Protocol().ClearSecrets();
  // Clearing the secrets also empties the transcript, so the next handshake starts without old
  // messages.
  EXPECT_EQ(side.HS().Protocol().TranscriptLength, 0);
  TSide old(spTls1);
  old.HS().Protocol().AddHandshakeMessage(hello);
  // 16 bytes of MD5 followed by 20 of SHA-1.
  EXPECT_EQ(old.HS().Protocol().GetTranscriptHash().size(), 36u);  // MD5 and SHA-1
}

// A SHA-256 that counts the bytes it is fed, copies included.
class TCountingSha256 : public THash_SHA2_256 {
 public:
  // The counter belongs to the caller and is shared by pointer, so copies of the hash add to the
  // same total. It has to outlive all of them.
  explicit TCountingSha256(int64_t* Fed) : FFed(Fed) {}
  // Calls without data are passed on but not counted.
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override {
    if (Data != nullptr && Count > 0) *FFed += Count;
    THash_SHA2_256::HashCore(Data, Offset, Count);
  }
  // Must return the counting type. With the inherited version, bytes hashed by a copy would be
  // missing from the total and the test would pass too easily.
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<TCountingSha256>(*this); }

 private:
  int64_t* FFed;
};

// The smallest protocol service that can keep a transcript: the functions for keys and Finished do
// nothing, and the hash is replaced by the counting one.
class TCountingTranscript : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  std::unique_ptr<TCipherSuite> CreateKeySet(TScSSLCipherAlgorithm, int32_t) override { return nullptr; }
  void PRF(std::span<const uint8_t>, std::span<const uint8_t>, std::string_view) override {}
  void WriteFinished(THandshakeMessage&) override {}
  void VerifyFinished(const uint8_t*, int32_t, int32_t) override {}
  // Each hash object created here reports to the same Fed, so starting again with a new one shows
  // up as extra bytes.
  std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() override { return std::make_unique<TCountingSha256>(&Fed); }
  TScSSLProtocol GetProtocol() const override { return spTls12; }
  int64_t Fed = 0;
};

// The transcript hash asked for after every message hashes each message once, and the
// digest is that of the whole transcript; after a restart, or once the suite's hash has
// changed, it starts again from the first byte.
TEST(ProtocolService, TranscriptIsHashedOnce) {
  TSide side(spTls12);
  TCountingTranscript t(side.HS(), false);
  std::vector<uint8_t> all;
  for (int i = 1; i <= 5; ++i) {
    const std::vector<uint8_t> m = HandshakeMsg(static_cast<uint8_t>(i), Pattern(996, static_cast<uint8_t>(i)));
    t.AddHandshakeMessage(m);
    all.insert(all.end(), m.begin(), m.end());
    // Asked for twice without a new message in between. The second answer must be the same, which
    // shows that finishing a digest does not disturb the running hash.
    EXPECT_EQ(t.GetTranscriptHash(), THash_SHA2_256().ComputeHash(all)) << i;
    EXPECT_EQ(t.GetTranscriptHash(), THash_SHA2_256().ComputeHash(all)) << i;
  }
  // Five messages of 4 + 996 bytes, each hashed once. Hashing the whole transcript at every one of
  // the ten calls would have given 30000.
  EXPECT_EQ(t.Fed, 5000);
  t.ClearSecrets();
  const std::vector<uint8_t> hello = HandshakeMsg(1, Pattern(60, 9));
  t.AddHandshakeMessage(hello);
  EXPECT_EQ(t.GetTranscriptHash(), THash_SHA2_256().ComputeHash(hello));
  // The 64 bytes of the new hello are added to the 5000 before: after ClearSecrets hashing starts
  // with the new transcript and does not touch the old one.
  EXPECT_EQ(t.Fed, 5064);

  TSide real(spTls12);
  real.HS().Protocol().AddHandshakeMessage(hello);
  EXPECT_EQ(real.HS().Protocol().GetTranscriptHash(), THash_SHA2_256().ComputeHash(hello));
  // The first digest was made with SHA-256. The new suite needs SHA-384, so the running hash
  // cannot be continued, and the hello has to be hashed again from the stored bytes.
  real.HS().SessionInfo.CipherAlgorithm = caECDHE_RSA_AES_256_GCM_SHA384;
  const std::vector<uint8_t> more = HandshakeMsg(2, Pattern(80, 3));
  real.HS().Protocol().AddHandshakeMessage(more);
  std::vector<uint8_t> both = hello;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_EQ(real.HS().Protocol().GetTranscriptHash(), THash_SHA2_384().ComputeHash(both));
}

// The transcript keeps every message when it outgrows its buffer (a long certificate list
// after short hellos), and holds only the bytes added: after ClearSecrets it is empty.
TEST(ProtocolService, TranscriptGrowsPastItsBuffer) {
  TSide side(spTls12);
  TCountingTranscript t(side.HS(), false);
  std::vector<uint8_t> all;
  // Messages of 204, 16004, 40004 and 7 bytes, 56219 in all. The large ones force the buffer to
  // grow with content already in it, and the last is a small one after the growth.
  for (int size : {200, 16000, 40000, 3}) {
    const std::vector<uint8_t> m = HandshakeMsg(11, Pattern(size, static_cast<uint8_t>(size)));
    t.AddHandshakeMessage(m);
    all.insert(all.end(), m.begin(), m.end());
    // Fetched anew in each round, because growing may move the bytes that an earlier view pointed
    // to.
    const auto got = t.GetTranscript();
    ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.end()), all) << size;
    EXPECT_EQ(t.GetTranscriptHash(), THash_SHA2_256().ComputeHash(all)) << size;
  }
  t.ClearSecrets();
  EXPECT_TRUE(t.GetTranscript().empty());
  // The storage itself must be empty too, not only the view of it.
  EXPECT_TRUE(t.Transcript.empty());
}

// Arbitrary bytes from the peer, whatever the keys, end one of two ways: processed, with
// nothing sent back but the answer to a close_notify; or refused with an EScError, either
// after exactly one alert of this side, at the level its protocol gives that alert, or
// without one only for the peer's own error alert.
TEST(RecordLayer, ArbitraryRecordsEndInAProcessedRecordOrAClearError) {
  struct Case {
    TScSSLProtocol Protocol;
    TScSSLCipherAlgorithm Suite;
  } cases[] = {{spTls12, caNone},
               {spSsl3, caRSA_3DES_168_CBC_SHA},
               {spTls1, caRSA_RC4_128_SHA},
               {spTls1, caRSA_AES_128_CBC_SHA},
               {spTls12, caRSA_AES_256_CBC_SHA256},
               {spTls12, caRSA_AES_128_GCM_SHA256},
               {spTls12, caECDHE_RSA_CHACHA20_POLY1305_SHA256},
               {spTls13, caAES_256_GCM_SHA384}};
  // A fixed seed gives the same 1200 inputs in each run, so a failure can be repeated from the
  // number in the trace.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so they are dropped; next() % 2
    // would otherwise just alternate.
    return seed >> 8;
  };
  int processed = 0, refused = 0;
  for (const Case& c : cases) {
    for (int i = 0; i < 150; ++i) {
      TSide client(c.Protocol);
      if (c.Suite != caNone) InstallRead(client, KeysFor(c.Suite, c.Protocol == spSsl3, 4));
      client.HS().SetHandshaking(next() % 2 == 0);
      // Any of 20 states, whether or not it fits the record that follows, so records also meet a
      // handshake that is not ready for them.
      client.HS().State = static_cast<uint8_t>(next() % 20);
      std::vector<uint8_t> payload(next() % 300);
      for (auto& b : payload) b = static_cast<uint8_t>(next());
      // Mostly well-formed handshake framing, sometimes anything at all.
      if (payload.size() >= 4 && next() % 2 == 0) {
        // Sets the length field to the bytes that follow the header. It is a single byte, so above
        // 259 payload bytes it wraps: 280 gives 276 - 256 = 20, and the rest is read as a further
        // message.
        payload[1] = 0;
        payload[2] = 0;
        payload[3] = static_cast<uint8_t>(payload.size() - 4);
      }
      // Types 20 to 24: the four that are handled and heartbeat, which is refused.
      const uint8_t type = static_cast<uint8_t>(20 + next() % 5);
      std::vector<uint8_t> wire = MakeRecord(type, payload);
      // Cuts about a quarter of the records anywhere, down to nothing at all. Such input must be
      // left waiting and not be treated as an error.
      if (next() % 4 == 0) wire.resize(next() % (wire.size() + 1));
      SCOPED_TRACE(std::to_string(c.Protocol) + " record type " + std::to_string(type) + " #" + std::to_string(i));
      bool alertError = false, plainError = false;
      TScErrorCode code = seSuccess;
      try {
        client.Feed(wire);
      } catch (const EScAlertError& e) {
        // This handler stands first because the one below catches this type as well. The two have
        // to be kept apart: only here has this side sent an alert.
        alertError = true;
        code = e.ErrorCode();
      } catch (const EScError& e) {
        plainError = true;
        code = e.ErrorCode();
      }
      // Readable because only the read side was given keys.
      const auto sent = SplitRecords(client.TakeOutput());
      if (alertError) {
        ++refused;
        ASSERT_EQ(sent.size(), 1u) << code;
        ASSERT_EQ(sent[0].Type, 21);
        ASSERT_EQ(sent[0].Payload.size(), 2u);
        // Finds the table index that belongs to the number on the wire, as AlertLevel takes the
        // index. The assertion after the loop fails if the number is in no entry.
        uint8_t index = 0;
        while (index < ScAlertCount && AlertDescriptionCode(index) != sent[0].Payload[1]) ++index;
        ASSERT_LT(index, ScAlertCount);
        EXPECT_EQ(sent[0].Payload[0], AlertLevel(index, c.Protocol)) << "the alert's level on the wire";
      } else if (plainError) {
        ++refused;
        EXPECT_EQ(code, seFailureAlert);
        EXPECT_EQ(wire[0], 21);
        EXPECT_TRUE(sent.empty());
      } else {
        ++processed;
        // A record that was processed may cause only one kind of answer, the close_notify that
        // replies to the peer's.
        for (const TRecord& r : sent) EXPECT_EQ(r.Payload, (std::vector<uint8_t>{1, 0}));
      }
    }
  }
  // Guards the test itself: if the generator produced only one of the two outcomes, the checks for
  // the other would never have run.
  EXPECT_GT(processed, 0);
  EXPECT_GT(refused, 0);
}

TEST(ProtocolService, Tls13CertificateList) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& row : LoadVectors("signature_kat.txt")) rows[row[0]] = row;
  const std::vector<uint8_t> ec = Hex(rows.at("ecdsa-legacy")[1]);
  std::vector<uint8_t> entries33;
  // Each entry is a certificate and an empty list of extensions. The body around the list starts
  // with the 0 of an empty request context.
  for (int i = 0; i < 33; ++i) entries33 = Concat({entries33, Vector24(ec), {0, 0}});
  struct Case {
    const char* Name;
    std::vector<uint8_t> Body;
    TScErrorCode Code;
    // Compared after failures too, unlike in the older list's test: certificates read before the
    // error stay in the result. The 33rd entry is read before the limit is applied, and a stray
    // byte at the end is noticed after the one good entry.
    size_t Count;
    int Alert = 50;
  } cases[] = {
      {"one entry with empty extensions", Concat({{0}, Vector24(Concat({Vector24(ec), {0, 0}}))}), seSuccess, 1},
      {"33 entries", Concat({{0}, Vector24(entries33)}), seCertificateNotValid, 33, 42},
      {"entry beyond the list", Concat({{0}, Vector24(Concat({{0, 0x20, 0}, ec, {0, 0}}))}), seInvalidMessage, 0},
      {"list beyond the message", Concat({{0}, {0, 0x20, 0}, Vector24(ec)}), seInvalidMessage, 0},
      {"a byte after the list", Concat({{0}, Vector24(Concat({Vector24(ec), {0, 0}})), {0}}), seInvalidMessage, 1},
      {"an entry that is no certificate", Concat({{0}, Vector24(Concat({Vector24({0x30, 0x03, 1, 2, 3}), {0, 0}}))}),
       seInvalidMessage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide side(spTls13);
    const std::vector<uint8_t> message = HandshakeMsg(11, c.Body);
    THandshakeMessage view = ReadView(message);
    std::vector<std::unique_ptr<TScCertificate>> certs;
    EXPECT_EQ(CodeOf([&] { side.HS().Protocol().ReadCertificateList(view, certs); }), c.Code);
    EXPECT_EQ(LastAlert(side.TakeOutput()), c.Code == seSuccess ? -1 : c.Alert);
    // Callers must therefore go by the error and not by whether the list is empty.
    EXPECT_EQ(certs.size(), c.Count);
  }
  // What this side writes in TLS 1.3 form, it reads back.
  TScCertificate cert;
  cert.SetRawData(ec);
  std::vector<const TScCertificate*> list = {&cert};
  TSide side(spTls13);
  THandshakeMessage out;
  out.Init(hkCertificate);
  side.HS().Protocol().WriteCertificateList(out, &list);
  out.WriteHeader();
  const std::vector<uint8_t> written(out.Message().begin(), out.Message().end());
  // Written with an empty request context and no extensions, the same bytes as the first case
  // above, which the reader accepts.
  EXPECT_EQ(written, HandshakeMsg(11, Concat({{0}, Vector24(Concat({Vector24(ec), {0, 0}}))})));
}
