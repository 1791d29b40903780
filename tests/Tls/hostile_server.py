#!/usr/bin/env python3
"""Hostile TLS servers for the client's limit tests, on 127.0.0.1 only.

Each server answers one connection and then stops itself (or after IDLE_LIMIT
seconds without one). The crafted servers speak just enough TLS 1.2 to reach the
Certificate message: they read the ClientHello, answer with a ServerHello without
extensions and then send what the case says; `openssl-chain5000` is an ordinary
`openssl s_server` with a chain of 5 000 certificates. The scripted servers
(SCRIPTED, scripted_tls.py) finish real TLS 1.2 and 1.3 handshakes while they
split, pad or interleave their messages as the case says.

  hostile_server.py one CASE [--dir D]     prints "PORT n", serves one connection
        (and prints a "FAULT ..." line for each of its checks that failed)
  hostile_server.py run [--dir D] -- COMMAND ARGS...
        starts one server per case, runs COMMAND with LORIMAND_TLS_HOSTILE naming
        a JSON file {case: port}, then stops what is left; exits with COMMAND's code,
        or 1 when a check of a scripted server failed
  hostile_server.py cases                  lists the cases

Certificates are made cheaply: one Ed25519 key and one small self-signed
certificate from `openssl`, kept in --dir; every other certificate is a copy of
its DER with another serial number and other issuer and subject names of the same
length (the signatures then do not verify, which the limits never get to).
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

import scripted_tls
from tls_servers import HOST, OPENSSL, SServerProcess, free_port, run_openssl

IDLE_LIMIT = 120  # seconds a server waits for its connection
SEND_LIMIT = 30   # seconds a send may block
NAME = b"hostile%08d"
SERIAL = 0x10000000
ENTRY_MAX = 299   # template size plus its 3-byte length: 56 000 entries fit one message

# Case name -> description (for `cases`).
CASES = {
    "chain56k": "a Certificate message of 56 000 chained certificates, leaf first, in chain order",
    "chain56k-reverse": "the same chain with the issuers in reverse order",
    "copies16m": "16 MB of copies of one certificate in one Certificate message",
    "junk16m": "a 16 MB handshake message of random bytes",
    "count33": "a Certificate message of 33 certificates (within the length limit)",
    "depth20": "a chain of 20 certificates (within the length and count limits)",
    "openssl-chain5000": "openssl s_server with a chain of 5 000 certificates",
}
# Scripted servers (scripted_tls.py) that stay within the RFCs, or break one rule, in
# ways ordinary servers do not.
SCRIPTED = {
    "sh13-1byte": "TLS 1.3 with its ServerHello in 1-byte records",
    "sh13-20k": "TLS 1.3 with a 20 KB ServerHello (an extension the client never offered)",
    "hrr-1byte": "a HelloRetryRequest for ffdhe2048 in 1-byte records",
    "hrr-20k": "a 20 KB HelloRetryRequest (ffdhe2048 and a cookie)",
    "hrr-cookie": "a HelloRetryRequest with a cookie only",
    "hello-requests": "TLS 1.2 with HelloRequests before, during and after the handshake",
    "hello-request-13": "TLS 1.3 with a HelloRequest before the ServerHello and one inside its flight",
    "alert-level3": "TLS 1.2 with an alert of level 3 after the ServerHello",
    "alert-warning-40": "TLS 1.2 with a handshake_failure alert at warning level",
    "after-finished": "TLS 1.3: after Finished a ticket, a KeyUpdate, a fatal alert and a reset",
    "finished-reset": "TLS 1.3: a reset right after the server's Finished",
    "trickle-sh": "TLS 1.3 ServerHello in 1-byte records, one every 100 ms",
    "psk13-dhe": "TLS 1.3 resuming the saved session of scripted_tls.PSK_* with psk_dhe_ke",
    "psk13-ke": "TLS 1.3 resuming the saved session with psk_ke (no key share)",
    "psk13-identity1": "TLS 1.3 selecting PSK identity 1 when the client offered one",
    "psk13-hrr": "TLS 1.3: a HelloRetryRequest to a ClientHello with a PSK, then a full handshake",
    "psk13-certificate": "TLS 1.3 resuming the saved session, yet sending a Certificate and CertificateVerify",
    "psk13-request": "TLS 1.3 resuming the saved session, yet asking for a client certificate",
    "psk13-pha": "TLS 1.3 resuming the saved session, then two post-handshake certificate requests",
    "frag12-warning": "TLS 1.2: a no_renegotiation warning between two fragments of the Certificate (ignored)",
    "frag12-close": "TLS 1.2: a close_notify between two fragments of the Certificate",
    "frag12-ccs": "TLS 1.2: a change_cipher_spec between two fragments of the Certificate",
    "frag13-canceled": "TLS 1.3: a user_canceled between two fragments of the encrypted flight",
    "pha": "TLS 1.3: two post-handshake certificate requests (the client offered post_handshake_auth)",
    "pha-unoffered": "TLS 1.3: a post-handshake certificate request the client did not offer to answer",
    "sni-names": "TLS 1.3, three connections: each says which host names its ClientHello named",
    "ticket12-renew": "TLS 1.2 resuming the saved session of TICKET12_* and renewing its ticket",
    "ticket12-renewed": "TLS 1.2 resuming the same session from the renewed ticket only",
    "openssl-pha": "openssl s_server asking for a client certificate after the handshake",
    "openssl-keyupdate": "openssl s_server sending a KeyUpdate that asks for one back, then data both ways",
    "openssl-pha-sha384": "the same, accepting only rsa_pss_rsae_sha384 for the client's CertificateVerify",
    "certreq13-context": "TLS 1.3: a CertificateRequest in the handshake with a certificate_request_context",
    "certreq13-p256only": "TLS 1.3: a CertificateRequest in the handshake accepting ecdsa_secp256r1_sha256 alone",
    "openssl-pha-p384": "openssl-pha again, for a P-384 client key",
    "openssl-pha-sha384-p384": "openssl-pha-sha384 again, for a P-384 client key",
    "openssl-verify-rsa": "openssl s_server asking for a client certificate in the handshake (-Verify 1)",
    "openssl-verify-ec": "the same, for a P-256 client key",
    "openssl-verify-p384": "the same, for a P-384 client key",
    "openssl-verify-p521": "the same, for a P-521 client key",
    "openssl-verify-pss256": "the same, accepting only rsa_pss_rsae_sha256 for the client's CertificateVerify",
    "openssl-required13": "openssl-verify-rsa again, for a client without a certificate",
    "openssl-required12": "the same in TLS 1.2",
    "openssl-optional13": "openssl s_server asking for an optional client certificate (-verify 1)",
    "openssl-optional13-pss256": "the same, accepting only rsa_pss_rsae_sha256 for the client's CertificateVerify",
    "openssl-optional12": "openssl-optional13 in TLS 1.2",
    "openssl-optional12-pss256": "openssl-optional13-pss256 in TLS 1.2",
    "rsl13": "TLS 1.3 with a record_size_limit of 64 in EncryptedExtensions; it names the longest record it got",
    "rsl13-over": "TLS 1.3 taking the client's record_size_limit, then a record of that much TLSInnerPlaintext and one a padding byte over",
    "rsl13-over-1000": "rsl13-over again, for a client that offers a limit of 1000",
    "rsl12-over": "TLS 1.2 taking the client's record_size_limit, then a record of that much data and one a byte over",
    "hrr2-ffdhe": "hrr-1byte again, for the test of the second ClientHello",
    "hrr2-cookie": "hrr-cookie again, for the test of the second ClientHello",
    "hrr2-psk": "psk13-hrr again, for the test of the second ClientHello",
    "ee13-sigalgs": "TLS 1.3 with signature_algorithms in EncryptedExtensions, which belongs to the ClientHello",
    "close12-handshake": "TLS 1.2: a close_notify after the ServerHello, the connection kept open",
    "close13-handshake": "TLS 1.3: a close_notify under the handshake keys, the connection kept open",
}
# Cases that serve as another one does (each server answers its own connections).
ALIASES = {"hrr2-ffdhe": "hrr-1byte", "hrr2-cookie": "hrr-cookie", "hrr2-psk": "psk13-hrr",
           "rsl13-over-1000": "rsl13-over"}
# Connections a scripted server answers (1 when not listed).
CONNECTIONS = {"sni-names": 3}

# The saved TLS 1.2 session that the ticket cases resume (tests/Tls/ScHostileServerTest.cpp
# hands the client the same values): its master secret, the ticket it was saved with, and
# the ticket the first resumption renews it to.
TICKET12_MASTER = bytes(range(48))
TICKET12_OLD = b"lorimand scripted tls12 ticket, first"
TICKET12_NEW = b"lorimand scripted tls12 ticket, renewed"

CASES.update(SCRIPTED)


# --- certificates ------------------------------------------------------------------------

def template(d):
    """The DER of the template certificate (made once, kept in d)."""
    os.makedirs(d, exist_ok=True)
    der_path = os.path.join(d, "template.der")
    if os.path.exists(der_path) and time.time() - os.path.getmtime(der_path) < 5 * 86400:
        return open(der_path, "rb").read()
    if not os.path.exists(os.path.join(d, "template.key")):
        run_openssl(["genpkey", "-algorithm", "ED25519", "-out", "template.key"], d)
    with open(os.path.join(d, "template.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=x\n")
    # An organisation name pads the certificate to ENTRY_MAX - 3 bytes or just under.
    best = None
    for pad in range(40, 0, -1):
        subject = "/O=%s/CN=%s" % ("p" * pad, (NAME % 0).decode())
        run_openssl(["req", "-x509", "-new", "-key", "template.key", "-config", "template.cnf", "-subj", subject,
                     "-days", "30", "-set_serial", str(SERIAL), "-outform", "DER", "-out", "template.tmp"], d)
        der = open(os.path.join(d, "template.tmp"), "rb").read()
        if len(der) + 3 <= ENTRY_MAX:
            best = der
            break
    if best is None:
        raise RuntimeError("the template certificate does not fit")
    os.replace(os.path.join(d, "template.tmp"), der_path)
    return best


class CertMaker:
    """Copies of the template with serial i, subject NAME % i and issuer NAME % (i + 1)."""

    def __init__(self, der):
        self.der = der
        serial = b"\x02\x04" + struct.pack(">I", SERIAL)
        self.serial_at = der.index(serial) + 2
        name = NAME % 0
        self.issuer_at = der.index(name)
        self.subject_at = der.index(name, self.issuer_at + 1)
        self.name_len = len(name)

        der, n = self.der, self.name_len
        self.pieces = (der[:self.serial_at], der[self.serial_at + 4:self.issuer_at],
                       der[self.issuer_at + n:self.subject_at], der[self.subject_at + n:])

    def cert(self, i, issuer=None):
        a, b, c, e = self.pieces
        return b"".join((a, struct.pack(">I", SERIAL + i), b, NAME % (i + 1 if issuer is None else issuer), c,
                         NAME % i, e))


def u24(n):
    return struct.pack(">I", n)[1:]


def certificate_message(certs):
    entries = b"".join(u24(len(c)) + c for c in certs)
    body = u24(len(entries)) + entries
    if len(body) > 0xFFFFFF:
        raise RuntimeError("certificate list too long: %d" % len(body))
    return b"\x0b" + u24(len(body)) + body


def chain(maker, n, reverse=False):
    certs = [maker.cert(i) for i in range(n)]
    return certs[:1] + certs[:0:-1] if reverse else certs


def case_payload(case, d):
    """The handshake messages a crafted server sends after its ServerHello (None: none)."""
    maker = CertMaker(template(d))
    if case == "chain56k":
        return certificate_message(chain(maker, 56000))
    if case == "chain56k-reverse":
        return certificate_message(chain(maker, 56000, reverse=True))
    if case == "copies16m":
        one = maker.cert(0)
        return certificate_message([one] * ((16 * 1024 * 1024 - 3) // (len(one) + 3)))
    if case == "count33":
        return certificate_message([maker.cert(i, issuer=1000 + i) for i in range(33)])
    if case == "depth20":
        return certificate_message(chain(maker, 20))
    if case == "junk16m":
        return None
    raise RuntimeError("unknown case " + case)


# --- crafted TLS 1.2 server ------------------------------------------------------------------

def read_exact(conn, n):
    out = b""
    while len(out) < n:
        part = conn.recv(n - len(out))
        if not part:
            raise ConnectionError("peer closed")
        out += part
    return out


def read_client_hello(conn):
    """The ClientHello body (from one or more handshake records)."""
    data = b""
    while True:
        header = read_exact(conn, 5)
        length = struct.unpack(">H", header[3:5])[0]
        body = read_exact(conn, length)
        if header[0] != 22:
            raise ConnectionError("not a handshake record")
        data += body
        if len(data) >= 4 and len(data) >= 4 + int.from_bytes(data[1:4], "big"):
            return data[4:4 + int.from_bytes(data[1:4], "big")]


def offered_suites(hello):
    p = 2 + 32
    p += 1 + hello[p]
    n = struct.unpack(">H", hello[p:p + 2])[0]
    return [struct.unpack(">H", hello[p + 2 + i:p + 4 + i])[0] for i in range(0, n, 2)]


def server_hello(suites):
    for preferred in (0xC02F, 0xC02B, 0xC030, 0xC02C, 0x009C, 0x002F):
        if preferred in suites:
            suite = preferred
            break
    else:
        raise ConnectionError("no suite to pick")
    random = os.urandom(32)
    body = b"\x03\x03" + random + b"\x00" + struct.pack(">H", suite) + b"\x00"
    return b"\x02" + u24(len(body)) + body


def send_records(conn, stream):
    """Sends a handshake byte stream as records of 16 384 bytes."""
    for p in range(0, len(stream), 16384):
        part = stream[p:p + 16384]
        conn.sendall(b"\x16\x03\x03" + struct.pack(">H", len(part)) + part)


def serve_crafted(conn, case, payload):
    conn.settimeout(SEND_LIMIT)
    hello = read_client_hello(conn)
    stream = server_hello(offered_suites(hello))
    if case == "junk16m":
        stream = os.urandom(16 * 1024 * 1024)
        stream = b"\x02" + u24(len(stream) - 4) + stream[4:]
    else:
        stream += payload
    try:
        send_records(conn, stream)
        # Wait for the client to give up (it closes the connection).
        while conn.recv(4096):
            pass
    except OSError:
        pass  # the client closed the connection: what a limit should do


class CraftedServer:
    def __init__(self, case, d):
        self.case = case
        self.payload = case_payload(case, d)
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]

    def serve_one(self):
        try:
            self.listener.settimeout(IDLE_LIMIT)
            conn, _ = self.listener.accept()
        except OSError:
            return
        finally:
            self.listener.close()
        try:
            self.serve(conn)
        finally:
            conn.close()

    def serve(self, conn):
        try:
            serve_crafted(conn, self.case, self.payload)
        except (OSError, ConnectionError, ValueError, IndexError, struct.error):
            pass

    def stop(self):
        try:
            self.listener.close()
        except OSError:
            pass


# --- scripted servers ---------------------------------------------------------------------

# What the scripted servers' own checks found wrong (an answer of the client other than
# the one the case expects). Each is said on stderr; a server started alone ("one")
# also writes it as a "FAULT" line on its standard output, where the test that started
# it reads it, and a run of servers ("run") ends with status 1 when there was one.
FAULTS = []
FAULTS_TO_STDOUT = False


def fault(case, text):
    line = "scripted server %s: %s" % (case, text)
    FAULTS.append(line)
    sys.stderr.write(line + "\n")
    if FAULTS_TO_STDOUT:
        sys.stdout.write("FAULT %s\n" % line)
        sys.stdout.flush()


def _reset(sock):
    """Closes with a TCP reset instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def _bytewise(conn, data, pause=0.0):
    """Handshake bytes as 1-byte records (optionally one every `pause` seconds)."""
    if pause == 0:
        conn.send_raw(b"".join(conn.record(22, data[i:i + 1]) for i in range(len(data))))
        return
    for i in range(len(data)):
        conn.send_raw(conn.record(22, data[i:i + 1]))
        time.sleep(pause)


