#!/usr/bin/python3
"""Benchmark of `create` under its host's time limit.

Run inside a private network namespace (bench/host_limit_bench.sh does that,
for the Linux build or, under Wine, the Windows build):

    host_limit_bench.py --build DIR [--wine] [--limit 60] [--runs 5] [--between 10s,1s]
                        [--rounds 200]

1. The run's end. The stand-in host (DIR/wacs, or wacs.exe under Wine),
   copied into a folder with a settings.json whose Script.Timeout is
   `--limit`, starts `create` with the default wait (12 h, settling 10 s)
   for a domain whose one nameserver never answers (Knot on 127.0.0.2
   delegates stuck1.test. to the silent fault server on 127.0.0.6), and
   kills it at the limit; once with each --dns-wait-between (the default
   10s, and 1s: probes back to back, so that one is running when the wait's
   end comes). Each run prints how long before the limit it ended; the
   reference alongside is the same create run without a host, with
   --dns-wait-timeout set by hand to the time-out the cut gave.
2. The look-up's cost. DIR/host_lookup_bench, run directly (no host) and
   under the stand-in host (a host, its settings.json read), times the
   look-up against the start-up guard's look-up of the parent's name.
"""

import argparse
import os
import pathlib
import re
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
import wait_timeout_bench as wtb  # noqa: E402

DOMAIN = "stuck1.test"
CUT = re.compile(r"the DNS checks time out after (\S+) instead of ")


def seconds(text):
    units = {"h": 3600, "m": 60, "s": 1}
    return sum(int(n) * units[u] for n, u in re.findall(r"(\d+)([hms])", text))


class Machine:
    """How programs of the build are started: natively, or under Wine."""

    def __init__(self, build, wine):
        self.build, self.wine = pathlib.Path(build).resolve(), wine
        suffix = ".exe" if wine else ""
        self.exe = self.build / ("tarnhook_win-acme" + suffix)
        self.host_name = "wacs" + suffix
        self.lookup = self.build / ("host_lookup_bench" + suffix)
        for path in (self.exe, self.build / self.host_name, self.lookup):
            if not path.exists():
                sys.exit("host_limit_bench: %s is not built" % path)

    def path(self, path):
        return "Z:" + str(path).replace("/", "\\") if self.wine else str(path)

    def command(self, program, *args):
        if self.wine:
            return [os.path.join(os.environ["TARNHOOK_WINE_BIN"], "wine_exec"), str(program),
                    *args]
        return [str(program), *args]


def timed(command, env):
    t0 = time.monotonic()
    proc = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=3600)
    return time.monotonic() - t0, proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--wine", action="store_true")
    p.add_argument("--limit", type=int, default=60)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--between", default="10s,1s")
    p.add_argument("--rounds", type=int, default=200)
    args = p.parse_args()
    if not os.environ.get("TARNHOOK_RESOLV_CONF"):
        sys.exit("host_limit_bench: run me through bench/host_limit_bench.sh")
    machine = Machine(args.build, args.wine)
    wtb.write_resolv_conf("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n")
    work = pathlib.Path(tempfile.mkdtemp(prefix="host_limit_bench."))
    knot = wtb.start_knot(work, [1], 0)
    silent = wtb.start_silent_server(work)
    token = "bench-" + secrets.token_hex(12)
    sim, info = wb.start_sim(work, token)
    try:
        env = wb.user_env(work, info, token)
        if args.wine:  # Wine matches the certificate by its DNS name only
            ini = work / "home" / ".config" / "marlo_client.ini"
            ini.write_text(ini.read_text().replace("127.0.0.1:", "localhost:"))
        folder = work / "wacs folder"
        folder.mkdir()
        host = folder / machine.host_name
        shutil.copy2(machine.build / machine.host_name, host)
        (folder / "settings.json").write_text('{"Script": {"Timeout": %d}}' % args.limit)

        print("%d runs a case; Script.Timeout %ds; one nameserver that never answers; the "
              "default time-out (12h) and settling time (10s)" % (args.runs, args.limit))
        print("%-14s %4s %8s %13s %9s %11s" % ("between", "run", "cut to", "ended before",
                                               "ref wall", "wall - ref"))
        for between in args.between.split(","):
            margins = []
            for i in range(args.runs):
                wb.reset_sim(info)
                wall, status, _, err = timed(
                    machine.command(host, "--kill-after", str(args.limit),
                                    machine.path(machine.exe), "create", "--dns-wait-between",
                                    between, DOMAIN, "xxx", wb.VALUE), env)
                cut = CUT.search(err)
                if status != 0 or not cut or "timed out after" not in err:
                    sys.exit("host_limit_bench: unexpected run (status %d):\n%s" % (status, err))
                wb.reset_sim(info)
                ref, status, _, err = timed(
                    machine.command(machine.exe, "create", "--dns-wait-between", between,
                                    "--dns-wait-timeout", cut.group(1), DOMAIN, "xxx",
                                    wb.VALUE), env)
                if status != 0:
                    sys.exit("host_limit_bench: the reference run failed:\n%s" % err)
                margins.append(args.limit - wall)
                print("%-14s %4d %8s %12.2fs %8.2fs %10.2fs" % (
                    between, i + 1, cut.group(1), args.limit - wall, ref, wall - ref))
                sys.stdout.flush()
            print("%-14s ended before the limit: min %.2fs, median %.2fs, max %.2fs" % (
                between, min(margins), statistics.median(margins), max(margins)))

        print("\nthe look-up, %d rounds each (median µs; guard: the parent's name alone)"
              % args.rounds)
        for name, command in (
                ("no host", machine.command(machine.lookup, str(args.rounds))),
                ("under the host", machine.command(host, machine.path(machine.lookup),
                                                   str(args.rounds)))):
            _, status, out, err = timed(command, env)
            if status != 0:
                sys.exit("host_limit_bench: host_lookup_bench failed:\n%s" % err)
            print("%-15s %s" % (name, out.strip()))
    finally:
        for proc in (sim, knot, silent):
            proc.terminate()
        for proc in (sim, knot, silent):
            proc.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
