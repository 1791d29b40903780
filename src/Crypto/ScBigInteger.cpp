#include "Crypto/ScBigInteger.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScError.h"
#include "Crypto/ScModpPrimes.h"

namespace lorimand {

namespace {

using TLimbs = std::vector<uint32_t>;

// Shifts beyond this many bits would only exhaust memory; no caller needs them.
constexpr int32_t kMaxShiftBits = 1 << 24;

void Wipe(TLimbs& v) {
  volatile uint32_t* p = v.data();
  for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
}

void TrimLimbs(TLimbs& v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
}

int CmpMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

int CmpMag(const TLimbs& a, const TLimbs& b) { return CmpMag(a.data(), a.size(), b.data(), b.size()); }

TLimbs AddMag(const TLimbs& a, const TLimbs& b) {
  const TLimbs& l = a.size() >= b.size() ? a : b;
  const TLimbs& s = a.size() >= b.size() ? b : a;
  TLimbs r(l.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    uint64_t t = static_cast<uint64_t>(l[i]) + (i < s.size() ? s[i] : 0u) + carry;
    r[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  r[l.size()] = static_cast<uint32_t>(carry);
  TrimLimbs(r);
  return r;
}

// a - b for |a| >= |b|.
TLimbs SubMag(const TLimbs& a, const TLimbs& b) {
  TLimbs r(a.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t t = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0u) - borrow;
    borrow = t < 0 ? 1 : 0;
    r[i] = static_cast<uint32_t>(t);
  }
  TrimLimbs(r);
  return r;
}

void MulInto(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  std::fill(r, r + na + nb, 0u);
  for (size_t i = 0; i < na; ++i) {
    uint64_t ai = a[i];
    if (ai == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < nb; ++j) {
      uint64_t t = ai * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r[i + nb] = static_cast<uint32_t>(carry);
  }
}

TLimbs MulMag(const TLimbs& a, const TLimbs& b) {
  if (a.empty() || b.empty()) return {};
  TLimbs r(a.size() + b.size());
  MulInto(r.data(), a.data(), a.size(), b.data(), b.size());
  TrimLimbs(r);
  return r;
}

// In place: v := v * m + add.
void MulSmallAdd(TLimbs& v, uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (auto& x : v) {
    uint64_t t = static_cast<uint64_t>(x) * m + carry;
    x = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry) v.push_back(static_cast<uint32_t>(carry));
}

// In place: v := v div d, returns v mod d. d != 0.
uint32_t DivSmall(TLimbs& v, uint32_t d) {
  uint64_t r = 0;
  for (size_t i = v.size(); i-- > 0;) {
    uint64_t cur = (r << 32) | v[i];
    v[i] = static_cast<uint32_t>(cur / d);
    r = cur % d;
  }
  TrimLimbs(v);
  return static_cast<uint32_t>(r);
}

// Knuth, TAOCP vol. 2, 4.3.1, Algorithm D. b must be non-zero; q or r may be null.
void DivModMag(const TLimbs& a, const TLimbs& b, TLimbs* q, TLimbs* r) {
  if (b.empty()) throw EScError(seInvalidInputArgs, "Division by zero");
  if (CmpMag(a, b) < 0) {
    if (q) q->clear();
    if (r) *r = a;
    return;
  }
  if (b.size() == 1) {
    TLimbs qq = a;
    uint32_t rem = DivSmall(qq, b[0]);
    if (q) *q = std::move(qq);
    if (r) {
      r->clear();
      if (rem) r->push_back(rem);
    }
    return;
  }
  const size_t n = b.size();
  const size_t m = a.size() - n;
  const int s = std::countl_zero(b.back());
  TLimbs vn(n), un(a.size() + 1);
  for (size_t i = n - 1; i > 0; --i) vn[i] = (b[i] << s) | (s ? b[i - 1] >> (32 - s) : 0u);
  vn[0] = b[0] << s;
  un[a.size()] = s ? a.back() >> (32 - s) : 0u;
  for (size_t i = a.size() - 1; i > 0; --i) un[i] = (a[i] << s) | (s ? a[i - 1] >> (32 - s) : 0u);
  un[0] = a[0] << s;
  TLimbs qq(m + 1);
  const uint64_t base = 1ull << 32;
  for (size_t j = m + 1; j-- > 0;) {
    uint64_t num = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
    uint64_t qhat = num / vn[n - 1];
    uint64_t rhat = num % vn[n - 1];
    while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      int64_t t = static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(p & 0xFFFFFFFFu) - borrow;
      un[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    int64_t t = static_cast<int64_t>(un[j + n]) - static_cast<int64_t>(carry) - borrow;
    un[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t s2 = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<uint32_t>(s2);
        c = s2 >> 32;
      }
      un[j + n] = static_cast<uint32_t>(un[j + n] + c);
    }
    qq[j] = static_cast<uint32_t>(qhat);
  }
  if (q) {
    TrimLimbs(qq);
    *q = std::move(qq);
  }
  if (r) {
    TLimbs rr(n);
    for (size_t i = 0; i < n; ++i) rr[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0u);
    TrimLimbs(rr);
    *r = std::move(rr);
  }
  Wipe(un);
}

TLimbs ShiftLeftMag(const TLimbs& a, int32_t n) {
  if (a.empty()) return {};
  size_t limbs = static_cast<size_t>(n) / 32;
  int bits = n % 32;
  TLimbs r(a.size() + limbs + 1);
  for (size_t i = 0; i < a.size(); ++i) {
    r[i + limbs] |= a[i] << bits;
    if (bits) r[i + limbs + 1] |= a[i] >> (32 - bits);
  }
  TrimLimbs(r);
  return r;
}

TLimbs ShiftRightMag(const TLimbs& a, int32_t n) {
  size_t limbs = static_cast<size_t>(n) / 32;
  int bits = n % 32;
  if (limbs >= a.size()) return {};
  TLimbs r(a.size() - limbs);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = a[i + limbs] >> bits;
    if (bits && i + limbs + 1 < a.size()) r[i] |= a[i + limbs + 1] << (32 - bits);
  }
  TrimLimbs(r);
  return r;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// ---- Montgomery arithmetic on 64-bit words (odd moduli, ModPow)

// The word-level kernels below carry no fuzzing coverage probes: their paths do not depend
// on the data, and the probes (one per comparison, including the sanitizers' own checks)
// made one exponentiation with a 16384-bit modulus about six times slower in the fuzz
// build. The address and undefined-behaviour checks stay on.
#if defined(__clang__)
#define LORIMAND_KERNEL __attribute__((no_sanitize("coverage")))
#else
#define LORIMAND_KERNEL
#endif

using TWords = std::vector<uint64_t>;

void WipeWords(TWords& v) {
  volatile uint64_t* p = v.data();
  for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
}

// a * b + c + d as a 128-bit value: returns the low word, hi gets the high word. Cannot
// overflow: (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1.
#if defined(__SIZEOF_INT128__)
LORIMAND_KERNEL inline uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t& hi) {
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
  hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
}
#else
LORIMAND_KERNEL inline uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t& hi) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  uint64_t lo = (p00 & 0xFFFFFFFFu) | (mid << 32);
  uint64_t h = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  lo += c;
  h += lo < c ? 1u : 0u;
  lo += d;
  h += lo < d ? 1u : 0u;
  hi = h;
  return lo;
}
#endif

// 32-bit limbs into k 64-bit words (zero-extended; out holds zeros) and back.
void PackInto(uint64_t* out, const TLimbs& v, size_t k) {
  for (size_t i = 0; i < v.size() && i / 2 < k; ++i) out[i / 2] |= static_cast<uint64_t>(v[i]) << (32 * (i % 2));
}

TWords PackWords(const TLimbs& v, size_t k) {
  TWords out(k, 0);
  PackInto(out.data(), v, k);
  return out;
}

TLimbs UnpackWords(const uint64_t* v, size_t k) {
  TLimbs out(2 * k);
  for (size_t i = 0; i < k; ++i) {
    out[2 * i] = static_cast<uint32_t>(v[i]);
    out[2 * i + 1] = static_cast<uint32_t>(v[i] >> 32);
  }
  TrimLimbs(out);
  return out;
}

// r := u - n when u (k words plus the carry word top) is at least n, else u. r may be u.
LORIMAND_KERNEL void MontFinal(uint64_t* r, const uint64_t* u, uint64_t top, const uint64_t* n, size_t k) {
  bool ge = top != 0;
  if (!ge) {
    ge = true;  // equal counts as at least n
    for (size_t i = k; i-- > 0;) {
      if (u[i] != n[i]) {
        ge = u[i] > n[i];
        break;
      }
    }
  }
  if (ge) {
    uint64_t borrow = 0;
    for (size_t j = 0; j < k; ++j) {
      const uint64_t x = u[j], y = n[j];
      r[j] = x - y - borrow;
      borrow = (x < y || (x == y && borrow)) ? 1u : 0u;
    }
  } else if (r != u) {
    std::copy(u, u + k, r);
  }
}

// Montgomery multiplication, the product and the reduction of each row in one pass over
// t (CIOS with the two inner loops fused): r := a * b / 2^(64k) mod n, inputs below n.
// t has room for k + 2 words.
LORIMAND_KERNEL void MontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, size_t k,
                             uint64_t n0inv, uint64_t* t) {
  std::fill(t, t + k + 2, uint64_t{0});
  for (size_t i = 0; i < k; ++i) {
    const uint64_t bi = b[i];
    uint64_t c1, c2;
    const uint64_t x0 = MulAdd(a[0], bi, t[0], 0, c1);
    const uint64_t m = x0 * n0inv;
    (void)MulAdd(m, n[0], x0, 0, c2);  // the low word becomes zero
    for (size_t j = 1; j < k; ++j) {
      const uint64_t x = MulAdd(a[j], bi, t[j], c1, c1);
      t[j - 1] = MulAdd(m, n[j], x, c2, c2);
    }
    // t[k] + c1 + c2 into words k-1 and k (t stays below 2n, so t[k] is at most 1).
    uint64_t hi;
    t[k - 1] = MulAdd(t[k], 1, c1, c2, hi);
    t[k] = hi;
  }
  MontFinal(r, t, t[k], n, k);
}

