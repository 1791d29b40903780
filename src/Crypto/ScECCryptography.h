#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScBigInteger.h"

namespace lorimand {

// The named curves, in table order (ordinals 0 to 25).
enum class TScECName : uint8_t {
  x25519,
  secp160r1,
  secp160r2,
  secp160k1,
  secp192r1,
  secp192k1,
  secp224r1,
  secp224k1,
  secp256r1,
  secp256k1,
  secp384r1,
  secp521r1,
  sect163r1,
  sect163r2,
  sect163k1,
  sect193r1,
  sect193r2,
  sect233r1,
  sect233k1,
  sect239k1,
  sect283r1,
  sect283k1,
  sect409r1,
  sect409k1,
  sect571r1,
  sect571k1,
};
constexpr int kECNameCount = 26;

enum class TScECCurveKind : uint8_t { X25519, Fp, F2m };

// One row of the curve table. Numbers are hexadecimal texts; for a binary curve P is
// the field polynomial as a bit string.
struct TScECParameters {
  TScECName Name;
  TScECCurveKind CryptographyClass;
  int32_t Size;  // field element size in bytes
  const char* P;
  const char* A;
  const char* B;
  const char* Gx;
  const char* Gy;
  const char* N;
  const char* OID;
  const char* SSHName;
};

const TScECParameters& GetECParameters(TScECName name);
const char* ECNameText(TScECName name);  // "secp256r1"

// Fills the buffer with random bytes. An empty source means the process-wide generator.
using TScRandomSource = std::function<void(uint8_t* data, size_t count)>;
// The process-wide generator as a source.
TScRandomSource DefaultRandomSource();

// ---------------------------------------------------------------------------
// Points and scalars

class TScCustomECPoint {
 public:
  virtual ~TScCustomECPoint() = default;
  virtual const char* ClassName() const = 0;
  virtual void Assign(const TScCustomECPoint& source) = 0;  // another class: EScError seAssignError
  virtual bool IsEqual(const TScCustomECPoint& other) const = 0;
  virtual std::unique_ptr<TScCustomECPoint> Clone() const = 0;
};

// A point with projective coordinates; Z = 1 is affine, Z = 0 the point at infinity.
class TScECPointBI : public TScCustomECPoint {
 public:
  TScECPointBI() = default;
  TScECPointBI(TBigInteger x, TBigInteger y, TBigInteger z) : X(std::move(x)), Y(std::move(y)), Z(std::move(z)) {}
  const char* ClassName() const override { return "TScECPointBI"; }
  void Assign(const TScCustomECPoint& source) override;
  bool IsEqual(const TScCustomECPoint& other) const override;
  std::unique_ptr<TScCustomECPoint> Clone() const override { return std::make_unique<TScECPointBI>(*this); }
  bool IsInfinity() const { return Z.IsZero(); }

  TBigInteger X, Y, Z;
};

// A 32-byte scalar of x25519 and Ed25519 (private key or seed); wiped when released.
class T32BytesField {
 public:
  T32BytesField() = default;
  explicit T32BytesField(std::span<const uint8_t> data);  // fewer than 32 bytes: zero
  T32BytesField(const T32BytesField&) = default;
  T32BytesField& operator=(const T32BytesField&) = default;
  ~T32BytesField();
  bool Equals(const T32BytesField& other) const { return Data == other.Data; }
  std::vector<uint8_t> GetBytes() const { return {Data.begin(), Data.end()}; }

  std::array<uint8_t, 32> Data{};
};

// An x25519 u-coordinate or an Ed25519 public key: 32 bytes.
class TScECPointX25519 : public TScCustomECPoint {
 public:
  TScECPointX25519() = default;
  explicit TScECPointX25519(std::span<const uint8_t> data);  // exactly 32 bytes
  const char* ClassName() const override { return "TScECPointX25519"; }
  void Assign(const TScCustomECPoint& source) override;
  bool IsEqual(const TScCustomECPoint& other) const override;
  std::unique_ptr<TScCustomECPoint> Clone() const override { return std::make_unique<TScECPointX25519>(*this); }

  std::array<uint8_t, 32> Data{};
};

// What GenerateKeyPair fills: the public point and the private scalar of the
// curve's kind (PrivateKey for the big-integer curves, PrivateKey25519 for x25519).
struct TScECKeyPair {
  std::unique_ptr<TScCustomECPoint> PublicPoint;
  TBigInteger PrivateKey;
  T32BytesField PrivateKey25519;
};

// ---------------------------------------------------------------------------
// Curves

class TScCustomECCryptography {
 public:
  virtual ~TScCustomECCryptography() = default;
  // A new object for a row of the curve table.
  static std::unique_ptr<TScCustomECCryptography> CreateFromParameters(TScECName name);

