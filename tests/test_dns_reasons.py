"""Why a nameserver does not serve the value: `create` against a zone whose
nameservers fail in every way the probe tells apart (Knot serves the zone
and resolves the host names; the fault server plays the broken ones), each
reason line with its facts, said after the first NOT-yet line and after the
time-out line, again only when the cause changes, and hidden by the
switches as the NOT-yet lines are."""

import secrets
import time

import pytest

from plugins.wait import messages

DOMAIN = "example.test"
QNAME = "_acme-challenge.example.test."
FAST = ["--dns-wait-between", "1s", "--dns-wait-timeout", "5s", "--dns-wait-after", "0"]


def both(behaviour):
    return {"default": {"udp": behaviour, "tcp": behaviour}}


# label, address (None: none in the zone), how its server behaves (None:
# nothing listens; "black hole"; a fault-server mode or script), and the
# facts its reason line must name.
CASES = [
    ("gone", None, None, ["cannot be asked: its host name does not resolve ("]),
    ("silent", "127.0.0.4", "black hole",
     ["does not answer: no reply from 127.0.0.4 over UDP nor TCP on port 53",
      "allow UDP and TCP port 53 outbound to that address"]),
    ("closed", "127.0.0.5", None, ["refuses the connection on port 53 at 127.0.0.5"]),
    ("unrouted", "2001:db8::99", None, ["cannot be reached: 2001:db8::99 ("]),
    ("refusing", "127.0.0.6", both({"rcode": 5, "txt": []}),
     ["(at 127.0.0.6) answers REFUSED: it does not serve the zone"]),
    ("failing", "127.0.0.7", both({"rcode": 2, "txt": []}), ["(at 127.0.0.7) answers SERVFAIL"]),
    ("lagging", "127.0.0.8", both({"rcode": 3, "txt": []}),
     ["(at 127.0.0.8) answers NXDOMAIN: the challenge name does not exist there (yet)"]),
    ("notauth", "127.0.0.9", both({"rcode": 9, "txt": []}), ["(at 127.0.0.9) answers NOTAUTH"]),
    ("lame", "127.0.0.11", both({"referral": ["ns1.parent.test."], "txt": []}),
     ["(at 127.0.0.11) is not authoritative for the zone: it refers to »ns1.parent.test.«",
      "a lame delegation"]),
    ("recursive", "127.0.0.12", both({"aa": False, "txt": [["old"]]}),
     ["(at 127.0.0.12) is not authoritative for the zone: its answer has no AA flag"]),
    ("delegated", "127.0.0.13", both({"cname": "x.acme-dns.test.", "txt": []}),
     [f"(at 127.0.0.13) has a CNAME at {QNAME} to »x.acme-dns.test.«",
      "remove the CNAME, or publish the value at its target"]),
    ("stale", "127.0.0.14", both({"txt": [["old-1"], ["a\"b\x01"], ["old-3"]]}),
     [f"(at 127.0.0.14) serves 3 TXT records at {QNAME}, none with this value: "
      "»old-1«, »a\\\"b\\001« and 1 more"]),
    ("empty", "127.0.0.15", both({"txt": []}),
     [f"(at 127.0.0.15) has no TXT record at {QNAME} (NOERROR, empty answer)"]),
    ("garbled", "127.0.0.16", "loop",
     ["(at 127.0.0.16) sent no usable answer (dns: too many compression pointers)"]),
    ("mixedup", "127.0.0.17", "tcp-wrong-id",
     ["(at 127.0.0.17) answered over TCP with another message ID"]),
]


def host(label):
    return f"{label}.{DOMAIN}."


def zone_of(cases):
    records = []
    for label, address, _, _ in cases:
        records.append(f"@ NS {label}")
        if address:
            records.append(f"{label} {'AAAA' if ':' in address else 'A'} {address}")
    return records


def start_servers(fault_server, cases):
    for _, address, behaviour, _ in cases:
        if behaviour == "black hole":
            fault_server(address=address, black_hole=True)
        elif isinstance(behaviour, str):
            fault_server(address=address, mode=behaviour)
        elif behaviour is not None:
            fault_server(address=address, config=behaviour)


def own_lines(msgs, ns):
    """The lines of the checker of `ns`, in their order."""
    return [m for m in msgs
            if m.endswith(f" on {ns}") or f"»{ns}«" in m or f" on {ns} (after " in m]


def create(run, setup, *options):
    r = run("create", *FAST, *options, DOMAIN, "xxx", secrets.token_urlsafe(32), env=setup.env,
            timeout=180)
    assert r.status == 0, r
    return r


def started(ns):
    return f"✨ [{DOMAIN}] Started new prober to check DNS challenge on {ns}"


def not_yet(ns):
    return f"🔧️ [{DOMAIN}] Challenge is NOT yet available on {ns}"


