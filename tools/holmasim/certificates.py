"""The simulator's TLS certificates: a throwaway CA and a server certificate
for the names it answers to, made with the openssl command."""

import os
import socket
import subprocess
import time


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
