"""The local HOLMA simulator itself: authorisation, malformed transactions,
result shapes, atomic transactions, scripted answers and the change hook."""

import http.client
import json
import ssl

import pytest

FQDN_KEYS = {
    "description", "gpk", "has_rr", "is_dhcp", "is_empty_nonterminal", "is_host",
    "is_nonterminal", "is_own", "is_wildcard", "label", "parent_value", "rad_type",
    "rr_chain_target_bcd_list", "rr_chain_target_is_own", "sub_fqdn_count", "type", "value",
    "value_idna", "zone",
}
RECORD_KEYS = {
    "data", "fqdn", "fqdn_description", "fqdn_type", "gpk", "host_is_nws", "is_own",
    "target_bcd_list", "target_data_unref", "target_fqdn", "target_fqdn_type", "target_ipaddr",
    "target_is_reverse_unique", "target_is_singleton", "ttl", "ttl_reset_date", "ttl_reset_days",
    "ttl_zone_default", "type", "zone",
}

LOOKUP = [
    {"name": "dns.fqdn.list", "old": {"value": "d.test"}},
    {"name": "dns.fqdn.list", "old": {"value": "_acme-challenge.d.test"}},
    {"name": "dns.record.list",
     "old": {"data": '"V"', "fqdn_list": ["_acme-challenge.d.test"], "type": "TXT"}},
]
CREATE = [
    {"name": "dns.fqdn.create", "new": {"description": "Automatically created by tarnhook",
                                        "type": "domain", "value": "d.test"}},
    {"name": "dns.fqdn.create", "new": {"description": "ACME dns-01 challenge via tarnhook",
                                        "type": "meta", "value": "_acme-challenge.d.test"}},
    {"name": "dns.record.create",
     "new": {"data": '"V"', "fqdn": "_acme-challenge.d.test", "type": "TXT"}},
]


def post_json(sim, body, **kw):
    status, text = sim.post(body, **kw)
    return status, (json.loads(text) if status == 200 else text)


@pytest.mark.parametrize("token", [False, "wrong", ""])
def test_bad_token_is_401(holma_sim, token):
    status, text = holma_sim.post(LOOKUP, token=token)
    assert status == 401
    assert text and holma_sim.token not in text


@pytest.mark.parametrize("body, words", [
    ([{"name": "dns.zone.list"}], "unknown function »dns.zone.list«"),
    ("[{", "malformed JSON"),
    ('{"name": "dns.fqdn.list"}', "JSON array"),
    ("[1]", "statement 0: must be an object"),
    ([{"name": 3}], "»name« must be a text"),
    ([{"name": "dns.fqdn.list", "old": []}], "»old« must be an object"),
    ([{"name": "dns.fqdn.list", "old": {"value": 1}}], "»value« must be a text"),
    ([{"name": "dns.fqdn.list", "old": {"name": "x"}}], "unknown parameter »name«"),
    ([{"name": "dns.fqdn.create", "old": {"value": "x"}}], "takes no »old«"),
    ([{"name": "dns.record.delete", "old": {"fqdn": "a.test", "type": "TXT"}}],
     "missing parameter »data«"),
    (b"[\xff]", "not valid UTF-8"),
    ("[NaN]", "malformed JSON"),
])
def test_malformed_transaction_is_400(holma_sim, body, words):
    status, text = holma_sim.post(body)
    assert status == 400
    assert words in text


