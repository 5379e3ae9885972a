"""create --no-dns-wait and delete through the built executable, against the
local HOLMA simulator: what is sent, what is stored, what is printed."""

import pytest

from plugins.challenge import (after_client, create_challenge_fqdn, create_domain,
                               create_record, delete_record, fatal, lookup_body, messages,
                               ta_body)

D = "example.test"
V = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc"
V2 = "Q2QEofLbvmXZIdDkcCvTBpCBF1eNlpMV4pkByZLXtDZu1TFo"
CHALLENGE_NAME = "_acme-challenge." + D


def creation_lines(domain, value, domain_fqdn=True, challenge_fqdn=True):
    lines = []
    if domain_fqdn:
        lines.append("✨ [%s] Creating domain record" % domain)
    if challenge_fqdn:
        lines.append("✨ [%s] Creating _acme-challenge domain record" % domain)
    lines.append("✨ [%s] Creating new TXT record _acme-challenge.%s: %s" % (domain, domain, value))
    return lines


def stored(sim):
    recs = sim.records()
    return ({f["value"]: f["type"] for f in recs["fqdns"]},
            sorted((r["fqdn"], r["data"]) for r in recs["records"]))


def test_create_into_empty_store(hook, holma_sim):
    r = hook("create", D, V)
    assert r.status == 0, r
    msgs = messages(r)
    assert msgs[0].startswith("✨ Running hook tarnhook_win-acme")
    assert "🚀 HOLMA client created (baseURI: »%s«, apiVersion: »3.2«)" % holma_sim.hostport \
        in msgs
    assert after_client(r) == creation_lines(D, V)
    assert holma_sim.api_bodies() == [
        lookup_body(D, V),
        ta_body(create_domain(D), create_challenge_fqdn(D), create_record(D, V)),
    ]
    assert stored(holma_sim) == ({D: "domain", CHALLENGE_NAME: "meta"},
                                 [(CHALLENGE_NAME, '"%s"' % V)])
    assert r.stdout == ""


def test_create_twice_sends_no_second_change(hook, holma_sim):
    assert hook("create", D, V).status == 0
    before = stored(holma_sim)
    r = hook("create", D, V, record="anything-at-all")
    assert r.status == 0, r
    assert after_client(r) == []
    assert holma_sim.api_bodies()[2:] == [lookup_body(D, V)]
    assert stored(holma_sim) == before


def test_second_value_at_same_name_stays_beside_first(hook, holma_sim):
    assert hook("create", D, V).status == 0
    r = hook("create", D, V2)
    assert r.status == 0, r
    assert after_client(r) == creation_lines(D, V2, domain_fqdn=False, challenge_fqdn=False)
    assert holma_sim.api_bodies()[3] == ta_body(create_record(D, V2))
    assert stored(holma_sim)[1] == sorted([(CHALLENGE_NAME, '"%s"' % V),
                                           (CHALLENGE_NAME, '"%s"' % V2)])


def test_delete_removes_only_its_own_value(hook, holma_sim):
    holma_sim.seed(fqdns=[(D, "domain"), (CHALLENGE_NAME, "meta")],
                   records=[(CHALLENGE_NAME, '"%s"' % V), (CHALLENGE_NAME, '"%s"' % V2)])
    r = hook("delete", D, V)
    assert r.status == 0, r
    assert after_client(r) == ["✨ [%s] Removing _acme-challenge TXT record" % D,
                               "👍 [%s] Removed challenge %s" % (D, V)]
    assert holma_sim.api_bodies() == [lookup_body(D, V), ta_body(delete_record(D, V))]
    # The FQDNs stay, and so does the other value.
    assert stored(holma_sim) == ({D: "domain", CHALLENGE_NAME: "meta"},
                                 [(CHALLENGE_NAME, '"%s"' % V2)])


def test_delete_of_absent_value_still_reports_removal(hook, holma_sim):
    holma_sim.seed(fqdns=[(D, "domain"), (CHALLENGE_NAME, "meta")],
                   records=[(CHALLENGE_NAME, '"%s"' % V2)])
    r = hook("delete", D, V)
    assert r.status == 0, r
    assert after_client(r) == ["👍 [%s] Removed challenge %s" % (D, V)]
    assert holma_sim.api_bodies() == [lookup_body(D, V)]
    assert stored(holma_sim)[1] == [(CHALLENGE_NAME, '"%s"' % V2)]


