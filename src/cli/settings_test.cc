// Tests of the settings registry's readings: switch and duration conversion,
// and the environment read anew at each look-up.
#include "cli/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tarnhook::cli {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// A registry with two switches and two durations, shaped like the program's
// options, that reads `env` only (by the automatic TARNHOOK_ lookup); a value
// in `command_line` counts as given there, normalised as the parser would.
Settings Make(const Env& env, const Env& command_line = {}) {
  // Captures env by copy, because the returned registry outlives the parameter.
  Settings settings({.env = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }});
  const struct {
    const char* key;
    ValueKind kind;
    const char* default_text;
  } options[] = {
      {"quiet", ValueKind::kSwitch, "false"},
      {"no-dns-wait", ValueKind::kSwitch, "false"},
      {"dns-wait-timeout", ValueKind::kDuration, "12h0m0s"},
      {"dns-wait-between", ValueKind::kDuration, "10s"},
  };
  for (const auto& option : options) {
    Settings::OptionBinding b;
    b.kind = option.kind;
    b.default_text = option.default_text;
    const auto it = command_line.find(option.key);
    const bool given = it != command_line.end();
    std::string value = option.default_text;
    if (given) {
      Flag f;
      f.kind = option.kind;
      // Text the option's parser refuses is kept as it was written.
      value = f.Set(it->second) ? f.value : it->second;
    }
    // Both closures hold copies, since given and value end with this turn of the loop while the
    // registry keeps the closures.
    b.given = [given] { return given; };
    b.value = [value] { return value; };
    settings.BindOption(option.key, std::move(b));
  }
  settings.SetAutomaticEnv(true, "tarnhook");
  return settings;
}

// Only the listed spellings count as true: "tRuE", " 1" and "yes" are unreadable and so come out
// false, not as errors.
TEST(SettingsTest, SwitchConversion) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"1", true},    {"t", true},   {"T", true},     {"TRUE", true},   {"true", true},
      {"True", true}, {"0", false},  {"f", false},    {"FALSE", false}, {"yes", false},
      {"on", false},  {" 1", false}, {"tRuE", false}, {"2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Make({{"TARNHOOK_QUIET", c.text}}).GetBool("quiet"), c.want);
  }
  EXPECT_TRUE(Make({}, {{"no-dns-wait", "true"}}).GetBool("no-dns-wait"));
  // What counts is that the option was given, not that it is true: an explicit false outranks the
  // variable's "1".
  EXPECT_FALSE(
      Make({{"TARNHOOK_NO_DNS_WAIT", "1"}}, {{"no-dns-wait", "false"}}).GetBool("no-dns-wait"));
}

// Bare numbers are nanoseconds, so "1.5" is read as "1.5ns" and cut to 1ns, while "1.5h" keeps its
// unit and gives 90 minutes. The 20 nanosecond digits of the last case's neighbour sizes do not
// matter; it exceeds a 64-bit count and reads as zero.
TEST(SettingsTest, DurationConversion) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"30", 30ns},
      {"2m", 2min},
      {"1h5s44ms", 1h + 5s + 44ms},
      {"1.5h", 90min},
      {"-5s", -5s},
      {"90m", 90min},
      {"500us", 500us},
      {"7\xC2\xB5s", 7us},
      {"0", 0ns},
      {"12", 12ns},
      {"-7", -7ns},
      {"1.5", 1ns},
      {"abc", 0ns},
      {"5 s", 0ns},
      {"10x", 0ns},
      {"m", 0ns},
      {"9999999999999999999", 0ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The option's default is 12 hours, so a result of zero shows that unreadable text does not
    // fall back to the default.
    EXPECT_EQ(Make({{"TARNHOOK_DNS_WAIT_TIMEOUT", c.text}}).GetDuration("dns-wait-timeout"),
              c.want);
  }
  // The default here is 10s, so zero can only come from the given value.
  EXPECT_EQ(Make({}, {{"dns-wait-between", "0"}}).GetDuration("dns-wait-between"), 0ns);
}

TEST(SettingsTest, EnvironmentIsReadAtEachLookup) {
  Env env;
  // Captures env by reference, unlike Make, so the changes made below reach the registry.
  Settings s({.env = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }});
  // Bound as "Token" but read as "token" and "TOKEN", which works because keys are lowered on both
  // sides.
  s.BindEnv("Token", {"FIRST", "SECOND"});
  s.SetAutomaticEnv(true, "tarnhook");
  EXPECT_FALSE(s.IsSet("token"));
  env["SECOND"] = "two";
  // FIRST is absent, so the lookup goes on to the second bound name.
  EXPECT_EQ(s.GetString("TOKEN"), "two");
  env["TARNHOOK_TOKEN"] = "auto";
  // The automatic variable outranks the bound ones, although SECOND is still set.
  EXPECT_EQ(s.GetString("token"), "auto");
  // An unregistered key still has its automatic variable.
  env["TARNHOOK_SOME_KEY"] = "x";
  EXPECT_EQ(s.GetString("some-key"), "x");
  // With the automatic lookup off, "token" falls back to SECOND, while "some-key" has no entry and
  // so no source left.
  s.SetAutomaticEnv(false, "tarnhook");
  EXPECT_EQ(s.GetString("token"), "two");
  EXPECT_EQ(s.GetString("some-key"), "");
}

}  // namespace
}  // namespace tarnhook::cli
