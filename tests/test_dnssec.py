"""`create` in signed zones. Knot serves example.test (unsigned) and child
zones delegated from it, which Knot signs with one key each; the DS of that
key is published in example.test. A nameserver of a signed zone counts only
when it serves the value with a valid signature by the zone's DNSKEY set,
which a DS names; the fault server plays nameservers that fall short, with
records signed here (dnspython). An island (a signed child without DS) and an
unsigned child are checked as before, with the same query bytes."""

import os
import secrets
import time

import dns.dnssec
import dns.rrset
import pytest

from plugins.dns import Child
from plugins.dnssec import DAY, new_key, publish_ds, records_hex, served_keys, signed, zone_key
from plugins.wait import messages

UNDER_WINE = bool(os.environ.get("TARNHOOK_WINDOWS_EXE"))
FAST = ["--dns-wait-between", "1s", "--dns-wait-timeout", "5s", "--dns-wait-after", "0"]
NS1, NS2 = "ns1.example.test.", "ns2.example.test."
# The TXT query after its 2-byte ID, for _acme-challenge.plain.example.test.:
# no DO bit (the OPT record's TTL is zero), as in an unsigned zone always.
PLAIN_QUERY_AFTER_ID = bytes.fromhex(
    "0100 0001 0000 0000 0001"
    "0f5f61636d652d6368616c6c656e6765 05706c61696e 076578616d706c65 0474657374 00"
    "0010 0001"
    "00 0029 04d0 00000000 0000")


def create(run, setup, domain, value, *options, timeout=120):
    r = run("create", *FAST, *options, domain, "xxx", value, env=setup.env, timeout=timeout)
    assert r.status == 0, r
    return messages(r.stderr)


def lines_of(msgs, ns):
    return [m for m in msgs if m.endswith(f" on {ns}") or f"»{ns}«" in m
            or f" on {ns} (after " in m]


def served_at_first_probe(msgs, domain, ns):
    """The elapsed seconds of `ns`'s success, which came at its first probe."""
    lines = lines_of(msgs, ns)
    assert len(lines) == 2, lines  # started, then served
    prefix = f"✅ [{domain}] Challenge is available on {ns} (after "
    assert lines[1].startswith(prefix), lines
    text = lines[1][len(prefix):-1]
    return float(text[:-2]) / 1000 if text.endswith("ms") else float(text[:-1])


def signed_line(domain, zone):
    return f"✨ [{domain}] {zone} is signed: its parent example.test. has DS "


def test_signed_zones_are_served_at_the_first_probe_and_others_as_before(run, published_sim,
                                                                          fault_server):
    children = [Child("rsa", "rsasha256"), Child("ecdsa", "ecdsap256sha256"),
                Child("ed", "ed25519"), Child("island", "ecdsap256sha256"),
                Child("plain", None, extra_ns=[("plainns", "127.0.0.4")])]
    setup = published_sim(children=children)
    for label in ("rsa", "ecdsa", "ed"):
        publish_ds(setup.knot, label)
    value = secrets.token_urlsafe(32)
    plain = fault_server(address="127.0.0.4", mode="answer", value=value)

    for label, algorithm in (("rsa", "RSASHA256"), ("ecdsa", "ECDSAP256SHA256"),
                             ("ed", "ED25519")):
        domain = f"{label}.example.test"
        msgs = create(run, setup, domain, value)
        key_tag = dns.dnssec.key_id(zone_key(setup.knot, domain + ".")[1])
        assert [m for m in msgs if m.startswith(signed_line(domain, domain + "."))] == [
            f"✨ [{domain}] {domain}. is signed: its parent example.test. has DS {key_tag} "
            f"({algorithm}, SHA-256); a nameserver counts only once it serves the value with a "
            "valid signature"], msgs
        unchecked = f"✨ [{domain}] This build does not check {algorithm} signatures"
        assert any(m.startswith(unchecked) for m in msgs) == (UNDER_WINE and label == "ed"), msgs
        # The primary has the signed record at once: served at the first
        # probe, as in an unsigned zone.
        assert served_at_first_probe(msgs, domain, NS1) < 3.0
        # The secondary may be a transfer behind at first; then it serves too.
        assert any(m.startswith(f"✅ [{domain}] Challenge is available on {NS2} ") for m in msgs)
        assert not [m for m in msgs if m.startswith("👎") and ("sign" in m or "DNSKEY" in m)]

    msgs = create(run, setup, "island.example.test", value)
    assert f"✨ [island.example.test] island.example.test. has a DNSKEY set but no DS at its " \
           "parent example.test.: an island of trust, which validating resolvers, and so the " \
           "certificate authority, treat as unsigned; its nameservers are checked as in an " \
           "unsigned zone" in msgs
    served_at_first_probe(msgs, "island.example.test", NS1)

    msgs = create(run, setup, "plain.example.test", value)
    assert not [m for m in msgs if m.startswith("✨ [plain.example.test] ")
                and ("signed" in m or " DS " in m or "DNSKEY" in m)], msgs
    served_at_first_probe(msgs, "plain.example.test", "plainns.example.test.")
    # What the unsigned zone's nameserver got: the probe's query of old.
    queries = plain.queries()
    assert [(q["transport"], q["qtype"]) for q in queries] == [("udp", 16)], queries
    assert bytes.fromhex(queries[0]["hex"])[2:] == PLAIN_QUERY_AFTER_ID