  virtual const char* ClassName() const = 0;
  virtual int32_t GetBitCount() const = 0;
  virtual bool IsEqual(const TScCustomECCryptography& other) const = 0;
  virtual std::unique_ptr<TScCustomECPoint> CreatePoint() const = 0;

  // Scalar * Point as a new affine point. The scalar kind must fit the curve
  // (TBigInteger for Fp/F2m, T32BytesField for x25519), else EScError 2.
  virtual std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                          const TBigInteger& scalar) const;
  virtual std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                          const T32BytesField& scalar) const;
  virtual std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> data) const = 0;
  std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> data, int32_t offset, int32_t count) const;
  virtual std::vector<uint8_t> EncodePoint(const TScCustomECPoint& point) const = 0;
  virtual void GenerateKeyPair(TScECKeyPair& keyPair, const TScRandomSource& random) const = 0;
  // ECDSA (DER signature) over a hash for Fp/F2m, with a random nonce from the source
  // (empty: the process-wide generator); Ed25519 over the whole message for x25519.
  virtual std::vector<uint8_t> Sign(std::span<const uint8_t> hash, const TScECKeyPair& key,
                                    const TScRandomSource& random = {}) const = 0;
  virtual bool Verify(std::span<const uint8_t> hash, std::span<const uint8_t> signature,
                      const TScCustomECPoint& publicPoint) const = 0;

  // The value's bytes left-padded with zeros to the field size (a longer value is kept whole).
  std::vector<uint8_t> EncodeFieldElement(const TBigInteger& value) const;

  bool FNamedCurve = false;
  int32_t FSize = 0;
  bool FSSHSignature = false;
};

class TScECPointArith;  // the prime- or binary-field arithmetic behind a curve

// Curves over GF(p) and GF(2^m) with big-integer parameters.
class TScECCryptographyBI : public TScCustomECCryptography {
 public:
  ~TScECCryptographyBI() override;
  int32_t GetBitCount() const override { return FP.BitCount(); }
  bool IsEqual(const TScCustomECCryptography& other) const override;
  std::unique_ptr<TScCustomECPoint> CreatePoint() const override { return std::make_unique<TScECPointBI>(); }
  using TScCustomECCryptography::MultiplyPoint;
  std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                  const TBigInteger& scalar) const override;
  using TScCustomECCryptography::DecodePoint;
  std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> data) const override;
  std::vector<uint8_t> EncodePoint(const TScCustomECPoint& point) const override;
  void GenerateKeyPair(TScECKeyPair& keyPair, const TScRandomSource& random) const override;
  std::vector<uint8_t> Sign(std::span<const uint8_t> hash, const TScECKeyPair& key,
                            const TScRandomSource& random = {}) const override;
  bool Verify(std::span<const uint8_t> hash, std::span<const uint8_t> signature,
              const TScCustomECPoint& publicPoint) const override;

  // Point arithmetic on projective points (results written into R).
  void NegatePoint(TScECPointBI& p) const;
  void AddPoints(const TScECPointBI& p, const TScECPointBI& q, TScECPointBI& r) const;
  void DoublePoint(const TScECPointBI& p, TScECPointBI& r) const;
  void ToAffine(TScECPointBI& p) const;  // EScError 221 for the point at infinity
  bool IsOnCurve(const TScECPointBI& p) const;  // p affine
  // Builds the arithmetic from FP, FA, FB, FOrder; call after setting explicit parameters.
  void Prepare();

  // Uniform in [1, n-1] by rejection sampling (empty source: the process-wide generator).
  TBigInteger GenerateScalar(const TScRandomSource& random) const;
  const TScECPointBI& Generator() const { return FGenerator; }
  const TBigInteger& Order() const { return FOrder; }

  TBigInteger FP, FA, FB, FOrder;
  TScECPointBI FGenerator;
  std::vector<uint8_t> FSeed;
  int32_t FCofactor = 0;

 protected:
  TScECPointBI Multiply(const TScECPointBI& p, const TBigInteger& k) const;
  std::unique_ptr<TScECPointArith> FArith;
  // The field, coefficients and order of secp256r1 or secp384r1: their dedicated
  // arithmetic serves them, with that row's base point (FFixedGenerator) as its own.
  enum class TFixedCurve : uint8_t { None, P256, P384 };
  TFixedCurve FFixedCurve = TFixedCurve::None;
  TScECPointBI FFixedGenerator;
  // FGenerator is the row's base point, so that signing and verification may take the
  // dedicated arithmetic (another base point takes the general path).
  bool FixedBasePoint() const;
};

