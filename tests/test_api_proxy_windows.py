"""The machine's proxy on Windows, under Wine: without a proxy variable the
API requests take the WinHTTP setting (what `netsh winhttp set proxy`
writes) with its bypass list, or the proxy that the user's configuration
script names; HTTPS_PROXY wins over both and NO_PROXY skips them; failures
name the proxy and where it came from. The proxy variables themselves:
test_api_proxy_handshake.py. Skipped against the Linux build."""

import socket

import pytest

from plugins.challenge import fatal

D = "example.test"
V = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"
DEPLOY = "💀 [%s] Error deploying challenge. API error: »%s«"


def unused_port():
    """A port bound on 127.0.0.1 with nothing listening: connections are refused."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s, s.getsockname()[1]


def script_for(proxy_port):
    if proxy_port is None:
        return 'function FindProxyForURL(url, host) { return "DIRECT"; }'
    return 'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }' % proxy_port


# (bypass list of the WinHTTP setting, environment with {other} for the port
#  of a second proxy, which proxy carries the requests)
ROUTES = [
    ("", {}, "machine"),
    ("*.corp;other.test", {}, "machine"),
    ("<local>", {}, None),  # the simulator is "localhost" here: no dot
    ("other.test LOCALHOST", {}, None),
    ("", {"HTTPS_PROXY": "127.0.0.1:{other}"}, "other"),
    ("", {"HTTPS_PROXY": "127.0.0.1:{other}", "NO_PROXY": "localhost"}, None),
    ("", {"NO_PROXY": "localhost"}, None),
    ("", {"no_proxy": "*"}, None),
]


@pytest.mark.parametrize("bypass, env, carrier", ROUTES,
                         ids=["plain", "bypass-others", "bypass-local", "bypass-name",
                              "https-proxy-wins", "no-proxy-over-variable", "no-proxy",
                              "no-proxy-star"])
def test_winhttp_setting_routes_the_requests(hook, holma_sim, make_proxy, wine_proxy_settings,
                                             bypass, env, carrier):
    machine, other = make_proxy(), make_proxy()
    wine_proxy_settings.winhttp("127.0.0.1:%d" % machine.port, bypass)
    r = hook("create", D, V, env={k: v.format(other=other.port) for k, v in env.items()})
    assert r.status == 0, r
    assert len(holma_sim.requests()) == 2
    connect = ["CONNECT %s HTTP/1.1" % holma_sim.hostport]
    assert set(machine.connect_lines()) == (set(connect) if carrier == "machine" else set()), r
    assert set(other.connect_lines()) == (set(connect) if carrier == "other" else set()), r


@pytest.mark.parametrize("names_proxy", [True, False], ids=["proxy", "direct"])
def test_configuration_script_routes_the_requests(hook, holma_sim, proxy, pac_server,
                                                  wine_proxy_settings, names_proxy):
    wine_proxy_settings.user(script=pac_server(script_for(proxy.port if names_proxy else None)))
    r = hook("create", D, V)
    assert r.status == 0, r
    assert len(holma_sim.requests()) == 2
    connect = ["CONNECT %s HTTP/1.1" % holma_sim.hostport]
    assert set(proxy.connect_lines()) == (set(connect) if names_proxy else set()), r


# A proxy that cannot be reached, or that asks for a logon: the failure names
# the proxy and the setting it came from. (A 407 cannot be answered under
# Wine: see WINE_CANNOT_RUN in plugins/windows.py.)
@pytest.mark.parametrize("source", ["winhttp", "script"])
@pytest.mark.parametrize("trouble", ["unreachable", "ntlm"])
def test_machine_proxy_failure_names_its_setting(hook, holma_sim, make_proxy, pac_server,
                                                 wine_proxy_settings, source, trouble):
    held, port = unused_port()
    with held:
        if trouble == "ntlm":
            port = make_proxy(challenges=["Negotiate", "NTLM"]).port
        if source == "winhttp":
            wine_proxy_settings.winhttp("127.0.0.1:%d" % port, "*.corp")
            where = "the WinHTTP setting"
        else:
            url = pac_server(script_for(port))
            wine_proxy_settings.user(script=url)
            where = "the configuration script " + url
        r = hook("create", D, V)
    assert r.status == 1, r
    assert fatal(r).startswith(DEPLOY.split("»")[0] % D), r
    assert fatal(r).endswith(" (proxy 127.0.0.1:%d from %s)«" % (port, where)), r
    assert holma_sim.requests() == []
