// Opening and reading files on Windows: Unicode and long names, and the
// error texts; listing folders, and the shared data folder.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

// The tests create files and folders below a directory in the temp folder, named after the process
// ID. Whatever they add is recorded in files_ and dirs_, from which TearDown cleans up. Reading
// and listing go through platform/file.h, while the access-list rules are mostly tried on
// OtherReadersOf directly, with descriptors built from text. System messages are compared only by
// their beginning, since the wording of the reason is the system's.
class FileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    dir_ = Narrow(temp) + "tarnhook-file-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(Widen(dir_).c_str(), nullptr);
  }
  // RemoveDirectoryW takes only empty folders. So the files go first, then the folders in reverse
  // order of creation, children before parents, and dir_ last.
  void TearDown() override {
    for (const std::string& f : files_) DeleteFileW(WidePath(f).c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) RemoveDirectoryW(WidePath(*it).c_str());
    RemoveDirectoryW(Widen(dir_).c_str());
  }
  std::string WriteFileAt(const std::string& path, const std::string& content) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    // The handle was opened with share mode 0, so until it is closed another open of the file
    // would fail.
    CloseHandle(h);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_, dirs_;
};

TEST_F(FileWindowsTest, ReadsFilesWithUnicodeAndLongNames) {
  // The name mixes umlauts with an emoji, which takes a surrogate pair in UTF-16.
  const std::string unicode = WriteFileAt(dir_ + "\\Grüße 🚀.ini", "[DEFAULT]\n");
  Result<std::unique_ptr<File>> f = OpenFile(unicode);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ((*f)->ReadAll().value(), "[DEFAULT]\n");

  std::string deep = dir_;
  for (int i = 0; i < 6; i++) {
    // Each level adds 61 characters, so six add 366 and take the path beyond MAX_PATH (260), while
    // each single name stays within the usual limit of 255.
    deep += "\\" + std::string(60, static_cast<char>('a' + i));
    ASSERT_TRUE(CreateDirectoryW(WidePath(deep).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    // Recorded from the outermost folder inwards, the order TearDown relies on.
    dirs_.push_back(deep);
  }
  const std::string long_path = WriteFileAt(deep + "\\marlo_client.ini", "x = y\n");
  ASSERT_GT(long_path.size(), 300u);
  Result<std::unique_ptr<File>> g = OpenFile(long_path);
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_EQ((*g)->ReadAll().value(), "x = y\n");
}

TEST_F(FileWindowsTest, ErrorsNamePathAndReason) {
  const std::string missing = dir_ + "\\missing.ini";
  Result<std::unique_ptr<File>> f = OpenFile(missing);
  ASSERT_FALSE(f.ok());
  const std::string& text = f.error().message();
  EXPECT_EQ(f.error().kind(), ErrorKind::kNotFound);
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("open " + missing + ": ", 0), 0u) << text;
  // With the parent folder missing, Windows reports ERROR_PATH_NOT_FOUND instead of
  // ERROR_FILE_NOT_FOUND; both must give kNotFound.
  Result<std::unique_ptr<File>> in_missing_folder = OpenFile(dir_ + "\\none\\settings.json");
  ASSERT_FALSE(in_missing_folder.ok());
  EXPECT_EQ(in_missing_folder.error().kind(), ErrorKind::kNotFound);
  // A reason has to follow the prefix, and without the line break that system messages usually end
  // with.
  EXPECT_GT(text.size(), ("open " + missing + ": ").size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;

  // A directory opens and then fails to read, as on POSIX.
  Result<std::unique_ptr<File>> d = OpenFile(dir_);
  // Either outcome is accepted, as long as the message names the step that failed and the path.
  if (d.ok()) {
    Result<std::string> content = (*d)->ReadAll();
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().message().rfind("read " + dir_ + ": ", 0), 0u);
  } else {
    EXPECT_EQ(d.error().message().rfind("open " + dir_ + ": ", 0), 0u);
  }
}

// The accounts of the allowing entries besides the owner, SYSTEM and the
// administrators; entries for what is created inside and denying ones do
// not count. (Wine keeps no access list of a file but its mode bits, so the
// list is read from descriptors made here.)
TEST_F(FileWindowsTest, OtherReadersFromTheAccessList) {
  // In the SDDL text "O:SYD:P" is owner SY followed by a protected list D:P. Entries begin with A
  // (allow) or D (deny) and end with the account: SY is SYSTEM, BA the administrators, BU Users,
  // WD Everyone, OW the owner's rights. In the third case Users has two reading entries but is
  // listed once. In the last, Everyone may only write, and the entries for Users deny or, marked
  // IO, apply only to what is created inside.
  struct Case {
    const wchar_t* sddl;
    std::vector<std::string> others;
  } cases[] = {
      {L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)", {}},  // the owner
      {L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", {"Everyone"}},
      {L"O:SYD:P(A;;FA;;;SY)(A;;GR;;;BU)(A;;FR;;;BU)(A;;FA;;;OW)", {"BUILTIN\\Users"}},
      {L"O:SYD:P(A;;FW;;;WD)(D;;FR;;;BU)(A;OIIO;FR;;;BU)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sddl));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd,
                                                                     nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    // Null for the asking account: these cases leave nobody out on that ground.
    EXPECT_EQ(OtherReadersOf(dacl, owner, nullptr), c.others);
    // `dacl` and `owner` point into the descriptor, so it is freed only after the comparison.
    LocalFree(sd);
  }
  // The account that asks may read it too.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:SYD:P(A;;FR;;;BU)(A;;FR;;;WD)", SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  unsigned char users[SECURITY_MAX_SID_SIZE];
  // Goes in as the buffer's capacity and comes back as the length of the SID.
  DWORD users_size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &users_size));
  // Users plays the asking account and drops out, though its entry allows reading; Everyone
  // remains. No owner is given.
  EXPECT_EQ(OtherReadersOf(dacl, nullptr, users), std::vector<std::string>{"Everyone"});
  LocalFree(sd);

  // A file's own list is read; a missing file is an error that names it.
  const std::string path = WriteFileAt(dir_ + "\\marlo_client.ini", "endpoint = x\n");
  Result<FileReaders> readers = OtherReaders(path);
  ASSERT_TRUE(readers.ok()) << readers.error().message();
  EXPECT_EQ(readers->mode, "");
  Result<FileReaders> missing = OtherReaders(dir_ + "\\missing.ini");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("stat " + dir_ + "\\missing.ini: ", 0), 0u);
}

