#!/usr/bin/python3
"""Benchmark of `create` against nameservers that never serve the value.

Run inside a private network namespace (bench/wait_timeout_bench.sh does that):

    wait_timeout_bench.py --exe build/release/tarnhook_win-acme [--runs 5]
                          [--counts 2,8,256] [--unresolvable 256]

Two kinds of nameservers, each case run `--runs` times with
`--dns-wait-after 0`, and once more per run with `--no-dns-wait` as the
reference (deployment only), in the same run:

stuck       N nameservers whose names resolve (Knot on 127.0.0.2 serves the
            zone stuckN.test.) to the fault server on 127.0.0.6, which never
            answers (tests/servers/dns_fault_server.py --mode silence). Run
            with --dns-wait-timeout 5s and --dns-wait-between 1s (a probe
            takes longer than the interval, so probes run back to back) and
            with 10s and 10s (the default interval; the time-out meets an
            interval tick).
unresolvable
            N nameservers whose names never resolve: Knot refuses them, and
            the system resolver's next server (the silent fault server) is
            given 30 s per attempt. --dns-wait-timeout 5s, --dns-wait-between 1s.

For each case it prints the overrun of the process past the time-out (its
wall time minus the reference's and the time-out), the largest overrun of a
single checker (from its start line to its time-out line), the median
duration of one failing probe (the spacing of a checker's NOT-yet lines when
its probes run back to back), and the peak number of threads.
"""

import argparse
import os
import pathlib
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import wait_bench as wb  # noqa: E402

FAULT_SERVER = HERE.parent / "tests" / "servers" / "dns_fault_server.py"
SILENT = "127.0.0.6"
VALUE = wb.VALUE


def write_resolv_conf(text):
    pathlib.Path(os.environ["TARNHOOK_RESOLV_CONF"]).write_text(text)


def start_knot(work, stuck_counts, unresolvable):
    zones, conf_zones = [], []
    for n in stuck_counts:
        lines = ["@ NS ns%d" % i for i in range(n)] + ["ns%d A %s" % (i, SILENT) for i in range(n)]
        zones.append(("stuck%d.test." % n, lines))
    if unresolvable:
        zones.append(("unresolvable%d.test." % unresolvable,
                      ["@ NS ns%d.never.test." % i for i in range(unresolvable)]))
    for zone, lines in zones:
        text = ["$TTL 60", "@ SOA ns0 hostmaster 1 3600 60 86400 60"] + lines
        (work / ("%s.zone" % zone)).write_text("\n".join(text) + "\n")
        conf_zones.append('  - domain: %s\n    file: "%s/%s.zone"\n' % (zone, work, zone))
    (work / "run").mkdir()
    (work / "db").mkdir()
    conf = work / "knot.conf"
    conf.write_text(
        "server:\n  rundir: \"%s/run\"\n  listen: 127.0.0.2@53\n  udp-workers: 4\n"
        "  tcp-workers: 2\n  background-workers: 1\n"
        "database:\n  storage: \"%s/db\"\n"
        "log:\n  - target: stderr\n    any: warning\nzone:\n%s"
        % (work, work, "".join(conf_zones)))
    proc = subprocess.Popen(["knotd", "-c", str(conf)], stdin=subprocess.DEVNULL,
                            stdout=open(work / "knotd.log", "wb"), stderr=subprocess.STDOUT)
    probe = ["kdig", "@127.0.0.2", "+short", "+timeout=1", "+retry=0", "SOA", zones[0][0]]
    for _ in range(200):
        if proc.poll() is not None:
            sys.exit("wait_timeout_bench: knotd exited; see %s" % (work / "knotd.log"))
        if subprocess.run(probe, capture_output=True, timeout=10).stdout.strip():
            return proc
        time.sleep(0.05)
    sys.exit("wait_timeout_bench: knotd did not serve the zones")


