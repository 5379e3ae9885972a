"""Nameserver host names with two addresses, an IPv6 and an IPv4 one, in
either order: a first address that swallows every packet (as behind a
firewall that drops) does not hide a second one that serves, over UDP nor
over TCP; a first address that refuses costs nothing. The host names resolve
through Knot (ns3.example.test. and its kin in its zone)."""

import os
import secrets
import time

import pytest

from plugins.dns import loopback_address
from plugins.wait import messages

VALUE = "Zm9vYmFyLWNoYWxsZW5nZQ"
V4, V6 = "127.0.0.5", "fd00::53"
ZONE_RECORDS = [f"ns3 A {V4}", f"ns3 AAAA {V6}"]
UNDER_WINE = bool(os.environ.get("TARNHOOK_WINDOWS_EXE"))


def probe(probe_run, nameserver, domain="example.test", value=VALUE):
    start = time.monotonic()
    proc = probe_run("probe", nameserver, domain, value)
    elapsed = time.monotonic() - start
    out = proc.stdout.decode().splitlines()
    assert out[:1] in (["true"], ["false"]), proc
    return out[0] == "true", elapsed, out[1:]


def order(address_order, first):
    loopback_address(V6)  # else the resolver puts it last, as unreachable
    addresses = address_order(first, check="ns3.example.test.")
    assert addresses == ([V6, V4] if first == "ipv6" else [V4, V6])
    return addresses


@pytest.mark.parametrize("first", ["ipv6", "ipv4"])
@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_a_silent_first_address_does_not_hide_the_second(make_knot, fault_server, probe_run,
                                                          address_order, first, transport):
    make_knot(extra_records=ZONE_RECORDS)
    silent, serving = order(address_order, first)
    fault_server(address=silent, black_hole=True)
    # "tcp": the second address truncates over UDP, so only TCP can serve.
    server = fault_server(address=serving, mode="answer" if transport == "udp" else "tc-tcp-value",
                          value=VALUE)
    served, elapsed, _ = probe(probe_run, "ns3.example.test.")
    assert served
    sent = [q["transport"] for q in server.queries()]
    assert sent == (["udp"] if transport == "udp" else ["udp", "tcp"])
    # The silent address was asked first: UDP moved on after 500 ms, TCP
    # (Happy Eyeballs) after 250 ms more; both well inside their budgets.
    assert elapsed >= (0.5 if transport == "udp" else 0.75)
    assert elapsed < 8


def test_a_refusing_first_address_costs_nothing(make_knot, fault_server, probe_run,
                                                 address_order):
    make_knot(extra_records=ZONE_RECORDS + [f"direct A {V4}"])
    order(address_order, "ipv6")  # fd00::53 is local, and nothing listens there
    server = fault_server(address=V4, mode="answer", value=VALUE)
    # Five probes in one process each, so that a process start counts once.
    timings = {}
    for name in ("direct.example.test.", "ns3.example.test."):
        start = time.monotonic()
        proc = probe_run("repeat", "5", name, "example.test", VALUE)
        timings[name] = time.monotonic() - start
        assert proc.stdout.decode().strip() == "5", proc
    assert [q["transport"] for q in server.queries()] == ["udp"] * 10
    # Waiting for the refusing address as for a silent one would cost 0.5 s a
    # probe. Wine keeps a UDP refusal from the program (the Windows unit test
    # of the socket says more), so there it costs that; still less than the
    # 2 s of the UDP budget it cost before every address had its turn.
    per_probe = (timings["ns3.example.test."] - timings["direct.example.test."]) / 5
    assert per_probe < (1.0 if UNDER_WINE else 0.3), timings


def test_create_finds_a_nameserver_whose_first_address_is_silent(run, published_sim,
                                                                  fault_server, address_order):
    challenge_value = secrets.token_urlsafe(32)
    setup = published_sim(extra_ns=[("ns3", V4)], extra_records=[f"ns3 AAAA {V6}"])
    order(address_order, "ipv6")
    fault_server(address=V6, black_hole=True)
    server = fault_server(address=V4, mode="answer", value=challenge_value)
    r = run("create", "--dns-wait-between", "1s", "--dns-wait-timeout", "20s",
            "--dns-wait-after", "0", "example.test", "xxx", challenge_value, env=setup.env,
            timeout=120)
    assert r.status == 0, r
    msgs = messages(r.stderr)
    served = [m for m in msgs
              if m.startswith("✅ [example.test] Challenge is available on ns3.example.test. ")]
    assert len(served) == 1, msgs
    assert not [m for m in msgs if "ns3.example.test." in m and m.startswith(("🔧️", "👎", "💀"))]
    assert [q["transport"] for q in server.queries()] == ["udp"]
