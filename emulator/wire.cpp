/*
 * Simulates a serial line one bit time at a time: queued bytes become start, data and stop bits,
 * noise inverts some of them, and a receiver rebuilds bytes from the result. Frames and noise
 * events share one clock counted in bit times. Time must move forward only, because finished
 * frames and used flips are discarded.
 */
#include "emulator/wire.h"

#include <algorithm>

namespace quorvel::emulator {

wire::wire(const line_noise& noise, std::uint64_t seed) {
  set_noise(noise, seed);
}

void wire::set_noise(const line_noise& noise, std::uint64_t seed) {
  noise_ = noise;
  random_.seed(seed);
  next_flip_ = now_ + gap(noise_.bit_error_rate);
  next_burst_ = noise_.burst_bits > 0 ? now_ + gap(noise_.burst_rate) : never;
  burst_end_ = 0;
}

// Bit times before the next event of probability p per bit time.
long long wire::gap(double p) {
  // Written so that NaN also means no event; geometric_distribution itself needs p strictly
  // between 0 and 1.
  if (!(p > 0)) return never;
  if (p >= 1) return 0;
  return std::min(never, std::geometric_distribution<long long>(p)(random_));
}

long long wire::send(unsigned char byte, long long at) {
  // Frames never overlap: with free_ at 50, a byte asked for at 45 starts at 50.
  const long long start = std::max({at, free_, now_});
  frames_.emplace_back(start, byte);
  free_ = start + frame_bits;
  ++counts_.frames_sent;
  return free_;
}

bool wire::driven_bit(long long t) {
  while (!frames_.empty() && frames_.front().first + frame_bits <= t) frames_.pop_front();
  // An idle line reads as 1, so only a start bit or noise can begin a frame.
  if (frames_.empty() || frames_.front().first > t) return true;
  const long long position = t - frames_.front().first;
  if (position == 0) return false;
  if (position == frame_bits - 1) return true;
  return ((frames_.front().second >> (position - 1)) & 1) != 0;
}

bool wire::flipped_at(long long t) {
  bool flip = false;
  if (const auto f = std::find(flips_.begin(), flips_.end(), t); f != flips_.end()) {
    flips_.erase(f);
    flip = true;
  }
  // Matched by equality, so a skipped bit time would leave the event pending for good.
  if (t == next_flip_) {
    flip = true;
    next_flip_ = t + 1 + gap(noise_.bit_error_rate);
  }
  if (t == next_burst_) {
    ++counts_.bursts;
    burst_end_ = std::max(burst_end_, t + noise_.burst_bits);
    next_burst_ = t + 1 + gap(noise_.burst_rate);
  }
  // Inside a burst each bit is inverted with even odds, which may undo a single flip.
  if (t < burst_end_ && (random_() & 1) != 0) flip = !flip;
  if (flip) ++counts_.bits_flipped;
  return flip;
}

bool wire::receive_bit(bool bit, unsigned char* byte) {
  if (rx_position_ == awaiting_mark) {
    if (bit) rx_position_ = idle;
    return false;
  }
  if (rx_position_ == idle) {
    if (!bit) {
      rx_position_ = 1;
      rx_data_ = 0;
      rx_all_zero_ = true;
    }
    return false;
  }
  if (rx_position_ < frame_bits - 1) {
    if (bit) {
      rx_data_ |= 1u << (rx_position_ - 1);
      rx_all_zero_ = false;
    }
    ++rx_position_;
    return false;
  }
  // The stop bit.
  if (bit) {
    rx_position_ = idle;
    *byte = static_cast<unsigned char>(rx_data_);
    return true;
  }
  // Waiting for a 1 keeps a long low line from yielding a stream of zero bytes.
  if (rx_all_zero_) {
    ++counts_.breaks;
    rx_position_ = awaiting_mark;
    return false;
  }
  ++counts_.framing_errors;
  *byte = static_cast<unsigned char>(rx_data_);
  // The zero where the stop bit should be starts the next frame.
  rx_position_ = 1;
  rx_data_ = 0;
  rx_all_zero_ = true;
  return true;
}

}  // namespace quorvel::emulator
