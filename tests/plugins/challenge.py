"""Fixtures of the challenge command tests: the executable run as win-acme runs
it, against the HOLMA simulator, and helpers that read its output.

hook
    hook(op, domain, value, *options, record="xxx", env=None) -> Run
    Runs `tarnhook_win-acme OP [--no-dns-wait for create] OPTIONS DOMAIN
    RECORD VALUE` (options before the positional words, as win-acme passes
    them) with a credentials file for the `holma_sim` fixture in the run's
    HOME and SSL_CERT_FILE set to the simulator's CA. Texts may carry
    surrogate escapes for bytes that are not UTF-8.

messages(run) -> [str]
    The messages of the run's standard error: verbose lines without their
    "tarnhook DATE TIME " header, fatal lines without "hh:mm:ss FILE:LINE: ";
    a line without either header continues the message before it.

after_client(run) -> [str]
    The messages after "🚀 HOLMA client created ..." (the operation's own).

fatal(run) -> str or None
    The message of the fatal report (the last output; it may span lines).

ta_body(*statements) / stmt(name, old=None, new=None)
    The exact request body the program sends for these statements.
"""

import re

import pytest

VERBOSE = re.compile(r"^tarnhook \d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")
FATAL = re.compile(r"^\d\d:\d\d:\d\d [^ :]+:\d+: (.*)$")


def messages(run):
    out = []
    for line in run.stderr.splitlines():
        m = VERBOSE.match(line) or FATAL.match(line)
        if m:
            out.append(m.group(1))
        elif out:  # a message that spans lines
            out[-1] += "\n" + line
        else:
            out.append(line)
    return out


def after_client(run):
    msgs = messages(run)
    for i, m in enumerate(msgs):
        if m.startswith("🚀 HOLMA client created"):
            return msgs[i + 1:]
    raise AssertionError("no client line in:\n%r" % run)


def fatal(run):
    lines = run.stderr.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for i in range(len(lines) - 1, -1, -1):
        m = FATAL.match(lines[i])
        if m:  # the report is the last output; its message may span lines
            return "\n".join([m.group(1)] + lines[i + 1:])
    return None


def json_text(s):
    """A JSON string as the program writes it (HTML-safe escapes, each byte
    that is not UTF-8 as \\ufffd)."""
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif o < 0x20 or ch in "<>&" or o in (0x2028, 0x2029):
            out.append("\\u%04x" % o)
        elif 0xDC80 <= o <= 0xDCFF:  # a surrogate-escaped byte
            out.append("\\ufffd")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def json_map(m):
    parts = []
    for k in sorted(m, key=lambda k: k.encode("utf-8", "surrogateescape")):
        v = m[k]
        enc = "[" + ",".join(json_text(x) for x in v) + "]" if isinstance(v, list) \
            else json_text(v)
        parts.append(json_text(k) + ":" + enc)
    return "{" + ",".join(parts) + "}"


def stmt(name, old=None, new=None):
    s = '{"name":' + json_text(name)
    if old:
        s += ',"old":' + json_map(old)
    if new:
        s += ',"new":' + json_map(new)
    return s + "}"


def ta_body(*statements):
    return "[" + ",".join(statements) + "]"


def lookup_body(domain, value):
    name = "_acme-challenge." + domain
    return ta_body(stmt("dns.fqdn.list", old={"value": domain}),
                   stmt("dns.fqdn.list", old={"value": name}),
                   stmt("dns.record.list", old={"fqdn_list": [name], "type": "TXT",
                                                "data": '"%s"' % value}))


def create_domain(domain):
    return stmt("dns.fqdn.create", new={"type": "domain", "value": domain,
                                        "description": "Automatically created by tarnhook"})


def create_challenge_fqdn(domain):
    return stmt("dns.fqdn.create", new={"type": "meta", "value": "_acme-challenge." + domain,
                                        "description": "ACME dns-01 challenge via tarnhook"})


def create_record(domain, value):
    return stmt("dns.record.create", new={"fqdn": "_acme-challenge." + domain, "type": "TXT",
                                          "data": '"%s"' % value})


def delete_record(domain, value):
    return stmt("dns.record.delete", old={"fqdn": "_acme-challenge." + domain, "type": "TXT",
                                          "data": '"%s"' % value})


@pytest.fixture
def hook(holma_sim, run):
    holma_sim.write_credentials()

    def _hook(op, domain, value, *options, record="xxx", env=None):
        args = [op] + (["--no-dns-wait"] if op == "create" else []) + list(options)
        e = holma_sim.env()
        e.update(env or {})
        return run(*args, domain, record, value, env=e)

    return _hook