def _next_alert(conn):
    try:
        conn.read_record()
    except scripted_tls.Alert as e:
        return str(e)
    return "no alert"


def _finish13(t, conn, message=b"done"):
    """The rest of a TLS 1.3 handshake after the ServerHello went out."""
    t.start_handshake_keys()
    conn.send_handshake(t.flight())
    t.read_finished()
    conn.send_raw(conn.record(23, message))
    conn.wait_for_close()


def _resume13(t, conn, case):
    """The resumption cases: the ClientHello must offer the saved session's ticket with a
    binder that checks; the client learns in its application data what the server saw."""
    t.read_hello()
    early, age = t.offered_psk()
    seen = b"age ok" if 3000 <= age <= 9000 else b"age %d ms" % age
    if case == "psk13-hrr":
        first = t.hello
        conn.send_handshake(t.hello_retry(0x0100))  # ffdhe2048
        second = t.read_hello()
        problem = scripted_tls.retry_hello_differences(first, second)
        if 41 in second.extensions:
            problem = "a PSK in the ClientHello after the HelloRetryRequest"
        if problem:
            conn.send_raw(conn.record(21, b"\x02\x2f"))  # illegal_parameter
            raise ConnectionError(problem)
        conn.send_handshake(t.server_hello(0x0100))
        _finish13(t, conn, b"full, " + seen)
        return
    if case == "psk13-identity1":
        conn.send_handshake(t.server_hello(early=early, selected=1))
        conn.wait_for_close()
        return
    if case in ("psk13-certificate", "psk13-request"):
        # A server authenticated by the PSK sends neither (RFC 8446 2.2, 4.3.2, 4.4).
        conn.send_handshake(t.server_hello(early=early, dhe=True, selected=0))
        t.start_handshake_keys()
        request = (b"", [0x0804]) if case == "psk13-request" else None
        conn.send_handshake(t.flight(certificate=True, request=request))
        conn.wait_for_close()
        return
    if case == "psk13-pha":
        # The client offered post_handshake_auth: after the resumed handshake two
        # certificate requests, each answered over the handshake's transcript.
        if 49 not in t.hello.extensions:
            raise ConnectionError("post_handshake_auth was not offered")
        conn.send_handshake(t.server_hello(early=early, dhe=True, selected=0))
        t.start_handshake_keys()
        conn.send_handshake(t.flight(certificate=False))
        t.read_finished()
        counts = [t.post_handshake_auth() for _ in range(2)]
        conn.send_raw(conn.record(23, ("resumed, certificates %s" % counts).encode()))
        conn.wait_for_close()
        return
    dhe = case == "psk13-dhe"
    conn.send_handshake(t.server_hello(early=early, dhe=dhe, selected=0))
    t.start_handshake_keys()
    conn.send_handshake(t.flight(certificate=False))
    t.read_finished()
    conn.send_raw(conn.record(23, (b"psk_dhe_ke, " if dhe else b"psk_ke, ") + seen))
    conn.wait_for_close()


