"""Nameserver discovery (dns_probe_tool ns DOMAIN) through the system
resolver against Knot, and the probe against a real primary and secondary."""

import pathlib
import os

import pytest

NS = ["ns1.example.test.", "ns2.example.test."]


def nameservers(probe_run, domain):
    proc = probe_run("ns", domain)
    if proc.returncode != 0:
        return proc.stderr.decode().strip()
    return sorted(proc.stdout.decode().split())


@pytest.mark.parametrize("domain", [
    "example.test", "example.test.", "EXAMPLE.Test", "WWW.example.test.",
    "www.example.test", "a.b.no-such-name.example.test",
])
def test_walks_to_the_zone(probe_run, knot, domain):
    assert nameservers(probe_run, domain) == NS


@pytest.mark.parametrize("domain", ["", ".", "nothing.invalid", "x\\.y.z"])
def test_no_nameserver(probe_run, knot, domain):
    assert nameservers(probe_run, domain) == "unable to find nameserver for domain"


def test_candidates_asked_in_order_lower_case(probe_run, fault_server):
    resolver = fault_server(address="127.0.0.6", mode="nxdomain")
    pathlib.Path(os.environ["TARNHOOK_RESOLV_CONF"]).write_text(
        "nameserver 127.0.0.6\noptions timeout:1 attempts:1\n")
    assert nameservers(probe_run, "A.B\\.c.Example.ORG.") == \
        "unable to find nameserver for domain"
    asked = [(q["name"], q["qtype"]) for q in resolver.queries()]
    assert asked == [("a.b.c.example.org.", 2), ("b.c.example.org.", 2),
                     ("example.org.", 2), ("org.", 2)]


def test_extra_nameserver_is_listed_in_resolver_form(probe_run, make_knot):
    make_knot(extra_ns=[("NS3", "127.0.0.4")])
    assert nameservers(probe_run, "example.test") == NS + ["ns3.example.test."]


def test_probe_follows_propagation(probe_run, knot):
    name = "_acme-challenge." + knot.zone

    def served(ns):
        out = probe_run("probe", ns, "example.test", "fresh").stdout.decode().strip()
        return out == "true"

    knot.add_txt(name, "old-value")
    knot.wait_secondary(name, "old-value")
    knot.freeze_secondary()
    knot.add_txt(name, "fresh")
    knot.wait_served(knot.primary, name, "fresh")
    assert served(knot.ns1)           # the host name is resolved by the system resolver
    assert not served(knot.ns2)       # the secondary lags
    knot.thaw_secondary()
    knot.wait_secondary(name, "fresh")
    assert served(knot.ns2)           # among several TXT records
    assert served("127.0.0.3")


def test_probe_resolves_host_to_a_fault_server(probe_run, make_knot, fault_server):
    make_knot(extra_ns=[("ns3", "127.0.0.4")])
    fault_server(address="127.0.0.4", mode="tc-tcp-value", value="v")
    assert probe_run("probe", "ns3.example.test.", "example.test", "v").returncode == 0
    assert probe_run("probe", "ns3.example.test.", "example.test", "w").returncode == 2


def test_concurrent_probes_resolve_and_answer_independently(probe_run, knot):
    name = "_acme-challenge." + knot.zone
    knot.add_txt(name, "together")
    knot.wait_secondary(name, "together")
    for ns in (knot.ns1, knot.ns2, "127.0.0.2"):
        proc = probe_run("parallel", "16", ns, "example.test", "together")
        assert proc.returncode == 0 and proc.stdout.decode().strip() == "16", proc


def _ns_reply(*targets):
    """An NS answer for example.org. (ID patched in by the fault server)."""
    question = b"\x07example\x03org\x00" + b"\x00\x02\x00\x01"
    answers = b""
    for target in targets:
        answers += b"\xc0\x0c\x00\x02\x00\x01\x00\x00\x00\x3c"
        answers += len(target).to_bytes(2, "big") + target
    header = b"\x00\x00\x85\x80\x00\x01" + len(targets).to_bytes(2, "big") + b"\x00\x00\x00\x00"
    return (header + question + answers).hex()


@pytest.mark.parametrize("targets, result", [
    ([b"\x03ns1\xc0\x0c", b"\x03NS2\x03net\x00"], ["NS2.net.", "ns1.example.org."]),
    ([b"\x03ns1\xc0\x0c", b"\x07bad name\x00"], "unable to find nameserver for domain"),
    ([b"\x09localhost\x00"], ["localhost"]),
])
def test_host_names_from_the_resolver(probe_run, fault_server, targets, result):
    fault_server(address="127.0.0.6", mode="nxdomain",
                 config={"names": {"example.org.": {"udp": {"raw_hex": _ns_reply(*targets)}}}})
    pathlib.Path(os.environ["TARNHOOK_RESOLV_CONF"]).write_text(
        "nameserver 127.0.0.6\noptions timeout:1 attempts:1\n")
    assert nameservers(probe_run, "www.example.org") == result
