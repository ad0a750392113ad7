// The fake console on its own, spoken to with plain POSIX calls: no part of
// the station library is involved, so a fault found here is the emulator's.
#include "emulator/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test.h"

namespace {

using quorvel::bytes;
using quorvel::emulator::event;
using quorvel::emulator::faults;
using quorvel::emulator::station;
using quorvel::emulator::transaction;
using testing::ElementsAre;

constexpr int quiet_ms = 100;  // long enough to tell "no answer" on a pty

// Opens the line the way the station library opens a serial device: raw,
// 2400 baud, a one-second read timeout, locked, flushed, modem lines set
// (the modem-line calls may fail on a pty, as they may on some adapters).
int open_line(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios settings{};
  if (flock(fd, LOCK_EX) != 0 || tcgetattr(fd, &settings) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&settings);
  cfsetispeed(&settings, B2400);
  cfsetospeed(&settings, B2400);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 10;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    close(fd);
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) == 0) {
    lines = (lines & ~TIOCM_DTR) | TIOCM_RTS;
    ioctl(fd, TIOCMSET, &lines);
  }
  return fd;
}

// Up to `count` bytes, each awaited for at most `timeout_ms`.
bytes receive_from(int fd, size_t count, int timeout_ms) {
  bytes in;
  while (in.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    unsigned char buffer[256];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - in.size()));
    if (n <= 0) break;
    in.insert(in.end(), buffer, buffer + n);
  }
  return in;
}

// The host's end of the line.
class line {
 public:
  explicit line(const std::string& path) : fd_(open_line(path)) { EXPECT_GE(fd_, 0) << path; }
  ~line() {
    if (fd_ >= 0) close(fd_);
  }
  line(const line&) = delete;
  line& operator=(const line&) = delete;

  void send(const bytes& out) {
    EXPECT_EQ(write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }
  bytes receive(size_t count, int timeout_ms = 1000) {
    return receive_from(fd_, count, timeout_ms);
  }
  // Whatever arrives until the line has been quiet for a while.
  bytes drain() { return receive(1 << 20, quiet_ms); }

  // Lock-step, as the library speaks: each byte alone, then its one answer.
  bytes lockstep(const bytes& out) {
    bytes answers;
    for (const unsigned char b : out) {
      send({b});
      const bytes a = receive(1);
      answers.insert(answers.end(), a.begin(), a.end());
      if (a.empty()) break;
    }
    return answers;
  }

 private:
  int fd_;
};

const bytes read_346 = {0x82, 0x8E, 0x92, 0x9A, 0xCA};  // 2 bytes at 0x346
const bytes acks_346 = {0x00, 0x13, 0x24, 0x36, 0x32};
const bytes address_446 = {0x82, 0x92, 0x92, 0x9A};
const bytes address_16 = {0x82, 0x82, 0x86, 0x9A};

TEST(Emulator, AnswersTheHandshakeInAnyState) {
  station emu;
  line host(emu.path());
  EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
  // Part way through an address and part way through a write.
  EXPECT_EQ(host.lockstep({0x82, 0x8E, 0x06}), (bytes{0x00, 0x13, 0x02}));
  EXPECT_EQ(host.lockstep({0x82, 0x92, 0x92, 0x9A, 0x42, 0x06}),
            (bytes{0x00, 0x14, 0x24, 0x36, 0x10, 0x02}));
  EXPECT_EQ(emu.handshakes(), 3);
}

TEST(Emulator, ReadsTwoBytesAt346) {
  station emu;
  emu.poke_bytes(0x346, {0x47, 0x52});
  EXPECT_THAT(emu.peek_nibbles(0x346, 4), ElementsAre(0x7, 0x4, 0x2, 0x5));
  line host(emu.path());
  EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
  EXPECT_EQ(host.lockstep(read_346), acks_346);
  EXPECT_THAT(host.receive(3), ElementsAre(0x47, 0x52, 0x99));
  // Already recorded when the checksum arrives.
  const std::vector<transaction> txs = emu.transactions();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].type, transaction::kind::read);
  EXPECT_EQ(txs[0].address, 0x346);
  EXPECT_EQ(txs[0].count, 2);
  EXPECT_EQ(txs[0].values, (bytes{0x47, 0x52}));
  EXPECT_TRUE(txs[0].complete);
}

