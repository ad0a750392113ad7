#include "emulator/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

namespace quorvel::emulator {
namespace {

// 10 bits a byte (start, 8 data, stop) at 2400 baud.
constexpr long long byte_time_ns = 1'000'000'000LL * 10 / 2400;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void sleep_until_ns(long long deadline) {
  const timespec at{static_cast<time_t>(deadline / 1'000'000'000LL),
                    static_cast<long>(deadline % 1'000'000'000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

pty_line::pty_line(peer p) : peer_(std::move(p)) {
  try {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0) fail("openpty");
    // Neither end may leak into a program a test starts: an inherited slave
    // would keep the line open, and a lock on it, behind the test's back.
    // Non-blocking master, so that a host that stops reading can never wedge
    // the serving thread past shutdown.
    if (fcntl(master_, F_SETFD, FD_CLOEXEC) < 0 || fcntl(slave_, F_SETFD, FD_CLOEXEC) < 0 ||
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) < 0)
      fail("fcntl");
    char name[128];
    if (const int error = ptsname_r(master_, name, sizeof name); error != 0) {
      errno = error;
      fail("ptsname_r");
    }
    path_ = name;
    termios raw{};
    if (tcgetattr(slave_, &raw) < 0) fail("tcgetattr");
    cfmakeraw(&raw);
    if (tcsetattr(slave_, TCSANOW, &raw) < 0) fail("tcsetattr");
    if (pipe2(wake_, O_CLOEXEC) < 0) fail("pipe2");
    // Return only once the serving thread runs. A test that forks right
    // after construction (a death test) would otherwise copy a half-started
    // thread's runtime locks into its child, which can then hang at exit.
    thread_ = std::thread([this] {
      serving_.store(true);
      serving_.notify_all();
      serve();
    });
    serving_.wait(false);
  } catch (...) {
    close_fd(wake_[0]);
    close_fd(wake_[1]);
    close_fd(slave_);
    close_fd(master_);
    throw;
  }
}

pty_line::~pty_line() {
  const char stop = 1;
  while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
  close_fd(slave_);
  close_fd(master_);
}

void pty_line::serve() {
  // Paced bytes go out at deadlines a byte-time apart; the default timer
  // slack (50 us) would make every one of them late, and a lock-step host
  // waits out each delay in full.
  prctl(PR_SET_TIMERSLACK, 1UL);
  unsigned char buffer[256];
  std::vector<unsigned char> out;
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      // A hang-up without data cannot happen while slave_ is open; should
      // it, wait for shutdown instead of spinning.
      if (fds[0].revents != 0) poll(&fds[1], 1, 10);
      continue;
    }
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;  // EAGAIN or EINTR: poll again
    const long long arrived = monotonic_ns();
    for (ssize_t i = 0; i < n; ++i) {
      out.clear();
      const bool paced = paced_.load();
      bool noisy = false;
      {
        const std::lock_guard<std::mutex> lock(noise_mutex_);
        noisy = noisy_;
      }
      if (noisy) {
        through_wires(buffer[i], arrived, paced);
        continue;
      }
      peer_.answer(buffer[i], out);
      // The byte itself took a byte-time on the wire before it was whole.
      if (paced) line_free_ = std::max(line_free_, arrived) + byte_time_ns;
      send(out, paced);
    }
  }
}

namespace {

constexpr long long bit_ns(long long bits) {
  return bits * 1'000'000'000LL / bits_per_second;
}
constexpr long long bits_of(long long ns) {
  return ns * bits_per_second / 1'000'000'000LL;
}

}  // namespace

void pty_line::set_noise(const line_noise& noise, std::uint64_t seed) {
  const std::lock_guard<std::mutex> lock(noise_mutex_);
  if (!noisy_) {
    origin_ns_ = monotonic_ns();
    to_peer_ = wire();
    to_host_ = wire();
  }
  noisy_ = noise.any();
  to_peer_.set_noise(noise, seed * 2 + 1);
  to_host_.set_noise(noise, seed * 2 + 2);
}

std::pair<wire_counts, wire_counts> pty_line::noise_counts() const {
  const std::lock_guard<std::mutex> lock(noise_mutex_);
  return {to_peer_.counts(), to_host_.counts()};
}

void pty_line::through_wires(unsigned char byte, long long arrived_ns, bool paced) {
  std::vector<std::pair<unsigned char, long long>> delivered;
  long long origin = 0;
  {
    const std::lock_guard<std::mutex> lock(noise_mutex_);
    origin = origin_ns_;
    // The byte's frame ended as it arrived.
    const long long end = to_peer_.send(byte, bits_of(arrived_ns - origin_ns_) - frame_bits);
    std::vector<unsigned char> answers;
    // A frame out of step ends in the idle line after it: a frame more.
    to_peer_.advance(end + frame_bits, [&](unsigned char b, long long at) {
      answers.clear();
      peer_.answer(b, answers);
      for (const unsigned char a : answers) to_host_.send(a, at);
    });
    to_host_.advance(to_host_.free_at() + frame_bits,
                     [&](unsigned char b, long long at) { delivered.emplace_back(b, at); });
  }
  for (const auto& [b, at] : delivered) {
    if (paced) sleep_until_ns(origin + bit_ns(at));
    if (!write_byte(b)) return;
  }
}

void pty_line::send(const std::vector<unsigned char>& out, bool paced) {
  for (const unsigned char byte : out) {
    if (paced) {
      // Absolute deadlines: a late wake-up does not push the later bytes back.
      line_free_ += byte_time_ns;
      sleep_until_ns(line_free_);
    }
    if (!write_byte(byte)) return;
  }
}

bool pty_line::write_byte(unsigned char byte) {
  std::lock_guard<std::mutex> order(write_mutex_);
  peer_.sending(byte);
  for (;;) {
    const ssize_t n = write(master_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) return false;
      continue;
    }
    return false;
  }
}

void pty_line::inject(const std::vector<unsigned char>& bytes) {
  for (const unsigned char byte : bytes)
    if (!write_byte(byte)) return;
}

}  // namespace quorvel::emulator
