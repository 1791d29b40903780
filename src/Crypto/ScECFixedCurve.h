#pragma once
// The arithmetic behind the dedicated paths of the NIST prime curves P-256 and P-384
// (y^2 = x^3 - 3x + b over GF(p), prime order n), written once for N 64-bit limbs:
// field elements in Montgomery form with constant-time operations, Jacobian points,
// scalar multiplication for secret scalars (a generator table read in constant time,
// signed windows for other points), a combined double multiplication for
// verification, ECDSA verification and constant-time ECDSA signing. Included only by
// the curves' own units (ScECCryptographyP256.cpp, ScECCryptographyP384.cpp), each of
// which supplies a field class (its Montgomery product, square and inversion, and
// optionally its own sum, difference and halving) and the curve's constants:
//
//   struct TField {                        struct TCurve {
//     static constexpr int N;                using Field = TField;
//     static constexpr uint64_t P[N];        using TBytes = std::array<uint8_t, 8 N>;
//     static constexpr TNum<N> One, R2;      using TPoint = struct { TBytes X, Y; };
//     static void Mul(r, a, b);              static constexpr uint64_t Order[N];
//     static void Sqr(r, a);                 static constexpr TBytes Gx, Gy, B;
//     static void Invert(r, a);            };
//     [static void Add(r, a, b), Sub(r, a, b), Halve(r, a);]
//   };
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Crypto/ScSecureZero.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lorimand::ecfixed {

#if defined(__GNUC__)
#define LORIMAND_EC_INLINE inline __attribute__((always_inline))
#else
#define LORIMAND_EC_INLINE inline
#endif
// The limb loops run a handful of times each; unrolled, their carries stay in registers.
#if defined(__GNUC__) && !defined(__clang__)
#define LORIMAND_EC_UNROLL _Pragma("GCC unroll 16")
#elif defined(__clang__)
#define LORIMAND_EC_UNROLL _Pragma("unroll")
#else
#define LORIMAND_EC_UNROLL
#endif

// ---------------------------------------------------------------------------
// Word arithmetic

// The 64 x 64 -> 128-bit product from four 32 x 32 -> 64-bit products: the path of
// compilers without a 128-bit integer type (32-bit targets).
inline void MultiplyWideHalves(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  const uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
  const uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  lo = (mid << 32) | static_cast<uint32_t>(p00);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// a * b + c + d as (hi, returned lo); cannot overflow 128 bits.
LORIMAND_EC_INLINE uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t& hi) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
  hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#else
  uint64_t lo;
  MultiplyWideHalves(a, b, lo, hi);
  lo += c;
  hi += lo < c;
  lo += d;
  hi += lo < d;
  return lo;
#endif
}

LORIMAND_EC_INLINE uint64_t AddC(uint64_t a, uint64_t b, uint64_t cin, uint64_t& cout) {
#if defined(__x86_64__)
  unsigned long long r;
  cout = _addcarry_u64(static_cast<unsigned char>(cin), a, b, &r);
  return r;
#elif defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) + b + cin;
  cout = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#else
  const uint64_t s = a + b;
  const uint64_t r = s + cin;
  cout = static_cast<uint64_t>(s < a) | static_cast<uint64_t>(r < s);
  return r;
#endif
}

LORIMAND_EC_INLINE uint64_t SubB(uint64_t a, uint64_t b, uint64_t bin, uint64_t& bout) {
#if defined(__x86_64__)
  unsigned long long r;
  bout = _subborrow_u64(static_cast<unsigned char>(bin), a, b, &r);
  return r;
#elif defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) - b - bin;
  bout = static_cast<uint64_t>(t >> 64) & 1;
  return static_cast<uint64_t>(t);
#else
  const uint64_t d = a - b;
  const uint64_t r = d - bin;
  bout = static_cast<uint64_t>(a < b) | static_cast<uint64_t>(d < bin);
  return r;
#endif
}

// All ones when x is zero, else zero, without a branch.
LORIMAND_EC_INLINE uint64_t ZeroMask(uint64_t x) { return ((x | (0 - x)) >> 63) - 1; }

// ---------------------------------------------------------------------------
// Numbers of N limbs, least significant first

template <int N>
struct TNum {
  uint64_t v[N];
};

// r := a - m (when m is given) or a, chosen by the borrow of a - m with top as the
// word above a; constant time. Used after a sum below 2m.
template <int N>
LORIMAND_EC_INLINE void ReduceOnce(TNum<N>& r, uint64_t top, const uint64_t* a, const uint64_t* m) {
  uint64_t b = 0, d[N];
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) d[i] = SubB(a[i], m[i], b, b);
  SubB(top, 0, b, b);
  const uint64_t keep = 0 - b;  // a < m: keep a
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) r.v[i] = (a[i] & keep) | (d[i] & ~keep);
}

