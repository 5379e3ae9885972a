// The executable's command records: the top-level command with its run step,
// and the sub-commands (create, delete, check) from one table, wired up in
// start-up order. Single-threaded (start-up).
#ifndef TARNHOOK_CMD_HOOK_COMMANDS_H_
#define TARNHOOK_CMD_HOOK_COMMANDS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/settings.h"
#include "hook/challenge_commands.h"
#include "hook/check_command.h"
#include "hook/failure.h"
#include "hook/run_options.h"

namespace tarnhook::hook {

inline constexpr std::string_view kTopLevelName = "tarnhook_win-acme";

// "<version> build on <build time> (commit <commit>)\n".
std::string VersionText();

// A sub-command's long description: an empty line, `lines`, an empty line,
// and the program's lines on options, durations and the release page.
std::string LongDescription(std::string_view lines);

// The long description of create or delete, whose second line is `what`.
std::string ChallengeLongDescription(std::string_view what);

// The run step of the top-level command: kMissingCommandStatus without
// positional words, else the first word is acknowledged as not implemented and
// the status is kSuccessStatus.
int RunTopLevel(cli::Invocation& invocation);

// A sub-command's run step, after the duration check and the preparation
// step: from the run's options record and words, the exit status. An API
// client that it leaves in `kept` stays open until the process exits when
// the run fails (a fatal report closes nothing); once a status is handed
// back the tree closes it.
using RunStep = std::function<StepResult<int>(
    const RunOptions& options, cli::Invocation& invocation, std::optional<ChallengeRun>& kept)>;

// The rest of a create or delete run, after its first steps (StartChallengeRun).
using ChallengeRunStep =
    std::function<StepStatus(const RunOptions&, ChallengeRun&, cli::Invocation&)>;

// The steps behind the command records, in the order a run takes them.
// Default() has the program's own; tests and the fuzz target start from it
// and put stand-ins in.
struct RunStepDeps {
  // The duration check of every command (ReadAndCheckRunOptions).
  std::function<StepResult<RunOptions>(const cli::Settings&)> read_and_check_options;
  // The preparation step: the run's printer, silent when `quiet`, and the
  // version line (PrepareRun).
  std::function<void(cli::Invocation&, bool quiet)> prepare;
  // The run step of the top-level command (RunTopLevel): the exit status.
  std::function<int(cli::Invocation&)> top_level;
  // The first steps of create and delete (StartChallengeRun), then the rest
  // of create (RunCreate) or of delete (RunDelete).
  std::function<StepResult<ChallengeRun>(const RunOptions&, cli::Invocation&)> start_challenge;
  ChallengeRunStep create;
  ChallengeRunStep remove;
  // The run step of check (RunCheck).
  RunStep check;

  static RunStepDeps Default();
};

// The command tree. Set up the records, the options bound to `settings` and
// the sub-commands, in start-up order; then, when `setup` is OK, hand `root`
// to cli::Execute. Every step's failure ends the run through ReportFatal.
// `settings` must outlive the tree.
struct HookCommands {
  cli::Command root{std::string(kTopLevelName)};
  cli::Command create{"create [flags] domain-name recordname-ignored challenge-contents"};
  cli::Command remove{"delete [flags] domain-name recordname-ignored challenge-contents"};
  cli::Command check{kCheckUse};
  // The run's options record, as the duration check read it; the later steps
  // of the run take it from here.
  std::optional<RunOptions> options;
  // The API client (and domain) of a run, made by its first step
  // (StartChallengeRun). The tree owns it and is not destroyed before the
  // process exits, so a failed run's connection stays open to the end (a
  // fatal report closes nothing); a run step that succeeds closes it before
  // it returns.
  std::optional<ChallengeRun> challenge_run;
  // Whether the options could be bound to `settings` (FinalizeSettingsSetup).
  Status setup;

  // The steps the records run.
  RunStepDeps steps;

  explicit HookCommands(cli::Settings& settings, const RunStepDeps& steps = RunStepDeps::Default());
};

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_COMMANDS_H_
