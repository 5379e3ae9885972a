// Benchmark driver: one look-up and one change transaction through
// HOLMAClient, as a run of `create` makes them, against a HOLMA API (the
// local simulator). bench/holma_client_bench.py times it against curl.
//
//   holma_client_bench HOST:PORT DOMAIN      run both transactions, with the
//                                            token from HOLMA_BENCH_TOKEN
//   holma_client_bench --bodies DIR DOMAIN   write lookup.json and change.json
#include <cstdio>
#include <cstdlib>
#include <string>

#include "holma/client.h"
#include "holma/statements.h"

namespace {

constexpr char kChallenge[] = "bench-challenge-value-0123456789";

void FillChange(tarnhook::holma::TransactionList& ta, const std::string& domain) {
  tarnhook::holma::CreateCertificateFQDN(ta, domain);
  tarnhook::holma::CreateChallengeFQDN(ta, domain);
  tarnhook::holma::CreateChallengeRecord(ta, domain, kChallenge);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

int WriteBodies(const std::string& dir, const std::string& domain) {
  tarnhook::holma::TransactionList lookup, change;
  tarnhook::holma::GetInformation(lookup, domain, kChallenge);
  FillChange(change, domain);
  const bool ok = WriteFile(dir + "/lookup.json", lookup.AsRequestBody()) &&
                  WriteFile(dir + "/change.json", change.AsRequestBody());
  return ok ? 0 : 1;
}

int Run(const std::string& base, const std::string& token, const std::string& domain) {
  tarnhook::holma::HOLMAClient client =
      tarnhook::holma::NewHOLMAClient({base, "3.2", [token] { return token; }});
  tarnhook::holma::TransactionList lookup, change;
  tarnhook::holma::GetInformation(lookup, domain, kChallenge);
  FillChange(change, domain);
  for (const tarnhook::holma::TransactionList* ta : {&lookup, &change}) {
    tarnhook::Result<tarnhook::holma::TAResult> result = client.ExecuteTA(*ta);
    if (!result.ok()) {
      std::fprintf(stderr, "holma_client_bench: %s\n", result.error().message().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bodies") return WriteBodies(argv[2], argv[3]);
  const char* token = std::getenv("HOLMA_BENCH_TOKEN");
  if (argc == 3 && token != nullptr) return Run(argv[1], token, argv[2]);
  std::fprintf(stderr, "usage: HOLMA_BENCH_TOKEN=... holma_client_bench HOST:PORT DOMAIN\n"
                       "       holma_client_bench --bodies DIR DOMAIN\n");
  return 2;
}
