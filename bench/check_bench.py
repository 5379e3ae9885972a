#!/usr/bin/python3
"""Benchmark of `check` against nameservers that answer, and with one silent
address among them.

Run inside a private network namespace (bench/check_bench.sh does that):

    check_bench.py --exe build/release/tarnhook_win-acme [--runs 5]
                   [--counts 1,8,64]

One knotd serves a zone per nameserver count (n1.test., n8.test., ...) with N
NS records on N loopback addresses (127.0.1.1 ...), all answered by that one
knotd; the zones s1.test. and s64.test. add one NS record whose address
(127.0.3.1) swallows every packet (tests/servers/dns_fault_server.py
--black-hole). The HOLMA simulator answers the look-up.

Each case runs `check` and reports the median wall time against a reference
measured in the same run: a `delete` of a value HOLMA does not hold (the
program's start, the credentials and one look-up transaction, as check makes
it) plus one SOA exchange with knotd (a UDP query from this script). With a
silent address the check is bounded by one probe budget (a few seconds),
whatever the number of servers: compare s1 and s64.
"""

import argparse
import os
import pathlib
import secrets
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from wait_bench import address, start_sim  # the same lab: addresses, the simulator

ROOT = pathlib.Path(__file__).resolve().parent.parent
FAULT = ROOT / "tests" / "servers" / "dns_fault_server.py"
PYTHON = "/usr/bin/python3"
SILENT = "127.0.3.1"


def write_resolv_conf():
    path = os.environ.get("TARNHOOK_RESOLV_CONF")
    if not path:
        sys.exit("check_bench: run me through bench/check_bench.sh (a private namespace)")
    pathlib.Path(path).write_text("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n")


def zone_lines(n, silent):
    lines = ["$TTL 60", "@ SOA ns0 hostmaster 1 3600 60 86400 60"]
    for i in range(n):
        lines += ["@ NS ns%d" % i, "ns%d A %s" % (i, address(i))]
    if silent:
        lines += ["@ NS silent", "silent A %s" % SILENT]
    return lines


def start_knot(work, zones):
    count = max(n for _, n, _ in zones)
    listen = ["127.0.0.2@53"] + ["%s@53" % address(i) for i in range(count)]
    entries = []
    for name, n, silent in zones:
        (work / ("%s.zone" % name)).write_text("\n".join(zone_lines(n, silent)) + "\n")
        entries.append('  - domain: %s\n    file: "%s/%s.zone"\n' % (name, work, name))
    (work / "run").mkdir()
    (work / "db").mkdir()
    conf = work / "knot.conf"
    conf.write_text(
        "server:\n  rundir: \"%s/run\"\n  listen: [%s]\n  udp-workers: 4\n  tcp-workers: 4\n"
        "  background-workers: 1\n"
        "database:\n  storage: \"%s/db\"\n"
        "log:\n  - target: stderr\n    any: warning\nzone:\n%s"
        % (work, ", ".join(listen), work, "".join(entries)))
    log = open(work / "knotd.log", "wb")
    proc = subprocess.Popen(["knotd", "-c", str(conf)], stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT)
    for _ in range(200):
        if proc.poll() is not None:
            sys.exit("check_bench: knotd exited; see %s" % (work / "knotd.log"))
        if soa_exchange(address(count - 1), zones[-1][0]) is not None:
            return proc
        time.sleep(0.05)
    sys.exit("check_bench: knotd did not serve the zones")


def soa_exchange(server, zone):
    """Seconds of one UDP SOA exchange with `server`, or None without an answer."""
    qid = secrets.randbits(16)
    name = b"".join(bytes([len(l)]) + l.encode() for l in zone.rstrip(".").split(".")) + b"\0"
    query = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0) + name + struct.pack(">HH", 6, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1)
        t0 = time.monotonic()
        try:
            s.sendto(query, (server, 53))
            data, _ = s.recvfrom(4096)
        except OSError:
            return None
        elapsed = time.monotonic() - t0
    return elapsed if data[:2] == query[:2] else None


def start_silent(work):
    proc = subprocess.Popen([PYTHON, str(FAULT), "--address", SILENT, "--log",
                             str(work / "silent.log"), "--black-hole"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if proc.stdout.readline().strip() != b"ready":
        sys.exit("check_bench: the silent server did not start")
    return proc


def user_env(work, info, token):
    home = work / "home"
    (home / ".config").mkdir(parents=True)
    ini = home / ".config" / "marlo_client.ini"
    ini.write_text("endpoint = sim\n\n[sim]\nbase_url = %s\ntoken = %s\n"
                   % (info["url"].split("//", 1)[1], token))
    ini.chmod(0o600)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TARNHOOK_", "MARLO_", "HOLMA_"))}
    env.update({"HOME": str(home), "SSL_CERT_FILE": info["ca"]})
    return env


def measure(exe, env, args, runs, status):
    walls = []
    for _ in range(runs):
        t0 = time.monotonic()
        proc = subprocess.run([exe, *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        walls.append(time.monotonic() - t0)
        if proc.returncode != status:
            sys.exit("check_bench: %s ended with %d, not %d:\n%s%s"
                     % (" ".join(args), proc.returncode, status, proc.stdout.decode(),
                        proc.stderr.decode()))
    return statistics.median(walls), min(walls), max(walls)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--counts", default="1,8,64")
    args = p.parse_args()
    counts = sorted(int(c) for c in args.counts.split(","))
    if not shutil.which("knotd"):
        sys.exit("check_bench: needs knotd (Debian knot)")
    write_resolv_conf()
    work = pathlib.Path(tempfile.mkdtemp(prefix="check_bench."))
    zones = [("n%d.test." % n, n, False) for n in counts]
    zones += [("s%d.test." % n, n, True) for n in (counts[0], counts[-1])]
    knot = start_knot(work, zones)
    silent = start_silent(work)
    token = "bench-" + secrets.token_hex(12)
    sim, info = start_sim(work, token)
    try:
        env = user_env(work, info, token)
        lookup = measure(args.exe, env, ["delete", "n1.test", "xxx", "absent"], args.runs, 0)
        soa = statistics.median(soa_exchange(address(0), "n1.test.") for _ in range(20))
        reference = lookup[0] + soa
        rows = []
        for name, n, has_silent in zones:
            label = "check, %d answering%s" % (n, " + 1 silent" if has_silent else "")
            rows.append((label, measure(args.exe, env, ["check", name.rstrip(".")], args.runs,
                                        1 if has_silent else 0)))
        print("%d runs per case; reference = one look-up run (%.1f ms) + one SOA exchange "
              "(%.2f ms) = %.1f ms" % (args.runs, lookup[0] * 1000, soa * 1000, reference * 1000))
        print("%-32s %10s %9s %9s %8s" % ("case", "median ms", "min ms", "max ms", "/ref"))
        for label, (median, fastest, slowest) in rows:
            print("%-32s %10.1f %9.1f %9.1f %8.2f" % (label, median * 1000, fastest * 1000,
                                                       slowest * 1000, median / reference))
    finally:
        for proc in (sim, silent, knot):
            proc.terminate()
        for proc in (sim, silent, knot):
            proc.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
