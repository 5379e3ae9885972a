// The run steps of create and delete: credentials, prefix, deploy or clean
// (in this run's turn for the challenge name), the wait (within the host's
// time limit); each failure is handed back as the run's Failure, made here.
#include "hook/challenge_commands.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/challenge_label.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/server_text.h"
#include "credentials/credential_sources.h"
#include "dns/propagation_wait.h"
#include "holma/actions.h"
#include "holma/challenge_prefix.h"
#include "host/host_limit.h"
#include "hook/debug.h"
#include "hook/host_wait.h"
#include "platform/machine_lock.h"

namespace tarnhook::hook {

namespace {

// How long a run waits for its turn at the API. A turn is the look-up and
// the change transaction, well under a second each as a rule, so even dozens
// of runs for one name (an apex, its wildcard, several orders) get theirs in
// time. A holder whose API calls hang (60 s each at most) is not waited for
// to the end: win-acme gives the whole create run 600 s by default
// (Script.Timeout), most of which the DNS wait needs, and the README's advice
// on time-outs leaves a margin of 90 s, of which this takes a third.
constexpr Duration kTurnBound = std::chrono::seconds(30);

// The most of an environment variable's text that a line shows.
constexpr size_t kMaxShownValue = 256;

}  // namespace

// This run's turn at the API for the challenge name: runs on this machine for
// the same name (its letter case aside), as the look-up spells it, take
// turns, so that the second finds what the first created instead of asking
// for it again. Held until destroyed; nothing when the turn could not be had,
// which is said in one line, and the run goes on without it.
std::unique_ptr<platform::MachineLock> TakeTurn(const std::string& domain,
                                                const DebugPrintfFunc& debug) {
  const std::string name = ChallengeName(domain);
  platform::MachineLockAttempt turn = platform::AcquireMachineLock(name, kTurnBound);
  switch (turn.outcome) {
    case platform::MachineLockAttempt::Outcome::kHeld:
      break;
    case platform::MachineLockAttempt::Outcome::kTimedOut:
      debug.Problem("👎 [%s] Gave up waiting %s for another run on %s; going on without the lock",
                    domain, FormatDuration(kTurnBound), name);
      break;
    case platform::MachineLockAttempt::Outcome::kUnavailable:
      debug.Problem("👎 [%s] Unable to take the lock for %s, going on without it: %s", domain,
                    name, turn.reason);
      break;
  }
  return std::move(turn.lock);
}

StepResult<ChallengeRun> StartChallengeRun(const RunOptions& options, cli::Invocation& invocation) {
  const DebugPrintfFunc& debug = invocation.debug;
  // A too-short time-out or interval has ended the run already (the duration
  // check); a settling time that cannot be read would be skipped unsaid.
  for (const cli::Settings::EnvValue& unreadable : options.unreadable_env) {
    debug("👎 Unable to read %s »%s« as a duration (such as 10s or 1m30s), so it counts as 0s",
          unreadable.variable, CutAndEscape(unreadable.value, kMaxShownValue));
  }
  Result<holma::HOLMAClient> built = credentials::BuildLocalHolmaClient(options.credentials, debug);
  if (!built.ok()) return Failure(built.error());
  holma::HOLMAClient client = std::move(built).value();
  std::string domain =
      holma::HandleChallengePrefix(invocation.args.at(0), options.strip_acme_prefix, debug);
  return ChallengeRun{std::move(client), std::move(domain)};
}

StepStatus RunCreate(const RunOptions& options, ChallengeRun& run, cli::Invocation& invocation) {
  const DebugPrintfFunc& debug = invocation.debug;
  holma::HOLMAClient& client = run.client;
  const std::string& domain = run.domain;
  const std::string& challenge = invocation.args.at(2);
  // Under win-acme or simple-acme the run must end before the host stops it;
  // the time up to the wait (the lock, the API calls) counts towards that.
  const host::HostLimit limit = options.wait_for_dns ? host::LookUpHostLimit() : host::HostLimit{};

  std::unique_ptr<platform::MachineLock> turn = TakeTurn(domain, debug);
  Status deployed = holma::DeployChallenge(client, domain, challenge, debug);
  turn.reset();  // the DNS wait runs outside the turn
  if (!deployed.ok()) {
    return Failure(Sprintf("💀 [%s] Error deploying challenge. API error: »%s«", domain,
                           deployed.error().message()));
  }
  if (!options.wait_for_dns) return Done{};
  const dns::WaitOptions wait =
      FitWaitToHost(options.wait, limit, host::SteadyNow(), domain, debug);
  Status waited = dns::CheckChallengeOnAllNS(challenge, domain, wait, debug);
  if (!waited.ok()) return Failure(waited.error());
  return Done{};
}

StepStatus RunDelete(const RunOptions& /*options*/, ChallengeRun& run,
                     cli::Invocation& invocation) {
  const DebugPrintfFunc& debug = invocation.debug;
  holma::HOLMAClient& client = run.client;
  const std::string& domain = run.domain;
  const std::string& challenge = invocation.args.at(2);

  std::unique_ptr<platform::MachineLock> turn = TakeTurn(domain, debug);
  Status cleaned = holma::CleanChallenge(client, domain, challenge, debug);
  turn.reset();
  if (!cleaned.ok()) {
    return Failure(Sprintf("💀 [%s] Error removing challenge. API error: »%s«", domain,
                           cleaned.error().message()));
  }
  debug("👍 [%s] Removed challenge %s", domain, challenge);
  return Done{};
}

}  // namespace tarnhook::hook
