// The few socket calls the reporters share: an IPv4 connect with a time
// limit, a send that moves every byte, and a receive with a time limit.
// Internal to net/; callers use net/net.h.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "fs/unique_fd.h"

namespace quorvel {

enum class tcp_failure { none, unresolved, no_socket, no_connection };

struct tcp_connection {
  fs::unique_fd fd;  // closed when the connection goes
  tcp_failure failure = tcp_failure::none;
};

// Resolves `host` to its IPv4 addresses and connects to `port` of each in
// turn, giving each connect `connect_ms`. On failure `fd` holds nothing and
// errno the last cause, ready for perror (ETIMEDOUT for a connect that ran
// out of time).
tcp_connection tcp_connect(const char* host, int port, int connect_ms);

// Sends all of `bytes`, looping over partial sends. A peer that has gone
// raises no SIGPIPE. Returns false on an error, with errno set.
bool tcp_send_all(int fd, std::string_view bytes);

enum class tcp_receive_status { data, closed, timed_out, failed };

struct tcp_received {
  tcp_receive_status status;
  std::size_t count;  // bytes placed in the buffer when status is data
};

// One receive of up to `size` bytes, waiting at most `timeout_ms` for the
// first. On failure errno is set.
tcp_received tcp_receive(int fd, char* buffer, std::size_t size, int timeout_ms);

// After the peer closed its end: whether it resets the connection within
// `ms` (as it does for bytes that came after it had closed), which means
// that what was sent last was never read.
bool tcp_reset_within(int fd, int ms);

// The end of a call's total time limit, from its start.
class tcp_deadline {
 public:
  explicit tcp_deadline(int total_ms)
      : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms)) {}

  // `ms`, or what is left of the total when that is less; never below 0.
  int bound(int ms) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end_ - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, left)));
  }
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace quorvel