def start_silent_server(work):
    proc = subprocess.Popen([sys.executable, str(FAULT_SERVER), "--address", SILENT,
                             "--log", str(work / "silent.log"), "--mode", "silence",
                             "--max-seconds", "100000"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=open(work / "silent.err", "wb"))
    if proc.stdout.readline().strip() != b"ready":
        sys.exit("wait_timeout_bench: the fault server did not start")
    return proc


def run_timed(exe, env, args):
    """(wall seconds, exit status, peak threads, [(seconds since start, line)])"""
    t0 = time.monotonic()
    proc = subprocess.Popen([exe, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    sampler = wb.Sampler(proc.pid)
    sampler.start()
    lines = [(time.monotonic() - t0, raw.decode(errors="replace").rstrip("\n"))
             for raw in proc.stderr]
    proc.wait()
    wall = time.monotonic() - t0
    sampler.stop.set()
    sampler.join()
    proc.stderr.close()
    return wall, proc.returncode, sampler.peak, lines


def checker_figures(lines, timeout):
    """(largest overrun of one checker, spacings of consecutive NOT-yet lines)"""
    started, worst, last_not_yet, spacings = {}, 0.0, {}, []
    for t, line in lines:
        if "Started new prober to check DNS challenge on " in line:
            started[line.rsplit(" ", 1)[1]] = t
        elif "Challenge is NOT yet available on " in line:
            ns = line.rsplit(" ", 1)[1]
            if ns in last_not_yet:
                spacings.append(t - last_not_yet[ns])
            last_not_yet[ns] = t
        elif "« timed out after " in line:
            ns = line.split("»", 1)[1].split("«", 1)[0]
            worst = max(worst, t - started[ns] - timeout)
    return worst, spacings


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--counts", default="2,8,256")
    p.add_argument("--unresolvable", type=int, default=256)
    args = p.parse_args()
    counts = sorted(int(c) for c in args.counts.split(","))
    if not os.environ.get("TARNHOOK_RESOLV_CONF"):
        sys.exit("wait_timeout_bench: run me through bench/wait_timeout_bench.sh")
    if not shutil.which("knotd") or not shutil.which("kdig"):
        sys.exit("wait_timeout_bench: needs knotd and kdig (Debian knot, knot-dnsutils)")
    plain_resolver = "nameserver 127.0.0.2\noptions timeout:1 attempts:1\n"
    write_resolv_conf(plain_resolver)
    work = pathlib.Path(tempfile.mkdtemp(prefix="wait_timeout_bench."))
    knot = start_knot(work, counts, args.unresolvable)
    silent = start_silent_server(work)
    token = "bench-" + secrets.token_hex(12)
    sim, info = wb.start_sim(work, token)
    try:
        env = wb.user_env(work, info, token)

        cases = []
        for timeout, between in ((5, 1), (10, 10)):
            for n in counts:
                cases.append(("stuck, %d ns, %ds/%ds" % (n, timeout, between),
                              "stuck%d.test" % n, n, timeout, between, plain_resolver))
        if args.unresolvable:
            n = args.unresolvable
            cases.append(("unresolvable, %d ns, 5s/1s" % n, "unresolvable%d.test" % n, n, 5, 1,
                          "nameserver 127.0.0.2\nnameserver %s\noptions timeout:30 attempts:2\n"
                          % SILENT))

        print("%d runs per case; timeout/between as given; overrun = wall - reference - "
              "timeout, reference = the same run's --no-dns-wait wall time" % args.runs)
        print("%-30s %9s %12s %12s %12s %10s %8s" % (
            "case", "ref ms", "overrun med", "overrun max", "checker max", "probe s", "threads"))
        for name, domain, n, timeout, between, resolver in cases:
            overruns, checker_worst, spacings, threads, refs = [], 0.0, [], 0, []
            for _ in range(args.runs):
                write_resolv_conf(plain_resolver)
                wb.reset_sim(info)
                ref, status, _, _ = run_timed(args.exe, env,
                                              ["create", "--no-dns-wait", domain, "xxx", VALUE])
                if status != 0:
                    sys.exit("wait_timeout_bench: the reference run failed")
                refs.append(ref)
                write_resolv_conf(resolver)
                wb.reset_sim(info)
                wall, status, peak, lines = run_timed(
                    args.exe, env, ["create", "--dns-wait-timeout", "%ds" % timeout,
                                    "--dns-wait-between", "%ds" % between,
                                    "--dns-wait-after", "0", domain, "xxx", VALUE])
                timed_out = sum("« timed out after " in line for _, line in lines)
                if status != 0 or timed_out != n:
                    sys.exit("wait_timeout_bench: unexpected run (status %d, %d time-outs):\n%s"
                             % (status, timed_out, "\n".join(line for _, line in lines[-20:])))
                overruns.append(wall - ref - timeout)
                worst, gaps = checker_figures(lines, timeout)
                checker_worst = max(checker_worst, worst)
                spacings += gaps
                threads = max(threads, peak)
            probe = "%.2f" % statistics.median(spacings) if between < 4 and spacings else "-"
            print("%-30s %9.1f %12.2f %12.2f %12.2f %10s %8d" % (
                name, statistics.median(refs) * 1000, statistics.median(overruns),
                max(overruns), checker_worst, probe, threads))
            sys.stdout.flush()
    finally:
        write_resolv_conf(plain_resolver)
        for proc in (sim, knot, silent):
            proc.terminate()
        for proc in (sim, knot, silent):
            proc.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
