"""`create` end to end: the simulator publishes the TXT record into Knot, and
the run waits until both nameservers (primary 127.0.0.2, secondary 127.0.0.3
fed by NOTIFY and zone transfer) serve it, or a checker times out."""

import os
import pathlib
import re
import secrets
import subprocess
import time

import pytest

from plugins.wait import ThreadPeak, messages

ROOT = pathlib.Path(__file__).resolve().parents[1]
DOMAIN = "example.test"
NS1, NS2, NS3 = "ns1.example.test.", "ns2.example.test.", "ns3.example.test."
FAST = ["--dns-wait-between", "1s", "--dns-wait-timeout", "5s"]

_SUCCESS = re.compile(r"^✅ \[example\.test\] Challenge is available on (\S+) \(after (\S+)\)$")
_UNITS = {"ns": 1e-9, "µs": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}


def seconds(text):
    """Seconds of a printed duration (1.5s, 503.2ms, 1m2.5s)."""
    total = 0.0
    for number, unit in re.findall(r"([0-9.]+)(ns|µs|ms|s|m|h)", text):
        total += float(number) * _UNITS[unit]
    return total


def challenge():
    return secrets.token_urlsafe(32)


def started(ns):
    return f"✨ [{DOMAIN}] Started new prober to check DNS challenge on {ns}"


def not_yet(ns):
    return f"🔧️ [{DOMAIN}] Challenge is NOT yet available on {ns}"


def is_reason(m, ns):
    return m.startswith(f"👎 [{DOMAIN}] Nameserver »{ns}« ")


def own_lines(msgs, ns):
    """The lines of the checker of `ns`, in their order."""
    return [m for m in msgs
            if m in (started(ns), not_yet(ns)) or is_reason(m, ns) or f" on {ns} (after " in m
            or f"nameserver »{ns}« timed out" in m]


def successes(msgs):
    """{nameserver: (index of its success line, elapsed seconds)}"""
    out = {}
    for i, m in enumerate(msgs):
        hit = _SUCCESS.match(m)
        if hit:
            assert hit.group(1) not in out, m
            out[hit.group(1)] = (i, seconds(hit.group(2)))
    return out


def create(run, setup, value, *options, domain=DOMAIN, timeout=60):
    return run("create", *options, domain, "xxx", value, env=setup.env, timeout=timeout)


def check_wait_lines(msgs, nameservers, after="1s"):
    """The lines of the wait, in the order the checkers allow."""
    listing = [i for i, m in enumerate(msgs) if m.startswith(f"✨ [{DOMAIN}] has nameservers ")]
    assert len(listing) == 1, msgs
    first = listing[0]
    listed = msgs[first].split(" has nameservers ", 1)[1].split(", ")
    assert sorted(listed) == sorted(nameservers)
    count = msgs.index(f"✨ Waiting for {len(nameservers)} parallel nameserver checks")
    done = msgs.index(f"👍 [{DOMAIN}] Nameserver checks are done")
    assert first < count < done
    for ns in nameservers:
        assert first < msgs.index(started(ns)) < done
    tail = msgs[done + 1:]
    assert tail == ([f"✨ Waiting {after} after successful DNS checks"] if after else [])
    return first, done


def test_create_waits_until_both_nameservers_serve(run, published_sim):
    setup = published_sim()
    value = challenge()
    t0 = time.monotonic()
    r = create(run, setup, value, *FAST, "--dns-wait-after", "1s")
    wall = time.monotonic() - t0
    assert r.status == 0, r
    assert r.stdout == ""
    msgs = messages(r.stderr)

    assert msgs[0].startswith("✨ Running hook tarnhook_win-acme"), msgs
    assert msgs[1].startswith("✨ Using "), msgs
    assert msgs[2].startswith("🚀 HOLMA client created (baseURI: »"), msgs
    assert msgs[3:6] == [
        f"✨ [{DOMAIN}] Creating domain record",
        f"✨ [{DOMAIN}] Creating _acme-challenge domain record",
        f"✨ [{DOMAIN}] Creating new TXT record _acme-challenge.{DOMAIN}: {value}",
    ]
    first, done = check_wait_lines(msgs, [NS1, NS2])
    assert first == 6
    ok = successes(msgs)
    assert set(ok) == {NS1, NS2}
    for ns, (index, elapsed) in ok.items():
        assert msgs.index(started(ns)) < index < done
        assert elapsed >= 0.5  # counted from the common start, first probe included
    # Nothing but the lines above and perhaps a NOT-yet line (and its reason)
    # of a nameserver that had not caught up at its first probe.
    others = [m for m in msgs[first + 1:done]
              if m not in (started(NS1), started(NS2), not_yet(NS1), not_yet(NS2),
                           "✨ Waiting for 2 parallel nameserver checks")
              and not _SUCCESS.match(m) and not is_reason(m, NS1) and not is_reason(m, NS2)]
    assert others == []
    assert wall >= 1.5  # the first probe's 500 ms and the settling second
    # What the nameservers serve is what HOLMA holds.
    name = f"_acme-challenge.{DOMAIN}."
    assert (value.encode(),) in setup.knot.txt_values(setup.knot.primary, name)
    assert (value.encode(),) in setup.knot.txt_values(setup.knot.secondary, name)


