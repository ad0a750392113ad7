/*
 * Plays the device end of a byte-by-byte protocol over a memory of 4-bit cells, and can spoil the
 * exchange on request. feed passes each host byte to receive, which applies any ordered flip, logs
 * the byte and lets state_ decide how to read it. Four address bytes choose a cell, then comes one
 * read or a run of writes; a byte that does not fit returns the console to idle unanswered.
 * Answers leave through emit, where flips and random faults strike. Faults, state and transcript
 * are shared by all steps, so set_faults belongs before the bytes it is meant for.
 */
#include "emulator/console.h"

#include <algorithm>

namespace quorvel::emulator {
namespace {

// The console's side of the wire. Every command byte is 2 + 4 × value above
// a multiple of 0x10, so each kind is a run of 4-apart bytes from its first.
constexpr unsigned char reset_request = 0x06;
constexpr unsigned char reset_answer = 0x02;
constexpr unsigned char first_address = 0x82;  // nibble 0..15
// Value 0 means a count of 1, so receive adds 1: 0xCA is value 1 and asks for 2 bytes.
constexpr unsigned char first_length = 0xC6;   // 1..15 bytes
constexpr unsigned char length_ack_base = 0x30;
constexpr unsigned char nibble_encode = 0x42;     // value 0..15 at A + i
constexpr unsigned char set_bit_encode = 0x12;    // bit 0..3 of A
constexpr unsigned char clear_bit_encode = 0x32;  // bit 0..3 of A

// No acknowledgement reaches 0x40, so flipping the top bit never gives a
// byte that the host could take for the right one.
constexpr unsigned char wrong_ack_flip = 0x80;

// One kind of write: its first command byte, how many values it has, and the base to which the
// value is added for the answer. Setting bit 3 arrives as 0x1E and is answered with 0x04 + 3 =
// 0x07. The runs do not overlap, so the order of the rows does not matter to a search.
struct write_kind {
  unsigned char encode;
  int values;
  unsigned char ack_base;
};

// clang-format off
constexpr write_kind write_kinds[] = {
  {nibble_encode,    16, 0x10},
  {set_bit_encode,    4, 0x04},
  {clear_bit_encode,  4, 0x0C},
};
// clang-format on

// The value a command byte carries when it belongs to the run starting at
// `first` with `values` members, else -1.
constexpr int value_in(unsigned char byte, unsigned char first, int values) {
  // Without the first test a byte 8 below the run would give -2 instead of -1.
  if (byte < first || (byte - first) % 4 != 0) return -1;
  const int v = (byte - first) / 4;
  return v < values ? v : -1;
}

static_assert(value_in(0x8E, first_address, 16) == 3);
static_assert(value_in(0xBE, first_address, 16) == 15);
// 0xC2 would be value 16, one past the addresses, and lies 4 below the first length, so neither
// run takes it.
static_assert(value_in(0xC2, first_address, 16) == -1);
static_assert(value_in(0xCA, first_length, 15) + 1 == 2);
static_assert(value_in(0xFE, first_length, 15) + 1 == 15);
static_assert(value_in(0xC2, first_length, 15) == -1);
static_assert(value_in(0x1E, set_bit_encode, 4) == 3);
static_assert(value_in(0x22, set_bit_encode, 4) == -1);

}  // namespace

console::console() : memory_(memory_cells, 0) {}

// ---------------------------------------------------------------------------
// Protocol
// ---------------------------------------------------------------------------

bool console::flip_due(bit_flip& f, int position, int known, int known_nibbles) {
  // A zero mask would change nothing, so it uses up none of the ordered flips.
  if (f.times <= 0 || f.mask == 0 || position != f.position) return false;
  // A negative address matches every transaction. Otherwise only the leading nibbles known so far
  // are compared: for 0x1234 with two known, the shift by 8 leaves 0x12. With none known both
  // sides are 0.
  if (f.address >= 0 && ((f.address & 0xFFFF) >> (4 * (4 - known_nibbles))) != known) return false;
  --f.times;
  return true;
}

// The position of the host's byte in its transaction follows from the state
// the console is in when it arrives.
unsigned char console::hit_to_console(unsigned char byte) {
  bit_flip& f = faults_.to_console;
  // A reset request has no position in a transaction, so it passes unflipped.
  if (f.times <= 0 || byte == reset_request) return byte;
  int position = 0;
  int known = 0;
  int nibbles = 0;
  switch (state_) {
    // The byte will open a new address, so position 0 with nothing known is right, whatever
    // address_ still holds.
    case state::idle:
      break;
    case state::address:
      position = address_bytes_;
      known = address_;
      nibbles = address_bytes_;
      break;
    case state::command:
      position = 4;
      known = address_;
      nibbles = 4;
      break;
    case state::writing:
      // The first value came in at position 4 and left write_index_ at 1, so the second is at 5.
      position = 4 + write_index_;
      known = address_;
      nibbles = 4;
      break;
  }
  // An address byte is matched with its own nibble among the known ones.
  if (position < 4 && f.address >= 0) {
    // For address 0x1234 and position 1 the shift is 8, which gives 2. The comparison uses the
    // byte as sent, before any flip.
    const int own = (f.address >> (12 - 4 * position)) & 0xF;
    const int value = value_in(byte, first_address, 16);
    if (value != own) return byte;
    known = (known << 4) | value;
    nibbles = position + 1;
  }
  return flip_due(f, position, known, nibbles) ? static_cast<unsigned char>(byte ^ f.mask) : byte;
}

void console::receive(unsigned char byte, std::vector<unsigned char>& out) {
  byte = hit_to_console(byte);
  // Logged after the flip and before the silence checks, so received_ shows what reached the
  // console even if it is ignored.
  received_.push_back(byte);
  if (faults_.silent) return;
  // Swallowed bytes leave the state as it was, and a reset request can be among them.
  if (faults_.silent_bytes > 0) {
    --faults_.silent_bytes;
    return;
  }
  // Tested before the state, so the host can start over in the middle of a transaction.
  if (byte == reset_request) {
    handshake(out);
    return;
  }
  switch (state_) {
    case state::idle:
      // The address is cleared here, not when a transaction ends, because emit still needs it for
      // the last answers.
      address_bytes_ = 0;
      address_ = 0;
      [[fallthrough]];
    case state::address:
      if (const int nibble = value_in(byte, first_address, 16); nibble >= 0) {
        address_byte(nibble, out);
        return;
      }
      break;
    case state::command:
      if (const int count = value_in(byte, first_length, 15); count >= 0) {
        read_command(count + 1, out);
        return;
      }
      for (const write_kind& kind : write_kinds) {
        if (const int v = value_in(byte, kind.encode, kind.values); v >= 0) {
          write_value(kind.encode, v, out);
          return;
        }
      }
      break;
    case state::writing:
      for (const write_kind& kind : write_kinds) {
        // A run of writes keeps to the kind that began it; a command of another kind loses sync.
        if (kind.encode != write_encode_) continue;
        if (const int v = value_in(byte, kind.encode, kind.values); v >= 0) {
          write_value(kind.encode, v, out);
          return;
        }
      }
      break;
  }
  lose_sync();
}

// The next byte starts a new address, and the next write gets an entry of its own.
void console::lose_sync() {
  state_ = state::idle;
  open_write_ = -1;
}

void console::handshake(std::vector<unsigned char>& out) {
  open_write_ = -1;  // a write in progress ends here; its entry is already whole
  state_ = state::idle;
  transcript_.push_back(event{event::kind::handshake, {}});
  // Noise goes straight to out, past emit, so no random fault touches it. A negative count adds
  // nothing.
  out.insert(out.end(), static_cast<size_t>(std::max(0, faults_.noise_before_handshake)),
             faults_.noise_byte);
  // Position -1 keeps the answer out of reach of ordered flips, though a random fault can still
  // hit it.
  emit(out, reset_answer, wire::answer, -1);
}

bool console::wrong_ack_due(int position, int known_nibbles) {
  if (faults_.wrong_ack_transactions <= 0 || position != faults_.wrong_ack_position) return false;
  if (faults_.wrong_ack_address >= 0) {
    const int target = faults_.wrong_ack_address & 0xFFFF;
    if ((target >> (4 * (4 - known_nibbles))) != address_) return false;
  }
  // Callers end the transaction after a wrong answer, so one count is one spoiled transaction.
  --faults_.wrong_ack_transactions;
  return true;
}

void console::address_byte(int nibble, std::vector<unsigned char>& out) {
  const int position = address_bytes_;
  // Nibbles arrive highest first: 1, 2, 3, 4 build 0x1234. Each answer carries position and
  // nibble, so the 3 at position 2 is answered with 0x23.
  address_ = (address_ << 4) | nibble;
  ++address_bytes_;
  // The fourth nibble gets no answer, and the silence then lasts beyond this transaction.
  if (address_bytes_ == 4 && address_ == faults_.silent_at_address) {
    faults_.silent = true;
    lose_sync();
    return;
  }
  const auto ack = static_cast<unsigned char>(16 * position + nibble);
  if (wrong_ack_due(position, address_bytes_)) {
    emit(out, ack ^ wrong_ack_flip, wire::answer, position);
    lose_sync();
    return;
  }
  state_ = address_bytes_ == 4 ? state::command : state::address;
  emit(out, ack, wire::answer, position);
}

void console::read_command(int count, std::vector<unsigned char>& out) {
  transaction tx;
  tx.type = transaction::kind::read;
  tx.address = address_;
  tx.count = count;
  const auto ack = static_cast<unsigned char>(length_ack_base + count);
  // The whole reply is produced in this call, so the next byte already belongs to a new address.
  state_ = state::idle;
  // Logged without values, and before the queue is touched, so a retry still finds the queued
  // contents.
  if (wrong_ack_due(4, 4)) {
    transcript_.push_back(event{event::kind::transaction, tx});
    emit(out, ack ^ wrong_ack_flip, wire::answer, 4);
    return;
  }
  // Each read starting at exactly this address takes one queued entry. It is written to memory, so
  // the last one stays visible once the queue is empty.
  if (auto queued = queued_.find(address_); queued != queued_.end() && !queued->second.empty()) {
    poke_bytes(address_, queued->second.front());
    queued->second.pop_front();
  }
  tx.values = peek_bytes(address_, count);
  // Summed from memory, not from what emit sends: a data byte changed by an ordered flip no longer
  // agrees with the checksum.
  unsigned sum = 0;
  for (const unsigned char byte : tx.values) sum += byte;
  tx.complete = true;
  transcript_.push_back(event{event::kind::transaction, tx});

  emit(out, ack, wire::answer, 4);
  // Collects what emit added to data bytes that are to be corrupted under a matching checksum.
  int adjust = 0;
  int position = 5;
  for (const unsigned char byte : tx.values) emit(out, byte, wire::data, position++, &adjust);
  if (faults_.bad_checksum_reads > 0) {
    --faults_.bad_checksum_reads;
    ++sum;
  }
  // Only the low 8 bits are sent: 0xF0 + 0x20 = 0x110 goes out as 0x10.
  emit(out, static_cast<unsigned char>(sum + adjust), wire::checksum, position);
}

void console::write_value(unsigned char encode, int value, std::vector<unsigned char>& out) {
  const write_kind* kind = &write_kinds[0];
  for (const write_kind& k : write_kinds)
    if (k.encode == encode) kind = &k;
  // On the first value write_index_ may be left over from an earlier write, so it counts only in
  // the writing state.
  const int index = state_ == state::writing ? write_index_ : 0;
  // Nibbles fill successive cells, the third value at 0x100 going to 0x102; bit commands keep
  // acting on the one cell.
  const int target = encode == nibble_encode ? address_ + index : address_;
  if (open_write_ < 0) {
    // Also after clear_transcript() in mid-write: the rest shows as its own write.
    transaction tx;
    tx.type = transaction::kind::write;
    tx.address = target;
    tx.encode = encode;
    transcript_.push_back(event{event::kind::transaction, tx});
    open_write_ = static_cast<int>(transcript_.size()) - 1;
  }
  // Taken after the push_back above, which may move the entries.
  transaction& tx = transcript_[static_cast<size_t>(open_write_)].tx;
  tx.values.push_back(static_cast<unsigned char>(value));
  ++tx.count;
  const auto ack = static_cast<unsigned char>(kind->ack_base + value);
  // The value is already in the transcript, but a wrong answer leaves the memory unchanged.
  if (wrong_ack_due(4 + index, 4)) {
    tx.complete = false;
    lose_sync();
    emit(out, ack ^ wrong_ack_flip, wire::answer, 4 + index);
    return;
  }
  // Bit commands keep the cell's other bits: clearing bit 2 of 0101 leaves 0001.
  if (encode == nibble_encode)
    set_cell(target, value);
  else if (encode == set_bit_encode)
    set_cell(target, cell(target) | 1 << value);
  else
    set_cell(target, cell(target) & ~(1 << value));
  tx.complete = true;  // every earlier value was answered rightly, or we would be idle
  state_ = state::writing;
  write_encode_ = encode;
  write_index_ = index + 1;
  emit(out, ack, wire::answer, 4 + index);
}

// ---------------------------------------------------------------------------
// Line faults
// ---------------------------------------------------------------------------

bool console::roll() {
  // With the rate at 0 no random number is drawn.
  if (faults_.random_fault_rate <= 0.0) return false;
  // Dividing by 2^32 brings a 32-bit draw below 1, so a rate of 1.0 hits every time.
  return static_cast<double>(random_()) / 4294967296.0 < faults_.random_fault_rate;
}

void console::emit(std::vector<unsigned char>& out, unsigned char byte, wire kind, int position,
                   int* checksum_adjust) {
  // Applied before the roll, so one byte can take both an ordered flip and a random fault.
  if (position >= 0 && flip_due(faults_.to_host, position, address_, address_bytes_)) {
    byte = static_cast<unsigned char>(byte ^ faults_.to_host.mask);
  }
  if (!roll()) {
    out.push_back(byte);
    return;
  }
  enum fault { drop, corrupt, corrupt_matching, stray };
  // An answer or the checksum can be dropped, corrupted or followed by a
  // stray byte; a data byte can also be corrupted with the checksum kept.
  const int choices = kind == wire::data ? 4 : 3;
  int f = static_cast<int>(random_() % static_cast<unsigned>(choices));
  // Three choices give 0 to 2, and 2 is corrupt_matching, which makes sense only for data; it
  // becomes stray.
  if (kind != wire::data && f == corrupt_matching) f = stray;
  // Never 0: a corrupted byte always differs from the one meant.
  const auto delta = static_cast<unsigned char>(1 + random_() % 255);
  switch (f) {
    case drop:
      ++counts_.dropped;
      break;
    case corrupt:
      out.push_back(static_cast<unsigned char>(byte + delta));
      if (kind == wire::answer)
        ++counts_.bad_ack;
      else
        ++counts_.data_wrong_checksum;
      break;
    case corrupt_matching:
      out.push_back(static_cast<unsigned char>(byte + delta));
      // The same delta goes into the checksum, so the host cannot notice the change by adding up.
      if (checksum_adjust) *checksum_adjust += delta;
      ++counts_.data_matching_checksum;
      break;
    case stray:
      out.push_back(byte);
      // Above every acknowledgement, and never the handshake answer.
      out.push_back(static_cast<unsigned char>(0x80 | (random_() & 0x7F)));
      ++counts_.stray;
      break;
  }
}

// ---------------------------------------------------------------------------
// Memory and accessors
// ---------------------------------------------------------------------------

int console::cell(int address) const {
  // Addresses outside the memory read as 0, and set_cell ignores them, so a transaction may run
  // past the end.
  return address >= 0 && address < memory_cells ? memory_[static_cast<size_t>(address)] : 0;
}

void console::set_cell(int address, int value) {
  if (address >= 0 && address < memory_cells)
    memory_[static_cast<size_t>(address)] = static_cast<unsigned char>(value & 0x0F);
}

// Whole runs at once, clipped to the memory: a fuzzer pokes and peeks all of
// it for every input.
void console::poke_nibbles(int address, const std::vector<unsigned char>& nibbles) {
  // Computed in 64 bits, as an address near the top of int plus the size would overflow.
  const long long end = address + static_cast<long long>(nibbles.size());
  const long long from = std::clamp<long long>(address, 0, memory_cells);
  const long long to = std::clamp<long long>(end, 0, memory_cells);
  // Five nibbles at address -2 lose the first two; the other three land in cells 0 to 2.
  for (long long a = from; a < to; ++a)
    memory_[static_cast<size_t>(a)] = nibbles[static_cast<size_t>(a - address)] & 0x0F;
}

std::vector<unsigned char> console::peek_nibbles(int address, int count) const {
  // A negative count gives an empty result, and cells outside the memory stay 0.
  std::vector<unsigned char> cells(static_cast<size_t>(std::max(count, 0)), 0);
  const long long from = std::clamp<long long>(address, 0, memory_cells);
  const long long to =
      std::clamp<long long>(address + static_cast<long long>(cells.size()), 0, memory_cells);
  // For a run wholly outside the memory the offset from - address could point outside cells.
  if (from < to)
    std::copy(memory_.begin() + from, memory_.begin() + to, cells.begin() + (from - address));
  return cells;
}

// The one place where bytes meet cells: byte k holds cell A + 2k in its low
// half and A + 2k + 1 in its high half.
void console::poke_bytes(int address, const std::vector<unsigned char>& bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Byte 0x3A at address 10 puts 0xA in cell 10 and 3 in cell 11; peek_bytes joins them again.
    const int low = address + 2 * static_cast<int>(k);
    set_cell(low, bytes[k] & 0x0F);
    set_cell(low + 1, bytes[k] >> 4);
  }
}

