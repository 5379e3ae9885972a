"""`check` through the built executable, against the HOLMA simulator, the Knot
primary and secondary and the fault server: its lines, its verdict and exit
status, and that it sends HOLMA nothing but look-ups and changes nothing
there; `check --rehearse`, whose test value is gone again afterwards."""

import os
import re
import secrets
import time

import dns.dnssec
import dns.message
import dns.query
import dns.rrset
import pytest

from plugins.challenge import ta_body, stmt
from plugins.dns import Child
from plugins.dnssec import DAY, new_key, publish_ds, records_hex, served_keys, signed, zone_key
from test_host_limit import host  # noqa: F401 (the stand-in host, a fixture)

DOMAIN = "example.test"
CHALLENGE_NAME = "_acme-challenge." + DOMAIN
QNAME = CHALLENGE_NAME + "."
NS1, NS2 = "ns1.example.test.", "ns2.example.test."
FAST = ["--dns-wait-between", "1s", "--dns-wait-timeout", "5s", "--dns-wait-after", "0"]
VERBOSE = re.compile(r"^tarnhook \d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")


def lines(run):
    """The messages of the check's standard output, without their header."""
    out = []
    for line in run.stdout.splitlines():
        m = VERBOSE.match(line)
        assert m, "a line without the printer's header: %r\n%r" % (line, run)
        out.append(m.group(1))
    return out


def lookup_all(domain=DOMAIN):
    name = "_acme-challenge." + domain
    return ta_body(stmt("dns.fqdn.list", old={"value": domain}),
                   stmt("dns.fqdn.list", old={"value": name}),
                   stmt("dns.record.list", old={"fqdn_list": [name], "type": "TXT"}))


def private(path):
    os.chmod(path, 0o600)
    return path


class Check:
    """Runs check against a simulator, and proves it changed nothing there."""

    def __init__(self, run, sim):
        self.run_, self.sim = run, sim

    def __call__(self, *args, env=None, timeout=120, lookups=1, domain=DOMAIN):
        before = self.sim.records()
        sent = len(self.sim.requests())
        e = self.sim.env()
        e.update(env or {})
        r = self.run_("check", *args, env=e, timeout=timeout)
        assert self.sim.api_bodies()[sent:] == [lookup_all(domain)] * lookups, r
        assert self.sim.records() == before
        assert r.stderr == "", r
        return r


@pytest.fixture
def check(run, published_sim):
    def _make(**knot_kwargs):
        setup = published_sim(**knot_kwargs)
        private(setup.sim.write_credentials())
        return setup, Check(run, setup.sim)
    return _make


def soa_line(ns, address, serial=1, over="UDP and TCP"):
    return (f"✅ [{DOMAIN}] Nameserver »{ns}« at {address} answers for {DOMAIN}. over {over}, "
            f"authoritatively, with SOA serial {serial}")


