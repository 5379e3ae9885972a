// The run steps of create and delete: credentials, prefix, deploy or clean,
// the wait; each failure becomes the fatal line and status here.
#include "challenge_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "credentials/credential_sources.h"
#include "debug.h"
#include "dns/check_challenge.h"
#include "holma/actions.h"
#include "holma/challenge_prefix.h"

namespace tarnhook {

namespace {

// What create and delete both start from: the API client built from the
// chosen credential source, and the domain with its prefix handled as asked.
struct ChallengeRun {
  HOLMAClient client;
  std::string domain;
};

// Builds the client, then handles the prefix; a client that cannot be built
// has printed its fatal line when this returns nothing.
std::optional<ChallengeRun> StartChallengeRun(const RunOptions& options,
                                              cli::Invocation& invocation) {
  const DebugPrintfFunc& debug = invocation.debug;
  Result<HOLMAClient> built = BuildLocalHolmaClient(options.credentials, platform::GetEnv, debug);
  if (!built.ok()) {
    invocation.output.err(TARNHOOK_FATAL_LINE("%s", built.error()));
    return std::nullopt;
  }
  HOLMAClient client = std::move(built).value();
  std::string domain =
      HandleChallengePrefix(invocation.args.at(0), options.strip_acme_prefix, debug);
  return ChallengeRun{std::move(client), std::move(domain)};
}

}  // namespace

int RunCreate(const RunOptions& options, cli::Invocation& invocation,
              std::optional<HOLMAClient>& kept) {
  const DebugPrintfFunc& debug = invocation.debug;
  std::optional<ChallengeRun> run = StartChallengeRun(options, invocation);
  if (!run) return kFatalStatus;
  HOLMAClient& client = run->client;
  const std::string& domain = run->domain;
  const std::string& challenge = invocation.args.at(2);

  Status deployed = DeployChallenge(client, domain, challenge, debug);
  if (!deployed.ok()) {
    invocation.output.err(TARNHOOK_FATAL_LINE("💀 [%s] Error deploying challenge. API error: »%s«",
                                              domain, deployed.error().message()));
    kept = std::move(client);
    return kFatalStatus;
  }
  if (!options.wait_for_dns) return 0;
  Status waited = CheckChallengeOnAllNS(challenge, domain, options.wait, debug);
  if (!waited.ok()) {
    invocation.output.err(TARNHOOK_FATAL_LINE("%s", waited.error()));
    kept = std::move(client);
    return kFatalStatus;
  }
  return 0;
}

int RunDelete(const RunOptions& options, cli::Invocation& invocation,
              std::optional<HOLMAClient>& kept) {
  const DebugPrintfFunc& debug = invocation.debug;
  std::optional<ChallengeRun> run = StartChallengeRun(options, invocation);
  if (!run) return kFatalStatus;
  HOLMAClient& client = run->client;
  const std::string& domain = run->domain;
  const std::string& challenge = invocation.args.at(2);

  Status cleaned = CleanChallenge(client, domain, challenge, debug);
  if (!cleaned.ok()) {
    invocation.output.err(TARNHOOK_FATAL_LINE("💀 [%s] Error removing challenge. API error: »%s«",
                                              domain, cleaned.error().message()));
    kept = std::move(client);
    return kFatalStatus;
  }
  debug("👍 [%s] Removed challenge %s", domain, challenge);
  return 0;
}

}  // namespace tarnhook
