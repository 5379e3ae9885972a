// The start-up guard of main.cc on Windows: started from the desktop shell,
// the hook explains itself and stops. Listed with the process tests
// (ProcessWindowsTest), as the guard goes by the parent process.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/child_process_windows.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;
using testing::ChildResult;
using testing::DirectoryOf;
using testing::Quoted;
using testing::RunChild;
using testing::SelfPath;

// Started by explorer.exe (here a copy of this program under that name), the
// hook explains itself on standard error, waits 5 s and ends with status 1.
TEST(ProcessWindowsTest, StartupGuardStopsADesktopStart) {
  const std::wstring hook = DirectoryOf(SelfPath()) + L"\\tarnhook_win-acme.exe";
  if (GetFileAttributesW(hook.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "tarnhook_win-acme.exe is not beside windows_test.exe";
  }
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring dir = std::wstring(temp) + L"tarnhook-guard-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring explorer = dir + L"\\explorer.exe";
  ASSERT_TRUE(CopyFileW(SelfPath().c_str(), explorer.c_str(), FALSE));
  const auto started = std::chrono::steady_clock::now();
  ChildResult r = RunChild(explorer, Quoted(explorer) + L" --child-spawn " + Quoted(hook));
  const auto took = std::chrono::steady_clock::now() - started;
  DeleteFileW(explorer.c_str());
  RemoveDirectoryW(dir.c_str());
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_GE(took, 4500ms);
}

}  // namespace
}  // namespace tarnhook::hook