std::vector<unsigned char> console::peek_bytes(int address, int count) const {
  std::vector<unsigned char> bytes;
  for (int k = 0; k < count; ++k) {
    const int low = address + 2 * k;
    bytes.push_back(static_cast<unsigned char>(cell(low) | cell(low + 1) << 4));
  }
  return bytes;
}

// Adds behind what is already queued for the address; read_command takes from the front.
void console::queue_reads(int address, const std::vector<std::vector<unsigned char>>& contents) {
  auto& queue = queued_[address];
  queue.insert(queue.end(), contents.begin(), contents.end());
}

void console::set_faults(const faults& f) {
  faults_ = f;
  // Reseeding makes a run repeatable: the same faults and bytes from the same state give the same
  // answers.
  random_.seed(f.random_seed);
}

std::vector<unsigned char> console::feed(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> answers;
  for (const unsigned char byte : bytes) receive(byte, answers);
  sent_.insert(sent_.end(), answers.begin(), answers.end());
  return answers;
}

// Includes transactions that a wrong answer cut short; complete tells them apart.
std::vector<transaction> console::transactions() const {
  std::vector<transaction> result;
  for (const event& e : transcript_)
    if (e.type == event::kind::transaction) result.push_back(e.tx);
  return result;
}

int console::handshakes() const {
  return static_cast<int>(std::count_if(transcript_.begin(), transcript_.end(), [](const event& e) {
    return e.type == event::kind::handshake;
  }));
}

void console::clear_transcript() {
  transcript_.clear();
  received_.clear();
  sent_.clear();
  counts_ = {};
  // The index would point into the emptied transcript. state_ is kept, so a write in progress goes
  // on under a new entry.
  open_write_ = -1;
}

}  // namespace quorvel::emulator