TEST(Emulator, ReadsFifteenBytesFromAnOddAddress) {
  station emu;
  emu.poke_nibbles(0x23B, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA});
  line host(emu.path());
  // 0x23B, length byte 0xFE for 15 bytes.
  EXPECT_EQ(host.lockstep({0x06, 0x82, 0x8A, 0x8E, 0xAE, 0xFE}),
            (bytes{0x02, 0x00, 0x12, 0x23, 0x3B, 0x3F}));
  const bytes data = host.receive(16);
  ASSERT_EQ(data.size(), 16u);
  EXPECT_THAT(bytes(data.begin(), data.begin() + 5), ElementsAre(0x21, 0x43, 0x65, 0x87, 0xA9));
  EXPECT_EQ(data[15], (0x21 + 0x43 + 0x65 + 0x87 + 0xA9) % 256);
}

TEST(Emulator, WritesNibblesFromTheAddressOn) {
  station emu;
  emu.poke_nibbles(0x446, {9, 9, 9, 9});
  line host(emu.path());
  EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
  EXPECT_EQ(host.lockstep(address_446), (bytes{0x00, 0x14, 0x24, 0x36}));
  // Values 0, 5, 15.
  EXPECT_EQ(host.lockstep({0x42, 0x56, 0x7E}), (bytes{0x10, 0x15, 0x1F}));
  EXPECT_THAT(emu.peek_nibbles(0x446, 4), ElementsAre(0, 5, 15, 9));
  const std::vector<transaction> txs = emu.transactions();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].type, transaction::kind::write);
  EXPECT_EQ(txs[0].address, 0x446);
  EXPECT_EQ(txs[0].encode, 0x42);
  EXPECT_EQ(txs[0].count, 3);
  EXPECT_EQ(txs[0].values, (bytes{0, 5, 15}));
  EXPECT_TRUE(txs[0].complete);
}

struct bit_case {
  unsigned char before;
  unsigned char command;
  unsigned char ack;
  unsigned char after;
};

TEST(Emulator, SetsAndClearsBitsAt16) {
  // clang-format off
  const bit_case cases[] = {
    {0x0, 0x12, 0x04, 0x1},  // set bit 0: the light on
    {0x1, 0x32, 0x0C, 0x0},  // clear bit 0: the light off
    {0x8, 0x1A, 0x06, 0xC},  // set bit 2
    {0xF, 0x3E, 0x0F, 0x7},  // clear bit 3
    {0x1, 0x12, 0x04, 0x1},  // already set
  };
  // clang-format on
  station emu;
  line host(emu.path());
  for (const bit_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int{c.command});
    emu.poke_nibbles(0x16, {c.before, 0x5});
    emu.clear_transcript();
    EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
    EXPECT_EQ(host.lockstep(address_16), (bytes{0x00, 0x10, 0x21, 0x36}));
    EXPECT_EQ(host.lockstep({c.command}), bytes{c.ack});
    EXPECT_THAT(emu.peek_nibbles(0x16, 2), ElementsAre(c.after, 0x5));
    const std::vector<transaction> txs = emu.transactions();
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0].address, 0x16);
    EXPECT_EQ(txs[0].encode, c.command & 0x32);
  }
}

struct lost_sync_case {
  const char* what;
  bytes before;  // answered
  unsigned char stray;
};

