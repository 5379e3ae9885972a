"""The DNS fixtures themselves: Knot propagates an update from the primary to
the secondary, and the fault server logs and answers queries."""

import pytest

from plugins.dns import dns_query


def test_knot_update_reaches_the_secondary(knot):
    name = "_acme-challenge." + knot.zone
    knot.add_txt(name, 'val"ue')
    knot.wait_served(knot.primary, name, 'val"ue')
    knot.wait_secondary(name, 'val"ue')
    knot.remove_txt(name, 'val"ue')
    assert (b'val"ue',) not in knot.txt_values(knot.primary, name)


def test_frozen_secondary_lags_until_thawed(knot):
    name = "_acme-challenge." + knot.zone
    knot.freeze_secondary()
    knot.add_txt(name, "later")
    knot.wait_served(knot.primary, name, "later")
    assert (b"later",) not in knot.txt_values(knot.secondary, name)
    knot.thaw_secondary()
    knot.wait_secondary(name, "later")


# A challenge value is base64url and may begin with "-".
@pytest.mark.parametrize("value", ["abc", "-abc"])
def test_fault_server_answers_and_logs(fault_server, value):
    server = fault_server(mode="many", value=value)
    reply = dns_query(server.address, "_acme-challenge.x.test.")
    assert reply is not None
    assert (16, bytes([len(value)]) + value.encode()) in reply[1]
    [query] = server.queries()
    assert query["transport"] == "udp" and query["name"] == "_acme-challenge.x.test."
