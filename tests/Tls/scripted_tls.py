"""A scripted TLS server in plain Python, for tests that need a server to do what no
ordinary server does: split its hello into 1-byte records, send a 20 KB hello, put
HelloRequests and odd alerts between its messages, answer with a cookie-only
HelloRetryRequest, and so on. It speaks just one suite per version, enough to finish a
handshake with the client:

  TLS 1.3  TLS_AES_128_GCM_SHA256, x25519 (or ffdhe2048 after a HelloRetryRequest),
           rsa_pss_rsae_sha256 CertificateVerify; the resumption of one saved session
           (PSK_*) with psk_dhe_ke or psk_ke (RFC 8446)
  TLS 1.2  ECDHE_RSA_AES_128_GCM_SHA256 over x25519, rsa_pkcs1_sha256 (RFC 5246, 8422)

The primitives are written out here from their standards (RFC 7748, FIPS 197,
SP 800-38D, RFC 8017, RFC 5869), so the tests need nothing but Python and the `openssl`
command, which makes the RSA key, the certificate and prints the ffdhe2048 prime.
"""
import base64
import hashlib
import hmac
import os
import re
import struct
import subprocess

# --- X25519 (RFC 7748 section 5) -------------------------------------------------------

_P25519 = 2 ** 255 - 19


def x25519(k, u):
    k = bytearray(k)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    k = int.from_bytes(k, "little")
    u = int.from_bytes(u, "little") & ((1 << 255) - 1)
    x1, x2, z2, x3, z3, swap = u, 1, 0, u, 1, 0
    for t in reversed(range(255)):
        bit = (k >> t) & 1
        swap ^= bit
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = bit
        a, b = (x2 + z2) % _P25519, (x2 - z2) % _P25519
        aa, bb = a * a % _P25519, b * b % _P25519
        e = (aa - bb) % _P25519
        c, d = (x3 + z3) % _P25519, (x3 - z3) % _P25519
        da, cb = d * a % _P25519, c * b % _P25519
        x3 = (da + cb) ** 2 % _P25519
        z3 = x1 * (da - cb) ** 2 % _P25519
        x2 = aa * bb % _P25519
        z2 = e * (aa + 121665 * e) % _P25519
    if swap:
        x2, z2 = x3, z3
    return (x2 * pow(z2, _P25519 - 2, _P25519) % _P25519).to_bytes(32, "little")


def x25519_keypair():
    private = os.urandom(32)
    return private, x25519(private, (9).to_bytes(32, "little"))


# --- AES-128 (FIPS 197) and GCM (SP 800-38D) --------------------------------------------

def _make_sbox():
    sbox = [0] * 256
    p = q = 1
    while True:
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        r = q ^ ((q << 1 | q >> 7) & 0xFF) ^ ((q << 2 | q >> 6) & 0xFF) ^ ((q << 3 | q >> 5) & 0xFF) \
            ^ ((q << 4 | q >> 4) & 0xFF)
        sbox[p] = r ^ 0x63
        if p == 1:
            break
    sbox[0] = 0x63
    return sbox


_SBOX = _make_sbox()


def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


class AES128:
    def __init__(self, key):
        w = [list(key[i:i + 4]) for i in range(0, 16, 4)]
        rcon = 1
        for i in range(4, 44):
            t = list(w[i - 1])
            if i % 4 == 0:
                t = [_SBOX[b] for b in t[1:] + t[:1]]
                t[0] ^= rcon
                rcon = _xtime(rcon)
            w.append([a ^ b for a, b in zip(w[i - 4], t)])
        self.rounds = [sum(w[r * 4:r * 4 + 4], []) for r in range(11)]

    def encrypt_block(self, block):
        s = [a ^ b for a, b in zip(block, self.rounds[0])]
        for r in range(1, 11):
            s = [_SBOX[b] for b in s]
            s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]  # ShiftRows (column-major state)
            if r != 10:
                m = []
                for c in range(4):
                    a = s[4 * c:4 * c + 4]
                    t = a[0] ^ a[1] ^ a[2] ^ a[3]
                    m += [a[i] ^ t ^ _xtime(a[i] ^ a[(i + 1) % 4]) for i in range(4)]
                s = m
            s = [a ^ b for a, b in zip(s, self.rounds[r])]
        return bytes(s)


