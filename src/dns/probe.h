// The direct TXT probe: whether one nameserver, asked straight on port 53
// (UDP, then TCP), serves the challenge at the challenge name, and why not
// when it does not. Every failure counts as not served and is returned as a
// value; prints nothing. The dialer and the ID source come in a ProbeDeps,
// whose Default() is the real ones, so tests can replace the network.
// Thread-safe when those are.
#ifndef TARNHOOK_DNS_PROBE_H_
#define TARNHOOK_DNS_PROBE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "dns/chain.h"
#include "dns/probe_failure.h"
#include "dns/zone_signing.h"
#include "platform/socket.h"

namespace tarnhook::dns {

// A fresh query ID: two bytes of the secure random source, big-endian.
Result<uint16_t> SecureRandomID();

// Seconds since 1970 on the system's clock.
int64_t UnixNow();

// What a probe reaches outside itself. Thread-safe when its members are.
struct ProbeDeps {
  std::shared_ptr<platform::Dialer> dialer;  // the network, and the clock of its deadlines
  std::function<Result<uint16_t>()> new_id;  // the ID of each query
  std::function<int64_t()> unix_now = UnixNow;  // the time signatures are valid at

  // The real network, whose look-up thread starts at the first look-up of a
  // host name, and SecureRandomID.
  static ProbeDeps Default();
  // The same for the repeated probes of one checker: the look-up thread
  // starts at once, not when the first probe is due together with those of
  // all the other checkers.
  static ProbeDeps DefaultForChecker();
};

// Whether `nameserver` (asked directly, UDP then TCP) serves `challenge` at
// "_acme-challenge.<domain>", and why not. Thread-safe.
ProbeResult NameserverHasChallenge(const std::string& nameserver, const std::string& domain,
                                   const std::string& challenge,
                                   const ProbeDeps& deps = ProbeDeps::Default());

// Whether `nameserver` serves `challenge` for `domain` now, and why not.
using ProbeFunc = std::function<ProbeResult(
    const std::string& nameserver, const std::string& domain, const std::string& challenge)>;

// NameserverHasChallenge for the repeated probes of one checker, all over
// `deps`: a host-name look-up that outlives the deadline of its exchange is
// awaited by the next exchange, of this probe or a later one, instead of a
// second look-up starting beside it. The look-up thread ends with the last
// copy of the function. One call at a time.
ProbeFunc NewNameserverProbe(const ProbeDeps& deps = ProbeDeps::DefaultForChecker());

// What one checker keeps of its nameserver in a signed zone: the DNSKEY set,
// once trusted (asked for again at each probe until it is).
struct KeyCache {
  std::optional<TrustedKeys> trusted;
};

// The DNSKEY set of `ds.zone` that `nameserver` serves (asked with the DO
// bit, UDP then TCP), when a key that a DS of `ds` names signs it validly
// now; else why not (kNoKeys when it gives none), without the address and
// the query name.
std::variant<TrustedKeys, ProbeFailure> FetchTrustedKeys(const std::string& nameserver,
                                                         const DSSet& ds, const ProbeDeps& deps);

// Whether `nameserver` serves `challenge` in the zone of `ds`, signed: asked
// with the DO bit, and served only with a valid signature by a key of the
// zone's DNSKEY set (fetched from the same nameserver into `keys`), which a
// key that a DS of `ds` names signs. Not thread-safe for one `keys`.
ProbeResult NameserverHasSignedChallenge(const std::string& nameserver, const std::string& domain,
                                         const std::string& challenge, const DSSet& ds,
                                         KeyCache& keys, const ProbeDeps& deps);

// The probes of one checker in the zone of a run: each awaits `signing`
// (dns/zone_signing.h), then asks as NameserverHasChallenge in an unsigned
// zone and as NameserverHasSignedChallenge in a signed one. One call at a
// time.
ProbeFunc NewZoneProbe(std::shared_ptr<ZoneSigning> signing,
                       const ProbeDeps& deps = ProbeDeps::DefaultForChecker());

// The canonical query name "_acme-challenge.<domain>".
std::string ChallengeQueryName(std::string_view domain);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_PROBE_H_
