#!/usr/bin/env python3
"""Runs bench_CryptoBench and `openssl speed` for the same operations and prints
the time of each beside OpenSSL's, with the ratio (ours / OpenSSL).
Usage: bench/crypto_vs_openssl.py [path/to/bench_CryptoBench]"""
import json, re, subprocess, sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench/bench_CryptoBench"
ours = json.loads(subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                                 capture_output=True, text=True, check=True).stdout)
us = {b["name"]: b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]] for b in ours["benchmarks"]}


def speed(*args):
    out = subprocess.run(["openssl", "speed", "-seconds", "1", *args], capture_output=True, text=True).stdout
    return out


ossl = {}
out = speed("ecdhx25519", "ecdhp256", "ecdhp384", "ecdhp521", "ecdhb571")
for m in re.finditer(r"^\s*\d+\s+bits?\s+ecdh\s+\((\w+)\)\s+[\d.]+s\s+([\d.]+)", out, re.M):
    ossl["ecdh " + m.group(1)] = 1e6 / float(m.group(2))
out = speed("ed25519")
m = re.search(r"^\s*253 bits EdDSA \(Ed25519\)\s+[\d.]+s\s+[\d.]+s\s+([\d.]+)\s+([\d.]+)", out, re.M)
if m:
    ossl["ed25519 sign"] = 1e6 / float(m.group(1))
    ossl["ed25519 verify"] = 1e6 / float(m.group(2))
out = speed("rsa2048", "rsa4096")
for m in re.finditer(r"^rsa\s+(\d+) bits\s+[\d.]+s\s+[\d.]+s\s+([\d.]+)\s+([\d.]+)", out, re.M):
    ossl["rsa%s verify" % m.group(1)] = 1e6 / float(m.group(3))
    ossl["rsa%s sign" % m.group(1)] = 1e6 / float(m.group(2))

rows = [
    ("X25519", "BM_X25519", "ecdh X25519"),
    ("P-256 ECDH", "BM_ECDH/P256", "ecdh nistp256"),
    ("P-384 ECDH", "BM_ECDH/P384", "ecdh nistp384"),
    ("P-521 ECDH", "BM_ECDH/P521", "ecdh nistp521"),
    ("sect571r1 ECDH", "BM_ECDH/sect571r1", "ecdh nistb571"),
    ("Ed25519 verify", "BM_Ed25519Verify", "ed25519 verify"),
    ("Ed25519 sign", "BM_Ed25519Sign", "ed25519 sign"),
    ("RSA-2048 public", "BM_RSAPublic/2048", "rsa2048 verify"),
    ("RSA-4096 public", "BM_RSAPublic/4096", "rsa4096 verify"),
    ("modexp 2048/1024", "BM_ModExp2048", "rsa2048 sign"),
    ("ECDSA P-256 verify", "BM_ECDSAVerifyP256", None),
]
print("%-20s %12s %12s %8s" % ("operation", "ours (us)", "openssl (us)", "ratio"))
for label, b, o in rows:
    mine = us.get(b)
    theirs = ossl.get(o) if o else None
    ratio = "%.1f" % (mine / theirs) if mine and theirs else "-"
    print("%-20s %12s %12s %8s" % (label, "%.1f" % mine if mine else "-", "%.1f" % theirs if theirs else "-", ratio))
print("(modexp 2048/1024 is set beside OpenSSL's RSA-2048 private operation, two 1024-bit exponentiations with CRT.)")
