"""DNSSEC helpers of the black-box tests, on dnspython and python3-cryptography:
the key Knot signs a child zone with (make_knot(children=[Child(...)])), the
DS record that publishes it in the parent, new keys, and signed records for
the fault server (tests/servers/dns_fault_server.py, "records_hex").

Helpers
-------
served_keys(server, zone)
    The DNSKEY RRset and its RRSIG RRset that `server` serves for `zone`
    (asked with the DO bit), as dnspython RRsets.
zone_key(knot, zone) -> (private key, DNSKEY rdata)
    The key Knot made for `zone`, found among knot.key_files() by its public
    half.
publish_ds(knot, label, dnskey=None)
    Publishes the SHA-256 DS of `dnskey` (default: the key Knot signs the
    child with) in the parent and waits until both servers serve it.
new_key(algorithm) -> (private key, DNSKEY rdata)
    A fresh key-signing key (flags 257) of a dnspython Algorithm.
signed(rrset, key, dnskey, zone, inception, expiration) -> RRSIG RRset
records_hex(*rrsets) -> [hex]
    Each record of the RRsets in wire form, owner uncompressed.
"""

import io
import time

import dns.dnssec
import dns.exception
import dns.message
import dns.name
import dns.query
import dns.rdataclass
import dns.rdatatype
import dns.rrset
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

DAY = 86400


def served_keys(server, zone, timeout=2.0):
    query = dns.message.make_query(zone, "DNSKEY", want_dnssec=True)
    reply = dns.query.udp(query, server, timeout=timeout)
    name = dns.name.from_text(zone)
    keys = reply.find_rrset(reply.answer, name, dns.rdataclass.IN, dns.rdatatype.DNSKEY)
    sigs = reply.find_rrset(reply.answer, name, dns.rdataclass.IN, dns.rdatatype.RRSIG,
                            dns.rdatatype.DNSKEY)
    return keys, sigs


def _public_bytes(public_key):
    return public_key.public_bytes(serialization.Encoding.DER,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)


def zone_key(knot, zone):
    keys, _ = served_keys(knot.primary, zone)
    for path in knot.key_files():
        private = serialization.load_pem_private_key(path.read_bytes(), password=None)
        for rdata in keys:
            try:
                public = dns.dnssec.make_dnskey(private.public_key(), rdata.algorithm,
                                                flags=rdata.flags)
            except dns.dnssec.AlgorithmKeyMismatch:
                continue  # another zone's key
            if public.key == rdata.key:
                return private, rdata
    raise LookupError(f"no key file for {zone}")


def publish_ds(knot, label, dnskey=None, timeout=10):
    zone = f"{label}.{knot.zone}"
    if dnskey is None:
        dnskey = zone_key(knot, zone)[1]
    ds = dns.dnssec.make_ds(zone, dnskey, "SHA256")
    knot.add_ds(label, ds.to_text())
    deadline = time.monotonic() + timeout
    for server in (knot.primary, knot.secondary):
        while True:
            query = dns.message.make_query(zone, "DS")
            try:
                reply = dns.query.udp(query, server, timeout=0.5)
                if any(r.rdtype == dns.rdatatype.DS for r in reply.answer):
                    break
            except dns.exception.Timeout:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError(f"{server} does not serve the DS of {zone}")
            time.sleep(0.05)
    return ds


def new_key(algorithm):
    if algorithm == dns.dnssec.Algorithm.ED25519:
        private = ed25519.Ed25519PrivateKey.generate()
    elif algorithm == dns.dnssec.Algorithm.ECDSAP256SHA256:
        private = ec.generate_private_key(ec.SECP256R1())
    else:
        private = rsa.generate_private_key(65537, 1024)
    return private, dns.dnssec.make_dnskey(private.public_key(), algorithm, flags=257)


def signed(rrset, key, dnskey, zone, inception, expiration):
    sig = dns.dnssec.sign(rrset, key, dns.name.from_text(zone), dnskey, inception=inception,
                          expiration=expiration)
    return dns.rrset.from_rdata(rrset.name, rrset.ttl, sig)


def records_hex(*rrsets):
    out = []
    for rrset in rrsets:
        for rdata in rrset:
            one = dns.rrset.from_rdata(rrset.name, rrset.ttl, rdata)
            wire = io.BytesIO()
            one.to_wire(wire)  # no compression table: the owner in full
            out.append(wire.getvalue().hex())
    return out
