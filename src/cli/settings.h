// The settings registry: option values keyed by option name, merging the
// command line, environment variables and defaults. Filled at start-up;
// read-only (and so safe to read from several threads) once the command line
// has been parsed.
#ifndef TARNHOOK_CLI_SETTINGS_H_
#define TARNHOOK_CLI_SETTINGS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "cli/flags.h"
#include "platform/process.h"

namespace tarnhook::cli {

// What the registry reaches outside: the environment, read anew at each
// look-up.
struct SettingsDeps {
  platform::EnvLookup env;
  static SettingsDeps Default();  // the process environment (platform::GetEnv)
};

class Settings {
 public:
  explicit Settings(const SettingsDeps& deps = SettingsDeps::Default());

  // How the registry reads the option bound to a key.
  struct OptionBinding {
    ValueKind kind = ValueKind::kText;
    std::string default_text;            // the option's own default, as text
    std::function<bool()> given;         // given on the command line?
    std::function<std::string()> value;  // its value as text ("true", "1m30s")
  };
  void BindOption(std::string_view key, OptionBinding binding);
  // Explicit environment variables of `key`, in lookup order.
  void BindEnv(std::string_view key, std::vector<std::string> names);
  // The registry default of `key` (source 4 of the lookup).
  void SetDefault(std::string_view key, std::string value);
  // Automatic lookup of PREFIX_KEY, with "-" in keys replaced by "_".
  void SetAutomaticEnv(bool on, std::string prefix);

  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  Duration GetDuration(std::string_view key) const;
  // Whether anything but the option's own default gives a value.
  bool IsSet(std::string_view key) const;

  // An environment variable that gave a key its value, and that value.
  struct EnvValue {
    std::string variable;
    std::string value;
  };
  // The variable whose text GetDuration(key) takes but cannot read (and so
  // takes as zero); nullopt when the value reads, or does not come from the
  // environment.
  std::optional<EnvValue> UnreadableEnvDuration(std::string_view key) const;

  bool HasOption(std::string_view key) const;

  // Where the value of a set key comes from: "--<key>" for the command line,
  // else the environment variable's name; nullopt when it is not set or
  // comes from a default.
  std::optional<std::string> Source(std::string_view key) const;

 private:
  struct Entry {
    OptionBinding option;
    bool has_option = false;
    std::vector<std::string> env_names;
    std::optional<std::string> registry_default;
  };
  const Entry* Find(std::string_view key) const;
  // A non-empty environment value, or nullopt.
  std::optional<std::string> Env(const std::string& name) const;
  // The first source that gives a value; the option's default only when
  // `with_option_default`. `variable`, when given, is set to the name of the
  // environment variable that gave it, or emptied.
  std::optional<std::string> Lookup(std::string_view key, bool with_option_default,
                                    std::string* variable = nullptr) const;

  SettingsDeps deps_;
  std::map<std::string, Entry, std::less<>> entries_;  // keys in lower case
  bool automatic_env_ = false;
  std::string prefix_;
};

}  // namespace tarnhook::cli

#endif  // TARNHOOK_CLI_SETTINGS_H_
