// Tests of the verbose printers, the version line and the fatal line.
#include "hook/debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "testing/capture_debug.h"

namespace tarnhook::hook {
namespace {

using testing::CaptureDebugFunc;

using namespace std::chrono_literals;

// A printer's clock and output that keep every line and count the clock's
// calls; every line must go to standard error.
struct FakeWriter {
  // The fixed time behind the "2024/06/06 19:42:37" in the expected lines. It is read at each
  // call, so a test may change it after Deps().
  platform::LocalTime now{2024, 6, 6, 19, 42, 37};
  int clock_calls = 0;
  std::vector<std::string> lines;

  // Both closures capture `this`, so the FakeWriter must stay in place and outlive the printer
  // that is made from them.
  PrinterDeps Deps() {
    return {[this] {
              clock_calls++;
              return now;
            },
            [this](platform::Stream stream, std::string_view line) {
              EXPECT_EQ(stream, platform::Stream::kStderr);
              // Copied into a string of its own, because the view points to a local of the printer
              // that is gone after the call.
              lines.emplace_back(line);
            }};
  }
};

TEST(DebugPrinterTest, QuietPrinterShowsOnlyProblems) {
  FakeWriter fake;
  DebugPrintfFunc debug = MakeDebugFunc(false, platform::Stream::kStderr, fake.Deps());
  debug("✨ %s %d", "text", 42);
  debug("no arguments\n");
  // The count of clock calls shows that a quiet printer drops a line before any of its work, not
  // just before the write.
  EXPECT_EQ(fake.clock_calls, 0);
  EXPECT_TRUE(fake.lines.empty());
  // Same printer, still not enabled: a problem line gets the full header and reaches the output.
  debug.Problem("💀 [%s] gave up", "example.org");
  EXPECT_EQ(fake.lines, std::vector<std::string>{"tarnhook 2024/06/06 19:42:37 💀 [example.org] gave up\n"});

  FakeWriter loud;
  DebugPrintfFunc all = MakeDebugFunc(true, platform::Stream::kStderr, loud.Deps());
  all("✨ one");
  all.Problem("👎 two");
  // An enabled printer gives ordinary and problem lines the same layout, in the order of the
  // calls.
  EXPECT_EQ(loud.lines, (std::vector<std::string>{"tarnhook 2024/06/06 19:42:37 ✨ one\n",
                                                  "tarnhook 2024/06/06 19:42:37 👎 two\n"}));

  DebugPrintfFunc unset;  // a default-made printer prints nothing and does not crash
  unset("✨ %s", "text");
  unset.Problem("💀 %s", "text");
}

TEST(DebugPrinterTest, LineLayout) {
  // The "%s" within the error's text must survive: it shows that an argument's text is not
  // expanded a second time.
  const Error err("bad %s thing");
  struct Case {
    platform::LocalTime now;
    std::string message;  // what the printer is given, already formatted by Sprintf
    std::string line;
  } cases[] = {
      {{2024, 6, 6, 19, 42, 37},
       Sprintf("✨ Running hook %s, version %s", "x.exe", "0.7.0"),
       "tarnhook 2024/06/06 19:42:37 ✨ Running hook x.exe, version 0.7.0\n"},
      {{987, 1, 2, 3, 4, 5}, "a", "tarnhook 0987/01/02 03:04:05 a\n"},
      {{2024, 12, 31, 23, 59, 59},
       "ends with a line feed\n",
       "tarnhook 2024/12/31 23:59:59 ends with a line feed\n"},
      {{2024, 1, 1, 0, 0, 0}, "", "tarnhook 2024/01/01 00:00:00 \n"},
      {{2024, 1, 1, 0, 0, 0}, "two\nlines", "tarnhook 2024/01/01 00:00:00 two\nlines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeWriter fake;
    // Set before the first line is printed; each case has its own writer, so its lines start
    // empty.
    fake.now = c.now;
    DebugPrintfFunc debug = MakeDebugFunc(true, platform::Stream::kStderr, fake.Deps());
    // The message goes in as an argument to "%s" and not as the template, so that whatever it
    // holds is printed as it is.
    debug("%s", c.message);
    // Stops the test here when the count is wrong, as the next line reads the first element.
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.line);
  }

  // Arguments: texts verbatim (a "%" in them is not a verb), durations in
  // hour-minute-second notation, errors by their text.
  FakeWriter fake;
  DebugPrintfFunc debug = MakeDebugFunc(true, platform::Stream::kStderr, fake.Deps());
  // Here the line feed comes from the template and must not be doubled. The 90 s show as "1m30s".
  debug("👎 »%s« after %s: %s (%d)\n", "50%d off", Duration(90s), err, 23);
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0],
            "tarnhook 2024/06/06 19:42:37 👎 »50%d off« after 1m30s: bad %s thing (23)\n");
}

