#!/usr/bin/env python3
"""Writes kdf_vectors.txt: reference values for the TLS key derivation tests.

TLS PRFs, HKDF and the TLS 1.3 key schedule come from the `openssl kdf` command
(TLS1-PRF, HKDF, TLS13-KDF); the SSL 3.0 derivation and MACs from Python's hashlib.
One vector a line: kind, then space-separated fields (texts without spaces, bytes in hex).
"""
import hashlib
import os
import subprocess

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kdf_vectors.txt")


def pattern(n, start):
    return bytes((start + 7 * i) & 0xFF for i in range(n))


def kdf(name, length, opts):
    cmd = ["openssl", "kdf", "-keylen", str(length)]
    for o in opts:
        cmd += ["-kdfopt", o]
    cmd.append(name)
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(":", ""))


def tls1_prf(digest, secret, label, seed, n):
    return kdf("TLS1-PRF", n, ["digest:" + digest, "hexsecret:" + secret.hex(),
                               "hexseed:" + (label.encode() + seed).hex()])


def hkdf(digest, mode, key, salt, info, n):
    opts = ["digest:" + digest, "mode:" + mode, "hexkey:" + key.hex()]
    if salt:
        opts.append("hexsalt:" + salt.hex())
    if info:
        opts.append("hexinfo:" + info.hex())
    return kdf("HKDF", n, opts)


def expand_label(digest, secret, label, context, n):
    opts = ["digest:" + digest, "mode:EXPAND_ONLY", "hexkey:" + secret.hex(),
            "hexprefix:" + b"tls13 ".hex(), "hexlabel:" + label.encode().hex()]
    if context:
        opts.append("hexdata:" + context.hex())
    return kdf("TLS13-KDF", n, opts)


def main():
    lines = []
    seed = pattern(64, 3)
    for digest in ("MD5-SHA1", "SHA256", "SHA384"):
        for secret in (pattern(48, 1), pattern(47, 9)):
            for n in (12, 48, 104, 416):
                out = tls1_prf(digest, secret, "key expansion", seed, n)
                lines.append("prf %s %s %s %s %d %s" % (digest, secret.hex(), "key_expansion", seed.hex(), n, out.hex()))

    for digest, hname in (("SHA256", "sha256"), ("SHA384", "sha384")):
        for salt, ikm, info, n in ((pattern(13, 0), pattern(22, 11), pattern(10, 0xF0), 42),
                                   (b"", pattern(22, 11), b"", 42),
                                   (pattern(80, 0x60), pattern(80, 0), pattern(80, 0xB0), 200)):
            prk = hkdf(digest, "EXTRACT_ONLY", ikm, salt, b"", hashlib.new(hname).digest_size)
            okm = hkdf(digest, "EXPAND_ONLY", prk, b"", info, n)
            lines.append("hkdf %s %s %s %s %d %s %s" % (digest, salt.hex() or "-", ikm.hex(), info.hex() or "-", n,
                                                       prk.hex(), okm.hex()))

    # A whole TLS 1.3 schedule per hash, every step through openssl.
    for digest, hname, keylen in (("SHA256", "sha256", 16), ("SHA384", "sha384", 32)):
        hl = hashlib.new(hname).digest_size
        empty = hashlib.new(hname, b"").digest()
        shared = pattern(32, 0x51)
        th_hello = hashlib.new(hname, b"hello transcript").digest()
        th_sfin = hashlib.new(hname, b"server finished transcript").digest()
        th_cfin = hashlib.new(hname, b"client finished transcript").digest()
        early = hkdf(digest, "EXTRACT_ONLY", bytes(hl), b"", b"", hl)
        derived1 = expand_label(digest, early, "derived", empty, hl)
        hs = hkdf(digest, "EXTRACT_ONLY", shared, derived1, b"", hl)
        chs = expand_label(digest, hs, "c hs traffic", th_hello, hl)
        shs = expand_label(digest, hs, "s hs traffic", th_hello, hl)
        derived2 = expand_label(digest, hs, "derived", empty, hl)
        master = hkdf(digest, "EXTRACT_ONLY", bytes(hl), derived2, b"", hl)
        cap = expand_label(digest, master, "c ap traffic", th_sfin, hl)
        sap = expand_label(digest, master, "s ap traffic", th_sfin, hl)
        res = expand_label(digest, master, "res master", th_cfin, hl)
        vals = [
            ("early", early), ("derived1", derived1), ("handshake", hs), ("c_hs", chs), ("s_hs", shs),
            ("derived2", derived2), ("master", master), ("c_ap", cap), ("s_ap", sap), ("res_master", res),
            ("s_hs_key", expand_label(digest, shs, "key", b"", keylen)),
            ("s_hs_iv", expand_label(digest, shs, "iv", b"", 12)),
            ("c_hs_key", expand_label(digest, chs, "key", b"", keylen)),
            ("c_hs_iv", expand_label(digest, chs, "iv", b"", 12)),
            ("c_ap_upd", expand_label(digest, cap, "traffic upd", b"", hl)),
            ("s_fin_key", expand_label(digest, shs, "finished", b"", hl)),
            ("psk", expand_label(digest, res, "resumption", b"\x00\x01", hl)),
        ]
        for name, v in vals:
            lines.append("tls13 %s %s %s" % (digest, name, v.hex()))
        lines.append("tls13in %s %s %s %s %s" % (digest, shared.hex(), th_hello.hex(), th_sfin.hex(), th_cfin.hex()))

    # SSL 3.0 (RFC 6101) with hashlib.
    def ssl3_bytes(secret, seed, n):
        out = b""
        i = 1
        while len(out) < n:
            s = bytes([64 + i]) * i
            out += hashlib.md5(secret + hashlib.sha1(s + secret + seed).digest()).digest()
            i += 1
        return out[:n]

    pre = pattern(48, 0x21)
    cr, sr = pattern(32, 0x40), pattern(32, 0x80)
    master = ssl3_bytes(pre, cr + sr, 48)
    lines.append("ssl3 master %s %s %s %s" % (pre.hex(), cr.hex(), sr.hex(), master.hex()))
    lines.append("ssl3 keyblock416 %s" % ssl3_bytes(master, sr + cr, 416).hex())

    def ssl3_mac(name, secret, data):
        n = 48 if name == "md5" else 40
        inner = hashlib.new(name, secret + b"\x36" * n + data).digest()
        return hashlib.new(name, secret + b"\x5c" * n + inner).digest()

    record = bytes(7) + b"\x05" + b"\x17" + b"\x00\x0b" + b"hello world"
    for name, size in (("md5", 16), ("sha1", 20)):
        secret = pattern(size, 0x33)
        lines.append("ssl3mac %s %s %s %s" % (name, secret.hex(), record.hex(), ssl3_mac(name, secret, record).hex()))

    transcript = pattern(300, 0x10)
    for sender in ("CLNT", "SRVR"):
        # The Finished MAC puts the master secret after the messages: hash(master + pad2 + hash(msgs + sender + master + pad1)).
        md5 = hashlib.md5(master + b"\x5c" * 48 + hashlib.md5(transcript + sender.encode() + master + b"\x36" * 48).digest()).digest()
        sha = hashlib.sha1(master + b"\x5c" * 40 + hashlib.sha1(transcript + sender.encode() + master + b"\x36" * 40).digest()).digest()
        body = md5 + sha
        lines.append("ssl3fin %s %s %s" % (sender, transcript.hex(), body.hex()))

    with open(OUT, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
