"""The simulator's command line and start-up: options, certificates, the
ready file and the server loop."""

import argparse
import json
import os
import re
import socket
import ssl
import sys
import tempfile

import holmasim
from holmasim.certificates import ensure_certificates
from holmasim.server import Server, Simulator
from holmasim.store import Store


def parse_listen(text):
    m = re.match(r"^\[([^\]]+)\]:(\d+)$", text) or re.match(r"^([^:]+):(\d+)$", text)
    if not m:
        raise argparse.ArgumentTypeError("expected HOST:PORT or [V6ADDR]:PORT, got %r" % text)
    return m.group(1), int(m.group(2))


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="holma_sim.py", description=holmasim.__doc__.split("\n\n")[0],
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
