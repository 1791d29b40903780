// Hello extensions: wire forms as the client writes them, parsing of the server's forms
// with every length checked, the list's order/GREASE/padding rules, the ClientHello
// composition and the checks on the server's extensions.

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLExtensions.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::Hex;
using tlstest::ToHex;

using tlstest::ExpectCode;

// The extension_data bytes one extension writes.
std::vector<uint8_t> DataOf(TTLSHelloExtension& e, bool isServer = false) {
  // The message is just a buffer for WriteData to write to. The result holds the extension's data
  // without the type and length that go before it on the wire.
  THandshakeMessage m;
  m.Init(1);
  // Set on each call, so a call with isServer = true does not affect the next one, which puts the
  // client form back by its default.
  e.IsServer = isServer;
  e.WriteData(m);
  auto body = m.Body();
  // Copies the bytes out, because the message they lie in ends with the function.
  return {body.begin(), body.end()};
}

// A ServerHello-kind message whose body is Body.
struct TReadable {
  std::vector<uint8_t> Buffer;
  THandshakeMessage Msg;
  explicit TReadable(const std::vector<uint8_t>& Body, uint8_t Type = 2) {
    // A handshake header is one type byte and a three-byte length, high byte first. A body of 300
    // bytes gives 00 01 2C.
    Buffer = {Type, static_cast<uint8_t>(Body.size() >> 16), static_cast<uint8_t>(Body.size() >> 8),
              static_cast<uint8_t>(Body.size())};
    Buffer.insert(Buffer.end(), Body.begin(), Body.end());
    Msg = THandshakeMessage::CreateFromBuffer(Buffer, 0);
  }
};

// An extensions block of (type, data) pairs.
template <typename TItems>
std::vector<uint8_t> BlockOf(const TItems& items) {
  // The total goes in front of the items, so it is added up before anything is written. Each item
  // counts 4 bytes for type and length plus its data: the single pair {23, {}} gives 00 04 00 17
  // 00 00.
  size_t length = 0;
  for (const auto& item : items) length += 4 + item.second.size();
  std::vector<uint8_t> out;
  out.reserve(2 + length);
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  for (const auto& [type, data] : items) {
    out.push_back(static_cast<uint8_t>(type >> 8));
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(data.size() >> 8));
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}
// The pairs written in place view their data rather than copy it.
std::vector<uint8_t> Block(std::initializer_list<std::pair<uint16_t, std::span<const uint8_t>>> items) {
  return BlockOf(items);
}
// For lists that are built at run time or kept in a table of cases, where the data is held in
// vectors.
std::vector<uint8_t> Block(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& items) {
  return BlockOf(items);
}

// Parses as the client by default, so the block is read in the forms a server sends. With isServer
// = true the same types are read in the client's forms.
void ReadInto(TTLSHelloExtensions& list, const std::vector<uint8_t>& block, bool isServer = false) {
  TReadable r(block);
  list.ReadExtensions(r.Msg, isServer);
}

// A fixed byte for every draw: GREASE index = (b & 15) + 1.
TScRandomSource Constant(uint8_t b) {
  // With each draw fixed, the GREASE values are known in advance and whole messages can be
  // compared byte by byte.
  return [b](uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = b;
  };
}

// Compares the written data with fixed hex strings, so a changed order, length or default shows up
// at once. Where client and server forms differ, both are written from the same object.
TEST(TlsExtensions, ClientWireForms) {
  TScTLSRandomOverride fixed(Constant(0x02));  // GREASE index 3 = 0x2A2A

  TTLSSignatureAlgorithmsExtension sig;
  // The list length 0x1E is 30 bytes, which is 15 schemes of two bytes.
  sig.SetDefaultSchemes();
  EXPECT_EQ(ToHex(DataOf(sig)), "001e040105010601040305030603080408050806080908" "0a080b02010203" "0807");

  TTLSEllipticCurvePointFormatsExtension pf;
  // Formats is a bit mask. Even with no bit set, the uncompressed format (0) is written, which
  // gives one entry: 01 00.
  pf.Formats = 0;
  EXPECT_EQ(ToHex(DataOf(pf)), "0100");

  TTLSSupportedGroupsExtension groups;
  for (auto g : {kex_x25519, kex_secp384r1, kex_secp256r1, kex_secp521r1, kex_sect571r1, kex_sect571k1, kex_sect409r1,
                 kex_sect409k1, kex_sect283r1, kex_sect283k1, kex_secp256k1})
    groups.AddGroup(g);
  // The GREASE value goes in front of the real groups and counts in the length: 12 entries of two
  // bytes are 24, or 0x18.
  groups.GreaseIndex = 3;
  EXPECT_EQ(ToHex(DataOf(groups)), "00182a2a001d001800170019000e000d000c000b000a00090016");
  ExpectCode(seDuplicateKExNamedGroup, [&] { groups.AddGroup(kex_secp256r1); });
  groups.AddFFDHEGroup(0);
  // Eleven groups were added before, so the new one has index 11. The GREASE value is kept apart
  // and takes no index.
  EXPECT_EQ(groups.GetGroup(11), kex_ffDHE2048);

  TTLSServerNameExtension sni;
  sni.ServerNames = {"example.com"};
  // The list length 0x0E is 14: one byte for the name type, two for the name length and 11 for
  // example.com.
  EXPECT_EQ(ToHex(DataOf(sni)), "000e00000b6578616d706c652e636f6d");
  // A server confirms the name with an empty extension and does not send it back.
  EXPECT_TRUE(DataOf(sni, true).empty());

  TTLSSupportedVersionsExtension sv;
  sv.Versions = ProtocolBit(spTls12) | ProtocolBit(spTls13);
  // The client's form has a one-byte length and then the versions, highest first, with the draft
  // code 7f1c beside 0304. The server's form is just the version it picked, without a length.
  EXPECT_EQ(ToHex(DataOf(sv)), "0603047f1c0303");
  EXPECT_EQ(ToHex(DataOf(sv, true)), "0304");

  TTLSRenegotiationIndicationExtension ri;
  // One length byte of zero is the form for a first handshake. When renegotiating, the verify data
  // follows its length.
  EXPECT_EQ(ToHex(DataOf(ri)), "00");
  ri.Renegotiating = true;
  ri.ClientVerifyData = Hex("0102");
  EXPECT_EQ(ToHex(DataOf(ri)), "020102");

  TTLSPskKeyExchangeModesExtension modes;
  // Bit n of Modes stands for mode n on the wire: 2 writes mode 1, 1 writes mode 0, and the
  // default writes both.
  EXPECT_EQ(ToHex(DataOf(modes)), "020001");
  modes.Modes = 2;
  EXPECT_EQ(ToHex(DataOf(modes)), "0101");
  modes.Modes = 1;
  EXPECT_EQ(ToHex(DataOf(modes)), "0100");

  TTLSMaxFragmentLengthExtension mfl;
  mfl.Code = 2;
  // The wire value is Code + 1 and the length is 512 shifted left by Code, so Code 2 is sent as 3
  // and means 2048. Code 4 would be sent as 5, which the extension does not define, so writing it
  // is refused.
  EXPECT_EQ(ToHex(DataOf(mfl)), "03");
  EXPECT_EQ(mfl.GetFragmentLength(), 2048);
  mfl.Code = 4;
  ExpectCode(seInvalidInputArgs, [&] { DataOf(mfl); });

  TTLSCertificateStatusRequestExtension status;
  EXPECT_EQ(ToHex(DataOf(status)), "0100000000");
  TTLSEarlyDataExtension early;
  // The same extension has two forms: empty by default, and a four-byte size once MaxEarlyDataSize
  // is set.
  EXPECT_TRUE(DataOf(early).empty());
  early.MaxEarlyDataSize = 0x4000;
  EXPECT_EQ(ToHex(DataOf(early)), "00004000");
  TTLSCookieExtension cookie;
  cookie.Cookie = Hex("aabb");
  EXPECT_EQ(ToHex(DataOf(cookie)), "0002aabb");
  TTLSApplicationLayerProtocolNegotiationExtension alpn;
  alpn.Protocols = {"h2", "http/1.1"};
  // The list length is 12: one length byte and 2 characters for h2, then one length byte and 8
  // characters for http/1.1.
  EXPECT_EQ(ToHex(DataOf(alpn)), "000c02683208687474702f312e31");
  TTLSRecordSizeLimitExtension rsl;
  EXPECT_EQ(ToHex(DataOf(rsl)), "4000");
  // 63 and 16386 lie just outside the permitted range of 64 to 16385. The default written above is
  // 0x4000, or 16384.
  ExpectCode(seWrongExtensionData, [&] { rsl.SetLimit(63); });
  ExpectCode(seWrongExtensionData, [&] { rsl.SetLimit(16386); });

  TTLSGreaseExtension grease;
  // The value is drawn when the object is created, here from the fixed source.
  EXPECT_EQ(grease.GetType(), 0x2A2A);
  EXPECT_TRUE(DataOf(grease).empty());
}

