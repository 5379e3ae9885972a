#!/usr/bin/python3
"""Cost of one TXT probe: N probes by `dns_probe_tool repeat` against one kdig
invocation that asks the same Knot server the same N questions, in the same
run. Must run inside tools/lib/netns_run.sh (it starts knotd on 127.0.0.2).

    tools/lib/netns_run.sh /usr/bin/python3 bench/dns_probe_bench.py \
        --tool build/release/dns_probe_tool [--count 2000] [--rounds 5]

Prints the median wall time and CPU time per question of each side and the
ratio probe/kdig. Both ask sequentially over UDP, the probes as one checker
of the propagation wait makes them; the probe is measured once with the
server's address and once with its host name, which adds a resolver look-up
(getaddrinfo, on the checker's look-up thread) to every probe.
"""

import argparse
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from plugins.dns import KnotPair  # noqa: E402

VALUE = "bench-challenge-value"


def timed(args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, proc.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    n = args.count
    with tempfile.TemporaryDirectory() as tmp:
        knot = KnotPair(pathlib.Path(tmp) / "knot")
        try:
            name = "_acme-challenge." + knot.zone
            knot.add_txt(name, VALUE)
            knot.wait_served(knot.primary, name, VALUE)
            kdig = ["kdig", "@" + knot.primary, "+notcp", "+retry=0", "+timeout=2"]
            kdig += [a for _ in range(n) for a in (name, "TXT")]
            sides = {
                "kdig": kdig,
                "probe (address)": [args.tool, "repeat", str(n), knot.primary, "example.test",
                                    VALUE],
                "probe (host name)": [args.tool, "repeat", str(n), knot.ns1, "example.test",
                                      VALUE],
            }
            results = {k: [] for k in sides}
            for _ in range(args.rounds):
                for label, cmd in sides.items():  # interleaved, so drift hits all sides
                    wall, cpu, out = timed(cmd)
                    if label != "kdig" and out.strip() != str(n).encode():
                        raise SystemExit(f"{label}: only {out.strip()} of {n} probes served")
                    results[label].append((wall, cpu))
        finally:
            knot.stop()
    ref_wall = statistics.median(w for w, _ in results["kdig"])
    ref_cpu = statistics.median(c for _, c in results["kdig"])
    print(f"{n} questions per run, median of {args.rounds} runs")
    for label, runs in results.items():
        wall = statistics.median(w for w, _ in runs)
        cpu = statistics.median(c for _, c in runs)
        print(f"{label:18} wall {wall / n * 1e6:8.1f} us/question  cpu {cpu / n * 1e6:8.1f} "
              f"us/question  wall ratio {wall / ref_wall:5.2f}  cpu ratio {cpu / ref_cpu:5.2f}")


if __name__ == "__main__":
    main()
