#!/usr/bin/python3
"""holma_sim: a local stand-in for HOLMA's transaction API, for tests, demos
and trying tarnhook without the organisation's system.

It speaks HTTPS (TLS 1.2 or later, HTTP/1.1 with keep-alive) and serves
    POST /api/<version>/wapi/transaction/execute
with a JSON array of statements {"name": ..., "old": {...}, "new": {...}} and
the functions dns.fqdn.list, dns.record.list, dns.fqdn.create,
dns.record.create and dns.record.delete. A transaction is atomic: either all
of its statements take effect or, on the first failing one, none (400 with a
message naming the statement). The store is an SQLite file in --state-dir.

Rules of the simulated system (a real HOLMA is at least as strict):
  * FQDN values must be DNS names: labels of 1-63 bytes of letters, digits,
    "-" and "_" ("*" alone as the first label), 253 bytes at most, one
    optional trailing dot; non-ASCII labels must be valid IDNA. FQDN types
    are "domain", "meta", "alias" and "host". Values are compared exactly
    (no case folding, a trailing dot is significant).
  * A record can only be created at an FQDN that exists (in the store, or
    created by an earlier statement of the same transaction), and only
    records of type TXT are simulated. Records are unique per
    (fqdn, type, data); deleting one that does not exist is an error.
  * The bearer token must equal one of the --token values (constant-time
    comparison); the token is never written to the log or the request log.

Without --cert, a throwaway CA (ca.pem, ca.key) and a server certificate for
the --hostname names are generated in --state-dir with the openssl command;
point a client at ca.pem (e.g. SSL_CERT_FILE=DIR/ca.pem for tarnhook on Linux).

--control enables unauthenticated test-control endpoints under /_control/
(script answers, reset, seed, read the store and the recorded requests,
headers included): use it for tests only.
"""

import argparse
import base64
import hmac
import http.server
import json
import os
import re
import shlex
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

API_PATH = re.compile(r"^/api/([^/?#]+)/wapi/transaction/execute$")
MAX_BODY = 1 << 20
MAX_SCRIPTED_BODY = 64 << 20  # a "body_parts" answer, made by the simulator itself
FQDN_TYPES = ("domain", "meta", "alias", "host")
RECORD_TYPES = ("TXT",)
LABEL_CHARS = re.compile(r"^[A-Za-z0-9_-]{1,63}$")
ON_CHANGE_TIMEOUT = 60


class ApiError(Exception):
    """A failure answered with `status` and the message as the body."""

    def __init__(self, message, status=400):
        super().__init__(message)
        self.status = status


# ---------------------------------------------------------------------------
# Certificates


def run_openssl(args):
    proc = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit("holma_sim: openssl %s failed:\n%s" % (args[0], proc.stderr))


def san_entry(name):
    try:
        socket.inet_pton(socket.AF_INET6 if ":" in name else socket.AF_INET, name)
        return "IP:" + name
    except OSError:
        return "DNS:" + name