// (a + b) mod m and (a - b) mod m for a, b below m.
template <int N>
LORIMAND_EC_INLINE void ModAdd(TNum<N>& r, const TNum<N>& a, const TNum<N>& b, const uint64_t* m) {
  uint64_t c = 0, t[N];
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) t[i] = AddC(a.v[i], b.v[i], c, c);
  ReduceOnce<N>(r, c, t, m);
}

template <int N>
LORIMAND_EC_INLINE void ModSub(TNum<N>& r, const TNum<N>& a, const TNum<N>& b, const uint64_t* m) {
  uint64_t bw = 0, c = 0, t[N];
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) t[i] = SubB(a.v[i], b.v[i], bw, bw);
  const uint64_t mask = 0 - bw;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) r.v[i] = AddC(t[i], m[i] & mask, c, c);
}

// a / 2 mod m for an odd m and a below m, constant time.
template <int N>
LORIMAND_EC_INLINE void ModHalve(TNum<N>& r, const TNum<N>& a, const uint64_t* m) {
  const uint64_t mask = 0 - (a.v[0] & 1);
  uint64_t c = 0, t[N];
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) t[i] = AddC(a.v[i], m[i] & mask, c, c);
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N - 1; ++i) r.v[i] = (t[i] >> 1) | (t[i + 1] << 63);
  r.v[N - 1] = (t[N - 1] >> 1) | (c << 63);
}

template <int N>
LORIMAND_EC_INLINE bool IsZero(const TNum<N>& a) {
  uint64_t x = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) x |= a.v[i];
  return x == 0;
}

template <int N>
LORIMAND_EC_INLINE uint64_t IsZeroMask(const TNum<N>& a) {
  uint64_t x = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) x |= a.v[i];
  return ZeroMask(x);
}

template <int N>
LORIMAND_EC_INLINE bool Equal(const TNum<N>& a, const TNum<N>& b) {
  uint64_t x = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) x |= a.v[i] ^ b.v[i];
  return x == 0;
}

// r := mask ? a : r
template <int N>
LORIMAND_EC_INLINE void Select(TNum<N>& r, const TNum<N>& a, uint64_t mask) {
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) r.v[i] = (r.v[i] & ~mask) | (a.v[i] & mask);
}

template <int N>
bool LessThan(const TNum<N>& a, const uint64_t* m) {
  uint64_t b = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) SubB(a.v[i], m[i], b, b);
  return b != 0;
}

// From and to 8 N big-endian bytes.
template <int N>
void FromBytes(TNum<N>& r, const uint8_t* b) {
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) {
    uint64_t w = 0;
    LORIMAND_EC_UNROLL
    for (int j = 0; j < 8; ++j) w = (w << 8) | b[8 * (N - 1 - i) + j];
    r.v[i] = w;
  }
}

template <int N>
void ToBytes(uint8_t* b, const TNum<N>& a) {
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i)
    LORIMAND_EC_UNROLL
    for (int j = 0; j < 8; ++j) b[8 * (N - 1 - i) + j] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
}

// The 2N-limb product and square.
template <int N>
LORIMAND_EC_INLINE void WideMul(uint64_t t[2 * N], const TNum<N>& a, const TNum<N>& b) {
  uint64_t c = 0;
  LORIMAND_EC_UNROLL
  for (int j = 0; j < N; ++j) t[j] = MulAdd(a.v[j], b.v[0], 0, c, c);
  t[N] = c;
  LORIMAND_EC_UNROLL
  for (int i = 1; i < N; ++i) {
    c = 0;
    LORIMAND_EC_UNROLL
    for (int j = 0; j < N; ++j) t[i + j] = MulAdd(a.v[j], b.v[i], t[i + j], c, c);
    t[i + N] = c;
  }
}

template <int N>
LORIMAND_EC_INLINE void WideSqr(uint64_t t[2 * N], const TNum<N>& a) {
  // The cross products once, doubled, then the squares on the diagonal.
  uint64_t c = 0, h;
  t[0] = 0;
  LORIMAND_EC_UNROLL
  for (int i = 1; i < 2 * N; ++i) t[i] = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N - 1; ++i) {
    c = 0;
    LORIMAND_EC_UNROLL
    for (int j = i + 1; j < N; ++j) t[i + j] = MulAdd(a.v[i], a.v[j], t[i + j], c, c);
    t[i + N] = c;
  }
  t[2 * N - 1] = t[2 * N - 2] >> 63;
  LORIMAND_EC_UNROLL
  for (int i = 2 * N - 2; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  c = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) {
    const uint64_t lo = MulAdd(a.v[i], a.v[i], 0, 0, h);
    t[2 * i] = AddC(t[2 * i], lo, c, c);
    t[2 * i + 1] = AddC(t[2 * i + 1], h, c, c);
  }
}

