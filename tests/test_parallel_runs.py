"""Runs started together for one challenge name, as win-acme and simple-acme
start them with validation parallelism on (an apex and its wildcard share
_acme-challenge.<domain>): they take turns at the API, so every one succeeds
and HOLMA ends up with one entry per name and every value. Against the HOLMA
simulator, with the executable run as win-acme runs it."""

import os
import secrets
import signal
import subprocess
import time

import pytest

from conftest import Run, clean_environment
from plugins.challenge import messages

D = "example.test"
CHALLENGE_NAME = "_acme-challenge." + D
# How long a run waits for its turn before it goes on without one.
LOCK_BOUND = 30
RUN_TIMEOUT = 120


def skipped_turn(run):
    """The lines of a run that went on without its turn."""
    return [m for m in messages(run) if m.startswith("👎 [")]


def values(n):
    return [secrets.token_urlsafe(32) for _ in range(n)]


@pytest.fixture
def start(exe, holma_sim, tmp_path):
    """start(op, domain, value, *options) -> Popen of one run as win-acme makes
    it (create with --no-dns-wait); finish(procs) -> [Run]."""
    holma_sim.write_credentials()
    env = clean_environment({"HOME": str(tmp_path / "home"), **holma_sim.env()})

    def _start(op, domain, value, *options):
        args = [op] + (["--no-dns-wait"] if op == "create" else []) + list(options)
        return subprocess.Popen([exe, *args, domain, "xxx", value], env=env, cwd=tmp_path,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    return _start


def finish(procs):
    runs = []
    deadline = time.monotonic() + RUN_TIMEOUT
    try:
        for p in procs:
            p.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
    for p in procs:
        out, err = p.communicate(timeout=30)
        runs.append(Run(subprocess.CompletedProcess(p.args, p.returncode, out, err)))
    return runs


def stored(sim):
    recs = sim.records()
    return ({f["value"]: f["type"] for f in recs["fqdns"]},
            sorted(r["data"] for r in recs["records"] if r["fqdn"] == CHALLENGE_NAME))


def quoted(vals):
    return sorted('"%s"' % v for v in vals)


@pytest.mark.parametrize("n", [2, 8])
def test_parallel_creates_and_deletes_for_one_fresh_name(start, holma_sim, n):
    vals = values(n)
    runs = finish([start("create", D, v) for v in vals])
    for r in runs:
        assert r.status == 0, r
        assert not skipped_turn(r), r
    assert stored(holma_sim) == ({D: "domain", CHALLENGE_NAME: "meta"}, quoted(vals))
    # Each name entry was asked for once: the runs after the first found it.
    bodies = holma_sim.api_bodies()
    assert sum(b.count('"dns.fqdn.create"') for b in bodies) == 2
    assert sum(b.count('"dns.record.create"') for b in bodies) == n

    runs = finish([start("delete", D, v) for v in vals])
    for r in runs:
        assert r.status == 0, r
        assert "👍 [%s] Removed challenge %s" % (D, vals[runs.index(r)]) in messages(r)
    assert stored(holma_sim) == ({D: "domain", CHALLENGE_NAME: "meta"}, [])


def test_names_differing_only_in_letter_case_take_turns_too(start, holma_sim):
    # HOLMA compares names as given, but DNS does not: the turn is per name
    # without regard to letter case, which costs nothing when names differ.
    a, b = values(2)
    runs = finish([start("create", "Case.Example.test", a), start("create", "case.example.test", b)])
    for r in runs:
        assert r.status == 0, r
        assert not skipped_turn(r), r
    assert sorted(holma_sim.txt()) == quoted([a, b])
    # One lock file for both (the Linux build; under Wine the lock is a mutex).
    if not os.environ.get("TARNHOOK_WINDOWS_EXE") and os.path.isdir("/run/lock"):
        locks = [f for f in os.listdir("/run/lock") if "case.example.test" in f]
        assert len(locks) == 1 and locks[0].startswith(
            "tarnhook-_acme-challenge.case.example.test-"), locks


def test_a_killed_holder_does_not_delay_the_next_run(start, holma_sim):
    # The first run's look-up is held up at the simulator, so the run is
    # inside its turn when it is killed.
    holma_sim.script([{"delay": 20, "execute": True}])
    a, b = values(2)
    holder = start("create", D, a)
    deadline = time.monotonic() + 30
    while not holma_sim.requests():
        assert holder.poll() is None, finish([holder])
        assert time.monotonic() < deadline, "the first run sent no look-up"
        time.sleep(0.05)
    holder.send_signal(signal.SIGKILL)
    holder.wait(timeout=30)

    began = time.monotonic()
    (r,) = finish([start("create", D, b)])
    took = time.monotonic() - began
    assert r.status == 0, r
    assert not skipped_turn(r), r
    assert took < LOCK_BOUND, "the next run waited %.1fs" % took
    assert stored(holma_sim)[1] == quoted([b])


def test_a_holder_past_the_bound_is_not_waited_for(start, holma_sim):
    # The first run's look-up is held up at the simulator for longer than the
    # bound: the second run goes on without its turn, says so once (quiet as
    # it is), and both succeed (the first then finds what the second created).
    holma_sim.script([{"delay": LOCK_BOUND + 10, "execute": True}])
    a, b = values(2)
    holder = start("create", D, a)
    deadline = time.monotonic() + 30
    while not holma_sim.requests():
        assert holder.poll() is None, finish([holder])
        assert time.monotonic() < deadline, "the first run sent no look-up"
        time.sleep(0.05)
    began = time.monotonic()
    second = start("create", D, b, "--quiet")
    (r,) = finish([second])
    took = time.monotonic() - began
    assert r.status == 0, r
    # Said even with --quiet, and nothing else is.
    assert messages(r) == [
        "👎 [%s] Gave up waiting 30s for another run on %s; going on without the lock"
        % (D, CHALLENGE_NAME)], r
    assert took >= LOCK_BOUND - 1, "the second run waited only %.1fs" % took
    (h,) = finish([holder])
    assert h.status == 0, h
    assert not skipped_turn(h), h
    assert stored(holma_sim) == ({D: "domain", CHALLENGE_NAME: "meta"}, quoted([a, b]))


def test_a_change_refused_after_another_machine_created_the_entries(run, holma_sim):
    # Another machine creates the name entries between this run's look-up and
    # its change: the change is refused, and one fresh look-up and a change of
    # only what is still missing follow.
    holma_sim.write_credentials()
    holma_sim.seed(fqdns=[(D, "domain"), (CHALLENGE_NAME, "meta")])
    holma_sim.script([{"status": 200, "body": "[[],[],[]]"}])
    (v,) = values(1)
    r = run("create", "--no-dns-wait", D, "xxx", v, env=holma_sim.env())
    assert r.status == 0, r
    assert stored(holma_sim) == ({D: "domain", CHALLENGE_NAME: "meta"}, quoted([v]))
    bodies = holma_sim.api_bodies()
    assert len(bodies) == 4
    assert bodies[2] == bodies[0]  # the same look-up once more
    assert '"dns.fqdn.create"' not in bodies[3]
    msgs = messages(r)
    refused = [m for m in msgs if m.startswith("🔧️ [%s] HOLMA refused the change" % D)]
    assert len(refused) == 1, r
    assert "already exists" in refused[0]
    assert msgs.count("✨ [%s] Creating new TXT record %s: %s" % (D, CHALLENGE_NAME, v)) == 2
