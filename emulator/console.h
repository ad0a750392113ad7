// The fake console's core: the whole nibble memory, the lock-step protocol,
// the fault settings and the transcript. Bytes in, answers out; it owns no
// descriptor, thread or clock, so a fuzzer or a test can drive it directly.
// emulator::station puts it on a pseudo-terminal.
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

#include <deque>
#include <map>
#include <random>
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
  bool complete = false;              // read: the checksum went out;
                                      // write: every value answered rightly
  bool operator==(const transaction&) const = default;
};

struct event {
  enum class kind { handshake, transaction };
  kind type = kind::handshake;
  transaction tx;  // for transaction events
  bool operator==(const event&) const = default;
};

// One bit-level hit on a byte of a transaction at `address` (-1: any): the
// byte at `position` is XORed with `mask`, for the next `times` transactions
// that have such a byte. On the wire to the console the positions are the
// host's bytes: 0 to 3 the address bytes (matched against the address as far
// as its nibbles have arrived, as wrong_ack_address is), 4 the length byte
// of a read or the first value of a write, 4 + i value i. On the wire to the
// host they are the console's: 0 to 3 the acknowledgements of the address
// bytes, 4 that of the length byte (or of the first write value), then a
// read's data bytes and its checksum.
struct bit_flip {
  int address = -1;
  int position = 4;
  unsigned char mask = 0;
  int times = 0;
};

// Fault settings, set with set_faults. Counters count down as they are used.
struct faults {
  int bad_checksum_reads = 0;      // the next k reads send checksum + 1
  int wrong_ack_position = -1;     // answer byte p of a transaction wrongly:
                                   // 0..3 address bytes, 4 the length byte or the
                                   // first write value, 4 + i write value i
  int wrong_ack_transactions = 0;  // ... for the next k transactions
  int wrong_ack_address = -1;      // ... only those at this address (-1: any)
  int silent_bytes = 0;            // drop the next k received bytes unanswered
  bool silent = false;             // drop every received byte until cleared
  int silent_at_address = -1;      // turn silent (as above) at the fourth address
                                   // byte of a transaction at this address,
                                   // leaving that byte unanswered
  int noise_before_handshake = 0;  // other bytes sent before each 0x02
  unsigned char noise_byte = 0x06;
  // Random line faults, for the soak: each byte the console would send is
  // hit with this probability by one of: dropped, acknowledgement corrupted,
  // data byte corrupted with its checksum kept matching, data byte corrupted
  // with a wrong checksum, a stray byte sent after it. An answer (0x02 or an
  // acknowledgement) or the checksum can be dropped, corrupted or followed by
  // a stray byte (0x80..0xFF); a corrupted checksum counts as
  // data_wrong_checksum. Noise and injected bytes are never hit. The console
  // does not notice: its state and the transcript go on as if the line were
  // clean, and sent() shows what the wire carried.
  double random_fault_rate = 0.0;
  unsigned random_seed = 1;
  bit_flip to_console{};  // a byte of the host's hit on its way to the console
  bit_flip to_host{};     // a byte of the console's hit on its way to the host
};

struct fault_counts {
  int dropped = 0;
  int bad_ack = 0;
  int data_matching_checksum = 0;  // undetectable by a sum checksum
  int data_wrong_checksum = 0;
  int stray = 0;
};

// What the transcript holds:
//   - a handshake event for every 0x06 that was answered;
//   - a read once its length byte arrived: count N, the N data bytes the
//     console meant to send (sent() shows what the line made of them), and
//     complete set once the checksum is on its way; a read whose length byte
//     was answered wrongly (fault) stays incomplete with no values;
//   - a write once its first value arrived, growing by one value per write
//     byte; address is where it starts, encode 0x42, 0x12 or 0x32; complete
//     is cleared when a value was answered wrongly (fault) and that value is
//     not stored.
//   Each entry is in place before the answer that completes it is handed
//   out. Address bytes alone, lost-sync bytes and dropped bytes show only in
//   received().
// Cells beyond memory_cells read as 0 and ignore writes.
//
// Not thread-safe: one caller at a time (emulator::station serialises).
class console {
 public:
  console();

