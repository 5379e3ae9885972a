// Tests of FitWaitToHost: the wait's options under a host and the lines
// that say what was done.
#include "hook/host_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "testing/capture_debug.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;
using testing::CaptureDebugFunc;

// A host that started this process 3 s before the look-up at 100 s.
host::HostLimit Host(std::vector<host::HostSettingsFile> files, std::optional<Duration> limit,
                     std::optional<size_t> limiting_file) {
  host::HostLimit h;
  // A full path, of which the printed line shows just "wacs.exe".
  h.host = "C:\\Program Files\\win-acme\\wacs.exe";
  h.files = std::move(files);
  h.script_timeout = limit;
  // An index into `files`: 0 names the first file as the source of the limit, and nullopt stands
  // for the default without a file.
  h.limiting_file = limiting_file;
  h.elapsed = 3s;
  // With 3 s already gone at 100 s, a wait that begins at 120 s starts 23 s into the run.
  h.looked_up_at = 100s;
  return h;
}

// Shows "-" for an end_within that is not set, which is how the cases tell an untouched wait from
// a cut one.
std::string Describe(const dns::WaitOptions& w) {
  return Sprintf("timeout %s, after %s, end within %s", w.timeout, w.after,
                 w.end_within ? FormatDuration(*w.end_within) : "-");
}

// The cases cover a wait that is left alone (no host, enough room, an unreadable file) and one
// that is cut. With 600 s, 562 s remain after the 23 s passed and the 15 s kept free: 8 min and 30
// s fit as they are, while 12 h become 552 s plus 10 s to settle.
TEST(HostWaitTest, CutsTheWaitOnlyWhenTheHostWouldStopIt) {
  const host::HostSettingsFile settings{"C:\\Program Files\\win-acme\\settings.json", 600s, {}};
  const std::string cut_line =
      "✨ [example.org] wacs.exe stops this run 10m0s after its start (Script.Timeout in "
      "»C:\\Program Files\\win-acme\\settings.json«): the DNS checks time out after ";
  // `lines` lists all the printed lines, so an empty list demands silence.
  struct Case {
    const char* name;
    host::HostLimit limit;
    Duration timeout, after;
    std::string want;
    std::vector<std::string> lines;
  } cases[] = {
      {"no host", host::HostLimit{}, 12h, 10s, "timeout 12h0m0s, after 10s, end within -", {}},
      {"room enough", Host({settings}, 600s, 0), 8min, 30s, "timeout 8m0s, after 30s, end within -",
       {}},
      // At 120 s: 600 - 3 - 20 s passed, 15 s kept free, 10 s to settle.
      {"cut", Host({settings}, 600s, 0), 12h, 10s, "timeout 9m12s, after 10s, end within 9m12s",
       {cut_line + "9m12s instead of 12h0m0s"}},
      {"the default, no file", Host({}, 600s, std::nullopt), 12h, 0s,
       "timeout 9m22s, after 0s, end within 9m22s",
       {"✨ [example.org] wacs.exe stops this run 10m0s after its start (the default "
        "Script.Timeout, no settings.json found): the DNS checks time out after 9m22s instead "
        "of 12h0m0s"}},
      {"no room to settle", Host({settings}, 40s, 0), 12h, 10s,
       "timeout 0s, after 2s, end within 0s",
       {"✨ [example.org] wacs.exe stops this run 40s after its start (Script.Timeout in "
        "»C:\\Program Files\\win-acme\\settings.json«): the DNS checks time out after 0s instead "
        "of 12h0m0s, and the settling time is 2s instead of 10s"}},
      {"a file that cannot be read",
       Host({settings, {"C:\\ProgramData\\simple-acme\\settings.json", std::nullopt,
                        "open C:\\ProgramData\\simple-acme\\settings.json: Access is denied.\r\n"}},
            std::nullopt, std::nullopt),
       12h, 10s, "timeout 12h0m0s, after 10s, end within -",
       {"👎 [example.org] Unable to read the host's settings, so the DNS wait is left as "
        "configured: open C:\\ProgramData\\simple-acme\\settings.json: Access is denied.\\r\\n"}},
  };
  // With a limit of 40 s, 40 - 23 - 15 leaves 2 s. They go to the settling time, which drops from
  // 10 s to 2 s, and nothing is left for the checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dns::WaitOptions wait;
    wait.timeout = c.timeout;
    wait.after = c.after;
    std::vector<std::string> lines;
    // The 120 s are the time `now`, 20 s after the look-up that Host() records.
    const dns::WaitOptions fitted =
        FitWaitToHost(wait, c.limit, 120s, "example.org", CaptureDebugFunc(&lines));
    EXPECT_EQ(Describe(fitted), c.want);
    EXPECT_EQ(lines, c.lines);
    // Describe leaves out the pause between checks, so it is compared here: fitting must not
    // change it.
    EXPECT_EQ(fitted.between, wait.between);
  }
}

}  // namespace
}  // namespace tarnhook::hook
