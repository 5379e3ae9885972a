// The parent zone is found as the nameservers are, from the zone's parent
// name upwards; its servers are asked in order for the DS RRset (with the DO
// bit), and the first authoritative answer counts. Without DS, the first of
// the zone's own nameservers is asked for its DNSKEY set, only to say that
// the zone is an island. The probes never wait past the budget.
#include "dns/zone_signing.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/server_text.h"
#include "dns/exchange.h"
#include "dns/message.h"
#include "dns/probe.h"
#include "dns/signature.h"
#include "platform/thread.h"

namespace tarnhook::dns {
namespace {

// The longest piece of a host name or an error message put into a line; each piece is cut on its
// own.
constexpr size_t kMaxShown = 256;

// The name one label up, or "" for a name of one label (a top-level
// domain, whose parent is the root: never asked).
std::string ParentName(std::string_view zone) {
  // For "example.test." the labels are "example" and "test"; the loop starts at the second one and
  // gives "test.".
  const std::vector<std::string> labels = SplitLabels(zone);
  if (labels.size() < 2) return "";
  std::string out;
  for (size_t i = 1; i < labels.size(); ++i) out += labels[i] + ".";
  return CanonicalName(out);
}

// The answer to `qtype` at `name` from `host`, or why there is none.
Result<Message> Ask(const ZoneSigningDeps& deps, const std::string& host, const std::string& name,
                    uint16_t qtype) {
  // The same ID goes into the query and to the exchange, which needs it to match the reply.
  Result<uint16_t> id = deps.new_id();
  if (!id) return id.error();
  // The last argument sets the DO bit.
  Result<std::string> query = BuildQuery(*id, name, qtype, true);
  if (!query) return query.error();
  AskResult r = ExchangeWithFallback(*deps.dialer, NameserverAddress(host), *query, *id);
  // Only a missing response is an error here. A REFUSED or a reply without AA is returned as a
  // message, and the caller judges it.
  if (r.counted.error || !r.counted.response) {
    return Error(r.counted.error ? r.counted.error->message() : "no answer");
  }
  return std::move(*r.counted.response);
}

// `zone` must be in canonical form already, as only the record's name is brought into it before
// the two are compared. A record whose data does not decode is left out.
std::vector<DS> DSRecords(const Message& m, const std::string& zone) {
  std::vector<DS> out;
  for (const ResourceRecord& rr : m.answers) {
    if (rr.type != kTypeDS || CanonicalName(rr.name) != zone) continue;
    if (Result<DS> ds = DecodeDS(rr.rdata); ds) out.push_back(std::move(*ds));
  }
  return out;
}

// Gives for example "30199 (ECDSAP256SHA256, SHA-256)", several records being parted by commas.
std::string DSText(const std::vector<DS>& records) {
  std::string out;
  for (const DS& ds : records) {
    if (!out.empty()) out += ", ";
    out += Sprintf("%d (%s, %s)", ds.key_tag, AlgorithmName(ds.algorithm),
                   DigestName(ds.digest_type));
  }
  return out;
}

// Authority is not asked for: the result decides only whether the line about an island is written,
// never whether the zone counts as signed.
bool HasKeys(const Message& m, const std::string& zone) {
  return m.rcode() == kRcodeNoError &&
         std::any_of(m.answers.begin(), m.answers.end(), [&](const ResourceRecord& rr) {
           return rr.type == kTypeDNSKEY && CanonicalName(rr.name) == zone;
         });
}

}  // namespace

ZoneSigningDeps ZoneSigningDeps::Default() {
  return ZoneSigningDeps{[](std::string_view name) { return ZoneNameserversForFQDN(name); },
                         platform::NewDialer(false), SecureRandomID};
}

// `found.ds` is set on one path only, when the parent has a DS record of a known algorithm and
// digest type. Every other return leaves it empty, and the zone then counts as unsigned.
ZoneSigningFound LearnZoneSigning(const ZoneNameservers& zone, std::string_view domain,
                                  const ZoneSigningDeps& deps) {
  ZoneSigningFound found;
  // Taken before the parent is looked for, so that time counts against the budget too. The
  // deadline is compared before each exchange begins and does not cut short one that is under way.
  const platform::Deadline deadline = deps.dialer->Now() + kSigningLookupBudget;
  const std::string apex = CanonicalName(zone.apex);
  const std::string parent_name = ParentName(apex);
  if (parent_name.empty()) return found;
  Result<ZoneNameservers> parent = deps.discover(parent_name);
  if (!parent) return found;  // nothing to ask: as without the look-up
  const std::string parent_zone = CanonicalName(parent->apex);

  std::vector<std::string> why;  // of each server that gave no usable answer
  std::optional<Message> answer;
  for (const std::string& host : parent->hosts) {
    if (deps.dialer->Now() >= deadline) break;
    Result<Message> m = Ask(deps, host, apex, kTypeDS);
    const std::string shown = CutAndEscape(host, kMaxShown);
    // NXDOMAIN passes as a usable answer, since it also says that there is no DS. The RCODE is
    // tested before the authority, so a server that refuses is reported by its code and not as
    // lacking authority.
    if (!m) {
      why.push_back(shown + ": " + CutAndEscape(m.error().message(), kMaxShown));
    } else if (m->rcode() != kRcodeNoError && m->rcode() != kRcodeNXDomain) {
      why.push_back(shown + " answers " + RcodeName(m->rcode()));
    } else if (!m->header.authoritative()) {
      why.push_back(shown + " is not authoritative");
    } else {
      answer = std::move(*m);
      break;
    }
  }
  if (!answer) {
    // `why` is still empty when the deadline had passed before the first server was asked.
    const std::string reasons = why.empty() ? "no time left to ask" : Join(why, "; ");
    found.lines.push_back(Sprintf(
        "✨ [%s] Whether %s is signed is not known: its parent %s gave no usable answer to the DS "
        "query (%s); its nameservers are checked as in an unsigned zone",
        domain, apex, parent_zone, reasons));
    return found;
  }

  const std::vector<DS> all = DSRecords(*answer, apex);
  if (!all.empty()) {
    DSSet ds{apex, parent_zone, {}};
    for (const DS& d : all) {
      // One record that can be checked is enough to make the zone signed. The others are dropped
      // here, so the line for a signed zone names only the records that count, while the one for
      // an unsigned zone names them all.
      if (KnownAlgorithm(d.algorithm) && KnownDigest(d.digest_type)) ds.records.push_back(d);
    }
    if (ds.records.empty()) {
      found.lines.push_back(Sprintf(
          "✨ [%s] %s has DS records at its parent %s only of algorithms or digest types that "
          "validating resolvers do not check (DS %s): it counts as unsigned, as they count it",
          domain, apex, parent_zone, DSText(all)));
      return found;
    }
    found.lines.push_back(Sprintf(
        "✨ [%s] %s is signed: its parent %s has DS %s; a nameserver counts only once it serves "
        "the value with a valid signature",
        domain, apex, parent_zone, DSText(ds.records)));
    // Algorithms already reported: two DS records of one algorithm with different digest types
    // give a single line.
    std::vector<uint8_t> unchecked;
    for (const DS& d : ds.records) {
      if (!VerifiedHere(d.algorithm) &&
          std::find(unchecked.begin(), unchecked.end(), d.algorithm) == unchecked.end()) {
        unchecked.push_back(d.algorithm);
        found.lines.push_back(Sprintf(
            "✨ [%s] This build does not check %s signatures (the system's cryptography lacks "
            "it): they count by their key and dates alone",
            domain, AlgorithmName(d.algorithm)));
      }
    }
    // Moved only now, because the lines above still read `ds`.
    found.ds = std::move(ds);
    return found;
  }

  // No DS: unsigned for the CA; say so only when the zone has keys.
  if (!zone.hosts.empty() && deps.dialer->Now() < deadline) {
    // Only the first nameserver is asked, and a failure goes unreported: the zone is unsigned
    // either way.
    Result<Message> keys = Ask(deps, zone.hosts.front(), apex, kTypeDNSKEY);
    if (keys && HasKeys(*keys, apex)) {
      found.lines.push_back(Sprintf(
          "✨ [%s] %s has a DNSKEY set but no DS at its parent %s: an island of trust, which "
          "validating resolvers, and so the certificate authority, treat as unsigned; its "
          "nameservers are checked as in an unsigned zone",
          domain, apex, parent_zone));
    }
  }
  return found;
}

// The deadline runs on the steady clock from construction, before the look-up thread exists, and
// so is separate from the one LearnZoneSigning keeps on the dialer's clock.
ZoneSigning::ZoneSigning(std::string domain, std::string zone, DebugPrintfFunc debug)
    : domain_(std::move(domain)),
      zone_(std::move(zone)),
      debug_(std::move(debug)),
      deadline_(std::chrono::steady_clock::now() + kSigningLookupBudget) {}

std::shared_ptr<ZoneSigning> ZoneSigning::Start(const ZoneNameservers& zone, std::string domain,
                                                const ZoneSigningDeps& deps,
                                                DebugPrintfFunc debug) {
  // The constructor is private, so std::make_shared cannot call it.
  std::shared_ptr<ZoneSigning> signing(
      new ZoneSigning(std::move(domain), CanonicalName(zone.apex), std::move(debug)));
  // The thread is detached and may outlive both the caller and the run's wait, so it holds its own
  // share of `signing` and copies of `zone` and `deps`.
  auto learn = [signing, zone, deps] {
    signing->Settle(LearnZoneSigning(zone, signing->domain_, deps));
  };
  if (!platform::StartDetachedThread(learn)) {
    learn();  // no thread to be had: before the probes, then
  }
  return signing;
}

// Settled before it is handed out, so neither Await nor Found has to wait.
std::shared_ptr<ZoneSigning> ZoneSigning::Known(ZoneSigningFound found) {
  std::shared_ptr<ZoneSigning> signing(new ZoneSigning("", "", DebugPrintfFunc()));
  signing->Settle(std::move(found));
  return signing;
}

// Either this or WaitSettled settles the look-up, whichever takes the lock first; after that
// `found_` does not change, so every caller sees the same result.
void ZoneSigning::Settle(ZoneSigningFound found) {
  std::lock_guard<std::mutex> lock(mu_);
  if (settled_) return;  // the budget passed first
  found_ = std::move(found);
  settled_ = true;
  settled_cv_.notify_all();
}

void ZoneSigning::WaitSettled(std::unique_lock<std::mutex>& lock) {
  // The caller must hold `mu_` through `lock`; the wait releases it so that Settle can get in. A
  // result that arrives right at the deadline still counts, because the condition is tested once
  // more. The first waiter to run out of time records the unknown outcome, and later ones find it
  // settled.
  if (!settled_cv_.wait_until(lock, deadline_, [this] { return settled_; })) {
    settled_ = true;
    found_ = {};
    found_.lines.push_back(Sprintf(
        "✨ [%s] Whether %s is signed is not known: the look-up of its DS records took longer "
        "than %s; its nameservers are checked as in an unsigned zone",
        domain_, zone_, Duration(kSigningLookupBudget)));
  }
}

ZoneSigningFound ZoneSigning::Found() {
  std::unique_lock<std::mutex> lock(mu_);
  WaitSettled(lock);
  // A copy, made under the lock. `printed_` is left alone, so a later Await still prints the
  // lines.
  return found_;
}

std::optional<DSSet> ZoneSigning::Await() {
  std::unique_lock<std::mutex> lock(mu_);
  WaitSettled(lock);
  // The lines are printed with `mu_` held, so a second caller does not return before they are out.
  // The debug function must therefore not call Await or Found, as the mutex is not recursive.
  if (!printed_) {
    printed_ = true;
    // Passed as an argument and not as the format, since a percent sign in a line would otherwise
    // be read as a conversion.
    for (const std::string& line : found_.lines) debug_("%s", line);
  }
  return found_.ds;
}

}  // namespace tarnhook::dns
