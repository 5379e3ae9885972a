"""The API client against a hostile HTTPS server written for these tests: a
redirect to plain HTTP is refused before anything goes there, the token is
never printed in any form a server echoes it, and server text in the fatal
report is one bounded, escaped line."""

import base64
import json
import re
import urllib.parse

import pytest

from plugins.challenge import fatal
from plugins.hostile import response

D = "example.test"
V = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"
DEPLOY = "💀 [%s] Error deploying challenge. API error: »%s«"
API = "/api/3.2/wapi/transaction/execute"
# Characters that JSON, percent-encoding and Base64 each write in forms of their own.
TOKEN = "tK/9+z_Q=~~?>ab-0123"


def echo_forms(token):
    """The token as servers plausibly echo it."""
    raw = token.encode()
    percent = urllib.parse.quote(token, safe="")
    return [
        token,
        token.replace("/", "\\/").replace(">", "\\u003e"),  # a JSON encoder's string
        "".join("\\u%04x" % ord(c) for c in token),
        "".join("\\u%04X" % ord(c) for c in token),
        percent,
        re.sub("%[0-9A-F]{2}", lambda m: m.group(0).lower(), percent),
        base64.b64encode(b"Bearer " + raw).decode(),
        base64.urlsafe_b64encode(b"Authorization: Bearer " + raw + b"\r\n").decode(),
    ]


@pytest.fixture
def create(run, hostile_https, tmp_path):
    """create(*answers, token=TOKEN) -> Run, against the hostile server."""
    def _create(*answers, token=TOKEN):
        hostile_https.write_credentials(tmp_path / "home", token)
        hostile_https.script(*answers)
        return run("create", "--no-dns-wait", D, "xxx", V, env=hostile_https.env())

    return _create


def reported(r):
    """The error text of the run's fatal report."""
    assert r.status == 1, r
    m = re.fullmatch(re.escape(DEPLOY.split("»")[0] % D) + "»(.*)«", fatal(r) or "", re.S)
    assert m, r
    return m.group(1)


def request_name(server):
    return 'Post "https://%s%s"' % (server.hostport, API)


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_redirect_to_plain_http_is_refused(create, hostile_https, plain_listener, status):
    target = "http://127.0.0.1:%d%s?t=" % (plain_listener.port, API)
    r = create(response(status, "Moved", [("Location", target + urllib.parse.quote(TOKEN))]))
    assert reported(r) == '%s: redirect to "%s[token]" refused: the scheme "http" is not https' \
        % (request_name(hostile_https), target)
    assert len(hostile_https.requests) == 1
    assert (plain_listener.connections, plain_listener.received) == (0, b"")


PLACES = {
    "400 body": lambda text: response(400, "Bad Request", body=text),
    "401 body": lambda text: response(401, "Unauthorized", body=text),
    "500 body": lambda text: response(500, "Internal Server Error", body=text),
    "reason phrase": lambda text: response(418, text),
    # The decoder quotes the string it stopped in.
    "JSON error context": lambda text: response(200, "OK", body='["%s \\q"]' % text),
    "record decoding": lambda text: response(200, "OK", body='[[{"is_own": "%s"}], [], []]' % text),
    "redirect target": lambda text: response(307, "Moved", [
        ("Location", "ftp://evil.example/?" + text.replace(" ", "&"))]),
}


@pytest.mark.parametrize("place", PLACES)
def test_echoed_token_is_never_printed(create, place):
    forms = echo_forms(TOKEN)
    r = create(PLACES[place]("you sent " + " ".join(forms)))
    text = reported(r)
    assert "[token]" in text
    for form in forms:
        assert form not in r.stderr, (form, text)


def test_short_token_is_hidden_where_it_stands_as_a_word(create):
    r = create(response(401, "Unauthorized", body="invalid token Zq7 (Zq7x, xZq7 stay)"),
               token="Zq7")
    assert reported(r) == "invalid token [token] (Zq7x, xZq7 stay)"


def test_large_error_body_is_cut(create, hostile_https):
    r = create(response(500, "Internal Server Error", body=b"x" * (16 << 20)))
    assert reported(r) == "x" * 4096 + "… (16773120 more bytes left out)"
    # More than the transport reads: the reason it stopped follows the cut text.
    r = create(response(500, "Internal Server Error", body=b"x" * ((16 << 20) + 1)))
    text = reported(r)
    assert text.startswith("x" * 4096 + "… (")
    assert text.endswith("more bytes left out) (the rest could not be read: %s: response body "
                         "larger than 16777216 bytes)" % request_name(hostile_https)), text
    assert len(text) < 4096 + 300


def test_binary_error_body_is_escaped(create):
    def shown(b):
        if b == 9 or 0x20 <= b < 0x7F:
            return chr(b)
        return {10: "\\n", 13: "\\r"}.get(b, "\\x%02x" % b)

    r = create(response(400, "Bad Request", body=bytes(range(256))))
    assert reported(r) == "".join(shown(b) for b in range(256))


def test_overlong_header_line_is_named(create, hostile_https):
    r = create(response(401, "Unauthorized", [("X-Long", "h" * (200 << 10))], body="no"))
    assert reported(r) == "%s: the server sent a header line that is too long" \
        % request_name(hostile_https)


@pytest.mark.parametrize("sent, start", [
    (b"invalid tok", "invalid tok (the rest could not be read: "),
    (b"", "the response body could not be read: "),
])
def test_unreadable_401_body_names_the_failure(create, hostile_https, sent, start):
    r = create(response(401, "Unauthorized", body=sent, length=40))
    text = reported(r)
    assert text.startswith(start + request_name(hostile_https) + ": "), text
    assert len(text) > len(start + request_name(hostile_https) + ": ") + 5, text


def test_decoding_error_of_many_bad_values_is_bounded(create):
    # 3000 records of bad values: the first and every hundredth from the 50th
    # on long, the others with control characters, line breaks and the token
    # in its echoed forms.
    binary = "\u0000\u001b\r\n\u0085\u2028\u007f\t"
    echoed = binary + "you sent " + " ".join(echo_forms(TOKEN))
    records = [{"is_own": "\n" + "x" * 6000 if i % 100 == 50 or i == 0 else echoed + " %d" % i}
               for i in range(3000)]
    r = create(response(200, "OK", body=json.dumps([records, [], []])))
    text = reported(r)
    assert len(text.encode()) <= 8192 + 20, len(text.encode())
    for form in echo_forms(TOKEN):
        assert form not in r.stderr, form
    # Line breaks are the frame's own; nothing else breaks a log line.
    assert not re.search("[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029]", text), text

    lines = text.split("\n")
    assert lines[:2] == ["3000 error(s) decoding:", ""]
    m = re.fullmatch(r"… and (\d+) more", lines[-1])
    errors = lines[2:-1]
    assert m and int(m.group(1)) == 3000 - len(errors), lines[-1]
    assert len(errors) > 3
    assert errors == sorted(errors, key=lambda e: e.encode())
    frame = "* '[%s].is_own' expected type 'bool', got unconvertible type 'string', value: '%s'"
    assert errors[0] == frame % (0, "\\n" + "x" * 4094 + "… (1906 more bytes left out)")
    # The others: the escapes, the token's forms hidden, the record's number.
    shown = re.escape("\\x00\\x1b\\r\\n\\u0085\\u2028\\x7f\tyou sent ") + r".*\[token\].* \1"
    pattern = re.escape(frame).replace("%s", r"(\d+)", 1).replace("%s", shown)
    for e in errors[1:]:
        assert re.fullmatch(pattern, e), e
