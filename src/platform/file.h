// Reading files and listing folders. Errors are worded as the host words
// them, naming the path: "open PATH: REASON", "read PATH: REASON".
#ifndef TARNHOOK_PLATFORM_FILE_H_
#define TARNHOOK_PLATFORM_FILE_H_

#include <cstddef>
#include <memory>
#include <optional>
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
// that opening never waits and reading always ends. A path that does not
// exist fails with ErrorKind::kNotFound.
Result<std::unique_ptr<File>> OpenFile(const std::string& path);

// The most names ListFolders returns.
inline constexpr size_t kMaxFolders = 1000;

// The names of the folders in `dir` (symbolic links to folders included,
// "." and ".." not), in no particular order, at most kMaxFolders of them.
// Fails with ErrorKind::kNotFound when `dir` does not exist, else with
// "list DIR: REASON".
Result<std::vector<std::string>> ListFolders(const std::string& dir);

// The folder of the data that all users of the machine share, where .NET
// programs keep theirs (CommonApplicationData): %ProgramData% on Windows
// (the known folder, as the shell gives it), /usr/share on POSIX. nullopt
// when the system does not say.
std::optional<std::string> CommonDataFolder();

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_FILE_H_
