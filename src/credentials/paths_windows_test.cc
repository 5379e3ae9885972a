// Path joining with the Windows separator: drive letters, UNC shares and
// mixed slashes.
#include <gtest/gtest.h>

#include "credentials/paths.h"

namespace tarnhook::credentials {
namespace {

TEST(PathsWindowsTest, JoinsWithBackslashes) {
  EXPECT_EQ(JoinPath({"C:\\Users\\u", ".config", "marlo_client.ini"}),
            "C:\\Users\\u\\.config\\marlo_client.ini");
  EXPECT_EQ(JoinPath({"C:/Users/u/", ".config//", "marlo_client.ini"}),
            "C:\\Users\\u\\.config\\marlo_client.ini");
  EXPECT_EQ(JoinPath({".", "marlo_client.ini"}), "marlo_client.ini");
  EXPECT_EQ(JoinPath({"\\\\server\\share\\x\\..", "marlo_client.ini"}),
            "\\\\server\\share\\marlo_client.ini");
  EXPECT_EQ(JoinPath({"D:", "\\h", "..\\.config", "marlo_client.ini"}), "D:\\.config\\marlo_client.ini");
}

}  // namespace
}  // namespace tarnhook::credentials
