#!/usr/bin/env python3
"""Protected TLS records made with the Python 'cryptography' package, as outside truth
for the record layer tests. Writes record_kat.txt beside this script.

Line format (hex fields, '-' for empty):
  <case> <key> <iv> <mackey> <type> <plaintext> <record0> <record1>
record0 and record1 protect the same plaintext with sequence numbers 0 and 1.
For CBC cases the iv field holds the explicit IVs of both records (TLS 1.1+) or the
initial CBC IV (TLS 1.0, chained from record to record)."""
import hmac, hashlib, os, struct
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def h(b): return b.hex() if b else '-'

def hdr(t, n, ver=b'\x03\x03'): return bytes([t]) + ver + struct.pack('>H', n)

def tls13(aead_cls, key, iv, typ, pt, seq):
    nonce = bytes(a ^ b for a, b in zip(iv, b'\0' * 4 + struct.pack('>Q', seq)))
    inner = pt + bytes([typ])
    aad = hdr(23, len(inner) + 16)
    return aad + aead_cls(key).encrypt(nonce, inner, aad)

def chacha12(key, iv, typ, pt, seq):
    nonce = bytes(a ^ b for a, b in zip(iv, b'\0' * 4 + struct.pack('>Q', seq)))
    aad = struct.pack('>Q', seq) + hdr(typ, len(pt))
    ct = ChaCha20Poly1305(key).encrypt(nonce, pt, aad)
    return hdr(typ, len(ct)) + ct

def gcm12(key, salt, explicit, typ, pt, seq):
    aad = struct.pack('>Q', seq) + hdr(typ, len(pt))
    ct = AESGCM(key).encrypt(salt + explicit, pt, aad)
    return hdr(typ, 8 + len(ct)) + explicit + ct

def cbc_body(mackey, typ, pt, seq, ver, digest):
    mac = hmac.new(mackey, struct.pack('>Q', seq) + hdr(typ, len(pt), ver) + pt, digest).digest()
    data = pt + mac
    pad = (16 - (len(data) + 1) % 16) % 16
    return data + bytes([pad]) * (pad + 1)

def main():
    out = []
    key16 = bytes(range(16)); key32 = bytes(range(32))
    iv12 = bytes.fromhex('a0a1a2a3a4a5a6a7a8a9aaab')
    pt = b'GET / HTTP/1.1\r\nHost: example.org\r\n\r\n'
    for name, cls, key in (('tls13-aes128gcm', AESGCM, key16), ('tls13-aes256gcm', AESGCM, key32),
                           ('tls13-chacha', ChaCha20Poly1305, key32)):
        out.append([name, h(key), h(iv12), '-', '23', h(pt)] + [h(tls13(cls, key, iv12, 23, pt, s)) for s in (0, 1)])
    out.append(['tls12-chacha', h(key32), h(iv12), '-', '23', h(pt)] +
               [h(chacha12(key32, iv12, 23, pt, s)) for s in (0, 1)])
    salt = bytes.fromhex('01020304')
    explicits = [bytes.fromhex('1112131415161718'), bytes.fromhex('1112131415161719')]
    out.append(['tls12-aes128gcm', h(key16), h(salt), '-', '23', h(pt)] +
               [h(gcm12(key16, salt, explicits[s], 23, pt, s)) for s in (0, 1)])
    mackey = bytes(range(100, 120))
    ivs = [bytes(range(200, 216)), bytes(range(216, 232))]
    recs = []
    for s in (0, 1):
        body = cbc_body(mackey, 23, pt, s, b'\x03\x03', hashlib.sha1)
        enc = Cipher(algorithms.AES(key16), modes.CBC(ivs[s])).encryptor()
        ct = ivs[s] + enc.update(body) + enc.finalize()
        recs.append(h(hdr(23, len(ct)) + ct))
    out.append(['tls12-aes128cbc-sha', h(key16), h(ivs[0] + ivs[1]), h(mackey), '23', h(pt)] + recs)
    # TLS 1.0: one CBC chain over both records, starting at the key block's IV.
    iv = bytes(range(50, 66))
    enc = Cipher(algorithms.AES(key16), modes.CBC(iv)).encryptor()
    recs = []
    for s in (0, 1):
        body = cbc_body(mackey, 23, pt, s, b'\x03\x01', hashlib.sha1)
        ct = enc.update(body)
        recs.append(h(hdr(23, len(ct), b'\x03\x01') + ct))
    out.append(['tls10-aes128cbc-sha', h(key16), h(iv), h(mackey), '23', h(pt)] + recs)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'record_kat.txt')
    with open(path, 'w') as f:
        for row in out:
            f.write(' '.join(row) + '\n')

if __name__ == '__main__':
    main()
