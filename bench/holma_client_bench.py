#!/usr/bin/python3
"""Benchmark of the API client: one look-up and one change transaction.

    holma_client_bench.py --driver build/release/holma_client_bench [--runs 21]
                          [--curl /usr/bin/curl]

Starts the HOLMA simulator on loopback and, alternating run by run, times

  * the driver (HOLMAClient + the libcurl transport): GetInformation, then
    the three create statements, over one connection;
  * curl making the same two POSTs over one connection (`--next`), with the
    same bodies (written by the driver), the same two headers and the same CA
    (the simulator's ca.pem only: SSL_CERT_FILE for the driver, --cacert for
    curl, and no ~/.curlrc).

Each run uses a domain of its own, so both make the same transactions
against the same store. Reported: the median wall time and the median peak
resident memory (GNU time's %M) of each, and their ratios
(driver / curl). The aim is at most 0.9 for time and 1.0 for memory.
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
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIM = ROOT / "tools" / "holma_sim.py"
PYTHON = "/usr/bin/python3"
TIME = "/usr/bin/time"  # GNU time (Debian package "time")
API_PATH = "/api/3.2/wapi/transaction/execute"


def start_sim(state_dir, token):
    ready = os.path.join(state_dir, "ready.json")
    proc = subprocess.Popen([PYTHON, str(SIM), "--state-dir", state_dir, "--token", token,
                             "--listen", "127.0.0.1:0", "--ready-file", ready, "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            with open(ready) as f:
                return proc, json.load(f)
        if proc.poll() is not None:
            sys.exit("holma_client_bench: the simulator ended early")
        time.sleep(0.02)
    proc.kill()
    sys.exit("holma_client_bench: the simulator did not start")


def measure(argv, env, scratch):
    """Runs argv under /usr/bin/time; returns (wall seconds, peak RSS in KiB).

    The peak comes from GNU time rather than from wait4() here: Linux carries
    a child's peak from before exec over, and a forked Python is larger than
    either program measured."""
    report = os.path.join(scratch, "time.txt")
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%M", "-o", report, *argv], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("holma_client_bench: %s failed (%d): %s"
                 % (argv[0], proc.returncode, proc.stderr.decode("utf-8", "replace")))
    with open(report) as f:
        return wall, int(f.read().split()[-1])


def curl_argv(curl, url, token, ca, body_dir):
    common = ["--silent", "--show-error", "--fail-with-body", "--output", "/dev/null",
              "--cacert", ca, "-H", "Content-Type: application/json",
              "-H", "Authorization: Bearer " + token]
    return ([curl, "-q", *common, "--data-binary", "@" + body_dir + "/lookup.json", url,
             "--next", *common, "--data-binary", "@" + body_dir + "/change.json", url])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="the holma_client_bench executable")
    parser.add_argument("--curl", default=shutil.which("curl") or "/usr/bin/curl")
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()

    token = secrets.token_hex(20)
    with tempfile.TemporaryDirectory(prefix="holma_bench_") as tmp:
        proc, info = start_sim(os.path.join(tmp, "sim"), token)
        try:
            base = "127.0.0.1:%d" % info["port"]
            url = "https://" + base + API_PATH
            env = {k: v for k, v in os.environ.items()
                   if k.lower() not in ("https_proxy", "http_proxy", "all_proxy", "no_proxy",
                                        "ssl_cert_dir", "curl_ca_bundle")}
            env.update({"SSL_CERT_FILE": info["ca"], "HOLMA_BENCH_TOKEN": token,
                        "HOME": tmp})
            driver, curl = [], []
            for i in range(args.runs + 1):  # run 0 warms caches and is not counted
                body_dir = os.path.join(tmp, "bodies%d" % i)
                os.mkdir(body_dir)
                subprocess.run([args.driver, "--bodies", body_dir, "c%d.bench.example" % i],
                               check=True)
                d = measure([args.driver, base, "d%d.bench.example" % i], env, tmp)
                c = measure(curl_argv(args.curl, url, token, info["ca"], body_dir), env, tmp)
                if i > 0:
                    driver.append(d)
                    curl.append(c)
        finally:
            proc.terminate()
            proc.wait(timeout=10)

    def med(runs, k):
        return statistics.median(r[k] for r in runs)

    dw, cw = med(driver, 0), med(curl, 0)
    dm, cm = med(driver, 1), med(curl, 1)
    print("runs: %d each, alternating; medians" % args.runs)
    print("driver: wall %.1f ms, peak RSS %d KiB" % (dw * 1e3, dm))
    print("curl:   wall %.1f ms, peak RSS %d KiB" % (cw * 1e3, cm))
    print("ratio wall %.2f (aim <= 0.90), ratio peak RSS %.2f (aim <= 1.00)" % (dw / cw, dm / cm))


if __name__ == "__main__":
    main()
