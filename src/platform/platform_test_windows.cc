// Unit tests of the Windows platform files, run under Wine or on Windows:
//   wine windows_test.exe
// The executable also serves as its own child process (the --child-* modes
// below) for the tests of the command line, the parent process and output.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "credentials/paths.h"
#include "file.h"
#include "https.h"
#include "platform/util_windows.h"
#include "process.h"
#include "random.h"
#include "socket.h"

namespace tarnhook::platform {
namespace {

using namespace std::chrono_literals;

// The buffer has room for the longest path Windows supports. GetModuleFileNameW returns the length
// without the terminator, and resizing to it trims the rest.
std::wstring SelfPath() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

// A path without a backslash comes back whole, since rfind then gives npos.
std::wstring DirectoryOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// The status keeps its starting value when the pipes or the process could not be made, so a test
// expecting 0, 1 or 7 fails instead of passing on an unset result.
struct ChildResult {
  DWORD status = 0xFFFFFFFF;
  std::string out, err;
};

// Reads a pipe to its end on a thread of its own, so neither pipe can fill up.
DWORD WINAPI DrainPipe(void* arg) {
  // The pair and the string it points to live in RunChild, which waits for the readers before it
  // uses the strings.
  auto* p = static_cast<std::pair<HANDLE, std::string*>*>(arg);
  char buf[4096];
  DWORD n;
  while (ReadFile(p->first, buf, sizeof buf, &n, nullptr) && n > 0) p->second->append(buf, n);
  return 0;
}

// Runs `command_line` (the program named first) with piped output.
ChildResult RunChild(const std::wstring& program, std::wstring command_line) {
  ChildResult result;
  // TRUE makes the pipe handles inheritable, which the child needs for the write ends.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r, &out_w, &inherit, 0) || !CreatePipe(&err_r, &err_w, &inherit, 0)) {
    return result;
  }
  // The read ends stay with this process: the child is started with handle inheritance and would
  // otherwise get copies of them too.
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // STARTF_USESTDHANDLES replaces all three standard handles, so standard input has to be passed
  // on explicitly.
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the by-value parameter and its mutable
  // data().
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &si, &pi);
  // Our copies of the write ends must go before the pipes are drained. A read sees the end of a
  // pipe only when every write handle is closed, so the readers would otherwise never finish.
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (started) {
    std::pair<HANDLE, std::string*> out_arg{out_r, &result.out}, err_arg{err_r, &result.err};
    HANDLE threads[2] = {CreateThread(nullptr, 0, DrainPipe, &out_arg, 0, nullptr),
                         CreateThread(nullptr, 0, DrainPipe, &err_arg, 0, nullptr)};
    WaitForSingleObject(pi.hProcess, 60'000);
    // The process can end while output is still in the pipes, so the strings are complete only
    // after both readers have ended.
    WaitForMultipleObjects(2, threads, TRUE, 10'000);
    GetExitCodeProcess(pi.hProcess, &result.status);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out_r);
  CloseHandle(err_r);
  return result;
}

// Quotes inside the text are not escaped. That is enough for paths, as Windows file names cannot
// contain a quote.
std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// --- Child modes ---------------------------------------------------------

// Prints each argument on a line of its own, bytes as two hex digits.
int ChildPrintArgs() {
  // No argv is passed in, so whatever is printed was read from the process's own wide command
  // line.
  std::vector<std::string> args = CommandLineArguments(0, nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 1; i < args.size(); i++) {  // args[0] is the mode
    for (unsigned char c : args[i]) {
      // Hex keeps the comparison independent of output encoding and line ends: byte 0xc3 becomes
      // "c3", from 0xc3 >> 4 = 12 and 0xc3 & 15 = 3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '\n';
  }
  Write(Stream::kStdout, out);
  return 0;
}

int ChildPrintParent() {
  // The fallback text makes a failed lookup visible in the parent's comparison, where an empty
  // line of output would say little.
  Write(Stream::kStdout, ParentProcessName().value_or("(none)"));
  return 0;
}

int ChildWrite() {
  Write(Stream::kStdout, "tarnhook ✨ Grüße 🚀\n");
  Write(Stream::kStderr, "💀 »x«\n");
  // ExitNow does not return, so both texts must already have reached the pipes. The status 7 is
  // one that neither success nor an ordinary test failure gives.
  ExitNow(7);
}

// Runs the program given as the next argument with our own output handles.
int ChildSpawn(const std::wstring& program) {
  std::wstring command_line = Quoted(program);
  // No standard handles are named here. With inheritance on, the new program uses ours, so its
  // output lands in the pipes RunChild gave to this process.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    // 99 means the program did not start and 98 that its status could not be read, both apart from
    // the 1 the guard test expects.
    return 99;
  }
  WaitForSingleObject(pi.hProcess, 60'000);
  DWORD status = 98;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}

// --- Process services ----------------------------------------------------

TEST(ProcessWindowsTest, EnvironmentNamesIgnoreCase) {
  // The rocket lies outside the basic plane: two UTF-16 units here, one four-byte UTF-8 sequence
  // in the result.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TarnHook_Test_Var", L"wert \u00fc \U0001F680"));
  EXPECT_EQ(GetEnv("TARNHOOK_TEST_VAR"), "wert ü 🚀");
  EXPECT_EQ(GetEnv("tarnhook_test_var"), "wert ü 🚀");
  // GetEnvironmentVariableW returns 0 for an empty variable as well as for a missing one, and only
  // the last error tells them apart. GetEnv must keep the two distinct.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TARNHOOK_TEST_EMPTY", L""));
  EXPECT_EQ(GetEnv("TARNHOOK_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv("TARNHOOK_TEST_MISSING"), std::nullopt);
  // Windows keeps each drive's current folder in hidden variables with names like this one, and
  // they must read as missing.
  EXPECT_EQ(GetEnv("=C:"), std::nullopt);
  EXPECT_EQ(GetEnv(""), std::nullopt);
  // Values may be up to 32767 characters long.
  const std::wstring long_value(32000, L'\u00e4');
  ASSERT_TRUE(SetEnvironmentVariableW(L"TARNHOOK_TEST_LONG", long_value.c_str()));
  std::optional<std::string> got = GetEnv("TARNHOOK_TEST_LONG");
  ASSERT_TRUE(got.has_value());
  // Each of the 32000 characters takes one UTF-16 unit and two UTF-8 bytes, hence 64000.
  EXPECT_EQ(got->size(), 64000u);
  // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
  EXPECT_TRUE(*got == Narrow(long_value));
}

TEST(ProcessWindowsTest, ArgumentsComeFromTheWideCommandLine) {
  const std::wstring self = SelfPath();
  const std::wstring lone_high(1, wchar_t{0xD83D});
  ChildResult r = RunChild(self, Quoted(self) + L" --child-args \"a b\" \u00fc\U0001F680 " +
                                     lone_high + L"x \"\" -");
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.out,
            "612062\n"            // "a b"
            "c3bcf09f9a80\n"      // "ü🚀"
            "efbfbd78\n"          // U+FFFD "x" for the lone surrogate
            "\n"                  // the empty word
            "2d\n");              // "-"
}

TEST(ProcessWindowsTest, VeryLongCommandLine) {
  const std::wstring self = SelfPath();
  // The line must stay within the 32767 characters CreateProcessW accepts, or the child would not
  // start at all.
  std::wstring command_line = Quoted(self) + L" --child-args";
  for (int i = 0; i < 3000; i++) command_line += L" w\u00e4rter";  // about 24000 characters
  ChildResult r = RunChild(self, command_line);
  ASSERT_EQ(r.status, 0u) << r.err;
  size_t lines = 0;
  // The child ends each argument with one newline, so the count of newlines is the count of
  // arguments that arrived.
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 3000u);
}

TEST(ProcessWindowsTest, ParentProcessIsFound) {
  const std::wstring self = SelfPath();
  ChildResult r = RunChild(self, Quoted(self) + L" --child-parent");
  ASSERT_EQ(r.status, 0u) << r.err;
  // The child's parent is this very process, so it must report this executable's name, without the
  // folder.
  EXPECT_EQ(r.out, Narrow(self.substr(self.rfind(L'\\') + 1)));
}

TEST(ProcessWindowsTest, OutputToAPipeIsUtf8AndExitStatusIsKept) {
  const std::wstring self = SelfPath();
  ChildResult r = RunChild(self, Quoted(self) + L" --child-write");
  // The 7 comes from ExitNow in the child, and arrives only if the exit status survives the early
  // end.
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

// Started by explorer.exe (here a copy of this program under that name), the
// hook explains itself on standard error, waits 5 s and ends with status 1.
TEST(ProcessWindowsTest, StartupGuardStopsADesktopStart) {
  const std::wstring hook = DirectoryOf(SelfPath()) + L"\\tarnhook_win-acme.exe";
  // The hook is a separate executable, so without it the test is skipped and not failed.
  if (GetFileAttributesW(hook.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "tarnhook_win-acme.exe is not beside windows_test.exe";
  }
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring dir = std::wstring(temp) + L"tarnhook-guard-" + std::to_wstring(GetCurrentProcessId());
  // The result is not checked because a folder left by an earlier run will do: the copy below
  // overwrites an existing file, and fails the test if there is no folder.
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring explorer = dir + L"\\explorer.exe";
  ASSERT_TRUE(CopyFileW(SelfPath().c_str(), explorer.c_str(), FALSE));
  const auto started = std::chrono::steady_clock::now();
  // The copy named explorer.exe runs ChildSpawn, which starts the hook. The hook therefore sees
  // explorer.exe as its parent, while its output and status come back through the copy to this
  // test.
  ChildResult r = RunChild(explorer, Quoted(explorer) + L" --child-spawn " + Quoted(hook));
  const auto took = std::chrono::steady_clock::now() - started;
  // A running executable cannot be deleted, so this waits until RunChild has seen the copy end. It
  // comes before the checks so that the files go whatever the outcome.
  DeleteFileW(explorer.c_str());
  RemoveDirectoryW(dir.c_str());
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  // Half a second below the 5 s pause, leaving room for timer inaccuracy.
  EXPECT_GE(took, 4500ms);
}

// --- Paths and files -----------------------------------------------------

TEST(PathsWindowsTest, JoinsWithBackslashes) {
  EXPECT_EQ(JoinPath({"C:\\Users\\u", ".config", "marlo_client.ini"}),
            "C:\\Users\\u\\.config\\marlo_client.ini");
  // Forward slashes turn into backslashes and doubled or trailing ones collapse, giving the same
  // path as above.
  EXPECT_EQ(JoinPath({"C:/Users/u/", ".config//", "marlo_client.ini"}),
            "C:\\Users\\u\\.config\\marlo_client.ini");
  EXPECT_EQ(JoinPath({".", "marlo_client.ini"}), "marlo_client.ini");
  // The ".." removes only "x". The server and share form the root and stay, with both leading
  // backslashes.
  EXPECT_EQ(JoinPath({"\\\\server\\share\\x\\..", "marlo_client.ini"}),
            "\\\\server\\share\\marlo_client.ini");
  // Joined, this is D:\h\..\.config\marlo_client.ini, and the ".." then cancels "h". A later part
  // starting with a backslash does not discard the drive.
  EXPECT_EQ(JoinPath({"D:", "\\h", "..\\.config", "marlo_client.ini"}), "D:\\.config\\marlo_client.ini");
}

// Gives each test a folder of its own under the temporary path and removes what the test recorded
// there. Whatever a test makes must be listed in files_ or dirs_, since a folder that is not empty
// cannot be removed.
class FileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    // GetTempPathW returns a path ending in a backslash, so none is added. The process id keeps
    // runs at the same time apart.
    dir_ = Narrow(temp) + "tarnhook-file-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(Widen(dir_).c_str(), nullptr);
  }
  void TearDown() override {
    for (const std::string& f : files_) DeleteFileW(WidePath(f).c_str());
    // Folders are recorded from the outside in and removed in reverse, the deepest first, because
    // RemoveDirectoryW takes only empty ones. The files inside went just before.
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) RemoveDirectoryW(WidePath(*it).c_str());
    RemoveDirectoryW(Widen(dir_).c_str());
  }
  std::string WriteFileAt(const std::string& path, const std::string& content) {
    // The path goes through WidePath because the long-name test passes one beyond MAX_PATH.
    // CREATE_ALWAYS replaces a file left by an earlier run.
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(h);
    // Recorded so that TearDown can delete it.
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_, dirs_;
};

TEST_F(FileWindowsTest, ReadsFilesWithUnicodeAndLongNames) {
  const std::string unicode = WriteFileAt(dir_ + "\\Grüße 🚀.ini", "[DEFAULT]\n");
  Result<std::unique_ptr<File>> f = OpenFile(unicode);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ((*f)->ReadAll().value(), "[DEFAULT]\n");

  std::string deep = dir_;
  for (int i = 0; i < 6; i++) {
    // Each level adds 61 characters, a backslash and 60 equal letters ('a' for the first, 'f' for
    // the sixth). Six levels add 366, which is past the classic MAX_PATH of 260 whatever the
    // temporary folder.
    deep += "\\" + std::string(60, static_cast<char>('a' + i));
    // A folder left by an interrupted run is accepted, and is still recorded below for removal.
    ASSERT_TRUE(CreateDirectoryW(WidePath(deep).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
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
  EXPECT_EQ(text.rfind("open " + missing + ": ", 0), 0u) << text;
  // The system's own text follows the prefix. Its wording depends on the Windows language, so only
  // its presence is checked.
  EXPECT_GT(text.size(), ("open " + missing + ": ").size());
  // Windows ends its message texts with a line break, which must be trimmed for the error to stay
  // on one line.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;

  // A directory opens and then fails to read, as on POSIX.
  Result<std::unique_ptr<File>> d = OpenFile(dir_);
  // Either call may be the one that fails, as long as the error names that operation and the path.
  if (d.ok()) {
    Result<std::string> content = (*d)->ReadAll();
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().message().rfind("read " + dir_ + ": ", 0), 0u);
  } else {
    EXPECT_EQ(d.error().message().rfind("open " + dir_ + ": ", 0), 0u);
  }
}

// --- Random source, sockets, HTTPS errors --------------------------------

TEST(RandomWindowsTest, FillsBuffers) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(SecureRandomBytes(a, sizeof a).ok());
  ASSERT_TRUE(SecureRandomBytes(b, sizeof b).ok());
  // Two fills of 32 random bytes agree with a chance of 1 in 2^256, so equal buffers mean the
  // source repeats itself. The next check catches a call that reports success and writes nothing.
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
  EXPECT_NE(std::string(a, a + 32), std::string(32, '\0'));
}

// A Winsock socket of the test's own, bound to 127.0.0.1 on a free port.
struct LocalSocket {
  SOCKET s = INVALID_SOCKET;
  int port = 0;
  LocalSocket(int type) {
    WSADATA data;
    // Winsock must be started before the first socket call in the process. Repeated calls are
    // allowed and counted.
    WSAStartup(MAKEWORD(2, 2), &data);
    s = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the system picks a free port, and getsockname below
    // reads back which one it was.
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    // The address holds the port in network byte order, and the tests need it as an ordinary
    // number for host and port texts.
    port = ntohs(addr.sin_port);
  }
  ~LocalSocket() { closesocket(s); }
};

Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                   const std::string& port, Deadline deadline) {
  return NewDialer(false)->Dial(transport, host, port, deadline);
}

TEST(SocketWindowsTest, UdpExchangeCutsLongDatagramsToTheBuffer) {
  LocalSocket server(SOCK_DGRAM);
  Deadline deadline = std::chrono::steady_clock::now() + 5s;
  auto conn = Dial(Transport::kUdp, "127.0.0.1", std::to_string(server.port), deadline);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  ASSERT_TRUE((*conn)->Send("query", deadline).ok());
  char buf[64];
  sockaddr_in from{};
  int from_len = sizeof from;
  // Receives the 5 bytes of "query" and, with them, the client's address. The client's port was
  // chosen by the system, so the reply can be sent only after this.
  ASSERT_EQ(recvfrom(server.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 5);
  const std::string reply(2000, 'r');
  sendto(server.s, reply.data(), static_cast<int>(reply.size()), 0,
         reinterpret_cast<sockaddr*>(&from), from_len);
  char answer[1232];
  // The 2000-byte reply exceeds the 1232-byte buffer. Winsock fills the buffer but reports an
  // error (WSAEMSGSIZE) where POSIX simply cuts the datagram, so Receive must turn that case into
  // a success of 1232 bytes.
  Result<size_t> n = (*conn)->Receive(answer, sizeof answer, deadline);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, sizeof answer);
}

TEST(SocketWindowsTest, ReceiveEndsAtTheDeadline) {
  LocalSocket server(SOCK_DGRAM);
  auto conn = Dial(Transport::kUdp, "127.0.0.1", std::to_string(server.port),
                   std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  char buf[16];
  const auto start = std::chrono::steady_clock::now();
  // The server never answers, so only the deadline can end this call. The limits below allow for
  // an early timer tick and a slow machine.
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, start + 300ms);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "receive: i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SocketWindowsTest, TcpExchangeAndRefusedConnection) {
  LocalSocket server(SOCK_STREAM);
  // With a backlog the system completes the connection by itself, so Dial can return before accept
  // is called on this same thread.
  listen(server.s, 1);
  Deadline deadline = std::chrono::steady_clock::now() + 5s;
  auto conn = Dial(Transport::kTcp, "127.0.0.1", std::to_string(server.port), deadline);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  SOCKET peer = accept(server.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  // The length is given because the first byte is zero: taken as a plain C string, the text would
  // be empty.
  ASSERT_TRUE((*conn)->Send(std::string("\x00\x02hi", 4), deadline).ok());
  char buf[8];
  EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 4);
  send(peer, "ok", 2, 0);
  // Data already sent is still delivered after the close, so the receive below gets "ok" before it
  // would see the end of the stream.
  closesocket(peer);
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, deadline);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "ok");

  const int closed_port = server.port;
  conn->reset();
  closesocket(server.s);
  // Keeps the destructor from closing this handle a second time, when its value might already
  // belong to another socket.
  server.s = INVALID_SOCKET;
  // Nothing listens on the port any more, so the connection is refused. Only the text up to
  // "connect: " is fixed, as the reason after it comes from the system.
  auto refused = Dial(Transport::kTcp, "127.0.0.1", std::to_string(closed_port), deadline);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("dial tcp 127.0.0.1:" + std::to_string(closed_port) +
                                                ": connect: ", 0),
            0u)
      << refused.error().message();
}

