// Reading a byte stream to its end, and stopping quietly at a failure.
#include "holma/byte_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <utility>

namespace tarnhook::holma {
namespace {

class ChunkReader : public ByteReader {
 public:
  explicit ChunkReader(std::deque<Result<size_t>> script) : script_(std::move(script)) {}
  Result<size_t> Read(char* buf, size_t size) override {
    if (script_.empty()) return size_t{0};
    Result<size_t> next = script_.front();
    script_.pop_front();
    if (!next) return next;
    const size_t n = std::min(size, *next);
    std::fill(buf, buf + n, 'x');
    return n;
  }

 private:
  std::deque<Result<size_t>> script_;
};

TEST(ReaderToStringTest, ReadsToTheEndOrStopsQuietlyAtAFailure) {
  ChunkReader whole({size_t{3}, size_t{40000}, size_t{2}});
  EXPECT_EQ(ReaderToString(whole).size(), 16384u + 5);  // one read fills at most the buffer
  ChunkReader failing({size_t{3}, Error("connection reset"), size_t{2}});
  EXPECT_EQ(ReaderToString(failing), "xxx");
}

}  // namespace
}  // namespace tarnhook::holma