TEST(TlsExtensions, MalformedServerDataIsRefused) {
  struct Case {
    const char* Name;
    uint16_t Type;
    const char* Data;
    // An int and not the error type, because 0 serves as the mark for accepted data.
    int Code;  // 0: accepted
  };
  // Many rows come in pairs around a limit, one value just inside and one just outside. In general
  // seInvalidMessage means that a field runs past the bytes it has, and seWrongExtensionData that
  // the framing is fine but the value is not allowed. A key_share length beyond the data is
  // reported with the second code.
  const Case cases[] = {
      {"max_fragment_length 0", 1, "00", seWrongExtensionData},
      {"max_fragment_length 5", 1, "05", seWrongExtensionData},
      {"max_fragment_length 4", 1, "04", 0},
      {"max_fragment_length empty", 1, "", seInvalidMessage},
      {"record_size_limit 63", 28, "003f", seWrongExtensionData},
      {"record_size_limit 16386", 28, "4002", seWrongExtensionData},
      {"record_size_limit 64", 28, "0040", 0},
      {"early_data 3 bytes", 42, "000000", seWrongExtensionData},
      {"early_data empty", 42, "", 0},
      {"extended_master_secret 1 byte", 23, "00", seWrongExtensionData},
      {"post_handshake_auth 1 byte", 49, "00", seWrongExtensionData},
      {"grease 1 byte", 0x3A3A, "00", 0},
      // RFC 8701 3: GREASE extensions of varying length and contents.
      {"grease 2 bytes", 0x3A3A, "0000", 0},
      {"grease 5 bytes", 0x3A3A, "0102030405", 0},
      {"server_name type 1", 0, "0005010002616263", seWrongExtensionData},
      {"server_name empty", 0, "", 0},
      {"server_name list beyond data", 0, "00ff00", seInvalidMessage},
      {"server_name name beyond list", 0, "0003000005616263", seInvalidMessage},
      {"supported_versions 7f1c", 43, "7f1c", 0},
      {"supported_versions 0303", 43, "0303", seWrongExtensionData},
      {"supported_versions short", 43, "03", seInvalidMessage},
      {"renegotiation_info length beyond", 0xFF01, "05aabb", seInvalidMessage},
      {"renegotiation_info empty data", 0xFF01, "", seInvalidMessage},
      {"alpn entry beyond list", 16, "00030568", seInvalidMessage},
      {"alpn", 16, "0003026832", 0},
      {"signature_algorithms beyond", 13, "00100401", seInvalidMessage},
      // RFC 8446 4.2.3: supported_signature_algorithms<2..2^16-2> of whole schemes, for
      // signature_algorithms_cert as well.
      {"signature_algorithms no data", 13, "", seInvalidMessage},
      {"signature_algorithms empty list", 13, "0000", seInvalidMessage},
      {"signature_algorithms odd list", 13, "0003080401", seInvalidMessage},
      {"signature_algorithms byte after the list", 13, "0002080401", seInvalidMessage},
      {"signature_algorithms_cert empty list", 50, "0000", seInvalidMessage},
      {"signature_algorithms_cert odd list", 50, "000104", seInvalidMessage},
      {"signature_algorithms one scheme", 13, "00020804", 0},
      {"cookie beyond", 44, "0005aa", seInvalidMessage},
      {"ec_point_formats beyond", 11, "0300", seInvalidMessage},
      {"status_request empty ack", 5, "", 0},
      {"pre_shared_key selected", 41, "0000", 0},
      {"pre_shared_key short", 41, "00", seInvalidMessage},
      {"key_share unknown group", 51, "0a0a0001aa", seInvalidEllipticCurveName},
      {"key_share length beyond", 51, "001d0021aa", seWrongExtensionData},
      {"key_share two entries", 51, "001d0020" "0900000000000000000000000000000000000000000000000000000000000000"
                                    "0017", seInvalidEllipticCurveName},
      {"key_share x25519 short", 51, "001d0002aabb", seWrongECPointFormat},
      {"key_share p256 infinity", 51, "0017000100", seWrongECPointFormat},
      {"key_share p256 off curve", 51, "00170041"
                                       "04" "0000000000000000000000000000000000000000000000000000000000000001"
                                       "0000000000000000000000000000000000000000000000000000000000000001",
       seWrongECPointFormat},
      {"key_share retry group only", 51, "0017", 0},
      {"unknown code", 0x1234, "0102", 0},
  };
  // Each case gets a new list, so a duplicate from an earlier row cannot be the reason for a
  // failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSHelloExtensions list;
    auto block = Block({{c.Type, Hex(c.Data)}});
    if (c.Code == 0) {
      EXPECT_NO_THROW(ReadInto(list, block));
      // Accepted data gives one entry, also for GREASE and for a code that the library does not
      // know.
      EXPECT_EQ(list.Count(), 1);
    } else {
      ExpectCode(static_cast<TScErrorCode>(c.Code), [&] { ReadInto(list, block); });
      // A refused extension must not stay in the list half read.
      EXPECT_EQ(list.Count(), 0);
    }
  }
}

