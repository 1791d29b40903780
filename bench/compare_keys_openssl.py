#!/usr/bin/env python3
"""Runs the key verification benchmark and `openssl speed` for the same operations and
prints verifications per second side by side, with the ratio openssl / ours.
Usage: bench/compare_keys_openssl.py [path to bench_KeyVerify]"""
import json, os, re, subprocess, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/bench/bench/bench_KeyVerify")
CASES = [("BM_RSA2048Verify", "rsa2048"), ("BM_RSA4096Verify", "rsa4096"), ("BM_ECDSAP256Verify", "ecdsap256"),
         ("BM_ECDSAP384Verify", "ecdsap384"), ("BM_Ed25519Verify", "ed25519")]


def ours():
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.5"], check=True,
                         capture_output=True, text=True).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        res[b["name"]] = 1e9 / b["real_time"] if b["time_unit"] == "ns" else None
        if b["time_unit"] == "us":
            res[b["name"]] = 1e6 / b["real_time"]
        elif b["time_unit"] == "ms":
            res[b["name"]] = 1e3 / b["real_time"]
    return res


def openssl(alg):
    text = subprocess.run(["openssl", "speed", "-seconds", "1", alg], check=True, capture_output=True,
                          text=True).stdout
    # the last column of the summary line is verifications per second
    for line in text.splitlines():
        if re.match(r"^\s*(rsa|\d+ bits ecdsa|\d+ bits EdDSA)", line) and re.search(r"\d+\.\d+\s*$", line):
            return float(line.split()[-1])
    raise RuntimeError("no figure for " + alg)


mine = ours()
print(f"{'operation':<12} {'ours/s':>10} {'openssl/s':>10} {'openssl/ours':>12}")
for bench, alg in CASES:
    o, s = mine[bench], openssl(alg)
    print(f"{alg:<12} {o:10.0f} {s:10.0f} {s / o:12.1f}")
