#include "challenge_commands.h"

#include <utility>

#include "credentials/credential_sources.h"
#include "dns/check_challenge.h"
#include "dns/dns_utils.h"
#include "holma/actions.h"

namespace tarnhook {

void RunCreate(const RunOptions& options, const std::vector<std::string>& args,
               const DebugPrintfFunc& debug) {
  Result<HOLMAClient> built = BuildLocalHolmaClient(options.credentials, platform::GetEnv, debug);
  if (!built.ok()) TARNHOOK_FATAL_ERROR(built.error());
  HOLMAClient client = std::move(built).value();
  const std::string domain = HandleChallengePrefix(args.at(0), options.strip_acme_prefix, debug);
  const std::string& challenge = args.at(2);

  Status deployed = DeployChallenge(client, domain, challenge, debug);
  if (!deployed.ok()) {
    TARNHOOK_FATALF("💀 [%s] Error deploying challenge. API error: »%s«", domain,
                    deployed.error().message());
  }
  if (!options.wait_for_dns) return;
  Status waited = CheckChallengeOnAllNS(challenge, domain, options.wait, debug);
  if (!waited.ok()) TARNHOOK_FATAL_ERROR(waited.error());
}

void RunDelete(const RunOptions& options, const std::vector<std::string>& args,
               const DebugPrintfFunc& debug) {
  Result<HOLMAClient> built = BuildLocalHolmaClient(options.credentials, platform::GetEnv, debug);
  if (!built.ok()) TARNHOOK_FATAL_ERROR(built.error());
  HOLMAClient client = std::move(built).value();
  const std::string domain = HandleChallengePrefix(args.at(0), options.strip_acme_prefix, debug);
  const std::string& challenge = args.at(2);

  Status cleaned = CleanChallenge(client, domain, challenge, debug);
  if (!cleaned.ok()) {
    TARNHOOK_FATALF("💀 [%s] Error removing challenge. API error: »%s«", domain,
                    cleaned.error().message());
  }
  debug("👍 [%s] Removed challenge %s", domain, challenge);
}

}  // namespace tarnhook
