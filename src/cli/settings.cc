// The settings registry's lookup: command line, automatic and explicit
// environment variables, registry and option defaults.
#include "cli/settings.h"

#include <utility>

namespace tarnhook::cli {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Durations from the environment may be bare numbers of nanoseconds.
bool HasUnitLetter(std::string_view text) {
  return text.find_first_of("nsumh") != std::string_view::npos ||
         text.find("\xC2\xB5") != std::string_view::npos;  // µ, U+00B5
}

// "30" has no unit letter and is read as "30ns". Text such as "10x" becomes "10xns" and still
// fails in ParseDuration.
Result<Duration> ReadDuration(const std::string& text) {
  return ParseDuration(HasUnitLetter(text) ? text : text + "ns");
}

}  // namespace

SettingsDeps SettingsDeps::Default() {
  return {.env = [](std::string_view name) { return platform::GetEnv(name); }};
}

Settings::Settings(const SettingsDeps& deps) : deps_(deps) {}

// Sets only the option part of the entry, so BindEnv and SetDefault may be called for the same key
// before or after it.
void Settings::BindOption(std::string_view key, OptionBinding binding) {
  Entry& e = entries_[Lower(key)];
  e.option = std::move(binding);
  e.has_option = true;
}

void Settings::BindEnv(std::string_view key, std::vector<std::string> names) {
  entries_[Lower(key)].env_names = std::move(names);
}

void Settings::SetDefault(std::string_view key, std::string value) {
  entries_[Lower(key)].registry_default = std::move(value);
}

void Settings::SetAutomaticEnv(bool on, std::string prefix) {
  automatic_env_ = on;
  prefix_ = std::move(prefix);
}

const Settings::Entry* Settings::Find(std::string_view key) const {
  auto it = entries_.find(Lower(key));
  return it == entries_.end() ? nullptr : &it->second;
}

// Because an empty variable counts as absent, Lookup moves on to the next source instead of
// returning empty text.
std::optional<std::string> Settings::Env(const std::string& name) const {
  std::optional<std::string> v = deps_.env(name);
  if (v && v->empty()) return std::nullopt;  // empty counts as absent
  return v;
}

// Sources in falling rank: option given on the command line, automatic variable, explicit
// variables in their bound order, registry default, option default.
std::optional<std::string> Settings::Lookup(std::string_view key, bool with_option_default,
                                            std::string* variable) const {
  // Emptied first, so that an empty name afterwards means the value did not come from the
  // environment; UnreadableEnvDuration and Source rely on this.
  if (variable != nullptr) variable->clear();
  const Entry* e = Find(key);
  // A given option wins even when its text is empty, unlike an environment variable.
  if (e != nullptr && e->has_option && e->option.given && e->option.given()) {
    return e->option.value ? e->option.value() : std::string();
  }
  const auto from_env = [variable](const std::string& name) {
    if (variable != nullptr) *variable = name;
  };
  if (automatic_env_) {
    // With prefix "tarnhook", the key "dns-wait-timeout" becomes TARNHOOK_DNS_WAIT_TIMEOUT. Dashes
    // in the prefix are replaced too.
    std::string name = Upper(prefix_.empty() ? Lower(key) : prefix_ + "_" + Lower(key));
    for (char& c : name) {
      if (c == '-') c = '_';
    }
    if (auto v = Env(name)) {
      from_env(name);
      return v;
    }
  }
  // Comes after the automatic lookup, so a key that was never registered can still get a value
  // from its variable.
  if (e == nullptr) return std::nullopt;
  for (const std::string& name : e->env_names) {
    if (auto v = Env(name)) {
      from_env(name);
      return v;
    }
  }
  if (e->registry_default) return e->registry_default;
  if (with_option_default && e->has_option) return e->option.default_text;
  return std::nullopt;
}

std::string Settings::GetString(std::string_view key) const {
  return Lookup(key, true).value_or(std::string());
}

// Text that ParseSwitch rejects, such as "yes", reads as false; it does not fall back to a lower
// source.
bool Settings::GetBool(std::string_view key) const {
  std::optional<std::string> v = Lookup(key, true);
  if (!v) return false;
  Result<bool> b = ParseSwitch(*v);
  return b && *b;
}

// A missing value and an unreadable one both give zero, and the option's default is not tried
// after a failed read. UnreadableEnvDuration tells the two cases apart for environment values.
Duration Settings::GetDuration(std::string_view key) const {
  std::optional<std::string> v = Lookup(key, true);
  if (!v) return Duration::zero();
  Result<Duration> d = ReadDuration(*v);
  return d ? *d : Duration::zero();
}

bool Settings::IsSet(std::string_view key) const { return Lookup(key, false).has_value(); }

std::optional<Settings::EnvValue> Settings::UnreadableEnvDuration(std::string_view key) const {
  std::string variable;
  std::optional<std::string> v = Lookup(key, true, &variable);
  // Uses the same ReadDuration as GetDuration, so both agree on which texts are readable.
  if (!v || variable.empty() || ReadDuration(*v).ok()) return std::nullopt;
  return EnvValue{std::move(variable), std::move(*v)};
}

bool Settings::HasOption(std::string_view key) const {
  const Entry* e = Find(key);
  return e != nullptr && e->has_option;
}

std::optional<std::string> Settings::Source(std::string_view key) const {
  const Entry* e = Find(key);
  // Must stay the same test as the first one in Lookup, which leaves the variable name empty for a
  // command-line value.
  if (e != nullptr && e->has_option && e->option.given && e->option.given()) {
    return "--" + Lower(key);
  }
  std::string variable;
  if (!Lookup(key, false, &variable) || variable.empty()) return std::nullopt;
  return variable;
}

}  // namespace tarnhook::cli
