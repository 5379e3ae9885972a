"""Fixtures for the tests of the Windows executable under Wine.

The tests run under tools/lib/wine_run.sh, which makes a fresh Wine prefix and a
wrapper script that starts the .exe under Wine (environment TARNHOOK_EXE, and
TARNHOOK_WINDOWS_EXE for the .exe itself):

    tools/lib/wine_run.sh --exe build/mingw/tarnhook_win-acme.exe \\
        /usr/bin/python3 -m pytest -q tests/test_windows_cli.py \\
        --linux-exe build/debug/tarnhook_win-acme

Fixtures
--------
windows_exe
    The wrapper that runs the .exe under Wine (--windows-exe, else
    $TARNHOOK_EXE when $TARNHOOK_WINDOWS_EXE is set). Skips the test when
    there is none, e.g. when the test file is run against the Linux build.
windows_exe_file
    The .exe file itself (for reading its resources).
linux_exe
    The Linux build to compare with (--linux-exe or $TARNHOOK_LINUX_EXE,
    else --exe when that is not the Wine wrapper). Skips when there is none.
run_both
    run_both(*args, env=None) -> (linux Run, windows Run), each run in the
    same clean environment as the `run` fixture.
wine_proxy_settings
    The proxy settings of the Wine prefix, written where Windows keeps them
    and removed at the end of the test (skips outside Wine):
    winhttp(proxy, bypass="")   the machine's WinHTTP setting, the value
                                `netsh winhttp set proxy` writes
    user(auto_detect=False, script="")
                                the user's Internet settings: automatic
                                detection, and a configuration script's URL
"""

import os
import pathlib
import struct
import subprocess

import pytest

from conftest import Run, clean_environment


def pytest_configure(config):
    """Under Wine the program reaches the HOLMA simulator as "localhost": Wine's
    certificate check matches the host name only against the DNS names of the
    certificate, not its IP addresses (Windows itself matches both)."""
    if not os.environ.get("TARNHOOK_WINDOWS_EXE"):
        return
    try:
        from plugins import holma
    except ImportError:
        return
    original = holma.HolmaSim.__init__

    def init(self, *args, **kwargs):
        original(self, *args, **kwargs)
        if self.host == "127.0.0.1":
            self.hostport = "localhost:%d" % self.port

    holma.HolmaSim.__init__ = init


def pytest_addoption(parser):
    group = parser.getgroup("windows")
    group.addoption("--windows-exe", default="",
                    help="a script that runs the Windows .exe under Wine")
    group.addoption("--linux-exe", default=os.environ.get("TARNHOOK_LINUX_EXE", ""),
                    help="the Linux build that the Windows .exe is compared with")


def _windows_wrapper(config):
    path = config.getoption("--windows-exe")
    if path:
        return path
    if os.environ.get("TARNHOOK_WINDOWS_EXE"):
        return os.environ.get("TARNHOOK_EXE", "")
    return ""


@pytest.fixture(scope="session")
def windows_exe(request):
    path = _windows_wrapper(request.config)
    if not path:
        pytest.skip("no Windows executable: run under tools/lib/wine_run.sh --exe PATH.exe")
    return str(pathlib.Path(path).resolve())


@pytest.fixture(scope="session")
def windows_exe_file(request):
    path = os.environ.get("TARNHOOK_WINDOWS_EXE", "")
    if not path:
        pytest.skip("no Windows executable: run under tools/lib/wine_run.sh --exe PATH.exe")
    return pathlib.Path(path)


@pytest.fixture(scope="session")
def linux_exe(request):
    path = request.config.getoption("--linux-exe")
    if not path:
        given = request.config.getoption("--exe")
        if given and given != _windows_wrapper(request.config):
            path = given
    if not path:
        pytest.skip("no Linux executable to compare with: pass --linux-exe")
    return str(pathlib.Path(path).resolve())