  // Memory. Cells hold 0..15. Bytes are packed two cells a byte, low half first.
  void poke_nibbles(int address, const std::vector<unsigned char>& nibbles);
  void poke_bytes(int address, const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> peek_nibbles(int address, int count) const;
  std::vector<unsigned char> peek_bytes(int address, int count) const;

  // Successive reads that start at `address` serve these byte contents in
  // turn (each is poked at `address` just before the read's data go out; a
  // read whose length byte is answered wrongly takes none); when the queue
  // is empty the memory stays as the last one left it. Appends to what is
  // already queued there.
  void queue_reads(int address, const std::vector<std::vector<unsigned char>>& contents);

  // Replaces the fault settings and reseeds the random line faults from
  // f.random_seed. get_faults() shows the counters as they have counted down.
  // A wrong acknowledgement is (correct ^ 0x80), which no acknowledgement
  // can be; after it the console is idle. With wrong_ack_address set, an
  // address byte matches when the nibbles received so far, this one
  // included, agree with that address.
  void set_faults(const faults& f);
  const faults& get_faults() const { return faults_; }
  // Random line faults injected since construction or clear_transcript().
  const fault_counts& injected() const { return counts_; }

  // Takes one byte from the host (recorded in received()) and appends the
  // answers to it, with the faults applied, to `out`. The answers are not
  // recorded as sent: whoever puts them on a line calls note_sent as they go.
  void receive(unsigned char byte, std::vector<unsigned char>& out);
  // Records a byte as gone to the host, in sent().
  void note_sent(unsigned char byte) { sent_.push_back(byte); }

  // Takes `bytes` as if they had arrived one after the other, and returns the
  // answers to them, with the faults applied, as sent() then also shows them.
  std::vector<unsigned char> feed(const std::vector<unsigned char>& bytes);

  // What happened, oldest first.
  const std::vector<event>& transcript() const { return transcript_; }
  std::vector<transaction> transactions() const;  // transaction events only
  int handshakes() const;
  const std::vector<unsigned char>& received() const { return received_; }  // from the host
  const std::vector<unsigned char>& sent() const { return sent_; }          // to the host
  void clear_transcript();  // also clears received(), sent() and injected()

 private:
  enum class wire { answer, data, checksum };  // what kind of byte goes out

  void handshake(std::vector<unsigned char>& out);
  void address_byte(int nibble, std::vector<unsigned char>& out);
  void read_command(int count, std::vector<unsigned char>& out);
  void write_value(unsigned char encode, int value, std::vector<unsigned char>& out);
  bool wrong_ack_due(int position, int known_nibbles);
  // Whether a bit_flip is due for the byte at `position` of the transaction
  // whose first `known_nibbles` address nibbles (value `known`) have arrived.
  static bool flip_due(bit_flip& f, int position, int known, int known_nibbles);
  unsigned char hit_to_console(unsigned char byte);
  void lose_sync();
  // Appends one byte as the line delivers it, with the random faults.
  // `position`: of the byte in the transaction (for bit_flip), -1 for none.
  void emit(std::vector<unsigned char>& out, unsigned char byte, wire kind, int position,
            int* checksum_adjust = nullptr);
  bool roll();
  int cell(int address) const;
  void set_cell(int address, int value);

  std::vector<unsigned char> memory_;
  std::map<int, std::deque<std::vector<unsigned char>>> queued_;
  faults faults_;
  fault_counts counts_;
  std::mt19937 random_;
  std::vector<event> transcript_;
  std::vector<unsigned char> received_;
  std::vector<unsigned char> sent_;

  // Protocol state.
  enum class state { idle, address, command, writing } state_ = state::idle;
  int address_bytes_ = 0;
  int address_ = 0;
  unsigned char write_encode_ = 0;
  int write_index_ = 0;  // values of the current write received so far
  int open_write_ = -1;  // transcript index of the write being received
};

}  // namespace quorvel::emulator