// Montgomery reduction of a 2N-limb t below m R (R = 2^(64 N)) with m0inv = -m^-1 mod
// 2^64: t R^-1 mod m, constant time. Each step's carry belongs to word i + N, which no
// later step's multiplier reads: the carries are added at the end in one chain.
template <int N>
LORIMAND_EC_INLINE void MontReduce(TNum<N>& r, uint64_t t[2 * N], const uint64_t* m, uint64_t m0inv) {
  uint64_t carry[N], c;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) {
    const uint64_t q = t[i] * m0inv;
    c = 0;
    LORIMAND_EC_UNROLL
    for (int j = 0; j < N; ++j) t[i + j] = MulAdd(q, m[j], t[i + j], c, c);
    carry[i] = c;
  }
  c = 0;
  LORIMAND_EC_UNROLL
  for (int i = 0; i < N; ++i) t[N + i] = AddC(t[N + i], carry[i], c, c);
  ReduceOnce<N>(r, c, t + N, m);
}

// x^e for a public exponent e of N limbs, with Mul a Montgomery product and x and one
// in Montgomery form: fixed 4-bit windows from the top, constant time in x.
template <int N, class TMul>
void PowPublic(TNum<N>& r, const TNum<N>& x, const TNum<N>& one, const uint64_t* e, TMul mul) {
  TNum<N> pw[16];
  pw[0] = one;
  pw[1] = x;
  for (int i = 2; i < 16; ++i) mul(pw[i], pw[i - 1], x);
  TNum<N> acc = one;
  for (int w = 16 * N - 1; w >= 0; --w) {
    if (w != 16 * N - 1)
      for (int s = 0; s < 4; ++s) mul(acc, acc, acc);
    const unsigned d = static_cast<unsigned>(e[w / 16] >> (4 * (w % 16))) & 15u;
    if (d) mul(acc, acc, pw[d]);
  }
  r = acc;
  SecureZero(pw, sizeof pw);
}

// ---------------------------------------------------------------------------
// The curve

template <class C>
struct TFixedCurve {
  using F = typename C::Field;
  static constexpr int N = F::N;
  static constexpr int kBits = 64 * N;
  using TFe = TNum<N>;
  using TScalar = TNum<N>;
  using TBytes = typename C::TBytes;
  using TPoint = typename C::TPoint;

  // ---- field

  // A field class may bring its own sum and difference (kernels for the processor);
  // otherwise the generic ones serve.
  static LORIMAND_EC_INLINE void FeAdd(TFe& r, const TFe& a, const TFe& b) {
    if constexpr (requires { F::Add(r, a, b); })
      F::Add(r, a, b);
    else
      ModAdd<N>(r, a, b, F::P);
  }
  static LORIMAND_EC_INLINE void FeSub(TFe& r, const TFe& a, const TFe& b) {
    if constexpr (requires { F::Sub(r, a, b); })
      F::Sub(r, a, b);
    else
      ModSub<N>(r, a, b, F::P);
  }
  static LORIMAND_EC_INLINE void FeNeg(TFe& r, const TFe& a) { FeSub(r, TFe{}, a); }
  // a / 2 mod p: a + p when a is odd (p is odd), then shifted right, the carry included.
  static LORIMAND_EC_INLINE void FeHalve(TFe& r, const TFe& a) {
    if constexpr (requires { F::Halve(r, a); })
      F::Halve(r, a);
    else
      ModHalve<N>(r, a, F::P);
  }
  static void FeToMont(TFe& r, const TFe& a) { F::Mul(r, a, F::R2); }
  static void FeFromMont(TFe& r, const TFe& a) {
    TFe one{};
    one.v[0] = 1;
    F::Mul(r, a, one);
  }

  // b in Montgomery form.
  static const TFe& CurveB() {
    static const TFe b = [] {
      TFe raw, m;
      FromBytes<N>(raw, C::B.data());
      FeToMont(m, raw);
      return m;
    }();
    return b;
  }

  // ---- scalars modulo n

  // From 8 N big-endian bytes, reduced modulo n (n > 2^(64 N - 1), so one subtraction);
  // constant time.
  static TScalar ScalarFromBytes(const TBytes& b) {
    TScalar raw, s;
    FromBytes<N>(raw, b.data());
    ReduceOnce<N>(s, 0, raw.v, C::Order);
    return s;
  }

  static unsigned Nibble(const TScalar& s, int i) { return static_cast<unsigned>(s.v[i / 16] >> (4 * (i % 16))) & 15u; }

  // The width-w signed-digit form of a public scalar: odd digits below 2^(w-1) in
  // magnitude, least significant first; returns the digit count.
  static int ComputeWnaf(const TScalar& s, int w, int8_t digits[kBits + 2]) {
    uint64_t k[N + 1];
    for (int i = 0; i < N; ++i) k[i] = s.v[i];
    k[N] = 0;
    const int64_t full = int64_t{1} << w, half = full >> 1;
    int n = 0;
    std::memset(digits, 0, kBits + 2);
    for (;;) {
      uint64_t any = 0;
      for (int i = 0; i <= N; ++i) any |= k[i];
      if (any == 0) break;
      int64_t d = 0;
      if (k[0] & 1) {
        d = static_cast<int64_t>(k[0] & static_cast<uint64_t>(full - 1));
        if (d >= half) d -= full;
        uint64_t c;
        if (d > 0) {
          k[0] = SubB(k[0], static_cast<uint64_t>(d), 0, c);
          for (int i = 1; i <= N; ++i) k[i] = SubB(k[i], 0, c, c);
        } else {
          k[0] = AddC(k[0], static_cast<uint64_t>(-d), 0, c);
          for (int i = 1; i <= N; ++i) k[i] = AddC(k[i], 0, c, c);
        }
      }
      digits[n++] = static_cast<int8_t>(d);
      for (int i = 0; i < N; ++i) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
      k[N] >>= 1;
    }
    return n;
  }

