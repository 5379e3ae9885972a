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
