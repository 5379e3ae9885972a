// The propagation wait on a fake clock with one timeline per thread: the
// checker's probe schedule and time-out, the lines in their order, the
// settling time, the discovery's failure returned, the checkers' parallel
// run with a probe each, and the first probe's delay on the real clock; the
// wait of a run over the real discovery.
#include "dns/propagation_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/capture_debug.h"

namespace tarnhook::dns {
namespace {

using testing::CaptureDebugFunc;

using std::chrono::milliseconds;
using std::chrono::seconds;

// A fake clock with one timeline per thread, so that concurrent checkers do
// not push each other's time forward. A thread starts at the time its owner
// (the thread that made the clock) shows at that moment; sleeping and probing
// move only the caller's own timeline.
class FakeClock {
 public:
  WaitTime Now() {
    std::lock_guard<std::mutex> lock(mu_);
    return Mine();
  }
  void SleepUntil(WaitTime t) {
    std::lock_guard<std::mutex> lock(mu_);
    Mine() = std::max(Mine(), t);
  }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> lock(mu_);
    Mine() += d;
  }

 private:
  struct Timeline {
    uint64_t serial = 0;
    WaitTime now{};
  };

  WaitTime& Mine() {
    if (std::this_thread::get_id() == owner_) return owner_now_;
    thread_local Timeline timeline;
    if (timeline.serial != serial_) timeline = {serial_, owner_now_};
    return timeline.now;
  }

  static inline std::atomic<uint64_t> next_serial_{1};
  std::mutex mu_;
  const uint64_t serial_ = next_serial_++;
  const std::thread::id owner_ = std::this_thread::get_id();
  WaitTime owner_now_{};
};

// A probe per nameserver: how long each call takes and which call succeeds
// (0: never). Records when each call started, on the caller's timeline.
class FakeProbe {
 public:
  struct Script {
    std::vector<Duration> durations;  // per call; the last one repeats
    int succeed_at = 0;               // 1-based call number; 0: never
    std::vector<ProbeFailure> failures = {};  // per failed call; the last one repeats
  };

  FakeProbe(FakeClock* clock, std::map<std::string, Script> scripts)
      : clock_(clock), scripts_(std::move(scripts)) {}

  ProbeResult operator()(const std::string& ns, const std::string& domain,
                         const std::string& challenge) {
    EXPECT_EQ(domain, "example.test");
    EXPECT_EQ(challenge, "v4lue");
    const Script& script = scripts_.at(ns);
    size_t call;
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::vector<WaitTime>& starts = starts_[ns];
      starts.push_back(clock_->Now());
      call = starts.size();
    }
    if (!script.durations.empty()) {
      clock_->Advance(script.durations[std::min(call, script.durations.size()) - 1]);
    }
    if (script.succeed_at != 0 && call == static_cast<size_t>(script.succeed_at)) {
      return ProbeResult{true, {}};
    }
    if (script.failures.empty()) return ProbeResult{};
    return ProbeResult{false, script.failures[std::min(call, script.failures.size()) - 1]};
  }

  std::vector<WaitTime> Starts(const std::string& ns) {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_[ns];
  }

 private:
  FakeClock* clock_;
  const std::map<std::string, Script> scripts_;
  std::mutex mu_;
  std::map<std::string, std::vector<WaitTime>> starts_;
};

// Lines with the printing thread's fake time.
struct Line {
  WaitTime at;
  std::string text;
};

class WaitTest : public ::testing::Test {
 protected:
  void SetUpProbe(std::map<std::string, FakeProbe::Script> scripts) {
    probe_ = std::make_unique<FakeProbe>(&clock_, std::move(scripts));
    deps_.now = [this] { return clock_.Now(); };
    deps_.sleep_until = [this](WaitTime t) { clock_.SleepUntil(t); };
    deps_.new_probe = [this]() -> ProbeFunc {
      return [this](const std::string& ns, const std::string& d, const std::string& c) {
        return (*probe_)(ns, d, c);
      };
    };
    deps_.coin = [] {
      ADD_FAILURE() << "coin tossed without being expected";
      return false;
    };
  }

  DebugPrintfFunc Printer(DebugPrintfFunc::Shows shows = DebugPrintfFunc::Shows::kEverything) {
    return DebugPrintfFunc(
        [this](std::string_view tmpl, std::span<const FormatArg> args) {
          Line line{clock_.Now(), Format(tmpl, args)};
          std::lock_guard<std::mutex> lock(lines_mu_);
          lines_.push_back(std::move(line));
        },
        shows);
  }

