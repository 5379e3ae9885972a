// Reading files. Errors are worded as the host words them, naming the path:
// "open PATH: REASON" and "read PATH: REASON".
#ifndef TARNHOOK_PLATFORM_FILE_H_
#define TARNHOOK_PLATFORM_FILE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnhook::platform {

// Files larger than this are not read ("read PATH: file is larger than N
// bytes"): the program reads only small files of its own.
inline constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

class File {
 public:
  virtual ~File() = default;  // closes the file
  // Reads from the current position to the end, at most kMaxFileSize bytes.
  virtual Result<std::string> ReadAll() = 0;
};

// Who may read a file besides its owner, the system and the administrators.
struct FileReaders {
  // POSIX: "the group <name>" and "every other account", by the mode bits.
  // Windows: the account or group of each entry of the access list that
  // allows reading, as "DOMAIN\name" (or its SID), "Everyone" when the file
  // has no access list at all.
  std::vector<std::string> others;
  std::string mode;  // POSIX: the permission bits, "0640"; empty on Windows
};

// The readers of the file at `path`. Fails ("stat PATH: REASON") when its
// permissions cannot be read.
Result<FileReaders> OtherReaders(const std::string& path);

// Opens `path` for reading. A directory may open and then fail to read; a
// pipe, socket or device is refused ("open PATH: not a regular file"), so
// that opening never waits and reading always ends.
Result<std::unique_ptr<File>> OpenFile(const std::string& path);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_FILE_H_