@pytest.mark.parametrize("ftype", ["domain", "alias"])
def test_existing_domain_fqdn_of_accepted_type(hook, holma_sim, ftype):
    holma_sim.seed(fqdns=[(D, ftype)])
    r = hook("create", D, V)
    assert r.status == 0, r
    assert after_client(r) == creation_lines(D, V, domain_fqdn=False)
    assert holma_sim.api_bodies()[1] == ta_body(create_challenge_fqdn(D), create_record(D, V))


@pytest.mark.parametrize("ftype", ["meta", "Domain"])
def test_existing_domain_fqdn_of_other_type_is_refused(hook, holma_sim, ftype):
    holma_sim.seed(fqdns=[(D, ftype)])
    r = hook("create", D, V)
    assert r.status == 1, r
    assert fatal(r) == ("💀 [%s] Error deploying challenge. API error: »FQDN %s is non-terminal "
                        "but of unexpected type %s«" % (D, D, ftype))
    assert after_client(r) == [fatal(r)]
    assert holma_sim.api_bodies() == [lookup_body(D, V)]
    assert stored(holma_sim) == ({D: ftype}, [])


STRIPPED = "💥 Removed prefix »_acme-challenge.« from domain »%s«. Please fix the way you're " \
           "calling tarnhook if possible."
KEPT = "⁉️ Domain »%s« has prefix »_acme-challenge.«. Please check the way you're calling " \
       "tarnhook."


@pytest.mark.parametrize("given, options, domain, warning", [
    ("_acme-challenge." + D, [], D, STRIPPED % D),
    ("_acme-challenge." + D, ["--keep-acme-prefix"], "_acme-challenge." + D,
     KEPT % ("_acme-challenge." + D)),
    ("_acme-challenge._acme-challenge." + D, [], "_acme-challenge." + D,
     STRIPPED % ("_acme-challenge." + D)),
    ("_ACME-CHALLENGE." + D, [], "_ACME-CHALLENGE." + D, None),
])
def test_challenge_prefix(hook, holma_sim, given, options, domain, warning):
    r = hook("create", given, V, *options)
    assert r.status == 0, r
    msgs = messages(r)
    if warning:
        assert msgs[msgs.index(warning) + 1].startswith("✨ [%s] " % domain)
    else:
        assert not any(m.startswith(("💥", "⁉️")) for m in msgs)
    assert after_client(r)[-3:] == creation_lines(domain, V)
    assert holma_sim.api_bodies()[0] == lookup_body(domain, V)
    assert stored(holma_sim)[1] == [("_acme-challenge." + domain, '"%s"' % V)]
    r = hook("delete", given, V, *options)
    assert r.status == 0, r
    assert after_client(r)[-1] == "👍 [%s] Removed challenge %s" % (domain, V)
    assert stored(holma_sim)[1] == []


def test_prefix_only_sends_empty_domain_and_reports_refusal(hook, holma_sim):
    r = hook("create", "_acme-challenge.", V)
    assert r.status == 1, r
    assert STRIPPED % "" in messages(r)
    assert holma_sim.api_bodies()[0] == lookup_body("", V)
    assert holma_sim.api_bodies()[1] == ta_body(create_domain(""), create_challenge_fqdn(""),
                                                create_record("", V))
    assert fatal(r).startswith("💀 [] Error deploying challenge. API error: »statement 0 "
                               "(dns.fqdn.create): invalid FQDN »«")
    assert stored(holma_sim) == ({}, [])
    # delete finds nothing at the empty domain and says so as usual.
    r = hook("delete", "_acme-challenge.", V)
    assert r.status == 0, r
    assert after_client(r) == [STRIPPED % "", "👍 [] Removed challenge %s" % V]


def test_quiet_prints_nothing_but_works(hook, holma_sim):
    r = hook("create", D, V, "--quiet")
    assert (r.status, r.stderr, r.stdout) == (0, "", "")
    assert stored(holma_sim)[1] == [(CHALLENGE_NAME, '"%s"' % V)]
    r = hook("delete", D, V, "--quiet")
    assert (r.status, r.stderr, r.stdout) == (0, "", "")
    assert stored(holma_sim)[1] == []
    holma_sim.reset()
    holma_sim.seed(fqdns=[(D, "meta")])
    r = hook("create", D, V, "--quiet")
    assert r.status == 1
    assert messages(r) == ["💀 [%s] Error deploying challenge. API error: »FQDN %s is "
                           "non-terminal but of unexpected type meta«" % (D, D)]


