// Servers for the HTTPS tests: the HOLMA simulator (tools/holma_sim.py) as a
// child process, and a loopback TCP relay that counts connections and can
// act as a CONNECT proxy, a silent peer or a peer that talks garbage.
// Test code only: POSIX APIs used directly.
#ifndef TARNHOOK_TESTING_HTTPS_SERVERS_POSIX_H_
#define TARNHOOK_TESTING_HTTPS_SERVERS_POSIX_H_

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/https.h"

namespace tarnhook::testing {

// The simulator on 127.0.0.1 with --control, in a fresh state directory.
class SimProcess {
 public:
  // Starts it and waits (bounded) for its ready file; nullptr with *why set
  // when it cannot be started.
  static std::unique_ptr<SimProcess> Start(const std::string& token, std::string* why);
  ~SimProcess();

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string ca_file_;
};

// Accepts on `address`:0 and serves every connection in `mode` on a thread
// of its own. Every wait is bounded; the destructor stops everything.
class TcpRelay {
 public:
  enum class Mode {
    kForward,   // relay the bytes to 127.0.0.1:target_port
    kConnect,   // read one CONNECT request, answer 200, then relay to target_port
    kSilent,    // accept and never send anything
    kGarbage,   // send a plaintext HTTP answer and close
  };
  TcpRelay(Mode mode, int target_port, const std::string& address = "127.0.0.1");
  ~TcpRelay();

  int port() const { return port_; }
  int connections() const { return connections_; }
  // The CONNECT request lines seen (kConnect).
  std::vector<std::string> connect_lines() const;
  // Every byte that came from the clients.
  std::string client_bytes() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Pump(int a, int b);

  Mode mode_;
  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> connect_lines_;
  std::string client_bytes_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_HTTPS_SERVERS_POSIX_H_
