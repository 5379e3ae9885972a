// Benchmark driver: the decode path of one `create` for an answer read from
// a file. The file's bytes are the body of a 200 answer to the look-up, held
// in memory as the HTTPS transport holds a received body; then DeployChallenge
// runs as the program runs it (ExecuteTA, decoding of the three results into
// records, the change transaction, answered with "[]"). No network.
// bench/holma_decode_bench.py measures its peak resident memory per shape.
//
//   holma_decode_bench BODY_FILE
//
// Prints "decoded" or "refused: " and the first line of the error (cut at
// 120 bytes), and exits 0 either way; 2 when the file cannot be read.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "holma/actions.h"
#include "holma/client.h"

namespace {

// Answers the first request with `first`, every later one with "[]".
class FileAnswer : public tarnhook::platform::Https {
 public:
  explicit FileAnswer(std::string first) : first_(std::move(first)) {}
  tarnhook::Result<tarnhook::platform::HttpsResponse> Do(
      const tarnhook::platform::HttpsRequest&) override {
    tarnhook::platform::HttpsResponse response;
    response.status = 200;
    response.reason = "OK";
    response.body = used_ ? std::string("[]") : std::move(first_);
    used_ = true;
    return response;
  }

 private:
  std::string first_;
  bool used_ = false;
};

bool ReadFile(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string body;
  if (argc != 2 || !ReadFile(argv[1], &body)) {
    std::fprintf(stderr, "usage: holma_decode_bench BODY_FILE (a readable file)\n");
    return 2;
  }
  tarnhook::holma::HOLMAClient client = tarnhook::holma::NewHOLMAClient(
      {"holma.bench.example", "3.2", [] { return std::string("bench-token"); }},
      {.new_transport = [&body] { return std::make_unique<FileAnswer>(std::move(body)); }});
  const tarnhook::Status status = tarnhook::holma::DeployChallenge(
      client, "bench.example", "bench-challenge-value", tarnhook::DebugPrintfFunc());
  if (status.ok()) {
    std::printf("decoded\n");
  } else {
    std::string text = status.error().message();
    text = text.substr(0, text.find('\n')).substr(0, 120);
    std::printf("refused: %s\n", text.c_str());
  }
  return 0;
}
