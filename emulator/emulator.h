// A fake weather-station console on a real pseudo-terminal. The host opens
// path() exactly as it would open a serial device; the emulator serves the
// master side from a thread of its own, holds a whole nibble memory, answers
// the lock-step protocol, records a transcript and misbehaves on request.
//
// It is written from the console's side of the wire and shares no code or
// constants with the station library, so that a wrong constant there cannot
// hide behind the same constant here.
//
// What the console answers:
//   0x06 in any state            -> 0x02, back to idle (a handshake)
//   address byte k (0x82 + 4n)   -> 16k + n, four in a row
//   then a length byte 0xC2 + 4N -> 0x30 + N, N data bytes, their sum mod 256
//   or write bytes, one per value:
//     0x42 + 4v (nibble)         -> 0x10 + v, cell A+i := v
//     0x12 + 4v (set bit v)      -> 0x04 + v, bit v of cell A set
//     0x32 + 4v (clear bit v)    -> 0x0C + v, bit v of cell A cleared
//   anything else                -> no answer, back to idle (lost sync)
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::emulator {

inline constexpr int memory_cells = 0x1400;

struct transaction {
  enum class kind { read, write };
  kind type = kind::read;
  int address = 0;
  int count = 0;                      // bytes for a read, values received for a write
  unsigned char encode = 0;           // write: 0x42, 0x12 or 0x32
  std::vector<unsigned char> values;  // read: data bytes sent; write: values received
  bool complete = false;              // read: the checksum went out
};

struct event {
  enum class kind { handshake, transaction };
  kind type = kind::handshake;
  transaction tx;  // for transaction events
};

// Fault settings, set with station::set_faults. Counters count down as
// they are used.
struct faults {
  int bad_checksum_reads = 0;   // the next k reads send checksum + 1
  int wrong_ack_position = -1;  // answer byte p of a transaction wrongly:
                                // 0..3 address bytes, 4 the length byte or the
                                // first write value, 4 + i write value i
  int wrong_ack_transactions = 0;  // ... for the next k transactions
  int wrong_ack_address = -1;      // ... only those at this address (-1: any)
  int silent_bytes = 0;            // drop the next k received bytes unanswered
  bool silent = false;             // drop every received byte until cleared
  int noise_before_handshake = 0;  // other bytes sent before each 0x02
  unsigned char noise_byte = 0x06;
  // Random line faults, for the soak: each byte the console would send is
  // hit with this probability by one of: dropped, acknowledgement corrupted,
  // data byte corrupted with its checksum kept matching, data byte corrupted
  // with a wrong checksum, a stray byte sent after it.
  double random_fault_rate = 0.0;
  unsigned random_seed = 1;
};

struct fault_counts {
  int dropped = 0;
  int bad_ack = 0;
  int data_matching_checksum = 0;  // undetectable by a sum checksum
  int data_wrong_checksum = 0;
  int stray = 0;
};

class station {
 public:
  // Opens a pty pair, puts the slave in raw mode and starts serving.
  station();
  // Stops serving and closes the pty.
  ~station();
  station(const station&) = delete;
  station& operator=(const station&) = delete;

  // The slave device path (for example /dev/pts/7).
  const std::string& path() const { return path_; }

  // Memory. Cells hold 0..15. Bytes are packed two cells a byte, low half first.
  void poke_nibbles(int address, const std::vector<unsigned char>& nibbles);
  void poke_bytes(int address, const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> peek_nibbles(int address, int count) const;
  std::vector<unsigned char> peek_bytes(int address, int count) const;

  // Successive reads that start at `address` serve these byte contents in
  // turn (each is poked at `address` just before the read is answered); when
  // the queue is empty the memory stays as the last one left it.
  void queue_reads(int address, const std::vector<std::vector<unsigned char>>& contents);

  void set_faults(const faults& f);
  faults get_faults() const;
  fault_counts injected() const;

  // Each byte takes one byte-time at 2400 baud 8N1 (10 bits) in each direction.
  void set_pacing(bool on);

  // Send bytes now, unasked (for example a stale 0x02).
  void inject(const std::vector<unsigned char>& bytes);

  // What happened on the line, oldest first.
  std::vector<event> transcript() const;
  std::vector<transaction> transactions() const;  // transaction events only
  int handshakes() const;
  std::vector<unsigned char> received() const;  // every byte from the host
  std::vector<unsigned char> sent() const;      // every byte to the host
  void clear_transcript();  // also clears received() and sent()

 private:
  void serve();
  void handle(unsigned char byte);
  void answer(unsigned char byte, bool is_ack);
  void finish_write();

  std::string path_;
  int master_ = -1;
  int slave_ = -1;  // held open so the line survives the host closing it
  int wake_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<unsigned char> memory_;
  std::map<int, std::deque<std::vector<unsigned char>>> queued_;
  faults faults_;
  fault_counts counts_;
  std::mt19937 random_;
  bool paced_ = false;
  std::vector<event> transcript_;
  std::vector<unsigned char> received_;
  std::vector<unsigned char> sent_;

  // Protocol state, touched by the serving thread only.
  enum class state { idle, address, command, writing } state_ = state::idle;
  int address_bytes_ = 0;
  int address_ = 0;
  int position_ = 0;  // byte position within the current transaction
  bool bad_ack_this_tx_ = false;
  transaction current_;
};

}  // namespace quorvel::emulator
