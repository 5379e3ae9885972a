"""Shared fixtures of the black-box tests: the executable under test and a
helper that runs it. Area-specific fixtures live in tests/plugins/*.py."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

pytest_plugins = sorted(
    "plugins." + p.stem
    for p in (ROOT / "tests" / "plugins").glob("*.py")
    if p.stem != "__init__"
)


def pytest_addoption(parser):
    parser.addoption("--exe", default=os.environ.get("TARNHOOK_EXE", ""),
                     help="the executable under test")


@pytest.fixture(scope="session")
def exe(request):
    path = request.config.getoption("--exe")
    if not path:
        pytest.fail("no executable: pass --exe or set TARNHOOK_EXE")
    return path


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout.decode("utf-8", "surrogateescape")
        self.stderr = proc.stderr.decode("utf-8", "surrogateescape")
        self.stdout_bytes = proc.stdout
        self.stderr_bytes = proc.stderr

    def __repr__(self):
        return (f"status={self.status}\n--- stdout\n{self.stdout}"
                f"\n--- stderr\n{self.stderr}")


def clean_environment(extra=None):
    """The environment a test run starts from: no TARNHOOK_, MARLO_, HOLMA_
    or proxy variables from the machine, a private HOME."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TARNHOOK_", "MARLO_", "HOLMA_"))
           and k.lower() not in ("https_proxy", "http_proxy", "no_proxy",
                                 "all_proxy")}
    env.update(extra or {})
    return env


@pytest.fixture
def run(exe, tmp_path):
    """run(*args, env={...}, cwd=..., timeout=...) -> Run"""
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)

    def _run(*args, env=None, cwd=None, timeout=60, replace_env=False):
        base = {} if replace_env else clean_environment({"HOME": str(home)})
        base.update(env or {})
        proc = subprocess.run([exe, *args], env=base, cwd=cwd or tmp_path,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
        return Run(proc)

    return _run
