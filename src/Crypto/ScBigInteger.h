#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Signed arbitrary-precision integer. A value type: every operation returns a new
// value and leaves its operands unchanged; limbs are wiped when a value is released.
// The number carries no lock and no cache: moduli that serve many reductions are
// wrapped once in a TBarrettModulus (prime moduli) or TGF2mPolynomial (binary field
// polynomials), which are immutable after construction and safe to share.
class TBigInteger {
 public:
  TBigInteger() = default;  // zero
  TBigInteger(const TBigInteger& other) = default;
  TBigInteger(TBigInteger&& other) noexcept;
  TBigInteger& operator=(const TBigInteger& other);
  TBigInteger& operator=(TBigInteger&& other) noexcept;
  ~TBigInteger();

  static TBigInteger CreateFromInt(int64_t value);
  static TBigInteger CreateFromInt64(uint64_t bits, bool isUnsigned);
  // Text in radix 2..36, optional leading "-", surrounding blanks ignored, upper or lower case.
  static TBigInteger CreateFromString(std::string_view text, int32_t radix);
  static TBigInteger CreateFromBytes(std::span<const uint8_t> data);  // big-endian, unsigned
  static TBigInteger CreateFromBytesRange(std::span<const uint8_t> data, int32_t offset, int32_t count);
  // Little-endian 32-bit limbs, unsigned.
  static TBigInteger CreateFromLimbs(std::span<const uint32_t> limbs);

  TBigInteger Add(const TBigInteger& b) const;
  TBigInteger AddInt(int64_t b) const;
  TBigInteger Subtract(const TBigInteger& b) const;
  TBigInteger Negate() const;
  TBigInteger Multiply(const TBigInteger& b) const;
  TBigInteger MulInt(int64_t b) const;
  // Quotient truncated toward zero. A zero divisor raises EScError.
  TBigInteger Divide(const TBigInteger& b) const;
  // This mod |b| in 0 .. |b|-1, also for a negative value. A zero divisor raises EScError.
  TBigInteger Modulo(const TBigInteger& b) const;
  // this^exponent mod |modulus|. Negative base or exponent and a zero modulus raise EScError.
  TBigInteger ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const;
  // Inverse modulo modulus in 0 .. modulus-1; EScError 150 when there is none.
  TBigInteger ModInverse(const TBigInteger& modulus) const;
  TBigInteger ShiftLeft(int32_t n) const;
  TBigInteger ShiftRight(int32_t n) const;  // floor(this / 2^n)

  // Binary polynomials (bit vectors) over GF(2).
  TBigInteger XorValue(const TBigInteger& b) const;
  void XorInPlace(const TBigInteger& b);

  bool IsNegative() const { return FNegative; }
  bool IsZero() const { return FMag.empty(); }
  bool IsOne() const { return !FNegative && FMag.size() == 1 && FMag[0] == 1; }
  bool Equals(const TBigInteger& b) const { return Compare(b) == 0; }
  bool GreaterThan(const TBigInteger& b) const { return Compare(b) > 0; }
  bool LessThan(const TBigInteger& b) const { return Compare(b) < 0; }
  bool GreaterOrEqual(const TBigInteger& b) const { return Compare(b) >= 0; }
  int Compare(const TBigInteger& b) const;
  bool operator==(const TBigInteger& b) const { return Compare(b) == 0; }

  int32_t BitCount() const;  // EScError 149 for a negative value
  bool TestBit(int32_t i) const;  // bit i of the magnitude
  void SetBit(int32_t i);         // in place, on the magnitude
  bool IsOdd() const { return !FMag.empty() && (FMag[0] & 1u) != 0; }
  uint32_t LowLimb() const { return FMag.empty() ? 0u : FMag[0]; }
  void SetZero();
  int32_t LimbCount() const { return FMag.empty() ? 1 : static_cast<int32_t>(FMag.size()); }
  // The magnitude's limbs, least significant first (empty for zero).
  const std::vector<uint32_t>& Limbs() const { return FMag; }

  std::string ToString() const { return ToStringRadix(10); }
  std::string ToStringRadix(int32_t radix) const;
  std::vector<uint8_t> GetBytes() const;
  std::vector<uint8_t> GetBytesPadded(int32_t length) const;
  std::vector<uint8_t> GetBytesLE() const;
  static std::vector<uint8_t> LEBytesToBE(std::span<const uint8_t> data, int32_t offset, int32_t count);

