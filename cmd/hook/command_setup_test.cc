// Tests of the option setup: registration and binding, the standard steps,
// the duration check's limits.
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
  cli::Settings settings(FakeEnv({{"HOLMA_API_TOKEN", "from-env"}}));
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
  cli::Settings settings(FakeEnv({}));
  CommonGlobalFlags(root, settings);
  const Status bound = FinalizeSettingsSetup(root, settings);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message(), "flag for \"no-dns-wait\" is nil");
  EXPECT_FALSE(settings.HasOption("config"));  // nothing bound
}

TEST(CommandSetupTest, CommonCommandSetupKeepsHooksAlreadySet) {
  cli::Command c("c");
  int called = 0;
  c.prepare = [&called](cli::Invocation&) {
    called++;
    return 0;
  };
  const cli::Settings settings(FakeEnv({}));
  RunOptions options;
  CommonCommandSetup(c, settings, options);
  EXPECT_TRUE(c.stop_at_positional);
  EXPECT_TRUE(c.duration_check);
  cli::Output out{[](std::string_view) {}, [](std::string_view) {}};
  cli::Invocation inv{c, {}, DebugPrintfFunc(), out};
  EXPECT_EQ(c.prepare(inv), 0);
  EXPECT_EQ(called, 1);
}

// The standard duration check reads the run's options, then checks them; a
// failure is the fatal line on the error output and the fatal status.
TEST(CommandSetupTest, DurationCheckReadsTheRunOptions) {
  cli::Command c("c");
  cli::Settings settings = MakeTestSettings(
      FakeEnv({{"TARNHOOK_DNS_WAIT_AFTER", "3s"}, {"TARNHOOK_KEEP_ACME_PREFIX", "1"}}));
  RunOptions options;
  CommonCommandSetup(c, settings, options);
  std::string out, err;
  const cli::Output output{[&out](std::string_view s) { out += s; },
                           [&err](std::string_view s) { err += s; }};
  cli::Invocation inv{c, {}, DebugPrintfFunc(), output};
  EXPECT_EQ(c.duration_check(inv), 0);
  EXPECT_EQ(options.wait.after, 3s);
  EXPECT_FALSE(options.strip_acme_prefix);
  EXPECT_EQ(out + err, "");

  settings = MakeTestSettings(FakeEnv({{"TARNHOOK_DNS_WAIT_TIMEOUT", "30"}}));
  EXPECT_EQ(c.duration_check(inv), kFatalStatus);
  EXPECT_EQ(options.wait.timeout, 30ns);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      err,
      "[0-9]{2}:[0-9]{2}:[0-9]{2} command_setup\\.cc:[0-9]+: 💀 Duration value for "
      "dns-wait-timeout is too small \\(30ns < 5s\\)\\. Did you omit a time unit\\?\n"))
      << err;
}

TEST(PrepareRunTest, VersionLineThroughTheGivenWriterUnlessQuiet) {
  for (const char* quiet : {"", "1"}) {
    SCOPED_TRACE(quiet);
    std::vector<std::string> lines;
    DebugLineWriter writer{[] { return platform::LocalTime{2024, 6, 6, 19, 42, 37}; },
                           [&lines](std::string_view line) { lines.emplace_back(line); }};
    cli::Command c("create");
    cli::Output out{[](std::string_view) {}, [](std::string_view) {}};
    cli::Invocation inv{c, {}, DebugPrintfFunc(), out};
    PrepareRun(inv, ReadRunOptions(MakeTestSettings(FakeEnv({{"TARNHOOK_QUIET", quiet}}))).quiet,
               writer);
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
  EXPECT_TRUE(CheckTimeoutValues(WithTimes("5s", "1s")).ok());
  EXPECT_TRUE(CheckTimeoutValues(WithTimes(nullptr, nullptr)).ok());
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

}  // namespace
}  // namespace tarnhook::hook
