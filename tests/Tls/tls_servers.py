#!/usr/bin/env python3
"""Local TLS servers for the end-to-end tests, on 127.0.0.1 only.

Makes a test CA and server keys and certificates with the `openssl` command
(kept in --dir and reused while young enough), starts `openssl s_server`
instances and a few Python servers on free ports, waits until each listens,
writes a JSON description of the servers and of the test rows, and stops
everything afterwards.

  tls_servers.py serve --dir D --json F [--only a,b]   serves until stdin ends
                                                        (or SIGTERM / SIGINT)
  tls_servers.py run --dir D --json F [--only a,b] -- COMMAND ARGS...
        serves while COMMAND runs with LORIMAND_TLS_SERVERS=F in its
        environment, then stops and exits with COMMAND's exit code.
  tls_servers.py rows                                   prints the row table

The JSON file (written atomically once every server listens):
  {"ca_file": path, "host": "127.0.0.1",
   "servers": {name: {"port": n, "kind": "openssl"|"python", "key": key}},
   "rows": [{"name", "server", "port", "offer": [suite names] (empty: the
             client's defaults), "protocols": [...], "server_name",
             "expect": "ok"|"fail", "protocol", "suite", "leaf_cn",
             "chain": n, "ems": true|false|null, "known_fault": text}]}
Protocol names are TLS1.0, TLS1.1, TLS1.2, TLS1.3; suite names are the
client's own (AES_128_GCM_SHA256, ECDHE_RSA_AES_128_GCM_SHA256, ...).
"""
import fcntl
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"
OPENSSL = shutil.which("openssl") or "openssl"
ALL_PROTOCOLS = ["TLS1.0", "TLS1.1", "TLS1.2", "TLS1.3"]
CERT_MAX_AGE = 5 * 86400  # certificates are remade when older (they last 30 days)

# Keys: name -> openssl genpkey arguments.
KEYS = {
    "ca": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
    "rsa2048": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
    "rsa4096": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096"],
    "rsapss": ["-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048"],
    "p256": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
    "p384": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"],
    "p521": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"],
    "ed25519": ["-algorithm", "ED25519"],
    "dsa": None,  # made from parameters, below
    "rsa1016": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1016"],
    "sni": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
}

SECLEVEL0 = "ALL:@SECLEVEL=0"

# The servers: name -> (key, protocol switch, extra s_server arguments, second key).
# A second (ECDSA) certificate lets one server answer RSA and ECDSA suites.
OPENSSL_SERVERS = {
    "tls13": ("rsa2048", "-tls1_3", [], None),
    "tls13-hrr-p256": ("rsa2048", "-tls1_3", ["-groups", "P-256"], None),
    "tls13-hrr-p384": ("rsa2048", "-tls1_3", ["-groups", "P-384"], None),
    "tls13-hrr-p521": ("rsa2048", "-tls1_3", ["-groups", "P-521"], None),
    "tls13-hrr-ffdhe2048": ("rsa2048", "-tls1_3", ["-groups", "ffdhe2048"], None),
    "tls13-rsa4096": ("rsa4096", "-tls1_3", [], None),
    "tls13-rsapss": ("rsapss", "-tls1_3", [], None),
    "tls13-p256": ("p256", "-tls1_3", [], None),
    "tls13-p384": ("p384", "-tls1_3", [], None),
    "tls13-p521": ("p521", "-tls1_3", [], None),
    "tls13-ed25519": ("ed25519", "-tls1_3", [], None),
    "tls12": ("rsa2048", "-tls1_2", ["-cipher", SECLEVEL0], "p256"),
    "tls12-rsapss": ("rsapss", "-tls1_2", [], None),
    # Sessions resume by id only (no tickets); its cache is its own, so a session of
    # another server is refused and the handshake runs in full.
    "tls12-noticket": ("rsa2048", "-tls1_2", ["-no_ticket"], None),
    # TLS 1.3 tickets that name a session of its own cache (RFC 8446 4.6.1 lets a ticket
    # be a database lookup key), which no other server knows.
    "tls13-noticket": ("rsa2048", "-tls1_3", ["-no_ticket"], None),
    "tls11": ("rsa2048", "-tls1_1", ["-cipher", SECLEVEL0], "p256"),
    "tls10": ("rsa2048", "-tls1", ["-cipher", SECLEVEL0], "p256"),
    "tls12-dsa": ("dsa", "-tls1_2", ["-cipher", "DHE-DSS-AES128-SHA:DHE-DSS-AES256-GCM-SHA384:@SECLEVEL=0"], None),
    "tls12-rsa1016": ("rsa1016", "-tls1_2", ["-cipher", SECLEVEL0], None),
}
TLS12_CURVES = ["x25519", "P-256", "P-384", "P-521", "sect283k1", "sect283r1", "sect409k1", "sect409r1",
                "sect571k1", "sect571r1"]
