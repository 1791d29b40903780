/*
 * Builds and parses handshake messages in a byte buffer and manages the buffer that incoming
 * records are collected in. An outgoing message goes through Init, the Write calls and then
 * WriteHeader, which needs the final Stop; Message then yields the finished bytes. An incoming one
 * starts at CreateFromBuffer and is consumed by the Read calls, which advance Position towards
 * Stop or a narrower limit. Writers go through MakeRoom and readers through Need, so the bounds
 * checks sit in those two places. The record side tracks unread bytes between ReadPos and WritePos
 * and writes five-byte record headers.
 */
#include "Tls/ScSSLMessages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

// The buffer is reserved at the full capacity but lengthened only as bytes are written
// (from the four header bytes on), so that only what a message uses is ever filled.
THandshakeMessage::THandshakeMessage() : Capacity(InitialCapacity), FOwned(4) {
  FOwned.reserve(static_cast<size_t>(InitialCapacity));
  FView = FOwned;
}

THandshakeMessage::THandshakeMessage(std::span<const uint8_t> View) : FView(View), FReadOnly(true) {}

THandshakeMessage& THandshakeMessage::operator=(const THandshakeMessage& Other) {
  if (this == &Other) return *this;
  Kind = Other.Kind;
  Start = Other.Start;
  Position = Other.Position;
  Stop = Other.Stop;
  Capacity = Other.Capacity;
  FReadOnly = Other.FReadOnly;
  FLimit = Other.FLimit;
  FOwned = Other.FOwned;
  // A view must point at the same outside bytes as the source, but an owned buffer has just been
  // copied to new storage, so its view is rebuilt from this object's FOwned.
  FView = FReadOnly ? Other.FView : std::span<const uint8_t>(FOwned);
  return *this;
}

THandshakeMessage& THandshakeMessage::operator=(THandshakeMessage&& Other) noexcept {
  if (this == &Other) return *this;
  Kind = Other.Kind;
  Start = Other.Start;
  Position = Other.Position;
  Stop = Other.Stop;
  Capacity = Other.Capacity;
  FReadOnly = Other.FReadOnly;
  FLimit = Other.FLimit;
  FOwned = std::move(Other.FOwned);
  FView = FReadOnly ? Other.FView : std::span<const uint8_t>(FOwned);
  // The source is left empty with zero positions, so that it keeps no view of storage that now
  // belongs to this object.
  Other.FOwned.clear();
  Other.FView = {};
  Other.Start = Other.Position = Other.Stop = Other.Capacity = 0;
  return *this;
}

