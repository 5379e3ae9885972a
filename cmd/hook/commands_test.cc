// Tests of the program's command tree (HookCommands) with stand-ins for the
// steps that would reach the API: help texts, version, command selection, the
// order of the steps, command-line errors and fatal reports.
#include "hook/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "build_info.h"
#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/help.h"
#include "cli/settings.h"
#include "holma/client.h"
#include "hook/run_options.h"
#include "testing/capture_debug.h"
#include "testing/fake_env.h"

namespace tarnhook::hook {
namespace {

using testing::CaptureDebugFunc;

using Env = std::map<std::string, std::string>;

// The program's command tree on a registry of `env`, with its own duration
// check and top-level run step. The other steps are stand-ins that log what
// they were given: the preparation step prints through a capturing printer,
// and create and delete get a client that reaches nothing and end as
// `challenge_outcome` says.
class Tree {
 public:
  // The members are built in the order of their declaration, not of this list, so settings_ exists
  // before commands binds its options to it, and on destruction the tree goes first. StandIns()
  // runs while the Tree is still being built: its lambdas capture `this` and touch the members
  // when a run calls them.
  explicit Tree(Env env = {})
      : settings_({.env = tarnhook::testing::FakeEnv(std::move(env))}),
        commands(settings_, StandIns()) {
    // A non-fatal expectation, because the fatal ASSERT macros return from the function and cannot
    // be used in a constructor. The tree may be handed to cli::Execute once its setup is OK.
    EXPECT_TRUE(commands.setup.ok());
  }

  // What one run leaves behind. The two streams are kept apart so that a test can also state that
  // one of them stayed empty.
  struct Outcome {
    int status;
    std::string out, err;
  };
  // Runs the real command-line handling on `args`, without the program's name in front. Nothing is
  // reset between runs: the log, the verbose lines and the option values would carry over into a
  // second call, so each test case here takes a Tree of its own.
  Outcome Run(const std::vector<std::string>& args) {
    Outcome o{0, "", ""};
    // Both sinks append, so text that arrives in several writes ends up in one string. They refer
    // to the local `o`, which outlives the Execute call.
    cli::Output output{[&o](std::string_view s) { o.out += s; },
                       [&o](std::string_view s) { o.err += s; }};
    o.status = cli::Execute(commands.root, args, output);
    return o;
  }

  const cli::Settings& settings() const { return settings_; }

  std::vector<std::string> log;           // steps run, and "run NAME: [arg] ..."
  std::vector<std::string> lines;         // verbose lines of the run
  StepStatus challenge_outcome = Done{};  // what create and delete end with
  std::optional<RunOptions> received;     // the options record create or delete got

 private:
  // Must stay declared above `commands`, which is built from it and must not outlive it. That is
  // why the class goes back and forth between private and public here.
  cli::Settings settings_;

 public:
  // Public because tests look into the tree after a run, at the kept challenge_run and at the
  // record of delete.
  HookCommands commands;

 private:
  // Logs the command that was selected and its words, each in brackets, so that empty words stay
  // visible: the words "" and "create" on the top-level command give "run tarnhook_win-acme: []
  // [create]". Without words the entry ends at the colon.
  void Record(const cli::Invocation& inv) {
    std::string entry = "run " + inv.command.Name() + ":";
    for (const auto& a : inv.args) entry += " [" + a + "]";
    log.push_back(entry);
  }

