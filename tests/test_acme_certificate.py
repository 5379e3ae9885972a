"""A real certificate for example.test and *.example.test: Debian's pebble as
the certificate authority, validating DNS-01 against the Knot servers into
which the HOLMA simulator publishes, and Debian's lego as the ACME client,
whose exec provider calls the program through tests/acme_hook.sh as win-acme
does (`create {Identifier} {RecordName} {Token}`, then `delete ...`). Every
TLS connection is verified: lego trusts pebble's certificate through
LEGO_CA_CERTIFICATES, the program the simulator's through SSL_CERT_FILE."""

import json
import pathlib
import shutil
import ssl
import subprocess
import time
import urllib.request

import pytest

from conftest import clean_environment
from plugins.dns import PRIMARY

ROOT = pathlib.Path(__file__).resolve().parents[1]
HOOK = ROOT / "tests" / "acme_hook.sh"
D = "example.test"
CHALLENGE_NAME = "_acme-challenge." + D
ACME_PORT, MANAGEMENT_PORT = 14000, 15000
START_TIMEOUT = 30
LEGO_TIMEOUT = 300


def _https_get(url, ca, timeout=5):
    ctx = ssl.create_default_context(cafile=ca)
    with urllib.request.urlopen(url, context=ctx, timeout=timeout) as resp:
        return resp.read()


@pytest.fixture
def pebble(tmp_path, holma_sim_certs):
    """pebble on 127.0.0.1, its DNS look-ups sent to the Knot primary (started
    by the test); its HTTPS certificate is the simulator's throwaway one
    (localhost, 127.0.0.1)."""
    if not shutil.which("pebble") or not shutil.which("lego"):
        pytest.skip("pebble and lego are not installed (tools/install_deps.sh)")
    work = tmp_path / "pebble"
    work.mkdir()
    config = work / "pebble-config.json"
    config.write_text(json.dumps({"pebble": {
        "listenAddress": "127.0.0.1:%d" % ACME_PORT,
        "managementListenAddress": "127.0.0.1:%d" % MANAGEMENT_PORT,
        "certificate": str(holma_sim_certs / "server.pem"),
        "privateKey": str(holma_sim_certs / "server.key"),
        "httpPort": 5002, "tlsPort": 5001,
        "ocspResponderURL": "", "externalAccountBindingRequired": False,
    }}))
    env = clean_environment({"PEBBLE_VA_NOSLEEP": "1", "PEBBLE_WFE_NONCEREJECT": "0"})
    log = open(work / "pebble.log", "wb")
    proc = subprocess.Popen(["pebble", "-config", str(config),
                             "-dnsserver", "%s:53" % PRIMARY],
                            env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT)
    ca = str(holma_sim_certs / "ca.pem")
    directory = "https://127.0.0.1:%d/dir" % ACME_PORT
    deadline = time.monotonic() + START_TIMEOUT
    while True:
        try:
            _https_get(directory, ca, timeout=1)
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                proc.wait(10)
                log.close()
                raise RuntimeError("pebble did not start:\n" +
                                   (work / "pebble.log").read_text(errors="replace"))
            time.sleep(0.1)
    yield {"directory": directory, "ca": ca,
           "management": "https://127.0.0.1:%d" % MANAGEMENT_PORT, "log": work / "pebble.log"}
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)
    log.close()


def _names(cert):
    out = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-ext",
                          "subjectAltName"], capture_output=True, text=True, timeout=30,
                         check=True).stdout
    return sorted(n.strip()[len("DNS:"):] for n in out.splitlines()[1].split(","))


def test_certificate_for_apex_and_wildcard(exe, published_sim, pebble, tmp_path):
    setup = published_sim()
    hook_log = tmp_path / "hook.log"
    lego_dir = tmp_path / "lego"
    env = clean_environment({
        "HOME": str(tmp_path / "home"),
        **setup.env,  # the program trusts the simulator's CA
        "LEGO_CA_CERTIFICATES": pebble["ca"],  # lego trusts pebble's
        "EXEC_PATH": str(HOOK),
        "EXEC_POLLING_INTERVAL": "1", "EXEC_PROPAGATION_TIMEOUT": "60",
        "EXEC_SEQUENCE_INTERVAL": "1",
        "ACME_HOOK_PROGRAM": exe, "ACME_HOOK_LOG": str(hook_log),
        "TARNHOOK_DNS_WAIT_BETWEEN": "1s", "TARNHOOK_DNS_WAIT_AFTER": "0",
    })
    proc = subprocess.run(
        ["lego", "--server", pebble["directory"], "--accept-tos", "--email", "acme@" + D,
         "--path", str(lego_dir), "--key-type", "ec256", "--dns", "exec",
         "--dns.resolvers", "%s:53" % setup.knot.primary, "-d", D, "-d", "*." + D, "run"],
        env=env, cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=LEGO_TIMEOUT)
    output = proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")
    assert proc.returncode == 0, output + "\n--- pebble\n" + pebble["log"].read_text()

    # One certificate with exactly the two names, issued by pebble's root.
    cert = lego_dir / "certificates" / (D + ".crt")
    assert _names(cert) == sorted([D, "*." + D])
    root = tmp_path / "pebble-root.pem"
    root.write_bytes(_https_get(pebble["management"] + "/roots/0", pebble["ca"]))
    verify = subprocess.run(["openssl", "verify", "-CAfile", str(root), "-untrusted",
                             str(lego_dir / "certificates" / (D + ".issuer.crt")), str(cert)],
                            capture_output=True, text=True, timeout=30)
    assert verify.returncode == 0, verify.stdout + verify.stderr

    # The program was called as win-acme calls it: a create and a delete for
    # each of the two authorizations, with the same two values, all done.
    calls = [line.split(" ") for line in hook_log.read_text().splitlines()]
    assert [c[0] for c in calls].count("create") == 2, calls
    assert [c[0] for c in calls].count("delete") == 2, calls
    for op, identifier, record, value, status in calls:
        assert (identifier, record, status) == (D, CHALLENGE_NAME, "0"), calls
    created = sorted(c[3] for c in calls if c[0] == "create")
    assert len(set(created)) == 2
    assert sorted(c[3] for c in calls if c[0] == "delete") == created

    # Nothing is left behind: no value in the simulator or in DNS; the name
    # entries stay.
    assert setup.sim.txt() == []
    assert setup.knot.txt_values(setup.knot.primary, CHALLENGE_NAME) == []
    assert {f["value"]: f["type"] for f in setup.sim.records()["fqdns"]} == {
        D: "domain", CHALLENGE_NAME: "meta"}
