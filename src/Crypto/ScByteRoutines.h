#pragma once
// Byte routines shared by the hash, cipher, record and handshake code.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lorimand {

inline uint32_t RotateLeft32(uint32_t Value, int Shift) { return std::rotl(Value, Shift); }
inline uint64_t RotateLeft64(uint64_t Value, int Shift) { return std::rotl(Value, Shift); }
inline uint32_t RotateRight32(uint32_t Value, int Shift) { return std::rotr(Value, Shift); }
inline uint64_t RotateRight64(uint64_t Value, int Shift) { return std::rotr(Value, Shift); }

// The low 4 bits in reverse order.
inline uint32_t ReverseBits4(uint32_t Value) {
  return ((Value & 1) << 3) | ((Value & 2) << 1) | ((Value & 4) >> 1) | ((Value & 8) >> 3);
}

inline uint32_t SwapBytes32(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}
inline uint64_t SwapBytes64(uint64_t Value) {
  return (static_cast<uint64_t>(SwapBytes32(static_cast<uint32_t>(Value))) << 32) |
         SwapBytes32(static_cast<uint32_t>(Value >> 32));
}
inline void SwapBytes32Array(const uint32_t* Src, uint32_t* Dst, size_t Count) {
  for (size_t i = 0; i < Count; ++i) Dst[i] = SwapBytes32(Src[i]);
}
inline void SwapBytes64Array(const uint64_t* Src, uint64_t* Dst, size_t Count) {
  for (size_t i = 0; i < Count; ++i) Dst[i] = SwapBytes64(Src[i]);
}

// The loads and stores go through memcpy, which compilers make one move (with a byte
// swap where the orders differ); built up byte by byte, GCC can stitch neighbouring
// stores into a wider one through the stack that a following wide load then waits on.
inline uint32_t GetUInt32LE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? v : SwapBytes32(v);
}
inline uint32_t GetUInt32BE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::big ? v : SwapBytes32(v);
}
inline uint64_t GetUInt64LE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? v : SwapBytes64(v);
}
inline uint64_t GetUInt64BE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::big ? v : SwapBytes64(v);
}
inline void PutUInt32LE(uint32_t v, uint8_t* p) {
  if constexpr (std::endian::native != std::endian::little) v = SwapBytes32(v);
  std::memcpy(p, &v, 4);
}
inline void PutUInt32BE(uint32_t v, uint8_t* p) {
  if constexpr (std::endian::native != std::endian::big) v = SwapBytes32(v);
  std::memcpy(p, &v, 4);
}
inline void PutUInt64LE(uint64_t v, uint8_t* p) {
  if constexpr (std::endian::native != std::endian::little) v = SwapBytes64(v);
  std::memcpy(p, &v, 8);
}
inline void PutUInt64BE(uint64_t v, uint8_t* p) {
  if constexpr (std::endian::native != std::endian::big) v = SwapBytes64(v);
  std::memcpy(p, &v, 8);
}
// Stores a 32-bit value in host byte order at a byte position.
inline void PutInt32At(int32_t Value, uint8_t* Buffer, size_t Index) { std::memcpy(Buffer + Index, &Value, 4); }

// XORs Count bytes of Src into Dest.
inline void XorBuffer(uint8_t* Dest, const uint8_t* Src, size_t Count) {
  size_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, Dest + i, 8);
    std::memcpy(&b, Src + i, 8);
    a ^= b;
    std::memcpy(Dest + i, &a, 8);
  }
  for (; i < Count; ++i) Dest[i] ^= Src[i];
}

// XORs Count bytes of Src into Dest + 4 x WordIndex.
inline void XorBuffer(uint8_t* Dest, int32_t WordIndex, const uint8_t* Src, size_t Count) {
  XorBuffer(Dest + 4 * static_cast<ptrdiff_t>(WordIndex), Src, Count);
}

// The multiplicative byte generator of the random numbers: for each byte,
// State := ((State XOR byte) * 134775813 + 1) mod 2^32, byte := State >> 24.
inline uint32_t ScrambleBytes(uint32_t Seed, uint8_t* Buffer, size_t Count) {
  for (size_t i = 0; i < Count; ++i) {
    Seed = (Seed ^ Buffer[i]) * 134775813u + 1u;
    Buffer[i] = static_cast<uint8_t>(Seed >> 24);
  }
  return Seed;
}

// 0 when equal, else the difference of the first differing bytes (B's minus A's).
inline int CompareBytes(const uint8_t* A, const uint8_t* B, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (A[i] != B[i]) return static_cast<int>(B[i]) - static_cast<int>(A[i]);
  return 0;
}

// 0 when equal; examines every byte pair whatever it finds (tag and MAC checks).
inline int CompareBytesConstTime(const uint8_t* A, const uint8_t* B, size_t Count) {
  uint32_t diff = 0;
  for (size_t i = 0; i < Count; ++i) diff |= static_cast<uint32_t>(A[i] ^ B[i]);
  return static_cast<int>((diff + 0xFFu) >> 8);  // 1 for any difference
}

// CompareBytes with the first operand a fixed record (such as the ServerHello downgrade sentinel).
template <size_t N>
inline int CompareBytesAt(const uint8_t (&A)[N], const uint8_t* B) {
  return CompareBytes(A, B, N);
}

inline void ReverseBytes(uint8_t* Buffer, size_t Offset, size_t Count) {
  uint8_t* a = Buffer + Offset;
  for (size_t i = 0, j = Count; i + 1 < j; ++i, --j) {
    const uint8_t t = a[i];
    a[i] = a[j - 1];
    a[j - 1] = t;
  }
}

}  // namespace lorimand