// Montgomery squaring: the square by symmetric products (about half the word products
// of a multiplication), then the reduction. t has room for 2k + 2 words.
LORIMAND_KERNEL void MontSqr(uint64_t* r, const uint64_t* a, const uint64_t* n, size_t k, uint64_t n0inv, uint64_t* t) {
  const size_t len = 2 * k + 1;
  std::fill(t, t + len + 1, uint64_t{0});
  for (size_t i = 0; i + 1 < k; ++i) {
    uint64_t c = 0;
    const uint64_t ai = a[i];
    for (size_t j = i + 1; j < k; ++j) t[i + j] = MulAdd(ai, a[j], t[i + j], c, c);
    t[i + k] = c;
  }
  // Double the cross products and add the squares of the words.
  uint64_t hi = 0;
  for (size_t i = 0; i < 2 * k; ++i) {
    const uint64_t x = t[i];
    t[i] = (x << 1) | hi;
    hi = x >> 63;
  }
  uint64_t c = 0;
  for (size_t i = 0; i < k; ++i) {
    uint64_t h;
    t[2 * i] = MulAdd(a[i], a[i], t[2 * i], c, h);
    const uint64_t s = t[2 * i + 1] + h;
    c = s < h ? 1u : 0u;
    t[2 * i + 1] = s;
  }
  t[2 * k] = c;
  // Reduction: add m * n at word i for each i, so that words 0 .. k-1 become zero.
  for (size_t i = 0; i < k; ++i) {
    const uint64_t m = t[i] * n0inv;
    uint64_t cc = 0;
    for (size_t j = 0; j < k; ++j) t[i + j] = MulAdd(m, n[j], t[i + j], cc, cc);
    for (size_t p = i + k; cc != 0 && p < len; ++p) {
      const uint64_t s = t[p] + cc;
      cc = s < cc ? 1u : 0u;
      t[p] = s;
    }
  }
  MontFinal(r, t + k, t[2 * k], n, k);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LORIMAND_HAVE_MULX_ADX 1

// t[0 .. len-1] += a[0 .. len-1] * b; returns the carry word (the sum always fits in
// len + 1 words). MULX forms the products without touching the flags, ADCX adds the low
// words into t on the carry flag and ADOX the previous high words on the overflow flag,
// so the two carry chains run side by side. The loop counts with LEA and JRCXZ, which
// leave both flags alone. Only for processors with BMI2 and ADX.
LORIMAND_KERNEL inline uint64_t MacRowAdx(uint64_t* t, const uint64_t* a, size_t len, uint64_t b) {
  size_t single = len & 3u;
  const size_t groups = len >> 2;
  uint64_t lo, hi, carry;
  __asm__ volatile(
      "xor %k[carry], %k[carry]\n\t"  // carry word 0, CF = OF = 0
      "jrcxz 2f\n"
      "1:\n\t"
      "mulx (%[a]), %[lo], %[hi]\n\t"
      "adcx (%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mov %[lo], (%[t])\n\t"
      "mov %[hi], %[carry]\n\t"
      "lea 8(%[a]), %[a]\n\t"
      "lea 8(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "mov %[groups], %%rcx\n\t"
      "jrcxz 4f\n"
      "3:\n\t"
      "mulx (%[a]), %[lo], %[hi]\n\t"
      "adcx (%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mov %[lo], (%[t])\n\t"
      "mulx 8(%[a]), %[lo], %[carry]\n\t"
      "adcx 8(%[t]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 8(%[t])\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"
      "adcx 16(%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mov %[lo], 16(%[t])\n\t"
      "mulx 24(%[a]), %[lo], %[carry]\n\t"
      "adcx 24(%[t]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 24(%[t])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 4f\n\t"
      "jmp 3b\n"
      "4:\n\t"
      "mov $0, %k[lo]\n\t"
      "adcx %[lo], %[carry]\n\t"
      "adox %[lo], %[carry]\n\t"
      : [t] "+r"(t), [a] "+r"(a), "+c"(single), [lo] "=&r"(lo), [hi] "=&r"(hi), [carry] "=&r"(carry)
      : [groups] "r"(groups), "d"(b)
      : "cc", "memory");
  return carry;
}

// p[0 .. 1] += c, for a p[1] that cannot overflow.
LORIMAND_KERNEL inline void AddWord2(uint64_t* p, uint64_t c) {
  p[0] += c;
  p[1] += p[0] < c ? 1u : 0u;
}

// The k reduction rows of a Montgomery product for k a multiple of four, in one piece:
// row i adds m n at word i, with m = t[i] n0inv clearing word i, and its carry word
// (with the carry out of the row before, bit) at word i + k. Each row takes the next
// row's multiplier from the register in which its second word is formed (no later row
// changes that word before it is read), so a row starts without waiting for a store to
// come back from memory. Returns the carry out of word 2k - 1.
LORIMAND_KERNEL inline uint64_t ReduceRowsAdx(uint64_t* t, const uint64_t* n, size_t k, uint64_t n0inv) {
  uint64_t rows = k, bit = 0, m = t[0] * n0inv;
  const size_t groups = k / 4, back = 8 * k - 8;
  uint64_t lo, hi, carry, next;
  const uint64_t* np;
  size_t count;
  __asm__ volatile(
      "1:\n\t"
      "mov %[n], %[np]\n\t"
      "mov %[groups], %%rcx\n\t"
      "xor %k[carry], %k[carry]\n\t"  // CF = OF = 0
      // Words 0 to 3; word 0 becomes zero and is left behind, word 1 is the next multiplier's.
      "mulx (%[np]), %[lo], %[hi]\n\t"
      "adcx (%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mulx 8(%[np]), %[lo], %[carry]\n\t"
      "adcx 8(%[t]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 8(%[t])\n\t"
      "mov %[lo], %[next]\n\t"
      "mulx 16(%[np]), %[lo], %[hi]\n\t"
      "adcx 16(%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mov %[lo], 16(%[t])\n\t"
      "mulx 24(%[np]), %[lo], %[carry]\n\t"
      "adcx 24(%[t]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 24(%[t])\n\t"
      "lea 32(%[np]), %[np]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 3f\n"
      "2:\n\t"
      "mulx (%[np]), %[lo], %[hi]\n\t"
      "adcx (%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mov %[lo], (%[t])\n\t"
      "mulx 8(%[np]), %[lo], %[carry]\n\t"
      "adcx 8(%[t]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 8(%[t])\n\t"
      "mulx 16(%[np]), %[lo], %[hi]\n\t"
      "adcx 16(%[t]), %[lo]\n\t"
      "adox %[carry], %[lo]\n\t"
      "mov %[lo], 16(%[t])\n\t"
      "mulx 24(%[np]), %[lo], %[carry]\n\t"
      "adcx 24(%[t]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 24(%[t])\n\t"
      "lea 32(%[np]), %[np]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 3f\n\t"
      "jmp 2b\n"
      "3:\n\t"
      // The row's carry word, then word k of the row (t points there) += it + bit,
      // whose carry out is the next bit.
      "mov $0, %k[lo]\n\t"
      "adcx %[lo], %[carry]\n\t"
      "adox %[lo], %[carry]\n\t"
      "add %[bit], %[carry]\n\t"
      "adc $0, %[lo]\n\t"
      "add %[carry], (%[t])\n\t"
      "adc $0, %[lo]\n\t"
      "mov %[lo], %[bit]\n\t"
      "sub %[back], %[t]\n\t"  // word 1 of the row: word 0 of the next
      "mov %[next], %%rdx\n\t"
      "imul %[n0inv], %%rdx\n\t"
      "decq %[rows]\n\t"
      "jnz 1b\n\t"
      : [t] "+r"(t), [rows] "+m"(rows), [bit] "+r"(bit), [np] "=&r"(np), "=&c"(count), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [carry] "=&r"(carry), [next] "=&r"(next), "+d"(m)
      : [n] "m"(n), [groups] "m"(groups), [back] "m"(back), [n0inv] "m"(n0inv)
      : "cc", "memory");
  return bit;
}

// MontMul by rows of MULX/ADCX/ADOX: for each word of b, t += a * b[i], then
// t += m * n with m chosen to clear the low word, which is left behind (t moves up one
// word per row instead of being shifted). t has room for 2k + 2 words.
LORIMAND_KERNEL void MontMulAdx(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, size_t k,
                                uint64_t n0inv, uint64_t* t) {
  std::fill(t, t + 2 * k + 2, uint64_t{0});
  if (k % 4 == 0) {
    // The whole product, then the reduction rows in one piece.
    for (size_t i = 0; i < k; ++i) t[i + k] = MacRowAdx(t + i, a, k, b[i]);
    t[2 * k] = ReduceRowsAdx(t, n, k, n0inv);
  } else {
    for (size_t i = 0; i < k; ++i) {
      uint64_t* ti = t + i;
      AddWord2(ti + k, MacRowAdx(ti, a, k, b[i]));
      AddWord2(ti + k, MacRowAdx(ti, n, k, ti[0] * n0inv));
    }
  }
  MontFinal(r, t + k, t[2 * k], n, k);
}

// MontSqr by rows of MULX/ADCX/ADOX. t has room for 2k + 2 words.
LORIMAND_KERNEL void MontSqrAdx(uint64_t* r, const uint64_t* a, const uint64_t* n, size_t k, uint64_t n0inv,
                                uint64_t* t) {
  std::fill(t, t + 2 * k + 2, uint64_t{0});
  for (size_t i = 0; i + 1 < k; ++i) t[i + k] = MacRowAdx(t + 2 * i + 1, a + i + 1, k - 1 - i, a[i]);
  uint64_t hi = 0;
  for (size_t i = 0; i < 2 * k; ++i) {
    const uint64_t x = t[i];
    t[i] = (x << 1) | hi;
    hi = x >> 63;
  }
  uint64_t c = 0;
  for (size_t i = 0; i < k; ++i) {
    uint64_t h;
    t[2 * i] = MulAdd(a[i], a[i], t[2 * i], c, h);
    const uint64_t s = t[2 * i + 1] + h;
    c = s < h ? 1u : 0u;
    t[2 * i + 1] = s;
  }
  t[2 * k] = c;
  // Reduction: row i adds m * n at word i and its carry word at word i + k; the carry out
  // of that word belongs to word i + k + 1, which no earlier row reads, so it waits in bit
  // and joins the next row's carry word there.
  if (k % 4 == 0) {
    t[2 * k] += ReduceRowsAdx(t, n, k, n0inv);
  } else {
    uint64_t bit = 0;
    for (size_t i = 0; i < k; ++i) {
      const uint64_t cc = MacRowAdx(t + i, n, k, t[i] * n0inv);
      uint64_t h;
      t[i + k] = MulAdd(t[i + k], 1, cc, bit, h);
      bit = h;
    }
    t[2 * k] += bit;
  }
  MontFinal(r, t + k, t[2 * k], n, k);
}
#endif

// The Montgomery kernels of one exponentiation: the MULX/ADCX/ADOX rows where the
// processor has them and the portable paths are not forced, else the portable ones.
struct TMontKernels {
  void (*Mul)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, size_t, uint64_t, uint64_t*);
  void (*Sqr)(uint64_t*, const uint64_t*, const uint64_t*, size_t, uint64_t, uint64_t*);
};

