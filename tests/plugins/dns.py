"""DNS fixtures of the black-box tests: Knot DNS servers, the scriptable fault
server and the probe driver. All of them run inside tools/lib/netns_run.sh, where
every 127.0.0.x address is local and /etc/resolv.conf is a private file.

Fixtures
--------
knot
    A started `KnotPair` with the default zone "example.test.": a primary
    knotd on 127.0.0.2:53 and a secondary on 127.0.0.3:53 fed by NOTIFY and
    zone transfer (IXFR/AXFR). The zone holds
        example.test.      NS  ns1.example.test.   (A 127.0.0.2, the primary)
        example.test.      NS  ns2.example.test.   (A 127.0.0.3, the secondary)
        www.example.test.  A   127.0.0.10          (a name without NS records)
    and $TARNHOOK_RESOLV_CONF says "nameserver 127.0.0.2", so the system
    resolver (NS look-ups, nameserver host names) asks the primary.

make_knot
    make_knot(zone="example.test.", extra_ns=[("ns3", "127.0.0.4")],
              extra_records=["sub NS ns9.example.test."],
              children=[Child("ecdsa", "ecdsap256sha256")]) -> KnotPair
    Starts a pair with a custom zone. `extra_ns` adds NS records (and their A
    records) for servers the test runs itself, e.g. a fault server that never
    serves the value. `extra_records` are zone-file lines added verbatim.
    `children` are zones delegated from it and served by the same pair, each
    signed by Knot with one key of its algorithm (None: unsigned); see Child.
    At most one pair runs at a time (the addresses are fixed).

    KnotPair methods:
      add_txt(name, value, ttl=1)      publish a TXT record on the primary
      remove_txt(name, value=None)     remove one value (or the whole RRset)
                                       Both use knsupdate with a TSIG key that
                                       is generated for each pair (no built-in
                                       key); updates without it are refused.
      txt_values(server, name)         TXT values a server serves now: a list
                                       of tuples of character strings (bytes)
      wait_served(server, name, value, timeout=10)
                                       wait (bounded) until `server` serves
                                       `value` at `name`; raises on time-out
      wait_secondary(name, value)      the same for the secondary
      freeze_secondary() / thaw_secondary()
                                       hold back / release zone transfers on
                                       the secondary, so a test decides when
                                       the secondary catches up (thaw forces
                                       an immediate refresh)
      primary, secondary               "127.0.0.2", "127.0.0.3"
      ns1, ns2                         "ns1.<zone>", "ns2.<zone>" (absolute)
      zone                             the zone name (absolute)
      zones                            it and its children's names
      key_files()                      the PEM files of the signed children's keys
      add_ds(label, ds_text)           publish a DS record for a child in the zone

fault_server
    fault_server(address="127.0.0.4", port=53, mode="answer", value="v",
                 config=None, black_hole=False) -> FaultServer
    Starts tests/servers/dns_fault_server.py (see its docstring for the
    modes and the JSON script). FaultServer.queries() returns the logged
    queries as dicts {"transport": "udp"|"tcp", "hex": ..., "name": ...}.
    With black_hole the address swallows every packet (UDP and TCP) and
    answers nothing. An IPv6 address is first added to the loopback
    interface (loopback_address).

address_order
    address_order("ipv4" | "ipv6", check=None) makes the system resolver put
    the IPv4 or the IPv6 addresses of a host name first (through the private
    /etc/gai.conf of tools/lib/netns_run.sh); with check=NAME it returns the
    addresses of NAME in the order the resolver gives them now. The default
    order is restored at the end of the test.

probe_tool
    The path of the built `dns_probe_tool` ($TARNHOOK_BUILD_DIR or
    --probe-tool). probe_tool_run("probe", NS, DOMAIN, VALUE) runs it and
    returns the CompletedProcess (fixture `probe_run`); its output is "true",
    or "false" and the reason line.

Helpers
-------
loopback_address(address)
    Adds an IPv6 address (e.g. "fd00::53") to the namespace's loopback
    interface, unless it is there already; 127.0.0.0/8 is local anyway.
"""