THandshakeMessage THandshakeMessage::CreateFromBuffer(std::span<const uint8_t> Buffer, int32_t Offset) {
  // The four header bytes must be present before the length in them can be read.
  if (Offset < 0 || static_cast<size_t>(Offset) + 4 > Buffer.size()) throw EScError(seInvalidInputArgs);
  const uint8_t* h = Buffer.data() + Offset;
  uint32_t len = (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
  // The sum is taken in 64 bits so that a large announced length cannot wrap. With Offset 5 and
  // length bytes 00 01 02 the body is 258 bytes, so Start is 9, Stop is 267 and Buffer needs at
  // least 267 bytes.
  if (static_cast<uint64_t>(Offset) + 4 + len > Buffer.size()) throw EScError(seInvalidInputArgs);
  THandshakeMessage m(Buffer);
  m.Kind = TScLayersHelper::HandshakeTypeToKind(h[0]);
  m.Start = m.Position = Offset + 4;
  m.Stop = Offset + 4 + static_cast<int32_t>(len);
  m.Capacity = static_cast<int32_t>(Buffer.size());
  return m;
}

void THandshakeMessage::Init(uint8_t NewKind) {
  if (FReadOnly) throw EScError(seInvalidInputArgs);
  Kind = NewKind;
  Start = Position = Stop = 4;
  // A limit of -1 means none, so ReadLimit falls back to Stop. FOwned keeps its length and old
  // bytes, which is why Size can exceed Stop after a reuse.
  FLimit = -1;
}

uint8_t* THandshakeMessage::WritePtr() { return FOwned.data(); }

// Makes Count bytes after Stop writable without moving Stop; the caller advances it. Views made
// for reading are refused here, which covers the append methods. Storage may move, so a pointer
// from WritePtr must be taken after this call.
void THandshakeMessage::MakeRoom(int32_t Count) {
  if (FReadOnly || Count < 0) throw EScError(seInvalidInputArgs);
  int64_t need = int64_t{Stop} + Count;
  if (need > 0x7FFFFFFF) throw EScError(seInvalidInputArgs);
  if (need > Capacity) {
    // Grows by at least GrowStep to avoid a reallocation for each small write. From Capacity
    // 18432, a need of 18440 gives 26624, while a need of 28430 exceeds that step and gives
    // exactly 28430.
    int64_t grow = std::max<int64_t>(need - Capacity, GrowStep);
    Capacity = static_cast<int32_t>(std::min<int64_t>(int64_t{Capacity} + grow, 0x7FFFFFFF));
    FOwned.reserve(static_cast<size_t>(Capacity));
  }
  if (static_cast<size_t>(need) > FOwned.size()) {
    FOwned.resize(static_cast<size_t>(need));
    // Resizing can reallocate and always changes the length, so the view has to be taken again.
    FView = FOwned;
  }
}

void THandshakeMessage::WriteHeader() {
  if (FReadOnly) throw EScError(seInvalidInputArgs);
  uint32_t len = static_cast<uint32_t>(Stop - Start);
  // Start - 4 is the first header byte, left free by Init, so the header can be filled in after
  // the body without shifting it.
  uint8_t* p = WritePtr() + Start - 4;
  p[0] = TScLayersHelper::KindToHandshakeType(Kind);
  p[1] = static_cast<uint8_t>(len >> 16);
  p[2] = static_cast<uint8_t>(len >> 8);
  p[3] = static_cast<uint8_t>(len);
}

void THandshakeMessage::WriteUInt8(uint8_t Value) {
  MakeRoom(1);
  WritePtr()[Stop++] = Value;
}

void THandshakeMessage::WriteUInt16(uint16_t Value) {
  MakeRoom(2);
  uint8_t* p = WritePtr() + Stop;
  p[0] = static_cast<uint8_t>(Value >> 8);
  p[1] = static_cast<uint8_t>(Value);
  Stop += 2;
}

void THandshakeMessage::WriteUInt24(uint32_t Value) {
  MakeRoom(3);
  uint8_t* p = WritePtr() + Stop;
  p[0] = static_cast<uint8_t>(Value >> 16);
  p[1] = static_cast<uint8_t>(Value >> 8);
  p[2] = static_cast<uint8_t>(Value);
  Stop += 3;
}

void THandshakeMessage::WriteUInt32(uint32_t Value) {
  MakeRoom(4);
  uint8_t* p = WritePtr() + Stop;
  p[0] = static_cast<uint8_t>(Value >> 24);
  p[1] = static_cast<uint8_t>(Value >> 16);
  p[2] = static_cast<uint8_t>(Value >> 8);
  p[3] = static_cast<uint8_t>(Value);
  Stop += 4;
}

// Bytes must not point into this message's own buffer, because MakeRoom may reallocate it before
// the copy.
void THandshakeMessage::WriteBytes(std::span<const uint8_t> Bytes) {
  if (Bytes.size() > 0x7FFFFFFF) throw EScError(seInvalidInputArgs);
  int32_t n = static_cast<int32_t>(Bytes.size());
  MakeRoom(n);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(WritePtr() + Stop, Bytes.data(), Bytes.size());
  Stop += n;
}

void THandshakeMessage::WriteBuffer(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) throw EScError(seInvalidInputArgs);
  if (Count == 0) return;
  WriteBytes(std::span<const uint8_t>(Buffer + Offset, static_cast<size_t>(Count)));
}

