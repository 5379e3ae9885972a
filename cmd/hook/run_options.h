// The options record of a run: everything the run takes from the command
// line and the environment, read once from the settings registry after the
// command line has been parsed. Each layer gets its part of it.
#ifndef TARNHOOK_CMD_HOOK_RUN_OPTIONS_H_
#define TARNHOOK_CMD_HOOK_RUN_OPTIONS_H_

#include <vector>

#include "cli/settings.h"
#include "credentials/credential_sources.h"
#include "dns/propagation_wait.h"

namespace tarnhook::hook {

struct RunOptions {
  credentials::CredentialOptions credentials;
  bool quiet = false;             // --quiet: no verbose lines (fatal lines still show)
  bool strip_acme_prefix = true;  // false with --keep-acme-prefix
  bool wait_for_dns = true;       // false with --no-dns-wait
  dns::WaitOptions wait;
  // The duration variables whose text cannot be read, and so count as 0s.
  std::vector<cli::Settings::EnvValue> unreadable_env;
  // Where the token and the config path came from, when given: "--apitoken"
  // ("--config") or the environment variable's name.
  std::string token_source;
  std::string config_source;
};

// The record from the registry of the program's options (apitoken and config
// count as given when they are set, even to the empty text).
RunOptions ReadRunOptions(const cli::Settings& settings);

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_RUN_OPTIONS_H_