class TScECCryptographyFp : public TScECCryptographyBI {
 public:
  TScECCryptographyFp() = default;
  explicit TScECCryptographyFp(const TScECParameters& row);
  const char* ClassName() const override { return "TScECCryptographyFp"; }
};

class TScECCryptographyF2m : public TScECCryptographyBI {
 public:
  TScECCryptographyF2m() = default;
  explicit TScECCryptographyF2m(const TScECParameters& row);
  const char* ClassName() const override { return "TScECCryptographyF2m"; }
};

// The signed-digit recoding of a scalar (width 4): odd digits in -15..15 or 0, least
// significant first; a negative scalar gives the negated digits of its magnitude.
std::vector<int32_t> ComputeWNAF(const TBigInteger& k);

// x25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032).
class TScECCryptographyX25519 : public TScCustomECCryptography {
 public:
  TScECCryptographyX25519() { FSize = 32; }
  const char* ClassName() const override { return "TScECCryptographyX25519"; }
  int32_t GetBitCount() const override { return FSize * 8; }
  bool IsEqual(const TScCustomECCryptography& other) const override;
  std::unique_ptr<TScCustomECPoint> CreatePoint() const override { return std::make_unique<TScECPointX25519>(); }
  using TScCustomECCryptography::MultiplyPoint;
  std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                  const T32BytesField& scalar) const override;
  using TScCustomECCryptography::DecodePoint;
  std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> data) const override;
  std::vector<uint8_t> EncodePoint(const TScCustomECPoint& point) const override;
  void GenerateKeyPair(TScECKeyPair& keyPair, const TScRandomSource& random) const override;
  std::vector<uint8_t> Sign(std::span<const uint8_t> message, const TScECKeyPair& key,
                            const TScRandomSource& random = {}) const override;
  bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
              const TScCustomECPoint& publicPoint) const override;

  uint8_t FKeyMode = 0;  // 0 x25519 key, 1 Ed25519 key
};

// The DER form of a DSA or ECDSA signature, SEQUENCE { INTEGER r, INTEGER s } (RFC 3279).
// Decoding is strict: true with r and s only when the bytes are exactly one such element in
// DER (minimal lengths, minimal non-negative integers, nothing after it); false otherwise.
bool ScDecodeSignatureRS(std::span<const uint8_t> der, TBigInteger& r, TBigInteger& s);
// r and s must not be negative.
std::vector<uint8_t> ScEncodeSignatureRS(const TBigInteger& r, const TBigInteger& s);

// DER one element at a time, for the structures written and read by hand (the
// signature above, the key files). Lengths in the shortest form (X.690 10.1,
// written by ASN1AppendLength).
std::vector<uint8_t> ScDerElement(uint8_t tag, std::span<const uint8_t> content);
// The content of the element of `tag` at `pos`, and `pos` moved past it.
// EScError seWrongDataFormat for another tag, a length that is not the
// shortest form or takes more than four octets, or one that runs past the data.
std::span<const uint8_t> ScDerRead(std::span<const uint8_t> data, size_t& pos, uint8_t tag);

// The raw functions behind TScECCryptographyX25519.
std::array<uint8_t, 32> X25519(const std::array<uint8_t, 32>& scalar, const std::array<uint8_t, 32>& u);
// X25519 of the base point (u = 9): a public key, from a fixed-base table.
std::array<uint8_t, 32> X25519Base(const std::array<uint8_t, 32>& scalar);

// Ed25519 (RFC 8032): public key of a 32-byte seed, signature of a whole message.
std::array<uint8_t, 32> Ed25519PublicKey(const std::array<uint8_t, 32>& seed);
std::array<uint8_t, 64> Ed25519Sign(std::span<const uint8_t> message, const std::array<uint8_t, 32>& seed,
                                    const std::array<uint8_t, 32>& publicKey);
// False for a malformed signature or key, never an exception.
bool Ed25519Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                   const std::array<uint8_t, 32>& publicKey);

}  // namespace lorimand