  // Montgomery arithmetic modulo n (R = 2^(64 N)).
  struct TScalarMont {
    uint64_t N0;  // -n^-1 mod 2^64
    TScalar R2;   // R^2 mod n
  };

  static const TScalarMont& ScalarMont() {
    static const TScalarMont m = [] {
      TScalarMont r{};
      uint64_t inv = 1;
      for (int i = 0; i < 6; ++i) inv *= 2 - C::Order[0] * inv;
      r.N0 = 0 - inv;
      // R^2 mod n by doubling 1 modulo n 128 N times.
      TScalar x{};
      x.v[0] = 1;
      for (int i = 0; i < 2 * kBits; ++i) ModAdd<N>(x, x, x, C::Order);
      r.R2 = x;
      return r;
    }();
    return m;
  }

  // a b R^-1 mod n, constant time.
  static void ScalarMul(TScalar& r, const TScalar& a, const TScalar& b) {
    uint64_t t[2 * N];
    WideMul<N>(t, a, b);
    MontReduce<N>(r, t, C::Order, ScalarMont().N0);
  }

  // For a in Montgomery form (a R mod n), a^-1 R mod n: a^(n-2), constant time in a.
  static void ScalarInvertMont(TScalar& r, const TScalar& aMont) {
    TScalar one{}, oneMont;
    one.v[0] = 1;
    ScalarMul(oneMont, one, ScalarMont().R2);
    uint64_t e[N];
    std::memcpy(e, C::Order, sizeof e);
    e[0] -= 2;  // n is odd and above 2: no borrow
    PowPublic<N>(r, aMont, oneMont, e, ScalarMul);
  }

  // ---- points: Jacobian (X/Z^2, Y/Z^3; Z = 0 is the point at infinity), a = -3

  struct TJac {
    TFe X, Y, Z;
  };

  struct TAff {
    TFe X, Y;
  };

  static TJac Infinity() { return TJac{F::One, F::One, TFe{}}; }

  // 4M + 4S with a = -3 (Jacobian doubling, 2 Y Z as the new Z and the last term halved):
  //   M = 3 (X - Z^2)(X + Z^2), T = (2Y)^2, S = T X,
  //   X3 = M^2 - 2S, Y3 = M (S - X3) - T^2 / 2, Z3 = 2 Y Z.
  // Keeps the point at infinity (Z = 0) there; r may be p.
#if defined(__GNUC__)
  __attribute__((flatten))
#endif
  static void PointDouble(TJac& r, const TJac& p) {
    // In the order of the longest chain first (from Y, the input a doubling before
    // finishes last, through T and S to X3 and Y3): the independent products (Z^2, M,
    // T^2, Z3) come after the ones the chain waits on, so the processor finds them to
    // run in its gaps.
    TFe delta, y2, t, s, m, t1, t2, tt;
    FeAdd(y2, p.Y, p.Y);
    F::Sqr(t, y2);
    F::Sqr(delta, p.Z);
    F::Mul(s, t, p.X);
    FeSub(t1, p.X, delta);
    FeAdd(t2, p.X, delta);
    F::Mul(m, t1, t2);
    F::Mul(r.Z, y2, p.Z);  // p.Z is not read again
    FeAdd(t1, m, m);
    FeAdd(m, t1, m);
    F::Sqr(t1, m);
    FeAdd(t2, s, s);
    F::Sqr(tt, t);
    FeSub(r.X, t1, t2);  // p.X is not read again
    FeSub(t1, s, r.X);
    FeHalve(tt, tt);  // 8 Y^4
    F::Mul(t1, m, t1);
    FeSub(r.Y, t1, tt);
  }