def test_create_and_list_round_trip(holma_sim):
    assert post_json(holma_sim, LOOKUP) == (200, [[], [], []])
    status, created = post_json(holma_sim, CREATE)
    assert status == 200 and len(created) == 3
    status, (dom, chal, txt) = post_json(holma_sim, LOOKUP)
    assert status == 200
    assert len(dom) == 1 and set(dom[0]) == FQDN_KEYS
    assert (dom[0]["value"], dom[0]["type"], dom[0]["description"]) == \
        ("d.test", "domain", "Automatically created by tarnhook")
    assert (chal[0]["value"], chal[0]["type"], chal[0]["label"], chal[0]["parent_value"]) == \
        ("_acme-challenge.d.test", "meta", "_acme-challenge", "d.test")
    assert len(txt) == 1 and set(txt[0]) == RECORD_KEYS
    assert (txt[0]["fqdn"], txt[0]["type"], txt[0]["data"], txt[0]["zone"]) == \
        ("_acme-challenge.d.test", "TXT", '"V"', "d.test")
    assert isinstance(txt[0]["ttl_zone_default"], int)
    # Another value at the same name is not found by the look-up for "V".
    assert post_json(holma_sim, [dict(CREATE[2], new=dict(CREATE[2]["new"], data='"W"'))])[0] \
        == 200
    assert sorted(holma_sim.txt("_acme-challenge.d.test")) == ['"V"', '"W"']
    assert len(post_json(holma_sim, LOOKUP)[1][2]) == 1
    delete = {"name": "dns.record.delete",
              "old": {"data": '"V"', "fqdn": "_acme-challenge.d.test", "type": "TXT"}}
    assert post_json(holma_sim, [delete])[0] == 200
    assert holma_sim.txt() == ['"W"']
    status, text = holma_sim.post([delete])
    assert status == 400 and "does not exist" in text


@pytest.mark.parametrize("statements, words", [
    ([CREATE[2]], "FQDN »_acme-challenge.d.test« does not exist"),
    ([CREATE[0], CREATE[0]], "statement 1 (dns.fqdn.create): FQDN »d.test« already exists"),
    ([CREATE[0], CREATE[1], CREATE[2], CREATE[2]], "already exists"),
    ([CREATE[0], {"name": "dns.fqdn.create", "new": {"type": "domain", "value": ""}}],
     "statement 1 (dns.fqdn.create): invalid FQDN »«"),
    ([{"name": "dns.fqdn.create", "new": {"type": "domain", "value": 'a"b.test'}}],
     "invalid FQDN »a\"b.test«"),
    ([{"name": "dns.fqdn.create", "new": {"type": "zone", "value": "d.test"}}],
     "unknown FQDN type »zone«"),
])
def test_failing_transaction_changes_nothing(holma_sim, statements, words):
    status, text = holma_sim.post(statements)
    assert status == 400
    assert words in text
    assert holma_sim.records() == {"fqdns": [], "records": []}


def test_keep_alive_serves_several_requests(holma_sim):
    ctx = ssl.create_default_context(cafile=holma_sim.ca)
    conn = http.client.HTTPSConnection("localhost", holma_sim.port, context=ctx, timeout=30)
    headers = {"Content-Type": "application/json",
               "Authorization": "Bearer " + holma_sim.token}
    try:
        for _ in range(3):
            conn.request("POST", "/api/3.2/wapi/transaction/execute",
                         body=json.dumps(LOOKUP), headers=headers)
            resp = conn.getresponse()
            assert (resp.status, json.loads(resp.read())) == (200, [[], [], []])
        assert conn.sock is not None  # still the first connection
    finally:
        conn.close()
    assert len(holma_sim.requests()) == 3


def test_script_answers_in_order_then_executes(holma_sim):
    holma_sim.script([{"status": 500, "body": "boom %s"},
                      {"status": 404, "reason": "Nowhere"},
                      {"execute": True, "delay": 0.05}])
    assert holma_sim.post(LOOKUP) == (500, "boom %s")
    assert holma_sim.post(LOOKUP) == (404, "")
    assert post_json(holma_sim, LOOKUP) == (200, [[], [], []])
    reqs = holma_sim.requests()
    assert len(reqs) == 3
    assert json.loads(reqs[0]["body"]) == LOOKUP
    auth = [v for n, v in reqs[0]["headers"] if n.lower() == "authorization"]
    assert auth == ["Bearer " + holma_sim.token]


