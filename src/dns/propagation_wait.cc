// The propagation wait: each checker's trigger schedule (first probe, then
// interval ticks, at most two waiting), the checker loop with its time-out,
// and the wait that starts one detached thread per nameserver and settles
// afterwards.
#include "dns/propagation_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "base/format.h"
#include "dns/discovery.h"
#include "dns/probe.h"
#include "platform/thread.h"

namespace tarnhook::dns {
namespace {

constexpr WaitTime kNever = WaitTime::max();

WaitTime SaturatingAdd(WaitTime t, Duration d) {
  int64_t sum;
  if (__builtin_add_overflow(t.count(), d.count(), &sum)) {
    return d.count() > 0 ? WaitTime::max() : WaitTime::min();
  }
  return WaitTime(sum);
}

WaitTime SteadyNow() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadySleepUntil(WaitTime t) {
  // In slices, so that a far-away time (a time-out of years) never meets an
  // overflow inside the library's own conversions.
  constexpr Duration kSlice = std::chrono::hours(1);
  for (WaitTime now = SteadyNow(); now < t; now = SteadyNow()) {
    std::this_thread::sleep_for(std::min<Duration>(t - now, kSlice));
  }
}

// The default equal chance: a pseudo-random bit per call, seeded per thread.
bool DefaultCoin() {
  thread_local std::minstd_rand engine(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            std::hash<std::thread::id>()(std::this_thread::get_id())));
  return (engine() & 0x100) != 0;
}

// The triggers on offer to one checker: the first-probe trigger, due
// kFirstProbeDelay after the start, and the interval ticks at
// start + k·between (k ≥ 1). While the checker is busy probing, at most two
// ticks wait, one ready and one queued behind it; further ticks are dropped.
class TriggerSchedule {
 public:
  TriggerSchedule(WaitTime start, Duration between)
      : start_(start), between_(between), first_at_(SaturatingAdd(start, kFirstProbeDelay)) {}

  // Delivers the interval ticks due by `now`.
  void Advance(WaitTime now) {
    if (between_ <= Duration::zero() || now < TickTime(next_tick_)) return;
    const int64_t last = (now - start_) / between_;  // the latest tick due
    const int64_t due = last - next_tick_ + 1;
    for (int64_t i = 0; i < std::min<int64_t>(due, 2); ++i) Offer();
    next_tick_ = last + 1;
  }

  bool Ready(WaitTime now) const { return ready_tick_ || (first_pending_ && now >= first_at_); }

  // Takes one ready trigger: the first-probe trigger when it is due, else the
  // ready tick, whose place the queued one then takes.
  void Take(WaitTime now) {
    if (first_pending_ && now >= first_at_) {
      first_pending_ = false;
      return;
    }
    ready_tick_ = queued_tick_;
    queued_tick_ = false;
  }

  // The earliest time at which a trigger can next become ready.
  WaitTime NextEvent() const {
    WaitTime next = first_pending_ ? first_at_ : kNever;
    if (between_ > Duration::zero()) next = std::min(next, TickTime(next_tick_));
    return next;
  }

 private:
  void Offer() {
    if (!ready_tick_) {
      ready_tick_ = true;
    } else if (!queued_tick_) {
      queued_tick_ = true;
    }  // else dropped
  }

  WaitTime TickTime(int64_t k) const {
    int64_t offset;
    if (__builtin_mul_overflow(k, between_.count(), &offset)) return kNever;
    return SaturatingAdd(start_, Duration(offset));
  }