def _fragments12(t, conn, case):
    """A TLS 1.2 Certificate in two records with another record between them. RFC 5246
    6.2.1 lets record types interleave: a warning is ignored and the handshake completes
    (the server then sends "done"), a close_notify closes as anywhere else (the client
    answers with its own); a change_cipher_spec there is refused with unexpected_message."""
    t.read_hello()
    sh, cert, ske, done = t.server_messages()
    conn.send_handshake(sh)
    between = {"frag12-warning": conn.record(21, b"\x01\x64"), "frag12-close": conn.record(21, b"\x01\x00"),
               "frag12-ccs": b"\x14\x03\x03\x00\x01\x01"}[case]
    half = len(cert) // 2
    conn.send_raw(conn.record(22, cert[:half]) + between + conn.record(22, cert[half:]))
    if case == "frag12-close":
        alerts = conn.wait_for_close()
        if alerts != ["alert 1/0"]:
            fault(case, "the client answered with %s" % alerts)
        return
    conn.send_handshake(ske + done)
    if case == "frag12-warning":
        t.read_client_flight()
        conn.send_handshake(t.finished())
        conn.send_raw(conn.record(23, b"done"))
        conn.wait_for_close()
        return
    alert = _next_alert(conn)
    if alert != "alert 2/10":
        fault(case, "the client answered with %s" % alert)


