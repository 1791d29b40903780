#!/usr/bin/env python3
"""Local TLS servers for the check thread's end-to-end test, on 127.0.0.1 only.

  cert_servers.py run [--dir D] -- COMMAND ARGS...

Makes the certificates with the `openssl` command (validity dates relative to
now), starts one `openssl s_server` per row on a free port, a port that refuses
connections and a server that accepts and never answers, waits until each
listens, writes "name port fingerprint" lines to D/servers.txt, runs COMMAND with
LORIMAND_CERT_SERVERS pointing at that file, stops everything and exits with
COMMAND's exit code.
"""
import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
OPENSSL = shutil.which("openssl") or "openssl"
OLD = "ALL:@SECLEVEL=0"

# name: (key, digest, subject, SANs, days before now it starts, days after now it ends,
#        issued by the private CA, s_server protocol switch)
ROWS = {
    "tls13": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1_3"),
    "tls12": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1_2"),
    "tls11": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1_1"),
    "tls10": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1"),
    "expired": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 60, -1, False, "-tls1_3"),
    "exp5": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 5 + 1 / 24, False, "-tls1_3"),
    "exp20": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 20 + 1 / 24, False, "-tls1_3"),
    "exp30_9": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 30.9, False, "-tls1_3"),
    "p224": ("ec:P-224", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1_2"),
    "rsa1024": ("rsa:1024", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1_3"),
    "sha1": ("rsa:2048", "sha1", "/CN=localhost", "DNS:localhost", 1, 200, False, "-tls1_2"),
    "untrusted": ("rsa:2048", "sha256", "/CN=localhost", "DNS:localhost", 1, 200, True, "-tls1_3"),
    "cn_only": ("rsa:2048", "sha256", "/CN=localhost", None, 1, 200, False, "-tls1_3"),
    "san_only": ("rsa:2048", "sha256", "/O=Lorimand Tests", "DNS:localhost", 1, 200, False, "-tls1_3"),
    "mismatch": ("rsa:2048", "sha256", "/CN=other.example.test", "DNS:other.example.test", 1, 200, False, "-tls1_3"),
}


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def stamp(days):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days)
    return t.strftime("%Y%m%d%H%M%SZ")


def new_key(spec, path):
    kind, size = spec.split(":")
    if kind == "rsa":
        run([OPENSSL, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + size, "-out", path])
    else:
        run([OPENSSL, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + size, "-out", path])


def ca_config(d):
    with open(os.path.join(d, "index.txt"), "w"):
        pass
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    cnf = os.path.join(d, "ca.cnf")
    with open(cnf, "w") as f:
        f.write(
            "[ca]\ndefault_ca = ca_default\n[ca_default]\n"
            f"database = {d}/index.txt\nnew_certs_dir = {d}\nserial = {d}/serial\n"
            "policy = any\nunique_subject = no\ncopy_extensions = copy\n"
            "[any]\ncommonName = optional\norganizationName = optional\n"
            "[req]\ndistinguished_name = dn\n[dn]\n"
        )
    return cnf


def make_certs(d):
    cnf = ca_config(d)
    ca_key, ca_pem = os.path.join(d, "ca.key"), os.path.join(d, "ca.pem")
    new_key("rsa:2048", ca_key)
    run([OPENSSL, "req", "-config", cnf, "-x509", "-new", "-key", ca_key, "-sha256", "-days", "30",
         "-subj", "/CN=Lorimand Private Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-out", ca_pem])
    keys = {}  # one key per kind, shared by the rows
    for name, (key, digest, subject, sans, start, end, by_ca, _) in ROWS.items():
        k, csr, pem = (os.path.join(d, name + ext) for ext in (".key", ".csr", ".pem"))
        if key not in keys:
            new_key(key, k)
            keys[key] = k
        else:
            shutil.copyfile(keys[key], k)
        req = [OPENSSL, "req", "-config", cnf, "-new", "-key", k, "-subj", subject, "-out", csr]
        if sans:
            req += ["-addext", "subjectAltName=" + sans]
        run(req)
        sign = [OPENSSL, "ca", "-batch", "-config", cnf, "-notext", "-md", digest, "-in", csr, "-out", pem,
                "-startdate", stamp(-start), "-enddate", stamp(end)]
        sign += ["-cert", ca_pem, "-keyfile", ca_key] if by_ca else ["-selfsign", "-keyfile", k]
        run(sign)


def fingerprint(pem):
    out = subprocess.run([OPENSSL, "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1].lower()


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class ServerEnded(RuntimeError):
    pass


def wait_listening(port, proc, log=None, limit=60):
    end = time.time() + limit
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            text = open(log, errors="replace").read() if log else ""
            raise ServerEnded(f"server on port {port} ended: {text}")
        try:
            with socket.create_connection((HOST, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def silent_server(stop):
    # Accepts and holds connections without ever answering.
    srv = socket.socket()
    srv.bind((HOST, 0))
    srv.listen(8)
    srv.settimeout(0.2)
    held = []

    def loop():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
                held.append(conn)
            except OSError:
                pass
        for c in held:
            c.close()
        srv.close()

    threading.Thread(target=loop, daemon=True).start()
    return srv.getsockname()[1]


def main():
    argv = sys.argv[1:]
    if not argv or argv[0] != "run" or "--" not in argv:
        print(__doc__)
        return 2
    opts, command = argv[1:argv.index("--")], argv[argv.index("--") + 1:]
    d = opts[opts.index("--dir") + 1] if "--dir" in opts else None
    if d:
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    else:
        d = tempfile.mkdtemp(prefix="lorimand-cert-servers-")
    d = os.path.abspath(d)
    make_certs(d)
    procs, lines, stop = [], [], threading.Event()
    try:
        for name, row in ROWS.items():
            pem = os.path.join(d, name + ".pem")
            # The free port may be taken by another program before the server binds it
            # (tests run in parallel): then the server ends, and another port is tried.
            for attempt in range(5):
                port = free_port()
                args = [OPENSSL, "s_server", "-accept", f"{HOST}:{port}", "-cert", pem, "-key",
                        os.path.join(d, name + ".key"), "-quiet", row[7], "-cipher", OLD]
                if row[6]:
                    args += ["-cert_chain", os.path.join(d, "ca.pem")]
                # The server logs every failed handshake: to a file, so that a long run
                # never fills a pipe nobody reads and stalls the server.
                log = os.path.join(d, name + ".stderr.log")
                with open(log, "wb") as err:
                    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=err)
                procs.append(p)
                try:
                    wait_listening(port, p, log)
                    break
                except ServerEnded:
                    if attempt == 4:
                        raise
            lines.append(f"{name} {port} {fingerprint(pem)}")
        lines.append(f"refused {free_port()} -")
        lines.append(f"silent {silent_server(stop)} -")
        servers = os.path.join(d, "servers.txt")
        with open(servers, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, LORIMAND_CERT_SERVERS=servers)
        return subprocess.call(command, env=env)
    finally:
        stop.set()
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == "__main__":
    sys.exit(main())
