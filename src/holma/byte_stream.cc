// Byte streams over a response body, and reading a stream to its end.
#include "holma/byte_stream.h"

#include <algorithm>

namespace tarnhook::holma {

std::string ReaderToString(ByteReader& reader) {
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    Result<size_t> n = reader.Read(buf, sizeof buf);
    if (!n || *n == 0) return text;
    text.append(buf, *n);
  }
}

ResponseBodyReader::ResponseBodyReader(const platform::HttpsResponse& response)
    : response_(response) {}

Result<size_t> ResponseBodyReader::Read(char* buf, size_t size) {
  const std::string& body = response_.body;
  if (offset_ < body.size()) {
    const size_t n = std::min(size, body.size() - offset_);
    body.copy(buf, n, offset_);
    offset_ += n;
    return n;
  }
  if (response_.body_error) return *response_.body_error;
  return size_t{0};
}

}  // namespace tarnhook::holma
