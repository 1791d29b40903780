#!/usr/bin/env python3
"""Runs the crypto throughput benchmark and `openssl speed -evp` for the same
algorithms and prints them side by side, with the ratio openssl / ours.

OpenSSL's hardware acceleration is masked through OPENSSL_ia32cap, as the OpenSSL
documentation describes, in two degrees:
- "crypto": ~0x200000200000000:~0x20000000 clears AES-NI and PCLMULQDQ (first word)
  and the SHA extensions (second word); OpenSSL keeps its SSSE3/AVX/AVX2 code.
- "simd": ~0xFFFFFFFF00000000:~0xFFFFFFFFFFFFFFFF clears every feature flag above the
  x86-64 baseline (SSE3 and up, AVX, AVX2, AES-NI, PCLMULQDQ, SHA): OpenSSL's integer
  code, the same instruction set the portable C++ is compiled for.
Usage: bench/compare_openssl.py [path to bench_CryptoThroughput]"""
import json, os, subprocess, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/bench/bench/bench_CryptoThroughput")
MASKS = [("crypto", "~0x200000200000000:~0x20000000"), ("simd", "~0xFFFFFFFF00000000:~0xFFFFFFFFFFFFFFFF")]
ALGOS = ["sha256", "sha512", "aes-128-cbc", "aes-128-gcm", "chacha20-poly1305"]

RUNS = 3  # best of three on each side, taken close together: the machine may be shared

def ours_speed(name):
    best = 0.0
    for _ in range(RUNS):
        out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.3",
                              f"--benchmark_filter=^{name}$"], check=True, capture_output=True, text=True).stdout
        best = max(best, json.loads(out)["benchmarks"][0]["bytes_per_second"] / 1e6)
    return best

def openssl_speed(evp, mask):
    return max(openssl_speed_once(evp, mask) for _ in range(RUNS))

def openssl_speed_once(evp, mask):
    env = dict(os.environ, OPENSSL_ia32cap=mask)
    text = subprocess.run(["openssl", "speed", "-evp", evp, "-bytes", "16384", "-seconds", "1", "-mr"],
                          env=env, check=True, capture_output=True, text=True).stdout
    # machine-readable line: +F:<n>:<name>:<bytes per second>
    line = [l for l in text.splitlines() if l.startswith("+F:")][0]
    return float(line.split(":")[3]) / 1e6

header = f"{'algorithm':<20}{'ours MB/s':>11}"
for label, _ in MASKS:
    header += f"{'openssl ' + label:>16}{'ratio':>7}"
print(header)
worst = {label: 0.0 for label, _ in MASKS}
for name in ALGOS:
    mine = ours_speed(name)
    row = f"{name:<20}{mine:>11.1f}"
    for label, mask in MASKS:
        theirs = openssl_speed(name, mask)
        ratio = theirs / mine
        worst[label] = max(worst[label], ratio)
        row += f"{theirs:>16.1f}{ratio:>7.2f}"
    print(row)
print("worst ratio: " + ", ".join(f"{k} {v:.2f}" for k, v in worst.items()) + " (target: at most 3)")