  void RunChecker(Duration timeout, Duration between, std::optional<WaitTime> common_start = {}) {
    const WaitTime start = clock_.Now();
    CheckerParams params{
        "ns1.example.test.",         "example.test", "v4lue", timeout, between, start,
        common_start.value_or(start)};
    RunNameserverChecker(params, deps_.new_probe(), deps_, Printer());
  }

  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const Line& line : lines_) out.push_back(line.text);
    return out;
  }

  FakeClock clock_;
  std::unique_ptr<FakeProbe> probe_;
  WaitDeps deps_;
  std::mutex lines_mu_;
  std::vector<Line> lines_;
};

constexpr const char* kStarted =
    "✨ [example.test] Started new prober to check DNS challenge on ns1.example.test.";
constexpr const char* kNotYet =
    "🔧️ [example.test] Challenge is NOT yet available on ns1.example.test.";

TEST_F(WaitTest, ProbesFollowTheCheckerSchedule) {
  struct Case {
    const char* name;
    std::vector<Duration> durations;
    Duration between, timeout;
    std::vector<int64_t> probe_starts_ms;
    int64_t timeout_noticed_ms;
  } cases[] = {
      // clang-format off
      // First probe after 500 ms; ticks counted from the checker's start, not
      // from the first probe.
      {"quick probes", {milliseconds(0)}, seconds(1), milliseconds(4500),
       {500, 1000, 2000, 3000, 4000}, 4500},
      {"ticks keep their phase", {milliseconds(300)}, seconds(2), seconds(7),
       {500, 2000, 4000, 6000}, 7000},
      // A probe of 5×between: two quick probes at once, then the phase resumes.
      {"dropped ticks", {milliseconds(5000), milliseconds(0)}, seconds(1), milliseconds(8500),
       {500, 5500, 5500, 6000, 7000, 8000}, 8500},
      // Each probe longer than between: back to back. The time-out (10 s)
      // passes during the probe from 8 s and is noticed only at its end;
      // the trigger ready then loses the toss.
      {"back to back", {milliseconds(2500)}, seconds(1), seconds(10),
       {500, 3000, 5500, 8000}, 10500},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    clock_.SleepUntil(WaitTime{});
    SetUpProbe({{"ns1.example.test.", {c.durations, 0}}});
    const WaitTime start = clock_.Now();
    int tosses = 0;
    deps_.coin = [&] { return ++tosses, false; };
    RunChecker(c.timeout, c.between);

    std::vector<WaitTime> expected;
    for (int64_t ms : c.probe_starts_ms) expected.push_back(start + milliseconds(ms));
    EXPECT_EQ(probe_->Starts("ns1.example.test."), expected);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back().at, start + milliseconds(c.timeout_noticed_ms));
    EXPECT_EQ(lines_.back().text,
              "💀 [example.test] DNS check on nameserver »ns1.example.test.« timed out after " +
                  FormatDuration(c.timeout));
    EXPECT_EQ(tosses, c.timeout_noticed_ms > c.timeout / milliseconds(1) ? 1 : 0);
    std::vector<std::string> want = {kStarted};
    want.insert(want.end(), c.probe_starts_ms.size(), kNotYet);
    want.push_back(lines_.back().text);
    EXPECT_EQ(Texts(), want);
  }
}

TEST_F(WaitTest, TriggerAndTimeOutReadyTogetherAreTossedFor) {
  // The tick at 5 s meets the time-out at 5 s: heads probes once more,
  // tails ends at once. Either way the checker then ends at 5 s.
  for (bool heads : {true, false}) {
    SCOPED_TRACE(heads);
    lines_.clear();
    SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 0}}});
    const WaitTime start = clock_.Now();
    int tosses = 0;
    deps_.coin = [&] { return ++tosses, heads; };
    RunChecker(seconds(5), seconds(1));
    std::vector<WaitTime> expected;
    for (int64_t ms : {500, 1000, 2000, 3000, 4000}) expected.push_back(start + milliseconds(ms));
    if (heads) expected.push_back(start + seconds(5));
    EXPECT_EQ(probe_->Starts("ns1.example.test."), expected);
    EXPECT_EQ(tosses, 1);
    EXPECT_EQ(lines_.back().at, start + seconds(5));
  }
}