  // p + q by the formulas alone (add-2007-bl style, 11M + 5S): the caller rules out
  // p = +-q and the point at infinity, or selects around them. h and rr come back for
  // those checks.
  static void PointAddRaw(TJac& r, const TJac& p, const TJac& q, TFe& h, TFe& rr) {
    // q's products first and p's Y, the coordinate a doubling before makes last, late;
    // the products of one stage follow each other, independent of each other.
    TFe z1z1, z2z2, z2z3, z1z2, u1, u2, s1, s2, hh, hhh, v, t, w;
    F::Sqr(z2z2, q.Z);
    F::Sqr(z1z1, p.Z);
    F::Mul(z2z3, z2z2, q.Z);
    F::Mul(u1, p.X, z2z2);
    F::Mul(u2, q.X, z1z1);
    F::Mul(s2, q.Y, p.Z);
    F::Mul(z1z2, p.Z, q.Z);
    FeSub(h, u2, u1);
    F::Mul(s2, s2, z1z1);
    F::Sqr(hh, h);
    F::Mul(s1, p.Y, z2z3);
    F::Mul(hhh, hh, h);
    FeSub(rr, s2, s1);
    F::Mul(v, u1, hh);
    TJac o;
    F::Sqr(o.X, rr);
    F::Mul(w, s1, hhh);
    F::Mul(o.Z, z1z2, h);
    FeSub(o.X, o.X, hhh);
    FeSub(o.X, o.X, v);
    FeSub(o.X, o.X, v);
    FeSub(t, v, o.X);
    F::Mul(o.Y, rr, t);
    FeSub(o.Y, o.Y, w);
    r = o;
  }

  // The sum o of p and a point q by the formulas alone, corrected by branches where they
  // do not hold: q = p (h = rr = 0) gives 2p, q = -p (h = 0) the point at infinity.
  static void SettleSum(TJac& r, const TJac& p, const TJac& o, const TFe& h, const TFe& rr) {
    if (!IsZero<N>(h))
      r = o;
    else if (IsZero<N>(rr))
      PointDouble(r, p);
    else
      r = Infinity();
  }

  // The general sum with the exceptional cases decided by branches: for public points only.
  static void PointAddVar(TJac& r, const TJac& p, const TJac& q) {
    if (IsZero<N>(p.Z)) {
      r = q;
      return;
    }
    if (IsZero<N>(q.Z)) {
      r = p;
      return;
    }
    TFe h, rr;
    TJac o;
    PointAddRaw(o, p, q, h, rr);
    SettleSum(r, p, o, h, rr);
  }

  // p + (x, y) by the formulas alone (8M + 3S), as PointAddRaw.
  static void PointAddAffineRaw(TJac& r, const TJac& p, const TAff& q, TFe& h, TFe& rr) {
    TFe z1z1, u2, s2, hh, hhh, v, t;
    F::Sqr(z1z1, p.Z);
    F::Mul(u2, q.X, z1z1);
    F::Mul(s2, q.Y, p.Z);
    F::Mul(s2, s2, z1z1);
    FeSub(h, u2, p.X);
    FeSub(rr, s2, p.Y);
    F::Sqr(hh, h);
    F::Mul(hhh, hh, h);
    F::Mul(v, p.X, hh);
    TJac o;
    F::Sqr(o.X, rr);
    FeSub(o.X, o.X, hhh);
    FeSub(o.X, o.X, v);
    FeSub(o.X, o.X, v);
    FeSub(t, v, o.X);
    F::Mul(o.Y, rr, t);
    F::Mul(t, p.Y, hhh);
    FeSub(o.Y, o.Y, t);
    F::Mul(o.Z, p.Z, h);
    r = o;
  }

  static void PointAddAffineVar(TJac& r, const TJac& p, const TAff& q) {
    if (IsZero<N>(p.Z)) {
      r = TJac{q.X, q.Y, F::One};
      return;
    }
    TFe h, rr;
    TJac o;
    PointAddAffineRaw(o, p, q, h, rr);
    SettleSum(r, p, o, h, rr);
  }

  // Affine coordinates (Montgomery form) of a point not at infinity.
  static void PointToAffine(TAff& r, const TJac& p) {
    TFe zi, zi2, zi3;
    F::Invert(zi, p.Z);
    F::Sqr(zi2, zi);
    F::Mul(zi3, zi2, zi);
    F::Mul(r.X, p.X, zi2);
    F::Mul(r.Y, p.Y, zi3);
  }

  // Many points to affine with one inversion (Montgomery's trick); none at infinity.
  static void PointsToAffine(TAff* out, const TJac* in, size_t count) {
    std::unique_ptr<TFe[]> prefix(new TFe[count]);
    TFe acc = F::One;
    for (size_t i = 0; i < count; ++i) {
      prefix[i] = acc;
      F::Mul(acc, acc, in[i].Z);
    }
    TFe inv;
    F::Invert(inv, acc);
    for (size_t i = count; i-- > 0;) {
      TFe zi, zi2, zi3;
      F::Mul(zi, inv, prefix[i]);
      F::Mul(inv, inv, in[i].Z);
      F::Sqr(zi2, zi);
      F::Mul(zi3, zi2, zi);
      F::Mul(out[i].X, in[i].X, zi2);
      F::Mul(out[i].Y, in[i].Y, zi3);
    }
  }

  static bool AffineFromBytes(TAff& r, const TPoint& p) {
    TFe x, y;
    FromBytes<N>(x, p.X.data());
    FromBytes<N>(y, p.Y.data());
    if (!LessThan<N>(x, F::P) || !LessThan<N>(y, F::P)) return false;
    FeToMont(r.X, x);
    FeToMont(r.Y, y);
    return true;
  }

