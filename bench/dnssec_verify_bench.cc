// One DNSSEC signature check per algorithm, in microseconds: the published
// examples of testing/dnssec_vectors.h, each verified over its signed data
// (canonical form built once) again and again, against a SHA-256 digest of
// the same data run alongside as the reference.
//
//   build/ci/dnssec_verify_bench [--seconds-per-case 0.5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dns/canonical.h"
#include "dns/dnssec_records.h"
#include "dns/message.h"
#include "dns/signature.h"
#include "platform/crypto.h"
#include "testing/dnssec_vectors.h"

namespace {

namespace dns = tarnhook::dns;
using Clock = std::chrono::steady_clock;

// Two digits make one byte, so "0aff" gives 0x0a 0xff and an empty string gives an empty one. The
// loop needs a full pair, so a last odd digit is dropped: "abc" gives only 0xab.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Microseconds per call of `f`, over about `seconds`.
template <typename F>
double MicrosPerCall(F f, double seconds) {
  long calls = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    // Sixteen calls go between two readings of the clock, which spreads the cost of reading it
    // over the batch.
    for (int i = 0; i < 16; ++i) f();
    calls += 16;
  }
  // The last batch ends after `until`, so the time really elapsed is divided, not `seconds`.
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0.5;
  if (argc == 3 && std::string_view(argv[1]) == "--seconds-per-case") {
    seconds = std::atof(argv[2]);
  } else if (argc != 1) {
    std::fputs("usage: dnssec_verify_bench [--seconds-per-case S]\n", stderr);
    return 64;
  }
  std::printf("%-34s %-17s %12s %14s %8s\n", "example", "algorithm", "verify µs",
              "SHA-256 µs", "ratio");
  for (const auto& v : tarnhook::testing::dnssec_vectors::kVectors) {
    auto key = dns::DecodeDNSKEY(FromHex(v.dnskey));
    auto sig = dns::DecodeRRSIG(FromHex(v.rrsig));
    std::vector<std::string> rdatas;
    for (const char* rdata : v.rdatas) rdatas.push_back(FromHex(rdata));
    auto owner = dns::EncodeName(v.owner);
    if (!key || !sig || !owner) return 1;
    // Built outside the timed calls, so the verify column holds no canonicalization.
    auto data = dns::SignedData(*sig, *owner, sig->type_covered, dns::kClassIN, rdatas);
    if (!data) return 1;
    // An algorithm this build does not verify gets a row of its own and the run goes on; it is no
    // failure.
    if (!dns::VerifiedHere(sig->algorithm)) {
      std::printf("%-34s %-17s %12s\n", v.label, dns::AlgorithmName(sig->algorithm).c_str(),
                  "not on this build");
      continue;
    }
    // Neither an empty result nor a false one passes, so the timing below measures successful
    // verifications only.
    auto once = dns::VerifySignature(*sig, *key, *data);
    if (!once || !*once) {
      std::fprintf(stderr, "%s does not verify\n", v.label);
      return 1;
    }
    const double verify = MicrosPerCall([&] { (void)dns::VerifySignature(*sig, *key, *data); },
                                        seconds);
    // The same bytes are digested under the same time budget, which makes the ratio meaningful: 50
    // µs against 0.5 µs prints 100.
    const double digest = MicrosPerCall(
        [&] { (void)tarnhook::platform::Digest(tarnhook::platform::DigestKind::kSHA256, *data); },
        seconds);
    std::printf("%-34s %-17s %12.1f %14.2f %8.0f\n", v.label,
                dns::AlgorithmName(sig->algorithm).c_str(), verify, digest, verify / digest);
  }
  return 0;
}