// Reads one block with seven extensions and then looks at what each class made of its bytes.
TEST(TlsExtensions, ParsedValues) {
  TTLSHelloExtensions list;
  ReadInto(list, Block({{0, {}},
                        {43, Hex("7f1c")},
                        {51, Hex("0017")},
                        {1, Hex("04")},
                        {16, Hex("0003026832")},
                        {0x5555, Hex("abcd")},
                        {11, Hex("03000102")}}));
  ASSERT_EQ(list.Count(), 7);
  EXPECT_TRUE(list.Find<TTLSServerNameExtension>()->ServerNames.empty());
  // The draft code 7f1c is treated as TLS 1.3, not just the final code 0304.
  EXPECT_EQ(list.Find<TTLSSupportedVersionsExtension>()->SelectedVersion, spTls13);
  auto* ks = list.Find<TTLSKeyShareExtension>();
  ASSERT_EQ(ks->Count(), 1);
  EXPECT_EQ(ks->GetGroup(0), kex_secp256r1);
  // Two bytes of key_share are the retry form: the server names a group and sends no key, so the
  // entry exists and its peer key is null.
  EXPECT_EQ(ks->GetPeerKey(0), nullptr);
  EXPECT_EQ(list.Find<TTLSMaxFragmentLengthExtension>()->GetFragmentLength(), 4096);
  EXPECT_EQ(list.Find<TTLSApplicationLayerProtocolNegotiationExtension>()->Protocols,
            std::vector<std::string>{"h2"});
  auto* unknown = list.Find<TTLSUnknownExtension>();
  EXPECT_EQ(unknown->GetType(), 0x5555);
  EXPECT_EQ(ToHex(unknown->Data), "abcd");
  // Formats 0, 1 and 2 set the bits 1 + 2 + 4 = 7.
  EXPECT_EQ(list.Find<TTLSEllipticCurvePointFormatsExtension>()->Formats, 7);
  // There is one share, so index 1 is out of range and must raise an error.
  ExpectCode(seInternalError, [&] { ks->GetKey(1); });

  // A key share from the server carries the peer's key, checked against the curve.
  TScKey peer;
  peer.GenerateEC(TScECName::secp256r1);
  auto point = peer.EncodedPublicPoint();
  // An uncompressed P-256 point has 1 + 32 + 32 = 65 bytes, so the high byte of the length is 0
  // and the low byte holds all of it.
  std::vector<uint8_t> data = {0x00, 0x17, 0x00, static_cast<uint8_t>(point.size())};
  data.insert(data.end(), point.begin(), point.end());
  TTLSHelloExtensions list2;
  ReadInto(list2, Block({{51, data}}));
  auto* share = list2.Find<TTLSKeyShareExtension>();
  ASSERT_NE(share->GetPeerKey(0), nullptr);
  // Encoding the parsed key again must give the bytes that were sent, which shows that both
  // coordinates arrived.
  EXPECT_EQ(share->GetPeerKey(0)->EncodedPublicPoint(), point);
}

// A finite-field public value must lie between 2 and p - 2. The values outside that range include
// the ones that make the shared secret predictable.
TEST(TlsExtensions, FFDHEShareBounds) {
  const TBigInteger& p = GetFFDHEPrime(0);
  auto share = [](const std::vector<uint8_t>& y) {
    // 0x0100 is the code of the 2048-bit group, whose values are 256 bytes long on the wire.
    std::vector<uint8_t> d = {0x01, 0x00, static_cast<uint8_t>(y.size() >> 8), static_cast<uint8_t>(y.size())};
    d.insert(d.end(), y.begin(), y.end());
    return Block({{51, d}});
  };
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  // Zero, 1, p - 1, p and p + 1 are the nearest values outside the range at both ends. Each is
  // padded to 256 bytes, so the length cannot be the reason for the refusal.
  for (const TBigInteger& bad : {TBigInteger(), one, p.Subtract(one), p, p.Add(one)}) {
    TTLSHelloExtensions list;
    ExpectCode(seWrongExtensionData, [&] { ReadInto(list, share(bad.GetBytesPadded(256))); });
  }
  TTLSHelloExtensions shortList;
  // The number itself is in range, but the share is one byte shorter than the prime. Leading zeros
  // may not be left out.
  ExpectCode(seWrongExtensionData, [&] { ReadInto(shortList, share(std::vector<uint8_t>(255, 7))); });
  TTLSHelloExtensions good;
  // The smallest permitted value, with 255 zero bytes in front of it.
  ReadInto(good, share(TBigInteger::CreateFromInt(2).GetBytesPadded(256)));
  EXPECT_TRUE(good.Find<TTLSKeyShareExtension>()->GetPublicValue(0)->Equals(TBigInteger::CreateFromInt(2)));
}

TEST(TlsExtensions, ListRules) {
  // Duplicates.
  TTLSHelloExtensions list;
  // Four extensions give three entries. Two different GREASE values count as one kind and leave
  // one entry, while two unknown codes are told apart by their type and both stay.
  ReadInto(list, Block({{0x1A1A, {}}, {0x2A2A, {}}, {0x1111, {}}, {0x2222, {}}}));
  EXPECT_EQ(list.Count(), 3);
  ExpectCode(seExtensionClassDuplicated, [] {
    TTLSHelloExtensions l;
    ReadInto(l, Block({{0, {}}, {0, {}}}));
  });
  try {
    TTLSHelloExtensions l;
    // The check just above already shows that this block is refused. Here the text of the error is
    // examined, which must name the class that came twice.
    ReadInto(l, Block({{0, {}}, {0, {}}}));
  } catch (const EScError& e) {
    EXPECT_NE(std::string(e.what()).find("TTLSServerNameExtension"), std::string::npos);
  }
  ExpectCode(seExtensionClassDuplicated, [] {
    TTLSHelloExtensions l;
    // Unknown extensions share one class, so the duplicate has to be found by comparing their
    // codes.
    ReadInto(l, Block({{0x1111, {}}, {0x1111, {}}}));
  });

  // An extension whose data is longer than its class reads does not disturb the next one.
  TTLSHelloExtensions l2;
  // The server_name data is an empty list with one spare byte after it. The reader has to continue
  // at the end given by the extension's length and not where the class stopped reading.
  ReadInto(l2, Block({{0, Hex("000000")}, {23, {}}}));
  EXPECT_EQ(l2.Count(), 2);
  EXPECT_NE(l2.Find<TTLSExtendedMasterSecretExtension>(), nullptr);

  // Lengths beyond what remains.
  for (const char* bad : {"0005000000", "00040000ffff", "0001", "000600000005aa"}) {
    SCOPED_TRACE(bad);
    TTLSHelloExtensions l;
    // 0005000000 announces five bytes and has three. 00040000ffff has a correct block length, but
    // its one extension claims 65535 bytes of data.
    ExpectCode(seInvalidMessage, [&] { ReadInto(l, Hex(bad)); });
  }
  // A message without an extensions block.
  TTLSHelloExtensions none;
  // An empty body is no error, since a hello below TLS 1.3 may leave the block out.
  ReadInto(none, {});
  EXPECT_EQ(none.Count(), 0);
}

// Lists the extension types in the order they were written. It skips the prefix and the two-byte
// block length, then steps from header to header. For 00 04 00 17 00 00 with prefix 0 it starts at
// 2, reads 23, moves to 6 and stops.
std::vector<uint16_t> WrittenTypes(const std::vector<uint8_t>& body, int32_t prefix) {
  std::vector<uint16_t> types;
  size_t pos = static_cast<size_t>(prefix) + 2;
  while (pos + 4 <= body.size()) {
    types.push_back(static_cast<uint16_t>(body[pos] << 8 | body[pos + 1]));
    pos += 4 + static_cast<size_t>(body[pos + 2] << 8 | body[pos + 3]);
  }
  return types;
}

