#!/usr/bin/env python3
"""The core's pass benchmark over hosts with an ECDSA P-256 chain.

Makes a P-256 CA and a P-256 leaf it signs (ecdsa-with-SHA256), serves leaf + CA
with `openssl s_server` on 127.0.0.1 (TLS 1.3 and TLS 1.2), writes the server list
that BM_PassOverLocalServers reads (LORIMAND_CERT_SERVERS), runs one or more
bench_CoreBench binaries on it in turn and prints each one's milliseconds per check
and the CPU time (user + system) the benchmark process used.
Usage: bench/p256_chain_pass.py BENCH_CoreBench [BENCH_CoreBench ...]"""
import os, resource, shutil, socket, subprocess, sys, tempfile, time


def run(args):
    subprocess.run(args, check=True, capture_output=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(100):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise RuntimeError(f"server on {port} did not start")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    d = tempfile.mkdtemp(prefix="lorimand-p256-")
    procs = []
    try:
        p = lambda n: os.path.join(d, n)
        run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p("ca.key")])
        run(["openssl", "req", "-x509", "-new", "-key", p("ca.key"), "-sha256", "-days", "30", "-subj",
             "/CN=Lorimand P-256 Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-out", p("ca.pem")])
        run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p("leaf.key")])
        run(["openssl", "req", "-new", "-key", p("leaf.key"), "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost", "-out", p("leaf.csr")])
        run(["openssl", "x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
             "-CAcreateserial", "-sha256", "-days", "20", "-copy_extensions", "copy", "-out", p("leaf.pem")])
        lines = []
        for name, proto in (("tls13", "-tls1_3"), ("tls12", "-tls1_2")):
            port = free_port()
            procs.append(subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert",
                                           p("leaf.pem"), "-key", p("leaf.key"), "-cert_chain", p("ca.pem"),
                                           "-quiet", proto], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            wait_listening(port)
            lines.append(f"{name} {port} -")
        with open(p("servers.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, LORIMAND_CERT_SERVERS=p("servers.txt"))
        for binary in sys.argv[1:]:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            out = subprocess.run([binary, "--benchmark_filter=PassOverLocalServers", "--benchmark_counters_tabular=true"],
                                 env=env, capture_output=True, text=True).stdout
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            row = [l for l in out.splitlines() if l.startswith("BM_PassOverLocalServers")]
            print(binary)
            print("  " + (row[0] if row else out.strip()[-300:]))
            print(f"  CPU of the benchmark process: {cpu:.2f} s for 2 passes of 200 checks "
                  f"({cpu / 400 * 1000:.2f} ms per check)")
    finally:
        for proc in procs:
            proc.terminate()
        for proc in procs:
            proc.wait(timeout=5)
        shutil.rmtree(d, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