 private:
  friend class TBarrettModulus;
  friend class TMontgomeryModulus;
  friend class TGF2mPolynomial;
  static TBigInteger FromMag(std::vector<uint32_t> mag, bool negative);
  void Trim();

  std::vector<uint32_t> FMag;  // magnitude, least significant limb first, no high zero limbs
  bool FNegative = false;      // never set for zero
};

// A positive modulus with its Barrett constant, built once; immutable and shareable
// between threads. Every reduction uses its own scratch space.
class TBarrettModulus {
 public:
  explicit TBarrettModulus(const TBigInteger& modulus);  // zero or negative: EScError
  const TBigInteger& Value() const { return FN; }
  // x mod N for any x (values beyond the Barrett range and negative values take the
  // division path).
  TBigInteger Reduce(const TBigInteger& x) const;
  TBigInteger MulMod(const TBigInteger& a, const TBigInteger& b) const;

 private:
  TBigInteger FN;
  std::vector<uint32_t> FMu;  // floor(b^(2k) / N)
  size_t FK = 0;
};

// An odd modulus above one with its Montgomery constants for R = 2^(64k), k the number
// of 64-bit words (-n^-1 mod 2^64 and R^2 mod n), built once; immutable and shareable
// between threads. It serves the exponentiations of one modulus, such as the
// verifications of one RSA key, without computing the constants again.
class TMontgomeryModulus {
 public:
  explicit TMontgomeryModulus(const TBigInteger& modulus);  // even, negative or one: EScError
  // The same for a public modulus (an RSA public key's): the last few asked for are kept
  // for the life of the process and handed out again, so that a key made anew for the
  // same modulus (a server certificate decoded for each connection) shares the constants
  // instead of computing them again. Never for a secret modulus (an RSA prime), which
  // would be kept past its key.
  static std::shared_ptr<const TMontgomeryModulus> Public(const TBigInteger& modulus);
  const TBigInteger& Value() const { return FN; }
  // base^exponent mod the modulus; a negative base or exponent raises EScError.
  TBigInteger ModPow(const TBigInteger& base, const TBigInteger& exponent) const;

 private:
  TBigInteger FN;
  std::vector<uint64_t> FWords;  // the modulus in k words, least significant first
  std::vector<uint64_t> FR2;     // R^2 mod n in k words
  uint64_t FN0Inv = 0;           // -n^-1 mod 2^64
  size_t FK = 0;
};

// A field polynomial of GF(2^m) (a trinomial or pentanomial) with its exponent list,
// built once; immutable and shareable between threads.
class TGF2mPolynomial {
 public:
  explicit TGF2mPolynomial(const TBigInteger& f);  // other than 3 or 5 set bits: EScError 2
  const TBigInteger& Value() const { return FF; }
  const std::vector<int32_t>& Exponents() const { return FExponents; }  // highest first
  int32_t Degree() const { return FExponents[0]; }

  TBigInteger Reduce(const TBigInteger& a) const;
  TBigInteger Square(const TBigInteger& a) const;
  TBigInteger Multiply(const TBigInteger& a, const TBigInteger& b) const;
  TBigInteger Inverse(const TBigInteger& a) const;  // EScError 2 for 0
  TBigInteger Divide(const TBigInteger& a, const TBigInteger& b) const;

 private:
  TBigInteger FF;
  std::vector<int32_t> FExponents;
};

// The finite-field Diffie-Hellman primes (RFC 2409 group 2, RFC 3526 groups 5 and 14
// to 18) as numbers, built on first use and kept for the life of the process;
// EScError 2 for any other group number.
const TBigInteger& GetModpPrime(int32_t group);

// Carry-less products (exposed for tests).
uint64_t ClMul32(uint32_t a, uint32_t b);
// Result limbs least significant first.
void ClMul64(uint32_t a1, uint32_t a0, uint32_t b1, uint32_t b0, uint32_t out[4]);
int32_t BitLength32(uint32_t v);
// In place: reduces the size words of w (size at least m / 32 + 2) modulo the field
// polynomial with exponents e (highest first, ending with 0).
void GF2mReduceWords(uint32_t* w, size_t size, const std::vector<int32_t>& e);

}  // namespace lorimand