def test_a_healthy_domain_and_each_credentials_problem(check, tmp_path):
    setup, run_check = check()
    r = run_check(DOMAIN)
    assert r.status == 0, r
    msgs = lines(r)
    assert msgs[0].startswith("✨ Running hook tarnhook_win-acme")
    config = str(tmp_path / "home" / ".config" / "marlo_client.ini")
    file_lines = [m for m in msgs if m.startswith("✅ Credentials: the file ")]
    assert len(file_lines) == 1 and file_lines[0].endswith(
        ", the first usable one of the search list"), r
    assert any(m.startswith("✅ Only its owner, SYSTEM and the administrators can read ")
               for m in msgs), r
    for expected in [
        f"✅ Endpoint »holma-sim«: base URI »{setup.sim.hostport}«, API version »3.2«",
        "✅ HOLMA accepts the API token: the look-up transaction went through",
        f"✨ [{DOMAIN}] HOLMA has no name entry {DOMAIN} yet; create would make it",
        f"✅ [{DOMAIN}] HOLMA holds no TXT record at {CHALLENGE_NAME}",
        f"✅ [{DOMAIN}] has nameservers {NS1}, {NS2} (the NS records of {DOMAIN}.)",
        soa_line(NS1, "127.0.0.2"), soa_line(NS2, "127.0.0.3"),
        f"✅ [{DOMAIN}] The nameservers agree on SOA serial 1 of {DOMAIN}.",
        f"✅ [{DOMAIN}] Nameserver »{NS1}« serves no TXT record at {QNAME}, as HOLMA holds none",
        f"👍 [{DOMAIN}] A renewal would go through",
    ]:
        assert expected in msgs, (expected, r)
    assert msgs[-1] == f"👍 [{DOMAIN}] A renewal would go through"
    assert any(m.startswith("✅ TLS connection to ") for m in msgs), r
    # Direct; on Windows after the machine's proxy settings (automatic detection under Wine).
    assert any(m.startswith("✨ Route to HOLMA: direct: ") for m in msgs), r
    assert setup.sim.token not in r.stdout

    # A domain with the challenge label in front, as create takes it.
    r = run_check(CHALLENGE_NAME)
    assert r.status == 0, r
    assert lines(r)[1] == ("💥 Removed prefix »_acme-challenge.« from domain »%s«. Please fix the "
                           "way you're calling tarnhook if possible." % DOMAIN), r

    # A credentials file others may read: a warning, still status 0; under
    # --quiet only that line and the verdict.
    os.chmod(config, 0o644)
    r = run_check("--quiet", DOMAIN)
    assert r.status == 0, r
    warning, verdict = lines(r)
    assert warning.startswith("👎 Others can read "), r
    assert ("icacls" in warning) == bool(os.environ.get("TARNHOOK_WINDOWS_EXE")), warning
    assert verdict == f"👍 [{DOMAIN}] A renewal would go through, with 1 warning above"
    private(config)

    # The route to HOLMA, as the transport takes it, and never the proxy's password.
    proxy = {"HTTPS_PROXY": "http://user:secret-pw@127.0.0.1:9"}
    r = run_check(DOMAIN, env=dict(proxy, NO_PROXY="127.0.0.1,localhost"))
    assert r.status == 0, r
    assert "✨ Route to HOLMA: direct: NO_PROXY names the host" in lines(r), r
    r = run_check(DOMAIN, env=proxy, lookups=0)
    assert r.status == 1, r
    msgs = lines(r)
    assert "✨ Route to HOLMA: proxy 127.0.0.1:9 from HTTPS_PROXY" in msgs, r
    assert any(m.startswith("💀 Unable to reach HOLMA at ") for m in msgs), r
    assert "secret-pw" not in r.stdout

    # A wrong token, and an API that nothing answers: status 1, the DNS
    # checks still made.
    private(setup.sim.write_credentials(token="not-" + setup.sim.token))
    r = run_check(DOMAIN)
    assert r.status == 1, r
    msgs = lines(r)
    assert any(m.startswith("💀 HOLMA does not accept the API token: »") for m in msgs), r
    assert soa_line(NS1, "127.0.0.2") in msgs
    assert msgs[-1] == f"💀 [{DOMAIN}] A renewal would fail: 1 problem above"

    closed = setup.sim.hostport.rsplit(":", 1)[0] + ":9"
    private(setup.sim.write_credentials(base_url=closed))
    r = run_check(DOMAIN, lookups=0)
    assert r.status == 1, r
    assert any(m.startswith(f"💀 Unable to reach HOLMA at {closed}: ") for m in lines(r)), r


