#!/usr/bin/env python3
"""The primitives of the check road beside `openssl speed`, in one run, as ratios
ours / OpenSSL (speed over speed: 1.0 is as fast, 0.5 half as fast).

Columns:
- hardware: our dispatch as the processor allows, OpenSSL with its defaults.
- portable: our portable paths forced (the "/portable" benchmarks) against OpenSSL
  with AES-NI, PCLMULQDQ and the SHA extensions masked through OPENSSL_ia32cap
  (~0x200000200000000:~0x20000000, as in compare_openssl.py), and against OpenSSL
  with every extension above the x86-64 baseline masked (its integer code).
  The masks leave OpenSSL's SSSE3/AVX2 ChaCha20-Poly1305 in place, so that row's
  "ossl masked" figure is OpenSSL's vector path beside our scalar one; the row says so
  ("ours scalar / ossl vector"), and its "ossl int." column is the like-for-like one.
The throughput rows are over 16 KiB buffers; the "1k" rows over 1 KiB buffers, hardware
column only.
The public-key rows have one column, each side as the processor allows: the curve code
has no processor-specific path on either side that the masks would take away (ours is
plain C++ with 64-bit limbs); RSA's Montgomery rows and X25519's field use MULX/ADCX/ADOX
on both sides where the processor has BMI2 and ADX (LORIMAND_CRYPTO_PORTABLE=1 forces ours
off them). "X25519 radix 2^51" is our ladder on five 51-bit limbs (compiled for BMI2), the
path of processors without ADX, beside the same OpenSSL figure.

The machine may be shared, so the measurements are taken in ROUNDS interleaved rounds
(each round measures every row, ours and OpenSSL's one after the other) and each figure
is the median of its rounds; the load average before and after is printed with them.
Both sides count processor time (google benchmark's cpu_time, `openssl speed`'s user time).
The RSA rows are PKCS #1 v1.5 verifications (bench_KeyVerify: SHA-256 of a 64-byte message,
the public operation with e = 65537 and the padding check) beside `openssl speed rsaN`'s verify.
ONLY=<words> (comma-separated) keeps the rows whose label contains one of the words.
BASELINE=<bench directory of an older build> also measures that build in the same rounds,
so that a change is shown against the code before it: the public-key rows get its figure
and its ratio to OpenSSL's beside them, and the hardware column of the throughput and
"1k" rows a table of their own (old / OpenSSL and new / old).
Usage: bench/primitives_vs_openssl.py [build/bench/bench directory]   (ROUNDS=5 by default)"""
import json, os, statistics, subprocess, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
bindir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/bench/bench")
MASK = "~0x200000200000000:~0x20000000"
SIMD_MASK = "~0xFFFFFFFF00000000:~0xFFFFFFFFFFFFFFFF"  # also SSSE3/AVX/AVX2: OpenSSL's integer code
ROUNDS = int(os.environ.get("ROUNDS", "5"))
ONLY = [w for w in os.environ.get("ONLY", "").split(",") if w]
BASELINE = os.environ.get("BASELINE")


