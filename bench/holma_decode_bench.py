#!/usr/bin/python3
"""Benchmark of the memory that decoding an API answer takes.

    holma_decode_bench.py --driver build/release/holma_decode_bench
                          [--reference-commit COMMIT | --reference DRIVER]
                          [--runs 3] [--size BYTES]

Writes answers of one shape each, all just under the 16 MiB body cap (or
--size), made of millions of tiny JSON elements (and two of long strings),
and runs the driver (bench/holma_decode_bench.cc: the decode path of one
`create` over an answer held in memory) on each under GNU time. Reported per
shape: the outcome (decoded or refused), the median peak resident memory
(%M) and its ratio to the body size, and the median wall time; the same for
the reference driver when one is given, measured in the same run, shape by
shape alternating with the driver.

--reference-commit builds the reference from that commit of this repository
(git archive, the current driver source laid in, a Release build of the
driver alone) in build/bench-reference-COMMIT, and reuses it later.

The aim: at most 64 MiB peak for every shape.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
TIME = "/usr/bin/time"  # GNU time (Debian package "time")
BODY_CAP = 16 << 20
MIB = 1 << 20

DRIVER_CMAKE = """
if(NOT TARGET holma_decode_bench)
  add_executable(holma_decode_bench bench/holma_decode_bench.cc)
  target_link_libraries(holma_decode_bench PRIVATE tarnhook_app)
  target_link_options(holma_decode_bench PRIVATE -static-libstdc++ -static-libgcc)
