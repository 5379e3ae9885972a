// The address rules on their own: the order of the families, and when each
// address is due, on times handed in.
#include "dns/attempts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnhook::dns {
namespace {

using platform::Address;
using platform::Family;
using std::chrono::milliseconds;

std::vector<Address> Addresses(const std::vector<std::string>& texts) {
  std::vector<Address> out;
  for (const std::string& t : texts) {
    out.push_back({t.find(':') != std::string::npos ? Family::kIPv6 : Family::kIPv4, t, t});
  }
  return out;
}

std::vector<std::string> Texts(const std::vector<Address>& addresses) {
  std::vector<std::string> out;
  for (const Address& a : addresses) out.push_back(a.text);
  return out;
}

TEST(InterleaveFamiliesTest, FamiliesTakeTurnsFromTheFirstOnesFamily) {
  // Within a family the given order is kept, and once one family runs out the rest of the other
  // follow as they stand. Two IPv6 addresses and one IPv4 thus give IPv6, IPv4, IPv6.
  struct Case {
    std::vector<std::string> given, tried;
  } cases[] = {
      {{}, {}},
      {{"192.0.2.1"}, {"192.0.2.1"}},
      {{"2001:db8::1", "2001:db8::2", "192.0.2.1"}, {"2001:db8::1", "192.0.2.1", "2001:db8::2"}},
      {{"192.0.2.1", "192.0.2.2", "2001:db8::1", "2001:db8::2"},
       {"192.0.2.1", "2001:db8::1", "192.0.2.2", "2001:db8::2"}},
      {{"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
      {{"2001:db8::1", "192.0.2.1", "192.0.2.2", "192.0.2.3"},
       {"2001:db8::1", "192.0.2.1", "192.0.2.2", "192.0.2.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    EXPECT_EQ(Texts(InterleaveFamilies(Addresses(c.given))), c.tried);
  }
}

// Events handed to a schedule of three addresses with a 250 ms delay, and
// the addresses it starts at each time (in milliseconds from its start).
TEST(AttemptScheduleTest, NextAfterTheDelayOrAtOnceWhenTheLatestFails) {
  struct Event {
    int64_t at_ms;
    // The default of -1 lets a row such as {250} mean that only time passes. It has to stay
    // negative, since 0 is a valid address index.
    int failed = -1;  // the address failing at that time, or none
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::pair<int64_t, size_t>> starts;  // (time, address)
    bool all_failed;
  } cases[] = {
      {"all silent: one every delay",
       {{0}, {100}, {250}, {499}, {500}, {2000}},
       {{0, 0}, {250, 1}, {500, 2}},
       false},
      {"a refusal moves on at once",
       {{0}, {10, 0}, {20, 1}, {30}},
       {{0, 0}, {10, 1}, {20, 2}},
       false},
      {"the delay counts from the start before",
       {{0}, {300}, {520}, {549}, {550}},
       {{0, 0}, {300, 1}, {550, 2}},
       false},
      {"an earlier failure changes nothing",
       {{0}, {250}, {260, 0}, {400}, {500}},
       {{0, 0}, {250, 1}, {500, 2}},
       false},
      {"every one failed", {{0}, {0, 0}, {0, 1}, {0, 2}}, {{0, 0}, {0, 1}, {0, 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A start away from the clock's zero makes times measured from the epoch, rather than from the
    // start handed in, show up as wrong.
    const AttemptSchedule::Time t0{std::chrono::hours(1)};
    AttemptSchedule schedule(3, milliseconds(250), t0);
    std::vector<std::pair<int64_t, size_t>> starts;
    for (const Event& e : c.events) {
      const AttemptSchedule::Time now = t0 + milliseconds(e.at_ms);
      // The failure goes in before the schedule is asked for starts, so its effect counts at the
      // same instant: address 0 failing at 10 ms gives the start {10, 1}. Draining the schedule in
      // a loop would also catch two addresses started at one event.
      if (e.failed >= 0) schedule.Failed(static_cast<size_t>(e.failed), now);
      while (std::optional<size_t> i = schedule.Start(now)) starts.emplace_back(e.at_ms, *i);
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(schedule.AllFailed(), c.all_failed);
    // Each case ends with all three addresses started, so nothing more is due. The maximum time
    // lets a caller take the smaller of this and its own deadline, as AddressRace::Wait does.
    EXPECT_EQ(schedule.NextStart(), AttemptSchedule::Time::max());
  }
}

TEST(AttemptScheduleTest, TellsWhenTheNextIsDue) {
  const AttemptSchedule::Time t0{std::chrono::hours(1)};
  AttemptSchedule schedule(2, milliseconds(500), t0);
  EXPECT_EQ(schedule.NextStart(), t0);
  // The first start comes 3 ms late, and the delay runs from that actual start: 3 + 500 = 503 ms,
  // so 502 ms is still too early.
  ASSERT_EQ(schedule.Start(t0 + milliseconds(3)), 0u);
  EXPECT_EQ(schedule.NextStart(), t0 + milliseconds(503));
  EXPECT_FALSE(schedule.Start(t0 + milliseconds(502)));
  // With no addresses the schedule counts as failed from the outset, which lets the exchange loops
  // return at once instead of waiting for their deadline.
  EXPECT_TRUE(AttemptSchedule(0, milliseconds(500), t0).AllFailed());
}

}  // namespace
}  // namespace tarnhook::dns
