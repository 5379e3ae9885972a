// The program's command records (top level, and the sub-commands of one
// table) and their wiring in start-up order.
#include "hook/commands.h"

#include <functional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "build_info.h"
#include "hook/challenge_commands.h"
#include "hook/command_setup.h"
#include "hook/debug.h"
#include "platform/process.h"

namespace tarnhook::hook {
namespace {

constexpr char kExampleDomain[] = "www.example.org";
// 48 Base64 characters, the shape of a real challenge value.
constexpr char kExampleChallenge[] = "CvTBpCBF1eNlpMV4pkByZLXtDZu1TFoQ2QEofLbvmXZIdDkc";

std::string Example(std::string_view operation) {
  return Sprintf("%s %s --quiet %s xxx %s", kTopLevelName, operation, kExampleDomain,
                 kExampleChallenge);
}

// One sub-command in the tree's table: the texts of its record, the rule of
// its positional words, its printer's stream and its run step.
struct SubCommand {
  cli::Command* command;
  std::string short_description;
  std::string long_description;
  std::string example;
  cli::ArgsRule args_rule;
  platform::Stream printer_stream = platform::Stream::kStderr;
  RunStep run;
  std::vector<cli::Flag> flags = {};  // its own options, beside the inherited ones
};

cli::Flag RehearseFlag() {
  cli::Flag f;
  f.name = kRehearseFlag;
  f.kind = cli::ValueKind::kSwitch;
  f.default_text = f.value = "false";
  f.usage =
      "After the checks, create a test value, wait until every nameserver serves it, and delete "
      "it again";
  return f;
}

// The first steps of create and delete, then `step`, with the client left
// to the tree.
RunStep ChallengeCommand(const RunStepDeps& steps, ChallengeRunStep step) {
  return [&steps, step = std::move(step)](const RunOptions& options, cli::Invocation& invocation,
                                          std::optional<ChallengeRun>& kept) -> StepResult<int> {
    StepResult<ChallengeRun> started = steps.start_challenge(options, invocation);
    if (!started.ok()) return started.error();
    kept = std::move(started).value();
    StepStatus done = step(options, *kept, invocation);
    if (!done.ok()) return done.error();
    return cli::kSuccessStatus;
  };
}

// The sub-commands in the order of start-up: create before delete.
std::vector<SubCommand> SubCommands(HookCommands& commands) {
  const RunStepDeps& steps = commands.steps;
  return {
      {.command = &commands.create,
       .short_description = "Deploy ACME challenge",
       .long_description = ChallengeLongDescription(
           "create creates the requested ACME DNS-01 TXT record for the given domain."),
       .example = Example("create"),
       .args_rule = cli::ExactArgs(3),
       .printer_stream = platform::Stream::kStderr,
       .run = ChallengeCommand(steps, steps.create)},
      {.command = &commands.remove,
       .short_description = "Cleanup ACME challenge",
       .long_description = ChallengeLongDescription(
           "delete removes the TXT record that was created by deploy_challenge."),
       .example = Example("delete"),
       .args_rule = cli::ExactArgs(3),
       .printer_stream = platform::Stream::kStderr,
       .run = ChallengeCommand(steps, steps.remove)},
      {.command = &commands.check,
       .short_description = "Check everything a renewal needs, changing nothing",
       .long_description = CheckLongDescription(),
       .example = Sprintf("%s check %s\n%s check --%s %s", kTopLevelName, kExampleDomain,
                          kTopLevelName, kRehearseFlag, kExampleDomain),
       .args_rule = CheckArgs(),
       .printer_stream = platform::Stream::kStdout,
       .run = steps.check,
       .flags = {RehearseFlag()}},
  };
}

// The duration check and the preparation step of every command: the options
// record read and checked, then the printer made from it.
void SetUpSequence(cli::Command& command, const cli::Settings& settings, HookCommands& commands) {
  command.duration_check = [&settings, &commands](cli::Invocation& invocation) {
    StepResult<RunOptions> read = commands.steps.read_and_check_options(settings);
    if (!read.ok()) return ReportFatal(read.error(), invocation.output);
    commands.options = std::move(read).value();
    return cli::kSuccessStatus;
  };
  command.prepare = [&commands](cli::Invocation& invocation) {
    commands.steps.prepare(invocation, commands.options->quiet);
    return cli::kSuccessStatus;
  };
}

// A sub-command's record from its table entry; its run step runs with the
// options record and the client kept by the tree.
void SetUpSubCommand(SubCommand sub, HookCommands& commands) {
  cli::Command& command = *sub.command;
  command.short_description = std::move(sub.short_description);
  command.long_description = std::move(sub.long_description);
  command.example = std::move(sub.example);
  command.args_rule = std::move(sub.args_rule);
  command.printer_stream = sub.printer_stream;
  for (cli::Flag& flag : sub.flags) command.LocalFlags().Add(std::move(flag));
  command.run = [run = std::move(sub.run), &commands](cli::Invocation& invocation) {
    StepResult<int> status = run(*commands.options, invocation, commands.challenge_run);
    if (!status.ok()) return ReportFatal(status.error(), invocation.output);
    commands.challenge_run.reset();
    return status.value();
  };
}

}  // namespace

std::string VersionText() {
  return Sprintf("%s build on %s (commit %s)\n", build::kReleaseVersion, build::kBuildTime,
                 build::kCommit);
}

std::string ChallengeLongDescription(std::string_view what) {
  return LongDescription(std::string(what) + "\nThis is usually called directly by win-acme.");
}

std::string LongDescription(std::string_view lines) {
  std::string text = "\n";
  text += lines;
  text += "\n\n";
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
  return {
      .read_and_check_options = ReadAndCheckRunOptions,
      .prepare = [](cli::Invocation& invocation, bool quiet) { PrepareRun(invocation, quiet); },
      .top_level = RunTopLevel,
      .start_challenge = StartChallengeRun,
      .create = RunCreate,
      .remove = RunDelete,
      .check =
          [](const RunOptions& options, cli::Invocation& invocation,
             std::optional<ChallengeRun>& kept) { return RunCheck(options, invocation, kept); }};
}

HookCommands::HookCommands(cli::Settings& settings, const RunStepDeps& steps) : steps(steps) {
  root.short_description = "ACME DNS-01 hook for win-acme and ZEB HOLMA";
  root.version = VersionText();
  root.args_rule = cli::ArbitraryArgs();
  root.printer_stream = platform::Stream::kStdout;
  root.run = [this](cli::Invocation& invocation) { return this->steps.top_level(invocation); };
  std::vector<cli::Command*> subs;
  for (SubCommand& sub : SubCommands(*this)) {
    subs.push_back(sub.command);
    SetUpSubCommand(std::move(sub), *this);
  }

  SetUpSequence(root, settings, *this);
  CommonCommandSetup(root);
  for (cli::Command* sub : subs) {
    SetUpSequence(*sub, settings, *this);
    CommonCommandSetup(*sub);
  }
  CommonGlobalFlags(root, settings);
  CommonDNSWaitFlags(root, settings);
  setup = FinalizeSettingsSetup(root, settings);
  for (cli::Command* sub : subs) root.AddCommand(sub);
}

}  // namespace tarnhook::hook
