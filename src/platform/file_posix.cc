// Files over open(2) and read(2), folders over readdir(3). The open does not
// block, so that a FIFO named as the credentials file is refused at once
// instead of waiting. Who else may read a file follows from its mode bits.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace tarnhook::platform {
namespace {

// OpenFile decides what may be opened and hands the descriptor to a PosixFile, which owns it from
// then on and closes it when destroyed. ReadAll moves the descriptor's position to the end, so a
// second call finds only what was appended since. OtherReaders and ListFolders work on paths and
// leave nothing open when they return.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  Result<std::string> ReadAll() override {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // A signal interrupted the call before it read anything, so the read is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("read " + path_ + ": " + std::strerror(errno));
      if (n == 0) return out;
      // Tested before the append, so `out` never exceeds the limit: 16777216 bytes pass, one more
      // fails.
      if (out.size() + static_cast<size_t>(n) > kMaxFileSize) {
        return Error("read " + path_ + ": file is larger than " + std::to_string(kMaxFileSize) +
                     " bytes");
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<File>> OpenFile(const std::string& path) {
  int fd;
  do {
    // Not blocking, so that a FIFO does not hold the open until a writer comes.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, since building the message could change errno.
    const int code = errno;
    return Error("open " + path + ": " + std::strerror(code),
                 code == ENOENT || code == ENOTDIR ? ErrorKind::kNotFound : ErrorKind::kGeneric);
  }
  struct stat st {};
  // fstat asks about the open descriptor, not the path, so the file checked is the file read
  // later. Directories pass here and fail in ReadAll.
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return Error("open " + path + ": not a regular file");
  }
  // The flag was needed only for the open; the other status flags are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<File>(new PosixFile(fd, path));
}

Result<FileReaders> OtherReaders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  FileReaders readers;
  char mode[8];
  // The mask drops the file type and keeps the permission and set-ID bits: 0100640 becomes "0640".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  readers.mode = mode;
  if ((st.st_mode & S_IRGRP) != 0) {
    // The number stays as the name when the group lookup fails or finds no entry.
    std::string name = std::to_string(st.st_gid);
    std::vector<char> buf(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      name = found->gr_name;
    }
    readers.others.push_back("the group " + name);
  }
  if ((st.st_mode & S_IROTH) != 0) readers.others.push_back("every other account");
  return readers;
}

Result<std::vector<std::string>> ListFolders(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    const int code = errno;
    return Error("list " + dir + ": " + std::strerror(code),
                 code == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric);
  }
  std::vector<std::string> names;
  while (names.size() < kMaxFolders) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const struct dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      const int code = errno;
      if (code == 0) break;
      ::closedir(d);
      return Error("list " + dir + ": " + std::strerror(code));
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // A link must be followed, and DT_UNKNOWN means the file system gave no type; stat settles
    // both. A dangling link fails stat and is left out.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

std::optional<std::string> CommonDataFolder() { return "/usr/share"; }

}  // namespace tarnhook::platform