void THandshakeMessage::WriteVector8(std::span<const uint8_t> Bytes) {
  size_t n = Bytes.size() % 256;
  WriteUInt8(static_cast<uint8_t>(n));
  WriteBytes(Bytes.first(n));
}

void THandshakeMessage::WriteVector16(std::span<const uint8_t> Bytes) {
  size_t n = Bytes.size() % 65536;
  WriteUInt16(static_cast<uint16_t>(n));
  WriteBytes(Bytes.first(n));
}

void THandshakeMessage::WriteVector24(std::span<const uint8_t> Bytes) {
  size_t n = Bytes.size() % 16777216;
  WriteUInt24(static_cast<uint32_t>(n));
  WriteBytes(Bytes.first(n));
}

// Returns an index, not a pointer, so it stays valid when later writes move the buffer. A length
// can be patched in this way: reserve 2 bytes at 10, write 5 more so that Stop is 17, then set 17
// - 10 - 2 = 5 at 10. The reserved bytes may hold data of an earlier message after Init, so fill
// them all.
int32_t THandshakeMessage::Reserve(int32_t Count) {
  MakeRoom(Count);
  int32_t at = Stop;
  Stop += Count;
  return at;
}

void THandshakeMessage::SetUInt8At(uint8_t Value, int32_t Pos) {
  if (FReadOnly || Pos < 0 || Pos >= Stop) throw EScError(seInvalidInputArgs);
  WritePtr()[Pos] = Value;
}

void THandshakeMessage::SetUInt16At(uint16_t Value, int32_t Pos) {
  // Every byte must lie in the buffer (the first below Stop).
  if (FReadOnly || Pos < 0 || Pos >= Stop || Pos + 2 > Capacity) throw EScError(seInvalidInputArgs);
  uint8_t* p = WritePtr() + Pos;
  p[0] = static_cast<uint8_t>(Value >> 8);
  p[1] = static_cast<uint8_t>(Value);
}

void THandshakeMessage::SetUInt24At(uint32_t Value, int32_t Pos) {
  if (FReadOnly || Pos < 0 || Pos >= Stop || Pos + 3 > Capacity) throw EScError(seInvalidInputArgs);
  uint8_t* p = WritePtr() + Pos;
  p[0] = static_cast<uint8_t>(Value >> 16);
  p[1] = static_cast<uint8_t>(Value >> 8);
  p[2] = static_cast<uint8_t>(Value);
}

// Comparing Count with the remaining bytes avoids the overflow that Position + Count could have. A
// negative Count is refused, so a reader cannot move backwards.
void THandshakeMessage::Need(int32_t Count) const {
  if (Count < 0 || Count > ReadLimit() - Position) throw EScError(seInvalidMessage);
}

uint8_t THandshakeMessage::ReadUInt8() {
  Need(1);
  return FView[static_cast<size_t>(Position++)];
}