  static void AffineToBytes(TPoint& r, const TAff& p) {
    TFe x, y;
    FeFromMont(x, p.X);
    FeFromMont(y, p.Y);
    ToBytes<N>(r.X.data(), x);
    ToBytes<N>(r.Y.data(), y);
  }

  // ---- generator tables, built once on first use (thread-safe static initialisation)
  //   Comb[j][d - 1] = d 2^(4j) G for j < 16 N, d = 1..15: k G as 16 N additions, no doublings.
  //   Odd[i] = (2i + 1) G for i < 32: the width-7 wNAF table of verification.

  static constexpr int kCombRows = kBits / 4;

  struct TTables {
    TAff Comb[kCombRows][15];
    TAff Odd[32];
  };

  static const TTables& Tables() {
    static const std::unique_ptr<TTables> tables = [] {
      auto t = std::make_unique<TTables>();
      TAff g;
      AffineFromBytes(g, TPoint{C::Gx, C::Gy});
      std::unique_ptr<TJac[]> jac(new TJac[kCombRows * 15]);
      TJac base{g.X, g.Y, F::One};
      for (int j = 0; j < kCombRows; ++j) {
        TJac* row = &jac[static_cast<size_t>(15 * j)];
        row[0] = base;
        for (int d = 1; d < 15; ++d) PointAddVar(row[d], row[d - 1], base);
        for (int s = 0; s < 4; ++s) PointDouble(base, base);
      }
      PointsToAffine(&t->Comb[0][0], jac.get(), kCombRows * 15);
      TJac odd[32], twice;
      odd[0] = TJac{g.X, g.Y, F::One};
      PointDouble(twice, odd[0]);
      for (int i = 1; i < 32; ++i) PointAddVar(odd[i], odd[i - 1], twice);
      PointsToAffine(t->Odd, odd, 32);
      return t;
    }();
    return *tables;
  }

  // Constant-time table reads: every entry is touched, the wanted one kept by mask.
  // With SSE2 (every x86-64 processor) two words at a time in vector registers.
  template <class T>
  static LORIMAND_EC_INLINE void SelectEntry(T& r, const T* table, size_t count, unsigned index) {
#if defined(__SSE2__)
    static_assert(sizeof(T) % 16 == 0);
    constexpr int kVec = static_cast<int>(sizeof(T) / 16);
    __m128i acc[kVec];
    LORIMAND_EC_UNROLL
    for (int w = 0; w < kVec; ++w) acc[w] = _mm_setzero_si128();
    const __m128i want = _mm_set1_epi32(static_cast<int>(index));
    for (size_t i = 0; i < count; ++i) {
      const __m128i mask = _mm_cmpeq_epi32(_mm_set1_epi32(static_cast<int>(i)), want);
      const auto* e = reinterpret_cast<const __m128i*>(&table[i]);
      LORIMAND_EC_UNROLL
      for (int w = 0; w < kVec; ++w) acc[w] = _mm_or_si128(acc[w], _mm_and_si128(mask, _mm_loadu_si128(e + w)));
    }
    std::memcpy(&r, acc, sizeof r);
#else
    constexpr int kWords = static_cast<int>(sizeof(T) / 8);
    uint64_t acc[kWords] = {};
    for (size_t i = 0; i < count; ++i) {
      const uint64_t mask = ZeroMask(static_cast<uint64_t>(i) ^ index);
      uint64_t e[kWords];
      std::memcpy(e, &table[i], sizeof e);
      LORIMAND_EC_UNROLL
      for (int w = 0; w < kWords; ++w) acc[w] |= e[w] & mask;
    }
    std::memcpy(&r, acc, sizeof r);
#endif
  }

  static void SelectAffine(TAff& r, const TAff* table, size_t count, unsigned index) {
    SelectEntry(r, table, count, index);
  }

  static void SelectJac(TJac& r, const TJac* table, size_t count, unsigned index) {
    SelectEntry(r, table, count, index);
  }

  static bool Finish(const TJac& acc, TPoint& out) {
    if (IsZero<N>(acc.Z)) return false;
    TAff a;
    PointToAffine(a, acc);
    AffineToBytes(out, a);
    return true;
  }

  // ---- the operations

  static bool IsOnCurve(const TPoint& p) {
    TAff a;
    if (!AffineFromBytes(a, p)) return false;
    TFe l, r, t;
    F::Sqr(l, a.Y);
    F::Sqr(r, a.X);
    F::Mul(r, r, a.X);
    FeAdd(t, a.X, a.X);
    FeAdd(t, t, a.X);
    FeSub(r, r, t);
    FeAdd(r, r, CurveB());
    return Equal<N>(l, r);
  }

