#include "emulator/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace quorvel::emulator {
namespace {

// The console's side of the wire. Every command byte is 2 + 4 × value above
// a multiple of 0x10, so each kind is a run of 4-apart bytes from its first.
constexpr unsigned char reset_request = 0x06;
constexpr unsigned char reset_answer = 0x02;
constexpr unsigned char first_address = 0x82;  // nibble 0..15
constexpr unsigned char first_length = 0xC6;   // 1..15 bytes
constexpr unsigned char length_ack_base = 0x30;
constexpr unsigned char nibble_encode = 0x42;     // value 0..15 at A + i
constexpr unsigned char set_bit_encode = 0x12;    // bit 0..3 of A
constexpr unsigned char clear_bit_encode = 0x32;  // bit 0..3 of A

// No acknowledgement reaches 0x40, so flipping the top bit never gives a
// byte that the host could take for the right one.
constexpr unsigned char wrong_ack_flip = 0x80;

// 10 bits a byte (start, 8 data, stop) at 2400 baud.
constexpr long long byte_time_ns = 1'000'000'000LL * 10 / 2400;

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
  if (byte < first || (byte - first) % 4 != 0) return -1;
  const int v = (byte - first) / 4;
  return v < values ? v : -1;
}

static_assert(value_in(0x8E, first_address, 16) == 3);
static_assert(value_in(0xBE, first_address, 16) == 15);
static_assert(value_in(0xC2, first_address, 16) == -1);
static_assert(value_in(0xCA, first_length, 15) + 1 == 2);
static_assert(value_in(0xFE, first_length, 15) + 1 == 15);
static_assert(value_in(0xC2, first_length, 15) == -1);
static_assert(value_in(0x1E, set_bit_encode, 4) == 3);
static_assert(value_in(0x22, set_bit_encode, 4) == -1);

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

station::station() : memory_(memory_cells, 0) {
  try {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    // Non-blocking, so that a host that stops reading can never wedge the
    // serving thread past shutdown.
    if (fcntl(master_, F_SETFD, FD_CLOEXEC) < 0 ||
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) < 0)
      fail("fcntl");
    if (grantpt(master_) < 0) fail("grantpt");
    if (unlockpt(master_) < 0) fail("unlockpt");
    char name[128];
    if (const int error = ptsname_r(master_, name, sizeof name); error != 0) {
      errno = error;
      fail("ptsname_r");
    }
    path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("open pty slave");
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

station::~station() {
  const char stop = 1;
  while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
  close_fd(slave_);
  close_fd(master_);
}

// ---------------------------------------------------------------------------
// Serving thread
// ---------------------------------------------------------------------------

void station::serve() {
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
      bool paced;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        paced = paced_;
        handle(buffer[i], out);
      }
      // The byte itself took a byte-time on the wire before it was whole.
      if (paced) line_free_ = std::max(line_free_, arrived) + byte_time_ns;
      send(out, paced);
    }
  }
}

void station::send(const std::vector<unsigned char>& out, bool paced) {
  for (const unsigned char byte : out) {
    if (paced) {
      // Absolute deadlines: a late wake-up does not push the later bytes back.
      line_free_ += byte_time_ns;
      sleep_until_ns(line_free_);
    }
    if (!write_byte(byte)) return;
  }
}

