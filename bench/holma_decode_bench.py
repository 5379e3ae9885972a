#!/usr/bin/python3
"""Benchmark of the memory that decoding an API answer takes.

    holma_decode_bench.py --driver build/release/holma_decode_bench
                          [--program build/release/tarnhook_win-acme]
                          [--reference-commit COMMIT] [--runs 3] [--size BYTES]
                          [--only SHAPE ...]

Makes answers of one shape each, all just under the 16 MiB body cap (or
--size): millions of tiny JSON elements, and some of long strings. Each is
measured under GNU time (peak resident memory, %M; wall time):

  * driver: bench/holma_decode_bench.cc, the decode path of one `create`
    over the answer held in memory (no network);
  * program (with --program): `tarnhook_win-acme create --no-dns-wait`
    against the HOLMA simulator serving the answer to its look-up, the
    HTTPS transport included; the script then runs itself in a private
    network namespace (tools/lib/netns_run.sh), the simulator on its loopback.

--reference-commit builds both from that commit of this repository (git
archive, the current driver source laid in, a Release build) in
build/bench-reference-COMMIT, reuses them later, and measures them in the
same run, alternating with the current ones shape by shape.

Reported per shape and subject: the outcome (decoded, or refused with the
error's first line), the median peak in MiB and its ratio to the body size,
the median wall time. The aim: at most 64 MiB for every shape of tiny
elements.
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
TIME = "/usr/bin/time"  # GNU time (Debian package "time")
PYTHON = "/usr/bin/python3"  # Debian's, with pytest (the simulator wrapper imports it)
MIB = 1 << 20
BODY_CAP = 16 * MIB
CONTROL_LIMIT = MIB - 1024  # what a request to the simulator's control endpoint may carry

DRIVER_CMAKE = """
if(NOT TARGET holma_decode_bench)
  add_executable(holma_decode_bench bench/holma_decode_bench.cc)
  target_link_libraries(holma_decode_bench PRIVATE tarnhook_app)
  target_link_options(holma_decode_bench PRIVATE -static-libstdc++ -static-libgcc)
