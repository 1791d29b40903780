/*
 * Checks the byte layout and bounds handling of handshake messages and TLS record buffers.
 * Handshake tests write a body, call WriteHeader to fill in its length, then parse the bytes with
 * CreateFromBuffer and read the fields back in the same order. Bad arguments and malformed headers
 * must give seInvalidInputArgs, while reads past the body or current limit give seInvalidMessage.
 * The record test sets ReadPos and WritePos by hand to drive Compact and EnsureRoom.
 */
#include <gtest/gtest.h>

#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLMessages.h"
#include "TlsTestUtil.h"

namespace lorimand {
namespace {

using tlstest::ExpectCode;

TEST(HandshakeMessage, WriteThenRead) {
  THandshakeMessage w;
  w.Init(1);  // client_hello
  w.WriteUInt8(0xA1);
  w.WriteUInt16(0xB1B2);
  w.WriteUInt24(0xC1C2C3);
  w.WriteUInt32(0xD1D2D3D4);
  w.WriteVector8(std::vector<uint8_t>{1, 2});
  w.WriteVector16(std::vector<uint8_t>{});
  w.WriteVector24(std::vector<uint8_t>{9});
  // Reserve returns the offset that SetUInt16At later patches; the setter takes the value first,
  // then the offset.
  int32_t at = w.Reserve(2);
  w.SetUInt16At(0xEEFF, at);
  w.WriteHeader();
  auto msg = w.Message();
  // Body length 21 is 10 for the four integers, 3 + 2 + 4 for the length-prefixed vectors and 2
  // reserved; the 4 header bytes are not counted.
  std::vector<uint8_t> bytes(msg.begin(), msg.end());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 21, 0xA1, 0xB1, 0xB2, 0xC1, 0xC2, 0xC3, 0xD1, 0xD2, 0xD3, 0xD4, 2, 1,
                                         2, 0, 0, 0, 0, 1, 9, 0xEE, 0xFF}));
  auto r = THandshakeMessage::CreateFromBuffer(bytes, 0);
  EXPECT_EQ(r.Kind, 1);
  EXPECT_EQ(r.ReadUInt8(), 0xA1);
  EXPECT_EQ(r.ReadUInt16(), 0xB1B2);
  EXPECT_EQ(r.ReadUInt24(), 0xC1C2C3u);
  EXPECT_EQ(r.ReadUInt32(), 0xD1D2D3D4u);
  EXPECT_EQ(r.ReadBytes(r.ReadUInt8()), (std::vector<uint8_t>{1, 2}));
  r.Skip(r.ReadUInt16());
  std::vector<uint8_t> out(3, 0);
  r.ReadBuffer(out, 2, static_cast<int32_t>(r.ReadUInt24()));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 9}));
  EXPECT_EQ(r.RestCount(), 2);
  r.Skip(2);
  EXPECT_TRUE(r.ReadBytes(0).empty());
  ExpectCode(seInvalidMessage, [&] { r.ReadUInt8(); });
}

TEST(HandshakeMessage, BoundsAndErrors) {
  std::vector<uint8_t> bytes = {2, 0, 0, 3, 1, 2, 3};
  auto r = THandshakeMessage::CreateFromBuffer(bytes, 0);
  r.Skip(2);
  int32_t pos = r.Position;
  // One byte is left, so the two-byte read must fail without consuming it.
  ExpectCode(seInvalidMessage, [&] { r.ReadUInt16(); });
  EXPECT_EQ(r.Position, pos);
  ExpectCode(seInvalidMessage, [&] { r.ReadBytes(-1); });
  ExpectCode(seInvalidMessage, [&] { r.Skip(2); });
  // A header that announces more than the buffer holds.
  std::vector<uint8_t> shortMsg = {2, 0, 0, 4, 1, 2, 3};
  ExpectCode(seInvalidInputArgs, [&] { THandshakeMessage::CreateFromBuffer(shortMsg, 0); });
  // Offset 5 leaves two bytes, too few for the 4-byte header.
  ExpectCode(seInvalidInputArgs, [&] { THandshakeMessage::CreateFromBuffer(shortMsg, 5); });
  ExpectCode(seInvalidInputArgs, [&] { THandshakeMessage::CreateFromBuffer(shortMsg, -1); });
  // Unknown type code reads as kind 19; a received message is not written to.
  std::vector<uint8_t> odd = {3, 0, 0, 0};
  auto u = THandshakeMessage::CreateFromBuffer(odd, 0);
  EXPECT_EQ(u.Kind, 19);
  ExpectCode(seInvalidInputArgs, [&] { u.WriteUInt8(1); });
  // A pushed limit keeps a sub-reader inside its length and is restored.
  std::vector<uint8_t> ext = {8, 0, 0, 4, 0, 1, 7, 7};
  auto e = THandshakeMessage::CreateFromBuffer(ext, 0);
  // The length 1 read here limits reads to the first 7; the second is reachable only after
  // RestoreLimit.
  int32_t old = e.PushLimit(e.ReadUInt16());
  EXPECT_EQ(e.ReadUInt8(), 7);
  ExpectCode(seInvalidMessage, [&] { e.ReadUInt8(); });
  e.RestoreLimit(old);
  EXPECT_EQ(e.ReadUInt8(), 7);
  ExpectCode(seInvalidMessage, [&] { e.PushLimit(1); });
  THandshakeMessage w;
  ExpectCode(seInvalidInputArgs, [&] { w.SetUInt8At(1, 4); });
}

