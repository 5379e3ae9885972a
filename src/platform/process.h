// Process services of the host system: arguments, environment, executable
// path, parent process and the line of processes above it, local clock,
// standard streams, exit, sleep.
// Implemented by process_posix.cc and process_windows.cc. Thread-safe.
#ifndef TARNHOOK_PLATFORM_PROCESS_H_
#define TARNHOOK_PLATFORM_PROCESS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"

namespace tarnhook::platform {

// The command-line words after the program name, in UTF-8. On Windows they
// come from the wide command line (argc/argv are then ignored).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The value of an environment variable, read afresh at each call; nullopt
// when it does not exist. Names compare as the host compares them (on Windows
// without regard to letter case).
std::optional<std::string> GetEnv(std::string_view name);

// Looks an environment variable up as GetEnv does; tests hand in their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The path of the running executable, or nullopt when it cannot be had.
std::optional<std::string> ExecutablePath();

// The executable file name of the parent process ("explorer.exe"), or
// nullopt: the name of ProcessLineage(1)[1].
std::optional<std::string> ParentProcessName();

// One process of the line that started this one.
struct ProcessRecord {
  // The file name of its executable as the system lists it ("wacs.exe",
  // "sh"); empty when the system does not say.
  std::string name;
  // The full path of its executable; empty when this process may not read
  // it (another user's process).
  std::string image_path;
  // How long ago it started, at the time of the call; nullopt when this
  // process may not read it.
  std::optional<Duration> age;
};

// This process and the processes that started it, nearest first: [0] this
// process, [1] its parent, and so on, up to `ancestors` of them. The line
// ends early at a process that has ended, or that started after the process
// before it in the line: its id was given anew to an unrelated process once
// the real parent had ended. A process whose start time cannot be read is
// taken as the system lists it.
std::vector<ProcessRecord> ProcessLineage(int ancestors);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime CurrentLocalTime();

enum class Stream { kStdout, kStderr };
// Writes `text` in one write where the host allows; write errors are ignored.
void Write(Stream stream, std::string_view text);

// Ends the process at once with `status`: no clean-up, no destructors, no
// library or DLL teardown; other threads stop wherever they are, and nothing
// waits for them. What Write wrote has reached its stream; buffered streams
// must be flushed before.
[[noreturn]] void ExitNow(int status);

void SleepFor(Duration d);

// '/' on POSIX, '\\' on Windows.
char PathSeparator();

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PROCESS_H_
