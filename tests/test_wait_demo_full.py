"""tools/demo_full.sh: the full create (with the DNS wait) and delete as
win-acme runs them, against the simulator publishing into Knot; and the
README's first run, which shows what it prints."""

import os
import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[1]
VALUE = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"

# What differs from run to run: the times, the simulator's port, the
# temporary folder, the time a check took.
_MASKS = [
    (re.compile(r"^tarnhook \d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", re.M), "tarnhook <T> "),
    (re.compile(r"localhost:\d+"), "localhost:<PORT>"),
    (re.compile(r"\S*/tarnhook-demo-full\.[^/\s]+/"), "<DIR>/"),
    (re.compile(r"\(after [0-9.]+(?:ns|µs|ms|s|m|h)(?:[0-9.]+(?:ms|s|m))*\)"), "(after <D>)"),
]


def transcript(text):
    """The commands and the program's lines, masked."""
    for pattern, mask in _MASKS:
        text = pattern.sub(mask, text)
    return [line for line in text.splitlines()
            if line.startswith(("$ tarnhook_win-acme ", "tarnhook "))]


def readme_first_run():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    after = readme.split("A first run prints", 1)[1]
    return after.split("```\n", 2)[1]


def split_checks(lines):
    """(the lines outside the nameserver checks, the set of those inside)."""
    first = next(i for i, line in enumerate(lines) if " has nameservers " in line)
    done = next(i for i, line in enumerate(lines) if "Nameserver checks are done" in line)
    return lines[:first + 1] + lines[done:], set(lines[first + 1:done])


def run_demo(exe, **env_extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("MARLO_", "HOLMA_", "TARNHOOK_DNS_")) and k != "TARNHOOK_EXE"}
    env.update(TARNHOOK_EXE=exe, **env_extra)
    proc = subprocess.run([str(ROOT / "tools" / "demo_full.sh")], env=env, capture_output=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    out = proc.stdout.decode()
    assert proc.returncode == 0, out + proc.stderr.decode()
    return out


def test_demo_full_runs_create_with_the_wait_and_delete(exe):
    out = run_demo(exe)
    before, after_create = out.split("served (after create)")
    after_create, after_delete = after_create.split("served (after delete)")
    assert VALUE not in before.split("$ tarnhook_win-acme create")[0]
    for ns in ("ns1.example.test.", "ns2.example.test."):
        assert f"✅ [www.example.test] Challenge is available on {ns} (after " in before
    assert "👍 [www.example.test] Nameserver checks are done" in before
    assert after_create.count(f'"{VALUE}"') == 2  # primary and secondary
    assert f"👍 [www.example.test] Removed challenge {VALUE}" in after_create
    assert out.count("(exit status 0)") == 2
    assert VALUE not in after_delete

    if os.environ.get("TARNHOOK_WINDOWS_EXE"):
        return  # the README shows the Linux build's run
    # The README's first run is this run: the same lines, times, port and
    # folder aside. Of the checks' lines, whose order varies, the run prints
    # those the README shows, and all of them but the secondary's first
    # failure (NOT yet, and why), which it may have caught up before.
    shown_outside, shown_checks = split_checks(transcript(readme_first_run()))
    ran_outside, ran_checks = split_checks(transcript(out))
    assert ran_outside == shown_outside
    assert ran_checks <= shown_checks, ran_checks - shown_checks
    catching_up = {line for line in shown_checks if " NOT yet available " in line or "👎" in line}
    assert shown_checks - catching_up <= ran_checks, shown_checks - catching_up - ran_checks
