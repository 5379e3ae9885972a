// Tests of the settings registry with the program's options: defaults,
// precedence of the sources, switch and duration conversion.
#include "cli/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hook/test_settings.h"
#include "testing/fake_env.h"

namespace tarnhook::hook {
namespace {

using cli::Settings;

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// The test registry reads `env` only, never the process environment.
Settings Make(const Env& env, std::map<std::string, std::string> command_line = {}) {
  // A key present in `command_line` is bound as given even when its value is empty; a key left out
  // falls through to the environment and then to the defaults.
  return MakeTestSettings(testing::FakeEnv(env), std::move(command_line));
}

TEST(SettingsTest, DefaultsWithNothingGiven) {
  Settings s = Make({});
  EXPECT_EQ(s.GetString("apiversion"), "3.2");
  EXPECT_TRUE(s.IsSet("apiversion"));  // the registry default counts
  EXPECT_EQ(s.GetDuration("dns-wait-timeout"), 12h);
  EXPECT_EQ(s.GetDuration("dns-wait-between"), 10s);
  EXPECT_EQ(s.GetDuration("dns-wait-after"), 10s);
  // GetString returns a duration in the printed notation, with its zero groups, so 12h comes back
  // as "12h0m0s".
  EXPECT_EQ(s.GetString("dns-wait-timeout"), "12h0m0s");
  // A switch that was not given still has a text, "false", yet does not count as set. This differs
  // from "apiversion" above, whose value comes from SetDefault.
  for (const char* key : {"quiet", "keep-acme-prefix", "no-dns-wait", "no-dns-failure-logging"}) {
    EXPECT_FALSE(s.GetBool(key)) << key;
    EXPECT_FALSE(s.IsSet(key)) << key;
    EXPECT_EQ(s.GetString(key), "false") << key;
  }
  for (const char* key : {"config", "apitoken", "endpoint"}) {
    EXPECT_EQ(s.GetString(key), "") << key;
    EXPECT_FALSE(s.IsSet(key)) << key;
  }
  // HasOption is what tells an unknown key from an option without a value, since GetString gives
  // "" for both.
  EXPECT_TRUE(s.HasOption("dns-wait-after"));
  EXPECT_FALSE(s.HasOption("nothing"));
  EXPECT_EQ(s.GetString("nothing"), "");
}

// The cases fix the order: command line, automatic TARNHOOK_ variable, bound variables in their
// listed order, then default. An empty variable counts as absent, so an empty MARLO_API_TOKEN lets
// HOLMA_API_TOKEN supply "holma", while an empty command-line value counts as given and hides
// "auto".
TEST(SettingsTest, PrecedenceOfSources) {
  struct Case {
    Env env;
    std::map<std::string, std::string> command_line;
    const char* key;
    // Expected GetString text. Command-line durations arrive normalised ("90s" becomes "1m30s"),
    // but environment text is returned as written ("0" stays "0").
    const char* want;
    bool set;
  } cases[] = {
      {{{"TARNHOOK_APITOKEN", "auto"}, {"MARLO_API_TOKEN", "marlo"}}, {}, "apitoken", "auto", true},
      {{{"TARNHOOK_APITOKEN", "auto"}}, {{"apitoken", "cli"}}, "apitoken", "cli", true},
      {{{"MARLO_API_TOKEN", "marlo"}, {"HOLMA_API_TOKEN", "holma"}}, {}, "apitoken", "marlo", true},
      {{{"MARLO_API_TOKEN", ""}, {"HOLMA_API_TOKEN", "holma"}}, {}, "apitoken", "holma", true},
      {{{"TARNHOOK_APITOKEN", ""}, {"MARLO_API_TOKEN", ""}}, {}, "apitoken", "", false},
      {{{"TARNHOOK_APITOKEN", "auto"}}, {{"apitoken", ""}}, "apitoken", "", true},
      {{}, {{"apitoken", ""}}, "apitoken", "", true},
      {{{"HOLMA_CONFIG_FILE", "/h.ini"}}, {}, "config", "/h.ini", true},
      {{{"TARNHOOK_CONFIG", "/t.ini"}, {"MARLO_CONFIG_FILE", "/m.ini"}},
       {},
       "config",
       "/t.ini",
       true},
      {{{"HOLMA_ENDPOINT", "test"}}, {}, "endpoint", "test", true},
      {{{"TARNHOOK_APIVERSION", ""}}, {}, "apiversion", "3.2", true},
      {{{"HOLMA_API_VERSION", "4.0"}}, {}, "apiversion", "4.0", true},
      {{{"TARNHOOK_APIVERSION", "5"}, {"MARLO_API_VERSION", "4"}}, {}, "apiversion", "5", true},
      // Only the automatic variable of a key is read, whatever help texts say.
      {{{"TARNHOOK_NO_FAILURE_LOGGING", "true"}}, {}, "no-dns-failure-logging", "false", false},
      {{{"TARNHOOK_NO_DNS_FAILURE_LOGGING", "1"}}, {}, "no-dns-failure-logging", "1", true},
      {{{"TARNHOOK_QUIET", "true"}}, {{"quiet", "false"}}, "quiet", "false", true},
      {{{"TARNHOOK_DNS_WAIT_AFTER", "0"}}, {}, "dns-wait-after", "0", true},
      {{}, {{"dns-wait-after", "90s"}}, "dns-wait-after", "1m30s", true},
      // Keys compare without regard to letter case.
      {{{"MARLO_API_TOKEN", "marlo"}}, {}, "ApiToken", "marlo", true},
  };
  for (const Case& c : cases) {
    Settings s = Make(c.env, c.command_line);
    SCOPED_TRACE(std::string(c.key) + " -> " + c.want);
    EXPECT_EQ(s.GetString(c.key), c.want);
    EXPECT_EQ(s.IsSet(c.key), c.set);
  }
}

// Matching is exact: only the listed spellings of true switch an option on. Surrounding spaces,
// mixed case such as "tRuE", and other words read as false without an error.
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
  // A given "false" is a value, not an absence, so it overrides the "1" in the environment.
  EXPECT_FALSE(
      Make({{"TARNHOOK_NO_DNS_WAIT", "1"}}, {{"no-dns-wait", "false"}}).GetBool("no-dns-wait"));
}

// A bare number counts nanoseconds and loses its fraction, so "1.5" gives 1ns. Text that cannot be
// read gives zero, not the 12h default; this includes 9999999999999999999, which exceeds the
// signed 64-bit range of about 9.22e18.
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
    EXPECT_EQ(Make({{"TARNHOOK_DNS_WAIT_TIMEOUT", c.text}}).GetDuration("dns-wait-timeout"),
              c.want);
  }
  // A given zero must replace the 10s default instead of being taken for a missing value.
  EXPECT_EQ(Make({}, {{"dns-wait-between", "0"}}).GetDuration("dns-wait-between"), 0ns);
}