def test_nameservers_that_are_silent_refuse_or_are_lame(check, fault_server):
    setup, run_check = check(extra_ns=[("ns3", "127.0.0.4"), ("ns4", "127.0.0.5"),
                                       ("ns5", "127.0.0.6")])
    fault_server(address="127.0.0.4", black_hole=True)
    both = lambda b: {"default": {"udp": b, "tcp": b}}
    fault_server(address="127.0.0.5", config=both({"rcode": 5, "txt": []}))
    fault_server(address="127.0.0.6", config=both({"referral": ["ns1.parent.test."], "txt": []}))
    r = run_check(*FAST, DOMAIN)
    assert r.status == 1, r
    msgs = lines(r)
    problems = [m for m in msgs if m.startswith("💀")]
    expect = [
        f"💀 [{DOMAIN}] Nameserver »ns3.example.test.« does not answer: no reply from 127.0.0.4 "
        "over UDP nor TCP on port 53",
        f"💀 [{DOMAIN}] Nameserver »ns4.example.test.« (at 127.0.0.5) answers REFUSED",
        f"💀 [{DOMAIN}] Nameserver »ns5.example.test.« (at 127.0.0.6) is not authoritative for "
        "the zone: it refers to »ns1.parent.test.«",
    ]
    for start in expect:
        assert sum(m.startswith(start) for m in problems) == 1, (start, r)
    assert problems[-1] == f"💀 [{DOMAIN}] A renewal would fail: 3 problems above", r
    assert soa_line(NS1, "127.0.0.2") in msgs and soa_line(NS2, "127.0.0.3") in msgs


def test_a_cname_at_the_challenge_name(check):
    setup, run_check = check(extra_records=["_acme-challenge CNAME x.acme-dns.test."])
    r = run_check(DOMAIN)
    assert r.status == 1, r
    problems = [m for m in lines(r) if m.startswith("💀")]
    assert problems[:2] == [
        f"💀 [{DOMAIN}] Nameserver »{ns}« (at {address}) has a CNAME at {QNAME} to "
        "»x.acme-dns.test.«: the certificate authority follows it and looks for the value there, "
        f"while the record is made at {QNAME}; remove the CNAME, or publish the value at its "
        "target" for ns, address in ((NS1, "127.0.0.2"), (NS2, "127.0.0.3"))], r


def test_a_lagging_secondary_and_values_left_from_earlier_runs(check):
    setup, run_check = check()
    old = ["old-%d-%s" % (i, secrets.token_hex(4)) for i in range(3)]
    setup.sim.seed(fqdns=[(DOMAIN, "domain"), (CHALLENGE_NAME, "meta")],
                   records=[(CHALLENGE_NAME, '"%s"' % v) for v in old])
    for v in old[:2]:
        setup.knot.add_txt(CHALLENGE_NAME, v)
    setup.knot.wait_secondary(QNAME, old[1])
    setup.knot.freeze_secondary()
    setup.knot.add_txt(CHALLENGE_NAME, old[2])
    setup.knot.wait_served(setup.knot.primary, QNAME, old[2])
    r = run_check(DOMAIN)
    assert r.status == 0, r
    msgs = lines(r)
    warnings = [m for m in msgs if m.startswith("👎")]
    assert warnings[0] == (
        f"👎 [{DOMAIN}] HOLMA holds 3 TXT records at {CHALLENGE_NAME}, left from earlier runs: "
        f"»{old[0]}«, »{old[1]}« and 1 more; \"tarnhook_win-acme delete {DOMAIN} xxx VALUE\" "
        "removes one"), r
    assert warnings[1].startswith(
        f"👎 [{DOMAIN}] The nameservers do not agree on the SOA serial of {DOMAIN}.: "), r
    assert f"; behind: {NS2} with " in warnings[1]
    assert warnings[2] == (
        f"👎 [{DOMAIN}] Nameserver »{NS2}« serves 2 TXT records at {QNAME}, HOLMA holds 3: not "
        f"served »{old[2]}«; if that stays, that server does not get the zone's changes"), r
    assert msgs[-1] == f"👍 [{DOMAIN}] A renewal would go through, with 3 warnings above"
    assert f"✅ [{DOMAIN}] Nameserver »{NS1}« serves the 3 TXT records at {QNAME} that HOLMA " \
           "holds" in msgs