std::vector<uint8_t> WriteBody(TTLSHelloExtensions& list, int32_t prefix, bool isServer = false, uint8_t kind = 1,
                               TScSSLProtocol protocol = spTls12) {
  THandshakeMessage m;
  m.Init(kind);
  // The prefix stands for the hello fields before the extensions. Its length matters, because
  // padding is worked out from the size of the whole message.
  int32_t p = m.Reserve(prefix);
  for (int32_t i = 0; i < prefix; ++i) m.SetUInt8At(0, p + i);
  list.WriteExtensions(m, isServer, protocol);
  auto b = m.Body();
  return {b.begin(), b.end()};
}

TEST(TlsExtensions, WriteOrderAndPadding) {
  TScTLSRandomOverride fixed(Constant(0x00));
  TTLSHelloExtensions empty;
  // Just the 10 prefix bytes are left: not even a block length of zero is written.
  EXPECT_EQ(WriteBody(empty, 10).size(), 10u) << "an empty list writes no block at all";

  // GREASE added last is written first; the first item takes its place; a pre_shared_key in
  // the middle is written last.
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
  TScNewSessionTicket t;
  t.Ticket = Hex("0102");
  t.Lifetime = 600;
  t.ReceiveTime = 1000;
  psk->AddIdentity(t);
  // The ticket's age is taken from this clock. With 1000, the time of receipt, the age is 0, and
  // the result does not depend on when the test runs.
  psk->Now = [] { return 1000u; };
  list.Add(std::move(psk));
  list.Add(std::make_unique<TTLSCookieExtension>());
  list.Add(std::make_unique<TTLSGreaseExtension>());
  auto body = WriteBody(list, 100);
  // A pre_shared_key has to be the last extension, because its binders cover everything in front
  // of them. The other two keep their order between the GREASE value and the key.
  EXPECT_EQ(WrittenTypes(body, 100), (std::vector<uint16_t>{0x0A0A, 23, 44, 41}));
  // The sum counts the prefix, the block length, GREASE, extended master secret, a cookie with an
  // empty value and the key's header. In brackets are the identity list length, the ticket with
  // its length, the age, the binder list length and one binder of 1 + 32 bytes.
  EXPECT_EQ(body.size(), 100u + 2 + 4 + 4 + 6 + 4 + (2 + 2 + 2 + 4 + 2 + 33)) << "no padding with a pre_shared_key";

  // Padding: 503 -> one padding byte (message 512); 504 -> none; the server never pads.
  TTLSHelloExtensions ems;
  ems.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  // A prefix of 497 plus the block length (2) and one empty extension (4) makes a body of 503.
  // With the 4-byte message header that is 507, so a padding extension of 4 + 1 bytes reaches 512.
  auto padded = WriteBody(ems, 503 - 6);
  EXPECT_EQ(padded.size(), 508u);
  EXPECT_EQ(WrittenTypes(padded, 503 - 6), (std::vector<uint16_t>{23, 21}));
  EXPECT_EQ(ToHex(std::vector<uint8_t>(padded.end() - 5, padded.end())), "0015000100");
  // From 504 a padding header with one byte would end at 513, past the target, so nothing is
  // added.
  EXPECT_EQ(WriteBody(ems, 504 - 6).size(), 504u);
  EXPECT_EQ(WriteBody(ems, 100, true).size(), 106u);
  // The list still holds the padding of the first write. The size is worked out anew: 106 bytes
  // without padding, a header of 4 and 398 bytes of filling give 508.
  EXPECT_EQ(WriteBody(ems, 100).size(), 508u) << "old padding is replaced, not added";

  // TLS 1.3 ServerHello and EncryptedExtensions placement.
  TTLSHelloExtensions server;
  server.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  server.Add(std::make_unique<TTLSMaxFragmentLengthExtension>());
  // One list serves both messages. Under TLS 1.3 the message kind decides which extensions are
  // written, so the version goes into one message and the fragment length into the other.
  EXPECT_EQ(WrittenTypes(WriteBody(server, 0, true, 2, spTls13), 0), (std::vector<uint16_t>{43}));
  EXPECT_EQ(WrittenTypes(WriteBody(server, 0, true, 5, spTls13), 0), (std::vector<uint16_t>{1}));
}

TEST(TlsExtensions, PreSharedKeyAge) {
  TTLSPreSharedKeyExtension psk;
  TScNewSessionTicket t;
  t.Ticket = Hex("aabbcc");
  t.Lifetime = 600;
  t.ReceiveTime = 10000;
  // The largest possible value makes the sum with the age overflow, so the wrap to 32 bits is
  // tested as well.
  t.AgeAdd = 0xFFFFFFFFu;
  psk.AddIdentity(t);
  // The age is 601 seconds with a lifetime of 600, so writing is refused. At exactly 600 the
  // ticket is still written.
  psk.Now = [] { return 10601u; };
  ExpectCode(seSesionTicketTimeExpired, [&] { DataOf(psk); });
  psk.Now = [] { return 10600u; };
  // identities: 00 09, 00 03 aabbcc, (600000 + 0xFFFFFFFF) mod 2^32 = 600000 - 1 = 0x000927BF
  // binders: 00 21, 20, 32 zero bytes
  EXPECT_EQ(ToHex(DataOf(psk)), "00090003aabbcc000927bf002120" + std::string(64, '0'));
  // The server's form is just the number of the identity it chose, here the first.
  EXPECT_EQ(ToHex(DataOf(psk, true)), "0000");
  psk.HashType = htSHA2_384;
  // The binder is as long as the hash. For SHA-384 that is 1 + 48 bytes, beside the unchanged 9
  // bytes of identities and the two list lengths.
  EXPECT_EQ(DataOf(psk).size(), 2u + 9 + 2 + 49);

  // The server side reads identities and binders; the counts must agree.
  TTLSPreSharedKeyExtension server;
  // Selects the client's form for reading. Without it the data would be read as a server's
  // two-byte choice.
  server.IsServer = true;
  TReadable r(Hex("00090003aabbcc000927bf" "0003" "02eeff"));
  server.ReadData(r.Msg);
  ASSERT_EQ(server.GetIdentityCount(), 1);
  EXPECT_EQ(ToHex(server.GetIdentity(0).Ticket), "aabbcc");
  EXPECT_EQ(ToHex(server.GetIdentity(0).Binder), "eeff");
  // One identity with an empty binder list. Each identity needs its own binder, so unequal counts
  // are refused.
  TReadable r2(Hex("00090003aabbcc000927bf" "0000"));
  ExpectCode(seWrongExtensionData, [&] { server.ReadData(r2.Msg); });
}

