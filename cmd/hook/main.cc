// tarnhook_win-acme: the DNS-01 script that win-acme runs to publish and
// remove ACME challenges through HOLMA. The process ends here, and only
// here, with the status the run's steps chose.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/settings.h"
#include "hook/commands.h"
#include "hook/debug.h"
#include "hook/failure.h"
#include "platform/process.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;

// A double-click in the desktop shell opens a console that closes as soon as
// the program ends; keep the hint readable for a moment. True when the
// program was started that way and must end.
bool GuardAgainstDesktopStart() {
  std::optional<std::string> parent = platform::ParentProcessName();
  if (!parent || *parent != "explorer.exe") return false;
  platform::Write(
      platform::Stream::kStderr,
      "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  platform::SleepFor(5s);
  return true;
}

// The registry of the process environment and the command tree bound to it.
struct Program {
  cli::Settings settings;
  HookCommands commands{settings};
};

// The exit status of the command line, or the failure of a tree that could
// not be set up.
StepResult<int> Run(Program& program, const std::vector<std::string>& args,
                    const cli::Output& output) {
  if (!program.commands.setup.ok()) return Failure(program.commands.setup.error());
  if (GuardAgainstDesktopStart()) return cli::kFatalStatus;
  return cli::Execute(program.commands.root, args, output);
}

}  // namespace
}  // namespace tarnhook::hook

int main(int argc, char** argv) {
  using tarnhook::hook::Failure;
  const tarnhook::cli::Output output = tarnhook::cli::Output::Standard();
  // Never destroyed: the process ends below without destructors, so that
  // nothing a failed run leaves open (its API connection) is closed first.
  std::unique_ptr<tarnhook::hook::Program> program;
  tarnhook::hook::StepResult<int> ran = tarnhook::cli::kFatalStatus;
  try {
    const std::vector<std::string> args = tarnhook::platform::CommandLineArguments(argc, argv);
    program = std::make_unique<tarnhook::hook::Program>();
    ran = tarnhook::hook::Run(*program, args, output);
  } catch (const std::exception& e) {
    ran = Failure(tarnhook::Sprintf("💀 Unexpected failure: %s", e.what()));
  } catch (...) {
    ran = Failure("💀 Unexpected failure of an unknown kind");
  }
  const int status = ran.ok() ? ran.value() : tarnhook::hook::ReportFatal(ran.error(), output);
  // End at once: detached threads may still run (the wait's checker threads
  // and their host-name look-up threads winding down); they must neither
  // delay the exit nor meet objects that static destruction has torn down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  tarnhook::platform::ExitNow(status);
}
