"""The simulator's HTTPS server: request bodies and transactions, the API
and control endpoints, scripted answers, the token check, the request log and
the change hook."""

import base64
import hmac
import http.server
import json
import re
import shlex
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

from holmasim.store import ApiError

API_PATH = re.compile(r"^/api/([^/?#]+)/wapi/transaction/execute$")
MAX_BODY = 1 << 20
MAX_SCRIPTED_BODY = 64 << 20  # a "body_parts" answer, made by the simulator itself
ON_CHANGE_TIMEOUT = 60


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
