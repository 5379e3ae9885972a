"""The command-line front end, black box: help, version, command-line errors,
the duration check, the top-level run step and the verbose printer's stream.
Each case compares standard output, standard error and the exit status byte
for byte, with only the time stamps masked (see plugins/cli.py)."""

import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from plugins.cli import masked

TOP = "tarnhook_win-acme"
EXAMPLE_CHALLENGE = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"

GLOBAL_FLAG_LINES = (
    "  -a, --apitoken string             MARLO API token string [MARLO_API_TOKEN, HOLMA_API_TOKEN, TARNHOOK_APITOKEN]\n"
    "  -c, --config string               Path to HOLMA config file containing api token [MARLO_CONFIG_FILE, HOLMA_CONFIG_FILE, TARNHOOK_CONFIG]\n"
    "      --dns-wait-after duration     Time to wait after all DNS checks succeed [TARNHOOK_DNS_WAIT_AFTER] (default 10s)\n"
    "      --dns-wait-between duration   Time to wait between consecutive DNS checks [TARNHOOK_DNS_WAIT_BETWEEN] (default 10s)\n"
    "      --dns-wait-timeout duration   Time after which the DNS check will fail automatically [TARNHOOK_DNS_WAIT_TIMEOUT] (default 12h0m0s)\n"
    "  -e, --endpoint string             Alternative HOLMA API endpoint (either \"prod|test|devel\" or an existing section from marlo_client.ini) [MARLO_ENDPOINT, HOLMA_ENDPOINT, TARNHOOK_ENDPOINT]\n"
    "{help}"
    "      --keep-acme-prefix            Do not strip a \u201c_acme-challenge.\u201d-prefix from the domain name [TARNHOOK_KEEP_ACME_PREFIX]\n"
    "      --no-dns-failure-logging      Do not output unsuccessful checks of DNS servers ([TARNHOOK_NO_FAILURE_LOGGING, accepts 'true' or '1' as values]\n"
    "      --no-dns-wait                 Do not wait until challenge is propagated to all DNS servers ([TARNHOOK_NO_DNS_WAIT, accepts 'true' or '1' as values]\n"
    "  -q, --quiet                       Disable verbose output [TARNHOOK_QUIET, accepts 'true' or '1' as values]\n"
    "{version}"
)

ROOT_USAGE = (
    "Usage:\n"
    f"  {TOP} [flags]\n"
    f"  {TOP} [command]\n"
    "\n"
    "Available Commands:\n"
    "  check       Check everything a renewal needs, changing nothing\n"
    "  create      Deploy ACME challenge\n"
    "  delete      Cleanup ACME challenge\n"
    "  help        Help about any command\n"
    "\n"
    "Flags:\n"
    + GLOBAL_FLAG_LINES.format(
        help=f"  -h, --help                        help for {TOP}\n",
        version=f"  -v, --version                     version for {TOP}\n")
    + "\n"
    f"Use \"{TOP} [command] --help\" for more information about a command.\n"
)
ROOT_HELP = "ACME DNS-01 hook for win-acme and ZEB HOLMA\n\n" + ROOT_USAGE


def sub_usage(name, use, example=None):
    text = f"Usage:\n  {TOP} {use}\n"
    if example:
        text += f"\nExamples:\n{example}\n"
    text += f"\nFlags:\n  -h, --help   help for {name}\n"
    text += "\nGlobal Flags:\n" + GLOBAL_FLAG_LINES.format(help="", version="")
    return text


def challenge_usage(op):
    return sub_usage(
        op, f"{op} [flags] domain-name recordname-ignored challenge-contents",
        f"{TOP} {op} --quiet www.example.org xxx {EXAMPLE_CHALLENGE}")


