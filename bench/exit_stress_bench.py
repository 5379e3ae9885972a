#!/usr/bin/python3
"""Stress benchmark of the end of a run: many full `create` runs, several at
once, each of which must end with status 0 right after its last line.

    bench/exit_stress_bench.py --exe build/mingw/tarnhook_win-acme.exe
                               [--reference OTHER] [--runs 240] [--parallel 16]
                               [--cpus 0,1] [--load 2]

EXE and OTHER are each an .exe, run under Wine, or a Linux build: for
example this build against that of an earlier commit, or the .exe against
the Linux build. With --reference the two take turns run by run, so both
meet the same load; RUNS counts the runs of each. Everything runs inside the
private namespace of tools/lib/netns_run.sh, with an .exe in the fresh Wine
prefix of tools/lib/wine_run.sh. Knot serves example.test. from a primary
and a secondary (zone transfer), the HOLMA simulator publishes every record
into the primary, and each run deploys the challenge of a name of its own
and waits for both nameservers with `--dns-wait-after 0`, so that the
process ends the moment its checkers are done, while their threads may
still wind down.

--cpus pins the benchmark and everything it starts (Wine's server, Knot, the
simulator) to those CPUs; --load adds that many busy loops on them. Reports
for each build the runs that were killed by a signal, ended with another
status, ran past the time limit (120 s) or did not end with the done line,
and the wall times. Exits non-zero when a run of EXE ended badly.
"""

import argparse
import concurrent.futures
import os
import pathlib
import secrets
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
PYTHON = "/usr/bin/python3"
PUBLISH = ROOT / "tools" / "lib" / "publish_to_knot.py"


def reexec(args):
    """Pins the CPUs, gives a reference .exe a file name of its own (Wine's
    wrappers are named after the file), then runs this script again inside
    the namespace, under Wine when an .exe takes part."""
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    builds = [os.path.abspath(args.exe)]
    if args.reference:
        reference = os.path.abspath(args.reference)
        if reference.endswith(".exe") and os.path.basename(reference) == os.path.basename(builds[0]):
            links = tempfile.mkdtemp(prefix="tarnhook-exit-stress-ref.")
            os.symlink(reference, os.path.join(links, "reference_" + os.path.basename(reference)))
            reference = os.path.join(links, "reference_" + os.path.basename(reference))
            os.environ["TARNHOOK_STRESS_LINKS"] = links
        builds.append(reference)
    os.environ["TARNHOOK_STRESS_BUILDS"] = "\n".join(builds)
    me = [PYTHON, str(pathlib.Path(__file__).resolve()), *sys.argv[1:]]
    exes = [arg for b in builds if b.endswith(".exe") for arg in ("--exe", b)]
    runner = ROOT / "tools" / "lib" / ("wine_run.sh" if exes else "netns_run.sh")
    os.execv(str(runner), [str(runner), *exes, *me])


def program(build):
    """What to start for a build: the Wine wrapper of an .exe, else the file."""
    if build.endswith(".exe"):
        return os.path.join(os.environ["TARNHOOK_WINE_BIN"], os.path.basename(build))
    return build


def report(name, runs, outcomes, walls):
    bad = sum(len(errs) for kind, errs in outcomes.items() if kind != "ok")
    print("%s: %d runs" % (name, runs))
    for kind in sorted(outcomes):
        print("  %-12s %5d" % (kind, len(outcomes[kind])))
    print("  ended badly  %5d" % bad)
    print("  wall per run: median %.2f s, max %.2f s" % (statistics.median(walls), max(walls)))
    for kind, errs in sorted(outcomes.items()):
        if kind != "ok":
            print("--- the first run with %s:\n%s" % (kind, errs[0]))
    return bad


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--exe", required=True, help="the .exe (run under Wine) or a Linux build")
    p.add_argument("--reference", default="", help="another build, run alongside")
    p.add_argument("--runs", type=int, default=240, help="runs of each build")
    p.add_argument("--parallel", type=int, default=16)
    p.add_argument("--cpus", default="", help="pin to these CPUs, e.g. 0,1")
    p.add_argument("--load", type=int, default=0, help="busy loops on those CPUs meanwhile")
    args = p.parse_args()
    if not 1 <= args.runs <= 5000 or not 1 <= args.parallel <= 64 or not 0 <= args.load <= 16:
        sys.exit("exit_stress_bench: --runs 1..5000, --parallel 1..64, --load 0..16")
    if "TARNHOOK_STRESS_BUILDS" not in os.environ:
        reexec(args)
    builds = os.environ["TARNHOOK_STRESS_BUILDS"].split("\n")

    # The black-box tests' Knot pair, simulator, environment and run of create.
    from conftest import clean_environment  # noqa: E402
    from plugins.dns import KnotPair  # noqa: E402
    from plugins.holma import HolmaSim  # noqa: E402
    from plugins.wait import create_to_the_end  # noqa: E402

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tarnhook-exit-stress."))
    servers, hogs = [], []
    outcomes = [{} for _ in builds]
    walls = [[] for _ in builds]
    try:
        knot = KnotPair(scratch / "knot")
        servers.append(knot)
        (scratch / "sim").mkdir()
        on_change = shlex.join([PYTHON, str(PUBLISH), "--server", knot.primary,
                                "--zone", knot.zone, "--key", str(knot.keyfile)])
        sim = HolmaSim(scratch / "sim", scratch, ["bench-" + secrets.token_hex(12)],
                       ["--listen", "127.0.0.1:0", "--on-change", on_change])
        servers.append(sim)
        # "localhost": Wine matches the host name only against the certificate's DNS names.
        sim.write_credentials(base_url="localhost:%d" % sim.port)
        env = clean_environment({"HOME": str(scratch / "home"), **sim.env()})
        hogs = [subprocess.Popen([PYTHON, "-c", "while True: pass"]) for _ in range(args.load)]
        began = time.monotonic()

        def one(i):
            which = i % len(builds)
            return which, create_to_the_end(program(builds[which]), "r%d.example.test" % i, env,
                                            scratch)

        with concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
            for which, (kind, wall, err) in pool.map(one, range(args.runs * len(builds))):
                walls[which].append(wall)
                outcomes[which].setdefault(kind, []).append(err)
        total = time.monotonic() - began
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
        for server in reversed(servers):
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)
        if os.environ.get("TARNHOOK_STRESS_LINKS"):
            shutil.rmtree(os.environ["TARNHOOK_STRESS_LINKS"], ignore_errors=True)

    print("%d runs, %d at once, CPUs %s, %d busy loops; %.0f s in all"
          % (args.runs * len(builds), args.parallel, args.cpus or "all", args.load, total))
    names = [args.exe, args.reference][:len(builds)]
    bad = [report(n, args.runs, o, w) for n, o, w in zip(names, outcomes, walls)]
    sys.exit(1 if bad[0] else 0)


if __name__ == "__main__":
    main()