uint16_t THandshakeMessage::ReadUInt16() {
  Need(2);
  const uint8_t* p = FView.data() + Position;
  Position += 2;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t THandshakeMessage::ReadUInt24() {
  Need(3);
  const uint8_t* p = FView.data() + Position;
  Position += 3;
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

uint32_t THandshakeMessage::ReadUInt32() {
  Need(4);
  const uint8_t* p = FView.data() + Position;
  Position += 4;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::vector<uint8_t> THandshakeMessage::ReadBytes(int32_t Count) {
  Need(Count);
  std::vector<uint8_t> out(FView.begin() + Position, FView.begin() + Position + Count);
  Position += Count;
  return out;
}

// Buffer is not resized and must already hold Offset + Count bytes. A short message raises
// seInvalidMessage and a short target seInvalidInputArgs, both before Position moves.
void THandshakeMessage::ReadBuffer(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  Need(Count);
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    throw EScError(seInvalidInputArgs);
  if (Count > 0) std::memcpy(Buffer.data() + Offset, FView.data() + Position, static_cast<size_t>(Count));
  Position += Count;
}

void THandshakeMessage::Skip(int32_t Count) {
  Need(Count);
  Position += Count;
}

// The check runs against the current limit, so a nested limit can only narrow it. At Position 10 a
// Count of 8 sets the end to 18, and a further PushLimit of 9 there raises. The value returned is
// -1 when no limit was set; pass it to RestoreLimit unchanged. Restoring does not skip bytes left
// unread.
int32_t THandshakeMessage::PushLimit(int32_t Count) {
  Need(Count);
  int32_t old = FLimit;
  FLimit = Position + Count;
  return old;
}

// For a message being written, the header bytes are valid only after WriteHeader. The span points
// into the buffer, so a later write that grows it leaves the span dangling.
std::span<const uint8_t> THandshakeMessage::Message() const {
  return FView.subspan(static_cast<size_t>(Start - 4), static_cast<size_t>(Stop - Start + 4));
}

std::span<const uint8_t> THandshakeMessage::Body() const {
  return FView.subspan(static_cast<size_t>(Start), static_cast<size_t>(Stop - Start));
}

// Data is never shortened here. Lengthening may move it, so pointers into Data must be taken again
// afterwards, and the added bytes have no defined value until written.
void TRecordMessage::EnsureRoom(int32_t Count) {
  if (Count < 0 || WritePos < 0) throw EScError(seInvalidInputArgs);
  size_t need = static_cast<size_t>(WritePos) + static_cast<size_t>(Count);
  if (Data.size() < need) Data.resize(need);
}

void TRecordMessage::Compact() {
  if (ReadPos == WritePos) {
    // With nothing unread, resetting both positions frees the whole buffer without copying.
    ReadPos = WritePos = 0;
  } else if (ReadPos >= CompactThreshold && ReadPos < WritePos) {
    // Source and target can overlap, which memmove allows. With ReadPos 20000 and WritePos 50000,
    // 30000 bytes move to the front and WritePos becomes 30000. Below the threshold the copy is
    // put off, so small records do not each cost a move.
    std::memmove(Data.data(), Data.data() + ReadPos, static_cast<size_t>(WritePos - ReadPos));
    WritePos -= ReadPos;
    ReadPos = 0;
  }
}

// Inverse of TScLayersHelper::ContentTypeToKind for the known kinds; 5 and above give 255.
uint8_t ContentKindToType(uint8_t Kind) { return static_cast<uint8_t>(Kind < 5 ? 20 + Kind : 255); }

void TRecordMessage::WriteHeaderAt(int32_t Length) {
  // The header is written in place and Data is not lengthened, so its five bytes must already
  // exist at ReadPos.
  if (ReadPos < 0 || static_cast<size_t>(ReadPos) + 5 > Data.size() || Length < 0 || Length > 0xFFFF)
    throw EScError(seInvalidInputArgs);
  uint8_t* p = Data.data() + ReadPos;
  p[0] = ContentKindToType(ContentType);
  p[1] = Major;
  p[2] = Minor;
  p[3] = static_cast<uint8_t>(Length >> 8);
  p[4] = static_cast<uint8_t>(Length);
}

// Length comes from the argument, not from RecordLength or ContentLength, and ContentType holds
// the kind index, not the wire code.
void TRecordMessageInfo::WriteHeader(std::span<uint8_t> Out, int32_t Length) const {
  if (Out.size() < 5 || Length < 0 || Length > 0xFFFF) throw EScError(seInvalidInputArgs);
  Out[0] = ContentKindToType(ContentType);
  Out[1] = Major;
  Out[2] = Minor;
  Out[3] = static_cast<uint8_t>(Length >> 8);
  Out[4] = static_cast<uint8_t>(Length);
}

std::unique_ptr<TScCertificate> LoadPeerCertificate(std::span<const uint8_t> Der, size_t Position) {
  // The unique_ptr owns the certificate from the start, so it is freed if a later call throws.
  auto certificate = std::make_unique<TScCertificate>();
  certificate->SetRawData(Der);
  certificate->SetName(std::to_string(Position));
  return certificate;
}

}  // namespace lorimand
