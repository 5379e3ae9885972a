// Start-up setup of the command line: the program's options, their binding
// to the settings registry, the duration check and the preparation step.
// Called once at start-up on the main thread.
#ifndef TARNHOOK_CMD_HOOK_COMMAND_SETUP_H_
#define TARNHOOK_CMD_HOOK_COMMAND_SETUP_H_

#include <span>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/settings.h"
#include "dns/propagation_wait.h"
#include "hook/debug.h"
#include "hook/failure.h"
#include "hook/run_options.h"

namespace tarnhook::hook {

// One of the program's options, with its environment variables. The table
// names its fields (designated initializers); those left out keep the
// defaults below.
struct OptionSpec {
  const char* key = "";   // the long name and settings key
  char shorthand = '\0';  // '\0' when there is none
  cli::ValueKind kind = cli::ValueKind::kText;
  const char* default_text = "";      // in normal form ("", "false", "12h0m0s")
  const char* usage = "";             // help text
  bool hidden = false;                // not listed in the help
  std::vector<std::string> env = {};  // explicit environment variables, in lookup order
};

// All eleven options in registration order: first the global ones, then
// those of the DNS wait.
std::span<const OptionSpec> GlobalOptionSpecs();
std::span<const OptionSpec> DNSWaitOptionSpecs();

// Options end at the first positional word, on the command's own options and
// on those it passes on (the parser offers no shell-completion command).
void CommonCommandSetup(cli::Command& command);

// Register the options on the inherited options of `root`; bind the explicit
// environment variables (and the registry default of apiversion) in `settings`.
void CommonGlobalFlags(cli::Command& root, cli::Settings& settings);
void CommonDNSWaitFlags(cli::Command& root, cli::Settings& settings);

// Binds every inherited option of `root` to `settings` under its own name and
// turns automatic TARNHOOK_ lookup on. Fails, binding nothing, when one of the
// program's options is not registered on `root` ("flag for \"<key>\" is nil").
Status FinalizeSettingsSetup(cli::Command& root, cli::Settings& settings);

// The duration check: fails with "💀 Duration value for <key> is too small
// (<value> < <minimum>). Did you omit a time unit?" when the time-out is below
// 5s or else the interval between checks below 1s.
Status CheckTimeoutValues(const dns::WaitOptions& wait);

// The duration check of every command: the run's options record, read from
// `settings` (ReadRunOptions), then checked (CheckTimeoutValues), whose
// failure is the run's.
StepResult<RunOptions> ReadAndCheckRunOptions(const cli::Settings& settings);

// The preparation step: creates the run's printer (MakeDebugFunc, silent when
// `quiet`) on the command's stream and prints the version line through it.
void PrepareRun(cli::Invocation& invocation, bool quiet,
                const PrinterDeps& deps = PrinterDeps::Default());

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_COMMAND_SETUP_H_
