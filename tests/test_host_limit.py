"""`create` under its host: a stand-in for win-acme / simple-acme (the test
build's wacs, or wacs.exe under Wine, copied into a folder with a
settings.json) starts the program, directly or through a wrapper (sh -c,
cmd.exe /c), and kills it once its Script.Timeout has passed. The program
ends its DNS wait in time, with the usual time-out lines and exit 0, and
says so in one line; a limit that leaves room, or no host, changes nothing."""

import os
import pathlib
import re
import secrets
import shutil
import subprocess
import time

import pytest

from conftest import Run, clean_environment
from plugins.wait import messages

DOMAIN = "example.test"
NS1, NS2, NS3 = "ns1.example.test.", "ns2.example.test.", "ns3.example.test."
WINDOWS = bool(os.environ.get("TARNHOOK_WINDOWS_EXE"))
HOST_NAME = "wacs.exe" if WINDOWS else "wacs"
KILLED = 124  # the stand-in's status for a script it had to kill

_CUT = re.compile(r"^✨ \[example\.test\] (\S+) stops this run (\S+) after its start \((.*)\): "
                  r"the DNS checks time out after (\S+) instead of (\S+)$")


def seconds(text):
    """Seconds of a printed whole-second duration (45s, 9m44s, 1h0m5s)."""
    units = {"h": 3600, "m": 60, "s": 1}
    return sum(int(n) * units[u] for n, u in re.findall(r"(\d+)([hms])", text))


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Host:
    """The stand-in host in a folder of its own, and the runs it makes."""

    def __init__(self, folder, program, home, env):
        self.folder, self.program, self.home, self.env = folder, program, home, env
        self.binary = folder / HOST_NAME

    def path(self, name):
        """A path in the host's folder as the program sees it."""
        return windows_path(self.folder / name) if WINDOWS else str(self.folder / name)

    def write_settings(self, text):
        (self.folder / "settings.json").write_text(text, encoding="utf-8")

    def run(self, *args, wrapper=False, kill_after=600, prefix=(), timeout=120):
        """Runs the program under the host; returns (Run, seconds taken)."""
        if WINDOWS:
            program = windows_path(self.program)
            script = ["cmd.exe", "/c", program] if wrapper else [program]
            command = [os.path.join(os.environ["TARNHOOK_WINE_BIN"], "wine_exec"),
                       str(self.binary)]
        else:
            script = ["/bin/sh", "-c", '"$0" "$@"; exit $?', self.program] if wrapper \
                else [self.program]
            command = [str(self.binary)]
        env = clean_environment({"HOME": str(self.home), **self.env})
        began = time.monotonic()
        proc = subprocess.run([*prefix, *command, "--kill-after", str(kill_after), *script, *args],
                              env=env, cwd=self.folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return Run(proc), time.monotonic() - began


@pytest.fixture
def host(exe, tmp_path, published_sim):
    build = os.environ.get("TARNHOOK_BUILD_DIR", "")
    built = pathlib.Path(build) / HOST_NAME
    if not build or not built.exists():
        pytest.skip(f"no stand-in host {HOST_NAME} in TARNHOOK_BUILD_DIR")
    folder = tmp_path / "wacs folder"
    folder.mkdir()
    shutil.copy2(built, folder / HOST_NAME)
    program = os.path.abspath(os.environ["TARNHOOK_WINDOWS_EXE"] if WINDOWS else exe)
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)

    def _make(**knot_kwargs):
        setup = published_sim(**knot_kwargs)
        return Host(folder, program, home, setup.env)

    return _make


@pytest.fixture
def shared_settings(tmp_path):
    """shared_settings({relative path: text}) -> (prefix, path of) for simple-acme's
    shared folder (<ProgramData>/simple-acme): under Wine the prefix's own
    C:\\ProgramData, removed afterwards; on Linux /usr/share, bound over by a
    folder of the test's in a mount namespace of the run's own."""
    made = []

    def _write(files):
        if WINDOWS:
            root = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "ProgramData"
            made.append(root / "simple-acme")
            shown = "C:\\ProgramData"
            prefix = ()
        else:
            root = tmp_path / "share"
            shown = "/usr/share"
            prefix = ("unshare", "--mount", "/bin/sh", "-c",
                      'mount --bind "$0" /usr/share && exec "$@"', str(root))
        for name, text in files.items():
            path = root / "simple-acme" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        sep = "\\" if WINDOWS else "/"
        return prefix, lambda name: sep.join([shown, "simple-acme", *name.split("/")])

    yield _write
    for path in made:
        shutil.rmtree(path, ignore_errors=True)


def create(host, *options, **kwargs):
    return host.run("create", *options, DOMAIN, "xxx", secrets.token_urlsafe(32), **kwargs)


def cut_lines(msgs):
    return [m for m in msgs if _CUT.match(m)]


def settings_problems(msgs):
    return [m for m in msgs if m.startswith(f"👎 [{DOMAIN}] Unable to read the host's settings")]


