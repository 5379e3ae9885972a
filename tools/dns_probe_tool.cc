// Test and benchmark driver for the discovery and the probe:
//   dns_probe_tool ns DOMAIN                  nameservers, one a line; exit 1 on failure
//   dns_probe_tool probe NS DOMAIN CHALLENGE  "true", or "false" and the reason line; exit 0 / 2
//   dns_probe_tool repeat N NS DOMAIN CHALLENGE    N probes in a row, as one checker makes
//                                                  them; count of true
//   dns_probe_tool parallel N NS DOMAIN CHALLENGE  N probes at once; count of true
#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dns/discovery.h"
#include "dns/probe.h"
#include "platform/process.h"

namespace {

namespace dns = tarnhook::dns;

int Usage() {
  std::fputs("usage: dns_probe_tool ns DOMAIN | probe NS DOMAIN CHALLENGE |"
             " repeat|parallel N NS DOMAIN CHALLENGE\n", stderr);
  return 64;
}

int Nameservers(const std::string& domain) {
  auto hosts = dns::NameserversForFQDN(domain);
  if (!hosts) {
    std::fprintf(stderr, "%s\n", hosts.error().message().c_str());
    return 1;
  }
  for (const std::string& host : *hosts) std::printf("%s\n", host.c_str());
  return 0;
}

int Probe(const std::string& ns, const std::string& domain, const std::string& challenge) {
  const dns::ProbeResult r = dns::NameserverHasChallenge(ns, domain, challenge);
  std::printf("%s\n", r.served ? "true" : "false");
  if (!r.served) std::printf("%s\n", dns::FailureLine(r.failure, domain, ns).c_str());
  return r.served ? 0 : 2;
}

bool ParseCount(std::string_view text, long* count) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *count);
  return ec == std::errc() && end == text.data() + text.size() && *count >= 0 &&
         *count <= 1'000'000;
}

int Repeat(std::string_view count_text, const std::string& ns, const std::string& domain,
           const std::string& challenge) {
  long count = 0;
  if (!ParseCount(count_text, &count)) return Usage();
  const auto probe = dns::NewNameserverProbe();
  long served = 0;
  for (long i = 0; i < count; ++i) served += probe(ns, domain, challenge).served;
  std::printf("%ld\n", served);
  return 0;
}

int Parallel(std::string_view count_text, const std::string& ns, const std::string& domain,
             const std::string& challenge) {
  long count = 0;
  if (!ParseCount(count_text, &count) || count > 1000) return Usage();
  std::atomic<long> served{0};
  std::vector<std::thread> threads;
  for (long i = 0; i < count; ++i) {
    threads.emplace_back(
        [&] { served += dns::NameserverHasChallenge(ns, domain, challenge).served; });
  }
  for (std::thread& t : threads) t.join();
  std::printf("%ld\n", served.load());
  return 0;
}

int Run(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "ns" && argc == 3) return Nameservers(argv[2]);
  if (command == "probe" && argc == 5) return Probe(argv[2], argv[3], argv[4]);
  if (command == "repeat" && argc == 6) return Repeat(argv[2], argv[3], argv[4], argv[5]);
  if (command == "parallel" && argc == 6) return Parallel(argv[2], argv[3], argv[4], argv[5]);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  // End as the program does: a host-name look-up that outlived its probe's
  // deadline may still run on its detached thread, and must neither delay the
  // exit nor be torn down under it.
  std::fflush(nullptr);
  tarnhook::platform::ExitNow(status);
}
