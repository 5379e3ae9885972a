// Tests of the option setup: registration and binding, the program's options
// seen through the registry, the standard steps, the duration check's limits.
#include "hook/command_setup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "build_info.h"
#include "cli/help.h"
#include "hook/test_settings.h"
#include "testing/fake_env.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

using testing::FakeEnv;

// The test registry reads `env` only, never the process environment.
cli::Settings Make(const Env& env, std::map<std::string, std::string> command_line = {}) {
  return MakeTestSettings(FakeEnv(env), std::move(command_line));
}

// The wait's options of a run with these values on the command line.
dns::WaitOptions WithTimes(const char* timeout, const char* between) {
  std::map<std::string, std::string> cli;
  if (timeout) cli["dns-wait-timeout"] = timeout;
  if (between) cli["dns-wait-between"] = between;
  return ReadRunOptions(MakeTestSettings(FakeEnv({}), cli)).wait;
}

// The wait's options of a run in the environment `env`.
dns::WaitOptions WaitIn(const Env& env) { return ReadRunOptions(MakeTestSettings(FakeEnv(env))).wait; }

TEST(CommandSetupTest, RegistersAllOptionsInheritedAndBound) {
  cli::Command root("top");
  cli::Settings settings({.env = FakeEnv({{"HOLMA_API_TOKEN", "from-env"}})});
  CommonGlobalFlags(root, settings);
  CommonDNSWaitFlags(root, settings);
  ASSERT_TRUE(FinalizeSettingsSetup(root, settings).ok());
  std::string names;
  for (const cli::Flag* f : root.PersistentFlags().All()) names += f->name + " ";
  EXPECT_EQ(names,
            "config apiversion apitoken endpoint quiet keep-acme-prefix no-dns-wait "
            "no-dns-failure-logging dns-wait-timeout dns-wait-between dns-wait-after ");
  EXPECT_TRUE(root.LocalFlags().empty());
  EXPECT_TRUE(root.PersistentFlags().Find("apiversion")->hidden);
  EXPECT_EQ(root.PersistentFlags().FindShort('q')->name, "quiet");
  EXPECT_EQ(root.PersistentFlags().FindShort('a')->name, "apitoken");
  EXPECT_EQ(root.PersistentFlags().FindShort('c')->name, "config");
  EXPECT_EQ(root.PersistentFlags().FindShort('e')->name, "endpoint");
  for (const char* key : {"config", "apitoken", "quiet", "dns-wait-after"}) {
    EXPECT_TRUE(settings.HasOption(key)) << key;
  }
  EXPECT_EQ(settings.GetString("apiversion"), "3.2");
  EXPECT_EQ(settings.GetString("apitoken"), "from-env");

  // A value given on the command line is seen through the registry.
  cli::Flag* timeout = root.PersistentFlags().Find("dns-wait-timeout");
  ASSERT_TRUE(timeout->Set("90s").ok());
  EXPECT_EQ(settings.GetDuration("dns-wait-timeout"), 90s);
  EXPECT_TRUE(settings.IsSet("dns-wait-timeout"));
}

TEST(CommandSetupTest, BindingFailsWithoutTheOptionsOfTheWait) {
  cli::Command root("top");
  cli::Settings settings({.env = FakeEnv({})});
  CommonGlobalFlags(root, settings);
  const Status bound = FinalizeSettingsSetup(root, settings);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message(), "flag for \"no-dns-wait\" is nil");
  EXPECT_FALSE(settings.HasOption("config"));  // nothing bound
}

// The duration check reads the run's options, then checks them; a too-short
// duration is the failure, reported from this unit.
TEST(CommandSetupTest, DurationCheckReadsTheRunOptions) {
  StepResult<RunOptions> read = ReadAndCheckRunOptions(MakeTestSettings(
      FakeEnv({{"TARNHOOK_DNS_WAIT_AFTER", "3s"}, {"TARNHOOK_KEEP_ACME_PREFIX", "1"}})));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().wait.after, 3s);
  EXPECT_FALSE(read.value().strip_acme_prefix);

  read = ReadAndCheckRunOptions(MakeTestSettings(FakeEnv({{"TARNHOOK_DNS_WAIT_TIMEOUT", "30"}})));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(),
            "💀 Duration value for dns-wait-timeout is too small (30ns < 5s). Did you omit a time "
            "unit?");
  EXPECT_TRUE(std::string_view(read.error().where().file).ends_with("command_setup.cc"))
      << read.error().where().file;
}