@pytest.mark.parametrize("wrapper", [False, True], ids=["direct", "wrapper"])
def test_the_wait_ends_before_the_host_stops_the_run(host, fault_server, wrapper):
    # ns3 never serves the value; the host stops scripts after 25 s.
    stand_in = host(extra_ns=[("ns3", "127.0.0.4")])
    fault_server(address="127.0.0.4", mode="answer", value="something-else")
    stand_in.write_settings('{"Script": {"Timeout": 25}}')
    r, took = create(stand_in, "--dns-wait-between", "1s", "--dns-wait-after", "1s",
                     kill_after=25)
    assert r.status == 0, r
    msgs = messages(r.stderr)
    (line,) = cut_lines(msgs)
    name, limit, source, cut, configured = _CUT.match(line).groups()
    assert (name, limit, configured) == (HOST_NAME, "25s", "12h0m0s")
    assert source == f"Script.Timeout in »{stand_in.path('settings.json')}«"
    # 25 s less the 15 s margin and the settling second, less what the run
    # took before the wait.
    assert 3 <= seconds(cut) <= 9, line
    listing = [m for m in msgs if m.startswith(f"✨ [{DOMAIN}] has nameservers ")]
    assert len(listing) == 1 and msgs.index(line) < msgs.index(listing[0]), msgs
    timed_out = f"💀 [{DOMAIN}] DNS check on nameserver »{NS3}« timed out after {cut}"
    assert msgs.count(timed_out) == 1, msgs
    for ns in (NS1, NS2):
        assert any(m.startswith(f"✅ [{DOMAIN}] Challenge is available on {ns} ") for m in msgs)
    assert msgs[-1] == "✨ Waiting 1s after successful DNS checks"
    assert seconds(cut) + 1 <= took < 25 - 5, took


def test_what_the_host_settings_say(host, shared_settings):
    stand_in = host()
    fast = ["--dns-wait-between", "1s", "--dns-wait-after", "0"]
    settings = stand_in.path("settings.json")
    cases = [
        # name, settings.json, options, simple-acme's shared files, the
        # source in the line (None: no line), the limit, the time-out's range
        ("about a minute", '{"Script": {"Timeout": 60}}', [], None,
         f"Script.Timeout in »{settings}«", "1m0s", (40, 45)),
        ("no Script section", '{"Client": {"ClientName": "x"}}', [], None,
         f"Script.Timeout in »{settings}«", "10m0s", (580, 585)),
        ("comments, trailing commas, any letter case",
         '// settings\n{\n  "script": {\n    "TIMEOUT": 90, /* 1.5 min */\n  },\n}\n', [], None,
         f"Script.Timeout in »{settings}«", "1m30s", (70, 75)),
        # The largest of all: the host may read any of them. Under Wine the
        # shared files stay for the cases after this one.
        ("a per-server override", '{"Script": {"Timeout": 60}}', [],
         {"acme.example/settings.json": '{"Script": {"Timeout": 120}}',
          "other.example/settings.json": '{"Script": {"Timeout": 30}}'},
         "acme.example/settings.json", "2m0s", (100, 105)),
        ("a limit far above the wait", '{"Script": {"Timeout": 100000}}',
         ["--dns-wait-timeout", "5s"], None, None, None, None),
    ]
    for name, text, options, shared_files, source, limit, cut in cases:
        stand_in.write_settings(text)
        prefix = ()
        if shared_files:
            prefix, shared = shared_settings(shared_files)
            source = f"Script.Timeout in »{shared(source)}«"
        r, _ = create(stand_in, *fast, *options, prefix=prefix)
        assert r.status == 0, (name, r)
        msgs = messages(r.stderr)
        assert settings_problems(msgs) == [], (name, msgs)
        lines = cut_lines(msgs)
        if source is None:
            assert lines == [], (name, msgs)
            continue
        assert len(lines) == 1, (name, msgs)
        got_name, got_limit, got_source, got_cut, _ = _CUT.match(lines[0]).groups()
        assert (got_name, got_limit, got_source) == (HOST_NAME, limit, source), name
        assert cut[0] <= seconds(got_cut) <= cut[1], (name, lines[0])

    # A file that does not parse: said once, and the wait stays as it was.
    stand_in.write_settings('{"Script": {"Timeout": 60')
    r, _ = create(stand_in, *fast)
    assert r.status == 0, r
    msgs = messages(r.stderr)
    assert cut_lines(msgs) == []
    assert settings_problems(msgs) == [
        f"👎 [{DOMAIN}] Unable to read the host's settings, so the DNS wait is left as "
        f"configured: {settings}: parse error at line 1, column 26: syntax error while parsing "
        "object - unexpected end of input; expected '}'"]


def test_a_parent_of_another_name_is_no_host(host):
    stand_in = host()
    stand_in.write_settings('{"Script": {"Timeout": 30}}')
    other = stand_in.folder / ("wacs2.exe" if WINDOWS else "wacs.sh")
    shutil.copy2(stand_in.binary, other)
    stand_in.binary = other
    r, _ = create(stand_in, "--dns-wait-between", "1s", "--dns-wait-after", "0")
    assert r.status == 0, r
    msgs = messages(r.stderr)
    assert cut_lines(msgs) == [] and settings_problems(msgs) == [], msgs
    assert msgs[-1] == f"👍 [{DOMAIN}] Nameserver checks are done"


def test_quiet_under_the_host_shows_only_the_time_out(host):
    # The limit leaves no room for the wait: every nameserver times out at
    # once, and with --quiet these lines are all the host's log gets.
    stand_in = host()
    stand_in.write_settings('{"Script": {"Timeout": 16}}')
    r, took = create(stand_in, "--quiet", kill_after=16)
    assert r.status == 0, r
    assert sorted(messages(r.stderr)) == [
        f"💀 [{DOMAIN}] DNS check on nameserver »{ns}« timed out after 0s" for ns in (NS1, NS2)], r
    assert took < 16, took