def ours(binary, name, directory=None):
    """Speed of one benchmark run: bytes/s for throughput, operations/s otherwise."""
    out = subprocess.run([os.path.join(directory or bindir, binary), "--benchmark_format=json", "--benchmark_min_time=0.3",
                          f"--benchmark_filter=^{name}$"], check=True, capture_output=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    if "bytes_per_second" in b:
        return b["bytes_per_second"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[b["time_unit"]]
    return 1.0 / (b["cpu_time"] * scale)


def openssl_env(mask):
    env = dict(os.environ)
    env.pop("OPENSSL_ia32cap", None)
    if mask:
        env["OPENSSL_ia32cap"] = mask
    return env


def openssl_evp(evp, mask, size=16384):
    text = subprocess.run(["openssl", "speed", "-evp", evp, "-bytes", str(size), "-seconds", "1", "-mr"],
                          env=openssl_env(mask), check=True, capture_output=True, text=True).stdout
    line = [l for l in text.splitlines() if l.startswith("+F:")][0]
    return float(line.split(":")[3])


def openssl_pk(what, field):
    """Operations per second of `openssl speed <what>`: field "verify", "sign" or "op"."""
    text = subprocess.run(["openssl", "speed", "-seconds", "1", "-mr", what], env=openssl_env(None), check=True,
                          capture_output=True, text=True).stdout
    # +F2:<n>:<bits>:<sign/s>:<verify/s> for RSA, +F4:<n>:<bits>:<sign/s>:<verify/s> for ECDSA, +F5:<n>:<bits>:<op/s>:<s/op> for ECDH,
    # +F6:<n>:<bits>:<name>:<sign/s>:<verify/s> for EdDSA
    for l in text.splitlines():
        f = l.split(":")
        if l.startswith("+F2:") or l.startswith("+F4:"):
            return float(f[3] if field == "sign" else f[4])
        if l.startswith("+F5:"):
            return float(f[3])
        if l.startswith("+F6:"):
            return float(f[4] if field == "sign" else f[5])
    raise RuntimeError("no figure for " + what)


# label, our benchmark binary and name, OpenSSL's algorithm and figure
EC_ROWS = [
    ("RSA-2048 verify", "bench_KeyVerify", "BM_RSA2048Verify", "rsa2048", "verify"),
    ("RSA-4096 verify", "bench_KeyVerify", "BM_RSA4096Verify", "rsa4096", "verify"),
    ("ECDSA P-256 verify", "bench_CryptoBench", "BM_ECDSAVerifyP256", "ecdsap256", "verify"),
    ("ECDH P-256", "bench_CryptoBench", "BM_ECDH/P256", "ecdhp256", "op"),
    ("ECDSA P-384 verify", "bench_CryptoBench", "BM_ECDSAVerifyP384", "ecdsap384", "verify"),
    ("ECDH P-384", "bench_CryptoBench", "BM_ECDH/P384", "ecdhp384", "op"),
    ("X25519", "bench_CryptoBench", "BM_X25519", "ecdhx25519", "op"),
    ("X25519 radix 2^51", "bench_CryptoBench", "BM_X25519Radix51", "ecdhx25519", "op"),
    ("Ed25519 verify", "bench_CryptoBench", "BM_Ed25519Verify", "ed25519", "verify"),
    ("Ed25519 sign", "bench_CryptoBench", "BM_Ed25519Sign", "ed25519", "sign"),
]
# label, throughput benchmark (hardware), portable benchmark, openssl evp name
# Rows whose "ossl masked" column is OpenSSL's vector code (the masks do not reach it)
# beside our scalar portable path.
SCALAR_BESIDE_VECTOR = {"ChaCha20-Poly1305"}
TP_ROWS = [
    ("AES-128-GCM", "aes-128-gcm", "aes-128-gcm/portable", "aes-128-gcm"),
    ("AES-256-CBC", "aes-256-cbc", "aes-256-cbc/portable", "aes-256-cbc"),
    ("ChaCha20-Poly1305", "chacha20-poly1305", "chacha20-poly1305/portable", "chacha20-poly1305"),
    ("ChaCha20", "chacha20", "chacha20/portable", "chacha20"),
    ("SHA-256", "sha256", "sha256/portable", "sha256"),
    ("SHA-384", "sha384", "sha384/portable", "sha384"),
    ("SHA-512", "sha512", "sha512/portable", "sha512"),
    ("SHA-1", "sha1", "sha1/portable", "sha1"),
]
# label, our 1 KiB benchmark, openssl evp name: the hardware column only, over 1 KiB buffers
SMALL_ROWS = [
    ("ChaCha20-Poly1305 1k", "chacha20-poly1305/1k", "chacha20-poly1305"),
    ("SHA-256 1k", "sha256/1k", "sha256"),
    ("SHA-384 1k", "sha384/1k", "sha384"),
    ("SHA-512 1k", "sha512/1k", "sha512"),
]

if ONLY:
    EC_ROWS = [r for r in EC_ROWS if any(w in r[0] for w in ONLY)]
    TP_ROWS = [r for r in TP_ROWS if any(w in r[0] for w in ONLY)]
    SMALL_ROWS = [r for r in SMALL_ROWS if any(w in r[0] for w in ONLY)]
samples = {}


def take(key, fn):
    samples.setdefault(key, []).append(fn())


load_before = os.getloadavg()
for r in range(ROUNDS):
    for label, binary, bench, what, field in EC_ROWS:
        take((label, "ours"), lambda: ours(binary, bench))
        if BASELINE:
            take((label, "old"), lambda: ours(binary, bench, BASELINE))
        take((label, "ossl"), lambda: openssl_pk(what, field))
    for label, hard, soft, evp in TP_ROWS:
        take((label, "ours"), lambda: ours("bench_CryptoThroughput", hard))
        take((label, "ossl"), lambda: openssl_evp(evp, None))
        if BASELINE:
            take((label, "old"), lambda: ours("bench_CryptoThroughput", hard, BASELINE))
        take((label, "ours port"), lambda: ours("bench_CryptoThroughput", soft))
        take((label, "ossl masked"), lambda: openssl_evp(evp, MASK))
        take((label, "ossl int"), lambda: openssl_evp(evp, SIMD_MASK))
    for label, bench, evp in SMALL_ROWS:
        take((label, "ours"), lambda: ours("bench_CryptoThroughput", bench))
        take((label, "ossl"), lambda: openssl_evp(evp, None, 1024))
        if BASELINE:
            take((label, "old"), lambda: ours("bench_CryptoThroughput", bench, BASELINE))
    print(f"round {r + 1} of {ROUNDS} done, load {os.getloadavg()[0]:.1f}", file=sys.stderr)
load_after = os.getloadavg()


def med(label, column):
    return statistics.median(samples[(label, column)])


print(f"medians of {ROUNDS} interleaved rounds on {os.cpu_count()} processors; load average (1, 5, 15 min) "
      f"{load_before[0]:.1f} {load_before[1]:.1f} {load_before[2]:.1f} before, "
      f"{load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f} after")
print(f"{'primitive':<20}{'ours':>12}{'openssl':>12}{'ratio':>7}   {'ours port.':>12}{'ossl masked':>12}{'ratio':>7}"
      f"{'ossl int.':>12}{'ratio':>7}")
for label, *_ in EC_ROWS:
    mine, theirs = med(label, "ours"), med(label, "ossl")
    line = f"{label:<20}{mine:>10.0f}/s{theirs:>10.0f}/s{mine / theirs:>7.2f}"
    if BASELINE:
        earlier = med(label, "old")
        line += f"   old {earlier:>8.0f}/s{earlier / theirs:>7.2f}"
    print(line)
for label, *_ in TP_ROWS:
    mh, oh = med(label, "ours"), med(label, "ossl")
    ms, om, oi = med(label, "ours port"), med(label, "ossl masked"), med(label, "ossl int")
    print(f"{label:<20}{mh / 1e6:>8.0f}MB/s{oh / 1e6:>8.0f}MB/s{mh / oh:>7.2f}   "
          f"{ms / 1e6:>8.0f}MB/s{om / 1e6:>8.0f}MB/s{ms / om:>7.2f}{oi / 1e6:>8.0f}MB/s{ms / oi:>7.2f}"
          + ("   masked column: ours scalar / ossl vector" if label in SCALAR_BESIDE_VECTOR else ""))
for label, *_ in SMALL_ROWS:
    mh, oh = med(label, "ours"), med(label, "ossl")
    print(f"{label:<20}{mh / 1e6:>8.0f}MB/s{oh / 1e6:>8.0f}MB/s{mh / oh:>7.2f}")
if BASELINE:
    print(f"beside the older build in {BASELINE} (hardware column):")
    print(f"{'primitive':<24}{'old':>12}{'new':>12}{'openssl':>12}{'old/ossl':>9}{'new/ossl':>9}{'new/old':>8}")
    for label, *_ in TP_ROWS + SMALL_ROWS:
        mo, mh, oh = med(label, "old"), med(label, "ours"), med(label, "ossl")
        print(f"{label:<24}{mo / 1e6:>8.0f}MB/s{mh / 1e6:>8.0f}MB/s{oh / 1e6:>8.0f}MB/s{mo / oh:>9.2f}{mh / oh:>9.2f}"
              f"{mh / mo:>8.2f}")
print("targets: every row >= 0.5 with hardware on both sides; every portable path >= 0.5 against masked OpenSSL")
