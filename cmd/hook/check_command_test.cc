// The run step of check with stand-ins for what it reaches: its sections in
// order, the one look-up it sends, what a quiet run still prints, and the
// rehearsal, whose test value is deleted on every way out.
#include "hook/check_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "testing/capture_debug.h"
#include "testing/fake_https.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpsScript;

constexpr char kDomain[] = "example.test";
// The fixed value lets a test write the same text into the record the fake API returns and then
// look for it in the bodies sent.
constexpr char kValue[] = "tarnhook-check-0123456789abcdef01234567";

// One transaction with three look-ups, in this order: the domain's name entry, the challenge's
// name entry, the TXT records there. The scripted replies follow it, so "[[],[],[]]" means neither
// name exists and no TXT record is held.
constexpr char kLookupAll[] =
    R"([{"name":"dns.fqdn.list","old":{"value":"example.test"}},)"
    R"({"name":"dns.fqdn.list","old":{"value":"_acme-challenge.example.test"}},)"
    R"({"name":"dns.record.list",)"
    R"("old":{"fqdn_list":["_acme-challenge.example.test"],"type":"TXT"}}])";

// One nameserver with one address, where UDP and TCP both give serial 3, so its SOA answer makes a
// single line. It serves no TXT value, which agrees with an empty HOLMA, and no DS is set, so no
// line on a chain of trust appears.
dns::ZoneFacts HealthyZone() {
  dns::SOAAnswer good;
  good.ok = true;
  good.serial = 3;
  dns::NameserverFacts ns;
  ns.nameserver = "ns1.example.test.";
  ns.addresses = {{"192.0.2.1", good, good, std::nullopt}};
  ns.challenge.answered = true;
  return dns::ZoneFacts{"example.test.", {ns}, {}};
}

class CheckCommandTest : public ::testing::Test {
 protected:
  CheckCommandTest() {
    // Run() finds this switch by name and writes its value, so it has to exist before the first
    // run.
    command_.LocalFlags().AddSwitch(kRehearseFlag, '\0', false, "");
    // The client is the real one and only its transport is replaced, so api_ records the request
    // bodies as HOLMA would get them. The flag no_credentials_ is read at the call, so a test may
    // set it after construction.
    deps_.build_client = [this](const credentials::CredentialOptions&,
                                const DebugPrintfFunc&) -> Result<credentials::LocalClient> {
      if (no_credentials_) return Error("💀 Unable to find a suitable config file");
      return credentials::LocalClient{
          holma::NewHOLMAClient(holma::HOLMAConfig{"holma.test", "3.2", [] { return "tok"; }},
                                {.new_transport = [this] { return testing::NewFakeHttps(api_); }}),
          "/etc/tarnhook/marlo_client.ini", "prod"};
    };
    deps_.file_readers = [](const std::string&) -> Result<platform::FileReaders> {
      return platform::FileReaders{{}, "0600"};
    };
    deps_.route = [](const std::string&) -> Result<std::string> {
      return std::string("direct: no proxy is set");
    };
    // The real look-up, so that the JSON it sends can be compared with kLookupAll.
    deps_.look_up = holma::LookUpChallengeName;
    deps_.check_zone = [this](std::string_view) -> Result<dns::ZoneFacts> {
      ++zone_checks_;
      return HealthyZone();
    };
    deps_.host = [] { return host::HostLimit{}; };
    deps_.shared_settings = [] { return std::optional<std::string>(); };
    // A clock that stands still makes the round trip exactly 0s, which the expected lines rely on.
    deps_.now = [] { return Duration(0); };
    deps_.test_value = [] { return std::string(kValue); };
    // Counts the turns and hands out a null lock, so no test holds a lock of the machine.
    deps_.take_turn = [this](const std::string&, const DebugPrintfFunc&) {
      ++turns_;
      return std::unique_ptr<platform::MachineLock>();
    };
    // FakeWait() runs at each call and not here, so a change to serves_ between two runs takes
    // effect.
    deps_.wait = [this] { return FakeWait(); };
  }

