"""`check` through the built executable, against the HOLMA simulator, the Knot
primary and secondary and the fault server: its lines, its verdict and exit
status, and that it sends HOLMA nothing but look-ups and changes nothing
there; `check --rehearse`, whose test value is gone again afterwards."""

import os
import re
import secrets

import pytest

from plugins.challenge import ta_body, stmt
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

    def __call__(self, *args, env=None, timeout=120, lookups=1):
        before = self.sim.records()
        sent = len(self.sim.requests())
        e = self.sim.env()
        e.update(env or {})
        r = self.run_("check", *args, env=e, timeout=timeout)
        assert self.sim.api_bodies()[sent:] == [lookup_all()] * lookups, r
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