@pytest.mark.parametrize("args, error", [
    ([], "accepts 1 arg(s), received 0"),
    (["a.test", "b.test"], "accepts 1 arg(s), received 2"),
    ([""], "the domain is empty"),
    (["a..test"], 'the domain "a..test" has an empty label'),
    (["x" * 64 + ".test"], 'the domain "%s.test" has a label longer than 63 bytes' % ("x" * 64)),
    ([("a" * 62 + ".") * 4 + "test"], "the domain is 256 bytes long, more than a DNS name's 253"),
    (["www example.test"], 'the domain "www example.test" holds a blank or a control character'),
    (["www\texample.test"], 'the domain "www\\texample.test" holds a blank or a control character'),
])
def test_bad_input_is_a_command_line_error(run, holma_sim, args, error):
    holma_sim.write_credentials()
    r = run("check", *args, env=holma_sim.env())
    assert (r.status, r.stdout) == (1, ""), r
    assert r.stderr.startswith("Error: %s\nUsage:\n  tarnhook_win-acme check [flags] domain-name\n"
                               % error), r
    assert holma_sim.requests() == []


def utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def soa_query_after_id(zone, dnssec_ok):
    """A SOA query of the check after its 2-byte ID: RD, one question, an
    OPT record for 1232 bytes, with the DO bit or without."""
    qname = b"".join(bytes([len(label)]) + label.encode() for label in zone.split(".") if label)
    return (bytes.fromhex("0100 0001 0000 0000 0001") + qname + bytes.fromhex("00 0006 0001")
            + bytes.fromhex("00 0029 04d0 0000") + (b"\x80\x00" if dnssec_ok else b"\x00\x00")
            + bytes.fromhex("0000"))