  // A wait on a clock that only its sleeps move, whose one nameserver serves
  // at once (or never, with `serves_` false).
  dns::WaitDeps FakeWait() {
    // The lambdas share ownership of the clock, which therefore outlives this method. It is atomic
    // so that sleeps on several threads can move it.
    auto clock = std::make_shared<std::atomic<int64_t>>(0);
    dns::WaitDeps wait;
    wait.now = [clock] { return Duration(clock->load()); };
    // The clock only goes forward. A failed exchange reloads `now`, so of two sleeps until 10 and
    // 20 the clock ends at 20 whichever comes last, and a sleep until a time already past changes
    // nothing.
    wait.sleep_until = [clock](dns::WaitTime t) {
      int64_t now = clock->load();
      while (now < t.count() && !clock->compare_exchange_weak(now, t.count())) {
      }
    };
    wait.discover = [](std::string_view) -> Result<dns::ZoneNameservers> {
      return dns::ZoneNameservers{"example.test.", {"ns1.example.test."}};
    };
    // Copies serves_, so a probe keeps the answer that was valid when its WaitDeps were made.
    wait.new_probe = [serves = serves_] {
      return [serves](const std::string&, const std::string&, const std::string&) {
        return dns::ProbeResult{serves, {}};
      };
    };
    wait.coin = [] { return true; };
    return wait;
  }

  // Returns the exit status, or -1 when the step itself fails, which also fails the test. The
  // printed lines are added to lines_ without clearing it, so a test that runs more than once
  // clears it itself.
  int Run(bool rehearse = false, bool quiet = false) {
    command_.LocalFlags().Find(kRehearseFlag)->value = rehearse ? "true" : "false";
    // Quiet: a printer that prints the problem lines only, as the program makes it.
    const DebugPrintfFunc capture = testing::CaptureDebugFunc(&lines_);
    // The quiet printer formats first and passes the result on through "%s", so a percent sign in
    // the finished text is not read as a template again.
    const DebugPrintfFunc printer =
        quiet ? DebugPrintfFunc(
                    [capture](std::string_view tmpl, std::span<const FormatArg> args) {
                      capture("%s", Format(tmpl, args));
                    },
                    DebugPrintfFunc::Shows::kProblemsOnly)
              : capture;
    cli::Invocation invocation{command_, {kDomain}, printer, output_};
    RunOptions options;
    options.quiet = quiet;
    // A nameserver that serves at once leads to a suggested timeout of 1 minute, the lowest there
    // is, so 5 minutes raises no warning in the rehearsal.
    options.wait.timeout = 5min;
    options.wait.after = 0s;
    StepResult<int> status = RunCheck(options, invocation, kept_, deps_);
    EXPECT_TRUE(status.ok());
    return status.ok() ? status.value() : -1;
  }

  std::vector<std::string> Starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  cli::Command command_{kCheckUse};
  cli::Output output_{[](std::string_view) {}, [](std::string_view) {}};
  // The transports are made from this one script, so answers are queued and requests collected
  // here whichever transport carries them.
  std::shared_ptr<FakeHttpsScript> api_ = std::make_shared<FakeHttpsScript>();
  CheckDeps deps_;
  std::optional<ChallengeRun> kept_;
  std::vector<std::string> lines_;
  bool no_credentials_ = false;
  bool serves_ = true;
  int zone_checks_ = 0;
  int turns_ = 0;
};