def test_secondary_that_catches_up_later(start_exe, published_sim):
    setup = published_sim()
    setup.knot.freeze_secondary()
    value = challenge()
    proc = start_exe("create", *FAST, "--dns-wait-timeout", "20s", "--dns-wait-after", "0",
                     DOMAIN, "xxx", value, env=setup.env)
    name = f"_acme-challenge.{DOMAIN}."
    setup.knot.wait_served(setup.knot.primary, name, value, timeout=20)
    time.sleep(2.5)  # a few probes of the secondary fail meanwhile
    assert (value.encode(),) not in setup.knot.txt_values(setup.knot.secondary, name)
    setup.knot.thaw_secondary()
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    msgs = messages(err.decode())
    check_wait_lines(msgs, [NS1, NS2], after=None)
    ok = successes(msgs)
    assert ok[NS1][1] < ok[NS2][1]
    assert ok[NS2][1] >= 2.0
    assert msgs.count(not_yet(NS2)) >= 2
    assert not_yet(NS2) not in msgs[ok[NS2][0]:]  # nothing probed after the success
    # The frozen secondary does not have the name yet, and says so once: the
    # cause stays the same until it catches up.
    lines = own_lines(msgs, NS2)
    assert lines[:2] == [started(NS2), not_yet(NS2)]
    assert lines[2] == (f"👎 [{DOMAIN}] Nameserver »{NS2}« (at 127.0.0.3) answers NXDOMAIN: the "
                        "challenge name does not exist there (yet); a secondary gets the record "
                        "from the primary by zone transfer: if this stays, check the transfers "
                        "(NOTIFY, IXFR, AXFR) to that server")
    assert [m for m in lines[3:] if is_reason(m, NS2)] == []


# No failure logging by the option, or by the variable its help text names.
@pytest.mark.parametrize("quiet_failures", [None, "option", "variable"])
def test_nameserver_that_never_serves_times_out(run, published_sim, fault_server,
                                                quiet_failures):
    # ns3 is listed in the zone, but its server always answers another value.
    setup = published_sim(extra_ns=[("ns3", "127.0.0.4")])
    fault_server(address="127.0.0.4", mode="answer", value="something-else")
    value = challenge()
    options = [*FAST, "--dns-wait-after", "1s"]
    if quiet_failures == "option":
        options.append("--no-dns-failure-logging")
    if quiet_failures == "variable":
        setup.env["TARNHOOK_NO_FAILURE_LOGGING"] = "true"
    t0 = time.monotonic()
    r = create(run, setup, value, *options)
    wall = time.monotonic() - t0
    assert r.status == 0, r
    msgs = messages(r.stderr)
    _, done = check_wait_lines(msgs, [NS1, NS2, NS3])
    timed_out = f"💀 [{DOMAIN}] DNS check on nameserver »{NS3}« timed out after 5s"
    assert msgs.count(timed_out) == 1
    assert msgs.index(started(NS3)) < msgs.index(timed_out) < done
    assert set(successes(msgs)) == {NS1, NS2}
    reason = (f"👎 [{DOMAIN}] Nameserver »{NS3}« (at 127.0.0.4) serves 1 TXT record at "
              f"_acme-challenge.{DOMAIN}., none with this value: »something-else«; values of "
              "earlier runs or of the certificate's other names are normal, but if this one "
              "does not come, that server does not get the zone's changes")
    lines = own_lines(msgs, NS3)
    # The time-out line is followed by the last reason in either case.
    assert lines[-2:] == [timed_out, reason]
    if quiet_failures:
        assert not [m for m in msgs if m.startswith("🔧️")], msgs
        assert lines == [started(NS3), timed_out, reason]
    else:
        # Probes at 0.5 s, then at every second up to the time-out at 5 s.
        assert 4 <= msgs.count(not_yet(NS3)) <= 6, msgs
        assert msgs.index(started(NS3)) < msgs.index(not_yet(NS3)) < msgs.index(timed_out)
        # A steady cause is said after the first NOT-yet line only.
        assert lines[:3] == [started(NS3), not_yet(NS3), reason]
        assert lines[3:-2] == [not_yet(NS3)] * (len(lines) - 5)
    assert wall >= 6.0  # five seconds to the time-out, then the settling second