def test_script_builds_large_bodies_from_parts(holma_sim):
    holma_sim.script([{"status": 200, "body_parts": [["[", 1], ["{},", 3 << 20], ["{}]", 1]]}])
    status, text = holma_sim.post(LOOKUP)
    assert (status, len(text)) == (200, 1 + 3 * (3 << 20) + 3)
    assert text.startswith("[{},{},") and text.endswith(",{}]")
    for parts in ([["x", -1]], [["x"]], [[1, 1]], "x", [["x", True]], [["xy", 40 << 20]]):
        with pytest.raises(RuntimeError, match="body_parts"):
            holma_sim.script([{"status": 200, "body_parts": parts}])
    assert post_json(holma_sim, LOOKUP) == (200, [[], [], []])  # nothing was scripted


def test_seed_and_reset(holma_sim):
    holma_sim.seed(fqdns=[("d.test", "Domain")], records=[("_acme-challenge.d.test", '"V"')])
    status, (dom, _, txt) = post_json(holma_sim, LOOKUP)
    assert dom[0]["type"] == "Domain" and len(txt) == 1
    holma_sim.reset()
    assert holma_sim.records() == {"fqdns": [], "records": []}
    assert holma_sim.requests() == []


def test_on_change_runs_with_argument_list(make_holma_sim, tmp_path):
    out = tmp_path / "changes.jsonl"
    hook = tmp_path / "hook.py"
    hook.write_text("import json, sys\nopen(%r, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
                    % str(out))
    sim = make_holma_sim(on_change="/usr/bin/python3 %s" % hook)
    value = '"$(touch pwned); `x` \'q\'"'
    body = [CREATE[0], CREATE[1],
            {"name": "dns.record.create",
             "new": {"data": value, "fqdn": "_acme-challenge.d.test", "type": "TXT"}}]
    assert sim.post(body)[0] == 200
    assert sim.post([{"name": "dns.record.delete",
                      "old": {"data": value, "fqdn": "_acme-challenge.d.test",
                              "type": "TXT"}}])[0] == 200
    calls = [json.loads(line) for line in out.read_text().splitlines()]
    assert calls == [["create", "_acme-challenge.d.test", value],
                     ["delete", "_acme-challenge.d.test", value]]
    assert not (tmp_path / "pwned").exists()


def test_request_log_redacts_token(make_holma_sim, tmp_path):
    log = tmp_path / "requests.jsonl"
    sim = make_holma_sim(extra_args=["--request-log", str(log)])
    sim.post(LOOKUP)
    sim.post(LOOKUP, token="wrong-token")
    text = log.read_text()
    assert len(text.splitlines()) == 2
    assert sim.token not in text and "wrong-token" not in text


@pytest.mark.parametrize("action, exc", [
    ({"drop": True}, http.client.RemoteDisconnected),
    ({"truncate": True, "status": 200, "body": "[[], [], []]"}, http.client.IncompleteRead),
])
def test_script_breaks_connection(holma_sim, action, exc):
    holma_sim.script([action])
    with pytest.raises(exc):
        holma_sim.post(LOOKUP)
    assert post_json(holma_sim, LOOKUP) == (200, [[], [], []])


def test_redirect_carries_location(holma_sim):
    holma_sim.script([{"redirect": "https://127.0.0.2:1/elsewhere", "status": 308}])
    ctx = ssl.create_default_context(cafile=holma_sim.ca)
    conn = http.client.HTTPSConnection("localhost", holma_sim.port, context=ctx, timeout=30)
    try:
        conn.request("POST", "/api/3.2/wapi/transaction/execute", body="[]")
        resp = conn.getresponse()
        assert (resp.status, resp.getheader("Location")) == (308, "https://127.0.0.2:1/elsewhere")
    finally:
        conn.close()


def test_concurrent_transactions_are_serialised(holma_sim):
    import concurrent.futures

    def create(i):
        name = "host%d.d.test" % (i % 10)  # each name is asked for twice
        return holma_sim.post([{"name": "dns.fqdn.create",
                                "new": {"type": "host", "value": name}}])[0]

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        statuses = list(pool.map(create, range(20)))
    assert sorted(statuses) == [200] * 10 + [400] * 10
    assert len(holma_sim.records()["fqdns"]) == 10