TEST_F(CheckCommandTest, SectionsInOrderAndOneLookUp) {
  api_->Answer(200, "[[],[],[]]");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(api_->Bodies(), std::vector<std::string>{kLookupAll});
  ASSERT_TRUE(kept_.has_value());
  EXPECT_EQ(kept_->domain, kDomain);
  const std::vector<std::string> order = {
      "✅ Credentials: the file /etc/tarnhook/marlo_client.ini",
      "✅ Only its owner",
      "✅ Endpoint »prod«",
      "✨ Route to HOLMA",
      "✅ TLS connection to holma.test",
      "✅ HOLMA accepts the API token",
      "✨ Round trip of the look-up: 0s",
      "✨ [example.test] HOLMA has no name entry example.test yet",
      "✨ [example.test] HOLMA has no name entry _acme-challenge.example.test yet",
      "✅ [example.test] HOLMA holds no TXT record",
      "✅ [example.test] has nameservers",
      "✅ [example.test] Nameserver »ns1.example.test.« at 192.0.2.1 answers",
      "✅ [example.test] The nameservers agree on SOA serial 3",
      "✅ [example.test] Nameserver »ns1.example.test.« serves no TXT record",
      "✨ Not run by win-acme or simple-acme",
      "👍 [example.test] A renewal would go through"};
  // An assertion that ends the test, since the loop indexes lines_ by the size of `order`. It also
  // catches an extra line, which the prefixes alone would not.
  ASSERT_EQ(lines_.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i)
    EXPECT_TRUE(lines_[i].starts_with(order[i])) << lines_[i];
  // A turn belongs to a change, and without --rehearse nothing is changed.
  EXPECT_EQ(turns_, 0);
}

TEST_F(CheckCommandTest, WithoutCredentialsTheNameserversAreStillChecked) {
  no_credentials_ = true;
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(api_->requests.empty());
  EXPECT_FALSE(kept_.has_value());
  // Missing credentials stop the sections that need HOLMA, not the one on the nameservers. The
  // verdict still counts a single problem, as the healthy zone adds none.
  EXPECT_EQ(zone_checks_, 1);
  EXPECT_EQ(lines_.front(), "💀 Unable to find a suitable config file");
  EXPECT_EQ(lines_.back(), "💀 [example.test] A renewal would fail: 1 problem above");
}

// Quiet: no progress line; the warnings, problems and the verdict still.
TEST_F(CheckCommandTest, AQuietRunShowsWarningsProblemsAndTheVerdict) {
  deps_.file_readers = [](const std::string&) -> Result<platform::FileReaders> {
    // The empty mode selects the Windows form of the advice. Other readers are a warning and the
    // refused token is a problem, which gives the two counts in the verdict.
    return platform::FileReaders{{"Everyone"}, ""};
  };
  api_->Answer(401, "invalid token");
  EXPECT_EQ(Run(false, true), 1);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_TRUE(lines_[0].starts_with("👎 Others can read /etc/tarnhook/marlo_client.ini: Everyone;"));
  EXPECT_EQ(lines_[1], "💀 HOLMA does not accept the API token: »invalid token«");
  EXPECT_EQ(lines_[2], "💀 [example.test] A renewal would fail: 1 problem and 1 warning above");
}

// Create in its turn, the wait, delete in its turn, the look-up that finds
// the value gone; then the times.
TEST_F(CheckCommandTest, TheRehearsalCreatesWaitsAndDeletes) {
  // The data holds its quotation marks as part of the value, escaped within the JSON string.
  const std::string record = std::string(R"([{"data":"\")") + kValue + R"(\""}])";
  api_->Answer(200, "[[],[],[]]");  // the check's look-up
  api_->Answer(200, "[[],[],[]]");  // create: look-up
  api_->Answer(200, "[{},{},{}]");  // create: change
  api_->Answer(200, R"([[{"type":"domain"}],[{"type":"meta"}],)" + record + "]");  // delete
  api_->Answer(200, "[{}]");                                                       // delete: change
  api_->Answer(200, R"([[{"type":"domain"}],[{"type":"meta"}],[]])");  // the value is gone
  EXPECT_EQ(Run(true), 0);
  const std::vector<std::string> bodies = api_->Bodies();
  // Six requests: the check's look-up, create's look-up and change, delete's look-up and change,
  // and the closing look-up. Index 2 is therefore the create and index 4 the delete.
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_EQ(bodies.front(), kLookupAll);
  EXPECT_NE(bodies[2].find("dns.record.create"), std::string::npos);
  EXPECT_NE(bodies[4].find("dns.record.delete"), std::string::npos);
  EXPECT_NE(bodies[4].find(kValue), std::string::npos);
  EXPECT_EQ(bodies.back(), kLookupAll);
  // One turn for the create and one for the delete; the wait between them takes none.
  EXPECT_EQ(turns_, 2);
  EXPECT_EQ(Starting("✅ [example.test] Every nameserver served the test value").size(), 1u);
  EXPECT_EQ(Starting("✅ [example.test] The test value is gone from HOLMA").size(), 1u);
  EXPECT_EQ(lines_.back(), "👍 [example.test] A renewal would go through");
}