TEST(Emulator, LosesSyncSilentlyOnBytesThatFitNoState) {
  const lost_sync_case cases[] = {
      {"length 0", {0x82, 0x8E, 0x92, 0x9A}, 0xC2},
      {"fifth address byte", {0x82, 0x8E, 0x92, 0x9A}, 0x82},
      {"write value in the address", {0x82, 0x8E}, 0x42},
      {"length byte while idle", {}, 0xCA},
      {"unknown encode", {0x82, 0x82, 0x86, 0x9A}, 0x22},
      {"bit 4", {0x82, 0x82, 0x86, 0x9A}, 0x22 - 4 + 0x10},
      {"encode changes in a write", {0x82, 0x82, 0x86, 0x9A, 0x12}, 0x42},
      {"length after a write value", {0x82, 0x82, 0x86, 0x9A, 0x42}, 0xCA},
      {"plain text", {}, 'A'},
  };
  station emu;
  line host(emu.path());
  for (const lost_sync_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
    EXPECT_EQ(host.lockstep(c.before).size(), c.before.size());
    host.send({c.stray});
    EXPECT_EQ(host.receive(1, quiet_ms), bytes{});
    // Idle again: an address byte is taken as the first of four.
    EXPECT_EQ(host.lockstep({0x8E}), bytes{0x03});
  }
}

TEST(Emulator, ServesAgainAfterTheHostClosesAndReopens) {
  station emu;
  for (int i = 0; i < 3; ++i) {
    line host(emu.path());
    EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
  }
  EXPECT_EQ(emu.handshakes(), 3);
}

[[noreturn]] void handshake_and_exit(const std::string& path) {
  const int fd = open_line(path);
  const unsigned char reset = 0x06;
  const bool answered =
      fd >= 0 && write(fd, &reset, 1) == 1 && receive_from(fd, 1, 1000) == bytes{0x02};
  std::exit(answered ? 3 : 4);
}

TEST(EmulatorDeathTest, ServesAForkedChild) {
  station emu;
  // A copy: the child must not touch emu.
  const std::string path = emu.path();  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EXIT(handshake_and_exit(path), testing::ExitedWithCode(3), "");
  EXPECT_EQ(emu.handshakes(), 1);
  line host(path);
  EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
}

TEST(Emulator, RecordsTheTranscript) {
  station emu;
  emu.poke_bytes(0x346, {0x47, 0x52});
  line host(emu.path());
  bytes out = {0x06};
  out.insert(out.end(), read_346.begin(), read_346.end());
  out.push_back(0x06);
  out.insert(out.end(), address_446.begin(), address_446.end());
  out.insert(out.end(), {0x46, 0x4A, 0x4E, 0x06});
  host.send(out);
  const bytes answers = host.drain();
  EXPECT_EQ(answers, (bytes{0x02, 0x00, 0x13, 0x24, 0x36, 0x32, 0x47, 0x52, 0x99, 0x02, 0x00, 0x14,
                            0x24, 0x36, 0x11, 0x12, 0x13, 0x02}));
  EXPECT_EQ(emu.received(), out);
  EXPECT_EQ(emu.sent(), answers);

  transaction read;
  read.type = transaction::kind::read;
  read.address = 0x346;
  read.count = 2;
  read.values = {0x47, 0x52};
  read.complete = true;
  transaction write;
  write.type = transaction::kind::write;
  write.address = 0x446;
  write.count = 3;
  write.encode = 0x42;
  write.values = {1, 2, 3};
  write.complete = true;
  const event handshake{event::kind::handshake, {}};
  EXPECT_THAT(emu.transcript(),
              ElementsAre(handshake, event{event::kind::transaction, read}, handshake,
                          event{event::kind::transaction, write}, handshake));
  EXPECT_EQ(emu.handshakes(), 3);

  emu.clear_transcript();
  EXPECT_TRUE(emu.transcript().empty());
  EXPECT_TRUE(emu.received().empty());
  EXPECT_TRUE(emu.sent().empty());
  EXPECT_EQ(emu.handshakes(), 0);
}

