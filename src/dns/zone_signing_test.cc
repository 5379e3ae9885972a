// The DS look-up of a run over a scripted network: the parent's servers
// asked with the DO bit, the zone signed with its DS set, an island, an
// unsigned zone, DS records of unknown algorithms, a parent that cannot be
// asked, and the probes' wait bounded by the budget.
#include "dns/zone_signing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dns/message.h"
#include "testing/capture_debug.h"
#include "testing/fake_dns.h"
#include "testing/signed_zone.h"

namespace tarnhook::dns {
namespace {

using testing::FakeNetwork;
using testing::Hex;
using testing::PutU16;
using testing::Reply;
using testing::ReplySpec;
using testing::WithRecords;
namespace zone = testing::signed_zone;

// A whole answer record at the question's name.
std::string Record(uint16_t type, const std::string& rdata) {
  // A compression pointer to offset 12, where the question's name begins, right after the 12-byte
  // header.
  std::string out = Hex("c0 0c");
  PutU16(out, type);
  // Class IN, then a TTL of 0x0e10, which is 3600 seconds; the length of the data must follow
  // directly.
  out += Hex("00 01 00 00 0e 10");
  PutU16(out, static_cast<unsigned>(rdata.size()));
  return out + rdata;
}

uint16_t QueryType(const std::string& query) {
  // The query ends with 2 bytes of type, 2 of class and an OPT record of 11. For "example.test."
  // that is 12 + 14 + 4 + 11 = 41 bytes, so the type is at 26, right after the name. This holds
  // only for queries with an OPT record that has no options.
  const size_t at = query.size() - 11 - 4;  // before the class and the OPT record
  // Without the casts a byte of 0x80 or more could be sign-extended and spoil the other half.
  return static_cast<uint16_t>(static_cast<unsigned char>(query[at]) << 8 |
                               static_cast<unsigned char>(query[at + 1]));
}

struct Script {
  // Applies to the DS reply alone; the reply about keys keeps the flags that ReplySpec has by
  // default.
  unsigned ds_flags = 0x8400;  // QR AA
  std::vector<std::string> ds;  // DS record data
  bool zone_has_keys = false;
};

class ZoneSigningTest : public ::testing::Test {
 protected:
  ZoneSigningDeps Deps() {
    ZoneSigningDeps deps;
    deps.discover = [this](std::string_view name) -> Result<ZoneNameservers> {
      // Noted before the failure is decided, so a discovery that fails is recorded too.
      discovered.emplace_back(name);
      if (!parent_found) return Error("unable to find nameserver for domain");
      return ZoneNameservers{"test.", {"ns.test."}};
    };
    deps.dialer = net_.dialer();
    // A fixed ID, so that a test can compare the query sent with one it builds itself, byte for
    // byte.
    deps.new_id = [] { return Result<uint16_t>(uint16_t{0x1234}); };
    return deps;
  }

  void Serve(const Script& script) {
    // The script is captured by value, because the tests pass temporaries that are gone before the
    // first query arrives.
    net_.udp = [script](const std::string& q) {
      ReplySpec spec;
      std::vector<std::string> records;
      // The look-up sends only DS and DNSKEY queries, so whatever is not DS is answered as a query
      // for the keys.
      if (QueryType(q) == kTypeDS) {
        spec.flags = script.ds_flags;
        for (const std::string& ds : script.ds) records.push_back(Record(kTypeDS, ds));
      } else if (script.zone_has_keys) {
        records.push_back(Record(kTypeDNSKEY, Hex(zone::kDNSKEY)));
      }
      return std::vector<std::string>{WithRecords(Reply(q, spec), records)};
    };
  }

  ZoneSigningFound Learn(const std::string& apex = "example.test.") {
    return LearnZoneSigning({apex, {"ns1.example.test."}}, "www.example.test", Deps());
  }

