// The line of processes above this one on POSIX, read from /proc: a child
// with an awkward name finds itself and this test program above it, each
// with its path and an age that grows up the line.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace tarnhook::platform {
namespace {

TEST(ProcessPosixTest, LineageReadsEachProcessAboveThisOne) {
  const std::optional<std::string> self = ExecutablePath();
  ASSERT_TRUE(self.has_value());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Blanks and brackets in the name, which /proc/PID/stat shows bare.
    prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
    std::string out;
    for (const ProcessRecord& r : ProcessLineage(1)) {
      out += r.name + "|" + r.image_path + "|" +
             (r.age ? std::to_string(r.age->count()) : "-") + "\n";
    }
    (void)!write(pipe_fds[1], out.data(), out.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  std::vector<std::string> name, path;
  std::vector<long long> age;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const size_t bar1 = line.find('|'), bar2 = line.rfind('|');
    name.push_back(line.substr(0, bar1));
    path.push_back(line.substr(bar1 + 1, bar2 - bar1 - 1));
    age.push_back(std::stoll(line.substr(bar2 + 1)));
  }
  ASSERT_EQ(name.size(), 2u) << text;
  const std::string file = self->substr(self->rfind('/') + 1);
  EXPECT_EQ(name, (std::vector<std::string>{file, file}));  // a fork runs the same file
  EXPECT_EQ(path, (std::vector<std::string>{*self, *self}));
  EXPECT_GE(age[0], 0);
  EXPECT_GE(age[1], age[0]);
  EXPECT_LT(age[1], 3600LL * 1'000'000'000);  // this test program started moments ago

  std::vector<ProcessRecord> mine = ProcessLineage(5);
  ASSERT_GE(mine.size(), 2u);
  EXPECT_LE(mine.size(), 6u);
  for (size_t i = 1; i < mine.size(); i++) {
    if (mine[i].age && mine[i - 1].age) {
      EXPECT_GE(*mine[i].age, *mine[i - 1].age) << i;
    }
  }
  EXPECT_EQ(ParentProcessName(), mine[1].name);
}

}  // namespace
}  // namespace tarnhook::platform