def _gf_mult(x, y):
    r = 0xE1 << 120
    z = 0
    for i in range(127, -1, -1):
        if (y >> i) & 1:
            z ^= x
        x = (x >> 1) ^ r if x & 1 else x >> 1
    return z


class AESGCM:
    def __init__(self, key):
        self.aes = AES128(key)
        self.h = int.from_bytes(self.aes.encrypt_block(bytes(16)), "big")

    def _ghash(self, aad, data):
        y = 0
        for part in (aad, data):
            for i in range(0, len(part), 16):
                block = part[i:i + 16].ljust(16, b"\0")
                y = _gf_mult(y ^ int.from_bytes(block, "big"), self.h)
        y = _gf_mult(y ^ ((len(aad) * 8) << 64 | len(data) * 8), self.h)
        return y

    def _ctr(self, nonce, data):
        out = bytearray()
        for i in range(0, len(data), 16):
            stream = self.aes.encrypt_block(nonce + struct.pack(">I", i // 16 + 2))
            out += bytes(a ^ b for a, b in zip(data[i:i + 16], stream))
        return bytes(out)

    def _tag(self, nonce, aad, data):
        s = self._ghash(aad, data)
        return (s ^ int.from_bytes(self.aes.encrypt_block(nonce + b"\0\0\0\1"), "big")).to_bytes(16, "big")

    def encrypt(self, nonce, data, aad):
        c = self._ctr(nonce, data)
        return c + self._tag(nonce, aad, c)

    def decrypt(self, nonce, data, aad):
        c, tag = data[:-16], data[-16:]
        if not hmac.compare_digest(self._tag(nonce, aad, c), tag):
            raise ValueError("bad record tag")
        return self._ctr(nonce, c)


# --- HKDF (RFC 5869), the TLS 1.3 labels (RFC 8446 7.1) and the TLS 1.2 PRF ------------

def hkdf_extract(salt, ikm):
    return hmac.new(salt, ikm, hashlib.sha256).digest()


def hkdf_expand_label(secret, label, context, length):
    info = struct.pack(">H", length) + bytes([6 + len(label)]) + b"tls13 " + label + bytes([len(context)]) + context
    out, t, i = b"", b"", 1
    while len(out) < length:
        t = hmac.new(secret, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:length]


def derive_secret(secret, label, transcript):
    return hkdf_expand_label(secret, label, hashlib.sha256(transcript).digest(), 32)


def prf12(secret, label, seed, length):
    seed = label + seed
    out, a = b"", seed
    while len(out) < length:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + seed, hashlib.sha256).digest()
    return out[:length]


# --- RSA signatures (RFC 8017) -------------------------------------------------------

class RSAKey:
    def __init__(self, n, d):
        self.n, self.d = n, d
        self.size = (n.bit_length() + 7) // 8

    def _sign_em(self, em):
        return pow(int.from_bytes(em, "big"), self.d, self.n).to_bytes(self.size, "big")

    def sign_pkcs1_sha256(self, data):
        info = bytes.fromhex("3031300d060960864801650304020105000420") + hashlib.sha256(data).digest()
        return self._sign_em(b"\0\1" + b"\xff" * (self.size - len(info) - 3) + b"\0" + info)

    def sign_pss_sha256(self, data):
        em_bits = self.n.bit_length() - 1
        em_len = (em_bits + 7) // 8
        salt = os.urandom(32)
        h = hashlib.sha256(b"\0" * 8 + hashlib.sha256(data).digest() + salt).digest()
        db = b"\0" * (em_len - 32 - 32 - 2) + b"\1" + salt
        mask, counter = b"", 0
        while len(mask) < len(db):
            mask += hashlib.sha256(h + struct.pack(">I", counter)).digest()
            counter += 1
        masked = bytearray(a ^ b for a, b in zip(db, mask))
        masked[0] &= 0xFF >> (8 * em_len - em_bits)
        return self._sign_em(bytes(masked) + h + b"\xbc")


def _openssl(args, cwd, text=False):
    return subprocess.run(["openssl"] + args, cwd=cwd, check=True, capture_output=True, text=text).stdout


def _hex_field(text, name):
    m = re.search(name + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
    return int(re.sub(r"[^0-9a-f]", "", m.group(1)), 16)


def load_identity(d):
    """An RSA-2048 key and a self-signed certificate for "localhost" (made once in d)."""
    os.makedirs(d, exist_ok=True)
    if not os.path.exists(os.path.join(d, "scripted.der")):
        _openssl(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "scripted.key"], d)
        _openssl(["req", "-x509", "-new", "-key", "scripted.key", "-subj", "/CN=localhost", "-days", "3650",
                  "-outform", "DER", "-out", "scripted.tmp"], d)
        os.replace(os.path.join(d, "scripted.tmp"), os.path.join(d, "scripted.der"))
    text = _openssl(["rsa", "-in", "scripted.key", "-text", "-noout"], d, text=True)
    key = RSAKey(_hex_field(text, "modulus"), _hex_field(text, "privateExponent"))
    return key, open(os.path.join(d, "scripted.der"), "rb").read()


def ffdhe2048_prime(d):
    """The RFC 7919 ffdhe2048 prime, from the DHParameter structure the openssl command writes."""
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "ffdhe2048.pem")
    if not os.path.exists(path):
        pem = _openssl(["genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048"], d)
        with open(path, "wb") as f:
            f.write(pem)
    text = open(path).read()
    der = base64.b64decode("".join(line for line in text.splitlines() if not line.startswith("-----")))
    # SEQUENCE { INTEGER p, INTEGER g }: the first INTEGER has a two-byte long length.
    at = der.index(b"\x02\x82")
    n = int.from_bytes(der[at + 2:at + 4], "big")
    return int.from_bytes(der[at + 4:at + 4 + n], "big")


