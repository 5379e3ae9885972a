// ReadRunOptions: the options record from the registry's keys.
#include "hook/run_options.h"

#include <utility>

namespace tarnhook::hook {

// Copies each key into the record; the settings object is not needed afterwards for these values.
RunOptions ReadRunOptions(const cli::Settings& settings) {
  RunOptions options;
  credentials::CredentialOptions& credentials = options.credentials;
  // Assigned only when set, so that a token given as the empty text stays distinct from none at
  // all.
  if (settings.IsSet("apitoken")) credentials.api_token = settings.GetString("apitoken");
  if (settings.IsSet("config")) credentials.config_path = settings.GetString("config");
  options.token_source = settings.Source("apitoken").value_or("");
  options.config_source = settings.Source("config").value_or("");
  credentials.endpoint = settings.GetString("endpoint");
  credentials.api_version = settings.GetString("apiversion");

  options.quiet = settings.GetBool("quiet");
  // The switches named "keep" and "no" are stored negated, so the record says what the run does.
  options.strip_acme_prefix = !settings.GetBool("keep-acme-prefix");
  options.wait_for_dns = !settings.GetBool("no-dns-wait");

  options.wait.timeout = settings.GetDuration("dns-wait-timeout");
  options.wait.between = settings.GetDuration("dns-wait-between");
  options.wait.after = settings.GetDuration("dns-wait-after");
  options.wait.log_failures = !settings.GetBool("no-dns-failure-logging");
  // This order is also the order of the entries in unreadable_env, whatever the order in the
  // environment.
  for (const char* key : {"dns-wait-timeout", "dns-wait-between", "dns-wait-after"}) {
    if (auto unreadable = settings.UnreadableEnvDuration(key)) {
      options.unreadable_env.push_back(std::move(*unreadable));
    }
  }
  return options;
}

}  // namespace tarnhook::hook