// The printer goes to the command's stream, through the given clock and output.
TEST(PrepareRunTest, VersionLineThroughTheGivenWriterUnlessQuiet) {
  for (const char* quiet : {"", "1"}) {
    SCOPED_TRACE(quiet);
    std::vector<std::string> lines;
    const PrinterDeps deps{[] { return platform::LocalTime{2024, 6, 6, 19, 42, 37}; },
                           [&lines](platform::Stream stream, std::string_view line) {
                             EXPECT_EQ(stream, platform::Stream::kStdout);
                             lines.emplace_back(line);
                           }};
    cli::Command c("create");
    c.printer_stream = platform::Stream::kStdout;
    cli::Output out{[](std::string_view) {}, [](std::string_view) {}};
    cli::Invocation inv{c, {}, DebugPrintfFunc(), out};
    PrepareRun(inv, ReadRunOptions(MakeTestSettings(FakeEnv({{"TARNHOOK_QUIET", quiet}}))).quiet,
               deps);
    inv.debug("✨ later");
    if (*quiet != '\0') {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("tarnhook 2024/06/06 19:42:37 ✨ Running hook ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(Sprintf(", version %s\n", build::kReleaseVersion))) << lines[0];
    EXPECT_EQ(lines[1], "tarnhook 2024/06/06 19:42:37 ✨ later\n");
  }
}

TEST(CheckTimeoutValuesTest, MinimumValuesPass) {
  // The limits are inclusive: exactly 5s for the time-out and 1s between checks are accepted.
  EXPECT_TRUE(CheckTimeoutValues(WithTimes("5s", "1s")).ok());
  EXPECT_TRUE(CheckTimeoutValues(WithTimes(nullptr, nullptr)).ok());
  // The comparison is on the length of time, not on its spelling: 5000ms equals 5s and 1000000us
  // equals 1s.
  EXPECT_TRUE(CheckTimeoutValues(WithTimes("5000ms", "1000000us")).ok());
  // dns-wait-after has no minimum.
  EXPECT_TRUE(CheckTimeoutValues(WaitIn({{"TARNHOOK_DNS_WAIT_AFTER", "-5s"}})).ok());
}

TEST(CheckTimeoutValuesTest, TooShortDurationsAreRefused) {
  struct Case {
    dns::WaitOptions wait;
    const char* error;
  } cases[] = {
      // The time-out is checked first.
      {WithTimes("4.999s", "0s"),
       "💀 Duration value for dns-wait-timeout is too small (4.999s < 5s). Did you omit a time "
       "unit?"},
      {WithTimes("5s", "999ms"),
       "💀 Duration value for dns-wait-between is too small (999ms < 1s). Did you omit a time "
       "unit?"},
      {WaitIn({{"TARNHOOK_DNS_WAIT_TIMEOUT", "30"}}),
       "💀 Duration value for dns-wait-timeout is too small (30ns < 5s). Did you omit a time "
       "unit?"},
      {WaitIn({{"TARNHOOK_DNS_WAIT_BETWEEN", "soon"}}),
       "💀 Duration value for dns-wait-between is too small (0s < 1s). Did you omit a time "
       "unit?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Status checked = CheckTimeoutValues(c.wait);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message(), c.error);
  }
}

// The program's options seen through the registry: defaults, and the
// precedence of the command line, the environment variables and defaults.
TEST(SettingsTest, DefaultsWithNothingGiven) {
  cli::Settings s = Make({});
  EXPECT_EQ(s.GetString("apiversion"), "3.2");
  EXPECT_TRUE(s.IsSet("apiversion"));  // the registry default counts
  EXPECT_EQ(s.GetDuration("dns-wait-timeout"), 12h);
  EXPECT_EQ(s.GetDuration("dns-wait-between"), 10s);
  EXPECT_EQ(s.GetDuration("dns-wait-after"), 10s);
  EXPECT_EQ(s.GetString("dns-wait-timeout"), "12h0m0s");
  for (const char* key : {"quiet", "keep-acme-prefix", "no-dns-wait", "no-dns-failure-logging"}) {
    EXPECT_FALSE(s.GetBool(key)) << key;
    EXPECT_FALSE(s.IsSet(key)) << key;
    EXPECT_EQ(s.GetString(key), "false") << key;
  }
  for (const char* key : {"config", "apitoken", "endpoint"}) {
    EXPECT_EQ(s.GetString(key), "") << key;
    EXPECT_FALSE(s.IsSet(key)) << key;
  }
  EXPECT_TRUE(s.HasOption("dns-wait-after"));
  EXPECT_FALSE(s.HasOption("nothing"));
  EXPECT_EQ(s.GetString("nothing"), "");
}

TEST(SettingsTest, PrecedenceOfSources) {
  struct Case {
    Env env;
    std::map<std::string, std::string> command_line;
    const char* key;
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
      // The variable the help text names is read too, after the automatic one.
      {{{"TARNHOOK_NO_FAILURE_LOGGING", "true"}}, {}, "no-dns-failure-logging", "true", true},
      {{{"TARNHOOK_NO_DNS_FAILURE_LOGGING", "1"}}, {}, "no-dns-failure-logging", "1", true},
      {{{"TARNHOOK_NO_DNS_FAILURE_LOGGING", "false"}, {"TARNHOOK_NO_FAILURE_LOGGING", "true"}},
       {},
       "no-dns-failure-logging",
       "false",
       true},
      {{{"TARNHOOK_QUIET", "true"}}, {{"quiet", "false"}}, "quiet", "false", true},
      {{{"TARNHOOK_DNS_WAIT_AFTER", "0"}}, {}, "dns-wait-after", "0", true},
      {{}, {{"dns-wait-after", "90s"}}, "dns-wait-after", "1m30s", true},
      // Keys compare without regard to letter case.
      {{{"MARLO_API_TOKEN", "marlo"}}, {}, "ApiToken", "marlo", true},
  };
  for (const Case& c : cases) {
    cli::Settings s = Make(c.env, c.command_line);
    SCOPED_TRACE(std::string(c.key) + " -> " + c.want);
    EXPECT_EQ(s.GetString(c.key), c.want);
    EXPECT_EQ(s.IsSet(c.key), c.set);
  }
}

}  // namespace
}  // namespace tarnhook::hook
