#include "deadline_call.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace tarnhook::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallBeforeTest, ResultInTime) {
  Result<int> r = CallBefore<int>(Clock::now() + 10s, [] { return 42; }, [](int&) { FAIL(); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
}

TEST(CallBeforeTest, LateResultIsDiscardedByTheHelperThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto discarded = std::make_shared<std::promise<int>>();  // outlives the helper's use
  const Clock::time_point start = Clock::now();
  Result<int> r = CallBefore<int>(
      start + 50ms,
      [released] {
        released.wait();
        return 7;
      },
      [discarded](int& late) { discarded->set_value(late); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "i/o timeout");
  release.set_value();  // the call ends only now, after the caller gave up
  std::future<int> late = discarded->get_future();
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(late.get(), 7);
}

}  // namespace
}  // namespace tarnhook::platform