def test_the_chain_of_trust_of_signed_zones(check, fault_server):
    """Knot signs the children and serves them whole; the fault servers serve
    a child's apex with signatures that expire in two days, with an expired
    SOA signature, and with a DNSKEY set that no key signs. An island and an
    unsigned child are checked as before."""
    children = [Child("ecdsa", "ecdsap256sha256"), Child("broken", "ecdsap256sha256"),
                Child("soon", "ecdsap256sha256", extra_ns=[("soonns", "127.0.0.4")]),
                Child("faulty", "ecdsap256sha256",
                      extra_ns=[("expiredns", "127.0.0.5"), ("unsignedns", "127.0.0.6")]),
                Child("island", "ecdsap256sha256"),
                Child("plain", None, extra_ns=[("plainns", "127.0.0.7")])]
    setup, run_check = check(children=children)
    knot = setup.knot
    tags = {label: publish_ds(knot, label).key_tag for label in ("ecdsa", "soon", "faulty")}
    _, stray = new_key(dns.dnssec.Algorithm.ECDSAP256SHA256)
    stray_tag = publish_ds(knot, "broken", dnskey=stray).key_tag  # a rollover gone wrong

    now = int(time.time())
    empty = {"udp": {"txt": []}, "tcp": {"txt": []}}

    def apex(label, keys_until=None, soa_window=None):
        """A fault server's answers at the apex of `label`: Knot's DNSKEY set
        and serial, and signatures made here with Knot's key."""
        zone = f"{label}.example.test."
        key, dnskey = zone_key(knot, zone)
        keys, _ = served_keys(knot.primary, zone)
        serial = dns.query.udp(dns.message.make_query(zone, "SOA"), knot.primary,
                               timeout=2).answer[0][0].serial
        soa = dns.rrset.from_text(zone, 1, "IN", "SOA", "ns.fault.invalid. "
                                  f"hostmaster.fault.invalid. {serial} 3600 600 86400 1")
        records = [keys]
        if keys_until:
            records.append(signed(keys, key, dnskey, zone, now - DAY, keys_until))
        records.append(signed(soa, key, dnskey, zone, *soa_window))
        answer = {"txt": [], "soa_serial": serial, "records_hex": records_hex(*records)}
        return {"default": empty, "names": {zone: {"udp": answer, "tcp": answer}}}

    soon = now + 2 * DAY
    soon_server = fault_server(address="127.0.0.4", config=apex("soon", soon, (now - DAY, soon)))
    fault_server(address="127.0.0.5",
                 config=apex("faulty", now + 9 * DAY, (now - 2 * DAY, now - DAY)))
    fault_server(address="127.0.0.6", config=apex("faulty", None, (now - DAY, now + 9 * DAY)))
    plain = fault_server(address="127.0.0.7", config={"default": empty})

    def chain(domain, ns, address, tag, until=None):
        """The chain line of `ns`, up to the dates when `until` is None."""
        line = (f"[{domain}] Nameserver »{ns}« at {address} serves the chain of trust of "
                f"{domain}.: its DNSKEY set (keys {tag} (ECDSAP256SHA256)) is signed until ")
        if until:
            line += (f"{utc(until)} by key {tag} (ECDSAP256SHA256), which a DS at example.test. "
                     f"names, and its SOA record until {utc(until)} by key {tag} "
                     "(ECDSAP256SHA256)")
        return line

    def signed_line(domain, tag):
        return (f"✨ [{domain}] {domain}. is signed: its parent example.test. has DS {tag} "
                "(ECDSAP256SHA256, SHA-256); a nameserver counts only once it serves the value "
                "with a valid signature")

    def knot_chains(msgs, domain, tag):
        for ns, address in ((NS1, "127.0.0.2"), (NS2, "127.0.0.3")):
            assert sum(m.startswith("✅ " + chain(domain, ns, address, tag)) for m in msgs) == 1, \
                (ns, msgs)

    # Whole, as Knot serves it: the DS and one chain line per address.
    domain = "ecdsa.example.test"
    r = run_check(domain, domain=domain)
    assert r.status == 0, r
    msgs = lines(r)
    assert signed_line(domain, tags["ecdsa"]) in msgs, msgs
    knot_chains(msgs, domain, tags["ecdsa"])
    assert msgs[-1] == f"👍 [{domain}] A renewal would go through", msgs

    # A DS that matches no key: every nameserver breaks the chain.
    domain = "broken.example.test"
    r = run_check(domain, domain=domain)
    assert r.status == 1, r
    msgs = lines(r)
    key_tag = dns.dnssec.key_id(zone_key(knot, domain + ".")[1])
    for ns, address in ((NS1, "127.0.0.2"), (NS2, "127.0.0.3")):
        assert (f"💀 [{domain}] Nameserver »{ns}« (at {address}) serves a DNSKEY set of {domain}. "
                f"(keys {key_tag} (ECDSAP256SHA256)) that matches none of the DS records at its "
                f"parent example.test. (DS {stray_tag} (ECDSAP256SHA256)): a broken chain of "
                "trust; validating resolvers answer SERVFAIL for every name in the zone, and so "
                "the certificate authority fails; the fix is at the parent (publish the DS of "
                "the current key-signing key) or in the signer (bring back the key that the DS "
                "names)") in msgs, msgs
    assert msgs[-1] == f"💀 [{domain}] A renewal would fail: 2 problems above", msgs

    # Signatures that expire in two days: a warning, and a renewal still goes through.
    domain = "soon.example.test"
    r = run_check(domain, domain=domain)
    assert r.status == 0, r
    msgs = lines(r)
    knot_chains(msgs, domain, tags["soon"])
    assert [m for m in msgs if m.startswith("👎")] == [
        "👎 " + chain(domain, "soonns.example.test.", "127.0.0.4", tags["soon"], soon)
        + "; the signatures on its DNSKEY set and its SOA record expire in less than 3 days: the "
        "zone must be signed anew before then, or validating resolvers answer SERVFAIL, and so "
        "the certificate authority fails; check that the signer runs, and that server's copy of "
        "the zone"], msgs
    assert msgs[-1] == f"👍 [{domain}] A renewal would go through, with 1 warning above", msgs
    # One DNSKEY query beside the SOA queries, which carry the DO bit.
    asked = sorted((q["transport"], q["qtype"], bytes.fromhex(q["hex"])[2:])
                   for q in soon_server.queries())
    assert [(t, qtype) for t, qtype, _ in asked] == [
        ("tcp", 6), ("udp", 6), ("udp", 16), ("udp", 48)], asked
    assert asked[0][2] == asked[1][2] == soa_query_after_id(domain, True)

    # An expired SOA signature, and a DNSKEY set without a signature; under
    # --quiet only those lines and the verdict.
    domain = "faulty.example.test"
    r = run_check("--quiet", domain, domain=domain)
    assert r.status == 1, r
    tag = tags["faulty"]
    assert lines(r) == [
        f"💀 [{domain}] Nameserver »expiredns.example.test.« (at 127.0.0.5) serves the SOA record "
        f"of {domain}. with a signature that expired at {utc(now - DAY)} (key {tag}, "
        "ECDSAP256SHA256): validating resolvers answer SERVFAIL, and so the certificate "
        "authority fails; the zone must be signed anew: check the signer, and that server's copy "
        "of the zone",
        f"💀 [{domain}] Nameserver »unsignedns.example.test.« (at 127.0.0.6) serves the DNSKEY set "
        f"of {domain}. without a signature by a key that a DS at example.test. names (DS {tag} "
        "(ECDSAP256SHA256)): validating resolvers answer SERVFAIL for every name in the zone, and "
        "so the certificate authority fails; a broken chain of trust: the fix is in the signer "
        "(sign the DNSKEY set with that key) or at the parent (the DS of the key that signs it)",
        f"💀 [{domain}] A renewal would fail: 2 problems above"], r

    # An island: unsigned for the CA, one line says so.
    domain = "island.example.test"
    r = run_check(domain, domain=domain)
    assert r.status == 0, r
    msgs = lines(r)
    assert [m for m in msgs if f"[{domain}]" in m and re.search("DNSKEY|signed|chain", m)] == [
        f"✨ [{domain}] {domain}. has a DNSKEY set but no DS at its parent example.test.: an "
        "island of trust, which validating resolvers, and so the certificate authority, treat "
        "as unsigned; its nameservers are checked as in an unsigned zone"], msgs
    assert msgs[-1] == f"👍 [{domain}] A renewal would go through", msgs

    # Unsigned: the lines and the queries of old.
    domain = "plain.example.test"
    r = run_check(domain, domain=domain)
    assert r.status == 0, r
    msgs = lines(r)
    start = msgs.index(f"✅ [{domain}] has nameservers {NS1}, {NS2}, plainns.example.test. (the NS "
                       f"records of {domain}.)")
    qname = f"_acme-challenge.{domain}."
    zone_lines = [
        f"✅ [{domain}] Nameserver »{ns}« at {address} answers for {domain}. over UDP and TCP, "
        "authoritatively, with SOA serial 1"
        for ns, address in ((NS1, "127.0.0.2"), (NS2, "127.0.0.3"),
                            ("plainns.example.test.", "127.0.0.7"))]
    zone_lines.append(f"✅ [{domain}] The nameservers agree on SOA serial 1 of {domain}.")
    zone_lines += [f"✅ [{domain}] Nameserver »{ns}« serves no TXT record at {qname}, as HOLMA "
                   "holds none" for ns in (NS1, NS2, "plainns.example.test.")]
    assert msgs[start + 1:start + 1 + len(zone_lines)] == zone_lines, msgs
    assert msgs[start + 1 + len(zone_lines)].startswith("✨ Not run by win-acme"), msgs
    asked = sorted((q["transport"], q["qtype"], bytes.fromhex(q["hex"])[2:])
                   for q in plain.queries())
    assert [(t, qtype) for t, qtype, _ in asked] == [("tcp", 6), ("udp", 6), ("udp", 16)], asked
    assert asked[0][2] == asked[1][2] == soa_query_after_id(domain, False)


