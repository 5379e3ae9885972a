"""tools/demo_full.sh: the full create (with the DNS wait) and delete as
win-acme runs them, against the simulator publishing into Knot."""

import os
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[1]
VALUE = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"


def test_demo_full_runs_create_with_the_wait_and_delete(exe):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("MARLO_", "HOLMA_")) and k != "TARNHOOK_EXE"}
    env.update(TARNHOOK_EXE=exe, TARNHOOK_DNS_WAIT_BETWEEN="1s", TARNHOOK_DNS_WAIT_AFTER="0")
    proc = subprocess.run([str(ROOT / "tools" / "demo_full.sh")], env=env, capture_output=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    out = proc.stdout.decode()
    assert proc.returncode == 0, out + proc.stderr.decode()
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