TEST_F(WaitTest, SuccessReportsTimeSinceCommonStartAndEndsChecker) {
  // The common start lies 300 ms before this checker's start; the third
  // probe (at 2 s, taking 1 ns) succeeds and nothing is probed afterwards.
  clock_.SleepUntil(seconds(100));
  SetUpProbe({{"ns1.example.test.", {{milliseconds(0), milliseconds(0), Duration(1)}, 3}}});
  RunChecker(seconds(30), seconds(1), seconds(100) - milliseconds(300));
  EXPECT_EQ(probe_->Starts("ns1.example.test."),
            (std::vector<WaitTime>{seconds(100) + milliseconds(500), seconds(101), seconds(102)}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         kStarted, kNotYet, kNotYet,
                         "✅ [example.test] Challenge is available on ns1.example.test. "
                         "(after 2.300000001s)"}));
}

TEST_F(WaitTest, FailureLinesOnlyWhenLogged) {
  // The probe succeeds at its fourth call; the three failures before it are
  // shown, or not, by every checker the wait starts.
  for (bool log_failures : {true, false}) {
    SCOPED_TRACE(log_failures);
    lines_.clear();
    SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 4}},
                {"ns2.example.test.", {{milliseconds(0)}, 4}}});
    deps_.discover = [](std::string_view) -> Result<ZoneNameservers> {
      return ZoneNameservers{"example.test.", {"ns1.example.test.", "ns2.example.test."}};
    };
    WaitOptions options{seconds(30), seconds(1), Duration::zero()};
    options.log_failures = log_failures;
    CheckChallengeOnAllNS("v4lue", "example.test", options, Printer(), deps_);
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kNotYet), log_failures ? 3 : 0);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("NOT yet") != t.npos; }),
              log_failures ? 6 : 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "✅ [example.test] Challenge is available on ns1.example.test. (after 3s)"),
              1);
  }
}

TEST_F(WaitTest, ReasonLineWhenTheReasonChangesAndAfterTheTimeOut) {
  ProbeFailure refused;
  refused.kind = FailureKind::kErrorCode;
  refused.qname = "_acme-challenge.example.test.";
  refused.address = "192.0.2.1";
  refused.code = 5;
  ProbeFailure empty = refused;
  empty.kind = FailureKind::kNoTXT;
  empty.code = 0;
  const std::string says_refused = FailureLine(refused, "example.test", "ns1.example.test.");
  const std::string says_empty = FailureLine(empty, "example.test", "ns1.example.test.");
  const std::string timed_out =
      "💀 [example.test] DNS check on nameserver »ns1.example.test.« timed out after 5s";
  // Probes at 0.5, 1, 2, 3 and 4 s; the time-out at 5 s wins the toss
  // against the tick.
  for (bool log_failures : {true, false}) {
    SCOPED_TRACE(log_failures);
    lines_.clear();
    SetUpProbe({{"ns1.example.test.",
                 {{milliseconds(0)}, 0, {refused, refused, empty, empty, refused}}}});
    deps_.coin = [] { return false; };
    const WaitTime start = clock_.Now();
    CheckerParams params{"ns1.example.test.", "example.test", "v4lue", seconds(5), seconds(1),
                         start, start, log_failures};
    RunNameserverChecker(params, deps_.new_probe(), deps_, Printer());
    std::vector<std::string> want = {kStarted};
    if (log_failures) {
      want.insert(want.end(), {kNotYet, says_refused, kNotYet, kNotYet, says_empty, kNotYet,
                               kNotYet, says_refused});
    }
    want.insert(want.end(), {timed_out, says_refused});
    EXPECT_EQ(Texts(), want);
  }

  // A quiet printer shows the time-out and its reason, and nothing else.
  lines_.clear();
  SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 0, {refused}}}});
  deps_.coin = [] { return false; };
  const WaitTime start = clock_.Now();
  CheckerParams params{"ns1.example.test.", "example.test", "v4lue", seconds(5), seconds(1),
                       start, start};
  RunNameserverChecker(params, deps_.new_probe(), deps_,
                       Printer(DebugPrintfFunc::Shows::kProblemsOnly));
  EXPECT_EQ(Texts(), (std::vector<std::string>{timed_out, says_refused}));
}

