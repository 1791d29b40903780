#!/usr/bin/env python3
"""A small scripted proxy for the socket tests, on 127.0.0.1 only.

Starts an echo server and a proxy in front of it, prints
"<proxy port> <echo port> <pid>" on one line and serves until killed or until
60 seconds pass. The proxy speaks one protocol, chosen by the first argument:
socks4, socks5, socks5auth, socks5forceauth, http, httpauth, httpdeny, socks4deny,
socks5deny.
Every request is checked byte for byte; a wrong one gets a refusal.
"""
import base64
import os
import socket
import struct
import sys
import threading

MODE = sys.argv[1]
USER, PASSWORD = b"alice", b"secret"


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def echo_server(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=echo_client, args=(conn,), daemon=True).start()


def echo_client(conn):
    with conn:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            conn.sendall(data)


def relay(a, b):
    try:
        while True:
            data = a.recv(4096)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def tunnel(conn, port):
    target = socket.create_connection(("127.0.0.1", port))
    threading.Thread(target=relay, args=(target, conn), daemon=True).start()
    relay(conn, target)


def handle(conn, echo_port):
    try:
        if MODE.startswith("socks4"):
            head = recv_exact(conn, 8)
            user = b""
            while True:
                c = recv_exact(conn, 1)
                if c == b"\0":
                    break
                user += c
            ok = (head == bytes([4, 1]) + struct.pack(">H", echo_port) + bytes([127, 0, 0, 1])
                  and user == USER and MODE == "socks4")
            conn.sendall(bytes([0, 90 if ok else 91]) + b"\0" * 6)
            if ok:
                tunnel(conn, echo_port)
        elif MODE.startswith("socks5"):
            # socks5forceauth picks user name and password even when it was not
            # offered, and then takes any credentials.
            forced = MODE == "socks5forceauth"
            auth = MODE == "socks5auth" or forced
            greeting = recv_exact(conn, 2)
            methods = recv_exact(conn, greeting[1])
            if greeting[0] != 5 or (not forced and (2 if auth else 0) not in methods):
                conn.sendall(b"\x05\xff")
                return
            conn.sendall(bytes([5, 2 if auth else 0]))
            if auth:
                ver, ulen = recv_exact(conn, 2)
                user = recv_exact(conn, ulen)
                plen = recv_exact(conn, 1)[0]
                password = recv_exact(conn, plen)
                good = ver == 1 and (forced or (user == USER and password == PASSWORD))
                conn.sendall(bytes([1, 0 if good else 1]))
                if not good:
                    return
            head = recv_exact(conn, 4)
            if head[3] == 1:
                addr = recv_exact(conn, 4)
                name_ok = addr == bytes([127, 0, 0, 1])
            elif head[3] == 3:
                addr = recv_exact(conn, recv_exact(conn, 1)[0])
                name_ok = addr == b"localhost"
            else:
                addr = recv_exact(conn, 16)
                name_ok = False
            port = struct.unpack(">H", recv_exact(conn, 2))[0]
            ok = head[:3] == b"\x05\x01\x00" and name_ok and port == echo_port and MODE != "socks5deny"
            if not ok:
                conn.sendall(bytes([5, 2, 0, 1, 0, 0, 0, 0, 0, 0]))
                return
            if head[3] == 3:
                # Answer with a domain-name address so the reply length depends on it.
                conn.sendall(bytes([5, 0, 0, 3, len(addr)]) + addr + struct.pack(">H", port))
            else:
                conn.sendall(bytes([5, 0, 0, 1, 127, 0, 0, 1]) + struct.pack(">H", port))
            tunnel(conn, echo_port)
        else:
            header = b""
            while not header.endswith(b"\r\n\r\n"):
                header += recv_exact(conn, 1)
            lines = header.decode().split("\r\n")
            expected = "CONNECT 127.0.0.1:%d HTTP/1.%d" % (echo_port, 1 if MODE == "httpauth" else 0)
            ok = lines[0] == expected and "User-Agent: LorimandTest" in lines
            if MODE == "httpauth":
                token = base64.b64encode(USER + b":" + PASSWORD).decode()
                ok = ok and ("Proxy-Authorization: Basic " + token) in lines
            if MODE == "httpdeny" or not ok:
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n")
            tunnel(conn, echo_port)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    echo = socket.socket()
    echo.bind(("127.0.0.1", 0))
    echo.listen(8)
    proxy = socket.socket()
    proxy.bind(("127.0.0.1", 0))
    proxy.listen(8)
    echo_port = echo.getsockname()[1]
    threading.Thread(target=echo_server, args=(echo,), daemon=True).start()

    def serve():
        while True:
            conn, _ = proxy.accept()
            threading.Thread(target=handle, args=(conn, echo_port), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    print(proxy.getsockname()[1], echo_port, os.getpid(), flush=True)
    threading.Event().wait(60)


if __name__ == "__main__":
    main()