  // Sum over the 16 N nibbles of k of Comb[j][nibble] as a Jacobian point, in constant
  // time. With k < n no partial sum meets the added point or its negation, so only the
  // point at infinity needs care: the accumulator starts there and a zero nibble adds
  // nothing; both are chosen by mask.
  static TJac MultiplyBaseJac(const TScalar& k) {
    const TTables& t = Tables();
    TJac acc = Infinity();
    for (int j = 0; j < kCombRows; ++j) {
      const unsigned d = Nibble(k, j);
      TAff e;
      SelectAffine(e, t.Comb[j], 15, d - 1);
      TJac sum;
      TFe h, rr;
      PointAddAffineRaw(sum, acc, e, h, rr);
      const uint64_t accInf = IsZeroMask<N>(acc.Z);
      const uint64_t use = ZeroMask(d) ^ ~uint64_t{0};  // d != 0
      // acc at infinity: the sum is e itself.
      Select<N>(sum.X, e.X, accInf);
      Select<N>(sum.Y, e.Y, accInf);
      Select<N>(sum.Z, F::One, accInf);
      Select<N>(acc.X, sum.X, use);
      Select<N>(acc.Y, sum.Y, use);
      Select<N>(acc.Z, sum.Z, use);
    }
    return acc;
  }

  static bool MultiplyBase(const TBytes& kBytes, TPoint& out) {
    return Finish(MultiplyBaseJac(ScalarFromBytes(kBytes)), out);
  }

  // The six bits 5j - 1 .. 5j + 4 of k (bit -1 is zero).
  static unsigned Window6(const TScalar& k, int j) {
    if (j == 0) return static_cast<unsigned>(k.v[0] << 1) & 63u;
    const int b = 5 * j - 1, word = b / 64, shift = b % 64;
    uint64_t w = k.v[word] >> shift;
    if (shift > 58 && word < N - 1) w |= k.v[word + 1] << (64 - shift);
    return static_cast<unsigned>(w) & 63u;
  }

  // Signed 5-bit digit of a 6-bit window (Booth recoding): magnitude 0..16 and a sign
  // mask, without branches. The digits d_j of all windows give k = sum d_j 32^j.
  static void BoothDigit(unsigned w, unsigned& magnitude, uint64_t& negative) {
    const unsigned s = ~((w >> 5) - 1);  // all ones when the top bit is set
    unsigned d = (1u << 6) - w - 1;
    d = (d & s) | (w & ~s);
    magnitude = (d >> 1) + (d & 1);
    negative = 0 - static_cast<uint64_t>(s & 1);
  }

  // Signed 5-bit windows from the top over the table P..16P read in constant time.
  // Before the addition of digit d_j the accumulator is 32 M P where 32 M + d_j is the
  // value of the leading digits, below n; for k < n it is never +-d_j P unless M is 0,
  // so only the point at infinity (start, zero digit) needs a mask.
  static bool Multiply(const TPoint& pBytes, const TBytes& kBytes, TPoint& out) {
    TAff p;
    if (!AffineFromBytes(p, pBytes)) return false;
    const TScalar k = ScalarFromBytes(kBytes);
    TJac table[16];
    // table[i] = (i + 1) P: even multiples by doubling, odd ones by adding the affine P.
    // The branches of the additions depend on P alone, which is public.
    table[0] = TJac{p.X, p.Y, F::One};
    for (int i = 1; i < 16; ++i) {
      if (i & 1)
        PointDouble(table[i], table[i / 2]);
      else
        PointAddAffineVar(table[i], table[i - 1], p);
    }
    constexpr int kTop = kBits / 5;  // the highest window; bit kBits, its top, is zero
    TJac acc = Infinity();
    for (int j = kTop; j >= 0; --j) {
      if (j != kTop)
        for (int s = 0; s < 5; ++s) PointDouble(acc, acc);
      unsigned d;
      uint64_t neg;
      BoothDigit(Window6(k, j), d, neg);
      TJac e;
      SelectJac(e, table, 16, d - 1);
      TFe ny;
      FeNeg(ny, e.Y);
      Select<N>(e.Y, ny, neg);
      // The general sum computed unconditionally (h = 0 only at the excluded cases).
      TJac sum;
      TFe h, rr;
      PointAddRaw(sum, acc, e, h, rr);
      const uint64_t accInf = IsZeroMask<N>(acc.Z);
      const uint64_t eInf = ZeroMask(d);
      Select<N>(sum.X, e.X, accInf);
      Select<N>(sum.Y, e.Y, accInf);
      Select<N>(sum.Z, e.Z, accInf);
      Select<N>(sum.X, acc.X, eInf);
      Select<N>(sum.Y, acc.Y, eInf);
      Select<N>(sum.Z, acc.Z, eInf);
      acc = sum;
    }
    return Finish(acc, out);
  }