  // Starts from the program's own steps, wraps the duration check and the top-level step, and
  // replaces the others. The lambdas hold `this`, so a Tree has to stay where it was built; a
  // copy's steps would still write to the first one's log.
  RunStepDeps StandIns() {
    RunStepDeps steps = RunStepDeps::Default();
    // `real` is a copy of the program's step, taken before the assignment replaces it. A reference
    // to `steps` instead would dangle once this function returns. The entry is logged ahead of the
    // call, so a check that fails still shows up as "check".
    steps.read_and_check_options =
        [this, real = steps.read_and_check_options](const cli::Settings& settings) {
          log.push_back("check");
          return real(settings);
        };
    // Shows in the log whether the quiet option arrived. A quiet run gets an empty printer;
    // otherwise the verbose text is collected in `lines`.
    steps.prepare = [this](cli::Invocation& inv, bool quiet) {
      log.push_back("prepare " + inv.command.Name() + (quiet ? " (quiet)" : ""));
      inv.debug = quiet ? DebugPrintfFunc() : CaptureDebugFunc(&lines);
    };
    // The real step still decides the status, so the 23 for an empty command line and the 0 for
    // unknown words come from RunTopLevel itself.
    steps.top_level = [this, real = steps.top_level](cli::Invocation& inv) {
      Record(inv);
      return real(inv);
    };
    // Logs the "run" entry for both create and delete; the name in it comes from the selected
    // command. The first word becomes the run's domain. The argument count has been checked by
    // then, and at(0) would throw rather than read past an empty list.
    steps.start_challenge = [this](const RunOptions& options,
                                   cli::Invocation& inv) -> StepResult<ChallengeRun> {
      Record(inv);
      received = options;
      return ChallengeRun{holma::HOLMAClient(holma::HOLMAConfig{}, nullptr), inv.args.at(0)};
    };
    // One function serves both steps and logs nothing, since start_challenge has already logged
    // the run. With the default Done the run succeeds; a Failure put in challenge_outcome takes
    // the path to the fatal report.
    steps.create = steps.remove = [this](const RunOptions&, ChallengeRun&, cli::Invocation&) {
      return challenge_outcome;
    };
    // Leaves the client slot empty. The switch is looked up among the command's local options
    // because --rehearse belongs to check and is not one of the global ones.
    steps.check = [this](const RunOptions& options, cli::Invocation& inv,
                         std::optional<ChallengeRun>&) -> StepResult<int> {
      Record(inv);
      received = options;
      if (inv.command.LocalFlags().Find("rehearse")->BoolValue()) log.push_back("rehearse");
      // Status 1 is also that of a command-line error; the two differ in the log, which is empty
      // for the error.
      return 1;  // the verdict's status, as it stands
    };
    return steps;
  }
};

// Puts "; " between the entries, so "check" and "prepare create" become "check; prepare create".
// An empty list gives the empty string, which is how the tests below express that no step ran.
std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "; ") + s;
  return out;
}

// The options are listed in alphabetical order of their long names. The list is cut in two after
// --endpoint because the top-level help has its own --help line at that point, while the
// sub-commands print both parts without a break.
const char kGlobalFlagLines[] =
    "  -a, --apitoken string             MARLO API token string [MARLO_API_TOKEN, "
    "HOLMA_API_TOKEN, TARNHOOK_APITOKEN]\n"
    "  -c, --config string               Path to HOLMA config file containing api token "
    "[MARLO_CONFIG_FILE, HOLMA_CONFIG_FILE, TARNHOOK_CONFIG]\n"
    "      --dns-wait-after duration     Time to wait after all DNS checks succeed "
    "[TARNHOOK_DNS_WAIT_AFTER] (default 10s)\n"
    "      --dns-wait-between duration   Time to wait between consecutive DNS checks "
    "[TARNHOOK_DNS_WAIT_BETWEEN] (default 10s)\n"
    "      --dns-wait-timeout duration   Time after which the DNS check will fail automatically "
    "[TARNHOOK_DNS_WAIT_TIMEOUT] (default 12h0m0s)\n"
    "  -e, --endpoint string             Alternative HOLMA API endpoint (either "
    "\"prod|test|devel\" or an existing section from marlo_client.ini) [MARLO_ENDPOINT, "
    "HOLMA_ENDPOINT, TARNHOOK_ENDPOINT]\n";
// Second part of the global options, from --keep-acme-prefix to --quiet. It stops before
// --version, which the top-level command alone has.
const char kSwitchLines1[] =
    "      --keep-acme-prefix            Do not strip a “_acme-challenge.”-prefix from the domain "
    "name [TARNHOOK_KEEP_ACME_PREFIX]\n"
    "      --no-dns-failure-logging      Do not output unsuccessful checks of DNS servers "
    "([TARNHOOK_NO_FAILURE_LOGGING, accepts 'true' or '1' as values]\n"
    "      --no-dns-wait                 Do not wait until challenge is propagated to all DNS "
    "servers ([TARNHOOK_NO_DNS_WAIT, accepts 'true' or '1' as values]\n"
    "  -q, --quiet                       Disable verbose output [TARNHOOK_QUIET, accepts 'true' "
    "or '1' as values]\n";

