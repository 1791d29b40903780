#pragma once
// Handshake message buffers with bounds-checked big-endian readers and writers, and the
// record receive buffer with the fields of the record being processed.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace lorimand {

class TScCertificate;

// Wire form: type (1 byte), body length (3 bytes, big-endian), body.
class THandshakeMessage {
 public:
  static constexpr int32_t InitialCapacity = 18432;
  static constexpr int32_t GrowStep = 8192;

  // For writing: an owned buffer with room for InitialCapacity bytes, Start = Position = Stop = 4.
  THandshakeMessage();
  // Copies and moves keep an owned buffer's view on the new object's own buffer.
  THandshakeMessage(const THandshakeMessage& Other) { *this = Other; }
  THandshakeMessage(THandshakeMessage&& Other) noexcept { *this = std::move(Other); }
  THandshakeMessage& operator=(const THandshakeMessage& Other);
  THandshakeMessage& operator=(THandshakeMessage&& Other) noexcept;
  // For reading: a view of the message at Buffer[Offset] (not copied; the buffer must outlive
  // the object). The whole message must lie in Buffer, else seInvalidInputArgs.
  static THandshakeMessage CreateFromBuffer(std::span<const uint8_t> Buffer, int32_t Offset);

  // Starts a new outgoing message in the same buffer.
  void Init(uint8_t Kind);
  // Writes the code of Kind and the 24-bit body length at index 0.
  void WriteHeader();

  void WriteUInt8(uint8_t Value);
  void WriteUInt16(uint16_t Value);
  void WriteUInt24(uint32_t Value);
  void WriteUInt32(uint32_t Value);
  void WriteBytes(std::span<const uint8_t> Bytes);
  void WriteBuffer(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  void WriteVector8(std::span<const uint8_t> Bytes);
  void WriteVector16(std::span<const uint8_t> Bytes);
  void WriteVector24(std::span<const uint8_t> Bytes);
  // Room for Count bytes filled in later; returns the position of the first of them.
  int32_t Reserve(int32_t Count);

  // Overwrite at Pos (Pos < Stop, else seInvalidInputArgs).
  void SetUInt8At(uint8_t Value, int32_t Pos);
  void SetUInt16At(uint16_t Value, int32_t Pos);
  void SetUInt24At(uint32_t Value, int32_t Pos);

  // Readers from Position; reading past the readable end raises seInvalidMessage and
  // leaves Position unchanged.
  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt24();
  uint32_t ReadUInt32();
  std::vector<uint8_t> ReadBytes(int32_t Count);
  void ReadBuffer(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);
  void Skip(int32_t Count);
  int32_t RestCount() const { return ReadLimit() - Position; }

  // Narrows the readable end to Position + Count (checked); returns the previous end for
  // RestoreLimit. Used to keep a sub-structure's reader inside its announced length.
  int32_t PushLimit(int32_t Count);
  void RestoreLimit(int32_t OldLimit) { FLimit = OldLimit; }

  // The bytes of the buffer (the owned one or the view).
  const uint8_t* Bytes() const { return FView.data(); }
  int32_t Size() const { return static_cast<int32_t>(FView.size()); }
  // The whole message, header included: [Start - 4, Stop).
  std::span<const uint8_t> Message() const;
  std::span<const uint8_t> Body() const;

  uint8_t Kind = 0;
  int32_t Start = 4;
  int32_t Position = 4;
  int32_t Stop = 4;
  int32_t Capacity = 0;

 private:
  THandshakeMessage(std::span<const uint8_t> View);
  void MakeRoom(int32_t Count);
  void Need(int32_t Count) const;
  int32_t ReadLimit() const { return FLimit >= 0 ? FLimit : Stop; }
  uint8_t* WritePtr();

  std::vector<uint8_t> FOwned;
  std::span<const uint8_t> FView;
  bool FReadOnly = false;
  int32_t FLimit = -1;
};

// An allocator whose default construction leaves bytes as they are: a vector of it
// lengthens without filling the new part, for a buffer that is written before it is read.
template <class T>
struct TUnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUnfilledAllocator<U>;
  };
  TUnfilledAllocator() = default;
  template <class U>
  TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

class TRecordMessage {
 public:
  static constexpr int32_t InitialSize = 55296;
  static constexpr int32_t CompactThreshold = 16384;

  // Room for InitialSize bytes is reserved; Data itself grows as bytes come, and its new
  // part is not filled: the transport writes it before anything reads it.
  TRecordMessage() { Data.reserve(InitialSize); }
  // Data is lengthened to WritePos + Count when shorter.
  void EnsureRoom(int32_t Count);
  // Drops the bytes before ReadPos (all of them when ReadPos == WritePos; otherwise
  // only once ReadPos has reached CompactThreshold).
  void Compact();
  // Content-type code, version and Length (2 bytes) at ReadPos.
  void WriteHeaderAt(int32_t Length);

  uint8_t ContentType = 0;
  uint8_t Major = 0;
  uint8_t Minor = 0;
  std::vector<uint8_t, TUnfilledAllocator<uint8_t>> Data;
  int32_t ReadPos = 0;
  int32_t WritePos = 0;
  int32_t RecordLength = 0;
  int32_t PlainLength = 0;
};

class TRecordMessageInfo {
 public:
  // Content-type code, Major, Minor and Length (2 bytes, big-endian) into Out[0..4].
  void WriteHeader(std::span<uint8_t> Out, int32_t Length) const;

  uint8_t ContentType = 0;
  uint8_t Major = 0;
  uint8_t Minor = 0;
  int32_t RecordLength = 0;
  int32_t ContentLength = 0;
};

// Content-type index (0..4) -> wire code (20..24).
uint8_t ContentKindToType(uint8_t Kind);

// One certificate of a peer's Certificate message, loaded from its DER and named after
// its position in the list ("0", "1", ...).
std::unique_ptr<TScCertificate> LoadPeerCertificate(std::span<const uint8_t> Der, size_t Position);

}  // namespace lorimand
