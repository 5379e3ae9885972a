// Whether the zone of a run is signed, as a validating resolver (and so the
// certificate authority) sees it: a DS record at the parent makes it so. The
// DS records are asked of the parent zone's own nameservers, not of the
// system resolver (which may drop them), once per run and beside the first
// probes. A zone without DS counts as unsigned, also when it has a DNSKEY
// set (an island of trust); so does one whose DS records cannot be had, or
// are only of algorithms that validating resolvers do not check. Thread-safe.
#ifndef TARNHOOK_DNS_ZONE_SIGNING_H_
#define TARNHOOK_DNS_ZONE_SIGNING_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug_printf.h"
#include "base/error.h"
#include "dns/chain.h"
#include "dns/discovery.h"
#include "platform/socket.h"

namespace tarnhook::dns {

// How long the probes wait for the look-up, from its start; past that the
// zone counts as unsigned.
inline constexpr std::chrono::seconds kSigningLookupBudget{4};

// What the look-up reaches outside itself.
struct ZoneSigningDeps {
  // The parent zone's nameservers (ZoneNameserversForFQDN).
  std::function<Result<ZoneNameservers>(std::string_view name)> discover;
  std::shared_ptr<platform::Dialer> dialer;  // the network and the budget's clock
  std::function<Result<uint16_t>()> new_id;  // the ID of each query

  // The system resolver, the real network and SecureRandomID.
  static ZoneSigningDeps Default();
};

// What the look-up found: the DS set when the zone counts as signed, and the
// lines that say what it found ("✨ [<domain>] ..."); none for a zone whose
// parent has no DS for it and that has no DNSKEY set, or whose parent has no
// nameservers to be found.
struct ZoneSigningFound {
  std::optional<DSSet> ds;
  std::vector<std::string> lines;
};

// The look-up for `zone` (found for `domain`), on the calling thread; its
// exchanges start only until `kSigningLookupBudget` has passed on the
// dialer's clock.
ZoneSigningFound LearnZoneSigning(const ZoneNameservers& zone, std::string_view domain,
                                  const ZoneSigningDeps& deps);

// The look-up of a run, on a thread of its own, for the probes to await.
class ZoneSigning {
 public:
  // Starts the look-up for `zone`; `debug` prints its lines, once, on the
  // thread of the first Await.
  static std::shared_ptr<ZoneSigning> Start(const ZoneNameservers& zone, std::string domain,
                                            const ZoneSigningDeps& deps, DebugPrintfFunc debug);
  // A run whose zone is known without a look-up.
  static std::shared_ptr<ZoneSigning> Known(ZoneSigningFound found);

  // The DS set when the zone counts as signed; waits for the look-up, at
  // most until kSigningLookupBudget after its start (then, and for good, the
  // zone counts as unsigned, and a line says so).
  std::optional<DSSet> Await();
  // What the look-up found, with its lines, which it leaves unprinted;
  // waits as Await does.
  ZoneSigningFound Found();

 private:
  ZoneSigning(std::string domain, std::string zone, DebugPrintfFunc debug);
  void Settle(ZoneSigningFound found);
  // Waits as Await does, and settles the look-up as not known when its
  // budget has passed.
  void WaitSettled(std::unique_lock<std::mutex>& lock);

  const std::string domain_;
  const std::string zone_;
  const DebugPrintfFunc debug_;
  const std::chrono::steady_clock::time_point deadline_;
  std::mutex mu_;
  std::condition_variable settled_cv_;
  bool settled_ = false;
  bool printed_ = false;
  ZoneSigningFound found_;
};

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_ZONE_SIGNING_H_
