"""Every kind of API failure, on the look-up and on the change transaction,
ends create and delete in their fatal report with exit status 1."""

import pytest

from plugins.challenge import after_client, fatal

D = "example.test"
V = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"
DEPLOY = "💀 [%s] Error deploying challenge. API error: »%s«"
REMOVE = "💀 [%s] Error removing challenge. API error: »%s«"
CREATED = ["✨ [%s] Creating domain record" % D,
           "✨ [%s] Creating _acme-challenge domain record" % D,
           "✨ [%s] Creating new TXT record _acme-challenge.%s: %s" % (D, D, V)]

# (scripted answer, the error text in the fatal report; None: only its start)
FAILURES = [
    ({"status": 400, "body": "refused: %s %d »x« <&>"}, "refused: %s %d »x« <&>"),
    ({"status": 401, "body": ""}, ""),
    # A line break in server text is shown as an escape: the report stays one line.
    ({"status": 500, "body": "Internal trouble\nsecond line"}, "Internal trouble\\nsecond line"),
    ({"status": 404, "reason": "Not Found", "body": "ignored"}, "404 Not Found"),
    ({"status": 503, "reason": "Service Unavailable"}, "503 Service Unavailable"),
    ({"status": 200, "body": "<html>not json</html>"}, "unable to decode result as JSON: "),
    ({"drop": True}, None),
]
IDS = ["400", "401", "500", "404", "503", "not-json", "dropped"]


def check_fatal(r, template, text):
    assert r.status == 1, r
    got = fatal(r)
    assert got is not None, r
    if text is None or text.endswith(": "):
        assert got.startswith(template.split("»")[0] % D + "»" + (text or "")), got
        assert got.endswith("«")
    else:
        assert got == template % (D, text)


@pytest.mark.parametrize("answer, text", FAILURES, ids=IDS)
def test_failed_lookup(hook, holma_sim, answer, text):
    holma_sim.script([answer])
    r = hook("create", D, V)
    check_fatal(r, DEPLOY, text)
    assert after_client(r) == [fatal(r)]  # no progress line before the failure
    assert len(holma_sim.requests()) == 1
    assert holma_sim.records()["fqdns"] == []
    holma_sim.script([answer])
    r = hook("delete", D, V)
    check_fatal(r, REMOVE, text)
    assert after_client(r) == [fatal(r)]


# The change goes out on the look-up's kept-alive connection. When that
# connection dies without an answer, the transport must report it, not send
# the transaction a second time. A change that HOLMA refuses (400) is followed
# by one fresh look-up (another machine may have changed the name in
# between); finding the same state, the program reports the refusal as before.
CHANGE_FAILURES = FAILURES


@pytest.mark.parametrize("answer, text", CHANGE_FAILURES, ids=IDS)
def test_failed_change(hook, holma_sim, answer, text):
    looked_again = 1 if answer.get("status") == 400 else 0
    holma_sim.script([{"execute": True}, answer])
    r = hook("create", D, V)
    check_fatal(r, DEPLOY, text)
    # The progress lines come before the change is sent, and stay.
    assert after_client(r) == CREATED + [fatal(r)]
    assert holma_sim.records()["fqdns"] == []  # the scripted answer replaced the change
    assert len(holma_sim.requests()) == 2 + looked_again

    holma_sim.seed(records=[("_acme-challenge." + D, '"%s"' % V)])
    holma_sim.script([{"execute": True}, answer])
    r = hook("delete", D, V)
    check_fatal(r, REMOVE, text)
    assert after_client(r) == ["✨ [%s] Removing _acme-challenge TXT record" % D, fatal(r)]
    assert len(holma_sim.txt()) == 1


def test_wrong_token_is_reported(hook, holma_sim):
    holma_sim.write_credentials(token="not-the-token")
    r = hook("create", D, V)
    check_fatal(r, DEPLOY, "invalid or missing bearer token")
    auth = [v for n, v in holma_sim.requests()[0]["headers"] if n.lower() == "authorization"]
    assert auth == ["Bearer not-the-token"]
    assert "not-the-token" not in r.stderr


def test_refused_change_reports_the_api_message(hook, holma_sim):
    # Entries already there but not found by either look-up (the simulator is
    # told to answer both as if empty): the create is refused, and the fresh
    # look-up finds nothing new to try.
    holma_sim.seed(fqdns=[(D, "domain"), ("_acme-challenge." + D, "meta")])
    holma_sim.script([{"status": 200, "body": "[[], [], []]"}, {"execute": True},
                      {"status": 200, "body": "[[], [], []]"}])
    r = hook("create", D, V)
    check_fatal(r, DEPLOY, "statement 0 (dns.fqdn.create): FQDN »%s« already exists" % D)
    assert after_client(r) == CREATED + [fatal(r)]
    assert holma_sim.records()["records"] == []  # the transaction was all or nothing
    assert len(holma_sim.requests()) == 3


@pytest.mark.parametrize("body, words", [
    ("null", "look-up answer holds 0 result(s) for 3 statements"),
    ("[]", "look-up answer holds 0 result(s) for 3 statements"),
    ("[[], []]", "look-up answer holds 2 result(s) for 3 statements"),
    ('[[], [], {"data": "x"}]', "array"),
    ('[[], [], ["x"]]', "'[0]' expected a map"),
    ('[[{"type": 1}], [], []]', "'[0].type'"),
    ('{"results": []}', None),
])
def test_wrong_lookup_shape(hook, holma_sim, body, words):
    holma_sim.script([{"status": 200, "body": body}])
    r = hook("create", D, V)
    assert r.status == 1, r
    assert fatal(r).startswith(DEPLOY.split("»")[0] % D + "»"), r
    if words:
        assert words in fatal(r)
    assert len(holma_sim.requests()) == 1


# Answers just under the 16 MiB body cap. Millions of tiny elements are
# refused as soon as the count of values passes its limit, without building
# them; an answer of a few long strings is decoded.
TOO_MANY = "unable to decode result as JSON: JSON holds more than 10000 values"


def cap_parts(head, item, tail, size=(16 << 20) - 64):
    return [[head, 1], [item, (size - len(head) - len(tail)) // len(item)], [tail, 1]]


@pytest.mark.parametrize("parts, error", [
    (cap_parts("[[],[],[", "{},", "{}]]"), TOO_MANY),
    (cap_parts("[[],[],[", "0,", "0]]"), TOO_MANY),
    (cap_parts("[", "[],", "[]]"), TOO_MANY),
    (cap_parts('[[{"type":"domain","description":"', "x", '"}],[],[{"data":"x"}]]'), None),
], ids=["empty-records", "zero-records", "empty-results", "long-string"])
def test_answer_at_the_body_cap(hook, holma_sim, parts, error):
    holma_sim.script([{"status": 200, "body_parts": parts}])
    r = hook("create", D, V)
    if error:
        check_fatal(r, DEPLOY, error)
        assert after_client(r) == [fatal(r)]
    else:
        # The domain and the record were found: nothing to create.
        assert r.status == 0, r
        assert after_client(r) == []
    assert len(holma_sim.requests()) == 1