@pytest.fixture
def run_both(linux_exe, windows_exe, tmp_path):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)

    def _run(*args, env=None, timeout=60):
        results = []
        for path in (linux_exe, windows_exe):
            full_env = clean_environment({"HOME": str(home)})
            full_env.update(env or {})
            proc = subprocess.run([path, *args], env=full_env, cwd=tmp_path,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
            results.append(Run(proc))
        return tuple(results)

    return _run


CONNECTIONS = r"Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def _connection_settings(kind, flags, texts):
    """The binary form of both settings: a header (kind, version, flags),
    then each text as its length and its bytes. Wine reads the WinHTTP
    setting only with kind 0x18 and version 0. Flags: 1 direct, 2 a proxy,
    4 a configuration script, 8 automatic detection."""
    data = struct.pack("<III", kind, 0, flags)
    for text in texts:
        data += struct.pack("<I", len(text)) + text.encode()
    return data + bytes(32)


class WineProxySettings:
    def __init__(self):
        self._written = []

    def _reg(self, *args):
        r = subprocess.run(["wine", "reg", *args], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        assert r.returncode == 0, r

    def _write(self, root, name, data):
        key = root + "\\" + CONNECTIONS
        self._reg("add", key, "/v", name, "/t", "REG_BINARY", "/d", data.hex(), "/f")
        self._written.append((key, name))

    def winhttp(self, proxy, bypass=""):
        self._write("HKLM", "WinHttpSettings",
                    _connection_settings(0x18, 3 if proxy else 1, [proxy, bypass]))

    def user(self, auto_detect=False, script=""):
        flags = 1 | (8 if auto_detect else 0) | (4 if script else 0)
        self._write("HKCU", "DefaultConnectionSettings",
                    _connection_settings(0x46, flags, ["", "", script]))

    def remove(self):
        for key, name in reversed(self._written):
            self._reg("delete", key, "/v", name, "/f")


@pytest.fixture
def wine_proxy_settings():
    if not os.environ.get("TARNHOOK_WINDOWS_EXE"):
        pytest.skip("the machine's proxy settings are read on Windows only")
    settings = WineProxySettings()
    yield settings
    settings.remove()


# Black-box tests that cannot run against the .exe under Wine, with the reason.
# Each has a Windows unit test in its place where one is possible
# (src/platform/*_windows_test.cc; the guard's in cmd/hook/main_windows_test.cc).
WINE_CANNOT_RUN = {
    "test_cli_frontend.py::test_started_from_the_desktop_shell":
        "the test fakes the parent process with a renamed /bin/sh, which Wine's "
        "process list does not show (the Windows unit test of the guard covers it)",
    "test_cli_hostile.py::test_outside_text_is_printed_verbatim":
        "invalid UTF-8 bytes cannot be passed: a Windows command line is UTF-16 "
        "(the unit test of lone surrogates covers it)",
    "test_challenge_commands.py::test_hostile_challenge_travels_unchanged":
        "invalid UTF-8 bytes cannot be passed: a Windows command line is UTF-16",
    "test_challenge_commands.py::test_hostile_domain_travels_unchanged_and_is_refused[bad":
        "invalid UTF-8 bytes cannot be passed: a Windows command line is UTF-16",
    "test_api_proxy_handshake.py::test_token_travels_only_inside_the_tunnel":
        "Wine's WinHTTP copies every request header, the bearer token among them, "
        "into the CONNECT request it sends the proxy in clear text; WinHTTP on "
        "Windows puts only its own headers there",
    "test_api_proxy_handshake.py::test_proxy_url_credentials_answer_basic":
        "Wine's WinHTTP does not read the proxy's answer to CONNECT: it starts TLS on "
        "a 407 as on a 200, so no 407 reaches the program and no proxy logon (Basic, "
        "NTLM, Negotiate) can be shown (the choice of the answer has a unit test)",
    "test_hostile_https.py::test_overlong_header_line_is_named":
        "Wine's WinHTTP takes a response header of any length, where Windows stops at "
        "64 KiB with ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, the error the transport names",
    "test_dns_discovery.py::test_host_names_from_the_resolver[targets0":
        "Wine's DnsQuery keeps only one of two hand-made NS records",
    "test_dns_discovery.py::test_host_names_from_the_resolver[targets2":
        "Wine's DnsQuery refuses a hand-made NS answer with a one-label host name",
}


def pytest_collection_modifyitems(config, items):
    if not os.environ.get("TARNHOOK_WINDOWS_EXE"):
        return
    for item in items:
        node = item.nodeid.split("/")[-1]
        for prefix, reason in WINE_CANNOT_RUN.items():
            if node.startswith(prefix):
                item.add_marker(pytest.mark.skip(reason="under Wine: " + reason))
