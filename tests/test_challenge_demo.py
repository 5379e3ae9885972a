"""tools/demo.sh, the README's first run: create and delete against the
simulator, with the store shown before, between and after."""

import os
import pathlib
import subprocess

from conftest import clean_environment

DEMO = pathlib.Path(__file__).resolve().parent.parent / "tools" / "demo.sh"


def test_demo_creates_and_deletes(exe, tmp_path):
    # Credentials settings of the caller's own are not the demo's.
    env = clean_environment({"TARNHOOK_EXE": os.path.abspath(exe), "TMPDIR": str(tmp_path),
                             "HOME": str(tmp_path), "TARNHOOK_CONFIG": str(tmp_path / "none"),
                             "TARNHOOK_APIVERSION": "9.9", "MARLO_API_TOKEN": "caller"})
    proc = subprocess.run([str(DEMO), "demo.example.test", "VALUE-1"], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = proc.stdout.decode() + proc.stderr.decode()
    assert proc.returncode == 0, out
    before, created, deleted = proc.stdout.decode().split("--- HOLMA simulator store")[1:]
    assert "(empty)" in before
    txt = 'TXT   _acme-challenge.demo.example.test'
    assert txt in created and '"VALUE-1"' in created
    assert txt not in deleted and "FQDN  demo.example.test" in deleted
    assert "👍 [demo.example.test] Removed challenge VALUE-1" in out
    assert list(tmp_path.glob("tarnhook-demo.*")) == []  # cleaned up
