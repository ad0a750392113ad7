// The wire of the fake console: a pseudo-terminal whose master side is served
// from a thread of its own. Every byte the host writes to the slave is handed
// to a peer, whose answers go back over the line, optionally at the pace of
// 2400 baud. It knows nothing of the protocol; emulator::station puts a
// console core behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/wire.h"

namespace quorvel::emulator {

class pty_line {
 public:
  struct peer {
    // Appends the answers to one byte from the host to `out`. Called from
    // the serving thread, one byte at a time.
    std::function<void(unsigned char byte, std::vector<unsigned char>& out)> answer;
    // Told of each byte just before it is written to the line, in the order
    // the bytes go out (answers and injected bytes alike).
    std::function<void(unsigned char byte)> sending;
  };

  // Opens a pty pair, puts the slave in raw mode and starts serving. The
  // peer's functions must stay callable until the line is destroyed.
  // Throws std::system_error when the pty cannot be set up.
  explicit pty_line(peer p);
  // Stops serving and closes the pty.
  ~pty_line();
  pty_line(const pty_line&) = delete;
  pty_line& operator=(const pty_line&) = delete;

  // The slave device path (for example /dev/pts/7).
  const std::string& path() const { return path_; }

  // Each byte takes one byte-time at 2400 baud 8N1 (10 bits) in each direction.
  void set_pacing(bool on) { paced_.store(on); }

  // Bit-level noise on both wires (emulator/wire.h) from now on: the bytes
  // of the host reach the peer as the wire to the console delivers them, and
  // the peer's answers reach the host as the wire back delivers them, each
  // wire with a seed of its own. Wire time is the monotonic clock, kept a
  // frame apart per byte where bytes come faster (unpaced); a wire's idle
  // noise is taken when its next byte goes. Noise of nothing turns it off.
  void set_noise(const line_noise& noise, std::uint64_t seed);
  // What the noise has done so far, on the wire to the console and back.
  std::pair<wire_counts, wire_counts> noise_counts() const;

  // Sends bytes now, unpaced, from the caller's thread: they are on the line
  // when the call returns.
  void inject(const std::vector<unsigned char>& bytes);

 private:
  void serve();
  void send(const std::vector<unsigned char>& out, bool paced);
  // One byte from the host through both noisy wires; the answers go out.
  void through_wires(unsigned char byte, long long arrived_ns, bool paced);
  bool write_byte(unsigned char byte);

  peer peer_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;  // held open so the line survives the host closing it
  int wake_[2] = {-1, -1};
  std::atomic<bool> paced_{false};
  std::atomic<bool> serving_{false};  // set once the thread runs
  std::mutex write_mutex_;            // keeps the bytes told to the peer in wire order
  std::thread thread_;

  // Wire time, serving thread only: when the line is next free (ns, CLOCK_MONOTONIC).
  long long line_free_ = 0;

  mutable std::mutex noise_mutex_;  // guards what follows
  bool noisy_ = false;
  wire to_peer_;
  wire to_host_;
  long long origin_ns_ = 0;  // bit time 0 of the wires
};

}  // namespace quorvel::emulator
