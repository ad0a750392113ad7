// Sockets on 127.0.0.1 for tests of clients: a port that refuses, a
// listener that lets clients connect and never answers, and a relay that
// records what clients send on their way to a real server.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

// The address 127.0.0.1:`port`.
sockaddr_in loopback_address(unsigned port);

// A TCP socket bound to a free port of 127.0.0.1, not yet listening; the
// port goes to `port`.
int bound_socket(unsigned* port);

// A port that refuses every connection: bound, so that nothing else takes
// it meanwhile, and never listening.
class refusing_port {
 public:
  refusing_port();
  ~refusing_port();
  refusing_port(const refusing_port&) = delete;
  refusing_port& operator=(const refusing_port&) = delete;
  unsigned port() const { return port_; }

 private:
  unsigned port_ = 0;  // before fd_: set while fd_ is made
  int fd_;
};

// A listener that never accepts: the kernel completes every connect, and
// nothing is ever sent back, as from a server that hangs.
class silent_listener {
 public:
  silent_listener();
  ~silent_listener();
  silent_listener(const silent_listener&) = delete;
  silent_listener& operator=(const silent_listener&) = delete;
  unsigned port() const { return port_; }

  // Waits up to `limit` for a client; true when one has connected.
  bool wait_for_client(std::chrono::milliseconds limit);

 private:
  unsigned port_ = 0;  // before fd_: set while fd_ is made
  int fd_;
  int client_ = -1;
};

// Relays every connection to 127.0.0.1:`target` from a thread of its own and
// keeps every byte that the clients sent.
class tcp_relay {
 public:
  explicit tcp_relay(unsigned target);
  ~tcp_relay();
  tcp_relay(const tcp_relay&) = delete;
  tcp_relay& operator=(const tcp_relay&) = delete;
  unsigned port() const { return port_; }
  std::string received();

 private:
  void serve();

  unsigned target_;
  unsigned port_ = 0;  // before fd_: set while fd_ is made
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace quorvel
