#!/usr/bin/python3
"""Benchmark of a full `create` whose nameservers already serve the value.

Run inside a private network namespace (bench/wait_bench.sh does that):

    wait_bench.py --exe build/release/tarnhook_win-acme [--runs 7]
                  [--counts 1,8,64,256] [--signed]

One knotd serves a zone per nameserver count (n1.test., n8.test., ...) with N
NS records on N loopback addresses (127.0.1.1 ...), all of them answered by
that one knotd, and the zone already holds the challenge TXT record. The
HOLMA simulator takes the deployment; its store is reset before every run so
that every run makes the same two transactions. Each case runs `create
--dns-wait-after 0` (and once `--no-dns-wait` as the deployment-only
reference) and reports the median wall time, the peak resident memory and the
peak number of threads of the process, and the ratios against the 500 ms
floor of the first-probe delay, measured in the same run.

With --signed the zones are delegated from a zone test. that the same knotd
serves, and each count has a second zone, s<N>.test., which knotd signs
(ECDSAP256SHA256) and whose DS test. holds: the signed zone's wait (the DS
look-up, the DO answers, one DNSKEY query and the checks per nameserver) is
measured against the unsigned one's in the same run.
"""

import argparse
import json
import os
import pathlib
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import ssl

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIM = ROOT / "tools" / "holma_sim.py"
PYTHON = "/usr/bin/python3"
FLOOR = 0.5  # the first-probe delay
VALUE = "bench-" + "x" * 42


def address(i):
    return "127.0.%d.%d" % (1 + i // 250, 1 + i % 250)


def write_resolv_conf():
    path = os.environ.get("TARNHOOK_RESOLV_CONF")
    if not path:
        sys.exit("wait_bench: run me through bench/wait_bench.sh (a private namespace)")
    pathlib.Path(path).write_text("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n")


def zone_names(counts, signed):
    return [("%s%d.test." % (prefix, n), n, prefix == "s")
            for n in counts for prefix in (("n", "s") if signed else ("n",))]


def start_knot(work, counts, signed=False):
    listen = ["127.0.0.2@53"] + ["%s@53" % address(i) for i in range(max(counts))]
    zones = []
    parent = ["$TTL 60", "@ SOA ns hostmaster 1 3600 60 86400 60", "@ NS ns", "ns A 127.0.0.2"]
    for zone, n, sign in zone_names(counts, signed):
        lines = ["$TTL 60", "@ SOA ns0 hostmaster 1 3600 60 86400 60",
                 '_acme-challenge TXT "%s"' % VALUE]
        for i in range(n):
            lines += ["@ NS ns%d" % i, "ns%d A %s" % (i, address(i))]
            parent += ["%s NS ns%d.%s" % (zone, i, zone), "ns%d.%s A %s" % (i, zone, address(i))]
        (work / ("%s.zone" % zone)).write_text("\n".join(lines) + "\n")
        zones.append('  - domain: %s\n    file: "%s/%s.zone"\n%s'
                     % (zone, work, zone, "    dnssec-signing: on\n    dnssec-policy: bench\n"
                        if sign else ""))
    if signed:
        (work / "test.zone").write_text("\n".join(parent) + "\n")
        zones.append('  - domain: test.\n    file: "%s/test.zone"\n' % work)
    conf = work / "knot.conf"
    (work / "run").mkdir()
    (work / "db").mkdir()
    conf.write_text(
        "server:\n  rundir: \"%s/run\"\n  listen: [%s]\n  udp-workers: 4\n  tcp-workers: 2\n"
        "  background-workers: 1\n"
        "database:\n  storage: \"%s/db\"\n"
        "log:\n  - target: stderr\n    any: warning\n%szone:\n%s"
        % (work, ", ".join(listen), work,
           "policy:\n  - id: bench\n    algorithm: ecdsap256sha256\n    single-type-signing: on\n"
           if signed else "", "".join(zones)))
    log = open(work / "knotd.log", "wb")
    proc = subprocess.Popen(["knotd", "-c", str(conf)], stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT)
    probe = ["kdig", "@127.0.0.2", "+short", "+timeout=1", "+retry=0", "TXT",
             "_acme-challenge.n%d.test." % counts[-1]]
    for _ in range(200):
        if proc.poll() is not None:
            sys.exit("wait_bench: knotd exited; see %s" % (work / "knotd.log"))
        out = subprocess.run(probe, capture_output=True, timeout=10).stdout
        if VALUE.encode() in out:
            if signed:
                publish_ds(work, conf, counts)
            return proc
        time.sleep(0.05)
    sys.exit("wait_bench: knotd did not serve the zones")


def publish_ds(work, conf, counts):
    """Writes the DS of each signed zone's key into test. and reloads it."""
    import dns.dnssec
    import dns.message
    import dns.query
    lines = []
    for n in counts:
        zone = "s%d.test." % n
        for _ in range(200):
            reply = dns.query.udp(dns.message.make_query(zone, "DNSKEY"), "127.0.0.2", timeout=1)
            keys = [rr for rrset in reply.answer for rr in rrset]
            if keys:
                break
            time.sleep(0.05)
        lines += ["%s DS %s" % (zone, dns.dnssec.make_ds(zone, key, "SHA256")) for key in keys]
    with open(work / "test.zone", "a") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["knotc", "-c", str(conf), "zone-reload", "test."], check=True,
                   capture_output=True, timeout=30)
    for _ in range(200):
        reply = dns.query.udp(dns.message.make_query("s%d.test." % counts[-1], "DS"),
                              "127.0.0.2", timeout=1)
        if reply.answer:
            return
        time.sleep(0.05)
    sys.exit("wait_bench: test. does not serve the DS records")


