// The program's command records (top level, create, delete) and their
// wiring in start-up order.
#include "hook/commands.h"

#include <any>
#include <functional>
#include <utility>

#include "base/format.h"
#include "build_info.h"
#include "hook/challenge_commands.h"
#include "hook/command_setup.h"
#include "hook/debug.h"

namespace tarnhook::hook {
namespace {

constexpr char kExampleDomain[] = "www.example.org";
// 48 Base64 characters, the shape of a real challenge value.
constexpr char kExampleChallenge[] = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc";

std::string Example(std::string_view operation) {
  return Sprintf("%s %s --quiet %s xxx %s", kTopLevelName, operation, kExampleDomain,
                 kExampleChallenge);
}

using ChallengeRunStep =
    std::function<StepStatus(const RunOptions&, ChallengeRun&, cli::Invocation&)>;

// The run's options record, as the duration check left it in the invocation.
const RunOptions& OptionsOf(const cli::Invocation& invocation) {
  return std::any_cast<const RunOptions&>(invocation.options);
}

// The exit status of a step's outcome: success, or the fatal report of its
// failure.
template <typename T>
int ExitStatus(const StepResult<T>& outcome, const cli::Invocation& invocation) {
  return outcome.ok() ? cli::kSuccessStatus : ReportFatal(outcome.error(), invocation.output);
}

// The first steps of create and delete, then `step`, with the client kept by
// the tree (HookCommands::challenge_run).
StepStatus RunChallenge(HookCommands& commands, const ChallengeRunStep& step,
                        cli::Invocation& invocation) {
  const RunOptions& options = OptionsOf(invocation);
  StepResult<ChallengeRun> started = commands.steps.start_challenge(options, invocation);
  if (!started.ok()) return started.error();
  std::optional<ChallengeRun>& run = commands.challenge_run;
  run = std::move(started).value();
  StepStatus done = step(options, *run, invocation);
  if (done.ok()) run.reset();
  return done;
}

// The duration check and the preparation step of every command: the options
// record read and checked, then the printer made from it.
void SetUpSequence(cli::Command& command, const cli::Settings& settings, const RunStepDeps& steps) {
  command.duration_check = [&settings, &steps](cli::Invocation& invocation) {
    StepResult<RunOptions> read = steps.read_and_check_options(settings);
    if (read.ok()) invocation.options = read.value();
    return ExitStatus(read, invocation);
  };
  command.prepare = [&steps](cli::Invocation& invocation) {
    steps.prepare(invocation, OptionsOf(invocation).quiet);
    return cli::kSuccessStatus;
  };
}

void SetUpChallengeRecord(cli::Command& command, std::string_view operation,
                          std::string short_description, std::string_view what,
                          HookCommands& commands, ChallengeRunStep RunStepDeps::*step) {
  command.short_description = std::move(short_description);
  command.long_description = ChallengeLongDescription(what);
  command.example = Example(operation);
  command.args_rule = cli::ExactArgs(3);
  command.printer_stream = platform::Stream::kStderr;
  command.run = [step, &commands](cli::Invocation& invocation) {
    return ExitStatus(RunChallenge(commands, commands.steps.*step, invocation), invocation);
  };
}

}  // namespace

std::string VersionText() {
  return Sprintf("%s build on %s (commit %s)\n", build::kReleaseVersion, build::kBuildTime,
                 build::kCommit);
}

std::string ChallengeLongDescription(std::string_view what) {
  std::string text = "\n";
  text += what;
  text += "\nThis is usually called directly by win-acme.\n\n";
  text +=
      "Options that may be set using environment variables lists the matching variable "
      "names in square brackets.\n\n";
  text +=
      "Duration options need unit suffixes (“ns”, “us/µs”, “ms”, “s”, “m”, “h”) and can be "
      "compound expressions \"like 1h5s44ms\".\n\n";
  text += Sprintf("Visit https://%s/p/software/tarnhook to get the latest release.\n",
                  build::kReleasePageHost);
  return text;
}

int RunTopLevel(cli::Invocation& invocation) {
  if (invocation.args.empty()) {
    invocation.debug("💀 Missing command. See --help for details.");
    return cli::kMissingCommandStatus;
  }
  invocation.debug("👎 operation »%s« is not implemented in this plugin", invocation.args[0]);
  return cli::kSuccessStatus;
}

RunStepDeps RunStepDeps::Default() {
  return {.read_and_check_options = ReadAndCheckRunOptions,
          .prepare = [](cli::Invocation& invocation, bool quiet) { PrepareRun(invocation, quiet); },
          .top_level = RunTopLevel,
          .start_challenge = StartChallengeRun,
          .create = RunCreate,
          .remove = RunDelete};
}

HookCommands::HookCommands(cli::Settings& settings, const RunStepDeps& steps) : steps(steps) {
  root.short_description = "ACME DNS-01 hook for win-acme and ZEB HOLMA";
  root.version = VersionText();
  root.args_rule = cli::ArbitraryArgs();
  root.printer_stream = platform::Stream::kStdout;
  root.run = [this](cli::Invocation& invocation) { return this->steps.top_level(invocation); };
  SetUpChallengeRecord(create, "create", "Deploy ACME challenge",
                       "create creates the requested ACME DNS-01 TXT record for the given domain.",
                       *this, &RunStepDeps::create);
  SetUpChallengeRecord(remove, "delete", "Cleanup ACME challenge",
                       "delete removes the TXT record that was created by deploy_challenge.", *this,
                       &RunStepDeps::remove);

  for (cli::Command* command : {&root, &create, &remove}) {
    SetUpSequence(*command, settings, this->steps);
    CommonCommandSetup(*command);
  }
  CommonGlobalFlags(root, settings);
  CommonDNSWaitFlags(root, settings);
  setup = FinalizeSettingsSetup(root, settings);
  root.AddCommand(&create);
  root.AddCommand(&remove);
}

}  // namespace tarnhook::hook
