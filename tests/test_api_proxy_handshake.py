"""The API connection's route and handshake limit, end to end: HTTPS_PROXY (or
https_proxy) carries the requests through a CONNECT tunnel unless NO_PROXY (or
no_proxy) names the host, decided anew for each hop of a redirect; a proxy
that cannot be reached, or that asks for a logon the run cannot give, fails
the run naming the proxy and its variable; the user name and password of the
proxy URL answer a proxy that asks for Basic; a server that accepts the
connection but never speaks TLS is given up after the 10 s handshake limit,
not after the 60 s request budget, and an answer slower than that limit is
still waited for. The machine's proxy on Windows: test_api_proxy_windows.py."""

import os
import socket
import time
import urllib.parse

import pytest

from plugins.challenge import fatal
from plugins.holma import API_PATH

D = "example.test"
V = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"
DEPLOY = "💀 [%s] Error deploying challenge. API error: »%s«"
UNDER_WINE = bool(os.environ.get("TARNHOOK_WINDOWS_EXE"))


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
    assert fatal(r).endswith(" (proxy 127.0.0.1:%d from HTTPS_PROXY)«" % port), r
    assert holma_sim.requests() == []


def test_proxy_url_credentials_answer_basic(hook, holma_sim, make_proxy):
    user, password = "corp\\svc", "p@ss:w%rd"
    p = make_proxy(challenges=['Basic realm="corp"'], basic=(user, password))
    url = "http://%s:%s@127.0.0.1:%d" % (urllib.parse.quote(user, safe=""),
                                         urllib.parse.quote(password, safe=""), p.port)
    r = hook("create", D, V, env={"HTTPS_PROXY": url})
    assert r.status == 0, r
    assert len(holma_sim.requests()) == 2
    assert p.authorizations() and all(a and a.startswith("Basic ") for a in p.authorizations())
    assert password not in r.stderr and "p%40ss" not in r.stderr


# A proxy that wants a logon the run cannot give (on Linux libcurl answers
# none of these without credentials; on Windows Basic needs the proxy URL's):
# the run fails, naming the proxy and where it came from.
@pytest.mark.parametrize("challenges", [["NTLM"], ["Negotiate", "NTLM"], ['Basic realm="corp"']],
                         ids=["ntlm", "negotiate", "basic"])
def test_proxy_logon_refused_names_the_proxy(hook, holma_sim, make_proxy, challenges):
    p = make_proxy(challenges=challenges)
    r = hook("create", D, V, env={"HTTPS_PROXY": "127.0.0.1:%d" % p.port})
    assert r.status == 1, r
    assert fatal(r).startswith(DEPLOY.split("»")[0] % D + '»Post "%s": '
                               % api_url(holma_sim.hostport)), r
    assert fatal(r).endswith(" (proxy 127.0.0.1:%d from HTTPS_PROXY)«" % p.port), r
    if not UNDER_WINE:  # Wine takes the 407 for the tunnel (WINE_CANNOT_RUN)
        assert "CONNECT tunnel failed, response 407" in fatal(r), r
    assert p.connect_lines() and holma_sim.requests() == []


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
