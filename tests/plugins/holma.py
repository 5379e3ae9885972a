"""HOLMA fixtures of the black-box tests: the local simulator tools/holma_sim.py.

Fixtures
--------
holma_sim
    A started `HolmaSim` with test control, state in tmp_path and a random
    token. Its certificates come from one throwaway CA made per session.

make_holma_sim
    make_holma_sim(tokens=None, on_change=None, listen="127.0.0.1:0",
                   hostnames=None, extra_args=()) -> HolmaSim
    Starts another simulator with other options (several tokens, an
    --on-change command, another address or certificate names). Each gets
    its own state directory; all are stopped at the end of the test.

HolmaSim attributes and methods:
    url, port, host, hostport ("127.0.0.1:PORT"), ca (path of ca.pem),
    token (the first accepted token), state_dir
    env()                   {"SSL_CERT_FILE": ca}, for runs of the executable
    write_credentials(path=None, endpoint="holma-sim", token=None,
                      base_url=None) -> path
                            writes a marlo_client.ini for this simulator; the
                            default path is tmp_path/home/.config/marlo_client.ini,
                            the file the `run` fixture's HOME makes the program find
    post(body, token=..., path=None, headers=None) -> (status, text)
                            one raw API request (body: bytes, str or a JSON value)
    script(actions)         scripted answers for the next API requests (FIFO);
                            "body_parts": [[text, count], ...] makes a body of
                            each text repeated count times (up to 64 MiB)
    requests()              the API requests received: dicts with method, path,
                            headers [[name, value], ...], body, body_b64
    api_bodies()            the bodies of the API requests, as text
    records()               {"fqdns": [...], "records": [...]}
    txt(fqdn=None)          the data of the stored TXT records (at `fqdn`)
    seed(fqdns=(), records=())  objects inserted directly, without checks:
                            fqdns [{"value", "type"}] or ("value", "type") pairs,
                            records [{"fqdn", "data"}] or ("fqdn", "data") pairs
    reset()                 empties store, script and recorded requests
    stop()
"""

import http.client
import json
import os
import pathlib
import secrets
import shutil
import ssl
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIM = ROOT / "tools" / "holma_sim.py"
PYTHON = "/usr/bin/python3"
START_TIMEOUT = 30
API_PATH = "/api/3.2/wapi/transaction/execute"


class HolmaSim:
    def __init__(self, state_dir, tmp_path, tokens, args):
        self.state_dir = pathlib.Path(state_dir)
        self.tmp_path = pathlib.Path(tmp_path)
        self.tokens = list(tokens)
        self.token = self.tokens[0]
        ready = self.state_dir / "ready.json"
        cmd = [PYTHON, str(SIM), "--state-dir", str(self.state_dir), "--control", "--quiet",
               "--ready-file", str(ready), *args]
        for t in self.tokens:
            cmd += ["--token", t]
        self._log = open(self.state_dir / "sim.log", "wb")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while not ready.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("holma_sim did not start:\n" +
                                   (self.state_dir / "sim.log").read_text(errors="replace"))
            time.sleep(0.02)
        info = json.loads(ready.read_text())
        self.port, self.ca, self.url = info["port"], info["ca"], info["url"]
        self.host = self.url.split("//", 1)[1].rsplit(":", 1)[0].strip("[]")
        self.hostport = self.url.split("//", 1)[1]
        self._ctx = ssl.create_default_context(cafile=self.ca)

    # -- running the executable against it

    def env(self):
        return {"SSL_CERT_FILE": self.ca}

    def write_credentials(self, path=None, endpoint="holma-sim", token=None, base_url=None):
        path = pathlib.Path(path) if path else self.tmp_path / "home" / ".config" / \
            "marlo_client.ini"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("endpoint = %s\n\n[%s]\nbase_url = %s\ntoken = %s\n"
                        % (endpoint, endpoint, base_url or self.hostport, token or self.token))
        return str(path)

    # -- HTTP

    def _request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPSConnection(self.host, self.port, context=self._ctx, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.read().decode("utf-8", "surrogateescape")
        finally:
            conn.close()

    def _control(self, method, name, doc=None):
        body = None if doc is None else json.dumps(doc).encode()
        status, text = self._request(method, "/_control/" + name, body,
                                     {"Content-Type": "application/json"})
        if status != 200:
            raise RuntimeError("holma_sim control %s: %d %s" % (name, status, text))
        return json.loads(text)

    def post(self, body, token=None, path=API_PATH, headers=None):
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        h = {"Content-Type": "application/json"}
        if token is not False:
            h["Authorization"] = "Bearer " + (self.token if token is None else token)
        h.update(headers or {})
        return self._request("POST", path, body, h)

    def script(self, actions):
        self._control("POST", "script", list(actions))

    def requests(self):
        return self._control("GET", "requests")

    def api_bodies(self):
        return [r["body"] for r in self.requests()]

    def records(self):
        return self._control("GET", "records")

    def txt(self, fqdn=None):
        return [r["data"] for r in self.records()["records"]
                if r["type"] == "TXT" and (fqdn is None or r["fqdn"] == fqdn)]

    def seed(self, fqdns=(), records=()):
        f = [x if isinstance(x, dict) else {"value": x[0], "type": x[1]} for x in fqdns]
        r = [x if isinstance(x, dict) else {"fqdn": x[0], "type": "TXT", "data": x[1]}
             for x in records]
        self._control("POST", "seed", {"fqdns": f, "records": r})

    def reset(self):
        self._control("POST", "reset", {})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self._log.close()


@pytest.fixture(scope="session")
def holma_sim_certs(tmp_path_factory):
    """One throwaway CA and server certificate for all simulators of a session."""
    d = tmp_path_factory.mktemp("holma_certs")
    sys.path.insert(0, str(ROOT / "tools"))
    try:
        import holma_sim  # noqa: E402
    finally:
        sys.path.pop(0)
    holma_sim.ensure_certificates(str(d), ["localhost", "127.0.0.1", "::1"])
    return d


@pytest.fixture
def make_holma_sim(tmp_path, holma_sim_certs):
    started = []

    def _make(tokens=None, on_change=None, listen="127.0.0.1:0", hostnames=None,
              extra_args=()):
        state = tmp_path / ("holma_sim%d" % len(started))
        state.mkdir()
        if not hostnames:
            for name in os.listdir(holma_sim_certs):
                shutil.copy(holma_sim_certs / name, state / name)
        args = ["--listen", listen]
        for h in hostnames or ():
            args += ["--hostname", h]
        if on_change:
            args += ["--on-change", on_change]
        sim = HolmaSim(state, tmp_path, tokens or ["sim-" + secrets.token_hex(12)],
                       args + list(extra_args))
        started.append(sim)
        return sim

    yield _make
    for sim in started:
        sim.stop()


@pytest.fixture
def holma_sim(make_holma_sim):
    return make_holma_sim()