  const WaitTime start_;
  const Duration between_;
  const WaitTime first_at_;
  bool first_pending_ = true;
  int64_t next_tick_ = 1;
  bool ready_tick_ = false;   // a tick due and not yet taken
  bool queued_tick_ = false;  // a second one, waiting behind it
};

// The checkers still running, and the release of the threads whose checker
// has finished. Shared with each checker thread, so that a thread that has
// just counted itself out never touches a destroyed counter.
class CompletionCounter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--running_ == 0) all_done_.notify_one();
  }
  // For the one caller of the wait.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    all_done_.wait(lock, [this] { return running_ == 0; });
  }
  // For the checker threads, after Done.
  void AwaitRelease() {
    std::unique_lock<std::mutex> lock(mu_);
    released_cv_.wait(lock, [this] { return released_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable all_done_;
  std::condition_variable released_cv_;
  size_t running_ = 0;
  bool released_ = false;
};

}  // namespace

WaitDeps WaitDeps::Default() {
  WaitDeps deps;
  deps.now = SteadyNow;
  deps.sleep_until = SteadySleepUntil;
  deps.discover = [](std::string_view domain) { return ZoneNameserversForFQDN(domain); };
  deps.new_probe = [] { return NewNameserverProbe(); };
  deps.zone_probes = [](const ZoneNameservers& zone, const std::string& domain,
                        const DebugPrintfFunc& debug) -> std::function<ProbeFunc()> {
    auto signing = ZoneSigning::Start(zone, domain, ZoneSigningDeps::Default(), debug);
    return [signing] { return NewZoneProbe(signing); };
  };
  deps.coin = DefaultCoin;
  return deps;
}

void RunNameserverChecker(const CheckerParams& p, const ProbeFunc& probe, const WaitDeps& deps,
                          const DebugPrintfFunc& debug) {
  // A time-out that is not positive is due at once.
  const WaitTime timeout_at =
      std::min(SaturatingAdd(p.start, std::max(p.timeout, Duration::zero())), p.end_by);
  TriggerSchedule triggers(p.start, p.between);
  ProbeFailure last;  // of the probe before; kind kNone before the first
  debug("✨ [%s] Started new prober to check DNS challenge on %s", p.domain, p.nameserver);

  for (;;) {
    const WaitTime now = deps.now();
    triggers.Advance(now);
    bool take_trigger = triggers.Ready(now);
    const bool timed_out = now >= timeout_at;
    if (take_trigger && timed_out) take_trigger = now < p.end_by && deps.coin();

    if (!take_trigger) {
      if (timed_out) {
        // Shown by a quiet printer too: a time-out is the one failure the
        // run's exit status does not tell.
        debug.Problem("💀 [%s] DNS check on nameserver »%s« timed out after %s", p.domain,
                      p.nameserver, p.timeout);
        if (last.kind != FailureKind::kNone) {
          debug.Problem("%s", FailureLine(last, p.domain, p.nameserver));
        }
        return;
      }
      deps.sleep_until(std::min(triggers.NextEvent(), timeout_at));
      continue;
    }

    triggers.Take(now);
    ProbeResult result = probe(p.nameserver, p.domain, p.challenge);
    if (result.served) {
      debug("✅ [%s] Challenge is available on %s (after %s)", p.domain, p.nameserver,
            deps.now() - p.common_start);
      return;
    }
    if (p.log_failures) {
      debug("🔧️ [%s] Challenge is NOT yet available on %s", p.domain, p.nameserver);
      // A steady cause is said once, a new one again.
      if (result.failure != last && result.failure.kind != FailureKind::kNone) {
        debug("%s", FailureLine(result.failure, p.domain, p.nameserver));
      }
    }
    last = std::move(result.failure);
  }
}

namespace {

// The checkers start here, one right after the other in list order. The
// threads that run them are made afterwards: making a thread costs far more
// than starting a checker, and must not shift the schedule of later ones.
std::vector<CheckerParams> StartCheckers(const std::vector<std::string>& nameservers,
                                         const std::string& challenge, const std::string& domain,
                                         const WaitOptions& options, WaitTime end_by,
                                         const WaitDeps& deps) {
  const WaitTime common_start = deps.now();
  std::vector<CheckerParams> started;
  started.reserve(nameservers.size());
  for (const std::string& nameserver : nameservers) {
    started.push_back({nameserver, domain, challenge, options.timeout, options.between,
                       deps.now(), common_start, options.log_failures, end_by});
  }
  return started;
}

// Runs each started checker on a thread of its own and returns once every
// checker has counted itself out. The threads are detached: the wait ends
// when the last checker is done, without waiting for the threads to wind
// down. A thread whose checker has finished stays, with its probe, until all
// have: ending a thread (and its probe's look-up thread) takes a process-wide
// lock and flushes the other CPUs, which would hold up the checkers still
// probing.
void RunCheckers(const std::vector<CheckerParams>& started, const std::string& domain,
                 const std::function<ProbeFunc()>& new_probe, const WaitDeps& deps,
                 const DebugPrintfFunc& debug) {
  auto running = std::make_shared<CompletionCounter>();
  for (const CheckerParams& params : started) {
    running->Add();
    const Status started_thread = platform::StartDetachedThread(
        [params, &new_probe, &deps, &debug, running] {
          const ProbeFunc probe = new_probe();
          RunNameserverChecker(params, probe, deps, debug);
          running->Done();
          running->AwaitRelease();
        });
    if (!started_thread) {
      // No thread to be had: this checker runs here, the others go on.
      RunNameserverChecker(params, new_probe(), deps, debug);
      running->Done();
    }
  }
  debug("✨ Waiting for %d parallel nameserver checks", started.size());
  running->Wait();
  debug("👍 [%s] Nameserver checks are done", domain);
  running->Release();
}

}  // namespace

Status CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                             const WaitOptions& options, const DebugPrintfFunc& debug,
                             const WaitDeps& deps) {
  const WaitTime end_by =
      options.end_within ? SaturatingAdd(deps.now(), *options.end_within) : kNever;
  Result<ZoneNameservers> zone = deps.discover(domain);
  if (!zone.ok()) {
    return Error(Sprintf("💀 [%s] Error looking up nameserver for domain %s: %s", domain, domain,
                         zone.error()));
  }
  debug("✨ [%s] has nameservers %s", domain, Join(zone->hosts, ", "));
  // Whether the zone is signed is learnt beside the first probes.
  const std::function<ProbeFunc()> new_probe =
      deps.zone_probes ? deps.zone_probes(*zone, domain, debug) : deps.new_probe;

  RunCheckers(StartCheckers(zone->hosts, challenge, domain, options, end_by, deps), domain,
              new_probe, deps, debug);

  if (options.after > Duration::zero()) {
    debug("✨ Waiting %s after successful DNS checks", options.after);
    deps.sleep_until(SaturatingAdd(deps.now(), options.after));
  }
  return Status::Ok();
}

}  // namespace tarnhook::dns