def challenge_help(op, what, release_host):
    return (
        "\n"
        f"{what}\n"
        "This is usually called directly by win-acme.\n"
        "\n"
        "Options that may be set using environment variables lists the matching "
        "variable names in square brackets.\n"
        "\n"
        "Duration options need unit suffixes (\u201cns\u201d, \u201cus/\u00b5s\u201d, "
        "\u201cms\u201d, \u201cs\u201d, \u201cm\u201d, \u201ch\u201d) and can be compound "
        "expressions \"like 1h5s44ms\".\n"
        "\n"
        f"Visit https://{release_host}/p/software/tarnhook to get the latest release.\n"
        "\n" + challenge_usage(op))


CREATE_WHAT = "create creates the requested ACME DNS-01 TXT record for the given domain."
DELETE_WHAT = "delete removes the TXT record that was created by deploy_challenge."

# Placeholders filled per run: {name} the executable's file name, {version}
# the release version, {create_help} / {delete_help} the long helps.
VERSION_LINE = "tarnhook <T> \u2728 Running hook {name}, version {version}\n"
MISSING = VERSION_LINE + "tarnhook <T> \U0001f480 Missing command. See --help for details.\n"


def not_implemented(op):
    return VERSION_LINE + (f"tarnhook <T> \U0001f44e operation \u00bb{op}\u00ab "
                           "is not implemented in this plugin\n")


def too_small(key, value, minimum):
    return (f"<F> \U0001f480 Duration value for {key} is too small ({value} < {minimum}). "
            "Did you omit a time unit?\n")


def error(text, usage=ROOT_USAGE):
    return f"Error: {text}\n{usage}\n"


CREATE_USAGE = challenge_usage("create")