def _ticket12(t, conn, case):
    """The ticket cases: the ClientHello must offer the expected ticket of the saved session;
    the server resumes it (renewing the ticket in the first case) and says what it saw."""
    t.read_hello()
    offered = t.offered_ticket()
    expected = TICKET12_OLD if case == "ticket12-renew" else TICKET12_NEW
    if offered != expected:
        # A full handshake, whose data names the ticket that came.
        sh, cert, ske, done = t.server_messages()
        conn.send_handshake(sh + cert + ske + done)
        t.read_client_flight()
        conn.send_handshake(t.finished())
        name = {TICKET12_OLD: b"the first ticket", TICKET12_NEW: b"the renewed ticket", b"": b"an empty ticket",
                None: b"no ticket"}.get(offered, b"another ticket")
        conn.send_raw(conn.record(23, b"full, " + name))
        conn.wait_for_close()
        return
    t.resume(TICKET12_MASTER, TICKET12_NEW if case == "ticket12-renew" else None)
    conn.send_raw(conn.record(23, b"resumed"))
    conn.wait_for_close()


def _post_handshake_auth(t, conn, case):
    """The post-handshake authentication cases: a full handshake, then certificate requests.
    The client says nothing of its own; what the server saw is its application data."""
    t.read_hello()
    offered = 49 in t.hello.extensions
    conn.send_handshake(t.server_hello())
    t.start_handshake_keys()
    conn.send_handshake(t.flight())
    t.read_finished()
    conn.send_raw(conn.record(22, t.ticket()))  # a ticket first: no part of any transcript
    if case == "pha-unoffered":
        if offered:
            raise ConnectionError("post_handshake_auth was offered")
        try:
            t.post_handshake_auth()
            fault("pha-unoffered", "the client answered the request")
        except scripted_tls.Alert as e:
            if str(e) != "alert 2/10":
                fault("pha-unoffered", "the client answered with %s" % e)
        return
    if not offered:
        conn.send_raw(conn.record(23, b"post_handshake_auth not offered"))
        conn.wait_for_close()
        return
    counts = [t.post_handshake_auth() for _ in range(2)]
    conn.send_raw(conn.record(23, ("certificates %s" % counts).encode()))
    conn.wait_for_close()


