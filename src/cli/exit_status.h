// The program's exit statuses, all of them: what the caller (win-acme, or a
// person at the console) learns from the end of a run.
#ifndef TARNHOOK_CLI_EXIT_STATUS_H_
#define TARNHOOK_CLI_EXIT_STATUS_H_

namespace tarnhook::cli {

// The run step returned, help or version was shown, or a sequence step lets
// the run go on.
inline constexpr int kSuccessStatus = 0;
// A fatal report, a command-line error, or the start-up guard.
inline constexpr int kFatalStatus = 1;
// The top-level command run without an operation word.
inline constexpr int kMissingCommandStatus = 23;

}  // namespace tarnhook::cli

#endif  // TARNHOOK_CLI_EXIT_STATUS_H_
