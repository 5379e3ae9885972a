// Reading files. Errors are worded as the host words them, naming the path:
// "open PATH: REASON" and "read PATH: REASON".
#ifndef TARNHOOK_PLATFORM_FILE_H_
#define TARNHOOK_PLATFORM_FILE_H_

#include <memory>
#include <string>

#include "../error.h"

namespace tarnhook::platform {

class File {
 public:
  virtual ~File() = default;  // closes the file
  // Reads from the current position to the end.
  virtual Result<std::string> ReadAll() = 0;
};

// Opens `path` for reading. A directory may open and then fail to read.
Result<std::unique_ptr<File>> OpenFile(const std::string& path);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_FILE_H_
