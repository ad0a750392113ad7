// One direction of a serial line at the level of its bits, 8N1: the sender
// puts each byte on the line as a frame of ten bit times (a start bit 0, the
// eight data bits lowest first, a stop bit 1), the line idles at 1 between
// frames, noise flips bits, and the receiver makes bytes of what arrives as a
// UART does. Times count bit times (at 2400 baud, 1/2400 s each) from 0.
//
// Noise: each bit time, idle ones included, is flipped with probability
// bit_error_rate, independently of the others; and a burst starts at a bit
// time with probability burst_rate, after which each of the next burst_bits
// bit times is flipped with probability 1/2 (on top of the independent
// flips).
//
// The receiver, idle, waits for a 0 and takes it as a start bit; then it
// samples eight data bits and the stop bit, one bit time apart. A stop bit of
// 1 ends a good frame. A stop bit of 0 is a framing error: the byte is handed
// on all the same, as Linux does with input parity checking (INPCK) off, and
// the receiver takes that 0 as the next frame's start bit, as a 16550 does;
// a frame of nothing but zeros is a break, which is dropped (IGNBRK), and the
// receiver waits for the line to return to 1. So a start bit lost to noise
// shifts the frames after it until the line idles, and an idle bit turned to
// 0 makes a byte of its own.
//
// It shares nothing with the station library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace quorvel::emulator {

inline constexpr int frame_bits = 10;  // start, 8 data, stop
inline constexpr int bits_per_second = 2400;

struct line_noise {
  double bit_error_rate = 0;
  double burst_rate = 0;
  int burst_bits = 0;
  bool any() const { return bit_error_rate > 0 || (burst_rate > 0 && burst_bits > 0); }
  bool operator==(const line_noise&) const = default;
};

struct wire_counts {
  long long frames_sent = 0;
  long long bytes_received = 0;
  long long bits_flipped = 0;
  long long bursts = 0;
  long long framing_errors = 0;  // bytes handed on with a stop bit of 0
  long long breaks = 0;          // frames of zeros, dropped
};

class wire {
 public:
  explicit wire(const line_noise& noise = {}, std::uint64_t seed = 1);

  // Replaces the noise and reseeds it; what is on the line stays.
  void set_noise(const line_noise& noise, std::uint64_t seed);
  const line_noise& noise() const { return noise_; }

  // Flips the bit at bit time `t` besides the noise (a test's own hit); `t`
  // not yet taken by the receiver.
  void flip_at(long long t) { flips_.push_back(t); }

  // Puts `byte` on the line, starting at bit time `at`, or later when the
  // line is still busy with an earlier frame or the receiver has already
  // taken the line past `at`. Returns the bit time at which the frame ends.
  long long send(unsigned char byte, long long at);

  // Runs the receiver over the line up to bit time `until` (not included),
  // handing each byte it makes to take(byte, t), in order, t being the bit
  // time at which its stop bit ends.
  template <typename Take>
  void advance(long long until, Take&& take);

  // When a frame sent now would start at the earliest.
  long long free_at() const { return free_; }
  // How far the receiver has taken the line.
  long long processed() const { return now_; }
  // Whether anything is still to arrive: a frame not wholly received, or the
  // receiver within a frame.
  bool busy() const { return !frames_.empty() || rx_position_ != idle; }
  // The first bit time, from processed() on, at which the receiver can meet
  // anything but an idle, quiet line: processed() itself while it is busy.
  long long next_event() const {
    if (rx_position_ != idle || now_ < burst_end_) return now_;
    long long next = std::min(next_flip_, next_burst_);
    for (const long long t : flips_) next = std::min(next, std::max(now_, t));
    if (!frames_.empty()) next = std::min(next, std::max(now_, frames_.front().first));
    return next;
  }
  const wire_counts& counts() const { return counts_; }

 private:
  static constexpr int idle = -1;
  static constexpr int awaiting_mark = -2;  // after a break, until the line is 1 again
  static constexpr long long never = std::numeric_limits<long long>::max() / 4;

  long long gap(double p);
  bool driven_bit(long long t);  // what the sender puts on the line at t
  bool flipped_at(long long t);  // consumes the noise of bit time t
  // One bit into the receiver; true when it completed a byte (in *byte).
  bool receive_bit(bool bit, unsigned char* byte);

  line_noise noise_;
  std::mt19937_64 random_;
  long long next_flip_ = never;
  long long next_burst_ = never;
  long long burst_end_ = 0;

  std::deque<std::pair<long long, unsigned char>> frames_;  // start, byte; not yet past
  std::vector<long long> flips_;                            // flip_at, not yet taken
  long long free_ = 0;
  long long now_ = 0;

  int rx_position_ = idle;  // 1..8 the next data bit, 9 the stop bit
  unsigned rx_data_ = 0;
  bool rx_all_zero_ = true;

  wire_counts counts_;
};

template <typename Take>
void wire::advance(long long until, Take&& take) {
  while (now_ < until) {
    const bool quiet = rx_position_ == idle && now_ >= burst_end_ &&
                       (frames_.empty() || frames_.front().first > now_);
    if (quiet) {
      // Idle and untouched up to the next frame or bit of noise: nothing to
      // receive in between.
      long long next = until;
      if (!frames_.empty()) next = std::min(next, frames_.front().first);
      next = std::min({next, next_flip_, next_burst_});
      for (const long long f : flips_) next = std::min(next, std::max(now_, f));
      if (next > now_) {
        now_ = next;
        continue;
      }
    }
    const bool bit = driven_bit(now_) != flipped_at(now_);
    unsigned char byte = 0;
    const long long t = now_++;
    if (receive_bit(bit, &byte)) {
      ++counts_.bytes_received;
      take(byte, t + 1);
    }
  }
}

}  // namespace quorvel::emulator