TEST_F(WaitTest, NoProbeStartsPastTheEndOfTheWholeCheck) {
  const std::string timed_out =
      "💀 [example.test] DNS check on nameserver »ns1.example.test.« timed out after 1m0s";
  struct Case {
    const char* name;
    std::vector<Duration> durations;
    Duration between;
    int64_t end_by_ms;
    std::vector<int64_t> probe_starts_ms;
    int64_t timeout_noticed_ms;
  } cases[] = {
      // clang-format off
      // A tick due at the end does not start a probe: no toss.
      {"tick at the end", {milliseconds(0)}, seconds(1), 3000, {500, 1000, 2000}, 3000},
      {"between ticks", {milliseconds(0)}, seconds(1), 3500, {500, 1000, 2000, 3000}, 3500},
      // The probe running at the end finishes; none follows.
      {"probe across the end", {milliseconds(2500)}, seconds(1), 4000, {500, 3000}, 5500},
      {"at once", {milliseconds(0)}, seconds(1), 0, {}, 0},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    SetUpProbe({{"ns1.example.test.", {c.durations, 0}}});
    const WaitTime start = clock_.Now();
    CheckerParams params{"ns1.example.test.", "example.test", "v4lue", seconds(60), c.between,
                         start, start, true, start + milliseconds(c.end_by_ms)};
    RunNameserverChecker(params, deps_.new_probe(), deps_, Printer());
    std::vector<WaitTime> expected;
    for (int64_t ms : c.probe_starts_ms) expected.push_back(start + milliseconds(ms));
    EXPECT_EQ(probe_->Starts("ns1.example.test."), expected);
    EXPECT_EQ(lines_.back().at, start + milliseconds(c.timeout_noticed_ms));
    EXPECT_EQ(lines_.back().text, timed_out);
  }
}

TEST_F(WaitTest, TheWholeCheckEndsCountFromTheCallDiscoveryIncluded) {
  // The discovery takes 2 s of the 3 s: each checker has 1 s, its first
  // probe at 0.5 s and no other; the settling time follows in full.
  SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 0}},
              {"ns2.example.test.", {{milliseconds(0)}, 0}}});
  deps_.discover = [this](std::string_view) -> Result<ZoneNameservers> {
    clock_.Advance(seconds(2));
    return ZoneNameservers{"example.test.", {"ns1.example.test.", "ns2.example.test."}};
  };
  const WaitTime start = clock_.Now();
  WaitOptions options{seconds(3), seconds(1), seconds(4)};
  options.end_within = seconds(3);
  CheckChallengeOnAllNS("v4lue", "example.test", options, Printer(), deps_);
  for (const char* ns : {"ns1.example.test.", "ns2.example.test."}) {
    EXPECT_EQ(probe_->Starts(ns), std::vector<WaitTime>{start + milliseconds(2500)});
  }
  std::vector<std::string> texts = Texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("timed out after 3s") != t.npos; }),
            2);
  for (const Line& line : lines_) {
    if (line.text.find("timed out") != std::string::npos) {
      EXPECT_EQ(line.at, start + seconds(3));
    }
  }
  EXPECT_EQ(clock_.Now(), start + seconds(6));  // the caller's own time: discovery, settling
}

TEST_F(WaitTest, WaitPrintsLinesInOrderAndSettles) {
  SetUpProbe({{"ns1.example.test.", {{milliseconds(10)}, 1}},
              {"ns2.example.test.", {{milliseconds(0)}, 3}}});
  deps_.discover = [](std::string_view domain) -> Result<ZoneNameservers> {
    EXPECT_EQ(domain, "example.test");
    return ZoneNameservers{"example.test.", {"ns1.example.test.", "ns2.example.test."}};
  };
  const WaitTime start = clock_.Now();
  const Status waited = CheckChallengeOnAllNS(
      "v4lue", "example.test", {seconds(30), seconds(1), seconds(10)}, Printer(), deps_);
  EXPECT_TRUE(waited.ok());
  EXPECT_EQ(clock_.Now(), start + seconds(10));

  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 10u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts.front(), "✨ [example.test] has nameservers ns1.example.test., ns2.example.test.");
  EXPECT_EQ(texts[8], "👍 [example.test] Nameserver checks are done");
  EXPECT_EQ(texts[9], "✨ Waiting 10s after successful DNS checks");
  // The checkers' lines interleave; each keeps its own order.
  const std::vector<std::string> ns1 = {
      kStarted, "✅ [example.test] Challenge is available on ns1.example.test. (after 510ms)"};
  const std::vector<std::string> ns2 = {
      "✨ [example.test] Started new prober to check DNS challenge on ns2.example.test.",
      "🔧️ [example.test] Challenge is NOT yet available on ns2.example.test.",
      "🔧️ [example.test] Challenge is NOT yet available on ns2.example.test.",
      "✅ [example.test] Challenge is available on ns2.example.test. (after 2s)"};
  std::vector<std::string> seen1, seen2;
  int count_lines = 0;
  for (size_t i = 1; i < 8; ++i) {
    if (texts[i].find("ns1.") != std::string::npos) seen1.push_back(texts[i]);
    if (texts[i].find("ns2.") != std::string::npos) seen2.push_back(texts[i]);
    if (texts[i] == "✨ Waiting for 2 parallel nameserver checks") ++count_lines;
  }
  EXPECT_EQ(seen1, ns1);
  EXPECT_EQ(seen2, ns2);
  EXPECT_EQ(count_lines, 1);
}