def test_nameservers_whose_names_never_resolve_keep_threads_bounded(start_exe, published_sim,
                                                                  fault_server):
    # 256 more nameservers in a zone nobody serves: the primary refuses to
    # resolve their names, and the system resolver's next server stays
    # silent for far longer than the whole run. Wine's DnsQuery fails on an
    # NS answer of more than about 4 KiB (205 of these records), so under
    # Wine there are 200.
    count = 200 if os.environ.get("TARNHOOK_WINDOWS_EXE") else 256
    never = [f"ns{i}.never.test." for i in range(count)]
    setup = published_sim(extra_records=[f"@ NS {host}" for host in never])
    silent = fault_server(address="127.0.0.6", mode="silence")
    pathlib.Path(os.environ["TARNHOOK_RESOLV_CONF"]).write_text(
        "nameserver 127.0.0.2\nnameserver 127.0.0.6\noptions timeout:30 attempts:2\n")
    proc = start_exe("create", *FAST, "--dns-wait-after", "0", DOMAIN, "xxx", challenge(),
                     env=setup.env)
    sampler = ThreadPeak(proc.pid)
    _, err = proc.communicate(timeout=300)
    peak = sampler.stop()
    assert proc.returncode == 0, err
    msgs = messages(err.decode())
    check_wait_lines(msgs, [NS1, NS2, *never], after=None)
    assert set(successes(msgs)) == {NS1, NS2}
    for host in never:
        assert msgs.count(f"💀 [{DOMAIN}] DNS check on nameserver »{host}« timed out after 5s") == 1
    # Their look-ups went on to the silent server (a burst of them overflows
    # its socket, so not every name shows in its log).
    assert {q["name"] for q in silent.queries()} & set(never)
    # One checker and one look-up thread per nameserver, the main thread, and
    # a few of the runtime's own (Wine's, under Wine).
    assert peak <= 2 * (len(never) + 2) + 1 + 12, peak


def test_quiet_create_shows_only_a_time_out(run, published_sim, fault_server):
    setup = published_sim(extra_ns=[("ns3", "127.0.0.4")])
    fault_server(address="127.0.0.4", mode="answer", value="something-else")
    r = create(run, setup, challenge(), *FAST, "--dns-wait-after", "0", "--quiet")
    assert r.status == 0, r
    assert r.stdout == ""
    assert messages(r.stderr) == [
        f"💀 [{DOMAIN}] DNS check on nameserver »{NS3}« timed out after 5s",
        f"👎 [{DOMAIN}] Nameserver »{NS3}« (at 127.0.0.4) serves 1 TXT record at "
        f"_acme-challenge.{DOMAIN}., none with this value: »something-else«; values of earlier "
        "runs or of the certificate's other names are normal, but if this one does not come, "
        "that server does not get the zone's changes"], r


def test_quiet_create_prints_nothing(run, published_sim):
    setup = published_sim()
    value = challenge()
    # A name without NS records of its own: the zone's nameservers are asked.
    r = create(run, setup, value, *FAST, "--dns-wait-after", "0", "--quiet",
               domain="www.example.test")
    assert r.status == 0, r
    assert (r.stdout, r.stderr) == ("", "")
    name = "_acme-challenge.www.example.test."
    assert (value.encode(),) in setup.knot.txt_values(setup.knot.secondary, name)


def test_no_settling_line_when_after_is_zero(run, published_sim):
    setup = published_sim()
    r = create(run, setup, challenge(), *FAST, "--dns-wait-after", "0")
    assert r.status == 0, r
    msgs = messages(r.stderr)
    check_wait_lines(msgs, [NS1, NS2], after=None)
    assert msgs[-1] == f"👍 [{DOMAIN}] Nameserver checks are done"


def test_no_nameserver_found_is_fatal(run, published_sim):
    setup = published_sim()
    # The resolver asks the primary, which is authoritative only for example.test.
    value = challenge()
    r = create(run, setup, value, *FAST, "--dns-wait-after", "0", domain="nowhere.invalid")
    assert r.status == 1, r
    lines = r.stderr.splitlines()
    assert re.fullmatch(
        r"\d\d:\d\d:\d\d [a-z_]+\.cc:\d+: 💀 \[nowhere\.invalid\] Error looking up nameserver "
        r"for domain nowhere\.invalid: unable to find nameserver for domain", lines[-1]), r
    msgs = messages(r.stderr)
    assert not [m for m in msgs if "parallel nameserver checks" in m or "prober" in m]
    # The record deployed before stays in HOLMA.
    assert [d for d in setup.sim.txt() if value in d]


def test_publisher_passes_only_plain_record_data(published_sim, tmp_path):
    """The --on-change tool turns stored data into one update; data that would
    add commands to the update script is refused."""
    setup = published_sim()
    knot = setup.knot
    name = f"_acme-challenge.{DOMAIN}"
    base = ["/usr/bin/python3", "tools/lib/publish_to_knot.py", "--server", knot.primary,
            "--zone", knot.zone, "--key", str(knot.keyfile)]

    def publish(*args):
        return subprocess.run([*base, *args], cwd=ROOT, capture_output=True, timeout=60)

    assert publish("create", name, '"a\\"b" "c d"').returncode == 0
    assert (b'a"b', b"c d") in knot.txt_values(knot.primary, name + ".")
    for bad in ['"x"\nupdate add evil.example.test. 1 A 127.0.0.9', '"open', "two words"]:
        r = publish("create", name, bad)
        assert r.returncode == 2, (bad, r)
    r = publish("create", "evil.example.test. 1 A 127.0.0.9\nupdate add x", '"v"')
    assert r.returncode == 2
    assert knot.txt_values(knot.primary, "evil.example.test.") == []
    assert publish("delete", name, '"a\\"b" "c d"').returncode == 0
    assert knot.txt_values(knot.primary, name + ".") == []