TMontKernels SelectMontKernels() {
#if defined(LORIMAND_HAVE_MULX_ADX)
  if (UseMulxAdx()) return {MontMulAdx, MontSqrAdx};
#endif
  return {MontMul, MontSqr};
}

}  // namespace

// ---------------------------------------------------------------------------
// TBigInteger

TBigInteger::TBigInteger(TBigInteger&& other) noexcept : FMag(std::move(other.FMag)), FNegative(other.FNegative) {
  other.FMag.clear();
  other.FNegative = false;
}

TBigInteger& TBigInteger::operator=(const TBigInteger& other) {
  if (this != &other) {
    Wipe(FMag);
    FMag = other.FMag;
    FNegative = other.FNegative;
  }
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& other) noexcept {
  if (this != &other) {
    Wipe(FMag);
    FMag = std::move(other.FMag);
    FNegative = other.FNegative;
    other.FMag.clear();
    other.FNegative = false;
  }
  return *this;
}

TBigInteger::~TBigInteger() { Wipe(FMag); }

TBigInteger TBigInteger::FromMag(std::vector<uint32_t> mag, bool negative) {
  TBigInteger r;
  r.FMag = std::move(mag);
  r.Trim();
  r.FNegative = negative && !r.FMag.empty();
  return r;
}

