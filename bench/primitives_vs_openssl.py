#!/usr/bin/env python3
"""The primitives of the check road beside `openssl speed`, in one run, as ratios
ours / OpenSSL (speed over speed: 1.0 is as fast, 0.5 half as fast).

Columns:
- hardware: our dispatch as the processor allows, OpenSSL with its defaults.
- portable: our portable paths forced (the "/portable" benchmarks) against OpenSSL
  with AES-NI, PCLMULQDQ and the SHA extensions masked through OPENSSL_ia32cap
  (~0x200000200000000:~0x20000000, as in compare_openssl.py), and against OpenSSL
  with every extension above the x86-64 baseline masked (its integer code).
P-256 has no hardware path on either side, so it has one column.
Each figure is the best of RUNS runs taken close together (the machine may be shared).
Usage: bench/primitives_vs_openssl.py [build/bench/bench directory]"""
import json, os, subprocess, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
bindir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/bench/bench")
MASK = "~0x200000200000000:~0x20000000"
SIMD_MASK = "~0xFFFFFFFF00000000:~0xFFFFFFFFFFFFFFFF"  # also SSSE3/AVX/AVX2: OpenSSL's integer code
RUNS = 3


def ours(binary, name):
    """Best speed of one benchmark: bytes/s for throughput, operations/s otherwise."""
    best = 0.0
    for _ in range(RUNS):
        out = subprocess.run([os.path.join(bindir, binary), "--benchmark_format=json", "--benchmark_min_time=0.3",
                              f"--benchmark_filter=^{name}$"], check=True, capture_output=True,
                             text=True).stdout
        b = json.loads(out)["benchmarks"][0]
        if "bytes_per_second" in b:
            best = max(best, b["bytes_per_second"])
        else:
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[b["time_unit"]]
            best = max(best, 1.0 / (b["cpu_time"] * scale))
    return best


def openssl_evp(evp, mask):
    best = 0.0
    env = dict(os.environ)
    env.pop("OPENSSL_ia32cap", None)
    if mask:
        env["OPENSSL_ia32cap"] = mask
    for _ in range(RUNS):
        text = subprocess.run(["openssl", "speed", "-evp", evp, "-bytes", "16384", "-seconds", "1", "-mr"], env=env,
                              check=True, capture_output=True, text=True).stdout
        line = [l for l in text.splitlines() if l.startswith("+F:")][0]
        best = max(best, float(line.split(":")[3]))
    return best


def openssl_ec(what):
    best = 0.0
    env = dict(os.environ)
    env.pop("OPENSSL_ia32cap", None)
    for _ in range(RUNS):
        text = subprocess.run(["openssl", "speed", "-seconds", "1", "-mr", what], env=env, check=True,
                              capture_output=True, text=True).stdout
        # +F4:<n>:<bits>:<sign/s>:<verify/s> for ECDSA, +F5:<n>:<bits>:<op/s>:<s/op> for ECDH
        for l in text.splitlines():
            f = l.split(":")
            if what.startswith("ecdsa") and l.startswith("+F4:"):
                best = max(best, float(f[4]))
            if what.startswith("ecdh") and l.startswith("+F5:"):
                best = max(best, float(f[3]))
    return best


rows = [
    # label, throughput benchmark (hardware), portable benchmark, openssl evp name
    ("AES-128-GCM", "aes-128-gcm", "aes-128-gcm/portable", "aes-128-gcm"),
    ("AES-256-CBC", "aes-256-cbc", "aes-256-cbc/portable", "aes-256-cbc"),
    ("ChaCha20-Poly1305", "chacha20-poly1305", "chacha20-poly1305", "chacha20-poly1305"),
    ("SHA-256", "sha256", "sha256/portable", "sha256"),
    ("SHA-1", "sha1", "sha1/portable", "sha1"),
]
print(f"{'primitive':<20}{'ours':>12}{'openssl':>12}{'ratio':>7}   {'ours port.':>12}{'ossl masked':>12}{'ratio':>7}"
      f"{'ossl int.':>12}{'ratio':>7}")
for label, bench, op in (("ECDSA P-256 verify", "BM_ECDSAVerifyP256", "ecdsap256"),
                         ("ECDH P-256", "BM_ECDH/P256", "ecdhp256")):
    mine = ours("bench_CryptoBench", bench)
    theirs = openssl_ec(op)
    print(f"{label:<20}{mine:>10.0f}/s{theirs:>10.0f}/s{mine / theirs:>7.2f}")
for label, hard, soft, evp in rows:
    mh = ours("bench_CryptoThroughput", hard)
    oh = openssl_evp(evp, None)
    ms = ours("bench_CryptoThroughput", soft)
    om = openssl_evp(evp, MASK)
    oi = openssl_evp(evp, SIMD_MASK)
    print(f"{label:<20}{mh / 1e6:>8.0f}MB/s{oh / 1e6:>8.0f}MB/s{mh / oh:>7.2f}   "
          f"{ms / 1e6:>8.0f}MB/s{om / 1e6:>8.0f}MB/s{ms / om:>7.2f}{oi / 1e6:>8.0f}MB/s{ms / oi:>7.2f}")
print("targets: P-256 verify and ECDH >= 0.5; AES-128-GCM, AES-256-CBC, SHA-256, SHA-1 >= 0.5 with hardware on"
      " both sides; every portable path >= 0.5 against masked OpenSSL")
