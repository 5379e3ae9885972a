// Tests of the host look-up over a fake line of processes and fake files,
// and of the arithmetic that fits the wait into the host's limit.
#include "host/host_limit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"

namespace tarnhook::host {
namespace {

using namespace std::chrono_literals;
using platform::ProcessRecord;

// A machine: its processes (this one first) and files; a missing file is
// kNotFound, a file whose text is "!unreadable" cannot be read.
struct FakeMachine {
  std::vector<ProcessRecord> line = {};
  std::map<std::string, std::string> files = {};
  // Folder names by parent path. A missing parent is kNotFound, and a list holding only
  // "!unreadable" makes the listing fail.
  std::map<std::string, std::vector<std::string>> folders = {};
  std::string common = "/usr/share";
  bool windows = false;
  // Filled by read_file before it looks the path up, so failed reads are recorded too.
  std::vector<std::string> read = {};  // the paths asked for, in order

  // The functions capture `this`, so the machine must stay in place and outlive the returned deps.
  // They also write to `read`, which is why this method is not const. `windows` is copied at the
  // call, so a later change to it has no effect on deps already made.
  HostLookupDeps Deps() {
    return {.lineage =
                [this](int ancestors) {
                  // Pins how far up the look-up asks to search. It has to be EXPECT, as ASSERT
                  // returns without a value and this lambda must return one.
                  EXPECT_EQ(ancestors, kHostGenerations);
                  std::vector<ProcessRecord> out = line;
                  // One more than `ancestors`, because the line starts with this process itself.
                  // With 3 ancestors at most 4 records remain, so a host at index 4, as in the
                  // case "too far up", is cut off.
                  if (out.size() > static_cast<size_t>(ancestors) + 1) out.resize(ancestors + 1);
                  return out;
                },
            .read_file = [this](const std::string& path) -> Result<std::string> {
              read.push_back(path);
              auto it = files.find(path);
              // The look-up skips a kNotFound file without an entry in `files`. The error on the
              // next line is not marked so: it gets an entry with its message and leaves the limit
              // unknown.
              if (it == files.end()) return Error("open " + path + ": gone", ErrorKind::kNotFound);
              if (it->second == "!unreadable") return Error("open " + path + ": Permission denied");
              return it->second;
            },
            .list_folders = [this](const std::string& dir) -> Result<std::vector<std::string>> {
              auto it = folders.find(dir);
              if (it == folders.end()) return Error("list " + dir + ": gone", ErrorKind::kNotFound);
              // Compares the whole list, so the marker works only as the sole element.
              if (it->second == std::vector<std::string>{"!unreadable"}) {
                return Error("list " + dir + ": Permission denied");
              }
              return it->second;
            },
            .common_data_folder = [this]() -> std::optional<std::string> { return common; },
            .now = [] { return Duration(1000s); },
            .windows = windows};
  }
};

std::string Settings(int seconds) {
  return Sprintf("{\"Script\": {\"Timeout\": %d}}", seconds);
}

// The look-up in one line: host, elapsed, limit and where from, files.
std::string Describe(const HostLimit& limit) {
  // Without a host the other fields keep their defaults, so they are not printed.
  if (!limit.found()) return "no host";
  std::string out = Sprintf("host %s, elapsed %s, limit %s", limit.host, limit.elapsed,
                            limit.script_timeout ? FormatDuration(*limit.script_timeout) : "?");
  // The zero-based index into `files`. It is absent both when no file was found and the default
  // applies, and when an unreadable file leaves the limit at "?".
  if (limit.limiting_file) out += Sprintf(" from %d", static_cast<int>(*limit.limiting_file));
  for (const HostSettingsFile& file : limit.files) {
    out += "; " + file.path + " ";
    // An entry shows either its time-out or, in brackets, its error; ReadSettingsFile sets just
    // one of the two.
    out += file.script_timeout ? FormatDuration(*file.script_timeout) : "(" + file.error + ")";
  }
  return out;
}

// An empty `path` or an `age` of nullopt stands for a value that may not be read.
ProcessRecord Process(std::string name, std::string path, std::optional<Duration> age) {
  return {std::move(name), std::move(path), age};
}

// Covers where the host may stand, which process gives `elapsed`, and which settings file gives
// the limit. In the per-server case the files are read in the order 60 s, 30 s, 120 s (a.example),
// 300 s (b.example): the folders are sorted although listed b first, and "no-settings" adds no
// entry. The largest is 300 s at index 3, hence "5m0s from 3".
TEST(HostLimitTest, FindsTheHostAndTakesItsLargestLimit) {
  // The ages differ so that `elapsed` shows which process it came from: 2 s is this process, 3 s
  // the wrapper. When the wrapper's age is not known, the look-up falls back to the 2 s of this
  // process.
  const ProcessRecord self = Process("tarnhook_win-acme", "/opt/t/tarnhook_win-acme", 2s);
  const ProcessRecord sh = Process("sh", "/usr/bin/dash", 3s);
  // The host's own 50 s must not turn up as `elapsed`, which is taken from below the host.
  const ProcessRecord host = Process("wacs", "/opt/wacs/wacs", 50s);
  const ProcessRecord init = Process("systemd", "/usr/lib/systemd/systemd", 9000s);
  struct Case {
    const char* name;
    FakeMachine machine;
    // The text Describe must give, so one comparison covers host, elapsed time, limit, its source
    // and the files in order.
    std::string want;
  } cases[] = {
      {"no host", {.line = {self, sh, init}, .files = {{"/opt/wacs/settings.json", Settings(60)}}},
       "no host"},
      {"parent", {.line = {self, host, init}, .files = {{"/opt/wacs/settings.json", Settings(60)}}},
       "host /opt/wacs/wacs, elapsed 2s, limit 1m0s from 0; /opt/wacs/settings.json 1m0s"},
      // The host counts from the start of the process it started.
      {"two wrappers between",
       {.line = {self, sh, sh, host}, .files = {{"/opt/wacs/settings.json", Settings(60)}}},
       "host /opt/wacs/wacs, elapsed 3s, limit 1m0s from 0; /opt/wacs/settings.json 1m0s"},
      {"too far up",
       {.line = {self, sh, sh, sh, host}, .files = {{"/opt/wacs/settings.json", Settings(60)}}},
       "no host"},
      {"the nearest host", {.line = {self, host, Process("wacs", "/other/wacs", 60s)}},
       "host /opt/wacs/wacs, elapsed 2s, limit 10m0s"},
      {"the start below not known", {.line = {self, Process("sh", "", std::nullopt), host}},
       "host /opt/wacs/wacs, elapsed 2s, limit 10m0s"},
      {"this process itself is no host", {.line = {Process("wacs", "/opt/wacs/wacs", 1s), init}},
       "no host"},
      {"no settings anywhere: the default", {.line = {self, host}},
       "host /opt/wacs/wacs, elapsed 2s, limit 10m0s"},
      {"a file without Script.Timeout: the default",
       {.line = {self, host}, .files = {{"/opt/wacs/settings.json", "{}"}}},
       "host /opt/wacs/wacs, elapsed 2s, limit 10m0s from 0; /opt/wacs/settings.json 10m0s"},
      // A file's limit is taken also when it is below the default.
      {"shared and per-server settings: the largest",
       {.line = {self, host},
        .files = {{"/opt/wacs/settings.json", Settings(60)},
                  {"/usr/share/simple-acme/settings.json", Settings(30)},
                  {"/usr/share/simple-acme/b.example/settings.json", Settings(300)},
                  {"/usr/share/simple-acme/a.example/settings.json", Settings(120)}},
        .folders = {{"/usr/share/simple-acme", {"b.example", "a.example", "no-settings"}}}},
       "host /opt/wacs/wacs, elapsed 2s, limit 5m0s from 3; /opt/wacs/settings.json 1m0s; "
       "/usr/share/simple-acme/settings.json 30s; /usr/share/simple-acme/a.example/settings.json "
       "2m0s; /usr/share/simple-acme/b.example/settings.json 5m0s"},
      {"one that cannot be read: not known",
       {.line = {self, host},
        .files = {{"/opt/wacs/settings.json", Settings(60)},
                  {"/usr/share/simple-acme/settings.json", "!unreadable"}}},
       "host /opt/wacs/wacs, elapsed 2s, limit ?; /opt/wacs/settings.json 1m0s; "
       "/usr/share/simple-acme/settings.json (open /usr/share/simple-acme/settings.json: "
       "Permission denied)"},
      {"one that does not parse",
       {.line = {self, host}, .files = {{"/opt/wacs/settings.json", "{\"Script\": {\"Timeout\": 60,"}}},
       "host /opt/wacs/wacs, elapsed 2s, limit ?; /opt/wacs/settings.json (/opt/wacs/settings.json: "
       "parse error at line 1, column 27: syntax error while parsing object key - unexpected end "
       "of input; expected string literal)"},
      {"a folder of servers that cannot be listed",
       {.line = {self, host}, .folders = {{"/usr/share/simple-acme", {"!unreadable"}}}},
       "host /opt/wacs/wacs, elapsed 2s, limit ?; /usr/share/simple-acme "
       "(list /usr/share/simple-acme: Permission denied)"},
      {"the host's path may not be read", {.line = {self, Process("wacs", "", 9s)}},
       "host wacs, elapsed 2s, limit ?; wacs (the path of wacs may not be read, so neither may "
       "its settings.json)"},
      {"a Windows name on Linux", {.line = {self, Process("wacs.exe", "/opt/wacs/wacs.exe", 9s)}},
       "no host"},
      {"Windows",
       {.line = {Process("tarnhook_win-acme.exe", "C:\\t\\tarnhook_win-acme.exe", 1s),
                 Process("cmd.exe", "C:\\Windows\\System32\\cmd.exe", 4s),
                 Process("WACS.EXE", "C:\\Program Files\\win-acme\\WACS.EXE", 9s)},
        .files = {{"C:\\Program Files\\win-acme\\settings.json", Settings(60)},
                  {"C:\\ProgramData\\simple-acme\\x\\settings.json", Settings(90)}},
        .folders = {{"C:\\ProgramData\\simple-acme", {"x"}}},
        .common = "C:\\ProgramData\\",
        .windows = true},
       "host C:\\Program Files\\win-acme\\WACS.EXE, elapsed 4s, limit 1m30s from 1; "
       "C:\\Program Files\\win-acme\\settings.json 1m0s; "
       "C:\\ProgramData\\simple-acme\\x\\settings.json 1m30s"},
      {"a POSIX name on Windows",
       {.line = {self, Process("wacs", "C:\\w\\wacs", 9s)}, .common = "C:\\", .windows = true},
       "no host"},
  };
  // Not const, since Deps() is not and the look-up records its reads in the machine.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostLimit limit = LookUpHostLimit(c.machine.Deps());
    EXPECT_EQ(Describe(limit), c.want);
    if (!limit.found()) {
      // The look-up returns before it reads anything when no host is found, even in the cases
      // where /opt/wacs/settings.json exists.
      EXPECT_TRUE(c.machine.read.empty());
    }
    // The time is taken before the processes are searched, so it is set without a host too.
    EXPECT_EQ(limit.looked_up_at, 1000s);
  }
}

TEST(HostLimitTest, RemainingCountsFromTheStartTheHostCounts) {
  HostLimit limit;
  limit.host = "wacs";
  limit.script_timeout = 600s;
  limit.elapsed = 5s;
  limit.looked_up_at = 100s;
  // 600 s limit, less 5 s already run at the look-up, less the 30 s from 100 s to 130 s, leaves
  // 565 s.
  EXPECT_EQ(limit.Remaining(130s), 565s);
  // 700 s after the look-up the result is 600 - 5 - 700 = -105 s; it is not raised to zero.
  EXPECT_EQ(limit.Remaining(800s), -105s);
}

// With 600 s left, the 15 s margin leaves a budget of 585 s. A wait of 575 s plus 10 s settling
// just fits; one nanosecond more is cut back to 575 s. From 599.4 s, 574.4 s would remain for the
// time-out, rounded down to 574 s. With 20 s left the budget of 5 s is less than the settling
// time, so the time-out is zero and settling gets the 5 s.
TEST(HostLimitTest, WaitFitsIntoWhatIsLeft) {
  struct Case {
    const char* name;
    // In the order of FitWait's parameters. A zero or negative `after` means no settling: it takes
    // nothing from the budget and is returned as given, so -5 s stays -5 s. The largest Duration
    // as `timeout` must not overflow, which is why FitWait compares it with the budget before it
    // subtracts.
    Duration remaining, timeout, after;
    bool cut;
    Duration want_timeout, want_after;
  } cases[] = {
      {"room to spare", 600s, 8min, 30s, false, 8min, 30s},
      {"just room", 600s, 575s, 10s, false, 575s, 10s},
      {"a nanosecond short", 600s, 575s + 1ns, 10s, true, 575s, 10s},
      {"the default wait", 599'400ms, 12h, 10s, true, 574s, 10s},
      {"the settling time does not fit", 20s, 12h, 10s, true, 0s, 5s},
      {"nothing left", -3s, 12h, 10s, true, 0s, 0s},
      {"no settling", 100s, 12h, -5s, true, 85s, -5s},
      {"no settling, nothing left", 10s, 12h, 0s, true, 0s, 0s},
      {"a settling time of years", 600s, 5s, 100'000h, true, 0s, 585s},
      {"a time-out of centuries", 600s, Duration::max(), 10s, true, 575s, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaitFit fit = FitWait(c.remaining, c.timeout, c.after);
    // Checked apart from the times, as `cut` tells whether the wait was changed at all.
    EXPECT_EQ(fit.cut, c.cut);
    // Compared as text, so a failure shows times such as 9m35s.
    EXPECT_EQ(FormatDuration(fit.timeout), FormatDuration(c.want_timeout));
    EXPECT_EQ(FormatDuration(fit.after), FormatDuration(c.want_after));
  }
}

}  // namespace
}  // namespace tarnhook::host
