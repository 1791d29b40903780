#!/usr/bin/env python3
"""Makes the seed corpus of fuzz/tls_client_handshake: server flights built from the
handshake fixtures (tests/Tls/data/handshake/). Each seed is the mode byte of the
target followed by server records. Run from the repository root:
  python3 scripts/gen/handshake_fuzz_seeds.py"""

import os
import struct

DATA = os.path.join("tests", "Tls", "data", "handshake")
OUT = os.path.join("fuzz", "tls_client_handshake")


def der(name):
    with open(os.path.join(DATA, name + ".der"), "rb") as f:
        return f.read()


def record(kind, body, minor=3):
    return bytes([kind, 3, minor]) + struct.pack(">H", len(body)) + body


def handshake(code, body):
    return bytes([code]) + struct.pack(">I", len(body))[1:] + body


def v8(b):
    return bytes([len(b)]) + b


def v16(b):
    return struct.pack(">H", len(b)) + b


def v24(b):
    return struct.pack(">I", len(b))[1:] + b


def server_hello(suite, minor=3, session=b"", extensions=b""):
    body = bytes([3, minor]) + bytes(range(0xA0, 0xC0)) + v8(session) + struct.pack(">H", suite) + b"\x00"
    if extensions:
        body += v16(extensions)
    return handshake(2, body)


def certificate(*names):
    return handshake(11, v24(b"".join(v24(der(n)) for n in names)))


def done():
    return handshake(14, b"")


FFDHE2048 = int(
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF9"
    "7D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FB"
    "B96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA"
    "886B423861285C97FFFFFFFFFFFFFFFF", 16)


def seeds():
    rsa = record(22, server_hello(0x002F) + certificate("leaf_rsa", "inter", "root") + done())
    yield "rsa_kx", 0x00, rsa
    yield "rsa_kx_trusted", 0x14, rsa
    ske = b"\x03\x00\x1d" + v8(bytes(range(1, 33))) + struct.pack(">H", 0x0401) + v16(bytes(256))
    yield "ecdhe_x25519", 0x04, record(22, server_hello(0xC02F) + certificate("leaf_rsa") +
                                       handshake(12, ske) + done())
    p = FFDHE2048.to_bytes(256, "big")
    dh = v16(p) + v16(b"\x02") + v16((2 ** 200).to_bytes(26, "big")) + struct.pack(">H", 0x0401) + v16(bytes(256))
    yield "dhe_ffdhe2048", 0x24, record(22, server_hello(0x009E) + certificate("leaf_rsa") +
                                        handshake(12, dh) + done())
    yield "tls10_rsa", 0x43, record(22, server_hello(0x000A, minor=1) + certificate("leaf_rsa") + done(), minor=1)
    ks = struct.pack(">H", 0x001D) + v16(bytes(range(2, 34)))
    ext = b"\x00\x2b\x00\x02\x03\x04" + b"\x00\x33" + v16(ks)
    yield "tls13_server_hello", 0x02, record(22, server_hello(0x1301, extensions=ext)) + record(20, b"\x01")
    hrr = bytes.fromhex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C")
    body = bytes([3, 3]) + hrr + v8(b"") + struct.pack(">H", 0x1301) + b"\x00" + v16(
        b"\x00\x2b\x00\x02\x03\x04\x00\x33\x00\x02\x00\x17")
    yield "tls13_retry", 0x02, record(22, handshake(2, body))
    yield "self_signed", 0x08, record(22, server_hello(0x002F) + certificate("self") + done())


os.makedirs(OUT, exist_ok=True)
for name, mode, data in seeds():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([mode]) + data)
print("seeds in", OUT)