import base64
import json
import os
import pathlib
import secrets
import shutil
import socket
import struct
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
FAULT_SERVER = ROOT / "tests" / "servers" / "dns_fault_server.py"

PRIMARY = "127.0.0.2"
SECONDARY = "127.0.0.3"


def _stop(proc):
    """Ends a server process: politely, then by force, 20 s at most."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)


def pytest_addoption(parser):
    parser.addoption("--probe-tool", default=os.environ.get("TARNHOOK_PROBE_TOOL", ""),
                     help="the dns_probe_tool driver")


# ---------------------------------------------------------------------------
# A minimal DNS client (standard library only) for readiness checks and for
# reading what a server serves.

def _encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def _skip_name(msg, pos):
    for _ in range(128):
        length = msg[pos]
        if length == 0:
            return pos + 1
        if length & 0xC0 == 0xC0:
            return pos + 2
        pos += 1 + length
    raise ValueError("name too long")


def dns_query(server, name, qtype=16, port=53, timeout=1.0):
    """One UDP query; returns (rcode, [(type, rdata bytes)]) or None."""
    qid = secrets.randbits(16)
    msg = struct.pack(">HHHHHH", qid, 0, 1, 0, 0, 0) + _encode_name(name)
    msg += struct.pack(">HH", qtype, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        try:
            s.sendto(msg, (server, port))
            data, _ = s.recvfrom(65535)
        except OSError:
            return None
    rid, flags, qd, an, _, _ = struct.unpack(">HHHHHH", data[:12])
    if rid != qid:
        return None
    pos = 12
    for _ in range(qd):
        pos = _skip_name(data, pos) + 4
    answers = []
    for _ in range(an):
        pos = _skip_name(data, pos)
        rtype, _, _, rdlen = struct.unpack(">HHIH", data[pos:pos + 10])
        pos += 10
        answers.append((rtype, data[pos:pos + rdlen]))
        pos += rdlen
    return flags & 0xF, answers


def _txt_strings(rdata):
    out, pos = [], 0
    while pos < len(rdata):
        n = rdata[pos]
        out.append(rdata[pos + 1:pos + 1 + n])
        pos += 1 + n
    return tuple(out)


def _wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TimeoutError(f"timed out after {timeout}s waiting for {what}")


def _quote_txt(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---------------------------------------------------------------------------
# Knot DNS

def _require_netns():
    if os.environ.get("TARNHOOK_IN_NETNS") != "1":
        pytest.skip("needs tools/lib/netns_run.sh (a private network namespace)")


def _write_resolv_conf(nameserver):
    path = os.environ.get("TARNHOOK_RESOLV_CONF")
    if not path:
        pytest.skip("no private resolv.conf ($TARNHOOK_RESOLV_CONF)")
    pathlib.Path(path).write_text(
        f"nameserver {nameserver}\noptions timeout:1 attempts:1\n")


class _Knotd:
    def __init__(self, workdir, conf_text):
        self.workdir = workdir
        (workdir / "run").mkdir(parents=True, exist_ok=True)
        (workdir / "db").mkdir(exist_ok=True)
        self.conf = workdir / "knot.conf"
        self.conf.write_text(conf_text)
        self.log = open(workdir / "knotd.log", "wb")
        self.proc = subprocess.Popen(["knotd", "-c", str(self.conf)],
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def check_running(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"knotd exited; see {self.workdir / 'knotd.log'}")
        return True

    def control(self, *args):
        return subprocess.run(["knotc", "-c", str(self.conf), "-t", "5", *args],
                              capture_output=True, timeout=20, check=True)

    def stop(self):
        _stop(self.proc)
        self.log.close()


_SERVER_CONF = """\
server:
    rundir: "{dir}/run"
    listen: {address}@53
    udp-workers: 2
    tcp-workers: 2
    background-workers: 1
database:
    storage: "{dir}/db"
    journal-db-max-size: 20M
    timer-db-max-size: 10M
    kasp-db-max-size: 10M
    catalog-db-max-size: 10M
log:
  - target: stderr
    any: info
"""

_PRIMARY_CONF = _SERVER_CONF + """\
key:
  - id: tarnhook-update
    algorithm: hmac-sha256
    secret: {secret}