TEST(SettingsTest, EnvironmentIsReadAtEachLookup) {
  Env env;
  // The lookup holds `env` by reference, so the map must outlive the registry, and later changes
  // to it show in the next lookup.
  Settings s([&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  // Bound under "Token" but read as "token" and "TOKEN", because keys ignore letter case. FIRST
  // stays absent throughout, so SECOND supplies the value.
  s.BindEnv("Token", {"FIRST", "SECOND"});
  s.SetAutomaticEnv(true, "tarnhook");
  EXPECT_FALSE(s.IsSet("token"));
  env["SECOND"] = "two";
  EXPECT_EQ(s.GetString("TOKEN"), "two");
  env["TARNHOOK_TOKEN"] = "auto";
  EXPECT_EQ(s.GetString("token"), "auto");
  // An unregistered key still has its automatic variable.
  env["TARNHOOK_SOME_KEY"] = "x";
  // The automatic name is the prefix and key in upper case with the dash turned into an
  // underscore: "some-key" reads TARNHOOK_SOME_KEY.
  EXPECT_EQ(s.GetString("some-key"), "x");
  // With the automatic lookup off, "token" falls back to SECOND, which is still in the map, and
  // "some-key" has no other source left.
  s.SetAutomaticEnv(false, "tarnhook");
  EXPECT_EQ(s.GetString("token"), "two");
  EXPECT_EQ(s.GetString("some-key"), "");
}

}  // namespace
}  // namespace tarnhook::hook