TEST(HttpsWindowsTest, TransportErrorsNameMethodAndUrl) {
  LocalSocket unused(SOCK_STREAM);  // bound, never listening: connections are refused
  std::unique_ptr<Https> https = NewHttps(HttpsOptions{});
  HttpsRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(unused.port) + "/api/3.2/wapi/transaction/execute";
  Result<HttpsResponse> r = https->Do(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("Post \"" + request.url + "\": ", 0), 0u) << r.error().message();

  // Ports end at 65535, so this URL must be refused as invalid, with no lookup of the host.
  request.url = "https://holma.example.org:99999/x";
  r = https->Do(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Post \"https://holma.example.org:99999/x\": invalid URL");

  request.url = "https://127.0.0.1:" + std::to_string(unused.port) + "/";
  // Sent as it stands, the line break in the value would start a second header. The message must
  // name the header and not a failed connection, which shows that the check comes before
  // connecting.
  request.headers = {{"Authorization", "Bearer x\r\nX-Injected: 1"}};
  r = https->Do(request);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("invalid header Authorization"), std::string::npos);
}

// Sets environment variables for one test and removes them afterwards.
class ScopedEnv {
 public:
  // The variables belong to the whole process, so an object must live as long as the calls that
  // depend on them. An earlier value is not brought back: the destructor removes each name.
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    for (const auto& [name, value] : vars_) {
      SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : vars_) SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
  }
  // A copy would remove the variables when it was destroyed, while the original still counts on
  // them.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// Through a proxy the program resolves and connects to the proxy alone, so