void TBigInteger::Trim() {
  TrimLimbs(FMag);
  if (FMag.empty()) FNegative = false;
}

TBigInteger TBigInteger::CreateFromInt(int64_t value) {
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return FromMag({static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32)}, value < 0);
}

TBigInteger TBigInteger::CreateFromInt64(uint64_t bits, bool isUnsigned) {
  if (isUnsigned) return FromMag({static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)}, false);
  return CreateFromInt(static_cast<int64_t>(bits));
}

TBigInteger TBigInteger::CreateFromString(std::string_view text, int32_t radix) {
  if (radix < 2 || radix > 36) throw EScError(seInvalidBigIntegerRadix);
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  if (b == e) throw EScError(seInvalidInputArgs);
  bool negative = false;
  if (text[b] == '-') {
    negative = true;
    ++b;
  }
  while (b < e && text[b] == '0') ++b;
  TLimbs mag;
  // Digits are taken in chunks whose value fits one limb.
  uint32_t chunkMul = 1, chunkVal = 0;
  for (size_t i = b; i < e; ++i) {
    int d = DigitValue(text[i]);
    if (d >= radix) throw EScError(seInvalidInputArgs);
    chunkVal = chunkVal * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    chunkMul *= static_cast<uint32_t>(radix);
    if (chunkMul > 0xFFFFFFFFu / 36u) {
      MulSmallAdd(mag, chunkMul, chunkVal);
      chunkMul = 1;
      chunkVal = 0;
    }
  }
  if (chunkMul > 1) MulSmallAdd(mag, chunkMul, chunkVal);
  TrimLimbs(mag);
  // A minus sign before a zero value: its negation is not negative.
  if (negative && mag.empty()) throw EScError(seNegativeUnderflow);
  return FromMag(std::move(mag), negative);
}

TBigInteger TBigInteger::CreateFromBytes(std::span<const uint8_t> data) {
  TLimbs mag((data.size() + 3) / 4);
  // Four bytes to a limb from the least significant end; the leading bytes that do not
  // fill a limb make the top one.
  size_t pos = data.size(), i = 0;
  for (; pos >= 4; pos -= 4, ++i)
    mag[i] = static_cast<uint32_t>(data[pos - 4]) << 24 | static_cast<uint32_t>(data[pos - 3]) << 16 |
             static_cast<uint32_t>(data[pos - 2]) << 8 | data[pos - 1];
  uint32_t top = 0;
  for (size_t j = 0; j < pos; ++j) top = (top << 8) | data[j];
  if (pos) mag[i] = top;
  return FromMag(std::move(mag), false);
}

