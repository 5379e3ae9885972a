// The DNS wait of a create run fitted into its host's time limit
// (host/host_limit.h), and the lines that say so.
#ifndef TARNHOOK_CMD_HOOK_HOST_WAIT_H_
#define TARNHOOK_CMD_HOOK_HOST_WAIT_H_

#include <string>

#include "base/debug_printf.h"
#include "base/duration.h"
#include "dns/propagation_wait.h"
#include "host/host_limit.h"

namespace tarnhook::hook {

// `wait` for a run under the host of `limit`, at `now` on the steady clock,
// just before the wait starts. Each host settings file that could not be read
// gets a 👎 line, and `wait` stays as it is; so it does without a host, and
// when the limit leaves room for the whole wait. Else the wait is cut
// (host::FitWait) to end before the host stops the run, with end_within set,
// and one line names the host, its file and Script.Timeout and the wait that
// results.
dns::WaitOptions FitWaitToHost(const dns::WaitOptions& wait, const host::HostLimit& limit,
                               Duration now, const std::string& domain,
                               const DebugPrintfFunc& debug);

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_HOST_WAIT_H_