def start_sim(work, token):
    state = work / "sim"
    state.mkdir()
    ready = state / "ready.json"
    proc = subprocess.Popen([PYTHON, str(SIM), "--state-dir", str(state), "--control", "--quiet",
                             "--ready-file", str(ready), "--token", token],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(state / "sim.log", "wb"))
    deadline = time.monotonic() + 60
    while not ready.exists():
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit("wait_bench: holma_sim did not start; see %s" % (state / "sim.log"))
        time.sleep(0.02)
    return proc, json.loads(ready.read_text())


def user_env(work, info, token):
    """The environment of an administrator whose credentials file names the simulator."""
    home = work / "home"
    (home / ".config").mkdir(parents=True)
    (home / ".config" / "marlo_client.ini").write_text(
        "endpoint = sim\n\n[sim]\nbase_url = %s\ntoken = %s\n"
        % (info["url"].split("//", 1)[1], token))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TARNHOOK_", "MARLO_", "HOLMA_"))}
    env.update({"HOME": str(home), "SSL_CERT_FILE": info["ca"]})
    return env


def reset_sim(info):
    ctx = ssl.create_default_context(cafile=info["ca"])
    req = urllib.request.Request(info["url"] + "/_control/reset", data=b"{}", method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, context=ctx, timeout=30) as resp:
        resp.read()


class Sampler(threading.Thread):
    """Samples the thread count of a running process from /proc."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.stop = pid, 0, threading.Event()

    def run(self):
        task_dir = "/proc/%d/task" % self.pid
        while not self.stop.is_set():
            try:
                self.peak = max(self.peak, len(os.listdir(task_dir)))
            except OSError:
                return
            time.sleep(0.002)


def run_once(exe, env, args):
    t0 = time.monotonic()
    proc = subprocess.Popen([exe, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    sampler = Sampler(proc.pid)
    sampler.start()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    sampler.stop.set()
    sampler.join()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss, sampler.peak, proc.returncode, err.decode(errors="replace")


def measure(exe, env, info, args, runs, expect_ok):
    walls, rss, threads = [], [], []
    for _ in range(runs):
        reset_sim(info)
        wall, maxrss, peak, status, err = run_once(exe, env, args)
        if status != 0 or err.count("✅") != expect_ok:
            sys.exit("wait_bench: unexpected run (status %d):\n%s" % (status, err))
        walls.append(wall)
        rss.append(maxrss)
        threads.append(peak)
    return statistics.median(walls), min(walls), max(rss), max(threads)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--counts", default="1,8,64,256")
    p.add_argument("--signed", action="store_true",
                   help="also signed zones, each against the unsigned one of its count")
    args = p.parse_args()
    counts = sorted(int(c) for c in args.counts.split(","))
    if not shutil.which("knotd") or not shutil.which("kdig"):
        sys.exit("wait_bench: needs knotd and kdig (Debian knot, knot-dnsutils)")
    write_resolv_conf()
    work = pathlib.Path(tempfile.mkdtemp(prefix="wait_bench."))
    knot = start_knot(work, counts, args.signed)
    token = "bench-" + secrets.token_hex(12)
    sim, info = start_sim(work, token)
    try:
        env = user_env(work, info, token)
        common = ["--dns-wait-between", "1s", "--dns-wait-timeout", "10s",
                  "--dns-wait-after", "0"]

        rows = []
        deploy = measure(args.exe, env, info,
                         ["create", "--no-dns-wait", "n1.test", "xxx", VALUE], args.runs, 0)
        rows.append(("deploy only (--no-dns-wait)", deploy))
        for zone, n, sign in zone_names(counts, args.signed):
            rows.append(("create, %d nameserver%s%s" % (n, "" if n == 1 else "s",
                                                        ", signed" if sign else ""),
                         measure(args.exe, env, info,
                                 ["create", *common, zone.rstrip("."), "xxx", VALUE],
                                 args.runs, n)))

        print("%d runs per case; floor = %.0f ms (first-probe delay); reference = "
              "deploy-only median + floor = %.1f ms" % (args.runs, FLOOR * 1000,
                                                         (deploy[0] + FLOOR) * 1000))
        print("%-30s %10s %9s %8s %9s %11s %8s" % ("case", "median ms", "min ms", "/floor",
                                                 "/ref", "peak RSS KB", "threads"))
        for name, (median, fastest, rss, threads) in rows:
            print("%-30s %10.1f %9.1f %8.3f %9.3f %11d %8d"
                  % (name, median * 1000, fastest * 1000, median / FLOOR,
                     median / (deploy[0] + FLOOR), rss, threads))
        if args.signed:
            medians = {name: row[0] for name, row in rows}
            print("signed against unsigned, same count:")
            for n in counts:
                base = "create, %d nameserver%s" % (n, "" if n == 1 else "s")
                extra = medians[base + ", signed"] - medians[base]
                print("  %4d: %+8.1f ms (%.3f of the unsigned wait, %.3f of the 500 ms floor)"
                      % (n, extra * 1000, medians[base + ", signed"] / medians[base],
                         extra / FLOOR))
    finally:
        sim.terminate()
        knot.terminate()
        sim.wait(10)
        knot.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