def timed_out(ns):
    return f"💀 [{DOMAIN}] DNS check on nameserver »{ns}« timed out after 5s"


def reason_prefix(ns):
    return f"👎 [{DOMAIN}] Nameserver »{ns}« "


def test_every_reason_is_named_once_and_again_at_the_time_out(run, published_sim,
                                                              fault_server):
    setup = published_sim(extra_records=zone_of(CASES))
    start_servers(fault_server, CASES)
    msgs = messages(create(run, setup).stderr)
    # The nameservers that serve are not touched by the others.
    for ns in ("ns1.example.test.", "ns2.example.test."):
        assert [m for m in own_lines(msgs, ns) if m.startswith("✅")], msgs
    for label, _, _, facts in CASES:
        ns = host(label)
        lines = own_lines(msgs, ns)
        assert lines[:2] == [started(ns), not_yet(ns)], lines
        reason = lines[2]
        assert reason.startswith(reason_prefix(ns)), lines
        for fact in facts:
            assert fact in reason, (fact, reason)
        # The cause stays: said once, then once more after the time-out line.
        assert lines[-2:] == [timed_out(ns), reason], lines
        assert lines[3:-2] == [not_yet(ns)] * (len(lines) - 5), lines


def test_a_changed_cause_is_said_again(run, published_sim, fault_server):
    cases = [("flaky", "127.0.0.6", {"default": {"udp": [
        {"rcode": 5, "txt": []}, {"rcode": 5, "txt": []}, {"txt": [["old"]]}]}}, [])]
    setup = published_sim(extra_records=zone_of(cases))
    start_servers(fault_server, cases)
    msgs = messages(create(run, setup).stderr)
    ns = host("flaky")
    lines = own_lines(msgs, ns)
    refused = [m for m in lines if m.startswith(reason_prefix(ns) + "(at 127.0.0.6) answers REFUSED")]
    values = [m for m in lines
              if m.startswith(reason_prefix(ns) + "(at 127.0.0.6) serves 1 TXT record")]
    assert len(refused) == 1 and len(values) == 2, lines
    # REFUSED after the first probe, nothing after the second (the same
    # cause), the value after the third, and the last cause after the time-out.
    assert lines[:6] == [started(ns), not_yet(ns), refused[0], not_yet(ns), not_yet(ns),
                         values[0]], lines
    assert lines[-2:] == [timed_out(ns), values[0]], lines


@pytest.mark.parametrize("switch", ["--no-dns-failure-logging", "--quiet"])
def test_switches_hide_the_reasons_as_they_hide_the_not_yet_lines(run, published_sim,
                                                                  fault_server, switch):
    cases = [c for c in CASES if c[0] in ("refusing", "stale")]
    setup = published_sim(extra_records=zone_of(cases))
    start_servers(fault_server, cases)
    r = create(run, setup, switch)
    assert r.stdout == ""
    msgs = messages(r.stderr)
    for label, _, _, facts in cases:
        ns = host(label)
        lines = own_lines(msgs, ns)
        # The time-out line keeps its reason line; --quiet shows nothing else.
        if switch != "--quiet":
            assert lines[0] == started(ns), lines
            lines = lines[1:]
        assert len(lines) == 2 and lines[0] == timed_out(ns), lines
        assert lines[1].startswith(reason_prefix(ns)) and facts[0] in lines[1], lines
    if switch == "--quiet":
        assert len(msgs) == 2 * len(cases), msgs


def test_a_secondary_that_serves_an_old_value(run, start_exe, published_sim):
    """A value of an earlier run is served, this one is not, until the frozen
    secondary catches up (real Knot)."""
    setup = published_sim()
    old, new = secrets.token_urlsafe(32), secrets.token_urlsafe(32)
    assert run("create", *FAST, DOMAIN, "xxx", old, env=setup.env, timeout=60).status == 0
    setup.knot.freeze_secondary()
    proc = start_exe("create", "--dns-wait-between", "1s", "--dns-wait-timeout", "30s",
                     "--dns-wait-after", "0", DOMAIN, "xxx", new, env=setup.env)
    setup.knot.wait_served(setup.knot.primary, QNAME, new, timeout=20)
    time.sleep(2.5)  # a few probes of the secondary fail meanwhile
    setup.knot.thaw_secondary()
    ns2 = "ns2.example.test."
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    lines = own_lines(messages(err.decode()), ns2)
    assert lines[:3] == [
        started(ns2), not_yet(ns2),
        f"👎 [{DOMAIN}] Nameserver »{ns2}« (at 127.0.0.3) serves 1 TXT record at {QNAME}, "
        f"none with this value: »{old}«; values of earlier runs or of the certificate's other "
        "names are normal, but if this one does not come, that server does not get the "
        "zone's changes"], lines
    assert lines[-1].startswith(f"✅ [{DOMAIN}] Challenge is available on {ns2} (after ")
