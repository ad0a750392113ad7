// The host's serial line inside the process, in simulated time: the
// library's device calls (station/device.h) go to a pair of bit-level wires
// (emulator/wire.h) with a console core at their other end, and the library's
// sleeps advance the clock instead of waiting. The library's own link and
// protocol code runs unchanged on top; only the terminal calls are replaced,
// by linking this file in place of station/device.cpp.
//
// The model of time: the host writes a byte at the current time and, as
// tcdrain does, returns when its frame has left; a read waits until a byte
// has arrived (its stop bit ended) or one second has passed (VMIN 0, VTIME
// 10), and moves the clock to that moment; the discard of pending input drops
// what has arrived by now, not what is still on the wire. The console answers
// each byte as soon as its receiver has it. So a run's time is what the wire,
// the line timeouts and the sleeps make of it, and nothing of the host's CPU.
//
// Each thread has its own line (the sleeper is a plain function, so the line
// in use is per thread): make one, then use_on_this_thread().
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "emulator/console.h"
#include "emulator/wire.h"

namespace quorvel::bench {

class virtual_line {
 public:
  virtual_line() = default;
  virtual_line(const virtual_line&) = delete;
  virtual_line& operator=(const virtual_line&) = delete;

  emulator::console& console() { return console_; }

  // The same noise on both wires, each from a seed of its own.
  void set_noise(const emulator::line_noise& noise, std::uint64_t seed);

  // The device calls and the sleeps of this thread go to this line from now on.
  void use_on_this_thread();

  // The simulated time, in bit times (1/2400 s).
  long long now() const { return now_; }
  // Bytes the host has written and taken in.
  long long host_sent() const { return host_sent_; }
  long long host_received() const { return host_received_; }
  // What the host took in, with the bit time of each.
  const std::vector<std::pair<unsigned char, long long>>& host_log() const { return log_; }
  const emulator::wire& to_console() const { return to_console_; }
  const emulator::wire& to_host() const { return to_host_; }

  // What read_device (with the line's one second) or read_device_within,
  // write_device, discard_input and the sleeper do.
  int read(unsigned char* buffer, int count, long long timeout_bits);
  int write(const unsigned char* buffer, int count);
  void discard_input();
  void sleep(long long microseconds);

 private:
  // Runs both wires up to bit time t: the console takes what reaches it and
  // answers; the host's input gathers what reaches the host.
  void advance_to(long long t);

  emulator::console console_;
  emulator::wire to_console_;
  emulator::wire to_host_;
  std::deque<std::pair<unsigned char, long long>> input_;  // arrived at the host, and when
  std::vector<unsigned char> answers_;
  std::vector<std::pair<unsigned char, long long>> log_;
  long long now_ = 0;
  long long processed_ = 0;  // both wires are run up to here
  long long host_sent_ = 0;
  long long host_received_ = 0;
};

}  // namespace quorvel::bench
