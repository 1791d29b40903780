#!/usr/bin/env python3
"""Writes tests/Crypto/data/bigint_cases.txt: big-integer operations with their
results computed by Python's integers, for the differential tests.

Line format: op|arg1|arg2|arg3|expected, numbers in signed hexadecimal
("-1F"), "ERR" when the operation must raise. Deterministic (fixed seed)."""
import pathlib, random

root = pathlib.Path(__file__).resolve().parents[2]
rnd = random.Random(20261216)
MASK = (1 << 32) - 1


def h(v):
    return ("-" if v < 0 else "") + format(abs(v), "X")


def rand_limbs(n, kind="random"):
    """A value of exactly n 32-bit limbs with some structure."""
    limbs = []
    for i in range(n):
        if kind == "random":
            limbs.append(rnd.getrandbits(32))
        elif kind == "ones":
            limbs.append(MASK if rnd.random() < 0.8 else rnd.getrandbits(32))
        elif kind == "sparse":
            limbs.append(0 if rnd.random() < 0.7 else rnd.getrandbits(32))
    if limbs[-1] == 0:
        limbs[-1] = 1
    return sum(l << (32 * i) for i, l in enumerate(limbs))


def knuth_addbacks(u, v):
    """Runs Knuth's Algorithm D with 32-bit limbs; returns how often the add-back step ran."""
    def limbs(x):
        out = []
        while x:
            out.append(x & MASK)
            x >>= 32
        return out or [0]
    vl = limbs(v)
    n = len(vl)
    if n < 2 or u < v:
        return 0
    s = 32 - vl[-1].bit_length()
    vn = limbs(v << s)
    un = limbs(u << s)
    m = len(limbs(u)) - n
    un += [0] * (m + n + 1 - len(un))
    count = 0
    for j in range(m, -1, -1):
        num = (un[j + n] << 32) | un[j + n - 1]
        qhat, rhat = divmod(num, vn[n - 1])
        while qhat >= 1 << 32 or qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2]):
            qhat -= 1
            rhat += vn[n - 1]
            if rhat >= 1 << 32:
                break
        window = sum(un[j + i] << (32 * i) for i in range(n + 1))
        diff = window - qhat * (v << s)
        if diff < 0:
            count += 1
            qhat -= 1
            diff += v << s
        for i in range(n + 1):
            un[j + i] = (diff >> (32 * i)) & MASK
    return count