// The usage block by itself, which follows both the top-level help head and a top-level error
// message. A new global option or sub-command has to be entered here at its alphabetical place.
std::string TopLevelUsage() {
  return std::string(
             "Usage:\n"
             "  tarnhook_win-acme [flags]\n"
             "  tarnhook_win-acme [command]\n"
             "\n"
             "Available Commands:\n"
             "  check       Check everything a renewal needs, changing nothing\n"
             "  create      Deploy ACME challenge\n"
             "  delete      Cleanup ACME challenge\n"
             "  help        Help about any command\n"
             "\n"
             "Flags:\n") +
         kGlobalFlagLines + "  -h, --help                        help for tarnhook_win-acme\n" +
         kSwitchLines1 +
         "  -v, --version                     version for tarnhook_win-acme\n"
         "\n"
         "Use \"tarnhook_win-acme [command] --help\" for more information about a command.\n";
}

// Printed ahead of the usage block for a help request only; an error report goes straight from its
// message to the usage.
const char kTopLevelHelpHead[] = "ACME DNS-01 hook for win-acme and ZEB HOLMA\n\n";

// Here --help is the one local option and the rest are listed as global. There is no --version
// line, in keeping with the error that `create --version` gives.
std::string CreateUsage() {
  return std::string(
             "Usage:\n"
             "  tarnhook_win-acme create [flags] domain-name recordname-ignored "
             "challenge-contents\n"
             "\n"
             "Examples:\n"
             "tarnhook_win-acme create --quiet www.example.org xxx "
             "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc\n"
             "\n"
             "Flags:\n"
             "  -h, --help   help for create\n"
             "\n"
             "Global Flags:\n") +
         kGlobalFlagLines + kSwitchLines1;
}

// The long description as LongDescription frames it, with an empty line before and after the
// command's own lines. The host comes from the build's constants, so the test holds for whatever
// host is configured.
std::string CreateHelpHead() {
  return "\n"
         "create creates the requested ACME DNS-01 TXT record for the given domain.\n"
         "This is usually called directly by win-acme.\n"
         "\n"
         "Options that may be set using environment variables lists the matching variable names in "
         "square brackets.\n"
         "\n"
         "Duration options need unit suffixes (“ns”, “us/µs”, “ms”, “s”, “m”, “h”) and can be "
         "compound "
         "expressions \"like 1h5s44ms\".\n"
         "\n" +
         Sprintf("Visit https://%s/p/software/tarnhook to get the latest release.\n\n",
                 build::kReleasePageHost);
}

// A help switch ahead of the command word belongs to the top level, so "-h create" does not show
// the help of create. A topic that is not a command falls back to the same text, and since letter
// case counts, so does "Create".
TEST(HelpTest, TopLevelHelpIsByteExact) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"help"},
                                             {"help", "nothing"},
                                             {"-h", "create"},
                                             {"--help", "delete", "a", "b", "c"},
                                             {"--quiet", "--help"},
                                             {"help", "Create"}}) {
    Tree t;
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Tree::Outcome o = t.Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kTopLevelHelpHead + TopLevelUsage());
    EXPECT_EQ(o.err, "");
    // No verbose line may come out either, not even for the cases without --quiet.
    EXPECT_TRUE(t.lines.empty());
  }
}

// Help goes before the argument count: "create -qh x" has one word instead of three and still ends
// with status 0. It also shows that -h is found inside a cluster of short options, and that words
// after the topic of `help` are ignored.
TEST(HelpTest, CreateHelpIsByteExact) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"create", "--help"},
                                             {"create", "-h"},
                                             {"--quiet", "create", "-qh", "x"},
                                             {"help", "create"},
                                             {"help", "create", "more"},
                                             {"help", "--quiet", "create"}}) {
    Tree t;
    SCOPED_TRACE(Joined(args));
    Tree::Outcome o = t.Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, CreateHelpHead() + CreateUsage());
    EXPECT_EQ(o.err, "");
  }
}