// Walks the renegotiation extension through its states: a first handshake, a renegotiation with
// the right data and with wrong data, and one on a connection that did not agree on it.
TEST(TlsExtensions, RenegotiationCheck) {
  TTLSRenegotiationIndicationExtension mine, received;
  received.ReceivedClientVerifyData = std::vector<uint8_t>(12, 1);
  received.ReceivedServerVerifyData = std::vector<uint8_t>(12, 2);
  // On a first handshake there is no earlier verify data, so a peer that sends some is refused.
  ExpectCode(seInvalidMessage, [&] { mine.Check(received); });

  TTLSRenegotiationIndicationExtension empty;
  // The empty answer is the right one for a first handshake. Check then records that the peer
  // supports secure renegotiation, which the later calls on the same object build on.
  mine.Check(empty);
  EXPECT_TRUE(mine.SecureRenegotiation);

  mine.SetRenegotiating(true);
  mine.SetClientVerifyData(std::vector<uint8_t>(12, 1));
  mine.SetServerVerifyData(std::vector<uint8_t>(12, 2));
  mine.Check(received);
  // One changed bit in the server's half is enough to refuse, although the client's half still
  // matches.
  received.ReceivedServerVerifyData[0] ^= 1;
  ExpectCode(seInvalidRenegotiationInfo, [&] { mine.Check(received); });
  // When renegotiating, an empty answer is refused too, although it was right for the first
  // handshake.
  ExpectCode(seInvalidMessage, [&] { mine.Check(empty); });
  TTLSRenegotiationIndicationExtension insecure;
  insecure.Renegotiating = true;
  // Renegotiation needs a first handshake in which the peer showed its support.
  // SecureRenegotiation was not set on this object, so it is denied.
  ExpectCode(seRenegotiationDenied, [&] { insecure.Check(received); });

  // The client reads the server's 24 bytes as the two halves.
  TTLSRenegotiationIndicationExtension parsed;
  // 0x18 is the length 24. Each run of 24 hex digits is 12 bytes, the size of one side's verify
  // data.
  TReadable r(Hex("18" + std::string(24, 'a') + std::string(24, 'b')));
  parsed.ReadData(r.Msg);
  EXPECT_EQ(ToHex(parsed.ReceivedClientVerifyData), std::string(24, 'a'));
  EXPECT_EQ(ToHex(parsed.ReceivedServerVerifyData), std::string(24, 'b'));
}

TEST(TlsExtensions, AssignCopies) {
  TTLSHelloExtensions source;
  {
    // Each override holds for its block only, so the source and the copy draw from different fixed
    // bytes.
    TScTLSRandomOverride fixed(Constant(0x01));
    source.Add(std::make_unique<TTLSGreaseExtension>());
  }
  auto unknown = std::make_unique<TTLSUnknownExtension>();
  unknown->ExtType = 0x4444;
  unknown->Data = Hex("0102");
  source.Add(std::move(unknown));
  auto ks = std::make_unique<TTLSKeyShareExtension>();
  ks->AddECShare(kex_x25519);
  ks->GreaseIndex = 5;
  source.Add(std::move(ks));

  TTLSHelloExtensions copy;
  {
    TScTLSRandomOverride fixed(Constant(0x07));
    copy.Assign(source);
  }
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(source.GetExtension(0)->GetType(), 0x1A1A);
  // The copy draws its own GREASE value: byte 0x01 gave index 2 and 0x1A1A in the source, 0x07
  // gives index 8 and 0x7A7A here.
  EXPECT_EQ(copy.GetExtension(0)->GetType(), 0x7A7A);
  EXPECT_EQ(copy.GetExtension(1)->GetType(), 0x4444);
  EXPECT_EQ(ToHex(copy.Find<TTLSUnknownExtension>()->Data), "0102");
  auto* ksCopy = copy.Find<TTLSKeyShareExtension>();
  EXPECT_EQ(ksCopy->Count(), 1);
  EXPECT_EQ(ksCopy->GreaseIndex, 5);
  // The group stays in the list, but a private key must not be shared by two connections, so the
  // copy has to make its own.
  EXPECT_EQ(ksCopy->GetKey(0), nullptr) << "keys are not copied";

  TTLSServerNameExtension sni;
  TTLSCookieExtension cookie;
  // Extensions of different classes cannot be assigned to each other. The attempt raises an error
  // instead of copying part of the data.
  ExpectCode(seAssignError, [&] { sni.AssignTo(cookie); });

  // A session ticket copies its own extension list.
  TScNewSessionTicketExt ticket;
  ticket.Ticket = Hex("01");
  ticket.Extensions->Add(std::make_unique<TTLSEarlyDataExtension>());
  auto cloned = ticket.Clone();
  // Clone is called on the derived ticket and must return that type. A plain ticket here would
  // have lost the extension list.
  auto* asExt = dynamic_cast<TScNewSessionTicketExt*>(cloned.get());
  ASSERT_NE(asExt, nullptr);
  EXPECT_EQ(asExt->Extensions->Count(), 1);
  EXPECT_EQ(ToHex(asExt->Ticket), "01");
}

TEST(TlsExtensions, ServerNameOmittedForAddressesAndReplaced) {
  // RFC 6066 3: address literals (the rule of Tls/ScHostNames.h) get no server_name.
  const char* literals[] = {"192.0.2.1", "10.0.0.1.", "::1", "[2001:db8::1]", "fe80::1%eth0", "[fe80::1%25eth0]",
                            "2001:db8::ffff:192.0.2.1"};
  for (const char* host : literals) {
    SCOPED_TRACE(host);
    EXPECT_EQ(TLSServerNameFor(host), "");
    TTLSHelloExtensions list;
    // Puts a name into the list for the address to remove. Without this step the list would be
    // empty from the start and the check would prove nothing.
    TTLSClientHelloExtensionsBuilder::SetServerName(list, "example.org");
    TTLSClientHelloExtensionsBuilder::SetServerName(list, host);
    EXPECT_EQ(list.Find<TTLSServerNameExtension>(), nullptr);
  }
  // Names, and the numeric forms that are no literals, go as they stand.
  for (const char* host : {"example.com", "1.example.com", "xn--bcher-kva.example", "host-10", "a.b.c.0x", "127.1",
                           "0x7f000001", "010.0.0.1"})
    EXPECT_EQ(TLSServerNameFor(host), host) << host;

  TTLSHelloExtensions list;
  // Two calls in a row leave one entry with the second name, so a new host does not pile up names
  // from earlier connections.
  TTLSClientHelloExtensionsBuilder::SetServerName(list, "first.example.");
  TTLSClientHelloExtensionsBuilder::SetServerName(list, "second.example");
  EXPECT_EQ(list.Find<TTLSServerNameExtension>()->ServerNames, std::vector<std::string>{"second.example"});
  // An empty name removes the extension altogether and does not send an empty one.
  TTLSClientHelloExtensionsBuilder::SetServerName(list, "");
  EXPECT_EQ(list.Count(), 0);
}

// The monitoring core's case: TLS 1.0 to 1.3, a host name, no resumption.
std::vector<TScSSLCipherAlgorithm> DefaultSuites() {
  // One TLS 1.3 suite, one with ECDHE and one with plain RSA. The mix matters, because Prepare
  // decides by the suites and versions which extensions are needed.
  return {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA};
}
// 0x1E has the four bits of TLS 1.0, 1.1, 1.2 and 1.3 set.
constexpr TScSSLProtocols AllTls = 0x1E;

