#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace quorvel {

namespace {

using steady = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`, across interrupted polls.
// Returns poll's result: > 0 ready, 0 out of time, < 0 error.
int poll_until(int fd, short events, steady::time_point deadline) {
  for (;;) {
    // Measured afresh on every pass, so signals cannot stretch the wait: with 500 ms allowed and
    // an interruption after 200, the next poll gets about 300. Once nothing is left, poll gets 0
    // and looks once without waiting.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

steady::time_point deadline_after(int ms) {
  return steady::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
}

// Connects the non-blocking socket `fd` within `connect_ms`.
bool connect_within(int fd, const sockaddr_in& address, int connect_ms) {
  const auto deadline = deadline_after(connect_ms);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // An interrupted connect goes on in the background just as one in progress does, so both wait
  // for the socket to turn writable.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  const int ready = poll_until(fd, POLLOUT, deadline);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // Writable only says that the attempt has ended; SO_ERROR holds how, and its value goes into
  // errno for the caller.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return false;
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

tcp_connection tcp_connect(const char* host, int port, int connect_ms) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host, nullptr, &hints, &found);
  if (resolved != 0) {
    // The resolver's own codes are no errno values; give perror the nearest
    // one rather than whatever an earlier call left behind.
    if (resolved == EAI_AGAIN)
      errno = EAGAIN;
    else if (resolved != EAI_SYSTEM)
      errno = ENXIO;
    return {fs::unique_fd(), tcp_failure::unresolved};
  }

  tcp_connection result{fs::unique_fd(), tcp_failure::no_connection};
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    sockaddr_in address;
    std::memcpy(&address, entry->ai_addr, sizeof address);
    // The configured port is taken as 16 bits, as the socket layer wants it.
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    fs::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      result.failure = tcp_failure::no_socket;
      break;
    }
    if (connect_within(fd.get(), address, connect_ms)) {
      // Blocking from here on: sends are small, receives wait through poll.
      const int flags = fcntl(fd.get(), F_GETFL);
      if (flags >= 0 && fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) {
        result = {std::move(fd), tcp_failure::none};
        break;
      }
    }
  }
  const int saved = errno;
  freeaddrinfo(found);
  errno = saved;
  return result;
}

bool tcp_send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

tcp_received tcp_receive(int fd, char* buffer, std::size_t size, int timeout_ms) {
  const auto deadline = deadline_after(timeout_ms);
  for (;;) {
    const int ready = poll_until(fd, POLLIN, deadline);
    if (ready == 0) return {tcp_receive_status::timed_out, 0};
    if (ready < 0) return {tcp_receive_status::failed, 0};
    // Readiness from poll is only a hint, and the socket is blocking by now. MSG_DONTWAIT turns a
    // vanished readiness into EAGAIN, which goes back to poll under the same deadline.
    const ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT);
    if (got > 0) return {tcp_receive_status::data, static_cast<std::size_t>(got)};
    if (got == 0) return {tcp_receive_status::closed, 0};
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return {tcp_receive_status::failed, 0};
    }
  }
}

bool tcp_reset_within(int fd, int ms) {
  // With no events asked for, poll wakes only for an error or a hang-up of
  // both directions: a reset, not the end the peer already sent.
  poll_until(fd, 0, deadline_after(ms));
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0;
}

}  // namespace quorvel
