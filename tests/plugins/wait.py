"""Fixtures of the end-to-end create tests: the HOLMA simulator publishing
each TXT change into Knot, and a way to run the executable in the background.

Fixtures
--------
published_sim
    published_sim(**knot_kwargs) -> Setup
    Starts a Knot pair (make_knot, with `knot_kwargs`) and a HOLMA simulator
    whose --on-change command (tools/lib/publish_to_knot.py) writes every TXT
    record it creates or deletes into the primary; writes the simulator's
    credentials file where the `run` fixture's HOME finds it.
    Setup: .knot, .sim, .env (environment for runs of the executable).

start_exe
    start_exe(*args, env=None) -> subprocess.Popen
    Starts the executable with stdout and stderr piped and the same clean
    environment and HOME as the `run` fixture; killed at the end of the test
    if still running.

Helpers
-------
messages(stderr) -> [str]
    The verbose lines' messages, without "tarnhook <date> <time> ".
create_to_the_end(exe, domain, env, cwd, limit=120) -> (outcome, seconds, stderr)
    Runs a full `create` of `domain` with a fresh value, short intervals and
    `--dns-wait-after 0`, so that the process ends the moment its checkers
    are done. outcome is "ok" when it ended with status 0 and its done line
    came last; else "signal N" (killed), "status N", "hung" (still running
    after `limit` seconds, then killed) or "last line".
ThreadPeak(pid)
    A thread, started at once, that samples every 10 ms until .stop() the
    number of threads of process `pid` and of the processes its main thread
    started, and theirs (under Wine the .exe runs below its wrapper script);
    .stop() returns the largest count seen.
"""

import pathlib
import re
import secrets
import shlex
import subprocess
import threading
import time

import pytest

from conftest import clean_environment

ROOT = pathlib.Path(__file__).resolve().parents[2]
PUBLISH = ROOT / "tools" / "lib" / "publish_to_knot.py"
PYTHON = "/usr/bin/python3"

_VERBOSE = re.compile(r"^tarnhook \d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")


def messages(stderr):
    out = []
    for line in stderr.splitlines():
        m = _VERBOSE.match(line)
        out.append(m.group(1) if m else line)
    return out


def create_to_the_end(exe, domain, env, cwd, limit=120):
    argv = [exe, "create", "--dns-wait-between", "1s", "--dns-wait-timeout", "30s",
            "--dns-wait-after", "0", domain, "xxx", secrets.token_urlsafe(32)]
    began = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        return "hung", time.monotonic() - began, err.decode("utf-8", "replace")
    seconds = time.monotonic() - began
    err = err.decode("utf-8", "replace")
    if proc.returncode < 0:
        return "signal %d" % -proc.returncode, seconds, err
    if proc.returncode != 0:
        return "status %d" % proc.returncode, seconds, err
    lines = messages(err)
    if not lines or lines[-1] != f"👍 [{domain}] Nameserver checks are done":
        return "last line", seconds, err
    return "ok", seconds, err


class ThreadPeak(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self._stop_event = pid, 0, threading.Event()
        self.start()

    def _count(self, pid):
        try:
            status = pathlib.Path(f"/proc/{pid}/status").read_text()
            children = pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        except OSError:
            return 0
        threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
        return threads + sum(self._count(int(child)) for child in children)

    def run(self):
        while not self._stop_event.wait(0.01):
            self.peak = max(self.peak, self._count(self.pid))

    def stop(self):
        self._stop_event.set()
        self.join(10)
        return self.peak


class Setup:
    def __init__(self, knot, sim):
        self.knot, self.sim = knot, sim
        self.env = sim.env()


@pytest.fixture
def published_sim(make_knot, make_holma_sim):
    def _make(**knot_kwargs):
        knot = make_knot(**knot_kwargs)
        zones = [arg for zone in knot.zones for arg in ("--zone", zone)]
        on_change = shlex.join([PYTHON, str(PUBLISH), "--server", knot.primary, *zones,
                                "--key", str(knot.keyfile)])
        sim = make_holma_sim(on_change=on_change)
        sim.write_credentials()
        return Setup(knot, sim)
    return _make


@pytest.fixture
def start_exe(exe, tmp_path):
    procs = []
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)

    def _start(*args, env=None):
        full_env = clean_environment({"HOME": str(home)})
        full_env.update(env or {})
        proc = subprocess.Popen([exe, *args], env=full_env, cwd=tmp_path,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        procs.append(proc)
        return proc

    yield _start
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)
        proc.stdout.close()
        proc.stderr.close()