TBigInteger TBigInteger::CreateFromBytesRange(std::span<const uint8_t> data, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(data.size()))
    throw EScError(seInvalidInputArgs);
  return CreateFromBytes(data.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

TBigInteger TBigInteger::CreateFromLimbs(std::span<const uint32_t> limbs) {
  return FromMag(TLimbs(limbs.begin(), limbs.end()), false);
}

TBigInteger TBigInteger::Add(const TBigInteger& b) const {
  if (FNegative == b.FNegative) return FromMag(AddMag(FMag, b.FMag), FNegative);
  int c = CmpMag(FMag, b.FMag);
  if (c == 0) return TBigInteger();
  if (c > 0) return FromMag(SubMag(FMag, b.FMag), FNegative);
  return FromMag(SubMag(b.FMag, FMag), b.FNegative);
}

TBigInteger TBigInteger::AddInt(int64_t b) const { return Add(CreateFromInt(b)); }

TBigInteger TBigInteger::Subtract(const TBigInteger& b) const { return Add(b.Negate()); }

TBigInteger TBigInteger::Negate() const { return FromMag(FMag, !FNegative); }

TBigInteger TBigInteger::Multiply(const TBigInteger& b) const {
  return FromMag(MulMag(FMag, b.FMag), FNegative != b.FNegative);
}

TBigInteger TBigInteger::MulInt(int64_t b) const { return Multiply(CreateFromInt(b)); }

TBigInteger TBigInteger::Divide(const TBigInteger& b) const {
  TLimbs q;
  DivModMag(FMag, b.FMag, &q, nullptr);
  return FromMag(std::move(q), FNegative != b.FNegative);
}

TBigInteger TBigInteger::Modulo(const TBigInteger& b) const {
  TLimbs r;
  DivModMag(FMag, b.FMag, nullptr, &r);
  if (FNegative && !r.empty()) r = SubMag(b.FMag, r);
  return FromMag(std::move(r), false);
}

TBigInteger TBigInteger::ShiftLeft(int32_t n) const {
  if (n < 0) {
    if (n < -kMaxShiftBits) throw EScError(seInvalidInputArgs);
    return ShiftRight(-n);
  }
  if (n > kMaxShiftBits) throw EScError(seInvalidInputArgs);
  return FromMag(ShiftLeftMag(FMag, n), FNegative);
}

TBigInteger TBigInteger::ShiftRight(int32_t n) const {
  if (n < 0) {
    if (n < -kMaxShiftBits) throw EScError(seInvalidInputArgs);
    return ShiftLeft(-n);
  }
  if (!FNegative) return FromMag(ShiftRightMag(FMag, n), false);
  // floor for negative values: -((|a| - 1) >> n) - 1
  TLimbs m1 = SubMag(FMag, TLimbs{1});
  TLimbs s = ShiftRightMag(m1, n);
  return FromMag(AddMag(s, TLimbs{1}), true);
}

TBigInteger TBigInteger::XorValue(const TBigInteger& b) const {
  TLimbs r(std::max(FMag.size(), b.FMag.size()));
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = (i < FMag.size() ? FMag[i] : 0u) ^ (i < b.FMag.size() ? b.FMag[i] : 0u);
  return FromMag(std::move(r), false);
}

void TBigInteger::XorInPlace(const TBigInteger& b) {
  if (FMag.size() < b.FMag.size()) FMag.resize(b.FMag.size(), 0u);
  for (size_t i = 0; i < b.FMag.size(); ++i) FMag[i] ^= b.FMag[i];
  FNegative = false;
  Trim();
}

int TBigInteger::Compare(const TBigInteger& b) const {
  if (FNegative != b.FNegative) return FNegative ? -1 : 1;
  int c = CmpMag(FMag, b.FMag);
  return FNegative ? -c : c;
}

int32_t TBigInteger::BitCount() const {
  if (FNegative) throw EScError(seNegativeUnderflow);
  if (FMag.empty()) return 0;
  return static_cast<int32_t>(32 * (FMag.size() - 1)) + BitLength32(FMag.back());
}

bool TBigInteger::TestBit(int32_t i) const {
  if (i < 0) return false;
  size_t limb = static_cast<size_t>(i) / 32;
  return limb < FMag.size() && ((FMag[limb] >> (i % 32)) & 1u) != 0;
}

void TBigInteger::SetBit(int32_t i) {
  if (i < 0 || i > kMaxShiftBits) throw EScError(seInvalidInputArgs);
  size_t limb = static_cast<size_t>(i) / 32;
  if (FMag.size() <= limb) FMag.resize(limb + 1, 0u);
  FMag[limb] |= 1u << (i % 32);
}

void TBigInteger::SetZero() {
  Wipe(FMag);
  FMag.clear();
  FNegative = false;
}

std::string TBigInteger::ToStringRadix(int32_t radix) const {
  if (radix < 2 || radix > 36) throw EScError(seInvalidBigIntegerRadix);
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (FMag.empty()) return "0";
  // Divide by the largest power of the radix that fits a limb, then split each chunk.
  uint32_t chunk = static_cast<uint32_t>(radix);
  int perChunk = 1;
  while (chunk <= 0xFFFFFFFFu / static_cast<uint32_t>(radix)) {
    chunk *= static_cast<uint32_t>(radix);
    ++perChunk;
  }
  TLimbs v = FMag;
  std::string rev;
  while (!v.empty()) {
    uint32_t r = DivSmall(v, chunk);
    for (int i = 0; i < perChunk; ++i) {
      rev.push_back(kDigits[r % static_cast<uint32_t>(radix)]);
      r /= static_cast<uint32_t>(radix);
      if (v.empty() && r == 0) break;
    }
  }
  while (rev.size() > 1 && rev.back() == '0') rev.pop_back();
  if (FNegative) rev.push_back('-');
  std::reverse(rev.begin(), rev.end());
  return rev;
}

std::vector<uint8_t> TBigInteger::GetBytes() const { return GetBytesPadded(-1); }

std::vector<uint8_t> TBigInteger::GetBytesPadded(int32_t length) const {
  int32_t bits = BitCount();  // raises for a negative value
  int32_t natural = bits == 0 ? 1 : (bits + 7) / 8;
  if (length == -1) length = natural;
  if (length < 1 || (bits != 0 && length < natural)) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> out(static_cast<size_t>(length), 0);
  if (bits == 0) return out;
  // Whole limbs four bytes at a time from the end, then the top limb's bytes.
  uint8_t* end = out.data() + length;
  const size_t whole = static_cast<size_t>(natural) / 4;
  for (size_t i = 0; i < whole; ++i) {
    const uint32_t v = FMag[i];
    end[-1] = static_cast<uint8_t>(v);
    end[-2] = static_cast<uint8_t>(v >> 8);
    end[-3] = static_cast<uint8_t>(v >> 16);
    end[-4] = static_cast<uint8_t>(v >> 24);
    end -= 4;
  }
  for (int32_t i = static_cast<int32_t>(4 * whole); i < natural; ++i)
    out[static_cast<size_t>(length - 1 - i)] = static_cast<uint8_t>(FMag[static_cast<size_t>(i) / 4] >> (8 * (i % 4)));
  return out;
}

std::vector<uint8_t> TBigInteger::GetBytesLE() const {
  std::vector<uint8_t> be = GetBytes();
  std::reverse(be.begin(), be.end());
  return be;
}

std::vector<uint8_t> TBigInteger::LEBytesToBE(std::span<const uint8_t> data, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(data.size()))
    throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> out(data.begin() + offset, data.begin() + offset + count);
  std::reverse(out.begin(), out.end());
  size_t z = 0;
  while (z + 1 < out.size() && out[z] == 0) ++z;
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(z));
  if (out.empty()) out.push_back(0);
  return out;
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& modulus) const {
  if (modulus.IsZero()) throw EScError(seInvalidInputArgs, "Division by zero");
  if (IsOne()) return *this;
  TBigInteger m = modulus.FNegative ? modulus.Negate() : modulus;
  // Extended Euclid on (m, this mod m), tracking the coefficient of this.
  TBigInteger a = m, b = Modulo(m);
  TBigInteger x0 = CreateFromInt(0), x1 = CreateFromInt(1);
  while (!b.IsZero()) {
    TLimbs q, r;
    DivModMag(a.FMag, b.FMag, &q, &r);
    TBigInteger x2 = x0.Subtract(x1.Multiply(FromMag(std::move(q), false)));
    x0 = std::move(x1);
    x1 = std::move(x2);
    a = std::move(b);
    b = FromMag(std::move(r), false);
  }
  if (!a.IsOne()) throw EScError(seValueHasNoInverse);
  return x0.Modulo(m);
}

TBigInteger TBigInteger::ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const {
  if (FNegative || exponent.FNegative) throw EScError(seNotPositiveExponents);
  if (modulus.IsZero()) throw EScError(seInvalidInputArgs, "Division by zero");
  if (exponent.IsZero()) return CreateFromInt(1);
  const TLimbs& n = modulus.FMag;
  TBigInteger base = Modulo(modulus);
  if (!modulus.IsOdd()) {
    // Even modulus: right-to-left binary method with Barrett reduction.
    TBarrettModulus bm(modulus.FNegative ? modulus.Negate() : modulus);
    TBigInteger result = CreateFromInt(1).Modulo(bm.Value());
    TBigInteger t = std::move(base);
    int32_t total = exponent.BitCount();
    for (int32_t i = 0; i < total; ++i) {
      if (exponent.TestBit(i)) result = bm.MulMod(result, t);
      if (i + 1 < total) t = bm.MulMod(t, t);
    }
    return result;
  }
  // Odd modulus: Montgomery arithmetic.
  if (n.size() == 1 && n[0] == 1) return TBigInteger();
  return TMontgomeryModulus(modulus.FNegative ? modulus.Negate() : modulus).ModPow(base, exponent);
}

// ---------------------------------------------------------------------------
// TMontgomeryModulus

