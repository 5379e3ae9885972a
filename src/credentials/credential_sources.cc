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

Result<holma::HOLMAClient> BuildLocalHolmaClient(const CredentialOptions& options,
                                                 const DebugPrintfFunc& debug,
                                                 const CredentialDeps& deps) {
  // A directly given token always wins; no file is looked at then.
  Result<holma::HOLMAConfig> config =
      options.api_token ? CmdConfigFromAPIToken(options, *options.api_token, debug)
                        : CmdParseAllHOLMAConfigs(options, debug, deps);
  if (!config.ok()) return config.error();
  debug("🚀 HOLMA client created (baseURI: »%s«, apiVersion: »%s«)", config->base_uri,
        config->api_version);
  return holma::NewHOLMAClient(std::move(config).value());
}

Result<std::string> BuiltinEndpointHost(std::string_view name) {
  if (name.empty() || name == "prod") return std::string(build::kProdHost);
  if (name == "test") return std::string(build::kTestHost);
  if (name == "devel") return std::string(build::kDevelHost);
  return Error(Sprintf("💀 Unknown endpoint %s", name));
}

Result<holma::HOLMAConfig> CmdConfigFromAPIToken(const CredentialOptions& options,
                                                 std::string token, const DebugPrintfFunc& debug) {
  Result<std::string> host = BuiltinEndpointHost(options.endpoint);
  if (!host.ok()) return host.error();
  debug("✨ Using HOLMA API token from %s", "environment variable or commandline flag");
  holma::HOLMAConfig config;
  config.base_uri = std::move(host).value();
  config.api_version = options.api_version;
  config.session_token = [token = std::move(token)] { return token; };
  return config;
}

std::vector<std::string> CredentialsFileCandidates(const CredentialOptions& options,
                                                   const CredentialDeps& deps) {
  if (options.config_path) {
    const std::string& config = *options.config_path;
    return {config, JoinPath({config, kCredentialsFileName})};
  }
  std::vector<std::string> candidates;
  if (std::optional<std::string> home = HomeDirectory(deps)) {
    candidates.push_back(JoinPath({*home, ".config", kCredentialsFileName}));
  }
  candidates.push_back(JoinPath({".", kCredentialsFileName}));
  return candidates;
}

Result<holma::HOLMAConfig> CmdParseAllHOLMAConfigs(const CredentialOptions& options,
                                                   const DebugPrintfFunc& debug,
                                                   const CredentialDeps& deps) {
  for (const std::string& path : CredentialsFileCandidates(options, deps)) {
    Result<holma::HOLMAConfig> config = CmdParseHOLMAConfig(options, path);
    if (config.ok()) {
      debug("✨ Using config file %s", path);
      return config;
    }
    // Not fatal: the text keeps its mark and the search goes on.
    debug("%s", config.error().message());
  }
  return Error("💀 Unable to find a suitable config file");
}

Result<holma::HOLMAConfig> CmdParseHOLMAConfig(const CredentialOptions& options,
                                               const std::string& path) {
  // The file closes when `file` goes out of scope, on every way out.
  Result<std::unique_ptr<platform::File>> file =
      platform::OpenFile(NormalizePath(path, platform::PathSeparator()));
  if (!file.ok()) {
    return Error(Sprintf("👎 Unable to open config file %s, skipping file: %s", path, file.error()));
  }
  Result<HOLMACredentialINI> ini = ParseHOLMACredentialsINI(**file);
  if (!ini.ok()) {
    return Error(Sprintf("💀 Unable to parse config file %s: %s", path, ini.error()));
  }
  return ini->ToHOLMAConfig(options.endpoint, options.api_version);
}

}  // namespace tarnhook::credentials