# --- messages -------------------------------------------------------------------------

HRR_RANDOM = bytes.fromhex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C")


def u16(n):
    return struct.pack(">H", n)


def u24(n):
    return struct.pack(">I", n)[1:]


def handshake(kind, body):
    return bytes([kind]) + u24(len(body)) + body


def extension(kind, data):
    return u16(kind) + u16(len(data)) + data


def parse_extensions(data):
    out = {}
    while len(data) >= 4:
        kind, n = struct.unpack(">HH", data[:4])
        out[kind] = data[4:4 + n]
        data = data[4 + n:]
    return out


class ClientHello:
    def __init__(self, body):
        self.body = body
        self.random = body[2:34]
        p = 34
        self.session_id = body[p + 1:p + 1 + body[p]]
        p += 1 + body[p]
        n = struct.unpack(">H", body[p:p + 2])[0]
        self.suites = [struct.unpack(">H", body[p + 2 + i:p + 4 + i])[0] for i in range(0, n, 2)]
        p += 2 + n
        p += 1 + body[p]
        self.extensions = parse_extensions(body[p + 2:]) if p < len(body) else {}

    def ordered_extensions(self):
        """(type, data) of every extension, in the order sent."""
        p = 34
        p += 1 + self.body[p]
        p += 2 + struct.unpack(">H", self.body[p:p + 2])[0]
        p += 1 + self.body[p]
        out, data = [], self.body[p + 2:] if p < len(self.body) else b""
        while len(data) >= 4:
            kind, n = struct.unpack(">HH", data[:4])
            out.append((kind, data[4:4 + n]))
            data = data[4 + n:]
        return out

    def prefix(self):
        """Version, random, session id, suites and compression methods, as sent."""
        p = 34
        p += 1 + self.body[p]
        p += 2 + struct.unpack(">H", self.body[p:p + 2])[0]
        p += 1 + self.body[p]
        return self.body[:p]

    def host_names(self):
        """The host_name entries of server_name (RFC 6066 3)."""
        data, names = self.extensions.get(0, b"")[2:], []
        while len(data) >= 3:
            n = struct.unpack(">H", data[1:3])[0]
            if data[0] == 0:
                names.append(data[3:3 + n].decode("ascii", "replace"))
            data = data[3 + n:]
        return names

    def key_shares(self):
        data = self.extensions.get(51, b"")[2:]
        shares = {}
        while len(data) >= 4:
            group, n = struct.unpack(">HH", data[:4])
            shares[group] = data[4:4 + n]
            data = data[4 + n:]
        return shares


