// Discovery over a fake NS look-up: the names asked, in order, and where it stops.
#include "dns/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnhook::dns {
namespace {

using Hosts = std::vector<std::string>;

// A resolver that knows NS records for some names and records every question.
struct FakeLookup {
  // Keys must be canonical names with the final dot, as the candidates are; one without it would
  // never be found.
  std::map<std::string, Result<Hosts>> answers;
  std::vector<std::string> asked;

  DiscoveryDeps deps() {
    // The look-up holds `this`, so the FakeLookup must outlive the deps and stay in place. The
    // name is noted before the search, so `asked` holds failed questions too.
    return {[this](const std::string& name) -> Result<Hosts> {
      asked.push_back(name);
      auto it = answers.find(name);
      if (it == answers.end()) return Error("lookup NS " + name + ": no such name");
      return it->second;
    }};
  }
};

TEST(NameserversForFQDNTest, WalksFromTheDomainToItsLastLabel) {
  struct Case {
    const char* domain;
    std::vector<std::string> asked;
    bool found;
  } cases[] = {
      {"a.b.example.org", {"a.b.example.org.", "b.example.org.", "example.org."}, true},
      {"example.org", {"example.org."}, true},
      {"WWW.Example.ORG.", {"www.example.org.", "example.org."}, true},
      {"x\\.y.z", {"x\\.y.z.", "z."}, false},
      {"a.b", {"a.b.", "b."}, false},
      {"a..org", {"a..org.", ".org.", "org."}, false},
      {"a.", {"a."}, false},
      {"", {}, false},
      {".", {}, false},
  };
  // An escaped dot does not split a label, so `x\.y.z` gives two candidates, not three. The empty
  // label inside `a..org` is kept and gives `.org.`, while an empty last label comes out as the
  // root and is dropped: `a.` asks once and `.` not at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    FakeLookup lookup;
    lookup.answers.emplace("example.org.", Hosts{"NS1.Example.org.", "ns0.example.net.",
                                                 "NS1.Example.org."});
    // An empty list counts as a miss, so the walk from a.b.example.org goes on to example.org.
    lookup.answers.emplace("b.example.org.", Hosts{});  // no error and no hosts
    auto hosts = NameserversForFQDN(c.domain, lookup.deps());
    EXPECT_EQ(lookup.asked, c.asked);
    ASSERT_EQ(hosts.ok(), c.found);
    if (c.found) {
      // The resolver's order and form, duplicates kept.
      EXPECT_EQ(*hosts, (Hosts{"NS1.Example.org.", "ns0.example.net.", "NS1.Example.org."}));
    } else {
      EXPECT_EQ(hosts.error().message(), "unable to find nameserver for domain");
    }
  }
}

TEST(NameserversForFQDNTest, StopsAtTheFirstCandidateWithHosts) {
  FakeLookup lookup;
  lookup.answers.emplace("x\\.y.z.", Hosts{"ns.z."});
  // This parent has hosts too, so a walk that did not stop would show in `asked`.
  lookup.answers.emplace("z.", Hosts{"other."});
  auto hosts = NameserversForFQDN("x\\.y.z", lookup.deps());
  ASSERT_TRUE(hosts.ok());
  EXPECT_EQ(*hosts, Hosts{"ns.z."});
  EXPECT_EQ(lookup.asked, std::vector<std::string>{"x\\.y.z."});
}

TEST(NameserversForFQDNTest, TheZoneIsTheNameTheyWereFoundAt) {
  FakeLookup lookup;
  lookup.answers.emplace("example.org.", Hosts{"ns.example.org."});
  auto zone = ZoneNameserversForFQDN("WWW.Example.ORG", lookup.deps());
  ASSERT_TRUE(zone.ok());
  // The apex is the candidate that was asked, hence in lower case, while the hosts are handed on
  // unchanged.
  EXPECT_EQ(zone->apex, "example.org.");
  EXPECT_EQ(zone->hosts, Hosts{"ns.example.org."});
}

}  // namespace
}  // namespace tarnhook::dns