// The local --rehearse option is wider than --help, so the descriptions under "Flags:" start
// further right than in the help of create. The global block keeps its own column.
TEST(HelpTest, CheckHelpIsByteExact) {
  Tree t;
  Tree::Outcome o = t.Run({"check", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(
      o.out,
      std::string("\n"
                  "check looks at everything a renewal of the given domain needs, and changes "
                  "nothing: the credentials, the HOLMA API (one look-up), the nameservers and what "
                  "they serve, the host's time limit.\n"
                  "Run it as the account that runs the renewals (SYSTEM); it exits with status 1 "
                  "when a renewal would fail.\n"
                  "With --rehearse it then does what a renewal does with a test value: it creates "
                  "the value, waits until every nameserver serves it, and deletes it again.\n"
                  "\n"
                  "Options that may be set using environment variables lists the matching variable "
                  "names in square brackets.\n"
                  "\n"
                  "Duration options need unit suffixes (“ns”, “us/µs”, “ms”, “s”, “m”, “h”) and "
                  "can be compound expressions \"like 1h5s44ms\".\n"
                  "\n") +
          Sprintf("Visit https://%s/p/software/tarnhook to get the latest release.\n\n",
                  build::kReleasePageHost) +
          "Usage:\n"
          "  tarnhook_win-acme check [flags] domain-name\n"
          "\n"
          "Examples:\n"
          "tarnhook_win-acme check www.example.org\n"
          "tarnhook_win-acme check --rehearse www.example.org\n"
          "\n"
          "Flags:\n"
          "  -h, --help       help for check\n"
          "      --rehearse   After the checks, create a test value, wait until every nameserver "
          "serves it, and delete it again\n"
          "\n"
          "Global Flags:\n" +
          kGlobalFlagLines + kSwitchLines1);
}

TEST(HelpTest, HelpOfHelpCommand) {
  Tree t;
  Tree::Outcome o = t.Run({"help", "help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            std::string("Help provides help for any command in the application.\n"
                        "Simply type tarnhook_win-acme help [path to command] for full details.\n"
                        "\n"
                        "Usage:\n"
                        "  tarnhook_win-acme help [command] [flags]\n"
                        "\n"
                        "Flags:\n"
                        "  -h, --help   help for help\n"
                        "\n"
                        "Global Flags:\n") +
                kGlobalFlagLines + kSwitchLines1);
}

// The version switch counts only ahead of the command word, and it wins over the command: "-v
// delete" lacks all three words and still succeeds. VersionText() ends in a newline of its own, so
// the output closes with an empty line.
TEST(ExecuteTest, VersionOutput) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"-v"},
                                             {"-qv"},
                                             {"--version", "create", "a", "b", "c"},
                                             {"-v", "delete"}}) {
    // A timeout of 30 without a unit counts as 30ns, below the 5s minimum, and would end the run
    // with status 1 if the check were made.
    Tree t(Env{{"TARNHOOK_DNS_WAIT_TIMEOUT", "30"}});  // no duration check runs
    SCOPED_TRACE(Joined(args));
    Tree::Outcome o = t.Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "tarnhook_win-acme version " + VersionText() + "\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(t.log.empty());
  }
}

