#!/usr/bin/env python3
"""Checks rfc8448_1rtt.txt (values of RFC 8448 sections 3 and 4, TLS_AES_128_GCM_SHA256)
and rfc8448_resumed.txt (section 4's ClientHello with its PSK binder)
against outside computation: the x25519 keys and shared secret with the `openssl`
command, every secret that needs no transcript hash (early, derived, handshake, master,
resumption PSK, resumed early secret) with Python's hmac/hashlib, and every traffic key
and IV from its traffic secret. Prints one line per value; exits 1 on any mismatch.
The traffic secrets themselves need the RFC's transcript hashes and are checked through
their keys and IVs, which the RFC lists separately."""
import base64, hashlib, hmac, os, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
V = {}
for line in open(os.path.join(HERE, "rfc8448_1rtt.txt")):
    f = line.split()
    if f:
        V[f[0]] = bytes.fromhex(f[1])


def extract(salt, ikm):
    return hmac.new(salt, ikm, hashlib.sha256).digest()


def expand_label(secret, label, ctx, n):
    info = n.to_bytes(2, "big") + bytes([6 + len(label)]) + b"tls13 " + label + bytes([len(ctx)]) + ctx
    out, t, i = b"", b"", 1
    while len(out) < n:
        t = hmac.new(secret, t + info + bytes([i]), hashlib.sha256).digest()
        out, i = out + t, i + 1
    return out[:n]


def x25519(private, peer_public):
    tmp = tempfile.mkdtemp()
    der = bytes.fromhex("302e020100300506032b656e04220420") + private
    key = os.path.join(tmp, "k.pem")
    open(key, "wb").write(b"-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(der) + b"\n-----END PRIVATE KEY-----\n")
    own = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout[-32:]
    peer = os.path.join(tmp, "p.der")
    open(peer, "wb").write(bytes.fromhex("302a300506032b656e032100") + peer_public)
    shared = subprocess.run(["openssl", "pkeyutl", "-derive", "-inkey", key, "-peerkey", peer, "-peerform", "DER"],
                            check=True, capture_output=True).stdout
    return own, shared


ok = True


def check(name, value):
    global ok
    good = V[name] == value
    ok &= good
    print(("ok  " if good else "BAD ") + name)


empty = hashlib.sha256(b"").digest()
own, shared = x25519(V["client_private"], V["server_public"])
check("client_public", own)
check("shared_secret", shared)
check("server_public", x25519(V["server_private"], V["client_public"])[0])
check("early_secret", extract(b"", bytes(32)))
check("derived_early", expand_label(V["early_secret"], b"derived", empty, 32))
check("handshake_secret", extract(V["derived_early"], V["shared_secret"]))
check("derived_handshake", expand_label(V["handshake_secret"], b"derived", empty, 32))
check("master_secret", extract(V["derived_handshake"], bytes(32)))
for side in ("client_hs", "server_hs", "client_ap", "server_ap"):
    check(side + "_key", expand_label(V[side + "_traffic"], b"key", b"", 16))
    check(side + "_iv", expand_label(V[side + "_traffic"], b"iv", b"", 12))
check("resumption_psk", expand_label(V["resumption_master"], b"resumption", V["ticket_nonce"], 32))
check("resumed_early_secret", extract(b"", V["resumption_psk"]))

# Section 4's ClientHello (rfc8448_resumed.txt): its binder is the HMAC under the binder
# finished key of the hash of the message up to its binders list (RFC 8446 4.2.11.2). A
# single wrong byte anywhere in the message would make the binder differ.
for line in open(os.path.join(HERE, "rfc8448_resumed.txt")):
    f = line.split()
    if f:
        V[f[0]] = bytes.fromhex(f[1])
hello = V["client_hello"]
check("binder_key", expand_label(V["resumed_early_secret"], b"res binder", empty, 32))
check("binder_finished_key", expand_label(V["binder_key"], b"finished", b"", 32))
binder = hmac.new(V["binder_finished_key"], hashlib.sha256(hello[:-35]).digest(), hashlib.sha256).digest()
good = len(hello) == 512 and hello[-35:-32] == bytes.fromhex("002120") and hello[-32:] == binder
ok &= good
print(("ok  " if good else "BAD ") + "client_hello binder")
good = V["ticket"] in hello and hello[hello.index(V["ticket"]) + len(V["ticket"]):][:4] == V["obfuscated_ticket_age"]
ok &= good
print(("ok  " if good else "BAD ") + "ticket and obfuscated_ticket_age")
sys.exit(0 if ok else 1)
