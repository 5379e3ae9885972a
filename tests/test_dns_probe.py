"""The TXT probe (dns_probe_tool probe NS DOMAIN VALUE) against the fault
server: the query's wire form and each exchange rule."""

import os
import pathlib
import time

import pytest

VALUE = "Zm9vYmFyLWNoYWxsZW5nZQ"
# The probe query for _acme-challenge.example.test. after its 2-byte ID.
QUERY_AFTER_ID = bytes.fromhex(
    "0100 0001 0000 0000 0001"
    "0f5f61636d652d6368616c6c656e6765 076578616d706c65 0474657374 00"
    "0010 0001"
    "00 0029 04d0 00000000 0000")


def probe_with_reason(probe_run, nameserver, domain="example.test", value=VALUE):
    """(served, seconds, the reason line or None)"""
    start = time.monotonic()
    proc = probe_run("probe", nameserver, domain, value)
    elapsed = time.monotonic() - start
    out = proc.stdout.decode().splitlines()
    assert out in (["true"],) or (out[:1] == ["false"] and len(out) == 2), proc
    return out[0] == "true", elapsed, out[1] if len(out) > 1 else None


def probe(probe_run, nameserver, domain="example.test", value=VALUE):
    served, elapsed, _ = probe_with_reason(probe_run, nameserver, domain, value)
    return served, elapsed


def transports(server):
    return [q["transport"] for q in server.queries()]


def test_query_wire_form_and_same_message_over_tcp(probe_run, fault_server):
    server = fault_server(mode="tc-tcp-value", value=VALUE)
    served, _ = probe(probe_run, server.nameserver, domain="Example.TEST.")
    assert served
    udp, tcp = server.queries()
    assert (udp["transport"], tcp["transport"]) == ("udp", "tcp")
    assert bytes.fromhex(udp["hex"])[2:] == QUERY_AFTER_ID
    assert tcp["hex"] == udp["hex"]  # the identical message, ID included


def test_fresh_id_for_every_probe(probe_run, fault_server):
    server = fault_server(mode="answer", value=VALUE)
    for _ in range(4):
        probe(probe_run, server.nameserver)
    ids = {q["hex"][:4] for q in server.queries()}
    assert len(ids) > 1


@pytest.mark.parametrize("mode, served, sent", [
    ("answer", True, ["udp"]),
    ("many", True, ["udp"]),
    ("split", False, ["udp"]),
    ("case", False, ["udp"]),
    ("nxdomain", False, ["udp"]),
    ("garbage", False, ["udp"]),
    ("loop", False, ["udp"]),
    ("out-of-range", False, ["udp"]),
    ("wrong-id", True, ["udp"]),
    ("tc", False, ["udp", "tcp"]),
    ("tc-tcp-value", True, ["udp", "tcp"]),
    ("short", True, ["udp", "tcp"]),
    ("tcp-wrong-id", False, ["udp", "tcp"]),
    ("big", True, ["udp", "tcp"]),
])
def test_exchange_rules(probe_run, fault_server, mode, served, sent):
    server = fault_server(mode=mode, value=VALUE)
    result, _ = probe(probe_run, server.nameserver)
    assert result == served
    assert transports(server) == sent


@pytest.mark.parametrize("mode, served", [("udp-silence", True), ("slow", True),
                                          ("silence", False)])
def test_no_udp_answer_falls_back_to_tcp_in_time(probe_run, fault_server, mode, served):
    server = fault_server(mode=mode, value=VALUE)
    result, elapsed = probe(probe_run, server.nameserver)
    assert result == served
    assert transports(server) == ["udp", "tcp"]
    assert 1.5 < elapsed < 12  # the 2 s UDP deadline passed; at most about 8 s in all


def test_given_port_is_kept(probe_run, fault_server):
    server = fault_server(address="127.0.0.5", port=5353, mode="answer", value=VALUE)
    assert probe(probe_run, "127.0.0.5:5353")[0]
    assert probe(probe_run, "[127.0.0.5]:5353")[0]
    assert not probe(probe_run, "127.0.0.5")[0]  # port 53: nobody there
    assert len(server.queries()) == 2


def test_refused_and_unresolvable_are_false(probe_run):
    served, elapsed, reason = probe_with_reason(probe_run, "127.0.0.9")
    assert (served, elapsed) == (False, pytest.approx(0, abs=3))
    assert reason == ("👎 [example.test] Nameserver »127.0.0.9« refuses the connection on port 53 "
                      "at 127.0.0.9; check that its DNS server runs there and its address records "
                      "(A, AAAA)")
    served, _, reason = probe_with_reason(probe_run, "ns.nowhere.invalid.")
    assert not served
    assert reason.startswith("👎 [example.test] Nameserver »ns.nowhere.invalid.« cannot be asked: "
                             "its host name does not resolve (lookup ns.nowhere.invalid.: "), reason


@pytest.mark.parametrize("domain, detail", [
    ("a..example.test", 'dns: empty label in "_acme-challenge.a..example.test."'),
    ("x" * 64 + ".test", "dns: label longer than 63 bytes in "),
])
def test_a_name_that_cannot_be_encoded_is_never_sent(probe_run, fault_server, domain, detail):
    server = fault_server(mode="answer", value=VALUE)
    served, _, reason = probe_with_reason(probe_run, server.nameserver, domain=domain)
    assert not served
    assert reason.startswith(f"👎 [{domain}] Nameserver »127.0.0.4« cannot be asked: the challenge "
                             f"name cannot be put into a DNS query ({detail}"), reason
    assert reason.endswith("; check the domain")
    assert server.queries() == []


def test_slow_host_name_resolution_is_bounded(probe_run, fault_server):
    # The system resolver asks a server that never answers and would wait for
    # 30 s per attempt; resolving and connecting get 2 s per exchange.
    resolver = fault_server(address="127.0.0.6", mode="silence")
    pathlib.Path(os.environ["TARNHOOK_RESOLV_CONF"]).write_text(
        "nameserver 127.0.0.6\noptions timeout:30 attempts:2\n")
    served, elapsed = probe(probe_run, "ns.slow.test.")
    assert not served
    assert 3.5 < elapsed < 8  # two exchanges, each stopped at its 2 s budget
    # One look-up (its A and AAAA questions) for both: the TCP exchange
    # awaits the one that outlived the UDP exchange's budget.
    assert sorted(q["qtype"] for q in resolver.queries()) == [1, 28]
