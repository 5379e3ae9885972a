// Process services of the host system: arguments, environment, executable
// path, parent process, local clock, standard streams, exit, sleep.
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

// The executable file name of the parent process ("explorer.exe"), or nullopt.
std::optional<std::string> ParentProcessName();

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