TEST(HandshakeMessage, GrowsByAtLeastOneStep) {
  THandshakeMessage w;
  EXPECT_EQ(w.Capacity, 18432);
  w.WriteBytes(std::vector<uint8_t>(20000, 1));
  // Header plus data needs 20004 bytes, less than one 8192 step: 18432 + 8192 = 26624.
  EXPECT_EQ(w.Capacity, 26624);
  w.WriteBytes(std::vector<uint8_t>(20000, 1));
  // Now 4 + 40000 exceeds 26624 + 8192 = 34816, so the exact need wins.
  EXPECT_EQ(w.Capacity, 40004);
  // Vector lengths wrap at their width.
  THandshakeMessage v;
  v.WriteVector8(std::vector<uint8_t>(257, 5));
  // 257 wraps to 1, and only that many payload bytes follow the length byte, so prefix and data
  // still agree.
  EXPECT_EQ(v.Stop - v.Start, 2);
}

TEST(RecordMessage, CompactAndHeaders) {
  TRecordMessage m;
  // Room is reserved, nothing is filled before bytes come.
  EXPECT_TRUE(m.Data.empty());
  EXPECT_GE(m.Data.capacity(), 55296u);
  m.EnsureRoom(20000);
  EXPECT_EQ(m.Data.size(), 20000u);
  m.WritePos = 20000;
  m.ReadPos = 16383;
  m.Data[16383] = 0x77;
  m.Compact();
  // Unread data moves to the front only once ReadPos reaches 16384; one byte short, nothing
  // shifts.
  EXPECT_EQ(m.ReadPos, 16383);
  m.ReadPos = 16384;
  m.Data[16384] = 0x66;
  m.Compact();
  EXPECT_EQ(m.ReadPos, 0);
  EXPECT_EQ(m.WritePos, 20000 - 16384);
  EXPECT_EQ(m.Data[0], 0x66);
  m.ReadPos = m.WritePos;
  m.Compact();
  // With everything read, both positions reset even though 3616 is below that threshold.
  EXPECT_EQ(m.WritePos, 0);
  m.WritePos = 55290;
  m.EnsureRoom(100);
  // Size becomes WritePos plus the requested room, growing past the initial 55296 reservation.
  EXPECT_EQ(m.Data.size(), 55390u);
  m.ContentType = 2;
  m.Major = 3;
  m.Minor = 3;
  m.ReadPos = 0;
  m.WriteHeaderAt(0x1234);
  // Content type 2 goes out as wire value 22, and the length is big-endian.
  EXPECT_EQ(std::vector<uint8_t>(m.Data.begin(), m.Data.begin() + 5), (std::vector<uint8_t>{22, 3, 3, 0x12, 0x34}));
  TRecordMessageInfo info;
  info.ContentType = 3;
  info.Major = 3;
  info.Minor = 1;
  std::vector<uint8_t> out(5);
  info.WriteHeader(out, 5);
  EXPECT_EQ(out, (std::vector<uint8_t>{23, 3, 1, 0, 5}));
  std::vector<uint8_t> small(4);
  ExpectCode(seInvalidInputArgs, [&] { info.WriteHeader(small, 5); });
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

TEST(HandshakeMessage, CopiesOwnTheirBuffer) {
  THandshakeMessage a;
  a.Init(2);
  a.WriteUInt16(0x0102);
  THandshakeMessage b = a;
  // Offsets count from the message start, so 4 is the first body byte, after the header.
  b.SetUInt8At(0xFF, 4);
  a.WriteHeader();
  EXPECT_EQ(a.Bytes()[4], 0x01);
  EXPECT_EQ(b.Bytes()[4], 0xFF);
  THandshakeMessage c = std::move(b);
  // Writing resumes after the moved body, giving FF 02 07; WriteHeader must follow so the length
  // covers the added byte.
  c.WriteUInt8(7);
  c.WriteHeader();
  auto r = THandshakeMessage::CreateFromBuffer(c.Message(), 0);
  EXPECT_EQ(r.ReadUInt24(), 0xFF0207u);
}

}  // namespace
}  // namespace lorimand
