// The HTTPS test servers: the simulator started with posix_spawn and awaited
// through its ready file, the relay on loopback sockets and its own threads.
#include "testing/https_servers_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Provides live peers for HTTPS tests: a simulator child process, and a relay that can sit in
// front of a loopback port. SimProcess::Start polls for the ready file, takes the port and the CA
// path from it, and leaves cleanup to the destructor, on failure too. TcpRelay runs one acceptor
// thread that starts a thread for each connection; these share the recorded bytes and CONNECT
// lines under mu_. Its polling loops wake at least every 50 ms to look at stop_, which the
// destructor sets before it joins them.
extern char** environ;

namespace tarnhook::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ceiling for one Pump call, so that an idle connection ends even if stop_ is not set.
constexpr auto kMaxConnectionLife = 120s;

// An empty file gives an empty string; nullopt is left for a file that cannot be opened.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. Empty data returns true without sending,
// which lets Serve pass an empty head in kForward mode. MSG_NOSIGNAL turns a closed peer into a
// false result; without it SIGPIPE could end the test process.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// SimProcess

std::unique_ptr<SimProcess> SimProcess::Start(const std::string& token, std::string* why) {
  const std::string sim = std::string(TARNHOOK_SOURCE_DIR) + "/tools/holma_sim.py";
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0 || access(sim.c_str(), R_OK) != 0) {
    *why = "needs " + python + " and " + sim;
    return nullptr;
  }
  char dir_template[] = "/tmp/tarnhook_https_test_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  // From here on each return of nullptr destroys p, whose destructor ends a running child and
  // removes the directory.
  auto p = std::unique_ptr<SimProcess>(new SimProcess());
  p->dir_ = dir_template;
  const std::string ready = p->dir_ + "/ready.json";
  const std::string log = p->dir_ + "/sim.log";
  std::vector<std::string> args = {python,        sim,    "--listen",      "127.0.0.1:0",
                                   "--state-dir", p->dir_, "--token",      token,
                                   "--control",   "--quiet", "--ready-file", ready};
  // argv points into the strings of args, so args must be complete and stay unchanged until
  // posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open: stderr joins the log that descriptor 1 now refers to.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&p->pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    p->pid_ = -1;
    *why = "cannot start the simulator";
    return nullptr;
  }
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (std::optional<std::string> text = ReadFile(ready)) {
      // The file may be seen half written. Parsing without exceptions then yields a discarded
      // value and the loop tries again.
      nlohmann::json info = nlohmann::json::parse(*text, nullptr, false);
      if (!info.is_discarded() && info.contains("port") && info.contains("ca")) {
        p->port_ = info["port"].get<int>();
        p->ca_file_ = info["ca"].get<std::string>();
        return p;
      }
    }
    int status;
    if (waitpid(p->pid_, &status, WNOHANG) == p->pid_) {
      // The child is already reaped, so the destructor must not signal or await this pid again.
      p->pid_ = -1;
      *why = "the simulator ended: " + ReadFile(log).value_or("");
      return nullptr;
    }
    usleep(20'000);
  }
  *why = "the simulator did not get ready within 30 s";
  return nullptr;
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    bool ended = false;
    // Up to 250 polls 20 ms apart give the child about 5 s to end after SIGTERM before SIGKILL
    // follows.
    for (int i = 0; i < 250 && !ended; i++) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) usleep(20'000);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string SimProcess::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// ---------------------------------------------------------------------------
// TcpRelay

TcpRelay::TcpRelay(Mode mode, int target_port, const std::string& address)
    : mode_(mode), target_port_(target_port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;  // port() stays 0, and the test fails on it
  }
  // The bind asked for port 0, so the system chose the port and getsockname put it into addr. The
  // thread starts last, once listen_fd_ and port_ are set.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TcpRelay::~TcpRelay() {
  stop_ = true;
  // The acceptor is joined first because it alone adds to threads_; after that the list can be
  // walked without a lock. The listening socket stays open until nobody polls it.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : threads_) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::string> TcpRelay::connect_lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connect_lines_;
}

std::string TcpRelay::client_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return client_bytes_;
}

void TcpRelay::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_++;
    threads_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

void TcpRelay::Serve(int fd) {
  if (mode_ == Mode::kGarbage) {
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    return;
  }
  if (mode_ == Mode::kSilent) {
    Pump(fd, -1);
    return;
  }
  std::string head;
  if (mode_ == Mode::kConnect) {
    const auto deadline = Clock::now() + 10s;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      pollfd p{fd, POLLIN, 0};
      if (stop_ || Clock::now() > deadline) return;
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      connect_lines_.push_back(head.substr(0, head.find("\r\n")));
      client_bytes_ += head;
    }
    head.erase(0, head.find("\r\n\r\n") + 4);  // bytes that came after the request
  }
  const int upstream = ConnectLoopback(target_port_);
  if (upstream < 0) return;
  // The 200 goes out only once the upstream connection stands; when the target refuses, the client
  // sees its connection close without an answer.
  if (mode_ == Mode::kConnect && !WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    close(upstream);
    return;
  }
  if (WriteAll(upstream, head)) Pump(fd, upstream);
  close(upstream);
}

// Copies bytes both ways until one side ends (b < 0: only reads a).
void TcpRelay::Pump(int a, int b) {
  const auto deadline = Clock::now() + kMaxConnectionLife;
  char buf[16384];
  while (!stop_ && Clock::now() < deadline) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, b < 0 ? 1 : 2, 50) <= 0) continue;
    for (int i = 0; i < (b < 0 ? 1 : 2); i++) {
      // A hang-up or error is read as well: recv hands over any data left, then returns 0 or less
      // and ends the relay. Skipping these events would make poll return at once, over and over.
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (i == 0) {
        std::lock_guard<std::mutex> lock(mu_);
        client_bytes_.append(buf, static_cast<size_t>(n));
      }
      if (b >= 0 && !WriteAll(i == 0 ? b : a, std::string_view(buf, static_cast<size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace tarnhook::testing
