#!/usr/bin/python3
"""Benchmark of runs that take turns at the API for one challenge name.

    bench/parallel_runs_bench.py --exe build/release/tarnhook_win-acme
                                 --driver build/release/machine_lock_bench
                                 [--rounds 9] [--runs 8]

Runs itself inside tools/lib/netns_run.sh (loopback only, a private /run/lock)
against the local HOLMA simulator, and reports:

  * the wall time of RUNS parallel `create --no-dns-wait` runs for one fresh
    name (an apex and its wildcard, many times over: they take turns) against
    RUNS parallel runs for RUNS different fresh names (no turns), alternating
    round by round; medians of ROUNDS rounds and their ratio;
  * from the driver, in the same simulator: the median time of one
    deployment as `create` makes it, with and without the lock, and of the
    lock alone (uncontended), so that its cost can be set against a run.
"""

import argparse
import json
import os
import pathlib
import secrets
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIM = ROOT / "tools" / "holma_sim.py"
PYTHON = "/usr/bin/python3"
RUN_TIMEOUT = 120


def start_sim(state_dir, token):
    ready = os.path.join(state_dir, "ready.json")
    proc = subprocess.Popen([PYTHON, str(SIM), "--state-dir", state_dir, "--token", token,
                             "--listen", "127.0.0.1:0",
                             "--ready-file", ready, "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            with open(ready) as f:
                return proc, json.load(f)
        if proc.poll() is not None:
            sys.exit("parallel_runs_bench: the simulator ended early")
        time.sleep(0.02)
    proc.kill()
    sys.exit("parallel_runs_bench: the simulator did not start")


def parallel_creates(exe, env, cwd, domains):
    """Wall seconds from the first start to the last exit of one create per
    domain, all started together."""
    began = time.perf_counter()
    procs = [subprocess.Popen([exe, "create", "--no-dns-wait", d, "xxx", secrets.token_urlsafe(32)],
                              env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for d in domains]
    errors = []
    for p in procs:
        _, err = p.communicate(timeout=RUN_TIMEOUT)
        if p.returncode != 0 or b"\xf0\x9f\x91\x8e" in err:  # a failure, or a run without its turn
            errors.append(err.decode("utf-8", "replace"))
    wall = time.perf_counter() - began
    if errors:
        sys.exit("parallel_runs_bench: a run failed or went without its turn:\n" + errors[0])
    return wall


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--exe", required=True)
    p.add_argument("--driver", required=True)
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--runs", type=int, default=8)
    args = p.parse_args()
    if not 1 <= args.rounds <= 100 or not 2 <= args.runs <= 64:
        sys.exit("parallel_runs_bench: --rounds 1..100, --runs 2..64")
    if os.environ.get("TARNHOOK_IN_NETNS") != "1":
        os.execv(str(ROOT / "tools" / "lib" / "netns_run.sh"),
                 [str(ROOT / "tools" / "lib" / "netns_run.sh"), PYTHON, *sys.argv])

    exe, driver = os.path.abspath(args.exe), os.path.abspath(args.driver)
    with tempfile.TemporaryDirectory(prefix="tarnhook-parallel-bench.") as scratch:
        token = "bench-" + secrets.token_hex(12)
        state = os.path.join(scratch, "sim")
        os.mkdir(state)
        sim, info = start_sim(state, token)
        try:
            home = os.path.join(scratch, "home")
            os.makedirs(os.path.join(home, ".config"))
            with open(os.path.join(home, ".config", "marlo_client.ini"), "w") as f:
                f.write("endpoint = sim\n\n[sim]\nbase_url = %s\ntoken = %s\n"
                        % (info["url"].split("//", 1)[1], token))
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("TARNHOOK_", "MARLO_", "HOLMA_"))}
            env.update(HOME=home, SSL_CERT_FILE=info["ca"])
            same, different = [], []
            for r in range(args.rounds):
                for kind in (("same", "different") if r % 2 == 0 else ("different", "same")):
                    tag = "r%d-%s" % (r, kind)
                    if kind == "same":
                        domains = ["%s.example.test" % tag] * args.runs
                        same.append(parallel_creates(exe, env, scratch, domains))
                    else:
                        domains = ["%s-%d.example.test" % (tag, i) for i in range(args.runs)]
                        different.append(parallel_creates(exe, env, scratch, domains))
            driver_env = dict(env, HOLMA_BENCH_TOKEN=token)
            out = subprocess.run([driver, info["url"].split("//", 1)[1], "50"], env=driver_env,
                                 capture_output=True, timeout=600)
            if out.returncode != 0:
                sys.exit("parallel_runs_bench: the driver failed: " + out.stderr.decode())
            lock = json.loads(out.stdout)
        finally:
            sim.terminate()
            sim.wait(10)

    ms = lambda xs: statistics.median(xs) * 1000  # noqa: E731
    print("%d parallel `create --no-dns-wait`, median of %d rounds (cores: %d):"
          % (args.runs, args.rounds, os.cpu_count()))
    print("  one name (runs take turns):  %8.1f ms" % ms(same))
    print("  %d different names:          %8.1f ms" % (args.runs, ms(different)))
    print("  ratio one name / different:  %8.2f" % (ms(same) / ms(different)))
    print("One deployment as create makes it, median of 50 each, alternating:")
    print("  with the lock:               %8.2f ms" % lock["with_ms"])
    print("  without the lock:            %8.2f ms" % lock["without_ms"])
    print("  ratio with / without:        %8.3f" % (lock["with_ms"] / lock["without_ms"]))
    print("  the lock alone (take, free): %8.1f µs" % lock["lock_us"])


if __name__ == "__main__":
    main()
