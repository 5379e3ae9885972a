// FitWaitToHost: the host's limit applied to the wait's options, and its
// lines.
#include "hook/host_wait.h"

#include "base/format.h"
#include "base/server_text.h"

namespace tarnhook::hook {
namespace {

// Paths and errors from the system, on one line and cut.
constexpr size_t kMaxShown = 512;

std::string FileName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Where the limit comes from, for the line that says it.
std::string LimitSource(const host::HostLimit& limit) {
  if (!limit.limiting_file) return "the default Script.Timeout, no settings.json found";
  return Sprintf("Script.Timeout in »%s«",
                 CutAndEscape(limit.files[*limit.limiting_file].path, kMaxShown));
}

}  // namespace

dns::WaitOptions FitWaitToHost(const dns::WaitOptions& wait, const host::HostLimit& limit,
                               Duration now, const std::string& domain,
                               const DebugPrintfFunc& debug) {
  for (const host::HostSettingsFile& file : limit.files) {
    if (file.error.empty()) continue;
    debug("👎 [%s] Unable to read the host's settings, so the DNS wait is left as configured: %s",
          domain, CutAndEscape(file.error, kMaxShown));
  }
  if (!limit.script_timeout) return wait;
  const host::WaitFit fit = host::FitWait(limit.Remaining(now), wait.timeout, wait.after);
  if (!fit.cut) return wait;

  std::string settling;
  if (fit.after != wait.after) {
    settling = Sprintf(", and the settling time is %s instead of %s", fit.after, wait.after);
  }
  debug("✨ [%s] %s stops this run %s after its start (%s): the DNS checks time out after %s "
        "instead of %s%s",
        domain, CutAndEscape(FileName(limit.host), kMaxShown), *limit.script_timeout,
        LimitSource(limit), fit.timeout, wait.timeout, settling);
  dns::WaitOptions fitted = wait;
  fitted.timeout = fit.timeout;
  fitted.after = fit.after;
  fitted.end_within = fit.timeout;
  return fitted;
}

}  // namespace tarnhook::hook