// those failures name the proxy; a host that NO_PROXY matches is reached
// directly.
TEST(HttpsWindowsTest, ProxyFailuresNameTheProxy) {
  // Two refusing sockets on different ports let the port in the message tell whether the proxy or
  // the target was tried.
  LocalSocket target(SOCK_STREAM), proxy(SOCK_STREAM);  // bound, never listening
  const std::string url =
      "https://127.0.0.1:" + std::to_string(target.port) + "/api/3.2/wapi/transaction/execute";
  const std::string proxy_at = "127.0.0.1:" + std::to_string(proxy.port);
  struct Case {
    std::string https_proxy, no_proxy, error;
  } cases[] = {
      {proxy_at, "", "could not connect to 127.0.0.1 port " + std::to_string(proxy.port)},
      {"http://" + proxy_at, "example.com",
       "could not connect to 127.0.0.1 port " + std::to_string(proxy.port)},
      {proxy_at, "127.0.0.1", "could not connect to 127.0.0.1 port " + std::to_string(target.port)},
      {"http://proxy.invalid:3128", "", "could not resolve proxy: proxy.invalid"},
      {"socks5://" + proxy_at, "", "proxy scheme \"socks5\" is not supported"},
      {"127.0.0.1:99999", "", "invalid proxy port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.https_proxy + " / " + c.no_proxy);
    // Set before the client is made and kept until the round ends, so both NewHttps and Do see
    // this case's values, and the next case starts without them.
    ScopedEnv env({{"HTTPS_PROXY", c.https_proxy}, {"NO_PROXY", c.no_proxy}});
    HttpsRequest request;
    request.url = url;
    Result<HttpsResponse> r = NewHttps(HttpsOptions{})->Do(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Post \"" + url + "\": " + c.error);
  }
}

TEST(HttpsWindowsTest, StalledTLSHandshakeTimesOut) {
  LocalSocket silent(SOCK_STREAM);
  listen(silent.s, 4);  // connections complete in the backlog; nothing is ever read or sent
  HttpsOptions options;
  // Far below the request limit of 30 s, so that the message and the elapsed time together show
  // which of the two limits ended the request.
  options.tls_handshake_timeout = 1s;
  options.request_timeout = 30s;
  HttpsRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(silent.port) + "/";
  const auto start = std::chrono::steady_clock::now();
  Result<HttpsResponse> r = NewHttps(options)->Do(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Post \"" + request.url + "\": TLS handshake timeout");
  EXPECT_GE(elapsed, 900ms);
  // Half the request limit: a handshake bounded only by request_timeout would take 30 s and fail
  // here.
  EXPECT_LT(elapsed, 15s);
}

}  // namespace
}  // namespace tarnhook::platform

int main(int argc, char** argv) {
  using namespace tarnhook::platform;
  const std::vector<std::string> args = CommandLineArguments(argc, argv);
  // The child modes are handled before GoogleTest starts, so that nothing but the mode's own
  // output reaches the pipes the parent compares. The list leaves out the program name, which
  // makes the mode args[0].
  if (!args.empty() && args[0] == "--child-args") return ChildPrintArgs();
  if (!args.empty() && args[0] == "--child-parent") return ChildPrintParent();
  if (!args.empty() && args[0] == "--child-write") return ChildWrite();
  // Needs exactly one program path after the mode. With any other count the executable goes on to
  // run the tests.
  if (args.size() == 2 && args[0] == "--child-spawn") return ChildSpawn(Widen(args[1]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