def ensure_certificates(state_dir, hostnames):
    """Generates the CA once and the server certificate whenever the names
    change. Returns (cert, key, ca)."""
    ca, ca_key = os.path.join(state_dir, "ca.pem"), os.path.join(state_dir, "ca.key")
    cert, key = os.path.join(state_dir, "server.pem"), os.path.join(state_dir, "server.key")
    names_file = os.path.join(state_dir, "server.names")
    # The CA signs with RSA: Wine's certificate-chain check rejects a valid
    # ECDSA signature whose r or s is shorter than the curve's 32 bytes (about
    # one signature in 128), which made a Windows test run fail at random.
    if not (os.path.exists(ca) and os.path.exists(ca_key)):
        run_openssl(["req", "-x509", "-newkey", "rsa:2048",
                     "-nodes", "-keyout", ca_key, "-out", ca, "-days", "30",
                     "-subj", "/CN=holma_sim throwaway CA",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        for stale in (cert, key, names_file):
            if os.path.exists(stale):
                os.unlink(stale)
    wanted = "\n".join(hostnames)
    have = open(names_file).read() if os.path.exists(names_file) else None
    if have != wanted or not (os.path.exists(cert) and os.path.exists(key)):
        csr = os.path.join(state_dir, "server.csr")
        ext = os.path.join(state_dir, "server.ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + ",".join(san_entry(n) for n in hostnames) + "\n")
        run_openssl(["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + hostnames[0]])
        run_openssl(["x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                     "-set_serial", str(int(time.time() * 1000)), "-days", "30",
                     "-extfile", ext, "-out", cert])
        os.unlink(csr)
        os.unlink(ext)
        with open(names_file, "w") as f:
            f.write(wanted)
    return cert, key, ca


# ---------------------------------------------------------------------------
# The store


SCHEMA = """
CREATE TABLE IF NOT EXISTS fqdn (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  value TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS record (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fqdn TEXT NOT NULL,
  type TEXT NOT NULL,
  data TEXT NOT NULL,
  ttl INTEGER,
  UNIQUE (fqdn, type, data)
);
"""
TTL_ZONE_DEFAULT = 600


def parent_of(value):
    bare = value[:-1] if value.endswith(".") else value
    return bare.split(".", 1)[1] if "." in bare else ""


def idna_of(value):
    try:
        return value.encode("idna").decode("ascii")
    except UnicodeError:
        return value


def check_fqdn(value):
    """Raises ApiError unless `value` is a DNS name this system accepts."""
    if not isinstance(value, str) or value == "":
        raise ApiError("invalid FQDN »%s«: must be a non-empty text" % (value,))
    bare = value[:-1] if value.endswith(".") else value
    labels = bare.split(".")
    for i, label in enumerate(labels):
        if label == "*" and i == 0:
            continue
        try:
            ascii_label = label if label.isascii() else label.encode("idna").decode("ascii")
        except UnicodeError:
            ascii_label = None
        if ascii_label is None or not LABEL_CHARS.match(ascii_label):
            raise ApiError("invalid FQDN »%s«: bad label »%s«" % (value, label))
    if len(idna_of(bare)) > 253:
        raise ApiError("invalid FQDN »%s«: longer than 253 bytes" % (value,))


class Store:
    """The SQLite store. Every method takes the lock; `execute` runs one
    transaction atomically."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.db.executescript(SCHEMA)

    # -- result objects

    def fqdn_object(self, row):
        fid, value, ftype, description = row
        bare = value[:-1] if value.endswith(".") else value
        subs = self.db.execute("SELECT COUNT(*) FROM fqdn WHERE value LIKE ? ESCAPE '\\'",
                               ("%." + like_escape(bare),)).fetchone()[0]
        has_rr = self.db.execute("SELECT COUNT(*) FROM record WHERE fqdn = ?",
                                 (value,)).fetchone()[0] > 0
        return {
            "description": description, "gpk": "fqdn-%d" % fid, "has_rr": has_rr,
            "is_dhcp": False, "is_empty_nonterminal": False, "is_host": ftype == "host",
            "is_nonterminal": ftype != "host", "is_own": True,
            "is_wildcard": bare.startswith("*."), "label": bare.split(".", 1)[0],
            "parent_value": parent_of(value), "rad_type": 0,
            "rr_chain_target_bcd_list": [], "rr_chain_target_is_own": False,
            "sub_fqdn_count": subs, "type": ftype, "value": value,
            "value_idna": idna_of(value), "zone": self.zone_of(value),
        }

    def zone_of(self, value):
        """The nearest FQDN of type "domain" at or above `value`."""
        name = value
        while name:
            row = self.db.execute("SELECT type FROM fqdn WHERE value = ?", (name,)).fetchone()
            if row and row[0] == "domain":
                return name
            name = parent_of(name)
        return parent_of(value)

    def record_object(self, row):
        rid, fqdn, rtype, data, ttl = row
        frow = self.db.execute("SELECT type, description FROM fqdn WHERE value = ?",
                               (fqdn,)).fetchone() or ("", "")
        return {
            "data": data, "fqdn": fqdn, "fqdn_description": frow[1], "fqdn_type": frow[0],
            "gpk": "record-%d" % rid, "host_is_nws": False, "is_own": True,
            "target_bcd_list": [], "target_data_unref": data, "target_fqdn": None,
            "target_fqdn_type": None, "target_ipaddr": None,
            "target_is_reverse_unique": False, "target_is_singleton": False,
            "ttl": ttl, "ttl_reset_date": None, "ttl_reset_days": None,
            "ttl_zone_default": TTL_ZONE_DEFAULT, "type": rtype, "zone": self.zone_of(fqdn),
        }

    # -- the five functions; each returns (result, change or None)

    def fqdn_list(self, old):
        params(old, optional={"value": str})
        if "value" in old:
            rows = self.db.execute("SELECT id, value, type, description FROM fqdn "
                                   "WHERE value = ? ORDER BY id", (old["value"],)).fetchall()
        else:
            rows = self.db.execute("SELECT id, value, type, description FROM fqdn "
                                   "ORDER BY id").fetchall()
        return [self.fqdn_object(r) for r in rows], None

    def record_list(self, old):
        params(old, optional={"fqdn_list": list, "type": str, "data": str})
        where, args = [], []
        if "fqdn_list" in old:
            names = old["fqdn_list"]
            if not all(isinstance(n, str) for n in names):
                raise ApiError("parameter »fqdn_list« must be a list of texts")
            where.append("fqdn IN (%s)" % ",".join("?" * len(names)) if names else "0")
            args += names
        for key in ("type", "data"):
            if key in old:
                where.append("%s = ?" % key)
                args.append(old[key])
        sql = "SELECT id, fqdn, type, data, ttl FROM record"
        if where:
            sql += " WHERE " + " AND ".join(where)
        rows = self.db.execute(sql + " ORDER BY id", args).fetchall()
        return [self.record_object(r) for r in rows], None

    def fqdn_create(self, new):
        params(new, required={"value": str, "type": str}, optional={"description": str})
        value, ftype = new["value"], new["type"]
        check_fqdn(value)
        if ftype not in FQDN_TYPES:
            raise ApiError("unknown FQDN type »%s« (known: %s)" % (ftype, ", ".join(FQDN_TYPES)))
        if self.db.execute("SELECT 1 FROM fqdn WHERE value = ?", (value,)).fetchone():
            raise ApiError("FQDN »%s« already exists" % value)
        cur = self.db.execute("INSERT INTO fqdn (value, type, description) VALUES (?, ?, ?)",
                              (value, ftype, new.get("description", "")))
        row = self.db.execute("SELECT id, value, type, description FROM fqdn WHERE id = ?",
                              (cur.lastrowid,)).fetchone()
        return self.fqdn_object(row), None

    def record_create(self, new):
        params(new, required={"fqdn": str, "type": str, "data": str}, optional={"ttl": int})
        fqdn, rtype, data = new["fqdn"], new["type"], new["data"]
        if rtype not in RECORD_TYPES:
            raise ApiError("record type »%s« is not supported" % rtype)
        if data == "":
            raise ApiError("record data must not be empty")
        if not self.db.execute("SELECT 1 FROM fqdn WHERE value = ?", (fqdn,)).fetchone():
            raise ApiError("FQDN »%s« does not exist" % fqdn)
        if self.db.execute("SELECT 1 FROM record WHERE fqdn = ? AND type = ? AND data = ?",
                           (fqdn, rtype, data)).fetchone():
            raise ApiError("record »%s« %s »%s« already exists" % (fqdn, rtype, data))
        cur = self.db.execute("INSERT INTO record (fqdn, type, data, ttl) VALUES (?, ?, ?, ?)",
                              (fqdn, rtype, data, new.get("ttl")))
        row = self.db.execute("SELECT id, fqdn, type, data, ttl FROM record WHERE id = ?",
                              (cur.lastrowid,)).fetchone()
        return self.record_object(row), ("create", fqdn, data)

    def record_delete(self, old):
        params(old, required={"fqdn": str, "type": str, "data": str})
        fqdn, rtype, data = old["fqdn"], old["type"], old["data"]
        row = self.db.execute("SELECT id, fqdn, type, data, ttl FROM record "
                              "WHERE fqdn = ? AND type = ? AND data = ?",
                              (fqdn, rtype, data)).fetchone()
        if not row:
            raise ApiError("record »%s« %s »%s« does not exist" % (fqdn, rtype, data))
        result = self.record_object(row)
        self.db.execute("DELETE FROM record WHERE id = ?", (row[0],))
        return result, ("delete", fqdn, data)

    FUNCTIONS = {
        "dns.fqdn.list": ("old", fqdn_list),
        "dns.record.list": ("old", record_list),
        "dns.fqdn.create": ("new", fqdn_create),
        "dns.record.create": ("new", record_create),
        "dns.record.delete": ("old", record_delete),
    }

    def execute(self, statements, on_change):
        """Runs all statements or none. Returns the result list; raises
        ApiError naming the failing statement."""
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            results, changes = [], []
            try:
                for i, st in enumerate(statements):
                    try:
                        result, change = self.statement(st)
                    except ApiError as e:
                        raise ApiError("statement %d (%s): %s" % (i, st.get("name"), e),
                                       e.status) from None
                    results.append(result)
                    if change:
                        changes.append(change)
                self.db.execute("COMMIT")
            except BaseException:
                self.db.execute("ROLLBACK")
                raise
            for change in changes:
                on_change(*change)
            return results

    def statement(self, st):
        name = st["name"]
        if name not in self.FUNCTIONS:
            raise ApiError("unknown function »%s«" % name)
        which, func = self.FUNCTIONS[name]
        other = "new" if which == "old" else "old"
        if st.get(other):
            raise ApiError("function »%s« takes no »%s« parameters" % (name, other))
        return func(self, st.get(which) or {})

    # -- control

    def snapshot(self):
        with self.lock:
            fqdns = [self.fqdn_object(r) for r in self.db.execute(
                "SELECT id, value, type, description FROM fqdn ORDER BY id").fetchall()]
            records = [self.record_object(r) for r in self.db.execute(
                "SELECT id, fqdn, type, data, ttl FROM record ORDER BY id").fetchall()]
            return {"fqdns": fqdns, "records": records}

    def reset(self):
        with self.lock:
            self.db.execute("DELETE FROM record")
            self.db.execute("DELETE FROM fqdn")

    def seed(self, data):
        """Inserts objects directly, without the API's checks."""
        if not isinstance(data, dict):
            raise ApiError("seed: expected an object")
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            try:
                for f in data.get("fqdns", []):
                    self.db.execute("INSERT INTO fqdn (value, type, description) VALUES (?, ?, ?)",
                                    (f["value"], f.get("type", "domain"),
                                     f.get("description", "")))
                for r in data.get("records", []):
                    self.db.execute("INSERT INTO record (fqdn, type, data, ttl) "
                                    "VALUES (?, ?, ?, ?)",
                                    (r["fqdn"], r.get("type", "TXT"), r["data"], r.get("ttl")))
                self.db.execute("COMMIT")
            except (KeyError, TypeError, sqlite3.Error) as e:
                self.db.execute("ROLLBACK")
                raise ApiError("seed: %s: %s" % (type(e).__name__, e))


def like_escape(text):
    return text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")


TYPE_NAMES = {str: "a text", list: "a list", int: "an integer", dict: "an object"}


def params(given, required=None, optional=None):
    """Checks a statement's parameter map against the function's keys."""
    required, optional = required or {}, optional or {}
    for key in given:
        if key not in required and key not in optional:
            raise ApiError("unknown parameter »%s«" % key)
    for key in required:
        if key not in given:
            raise ApiError("missing parameter »%s«" % key)
    for key, want in {**required, **optional}.items():
        if key in given:
            value = given[key]
            if not isinstance(value, want) or isinstance(value, bool):
                raise ApiError("parameter »%s« must be %s" % (key, TYPE_NAMES[want]))


def parse_transaction(body):
    """The statements of a request body, or ApiError."""
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise ApiError("request body is not valid UTF-8") from None
    try:
        doc = json.loads(text, parse_constant=reject_constant)
    except ValueError as e:
        raise ApiError("malformed JSON: %s" % e) from None
    if not isinstance(doc, list):
        raise ApiError("a transaction must be a JSON array of statements")
    for i, st in enumerate(doc):
        if not isinstance(st, dict):
            raise ApiError("statement %d: must be an object" % i)
        extra = set(st) - {"name", "old", "new"}
        if extra:
            raise ApiError("statement %d: unknown member »%s«" % (i, sorted(extra)[0]))
        if not isinstance(st.get("name"), str):
            raise ApiError("statement %d: »name« must be a text" % i)
        for key in ("old", "new"):
            if key in st and not isinstance(st[key], (dict, type(None))):
                raise ApiError("statement %d: »%s« must be an object" % (i, key))
    return doc


def reject_constant(name):
    raise ValueError("%s is not JSON" % name)


# ---------------------------------------------------------------------------
# HTTP


def check_body_parts(parts):
    """A scripted "body_parts" answer: [[TEXT, COUNT], ...], the body being
    each TEXT repeated COUNT times, in order (large answers without sending
    them through the control endpoint)."""
    if not isinstance(parts, list) or not all(
            isinstance(p, list) and len(p) == 2 and isinstance(p[0], str)
            and isinstance(p[1], int) and not isinstance(p[1], bool) and p[1] >= 0
            for p in parts):
        raise ApiError("script: body_parts must be an array of [text, count] pairs")
    if sum(len(p[0].encode("utf-8")) * p[1] for p in parts) > MAX_SCRIPTED_BODY:
        raise ApiError("script: body_parts makes a body larger than %d bytes"
                       % MAX_SCRIPTED_BODY)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "holma_sim/1"
    timeout = 60  # idle keep-alive connections end after this

    def do_POST(self):
        self.dispatch()

    def do_GET(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def dispatch(self):
        sim = self.server.sim
        try:
            body = self.read_body()
        except ApiError as e:
            self.close_connection = True
            return self.answer(e.status, str(e))
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/_control/") and sim.control:
            return self.control(path, body)
        sim.record_request(self.command, self.path, self.headers.items(), body)
        action = sim.next_action()
        if action is not None and self.scripted(action):
            return
        self.api(path, body)

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise ApiError("bad chunked encoding") from None
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY:
                    raise ApiError("request body too large", 413)
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise ApiError("bad Content-Length") from None
        if n < 0 or n > MAX_BODY:
            raise ApiError("request body too large", 413)
        return self.rfile.read(n)

    def scripted(self, action):
        """Carries out a scripted answer. False: run the request normally."""
        delay = action.get("delay")
        if delay:
            time.sleep(float(delay))
        if action.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if action.get("execute"):
            return False
        redirect = action.get("redirect")
        if "status" not in action and not redirect and not action.get("truncate"):
            return False
        status = int(action.get("status", 307 if redirect else 200))
        if "body_parts" in action:
            body = b"".join(text.encode("utf-8") * count for text, count in action["body_parts"])
        elif "body_b64" in action:
            body = base64.b64decode(action["body_b64"])
        else:
            body = action.get("body", "").encode("utf-8")
        headers = dict(action.get("headers", {}))
        if redirect:
            headers["Location"] = redirect
        self.send_response(status, action.get("reason"))
        headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        if action.get("truncate"):
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return True
        self.end_headers()
        self.wfile.write(body)
        return True

    def api(self, path, body):
        m = API_PATH.match(path)
        if not m:
            return self.answer(404, "not found: %s" % path)
        if self.command != "POST":
            return self.answer(405, "method not allowed", {"Allow": "POST"})
        if not self.server.sim.authorized(self.headers.get_all("Authorization") or []):
            return self.answer(401, "invalid or missing bearer token")
        ctype = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if ctype != "application/json":
            return self.answer(415, "Content-Type must be application/json")
        try:
            statements = parse_transaction(body)
            results = self.server.sim.store.execute(statements, self.server.sim.on_change)
        except ApiError as e:
            return self.answer(e.status, str(e))
        self.answer(200, json.dumps(results, ensure_ascii=False), ctype="application/json")

    def control(self, path, body):
        sim = self.server.sim
        try:
            if path == "/_control/records" and self.command == "GET":
                return self.answer_json(sim.store.snapshot())
            if path == "/_control/requests" and self.command == "GET":
                return self.answer_json(sim.recorded())
            if self.command != "POST":
                return self.answer(405, "method not allowed")
            doc = json.loads(body.decode("utf-8") or "null")
            if path == "/_control/script":
                if not isinstance(doc, list) or not all(isinstance(a, dict) for a in doc):
                    raise ApiError("script: expected an array of objects")
                for action in doc:
                    check_body_parts(action.get("body_parts", []))
                sim.add_script(doc)
            elif path == "/_control/reset":
                sim.reset()
            elif path == "/_control/seed":
                sim.store.seed(doc)
            else:
                return self.answer(404, "not found: %s" % path)
            return self.answer_json({"ok": True})
        except (ValueError, ApiError) as e:
            return self.answer(400, str(e))

    def answer_json(self, doc):
        self.answer(200, json.dumps(doc, ensure_ascii=False), ctype="application/json")

    def answer(self, status, text, headers=None, ctype="text/plain; charset=utf-8"):
        body = text.encode("utf-8", "surrogateescape")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        if not self.server.sim.quiet:
            sys.stderr.write("holma_sim: %s %s\n" % (self.address_string(), fmt % args))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, address, family, sim, context):
        self.address_family = family
        self.sim = sim
        self.context = context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a slow or
        # silent client cannot hold up accept().
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if not self.sim.quiet:
                sys.stderr.write("holma_sim: TLS handshake with %s failed: %s\n"
                                 % (client_address[0], e))
            return
        try:
            Handler(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class Simulator:
    def __init__(self, args, store):
        self.store = store
        self.control = args.control
        self.quiet = args.quiet
        self.tokens = [t.encode("utf-8") for t in args.tokens]
        self.on_change_cmd = shlex.split(args.on_change) if args.on_change else None
        self.request_log = args.request_log
        self.lock = threading.Lock()
        self.script = []
        self.requests = []

    def authorized(self, values):
        if len(values) != 1 or not values[0].startswith("Bearer "):
            return False
        given = values[0][len("Bearer "):].encode("utf-8", "surrogateescape")
        ok = False
        for token in self.tokens:  # every token is compared: no early exit
            ok |= hmac.compare_digest(given, token)
        return ok

    def record_request(self, method, path, headers, body):
        entry = {"method": method, "path": path, "headers": [list(h) for h in headers],
                 "body": body.decode("utf-8", "surrogateescape"),
                 "body_b64": base64.b64encode(body).decode("ascii")}
        with self.lock:
            self.requests.append(entry)
            if self.request_log:
                logged = dict(entry, headers=[
                    [n, "(redacted)" if n.lower() == "authorization" else v]
                    for n, v in entry["headers"]])
                with open(self.request_log, "a", encoding="utf-8",
                          errors="surrogateescape") as f:
                    f.write(json.dumps(logged) + "\n")

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def add_script(self, actions):
        with self.lock:
            self.script.extend(actions)

    def next_action(self):
        with self.lock:
            return self.script.pop(0) if self.script else None

    def reset(self):
        self.store.reset()
        with self.lock:
            self.script.clear()
            self.requests.clear()

    def on_change(self, what, fqdn, data):
        if not self.on_change_cmd:
            return
        try:
            proc = subprocess.run([*self.on_change_cmd, what, fqdn, data],
                                  stdin=subprocess.DEVNULL, timeout=ON_CHANGE_TIMEOUT)
            if proc.returncode != 0:
                sys.stderr.write("holma_sim: --on-change command exited with status %d\n"
                                 % proc.returncode)
        except (OSError, subprocess.TimeoutExpired) as e:
            sys.stderr.write("holma_sim: --on-change command failed: %s\n" % e)


# ---------------------------------------------------------------------------
# Start-up


def parse_listen(text):
    m = re.match(r"^\[([^\]]+)\]:(\d+)$", text) or re.match(r"^([^:]+):(\d+)$", text)
    if not m:
        raise argparse.ArgumentTypeError("expected HOST:PORT or [V6ADDR]:PORT, got %r" % text)
    return m.group(1), int(m.group(2))


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="holma_sim.py", description=__doc__.split("\n\n")[0],
        epilog="Example: tools/holma_sim.py --state-dir /tmp/holma --token secret "
               "--listen 127.0.0.1:8443",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listen", type=parse_listen, default=("127.0.0.1", 0), metavar="HOST:PORT",
                   help="address to listen on; port 0 picks a free port (default 127.0.0.1:0)")
    p.add_argument("--state-dir", required=True, metavar="DIR",
                   help="holds the certificates and the store holma.sqlite (created if absent)")
    p.add_argument("--hostname", action="append", metavar="NAME",
                   help="DNS name or IP address of the generated server certificate; "
                        "repeatable (default: localhost, 127.0.0.1, ::1)")
    p.add_argument("--cert", metavar="FILE", help="server certificate (PEM) to use instead")
    p.add_argument("--key", metavar="FILE", help="private key of --cert")
    p.add_argument("--token", action="append", default=[], metavar="TOKEN",
                   help="an accepted bearer token; repeatable")
    p.add_argument("--token-file", metavar="FILE",
                   help="accepted bearer tokens, one per line")
    p.add_argument("--ready-file", metavar="FILE",
                   help='written once listening: {"port": N, "ca": PATH, "url": URL}')
    p.add_argument("--on-change", metavar="CMD",
                   help="run after each TXT record created or deleted, with the arguments "
                        "create|delete OWNER DATA (CMD is split like a shell word list, "
                        "never run by a shell)")
    p.add_argument("--control", action="store_true",
                   help="enable the unauthenticated /_control/ endpoints (tests only)")
    p.add_argument("--request-log", metavar="FILE",
                   help="append one JSON line per API request (Authorization redacted)")
    p.add_argument("--quiet", action="store_true", help="do not log requests to stderr")
    args = p.parse_args(argv)
    if bool(args.cert) != bool(args.key):
        p.error("--cert and --key go together")
    args.tokens = list(args.token)
    if args.token_file:
        with open(args.token_file, encoding="utf-8") as f:
            args.tokens += [line.strip() for line in f if line.strip()]
    if not args.tokens:
        p.error("give at least one --token or --token-file")
    return args


def write_ready_file(path, info):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".ready")
    with os.fdopen(fd, "w") as f:
        json.dump(info, f)
    os.replace(tmp, path)


def main(argv=None):
    args = parse_args(argv)
    os.makedirs(args.state_dir, exist_ok=True)
    if args.cert:
        cert, key, ca = args.cert, args.key, None
    else:
        names = args.hostname or ["localhost", "127.0.0.1", "::1"]
        cert, key, ca = ensure_certificates(args.state_dir, names)
        ca = os.path.abspath(ca)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.set_alpn_protocols(["http/1.1"])
    context.load_cert_chain(cert, key)

    store = Store(os.path.join(args.state_dir, "holma.sqlite"))
    sim = Simulator(args, store)
    host, port = args.listen
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server = Server((host, port), family, sim, context)
    port = server.server_address[1]
    url = "https://%s:%d" % ("[%s]" % host if ":" in host else host, port)
    if args.ready_file:
        write_ready_file(args.ready_file, {"port": port, "ca": ca, "url": url})
    print("holma_sim: listening on %s (API: %s/api/3.2/wapi/transaction/execute)" % (url, url))
    if ca:
        print("holma_sim: CA certificate %s (e.g. SSL_CERT_FILE=%s)" % (ca, ca))
    if args.control:
        print("holma_sim: test-control endpoints enabled under %s/_control/" % url)
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
