#!/usr/bin/python3
"""A scriptable DNS server for the tests: it answers TXT queries over UDP and
TCP in the ways a real server will not do on request. Standard library only.

    dns_fault_server.py --address 127.0.0.4 [--port 53] --log FILE
                        [--mode MODE] [--value V] [--config SCRIPT.json]
                        [--black-hole] [--max-seconds 600]

It prints "ready" on stdout once both sockets are bound, and logs every query
as one JSON line {"transport": "udp"|"tcp", "hex": <raw query bytes>,
"name": <question name>, "qtype": <question type>} to FILE. It stops on SIGTERM or after --max-seconds.

--black-hole makes an address that swallows everything, as behind a firewall
that drops: its UDP socket is never read, and its TCP listener has a backlog
of zero with one connection of its own waiting in it, so the kernel drops
every further handshake. Nothing is logged, nothing answered.

A behaviour says what to send back for one query on one transport:
    {"txt": [["v"], ["a", "b"]],   TXT records, each a list of strings
     "rcode": 0, "tc": false,      header fields of the reply
     "delay": 0.0,                 seconds to wait before replying
     "silence": false,             send nothing (TCP: keep the connection)
     "close": false,               TCP: close the connection without a reply
     "short": false,               reply with a 5-byte datagram
     "wrong_id_first": false,      send the reply with another ID first
     "wrong_id": false,            only the reply with another ID
     "raw_hex": null,              reply with these bytes, ID patched in
     "compression_loop": false,    an answer whose owner name points at itself
     "pointer_out_of_range": false,
     "big": false,                 a 64 KiB answer of TXT records (TCP)
     "cname": null,                a CNAME at the question name to this target
     "aa": true,                   the AA flag
     "referral": null,             NS host names for the authority section
                                   (no answer, AA clear unless "aa" is given)
     "soa_serial": 1,              a question of type SOA gets one SOA record
                                   with this serial in place of the TXT records
     "records_hex": []}            whole records in wire form (an uncompressed
                                   owner first), hex, after the TXT records in
                                   the answer: signed records, DNSKEY sets
The script is {"default": {"udp": B, "tcp": B}, "names": {"<qname>": {"udp":
B, "tcp": B}}}; a missing transport means {"txt": [[value]]}. In place of one
behaviour a transport may have a list of them, used for its queries in turn,
the last one for all after it. --mode picks a built-in script (see MODES);
--config overrides it.
"""

import argparse
import json
import signal
import socket
import struct
import sys
import threading
import time


def answer(value):
    return {"txt": [[value]]}