TEST(Emulator, KeepsCellsBeyondTheMemoryOut) {
  station emu;
  emu.poke_nibbles(quorvel::emulator::memory_cells - 1, {7, 7, 7});
  EXPECT_THAT(emu.peek_nibbles(quorvel::emulator::memory_cells - 1, 2), ElementsAre(7, 0));
  EXPECT_THAT(emu.peek_nibbles(-1, 2), ElementsAre(0, 0));
  // Runs that start below the memory keep the part inside it.
  emu.poke_nibbles(-2, {1, 2, 0x13, 4});
  EXPECT_THAT(emu.peek_nibbles(-1, 4), ElementsAre(0, 3, 4, 0));
  line host(emu.path());
  // 15 bytes at 0xFFFF: all beyond the memory, all zero.
  EXPECT_EQ(host.lockstep({0x06, 0xBE, 0xBE, 0xBE, 0xBE, 0xFE}),
            (bytes{0x02, 0x0F, 0x1F, 0x2F, 0x3F, 0x3F}));
  EXPECT_EQ(host.receive(16), bytes(16, 0));
}

TEST(Emulator, ServesQueuedContentsToSuccessiveReads) {
  station emu;
  emu.poke_bytes(0x346, {0x47, 0x52});
  emu.queue_reads(0x346, {{0x11, 0x22}, {0x33, 0x44}});
  line host(emu.path());
  const auto read = [&](const bytes& command) {
    host.lockstep({0x06});
    host.lockstep(command);
    return host.receive(3);
  };
  // A read elsewhere takes nothing from the queue.
  EXPECT_EQ(read({0x82, 0x82, 0x86, 0x9A, 0xCA}), (bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(read(read_346), (bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(read(read_346), (bytes{0x33, 0x44, 0x77}));
  EXPECT_EQ(read(read_346), (bytes{0x33, 0x44, 0x77}));
  EXPECT_EQ(emu.peek_bytes(0x346, 2), (bytes{0x33, 0x44}));
}

TEST(Emulator, SendsABadChecksumForTheNextReads) {
  station emu;
  emu.poke_bytes(0x346, {0x47, 0x52});
  faults f;
  f.bad_checksum_reads = 2;
  emu.set_faults(f);
  line host(emu.path());
  for (const unsigned char checksum : {0x9A, 0x9A, 0x99}) {
    host.lockstep({0x06});
    EXPECT_EQ(host.lockstep(read_346), acks_346);
    EXPECT_THAT(host.receive(3), ElementsAre(0x47, 0x52, checksum));
  }
  EXPECT_EQ(emu.get_faults().bad_checksum_reads, 0);
}

TEST(Emulator, StaysSilent) {
  station emu;
  line host(emu.path());
  EXPECT_EQ(host.lockstep({0x06, 0x82}), (bytes{0x02, 0x00}));
  // Dropped bytes leave the state alone: the address goes on where it was.
  faults f;
  f.silent_bytes = 2;
  emu.set_faults(f);
  host.send({0x8E, 0x06});
  EXPECT_EQ(host.receive(1, quiet_ms), bytes{});
  EXPECT_EQ(host.lockstep({0x8E}), bytes{0x13});

  f = {};
  f.silent = true;
  emu.set_faults(f);
  host.send({0x06, 0x92});
  EXPECT_EQ(host.receive(1, quiet_ms), bytes{});
  emu.set_faults({});
  EXPECT_EQ(host.lockstep({0x92}), bytes{0x24});
  EXPECT_EQ(emu.received(), (bytes{0x06, 0x82, 0x8E, 0x06, 0x8E, 0x06, 0x92, 0x92}));

  // Silent from the fourth address byte of a transaction at 0x346 on; a read
  // of 1 byte at 0x16 before it is answered in full.
  host.drain();
  f = {};
  f.silent_at_address = 0x346;
  emu.set_faults(f);
  EXPECT_EQ(emu.feed({0x06, 0x82, 0x82, 0x86, 0x9A, 0xC6}),
            (bytes{0x02, 0x00, 0x10, 0x21, 0x36, 0x31, 0x00, 0x00}));
  EXPECT_EQ(emu.feed({0x06, 0x82, 0x8E, 0x92, 0x9A, 0x06}), (bytes{0x02, 0x00, 0x13, 0x24}));
  EXPECT_TRUE(emu.get_faults().silent);
}

TEST(Emulator, AnswersChosenBytesWrongly) {
  station emu;
  faults f;
  f.wrong_ack_position = 1;
  f.wrong_ack_transactions = 1;
  f.wrong_ack_address = 0x346;
  emu.set_faults(f);
  line host(emu.path());
  // 0x16 does not match; 0x346 does, once; then the console is idle and
  // takes the next address byte as a first one.
  EXPECT_EQ(host.lockstep({0x06, 0x82, 0x82, 0x86, 0x9A}), (bytes{0x02, 0x00, 0x10, 0x21, 0x36}));
  EXPECT_EQ(host.lockstep({0x06, 0x82, 0x8E, 0x92}), (bytes{0x02, 0x00, 0x13 ^ 0x80, 0x04}));
  EXPECT_EQ(host.lockstep({0x06}), bytes{0x02});
  EXPECT_EQ(host.lockstep(read_346), acks_346);
  host.drain();

  // The second value of a write: the first is stored, the second is not.
  f = {};
  f.wrong_ack_position = 5;
  f.wrong_ack_transactions = 1;
  emu.set_faults(f);
  emu.clear_transcript();
  EXPECT_EQ(host.lockstep({0x06, 0x82, 0x92, 0x92, 0x9A, 0x46, 0x4A}),
            (bytes{0x02, 0x00, 0x14, 0x24, 0x36, 0x11, 0x12 ^ 0x80}));
  EXPECT_THAT(emu.peek_nibbles(0x446, 2), ElementsAre(1, 0));
  const std::vector<transaction> txs = emu.transactions();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].values, (bytes{1, 2}));
  EXPECT_FALSE(txs[0].complete);
}

TEST(Emulator, SendsNoiseBeforeEachHandshakeAnswer) {
  station emu;
  faults f;
  f.noise_before_handshake = 3;
  f.noise_byte = 0x06;
  emu.set_faults(f);
  line host(emu.path());
  host.send({0x06});
  EXPECT_EQ(host.drain(), (bytes{0x06, 0x06, 0x06, 0x02}));
  emu.inject({0x02, 0x55});
  EXPECT_EQ(host.drain(), (bytes{0x02, 0x55}));
}

// Every answer that goes out may be hit; the tallies account for every
// byte that went missing or was added, and a seed replays the same run.
TEST(Emulator, InjectsRandomLineFaults) {
  constexpr int reads = 200;
  bytes out;
  for (int i = 0; i < reads; ++i) {
    out.push_back(0x06);
    out.insert(out.end(), read_346.begin(), read_346.end());
  }
  bytes first_run;
  for (int run = 0; run < 2; ++run) {
    station emu;
    emu.poke_bytes(0x346, {0x47, 0x52});
    faults f;
    f.random_fault_rate = 0.2;
    f.random_seed = 7;
    emu.set_faults(f);
    line host(emu.path());
    host.send(out);
    const bytes answers = host.drain();
    const quorvel::emulator::fault_counts counts = emu.injected();
    EXPECT_GT(counts.dropped, 0);
    EXPECT_GT(counts.bad_ack, 0);
    EXPECT_GT(counts.data_matching_checksum, 0);
    EXPECT_GT(counts.data_wrong_checksum, 0);
    EXPECT_GT(counts.stray, 0);
    // 0x02, five acknowledgements, two data bytes and the checksum per read.
    EXPECT_EQ(answers.size(), static_cast<size_t>(9 * reads - counts.dropped + counts.stray));
    EXPECT_EQ(emu.sent(), answers);
    if (run == 0)
      first_run = answers;
    else
      EXPECT_EQ(answers, first_run);
  }
}

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

TEST(Emulator, TakesTheWireTimeWhenPaced) {
  station emu;
  emu.set_pacing(true);
  line host(emu.path());
  const long long start = now_ns();
  host.send({0x06, 0x82, 0x8E, 0x92, 0x9A, 0xFE});
  const bytes answers = host.receive(6 + 16);
  const long long elapsed = now_ns() - start;
  EXPECT_EQ(answers.size(), 22u);
  // 6 bytes in and 22 out, 1/240 s each, one after another.
  EXPECT_GE(elapsed, 28 * 1'000'000'000LL / 240 - 1'000'000);
}

}  // namespace