def test_the_rehearsal_leaves_no_value_behind(check):
    setup, run_check = check()
    stored = lambda: sorted((r["fqdn"], r["data"]) for r in setup.sim.records()["records"])
    before = stored()
    # The rehearsal sends more than look-ups: run without Check's proof.
    result = run_check.run_("check", "--rehearse", *FAST, DOMAIN, env=setup.sim.env(),
                            timeout=120)
    assert result.status == 0, result
    msgs = lines(result)
    value = re.search(r"with the test value (tarnhook-check-[0-9a-f]{24})$",
                      "\n".join(m for m in msgs if "Rehearsing" in m)).group(1)
    assert f"✅ [{DOMAIN}] Challenge is available on {NS1} (after" in "\n".join(msgs)
    slowest = [m for m in msgs if m.startswith(f"✅ [{DOMAIN}] Every nameserver served the test ")]
    assert len(slowest) == 1 and "a --dns-wait-timeout of 1m0s leaves a margin" in slowest[0], msgs
    assert f"✅ [{DOMAIN}] The test value is gone from HOLMA" in msgs
    # The 5 s of FAST leave no margin (the wait's own reason lines, printed
    # as create prints them, are no warnings of the check's).
    assert f"👎 [{DOMAIN}] --dns-wait-timeout is 5s, less than that margin" in msgs
    assert msgs[-1] == f"👍 [{DOMAIN}] A renewal would go through, with 1 warning above"
    assert stored() == before
    bodies = setup.sim.api_bodies()
    assert bodies[0] == lookup_all() and bodies[-1] == lookup_all()
    assert sum(value in b and "dns.record.create" in b for b in bodies) == 1
    assert sum(value in b and "dns.record.delete" in b for b in bodies) == 1


