// The Windows process services: environment, the wide command line, the
// parent process and the line above it, output to pipes and the exit
// status, the executable path.
// The child processes are this test program in its --child-* modes
// (src/testing/test_main_windows.cc).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/util_windows.h"
#include "testing/child_process_windows.h"

namespace tarnhook::platform {
namespace {

using testing::ChildResult;
using testing::Quoted;
using testing::RunChild;
using testing::SelfPath;

TEST(ProcessWindowsTest, EnvironmentNamesIgnoreCase) {
  // The escape U+1F680 lies outside the BMP, so as UTF-16 it is a surrogate pair that GetEnv has
  // to turn into one four-byte UTF-8 sequence.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TarnHook_Test_Var", L"wert \u00fc \U0001F680"));
  EXPECT_EQ(GetEnv("TARNHOOK_TEST_VAR"), "wert ü 🚀");
  EXPECT_EQ(GetEnv("tarnhook_test_var"), "wert ü 🚀");
  // A variable set to "" still exists: GetEnv gets length 0 without ERROR_ENVVAR_NOT_FOUND and
  // returns an empty string, not nullopt.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TARNHOOK_TEST_EMPTY", L""));
  EXPECT_EQ(GetEnv("TARNHOOK_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv("TARNHOOK_TEST_MISSING"), std::nullopt);
  // GetEnv refuses a name with "=" and the empty name before it asks the system.
  EXPECT_EQ(GetEnv("=C:"), std::nullopt);
  EXPECT_EQ(GetEnv(""), std::nullopt);
  // Values may be up to 32767 characters long.
  const std::wstring long_value(32000, L'\u00e4');
  // GetEnv starts with 256 characters, so its first call only learns the size it needs, 32001 with
  // the NUL, and the second fetches the value.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TARNHOOK_TEST_LONG", long_value.c_str()));
  std::optional<std::string> got = GetEnv("TARNHOOK_TEST_LONG");
  ASSERT_TRUE(got.has_value());
  // U+00E4 takes two bytes in UTF-8: 32000 * 2 = 64000.
  EXPECT_EQ(got->size(), 64000u);
  EXPECT_TRUE(*got == Narrow(long_value));
}

TEST(ProcessWindowsTest, ArgumentsComeFromTheWideCommandLine) {
  const std::wstring self = SelfPath();
  // A high surrogate with no low one after it is not valid UTF-16; it has to come out as U+FFFD,
  // the bytes efbfbd below.
  const std::wstring lone_high(1, wchar_t{0xD83D});
  ChildResult r = RunChild(self, Quoted(self) + L" --child-args \"a b\" \u00fc\U0001F680 " +
                                     lone_high + L"x \"\" -");
  ASSERT_EQ(r.status, 0u) << r.err;
  // The child prints each argument as hex on a line of its own, so the check does not depend on
  // how the output is encoded.
  EXPECT_EQ(r.out,
            "612062\n"            // "a b"
            "c3bcf09f9a80\n"      // "ü🚀"
            "efbfbd78\n"          // U+FFFD "x" for the lone surrogate
            "\n"                  // the empty word
            "2d\n");              // "-"
}

TEST(ProcessWindowsTest, VeryLongCommandLine) {
  const std::wstring self = SelfPath();
  std::wstring command_line = Quoted(self) + L" --child-args";
  for (int i = 0; i < 3000; i++) command_line += L" w\u00e4rter";  // about 24000 characters
  ChildResult r = RunChild(self, command_line);
  ASSERT_EQ(r.status, 0u) << r.err;
  size_t lines = 0;
  // The comparison adds 1 for each newline, and the child ends each argument with one.
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 3000u);
}

TEST(ProcessWindowsTest, ParentProcessIsFound) {
  const std::wstring self = SelfPath();
  ChildResult r = RunChild(self, Quoted(self) + L" --child-parent");
  ASSERT_EQ(r.status, 0u) << r.err;
  // The child's parent is this very program, and a process snapshot gives the file name without
  // its directory, hence the cut after the last backslash.
  EXPECT_EQ(r.out, Narrow(self.substr(self.rfind(L'\\') + 1)));
}

TEST(ProcessWindowsTest, LineageNamesEachProcessWithPathAndAge) {
  const std::wstring self = SelfPath();
  ChildResult r = RunChild(self, Quoted(self) + L" --child-lineage");
  ASSERT_EQ(r.status, 0u) << r.err;
  const std::string path = Narrow(self);
  const std::string name = Narrow(self.substr(self.rfind(L'\\') + 1));
  std::vector<long long> ages;
  size_t at = 0;
  for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    const size_t bar = line.rfind('|');
    EXPECT_EQ(line.substr(0, bar), name + "|" + path);
    ages.push_back(std::stoll(line.substr(bar + 1)));
  }
  ASSERT_EQ(ages.size(), 2u) << r.out;
  EXPECT_GE(ages[0], 0);
  EXPECT_GE(ages[1], ages[0]);  // the parent started first
}

TEST(ProcessWindowsTest, OutputToAPipeIsUtf8AndExitStatusIsKept) {
  const std::wstring self = SelfPath();
  ChildResult r = RunChild(self, Quoted(self) + L" --child-write");
  // A status other than 0 shows that the child's own exit code arrives; the check does not stop
  // the test, so both streams are still compared.
  EXPECT_EQ(r.status, 7u);
  EXPECT_EQ(r.out, "tarnhook ✨ Grüße 🚀\n");
  EXPECT_EQ(r.err, "💀 »x«\n");
}

TEST(ProcessWindowsTest, ExecutablePathNamesThisFile) {
  std::optional<std::string> path = ExecutablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, Narrow(SelfPath()));
  EXPECT_EQ(PathSeparator(), '\\');
}

}  // namespace
}  // namespace tarnhook::platform