MODES = {
    "answer": lambda v: {"udp": answer(v), "tcp": answer(v)},
    "silence": lambda v: {"udp": {"silence": True}, "tcp": {"silence": True}},
    "udp-silence": lambda v: {"udp": {"silence": True}, "tcp": answer(v)},
    "tc": lambda v: {"udp": {"tc": True, "txt": [[v]]}, "tcp": {"txt": [["other"]]}},
    "tc-tcp-value": lambda v: {"udp": {"tc": True, "txt": []}, "tcp": answer(v)},
    "garbage": lambda v: {"udp": {"raw_hex": "000081800001000100000000ffffff"},
                          "tcp": answer(v)},
    "short": lambda v: {"udp": {"short": True}, "tcp": answer(v)},
    "wrong-id": lambda v: {"udp": {"wrong_id_first": True, "txt": [[v]]}, "tcp": answer(v)},
    "tcp-wrong-id": lambda v: {"udp": {"tc": True}, "tcp": {"wrong_id": True, "txt": [[v]]}},
    "split": lambda v: {"udp": {"txt": [[v[:len(v) // 2], v[len(v) // 2:]]]},
                        "tcp": answer(v)},
    "case": lambda v: {"udp": {"txt": [[v.swapcase()]]}, "tcp": answer(v)},
    "many": lambda v: {"udp": {"txt": [["old-1"], ["old-2"], [v], ["old-3"]]},
                       "tcp": answer(v)},
    "nxdomain": lambda v: {"udp": {"rcode": 3, "txt": []}, "tcp": answer(v)},
    "slow": lambda v: {"udp": {"delay": 3.0, "txt": [[v]]}, "tcp": answer(v)},
    "big": lambda v: {"udp": {"tc": True}, "tcp": {"big": True, "txt": [[v]]}},
    "loop": lambda v: {"udp": {"compression_loop": True}, "tcp": answer(v)},
    "out-of-range": lambda v: {"udp": {"pointer_out_of_range": True}, "tcp": answer(v)},
}


def parse_question(msg):
    """(qname text, end offset of the question) of a query, or (None, None)."""
    if len(msg) < 12:
        return None, None
    pos, labels = 12, []
    while pos < len(msg):
        n = msg[pos]
        if n == 0:
            end = pos + 5
            name = ".".join(labels) + "."
            return name, end if end <= len(msg) else None
        if n & 0xC0 or pos + 1 + n > len(msg):
            return None, None
        labels.append(msg[pos + 1:pos + 1 + n].decode("latin-1"))
        pos += 1 + n
    return None, None


def txt_rdata(strings):
    out = b""
    for s in strings:
        data = s.encode("utf-8") if isinstance(s, str) else bytes(s)
        out += bytes([len(data)]) + data
    return out


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def soa_rdata(serial):
    return (encode_name("ns.fault.invalid.") + encode_name("hostmaster.fault.invalid.")
            + struct.pack(">IIIII", serial & 0xFFFFFFFF, 3600, 600, 86400, 1))


def build_reply(query, behaviour, transport):
    qid, qflags = struct.unpack(">HH", query[:4])
    _, qend = parse_question(query)
    question = query[12:qend] if qend else b""
    qtype = struct.unpack(">H", query[qend - 4:qend - 2])[0] if qend else None
    if behaviour.get("wrong_id"):
        qid ^= 0x5A5A
    if behaviour.get("raw_hex") is not None:
        raw = bytes.fromhex(behaviour["raw_hex"])
        return struct.pack(">H", qid) + raw[2:] if len(raw) >= 2 else raw
    if behaviour.get("short"):
        return struct.pack(">H", qid) + b"\x81\x80\x00"
    referral = behaviour.get("referral")
    flags = 0x8000 | (qflags & 0x0100) | (behaviour.get("rcode", 0) & 0xF)
    if behaviour.get("aa", referral is None):
        flags |= 0x0400
    if behaviour.get("tc"):
        flags |= 0x0200
    records = []
    if behaviour.get("cname"):
        target = encode_name(behaviour["cname"])
        records.append(b"\xc0\x0c" + struct.pack(">HHIH", 5, 1, 1, len(target)) + target)
    if qtype == 6:
        if referral is None and not behaviour.get("cname") and not behaviour.get("rcode"):
            rdata = soa_rdata(behaviour.get("soa_serial", 1))
            records.append(b"\xc0\x0c" + struct.pack(">HHIH", 6, 1, 1, len(rdata)) + rdata)
    else:
        for strings in behaviour.get("txt", []):
            rdata = txt_rdata(strings)
            records.append(b"\xc0\x0c" + struct.pack(">HHIH", 16, 1, 1, len(rdata)) + rdata)
    for record in behaviour.get("records_hex", []):
        records.append(bytes.fromhex(record))
    if behaviour.get("big"):
        filler = txt_rdata(["x" * 255] * 8)
        rr = b"\xc0\x0c" + struct.pack(">HHIH", 16, 1, 1, len(filler)) + filler
        room = 65535 - 12 - len(question) - sum(map(len, records))
        records = [rr] * (room // len(rr)) + records
    if behaviour.get("compression_loop"):
        own = 12 + len(question)
        records.append(struct.pack(">H", 0xC000 | own) + struct.pack(">HHIH", 16, 1, 1, 0))
    if behaviour.get("pointer_out_of_range"):
        records.append(b"\xff\xff" + struct.pack(">HHIH", 16, 1, 1, 0))
    authority = []
    for host in referral or []:
        target = encode_name(host)
        authority.append(b"\xc0\x0c" + struct.pack(">HHIH", 2, 1, 1, len(target)) + target)
    header = struct.pack(">HHHHHH", qid, flags, 1 if question else 0, len(records),
                         len(authority), 0)
    return header + question + b"".join(records) + b"".join(authority)


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.log = open(args.log, "a", buffering=1)
        script = {"default": MODES[args.mode](args.value), "names": {}}
        if args.config:
            with open(args.config) as f:
                loaded = json.load(f)
            script["default"] = loaded.get("default", script["default"])
            script["names"] = loaded.get("names", {})
        self.script = script
        self.turns = {}

    def behaviour(self, name, transport):
        key = (name or "").lower()
        entry = self.script["names"].get(key, self.script["default"])
        b = entry.get(transport, answer(self.args.value))
        if isinstance(b, list):
            with self.lock:
                turn = self.turns.get((key, transport), 0)
                self.turns[(key, transport)] = turn + 1
            b = b[min(turn, len(b) - 1)]
        return b

    def record(self, transport, query):
        name, end = parse_question(query)
        qtype = struct.unpack(">H", query[end - 4:end - 2])[0] if end else None
        with self.lock:
            self.log.write(json.dumps({"transport": transport, "hex": query.hex(),
                                       "name": name, "qtype": qtype}) + "\n")
        return name

    def serve_udp(self, sock):
        while True:
            query, peer = sock.recvfrom(65535)
            name = self.record("udp", query)
            if len(query) < 12:
                continue
            b = self.behaviour(name, "udp")
            threading.Thread(target=self.reply_udp, args=(sock, peer, query, b),
                             daemon=True).start()

    def reply_udp(self, sock, peer, query, b):
        time.sleep(b.get("delay", 0))
        if b.get("silence"):
            return
        if b.get("wrong_id_first"):
            sock.sendto(build_reply(query, dict(b, wrong_id=True), "udp"), peer)
            time.sleep(0.05)
        sock.sendto(build_reply(query, b, "udp"), peer)

    def serve_tcp(self, sock):
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=self.handle_tcp, args=(conn,), daemon=True).start()

    def handle_tcp(self, conn):
        conn.settimeout(30)
        with conn:
            try:
                while True:
                    head = recv_exact(conn, 2)
                    if head is None:
                        return
                    query = recv_exact(conn, struct.unpack(">H", head)[0])
                    if query is None:
                        return
                    name = self.record("tcp", query)
                    b = self.behaviour(name, "tcp")
                    time.sleep(b.get("delay", 0))
                    if b.get("close"):
                        return
                    if b.get("silence"):
                        time.sleep(10)
                        return
                    reply = build_reply(query, b, "tcp") if len(query) >= 12 else b""
                    conn.sendall(struct.pack(">H", len(reply)) + reply)
            except OSError:
                return


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def black_hole(args):
    family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    udp = socket.socket(family, socket.SOCK_DGRAM)
    udp.bind((args.address, args.port))
    tcp = socket.socket(family, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((args.address, args.port))
    tcp.listen(0)
    # The one connection the backlog holds; it is never accepted.
    filler = socket.create_connection((args.address, args.port), timeout=5)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    time.sleep(args.max_seconds)
    filler.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.4")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", default="answer", choices=sorted(MODES))
    parser.add_argument("--value", default="v")
    parser.add_argument("--config")
    parser.add_argument("--black-hole", action="store_true")
    parser.add_argument("--max-seconds", type=float, default=600)
    args = parser.parse_args()
    if args.black_hole:
        black_hole(args)
        return
    server = Server(args)
    family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    udp = socket.socket(family, socket.SOCK_DGRAM)
    udp.bind((args.address, args.port))
    tcp = socket.socket(family, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((args.address, args.port))
    tcp.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    for target, sock in ((server.serve_udp, udp), (server.serve_tcp, tcp)):
        threading.Thread(target=target, args=(sock,), daemon=True).start()
    print("ready", flush=True)
    time.sleep(args.max_seconds)


if __name__ == "__main__":
    main()
