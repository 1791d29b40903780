#!/usr/bin/env python3
"""Writes tests/Crypto/data/ec_openssl_vectors.txt with key agreements and ECDSA
signatures made by the openssl command, for the curve tests:

  ecdh|curve|private-scalar|peer-public-point|shared-secret
  ecdsa|curve|public-point|hash|DER-signature

(hexadecimal). The ECDSA hash is SHA-256 of a short message, computed by hashlib;
openssl signs the same hash. Curves openssl does not offer are skipped."""
import hashlib, pathlib, re, subprocess, tempfile

root = pathlib.Path(__file__).resolve().parents[2]
CURVES = ["secp160r1", "secp160r2", "secp160k1", "secp192r1", "secp192k1", "secp224r1", "secp224k1",
          "secp256r1", "secp256k1", "secp384r1", "secp521r1", "sect163r1", "sect163r2", "sect163k1",
          "sect193r1", "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1", "sect283k1",
          "sect409r1", "sect409k1", "sect571r1", "sect571k1"]
ALIAS = {"secp192r1": "prime192v1", "secp256r1": "prime256v1"}


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, check=True, **kw).stdout


def keypair(tmp, curve, tag):
    pem = f"{tmp}/{tag}.pem"
    run("openssl", "ecparam", "-name", ALIAS.get(curve, curve), "-genkey", "-noout", "-out", pem)
    text = run("openssl", "ec", "-in", pem, "-text", "-noout", "-conv_form", "uncompressed").decode()
    priv = re.search(r"priv:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    pub = re.search(r"pub:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    clean = lambda s: re.sub(r"[\s:]", "", s).upper()
    pubpem = f"{tmp}/{tag}.pub.pem"
    run("openssl", "ec", "-in", pem, "-pubout", "-out", pubpem, "-conv_form", "uncompressed")
    return pem, pubpem, clean(priv), clean(pub)


lines = []
with tempfile.TemporaryDirectory() as tmp:
    for curve in CURVES:
        try:
            a_pem, a_pub, a_priv, _ = keypair(tmp, curve, "a")
            b_pem, b_pub, _, b_point = keypair(tmp, curve, "b")
        except subprocess.CalledProcessError:
            continue
        secret = run("openssl", "pkeyutl", "-derive", "-inkey", a_pem, "-peerkey", b_pub).hex().upper()
        lines.append(f"ecdh|{curve}|{a_priv}|{b_point}|{secret}")
        if curve.startswith("secp"):
            _, _, _, a_point = keypair(tmp, curve, "a") if False else (None, None, None, None)
            text = run("openssl", "ec", "-in", a_pem, "-text", "-noout", "-conv_form", "uncompressed").decode()
            a_point = re.sub(r"[\s:]", "", re.search(r"pub:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)).upper()
            for msg in (b"lorimand", b"", b"x" * 1000):
                digest = hashlib.sha256(msg).digest()
                sig = run("openssl", "pkeyutl", "-sign", "-inkey", a_pem, "-in", "/dev/stdin", input=digest)
                lines.append(f"ecdsa|{curve}|{a_point}|{digest.hex().upper()}|{sig.hex().upper()}")
out = root / "tests/Crypto/data/ec_openssl_vectors.txt"
out.write_text("\n".join(lines) + "\n", encoding="ascii")
print(out, len(lines))