namespace {

#if defined(__SIZEOF_INT128__)
// 2^e mod v for v of k 64-bit words (the top one non-zero) and e a multiple of 64 of at
// least 64 k: Algorithm D of Knuth (TAOCP vol. 2, 4.3.1) on 64-bit digits with 128-bit
// products, keeping only the remainder; a quarter of the digit steps of the 32-bit
// division.
TWords PowerOfTwoMod(const TWords& v, size_t e) {
  using u128 = unsigned __int128;
  const size_t n = v.size();
  const size_t top = e / 64;  // the dividend is word `top` set to one
  if (n == 1) {
    const uint64_t d = v[0];
    uint64_t r = 1 % d;
    for (size_t i = 0; i < top; ++i) r = static_cast<uint64_t>((static_cast<u128>(r) << 64) % d);
    return TWords{r};
  }
  const int s = std::countl_zero(v[n - 1]);
  TWords vn(n);
  for (size_t i = n - 1; i > 0; --i) vn[i] = (v[i] << s) | (s ? v[i - 1] >> (64 - s) : 0u);
  vn[0] = v[0] << s;
  TWords un(top + 2, 0u);
  un[top] = uint64_t{1} << s;  // s < 64: the shifted one stays in its word
  const size_t m = top + 1 - n;
  for (size_t j = m + 1; j-- > 0;) {
    const u128 num = (static_cast<u128>(un[j + n]) << 64) | un[j + n - 1];
    u128 qhat = num / vn[n - 1];
    u128 rhat = num % vn[n - 1];
    while ((qhat >> 64) != 0 ||
           static_cast<u128>(static_cast<uint64_t>(qhat)) * vn[n - 2] > ((rhat << 64) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if ((rhat >> 64) != 0) break;
    }
    const uint64_t q = static_cast<uint64_t>(qhat);
    uint64_t carry = 0, borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      const u128 p = static_cast<u128>(q) * vn[i] + carry;
      carry = static_cast<uint64_t>(p >> 64);
      const uint64_t lo = static_cast<uint64_t>(p), x = un[i + j];
      const uint64_t d1 = x - lo;
      const uint64_t b1 = x < lo ? 1u : 0u;
      un[i + j] = d1 - borrow;
      borrow = b1 | (d1 < borrow ? 1u : 0u);
    }
    const uint64_t x = un[j + n];
    const uint64_t d1 = x - carry;
    const bool negative = x < carry || d1 < borrow;
    un[j + n] = d1 - borrow;
    if (negative) {
      // The estimate was one too large: add the divisor back.
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        const u128 t = static_cast<u128>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<uint64_t>(t);
        c = static_cast<uint64_t>(t >> 64);
      }
      un[j + n] += c;
    }
  }
  TWords r(n);
  for (size_t i = 0; i < n; ++i) r[i] = (un[i] >> s) | (s && i + 1 < n ? un[i + 1] << (64 - s) : 0u);
  WipeWords(vn);
  return r;
}
#endif

}  // namespace

TMontgomeryModulus::TMontgomeryModulus(const TBigInteger& modulus) : FN(modulus) {
  const TLimbs& n = FN.FMag;
  if (FN.IsNegative() || !FN.IsOdd() || (n.size() == 1 && n[0] == 1)) throw EScError(seInvalidInputArgs);
  FK = (n.size() + 1) / 2;
  FWords = PackWords(n, FK);
  uint64_t inv = 1;  // n^-1 mod 2^64 by Newton's iteration (each step doubles the correct bits)
  for (int i = 0; i < 6; ++i) inv *= 2u - FWords[0] * inv;
  FN0Inv = 0u - inv;
#if defined(__SIZEOF_INT128__)
  FR2 = PowerOfTwoMod(FWords, 128 * FK);
#else
  TLimbs r2(4 * FK + 1, 0u);  // R^2 = 2^(128k)
  r2[4 * FK] = 1;
  TLimbs rem;
  DivModMag(r2, n, nullptr, &rem);
  FR2 = PackWords(rem, FK);
#endif
}

std::shared_ptr<const TMontgomeryModulus> TMontgomeryModulus::Public(const TBigInteger& modulus) {
  // Most recently used first; a handful covers the servers a pass meets in a row.
  static constexpr size_t Kept = 8;
  static std::mutex lock;
  // Never destroyed: a detached check may still verify while the process ends.
  static auto& kept = *new std::vector<std::shared_ptr<const TMontgomeryModulus>>();
  {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i]->FN.Equals(modulus)) {
        std::shared_ptr<const TMontgomeryModulus> found = kept[i];
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        kept.insert(kept.begin(), found);
        return found;
      }
  }
  auto made = std::make_shared<const TMontgomeryModulus>(modulus);  // outside the lock: it takes a while
  std::lock_guard<std::mutex> guard(lock);
  kept.insert(kept.begin(), made);
  if (kept.size() > Kept) kept.pop_back();
  return made;
}

TBigInteger TMontgomeryModulus::ModPow(const TBigInteger& base, const TBigInteger& exponent) const {
  if (base.FNegative || exponent.FNegative) throw EScError(seNotPositiveExponents);
  if (exponent.IsZero()) return TBigInteger::CreateFromInt(1);
  const size_t k = FK;
  const uint64_t* nw = FWords.data();
  const uint64_t n0inv = FN0Inv;
  const TMontKernels kern = SelectMontKernels();
  // Left-to-right sliding window over odd powers (HAC 14.85); short public exponents
  // (65537) go bit by bit.
  const int32_t bits = exponent.BitCount();
  const int w = bits <= 32 ? 1 : bits <= 96 ? 3 : bits <= 256 ? 4 : bits <= 1024 ? 5 : 6;
  const size_t entries = size_t{1} << (w - 1);
  // One buffer, allocated before the loop: the scratch rows, the base reduced modulo n,
  // the table of odd powers (table + i k holds base^(2i+1) R), the accumulator and its
  // companion.
  TWords space((2 * k + 2) + k * (entries + 3), 0u);
  uint64_t* scratch = space.data();
  uint64_t* plain = scratch + 2 * k + 2;
  uint64_t* table = plain + k;
  uint64_t* acc = table + k * entries;
  uint64_t* tmp = acc + k;
  if (CmpMag(base.FMag, FN.FMag) < 0)
    PackInto(plain, base.FMag, k);
  else
    PackInto(plain, base.Modulo(FN).FMag, k);
  kern.Mul(table, plain, FR2.data(), nw, k, n0inv, scratch);  // base R mod n = MontMul(base, R^2)
  if (entries > 1) {
    kern.Sqr(tmp, table, nw, k, n0inv, scratch);
    for (size_t i = 1; i < entries; ++i) kern.Mul(table + i * k, table + (i - 1) * k, tmp, nw, k, n0inv, scratch);
  }
  const auto swap = [&] { std::swap(acc, tmp); };
  bool started = false;
  // The exponent's last window being the single set bit 0 (every odd exponent of the
  // bit-by-bit path), its product takes the plain base: acc R times base over R is the
  // result itself, out of the Montgomery domain without a product by one.
  bool outOfDomain = false;
  for (int32_t i = bits - 1; i >= 0;) {
    if (!exponent.TestBit(i)) {
      kern.Sqr(tmp, acc, nw, k, n0inv, scratch);
      swap();
      --i;
      continue;
    }
    // The longest window i .. l of at most w bits that ends in a set bit.
    int32_t l = std::max(i - w + 1, 0);
    while (!exponent.TestBit(l)) ++l;
    unsigned win = 0;
    for (int32_t b = i; b >= l; --b) win = (win << 1) | (exponent.TestBit(b) ? 1u : 0u);
    if (started) {
      for (int32_t sq = 0; sq < i - l + 1; ++sq) {
        kern.Sqr(tmp, acc, nw, k, n0inv, scratch);
        swap();
      }
      outOfDomain = l == 0 && win == 1;
      kern.Mul(tmp, acc, outOfDomain ? plain : table + (win >> 1) * k, nw, k, n0inv, scratch);
      swap();
    } else {
      std::copy(table + (win >> 1) * k, table + (win >> 1) * k + k, acc);  // the leading window: no squarings of one
      started = true;
    }
    i = l - 1;
  }
  if (!outOfDomain) {
    // Leave the Montgomery domain: multiply by 1.
    std::fill(tmp, tmp + k, uint64_t{0});
    tmp[0] = 1;
    kern.Mul(tmp, acc, tmp, nw, k, n0inv, scratch);
    swap();
  }
  TBigInteger result = TBigInteger::FromMag(UnpackWords(acc, k), false);
  WipeWords(space);
  return result;
}