def serve_scripted(sock, case, d):
    case = ALIASES.get(case, case)
    conn = scripted_tls.Conn(sock, scripted_tls.load_identity(d))
    if case.startswith("frag12-"):
        _fragments12(scripted_tls.Tls12(conn), conn, case)
        return
    if case.startswith("ticket12-"):
        _ticket12(scripted_tls.Tls12(conn), conn, case)
        return
    if case.startswith("pha"):
        _post_handshake_auth(scripted_tls.Tls13(conn, d), conn, case)
        return
    if case == "certreq13-p256only":
        # A CertificateRequest whose schemes fit none of the client's keys but P-256: a
        # client without such a key answers with an empty Certificate and no
        # CertificateVerify (RFC 8446 4.4.2.4); the server names how many came.
        t = scripted_tls.Tls13(conn, d)
        t.read_hello()
        conn.send_handshake(t.server_hello())
        t.start_handshake_keys()
        conn.send_handshake(t.flight(request=(b"", (0x0403,))))
        count = t.read_client_certificate()
        t.read_finished()
        conn.send_raw(conn.record(23, b"certificates %d" % count))
        conn.wait_for_close()
        return
    if case == "rsl13":
        # RFC 8449 4: the client's protected records hold at most 64 bytes of
        # TLSInnerPlaintext, its content type included; the server's own records are not
        # bound by the limit it names. The client echoes what it reads.
        t = scripted_tls.Tls13(conn, d)
        t.read_hello()
        if 28 not in t.hello.extensions:
            raise ConnectionError("record_size_limit was not offered")
        conn.send_handshake(t.server_hello())
        t.start_handshake_keys()
        conn.send_handshake(t.flight(extensions=scripted_tls.extension(28, scripted_tls.u16(64))))
        t.read_finished()
        data = bytes(i % 251 for i in range(1000))
        conn.send_raw(conn.record(23, data))
        echoed = b""
        while len(echoed) < len(data):
            kind, body = conn.read_record()
            if kind == 23:
                echoed += body
        conn.send_raw(conn.record(23, b"echo %s, largest record %d" % (b"ok" if echoed == data else b"wrong",
                                                                        conn.largest_inner)))
        conn.wait_for_close()
        return
    if case in ("rsl13-over", "rsl12-over"):
        # RFC 8449 4: the limit the client offered binds the server's protected records
        # once the server answered the extension; in TLS 1.3 it counts the content type and
        # padding. A record at the limit, the client's "next", then one byte over it, which
        # the client must refuse with record_overflow.
        tls13 = case == "rsl13-over"
        t = scripted_tls.Tls13(conn, d) if tls13 else scripted_tls.Tls12(conn)
        t.read_hello()
        if 28 not in t.hello.extensions:
            raise ConnectionError("record_size_limit was not offered")
        limit = struct.unpack(">H", t.hello.extensions[28])[0]
        if tls13:
            conn.send_handshake(t.server_hello())
            t.start_handshake_keys()
            conn.send_handshake(t.flight(extensions=scripted_tls.extension(28, scripted_tls.u16(16385))))
            t.read_finished()
            data = limit - 1
        else:
            conn.send_handshake(b"".join(t.server_messages(scripted_tls.extension(28, scripted_tls.u16(16384)))))
            t.read_client_flight()
            finished = t.finished()
            conn.send_handshake(finished)
            data = limit
        conn.send_raw(conn.record(23, bytes(i % 251 for i in range(data))))
        kind, body = conn.read_record()
        if kind != 23 or body != b"next":
            raise ConnectionError("the client did not take the record at its limit")
        if tls13:
            conn.send_raw(conn.record(23, b"x" * data, padding=1))
        else:
            conn.send_raw(conn.record(23, b"x" * (data + 1)))
        alert = _next_alert(conn)
        if alert != "alert 2/22":
            fault(case, "the client answered with %s" % alert)
        return
    if case.startswith("certreq13-"):
        # A CertificateRequest in the handshake with a context (RFC 8446 4.3.2), which the
        # client must refuse with illegal_parameter.
        t = scripted_tls.Tls13(conn, d)
        t.read_hello()
        conn.send_handshake(t.server_hello())
        t.start_handshake_keys()
        context, schemes, expected = os.urandom(16), (0x0804, 0x0403, 0x0503), "alert 2/47"
        conn.send_handshake(t.flight(request=(context, schemes)))
        # The client's Certificate may come before its alert.
        alert = "no alert"
        for _ in range(3):
            alert = _next_alert(conn)
            if alert != "no alert":
                break
        if alert != expected:
            fault(case, "the client answered with %s" % alert)
        return
    if case == "sni-names":
        t = scripted_tls.Tls13(conn, d)
        t.read_hello()
        conn.send_handshake(t.server_hello())
        _finish13(t, conn, (",".join(t.hello.host_names()) or "none").encode())
        return
    if case == "ee13-sigalgs":
        # RFC 8446 4.2: signature_algorithms may come in a ClientHello or a
        # CertificateRequest only; in EncryptedExtensions it is an illegal_parameter.
        t = scripted_tls.Tls13(conn, d)
        t.read_hello()
        conn.send_handshake(t.server_hello())
        t.start_handshake_keys()
        schemes = scripted_tls.u16(4) + scripted_tls.u16(0x0804) + scripted_tls.u16(0x0403)
        conn.send_handshake(t.flight(extensions=scripted_tls.extension(13, schemes)))
        alert = "no alert"
        for _ in range(3):  # the client's compatibility change_cipher_spec may come first
            alert = _next_alert(conn)
            if alert != "no alert":
                break
        if alert != "alert 2/47":
            fault(case, "the client answered with %s" % alert)
        return
    if case == "frag13-canceled":
        t = scripted_tls.Tls13(conn, d)
        t.read_hello()
        conn.send_handshake(t.server_hello())
        t.start_handshake_keys()
        flight = t.flight()
        half = len(flight) // 2
        conn.send_raw(conn.record(22, flight[:half]) + conn.record(21, b"\x01\x5a") + conn.record(22, flight[half:]))
        alert = _next_alert(conn)
        if alert != "alert 2/10":
            fault(case, "the client answered with %s" % alert)
        return
    if case.startswith("close1"):
        # The peer's close_notify in the middle of the handshake: the client answers with its
        # own and ends at once (RFC 5246 7.2.1, RFC 8446 6.1); this side keeps the connection
        # open, so only the client can end it.
        if case == "close12-handshake":
            t = scripted_tls.Tls12(conn)
            t.read_hello()
            conn.send_handshake(t.server_messages()[0])
        else:
            t = scripted_tls.Tls13(conn, d)
            t.read_hello()
            conn.send_handshake(t.server_hello())
            t.start_handshake_keys()
        conn.send_raw(conn.record(21, b"\x01\x00"))
        alerts = conn.wait_for_close()
        if alerts != ["alert 1/0"]:
            fault(case, "the client answered with %s" % alerts)
        try:
            sock.settimeout(10)
            while sock.recv(4096):
                pass
        except OSError:
            pass
        return
    if case == "hello-requests" or case.startswith("alert-"):
        t = scripted_tls.Tls12(conn)
        hello_request = scripted_tls.handshake(0, b"")
        if case == "hello-requests":
            conn.send_raw(conn.record(22, hello_request))  # before the ClientHello is read
        t.read_hello()
        sh, cert, ske, done = t.server_messages()
        if case == "hello-requests":
            conn.send_handshake(hello_request + sh + hello_request)
            conn.send_handshake(cert + hello_request + ske)
            conn.send_handshake(done)
        else:
            conn.send_handshake(sh)
            conn.send_raw(conn.record(21, b"\x03\x64" if case == "alert-level3" else b"\x01\x28"))
            conn.send_handshake(cert + ske + done)
        t.read_client_flight()
        finished = t.finished()
        if case != "hello-requests":
            conn.send_handshake(finished)
            conn.wait_for_close()
            return
        # Finished and a HelloRequest in one record, another one later: each must be
        # declined with a no_renegotiation warning (RFC 5246 7.2.2).
        conn.send_handshake(finished + hello_request)
        first = _next_alert(conn)
        time.sleep(0.1)
        conn.send_handshake(hello_request)
        second = _next_alert(conn)
        ok = first == second == "alert 1/100"
        conn.send_raw(conn.record(23, b"no_renegotiation x2" if ok else ("%s, %s" % (first, second)).encode()))
        conn.wait_for_close()
        return

    t = scripted_tls.Tls13(conn, d)
    if case.startswith("psk13-"):
        _resume13(t, conn, case)
        return
    if case == "hello-request-13":
        conn.send_raw(conn.record(22, scripted_tls.handshake(0, b"")))
    first = t.read_hello()
    if case.startswith("hrr-"):
        cookie = {"hrr-20k": os.urandom(20000), "hrr-cookie": os.urandom(32)}.get(case)
        group = None if case == "hrr-cookie" else 0x0100  # ffdhe2048
        hrr = t.hello_retry(group, cookie)
        if case == "hrr-1byte":
            _bytewise(conn, hrr)
        else:
            conn.send_handshake(hrr)
        second = t.read_hello()
        problem = scripted_tls.retry_hello_differences(first, second) or None
        if cookie is not None and second.extensions.get(44) != scripted_tls.u16(len(cookie)) + cookie:
            problem = "the cookie did not come back"
        if group is None and second.key_shares() != first.key_shares():
            problem = "the key shares changed"
        if problem:
            conn.send_raw(conn.record(21, b"\x02\x2f"))  # illegal_parameter
            raise ConnectionError(problem)
        conn.send_handshake(t.server_hello(29 if group is None else group))
        _finish13(t, conn)
        return
    if case == "sh13-20k":
        conn.send_handshake(t.server_hello(padding=20000))
        conn.wait_for_close()
        return
    sh = t.server_hello()
    if case in ("sh13-1byte", "trickle-sh"):
        _bytewise(conn, sh, 0.1 if case == "trickle-sh" else 0)
        if case == "trickle-sh":
            conn.wait_for_close()
            return
        _finish13(t, conn)
        return
    conn.send_handshake(sh)
    t.start_handshake_keys()
    if case == "hello-request-13":
        conn.send_handshake(scripted_tls.handshake(8, scripted_tls.u16(0)) + scripted_tls.handshake(0, b""))
        conn.wait_for_close()
        return
    flight = t.flight()
    if case == "finished-reset":
        conn.send_handshake(flight)
        _reset(sock)
        return
    # after-finished: the next records under the application keys, in the same flight.
    conn.send_handshake(flight)
    conn.write_key, conn.write_seq = t.keys(t.server_app), 0
    conn.send_raw(conn.record(22, t.ticket()) + conn.record(22, scripted_tls.handshake(24, b"\x01")) +
                  conn.record(21, b"\x02\x50"))
    time.sleep(0.2)
    _reset(sock)