endif()
"""
# The driver's includes in a reference tree from before the folders of src/.
FLAT_INCLUDES = {b'"holma/actions.h"': b'"holma_actions.h"', b'"holma/client.h"': b'"holma_client.h"'}

# Shapes: a function of the body size giving [[text, count], ...], the body
# being each text repeated count times (the simulator's "body_parts").


def repeat(head, item, tail, size):
    return [[head, 1], [item, (size - len(head) - len(tail)) // len(item)], [tail, 1]]


def deep_arrays(size):
    # 512 levels: the outermost array and 511 more, the deepest accepted.
    return repeat("[", "[" * 511 + "]" * 511 + ",", "[]]", size)


def letter_keys(size):
    # One object, the first result of a look-up, with the keys a to z over
    # and over (a later duplicate replaces the earlier one).
    item = "".join(',"%s":0' % chr(c) for c in range(ord("a"), ord("z") + 1))
    return repeat('[[{"z":0', item, "}],[],[]]", size)


def distinct_keys(size):
    head, tail = '[[{"k":0', "}],[],[]]"
    members, total, i = [], len(head) + len(tail), 0
    while True:
        member = ',"k%x":0' % i
        if total + len(member) > size:
            break
        members.append(member)
        total += len(member)
        i += 1
    return [[head, 1], ["".join(members), 1], [tail, 1]]


def two_long_strings(size):
    head, middle, tail = '[[{"type":"domain","description":"', '"}],[],[{"data":"', '"}]]'
    n = (size - len(head) - len(middle) - len(tail)) // 2
    return [[head, 1], ["x", n], [middle, 1], ["x", n], [tail, 1]]


def records_at_limit(size):
    # As many records as the limit of 10000 values lets through (two values
    # each), their strings filling the body.
    head, tail, n = "[[],[],[", "]]", 4998
    data = (size - len(head) - len(tail) - n * len('{"data":""},')) // n
    record = '{"data":"%s"}' % ("x" * data)
    return [[head, 1], [record + ",", n - 1], [record, 1], [tail, 1]]


def bad_records_at_limit(size):
    # The same, each record's long string in a field that wants a number: as
    # many decoding errors as the limit lets through, each quoting its value.
    return [[text.replace('{"data":', '{"ttl":'), count] for text, count in records_at_limit(size)]


SHAPES = [
    ("lookup-answer-small", lambda size: [["[[],[],[]]", 1]]),
    ("empty-arrays", lambda size: repeat("[", "[],", "[]]", size)),
    ("empty-objects", lambda size: repeat("[", "{},", "{}]", size)),
    ("zeros", lambda size: repeat("[", "0,", "0]", size)),
    ("nested-zeros", lambda size: repeat("[[", "0,", "0]]", size)),
    ("deep-arrays", deep_arrays),
    ("one-letter-keys", letter_keys),
    ("distinct-short-keys", distinct_keys),
    ("empty-records", lambda size: repeat("[[],[],[", "{},", "{}]]", size)),
    ("records-bad-field", lambda size: repeat("[[],[],[", '{"ttl":""},', "{}]]", size)),
    ("list-bad-elements",
     lambda size: repeat('[[],[],[{"target_bcd_list":[', "0,", "0]}]]", size)),
    ("two-long-strings", two_long_strings),
    ("one-long-string", lambda size: repeat('[[],[],[{"data":"', "x", '"}]]', size)),
    ("escaped-string", lambda size: repeat('[[],[],[{"data":"', "\\u00e9", '"}]]', size)),
    ("records-at-limit", records_at_limit),
    ("bad-records-at-limit", bad_records_at_limit),
]


def body_of(parts):
    return "".join(text * count for text, count in parts).encode("utf-8")


def build_reference(commit, with_program):
    rev = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", commit], check=True,
                         capture_output=True, text=True).stdout.strip()
    base = ROOT / "build" / ("bench-reference-" + rev)
    build = base / "build"
    targets = ["holma_decode_bench"] + (["tarnhook_win-acme"] if with_program else [])
    if not all((build / t).exists() for t in targets):
        src = base / "src"
        if not src.exists():
            src.mkdir(parents=True)
            archive = subprocess.run(["git", "-C", str(ROOT), "archive", rev], check=True,
                                     capture_output=True).stdout
            subprocess.run(["tar", "-x", "-C", str(src)], input=archive, check=True)
            (src / "bench").mkdir(exist_ok=True)
            driver = (ROOT / "bench" / "holma_decode_bench.cc").read_bytes()
            if not (src / "src" / "holma").exists():
                for folder, flat in FLAT_INCLUDES.items():
                    driver = driver.replace(folder, flat)
            (src / "bench" / "holma_decode_bench.cc").write_bytes(driver)
            with open(src / "CMakeLists.txt", "a") as f:
                f.write(DRIVER_CMAKE)
        subprocess.run(["cmake", "-S", str(src), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DTARNHOOK_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "-j", "6", "--target", *targets],
                       check=True, stdout=subprocess.DEVNULL)
    return rev, build / "holma_decode_bench", build / "tarnhook_win-acme"


def timed(argv, scratch, env=None):
    """(stdout, stderr, wall seconds, peak RSS in KiB, exit status) of one run."""
    report = os.path.join(scratch, "time.txt")
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%M", "-o", report, *argv], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    wall = time.perf_counter() - start
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return (proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"),
            wall, peak, proc.returncode)


def first_line(text, limit=100):
    return text.split("\n", 1)[0][:limit]


class Driver:
    def __init__(self, path):
        self.path = path

    def run(self, parts, body_file, scratch, _run_no):
        out, err, wall, peak, status = timed([str(self.path), body_file], scratch)
        if status != 0:
            sys.exit("holma_decode_bench: %s failed (%d): %s" % (self.path, status, err))
        return out.strip(), wall, peak


class Program:
    """The program's create against the simulator, which answers the look-up
    with the shape's body and executes the change transaction."""

    FATAL = "Error deploying challenge. API error: »"

    def __init__(self, path, sim, credentials, scratch):
        self.path, self.sim, self.credentials = path, sim, credentials
        self.env = {"SSL_CERT_FILE": sim.ca, "HOME": scratch, "PATH": "/usr/bin:/bin"}
        self.tag = secrets.token_hex(3)

    def run(self, parts, _body_file, scratch, run_no):
        if len(json.dumps(parts)) > CONTROL_LIMIT:
            return "n/a", None, None  # no repeated parts: too large to script
        self.sim.script([{"status": 200, "body_parts": parts}])
        domain = "d%s-%d.bench.example" % (self.tag, run_no)
        _, err, wall, peak, status = timed(
            [str(self.path), "create", "--quiet", "--no-dns-wait", "--config", self.credentials,
             domain, "x", "bench-challenge-value"], scratch, self.env)
        if status == 0:
            return "decoded", wall, peak
        at = err.find(self.FATAL)
        if at < 0:
            sys.exit("holma_decode_bench: %s failed (%d): %s" % (self.path, status, err))
        return "refused: " + first_line(err[at + len(self.FATAL):]).rstrip("«"), wall, peak


