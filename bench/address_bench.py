#!/usr/bin/python3
"""Benchmark of nameservers whose host name has an address that swallows
every packet (bench/address_bench.sh runs it in a private namespace):

    address_bench.py --exe build/release/tarnhook_win-acme
                     --tool build/release/dns_probe_tool [--runs 5]

1. When a full `create` finds a nameserver serving whose first address (in
   the resolver's order, IPv6 or IPv4 first) is silent and whose second one
   serves over UDP, or only over TCP (it truncates its UDP answer): the
   "(after ...)" of its success line, counted from the wait's start, beside a
   nameserver whose only address serves (the 500 ms of the first probe).
2. How long one probe takes at worst: against four silent addresses (two of
   each family), against an address that is silent over UDP and takes a TCP
   connection but never answers, and both again behind a slow resolver (the
   first server in resolv.conf silent, so each look-up takes a second).

Knot (127.0.0.2) serves the zones and resolves the host names; the
addresses are played by tests/servers/dns_fault_server.py (a black hole, or
a server that answers the value); the HOLMA simulator takes the deployment.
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

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

import wait_bench  # noqa: E402  (the simulator and the administrator's environment)

FAULT = ROOT / "tests" / "servers" / "dns_fault_server.py"
VALUE = wait_bench.VALUE
GAI = {"ipv6": "precedence ::1/128 50\nprecedence ::/0 40\nprecedence ::ffff:0:0/96 10\n",
       "ipv4": "precedence ::ffff:0:0/96 100\nprecedence ::/0 40\n"}

# zone: the addresses of its ns0 (first the one the resolver puts first).
ZONES = {
    "direct.test.": ["127.0.0.23"],
    "v6first.test.": ["fd00::a1", "127.0.0.21"],
    "v4first.test.": ["127.0.0.22", "fd00::b2"],
    "holes.test.": ["127.0.0.31", "127.0.0.32", "fd00::c1", "fd00::c2"],
    "mute.test.": ["127.0.0.33"],
}
SLOW_RESOLVER = "127.0.0.40"


def add_addresses():
    for addresses in ZONES.values():
        for a in addresses:
            if ":" in a:
                subprocess.run(["ip", "-6", "addr", "add", a + "/128", "dev", "lo", "nodad"],
                               capture_output=True, timeout=20)


def start_knot(work):
    zones = []
    for zone, addresses in ZONES.items():
        lines = ["$TTL 60", "@ SOA ns0 hostmaster 1 3600 60 86400 60", "@ NS ns0"]
        lines += ["ns0 %s %s" % ("AAAA" if ":" in a else "A", a) for a in addresses]
        path = work / (zone + "zone")
        path.write_text("\n".join(lines) + "\n")
        zones.append('  - domain: %s\n    file: "%s"\n' % (zone, path))
    (work / "run").mkdir()
    (work / "db").mkdir()
    conf = work / "knot.conf"
    conf.write_text(
        "server:\n  rundir: \"%s/run\"\n  listen: 127.0.0.2@53\n  udp-workers: 2\n"
        "  tcp-workers: 2\n  background-workers: 1\ndatabase:\n  storage: \"%s/db\"\n"
        "log:\n  - target: stderr\n    any: warning\nzone:\n%s" % (work, work, "".join(zones)))
    log = open(work / "knotd.log", "wb")
    proc = subprocess.Popen(["knotd", "-c", str(conf)], stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT)
    for _ in range(200):
        if proc.poll() is not None:
            sys.exit("address_bench: knotd exited; see %s" % (work / "knotd.log"))
        out = subprocess.run(["kdig", "@127.0.0.2", "+short", "+timeout=1", "+retry=0",
                              "AAAA", "ns0.holes.test."], capture_output=True, timeout=10).stdout
        if b"fd00::c2" in out:
            return proc
        time.sleep(0.05)
    sys.exit("address_bench: knotd did not serve the zones")


class Servers:
    """The fault servers of one case, stopped together."""

    def __init__(self, work):
        self.work, self.procs = work, []

    def start(self, address, *args):
        log = self.work / ("fault-%s.log" % address.replace(":", "_"))
        proc = subprocess.Popen([sys.executable, str(FAULT), "--address", address, "--log",
                                 str(log), "--value", VALUE, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if proc.stdout.readline().strip() != b"ready":
            sys.exit("address_bench: the fault server on %s did not start" % address)
        self.procs.append(proc)

    def stop(self):
        for proc in self.procs:
            proc.terminate()
            proc.wait(10)
            proc.stdout.close()
        self.procs = []


def seconds(text):
    units = {"ns": 1e-9, "µs": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}
    return sum(float(n) * units[u] for n, u in re.findall(r"([0-9.]+)(ns|µs|ms|s|m|h)", text))


def found_after(exe, env, info, zone, runs):
    """Seconds from the wait's start to the success line, one per run; None
    for a run whose checker timed out (after 20 s) instead."""
    found = []
    for _ in range(runs):
        wait_bench.reset_sim(info)
        proc = subprocess.run([exe, "create", "--dns-wait-between", "1s", "--dns-wait-timeout",
                               "20s", "--dns-wait-after", "0", zone.rstrip("."), "xxx", VALUE],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        hit = re.search(r"✅ \[[^]]+\] Challenge is available on \S+ \(after (\S+)\)",
                        proc.stderr.decode())
        if proc.returncode != 0 or not (hit or "timed out after 20s" in proc.stderr.decode()):
            sys.exit("address_bench: unexpected run:\n" + proc.stderr.decode())
        found.append(seconds(hit.group(1)) if hit else None)
    return found


def probe_seconds(tool, zone, runs):
    took = []
    for _ in range(runs):
        start = time.monotonic()
        proc = subprocess.run([tool, "probe", "ns0." + zone, "bench.test", VALUE],
                              capture_output=True, timeout=60)
        took.append(time.monotonic() - start)
        if not proc.stdout.startswith(b"false"):
            sys.exit("address_bench: the probe of %s did not fail: %r" % (zone, proc.stdout))
    return took


def row(name, values):
    if None in values:
        print("%-58s %9s (%d of %d runs timed out)" % (name, "never", values.count(None),
                                                      len(values)))
        return
    print("%-58s %9.3f %9.3f %9.3f" % (name, statistics.median(values), min(values),
                                       max(values)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    gai = os.environ.get("TARNHOOK_GAI_CONF")
    if not gai or not shutil.which("knotd"):
        sys.exit("address_bench: run me through bench/address_bench.sh, with knotd installed")
    resolv = pathlib.Path(os.environ["TARNHOOK_RESOLV_CONF"])
    wait_bench.write_resolv_conf()
    add_addresses()
    work = pathlib.Path(tempfile.mkdtemp(prefix="address_bench."))
    knot = start_knot(work)
    token = "bench-" + secrets.token_hex(12)
    sim, info = wait_bench.start_sim(work, token)
    servers = Servers(work)
    try:
        env = wait_bench.user_env(work, info, token)
        print("%d runs per case; seconds" % args.runs)
        print("%-58s %9s %9s %9s" % ("found serving, from the wait's start", "median", "min",
                                     "max"))
        servers.start("127.0.0.23")
        row("the only address serves (UDP)", found_after(args.exe, env, info, "direct.test.",
                                                          args.runs))
        servers.stop()
        for zone, first in (("v6first.test.", "ipv6"), ("v4first.test.", "ipv4")):
            pathlib.Path(gai).write_text(GAI[first])
            silent, serving = ZONES[zone]
            for transport, mode in (("UDP", "answer"), ("TCP", "tc-tcp-value")):
                servers.start(silent, "--black-hole")
                servers.start(serving, "--mode", mode)
                row("%s first silent, the second serves over %s" % (first.replace("ip", "IP"),
                                                                    transport),
                    found_after(args.exe, env, info, zone, args.runs))
                servers.stop()
        pathlib.Path(gai).write_text("")

        print("%-58s %9s %9s %9s" % ("one probe that fails", "median", "min", "max"))
        for a in ZONES["holes.test."]:
            servers.start(a, "--black-hole")
        servers.start("127.0.0.33", "--mode", "silence")
        cases = [("four silent addresses", "holes.test."),
                 ("silent UDP, TCP connects but never answers", "mute.test.")]
        for name, zone in cases:
            row(name, probe_seconds(args.tool, zone, args.runs))
        servers.start(SLOW_RESOLVER, "--black-hole")
        resolv.write_text("nameserver %s\nnameserver 127.0.0.2\noptions timeout:1 attempts:1\n"
                          % SLOW_RESOLVER)
        for name, zone in cases:
            row(name + ", slow resolver", probe_seconds(args.tool, zone, args.runs))
    finally:
        servers.stop()
        wait_bench.write_resolv_conf()
        sim.terminate()
        knot.terminate()
        sim.wait(10)
        knot.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