remote:
  - id: secondary
    address: {secondary}@53
    via: {primary}
acl:
  - id: update
    address: 127.0.0.0/8
    key: tarnhook-update
    action: update
  - id: transfer
    address: 127.0.0.0/8
    action: transfer
zone:
  - domain: {zone}
    file: "{dir}/zone.db"
    notify: secondary
    acl: [update, transfer]
    zonefile-sync: -1
    zonefile-load: whole
    journal-content: changes
"""

_PRIMARY_ZONE = """\
  - domain: {zone}
    file: "{dir}/{file}"
    notify: secondary
    acl: [update, transfer]
    zonefile-sync: -1
    zonefile-load: whole
    journal-content: changes
"""

_SECONDARY_CONF = _SERVER_CONF + """\
remote:
  - id: primary
    address: {primary}@53
    via: {secondary}
acl:
  - id: notify
    address: 127.0.0.0/8
    action: notify
zone:
  - domain: {zone}
    storage: "{dir}/zones"
    master: primary
    acl: notify
    zonefile-sync: -1
"""

_SECONDARY_ZONE = """\
  - domain: {zone}
    storage: "{dir}/zones"
    master: primary
    acl: notify
    zonefile-sync: -1
"""


class Child:
    """A zone delegated from the pair's zone: <label>.<zone>, with NS records
    ns1 and ns2 of the parent and `extra_ns` (label, address) ones, whose A
    records go into the parent. `algorithm` is Knot's name of the signing
    algorithm ("rsasha256", "ecdsap256sha256", "ed25519", ...) or None for
    an unsigned zone; Knot makes one key (a CSK) when it loads the zone."""

    def __init__(self, label, algorithm=None, extra_ns=(), extra_records=()):
        self.label, self.algorithm = label, algorithm
        self.extra_ns, self.extra_records = list(extra_ns), list(extra_records)


_POLICY = """\
  - id: {id}
    algorithm: {algorithm}
    single-type-signing: on
"""
# RSA keys of 1024 bits, made fast.
_RSA_SIZES = """\
    ksk-size: 1024
    zsk-size: 1024
"""

_SIGNED = """\
    dnssec-signing: on
    dnssec-policy: {policy}