class ScriptedServer(CraftedServer):
    def __init__(self, case, d):
        self.case = case
        self.dir = d
        scripted_tls.load_identity(d)
        if ALIASES.get(case, case).startswith("hrr-") or ALIASES.get(case, case) == "psk13-hrr":
            scripted_tls.ffdhe2048_prime(d)
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]

    def serve_one(self):
        """Answers the case's number of connections, one after the other."""
        try:
            for _ in range(CONNECTIONS.get(self.case, 1)):
                try:
                    self.listener.settimeout(IDLE_LIMIT)
                    conn, _ = self.listener.accept()
                except OSError:
                    return
                try:
                    self.serve(conn)
                finally:
                    conn.close()
        finally:
            self.listener.close()

    def serve(self, conn):
        try:
            conn.settimeout(SEND_LIMIT)
            serve_scripted(conn, self.case, self.dir)
        except (OSError, ConnectionError, ValueError, IndexError, struct.error, scripted_tls.Alert) as e:
            sys.stderr.write("scripted server %s: %s\n" % (self.case, e))


class OpenSSLChainServer(SServerProcess):
    """openssl s_server with the template leaf and 4 999 more certificates; one connection."""

    def __init__(self, d):
        maker = CertMaker(template(d))
        pem = []
        for i in range(5000):
            der = maker.cert(i)
            b64 = base64.encodebytes(der).decode().replace("\n", "")
            lines = [b64[k:k + 64] for k in range(0, len(b64), 64)]
            pem.append("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n")
        with open(os.path.join(d, "leaf5000.pem"), "w") as f:
            f.write(pem[0])
        with open(os.path.join(d, "chain5000.pem"), "w") as f:
            f.write("".join(pem[1:]))
        super().__init__(d, "openssl-chain5000", "template",
                         [OPENSSL, "s_server", "-www", "-naccept", "1", "-cert", "leaf5000.pem", "-key",
                          "template.key", "-cert_chain", "chain5000.pem"])
        self.start()

    def serve_one(self):
        try:
            self.proc.wait(IDLE_LIMIT + SEND_LIMIT)
        except subprocess.TimeoutExpired:
            self.stop()


