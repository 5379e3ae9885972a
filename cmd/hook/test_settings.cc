// MakeTestSettings: the program's options in a registry without a command
// tree (tests only).
#include "hook/test_settings.h"

#include <utility>

#include "cli/flags.h"
#include "hook/command_setup.h"

namespace tarnhook::hook {

cli::Settings MakeTestSettings(platform::EnvLookup env,
                               std::map<std::string, std::string> command_line) {
  cli::Settings settings({.env = std::move(env)});
  for (auto specs : {GlobalOptionSpecs(), DNSWaitOptionSpecs()}) {
    for (const OptionSpec& spec : specs) {
      cli::Settings::OptionBinding b;
      b.kind = spec.kind;
      b.default_text = spec.default_text;
      auto it = command_line.find(spec.key);
      if (it != command_line.end()) {
        // Normalised as the parser would; unreadable text is kept as given.
        cli::Flag f;
        f.kind = spec.kind;
        std::string value = f.Set(it->second) ? f.value : it->second;
        b.given = [] { return true; };
        b.value = [value] { return value; };
      } else {
        b.given = [] { return false; };
        b.value = [d = std::string(spec.default_text)] { return d; };
      }
      settings.BindOption(spec.key, std::move(b));
      if (!spec.env.empty()) settings.BindEnv(spec.key, spec.env);
    }
  }
  settings.SetDefault("apiversion", "3.2");
  settings.SetAutomaticEnv(true, "tarnhook");
  return settings;
}

}  // namespace tarnhook::hook
