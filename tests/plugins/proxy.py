"""Proxy fixtures of the black-box tests: a CONNECT proxy, one that asks for
authentication first, and a server of proxy configuration scripts.

Fixtures
--------
proxy
    A started ConnectProxy without authentication.
make_proxy
    make_proxy(challenges=(), basic=None) -> ConnectProxy
    Another proxy. With `challenges` (Proxy-Authenticate values such as
    "NTLM" or 'Basic realm="corp"') a CONNECT without the right
    Proxy-Authorization gets a 407 with them and the connection is closed;
    `basic` is the ("user", "password") pair that Basic lets through.
pac_server
    pac_server(script) -> url of an http URL on 127.0.0.1 that serves
    `script` as a proxy configuration script (FindProxyForURL).

ConnectProxy attributes and methods:
    port
    connect_lines()     the CONNECT request lines, in order
    authorizations()    the Proxy-Authorization values of the CONNECTs
                        (None for a CONNECT without one)
    client_bytes()      every byte the clients sent, heads and tunnels

A tunnel goes to 127.0.0.1 at the port its CONNECT line names, whatever the
host name. Every socket operation has a time-out, every loop a bound; the
servers stop at the end of the test.
"""

import base64
import http.server
import select
import socket
import threading
import time

import pytest

IO_TIMEOUT = 30
TUNNEL_LIMIT = 120


class ConnectProxy:
    def __init__(self, challenges=(), basic=None):
        self._challenges = list(challenges)
        self._basic = basic
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._connect_lines = []
        self._authorizations = []
        self._client_bytes = bytearray()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept_loop, daemon=True)]
        self._threads[0].start()

    def connect_lines(self):
        with self._lock:
            return list(self._connect_lines)

    def authorizations(self):
        with self._lock:
            return list(self._authorizations)

    def client_bytes(self):
        with self._lock:
            return bytes(self._client_bytes)

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            with self._lock:
                self._threads.append(t)
            t.start()

    def _allowed(self, authorization):
        if not self._challenges:
            return True
        if self._basic is None or authorization is None:
            return False
        expected = base64.b64encode(("%s:%s" % self._basic).encode()).decode()
        return authorization == "Basic " + expected

    def _serve(self, conn):
        with conn:
            conn.settimeout(IO_TIMEOUT)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            authorization = None
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "proxy-authorization":
                    authorization = value.strip()
            with self._lock:
                self._client_bytes += head
                self._connect_lines.append(lines[0])
                self._authorizations.append(authorization)
            words = lines[0].split(" ")
            if len(words) != 3 or words[0] != "CONNECT":
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            if not self._allowed(authorization):
                asks = "".join("Proxy-Authenticate: %s\r\n" % c for c in self._challenges)
                conn.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\n%s"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n" % asks).encode())
                return
            port = int(words[1].rsplit(":", 1)[1])
            with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as upstream:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                self._pump(conn, upstream)

    def _pump(self, client, upstream):
        deadline = time.monotonic() + TUNNEL_LIMIT
        while not self._stop.is_set() and time.monotonic() < deadline:
            ready, _, _ = select.select([client, upstream], [], [], 0.2)
            for s in ready:
                try:
                    data = s.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                if s is client:
                    with self._lock:
                        self._client_bytes += data
                (upstream if s is client else client).sendall(data)

    def close(self):
        self._stop.set()
        self._listener.close()
        with self._lock:
            threads = list(self._threads)
        for t in threads:
            t.join(5)


@pytest.fixture
def make_proxy():
    made = []

    def _make(challenges=(), basic=None):
        p = ConnectProxy(challenges, basic)
        made.append(p)
        return p

    yield _make
    for p in made:
        p.close()


@pytest.fixture
def proxy(make_proxy):
    return make_proxy()


@pytest.fixture
def pac_server():
    servers = []

    def _serve(script):
        body = script.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = IO_TIMEOUT

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                                  daemon=True)
        thread.start()
        servers.append((server, thread))
        return "http://127.0.0.1:%d/proxy.pac" % server.server_address[1]

    yield _serve
    for server, thread in servers:
        server.shutdown()
        server.server_close()
        thread.join(5)
