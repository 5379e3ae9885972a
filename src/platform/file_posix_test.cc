// Reading files on POSIX: a whole regular file, error texts that name the
// path, pipes and devices refused at once, the size limit, who else may read
// a file; listing folders.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"

namespace tarnhook::platform {
namespace {

// The tests work on real files in a directory that SetUp creates anew and TearDown deletes with
// everything in it, so no test depends on what another left behind. They call the functions of
// platform/file.h and, for most failures, compare the whole message, the system's own wording
// included. Permissions are set with chmod, and special files are made with mkfifo and symlink or
// taken from /dev.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/tarnhook-file-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FileTest, ReadsARegularFileWhole) {
  const std::string path = dir_ + "/a.ini";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path) << "endpoint = x\n";
  Result<std::unique_ptr<File>> f = OpenFile(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  Result<std::string> text = (*f)->ReadAll();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "endpoint = x\n");
}

TEST_F(FileTest, ErrorsNameThePath) {
  Result<std::unique_ptr<File>> missing = OpenFile(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/none: No such file or directory");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  std::ofstream(dir_ + "/file") << "x";
  // A path below a plain file fails with ENOTDIR, not ENOENT; both have to count as not found.
  Result<std::unique_ptr<File>> below_a_file = OpenFile(dir_ + "/file/settings.json");
  ASSERT_FALSE(below_a_file.ok());
  EXPECT_EQ(below_a_file.error().kind(), ErrorKind::kNotFound);
  // With no permission bits the open fails for an ordinary user, and that must not be reported as
  // a missing file.
  ASSERT_EQ(chmod((dir_ + "/file").c_str(), 0), 0);
  Result<std::unique_ptr<File>> forbidden = OpenFile(dir_ + "/file");
  if (!forbidden.ok()) {  // root may read it
    EXPECT_EQ(forbidden.error().kind(), ErrorKind::kGeneric);
  }

  Result<std::unique_ptr<File>> directory = OpenFile(dir_);
  ASSERT_TRUE(directory.ok());  // as open(2) allows; reading then fails
  Result<std::string> text = (*directory)->ReadAll();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "read " + dir_ + ": Is a directory");
}

TEST_F(FileTest, ListsTheFoldersOfAFolder) {
  // ".hidden" shows that only "." and ".." are skipped, not every name with a leading dot.
  for (const char* name : {"a.example", "b c", ".hidden"}) {
    ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0700), 0);
  }
  std::ofstream(dir_ + "/settings.json") << "{}";
  // Links are judged by their target: the one to a folder is listed under its own name, the one to
  // a file is not.
  ASSERT_EQ(symlink((dir_ + "/a.example").c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/settings.json").c_str(), (dir_ + "/file-link").c_str()), 0);
  Result<std::vector<std::string>> names = ListFolders(dir_);
  ASSERT_TRUE(names.ok()) << names.error().message();
  // The listing has no fixed order, so it is sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a.example", "b c", "link"}));

  Result<std::vector<std::string>> missing = ListFolders(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(missing.error().message(), "list " + dir_ + "/none: No such file or directory");
  Result<std::vector<std::string>> file = ListFolders(dir_ + "/settings.json");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "list " + dir_ + "/settings.json: Not a directory");
}

TEST_F(FileTest, PipesAndDevicesAreRefusedAtOnce) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody opens the FIFO for writing, so a blocking open would hang the test here. /dev/zero
  // opens at once but never ends.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Result<std::unique_ptr<File>> f = OpenFile(path);  // must not wait for a writer
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), "open " + path + ": not a regular file");
  }
}

TEST_F(FileTest, OversizedFileIsAnError) {
  const std::string path = dir_ + "/big";
  // The comma expression first creates the empty file through the stream, then yields the path.
  // truncate stretches it to 16777217 bytes, one past the limit, without writing them.
  ASSERT_EQ(truncate((std::ofstream(path), path.c_str()), kMaxFileSize + 1), 0);
  Result<std::unique_ptr<File>> f = OpenFile(path);
  // The size plays no part in opening; ReadAll notices it while reading.
  ASSERT_TRUE(f.ok());
  Result<std::string> text = (*f)->ReadAll();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(),
            "read " + path + ": file is larger than " + std::to_string(kMaxFileSize) + " bytes");
}

// The group and everyone else, by the mode bits; the owner never counts.
TEST_F(FileTest, OtherReadersFollowTheModeBits) {
  const std::string path = dir_ + "/marlo_client.ini";
  std::ofstream(path) << "endpoint = x\n";
  // The new file is expected to have the process's effective group. As in OtherReaders, the number
  // replaces a name that cannot be found.
  struct group* own = getgrgid(getegid());
  const std::string group =
      "the group " + (own ? std::string(own->gr_name) : std::to_string(getegid()));
  struct Case {
    mode_t mode;
    const char* text;
    std::vector<std::string> others;
  } cases[] = {
      {0600, "0600", {}},
      {0400, "0400", {}},
      {0640, "0640", {group}},
      {0604, "0604", {"every other account"}},
      {0644, "0644", {group, "every other account"}},
      {0622, "0622", {}},  // writing alone shows nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // chmod, unlike the creation of a file, ignores the umask, so the mode is exactly the one in
    // the table.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    Result<FileReaders> readers = OtherReaders(path);
    ASSERT_TRUE(readers.ok()) << readers.error().message();
    EXPECT_EQ(readers->mode, c.text);
    // The order counts too: the group comes before "every other account".
    EXPECT_EQ(readers->others, c.others);
  }
  Result<FileReaders> missing = OtherReaders(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "stat " + dir_ + "/none: No such file or directory");
}

}  // namespace
}  // namespace tarnhook::platform