TEST_F(WaitTest, NoSettlingUnlessAfterIsPositive) {
  for (Duration after : {Duration::zero(), Duration(-seconds(1))}) {
    SCOPED_TRACE(FormatDuration(after));
    lines_.clear();
    SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 1}}});
    deps_.discover = [](std::string_view) -> Result<ZoneNameservers> {
      return ZoneNameservers{"example.test.", {"ns1.example.test."}};
    };
    const WaitTime start = clock_.Now();
    CheckChallengeOnAllNS("v4lue", "example.test", {seconds(30), seconds(1), after}, Printer(),
                          deps_);
    EXPECT_EQ(clock_.Now(), start);
    EXPECT_EQ(Texts().back(), "👍 [example.test] Nameserver checks are done");
    std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "✨ Waiting for 1 parallel nameserver checks"),
              1);  // no singular form
  }
}

TEST_F(WaitTest, QuietPrinterStillWaitsAndSettles) {
  SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 2}}});
  deps_.discover = [](std::string_view) -> Result<ZoneNameservers> {
    return ZoneNameservers{"example.test.", {"ns1.example.test."}};
  };
  const WaitTime start = clock_.Now();
  CheckChallengeOnAllNS("v4lue", "example.test", {seconds(30), seconds(1), seconds(3)},
                        DebugPrintfFunc(), deps_);
  EXPECT_EQ(probe_->Starts("ns1.example.test.").size(), 2u);
  EXPECT_EQ(clock_.Now(), start + seconds(3));
}

TEST_F(WaitTest, DiscoveryFailureIsFatal) {
  SetUpProbe({});
  deps_.discover = [](std::string_view) -> Result<ZoneNameservers> {
    return Error("unable to find nameserver for domain");
  };
  const WaitTime start = clock_.Now();
  const Status waited = CheckChallengeOnAllNS(
      "v4lue", "exa%smple.test", {seconds(30), seconds(1), seconds(10)}, Printer(), deps_);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "💀 [exa%smple.test] Error looking up nameserver for domain exa%smple.test: "
            "unable to find nameserver for domain");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(clock_.Now(), start);  // no settling either
}

TEST_F(WaitTest, ManyNameserversRunInParallel) {
  constexpr int kCount = 256;
  std::map<std::string, FakeProbe::Script> scripts;
  std::vector<std::string> nameservers;
  for (int i = 0; i < kCount; ++i) {
    nameservers.push_back("ns" + std::to_string(i) + ".example.test.");
    scripts[nameservers.back()] = {{milliseconds(i)}, 1 + i % 3};
  }
  SetUpProbe(scripts);
  deps_.discover = [&](std::string_view) -> Result<ZoneNameservers> {
    return ZoneNameservers{"example.test.", nameservers};
  };
  CheckChallengeOnAllNS("v4lue", "example.test", {seconds(30), seconds(1), Duration::zero()},
                        Printer(), deps_);
  std::vector<std::string> texts = Texts();
  int successes = 0;
  for (const std::string& t : texts) successes += t.rfind("✅", 0) == 0;
  EXPECT_EQ(successes, kCount);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "✨ Waiting for 256 parallel nameserver checks"),
            1);
  EXPECT_EQ(texts.back(), "👍 [example.test] Nameserver checks are done");
  // ns7: probes at 500 ms (7 ms long) and 1 s; the second succeeds.
  EXPECT_NE(
      std::find(texts.begin(), texts.end(),
                "✅ [example.test] Challenge is available on ns7.example.test. (after 1.007s)"),
      texts.end());
}