# RFC 8446 4.1.2: what the ClientHello after a HelloRetryRequest may change: key_share,
# cookie, early_data, pre_shared_key and padding.
RETRY_MAY_CHANGE = (51, 44, 42, 41, 21)


def retry_hello_differences(first, second):
    """What the second ClientHello changed that RFC 8446 4.1.2 does not allow ("" if nothing)."""
    problems = []
    if second.prefix() != first.prefix():
        for name, a, b in (("random", first.random, second.random), ("session id", first.session_id, second.session_id),
                           ("suites", first.suites, second.suites)):
            if a != b:
                problems.append("%s %r -> %r" % (name, a if name == "suites" else len(a), b if name == "suites" else len(b)))
        if not problems:
            problems.append("version or compression")
    kept = [e for e in first.ordered_extensions() if e[0] not in RETRY_MAY_CHANGE]
    again = [e for e in second.ordered_extensions() if e[0] not in RETRY_MAY_CHANGE]
    if kept != again:
        a, b = dict(kept), dict(again)
        changed = sorted(set(a) ^ set(b) | {k for k in a if k in b and a[k] != b[k]})
        problems.append("extensions %s" % changed if changed else "extension order")
    return "; ".join(problems)


# --- the connection -----------------------------------------------------------------

class Alert(Exception):
    """The client sent an alert."""