  FakeNetwork net_;
  std::vector<std::string> discovered;
  bool parent_found = true;
};

TEST_F(ZoneSigningTest, ADSAtTheParentMakesTheZoneSigned) {
  Serve({0x8400, {Hex(zone::kDS)}, false});
  const ZoneSigningFound found = Learn();
  ASSERT_TRUE(found.ds.has_value());
  EXPECT_EQ(found.ds->zone, "example.test.");
  EXPECT_EQ(found.ds->parent, "test.");
  ASSERT_EQ(found.ds->records.size(), 1u);
  EXPECT_EQ(found.ds->records[0].key_tag, zone::kKeyTag);
  EXPECT_EQ(found.lines, std::vector<std::string>{
                             "✨ [www.example.test] example.test. is signed: its parent test. has "
                             "DS 30199 (ECDSAP256SHA256, SHA-256); a nameserver counts only once "
                             "it serves the value with a valid signature"});
  // One name up from the zone, asked at the parent's server with the DO bit.
  EXPECT_EQ(discovered, std::vector<std::string>{"test."});
  // One query in all: once a DS is found, the zone's own servers are not asked for keys.
  ASSERT_EQ(net_.udp_sent.size(), 1u);
  EXPECT_EQ(net_.udp_sent[0], *BuildQuery(0x1234, "example.test.", kTypeDS, true));
  EXPECT_EQ(net_.resolved[0].first, "ns.test.");
}

TEST_F(ZoneSigningTest, ZonesThatCountAsUnsigned) {
  std::string unknown = Hex(zone::kDS);
  // DS data begins with two bytes of key tag, then the algorithm and the digest type. Only the
  // algorithm changes, so the expected line still shows 30199 and SHA-256.
  unknown[2] = 12;  // ECC-GOST
  // The last row carries a DS that would make the zone signed, but without AA (0x8000) it must not
  // count.
  const struct {
    const char* label;
    Script script;
    std::vector<std::string> lines;
  } kCases[] = {
      {"no DS, no keys", {0x8400, {}, false}, {}},
      {"an island", {0x8400, {}, true},
       {"✨ [www.example.test] example.test. has a DNSKEY set but no DS at its parent test.: an "
        "island of trust, which validating resolvers, and so the certificate authority, treat "
        "as unsigned; its nameservers are checked as in an unsigned zone"}},
      {"unknown algorithms", {0x8400, {unknown}, false},
       {"✨ [www.example.test] example.test. has DS records at its parent test. only of "
        "algorithms or digest types that validating resolvers do not check (DS 30199 (ECC-GOST, "
        "SHA-256)): it counts as unsigned, as they count it"}},
      {"refused", {0x8405, {}, false},
       {"✨ [www.example.test] Whether example.test. is signed is not known: its parent test. "
        "gave no usable answer to the DS query (ns.test. answers REFUSED); its nameservers are "
        "checked as in an unsigned zone"}},
      {"not authoritative", {0x8000, {Hex(zone::kDS)}, false},
       {"✨ [www.example.test] Whether example.test. is signed is not known: its parent test. "
        "gave no usable answer to the DS query (ns.test. is not authoritative); its nameservers "
        "are checked as in an unsigned zone"}},
  };
  for (const auto& c : kCases) {
    // Replaces the script of the row before, as all rows share one network.
    Serve(c.script);
    const ZoneSigningFound found = Learn();
    EXPECT_FALSE(found.ds.has_value()) << c.label;
    EXPECT_EQ(found.lines, c.lines) << c.label;
  }
}

TEST_F(ZoneSigningTest, NoParentToAskIsNoLookUp) {
  parent_found = false;
  // A failed discovery is silent: no line and no query.
  EXPECT_EQ(Learn().lines, std::vector<std::string>{});
  EXPECT_TRUE(net_.udp_sent.empty());
  // Cleared, so that the last expectation speaks of the top-level domain alone, for which
  // discovery must not even begin.
  discovered.clear();
  parent_found = true;
  EXPECT_FALSE(Learn("test.").ds.has_value());  // a top-level domain: its parent is the root
  EXPECT_TRUE(discovered.empty());
}

TEST(ZoneSigningAwaitTest, TheProbesWaitNoLongerThanTheBudget) {
  // A resolver that hangs until the test's end; what the look-up thread
  // touches lives as long as it does.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    FakeNetwork net;
  };
  // Shared with the callback, and so with the copy of `deps` that the look-up thread holds: the
  // thread may still be waking after this test has returned.
  auto gate = std::make_shared<Gate>();
  ZoneSigningDeps deps;
  deps.discover = [gate](std::string_view) -> Result<ZoneNameservers> {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
    return Error("unable to find nameserver for domain");
  };
  deps.dialer = gate->net.dialer();
  deps.new_id = [] { return Result<uint16_t>(uint16_t{1}); };
  // Needs no lock, as the lines are printed by Await on this thread and not by the look-up thread.
  std::vector<std::string> lines;
  // Taken before Start, so the measured time covers the whole budget, which begins inside it.
  const auto start = std::chrono::steady_clock::now();
  auto signing = ZoneSigning::Start({"example.test.", {"ns1.example.test."}}, "example.test",
                                    deps, testing::CaptureDebugFunc(&lines));
  EXPECT_FALSE(signing->Await().has_value());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kSigningLookupBudget - std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(30));  // a generous bound for a loaded machine
  EXPECT_EQ(lines, std::vector<std::string>{
                       "✨ [example.test] Whether example.test. is signed is not known: the "
                       "look-up of its DS records took longer than 4s; its nameservers are "
                       "checked as in an unsigned zone"});
  EXPECT_FALSE(signing->Await().has_value());  // settled for good, said once
  EXPECT_EQ(lines.size(), 1u);
  {
    // Set under the mutex, so the waiting thread cannot test the flag and then miss the wake-up.
    // What it settles after that is dropped, because the budget has already settled the look-up.
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
}

}  // namespace
}  // namespace tarnhook::dns
