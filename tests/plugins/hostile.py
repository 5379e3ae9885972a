"""Fixtures of the hostile-server tests: an HTTPS server that answers with
whatever bytes a test gives it, and a plain-HTTP listener that must hear
nothing.

Fixtures
--------
hostile_https
    A HostileServer on 127.0.0.1 with the session's throwaway certificates
    (those of the HOLMA simulator, see plugins/holma.py). Each connection
    reads one request, gets the next scripted answer and is closed.
plain_listener
    A PlainListener on 127.0.0.1: records every connection and the bytes of
    the request head, then answers "500 Plain" at once, so that a client that
    wrongly goes there is seen, not left waiting. Attributes: port,
    connections, received.

HostileServer attributes and methods:
    hostport                "127.0.0.1:PORT" ("localhost:PORT" under Wine, whose
                            certificate check matches DNS names only)
    env()                   {"SSL_CERT_FILE": ca}, for runs of the executable
    write_credentials(home, token)  writes HOME/.config/marlo_client.ini for it
    script(*answers)        raw answers (bytes) for the next requests (FIFO);
                            without one a request gets a 500
    requests                the requests received: (head bytes, body bytes)

response(status, reason="X", headers=(), body=b"", length=None) -> bytes
    An HTTP/1.1 answer with "Connection: close" and a Content-Length of
    `length` (default: the body's).

Every socket operation has a time-out; the servers stop at the end of the
test.
"""

import os
import pathlib
import socket
import ssl
import threading

import pytest

IO_TIMEOUT = 30
MAX_HEAD = 64 * 1024
MAX_BODY = 1 << 20


def response(status, reason="X", headers=(), body=b"", length=None):
    if isinstance(body, str):
        body = body.encode("utf-8")
    if isinstance(reason, str):
        reason = reason.encode("utf-8")
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        head += name.encode() + b": " + (value if isinstance(value, bytes) else value.encode()) \
            + b"\r\n"
    head += b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (
        len(body) if length is None else length)
    return head + body


class _Listener:
    """Accepts on 127.0.0.1 and hands each connection to `serve` on a thread."""

    def __init__(self):
        self._sock = socket.create_server(("127.0.0.1", 0))
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        self._threads = []
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(IO_TIMEOUT)
            t = threading.Thread(target=self._serve_and_close, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve_and_close(self, conn):
        try:
            self.serve(conn)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def stop(self):
        self._stop.set()
        self._acceptor.join(IO_TIMEOUT)
        self._sock.close()
        for t in self._threads:
            t.join(IO_TIMEOUT)


class PlainListener(_Listener):
    def __init__(self):
        self.connections = 0
        self.received = b""
        self._lock = threading.Lock()
        super().__init__()

    def serve(self, conn):
        with self._lock:
            self.connections += 1
        conn.settimeout(2)
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < MAX_HEAD:
                data = conn.recv(65536)
                if not data:
                    break
                head += data
        except socket.timeout:
            pass
        with self._lock:
            self.received += head
        conn.sendall(response(500, "Plain"))


class HostileServer(_Listener):
    def __init__(self, certs):
        self.ca = str(certs / "ca.pem")
        self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        self._ctx.set_alpn_protocols(["http/1.1"])
        self._ctx.load_cert_chain(str(certs / "server.pem"), str(certs / "server.key"))
        self._answers = []
        self.requests = []
        self._lock = threading.Lock()
        super().__init__()
        host = "localhost" if os.environ.get("TARNHOOK_WINDOWS_EXE") else "127.0.0.1"
        self.hostport = "%s:%d" % (host, self.port)

    def env(self):
        return {"SSL_CERT_FILE": self.ca}

    def write_credentials(self, home, token):
        path = pathlib.Path(home) / ".config" / "marlo_client.ini"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("endpoint = hostile\n\n[hostile]\nbase_url = %s\ntoken = %s\n"
                        % (self.hostport, token))
        return str(path)

    def script(self, *answers):
        with self._lock:
            self._answers.extend(answers)

    def serve(self, conn):
        tls = self._ctx.wrap_socket(conn, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head and len(head) < MAX_HEAD:
            data = tls.recv(65536)
            if not data:
                return
            head += data
        head, _, body = head.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = min(int(value.strip() or 0), MAX_BODY)
        while len(body) < length:
            data = tls.recv(65536)
            if not data:
                break
            body += data
        with self._lock:
            self.requests.append((head, body))
            answer = self._answers.pop(0) if self._answers else response(500, "Unscripted")
        tls.sendall(answer)
        tls.settimeout(2)  # the close_notify, if the client sends one at all
        try:
            tls.unwrap()
        except (OSError, ssl.SSLError):
            pass


@pytest.fixture
def hostile_https(holma_sim_certs):
    server = HostileServer(pathlib.Path(holma_sim_certs))
    yield server
    server.stop()


@pytest.fixture
def plain_listener():
    listener = PlainListener()
    yield listener
    listener.stop()
