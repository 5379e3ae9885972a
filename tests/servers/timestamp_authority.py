#!/usr/bin/python3
"""An RFC 3161 time-stamp authority for the tests: `openssl ts -reply` behind
an HTTP handler on loopback. Standard library and the openssl command only.

    timestamp_authority.py --state-dir DIR --ready-file FILE [--address 127.0.0.1]
                           [--max-seconds 600]

At start it makes a throwaway root CA and a time-stamping certificate under
it (extended key usage timeStamping, critical, as RFC 3161 requires) in DIR.
Once it listens it writes FILE, JSON {"url": "http://ADDRESS:PORT/",
"port": PORT, "ca": "DIR/root.pem"}. Each POST of an
application/timestamp-query is answered with the time-stamp reply that
openssl makes for it, and counted in DIR/requests (one line each). It stops
on SIGTERM or after --max-seconds.
"""

import argparse
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading

MAX_QUERY = 64 * 1024
OPENSSL_SECONDS = 30

CONFIG = """\
[ tsa ]
default_tsa = tsa_config

[ tsa_config ]
dir = {dir}
serial = $dir/serial
signer_cert = $dir/tsa.pem
certs = $dir/root.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
other_policies = 1.3.6.1.4.1.55555.2
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, timeout=OPENSSL_SECONDS,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_authority(directory):
    with open(os.path.join(directory, "tsa.ext"), "w") as f:
        f.write("basicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = critical, timeStamping\n"
                "subjectKeyIdentifier = hash\n"
                "authorityKeyIdentifier = keyid\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
            "-out", "root.pem", "-days", "2", "-subj", "/CN=tarnhook test TSA root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
            "-subj", "/CN=tarnhook test TSA", cwd=directory)
    openssl("x509", "-req", "-in", "tsa.csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-set_serial", "2", "-days", "1", "-extfile", "tsa.ext", "-out", "tsa.pem",
            cwd=directory)
    with open(os.path.join(directory, "serial"), "w") as f:
        f.write("01\n")
    config = os.path.join(directory, "ts.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(dir=directory))
    return config


class Handler(http.server.BaseHTTPRequestHandler):
    lock = threading.Lock()  # openssl ts -reply keeps its serial in a file

    def do_POST(self):
        length = self.headers.get("Content-Length", "")
        if (self.headers.get("Content-Type") != "application/timestamp-query"
                or not length.isdigit() or int(length) > MAX_QUERY):
            self.send_error(400, "expected an application/timestamp-query")
            return
        query = self.rfile.read(int(length))
        with self.lock, tempfile.TemporaryDirectory(dir=self.server.state_dir) as work:
            with open(os.path.join(work, "query.tsq"), "wb") as f:
                f.write(query)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", self.server.config,
                 "-queryfile", "query.tsq", "-out", "reply.tsr"],
                cwd=work, timeout=OPENSSL_SECONDS, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE)
            reply_path = os.path.join(work, "reply.tsr")
            if result.returncode != 0 or not os.path.exists(reply_path):
                sys.stderr.write(result.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply_path, "rb") as f:
                reply = f.read()
            with open(os.path.join(self.server.state_dir, "requests"), "a") as f:
                f.write("%d\n" % len(query))
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, fmt, *args):
        sys.stderr.write("timestamp_authority: " + (fmt % args) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--state-dir", required=True)
    p.add_argument("--ready-file", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--max-seconds", type=float, default=600)
    args = p.parse_args()

    state_dir = os.path.abspath(args.state_dir)
    os.makedirs(state_dir, exist_ok=True)
    config = make_authority(state_dir)
    server = http.server.ThreadingHTTPServer((args.address, 0), Handler)
    server.daemon_threads = True
    server.state_dir, server.config = state_dir, config
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    timer = threading.Timer(args.max_seconds, server.shutdown)
    timer.daemon = True
    timer.start()

    port = server.server_address[1]
    info = {"url": "http://%s:%d/" % (args.address, port), "port": port,
            "ca": os.path.join(state_dir, "root.pem")}
    tmp = args.ready_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump(info, f)
    os.replace(tmp, args.ready_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