def summary(runs, size):
    outcome = runs[0][0]
    if runs[0][1] is None:
        return "%-7s %6s %5s %6s" % (outcome, "-", "-", "-"), outcome
    wall = statistics.median(r[1] for r in runs)
    peak = statistics.median(r[2] for r in runs) * 1024
    ratio = "%5.2f" % (peak / size) if size >= MIB else "%5s" % "-"
    return "%-7s %6.1f %s %6.0f" % (outcome.split(":")[0], peak / MIB, ratio, wall * 1e3), outcome


def start_sim(scratch):
    sys.path.insert(0, str(ROOT / "tests"))
    from plugins.holma import HolmaSim  # the test suite's simulator wrapper
    state = pathlib.Path(scratch) / "sim"
    state.mkdir()
    return HolmaSim(state, scratch, ["bench-" + secrets.token_hex(12)],
                    ["--listen", "127.0.0.1:0"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="the holma_decode_bench executable")
    parser.add_argument("--program", help="the tarnhook_win-acme executable")
    parser.add_argument("--reference-commit", help="measure the code of this commit too")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=BODY_CAP - 1024,
                        help="body size in bytes (default: 1 KiB under the 16 MiB cap)")
    parser.add_argument("--only", action="append", help="run only this shape (repeatable)")
    args = parser.parse_args()

    if args.program and os.environ.get("TARNHOOK_IN_NETNS") != "1":
        # Built here, where the network is, then measured in the namespace.
        if args.reference_commit:
            build_reference(args.reference_commit, True)
        os.execv(str(ROOT / "tools" / "lib" / "netns_run.sh"),
                 [str(ROOT / "tools" / "lib" / "netns_run.sh"), PYTHON, *sys.argv])

    with tempfile.TemporaryDirectory(prefix="holma_decode_bench_") as scratch:
        sim = start_sim(scratch) if args.program else None
        try:
            credentials = sim.write_credentials(os.path.join(scratch, "marlo_client.ini")) \
                if sim else None
            subjects = [("driver", Driver(args.driver))]
            if args.program:
                subjects.append(("program", Program(args.program, sim, credentials, scratch)))
            if args.reference_commit:
                rev, ref_driver, ref_program = build_reference(args.reference_commit,
                                                               bool(args.program))
                subjects.append(("driver@" + rev, Driver(ref_driver)))
                if args.program:
                    subjects.append(("program@" + rev,
                                     Program(ref_program, sim, credentials, scratch)))
            measure(args, subjects, scratch)
        finally:
            if sim:
                sim.stop()


def measure(args, subjects, scratch):
    shapes = [s for s in SHAPES if not args.only or s[0] in args.only]
    print("Median of %d runs: peak resident memory in MiB, its ratio to the body size, wall"
          " time in ms" % args.runs)
    head = "%-20s %9s" % ("shape", "body")
    for name, _ in subjects:
        head += " | %-27s" % name
    print(head)
    print("%-30s" % "" + " | %-7s %6s %5s %6s" % ("outcome", "peak", "ratio", "wall")
          * len(subjects))
    outcomes = []
    run_no = 0
    for shape, make in shapes:
        parts = make(args.size)
        data = body_of(parts)
        body_file = os.path.join(scratch, "body.json")
        with open(body_file, "wb") as f:
            f.write(data)
        runs = [[] for _ in subjects]
        for _ in range(args.runs):
            for i, (_, subject) in enumerate(subjects):
                run_no += 1
                runs[i].append(subject.run(parts, body_file, scratch, run_no))
        os.unlink(body_file)
        line = "%-20s %9d" % (shape, len(data))
        texts = []
        for r in runs:
            cells, outcome = summary(r, len(data))
            line += " | " + cells
            texts.append(outcome)
        print(line, flush=True)
        outcomes.append((shape, texts))
    print("\nOutcomes (%s):" % ", ".join(name for name, _ in subjects))
    for shape, texts in outcomes:
        distinct = list(dict.fromkeys(texts))
        print("  %-20s %s" % (shape, " / ".join(
            "%s [%s]" % (t, ", ".join(n for (n, _), x in zip(subjects, texts) if x == t))
            for t in distinct)))


if __name__ == "__main__":
    main()
