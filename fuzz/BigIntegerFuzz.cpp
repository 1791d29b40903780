// Fuzz target: big-integer text and byte conversions, arithmetic identities and
// elliptic-curve point decoding. The first byte chooses the operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "Crypto/ScBigInteger.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"

using namespace lorimand;

namespace {

// Aborting makes a broken identity a crash the fuzzer records. An exception could be swallowed by
// the handlers below.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Builds the curves on the first call and keeps them for the life of the process. The modulo keeps
// any selector byte within the list.
const TScCustomECCryptography& CurveFor(uint8_t selector) {
  static const std::vector<std::unique_ptr<TScCustomECCryptography>>* curves = [] {
    auto* v = new std::vector<std::unique_ptr<TScCustomECCryptography>>();
    for (int i = 0; i < kECNameCount; ++i) v->push_back(TScCustomECCryptography::CreateFromParameters(static_cast<TScECName>(i)));
    return v;
  }();
  return *(*curves)[selector % kECNameCount];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are needed for the operation and its argument; the rest may be empty.
  if (size < 2) return 0;
  const uint8_t op = data[0];
  const uint8_t arg = data[1];
  std::span<const uint8_t> rest(data + 2, size - 2);
  // EScError counts as an ordinary refusal of the input. Any other exception type leaves the
  // function and is reported.
  try {
    switch (op % 5) {
      case 0: {  // text in any radix
        // The radix runs from 2 to 36: an argument of 34 gives 36, and 35 wraps to 2.
        const int32_t radix = 2 + arg % 35;
        std::string text(rest.begin(), rest.end());
        TBigInteger v = TBigInteger::CreateFromString(text, radix);
        std::string back = v.ToStringRadix(radix);
        // Values are compared, not texts, since leading zeros do not survive: "007" comes back as
        // "7".
        Check(TBigInteger::CreateFromString(back, radix).Equals(v));
        break;
      }
      case 1: {  // bytes
        TBigInteger v = TBigInteger::CreateFromBytes(rest);
        auto b = v.GetBytes();
        Check(TBigInteger::CreateFromBytes(b).Equals(v));
        // Asks for zero to three bytes more than the shortest form, and the padding must not
        // change the value.
        auto padded = v.GetBytesPadded(static_cast<int32_t>(b.size()) + arg % 4);
        Check(TBigInteger::CreateFromBytes(padded).Equals(v));
        auto le = TBigInteger::LEBytesToBE(rest, arg % 3, static_cast<int32_t>(rest.size()) - arg % 3);
        (void)le;
        break;
      }
      case 2: {  // point decoding
        const auto& curve = CurveFor(arg);
        auto p = curve.DecodePoint(rest);
        auto enc = curve.EncodePoint(*p);
        // A leading 4 marks the uncompressed point form, which must encode back to the same bytes.
        // Other accepted forms are decoded and encoded without a comparison.
        if (!rest.empty() && rest[0] == 4) Check(std::vector<uint8_t>(rest.begin(), rest.end()) == enc);
        break;
      }
      case 3: {  // division and inverse identities
        // The split may fall at either end, leaving one operand without bytes. Ten bytes and an
        // argument of 25 give 25 % 11 = 3, so a takes three and b seven.
        const size_t split = rest.empty() ? 0 : arg % (rest.size() + 1);
        TBigInteger a = TBigInteger::CreateFromBytes(rest.subspan(0, split));
        TBigInteger b = TBigInteger::CreateFromBytes(rest.subspan(split));
        // Bit 3 of the same operation byte sets the sign: 3 keeps a as read, while 8 also selects
        // this case and negates it.
        if (op & 8) a = a.Negate();
        if (!b.IsZero()) {
          TBigInteger q = a.Divide(b), r = a.Subtract(q.Multiply(b));
          // The remainder of the truncating division has the dividend's sign and |r| < |b|.
          Check(r.IsZero() || r.IsNegative() == a.IsNegative());
          Check((r.IsNegative() ? r.Negate() : r).LessThan(b));
          // Modulo must never be negative, unlike the remainder: for -7 and 3 the quotient is -2,
          // r is -1 and m is 2.
          TBigInteger m = a.Modulo(b);
          Check(!m.IsNegative() && m.LessThan(b));
          Check(a.Subtract(m).Modulo(b).IsZero());
          if (b.IsOdd() || b.BitCount() < 600) {
            TBigInteger e = TBigInteger::CreateFromInt(arg);
            TBigInteger p = a.IsNegative() ? TBigInteger() : a.ModPow(e, b);
            // For a modulus of one the bound is raised to 2, so a result of 0 or 1 passes.
            Check(!p.IsNegative() && p.LessThan(b.IsOne() ? TBigInteger::CreateFromInt(2) : b));
          }
          // No inverse exists when a and b share a factor, as 4 and 6 do, so a refusal here is
          // accepted.
          try {
            TBigInteger inv = a.ModInverse(b);
            Check(b.IsOne() || a.Multiply(inv).Modulo(b).IsOne() || a.IsOne());
          } catch (const EScError&) {
          }
        } else {
          // Division by zero must raise EScError; returning normally aborts.
          bool raised = false;
          try {
            a.Divide(b);
          } catch (const EScError&) {
            raised = true;
          }
          Check(raised);
        }
        break;
      }
      default: {  // Ed25519 verification of arbitrary input
        // The layout is 32 bytes of key, 64 of signature, then the message, which may be empty.
        // The verdict is ignored, as arbitrary input has no expected answer.
        if (rest.size() < 96) break;
        std::array<uint8_t, 32> pk;
        std::copy(rest.begin(), rest.begin() + 32, pk.begin());
        Ed25519Verify(rest.subspan(96), rest.subspan(32, 64), pk);
        break;
      }
    }
  } catch (const EScError&) {
  }
  return 0;
}
