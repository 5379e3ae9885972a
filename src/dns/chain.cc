// Every RRSIG that covers the RRset is tried; the RRset is proven when one
// of them holds (for a proof that names its signature: the one that expires
// last). When none does, the reason is that of the signature that
// got furthest through the checks (RFC 4035, section 5.3: signer and key,
// then dates, then the signature itself), so that a stale extra signature
// does not hide a good one's fault; ties go to the lowest key tag, which
// keeps the reason the same from one probe to the next.
#include "dns/chain.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/server_text.h"
#include "dns/canonical.h"
#include "dns/signature.h"

namespace tarnhook::dns {
namespace {

constexpr size_t kMaxNameShown = 256;

bool SameName(std::string_view a, std::string_view zone_canonical) {
  return CanonicalName(a) == zone_canonical;
}

// How far one signature got through the checks.
enum Progress { kNoSignature, kKeyMissing, kDates, kChecked, kHolds };

struct Attempt {
  Progress progress = kNoSignature;
  ProbeFailure failure;
  Proof proof;  // kHolds
};

bool Better(const Attempt& a, const Attempt& b) {
  return std::make_tuple(a.progress, static_cast<int>(a.failure.kind), -a.failure.key_tag,
                         -a.failure.algorithm) >
         std::make_tuple(b.progress, static_cast<int>(b.failure.kind), -b.failure.key_tag,
                         -b.failure.algorithm);
}

Attempt Failed(Progress progress, FailureKind kind, const RRSIG& sig) {
  Attempt a{progress, {}, {}};
  a.failure.kind = kind;
  a.failure.key_tag = sig.key_tag;
  a.failure.algorithm = sig.algorithm;
  return a;
}

// One RRSIG over the RRset (`owner_wire`, `type`, `rclass`, `rdatas`) with
// the candidate keys.
Attempt Try(const RRSIG& sig, const std::vector<const DNSKEY*>& keys, const std::string& zone,
            const std::string& owner_wire, uint16_t type, uint16_t rclass,
            const std::vector<std::string>& rdatas, int64_t now) {
  if (CanonicalName(sig.signer) != zone) {
    Attempt a = Failed(kKeyMissing, FailureKind::kUnknownKey, sig);
    a.failure.detail = CutAndEscape(sig.signer, kMaxNameShown);
    return a;
  }
  std::vector<const DNSKEY*> matching;
  for (const DNSKEY* key : keys) {
    if (key->key_tag == sig.key_tag && key->algorithm == sig.algorithm) matching.push_back(key);
  }
  if (matching.empty()) return Failed(kKeyMissing, FailureKind::kUnknownKey, sig);
  switch (CheckValidity(sig, now)) {
    case Validity::kExpired: {
      Attempt a = Failed(kDates, FailureKind::kExpired, sig);
      a.failure.when = SignatureTime(sig.expiration, now);
      return a;
    }
    case Validity::kNotYetValid: {
      Attempt a = Failed(kDates, FailureKind::kNotYetValid, sig);
      a.failure.when = SignatureTime(sig.inception, now);
      return a;
    }
    case Validity::kValid:
      break;
  }
  const Attempt holds{kHolds, {}, {sig.key_tag, sig.algorithm, SignatureTime(sig.expiration, now)}};
  // Judged by presence, key and dates where this build has no check.
  if (KnownAlgorithm(sig.algorithm) && !VerifiedHere(sig.algorithm)) return holds;
  Result<std::string> data = SignedData(sig, owner_wire, type, rclass, rdatas);
  if (!data) return Failed(kChecked, FailureKind::kBadSignature, sig);
  Attempt best = Failed(kChecked, FailureKind::kBadSignature, sig);
  for (const DNSKEY* key : matching) {  // key tags may collide
    Result<bool> verified = VerifySignature(sig, *key, *data);
    if (verified && *verified) return holds;
    if (!verified) {
      best = Failed(kChecked, FailureKind::kUnsupported, sig);
      best.failure.detail = CutAndEscape(verified.error().message(), kMaxNameShown);
    }
  }
  return best;
}

// Which holding signature an attempt over an RRset gives.
enum class Holding { kFirst, kLatest };

// The best attempt of the RRSIGs in `records` that cover `type` at the
// owner of `rdatas`: one that holds (the first, or the one that expires
// last), else the one that got furthest.
Attempt TrySignatures(const std::vector<ResourceRecord>& records, const std::string& owner,
                      uint16_t type, uint16_t rclass, const std::vector<std::string>& rdatas,
                      const std::vector<const DNSKEY*>& keys, const std::string& zone, int64_t now,
                      Holding holding) {
  Attempt best{kNoSignature, {}, {}};
  best.failure.kind = FailureKind::kUnsigned;
  Result<std::string> owner_wire = EncodeName(owner);
  if (!owner_wire) return best;
  std::optional<Attempt> held;
  for (const ResourceRecord& rr : records) {
    if (rr.type != kTypeRRSIG || rr.rclass != rclass || CanonicalName(rr.name) != CanonicalName(owner)) {
      continue;
    }
    Result<RRSIG> sig = DecodeRRSIG(rr.rdata);
    if (!sig || sig->type_covered != type) continue;
    Attempt a = Try(*sig, keys, zone, *owner_wire, type, rclass, rdatas, now);
    if (a.progress == kHolds) {
      if (holding == Holding::kFirst) return a;
      if (!held || a.proof.expiration > held->proof.expiration) held = std::move(a);
    } else if (Better(a, best)) {
      best = std::move(a);
    }
  }
  return held ? *held : best;
}

// The record data of the RRset of `type` at `owner` among `records`, in
// canonical form.
std::vector<std::string> RRsetData(const std::vector<ResourceRecord>& records,
                                   const std::string& owner, uint16_t type, uint16_t rclass) {
  std::vector<std::string> out;
  for (const ResourceRecord& rr : records) {
    if (rr.type == type && rr.rclass == rclass && CanonicalName(rr.name) == CanonicalName(owner)) {
      out.push_back(CanonicalRdata(type, rr.rdata));
    }
  }
  return out;
}

// The attempt over the RRset of `type` at `owner` in `response` with `keys`.
Attempt TryWithKeys(const Message& response, const std::string& owner, uint16_t type,
                    uint16_t rclass, const TrustedKeys& keys, const DSSet& ds, int64_t now,
                    Holding holding) {
  std::vector<const DNSKEY*> candidates;
  for (const DNSKEY& key : keys.keys) candidates.push_back(&key);
  const std::vector<std::string> rdatas = RRsetData(response.answers, owner, type, rclass);
  return TrySignatures(response.answers, owner, type, rclass, rdatas, candidates, ds.zone, now,
                       holding);
}

std::vector<std::string> DSNames(const DSSet& ds) {
  std::vector<std::string> out;
  for (const DS& d : ds.records) out.push_back(KeyName(d.key_tag, d.algorithm));
  return out;
}

ProbeFailure Facts(ProbeFailure f, const DSSet& ds, std::string rrset) {
  f.zone = ds.zone;
  f.parent = ds.parent;
  f.rrset = std::move(rrset);
  return f;
}

}  // namespace

std::string KeyName(uint16_t key_tag, uint8_t algorithm) {
  return Sprintf("%d (%s)", key_tag, AlgorithmName(algorithm));
}

std::variant<TrustedKeys, ProbeFailure> TrustKeys(const Message& response, const DSSet& ds,
                                                  int64_t now) {
  ProbeFailure f = Facts({}, ds, "DNSKEY");
  if (response.rcode() != kRcodeNoError) {
    f.kind = FailureKind::kNoKeys;
    f.detail = "it answers " + RcodeName(response.rcode()) + " to the DNSKEY query";
    return f;
  }
  Result<std::string> zone_wire = EncodeName(ds.zone);
  TrustedKeys trusted;
  std::vector<std::string> key_rdata;  // beside trusted.keys
  for (const ResourceRecord& rr : response.answers) {
    if (rr.type != kTypeDNSKEY || rr.rclass != kClassIN || !SameName(rr.name, ds.zone)) continue;
    Result<DNSKEY> key = DecodeDNSKEY(rr.rdata);
    if (!key || !key->zone_key() || key->protocol != 3) continue;
    trusted.keys.push_back(std::move(*key));
    key_rdata.push_back(rr.rdata);
  }
  if (trusted.keys.empty()) {
    f.kind = FailureKind::kNoKeys;
    f.detail = "it has no DNSKEY records at " + ds.zone;
    return f;
  }
  std::vector<const DNSKEY*> signing;  // the keys that a DS names
  for (size_t i = 0; i < trusted.keys.size(); ++i) {
    const bool named = zone_wire && std::any_of(ds.records.begin(), ds.records.end(),
                                                [&](const DS& d) {
                                                  return DSMatches(d, *zone_wire, key_rdata[i]);
                                                });
    if (named) signing.push_back(&trusted.keys[i]);
  }
  if (signing.empty()) {
    f.kind = FailureKind::kBrokenChain;
    f.ds_keys = DSNames(ds);
    for (const DNSKEY& key : trusted.keys) f.dnskeys.push_back(KeyName(key.key_tag, key.algorithm));
    return f;
  }
  const std::vector<std::string> rdatas =
      RRsetData(response.answers, ds.zone, kTypeDNSKEY, kClassIN);
  Attempt a = TrySignatures(response.answers, ds.zone, kTypeDNSKEY, kClassIN, rdatas, signing,
                            ds.zone, now, Holding::kLatest);
  if (a.progress == kHolds) {
    trusted.proof = a.proof;
    return trusted;
  }
  if (a.progress <= kKeyMissing) {
    // No signature by a key that a DS names: the chain breaks here.
    f.kind = FailureKind::kUnsigned;
    f.ds_keys = DSNames(ds);
    return f;
  }
  return Facts(std::move(a.failure), ds, "DNSKEY");
}

ProbeFailure JudgeServed(const Message& response, const ResourceRecord& served,
                         const TrustedKeys& keys, const DSSet& ds, int64_t now) {
  Attempt a = TryWithKeys(response, served.name, served.type, served.rclass, keys, ds, now,
                          Holding::kFirst);
  if (a.progress == kHolds) return ProbeFailure{};
  return Facts(std::move(a.failure), ds, "TXT");
}

std::variant<Proof, ProbeFailure> ProveRRset(const Message& response, std::string_view owner,
                                             uint16_t type, const TrustedKeys& keys,
                                             const DSSet& ds, int64_t now) {
  Attempt a =
      TryWithKeys(response, std::string(owner), type, kClassIN, keys, ds, now, Holding::kLatest);
  if (a.progress == kHolds) return a.proof;
  return Facts(std::move(a.failure), ds, type == kTypeSOA ? "SOA" : "TXT");
}

}  // namespace tarnhook::dns
