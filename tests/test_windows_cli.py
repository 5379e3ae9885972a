"""The Windows .exe under Wine prints what the Linux build prints: help,
version, command-line errors, verbose and fatal lines, exit statuses. Only
the clock readings and the executable's own file name may differ.

Run: tools/lib/wine_run.sh --exe build/mingw/tarnhook_win-acme.exe \\
         /usr/bin/python3 -m pytest -q tests/test_windows_cli.py \\
         --linux-exe build/debug/tarnhook_win-acme
"""

import re

import pytest

VERBOSE_STAMP = re.compile(r"^tarnhook \d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", re.M)
FATAL_STAMP = re.compile(r"^\d\d:\d\d:\d\d (?=\S+\.cc:\d+: )", re.M)
# The two builds may come from different times and commits.
BUILD_STAMP = re.compile(r" build on \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(commit [0-9a-f]{7}\)")
VERSION_LINE = re.compile(r"(✨ Running hook )tarnhook_win-acme(?:\.exe)?(, version )")


def normalised(text):
    text = VERBOSE_STAMP.sub("tarnhook DATE TIME ", text)
    text = FATAL_STAMP.sub("TIME ", text)
    text = BUILD_STAMP.sub(" build on BUILD-TIME (commit COMMIT)", text)
    return VERSION_LINE.sub(r"\1EXE\2", text)


CASES = [
    ["--version"],
    ["-v"],
    ["--help"],
    ["-h", "create"],
    ["create", "--help"],
    ["delete", "-h", "one", "two"],
    ["help", "create"],
    ["help"],
    [],
    ["--quiet"],
    ["Create", "example.org", "x", "y"],
    ["present", "Grüße", "🚀", "«»"],
    ["--unknown"],
    ["-x"],
    ["--config"],
    ["---triple"],
    ["--dns-wait-timeout", "30"],
    ["--dns-wait-timeout=4.999s", "create", "a", "b", "c"],
    ["create", "a", "b"],
    ["create", "a", "b", "c", "d"],
    ["create", "--version"],
    ["--quiet=false", "-q=0", "status"],
]


@pytest.mark.parametrize("args", CASES, ids=lambda a: " ".join(a) or "(none)")
def test_same_output_as_linux(run_both, args):
    linux, windows = run_both(*args)
    assert windows.status == linux.status, windows
    assert normalised(windows.stdout) == normalised(linux.stdout)
    assert normalised(windows.stderr) == normalised(linux.stderr)


@pytest.mark.parametrize("env", [
    {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"},
    {"TARNHOOK_DNS_WAIT_BETWEEN": "999ms"},
    {"TARNHOOK_QUIET": "true"},
    {"TARNHOOK_QUIET": "yes"},
])
def test_same_environment_handling(run_both, env):
    linux, windows = run_both("status", env=env)
    assert windows.status == linux.status, windows
    assert normalised(windows.stdout) == normalised(linux.stdout)
    assert normalised(windows.stderr) == normalised(linux.stderr)


def test_version_line_names_the_exe(windows_exe, run_both):
    _, windows = run_both("status")
    assert "✨ Running hook tarnhook_win-acme.exe, version 0.7.0\n" in windows.stdout


def test_environment_names_ignore_case(run_both):
    # Windows looks names up without regard to case; Linux does not.
    linux, windows = run_both("status", env={"Tarnhook_Quiet": "1"})
    assert windows.status == 0 and windows.stdout == "" and windows.stderr == ""
    assert "not implemented" in linux.stdout


def test_output_to_a_pipe_is_utf8_bytes(run_both):
    # Redirected output is the UTF-8 text itself: no UTF-16, no CR before LF.
    _, windows = run_both("--help")
    assert b"\r" not in windows.stdout_bytes
    assert "“_acme-challenge.”".encode() in windows.stdout_bytes
