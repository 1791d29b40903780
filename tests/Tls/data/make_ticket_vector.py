#!/usr/bin/env python3
"""Writes ticket_vector.txt: one session ticket sealed by openssl (AES-128-CBC and
HMAC-SHA-256) from a known state, to check the program's ticket sealing against.

The random bytes of the sealing are the counter stream 00 01 02 ...: the IV takes the
first 16, the 128-byte state the next 128 (its filler), then the fields are written over
them in their slots.
"""
import subprocess
import sys

key_name = bytes(range(0xA0, 0xB0))
aes_key = bytes(range(0x10, 0x20))
hmac_key = bytes(range(0x40, 0x60))
creation = 1_800_000_000
age_add = 0x01020304
ticket_data = bytes(range(0xC0, 0xC8))
protocol = 3            # TLS 1.2
suite = 0xC02F          # ECDHE-RSA-AES128-GCM-SHA256
ems = 1
session_id = bytes(range(0x70, 0x70 + 20))
master = bytes(range(0x30, 0x30 + 48))

stream = bytes(i & 0xFF for i in range(144))
iv = stream[:16]
state = bytearray(stream[16:144])
state[0:4] = creation.to_bytes(4, "big")
state[4:8] = age_add.to_bytes(4, "big")
state[8:16] = ticket_data
state[16] = protocol
state[17:19] = suite.to_bytes(2, "big")
state[19] = ems
state[20] = len(session_id)
state[21:21 + len(session_id)] = session_id
state[53] = len(master)
state[54:54 + len(master)] = master

enc = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", aes_key.hex(), "-iv", iv.hex()],
                     input=bytes(state), capture_output=True, check=True).stdout
assert len(enc) == 128
signed = key_name + iv + enc
mac_hex = subprocess.run(["openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hmac_key.hex()],
                         input=signed, capture_output=True, check=True).stdout.decode().split()[-1]
ticket = signed + bytes.fromhex(mac_hex)

out = sys.argv[1] if len(sys.argv) > 1 else "ticket_vector.txt"
with open(out, "w") as f:
    for name, value in [("keyname", key_name), ("aeskey", aes_key), ("hmackey", hmac_key),
                        ("creation", creation.to_bytes(4, "big")), ("ageadd", age_add.to_bytes(4, "big")),
                        ("ticketdata", ticket_data), ("suite", suite.to_bytes(2, "big")),
                        ("sessionid", session_id), ("master", master), ("ticket", ticket)]:
        f.write(f"{name} {value.hex()}\n")
