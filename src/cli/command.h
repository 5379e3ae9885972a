// The command tree: command records with their options and steps, and
// Execute, which selects the command named by a command line, parses its
// options and runs the fixed sequence of steps. Single-threaded (start-up).
#ifndef TARNHOOK_CLI_COMMAND_H_
#define TARNHOOK_CLI_COMMAND_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug_printf.h"
#include "base/error.h"
#include "cli/flags.h"
#include "platform/process.h"

namespace tarnhook::cli {

class Command;

// Where help, version and error texts go. Standard() writes to the process's
// standard output and standard error; tests put their own sinks in.
struct Output {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  static Output Standard();
};

// The selected command's run: what the steps see and hand on.
struct Invocation {
  Command& command;               // the selected command
  std::vector<std::string> args;  // its positional words, after option parsing
  DebugPrintfFunc debug;          // the run's printer; set by the preparation step
  const Output& output;           // where help, version and error texts go
};

// A step of the run sequence before the run step: returns kSuccessStatus to go
// on, or the exit status that ends the run (the step has reported why).
using Step = std::function<int(Invocation&)>;
// The run step returns the exit status.
using RunStep = std::function<int(Invocation&)>;

// A positional-argument rule: OK, or the error shown after "Error: ".
using ArgsRule = std::function<Status(const std::vector<std::string>& args)>;
ArgsRule ArbitraryArgs();   // any number, none required
ArgsRule ExactArgs(int n);  // "accepts %d arg(s), received %d"

class Command {
 public:
  explicit Command(std::string use) : use(std::move(use)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // --- The record; fill these before calling Execute. ---
  // Usage text; its first word is the command's name ("create [flags] domain-name ...").
  std::string use;
  std::string short_description;  // one line, shown in "Available Commands:"
  std::string long_description;   // shown at the top of the help; empty: the short one
  std::string example;            // shown under "Examples:" when not empty
  ArgsRule args_rule;             // empty: any words
  // Version text ("0.7.0 build on ... (commit ...)\n"); when not empty, the
  // command offers -v/--version.
  std::string version;
  // The stream of the run's verbose printer (read by the preparation step).
  platform::Stream printer_stream = platform::Stream::kStderr;
  // Options end at the first positional word (set by CommonCommandSetup).
  bool stop_at_positional = false;

  Step duration_check;  // empty: the nearest ancestor's runs
  Step prepare;         // this command's own only; empty: none
  RunStep run;          // empty: the command only shows its help

  // --- The tree. ---
  std::string Name() const;                                 // first word of `use`
  std::string CommandPath() const;                          // "tarnhook_win-acme create"
  FlagSet& PersistentFlags() { return persistent_flags_; }  // also offered by sub-commands
  FlagSet& LocalFlags() { return local_flags_; }            // this command only
  const FlagSet& PersistentFlags() const { return persistent_flags_; }
  const FlagSet& LocalFlags() const { return local_flags_; }
  // Attaches `sub` (not owned; it must outlive this command).
  void AddCommand(Command* sub);
  Command* parent() const { return parent_; }
  const std::vector<Command*>& commands() const { return commands_; }
  Command& Root();

  // Every option the command accepts: own ones, then inherited ones.
  FlagScope Scope() const;
  // Options inherited from ancestors (not shadowed by own ones).
  std::vector<Flag*> InheritedFlags() const;
  // Own options: local and persistent.
  std::vector<Flag*> OwnFlags() const;

 private:
  friend void AddBuiltins(Command& command);
  FlagSet persistent_flags_;
  FlagSet local_flags_;
  Command* parent_ = nullptr;
  std::vector<Command*> commands_;
  std::unique_ptr<Command> help_command_;  // the generated `help` sub-command
};

// Runs the command line `args` (the words after the program name) on the tree
// of `root`: select the command, parse, help, version, argument check,
// duration check, preparation, run. Returns the exit status (exit_status.h):
// the run step's, kSuccessStatus after help or version, kFatalStatus after a
// command-line error, or the status of a step that ended the run.
int Execute(Command& root, const std::vector<std::string>& args,
            const Output& output = Output::Standard());

}  // namespace tarnhook::cli

#endif  // TARNHOOK_CLI_COMMAND_H_