// Which command runs with which words, and the order of the steps.
TEST(ExecuteTest, SelectsCommandAndRunsStepsInOrder) {
  // Option parsing stops at the command's first word. After "create d r" a "-c" is therefore the
  // third word and not the config option, and in "check d --rehearse" the switch counts as a
  // second word and is refused.
  struct Case {
    std::vector<std::string> args;
    int status;
    // The joined entries of Tree::log; "" means that the run ended before the duration check.
    const char* log;
  } cases[] = {
      {{}, 23, "check; prepare tarnhook_win-acme; run tarnhook_win-acme:"},
      {{"create", "d", "r", "c"}, 0, "check; prepare create; run create: [d] [r] [c]"},
      {{"delete", "d", "r", "c"}, 0, "check; prepare delete; run delete: [d] [r] [c]"},
      {{"--quiet", "create", "d", "r", "c"},
       0,
       "check; prepare create (quiet); run create: [d] [r] [c]"},
      {{"create", "--quiet", "d", "r", "c"},
       0,
       "check; prepare create (quiet); run create: [d] [r] [c]"},
      {{"-q", "--no-dns-wait", "-c", "f.ini", "create", "d", "r", "-c"},
       0,
       "check; prepare create (quiet); run create: [d] [r] [-c]"},
      {{"--config=f.ini", "create", "d", "r", "c"},
       0,
       "check; prepare create; run create: [d] [r] [c]"},
      {{"-qq", "create", "d", "r", "c"},
       0,
       "check; prepare create (quiet); run create: [d] [r] [c]"},
      // The value of an option is not the command word.
      {{"--config", "create", "d", "r", "c"},
       0,
       "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [d] [r] [c]"},
      {{"-e", "delete", "x"}, 0, "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [x]"},
      // Unknown words, letter case, "--", a lone "-" and the empty word.
      {{"present", "a", "b", "c"},
       0,
       "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [present] [a] "
       "[b] [c]"},
      {{"Create", "a", "b", "c"},
       0,
       "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [Create] [a] "
       "[b] [c]"},
      {{"--", "create", "a", "b", "c"},
       0,
       "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [create] [a] "
       "[b] [c]"},
      {{"-", "create"}, 0, "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [-] [create]"},
      {{"", "create"}, 0, "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [] [create]"},
      {{"op", "create", "--nope"},
       0,
       "check; prepare tarnhook_win-acme; run tarnhook_win-acme: [op] [create] "
       "[--nope]"},
      // A value after the domain may begin with a dash.
      {{"create", "d", "r", "-abc"}, 0, "check; prepare create; run create: [d] [r] [-abc]"},
      {{"create", "--", "-d", "r", "c"}, 0, "check; prepare create; run create: [-d] [r] [c]"},
      // `help` has the top-level duration check and no preparation step.
      {{"help"}, 0, "check"},
      {{"help", "create"}, 0, "check"},
      // check: one word, and a switch of its own.
      {{"check", "d"}, 1, "check; prepare check; run check: [d]"},
      {{"-q", "check", "--rehearse", "d"},
       1,
       "check; prepare check (quiet); run check: [d]; rehearse"},
      {{"check", "d", "--rehearse"}, 1, ""},
      {{"check", "a..b"}, 1, ""},
      {{"--rehearse", "check", "d"}, 1, ""},
      // Help and argument errors run no step at all.
      {{"create", "--help", "x"}, 0, ""},
      {{"create", "a", "b"}, 1, ""},
  };
  for (const Case& c : cases) {
    Tree t;
    SCOPED_TRACE(Joined(c.args));
    Tree::Outcome o = t.Run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(Joined(t.log), c.log);
  }
}

// The command line wins over the environment: quiet is true there but ends up false, and env-token
// gives way to cli-token. Global options are accepted after the command word too, and a negative
// dns-wait-after passes the real duration check.
TEST(ExecuteTest, OptionsReachTheSettings) {
  Tree t(Env{{"TARNHOOK_QUIET", "true"}, {"MARLO_API_TOKEN", "env-token"}});
  t.Run({"--quiet=false", "create", "-a", "cli-token", "--dns-wait-after=-3s", "d", "r", "c"});
  EXPECT_FALSE(t.settings().GetBool("quiet"));
  EXPECT_EQ(t.settings().GetString("apitoken"), "cli-token");
  EXPECT_EQ(t.settings().GetDuration("dns-wait-after"), std::chrono::seconds(-3));
  EXPECT_TRUE(t.settings().IsSet("dns-wait-after"));
  // An option left at its default does not count as set, although it has a value (10s).
  EXPECT_FALSE(t.settings().IsSet("dns-wait-between"));
  // The record that the duration check read is the one the run step gets.
  ASSERT_TRUE(t.received.has_value());
  EXPECT_FALSE(t.received->quiet);
  EXPECT_EQ(t.received->credentials.api_token, "cli-token");
  EXPECT_EQ(t.received->wait.after, std::chrono::seconds(-3));
  EXPECT_EQ(t.log.front(), "check");
  EXPECT_EQ(t.log[1], "prepare create");
}

