/*
 * Provides loopback sockets that misbehave in a chosen way, or that listen in on a connection. All
 * three classes get their descriptor and port from bound_socket and differ in what they do next:
 * nothing, listen, or listen and relay. The relay works on its own thread, which alone handles the
 * connections; it shares the stop flag and the mutex-guarded record of client bytes with the
 * owner.
 */
#include "support/network.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace quorvel {

sockaddr_in loopback_address(unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int bound_socket(unsigned* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which one
  // it was.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind a port of 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

refusing_port::refusing_port() : fd_(bound_socket(&port_)) {}

refusing_port::~refusing_port() {
  close(fd_);
}

silent_listener::silent_listener() : fd_(bound_socket(&port_)) {
  if (listen(fd_, 16) != 0) throw std::runtime_error("cannot listen");
}

silent_listener::~silent_listener() {
  if (client_ >= 0) close(client_);
  close(fd_);
}

// Only the first client is accepted; afterwards each call returns true at once. A timeout and a
// poll error both give false.
bool silent_listener::wait_for_client(std::chrono::milliseconds limit) {
  if (client_ >= 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  // Taken off the queue only to be seen; it is held open and never answered.
  client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return client_ >= 0;
}

tcp_relay::tcp_relay(unsigned target) : target_(target), fd_(bound_socket(&port_)) {
  if (listen(fd_, 16) != 0) throw std::runtime_error("cannot listen");
  // Started last, when the socket listens and the members that serve() uses are ready.
  thread_ = std::thread([this] { serve(); });
}

// The thread must be joined before fd_ is closed, or it could poll a descriptor number already
// reused elsewhere. The 20 ms limit of poll in serve() lets an idle thread notice the flag.
tcp_relay::~tcp_relay() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string tcp_relay::received() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void tcp_relay::serve() {
  struct pair {
    int client, server;
  };
  std::vector<pair> pairs;
  while (!stop_) {
    // Entry 0 is the listener; pair i follows with its client at 1 + 2i and its server at 2 + 2i.
    // Pair 1 thus has entries 3 and 4. The list is rebuilt every round to match pairs.
    std::vector<pollfd> watched = {{fd_, POLLIN, 0}};
    for (const pair& p : pairs) {
      watched.push_back({p.client, POLLIN, 0});
      watched.push_back({p.server, POLLIN, 0});
    }
    if (poll(watched.data(), watched.size(), 20) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = loopback_address(target_);
      // A client is kept only if the target can be reached; otherwise it sees its connection
      // close.
      if (client >= 0 && server >= 0 &&
          connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        pairs.push_back({client, server});
      } else {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
      }
      continue;  // the list of descriptors changed
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      bool closed = false;
      for (const bool from_client : {true, false}) {
        const pollfd& w = watched[1 + 2 * i + (from_client ? 0 : 1)];
        if (!(w.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[16384];
        const ssize_t n = recv(w.fd, buffer, sizeof buffer, 0);
        // The end of either side ends the whole pair.
        if (n <= 0) {
          closed = true;
          break;
        }
        // Recorded before it is forwarded, so once the server has reacted to some bytes,
        // received() already contains them.
        if (from_client) {
          const std::lock_guard<std::mutex> lock(mutex_);
          received_.append(buffer, static_cast<std::size_t>(n));
        }
        const int to = from_client ? pairs[i].server : pairs[i].client;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which
        // would by default end the process.
        send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (closed) {
        close(pairs[i].client);
        close(pairs[i].server);
        // Pairs not reached in this round lose nothing: their data stays in the sockets and poll
        // reports it again.
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        break;  // the indices changed
      }
    }
  }
  for (const pair& p : pairs) {
    close(p.client);
    close(p.server);
  }
}

}  // namespace quorvel
