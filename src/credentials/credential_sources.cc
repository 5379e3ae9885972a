#include "credential_sources.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/format.h"
#include "build_info.h"
#include "parse_ini.h"
#include "paths.h"
#include "platform/file.h"
#include "platform/process.h"

namespace tarnhook {

HOLMAClient BuildLocalHolmaClient(const DebugPrintfFunc& debug) {
  return BuildLocalHolmaClient(GlobalSettings(), platform::GetEnv, debug);
}

HOLMAClient BuildLocalHolmaClient(const Settings& settings, const EnvLookup& env,
                                  const DebugPrintfFunc& debug) {
  // A directly given token always wins; no file is looked at then.
  Result<HOLMAConfig> config =
      settings.IsSet("apitoken")
          ? CmdConfigFromAPIToken(settings, settings.GetString("apitoken"), debug)
          : CmdParseAllHOLMAConfigs(settings, env, debug);
  if (!config.ok()) TARNHOOK_FATAL_ERROR(config.error());
  debug("🚀 HOLMA client created (baseURI: »%s«, apiVersion: »%s«)", config->base_uri,
        config->api_version);
  return NewHOLMAClient(std::move(config).value());
}

Result<std::string> BuiltinEndpointHost(std::string_view name) {
  if (name.empty() || name == "prod") return std::string(build::kProdHost);
  if (name == "test") return std::string(build::kTestHost);
  if (name == "devel") return std::string(build::kDevelHost);
  return Error(Sprintf("💀 Unknown endpoint %s", name));
}

Result<HOLMAConfig> CmdConfigFromAPIToken(const Settings& settings, std::string token,
                                          const DebugPrintfFunc& debug) {
  Result<std::string> host = BuiltinEndpointHost(settings.GetString("endpoint"));
  if (!host.ok()) return host.error();
  debug("✨ Using HOLMA API token from %s", "environment variable or commandline flag");
  HOLMAConfig config;
  config.base_uri = std::move(host).value();
  config.api_version = settings.GetString("apiversion");
  config.session_token = [token = std::move(token)] { return token; };
  return config;
}

std::vector<std::string> CredentialsFileCandidates(const Settings& settings, const EnvLookup& env) {
  if (settings.IsSet("config")) {
    std::string config = settings.GetString("config");
    return {config, JoinPath({config, kCredentialsFileName})};
  }
  std::vector<std::string> candidates;
  if (std::optional<std::string> home = HomeDirectory(env)) {
    candidates.push_back(JoinPath({*home, ".config", kCredentialsFileName}));
  }
  candidates.push_back(JoinPath({".", kCredentialsFileName}));
  return candidates;
}

Result<HOLMAConfig> CmdParseAllHOLMAConfigs(const Settings& settings, const EnvLookup& env,
                                            const DebugPrintfFunc& debug) {
  for (const std::string& path : CredentialsFileCandidates(settings, env)) {
    Result<HOLMAConfig> config = CmdParseHOLMAConfig(settings, path);
    if (config.ok()) {
      debug("✨ Using config file %s", path);
      return config;
    }
    // Not fatal: the text keeps its mark and the search goes on.
    debug("%s", config.error().message());
  }
  return Error("💀 Unable to find a suitable config file");
}

Result<HOLMAConfig> CmdParseHOLMAConfig(const Settings& settings, const std::string& path) {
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
  return ini->ToHOLMAConfig(settings);
}

}  // namespace tarnhook
