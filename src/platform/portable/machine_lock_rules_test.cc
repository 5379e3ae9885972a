// The lock's object names (case, hostile bytes, length, hash) and the bounded
// wait: milliseconds for Windows, and the polled wait of the file lock on an
// injected clock.
#include "platform/portable/machine_lock_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace tarnhook::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Hex16(uint64_t v) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return hex;
}

TEST(MachineLockRulesTest, NamesShowTheKeyAndEndInItsHash) {
  const std::string hostile("../a/B\\c\0d \xc3\xa9%s", 15);
  const std::string hostile_lower("../a/b\\c\0d \xc3\xa9%s", 15);
  struct Case {
    std::string key;
    std::string name;
  } cases[] = {
      {"", "tarnhook--cbf29ce484222325"},
      {"a", "tarnhook-a-af63dc4c8601ec8c"},
      {"_acme-challenge.example.org",
       "tarnhook-_acme-challenge.example.org-" + Hex16(Fnv1a64("_acme-challenge.example.org"))},
      // Only a-z, 0-9, ".", "-" and "_" stay; each other byte becomes "_".
      {hostile, "tarnhook-.._a_b_c_d____s-" + Hex16(Fnv1a64(hostile_lower))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MachineLockName(c.key), c.name);
  }
}

TEST(MachineLockRulesTest, LetterCaseIsOneLockAndEveryOtherDifferenceAnother) {
  EXPECT_EQ(MachineLockName("_acme-challenge.Example.ORG"),
            MachineLockName("_acme-challenge.example.org"));
  // Keys whose readable parts are alike still differ by their hash.
  const std::string long_key = "_acme-challenge." + std::string(250, 'x');
  std::set<std::string> names = {
      MachineLockName("_acme-challenge.example.org"),
      MachineLockName("_acme-challenge.example.org."),
      MachineLockName("_acme-challenge.example/org"),
      MachineLockName("_acme-challenge.example_org"),
      MachineLockName(long_key + "a"),
      MachineLockName(long_key + "b"),
  };
  EXPECT_EQ(names.size(), 6u);
  for (const std::string& name : names) EXPECT_LE(name.size(), 90u) << name;
  EXPECT_EQ(MachineLockName(long_key).size(), 9 + kReadableKeyBytes + 1 + 16);
}

TEST(MachineLockRulesTest, Fnv1a64KnownValues) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(MachineLockRulesTest, WaitMillisecondsRoundUpAndStayBelowInfinite) {
  EXPECT_EQ(WaitMilliseconds(Duration::zero()), 0u);
  EXPECT_EQ(WaitMilliseconds(-seconds(5)), 0u);
  EXPECT_EQ(WaitMilliseconds(Duration(1)), 1u);
  EXPECT_EQ(WaitMilliseconds(std::chrono::microseconds(1500)), 2u);
  EXPECT_EQ(WaitMilliseconds(seconds(30)), 30000u);
  EXPECT_EQ(WaitMilliseconds(std::chrono::hours(24 * 60)), 0xFFFFFFFEu);
  EXPECT_EQ(WaitMilliseconds(Duration::max()), 0xFFFFFFFEu);
}

// A clock that moves only when the wait sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<Duration> sleeps;
  PollClock Clock() {
    return {[this] { return now; },
            [this](Duration d) {
              sleeps.push_back(d);
              now += d;
            }};
  }
};

TEST(MachineLockRulesTest, PausesDoubleUpToTheirCeiling) {
  std::vector<Duration> pauses;
  for (int busy = 1; busy <= 8; ++busy) pauses.push_back(PollPause(busy));
  EXPECT_EQ(pauses, (std::vector<Duration>{milliseconds(1), milliseconds(2), milliseconds(4),
                                           milliseconds(8), milliseconds(16), milliseconds(20),
                                           milliseconds(20), milliseconds(20)}));
  EXPECT_EQ(PollPause(1000000), kMaxPollPause);
}

TEST(MachineLockRulesTest, PolledWaitEndsAtTheBoundWithALastTry) {
  FakeClock clock;
  const auto start = clock.now;
  int tries = 0;
  LockTry outcome = PollForLock(
      [&] {
        ++tries;
        return LockTry::kBusy;
      },
      seconds(30), clock.Clock());
  EXPECT_EQ(outcome, LockTry::kBusy);
  EXPECT_EQ(clock.now - start, seconds(30));
  for (Duration d : clock.sleeps) {
    EXPECT_GT(d, Duration::zero());
    EXPECT_LE(d, kMaxPollPause);
  }
  // Five tries in the first 31 ms of growing pauses, one each 20 ms from
  // then on (the last at 29.991 s), and the last try at the bound.
  EXPECT_EQ(tries, 5 + 1499 + 1);
  EXPECT_EQ(static_cast<int>(clock.sleeps.size()), tries - 1);
}

TEST(MachineLockRulesTest, PolledWaitTakesTheLockWhenFreeAndStopsOnFailure) {
  struct Case {
    std::vector<LockTry> tries;  // the last one repeats
    Duration bound;
    LockTry outcome;
    Duration waited;
  } cases[] = {
      {{LockTry::kHeld}, seconds(30), LockTry::kHeld, Duration::zero()},
      {{LockTry::kBusy, LockTry::kBusy, LockTry::kBusy, LockTry::kHeld}, seconds(30),
       LockTry::kHeld, milliseconds(1 + 2 + 4)},
      {{LockTry::kBusy, LockTry::kFailed}, seconds(30), LockTry::kFailed, milliseconds(1)},
      // A free lock is taken even with no time to wait; a busy one is not waited for.
      {{LockTry::kHeld}, Duration::zero(), LockTry::kHeld, Duration::zero()},
      {{LockTry::kBusy}, Duration::zero(), LockTry::kBusy, Duration::zero()},
      {{LockTry::kBusy}, milliseconds(5), LockTry::kBusy, milliseconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tries.size() << " tries, bound " << c.bound.count());
    FakeClock clock;
    const auto start = clock.now;
    size_t next = 0;
    LockTry outcome = PollForLock(
        [&] { return c.tries[std::min(next++, c.tries.size() - 1)]; }, c.bound, clock.Clock());
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(clock.now - start, c.waited);
  }
}

}  // namespace
}  // namespace tarnhook::platform
