"""Hostile command lines: invalid UTF-8, empty words, huge words and very many
words. The executable must answer with one of its own exit statuses (never a
signal, a sanitizer report or a hang) and print outside text verbatim."""

import os
import subprocess

import pytest

from plugins.cli import masked

# Linux limits one word to 128 KiB (MAX_ARG_STRLEN); a megabyte of command
# line therefore comes as eight words of the largest size.
BIG = "x" * (128 * 1024 - 1 - len("--dns-wait-timeout="))
MANY = ["w"] * 5000
BAD_UTF8 = b"\xff\xfe\xc3(\xed\xa0\x80"
NO_WAIT = {"TARNHOOK_NO_DNS_WAIT": "true"}


def run_bytes(exe, tmp_path, args, env=None, timeout=120):
    base = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)}
    base.update(env or {})
    return subprocess.run([os.fsencode(exe), *args], env=base, cwd=tmp_path,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def assert_clean(proc, allowed=(0, 1, 23)):
    assert proc.returncode in allowed, (proc.returncode, proc.stderr[-2000:])
    for marker in (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer",
                   b"ThreadSanitizer", b"terminate called"):
        assert marker not in proc.stderr, proc.stderr[-2000:]


ARGV_CASES = {
    "invalid-utf8-operation": [BAD_UTF8, b"a", b"b"],
    "invalid-utf8-flag": [b"--" + BAD_UTF8],
    "invalid-utf8-shorthand": [b"-\xff"],
    "invalid-utf8-value": [b"--dns-wait-timeout", BAD_UTF8],
    "invalid-utf8-create-args": [b"create", BAD_UTF8, BAD_UTF8, BAD_UTF8],
    "empty-words": [b"", b"", b""],
    "empty-create-args": [b"create", b"", b"", b""],
    "empty-flag-value": [b"--config=", b"--endpoint", b"", b"help"],
    "lone-dashes": [b"-", b"--", b"-"],
    "big-word": [BIG.encode()],
    "big-flag": [("--" + BIG).encode()],
    "big-duration": [("--dns-wait-timeout=" + "9" * (len(BIG) - 1) + "h").encode()],
    "big-create-args": [b"create", BIG.encode(), b"xxx", BIG.encode()],
    "megabyte-of-words": [BIG.encode()] * 8,
    "megabyte-create": [b"create", *[BIG.encode()] * 8],
    "many-words": [w.encode() for w in MANY],
    "many-create-words": [b"create", *[w.encode() for w in MANY]],
    "many-flags": [b"-q"] * 5000,
    "control-characters": [b"\x1b[2J\x07\r", b"\t"],
}


@pytest.mark.parametrize("name", ARGV_CASES)
def test_hostile_argv(exe, tmp_path, name):
    assert_clean(run_bytes(exe, tmp_path, ARGV_CASES[name], env=NO_WAIT))


@pytest.mark.parametrize("value", [
    BAD_UTF8, b"", b" ", b"1" * 100000, b"-9223372036854775808ns", b"9223372036854775808ns",
    b"1e9s", b"\xc2\xb5", b"5s\n",
])
def test_hostile_duration_environment(exe, tmp_path, value):
    env = {"TARNHOOK_DNS_WAIT_TIMEOUT": value, "TARNHOOK_DNS_WAIT_BETWEEN": value,
           "TARNHOOK_DNS_WAIT_AFTER": value, "TARNHOOK_QUIET": value}
    assert_clean(run_bytes(exe, tmp_path, [], env={os.fsencode(k): v for k, v in env.items()}))


def test_outside_text_is_printed_verbatim(exe, tmp_path):
    # Format verbs and invalid bytes in an operation word come out unchanged.
    word = b"%s%d%n%q%!" + BAD_UTF8
    proc = run_bytes(exe, tmp_path, [word, b"x"])
    assert_clean(proc, allowed=(0,))
    out = masked(proc.stdout.decode("utf-8", "surrogateescape")).encode(
        "utf-8", "surrogateescape")
    assert out.endswith("tarnhook <T> \U0001f44e operation \u00bb".encode() + word
                        + "\u00ab is not implemented in this plugin\n".encode())

    proc = run_bytes(exe, tmp_path, [b"--" + word])
    assert_clean(proc, allowed=(1,))
    assert proc.stderr.startswith(b"Error: unknown flag: --" + word + b"\n")