bool station::write_byte(unsigned char byte) {
  std::lock_guard<std::mutex> order(write_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(byte);
  }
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

// ---------------------------------------------------------------------------
// Protocol
// ---------------------------------------------------------------------------

void station::handle(unsigned char byte, std::vector<unsigned char>& out) {
  received_.push_back(byte);
  if (faults_.silent) return;
  if (faults_.silent_bytes > 0) {
    --faults_.silent_bytes;
    return;
  }
  if (byte == reset_request) {
    handshake(out);
    return;
  }
  switch (state_) {
    case state::idle:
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

void station::lose_sync() {
  state_ = state::idle;
  open_write_ = -1;
}

void station::handshake(std::vector<unsigned char>& out) {
  open_write_ = -1;  // a write in progress ends here; its entry is already whole
  state_ = state::idle;
  transcript_.push_back(event{event::kind::handshake, {}});
  out.insert(out.end(), static_cast<size_t>(std::max(0, faults_.noise_before_handshake)),
             faults_.noise_byte);
  emit(out, reset_answer, wire::answer);
}

bool station::wrong_ack_due(int position, int known_nibbles) {
  if (faults_.wrong_ack_transactions <= 0 || position != faults_.wrong_ack_position) return false;
  if (faults_.wrong_ack_address >= 0) {
    const int target = faults_.wrong_ack_address & 0xFFFF;
    if ((target >> (4 * (4 - known_nibbles))) != address_) return false;
  }
  --faults_.wrong_ack_transactions;
  return true;
}

void station::address_byte(int nibble, std::vector<unsigned char>& out) {
  const int position = address_bytes_;
  address_ = (address_ << 4) | nibble;
  ++address_bytes_;
  const auto ack = static_cast<unsigned char>(16 * position + nibble);
  if (wrong_ack_due(position, address_bytes_)) {
    emit(out, ack ^ wrong_ack_flip, wire::answer);
    lose_sync();
    return;
  }
  state_ = address_bytes_ == 4 ? state::command : state::address;
  emit(out, ack, wire::answer);
}

void station::read_command(int count, std::vector<unsigned char>& out) {
  transaction tx;
  tx.type = transaction::kind::read;
  tx.address = address_;
  tx.count = count;
  const auto ack = static_cast<unsigned char>(length_ack_base + count);
  state_ = state::idle;
  if (wrong_ack_due(4, 4)) {
    transcript_.push_back(event{event::kind::transaction, tx});
    emit(out, ack ^ wrong_ack_flip, wire::answer);
    return;
  }
  if (auto queued = queued_.find(address_); queued != queued_.end() && !queued->second.empty()) {
    const std::vector<unsigned char> contents = std::move(queued->second.front());
    queued->second.pop_front();
    for (size_t k = 0; k < contents.size(); ++k) {
      set_cell(address_ + 2 * static_cast<int>(k), contents[k] & 0x0F);
      set_cell(address_ + 2 * static_cast<int>(k) + 1, contents[k] >> 4);
    }
  }
  unsigned sum = 0;
  for (int k = 0; k < count; ++k) {
    const auto byte =
        static_cast<unsigned char>(cell(address_ + 2 * k) | cell(address_ + 2 * k + 1) << 4);
    tx.values.push_back(byte);
    sum += byte;
  }
  tx.complete = true;
  transcript_.push_back(event{event::kind::transaction, tx});

  emit(out, ack, wire::answer);
  int adjust = 0;
  for (const unsigned char byte : tx.values) emit(out, byte, wire::data, &adjust);
  if (faults_.bad_checksum_reads > 0) {
    --faults_.bad_checksum_reads;
    ++sum;
  }
  emit(out, static_cast<unsigned char>(sum + adjust), wire::checksum);
}

void station::write_value(unsigned char encode, int value, std::vector<unsigned char>& out) {
  const write_kind* kind = &write_kinds[0];
  for (const write_kind& k : write_kinds)
    if (k.encode == encode) kind = &k;
  const int index = state_ == state::writing ? write_index_ : 0;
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
  transaction& tx = transcript_[static_cast<size_t>(open_write_)].tx;
  tx.values.push_back(static_cast<unsigned char>(value));
  ++tx.count;
  const auto ack = static_cast<unsigned char>(kind->ack_base + value);
  if (wrong_ack_due(4 + index, 4)) {
    tx.complete = false;
    lose_sync();
    emit(out, ack ^ wrong_ack_flip, wire::answer);
    return;
  }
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
  emit(out, ack, wire::answer);
}

// ---------------------------------------------------------------------------
// Line faults
// ---------------------------------------------------------------------------

bool station::roll() {
  if (faults_.random_fault_rate <= 0.0) return false;
  return static_cast<double>(random_()) / 4294967296.0 < faults_.random_fault_rate;
}

void station::emit(std::vector<unsigned char>& out, unsigned char byte, wire kind,
                   int* checksum_adjust) {
  if (!roll()) {
    out.push_back(byte);
    return;
  }
  enum fault { drop, corrupt, corrupt_matching, stray };
  // An answer or the checksum can be dropped, corrupted or followed by a
  // stray byte; a data byte can also be corrupted with the checksum kept.
  const int choices = kind == wire::data ? 4 : 3;
  int f = static_cast<int>(random_() % static_cast<unsigned>(choices));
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

int station::cell(int address) const {
  return address >= 0 && address < memory_cells ? memory_[static_cast<size_t>(address)] : 0;
}

void station::set_cell(int address, int value) {
  if (address >= 0 && address < memory_cells)
    memory_[static_cast<size_t>(address)] = static_cast<unsigned char>(value & 0x0F);
}

void station::poke_nibbles(int address, const std::vector<unsigned char>& nibbles) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < nibbles.size(); ++i) set_cell(address + static_cast<int>(i), nibbles[i]);
}

void station::poke_bytes(int address, const std::vector<unsigned char>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t k = 0; k < bytes.size(); ++k) {
    set_cell(address + 2 * static_cast<int>(k), bytes[k] & 0x0F);
    set_cell(address + 2 * static_cast<int>(k) + 1, bytes[k] >> 4);
  }
}

std::vector<unsigned char> station::peek_nibbles(int address, int count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<unsigned char> cells;
  for (int i = 0; i < count; ++i) cells.push_back(static_cast<unsigned char>(cell(address + i)));
  return cells;
}

std::vector<unsigned char> station::peek_bytes(int address, int count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<unsigned char> bytes;
  for (int k = 0; k < count; ++k)
    bytes.push_back(
        static_cast<unsigned char>(cell(address + 2 * k) | cell(address + 2 * k + 1) << 4));
  return bytes;
}

void station::queue_reads(int address, const std::vector<std::vector<unsigned char>>& contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& queue = queued_[address];
  queue.insert(queue.end(), contents.begin(), contents.end());
}

void station::set_faults(const faults& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = f;
  random_.seed(f.random_seed);
}

faults station::get_faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

fault_counts station::injected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void station::set_pacing(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  paced_ = on;
}

std::vector<unsigned char> station::feed(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> answers;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const unsigned char byte : bytes) handle(byte, answers);
  sent_.insert(sent_.end(), answers.begin(), answers.end());
  return answers;
}

void station::inject(const std::vector<unsigned char>& bytes) {
  for (const unsigned char byte : bytes)
    if (!write_byte(byte)) return;
}

std::vector<event> station::transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

std::vector<transaction> station::transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<transaction> result;
  for (const event& e : transcript_)
    if (e.type == event::kind::transaction) result.push_back(e.tx);
  return result;
}

int station::handshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(transcript_.begin(), transcript_.end(), [](const event& e) {
    return e.type == event::kind::handshake;
  }));
}

std::vector<unsigned char> station::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<unsigned char> station::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

void station::clear_transcript() {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.clear();
  received_.clear();
  sent_.clear();
  counts_ = {};
  open_write_ = -1;
}

}  // namespace quorvel::emulator
