#!/usr/bin/env python3
"""Writes signature_vectors.txt: TLS signature-scheme signatures made by the `openssl`
command, for the scheme tests to verify.

One key per algorithm (RSA 2048, ECDSA P-256/P-384/P-521, Ed25519) as SubjectPublicKeyInfo
DER, the RSA key's PKCS #1 private key DER and the Ed25519 seed (for signing tests), one
message (the TLS 1.3 server CertificateVerify content over a fixed transcript hash), and per
scheme the signature openssl makes over it. Lines: kind, then space-separated fields (hex).
"""
import os
import subprocess
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "signature_vectors.txt")


def run(*args, data=None):
    return subprocess.run(list(args), check=True, capture_output=True, input=data).stdout


def main():
    tmp = tempfile.mkdtemp()
    path = lambda n: os.path.join(tmp, n)
    transcript = bytes((3 + 7 * i) & 0xFF for i in range(32))
    message = b"\x20" * 64 + b"TLS 1.3, server CertificateVerify" + b"\x00" + transcript
    open(path("msg"), "wb").write(message)
    keys = {
        "rsa": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
        "p256": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
        "p384": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"],
        "p521": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"],
        "ed25519": ["-algorithm", "ED25519"],
    }
    lines = ["msg " + message.hex()]
    for name, opts in keys.items():
        run("openssl", "genpkey", *opts, "-out", path(name + ".pem"))
        spki = run("openssl", "pkey", "-in", path(name + ".pem"), "-pubout", "-outform", "DER")
        lines.append("key %s %s" % (name, spki.hex()))
    rsa = run("openssl", "rsa", "-in", path("rsa.pem"), "-traditional", "-outform", "DER")
    lines.append("rsapriv " + rsa.hex())
    ed = run("openssl", "pkey", "-in", path("ed25519.pem"), "-outform", "DER")
    lines.append("edseed " + ed[-32:].hex())

    def dgst(key, md, pss=False):
        cmd = ["openssl", "dgst", "-" + md, "-sign", path(key + ".pem")]
        if pss:
            cmd += ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest",
                    "-sigopt", "rsa_mgf1_md:" + md]
        return run(*cmd, path("msg"))

    sigs = [
        ("0401", "rsa", dgst("rsa", "sha256")),
        ("0501", "rsa", dgst("rsa", "sha384")),
        ("0601", "rsa", dgst("rsa", "sha512")),
        ("0201", "rsa", dgst("rsa", "sha1")),
        ("0804", "rsa", dgst("rsa", "sha256", True)),
        ("0805", "rsa", dgst("rsa", "sha384", True)),
        ("0806", "rsa", dgst("rsa", "sha512", True)),
        ("0809", "rsa", dgst("rsa", "sha256", True)),
        ("080a", "rsa", dgst("rsa", "sha384", True)),
        ("080b", "rsa", dgst("rsa", "sha512", True)),
        ("0403", "p256", dgst("p256", "sha256")),
        ("0503", "p384", dgst("p384", "sha384")),
        ("0603", "p521", dgst("p521", "sha512")),
        ("0203", "p256", dgst("p256", "sha1")),
        ("0807", "ed25519", run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", path("ed25519.pem"),
                                "-in", path("msg"))),
    ]
    for code, key, sig in sigs:
        lines.append("sig %s %s %s" % (code, key, sig.hex()))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