// Eight threads share one printer and write 300 lines each, 2400 in all. The write function looks
// for a second thread inside it, and the lines are then checked one by one for content and order.
TEST(DebugPrinterTest, ThreadsNeverMixLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::atomic<int> writers_inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> lines;  // unguarded: the printer's lock must protect it
  // The clock is constant, so each line starts with the same header and can be parsed below with a
  // fixed pattern.
  DebugPrintfFunc debug = MakeDebugFunc(true, platform::Stream::kStderr,
                                        {[] { return platform::LocalTime{2024, 6, 6, 1, 2, 3}; },
                                         [&](platform::Stream, std::string_view line) {
                                           // fetch_add returns the count before the addition, so
                                           // anything but 0 means that another thread is still
                                           // inside the write.
                                           if (writers_inside.fetch_add(1) != 0) overlapped = true;
                                           lines.emplace_back(line);
                                           writers_inside.fetch_sub(1);
                                         }});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The printer is captured by reference, so all threads use the same lock; `t` is captured by
    // value because the loop changes it while the threads run.
    threads.emplace_back([&debug, t] {
      for (int i = 0; i < kLines; i++) debug("✅ [thread%d] line %d of a longer message", t, i);
    });
  }
  // Joining comes before any look at `lines`, which has no lock of its own; it also keeps the
  // captured locals alive for as long as the threads use them.
  for (std::thread& th : threads) th.join();

  EXPECT_FALSE(overlapped);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // next[t] is the line number expected next from thread t. Threads may interleave freely, but
  // within one thread the numbers must run 0, 1, 2 up to 299.
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive whole and in order
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    // sscanf returns how many numbers it has read; 2 means that both the thread and the line
    // number were found behind the header.
    ASSERT_EQ(
        std::sscanf(line.c_str(), "tarnhook 2024/06/06 01:02:03 ✅ [thread%d] line %d", &t, &i), 2)
        << line;
    // Checked before `t` is used as an index into `next`.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << line;
    // sscanf does not look at what follows the last number, so the whole line is built again and
    // compared to catch a damaged end.
    EXPECT_EQ(
        line,
        Sprintf("tarnhook 2024/06/06 01:02:03 ✅ [thread%d] line %d of a longer message\n", t, i));
  }
}

// Uses the default clock and output, so the time can only be matched by its shape.
TEST(DebugPrinterTest, WritesToTheGivenStream) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  MakeDebugFunc(true, platform::Stream::kStderr)("to %s", "stderr");
  MakeDebugFunc(true, platform::Stream::kStdout)("to %s", "stdout");
  // Must leave no trace: one more line on standard output would break the full match below.
  MakeDebugFunc(false, platform::Stream::kStdout)("not at all");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      out, "tarnhook [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} to stdout\n"))
      << out;
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      err, "tarnhook [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} to stderr\n"))
      << err;
}

TEST(DebugPrinterTest, VersionLineNamesTheExecutableFile) {
  std::vector<std::string> lines;
  DebugPrintVersion(CaptureDebugFunc(&lines), "0.7.0");
  std::optional<std::string> path = platform::ExecutablePath();
  ASSERT_TRUE(path.has_value());
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // path.
  const std::string name = path->substr(path->find_last_of("/\\") + 1);
  EXPECT_FALSE(name.empty());
  ASSERT_EQ(lines.size(), 1u);
  // The capturing printer hands over the bare message, so neither the header nor a line feed is
  // expected here.
  EXPECT_EQ(lines[0], "✨ Running hook " + name + ", version 0.7.0");

  // A disabled printer prints no version line either.
  FakeWriter fake;
  DebugPrintVersion(MakeDebugFunc(false, platform::Stream::kStderr, fake.Deps()), "0.7.0");
  EXPECT_TRUE(fake.lines.empty());
}

// FatalLine reads the real clock and takes no replacement for it, so the time is checked by its
// pattern and the rest of the line exactly.
TEST(FatalLineTest, TimePlaceAndMessageInOneLine) {
  struct Case {
    const char* file;
    int line;
    std::string message;
    std::string place_and_message;
  } cases[] = {
      {"cmd/hook/command_setup.cc", 136,
       Sprintf("💀 Duration value for %s is too small (%s < %s).", "dns-wait-timeout",
               Duration(30ns), Duration(5s)),
       "command_setup.cc:136: 💀 Duration value for dns-wait-timeout is too small (30ns < 5s).\n"},
      // The base name is cut at either separator; an error's text is kept
      // verbatim, and a trailing line feed is not doubled.
      {"C:\\src\\cmd\\hook\\main.cc", 7, "💀 50%s off\n", "main.cc:7: 💀 50%s off\n"},
      {"challenge_commands.cc", 1, "two\nlines", "challenge_commands.cc:1: two\nlines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place_and_message);
    const std::string line = FatalLine(c.file, c.line, c.message);
    // The header "hh:mm:ss " has 9 characters. A shorter line would make the substr calls below
    // meaningless or let them throw.
    ASSERT_GT(line.size(), 9u);
    EXPECT_TRUE(
        ::testing::internal::RE::FullMatch(line.substr(0, 9), "[0-9]{2}:[0-9]{2}:[0-9]{2} "))
        << line;
    EXPECT_EQ(line.substr(9), c.place_and_message);
  }
}

// The report writes the failure's line, at the place where the Failure was
// made and with its message verbatim, in one write to the error output only,
// and gives the fatal status.
TEST(FatalLineTest, ReportNamesThePlaceOfTheFailure) {
  std::vector<std::string> out, err;
  // The first function of Output takes standard output and the second the error output; each call
  // adds one element, so the sizes below count writes.
  const cli::Output output{[&out](std::string_view s) { out.emplace_back(s); },
                           [&err](std::string_view s) { err.emplace_back(s); }};
  // The Failure must stay on the very next line: its place defaults to the line of the call that
  // makes it, and this number has to match it.
  const int line = __LINE__ + 1;
  const Failure failure(Error("💀 50%d off\n"));
  EXPECT_EQ(failure.where().line, line);
  EXPECT_EQ(ReportFatal(failure, output), cli::kFatalStatus);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(err.size(), 1u);
  // Sprintf fills in the line number and turns "%%d" into the "%d" of the message. The message
  // already ends in a line feed, so just one is expected.
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      err[0], Sprintf("[0-9]{2}:[0-9]{2}:[0-9]{2} debug_test\\.cc:%d: 💀 50%%d off\n", line)))
      << err[0];
}

}  // namespace
}  // namespace tarnhook::hook