def test_a_rehearsal_whose_wait_times_out_still_deletes_its_value(check):
    setup, run_check = check()
    setup.knot.freeze_secondary()
    result = run_check.run_("check", "--rehearse", *FAST, DOMAIN, env=setup.sim.env(),
                            timeout=120)
    assert result.status == 1, result
    msgs = lines(result)
    assert f"💀 [{DOMAIN}] Nameserver »{NS2}« did not serve the test value within " \
           "--dns-wait-timeout, 5s" in msgs, result
    assert f"✅ [{DOMAIN}] The test value is gone from HOLMA" in msgs
    # Only the name entries that create makes and delete keeps are new.
    assert setup.sim.records()["records"] == []
    assert sorted(f["value"] for f in setup.sim.records()["fqdns"]) == [CHALLENGE_NAME, DOMAIN]


def test_the_hosts_limit_against_the_wait(host):
    stand_in = host()
    stand_in.write_settings('{"Script": {"Timeout": 300}}')
    limit = f"which stops a script after 5m0s (Script.Timeout, {stand_in.path('settings.json')})"
    r, _ = stand_in.run("check", DOMAIN)
    assert r.status == 0, r
    (line,) = [m for m in lines(r) if m.startswith(("✅ Run by ", "👎 Run by "))]
    assert line.startswith("👎 Run by ") and limit + ": less than --dns-wait-timeout plus " \
        "--dns-wait-after, 12h0m10s, and a margin of 15s, so create cuts its DNS wait short" \
        in line, r
    r, _ = stand_in.run("check", "--dns-wait-timeout", "4m", "--dns-wait-after", "30s", DOMAIN)
    (line,) = [m for m in lines(r) if m.startswith(("✅ Run by ", "👎 Run by "))]
    assert line.startswith("✅ Run by ") and line.endswith(
        limit + ": it leaves a margin over --dns-wait-timeout plus --dns-wait-after, 4m30s"), r
