#!/usr/bin/env python3
"""Writes openssl_tls13_flights.txt: two TLS 1.3 handshakes with `openssl s_server` on
127.0.0.1 (TLS_AES_128_GCM_SHA256, x25519, an RSA certificate), recorded for the key
schedule tests, with the secrets openssl's key log reports.

"direct": one ClientHello with an x25519 share. "retry": a first ClientHello without any
share (the server answers with a HelloRetryRequest for x25519), then a second one with the
share. Each ClientHello comes from a fixed x25519 private key and fixed randoms; the
server's records are recorded as they arrive until the server goes quiet.
Lines: name value (hex), or "secret <case> <LABEL> <hex>" from the key log.
"""
import base64
import os
import socket
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "openssl_tls13_flights.txt")


def run(*args, data=None):
    return subprocess.run(list(args), check=True, capture_output=True, input=data).stdout


def x25519_public(private, tmp):
    der = bytes.fromhex("302e020100300506032b656e04220420") + private
    path = os.path.join(tmp, "x.pem")
    with open(path, "wb") as f:
        f.write(b"-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(der) + b"\n-----END PRIVATE KEY-----\n")
    return run("openssl", "pkey", "-in", path, "-pubout", "-outform", "DER")[-32:]


def ext(t, d):
    return struct.pack(">HH", t, len(d)) + d


def client_hello(random, session_id, share, cookie=b""):
    exts = ext(0, b"\x00\x0c\x00\x00\x09localhost")
    exts += ext(10, b"\x00\x04\x00\x1d\x00\x17")
    exts += ext(13, b"\x00\x04\x08\x04\x04\x03")
    exts += ext(43, b"\x02\x03\x04")
    exts += ext(45, b"\x01\x01")
    ks = b"" if share is None else struct.pack(">HH", 0x1D, 32) + share
    exts += ext(51, struct.pack(">H", len(ks)) + ks)
    if cookie:
        exts += ext(44, cookie)
    body = b"\x03\x03" + random + bytes([len(session_id)]) + session_id
    body += b"\x00\x02\x13\x01" + b"\x01\x00" + struct.pack(">H", len(exts)) + exts
    return b"\x01" + struct.pack(">I", len(body))[1:] + body


def record(msg):
    return b"\x16\x03\x01" + struct.pack(">H", len(msg)) + msg


def read_until_quiet(sock, quiet=1.0):
    data = b""
    sock.settimeout(quiet)
    while True:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return data
        if not chunk:
            return data
        data += chunk


def records(data):
    out, pos = [], 0
    while pos + 5 <= len(data):
        n = struct.unpack(">H", data[pos + 3:pos + 5])[0]
        out.append(data[pos:pos + 5 + n])
        pos += 5 + n
    return out


def hrr_cookie(server_bytes):
    # The cookie extension of the HelloRetryRequest, if the server sent one.
    rec = records(server_bytes)[0]
    msg = rec[5:]
    body = msg[4:]
    pos = 2 + 32
    pos += 1 + body[pos]
    pos += 3
    total = struct.unpack(">H", body[pos:pos + 2])[0]
    pos += 2
    end = pos + total
    while pos < end:
        t, n = struct.unpack(">HH", body[pos:pos + 4])
        if t == 44:
            return body[pos + 4:pos + 4 + n]
        pos += 4 + n
    return b""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def handshake(tmp, name, retry, lines):
    port = free_port()
    keylog = os.path.join(tmp, name + ".keys")
    server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert",
                               os.path.join(tmp, "c.pem"), "-key", os.path.join(tmp, "k.pem"), "-tls1_3",
                               "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519",
                               "-keylogfile", keylog, "-naccept", "1", "-quiet"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(50):
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=2)
                break
            except OSError:
                time.sleep(0.1)
        else:
            raise RuntimeError("s_server did not start")
        private = bytes((0x40 + 3 * i) & 0xFF for i in range(32))
        share = x25519_public(private, tmp)
        random = bytes((0x10 + i) & 0xFF for i in range(32))
        session_id = bytes((0xA0 + i) & 0xFF for i in range(32))
        lines.append("%s_client_private %s" % (name, private.hex()))
        if retry:
            ch1 = client_hello(random, session_id, None)
            sock.sendall(record(ch1))
            first = read_until_quiet(sock)
            lines.append("%s_client_hello1 %s" % (name, ch1.hex()))
            lines.append("%s_server_records1 %s" % (name, first.hex()))
            ch2 = client_hello(random, session_id, share, hrr_cookie(first))
            sock.sendall(b"\x14\x03\x03\x00\x01\x01" + record(ch2))
            flight = read_until_quiet(sock)
            lines.append("%s_client_hello2 %s" % (name, ch2.hex()))
        else:
            ch = client_hello(random, session_id, share)
            sock.sendall(record(ch))
            flight = read_until_quiet(sock)
            lines.append("%s_client_hello1 %s" % (name, ch.hex()))
        lines.append("%s_server_records %s" % (name, flight.hex()))
        sock.close()
    finally:
        server.kill()
        server.wait()
    for line in open(keylog):
        f = line.split()
        if len(f) == 3:
            lines.append("secret %s %s %s" % (name, f[0], f[2]))


def main():
    tmp = tempfile.mkdtemp()
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(tmp, "k.pem"),
        "-out", os.path.join(tmp, "c.pem"), "-subj", "/CN=localhost", "-days", "3650")
    lines = []
    handshake(tmp, "direct", False, lines)
    handshake(tmp, "retry", True, lines)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
