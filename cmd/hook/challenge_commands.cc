#include "challenge_commands.h"

#include "cli/settings.h"
#include "credentials/credential_sources.h"
#include "dns/check_challenge.h"
#include "dns/dns_utils.h"
#include "holma/actions.h"

namespace tarnhook {
namespace {

// What the credential step takes from the registry.
CredentialOptions CredentialOptionsFrom(const cli::Settings& settings) {
  CredentialOptions options;
  if (settings.IsSet("apitoken")) options.api_token = settings.GetString("apitoken");
  if (settings.IsSet("config")) options.config_path = settings.GetString("config");
  options.endpoint = settings.GetString("endpoint");
  options.api_version = settings.GetString("apiversion");
  return options;
}

// What the wait takes from the registry.
WaitOptions WaitOptionsFrom(const cli::Settings& settings) {
  WaitOptions options;
  options.timeout = settings.GetDuration("dns-wait-timeout");
  options.between = settings.GetDuration("dns-wait-between");
  options.after = settings.GetDuration("dns-wait-after");
  options.log_failures = !settings.GetBool("no-dns-failure-logging");
  return options;
}

// Step 2 of both run steps: the domain argument with the prefix handled.
std::string DomainToUse(const std::vector<std::string>& args, const DebugPrintfFunc& debug) {
  bool strip = !cli::GlobalSettings().GetBool("keep-acme-prefix");
  return HandleChallengePrefix(args.at(0), strip, debug);
}

}  // namespace

void RunCreate(const std::vector<std::string>& args, const DebugPrintfFunc& debug) {
  HOLMAClient client =
      BuildLocalHolmaClient(CredentialOptionsFrom(cli::GlobalSettings()), platform::GetEnv, debug);
  const std::string domain = DomainToUse(args, debug);
  const std::string& challenge = args.at(2);

  Status deployed = DeployChallenge(client, domain, challenge, debug);
  if (!deployed.ok()) {
    TARNHOOK_FATALF("💀 [%s] Error deploying challenge. API error: »%s«", domain,
                    deployed.error().message());
  }
  const cli::Settings& settings = cli::GlobalSettings();
  if (settings.GetBool("no-dns-wait")) return;
  CheckChallengeOnAllNS(challenge, domain, WaitOptionsFrom(settings), debug);
}

void RunDelete(const std::vector<std::string>& args, const DebugPrintfFunc& debug) {
  HOLMAClient client =
      BuildLocalHolmaClient(CredentialOptionsFrom(cli::GlobalSettings()), platform::GetEnv, debug);
  const std::string domain = DomainToUse(args, debug);
  const std::string& challenge = args.at(2);

  Status cleaned = CleanChallenge(client, domain, challenge, debug);
  if (!cleaned.ok()) {
    TARNHOOK_FATALF("💀 [%s] Error removing challenge. API error: »%s«", domain,
                    cleaned.error().message());
  }
  debug("👍 [%s] Removed challenge %s", domain, challenge);
}

}  // namespace tarnhook