endif()
"""


def repeat(head, item, tail, size):
    """head + item * n + tail, with the largest n that keeps it within size."""
    n = (size - len(head) - len(tail)) // len(item)
    return head + item * n + tail


def letter_keys(size):
    # One object with one-letter keys, a to z over and over (duplicates: the
    # last one wins), as the first result of a look-up answer.
    head, tail = '[[{"z":0', '}],[],[]]'
    item = "".join(',"%s":0' % chr(c) for c in range(ord("a"), ord("z") + 1))
    return repeat(head, item, tail, size)


def distinct_keys(size):
    head, tail = '[[{"k":0', '}],[],[]]'
    parts, total, i = [head], len(head) + len(tail), 0
    while True:
        member = ',"k%x":0' % i
        if total + len(member) > size:
            break
        parts.append(member)
        total += len(member)
        i += 1
    parts.append(tail)
    return "".join(parts)


def long_strings(size):
    head = '[[{"type":"domain","description":"'
    middle = '"}],[],[{"data":"'
    tail = '"}]]'
    n = (size - len(head) - len(middle) - len(tail)) // 2
    return head + "x" * n + middle + "x" * n + tail


def escaped_string(size):
    head, tail = '[[],[],[{"data":"', '"}]]'
    return repeat(head, "\\u00e9", tail, size)


def deep_arrays(size):
    # 512 levels: the root and 511 more, the deepest nesting accepted.
    return repeat("[", "[" * 511 + "]" * 511 + ",", "[]]", size)


SHAPES = [
    ("lookup-answer-small", lambda size: "[[],[],[]]"),
    ("empty-arrays", lambda size: repeat("[", "[],", "[]]", size)),
    ("empty-objects", lambda size: repeat("[", "{},", "{}]", size)),
    ("zeros", lambda size: repeat("[", "0,", "0]", size)),
    ("nested-zeros", lambda size: repeat("[[", "0,", "0]]", size)),
    ("deep-arrays", deep_arrays),
    ("one-letter-keys", letter_keys),
    ("distinct-short-keys", distinct_keys),
    ("empty-records", lambda size: repeat("[[],[],[", "{},", "{}]]", size)),
    ("records-bad-field", lambda size: repeat('[[],[],[', '{"ttl":""},', '{}]]', size)),
    ("list-bad-elements", lambda size: repeat('[[],[],[{"target_bcd_list":[', "0,", '0]}]]',
                                              size)),
    ("long-strings", long_strings),
    ("escaped-string", escaped_string),
]


def build_reference(commit):
    rev = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", commit], check=True,
                         capture_output=True, text=True).stdout.strip()
    base = ROOT / "build" / ("bench-reference-" + rev)
    driver = base / "build" / "holma_decode_bench"
    if driver.exists():
        return driver, rev
    src = base / "src"
    src.mkdir(parents=True, exist_ok=True)
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", rev], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(src)], input=archive, check=True)
    (src / "bench").mkdir(exist_ok=True)
    (src / "bench" / "holma_decode_bench.cc").write_bytes(
        (ROOT / "bench" / "holma_decode_bench.cc").read_bytes())
    with open(src / "CMakeLists.txt", "a") as f:
        f.write(DRIVER_CMAKE)
    subprocess.run(["cmake", "-S", str(src), "-B", str(base / "build"),
                    "-DCMAKE_BUILD_TYPE=Release", "-DTARNHOOK_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(base / "build"), "-j", "6",
                    "--target", "holma_decode_bench"], check=True, stdout=subprocess.DEVNULL)
    return driver, rev


def measure(driver, body_file, scratch):
    """(outcome line, wall seconds, peak RSS in KiB) of one run."""
    report = os.path.join(scratch, "time.txt")
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%M", "-o", report, str(driver), body_file],
                          capture_output=True, text=True)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("holma_decode_bench: %s failed (%d): %s"
                 % (driver, proc.returncode, proc.stderr))
    with open(report) as f:
        return proc.stdout.strip(), wall, int(f.read().split()[-1])


def summary(runs, size):
    outcome = runs[0][0]
    wall = statistics.median(r[1] for r in runs)
    peak = statistics.median(r[2] for r in runs) * 1024
    word = outcome.split(":")[0]
    return "%-8s %8.1f %6.2f %8.0f" % (word, peak / MIB, peak / max(size, 1), wall * 1e3), \
        outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="the holma_decode_bench executable")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--reference", help="a holma_decode_bench built from other code")
    group.add_argument("--reference-commit", help="build the reference from this commit")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=BODY_CAP - 1024,
                        help="body size in bytes (default: 1 KiB under the 16 MiB cap)")
    parser.add_argument("--only", action="append", help="run only this shape (repeatable)")
    args = parser.parse_args()

    reference, label = None, "reference"
    if args.reference:
        reference = args.reference
    elif args.reference_commit:
        reference, rev = build_reference(args.reference_commit)
        label = "reference " + rev

    shapes = [s for s in SHAPES if not args.only or s[0] in args.only]
    print("peak: median peak resident memory (MiB) of %d runs; ratio: peak / body size;"
          " wall in ms" % args.runs)
    cols = "%-8s %8s %6s %8s" % ("outcome", "peak", "ratio", "wall")
    print("%-20s %9s  %s  | %s" % ("shape", "body", cols, cols if reference else ""))
    notes = []
    with tempfile.TemporaryDirectory(prefix="holma_decode_bench_") as tmp:
        for name, make in shapes:
            body_file = os.path.join(tmp, name + ".json")
            data = make(args.size).encode()
            with open(body_file, "wb") as f:
                f.write(data)
            mine, theirs = [], []
            for _ in range(args.runs):
                mine.append(measure(args.driver, body_file, tmp))
                if reference:
                    theirs.append(measure(reference, body_file, tmp))
            os.unlink(body_file)
            line, outcome = summary(mine, len(data))
            ref_line, ref_outcome = summary(theirs, len(data)) if reference else ("", "")
            print("%-20s %9d  %s  | %s" % (name, len(data), line, ref_line), flush=True)
            notes.append((name, outcome, ref_outcome))
    print()
    print("outcomes (driver | %s):" % label if reference else "outcomes:")
    for name, outcome, ref_outcome in notes:
        print("  %-20s %s%s" % (name, outcome, (" | " + ref_outcome) if reference else ""))


if __name__ == "__main__":
    main()
