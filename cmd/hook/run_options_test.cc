// Tests of ReadRunOptions: registry contents to the options record.
#include "hook/run_options.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "base/format.h"
#include "hook/test_settings.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// Marks a given value with »«, so the empty text shows as "»«" and differs from "unset".
std::string Text(const std::optional<std::string>& value) {
  return value ? "»" + *value + "«" : "unset";
}

const char* Text(bool value) { return value ? "true" : "false"; }

// Every field, so that a failed case shows the whole record.
std::string Describe(const RunOptions& o) {
  // Comparison goes by this text, so a field of the record that it omits is not checked; a new
  // field has to be added here too.
  const credentials::CredentialOptions& c = o.credentials;
  std::string unreadable;
  // Entries are joined in list order, which makes their order part of the comparison.
  for (const cli::Settings::EnvValue& v : o.unreadable_env) {
    unreadable += Sprintf(" %s=»%s«", v.variable, v.value);
  }
  return Sprintf(
      "token %s, config %s, endpoint »%s«, api %s; quiet %s, strip %s, wait %s; "
      "timeout %s, between %s, after %s, log failures %s; token from »%s«, config from »%s«; "
      "unreadable:%s",
      Text(c.api_token), Text(c.config_path), c.endpoint, c.api_version, Text(o.quiet),
      Text(o.strip_acme_prefix), Text(o.wait_for_dns), o.wait.timeout, o.wait.between, o.wait.after,
      Text(o.wait.log_failures), o.token_source, o.config_source, unreadable);
}

TEST(RunOptionsTest, ReadFromTheRegistry) {
  // A record as the struct initializes it. The case "nothing given" thus also demands that the
  // registry's defaults and the struct's initial values agree.
  const RunOptions defaults;
  struct Case {
    const char* name;
    Env env;
    std::map<std::string, std::string> command_line;
    RunOptions want;
  } cases[] = {
      {"nothing given", {}, {}, defaults},
      {"credentials from the environment",
       {{"MARLO_API_TOKEN", "t"},
        {"HOLMA_CONFIG_FILE", "/c.ini"},
        {"HOLMA_ENDPOINT", "test"},
        {"TARNHOOK_APIVERSION", "4.0"}},
       {},
       [] {
         RunOptions o;
         // In the order token, config path, endpoint, API version. The sources below name the
         // variable that supplied each value.
         o.credentials = {"t", "/c.ini", "test", "4.0"};
         o.token_source = "MARLO_API_TOKEN";
         o.config_source = "HOLMA_CONFIG_FILE";
         return o;
       }()},
      {"the program's own variables first",
       {{"TARNHOOK_CONFIG", "/t.ini"}, {"MARLO_CONFIG_FILE", "/m.ini"}},
       {},
       [] {
         // Both variables name a config file; the path and the source must come from the same one,
         // TARNHOOK_CONFIG.
         RunOptions o;
         o.credentials.config_path = "/t.ini";
         o.config_source = "TARNHOOK_CONFIG";
         return o;
       }()},
      // Given on the command line, the empty text counts; in the environment
      // it does not.
      {"empty on the command line",
       {{"TARNHOOK_APITOKEN", "t"}},
       {{"apitoken", ""}, {"config", ""}},
       [] {
         // The empty token on the command line also beats the "t" from the environment, and the
         // source names the option.
         RunOptions o;
         o.credentials.api_token = "";
         o.credentials.config_path = "";
         o.token_source = "--apitoken";
         o.config_source = "--config";
         return o;
       }()},
      {"empty in the environment",
       {{"TARNHOOK_APITOKEN", ""}, {"MARLO_CONFIG_FILE", ""}, {"TARNHOOK_APIVERSION", ""}},
       {},
       defaults},
      {"switches",
       {{"TARNHOOK_KEEP_ACME_PREFIX", "1"}, {"TARNHOOK_NO_DNS_FAILURE_LOGGING", "true"}},
       {{"quiet", "true"}, {"no-dns-wait", "true"}},
       [] {
         // Two switches come from the environment, once as "1" and once as "true", and two from
         // the command line. Three of the fields turn false because they hold the opposite of
         // their switch.
         RunOptions o;
         o.quiet = true;
         o.strip_acme_prefix = false;
         o.wait_for_dns = false;
         o.wait.log_failures = false;
         return o;
       }()},
      {"the variable the help of no-dns-failure-logging names",
       {{"TARNHOOK_NO_FAILURE_LOGGING", "1"}},
       {},
       [] {
         // A second variable for the same switch, with the same effect as the one in the case
         // before.
         RunOptions o;
         o.wait.log_failures = false;
         return o;
       }()},
      // Durations in the environment that cannot be read count as zero, and
      // are named; on the command line the parser has refused them already.
      {"unreadable durations",
       {{"TARNHOOK_DNS_WAIT_AFTER", "ten seconds"}, {"TARNHOOK_DNS_WAIT_BETWEEN", " 2s"}},
       {{"dns-wait-timeout", "1m"}},
       [] {
         RunOptions o;
         o.wait.timeout = 1min;
         // The leading space alone makes " 2s" unreadable, so the pause becomes 0 s and not 2 s.
         o.wait.between = 0s;
         o.wait.after = 0s;
         // BETWEEN comes before AFTER, as ReadRunOptions asks for the keys in that order; the map
         // of the environment would sort them the other way round.
         o.unreadable_env = {{"TARNHOOK_DNS_WAIT_BETWEEN", " 2s"},
                             {"TARNHOOK_DNS_WAIT_AFTER", "ten seconds"}};
         return o;
       }()},
      {"durations",
       {{"TARNHOOK_DNS_WAIT_TIMEOUT", "30"}},
       {{"dns-wait-between", "2s"}, {"dns-wait-after", "-3s"}},
       [] {
         RunOptions o;
         // A number without a unit counts as nanoseconds, so "30" gives 30 ns and is not reported
         // as unreadable.
         o.wait.timeout = 30ns;
         o.wait.between = 2s;
         // A negative duration is passed on as it is; this step does not check ranges.
         o.wait.after = -3s;
         return o;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for the process environment, so variables set on the machine do not reach the
    // test. It tells a variable that is missing (nullopt) from one that is empty.
    const platform::EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // Both records go through Describe, so a failure prints them in full side by side.
    EXPECT_EQ(Describe(ReadRunOptions(MakeTestSettings(env, c.command_line))), Describe(c.want));
  }
}

}  // namespace
}  // namespace tarnhook::hook
