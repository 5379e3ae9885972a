#!/usr/bin/python3
"""Publishes a TXT change of the HOLMA simulator into a DNS server with a
dynamic update (knsupdate), so that the nameservers serve what HOLMA holds.
Meant as the simulator's --on-change command:

    publish_to_knot.py --server 127.0.0.2 --zone example.test. --key FILE \\
                       [--port 53] [--ttl 1] create|delete OWNER DATA

--zone may be given more than once (a zone and zones delegated from it on
the same server): the update goes to the longest one that holds OWNER.

OWNER is the record's name (a trailing dot is added when missing); DATA is
the record data as HOLMA stores it: one or more double-quoted character
strings ("value" or "a" "b"), or a bare word. FILE is a knsupdate key file
(algorithm:name:secret). Standard library only; exits non-zero on bad input
or a failed update, with the reason on standard error.
"""

import argparse
import re
import subprocess
import sys

OWNER_RE = re.compile(r"^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*\.?$")


def parse_strings(data):
    """The character strings of DATA as bytes, or raises ValueError."""
    if not data.startswith('"'):
        if not data or any(c.isspace() or c in '"\\;()' for c in data):
            raise ValueError("bare data must be one plain word")
        return [data.encode()]
    out, pos = [], 0
    while pos < len(data):
        if data[pos] == " ":
            pos += 1
            continue
        if data[pos] != '"':
            raise ValueError("text outside quotes at offset %d" % pos)
        pos += 1
        current = bytearray()
        while True:
            if pos >= len(data):
                raise ValueError("unterminated quoted string")
            c = data[pos]
            if c == '"':
                pos += 1
                break
            if c == "\\":
                if re.match(r"\\[0-9]{3}", data[pos:pos + 4]):
                    value = int(data[pos + 1:pos + 4])
                    if value > 255:
                        raise ValueError("escape out of range")
                    current.append(value)
                    pos += 4
                    continue
                if pos + 1 >= len(data):
                    raise ValueError("dangling backslash")
                c = data[pos + 1]
                pos += 1
            current += c.encode()
            pos += 1
        if len(current) > 255:
            raise ValueError("character string longer than 255 bytes")
        out.append(bytes(current))
    if not out:
        raise ValueError("no character string")
    return out


def presentation(strings):
    """Quoted presentation form: printable ASCII as is, everything else escaped,
    so no update command can be smuggled into the script."""
    parts = []
    for s in strings:
        text = "".join(chr(b) if 0x20 <= b <= 0x7E and b not in (0x22, 0x5C)
                       else ("\\" + chr(b) if b in (0x22, 0x5C) else "\\%03d" % b)
                       for b in s)
        parts.append('"' + text + '"')
    return " ".join(parts)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--server", required=True)
    p.add_argument("--port", type=int, default=53)
    p.add_argument("--zone", required=True, action="append")
    p.add_argument("--key", required=True, help="knsupdate key file")
    p.add_argument("--ttl", type=int, default=1)
    p.add_argument("action", choices=["create", "delete"])
    p.add_argument("owner")
    p.add_argument("data")
    args = p.parse_args(argv)

    if not OWNER_RE.match(args.owner) or not all(OWNER_RE.match(z) for z in args.zone):
        sys.stderr.write("publish_to_knot: not a plain domain name: %r\n" % args.owner)
        return 2
    if not re.match(r"^[0-9A-Fa-f:.]+$", args.server):
        sys.stderr.write("publish_to_knot: --server must be an IP address\n")
        return 2
    try:
        rdata = presentation(parse_strings(args.data))
    except ValueError as e:
        sys.stderr.write("publish_to_knot: bad record data %r: %s\n" % (args.data, e))
        return 2
    owner = args.owner if args.owner.endswith(".") else args.owner + "."
    zones = [z if z.endswith(".") else z + "." for z in args.zone]
    holding = [z for z in zones if ("." + owner.lower()).endswith("." + z.lower())]
    zone = max(holding, key=len) if holding else zones[0]
    verb = "add %s %d TXT %s" % (owner, args.ttl, rdata) if args.action == "create" \
        else "delete %s TXT %s" % (owner, rdata)
    script = "server %s %d\nzone %s\nupdate %s\nsend\nquit\n" % (args.server, args.port, zone,
                                                               verb)
    try:
        proc = subprocess.run(["knsupdate", "-t", "5", "-k", args.key], input=script.encode(),
                              capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        sys.stderr.write("publish_to_knot: knsupdate failed: %s\n" % e)
        return 1
    if proc.returncode != 0:
        sys.stderr.write("publish_to_knot: knsupdate exited with status %d: %s\n"
                         % (proc.returncode, proc.stderr.decode(errors="replace").strip()))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
