// Where the API credentials come from: a token given directly (with a
// built-in endpoint name) or the first usable credentials file of a short
// search list. Runs on the main thread before any API work.
#ifndef TARNHOOK_CREDENTIALS_CREDENTIAL_SOURCES_H_
#define TARNHOOK_CREDENTIALS_CREDENTIAL_SOURCES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug_printf.h"
#include "base/error.h"
#include "credentials/credential_deps.h"
#include "holma/client.h"

namespace tarnhook::credentials {

inline constexpr std::string_view kCredentialsFileName = "marlo_client.ini";

// What the credential step takes from the command line and the environment.
struct CredentialOptions {
  // The token given directly (--apitoken or its variables), even when empty;
  // nullopt when none was given. With a token no credentials file is read.
  std::optional<std::string> api_token;
  // The --config path (or its variables), even when empty; nullopt: the
  // default search list (home directory, then the working directory).
  std::optional<std::string> config_path;
  // With a token: "", "prod", "test" or "devel". With a file: a section
  // name; "" takes the file's own default endpoint.
  std::string endpoint;
  std::string api_version = "3.2";
};

// The API client for this run, from the token or a credentials file; the
// environment of `deps` gives the home directory. Prints the choice through
// `debug`. Fails with the error of the token's endpoint or of the file
// search, which ends the run.
Result<holma::HOLMAClient> BuildLocalHolmaClient(
    const CredentialOptions& options, const DebugPrintfFunc& debug,
    const CredentialDeps& deps = CredentialDeps::Default());

// The client of BuildLocalHolmaClient and where its credentials came from.
struct LocalClient {
  holma::HOLMAClient client;
  // The credentials file used, as the candidate list names it; none for a
  // token given directly.
  std::optional<std::string> file;
  // The endpoint: with a token its built-in name ("prod" when none is
  // given), with a file the section's name.
  std::string endpoint;
};
// BuildLocalHolmaClient, keeping where the credentials came from.
Result<LocalClient> BuildLocalClient(const CredentialOptions& options, const DebugPrintfFunc& debug,
                                     const CredentialDeps& deps = CredentialDeps::Default());

// The host of a built-in endpoint name: empty or "prod", "test", "devel",
// compared exactly. Fails with "💀 Unknown endpoint <name>".
Result<std::string> BuiltinEndpointHost(std::string_view name);

// Settings for a directly given token (kept unchanged, even when empty) and
// the built-in endpoint named by `options.endpoint`.
Result<holma::HOLMAConfig> CmdConfigFromAPIToken(const CredentialOptions& options,
                                                 std::string token, const DebugPrintfFunc& debug);

// The credentials files to try, in order: the config path and that path
// joined with "marlo_client.ini"; or, without one, the home directory's
// ".config/marlo_client.ini" (when there is a home) and "marlo_client.ini".
std::vector<std::string> CredentialsFileCandidates(
    const CredentialOptions& options, const CredentialDeps& deps = CredentialDeps::Default());

// Tries the candidates in order; prints each failure and the file used.
// Fails with "💀 Unable to find a suitable config file".
Result<holma::HOLMAConfig> CmdParseAllHOLMAConfigs(
    const CredentialOptions& options, const DebugPrintfFunc& debug,
    const CredentialDeps& deps = CredentialDeps::Default());

// Settings from one credentials file; prints nothing. Fails with "👎 Unable to
// open config file ..." or "💀 Unable to parse config file ...".
Result<holma::HOLMAConfig> CmdParseHOLMAConfig(const CredentialOptions& options,
                                               const std::string& path);

}  // namespace tarnhook::credentials

#endif  // TARNHOOK_CREDENTIALS_CREDENTIAL_SOURCES_H_