std::vector<uint8_t> FirstBlock(uint64_t seed, TTLSHelloExtensions& list) {
  // The override is in place before the first call, since GREASE values and the key share are
  // drawn along the way. The same seed then gives the same block.
  TScDeterministicRandom rng(seed);
  TScTLSRandomOverride fixed(rng.Source());
  // The order of the calls is the one for a new connection: defaults, server name, reset of what
  // belongs to an earlier connection, then the extensions that suites and versions call for, and
  // last the block. The list is the caller's, so a test can compare it with the bytes.
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(list);
  TTLSClientHelloExtensionsBuilder::SetServerName(list, "example.com");
  TTLSClientHelloExtensionsBuilder::ResetForConnection(list);
  TTLSClientHelloExtensionsBuilder::Prepare(list, DefaultSuites(), AllTls);
  return TTLSClientHelloExtensionsBuilder::BuildBlock(list, 100);
}

TEST(TlsExtensions, ClientHelloBlockIsReproducible) {
  TTLSHelloExtensions a, b, c;
  auto blockA = FirstBlock(7, a);
  EXPECT_EQ(blockA, FirstBlock(7, b));
  // A different seed must change the block. Otherwise the random source would not be used at all.
  EXPECT_NE(blockA, FirstBlock(8, c));
  EXPECT_EQ(blockA.size() + 100, 508u) << "handshake message of 512 bytes";

  // WrittenTypes expects the fields before the block, so 100 zero bytes take their place, the same
  // number that BuildBlock was told.
  std::vector<uint8_t> body(100, 0);
  body.insert(body.end(), blockA.begin(), blockA.end());
  auto types = WrittenTypes(body, 100);
  ASSERT_EQ(types.size(), 10u);
  EXPECT_TRUE(IsGreaseValue(types[0]));
  // After the GREASE value the order is fixed, with the padding (21) at the end. A server may see
  // this order, so a change to it is a change in behaviour.
  EXPECT_EQ(std::vector<uint16_t>(types.begin() + 1, types.end()),
            (std::vector<uint16_t>{0xFF01, 13, 0, 11, 10, 23, 51, 43, 21}));

  // supported_groups and key_share start with the same GREASE value, different from none of the
  // offered ones; the key share carries a 32-byte x25519 key.
  TTLSHelloExtensions parsed;
  TReadable r(blockA, 1);
  // Reads as a server, since these are the bytes a client sends.
  parsed.ReadExtensions(r.Msg, true);
  auto* groups = parsed.Find<TTLSSupportedGroupsExtension>();
  // The GREASE entry is on the wire but is left out by the reader, so 16 real groups are counted.
  EXPECT_EQ(groups->Count(), 16);
  EXPECT_EQ(groups->GetGroup(0), kex_x25519);
  EXPECT_EQ(groups->GetGroup(15), kex_ffDHE8192);
  auto* sentGroups = a.Find<TTLSSupportedGroupsExtension>();
  auto* sentShares = a.Find<TTLSKeyShareExtension>();
  EXPECT_EQ(sentGroups->GreaseIndex, sentShares->GreaseIndex);
  auto* shares = parsed.Find<TTLSKeyShareExtension>();
  ASSERT_EQ(shares->Count(), 1) << "the GREASE share is skipped by a reader";
  EXPECT_EQ(shares->GetGroup(0), kex_x25519);
  EXPECT_EQ(parsed.Find<TTLSSupportedVersionsExtension>()->Versions,
            ProtocolBit(spTls1) | ProtocolBit(spTls11) | ProtocolBit(spTls12) | ProtocolBit(spTls13));
  EXPECT_EQ(parsed.Find<TTLSSignatureAlgorithmsExtension>()->Count(), 15);

  // After a HelloRetryRequest for secp256r1 (RFC 8446 4.1.2): the same groups behind the
  // same GREASE value, one share and no GREASE share; the GREASE extension keeps its value.
  const uint16_t greaseExt = types[0];
  {
    TScDeterministicRandom rng(99);
    // A new seed on purpose: if the second hello drew any GREASE value again, it would most likely
    // differ from the first.
    TScTLSRandomOverride fixed(rng.Source());
    TTLSCookieExtension cookie;
    cookie.Cookie = Hex("c0ffee");
    // Kept before the call, because ApplyHelloRetryRequest changes the list a in place.
    const int32_t greaseIndex = a.Find<TTLSSupportedGroupsExtension>()->GreaseIndex;
    TTLSClientHelloExtensionsBuilder::ApplyHelloRetryRequest(a, kex_secp256r1, &cookie);
    auto second = TTLSClientHelloExtensionsBuilder::BuildBlock(a, 100);
    std::vector<uint8_t> body2(100, 0);
    body2.insert(body2.end(), second.begin(), second.end());
    auto types2 = WrittenTypes(body2, 100);
    EXPECT_EQ(types2[0], greaseExt);
    TTLSHelloExtensions parsed2;
    TReadable r2(second, 1);
    parsed2.ReadExtensions(r2.Msg, true);
    EXPECT_EQ(parsed2.Find<TTLSSupportedGroupsExtension>()->Groups, groups->Groups);
    EXPECT_EQ(a.Find<TTLSSupportedGroupsExtension>()->GreaseIndex, greaseIndex);
    // Index 0 means that no GREASE entry is written for the shares, while the groups keep theirs.
    EXPECT_EQ(a.Find<TTLSKeyShareExtension>()->GreaseIndex, 0);
    EXPECT_EQ(parsed2.Find<TTLSKeyShareExtension>()->Count(), 1);
    EXPECT_EQ(parsed2.Find<TTLSKeyShareExtension>()->GetGroup(0), kex_secp256r1);
    EXPECT_EQ(ToHex(parsed2.Find<TTLSCookieExtension>()->Cookie), "c0ffee");
    // The cookie from the first retry is still in the list. A second one is refused, since a
    // handshake may have one retry at most.
    ExpectCode(seCookiesInInitialClientHello,
               [&] { TTLSClientHelloExtensionsBuilder::ApplyHelloRetryRequest(a, kex_secp256r1, &cookie); });
  }

  // Without ECDHE suites there are no group extensions; without TLS 1.3 no versions.
  TTLSHelloExtensions plain;
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(plain);
  TTLSClientHelloExtensionsBuilder::Prepare(plain, {caRSA_AES_128_CBC_SHA}, ProtocolBit(spTls12));
  // Just the three default extensions are left: neither the suite nor the version calls for
  // another one.
  EXPECT_EQ(plain.Count(), 3);
}

