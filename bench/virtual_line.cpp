/*
 * Runs a serial link in simulated time, with reads, writes and sleeps moving a clock counted in
 * bits. The device calls at the end forward to the line that the calling thread made active, so
 * use_on_this_thread must come before them. Writes and sleeps may move the clock ahead of the
 * wires; advance_to then catches them up, carrying host bytes to the console and its answers back
 * into the input queue.
 */
#include "bench/virtual_line.h"

#include <algorithm>

#include "station/device.h"
#include "station/sleep.h"
#include "station/station.h"

namespace quorvel::bench {
namespace {

// VTIME 10: a read gives up after one second without a byte.
constexpr long long read_timeout_bits = emulator::bits_per_second;

thread_local virtual_line* active = nullptr;

void sleep_on_line(long long microseconds) {
  if (active != nullptr) active->sleep(microseconds);
}

}  // namespace

void virtual_line::set_noise(const emulator::line_noise& noise, std::uint64_t seed) {
  // Keeps the seeds of the wires apart, also between runs: seed 0 gives 1 and 2, seed 1 gives 3
  // and 4.
  to_console_.set_noise(noise, seed * 2 + 1);
  to_host_.set_noise(noise, seed * 2 + 2);
}

void virtual_line::use_on_this_thread() {
  active = this;
  set_sleeper(sleep_on_line);
}

void virtual_line::advance_to(long long t) {
  if (t <= processed_) return;
  // This wire runs first, so that answers sent during the step are on the other wire before it is
  // advanced to the same time.
  to_console_.advance(t, [this](unsigned char byte, long long at) {
    answers_.clear();
    console_.receive(byte, answers_);
    for (const unsigned char answer : answers_) {
      to_host_.send(answer, at);
      console_.note_sent(answer);
    }
  });
  to_host_.advance(t, [this](unsigned char byte, long long at) { input_.emplace_back(byte, at); });
  processed_ = t;
}

int virtual_line::read(unsigned char* buffer, int count, long long timeout_bits) {
  if (count <= 0) return 0;
  const long long deadline = now_ + timeout_bits;
  for (;;) {
    if (!input_.empty() && input_.front().second <= deadline) {
      int n = 0;
      // As many as have arrived by the first one's time, as read() returns them.
      const long long at = std::max(now_, input_.front().second);
      while (n < count && !input_.empty() && input_.front().second <= at) {
        buffer[n++] = input_.front().first;
        log_.push_back(input_.front());
        input_.pop_front();
      }
      now_ = at;
      host_received_ += n;
      return n;
    }
    if (processed_ >= deadline) {
      now_ = deadline;
      return 0;
    }
    // Bit by bit while something is on the way, else straight to the next
    // thing that can happen.
    const long long next = std::min(to_console_.next_event(), to_host_.next_event());
    // The step is at least one bit, so the loop ends, and stops at the deadline, so later bytes
    // stay on the wire.
    advance_to(std::min(deadline, std::max(processed_ + 1, next)));
  }
}

int virtual_line::write(const unsigned char* buffer, int count) {
  for (int i = 0; i < count; ++i) {
    advance_to(now_);
    now_ = to_console_.send(buffer[i], now_);
    ++host_sent_;
  }
  return count < 0 ? -1 : count;
}

void virtual_line::discard_input() {
  advance_to(now_);
  while (!input_.empty() && input_.front().second <= now_) input_.pop_front();
}

void virtual_line::sleep(long long microseconds) {
  // The division rounds down: 1000 microseconds make 2 bits, and fewer than 417 make none.
  if (microseconds > 0) now_ += microseconds * emulator::bits_per_second / 1000000;
}

}  // namespace quorvel::bench

// The library's device calls, on this thread's line.
namespace quorvel {

int read_device(station_handle, unsigned char* buffer, int count) {
  return bench::active->read(buffer, count, bench::read_timeout_bits);
}

int read_device_within(station_handle, unsigned char* buffer, int count, int milliseconds) {
  // Widened before multiplying, since 1000000 ms times 2400 would overflow a 32-bit int; 250 ms
  // give 600 bits.
  return bench::active->read(
      buffer, count, static_cast<long long>(milliseconds) * emulator::bits_per_second / 1000);
}

int write_device(station_handle, const unsigned char* buffer, int count) {
  return bench::active->write(buffer, count);
}

void discard_input(station_handle) {
  bench::active->discard_input();
}

// The simulated line never goes away.
const char* line_gone(station_handle, int) {
  return nullptr;
}

std::string device_path(station_handle) {
  return "(simulated line)";
}

}  // namespace quorvel
