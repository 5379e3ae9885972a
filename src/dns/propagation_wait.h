// The propagation wait: one checker per nameserver, each probing on its own
// schedule until the challenge is served or its time-out passes. The clock,
// the probe and the discovery come in a WaitDeps, whose Default() is the real
// ones, so tests can drive the schedule by a fake clock.
#ifndef TARNHOOK_DNS_PROPAGATION_WAIT_H_
#define TARNHOOK_DNS_PROPAGATION_WAIT_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug_printf.h"
#include "base/duration.h"
#include "base/error.h"
#include "dns/discovery.h"
#include "dns/probe.h"
#include "dns/probe_failure.h"

namespace tarnhook::dns {

// Readings of a monotonic clock, as the time since an arbitrary origin.
using WaitTime = Duration;

// The wait's settings, fixed for the run; each checker gets its own copy.
struct WaitOptions {
  Duration timeout = std::chrono::hours(12);    // per nameserver, from its checker's start
  Duration between = std::chrono::seconds(10);  // between two probes of one nameserver
  Duration after = std::chrono::seconds(10);    // settling time after all checks (only when > 0)
  bool log_failures = true;  // the NOT-yet line of each failed probe, and its reason line
  // A bound on the whole check, counted from the call of the wait (the
  // discovery included), set when the run must end before its host stops it:
  // once it has passed, no probe starts (the equal chance is not tossed) and
  // every checker still running times out. The probes running then finish.
  std::optional<Duration> end_within = std::nullopt;
};

// Everything the wait reaches outside itself; every member must be set. The
// clock, `new_probe` and `coin` are called from the checker threads
// concurrently.
struct WaitDeps {
  // The clock: its reading now, and a sleep that returns at `t` or a little
  // later, at once when `t` has passed.
  std::function<WaitTime()> now;
  std::function<void(WaitTime t)> sleep_until;
  // The nameservers, and the zone they were found at (ZoneNameserversForFQDN).
  std::function<Result<ZoneNameservers>(std::string_view domain)> discover;
  // Makes the probe of one checker, on its thread as it starts. Only that
  // checker calls the probe, one call at a time, so it may keep state
  // between calls. The probe is destroyed on that thread once all checkers
  // have finished, perhaps after the wait has returned.
  std::function<ProbeFunc()> new_probe;
  // When set, once the nameservers are listed: starts learning, beside the
  // first probes, whether the zone is signed (dns/zone_signing.h), and
  // returns the new_probe of this run, whose probes judge by it.
  std::function<std::function<ProbeFunc()>(const ZoneNameservers& zone, const std::string& domain,
                                           const DebugPrintfFunc& debug)>
      zone_probes;
  // The equal chance between a ready trigger and a ready time-out: true takes
  // the trigger.
  std::function<bool()> coin;

  // The process's monotonic clock (steady_clock, real sleeps),
  // ZoneNameserversForFQDN, NewNameserverProbe, the zone's DS look-up
  // (ZoneSigning) with NewZoneProbe, and a pseudo-random coin per thread.
  static WaitDeps Default();
};

// The delay of a checker's first probe after its start.
inline constexpr Duration kFirstProbeDelay = std::chrono::milliseconds(500);

// What one checker needs. Its first probe, its interval ticks and its
// time-out count from `start`; its success line counts from `common_start`.
struct CheckerParams {
  std::string nameserver;
  std::string domain;
  std::string challenge;
  Duration timeout{};
  Duration between{};
  WaitTime start{};
  WaitTime common_start{};
  bool log_failures = true;  // print the NOT-yet line of each failed probe, and its reason
  // No probe starts from this time on, and the checker times out then if it
  // has not before (WaitOptions::end_within).
  WaitTime end_by = WaitTime::max();
};

// Runs one checker on the calling thread until `probe` succeeds or it times
// out, printing its lines through `debug`. Sleeps on the clock of `deps` until
// `params.start` + kFirstProbeDelay for its first probe. A failed probe's
// reason line (FailureLine) follows its NOT-yet line when the reason differs
// from that of the probe before; the time-out line is followed by the last
// reason.
void RunNameserverChecker(const CheckerParams& params, const ProbeFunc& probe, const WaitDeps& deps,
                          const DebugPrintfFunc& debug);

// The propagation wait of a run: discovery, one thread per nameserver, the
// done line and the settling sleep (only when `options.after` > 0). Returns
// when all checkers have finished; their threads, detached, touch nothing of
// the caller's after that but their probes. A checker that times out does
// not fail the wait; the discovery's failure does, before anything is
// printed or waited for, with "💀 [<domain>] Error looking up nameserver for
// domain <domain>: <error>".
Status CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                             const WaitOptions& options, const DebugPrintfFunc& debug,
                             const WaitDeps& deps = WaitDeps::Default());

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_PROPAGATION_WAIT_H_