// A saved TLS 1.3 session's ticket is offered as a PSK, with psk_key_exchange_modes, only
// while it is younger than its lifetime and than 7 days (whatever lifetime the server
// named); the pre_shared_key has the session suite's hash. (The ClientHello that answers
// a HelloRetryRequest offers none: TlsHostileServer.ScriptedServersResumeASavedSession.)
TEST(TlsExtensions, APskIsOfferedForAYoungTicketOnly) {
  struct Case {
    const char* Label;
    uint32_t Lifetime;
    uint32_t Age;
    bool Offered;
  } cases[] = {
      {"just received", 600, 0, true},
      {"one second left", 600, 599, true},
      {"as old as its lifetime", 600, 600, false},
      {"older", 600, 601, false},
      {"lifetime 0", 0, 0, false},
      {"10 days' lifetime, 7 days old", 864000, 604800, false},
      {"10 days' lifetime, younger than 7 days", 864000, 604799, true},
  };
  // A fixed time of receipt. The current time is handed over as a number, so no clock is read.
  const uint32_t received = 1700000000u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TScNewSessionTicket ticket;
    ticket.Ticket = Hex("aabbcc");
    ticket.Lifetime = c.Lifetime;
    ticket.ReceiveTime = received;
    TTLSHelloExtensions list;
    TTLSClientHelloExtensionsBuilder::InitClientDefaults(list);
    TTLSClientHelloExtensionsBuilder::Prepare(list, DefaultSuites(), ProtocolBit(spTls13), true);
    TTLSClientHelloExtensionsBuilder::AddPskExtensions(list, &ticket, htSHA2_384, received + c.Age);
    const auto* psk = list.Find<TTLSPreSharedKeyExtension>();
    EXPECT_EQ(psk != nullptr, c.Offered);
    // The two extensions come and go together, because a pre_shared_key without the modes is not
    // allowed.
    EXPECT_EQ(list.Find<TTLSPskKeyExchangeModesExtension>() != nullptr, c.Offered);
    if (psk == nullptr) continue;
    EXPECT_EQ(psk->HashType, htSHA2_384);
    ASSERT_EQ(psk->GetIdentityCount(), 1);
    EXPECT_EQ(ToHex(psk->GetIdentity(0).Ticket), "aabbcc");
    // The next connection without a session to resume offers none.
    TTLSClientHelloExtensionsBuilder::AddPskExtensions(list, nullptr, htSHA2_256);
    // Calling with a null ticket has to take out what an earlier call put into the list. Otherwise
    // a used list would offer an old session.
    EXPECT_EQ(list.Find<TTLSPreSharedKeyExtension>(), nullptr);
    EXPECT_EQ(list.Find<TTLSPskKeyExchangeModesExtension>(), nullptr);
  }
}

TEST(TlsExtensions, ServerExtensionChecks) {
  // Stands for the client's hello. What the server may answer depends on what is in here, so each
  // kind that a later check accepts is added first.
  TTLSHelloExtensions sent;
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(sent);
  TTLSClientHelloExtensionsBuilder::SetServerName(sent, "example.com");
  sent.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  auto mfl = std::make_unique<TTLSMaxFragmentLengthExtension>();
  // Code 1 is 2 on the wire and means 1024 bytes. An answer of 01 is therefore a value that was
  // not asked for.
  mfl->Code = 1;
  sent.Add(std::move(mfl));
  sent.Add(std::make_unique<TTLSRecordSizeLimitExtension>());

  struct Case {
    const char* Name;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Received;
    int Code;
    const char* Text;
  };
  // The unknown code 0x1234 appears in the message as the decimal number 4660. The row with both
  // size limits is refused because a server may answer with one of them, not with the two
  // together.
  const std::vector<Case> cases = {
      {"unknown code", {{0x1234, {}}}, seUnknownExtensionClass, "4660"},
      {"signature_algorithms", {{13, Hex("00020401")}}, seUnsupportedExtension, "TTLSSignatureAlgorithmsExtension"},
      {"alpn not sent", {{16, Hex("0003026832")}}, seUnsupportedExtension,
       "TTLSApplicationLayerProtocolNegotiationExtension"},
      {"grease", {{0x3A3A, {}}}, seUnsupportedExtension, "TTLSGreaseExtension"},
      {"cookie outside retry", {{44, Hex("0001aa")}}, seUnsupportedExtension, "TTLSCookieExtension"},
      {"mfl other value", {{1, Hex("01")}}, seWrongExtensionData, nullptr},
      {"mfl with record_size_limit", {{1, Hex("02")}, {28, Hex("0100")}}, seWrongExtensionData, nullptr},
      {"renegotiation in TLS 1.3", {{43, Hex("0304")}, {0xFF01, Hex("00")}}, seRenegotiationDenied, nullptr},
      {"renegotiation data on first handshake", {{0xFF01, Hex("020102")}}, seInvalidMessage, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSHelloExtensions received;
    ReadInto(received, Block(c.Received));
    // Starts at 0, so a callback that was not called cannot look like the expected alert.
    uint8_t alert = 0;
    try {
      TTLSServerExtensionsChecker::CheckServerHello(sent, received, spTls12, false, 0,
                                                    [&alert](uint8_t a) { alert = a; });
      ADD_FAILURE() << "accepted";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      // Rows with a null text check just the error code.
      if (c.Text) {
        EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
      }
      if (c.Code == seWrongExtensionData) {
        EXPECT_EQ(alert, TLSAlertIllegalParameter);
      }
    }
  }

  TTLSHelloExtensions ok;
  ReadInto(ok, Block({{23, {}}, {0xFF01, Hex("00")}, {1, Hex("02")}, {0, {}}}));
  auto result = TTLSServerExtensionsChecker::CheckServerHello(sent, ok, spTls12, false);
  EXPECT_TRUE(result.ExtendedMasterSecret);
  EXPECT_FALSE(result.Tls13);
  // The limit comes from the answer 02, which matches what was offered.
  EXPECT_EQ(result.FragmentLimit, 1024);
  // The check also changes the client's list: the server's answer is recorded there for a later
  // renegotiation.
  EXPECT_TRUE(sent.Find<TTLSRenegotiationIndicationExtension>()->SecureRenegotiation);

  TTLSHelloExtensions v13;
  ReadInto(v13, Block({{43, Hex("0304")}}));
  // The version field of the hello says TLS 1.2, and supported_versions names the real one. With
  // TLS 1.1 in that field, the next call refuses the same extension.
  EXPECT_TRUE(TTLSServerExtensionsChecker::CheckServerHello(sent, v13, spTls12, false).Tls13);
  try {
    TTLSServerExtensionsChecker::CheckServerHello(sent, v13, spTls11, false);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seUnsupportedExtension);
    EXPECT_NE(std::string(e.what()).find("43"), std::string::npos);
  }

  // Resumption: extended master secret must match the session's.
  TTLSHelloExtensions noEms;
  // The last argument describes the saved session. With 1 the session had an extended master
  // secret and the answer must have it too; with 2 it had none, and an answer that has it is
  // refused.
  ExpectCode(seUnsupportedExtension, [&] { TTLSServerExtensionsChecker::CheckServerHello(sent, noEms, spTls12, false, 1); });
  TTLSHelloExtensions ems;
  ReadInto(ems, Block({{23, {}}}));
  ExpectCode(seUnsupportedExtension, [&] { TTLSServerExtensionsChecker::CheckServerHello(sent, ems, spTls12, false, 2); });

  // A HelloRetryRequest cookie goes into the client's list, once.
  TTLSHelloExtensions hrr;
  ReadInto(hrr, Block({{43, Hex("0304")}, {44, Hex("0002abcd")}}));
  EXPECT_TRUE(TTLSServerExtensionsChecker::CheckServerHello(sent, hrr, spTls12, true).HelloRetryCookie);
  EXPECT_EQ(ToHex(sent.Find<TTLSCookieExtension>()->Cookie), "abcd");
  // The first call put the cookie into the sent list, so the same request fails the second time.
  ExpectCode(seCookiesInInitialClientHello, [&] { TTLSServerExtensionsChecker::CheckServerHello(sent, hrr, spTls12, true); });

  // EncryptedExtensions: a kind twice is a duplicate; unsent kinds fail.
  TTLSHelloExtensions ee;
  ReadInto(ee, Block({{0, {}}, {28, Hex("0200")}}));
  // 0x0200 is 512, the limit that the server asks for.
  EXPECT_EQ(TTLSServerExtensionsChecker::CheckEncryptedExtensions(sent, ee).RecordSizeLimit, 512);
  // The list still holds server_name from the first read, so duplicates are found across reads and
  // not just within one block.
  ExpectCode(seExtensionClassDuplicated, [&] { ReadInto(ee, Block({{0, {}}})); });
  TTLSHelloExtensions ee2;
  ReadInto(ee2, Block({{16, Hex("0003026832")}}));
  ExpectCode(seUnsupportedExtension, [&] { TTLSServerExtensionsChecker::CheckEncryptedExtensions(sent, ee2); });
}