// ---------------------------------------------------------------------------
// TBarrettModulus (Handbook of Applied Cryptography, Algorithm 14.42, b = 2^32)

TBarrettModulus::TBarrettModulus(const TBigInteger& modulus) : FN(modulus) {
  if (modulus.IsZero()) throw EScError(seInvalidInputArgs, "Division by zero");
  if (modulus.IsNegative()) FN = modulus.Negate();
  FK = FN.FMag.size();
  TLimbs dividend(2 * FK + 1, 0u);
  dividend[2 * FK] = 1;
  DivModMag(dividend, FN.FMag, &FMu, nullptr);
}

TBigInteger TBarrettModulus::Reduce(const TBigInteger& x) const {
  const TLimbs& xm = x.FMag;
  if (x.IsNegative() || xm.size() > 2 * FK) return x.Modulo(FN);
  if (CmpMag(xm, FN.FMag) < 0) return x;
  const size_t k = FK;
  // q1 = floor(x / b^(k-1)); q3 = floor(q1 * mu / b^(k+1))
  TLimbs q1(xm.begin() + static_cast<std::ptrdiff_t>(k - 1), xm.end());
  TLimbs q2 = MulMag(q1, FMu);
  TLimbs q3 = q2.size() > k + 1 ? TLimbs(q2.begin() + static_cast<std::ptrdiff_t>(k + 1), q2.end()) : TLimbs{};
  // r1 = x mod b^(k+1); r2 = q3 * N mod b^(k+1)
  TLimbs r(k + 1, 0u);
  for (size_t i = 0; i < k + 1 && i < xm.size(); ++i) r[i] = xm[i];
  TLimbs r2(k + 1, 0u);
  const TLimbs& n = FN.FMag;
  for (size_t i = 0; i < q3.size() && i < k + 1; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < n.size() && i + j < k + 1; ++j) {
      uint64_t t = static_cast<uint64_t>(q3[i]) * n[j] + r2[i + j] + carry;
      r2[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (i + n.size() < k + 1) r2[i + n.size()] = static_cast<uint32_t>(r2[i + n.size()] + carry);
  }
  // r = r1 - r2 mod b^(k+1)
  int64_t borrow = 0;
  for (size_t i = 0; i < k + 1; ++i) {
    int64_t d = static_cast<int64_t>(r[i]) - r2[i] - borrow;
    r[i] = static_cast<uint32_t>(d);
    borrow = d < 0 ? 1 : 0;
  }
  TrimLimbs(r);
  // At most two corrections for x below b^(2k); the bound keeps a wrong input from looping.
  for (int i = 0; i < 3 && CmpMag(r, n) >= 0; ++i) r = SubMag(r, n);
  if (CmpMag(r, n) >= 0) return x.Modulo(FN);
  return TBigInteger::FromMag(std::move(r), false);
}

TBigInteger TBarrettModulus::MulMod(const TBigInteger& a, const TBigInteger& b) const {
  return Reduce(a.Multiply(b));
}

// ---------------------------------------------------------------------------
// Binary polynomials

int32_t BitLength32(uint32_t v) { return 32 - std::countl_zero(v); }

uint64_t ClMul32(uint32_t a, uint32_t b) {
  const uint64_t a1 = a & 0x3FFFFFFFu;
  const uint64_t t[8] = {0, a1, a1 << 1, (a1 << 1) ^ a1, a1 << 2, (a1 << 2) ^ a1, (a1 << 2) ^ (a1 << 1),
                         (a1 << 2) ^ (a1 << 1) ^ a1};
  uint64_t r = 0;
  for (int s = 0; s < 33; s += 3) r ^= t[(b >> s) & 7u] << s;
  if (a & 0x40000000u) r ^= static_cast<uint64_t>(b) << 30;
  if (a & 0x80000000u) r ^= static_cast<uint64_t>(b) << 31;
  return r;
}

void ClMul64(uint32_t a1, uint32_t a0, uint32_t b1, uint32_t b0, uint32_t out[4]) {
  uint64_t h = ClMul32(a1, b1);
  uint64_t l = ClMul32(a0, b0);
  uint64_t m = ClMul32(a0 ^ a1, b0 ^ b1);
  uint32_t hh = static_cast<uint32_t>(h >> 32), hl = static_cast<uint32_t>(h);
  uint32_t lh = static_cast<uint32_t>(l >> 32), ll = static_cast<uint32_t>(l);
  uint32_t mh = static_cast<uint32_t>(m >> 32), ml = static_cast<uint32_t>(m);
  out[3] = hh;
  out[2] = hl ^ mh ^ hh ^ lh;
  out[1] = lh ^ ml ^ hl ^ ll;
  out[0] = ll;
}

TGF2mPolynomial::TGF2mPolynomial(const TBigInteger& f) : FF(f) {
  if (f.IsNegative()) throw EScError(seInvalidInputArgs);
  const TLimbs& v = f.FMag;
  for (size_t i = v.size(); i-- > 0;)
    for (int b = 31; b >= 0; --b)
      if ((v[i] >> b) & 1u) FExponents.push_back(static_cast<int32_t>(32 * i) + b);
  if (FExponents.size() != 3 && FExponents.size() != 5) throw EScError(seInvalidInputArgs);
  if (FExponents.back() != 0) throw EScError(seInvalidInputArgs);
}

void GF2mReduceWords(uint32_t* w, size_t size, const std::vector<int32_t>& e) {
  const int32_t m = e[0];
  const size_t dN = static_cast<size_t>(m) / 32;
  const int mr = m % 32;
  for (size_t j = size; j-- > dN + 1;) {
    while (w[j] != 0) {
      uint32_t t = w[j];
      w[j] = 0;
      for (size_t x = 1; x < e.size(); ++x) {
        int32_t n = m - e[x];
        size_t off = static_cast<size_t>(n) / 32;
        int nb = n % 32;
        w[j - off] ^= t >> nb;
        if (nb) w[j - off - 1] ^= t << (32 - nb);
      }
    }
  }
  if (dN < size) {
    for (;;) {
      uint32_t t = w[dN] >> mr;
      if (t == 0) break;
      if (mr == 0)
        w[dN] = 0;
      else
        w[dN] &= (1u << mr) - 1u;
      for (size_t x = 1; x < e.size(); ++x) {
        int32_t k = e[x];
        size_t kw = static_cast<size_t>(k) / 32;
        int kb = k % 32;
        w[kw] ^= t << kb;
        if (kb && (t >> (32 - kb)) != 0) w[kw + 1] ^= t >> (32 - kb);
      }
    }
  }
}

namespace {

// In place: reduces the bit vector w modulo the polynomial with exponents e (e[0] = m, last 0).
void GF2mReduceLimbs(TLimbs& w, const std::vector<int32_t>& e) {
  GF2mReduceWords(w.data(), w.size(), e);
  TrimLimbs(w);
}

}  // namespace

TBigInteger TGF2mPolynomial::Reduce(const TBigInteger& a) const {
  TLimbs w = a.FMag;
  if (w.size() < static_cast<size_t>(Degree()) / 32 + 2) w.resize(static_cast<size_t>(Degree()) / 32 + 2, 0u);
  GF2mReduceLimbs(w, FExponents);
  return TBigInteger::FromMag(std::move(w), false);
}

TBigInteger TGF2mPolynomial::Square(const TBigInteger& a) const {
  static const uint32_t kSpread[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};
  const TLimbs& v = a.FMag;
  TLimbs w(std::max<size_t>(2 * v.size(), static_cast<size_t>(Degree()) / 32 + 2), 0u);
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t lo = 0, hi = 0;
    for (int n = 0; n < 4; ++n) {
      lo |= kSpread[(v[i] >> (4 * n)) & 15u] << (8 * n);
      hi |= kSpread[(v[i] >> (16 + 4 * n)) & 15u] << (8 * n);
    }
    w[2 * i] = lo;
    w[2 * i + 1] = hi;
  }
  GF2mReduceLimbs(w, FExponents);
  return TBigInteger::FromMag(std::move(w), false);
}

