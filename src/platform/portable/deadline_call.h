// A blocking call that has no time-out of its own (a host-name look-up), run
// on a detached thread that the caller stops waiting for at a deadline. Used
// by socket_posix.cc and socket_windows.cc; includes no OS header. Thread-safe.
#ifndef TARNHOOK_PLATFORM_DEADLINE_CALL_H_
#define TARNHOOK_PLATFORM_DEADLINE_CALL_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

namespace tarnhook::platform {

// The result of `call`, or "i/o timeout" when `deadline` passes first (the
// result that comes later is handed to `discard`, on the helper thread), or
// the reason no thread could be started.
template <typename T, typename Call, typename Discard>
Result<T> CallBefore(std::chrono::steady_clock::time_point deadline, Call call, Discard discard) {
  struct Shared {
    std::mutex mu;
    std::condition_variable done;
    std::optional<T> value;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call = std::move(call), discard = std::move(discard)]() mutable {
      T value = call();
      std::lock_guard<std::mutex> lock(shared->mu);
      if (shared->abandoned) {
        discard(value);
        return;
      }
      shared->value = std::move(value);
      shared->done.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  std::unique_lock<std::mutex> lock(shared->mu);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->value.has_value(); })) {
    shared->abandoned = true;
    return Error("i/o timeout");
  }
  return std::move(*shared->value);
}

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_DEADLINE_CALL_H_