TEST_F(FileWindowsTest, ListsTheFoldersOfAFolder) {
  for (const char* name : {"a.example", "Grüße", "b c"}) {
    const std::string sub = dir_ + "\\" + name;
    ASSERT_TRUE(CreateDirectoryW(WidePath(sub).c_str(), nullptr)) << sub;
    dirs_.push_back(sub);
  }
  // A plain file beside the folders, which the listing must leave out.
  WriteFileAt(dir_ + "\\settings.json", "{}");
  Result<std::vector<std::string>> names = ListFolders(dir_);
  ASSERT_TRUE(names.ok()) << names.error().message();
  // The sort compares bytes, so the capital G (0x47) comes before the small a (0x61).
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Grüße", "a.example", "b c"}));

  Result<std::vector<std::string>> missing = ListFolders(dir_ + "\\none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(missing.error().message().rfind("list " + dir_ + "\\none: ", 0), 0u);

  const std::optional<std::string> shared = CommonDataFolder();
  ASSERT_TRUE(shared.has_value());
  // The drive letter is cut off, so the folder may be on any drive: "C:\ProgramData" leaves
  // ":\ProgramData".
  EXPECT_EQ(shared->substr(1), ":\\ProgramData");
}

}  // namespace
}  // namespace tarnhook::platform
