// Detached threads: each task runs once, on a thread of its own, also when
// the thread started just before has already ended (the MinGW-w64 runtime
// then handed its descriptor to the next two threads, which both ran the
// second one's task). Runs on both builds.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnhook::platform {
namespace {

struct Runs {
  std::mutex mu;
  std::condition_variable cv;
  int count[3] = {0, 0, 0};
  bool elsewhere = true;  // every task ran off the starting thread
  int done = 0;
};

TEST(DetachedThreadTest, EachTaskRunsOnceOnItsOwnThread) {
  const std::thread::id here = std::this_thread::get_id();
  for (int round = 0; round < 500; round++) {
    auto runs = std::make_shared<Runs>();
    for (int task = 0; task < 3; task++) {
      ASSERT_TRUE(StartDetachedThread([runs, task, here] {
        std::lock_guard<std::mutex> lock(runs->mu);
        runs->count[task]++;
        if (std::this_thread::get_id() == here) runs->elsewhere = false;
        runs->done++;
        runs->cv.notify_all();
      }));
    }
    std::unique_lock<std::mutex> lock(runs->mu);
    ASSERT_TRUE(runs->cv.wait_for(lock, std::chrono::seconds(20), [&] { return runs->done >= 3; }))
        << "round " << round;
    // A task run twice would show once its thread has had time to run it.
    runs->cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return runs->done > 3; });
    EXPECT_EQ(runs->count[0], 1) << "round " << round;
    EXPECT_EQ(runs->count[1], 1) << "round " << round;
    EXPECT_EQ(runs->count[2], 1) << "round " << round;
    EXPECT_TRUE(runs->elsewhere);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace tarnhook::platform