  // u1 G + u2 P as a Jacobian point (Z = 0 at infinity); for public scalars only.
  static void MultiplyAddJac(const TScalar& u1, const TAff& p, const TScalar& u2, TJac& acc) {
    const TTables& tables = Tables();
    int8_t d1[kBits + 2], d2[kBits + 2];
    const int n1 = ComputeWnaf(u1, 7, d1);
    const int n2 = ComputeWnaf(u2, 5, d2);
    TJac odd[8], twice;
    odd[0] = TJac{p.X, p.Y, F::One};
    PointDouble(twice, odd[0]);
    for (int i = 1; i < 8; ++i) PointAddVar(odd[i], odd[i - 1], twice);
    acc = Infinity();
    for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; --i) {
      if (!IsZero<N>(acc.Z)) PointDouble(acc, acc);
      if (const int d = d1[i]) {
        TAff e = tables.Odd[(d < 0 ? -d : d) / 2];
        if (d < 0) FeNeg(e.Y, e.Y);
        PointAddAffineVar(acc, acc, e);
      }
      if (const int d = d2[i]) {
        TJac e = odd[(d < 0 ? -d : d) / 2];
        if (d < 0) FeNeg(e.Y, e.Y);
        PointAddVar(acc, acc, e);
      }
    }
  }

  static bool MultiplyAdd(const TBytes& u1Bytes, const TPoint& pBytes, const TBytes& u2Bytes, TBytes& x) {
    TAff p;
    if (!AffineFromBytes(p, pBytes)) return false;
    TJac acc;
    MultiplyAddJac(ScalarFromBytes(u1Bytes), p, ScalarFromBytes(u2Bytes), acc);
    if (IsZero<N>(acc.Z)) return false;
    TAff a;
    PointToAffine(a, acc);
    TFe raw;
    FeFromMont(raw, a.X);
    ToBytes<N>(x.data(), raw);
    return true;
  }

  // SEC 1, 4.1.4 steps 4-8, without an inversion in the field.
  static bool VerifyEcdsa(const TBytes& eBytes, const TBytes& rBytes, const TBytes& sBytes, const TPoint& q) {
    TAff qa;
    if (!AffineFromBytes(qa, q)) return false;
    const TScalar e = ScalarFromBytes(eBytes), r = ScalarFromBytes(rBytes), s = ScalarFromBytes(sBytes);
    if (IsZero<N>(s)) return false;
    TScalar sMont, w, u1, u2;
    ScalarMul(sMont, s, ScalarMont().R2);
    ScalarInvertMont(w, sMont);  // s^-1 R
    ScalarMul(u1, e, w);         // e s^-1
    ScalarMul(u2, r, w);         // r s^-1
    TJac acc;
    MultiplyAddJac(u1, qa, u2, acc);
    if (IsZero<N>(acc.Z)) return false;
    // x mod n = r, with x = X / Z^2 below p: X = r Z^2, or X = (r + n) Z^2 when r + n < p.
    TFe z2, rm, t;
    F::Sqr(z2, acc.Z);
    FeToMont(rm, r);
    F::Mul(t, rm, z2);
    if (Equal<N>(t, acc.X)) return true;
    uint64_t c = 0;
    TFe rn;
    for (int i = 0; i < N; ++i) rn.v[i] = AddC(r.v[i], C::Order[i], c, c);
    if (c || !LessThan<N>(rn, F::P)) return false;
    FeToMont(rm, rn);
    F::Mul(t, rm, z2);
    return Equal<N>(t, acc.X);
  }

  // SEC 1, 4.1.3 steps 1-6 with the nonce given, in constant time in d and k: r = x(k G)
  // mod n, s = k^-1 (e + r d) mod n. False when k is not in [1, n-1] (the caller's
  // rejection sampling) or r or s is 0; the answer is formed without a branch on k.
  static bool SignEcdsa(const TBytes& dBytes, const TBytes& kBytes, const TBytes& eBytes, TBytes& rOut,
                        TBytes& sOut) {
    TScalar d = ScalarFromBytes(dBytes), k;
    const TScalar e = ScalarFromBytes(eBytes);
    FromBytes<N>(k, kBytes.data());
    uint64_t below = 0;
    for (int i = 0; i < N; ++i) SubB(k.v[i], C::Order[i], below, below);
    const uint64_t kInRange = (0 - below) & ~IsZeroMask<N>(k);
    const TJac rp = MultiplyBaseJac(k);
    TAff ra;
    PointToAffine(ra, rp);
    TFe x;
    FeFromMont(x, ra.X);
    TScalar r;
    ReduceOnce<N>(r, 0, x.v, C::Order);  // x < p < 2n
    TScalar kMont, kInv, dMont, rd, sum, s;
    ScalarMul(kMont, k, ScalarMont().R2);
    ScalarInvertMont(kInv, kMont);  // k^-1 R
    ScalarMul(dMont, d, ScalarMont().R2);
    ScalarMul(rd, r, dMont);  // r d
    ModAdd<N>(sum, e, rd, C::Order);
    ScalarMul(s, sum, kInv);  // (e + r d) k^-1
    ToBytes<N>(rOut.data(), r);
    ToBytes<N>(sOut.data(), s);
    const bool ok = (kInRange & ~IsZeroMask<N>(r) & ~IsZeroMask<N>(s)) != 0;
    for (TScalar* secret : {&d, &k, &kMont, &kInv, &dMont, &rd, &sum}) SecureZero(secret, sizeof *secret);
    return ok;
  }
};

}  // namespace lorimand::ecfixed