class OpenSSLPostHandshakeServer(SServerProcess):
    """`openssl s_server -msg` with the scripted identity that, once the handshake is done,
    asks for a client certificate (its `c` command, RFC 8446 4.6.2); one connection. Half a
    second after the client's Finished it tells the client which messages of the answer it
    took, unless it sent an alert (then the connection is gone)."""

    def __init__(self, d, name="openssl-pha", extra=(), during=False, verify="-Verify", version="-tls1_3"):
        scripted_tls.load_identity(d)
        # Its output drives the exchange, so it must come line by line.
        unbuffered = [shutil.which("stdbuf"), "-oL"] if shutil.which("stdbuf") else []
        # during: the certificate is asked for in the handshake (-Verify 1: required,
        # -verify 1: optional), not after it.
        self.during = during
        super().__init__(d, name, "scripted",
                         unbuffered + [OPENSSL, "s_server", version, "-msg", "-naccept", "1", "-cert",
                                       "scripted.der", "-certform", "DER", "-key", "scripted.key"] +
                         ([verify, "1"] if during else []) + list(extra))
        self.start()

    def start(self):
        for _ in range(5):  # the free port may be taken meanwhile: try another
            self.port = free_port()
            self.proc = subprocess.Popen(self.args + ["-accept", "%s:%d" % (HOST, self.port)], cwd=self.dir,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if self.wait_listening():
                threading.Thread(target=self.drive, daemon=True).start()
                return
            self.stop()
        raise RuntimeError("s_server %s did not start" % self.name)

    def send_line(self, text):
        try:
            self.proc.stdin.write(text.encode() + b"\n")
            self.proc.stdin.flush()
        except (OSError, ValueError):
            pass

    def drive(self):
        taken, alerts, asked = [], [], self.during

        def report():
            if not alerts:
                self.send_line("openssl took " + ", ".join(taken))

        try:
            for line in iter(self.proc.stdout.readline, b""):
                text = line.decode("latin-1").strip()
                if not asked and text.startswith("CIPHER is"):
                    self.send_line("c")
                    asked = True
                elif asked and text.startswith(">>>") and "Alert" in text:
                    alerts.append(text)
                elif asked and text.startswith("<<<") and "Handshake" in text:
                    if text.rsplit(", ", 1)[-1] == "ClientHello":
                        continue
                    taken.append(text.rsplit(", ", 1)[-1])
                    if taken[-1] == "Finished":
                        threading.Timer(0.5, report).start()
        except (OSError, ValueError):
            pass

    def serve_one(self):
        try:
            self.proc.wait(IDLE_LIMIT + SEND_LIMIT)
        except subprocess.TimeoutExpired:
            self.stop()


class OpenSSLKeyUpdateServer(OpenSSLPostHandshakeServer):
    """`openssl s_server -msg` that, once the handshake is done, sends a KeyUpdate asking
    for one back (its `K` command, RFC 8446 4.6.3); one connection. When the client's
    KeyUpdate has come it says so under its new keys, and it answers a line "ping" that
    the client sends under its own new keys."""

    def drive(self):
        try:
            for line in iter(self.proc.stdout.readline, b""):
                text = line.decode("latin-1").strip()
                if text.startswith("CIPHER is"):
                    self.send_line("K")
                elif text.startswith("<<<") and text.endswith(", KeyUpdate"):
                    self.send_line("openssl took KeyUpdate")
                elif text == "ping":
                    self.send_line("openssl read ping")
        except (OSError, ValueError):
            pass


def make_server(case, d):
    if case not in CASES:
        raise SystemExit("unknown case %s (see `hostile_server.py cases`)" % case)
    # Each openssl server answers one connection: a case per client key.
    if case == "openssl-keyupdate":
        return OpenSSLKeyUpdateServer(d, case)
    if case in ("openssl-pha", "openssl-pha-p384"):
        return OpenSSLPostHandshakeServer(d, case)
    if case in ("openssl-pha-sha384", "openssl-pha-sha384-p384"):
        return OpenSSLPostHandshakeServer(d, case, ["-client_sigalgs", "rsa_pss_rsae_sha384"])
    if case == "openssl-verify-pss256":
        return OpenSSLPostHandshakeServer(d, case, ["-client_sigalgs", "rsa_pss_rsae_sha256"], during=True)
    if case.startswith("openssl-optional") or case.startswith("openssl-required"):
        pss = ["-client_sigalgs", "rsa_pss_rsae_sha256"] if case.endswith("-pss256") else []
        return OpenSSLPostHandshakeServer(d, case, pss, during=True,
                                          verify="-verify" if "optional" in case else "-Verify",
                                          version="-tls1_2" if "12" in case else "-tls1_3")
    if case.startswith("openssl-verify-"):
        return OpenSSLPostHandshakeServer(d, case, during=True)
    if case in SCRIPTED:
        return ScriptedServer(case, d)
    return OpenSSLChainServer(d) if case == "openssl-chain5000" else CraftedServer(case, d)


def main(argv):
    if argv[:1] == ["cases"]:
        for name, text in CASES.items():
            print("%-18s %s" % (name, text))
        return 0
    if not argv or argv[0] not in ("one", "run"):
        sys.stderr.write(__doc__)
        return 2
    mode, rest, command = argv[0], argv[1:], []
    if "--" in rest:
        i = rest.index("--")
        rest, command = rest[:i], rest[i + 1:]
    d = "hostile-servers"
    if "--dir" in rest:
        i = rest.index("--dir")
        d = rest[i + 1]
        del rest[i:i + 2]
    d = os.path.abspath(d)
    if mode == "one":
        if len(rest) != 1:
            sys.stderr.write(__doc__)
            return 2
        global FAULTS_TO_STDOUT
        FAULTS_TO_STDOUT = True
        server = make_server(rest[0], d)
        sys.stdout.write("PORT %d\n" % server.port)
        sys.stdout.flush()
        try:
            server.serve_one()
        finally:
            server.stop()
        return 0
    servers = {}
    try:
        for case in CASES:
            servers[case] = make_server(case, d)
        threads = [threading.Thread(target=s.serve_one, daemon=True) for s in servers.values()]
        for t in threads:
            t.start()
        path = os.path.join(d, "hostile-%d.json" % os.getpid())
        with open(path, "w") as f:
            json.dump({case: s.port for case, s in servers.items()}, f)
        try:
            status = subprocess.call(command, env=dict(os.environ, LORIMAND_TLS_HOSTILE=path))
        finally:
            os.remove(path)
        return status if status != 0 or not FAULTS else 1
    finally:
        for s in servers.values():
            s.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