TEST(ExecuteTest, VersionTextNamesTheBuild) {
  // FullMatch covers the whole text, so the final newline is part of the pattern and nothing may
  // follow it.
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      VersionText(), std::string(build::kReleaseVersion) +
                         " build on [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z "
                         "\\(commit [0-9a-f]{7}\\)\n"))
      << VersionText();
}

// A create or delete run that fails ends with the fatal report of its
// failure, the message verbatim and the place where the failure was made,
// and the tree keeps the run's client (its connection stays open to the
// exit); a run that succeeds has closed it.
TEST(ExecuteTest, FailedChallengeRunIsTheFatalReportAndKeepsTheClient) {
  Tree failed;
  // The report names the line on which Failure() is called, which must be the very next one.
  // Anything put between these two lines, even a comment, makes the expected number wrong.
  const int line = __LINE__ + 1;
  failed.challenge_outcome = Failure("💀 [d] Error deploying challenge. API error: »50%d off«");
  Tree::Outcome o = failed.Run({"create", "--quiet", "d", "r", "c"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // The "%d" inside the message must come out as it went in, which shows that the text is not used
  // as a format. In the pattern it is written "%%d", because Sprintf turns "%%" into "%"; the one
  // real %d takes `line`. The report appears despite --quiet.
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      o.err, Sprintf("[0-9]{2}:[0-9]{2}:[0-9]{2} commands_test\\.cc:%d: 💀 \\[d\\] Error "
                     "deploying challenge\\. API error: »50%%d off«\n",
                     line)))
      << o.err;
  // Fatal on purpose: the next line reads the optional, which must not be empty.
  ASSERT_TRUE(failed.commands.challenge_run.has_value());
  EXPECT_EQ(failed.commands.challenge_run->domain, "d");

  // The counterpart with the default outcome: the same path through start_challenge, but the
  // client is gone once Run is back.
  Tree done;
  o = done.Run({"delete", "--quiet", "d", "r", "c"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(Joined(done.log), "check; prepare delete (quiet); run delete: [d] [r] [c]");
  EXPECT_FALSE(done.commands.challenge_run.has_value());
}

// Error report: "Error: " and the text, then the usage block and an empty line.
TEST(ExecuteTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
    // Chooses the expected usage block, that of create or the top-level one. The delete case is
    // singled out in the loop.
    bool create_usage;
  } cases[] = {
      {{"create", "--version"}, "unknown flag: --version", true},
      {{"create", "-v"}, "unknown shorthand flag: 'v' in -v", true},
      {{"--nope"}, "unknown flag: --nope", false},
      {{"--nope", "create"}, "unknown flag: --nope", false},  // "create" was its value
      {{"create", "-qz", "a", "b", "c"}, "unknown shorthand flag: 'z' in -z", true},
      {{"--config"}, "flag needs an argument: --config", false},
      {{"create", "d", "r", "c", "--quiet"}, "accepts 3 arg(s), received 4", true},
      {{"create", "d", "r"}, "accepts 3 arg(s), received 2", true},
      {{"create"}, "accepts 3 arg(s), received 0", true},
      {{"delete", "-a"}, "flag needs an argument: 'a' in -a", false},
      {{"create", "---x", "a"}, "bad flag syntax: ---x", true},
      {{"--=v"}, "bad flag syntax: --=v", false},
      {{"create", "--dns-wait-timeout", "30", "d", "r", "c"},
       "invalid argument \"30\" for \"--dns-wait-timeout\" flag: time: missing unit in duration "
       "\"30\"",
       true},
      {{"-q=maybe"},
       "invalid argument \"maybe\" for \"-q, --quiet\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax",
       false},
  };
  for (const Case& c : cases) {
    Tree t;
    SCOPED_TRACE(Joined(c.args));
    Tree::Outcome o = t.Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    std::string usage = c.create_usage ? CreateUsage() : TopLevelUsage();
    // The usage of delete is not spelled out in this file, so it is rendered from the tree's own
    // record. This case thus shows that the error picks the right command, not that the block is
    // exact to the byte.
    if (std::string(c.error).find("'a' in -a") != std::string::npos) {
      usage = cli::UsageText(t.commands.remove);
    }
    EXPECT_EQ(o.err, std::string("Error: ") + c.error + "\n" + usage + "\n");
    // Parsing and the argument count come before the steps, so not even the duration check has
    // run.
    EXPECT_TRUE(t.log.empty());
  }
}

TEST(ExecuteTest, HostileArgumentVectorsEndInRunOrError) {
  // Bytes that are not UTF-8, a word of 1 MiB, a cluster of 100000 short options and a word
  // holding a NUL. That last one needs the count constructor, as a plain literal would end at the
  // NUL.
  std::vector<std::vector<std::string>> vectors = {
      {"\xFF\xFE", "\xC0\x80"},         {"create", "\xFF", "", std::string(1 << 20, 'x')},
      {"-" + std::string(100000, 'q')}, {std::string("--\xFF"), "x"},
      {std::string(1, '\0'), "-\x80"},
  };
  std::vector<std::string> thousands;
  // Repeats "create", "-q", "-q", which gives many command words with switches among them.
  for (int i = 0; i < 20000; i++) thousands.push_back(i % 3 ? "-q" : "create");
  vectors.push_back(thousands);
  std::vector<std::string> values;
  // Alternates "create" and "--config", so the command word keeps turning up as an option's value.
  // The list ends on a "--config" that has no word left to take.
  for (int i = 0; i < 20000; i++) values.push_back(i % 2 ? "--config" : "create");
  vectors.push_back(values);
  for (const auto& args : vectors) {
    Tree t;
    Tree::Outcome o = t.Run(args);
    // Which of the three comes out is left open: success, a command-line error, or 23 when no
    // positional word remains.
    EXPECT_TRUE(o.status == 0 || o.status == 1 || o.status == 23) << o.status;
    // Status 1 has to come from a command-line error here; a fatal report would start with the
    // time instead. A shorter text makes substr return what there is, so the comparison fails
    // without an exception.
    if (o.status == 1) {
      EXPECT_EQ(o.err.substr(0, 7), "Error: ");
    }
  }
}

// A duration check that fails ends the run with the fatal line, before the
// preparation and run steps.
TEST(ExecuteTest, DurationCheckOfTheSelectedCommandEndsTheRun) {
  // One value comes from the environment and one from the command line. The unitless 30 gets as
  // far as the check and is read as 30ns there, whereas the same text given as an option is
  // already refused by the parser. The first case also shows that `help` is subject to the check.
  struct Case {
    Env env;
    std::vector<std::string> args;
    const char* log;
    // Part of a regular expression, hence the escaped parentheses.
    const char* message;
  } cases[] = {
      {{{"TARNHOOK_DNS_WAIT_TIMEOUT", "30"}},
       {"help"},
       "check",
       "Duration value for dns-wait-timeout is too small \\(30ns < 5s\\)"},
      {{},
       {"create", "--dns-wait-between=0", "a", "b", "c"},
       "check",
       "Duration value for dns-wait-between is too small \\(0s < 1s\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    Tree t(c.env);
    Tree::Outcome o = t.Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The place is in the source of the duration check, so any line number is accepted and edits
    // there do not break this test.
    EXPECT_TRUE(::testing::internal::RE::FullMatch(
        o.err, std::string("[0-9]{2}:[0-9]{2}:[0-9]{2} command_setup\\.cc:[0-9]+: 💀 ") + c.message +
                   "\\. Did you omit a time unit\\?\n"))
        << o.err;
    // The log stops at "check": neither the preparation nor a run step followed the failure.
    EXPECT_EQ(Joined(t.log), c.log);
    EXPECT_TRUE(t.lines.empty());
  }
}

}  // namespace
}  // namespace tarnhook::hook
