// The home directory's variables in their order of precedence, and paths
// joined and normalised for both separators.
#include "credentials/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/fake_env.h"

namespace tarnhook::credentials {
namespace {

using testing::FakeEnv;

// Runs HomeDirectory over made-up environments and JoinPath over lists of parts, each list once
// per separator, so both path styles are checked on any system. FakeEnv stands in for the process
// environment, which keeps the machine's own HOME out of the results. A variable set to the empty
// string must count as unset.
TEST(PathsTest, HomeDirectory) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> home;
  } cases[] = {
      {{{"HOME", "/home/u"}, {"USERPROFILE", "C:\\Users\\u"}}, "/home/u"},
      {{{"HOME", ""}, {"USERPROFILE", "C:\\Users\\u"}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\h"}},
       "C:\\Users\\u"},
      {{{"USERPROFILE", ""}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\h"}}, "D:\\h"},
      {{{"HOMEDRIVE", "D:"}}, std::nullopt},
      {{{"HOMEDRIVE", ""}, {"HOMEPATH", "\\h"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(none)"));
    EXPECT_EQ(HomeDirectory({.env = FakeEnv(c.env)}), c.home);
  }
}

TEST(PathsTest, JoinPath) {
  struct Case {
    // The list only refers to its elements, which live as long as the cases array; a Case copied
    // out of it would dangle.
    std::initializer_list<std::string_view> parts;
    const char* slash;      // with '/'
    // Only this separator recognises drives and shares. For C:a\..\.. the prefix C: is set aside,
    // a is cancelled by the first .. and the second stays, giving C:.. as the path is not rooted.
    // With '/' the same text is a single element and stays unchanged.
    const char* backslash;  // with '\\'
  } cases[] = {
      {{".", "marlo_client.ini"}, "marlo_client.ini", "marlo_client.ini"},
      {{"/home/u", ".config", "marlo_client.ini"},
       "/home/u/.config/marlo_client.ini",
       "\\home\\u\\.config\\marlo_client.ini"},
      {{"C:\\Users\\u", ".config", "marlo_client.ini"},
       "C:\\Users\\u/.config/marlo_client.ini",
       "C:\\Users\\u\\.config\\marlo_client.ini"},
      {{"C:/Users//u/", "x"}, "C:/Users/u/x", "C:\\Users\\u\\x"},
      {{"a//b/./c/", ""}, "a/b/c", "a\\b\\c"},
      {{"a/b/../c"}, "a/c", "a\\c"},
      {{"a/../.."}, "..", ".."},
      {{"../a/../../b"}, "../../b", "..\\..\\b"},
      {{"a/.."}, ".", "."},
      {{"/../a"}, "/a", "\\a"},
      {{"/"}, "/", "\\"},
      {{"//"}, "/", "\\"},
      {{"C:\\..\\x"}, "C:\\..\\x", "C:\\x"},
      {{"C:"}, "C:", "C:."},
      {{"C:a\\..\\.."}, "C:a\\..\\..", "C:.."},
      {{"\\\\srv\\share\\dir\\..\\f.ini"},
       "\\\\srv\\share\\dir\\..\\f.ini",
       "\\\\srv\\share\\f.ini"},
      {{"//srv/share/../f.ini"}, "/srv/f.ini", "\\\\srv\\share\\f.ini"},
      {{"\\\\srv"}, "\\\\srv", "\\srv"},
      {{"dir", "marlo_client.ini"}, "dir/marlo_client.ini", "dir\\marlo_client.ini"},
      {{"", ""}, "", ""},
      {{"..."}, "...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slash);
    EXPECT_EQ(JoinPath(c.parts, '/'), c.slash);
    EXPECT_EQ(JoinPath(c.parts, '\\'), c.backslash);
  }
  // NormalizePath is called directly here, without JoinPath dropping empty parts first.
  EXPECT_EQ(NormalizePath("./marlo_client.ini", '/'), "marlo_client.ini");
  EXPECT_EQ(NormalizePath("", '\\'), "");
}

}  // namespace
}  // namespace tarnhook::credentials