for _curve in TLS12_CURVES:
    OPENSSL_SERVERS["tls12-" + _curve.lower()] = (
        "rsa2048", "-tls1_2", ["-groups", _curve, "-cipher", "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"], None)

# Python servers: name -> kind.
PYTHON_SERVERS = {
    "sni": "sni",            # answers with the "sni.test" certificate when that name is asked for
    "ems": "ems",            # TLS 1.2 with extended master secret
    "noems": "noems",        # TLS 1.2 without it
    "silent": "silent",      # accepts and never answers
    "trickle": "trickle",    # accepts and sends one byte every 100 ms
    "tickets": "tickets",    # TLS 1.3 sending 40 tickets after the handshake; answers any data with a page
}
TICKETS_SENT = 40

TLS12_SUITES = [
    # (client suite name, key of the certificate that carries it)
    ("ECDHE_RSA_AES_256_GCM_SHA384", "rsa2048"), ("ECDHE_RSA_AES_128_GCM_SHA256", "rsa2048"),
    ("ECDHE_RSA_CHACHA20_POLY1305_SHA256", "rsa2048"), ("ECDHE_ECDSA_AES_256_GCM_SHA384", "p256"),
    ("ECDHE_ECDSA_AES_128_GCM_SHA256", "p256"), ("ECDHE_ECDSA_CHACHA20_POLY1305_SHA256", "p256"),
    ("DHE_RSA_AES_256_GCM_SHA384", "rsa2048"), ("DHE_RSA_AES_128_GCM_SHA256", "rsa2048"),
    ("ECDHE_RSA_AES_256_CBC_SHA", "rsa2048"), ("ECDHE_RSA_AES_128_CBC_SHA", "rsa2048"),
    ("ECDHE_RSA_AES_256_CBC_SHA384", "rsa2048"), ("ECDHE_RSA_AES_128_CBC_SHA256", "rsa2048"),
    ("ECDHE_ECDSA_AES_256_CBC_SHA", "p256"), ("ECDHE_ECDSA_AES_128_CBC_SHA", "p256"),
    ("ECDHE_ECDSA_AES_256_CBC_SHA384", "p256"), ("ECDHE_ECDSA_AES_128_CBC_SHA256", "p256"),
    ("DHE_RSA_AES_256_CBC_SHA", "rsa2048"), ("DHE_RSA_AES_128_CBC_SHA", "rsa2048"),
    ("DHE_RSA_AES_256_CBC_SHA256", "rsa2048"), ("DHE_RSA_AES_128_CBC_SHA256", "rsa2048"),
    ("RSA_AES_256_GCM_SHA384", "rsa2048"), ("RSA_AES_128_GCM_SHA256", "rsa2048"),
    ("RSA_AES_256_CBC_SHA", "rsa2048"), ("RSA_AES_128_CBC_SHA", "rsa2048"),
    ("RSA_AES_256_CBC_SHA256", "rsa2048"), ("RSA_AES_128_CBC_SHA256", "rsa2048"),
]
OLD_SUITES = [("ECDHE_RSA_AES_128_CBC_SHA", "rsa2048"), ("ECDHE_ECDSA_AES_128_CBC_SHA", "p256"),
              ("DHE_RSA_AES_128_CBC_SHA", "rsa2048"), ("RSA_AES_128_CBC_SHA", "rsa2048")]


