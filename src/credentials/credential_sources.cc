// The credential step: token or credentials file, the search list, the
// built-in endpoints.
#include "credentials/credential_sources.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/format.h"
#include "build_info.h"
#include "credentials/parse_ini.h"
#include "credentials/paths.h"
#include "platform/file.h"

namespace tarnhook::credentials {

namespace {

// The settings of one credentials file, and the endpoint they are for.
struct FileConfig {
  holma::HOLMAConfig config;
  // Set even when the file has no such section: with `options.endpoint` "missing" it holds
  // "missing", not the file's default.
  std::string endpoint;
};

// The settings of a credentials file, and the candidate that gave them.
struct FoundConfig {
  FileConfig settings;
  // Kept exactly as CredentialsFileCandidates lists it, not normalised; it ends up in
  // LocalClient::file and in the debug line.
  std::string path;
};

// Each error is a finished message with its own mark, because FindFile prints it with a bare "%s".
// Nothing is printed here, which lets CmdParseHOLMAConfig stay silent.
Result<FileConfig> ParseOneFile(const CredentialOptions& options, const std::string& path) {
  // The file closes when `file` goes out of scope, on every way out.
  Result<std::unique_ptr<platform::File>> file =
      platform::OpenFile(NormalizePath(path, platform::PathSeparator()));
  // On Linux a directory passes this check, since it can be opened; it then fails in the parser
  // with "Is a directory". The search relies on either failure to go on to the next candidate.
  if (!file.ok()) {
    return Error(Sprintf("👎 Unable to open config file %s, skipping file: %s", path, file.error()));
  }
  Result<HOLMACredentialINI> ini = ParseHOLMACredentialsINI(**file);
  if (!ini.ok()) {
    return Error(Sprintf("💀 Unable to parse config file %s: %s", path, ini.error()));
  }
  // Worked out here because the settings do not carry the section's name. With no endpoint option
  // and "endpoint = main" in the file, this gives "main".
  std::string endpoint = options.endpoint.empty() ? ini->endpoint : options.endpoint;
  return FileConfig{ini->ToHOLMAConfig(options.endpoint, options.api_version), std::move(endpoint)};
}

// The search behind both BuildLocalClient and CmdParseAllHOLMAConfigs, so both try the same files
// and print the same lines.
Result<FoundConfig> FindFile(const CredentialOptions& options, const DebugPrintfFunc& debug,
                             const CredentialDeps& deps) {
  for (const std::string& path : CredentialsFileCandidates(options, deps)) {
    Result<FileConfig> settings = ParseOneFile(options, path);
    // A file counts as usable once it parses, even when it lacks the section asked for. A later
    // candidate that does have the section is then not tried.
    if (settings.ok()) {
      debug("✨ Using config file %s", path);
      return FoundConfig{std::move(settings).value(), path};
    }
    // Not fatal: the text keeps its mark and the search goes on.
    debug("%s", settings.error().message());
  }
  // Deliberately general: the reason for each rejected candidate appears only in the debug lines
  // printed above.
  return Error("💀 Unable to find a suitable config file");
}

}  // namespace

Result<LocalClient> BuildLocalClient(const CredentialOptions& options, const DebugPrintfFunc& debug,
                                     const CredentialDeps& deps) {
  // Both routes end here, so the client line is printed only after the settings are complete; an
  // error returns before it.
  auto made = [&debug](holma::HOLMAConfig config, std::optional<std::string> file,
                       std::string endpoint) {
    // Must come before the client is made, because `config` is moved away there.
    debug("🚀 HOLMA client created (baseURI: »%s«, apiVersion: »%s«)", config.base_uri,
          config.api_version);
    return LocalClient{holma::NewHOLMAClient(std::move(config)), std::move(file),
                       std::move(endpoint)};
  };
  // A directly given token always wins; no file is looked at then.
  if (options.api_token) {
    Result<holma::HOLMAConfig> config = CmdConfigFromAPIToken(options, *options.api_token, debug);
    if (!config.ok()) return config.error();
    // BuiltinEndpointHost maps "" and "prod" to the same host, so recording "prod" for an empty
    // name stays accurate.
    return made(std::move(config).value(), std::nullopt,
                options.endpoint.empty() ? "prod" : options.endpoint);
  }
  Result<FoundConfig> found = FindFile(options, debug, deps);
  if (!found.ok()) return found.error();
  return made(std::move(found->settings.config), std::move(found->path),
              std::move(found->settings.endpoint));
}

Result<holma::HOLMAClient> BuildLocalHolmaClient(const CredentialOptions& options,
                                                 const DebugPrintfFunc& debug,
                                                 const CredentialDeps& deps) {
  Result<LocalClient> built = BuildLocalClient(options, debug, deps);
  if (!built.ok()) return built.error();
  return std::move(built->client);
}

Result<std::string> BuiltinEndpointHost(std::string_view name) {
  if (name.empty() || name == "prod") return std::string(build::kProdHost);
  if (name == "test") return std::string(build::kTestHost);
  if (name == "devel") return std::string(build::kDevelHost);
  return Error(Sprintf("💀 Unknown endpoint %s", name));
}

Result<holma::HOLMAConfig> CmdConfigFromAPIToken(const CredentialOptions& options,
                                                 std::string token, const DebugPrintfFunc& debug) {
  // Resolved before anything is printed, so an unknown endpoint leaves no debug line.
  Result<std::string> host = BuiltinEndpointHost(options.endpoint);
  if (!host.ok()) return host.error();
  debug("✨ Using HOLMA API token from %s", "environment variable or commandline flag");
  holma::HOLMAConfig config;
  config.base_uri = std::move(host).value();
  config.api_version = options.api_version;
  // The closure owns its copy of the token, so the settings may outlive this call, and each call
  // hands out a fresh string.
  config.session_token = [token = std::move(token)] { return token; };
  return config;
}

std::vector<std::string> CredentialsFileCandidates(const CredentialOptions& options,
                                                   const CredentialDeps& deps) {
  if (options.config_path) {
    const std::string& config = *options.config_path;
    // Lets the option name a file or its directory: "conf" gives "conf" and then
    // "conf/marlo_client.ini".
    return {config, JoinPath({config, kCredentialsFileName})};
  }
  std::vector<std::string> candidates;
  if (std::optional<std::string> home = HomeDirectory(deps)) {
    candidates.push_back(JoinPath({*home, ".config", kCredentialsFileName}));
  }
  // The joined path comes out as plain "marlo_client.ini", without the leading dot, and is printed
  // that way.
  candidates.push_back(JoinPath({".", kCredentialsFileName}));
  return candidates;
}

// Looks at files even when `options.api_token` is set; the precedence of the token is decided in
// BuildLocalClient alone.
Result<holma::HOLMAConfig> CmdParseAllHOLMAConfigs(const CredentialOptions& options,
                                                   const DebugPrintfFunc& debug,
                                                   const CredentialDeps& deps) {
  Result<FoundConfig> found = FindFile(options, debug, deps);
  if (!found.ok()) return found.error();
  return std::move(found->settings.config);
}

// Takes only the endpoint and API version from `options`; the file is `path`, with no second
// candidate if it fails.
Result<holma::HOLMAConfig> CmdParseHOLMAConfig(const CredentialOptions& options,
                                               const std::string& path) {
  Result<FileConfig> settings = ParseOneFile(options, path);
  if (!settings.ok()) return settings.error();
  return std::move(settings->config);
}

}  // namespace tarnhook::credentials