// RFC 8446 4.2: a TLS 1.3 ServerHello holds only key_share, pre_shared_key and
// supported_versions, a HelloRetryRequest only key_share, cookie and supported_versions;
// an offered extension of EncryptedExtensions (ALPN, server_name, max_fragment_length,
// supported_groups, record_size_limit) or of TLS 1.2 there is an illegal_parameter.
TEST(TlsExtensions, Tls13ServerHelloTakesOnlyItsOwnKinds) {
  TTLSHelloExtensions sent;
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(sent);
  TTLSClientHelloExtensionsBuilder::SetServerName(sent, "example.com");
  TTLSClientHelloExtensionsBuilder::Prepare(sent, DefaultSuites(), AllTls);
  // These kinds are added so that they count as offered. A refusal below then comes from the wrong
  // message and not from an answer to something that was not sent.
  sent.FindOrAdd<TTLSApplicationLayerProtocolNegotiationExtension>();
  sent.FindOrAdd<TTLSPreSharedKeyExtension>();
  sent.FindOrAdd<TTLSRecordSizeLimitExtension>();
  sent.FindOrAdd<TTLSMaxFragmentLengthExtension>()->Code = 2;
  struct TCase {
    uint16_t Type;
    const char* Data;
    bool Retry;
    TScErrorCode Code;  // seSuccess: accepted
  } cases[] = {
      {0, "", false, seWrongExtensionData},               // server_name
      {16, "0003026832", false, seWrongExtensionData},    // ALPN
      {1, "02", false, seWrongExtensionData},             // max_fragment_length
      {28, "0200", false, seWrongExtensionData},          // record_size_limit
      {10, "0002001d", false, seWrongExtensionData},      // supported_groups
      {23, "", false, seWrongExtensionData},              // extended_master_secret
      {0, "", true, seWrongExtensionData},                // server_name in a retry request
      {41, "0000", true, seWrongExtensionData},           // pre_shared_key in a retry request
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << (c.Retry ? " retry" : ""));
    TTLSHelloExtensions sh;
    // The version 0304 makes the message a TLS 1.3 hello. Parsing has to succeed, so that the
    // error can only come from the check that follows.
    ASSERT_NO_THROW(ReadInto(sh, Block({{43, Hex("0304")}, {c.Type, Hex(c.Data)}})));
    int alerts = 0;
    ExpectCode(c.Code, [&] {
      TTLSServerExtensionsChecker::CheckServerHello(sent, sh, spTls12, c.Retry, 0, [&](uint8_t alert) {
        EXPECT_EQ(alert, TLSAlertIllegalParameter);
        ++alerts;
      });
    });
    // The callback must run exactly once for each refusal, so that one alert goes out.
    EXPECT_EQ(alerts, 1);
  }
  // Below TLS 1.3 the same extensions stay the ServerHello's.
  TTLSHelloExtensions tls12;
  // The same kinds without supported_versions make a TLS 1.2 hello, in which they are allowed.
  ReadInto(tls12, Block({{0, {}}, {16, Hex("0003026832")}}));
  EXPECT_FALSE(TTLSServerExtensionsChecker::CheckServerHello(sent, tls12, spTls12, false).Tls13);
}

// RFC 8446 4.2: the extensions that may come in EncryptedExtensions; any other known one
// is an illegal_parameter there, also when the client offered it (signature_algorithms,
// key_share, supported_versions, post_handshake_auth) or it belongs to TLS 1.2
// (extended_master_secret, renegotiation_info, session_ticket, ec_point_formats).
TEST(TlsExtensions, EncryptedExtensionsTakeOnlyTheirOwnKinds) {
  TTLSHelloExtensions sent;
  TTLSClientHelloExtensionsBuilder::InitClientDefaults(sent);
  TTLSClientHelloExtensionsBuilder::SetServerName(sent, "example.com");
  TTLSClientHelloExtensionsBuilder::Prepare(sent, DefaultSuites(), AllTls);
  // Offered on purpose, although two of the three do not belong in EncryptedExtensions. Their rows
  // show that having been offered does not make a kind acceptable there.
  sent.FindOrAdd<TTLSPostHandshakeAuthExtension>();
  sent.FindOrAdd<TTLSSessionTicketExtension>();
  sent.FindOrAdd<TTLSRecordSizeLimitExtension>();
  struct TCase {
    uint16_t Type;
    const char* Data;
    TScErrorCode Code;  // seSuccess: accepted
  } cases[] = {
      {0, "", seSuccess},             // server_name
      {10, "0002001d", seSuccess},     // supported_groups
      {28, "0200", seSuccess},        // record_size_limit
      {13, "00020804", seWrongExtensionData},   // signature_algorithms
      {51, "001d00200900000000000000000000000000000000000000000000000000000000000000",
       seWrongExtensionData},  // key_share
      {43, "0304", seWrongExtensionData},       // supported_versions
      {49, "", seWrongExtensionData},           // post_handshake_auth
      {23, "", seWrongExtensionData},           // extended_master_secret
      {0xFF01, "00", seWrongExtensionData},     // renegotiation_info
      {35, "", seWrongExtensionData},           // session_ticket
      {11, "0100", seWrongExtensionData},       // ec_point_formats
      {44, "0002abcd", seWrongExtensionData},   // cookie, never offered
      {16, "0003026832", seUnsupportedExtension},  // ALPN, allowed but not offered
      {0x7777, "", seUnknownExtensionClass},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    TTLSHelloExtensions ee;
    ASSERT_NO_THROW(ReadInto(ee, Block({{c.Type, Hex(c.Data)}})));
    int alerts = 0;
    // Shared by both branches, so accepted and refused rows go through the same call and the same
    // alert counter.
    auto check = [&] {
      TTLSServerExtensionsChecker::CheckEncryptedExtensions(sent, ee, [&](uint8_t alert) {
        EXPECT_EQ(alert, TLSAlertIllegalParameter);
        ++alerts;
      });
    };
    if (c.Code == seSuccess) {
      EXPECT_NO_THROW(check());
    } else {
      ExpectCode(c.Code, check);
    }
    // Just a kind that is known and in the wrong message raises the illegal_parameter alert here.
    // Unknown kinds and kinds that were not offered end with an exception and no call to this
    // callback.
    EXPECT_EQ(alerts, c.Code == seWrongExtensionData ? 1 : 0);
  }
}

}  // namespace
}  // namespace lorimand