def row(name, server, protocol=None, suite=None, key="rsa2048", offer=None, expect="ok", server_name="localhost",
        ems=None, leaf_cn="localhost", protocols=None, known_fault=""):
    """known_fault: a fault of the program that the row shows; the test reports it instead of failing."""
    return {"name": name, "server": server, "offer": offer or [], "protocols": protocols or ALL_PROTOCOLS,
            "server_name": server_name, "expect": expect, "protocol": protocol, "suite": suite, "key": key,
            "leaf_cn": leaf_cn, "chain": 2, "ems": ems, "known_fault": known_fault}


# TLS 1.1 and 1.0 are never listed in supported_versions: with TLS 1.3 offered as
# well, a server that follows RFC 8446 (OpenSSL) picks from that list and refuses
# an older-only configuration. The old-version rows therefore offer TLS 1.0 to 1.2.
UP_TO_TLS12 = ["TLS1.0", "TLS1.1", "TLS1.2"]


def matrix():
    """Every end-to-end row, in one table."""
    rows = []
    for suite in ["AES_256_GCM_SHA384", "AES_128_GCM_SHA256", "CHACHA20_POLY1305_SHA256"]:
        rows.append(row("tls13-" + suite, "tls13", "TLS1.3", suite, offer=[suite]))
    rows.append(row("tls13-x25519", "tls13", "TLS1.3"))
    for group in ["p256", "p384", "p521", "ffdhe2048"]:
        rows.append(row("tls13-hrr-" + group, "tls13-hrr-" + group, "TLS1.3"))
    for suite, key in TLS12_SUITES:
        rows.append(row("tls12-" + suite, "tls12", "TLS1.2", suite, key=key, offer=[suite]))
    for curve in TLS12_CURVES:
        rows.append(row("tls12-ecdhe-" + curve.lower(), "tls12-" + curve.lower(), "TLS1.2",
                        "ECDHE_RSA_AES_128_GCM_SHA256"))
    for version, server in [("TLS1.1", "tls11"), ("TLS1.0", "tls10")]:
        for suite, key in OLD_SUITES:
            rows.append(row(server + "-" + suite, server, version, suite, key=key, offer=[suite],
                            protocols=UP_TO_TLS12))
    rows.append(row("tls11-with-tls13-offered", "tls11", "TLS1.1", protocols=ALL_PROTOCOLS))
    for key in ["rsa4096", "rsapss", "p256", "p384", "p521", "ed25519"]:
        rows.append(row("tls13-key-" + key, "tls13-" + key, "TLS1.3", key=key))
    rows.append(row("tls12-key-rsapss", "tls12-rsapss", "TLS1.2", key="rsapss"))
    rows.append(row("tls12-key-dsa", "tls12-dsa", key="dsa", expect="fail"))
    rows.append(row("tls12-key-rsa1016", "tls12-rsa1016", key="rsa1016", expect="fail"))
    rows.append(row("sni-named", "sni", "TLS1.3", server_name="sni.test", key="sni", leaf_cn="sni.test"))
    rows.append(row("sni-default", "sni", "TLS1.3", server_name="localhost"))
    rows.append(row("tls12-ems", "ems", "TLS1.2", ems=True))
    rows.append(row("tls12-no-ems", "noems", "TLS1.2", ems=False))
    return rows


# --- keys and certificates -----------------------------------------------------------