def tdiv(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


lines = []


def add(op, args, expected):
    lines.append("|".join([op] + [h(a) if isinstance(a, int) else a for a in args] + [expected]))


sizes = [1, 2, 3, 4, 5, 8, 9, 16, 17, 33, 64, 65, 260]
kinds = ["random", "ones", "sparse"]
for n in sizes:
    reps = 4 if n <= 17 else 1
    for _ in range(reps):
        a = rand_limbs(n, rnd.choice(kinds))
        b = rand_limbs(rnd.randint(1, n) if n < 100 else rnd.randint(n // 2, n), rnd.choice(kinds))
        signs = ((1, 1), (-1, 1), (1, -1), (-1, -1)) if n < 100 else ((-1, 1),)
        for sa, sb in signs:
            x, y = sa * a, sb * b
            add("add", [x, y], h(x + y))
            add("sub", [x, y], h(x - y))
            add("mul", [x, y], h(x * y))
            add("div", [x, y], h(tdiv(x, y)))
            add("mod", [x, y], h(x % abs(y)))
        add("sub", [a, a], "0")
        add("add", [a, -a], "0")

# Divisors whose top limb is 0x80000000 or 0xFFFFFFFF, and Knuth D add-back cases.
for n in (2, 3, 4, 8, 17, 64):
    for top in (0x80000000, 0xFFFFFFFF):
        b = (top << (32 * (n - 1))) | rnd.getrandbits(32 * (n - 1))
        a = rand_limbs(n + rnd.randint(0, 6), "ones")
        add("div", [a, b], h(a // b))
        add("mod", [a, b], h(a % b))
found = 0
tries = 0
while found < 24 and tries < 2000000:
    tries += 1
    n = rnd.choice([2, 3, 4, 5, 8])
    # Limbs drawn from the values next to the limb boundaries: the shapes where the
    # two-limb estimate is still one too large.
    edge = [0, 1, 2, 3, 0xFFFE, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, MASK]
    b = sum(rnd.choice(edge) << (32 * i) for i in range(n - 1)) | (rnd.choice([0x80000000, 0x80000001, MASK]) << (32 * (n - 1)))
    a = sum(rnd.choice(edge) << (32 * i) for i in range(n + rnd.randint(1, 3)))
    if knuth_addbacks(a, b):
        found += 1
        add("div", [a, b], h(a // b))
        add("mod", [a, b], h(a % b))
        add("mod", [-a, b], h(-a % b))
assert found >= 10, "no add-back cases found"
add("div", [5, 0], "ERR")
add("mod", [5, 0], "ERR")

# Shifts, both signs.
for n in (1, 2, 5, 40):
    a = rand_limbs(n)
    for s in (0, 1, 31, 32, 33, 64, 100):
        for x in (a, -a):
            add("shl", [x, s], h(x << s))
            add("shr", [x, s], h(x >> s))

# Modular power: odd and even moduli, small and large.
for nbits, ebits in ((32, 32), (64, 17), (100, 100), (512, 512), (1024, 65), (2048, 17), (2048, 64), (4096, 17)):
    for parity in (1, 0):
        n = rnd.getrandbits(nbits) | (1 << (nbits - 1))
        n = n | 1 if parity else n & ~1
        base = rnd.getrandbits(nbits + 8)
        e = rnd.getrandbits(ebits)
        add("modpow", [base, e, n], h(pow(base, e, n)))
add("modpow", [4, 13, 497], h(445))
add("modpow", [7, 0, 13], "1")
add("modpow", [7, 0, 1], "1")
add("modpow", [7, 5, 1], "0")
add("modpow", [0, 5, 13], "0")
add("modpow", [5, 3, -13], h(pow(5, 3, 13)))
add("modpow", [-2, 3, 7], "ERR")
add("modpow", [2, -3, 7], "ERR")
add("modpow", [2, 3, 0], "ERR")
m = (1 << 4096) - 1  # top limb 0xFFFFFFFF, odd
add("modpow", [m - 1, 65537, m], h(pow(m - 1, 65537, m)))
m = 1 << 2047 | 1    # top limb 0x80000000
add("modpow", [m - 2, 12345, m], h(pow(m - 2, 12345, m)))
# Odd moduli of an odd number of 32-bit limbs (a half-used top 64-bit word), a top word
# of all ones, windows of every width and the largest RSA modulus; their own generator,
# so the cases above stay as they were.
rnd_pow = random.Random(20261217)
for nbits, ebits in ((33, 40), (96, 200), (1056, 300), (3000, 64), (16384, 64)):
    n = rnd_pow.getrandbits(nbits) | (1 << (nbits - 1)) | 1
    base = rnd_pow.getrandbits(nbits + 40)
    e = rnd_pow.getrandbits(ebits) | (1 << (ebits - 1))
    add("modpow", [base, e, n], h(pow(base, e, n)))
m = (1 << 1088) - 3  # 34 limbs, top word all ones
add("modpow", [m - 5, (1 << 300) - 1, m], h(pow(m - 5, (1 << 300) - 1, m)))

# Modular inverse.
for nbits in (8, 64, 127, 521, 2048):
    for _ in range(3):
        n = rnd.getrandbits(nbits) | 1
        a = rnd.getrandbits(nbits + 3)
        try:
            add("modinv", [a, n], h(pow(a, -1, n)))
        except ValueError:
            add("modinv", [a, n], "ERR")
    add("modinv", [-12345, (1 << 127) - 1], h(pow(-12345, -1, (1 << 127) - 1)))
add("modinv", [3, 11], "4")
add("modinv", [2, 4], "ERR")
add("modinv", [0, 7], "ERR")
add("modinv", [6, 0], "ERR")

# Barrett reduction: products of values just below moduli with a full top limb.
for nbits in (32, 64, 160, 256, 521, 1024):
    for top in ("80", "FF", "rand"):
        if top == "80":
            n = (1 << (nbits - 1)) | rnd.getrandbits(nbits - 1)
        elif top == "FF":
            n = (1 << nbits) - 1 - rnd.getrandbits(nbits // 2)
        else:
            n = rnd.getrandbits(nbits) | 1
        for a, b in ((n - 1, n - 1), (n - 2, n - 1), (rnd.randrange(n), rnd.randrange(n))):
            add("mulmod", [a, b, n], h(a * b % n))
        add("barrett", [rnd.getrandbits(3 * nbits), n], h(0))  # beyond the Barrett range
        lines[-1] = "|".join(lines[-1].split("|")[:3]) + "|" + h(int(lines[-1].split("|")[1], 16) % n)

# Radix conversions, 2 to 36, both signs.
DIG = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def to_radix(v, r):
    if v == 0:
        return "0"
    s = ""
    x = abs(v)
    while x:
        x, d = divmod(x, r)
        s = DIG[d] + s
    return ("-" if v < 0 else "") + s


for r in range(2, 37):
    for v in (0, 1, r - 1, r, rnd.getrandbits(70), -rnd.getrandbits(200), rnd.getrandbits(1000)):
        lines.append("radix|%d|%s|%s" % (r, h(v), to_radix(v, r)))

# Byte conversions.
for n in (1, 3, 4, 5, 31, 32, 33, 66, 257):
    v = rnd.getrandbits(8 * n)
    lines.append("bytes|%s|%s" % (h(v), v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big").hex().upper()))

out = root / "tests/Crypto/data/bigint_cases.txt"
out.write_text("\n".join(lines) + "\n", encoding="ascii")
print(out, len(lines), "lines", out.stat().st_size, "bytes")
