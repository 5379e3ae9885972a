"""The API connection's route and handshake limit, end to end: HTTPS_PROXY (or
https_proxy) carries the requests through a CONNECT tunnel unless NO_PROXY (or
no_proxy) names the host, decided anew for each hop of a redirect; an
unreachable proxy fails the run naming the proxy; a server that accepts the
connection but never speaks TLS is given up after the 10 s handshake limit,
not after the 60 s request budget, and an answer slower than that limit is
still waited for."""

import select
import socket
import threading
import time

import pytest

from plugins.challenge import fatal
from plugins.holma import API_PATH

D = "example.test"
V = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"
DEPLOY = "💀 [%s] Error deploying challenge. API error: »%s«"
IO_TIMEOUT = 30


class ConnectProxy:
    """A CONNECT proxy on 127.0.0.1 that tunnels to 127.0.0.1 at the port the
    CONNECT line names, whatever its host name. Records the CONNECT lines and
    every byte the clients sent."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._connect_lines = []
        self._client_bytes = bytearray()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept_loop, daemon=True)]
        self._threads[0].start()

    def connect_lines(self):
        with self._lock:
            return list(self._connect_lines)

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

    def _serve(self, conn):
        with conn:
            conn.settimeout(IO_TIMEOUT)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            with self._lock:
                self._client_bytes += head
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with self._lock:
                self._connect_lines.append(line)
            words = line.split(" ")
            if len(words) != 3 or words[0] != "CONNECT":
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            port = int(words[1].rsplit(":", 1)[1])
            with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as upstream:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                self._pump(conn, upstream)

    def _pump(self, client, upstream):
        deadline = time.monotonic() + 120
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
def proxy():
    p = ConnectProxy()
    yield p
    p.close()


def unused_port():
    """A port bound on 127.0.0.1 with nothing listening: connections are refused."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s, s.getsockname()[1]


def api_url(hostport):
    return "https://%s%s" % (hostport, API_PATH)


def host_of(hostport):
    return hostport.rsplit(":", 1)[0]


# (environment, with {proxy} for the proxy's port and {host} for the API host;
#  whether the requests go through the proxy)
ROUTES = [
    ({"HTTPS_PROXY": "http://127.0.0.1:{proxy}"}, True),
    ({"https_proxy": "127.0.0.1:{proxy}"}, True),
    ({"HTTPS_PROXY": "127.0.0.1:{proxy}", "NO_PROXY": "example.com"}, True),
    ({"HTTPS_PROXY": "127.0.0.1:{proxy}", "NO_PROXY": "sub.{host}"}, True),
    ({"HTTPS_PROXY": "127.0.0.1:{proxy}", "NO_PROXY": "{host}"}, False),
    ({"HTTPS_PROXY": "127.0.0.1:{proxy}", "no_proxy": "example.com, {host}"}, False),
    ({"HTTPS_PROXY": "127.0.0.1:{proxy}", "NO_PROXY": "*"}, False),
]


@pytest.mark.parametrize("env, proxied", ROUTES,
                         ids=lambda v: " ".join("%s=%s" % kv for kv in v.items())
                         if isinstance(v, dict) else "proxied" if v else "direct")
def test_route_from_the_environment(hook, holma_sim, proxy, env, proxied):
    filled = {k: v.format(proxy=proxy.port, host=host_of(holma_sim.hostport))
              for k, v in env.items()}
    r = hook("create", D, V, env=filled)
    assert r.status == 0, r
    requests = holma_sim.requests()
    assert len(requests) == 2  # look-up and change
    if not proxied:
        assert proxy.connect_lines() == []
        return
    lines = proxy.connect_lines()
    assert lines and set(lines) == {"CONNECT %s HTTP/1.1" % holma_sim.hostport}, lines
    assert len(proxy.client_bytes()) > 500  # the requests went through the tunnel


def test_token_travels_only_inside_the_tunnel(hook, holma_sim, proxy):
    r = hook("create", D, V, env={"HTTPS_PROXY": "127.0.0.1:%d" % proxy.port})
    assert r.status == 0, r
    sent = proxy.client_bytes()
    head = sent[:sent.find(b"\r\n\r\n")].lower()
    assert head.startswith(b"connect ") and b"authorization" not in head, head
    assert holma_sim.token.encode() not in sent


def test_unreachable_proxy_fails_the_run(hook, holma_sim):
    held, port = unused_port()
    with held:
        r = hook("create", D, V, env={"HTTPS_PROXY": "127.0.0.1:%d" % port})
    assert r.status == 1, r
    prefix = DEPLOY.split("»")[0] % D + '»Post "%s": ' % api_url(holma_sim.hostport)
    assert fatal(r).startswith(prefix), r
    assert "127.0.0.1 port %d" % port in fatal(r), r  # names the proxy, not the API host
    assert holma_sim.requests() == []


# The first hop's host is bypassed and the redirect's target is not, and the
# other way round: each hop takes the route its own host calls for.
@pytest.mark.parametrize("origin, target", [("localhost", "other.test"),
                                            ("other.test", "localhost")])
def test_each_redirect_hop_takes_its_own_route(make_holma_sim, run, proxy, origin, target):
    sim = make_holma_sim(hostnames=["localhost", "other.test", "127.0.0.1"])
    origin_hp, target_hp = "%s:%d" % (origin, sim.port), "%s:%d" % (target, sim.port)
    sim.write_credentials(base_url=origin_hp)
    sim.script([{"redirect": api_url(target_hp)}, {"status": 400, "body": "second hop"}])
    env = dict(sim.env(), HTTPS_PROXY="127.0.0.1:%d" % proxy.port, NO_PROXY="localhost")
    r = run("create", "--no-dns-wait", D, "xxx", V, env=env)
    assert r.status == 1, r
    assert fatal(r) == DEPLOY % (D, "second hop")
    # other.test resolves nowhere: only the proxy reaches it.
    assert proxy.connect_lines() == ["CONNECT other.test:%d HTTP/1.1" % sim.port]
    seen = [{n.lower(): v for n, v in req["headers"]} for req in sim.requests()]
    assert [h.get("host") for h in seen] == [origin_hp, target_hp]
    assert ["authorization" in h for h in seen] == [True, False]


def test_silent_server_fails_at_the_handshake_limit(run, tmp_path):
    # The kernel completes the TCP handshake on the listening socket's
    # backlog; nothing ever reads the ClientHello or answers it.
    with socket.create_server(("127.0.0.1", 0), backlog=8) as silent:
        hostport = "127.0.0.1:%d" % silent.getsockname()[1]
        ini = tmp_path / "home" / ".config" / "marlo_client.ini"
        ini.parent.mkdir(parents=True, exist_ok=True)
        ini.write_text("endpoint = silent\n\n[silent]\nbase_url = %s\ntoken = t0ken\n" % hostport)
        start = time.monotonic()
        r = run("create", "--no-dns-wait", D, "xxx", V, timeout=120)
        elapsed = time.monotonic() - start
    assert r.status == 1, r
    assert fatal(r) == DEPLOY % (D, 'Post "%s": TLS handshake timeout' % api_url(hostport))
    assert 9.5 <= elapsed < 45, elapsed  # 10 s, well short of the 60 s request budget


def test_slow_answer_gets_the_whole_request_budget(hook, holma_sim):
    # The handshake limit applies to the handshake only: an answer that takes
    # longer than it, within the 60 s budget, is waited for.
    holma_sim.script([{"delay": 12, "execute": True}])
    r = hook("create", D, V)
    assert r.status == 0, r
    assert len(holma_sim.requests()) == 2