def run_openssl(args, cwd):
    subprocess.run([OPENSSL] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def young(path):
    return os.path.exists(path) and time.time() - os.path.getmtime(path) < CERT_MAX_AGE


def make_key(d, name):
    path = os.path.join(d, name + ".key")
    if os.path.exists(path):
        return path
    if name == "dsa":
        run_openssl(["genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                     "-out", "dsa.param"], d)
        run_openssl(["genpkey", "-paramfile", "dsa.param", "-out", name + ".tmp"], d)
    else:
        run_openssl(["genpkey"] + KEYS[name] + ["-out", name + ".tmp"], d)
    os.replace(os.path.join(d, name + ".tmp"), path)
    return path


def make_certificates(d, names):
    os.makedirs(d, exist_ok=True)
    make_key(d, "ca")
    ca = os.path.join(d, "ca.crt")
    if not young(ca):
        run_openssl(["req", "-x509", "-new", "-key", "ca.key", "-sha256", "-days", "30", "-subj",
                     "/CN=Lorimand Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", "ca.tmp"], d)
        os.replace(os.path.join(d, "ca.tmp"), ca)
        for n in KEYS:  # a new CA makes every leaf stale
            if n != "ca" and os.path.exists(os.path.join(d, n + ".crt")):
                os.remove(os.path.join(d, n + ".crt"))
    for name in names:
        make_key(d, name)
        crt = os.path.join(d, name + ".crt")
        if young(crt):
            continue
        cn = "sni.test" if name == "sni" else "localhost"
        ext = os.path.join(d, name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nsubjectAltName=DNS:%s,IP:127.0.0.1\n"
                    "extendedKeyUsage=serverAuth\n" % cn)
        run_openssl(["req", "-new", "-key", name + ".key", "-subj", "/CN=" + cn, "-out", name + ".csr"], d)
        run_openssl(["x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-sha256",
                     "-days", "30", "-set_serial", str(int(time.time() * 1000)), "-extfile", name + ".ext",
                     "-out", name + ".tmp"], d)
        os.replace(os.path.join(d, name + ".tmp"), crt)
    return ca


# --- servers ---------------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class SServerProcess:
    """`openssl s_server` run in folder d with args; start() adds the listening address."""

    def __init__(self, d, name, key, args):
        self.name, self.key, self.dir, self.args, self.proc, self.port = name, key, d, args, None, 0

    def start(self):
        for _ in range(5):  # the free port may be taken meanwhile: try another
            self.port = free_port()
            self.proc = subprocess.Popen(self.args + ["-accept", "%s:%d" % (HOST, self.port)], cwd=self.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
            if self.wait_listening():
                threading.Thread(target=self.drain, daemon=True).start()
                return
            self.stop()
        raise RuntimeError("s_server %s did not start" % self.name)

    def wait_listening(self):
        # s_server prints ACCEPT once it listens; give up when it exits first.
        while True:
            line = self.proc.stdout.readline()
            if not line:
                return False
            if line.strip() == b"ACCEPT":
                return True

    def drain(self):
        try:
            while self.proc.stdout.read(65536):
                pass
        except (OSError, ValueError):
            pass

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class OpenSSLServer(SServerProcess):
    def __init__(self, d, name, spec):
        key, switch, extra, second = spec
        args = [OPENSSL, "s_server", "-www", "-cert", key + ".crt", "-key", key + ".key",
                "-cert_chain", "ca.crt", switch] + extra
        if second:
            args += ["-dcert", second + ".crt", "-dkey", second + ".key", "-dcert_chain", "ca.crt"]
        super().__init__(d, name, key, args)


class PythonServer:
    """sni, ems, noems, tickets (TLS), silent and trickle (plain TCP) servers in threads."""

    def __init__(self, d, name, kind):
        self.name, self.kind, self.dir = name, kind, d
        self.key = "sni" if kind == "sni" else "rsa2048"
        self.stopping = threading.Event()
        self.listener = None
        self.port = 0
        self.context = None
        self.conns = []

    def tls_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(self.dir, "rsa2048.chain"), os.path.join(self.dir, "rsa2048.key"))
        if self.kind == "sni":
            named = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            named.load_cert_chain(os.path.join(self.dir, "sni.chain"), os.path.join(self.dir, "sni.key"))

            def choose(sock, server_name, _ctx):
                if server_name == "sni.test":
                    sock.context = named
            ctx.sni_callback = choose
        elif self.kind == "tickets":
            ctx.minimum_version = ssl.TLSVersion.TLSv1_3
            ctx.num_tickets = TICKETS_SENT
        else:
            ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            if self.kind == "noems":
                ctx.options |= 1  # SSL_OP_NO_EXTENDED_MASTER_SECRET
        return ctx

    def start(self):
        if self.kind in ("sni", "ems", "noems", "tickets"):
            self.context = self.tls_context()
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            conn.settimeout(None)
            if self.kind == "silent":
                while not self.stopping.is_set() and conn.recv(4096):
                    pass
            elif self.kind == "trickle":
                conn.settimeout(0.1)
                while not self.stopping.is_set():
                    conn.sendall(b"\x16")
                    try:
                        if conn.recv(4096) == b"":
                            return
                    except socket.timeout:
                        pass
            else:
                conn.settimeout(10)
                tls = self.context.wrap_socket(conn, server_side=True)
                while tls.recv(4096):
                    if self.kind == "tickets":
                        tls.sendall(b"<html>%d tickets sent</html>" % TICKETS_SENT)
                tls.close()
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        for c in [self.listener] + self.conns:
            try:
                c.close()
            except OSError:
                pass


def start_all(d, only):
    rows = matrix()
    wanted = set(only) if only else set(OPENSSL_SERVERS) | set(PYTHON_SERVERS)
    servers = [OpenSSLServer(d, n, s) for n, s in OPENSSL_SERVERS.items() if n in wanted]
    servers += [PythonServer(d, n, k) for n, k in PYTHON_SERVERS.items() if n in wanted]
    keys = {s.key for s in servers} | {spec[3] for n, spec in OPENSSL_SERVERS.items() if n in wanted and spec[3]}
    keys |= {"rsa2048"} if any(isinstance(s, PythonServer) for s in servers) else set()
    # Copies of this script may start on one folder at once (the test program of one
    # build run twice side by side): one makes the keys and certificates while the
    # others wait, then they all take them as they are.
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "certificates.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ca = make_certificates(d, sorted(keys))
        for k in keys:  # leaf followed by the CA, for the Python servers; replaced whole,
            # as a copy that started first may be reading it
            tmp = os.path.join(d, "%s.chain.%d" % (k, os.getpid()))
            with open(tmp, "w") as f:
                f.write(open(os.path.join(d, k + ".crt")).read() + open(ca).read())
            os.replace(tmp, os.path.join(d, k + ".chain"))
    started = []
    try:
        # Start in parallel: each start waits for its server to listen.
        errors = []

        def start(s):
            try:
                s.start()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append("%s: %s" % (s.name, e))
        threads = [threading.Thread(target=start, args=(s,)) for s in servers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        started = servers
        if errors:
            raise RuntimeError("; ".join(errors))
    except BaseException:
        for s in started or servers:
            s.stop()
        raise
    ports = {s.name: s.port for s in servers}
    out_rows = []
    for r in rows:
        if r["server"] in ports:
            out_rows.append(dict(r, port=ports[r["server"]]))
    info = {"ca_file": os.path.abspath(ca), "host": HOST,
            "servers": {s.name: {"port": s.port, "kind": "openssl" if isinstance(s, OpenSSLServer) else "python",
                                 "key": s.key} for s in servers},
            "rows": out_rows}
    return servers, info


def write_json(path, info):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(info, f, indent=1)
    os.replace(tmp, path)


def main(argv):
    if len(argv) >= 1 and argv[0] == "rows":
        json.dump(matrix(), sys.stdout, indent=1)
        return 0
    if len(argv) < 1 or argv[0] not in ("serve", "run"):
        sys.stderr.write(__doc__)
        return 2
    mode, rest, command = argv[0], argv[1:], []
    if "--" in rest:
        i = rest.index("--")
        rest, command = rest[:i], rest[i + 1:]
    opts = {"--dir": "tls-servers", "--json": None, "--only": ""}
    i = 0
    while i < len(rest):
        if rest[i] in opts and i + 1 < len(rest):
            opts[rest[i]] = rest[i + 1]
            i += 2
        else:
            sys.stderr.write("unknown argument %s\n" % rest[i])
            return 2
    d = os.path.abspath(opts["--dir"])
    json_path = os.path.abspath(opts["--json"] or os.path.join(d, "servers.json"))
    only = [n for n in opts["--only"].split(",") if n]
    if os.path.exists(json_path):
        os.remove(json_path)
    servers, info = start_all(d, only)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    code = 0
    try:
        write_json(json_path, info)
        if mode == "run":
            env = dict(os.environ, LORIMAND_TLS_SERVERS=json_path)
            code = subprocess.call(command, env=env)
        else:
            # Serve until stdin ends (the parent closed its pipe) or a signal.
            threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
            while not stop.wait(0.2):
                pass
    finally:
        for s in servers:
            s.stop()
        if os.path.exists(json_path):
            os.remove(json_path)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