TEST_F(WaitTest, EachCheckerHasItsOwnProbeUntilAllHaveFinished) {
  // ns1 succeeds at once; ns2 at its third probe, which takes a little real
  // time, so that a probe given up as its checker finishes would end early.
  SetUpProbe({{"ns1.example.test.", {{milliseconds(0)}, 1}},
              {"ns2.example.test.", {{milliseconds(0)}, 3}}});
  deps_.discover = [](std::string_view) -> Result<ZoneNameservers> {
    return ZoneNameservers{"example.test.", {"ns1.example.test.", "ns2.example.test."}};
  };
  struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    int made = 0, ended = 0, ended_before_done = 0;
  };
  auto ends = std::make_shared<Ends>();
  deps_.new_probe = [this, ends]() -> ProbeFunc {
    const std::thread::id made_on = std::this_thread::get_id();
    // The nameserver this probe is for, set by its first call.
    std::shared_ptr<std::string> own(new std::string, [this, ends](std::string* ns) {
      bool done;
      {
        std::lock_guard<std::mutex> lock(lines_mu_);
        done =
            !lines_.empty() && lines_.back().text == "👍 [example.test] Nameserver checks are done";
      }
      std::lock_guard<std::mutex> lock(ends->mu);
      ends->ended_before_done += !done;
      ++ends->ended;
      ends->cv.notify_all();
      delete ns;
    });
    {
      std::lock_guard<std::mutex> lock(ends->mu);
      ++ends->made;
    }
    return [this, own, made_on](const std::string& ns, const std::string& d, const std::string& c) {
      EXPECT_EQ(std::this_thread::get_id(), made_on);
      if (own->empty()) *own = ns;
      EXPECT_EQ(*own, ns);
      const ProbeResult result = (*probe_)(ns, d, c);
      if (result.served && ns == "ns2.example.test.") {
        std::this_thread::sleep_for(milliseconds(50));
      }
      return result;
    };
  };
  CheckChallengeOnAllNS("v4lue", "example.test", {seconds(30), seconds(1), Duration::zero()},
                        Printer(), deps_);
  std::unique_lock<std::mutex> lock(ends->mu);
  ASSERT_TRUE(ends->cv.wait_for(lock, seconds(30), [&] { return ends->ended == 2; }));
  EXPECT_EQ(ends->made, 2);
  EXPECT_EQ(ends->ended_before_done, 0);
}

TEST(WaitRealClockTest, FirstProbeComesAfterHalfASecond) {
  std::vector<std::string> lines;
  std::atomic<int> probes{0};
  WaitDeps deps = WaitDeps::Default();
  deps.discover = [](std::string_view) -> Result<ZoneNameservers> {
    return ZoneNameservers{"example.test.", {"a.", "b."}};
  };
  deps.new_probe = [&]() -> ProbeFunc {
    return [&](const std::string&, const std::string&, const std::string&) {
      return ProbeResult{++probes > 0, {}};
    };
  };
  deps.zone_probes = nullptr;  // no DS look-up: the probes above are all
  const WaitTime start = deps.now();
  const Status waited = CheckChallengeOnAllNS("v", "d", {seconds(5), seconds(1), milliseconds(1)},
                                              CaptureDebugFunc(&lines), deps);
  EXPECT_TRUE(waited.ok()) << waited.error().message();
  const Duration took = deps.now() - start;
  EXPECT_GE(took, milliseconds(501));
  EXPECT_LT(took, seconds(5));  // a generous bound for a loaded machine
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(lines.size(), 8u);
}

TEST(CheckChallengeOnAllNSTest, DiscoveryFailureIsReturned) {
  // The empty domain has no candidates, so no look-up is made, and nothing
  // is printed or waited for.
  std::vector<std::string> lines;
  const Status waited = CheckChallengeOnAllNS("v", "", {seconds(5), seconds(1), seconds(1)},
                                              CaptureDebugFunc(&lines));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "💀 [] Error looking up nameserver for domain : unable to find nameserver for domain");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tarnhook::dns