# (id, arguments, environment, exit status, stdout, stderr)
CASES = [
    # Top-level run step and the printer on standard output.
    ("no-arguments", [], {}, 23, MISSING, ""),
    ("quiet", ["--quiet"], {}, 23, "", ""),
    ("quiet-short", ["-q"], {}, 23, "", ""),
    ("quiet-env-1", [], {"TARNHOOK_QUIET": "1"}, 23, "", ""),
    ("quiet-env-true", [], {"TARNHOOK_QUIET": "true"}, 23, "", ""),
    ("quiet-env-yes-is-not-true", [], {"TARNHOOK_QUIET": "yes"}, 23, MISSING, ""),
    ("quiet-false-wins-over-env", ["--quiet=false"], {"TARNHOOK_QUIET": "true"}, 23, MISSING, ""),
    ("unknown-operation", ["present", "a", "b", "c"], {}, 0, not_implemented("present"), ""),
    ("letter-case-matters", ["Create", "a", "b", "c"], {}, 0, not_implemented("Create"), ""),
    ("options-end-at-operation", ["present", "--bogus", "-x"], {}, 0,
     not_implemented("present"), ""),
    ("double-dash-ends-options", ["--", "create", "a", "b", "c"], {}, 0,
     not_implemented("create"), ""),
    ("unknown-operation-quiet", ["-q", "present"], {}, 0, "", ""),

    # Help and version: no duration check, nothing else runs.
    ("help", ["--help"], {}, 0, ROOT_HELP, ""),
    ("help-short", ["-h"], {}, 0, ROOT_HELP, ""),
    ("help-consumes-next-word", ["--help", "create", "a", "b", "c"], {}, 0, ROOT_HELP, ""),
    ("help-command", ["help"], {}, 0, ROOT_HELP, ""),
    ("help-command-unknown-word", ["help", "present"], {}, 0, ROOT_HELP, ""),
    ("help-create", ["help", "create"], {}, 0, "{create_help}", ""),
    ("help-delete", ["help", "delete"], {}, 0, "{delete_help}", ""),
    ("create-help", ["create", "--help"], {}, 0, "{create_help}", ""),
    ("create-help-short-with-args", ["create", "-h", "a"], {}, 0, "{create_help}", ""),
    ("create-help-bad-durations", ["create", "--help"],
     {"TARNHOOK_DNS_WAIT_TIMEOUT": "30", "TARNHOOK_DNS_WAIT_BETWEEN": "1"}, 0,
     "{create_help}", ""),
    ("delete-help", ["delete", "--help"], {}, 0, "{delete_help}", ""),
    ("version", ["--version"], {}, 0, "{version_text}", ""),
    ("version-short", ["-v"], {}, 0, "{version_text}", ""),
    ("version-bad-durations", ["--version"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"}, 0,
     "{version_text}", ""),

    # Command-line errors: the text, then the usage of the selected command.
    ("unknown-flag", ["--bogus"], {}, 1, "", error("unknown flag: --bogus")),
    ("unknown-flag-with-equals-keeps-command", ["--bogus=1", "create"], {}, 1, "",
     error("unknown flag: --bogus", CREATE_USAGE)),
    ("unknown-flag-takes-next-word", ["--bogus", "create"], {}, 1, "",
     error("unknown flag: --bogus")),
    ("unknown-shorthand", ["-x"], {}, 1, "", error("unknown shorthand flag: 'x' in -x")),
    ("unknown-shorthand-joined", ["-qxz"], {}, 1, "",
     error("unknown shorthand flag: 'x' in -xz")),
    ("missing-value-long", ["--config"], {}, 1, "",
     error("flag needs an argument: --config")),
    ("missing-value-short", ["-c"], {}, 1, "",
     error("flag needs an argument: 'c' in -c")),
    ("bad-syntax-three-dashes", ["---x"], {}, 1, "", error("bad flag syntax: ---x")),
    ("bad-syntax-dashes-equals", ["--=x"], {}, 1, "", error("bad flag syntax: --=x")),
    ("create-version-is-unknown", ["create", "--version"], {}, 1, "",
     error("unknown flag: --version", CREATE_USAGE)),
    ("create-unknown-shorthand", ["create", "-x", "a", "b", "c"], {}, 1, "",
     error("unknown shorthand flag: 'x' in -x", CREATE_USAGE)),
    ("create-missing-value", ["create", "--endpoint"], {}, 1, "",
     error("flag needs an argument: --endpoint", CREATE_USAGE)),
    ("create-two-args", ["create", "a", "b"], {}, 1, "",
     error("accepts 3 arg(s), received 2", CREATE_USAGE)),
    ("create-four-args", ["create", "a", "b", "c", "d"], {}, 1, "",
     error("accepts 3 arg(s), received 4", CREATE_USAGE)),
    ("create-no-args", ["create"], {}, 1, "",
     error("accepts 3 arg(s), received 0", CREATE_USAGE)),
    ("create-trailing-quiet-is-positional", ["create", "a", "b", "c", "--quiet"], {}, 1, "",
     error("accepts 3 arg(s), received 4", CREATE_USAGE)),
    ("create-trailing-help-is-positional", ["create", "a", "b", "c", "--help"], {}, 1, "",
     error("accepts 3 arg(s), received 4", CREATE_USAGE)),
    ("delete-two-args", ["delete", "a", "b"], {}, 1, "",
     error("accepts 3 arg(s), received 2", challenge_usage("delete"))),
    ("arg-count-before-duration-check", ["create", "a", "b"],
     {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"}, 1, "",
     error("accepts 3 arg(s), received 2", CREATE_USAGE)),
    ("parse-error-before-duration-check", ["--bogus"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"}, 1,
     "", error("unknown flag: --bogus")),

    # The duration check (before the preparation step: no version line).
    ("timeout-env-without-unit", [], {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"}, 1, "",
     too_small("dns-wait-timeout", "30ns", "5s")),
    ("timeout-option-zero", ["--dns-wait-timeout", "0"], {}, 1, "",
     too_small("dns-wait-timeout", "0s", "5s")),
    ("timeout-just-below", ["--dns-wait-timeout=4.999s"], {}, 1, "",
     too_small("dns-wait-timeout", "4.999s", "5s")),
    ("timeout-env-just-below", [], {"TARNHOOK_DNS_WAIT_TIMEOUT": "4999ms"}, 1, "",
     too_small("dns-wait-timeout", "4.999s", "5s")),
    ("timeout-env-unreadable", [], {"TARNHOOK_DNS_WAIT_TIMEOUT": "5 s"}, 1, "",
     too_small("dns-wait-timeout", "0s", "5s")),
    ("timeout-negative", ["--dns-wait-timeout=-1h"], {}, 1, "",
     too_small("dns-wait-timeout", "-1h0m0s", "5s")),
    ("between-just-below", ["--dns-wait-between=999ms"], {}, 1, "",
     too_small("dns-wait-between", "999ms", "1s")),
    ("between-env-without-unit", [], {"TARNHOOK_DNS_WAIT_BETWEEN": "1000"}, 1, "",
     too_small("dns-wait-between", "1µs", "1s")),
    ("only-first-failure", ["--dns-wait-between=0"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "1s"}, 1,
     "", too_small("dns-wait-timeout", "1s", "5s")),
    ("option-wins-over-env", ["--dns-wait-timeout=5s"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"},
     23, MISSING, ""),
    ("minimums-pass", ["--dns-wait-timeout=5s", "--dns-wait-between", "1s"], {}, 23,
     MISSING, ""),
    ("minimums-pass-env", [], {"TARNHOOK_DNS_WAIT_TIMEOUT": "5s",
                               "TARNHOOK_DNS_WAIT_BETWEEN": "1000ms"}, 23, MISSING, ""),
    ("after-has-no-minimum", ["--dns-wait-after=-5s"], {"TARNHOOK_DNS_WAIT_AFTER": "0"}, 23,
     MISSING, ""),
    ("help-command-runs-duration-check", ["help"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"}, 1, "",
     too_small("dns-wait-timeout", "30ns", "5s")),
    ("help-create-runs-duration-check", ["help", "create"],
     {"TARNHOOK_DNS_WAIT_BETWEEN": "10"}, 1, "", too_small("dns-wait-between", "10ns", "1s")),
    ("quiet-does-not-silence-fatal", ["-q"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "30"}, 1, "",
     too_small("dns-wait-timeout", "30ns", "5s")),
    ("create-duration-check", ["create", "a", "b", "c"], {"TARNHOOK_DNS_WAIT_TIMEOUT": "2s"},
     1, "", too_small("dns-wait-timeout", "2s", "5s")),
    ("create-quiet-before-word", ["--quiet", "create", "a", "b", "c"],
     {"TARNHOOK_DNS_WAIT_BETWEEN": "0"}, 1, "", too_small("dns-wait-between", "0s", "1s")),
]


@pytest.fixture
def expected(exe, build_info):
    info = build_info or {"version": "0.7.0", "release_host": "www.example.org"}
    fields = {
        "name": os.path.basename(exe),
        "version": info["version"],
        "create_help": challenge_help("create", CREATE_WHAT, info["release_host"]),
        "delete_help": challenge_help("delete", DELETE_WHAT, info["release_host"]),
    }
    if build_info:
        fields["version_text"] = (f"{TOP} version {info['version']} build on "
                                  f"{info['build_time']} (commit {info['commit']})\n\n")

    def fill(template):
        # Only the named placeholders are replaced; other braces stay as written.
        for key, value in fields.items():
            template = template.replace("{" + key + "}", value)
        return template

    return fill


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_command_line(run, expected, build_info, case):
    _, args, env, status, stdout, stderr = case
    if "{version_text}" in stdout and not build_info:
        pytest.skip("build_info.h of the executable not found")
    result = run(*args, env=env)
    assert (result.status, masked(result.stdout), masked(result.stderr)) == \
        (status, expected(stdout), expected(stderr)), result


# The value parser's own explanation after "flag: " is free; the rest is exact.
@pytest.mark.parametrize("args,value,flag", [
    (["--dns-wait-timeout=30"], "30", "--dns-wait-timeout"),
    (["--dns-wait-between", "1x"], "1x", "--dns-wait-between"),
    (["create", "--dns-wait-after="], "", "--dns-wait-after"),
    (["--quiet=maybe"], "maybe", "-q, --quiet"),
    (["-q=maybe"], "maybe", "-q, --quiet"),
    (["--no-dns-wait=yes", "create"], "yes", "--no-dns-wait"),
])
def test_invalid_value(run, args, value, flag):
    result = run(*args)
    usage = CREATE_USAGE if "create" in args else ROOT_USAGE
    prefix = f"Error: invalid argument \"{value}\" for \"{flag}\" flag: "
    assert result.status == 1, result
    assert result.stdout == ""
    first, _, rest = result.stderr.partition("\n")
    assert first.startswith(prefix) and len(first) > len(prefix), result
    assert rest == usage + "\n", result


def test_version_text_shape(run, build_info):
    result = run("--version")
    version = (build_info or {}).get("version", "0.7.0")
    assert re.fullmatch(
        rf"{TOP} version {re.escape(version)} build on "
        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(commit [0-9a-f]{7}\)\n\n", result.stdout), result
    assert (result.status, result.stderr) == (0, "")


# create and delete print their verbose lines on standard error; the option
# --quiet works before and right after the command word. What follows the
# version line belongs to the run step, so only the start is compared.
@pytest.mark.parametrize("args,quiet", [
    (["create", "example.org", "xxx", "challenge"], False),
    (["--quiet", "create", "example.org", "xxx", "challenge"], True),
    (["create", "--quiet", "example.org", "xxx", "challenge"], True),
    (["create", "-q", "example.org", "xxx", "-challenge-with-dash"], True),
    (["delete", "example.org", "xxx", "challenge"], False),
    (["delete", "--quiet", "example.org", "xxx", "challenge"], True),
])
def test_challenge_commands_print_on_stderr(run, exe, build_info, args, quiet):
    # No credentials exist here, so a real run step ends early; no wait either.
    result = run(*args, env={"TARNHOOK_NO_DNS_WAIT": "true"}, timeout=120)
    assert result.stdout == "", result
    version = (build_info or {}).get("version", "0.7.0")
    line = VERSION_LINE.format(name=os.path.basename(exe), version=version)
    if quiet:
        assert not re.search(r"^tarnhook <T> ", masked(result.stderr), re.M), result
    else:
        assert masked(result.stderr).startswith(line), result


@pytest.mark.parametrize("name", [
    "Renamed Hook.v2.exe",
    pytest.param("back\\slash.exe", marks=pytest.mark.skipif(
        bool(os.environ.get("TARNHOOK_WINDOWS_EXE")),
        reason="a backslash separates path elements on Windows")),
])
def test_version_line_names_the_file_on_disk(exe, tmp_path, build_info, name):
    renamed = tmp_path / name
    shutil.copy2(exe, renamed)
    proc = subprocess.run([str(renamed)], capture_output=True, timeout=60,
                          env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)})
    version = (build_info or {}).get("version", "0.7.0")
    assert proc.returncode == 23
    assert masked(proc.stdout.decode()) == MISSING.format(name=name, version=version)
    assert proc.stderr == b""


def test_started_from_the_desktop_shell(exe, tmp_path):
    # A parent process whose executable is named explorer.exe: a copy of sh.
    shell = tmp_path / "explorer.exe"
    shutil.copy2(pathlib.Path("/bin/sh").resolve(), shell)
    start = time.monotonic()
    proc = subprocess.run([str(shell), "-c", '"$0" --version; exit $?', exe],
                          capture_output=True, timeout=60)
    elapsed = time.monotonic() - start
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (
        1, b"",
        "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n")
    assert elapsed >= 4.5  # the hint stays readable for five seconds


def test_parent_with_a_similar_name_is_no_desktop_shell(exe, tmp_path):
    shell = tmp_path / "explorer.exe.sh"
    shutil.copy2(pathlib.Path("/bin/sh").resolve(), shell)
    proc = subprocess.run([str(shell), "-c", '"$0" --version; exit $?', exe],
                          capture_output=True, timeout=60)
    assert proc.returncode == 0 and proc.stdout.startswith(b"tarnhook_win-acme version "), proc
