// A fake weather-station console on a real pseudo-terminal. The host opens
// path() exactly as it would open a serial device; the console core
// (emulator/console.h: memory, protocol, faults, transcript) answers every
// byte, and the pty line (emulator/pty_line.h) carries the answers back from
// a thread of its own, paced on request.
//
// It shares no code or constants with the station library, so that a wrong
// constant there cannot hide behind the same constant here.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "emulator/console.h"
#include "emulator/pty_line.h"

namespace quorvel::emulator {

// The console on its line. Construct it on the stack of a test (or in main()
// of a program), never as a static or global object: a forked child that
// calls exit() runs the destructors of statics, and would stop the parent's
// line. A child process (a death test, or a program started with fork and
// exec) may open and use path() while the parent's thread keeps serving, but
// it must never touch the station object itself: its mutex may have been
// held by the serving thread at the moment of the fork.
//
// Every call is safe from any thread. The transcript is as console describes
// it; each entry is in place before the answer that completes it goes out,
// so when a host call returns the transcript already shows it.
class station {
 public:
  // Opens a pty pair, puts the slave in raw mode and starts serving.
  // Throws std::system_error when the pty cannot be set up.
  station();
  station(const station&) = delete;
  station& operator=(const station&) = delete;

  // The slave device path (for example /dev/pts/7).
  const std::string& path() const { return line_.path(); }

  // Memory, queued reads and faults: see console.
  void poke_nibbles(int address, const std::vector<unsigned char>& nibbles);
  void poke_bytes(int address, const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> peek_nibbles(int address, int count) const;
  std::vector<unsigned char> peek_bytes(int address, int count) const;
  void queue_reads(int address, const std::vector<std::vector<unsigned char>>& contents);
  void set_faults(const faults& f);
  faults get_faults() const;
  fault_counts injected() const;

  // Each byte takes one byte-time at 2400 baud 8N1 (10 bits) in each direction.
  void set_pacing(bool on) { line_.set_pacing(on); }

  // Bits flipped on both wires of the line, and bursts (pty_line::set_noise):
  // the host's bytes too are hit on their way, so that a read can reach the
  // console as a write. received() shows what reached the console, sent()
  // what reached the host.
  void set_line_noise(const line_noise& noise, std::uint64_t seed) { line_.set_noise(noise, seed); }
  // Of the wire to the console, and of the wire back.
  std::pair<wire_counts, wire_counts> line_noise_counts() const { return line_.noise_counts(); }

  // Takes `bytes` as if they had arrived on the line and returns the
  // console's answers, as sent() then also shows them. Nothing goes to the
  // pty and nothing is paced.
  std::vector<unsigned char> feed(const std::vector<unsigned char>& bytes);

  // Send bytes now, unasked (for example a stale 0x02), from the caller's
  // thread: they are on the line when the call returns.
  void inject(const std::vector<unsigned char>& bytes) { line_.inject(bytes); }

  // What happened on the line, oldest first.
  std::vector<event> transcript() const;
  std::vector<transaction> transactions() const;  // transaction events only
  int handshakes() const;
  std::vector<unsigned char> received() const;  // every byte from the host
  std::vector<unsigned char> sent() const;      // every byte to the host
  void clear_transcript();                      // also clears received(), sent() and injected()

 private:
  mutable std::mutex mutex_;  // guards console_
  console console_;
  pty_line line_;  // last: its thread stops before the console goes
};

}  // namespace quorvel::emulator