TEST_F(CheckCommandTest, AFailedRehearsalStillDeletesItsValue) {
  struct Case {
    const char* what;
    int change_status;  // of the create's change
    bool serves;
    const char* problem;
  } cases[] = {
      {"the change fails", 500, true, "💀 [example.test] Error deploying challenge. API error: »"},
      {"the wait times out", 200, false,
       "💀 [example.test] Nameserver »ns1.example.test.« did not serve the test value"},
  };
  for (const Case& c : cases) {
    // Each case begins with an empty script and no lines, so the counts below belong to it alone.
    SCOPED_TRACE(c.what);
    *api_ = FakeHttpsScript();
    lines_.clear();
    serves_ = c.serves;
    const std::string record = std::string(R"([{"data":"\")") + kValue + R"(\""}])";
    api_->Answer(200, "[[],[],[]]");
    api_->Answer(200, "[[],[],[]]");
    api_->Answer(c.change_status, "[{},{},{}]");
    // The delete looks up; the value is there only when the change went through.
    api_->Answer(200, "[[],[]," + (c.change_status == 200 ? record : std::string("[]")) + "]");
    // With status 500 the delete's look-up finds no value and sends no change. An answer queued
    // for it would be taken by the closing look-up instead.
    if (c.change_status == 200) api_->Answer(200, "[{}]");
    api_->Answer(200, "[[],[],[]]");
    EXPECT_EQ(Run(true), 1);
    EXPECT_EQ(Starting(c.problem).size(), 1u);
    EXPECT_EQ(Starting("✅ [example.test] The test value is gone from HOLMA").size(), 1u);
    const std::vector<std::string> bodies = api_->Bodies();
    EXPECT_EQ(bodies.back(), kLookupAll);
    // Five requests when the create's change failed, because the delete then has nothing to
    // remove; six when it went through.
    EXPECT_EQ(bodies.size(), c.change_status == 200 ? 6u : 5u);
  }
}

TEST_F(CheckCommandTest, NoRehearsalWhenARenewalWouldFailAlready) {
  api_->Answer(401, "invalid token");
  EXPECT_EQ(Run(true), 1);
  // The one request is the check's own look-up, so nothing was created that would have to be
  // deleted.
  EXPECT_EQ(api_->requests.size(), 1u);
  EXPECT_EQ(Starting("✨ [example.test] No rehearsal: a renewal would fail already").size(), 1u);
}

TEST(CheckDomainWordTest, WhatCanBeADNSName) {
  const std::string label63(63, 'a');
  // Grows from "a" by two bytes at a time: 1 + 126 * 2 = 253, the longest name allowed, made of
  // one-byte labels. With one more "a" the last label is still short, so only the total length can
  // be the reason for the refusal.
  std::string name253;
  while (name253.size() < 253) name253 += name253.empty() ? "a" : ".a";
  // The row with a zero byte passes its length, 7, because a plain literal would end at that byte
  // and leave the valid name "a".
  struct Case {
    std::string domain;
    bool ok;
  } cases[] = {
      {"example.org", true},
      {"example.org.", true},
      {"_acme-challenge.example.org", true},
      {label63 + ".org", true},
      {name253, true},
      {name253 + ".", true},
      {"", false},
      {".", false},
      {"a..org", false},
      {".org", false},
      {label63 + "a.org", false},
      {name253 + "a", false},
      {"a b.org", false},
      {"a\x7f.org", false},
      {std::string("a\0b.org", 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(CheckDomainWord(c.domain).ok(), c.ok);
  }
}

}  // namespace
}  // namespace tarnhook::hook
