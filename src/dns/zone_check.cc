// The zone check: one thread per nameserver, and in it one per exchange, so
// that every exchange runs at once and the whole check takes as long as the
// slowest of them. What counts as an answer follows the probe: an
// authoritative answer, the same reasons for everything else. In a signed
// zone the chain is judged as the probe judges it, with the probe's own
// DNSKEY query, so that its verdicts and reasons are the wait's.
#include "dns/zone_check.h"

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "dns/message.h"
#include "dns/probe.h"

namespace tarnhook::dns {
namespace {

using platform::Transport;

// Runs `tasks` at once, the last on this thread and each other on a thread
// of its own, and returns when all have. A task for which no thread can be
// had runs here too, after the others have started.
void RunAtOnce(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  std::vector<std::thread> threads;
  std::vector<std::function<void()>*> here;
  threads.reserve(tasks.size() - 1);
  for (size_t i = 0; i + 1 < tasks.size(); ++i) {
    try {
      threads.emplace_back(tasks[i]);
    } catch (const std::system_error&) {
      here.push_back(&tasks[i]);
    }
  }
  here.push_back(&tasks.back());
  for (std::function<void()>* task : here) (*task)();
  for (std::thread& thread : threads) thread.join();
}

bool HasCNAMEAt(const Message& m, std::string_view name) {
  for (const ResourceRecord& rr : m.answers) {
    if (rr.type == kTypeCNAME && CanonicalName(rr.name) == name) return true;
  }
  return false;
}

// An authoritative answer without the SOA record asked for: no answer to
// read a serial from.
ProbeFailure NoSOAIn(const ExchangeResult& exchange, std::string_view zone) {
  ProbeFailure f;
  f.kind = FailureKind::kBadAnswer;
  f.qname = std::string(zone);
  f.address = exchange.responder;
  f.detail = "no SOA record for " + std::string(zone) + " in the answer";
  return f;
}

ProbeFailure::Asked AskedOver(Transport transport) {
  return transport == Transport::kUdp ? ProbeFailure::Asked::kUdp : ProbeFailure::Asked::kTcp;
}

// "host:port" of an address text, bracketed when it is IPv6.
std::string WithPort(const std::string& address, const std::string& port) {
  return address.find(':') == std::string::npos ? address + ":" + port
                                                : "[" + address + "]:" + port;
}

NameserverFacts CheckNameserver(const std::string& nameserver, const std::string& zone,
                                const std::string& domain, ZoneSigning& signing,
                                const ZoneCheckDeps& deps) {
  NameserverFacts facts;
  facts.nameserver = nameserver;
  std::vector<std::function<void()>> tasks;
  tasks.emplace_back([&] { facts.challenge = deps.ask_challenge(nameserver, domain); });
  tasks.emplace_back([&] {
    Result<std::pair<std::string, std::string>> host_port =
        SplitHostPort(NameserverAddress(nameserver));
    Result<std::vector<std::string>> addresses =
        host_port ? deps.resolve(host_port->first, host_port->second,
                                 std::chrono::steady_clock::now() + kConnectTimeout)
                  : Result<std::vector<std::string>>(host_port.error());
    if (!addresses) {
      ExchangeResult none;
      none.failure = ExchangeFailure::kNoAddress;
      none.error = addresses.error();
      facts.unresolved = ClassifyExchange(none, false, zone);
      return;
    }
    facts.addresses.resize(addresses->size());
    // Whether the SOA queries carry the DO bit, and the keys are asked for.
    const std::optional<DSSet> ds = signing.Found().ds;
    std::vector<std::variant<TrustedKeys, ProbeFailure>> keys(ds ? addresses->size() : 0);
    // UDP, then TCP: a silent address costs both budgets, as it costs the
    // probe, whose TXT query runs beside these; the DNSKEY query too.
    std::vector<std::function<void()>> exchanges;
    for (size_t i = 0; i < addresses->size(); ++i) {
      AddressSOA& soa = facts.addresses[i];
      soa.address = (*addresses)[i];
      const std::string address = WithPort(soa.address, host_port->second);
      exchanges.emplace_back([&, address, signed_zone = ds.has_value()] {
        soa.udp = deps.ask_soa(address, zone, Transport::kUdp, signed_zone);
        soa.tcp = deps.ask_soa(address, zone, Transport::kTcp, signed_zone);
      });
      if (ds) exchanges.emplace_back([&, i, address] { keys[i] = deps.trust_keys(address, *ds); });
    }
    RunAtOnce(std::move(exchanges));
    if (!ds) return;
    const int64_t now = deps.unix_now();
    for (size_t i = 0; i < facts.addresses.size(); ++i) {
      AddressSOA& soa = facts.addresses[i];
      // An address that does not answer for the zone has its own lines.
      if (soa.udp.ok || soa.tcp.ok) soa.chain = JudgeChain(std::move(keys[i]), soa, *ds, now);
    }
  });
  RunAtOnce(std::move(tasks));
  return facts;
}

// The query of `qtype` for `qname` with a fresh ID, or why none could be
// made (kNoQuery, kBadName), as the probe words it.
struct Query {
  uint16_t id = 0;
  std::string wire;
  ProbeFailure failure;
};

Query MakeQuery(const std::string& qname, uint16_t qtype, bool dnssec_ok) {
  Query q;
  q.failure.qname = qname;
  Result<uint16_t> id = SecureRandomID();
  if (!id) {
    q.failure.kind = FailureKind::kNoQuery;
    q.failure.detail = "query ID: " + id.error().message();
    return q;
  }
  q.id = *id;
  Result<std::string> wire = BuildQuery(q.id, qname, qtype, dnssec_ok);
  if (!wire) {
    q.failure.kind = FailureKind::kBadName;
    q.failure.detail = wire.error().message();
    return q;
  }
  q.wire = std::move(wire).value();
  return q;
}

SOAAnswer AskSOA(const std::string& address, const std::string& zone, Transport transport,
                 bool dnssec_ok) {
  SOAAnswer answer;
  const Query query = MakeQuery(zone, kTypeSOA, dnssec_ok);
  if (query.failure.kind != FailureKind::kNone) {
    answer.failure = query.failure;
    return answer;
  }
  std::unique_ptr<platform::Dialer> dialer = platform::NewDialer(false);
  ExchangeResult exchange = Exchange(*dialer, transport, address, query.wire, query.id);
  answer = ClassifySOA(exchange, zone);
  answer.failure.asked = AskedOver(transport);
  if (dnssec_ok && answer.ok) answer.response = std::move(exchange.response);
  return answer;
}

// The TXT query at the challenge name, as the probe asks it.
ServedTXT AskChallengeName(const std::string& nameserver, const std::string& domain) {
  const std::string qname = ChallengeQueryName(domain);
  const Query query = MakeQuery(qname, kTypeTXT, false);
  if (query.failure.kind != FailureKind::kNone) {
    ServedTXT served;
    served.failure = query.failure;
    return served;
  }
  std::unique_ptr<platform::Dialer> dialer = platform::NewDialer(false);
  return ClassifyServedTXT(
      ExchangeWithFallback(*dialer, NameserverAddress(nameserver), query.wire, query.id), qname);
}

}  // namespace

ZoneCheckDeps ZoneCheckDeps::Default() {
  ZoneCheckDeps deps;
  deps.discover = [](std::string_view domain) { return ZoneNameserversForFQDN(domain); };
  deps.resolve = [](const std::string& host, const std::string& port,
                    platform::Deadline deadline) -> Result<std::vector<std::string>> {
    std::unique_ptr<platform::Dialer> dialer = platform::NewDialer(false);
    Result<std::vector<platform::Address>> found = dialer->Resolve(host, port, deadline);
    if (!found) return found.error();
    std::vector<std::string> texts;
    for (const platform::Address& a : *found) texts.push_back(a.text);
    return texts;
  };
  deps.ask_soa = AskSOA;
  deps.ask_challenge = AskChallengeName;
  deps.signing = [](const ZoneNameservers& zone, const std::string& domain) {
    return ZoneSigning::Start(zone, domain, ZoneSigningDeps::Default(), DebugPrintfFunc());
  };
  deps.trust_keys = [](const std::string& address, const DSSet& ds) {
    return FetchTrustedKeys(address, ds, ProbeDeps::Default());
  };
  deps.unix_now = UnixNow;
  return deps;
}

SOAAnswer ClassifySOA(const ExchangeResult& exchange, std::string_view zone) {
  SOAAnswer answer;
  if (!exchange.error && exchange.response) {
    const Message& m = *exchange.response;
    if (m.rcode() == kRcodeNoError && m.header.authoritative() && !HasCNAMEAt(m, zone)) {
      for (const ResourceRecord& rr : m.answers) {
        if (rr.type == kTypeSOA && rr.serial.has_value() && CanonicalName(rr.name) == zone) {
          answer.ok = true;
          answer.serial = *rr.serial;
          return answer;
        }
      }
      answer.failure = NoSOAIn(exchange, zone);
      return answer;
    }
  }
  answer.failure = ClassifyExchange(exchange, false, zone);
  return answer;
}

ServedTXT ClassifyServedTXT(const AskResult& asked, std::string_view qname) {
  ServedTXT served;
  const ExchangeResult& r = asked.counted;
  if (!r.error && r.response) {
    const Message& m = *r.response;
    // NXDOMAIN: no name there, so no values; for the probe it is a reason.
    const bool tells = m.rcode() == kRcodeNoError || m.rcode() == kRcodeNXDomain;
    if (tells && m.header.authoritative() && !HasCNAMEAt(m, qname)) {
      served.answered = true;
      for (const ResourceRecord& rr : m.answers) {
        if (rr.type == kTypeTXT && CanonicalName(rr.name) == qname) {
          served.values.push_back(rr.first_field);
        }
      }
      return served;
    }
  }
  served.failure = ClassifyExchange(r, asked.udp_answered, qname);
  return served;
}

AddressChain JudgeChain(std::variant<TrustedKeys, ProbeFailure> keys, const AddressSOA& soa,
                        const DSSet& ds, int64_t now) {
  AddressChain chain{std::move(keys), std::nullopt, now};
  if (ProbeFailure* f = std::get_if<ProbeFailure>(&chain.keys)) {
    f->address = soa.address;
    return chain;
  }
  const std::optional<Message>& answer = soa.udp.response ? soa.udp.response : soa.tcp.response;
  if (!answer) return chain;
  chain.soa = ProveRRset(*answer, ds.zone, kTypeSOA, std::get<TrustedKeys>(chain.keys), ds, now);
  if (ProbeFailure* f = std::get_if<ProbeFailure>(&*chain.soa)) f->address = soa.address;
  return chain;
}

Result<ZoneFacts> CheckZone(std::string_view domain, const ZoneCheckDeps& deps) {
  Result<ZoneNameservers> found = deps.discover(domain);
  if (!found) return found.error();
  const std::string name(domain);
  // Beside the first exchanges, as the wait learns it beside its first probes.
  const std::shared_ptr<ZoneSigning> signing = deps.signing(*found, name);
  ZoneFacts facts;
  facts.zone = found->apex;
  facts.nameservers.resize(found->hosts.size());
  std::vector<std::function<void()>> tasks;
  for (size_t i = 0; i < found->hosts.size(); ++i) {
    tasks.emplace_back([&, i] {
      facts.nameservers[i] = CheckNameserver(found->hosts[i], facts.zone, name, *signing, deps);
    });
  }
  RunAtOnce(std::move(tasks));
  facts.signing = signing->Found();
  return facts;
}

}  // namespace tarnhook::dns