def test_an_unreadable_duration_in_the_environment_is_named(hook, holma_sim):
    # It counts as 0s, as before; a settling time of 0s is no failure, so the
    # run goes on, now saying why it will not settle.
    for op in ("create", "delete"):
        r = hook(op, D, V, env={"TARNHOOK_DNS_WAIT_AFTER": "ten\tseconds\x1b"})
        assert r.status == 0, r
        assert messages(r)[1] == ("👎 Unable to read TARNHOOK_DNS_WAIT_AFTER »ten\tseconds\\x1b« "
                                  "as a duration (such as 10s or 1m30s), so it counts as 0s"), r
        assert messages(r)[0].startswith("✨ Running hook ")
    # With --quiet it is not shown.
    r = hook("delete", D, V, "--quiet", env={"TARNHOOK_DNS_WAIT_AFTER": "ten seconds"})
    assert (r.status, r.stderr) == (0, ""), r


HOSTILE_VALUE = "q\"uo'te \\back\\slash <tag> &amp; %s %d %%! ünïcödé ✨ \udcff\udcfe end"


def test_hostile_challenge_travels_unchanged(hook, holma_sim):
    r = hook("create", D, HOSTILE_VALUE)
    assert r.status == 0, r
    assert after_client(r) == creation_lines(D, HOSTILE_VALUE)
    bodies = holma_sim.api_bodies()
    assert bodies == [lookup_body(D, HOSTILE_VALUE),
                      ta_body(create_domain(D), create_challenge_fqdn(D),
                              create_record(D, HOSTILE_VALUE))]
    assert "\\u003ctag\\u003e \\u0026amp;" in bodies[1]
    # Bytes that are not UTF-8 reach the server as U+FFFD.
    on_server = '"%s"' % HOSTILE_VALUE.replace("\udcff", "\ufffd").replace("\udcfe", "\ufffd")
    assert stored(holma_sim)[1] == [(CHALLENGE_NAME, on_server)]
    r = hook("delete", D, HOSTILE_VALUE)
    assert r.status == 0, r
    assert after_client(r)[-1] == "👍 [%s] Removed challenge %s" % (D, HOSTILE_VALUE)
    assert stored(holma_sim)[1] == []


@pytest.mark.parametrize("domain", [
    'q"uote\\.example.test',
    "<b>&amp;%s%d.example.test",
    "bad\udcff.example.test",
])
def test_hostile_domain_travels_unchanged_and_is_refused(hook, holma_sim, domain):
    r = hook("create", domain, V)
    assert r.status == 1, r
    assert after_client(r)[:3] == creation_lines(domain, V)
    bodies = holma_sim.api_bodies()
    # The refused change is followed by one fresh look-up, which finds the
    # same, so the change is not sent again.
    assert bodies == [lookup_body(domain, V),
                      ta_body(create_domain(domain), create_challenge_fqdn(domain),
                              create_record(domain, V)),
                      lookup_body(domain, V)]
    on_server = domain.replace("\udcff", "\ufffd")
    assert fatal(r) == ("💀 [%s] Error deploying challenge. API error: »statement 0 "
                        "(dns.fqdn.create): invalid FQDN »%s«: bad label »%s««"
                        % (domain, on_server, on_server.split(".")[0]))
    assert stored(holma_sim) == ({}, [])


def test_domain_case_and_trailing_dot_kept(hook, holma_sim):
    domain = "WWW.Example.TEST."
    r = hook("create", domain, V)
    assert r.status == 0, r
    assert stored(holma_sim) == ({domain: "domain", "_acme-challenge." + domain: "meta"},
                                 [("_acme-challenge." + domain, '"%s"' % V)])


def test_idn_domain(hook, holma_sim):
    domain = "bücher.example.test"
    r = hook("create", domain, V)
    assert r.status == 0, r
    assert after_client(r) == creation_lines(domain, V)
    fqdns = holma_sim.records()["fqdns"]
    assert [(f["value"], f["value_idna"]) for f in fqdns][0] == \
        (domain, "xn--bcher-kva.example.test")


def test_challenge_value_beginning_with_dash(hook, holma_sim):
    # Base64url challenge values may begin with "-".
    value = "-" + V[1:]
    r = hook("create", D, value)
    assert r.status == 0, r
    assert after_client(r)[-1] == creation_lines(D, value)[-1]
    assert stored(holma_sim)[1] == [(CHALLENGE_NAME, '"%s"' % value)]
    r = hook("delete", D, value)
    assert r.status == 0, r
    assert stored(holma_sim)[1] == []