"""


class KnotPair:
    def __init__(self, workdir, zone="example.test.", extra_ns=(), extra_records=(),
                 children=()):
        _require_netns()
        if not shutil.which("knotd"):
            pytest.skip("knotd is not installed")
        self.zone = zone if zone.endswith(".") else zone + "."
        self.primary, self.secondary = PRIMARY, SECONDARY
        self.ns1, self.ns2 = "ns1." + self.zone, "ns2." + self.zone
        self.workdir = workdir
        workdir.mkdir(parents=True)
        self.keyfile = workdir / "update.key"
        secret = base64.b64encode(secrets.token_bytes(32)).decode()
        self.keyfile.write_text(f"hmac-sha256:tarnhook-update:{secret}\n")
        self.keyfile.chmod(0o600)
        lines = [
            "$TTL 1",
            f"@ SOA ns1.{self.zone} hostmaster.{self.zone} 1 3600 60 86400 1",
            "@ NS ns1", "@ NS ns2",
            f"ns1 A {PRIMARY}", f"ns2 A {SECONDARY}",
            "www A 127.0.0.10",
        ]
        for label, address in extra_ns:
            lines += [f"@ NS {label}", f"{label} A {address}"]
        lines += list(extra_records)
        pdir, sdir = workdir / "primary", workdir / "secondary"
        pdir.mkdir(parents=True)
        (sdir / "zones").mkdir(parents=True)
        self.children = {c.label: c for c in children}
        self.zones = [self.zone] + [f"{c.label}.{self.zone}" for c in children]
        primary_conf = _PRIMARY_CONF
        secondary_conf = _SECONDARY_CONF
        policies = ""
        for child in children:
            name = f"{child.label}.{self.zone}"
            child_lines = [
                "$TTL 1",
                f"@ SOA ns1.{self.zone} hostmaster.{self.zone} 1 3600 60 86400 1",
                f"@ NS ns1.{self.zone}", f"@ NS ns2.{self.zone}",
            ]
            lines += [f"{child.label} NS ns1", f"{child.label} NS ns2"]
            for label, address in child.extra_ns:
                child_lines.append(f"@ NS {label}.{self.zone}")
                lines += [f"{child.label} NS {label}", f"{label} A {address}"]
            child_lines += child.extra_records
            (pdir / f"{name}db").write_text("\n".join(child_lines) + "\n")
            item = _PRIMARY_ZONE.format(zone=name, dir=pdir, file=f"{name}db")
            if child.algorithm:
                policies += _POLICY.format(id=child.label, algorithm=child.algorithm)
                if child.algorithm.startswith("rsa"):
                    policies += _RSA_SIZES
                item += _SIGNED.format(policy=child.label)
            primary_conf += item
            secondary_conf += _SECONDARY_ZONE.format(zone=name, dir=sdir)
        if policies:
            primary_conf = primary_conf.replace("\nzone:\n", "\npolicy:\n" + policies + "zone:\n")
        (pdir / "zone.db").write_text("\n".join(lines) + "\n")
        fill = dict(primary=PRIMARY, secondary=SECONDARY, zone=self.zone, secret=secret)
        self._servers = []
        try:
            self._primary = _Knotd(pdir, primary_conf.format(dir=pdir, address=PRIMARY, **fill))
            self._servers.append(self._primary)
            self._secondary = _Knotd(sdir, secondary_conf.format(dir=sdir, address=SECONDARY,
                                                                 **fill))
            self._servers.append(self._secondary)
            for knotd, server in ((self._primary, PRIMARY), (self._secondary, SECONDARY)):
                for name in self.zones:
                    _wait_until(lambda k=knotd, s=server, n=name: k.check_running()
                                and self._serves_soa(s, n), 15, f"knotd on {server} for {name}")
        except BaseException:
            self.stop()
            raise
        _write_resolv_conf(PRIMARY)

    def key_files(self):
        """The PEM files of the keys Knot made for the signed children."""
        return sorted((self._primary.workdir / "db").rglob("*.pem"))

    def _serves_soa(self, server, zone=None):
        reply = dns_query(server, zone or self.zone, qtype=6, timeout=0.3)
        return reply is not None and reply[0] == 0 and any(t == 6 for t, _ in reply[1])

    def _update(self, command, zone=None):
        script = f"server {PRIMARY} 53\nzone {zone or self.zone}\n{command}\nsend\nquit\n"
        subprocess.run(["knsupdate", "-t", "5", "-k", str(self.keyfile)], input=script.encode(),
                       capture_output=True, timeout=20, check=True)

    def add_ds(self, label, ds_text, ttl=1):
        """Publishes a DS record for child `label` in the parent zone."""
        self._update(f"update add {label}.{self.zone} {ttl} DS {ds_text}")

    def add_txt(self, name, value, ttl=1):
        self._update(f"update add {name} {ttl} TXT {_quote_txt(value)}")

    def remove_txt(self, name, value=None):
        data = "" if value is None else " " + _quote_txt(value)
        self._update(f"update delete {name} TXT{data}")

    def txt_values(self, server, name):
        reply = dns_query(server, name)
        if reply is None:
            return []
        return [_txt_strings(rdata) for rtype, rdata in reply[1] if rtype == 16]

    def wait_served(self, server, name, value, timeout=10):
        want = (value.encode(),)
        _wait_until(lambda: want in self.txt_values(server, name), timeout,
                    f"{server} to serve {value!r} at {name}")

    def wait_secondary(self, name, value, timeout=10):
        self.wait_served(SECONDARY, name, value, timeout)

    def freeze_secondary(self):
        self._secondary.control("zone-freeze", self.zone)

    def thaw_secondary(self):
        self._secondary.control("zone-thaw", self.zone)
        self._secondary.control("zone-refresh", self.zone)

    def stop(self):
        for server in reversed(self._servers):
            server.stop()
        self._servers = []


@pytest.fixture
def make_knot(tmp_path):
    pairs = []

    def _make(**kwargs):
        assert not pairs, "one Knot pair at a time"
        pairs.append(KnotPair(tmp_path / f"knot{len(pairs)}", **kwargs))
        return pairs[-1]

    yield _make
    for pair in pairs:
        pair.stop()


@pytest.fixture
def knot(make_knot):
    return make_knot()


# ---------------------------------------------------------------------------
# Addresses of the namespace

def loopback_address(address):
    _require_netns()
    if ":" not in address:
        return
    shown = subprocess.run(["ip", "-6", "addr", "show", "dev", "lo"], capture_output=True,
                           timeout=20, check=True).stdout.decode()
    if f" {address}/" not in shown:
        subprocess.run(["ip", "-6", "addr", "add", f"{address}/128", "dev", "lo", "nodad"],
                       capture_output=True, timeout=20, check=True)


_GAI_FIRST = {
    # glibc's own table when no line is given, written out: IPv6 before IPv4.
    # "reload yes": a process that has read the file (the test's own) reads
    # it again when it changes.
    "ipv6": "reload yes\nprecedence ::1/128 50\nprecedence ::/0 40\n"
            "precedence ::ffff:0:0/96 10\n",
    "ipv4": "reload yes\nprecedence ::ffff:0:0/96 100\nprecedence ::/0 40\n",
}


@pytest.fixture
def address_order():
    _require_netns()
    path = os.environ.get("TARNHOOK_GAI_CONF")
    if not path:
        pytest.skip("no private gai.conf ($TARNHOOK_GAI_CONF)")

    def _order(first, check=None):
        pathlib.Path(path).write_text(_GAI_FIRST[first])
        if check is None:
            return None
        infos = socket.getaddrinfo(check, 53, type=socket.SOCK_DGRAM)
        return [info[4][0] for info in infos]

    yield _order
    pathlib.Path(path).write_text("reload yes\n")


# ---------------------------------------------------------------------------
# The fault server

class FaultServer:
    def __init__(self, workdir, address="127.0.0.4", port=53, mode="answer", value="v",
                 config=None, extra_args=(), black_hole=False):
        _require_netns()
        loopback_address(address)
        if black_hole:
            extra_args = (*extra_args, "--black-hole")
        self.address, self.port = address, port
        stem = f"fault-{address.replace(':', '_')}-{port}"
        self.log_path = workdir / f"{stem}.log"
        # "--value=V": a challenge value may begin with "-" (base64url), which
        # as a word of its own would read as an option.
        args = [sys.executable, str(FAULT_SERVER), "--address", address, "--port", str(port),
                "--log", str(self.log_path), "--mode", mode, f"--value={value}", *extra_args]
        if config is not None:
            config_path = workdir / f"{stem}.json"
            config_path.write_text(json.dumps(config))
            args += ["--config", str(config_path)]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=open(workdir / f"{stem}.err", "wb"))
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            self.stop()
            raise RuntimeError(f"fault server did not start: {line!r}")

    @property
    def nameserver(self):
        if self.port == 53:
            return self.address
        host = f"[{self.address}]" if ":" in self.address else self.address
        return f"{host}:{self.port}"

    def queries(self):
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines() if line]

    def stop(self):
        _stop(self.proc)
        self.proc.stdout.close()


@pytest.fixture
def fault_server(tmp_path):
    servers = []

    def _start(**kwargs):
        servers.append(FaultServer(tmp_path, **kwargs))
        return servers[-1]

    yield _start
    for server in servers:
        server.stop()


# ---------------------------------------------------------------------------
# The probe driver

@pytest.fixture(scope="session")
def probe_tool(request):
    path = request.config.getoption("--probe-tool")
    if not path:
        build = os.environ.get("TARNHOOK_BUILD_DIR", "")
        path = os.path.join(build, "dns_probe_tool") if build else ""
    if not path or not os.path.exists(path):
        pytest.skip("dns_probe_tool not built (set TARNHOOK_BUILD_DIR or --probe-tool)")
    return path


@pytest.fixture
def probe_run(probe_tool):
    def _run(*args, timeout=60):
        return subprocess.run([probe_tool, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
    return _run