class Conn:
    """One accepted connection: reads the client's records, writes the server's ones
    (split as the script says), and keeps the transcript and the keys."""

    def __init__(self, sock, identity):
        self.sock = sock
        self.key, self.cert = identity
        self.transcript = b""
        self.write_key = self.read_key = None  # (AESGCM, iv, is_tls13)
        self.write_seq = self.read_seq = 0
        self.pending = b""  # handshake bytes read but not yet taken
        self.largest_inner = 0  # the longest TLS 1.3 TLSInnerPlaintext read (RFC 8449 4)

    # raw records
    def send_raw(self, data):
        self.sock.sendall(data)

    def record(self, kind, payload, version=b"\x03\x03", padding=0):
        """One record, protected with the write keys when there are any; `padding` zero
        bytes after a TLS 1.3 record's content type."""
        if self.write_key is not None:
            aead, iv, tls13 = self.write_key
            seq = struct.pack(">Q", self.write_seq)
            self.write_seq += 1
            if tls13:
                inner = payload + bytes([kind]) + b"\0" * padding
                nonce = iv[:4] + bytes(a ^ b for a, b in zip(iv[4:], seq))
                header = b"\x17\x03\x03" + u16(len(inner) + 16)
                return header + aead.encrypt(nonce, inner, header)
            nonce = iv + seq
            aad = seq + bytes([kind]) + version + u16(len(payload))
            body = seq + aead.encrypt(nonce, payload, aad)
            return bytes([kind]) + version + u16(len(body)) + body
        return bytes([kind]) + version + u16(len(payload)) + payload

    def send_handshake(self, messages, split=16384):
        """Handshake bytes as records of at most `split` bytes."""
        out = b""
        for p in range(0, len(messages), split):
            out += self.record(22, messages[p:p + split])
        self.send_raw(out)

    def read_exact(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                raise ConnectionError("the client closed the connection")
            out += part
        return out

    def read_record(self):
        """(content type, plaintext) of the next record; change_cipher_spec is skipped."""
        while True:
            header = self.read_exact(5)
            body = self.read_exact(struct.unpack(">H", header[3:5])[0])
            kind = header[0]
            if kind == 20:
                continue
            if self.read_key is not None:
                aead, iv, tls13 = self.read_key
                seq = struct.pack(">Q", self.read_seq)
                self.read_seq += 1
                if tls13:
                    nonce = iv[:4] + bytes(a ^ b for a, b in zip(iv[4:], seq))
                    inner = aead.decrypt(nonce, body, header)
                    self.largest_inner = max(self.largest_inner, len(inner))
                    inner = inner.rstrip(b"\0")
                    kind, body = inner[-1], inner[:-1]
                else:
                    nonce = iv + body[:8]
                    aad = seq + bytes([kind]) + header[1:3] + u16(len(body) - 24)
                    body = aead.decrypt(nonce, body[8:], aad)
            if kind == 21:
                raise Alert("alert %d/%d" % (body[0], body[1]))
            return kind, body

    def read_handshake(self):
        """(type, whole message) of the next handshake message."""
        while len(self.pending) < 4 or len(self.pending) < 4 + int.from_bytes(self.pending[1:4], "big"):
            kind, body = self.read_record()
            if kind != 22:
                raise ConnectionError("expected a handshake record, got type %d" % kind)
            self.pending += body
        n = 4 + int.from_bytes(self.pending[1:4], "big")
        message, self.pending = self.pending[:n], self.pending[n:]
        return message[0], message

    def read_client_hello(self):
        kind, message = self.read_handshake()
        if kind != 1:
            raise ConnectionError("expected a ClientHello")
        return ClientHello(message[4:]), message

    def wait_for_close(self):
        """Reads until the client closes; returns the alerts it sent."""
        alerts = []
        try:
            while True:
                try:
                    self.read_record()
                except Alert as e:
                    alerts.append(str(e))
                    if str(e).endswith("/0"):
                        break
        except (ConnectionError, OSError, ValueError):
            pass
        return alerts


# --- TLS 1.3 ----------------------------------------------------------------------------

class Handshake:
    """The server's side of one handshake, one step per method, so that a case can put its
    own records between them. SUITE: the one suite it speaks."""

    SUITE = 0

    def read_hello(self):
        self.hello, self.hello_message = self.c.read_client_hello()
        if self.SUITE not in self.hello.suites:
            raise ConnectionError("suite %04x not offered" % self.SUITE)
        self.c.transcript += self.hello_message
        return self.hello


# The saved session that the resumption cases resume (tests/Tls/ScHostileServerTest.cpp
# hands the client the same values): its resumption secret and the one ticket that names
# it, with the ticket's nonce and age_add.
PSK_RESUMPTION_SECRET = bytes(range(32))
PSK_TICKET = b"lorimand scripted ticket"
PSK_NONCE = b"\x00\x01"
PSK_AGE_ADD = 0x01020304


class Tls13(Handshake):
    SUITE = 0x1301  # TLS_AES_128_GCM_SHA256

    def __init__(self, conn, d):
        self.c = conn
        self.d = d

    def hello_retry(self, group=None, cookie=None):
        """The HelloRetryRequest message (the transcript takes it in, RFC 8446 4.4.1)."""
        ext = extension(43, b"\x03\x04")
        if group is not None:
            ext += extension(51, u16(group))
        if cookie is not None:
            ext += extension(44, u16(len(cookie)) + cookie)
        body = b"\x03\x03" + HRR_RANDOM + bytes([len(self.hello.session_id)]) + self.hello.session_id + \
            b"\x13\x01\x00" + u16(len(ext)) + ext
        message = handshake(2, body)
        self.c.transcript = handshake(254, hashlib.sha256(self.c.transcript).digest()) + message
        return message

    def offered_psk(self):
        """The early secret of the ClientHello's PSK and the ticket age it names, in ms. The
        pre_shared_key must come last, offer PSK_TICKET alone and carry its binder
        (RFC 8446 4.2.11, 4.2.11.2); anything else raises."""
        if list(self.hello.extensions)[-1:] != [41]:
            raise ConnectionError("no pre_shared_key at the end of the ClientHello")
        data = self.hello.extensions[41]
        identities = data[2:2 + struct.unpack(">H", data[:2])[0]]
        binders = data[2 + len(identities):]
        n = struct.unpack(">H", identities[:2])[0]
        if identities[2:2 + n] != PSK_TICKET or len(identities) != 2 + n + 4:
            raise ConnectionError("not the one ticket of the saved session")
        age = (struct.unpack(">I", identities[2 + n:])[0] - PSK_AGE_ADD) % 2 ** 32
        psk = hkdf_expand_label(PSK_RESUMPTION_SECRET, b"resumption", PSK_NONCE, 32)
        early = hkdf_extract(b"\0" * 32, psk)
        finished = hkdf_expand_label(derive_secret(early, b"res binder", b""), b"finished", b"", 32)
        truncated = self.hello_message[:-35]  # up to the binders list of one SHA-256 binder
        binder = hmac.new(finished, hashlib.sha256(truncated).digest(), hashlib.sha256).digest()
        if binders != u16(33) + b"\x20" + binder:
            self.c.send_raw(self.c.record(21, b"\x02\x33"))  # decrypt_error
            raise ConnectionError("the binder does not check")
        return early, age

    def server_hello(self, group=29, padding=0, early=None, dhe=True, selected=None):
        """The ServerHello message; `padding` adds an extension the client never offered.
        `early`: the early secret of a PSK the server resumes with, answered with a
        pre_shared_key selecting `selected` and, unless `dhe` is False (psk_ke), a key share."""
        if dhe:
            shares = self.hello.key_shares()
            if group not in shares:
                raise ConnectionError("no key share for group %d" % group)
            if group == 29:
                private, public = x25519_keypair()
                shared = x25519(private, shares[29])
            else:
                p = ffdhe2048_prime(self.d)
                x = int.from_bytes(os.urandom(64), "big")
                public = pow(2, x, p).to_bytes(256, "big")
                shared = pow(int.from_bytes(shares[group], "big"), x, p).to_bytes(256, "big")
            ext = extension(43, b"\x03\x04") + extension(51, u16(group) + u16(len(public)) + public)
        else:
            if b"\x00" not in self.hello.extensions.get(45, b"")[1:]:
                raise ConnectionError("psk_ke was not offered")
            shared = b"\0" * 32
            ext = extension(43, b"\x03\x04")
        if selected is not None:
            ext += extension(41, u16(selected))
        if padding:
            ext += extension(0x7777, os.urandom(padding))
        body = b"\x03\x03" + os.urandom(32) + bytes([len(self.hello.session_id)]) + self.hello.session_id + \
            b"\x13\x01\x00" + u16(len(ext)) + ext
        message = handshake(2, body)
        self.c.transcript += message
        if early is None:
            early = hkdf_extract(b"\0" * 32, b"\0" * 32)
        self.handshake_secret = hkdf_extract(derive_secret(early, b"derived", b""), shared)
        self.client_hs = derive_secret(self.handshake_secret, b"c hs traffic", self.c.transcript)
        self.server_hs = derive_secret(self.handshake_secret, b"s hs traffic", self.c.transcript)
        return message

    def keys(self, secret):
        return (AESGCM(hkdf_expand_label(secret, b"key", b"", 16)), hkdf_expand_label(secret, b"iv", b"", 12), True)

    def start_handshake_keys(self):
        self.c.write_key, self.c.write_seq = self.keys(self.server_hs), 0
        self.c.read_key, self.c.read_seq = self.keys(self.client_hs), 0

    def flight(self, certificate=True, request=None, extensions=b""):
        """EncryptedExtensions (with `extensions`), Certificate, CertificateVerify and
        Finished; a resumed handshake (`certificate` False) has no Certificate and
        CertificateVerify. `request` (context, schemes) adds a CertificateRequest after the
        EncryptedExtensions."""
        out = b""

        def add(message):
            nonlocal out
            out += message
            self.c.transcript += message

        add(handshake(8, u16(len(extensions)) + extensions))
        if request is not None:
            context, schemes = request
            ext = extension(13, u16(2 * len(schemes)) + b"".join(u16(x) for x in schemes))
            add(handshake(13, bytes([len(context)]) + context + u16(len(ext)) + ext))
        if certificate:
            entry = u24(len(self.c.cert)) + self.c.cert + u16(0)
            add(handshake(11, b"\0" + u24(len(entry)) + entry))
            content = b" " * 64 + b"TLS 1.3, server CertificateVerify\0" + hashlib.sha256(self.c.transcript).digest()
            signature = self.c.key.sign_pss_sha256(content)
            add(handshake(15, b"\x08\x04" + u16(len(signature)) + signature))
        finished_key = hkdf_expand_label(self.server_hs, b"finished", b"", 32)
        add(handshake(20, hmac.new(finished_key, hashlib.sha256(self.c.transcript).digest(), hashlib.sha256).digest()))
        master = hkdf_extract(derive_secret(self.handshake_secret, b"derived", b""), b"\0" * 32)
        self.client_app = derive_secret(master, b"c ap traffic", self.c.transcript)
        self.server_app = derive_secret(master, b"s ap traffic", self.c.transcript)
        return out

    def read_finished(self):
        kind, message = self.c.read_handshake()
        if kind != 20:
            raise ConnectionError("expected the client's Finished")
        self.c.transcript += message
        self.c.write_key, self.c.write_seq = self.keys(self.server_app), 0
        self.c.read_key, self.c.read_seq = self.keys(self.client_app), 0

    def read_client_certificate(self):
        """The client's answer to a CertificateRequest of the handshake: its Certificate
        (with the empty context) and, when that holds certificates, its CertificateVerify.
        Returns the number of certificates; read_finished follows."""
        kind, message = self.c.read_handshake()
        if kind != 11 or message[4] != 0:
            raise ConnectionError("expected the client's Certificate, got type %d" % kind)
        self.c.transcript += message
        rest = message[5:]
        entries, count = rest[3:3 + int.from_bytes(rest[:3], "big")], 0
        while entries:
            n = int.from_bytes(entries[:3], "big")
            entries = entries[3 + n:]
            entries = entries[2 + struct.unpack(">H", entries[:2])[0]:]
            count += 1
        if count:
            kind, message = self.c.read_handshake()
            if kind != 15:
                raise ConnectionError("expected the client's CertificateVerify, got type %d" % kind)
            self.c.transcript += message
        return count

    def post_handshake_auth(self, schemes=(0x0804, 0x0403, 0x0807)):
        """One post-handshake authentication (RFC 8446 4.6.2), after read_finished: a
        CertificateRequest with a fresh context and signature_algorithms, then the client's
        Certificate (which must echo the context), CertificateVerify when it sent a
        certificate, and Finished keyed with its application traffic secret over the
        handshake's transcript and these messages (4.4). Returns the number of certificates;
        raises what is wrong."""
        context = os.urandom(16)
        ext = extension(13, u16(2 * len(schemes)) + b"".join(u16(x) for x in schemes))
        request = handshake(13, bytes([len(context)]) + context + u16(len(ext)) + ext)
        self.c.send_raw(self.c.record(22, request))
        transcript = self.c.transcript + request
        kind, message = self.c.read_handshake()
        if kind != 11:
            raise ConnectionError("expected the client's Certificate, got type %d" % kind)
        transcript += message
        body = message[4:]
        if body[1:1 + body[0]] != context:
            raise ConnectionError("the Certificate does not carry the request's context")
        rest = body[1 + body[0]:]
        entries, count = rest[3:3 + int.from_bytes(rest[:3], "big")], 0
        while entries:
            n = int.from_bytes(entries[:3], "big")
            entries = entries[3 + n:]
            entries = entries[2 + struct.unpack(">H", entries[:2])[0]:]
            count += 1
        if count:
            kind, message = self.c.read_handshake()
            if kind != 15:
                raise ConnectionError("expected the client's CertificateVerify, got type %d" % kind)
            transcript += message
        kind, message = self.c.read_handshake()
        if kind != 20:
            raise ConnectionError("expected the client's Finished, got type %d" % kind)
        key = hkdf_expand_label(self.client_app, b"finished", b"", 32)
        expected = hmac.new(key, hashlib.sha256(transcript).digest(), hashlib.sha256).digest()
        if message[4:] != expected:
            hs = hkdf_expand_label(self.client_hs, b"finished", b"", 32)
            which = "the handshake secret" if message[4:] == hmac.new(
                hs, hashlib.sha256(transcript).digest(), hashlib.sha256).digest() else "an unknown key"
            raise ConnectionError("the post-handshake Finished is keyed with " + which)
        return count

    def ticket(self):
        return handshake(4, struct.pack(">II", 600, 1) + b"\x01\x00" + u16(16) + os.urandom(16) + u16(0))


# --- TLS 1.2 ----------------------------------------------------------------------------

class Tls12(Handshake):
    SUITE = 0xC02F  # ECDHE_RSA_AES_128_GCM_SHA256

    def __init__(self, conn):
        self.c = conn

    def server_messages(self, extensions=b""):
        """ServerHello (with `extensions`), Certificate, ServerKeyExchange and
        ServerHelloDone, one by one."""
        self.server_random = os.urandom(32)
        ext = extensions
        if 0xFF01 in self.hello.extensions or 0x00FF in self.hello.suites:
            ext += extension(0xFF01, b"\0")
        body = b"\x03\x03" + self.server_random + b"\x20" + os.urandom(32) + b"\xc0\x2f\x00" + u16(len(ext)) + ext
        self.private, public = x25519_keypair()
        params = b"\x03\x00\x1d" + bytes([len(public)]) + public
        signature = self.c.key.sign_pkcs1_sha256(self.hello.random + self.server_random + params)
        chain = u24(len(self.c.cert)) + self.c.cert
        messages = [handshake(2, body), handshake(11, u24(len(chain)) + chain),
                    handshake(12, params + b"\x04\x01" + u16(len(signature)) + signature), handshake(14, b"")]
        for m in messages:
            self.c.transcript += m
        return messages

    def read_client_flight(self):
        kind, message = self.c.read_handshake()
        if kind != 16:
            raise ConnectionError("expected ClientKeyExchange")
        self.c.transcript += message
        shared = x25519(self.private, message[5:5 + message[4]])
        seed = self.hello.random + self.server_random
        self.master = prf12(shared, b"master secret", seed, 48)
        block = prf12(self.master, b"key expansion", self.server_random + self.hello.random, 40)
        self.c.read_key, self.c.read_seq = (AESGCM(block[0:16]), block[32:36], False), 0
        self.c.write_key, self.c.write_seq = (AESGCM(block[16:32]), block[36:40], False), 0
        kind, message = self.c.read_handshake()
        if kind != 20:
            raise ConnectionError("expected the client's Finished")
        self.c.transcript += message

    def finished(self):
        """The change_cipher_spec record (sent now) and the Finished message."""
        self.c.send_raw(b"\x14\x03\x03\x00\x01\x01")
        data = prf12(self.master, b"server finished", hashlib.sha256(self.c.transcript).digest(), 12)
        return handshake(20, data)

    def offered_ticket(self):
        """The ticket of the ClientHello's session_ticket extension (RFC 5077 3.2), or None."""
        return self.hello.extensions.get(35)

    def resume(self, master, new_ticket=None):
        """The abbreviated handshake of RFC 5077 3.1 for a session with master secret
        `master`: ServerHello echoing the client's session id with an empty session_ticket
        extension, a NewSessionTicket when `new_ticket` is given (the renewal of 3.3),
        change_cipher_spec and Finished; then the client's change_cipher_spec and Finished."""
        self.master = master
        self.server_random = os.urandom(32)
        ext = extension(35, b"")
        if 0xFF01 in self.hello.extensions or 0x00FF in self.hello.suites:
            ext += extension(0xFF01, b"\0")
        sid = self.hello.session_id
        body = b"\x03\x03" + self.server_random + bytes([len(sid)]) + sid + b"\xc0\x2f\x00" + u16(len(ext)) + ext
        messages = handshake(2, body)
        if new_ticket is not None:
            messages += handshake(4, struct.pack(">I", 600) + u16(len(new_ticket)) + new_ticket)
        self.c.transcript += messages
        self.c.send_handshake(messages)
        block = prf12(master, b"key expansion", self.server_random + self.hello.random, 40)
        self.c.send_raw(b"\x14\x03\x03\x00\x01\x01")
        self.c.write_key, self.c.write_seq = (AESGCM(block[16:32]), block[36:40], False), 0
        finished = handshake(20, prf12(master, b"server finished", hashlib.sha256(self.c.transcript).digest(), 12))
        self.c.transcript += finished
        self.c.send_handshake(finished)
        self.c.read_key, self.c.read_seq = (AESGCM(block[0:16]), block[32:36], False), 0
        kind, message = self.c.read_handshake()
        expected = prf12(master, b"client finished", hashlib.sha256(self.c.transcript).digest(), 12)
        if kind != 20 or message[4:] != expected:
            raise ConnectionError("the client's Finished does not check")
