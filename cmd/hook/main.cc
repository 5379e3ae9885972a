// tarnhook_win-acme: the DNS-01 script that win-acme runs to publish and
// remove ACME challenges through HOLMA.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/settings.h"
#include "commands.h"
#include "debug.h"
#include "platform/process.h"

namespace tarnhook {
namespace {

using namespace std::chrono_literals;

// A double-click in the desktop shell opens a console that closes as soon as
// the program ends; keep the hint readable for a moment.
void GuardAgainstDesktopStart() {
  std::optional<std::string> parent = platform::ParentProcessName();
  if (!parent || *parent != "explorer.exe") return;
  platform::Write(
      platform::Stream::kStderr,
      "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  platform::SleepFor(5s);
  platform::ExitNow(1);
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  cli::Settings settings;  // the process environment
  HookCommands commands(settings);
  GuardAgainstDesktopStart();
  return cli::Execute(commands.root, args);
}

}  // namespace
}  // namespace tarnhook

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = tarnhook::Run(argc, argv);
  } catch (const std::exception& e) {
    TARNHOOK_FATALF("💀 Unexpected failure: %s", e.what());
  } catch (...) {
    TARNHOOK_FATALF("💀 Unexpected failure of an unknown kind");
  }
  // End at once: detached threads may still run (the wait's checker threads
  // and their host-name look-up threads winding down); they must neither
  // delay the exit nor meet objects that static destruction has torn down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  tarnhook::platform::ExitNow(status);
}
