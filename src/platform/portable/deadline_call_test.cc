// The deadline caller: calls in time share one helper thread, a call that
// outlived its deadline is awaited rather than repeated, and late results
// that nobody awaits are discarded.
#include "platform/portable/deadline_call.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnhook::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call that blocks until Open(), counting the calls made and the most
// that ran at once; and a record of the discarded results. Shared with the
// helper thread, which may outlive a test.
struct Calls {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> made{0}, running{0}, most_running{0};
  std::mutex mu;
  std::vector<int> discarded;

  std::function<int()> Blocking(int value) {
    return [this, value] {
      ++made;
      const int now = ++running;
      int most = most_running;
      while (now > most && !most_running.compare_exchange_weak(most, now)) {
      }
      opened.wait();
      --running;
      return value;
    };
  }
  void Open() { gate.set_value(); }
  std::function<void(int&)> Discard() {
    return [this](int& late) {
      std::lock_guard<std::mutex> lock(mu);
      discarded.push_back(late);
    };
  }
  std::vector<int> Discarded() {
    std::lock_guard<std::mutex> lock(mu);
    return discarded;
  }
};

// Opens `calls` a while after now, from another thread.
std::thread OpenSoon(Calls& calls) {
  return std::thread([&calls] {
    std::this_thread::sleep_for(500ms);
    calls.Open();
  });
}

TEST(DeadlineCallerTest, CallsInTimeRunOneAfterTheOtherOnOneHelperThread) {
  DeadlineCaller<std::thread::id> caller([](std::thread::id&) { ADD_FAILURE(); });
  ASSERT_TRUE(caller.Start());  // ahead of the first Run, which keeps its thread
  std::vector<std::thread::id> ran_on;
  for (int i = 0; i < 3; ++i) {
    Result<std::thread::id> r =
        caller.Run("host", Clock::now() + 30s, [] { return std::this_thread::get_id(); });
    ASSERT_TRUE(r.ok()) << r.error().message();
    ran_on.push_back(*r);
  }
  EXPECT_NE(ran_on[0], std::this_thread::get_id());
  EXPECT_EQ(ran_on[1], ran_on[0]);
  EXPECT_EQ(ran_on[2], ran_on[0]);
}

TEST(DeadlineCallerTest, CallStillRunningIsAwaitedInsteadOfStartingAnother) {
  auto calls = std::make_shared<Calls>();
  DeadlineCaller<int> caller(calls->Discard());
  Result<int> first = caller.Run("host", Clock::now() + 50ms, calls->Blocking(7));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "i/o timeout");
  // While it runs, later Runs, for the same key or another, make no call.
  for (const char* key : {"host", "other", "host"}) {
    SCOPED_TRACE(key);
    Result<int> r = caller.Run(key, Clock::now() + 50ms, calls->Blocking(8));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "i/o timeout");
  }
  EXPECT_EQ(calls->made, 1);
  // It ends while the next Run for its key awaits it: that Run takes its result.
  std::thread opener = OpenSoon(*calls);
  Result<int> awaited = caller.Run("host", Clock::now() + 30s, calls->Blocking(9));
  opener.join();
  ASSERT_TRUE(awaited.ok()) << awaited.error().message();
  EXPECT_EQ(*awaited, 7);
  EXPECT_EQ(calls->made, 1);
  EXPECT_EQ(calls->most_running, 1);
  EXPECT_TRUE(calls->Discarded().empty());
}

TEST(DeadlineCallerTest, CallForAnotherKeyFollowsTheRunningOne) {
  auto calls = std::make_shared<Calls>();
  DeadlineCaller<int> caller(calls->Discard());
  ASSERT_FALSE(caller.Run("old", Clock::now() + 50ms, calls->Blocking(7)).ok());
  std::thread opener = OpenSoon(*calls);
  Result<int> r = caller.Run("new", Clock::now() + 30s, calls->Blocking(8));
  opener.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, 8);
  EXPECT_EQ(calls->made, 2);
  EXPECT_EQ(calls->most_running, 1);
  EXPECT_EQ(calls->Discarded(), std::vector<int>{7});
}

TEST(DeadlineCallerTest, LateResultsThatNobodyAwaitsAreDiscarded) {
  for (bool destroy_first : {false, true}) {
    SCOPED_TRACE(destroy_first ? "caller destroyed while the call runs" : "caller kept");
    auto calls = std::make_shared<Calls>();
    auto discarded = std::make_shared<std::promise<int>>();  // outlives the helper's use
    auto caller = std::make_unique<DeadlineCaller<int>>(
        [discarded](int& late) { discarded->set_value(late); });
    Result<int> r = caller->Run("host", Clock::now() + 50ms, calls->Blocking(7));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "i/o timeout");
    if (destroy_first) caller.reset();
    calls->Open();  // the call ends only now, after its caller gave up
    std::future<int> late = discarded->get_future();
    ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(late.get(), 7);
  }
}

}  // namespace
}  // namespace tarnhook::platform
