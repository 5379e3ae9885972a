// Blocking calls that have no time-out of their own (host-name look-ups), run
// one at a time on a helper thread that the caller stops waiting for at a
// deadline. Used by socket_posix.cc and socket_windows.cc; includes no OS
// header.
#ifndef TARNHOOK_PLATFORM_PORTABLE_DEADLINE_CALL_H_
#define TARNHOOK_PLATFORM_PORTABLE_DEADLINE_CALL_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/thread.h"

namespace tarnhook::platform {

// Runs calls on one helper thread of its own, started by Start or the first
// Run and kept for the next ones. A call still running when its caller's
// deadline passed is not abandoned: the next Run awaits it, so there is
// never more than one call outstanding. One Run or Start at a time.
template <typename T>
class DeadlineCaller {
 public:
  // `discard` gets every result that no caller takes, on the helper thread
  // or in Run.
  explicit DeadlineCaller(std::function<void(T&)> discard)
      : shared_(std::make_shared<Shared>(std::move(discard))) {}
  // The helper finishes a call still running, discards its result and ends.
  ~DeadlineCaller() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->closed = true;
    shared_->wake.notify_one();
  }
  DeadlineCaller(const DeadlineCaller&) = delete;
  DeadlineCaller& operator=(const DeadlineCaller&) = delete;

  // The result of `call`, or "i/o timeout" when `deadline` passes first, or
  // the reason no helper thread could be started. A call of an earlier Run
  // that is still running is awaited first: when it was made for the same
  // `key`, its result is this Run's and `call` is not made; otherwise its
  // result is discarded and `call` follows it.
  Result<T> Run(const std::string& key, std::chrono::steady_clock::time_point deadline,
                std::function<T()> call) {
    if (Status started = Start(); !started) return started.error();
    std::unique_lock<std::mutex> lock(shared_->mu);
    if (shared_->busy) {
      if (!Await(lock, deadline)) return Error("i/o timeout");
      if (shared_->key == key) return Take();
      if (shared_->result) shared_->discard(*shared_->result);
      shared_->result.reset();
    }
    shared_->job = std::move(call);
    shared_->key = key;
    shared_->busy = true;
    shared_->wake.notify_one();
    if (!Await(lock, deadline)) return Error("i/o timeout");
    return Take();
  }

  // Starts the helper thread unless it runs; fails when no thread could be
  // started.
  Status Start() {
    if (helper_started_) return Status::Ok();
    if (Status s = StartDetachedThread([shared = shared_] { Serve(*shared); }); !s) return s;
    helper_started_ = true;
    return Status::Ok();
  }

 private:
  struct Shared {
    explicit Shared(std::function<void(T&)> d) : discard(std::move(d)) {}
    ~Shared() {
      if (result) discard(*result);
    }
    std::mutex mu;
    std::condition_variable wake;  // for the helper: a job, or closed
    std::condition_variable done;  // for the caller: the job has ended
    std::function<void(T&)> discard;
    std::function<T()> job;  // handed over, not yet taken by the helper
    std::string key;         // of the job handed over last
    bool busy = false;       // that job has not ended yet
    int waiting = 0;         // callers awaiting it
    std::optional<T> result;
    bool closed = false;
  };

  // The helper thread: one job after another until closed. A result is kept
  // only for a caller who awaits it at the moment it arrives.
  static void Serve(Shared& s) {
    std::unique_lock<std::mutex> lock(s.mu);
    for (;;) {
      s.wake.wait(lock, [&] { return s.job || s.closed; });
      if (s.closed) return;
      std::function<T()> job = std::move(s.job);
      s.job = nullptr;
      lock.unlock();
      T value = job();
      lock.lock();
      s.busy = false;
      if (s.waiting > 0) {
        s.result = std::move(value);
        s.done.notify_all();
      } else {
        s.discard(value);
      }
    }
  }

  // Whether the job handed over last ended before `deadline`.
  bool Await(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    ++shared_->waiting;
    const bool ended = shared_->done.wait_until(lock, deadline, [&] { return !shared_->busy; });
    --shared_->waiting;
    return ended;
  }

  Result<T> Take() {
    if (!shared_->result) return Error("i/o timeout");  // only with concurrent Runs
    T value = std::move(*shared_->result);
    shared_->result.reset();
    return value;
  }

  const std::shared_ptr<Shared> shared_;  // shared with the helper thread
  bool helper_started_ = false;
};

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_DEADLINE_CALL_H_
