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


def utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def both(names):
    return {"names": {name: {"udp": b, "tcp": b} for name, b in names.items()}}


def test_a_nameserver_that_serves_the_value_without_a_valid_signature(run, published_sim,
                                                                      fault_server):
    """The Knot pair signs and serves; each fault server serves the value
    with one fault, and is never counted as served."""
    faults = ["unsigned", "expired", "future", "unknown", "tampered", "foreign"]
    extra = [(f"{fault}ns", f"127.0.0.{4 + i}") for i, fault in enumerate(faults)]
    setup = published_sim(children=[Child("ecdsa", "ecdsap256sha256", extra_ns=extra)])
    zone, domain = "ecdsa.example.test.", "ecdsa.example.test"
    ds = publish_ds(setup.knot, "ecdsa")
    key, dnskey = zone_key(setup.knot, zone)
    keys, key_sigs = served_keys(setup.knot.primary, zone)
    value = secrets.token_urlsafe(32)
    qname = "_acme-challenge." + zone
    txt = dns.rrset.from_text(qname, 1, "IN", "TXT", f'"{value}"')
    now = int(time.time())
    valid = (now - DAY, now + DAY)
    other_key, other_dnskey = new_key(dns.dnssec.Algorithm.ECDSAP256SHA256)
    good = signed(txt, key, dnskey, zone, *valid)
    tampered = dns.rrset.from_rdata(qname, 1, good[0].replace(
        signature=bytes([good[0].signature[0] ^ 1]) + good[0].signature[1:]))
    other_keys = dns.rrset.from_rdata(zone, 3600, other_dnskey)
    answers = {
        "unsigned": [txt],
        "expired": [txt, signed(txt, key, dnskey, zone, now - 2 * DAY, now - DAY)],
        "future": [txt, signed(txt, key, dnskey, zone, now + DAY, now + 2 * DAY)],
        "unknown": [txt, signed(txt, other_key, other_dnskey, zone, *valid)],
        "tampered": [txt, tampered],
        "foreign": [txt, signed(txt, other_key, other_dnskey, zone, *valid)],
    }
    for (label, address), fault in zip(extra, faults):
        keyset = [keys, key_sigs] if fault != "foreign" else [
            other_keys, signed(other_keys, other_key, other_dnskey, zone, *valid)]
        fault_server(address=address, config=both({
            zone: {"txt": [], "records_hex": records_hex(*keyset)},
            qname: {"txt": [], "records_hex": records_hex(*answers[fault])}}))

    msgs = create(run, setup, domain, value)
    for ns in (NS1, NS2):
        assert any(m.startswith(f"✅ [{domain}] Challenge is available on {ns} ") for m in msgs)
    tag, other_tag = dns.dnssec.key_id(dnskey), dns.dnssec.key_id(other_dnskey)
    at_value = f"serves the value at {qname} "
    expected = {
        "unsigned": f"{at_value}without a signature, while {zone} is signed: validating "
                    "resolvers answer SERVFAIL, and so the certificate authority fails",
        "expired": f"{at_value}with a signature that expired at {utc(now - DAY)} "
                   f"(key {tag}, ECDSAP256SHA256): validating resolvers answer SERVFAIL",
        "future": f"{at_value}with a signature that is valid only from {utc(now + DAY)} "
                  f"(key {tag}, ECDSAP256SHA256)",
        "unknown": f"{at_value}signed by key {other_tag} (ECDSAP256SHA256), which the DNSKEY "
                   f"set of {zone} lacks: validating resolvers answer SERVFAIL",
        "tampered": f"{at_value}with a signature that does not verify "
                    f"(key {tag}, ECDSAP256SHA256): validating resolvers answer SERVFAIL",
        "foreign": f"serves a DNSKEY set of {zone} (keys {other_tag} (ECDSAP256SHA256)) that "
                   f"matches none of the DS records at its parent example.test. "
                   f"(DS {ds.key_tag} (ECDSAP256SHA256)): a broken chain of trust",
    }
    for (label, address), fault in zip(extra, faults):
        ns = f"{label}.example.test."
        lines = lines_of(msgs, ns)
        assert not [m for m in lines if m.startswith("✅")], lines
        reason = f"👎 [{domain}] Nameserver »{ns}« (at {address}) {expected[fault]}"
        assert lines[2].startswith(reason), (lines[2], reason)
        assert lines[-1] == lines[2], lines  # said again after the time-out


def test_a_ds_that_matches_no_key_breaks_the_chain_on_every_nameserver(run, published_sim):
    setup = published_sim(children=[Child("broken", "ecdsap256sha256")])
    zone, domain = "broken.example.test.", "broken.example.test"
    _, stray = new_key(dns.dnssec.Algorithm.ECDSAP256SHA256)
    ds = publish_ds(setup.knot, "broken", dnskey=stray)  # a rollover gone wrong
    _, dnskey = zone_key(setup.knot, zone)
    msgs = create(run, setup, domain, secrets.token_urlsafe(32))
    for ns in (NS1, NS2):
        lines = lines_of(msgs, ns)
        assert not [m for m in lines if m.startswith("✅")], lines
        broken = [m for m in lines if "a broken chain of trust" in m]
        assert broken and broken[0].endswith(
            f"serves a DNSKEY set of {zone} (keys {dns.dnssec.key_id(dnskey)} (ECDSAP256SHA256)) "
            f"that matches none of the DS records at its parent example.test. "
            f"(DS {ds.key_tag} (ECDSAP256SHA256)): a broken chain of trust; validating "
            "resolvers answer SERVFAIL for every name in the zone, and so the certificate "
            "authority fails; the fix is at the parent (publish the DS of the current "
            "key-signing key) or in the signer (bring back the key that the DS names)"), lines
