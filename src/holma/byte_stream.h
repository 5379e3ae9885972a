// Byte streams: a reader interface, the body of an HTTPS response read
// through it, and reading one to its end. Main thread only, as the client
// that reads answers through them.
#ifndef TARNHOOK_HOLMA_BYTE_STREAM_H_
#define TARNHOOK_HOLMA_BYTE_STREAM_H_

#include <cstddef>
#include <string>

#include "base/error.h"
#include "platform/https.h"

namespace tarnhook::holma {

// A stream of bytes: Read fills up to `size` bytes of `buf` and returns how
// many, 0 at the end, or the failure that stopped the reading.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<size_t> Read(char* buf, size_t size) = 0;
};

// The body of a response as a stream: its bytes, then its read failure if any.
class ResponseBodyReader : public ByteReader {
 public:
  explicit ResponseBodyReader(const platform::HttpsResponse& response);
  Result<size_t> Read(char* buf, size_t size) override;

 private:
  const platform::HttpsResponse& response_;
  size_t offset_ = 0;
};

// Everything `reader` holds; a read failure ends the reading quietly and the
// text read until then is returned.
std::string ReaderToString(ByteReader& reader);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_BYTE_STREAM_H_
