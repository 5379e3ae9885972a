// The host's time limit: whether win-acme or simple-acme (both wacs.exe; wacs
// on Linux) started this process, directly or through a wrapper, the
// Script.Timeout after which it stops the run, read from its settings.json
// files, and how the DNS wait fits into what is left of it. What the look-up
// reaches outside comes in HostLookupDeps. Thread-safe.
#ifndef TARNHOOK_HOST_HOST_LIMIT_H_
#define TARNHOOK_HOST_HOST_LIMIT_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "platform/process.h"

namespace tarnhook::host {

// The hosts' own Script.Timeout, for settings that name none.
inline constexpr Duration kDefaultScriptTimeout = std::chrono::seconds(600);

// How far up the line of processes the host may stand: the parent, or, with
// one or two wrappers in between (cmd.exe /c, powershell.exe, a shell), the
// grandparent or great-grandparent.
inline constexpr int kHostGenerations = 3;

// What the run keeps free before the host's limit, beyond its DNS wait and
// settling time:
//   8 s  a probe still running when the wait's end comes (UDP, then TCP, each
//        with 2 s to connect and 2 s to answer); it is not cut short;
//   2 s  the host's poll: it looks every 2 seconds, and a look past its limit
//        stops the run even when it ended just before;
//   5 s  the program's end after the wait (under Wine the slowest), the start
//        of the host's stopwatch before the process it starts, and the start
//        times' granularity (10 ms on Linux).
inline constexpr Duration kEndMargin = std::chrono::seconds(15);

// One settings file of the host, read or not.
struct HostSettingsFile {
  std::string path;
  // Its Script.Timeout, the default when it names none; nullopt when the file
  // could not be read or parsed.
  std::optional<Duration> script_timeout;
  // Why it could not be read or parsed, its path named; empty when it was.
  std::string error;
};

struct HostLimit {
  // The host's executable: its full path, or its name alone when the path may
  // not be read. Empty when the host did not start this process.
  std::string host;
  // Its settings files that exist, in the order read: the one beside the
  // executable, then simple-acme's shared one and its per-server ones. A host
  // whose path may not be read has one entry here with that error.
  std::vector<HostSettingsFile> files;
  // When the host stops the run, counted from the start of the process it
  // started: the largest Script.Timeout of `files` (the host might read any
  // of them), the default when there are none. nullopt without a host, and
  // when one of `files` could not be read: the limit is not known.
  std::optional<Duration> script_timeout;
  // The entry of `files` that gave `script_timeout`; nullopt for the default.
  std::optional<size_t> limiting_file;
  // How long the process the host started (this one, or the wrapper between)
  // had run at the look-up, and when the look-up was, on the steady clock.
  Duration elapsed{};
  Duration looked_up_at{};

  bool found() const { return !host.empty(); }
  // The time left until the host stops the run, at `now` on the steady clock
  // (negative once past). Only with `script_timeout`.
  Duration Remaining(Duration now) const;
};

// The steady clock's reading, as the time since its origin: the clock of
// HostLimit's times by default.
Duration SteadyNow();

// What the look-up reaches outside.
struct HostLookupDeps {
  std::function<std::vector<platform::ProcessRecord>(int ancestors)> lineage;
  // A file's bytes; fails with ErrorKind::kNotFound when it does not exist.
  std::function<Result<std::string>(const std::string& path)> read_file;
  std::function<Result<std::vector<std::string>>(const std::string& dir)> list_folders;
  // The machine's shared data folder (platform::CommonDataFolder).
  std::function<std::optional<std::string>()> common_data_folder;
  std::function<Duration()> now;  // a steady clock
  // Windows names and paths: the host is wacs.exe in any letter case, paths
  // are cut at "\" and "/", and joined with "\". Else wacs, "/".
  bool windows = false;

  // platform::ProcessLineage, OpenFile, ListFolders and CommonDataFolder,
  // SteadyNow, and the platform's naming.
  static HostLookupDeps Default();
};

// Whether `name`, an executable's file name, is the host's.
bool IsHostName(std::string_view name, bool windows);

// simple-acme's folder of shared settings (CommonDataFolder()/simple-acme),
// whose settings.json and <server>/settings.json it reads as a dotnet tool;
// nullopt when the system has no shared data folder.
std::optional<std::string> SharedSettingsFolder(const HostLookupDeps& deps);

// Looks for the host among the kHostGenerations processes above this one and
// reads its settings files (nothing is read without a host).
HostLimit LookUpHostLimit(const HostLookupDeps& deps = HostLookupDeps::Default());

// The DNS wait's times fitted into what is left of the host's limit.
struct WaitFit {
  bool cut = false;    // false: the wait fits as configured, and is unchanged
  Duration timeout{};  // each checker's time-out
  Duration after{};    // the settling time
};

// Fits a wait of `timeout` and then `after` (when positive), with kEndMargin
// behind them, into `remaining`. When they fit, nothing changes. Else the
// time-out is cut to what is left after the settling time and the margin,
// in whole seconds; when not even the settling time is left, the time-out is
// zero (every checker times out at once) and the settling time is cut to
// what is left, in whole seconds, or zero.
WaitFit FitWait(Duration remaining, Duration timeout, Duration after);

}  // namespace tarnhook::host

#endif  // TARNHOOK_HOST_HOST_LIMIT_H_