// Left-to-right comb with 4-bit windows (Hankerson, Menezes, Vanstone, Algorithm 2.36):
// the sixteen products u(z) * b(z), deg u < 4, are built once per call.
TBigInteger TGF2mPolynomial::Multiply(const TBigInteger& a, const TBigInteger& b) const {
  if (&a == &b) return Square(a);
  const TLimbs& x = a.FMag;
  const TLimbs& y = b.FMag;
  if (x.empty() || y.empty()) return TBigInteger();
  const size_t na = x.size(), nb = y.size(), tw = nb + 1;
  TLimbs table(16 * tw, 0u);
  for (size_t i = 0; i < nb; ++i) table[tw + i] = y[i];
  for (int s = 1; s < 4; ++s) {
    uint32_t* dst = &table[(size_t{1} << s) * tw];
    const uint32_t* src = &table[tw];
    for (size_t i = 0; i < tw; ++i) dst[i] = (src[i] << s) | (i ? src[i - 1] >> (32 - s) : 0u);
  }
  for (size_t u = 3; u < 16; ++u) {
    if ((u & (u - 1)) == 0) continue;
    const size_t low = u & (0 - u);
    for (size_t i = 0; i < tw; ++i) table[u * tw + i] = table[(u - low) * tw + i] ^ table[low * tw + i];
  }
  TLimbs w(std::max<size_t>(na + nb + 1, static_cast<size_t>(Degree()) / 32 + 2), 0u);
  for (int k = 7; k >= 0; --k) {
    for (size_t j = 0; j < na; ++j) {
      const size_t u = (x[j] >> (4 * k)) & 15u;
      if (u == 0) continue;
      const uint32_t* t = &table[u * tw];
      for (size_t i = 0; i < tw; ++i) w[j + i] ^= t[i];
    }
    if (k != 0) {
      for (size_t i = na + nb; i > 0; --i) w[i] = (w[i] << 4) | (w[i - 1] >> 28);
      w[0] <<= 4;
    }
  }
  GF2mReduceLimbs(w, FExponents);
  return TBigInteger::FromMag(std::move(w), false);
}

TBigInteger TGF2mPolynomial::Inverse(const TBigInteger& a) const {
  const size_t len = FF.FMag.size();
  TLimbs u = Reduce(a).FMag;
  u.resize(len, 0u);
  TLimbs v = FF.FMag;
  TLimbs g1(len, 0u), g2(len, 0u);
  g1[0] = 1;
  const TLimbs& f = FF.FMag;
  auto isZero = [](const TLimbs& x) {
    for (uint32_t l : x)
      if (l) return false;
    return true;
  };
  auto bits = [](const TLimbs& x) {
    for (size_t i = x.size(); i-- > 0;)
      if (x[i]) return static_cast<int32_t>(32 * i) + BitLength32(x[i]);
    return 0;
  };
  auto shr1 = [](TLimbs& x) {
    for (size_t i = 0; i < x.size(); ++i) x[i] = (x[i] >> 1) | (i + 1 < x.size() ? x[i + 1] << 31 : 0u);
  };
  int32_t ubits = bits(u), vbits = bits(v);
  for (;;) {
    while (ubits >= 1 && (u[0] & 1u) == 0) {
      shr1(u);
      if (g1[0] & 1u)
        for (size_t i = 0; i < len; ++i) g1[i] ^= f[i];
      shr1(g1);
      --ubits;
    }
    if (ubits == 0 || isZero(u)) throw EScError(seInvalidInputArgs);
    if (ubits == 1) break;  // u = 1
    if (ubits < vbits) {
      std::swap(u, v);
      std::swap(g1, g2);
      std::swap(ubits, vbits);
    }
    for (size_t i = 0; i < len; ++i) {
      u[i] ^= v[i];
      g1[i] ^= g2[i];
    }
    ubits = bits(u);
  }
  return TBigInteger::FromMag(std::move(g1), false);
}

TBigInteger TGF2mPolynomial::Divide(const TBigInteger& a, const TBigInteger& b) const {
  return Multiply(a, Inverse(b));
}

const TBigInteger& GetModpPrime(int32_t group) {
  // Built once, thread-safe, never destroyed (no static destructor races a running thread).
  static const std::vector<std::pair<int32_t, const TBigInteger*>>* primes = [] {
    auto* v = new std::vector<std::pair<int32_t, const TBigInteger*>>();
    const std::pair<int32_t, const char*> texts[] = {
        {2, ModpGroup2Prime},   {5, ModpGroup5Prime},   {14, ModpGroup14Prime}, {15, ModpGroup15Prime},
        {16, ModpGroup16Prime}, {17, ModpGroup17Prime}, {18, ModpGroup18Prime}};
    for (const auto& [g, hex] : texts) v->emplace_back(g, new TBigInteger(TBigInteger::CreateFromString(hex, 16)));
    return v;
  }();
  for (const auto& [g, value] : *primes)
    if (g == group) return *value;
  throw EScError(seInvalidInputArgs);
}

}  // namespace lorimand
