// The command protocol against the fake console on a real pseudo-terminal:
// the exact bytes of each kind of transaction, the acknowledgement and
// checksum checks, the retry rule and its fatal end, and the link check.
// Addresses and bytes are written out here, never taken from the library.

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/emulator.h"
#include "station/access.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace {

using namespace quorvel;
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes repeat(int n, unsigned char byte) {
  return bytes(static_cast<size_t>(n), byte);
}

// Waits (bounded) until the console has seen what the host sent.
void wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class Protocol : public testing::Test {
 protected:
  void SetUp() override { ws = open_weatherstation(emu.path().c_str()); }
  void TearDown() override {
    close_weatherstation(ws);
    // The back-off is never waited out here; a handshake that needs it
    // fails the test instead.
    EXPECT_EQ(sleeps.slept(), std::vector<long long>{});
  }
  void set_faults(const emulator::faults& f) { emu.set_faults(f); }

  sleep_recorder sleeps;
  emulator::station emu;
  station_handle ws = -1;
};

// Death tests fork while the console serves from the parent's thread. The
// expected texts are anchored at the start only: under the leak checker the
// child may add a note of its own after them.
using ProtocolDeathTest = Protocol;

// Byte rules at their edges; the usual vectors are pinned beside the rules.
constexpr unsigned char below_first_address = 0x80;
constexpr unsigned char zero_byte = 0x00;
static_assert(command_check0123(&below_first_address, 0) == 0x00);  // -2 / 4 truncates to 0
static_assert(command_check0123(&zero_byte, 1) == 0xF0);            // 16 - 32, modulo 256
static_assert(numberof_encoder(16) == 0x02 && numberof_encoder(0) == 0xC2);
static_assert(write_ack_base(0x99) == 0x10);  // unknown constants answer like nibbles
constexpr bool encoder_keeps_low_eight_bits() {
  const unsigned char values[2] = {0x40, 15};
  unsigned char out[2] = {};
  data_encoder(2, WRITE_NIBBLES, values, out);
  return out[0] == 0x42 && out[1] == 0x7E;
}
static_assert(encoder_keeps_low_eight_bits());

// ---------------------------------------------------------------------------
// Bytes on the wire
// ---------------------------------------------------------------------------

struct wire_case {
  const char* name;
  bool write;
  int address;
  int count;
  unsigned char encode;   // writes
  bytes payload;          // read: memory served; write: the values
  bytes nibbles_before;   // writes: cells at the address before ...
  bytes nibbles_after;    // ... and after
  bytes host_sends;       // after the handshake's 0x06
  bytes station_answers;  // after the handshake's 0x02
};

bytes one_to_fifteen() {
  bytes b;
  for (unsigned char v = 1; v <= 15; ++v) b.push_back(v);
  return b;
}

TEST(ProtocolWire, ExactBytesOfEachTransaction) {
  // clang-format off
  const wire_case cases[] = {
    {"read 2 at 0x346", false, 0x346, 2, 0, {0x47, 0x52}, {}, {},
     {0x82, 0x8E, 0x92, 0x9A, 0xCA},
     {0x00, 0x13, 0x24, 0x36, 0x32, 0x47, 0x52, 0x99}},
    {"read 1", false, 0x346, 1, 0, {0x47}, {}, {},
     {0x82, 0x8E, 0x92, 0x9A, 0xC6},
     {0x00, 0x13, 0x24, 0x36, 0x31, 0x47, 0x47}},
    {"read 15", false, 0x346, 15, 0, one_to_fifteen(), {}, {},
     {0x82, 0x8E, 0x92, 0x9A, 0xFE},
     bytes{0x00, 0x13, 0x24, 0x36, 0x3F} + one_to_fifteen() + bytes{0x78}},
    {"read at an odd address with a high nibble", false, 0x13C1, 2, 0, {0xA5, 0xFF}, {}, {},
     {0x86, 0x8E, 0xB2, 0x86, 0xCA},
     {0x01, 0x13, 0x2C, 0x31, 0x32, 0xA5, 0xFF, 0xA4}},
    {"48 zero nibbles at 0x446", true, 0x446, 48, 0x42, repeat(48, 0),
     repeat(48, 0x5), repeat(48, 0),
     bytes{0x82, 0x92, 0x92, 0x9A} + repeat(48, 0x42),
     bytes{0x00, 0x14, 0x24, 0x36} + repeat(48, 0x10)},
    {"nibbles 3 and 15", true, 0x446, 2, 0x42, {3, 15}, {0, 0}, {3, 15},
     {0x82, 0x92, 0x92, 0x9A, 0x4E, 0x7E},
     {0x00, 0x14, 0x24, 0x36, 0x13, 0x1F}},
    {"light on at 0x16", true, 0x16, 1, 0x12, {0}, {0x8}, {0x9},
     {0x82, 0x82, 0x86, 0x9A, 0x12},
     {0x00, 0x10, 0x21, 0x36, 0x04}},
    {"light off at 0x16", true, 0x16, 1, 0x32, {0}, {0xF}, {0xE},
     {0x82, 0x82, 0x86, 0x9A, 0x32},
     {0x00, 0x10, 0x21, 0x36, 0x0C}},
  };
  // clang-format on
  const sleep_recorder sleeps;
  for (const wire_case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::station emu;
    const station_handle ws = open_weatherstation(emu.path().c_str());
    bytes command(4 + 80, 0xEE);
    if (c.write) {
      emu.poke_nibbles(c.address, c.nibbles_before);
      EXPECT_EQ(write_safe(ws, c.address, c.count, c.encode, c.payload.data(), command.data()),
                c.count);
      EXPECT_EQ(emu.peek_nibbles(c.address, static_cast<int>(c.nibbles_after.size())),
                c.nibbles_after);
    } else {
      emu.poke_bytes(c.address, c.payload);
      bytes data(static_cast<size_t>(c.count), 0xEE);
      EXPECT_EQ(read_safe(ws, c.address, c.count, data.data(), command.data()), c.count);
      EXPECT_EQ(data, c.payload);
    }
    command.resize(c.host_sends.size());
    EXPECT_EQ(command, c.host_sends);
    EXPECT_EQ(emu.received(), bytes{0x06} + c.host_sends);
    EXPECT_EQ(emu.sent(), bytes{0x02} + c.station_answers);
    close_weatherstation(ws);
  }
}

// The access helpers move the same bytes as the transactions they wrap.
TEST_F(Protocol, AccessHelpersReadAndWrite) {
  emu.poke_bytes(0x346, {0x47, 0x52});
  unsigned char data[2] = {};
  read_or_exit(ws, 0x346, 2, data);
  EXPECT_EQ(bytes(data, data + 2), (bytes{0x47, 0x52}));

  const unsigned char values[3] = {1, 2, 3};
  write_or_exit(ws, 0x446, 3, WRITE_NIBBLES, values);
  EXPECT_EQ(emu.peek_nibbles(0x446, 3), (bytes{1, 2, 3}));
  EXPECT_EQ(emu.handshakes(), 2);
}

// ---------------------------------------------------------------------------
// Failed attempts
// ---------------------------------------------------------------------------

TEST_F(Protocol, WrongAckToSecondAddressByteStopsTheAttempt) {
  set_faults({.wrong_ack_position = 1, .wrong_ack_transactions = 1});
  emu.poke_bytes(0x346, {0x47, 0x52});
  unsigned char data[2] = {};
  unsigned char command[5] = {};
  EXPECT_EQ(read_safe(ws, 0x346, 2, data, command), 2);
  // The third address byte of the first attempt never went out; the second
  // attempt started over with a handshake.
  EXPECT_EQ(emu.received(), (bytes{0x06, 0x82, 0x8E, 0x06, 0x82, 0x8E, 0x92, 0x9A, 0xCA}));
  EXPECT_EQ(bytes(data, data + 2), (bytes{0x47, 0x52}));
}

TEST_F(Protocol, AlwaysWrongChecksumFailsAfterFiftyAttempts) {
  set_faults({.bad_checksum_reads = 1000});
  emu.poke_bytes(0x346, {0x47, 0x52});
  unsigned char data[2] = {};
  unsigned char command[5] = {};
  EXPECT_EQ(read_safe(ws, 0x346, 2, data, command), -1);
  EXPECT_EQ(emu.handshakes(), 50);
  const auto reads = emu.transactions();
  ASSERT_EQ(reads.size(), 50u);
  for (const auto& t : reads) {
    EXPECT_EQ(t.type, emulator::transaction::kind::read);
    EXPECT_EQ(t.address, 0x346);
    EXPECT_TRUE(t.complete);
  }
  bytes one_attempt{0x06, 0x82, 0x8E, 0x92, 0x9A, 0xCA};
  bytes all;
  for (int i = 0; i < 50; ++i) all = all + one_attempt;
  EXPECT_EQ(emu.received(), all);
  // The buffers keep what the last attempt left.
  EXPECT_EQ(bytes(data, data + 2), (bytes{0x47, 0x52}));
  EXPECT_EQ(bytes(command, command + 5), (bytes{0x82, 0x8E, 0x92, 0x9A, 0xCA}));
}

TEST_F(ProtocolDeathTest, ReadThatNeverSucceedsEndsTheProcess) {
  set_faults({.bad_checksum_reads = 1000});
  EXPECT_EXIT(
      {
        unsigned char data[2];
        read_or_exit(ws, 0x346, 2, data);
      },
      testing::ExitedWithCode(1), "^read_safe\\(\\) error: [^\n]+\n");
  EXPECT_EQ(emu.handshakes(), 50);
  EXPECT_EQ(emu.transactions().size(), 50u);
}

TEST_F(ProtocolDeathTest, WriteThatNeverSucceedsEndsTheProcess) {
  set_faults({.wrong_ack_position = 4, .wrong_ack_transactions = 1000});
  EXPECT_EXIT(
      {
        const unsigned char value[1] = {0};
        write_or_exit(ws, 0x16, 1, SET_BIT, value);
      },
      testing::ExitedWithCode(1), "^write_safe\\(\\) error: [^\n]+\n");
  EXPECT_EQ(emu.handshakes(), 50);
}

// Nothing is printed when the last allowed attempt succeeds.
TEST_F(ProtocolDeathTest, SuccessOnTheFiftiethAttempt) {
  set_faults({.bad_checksum_reads = 49});
  emu.poke_bytes(0x346, {0x47, 0x52});
  EXPECT_EXIT(
      {
        unsigned char data[2] = {};
        read_or_exit(ws, 0x346, 2, data);
        _exit(data[0] == 0x47 && data[1] == 0x52 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(emu.handshakes(), 50);
}

// After a write that failed at value i the command bytes hold the address
// bytes and the data bytes of values 0 .. i-1, and nothing more was sent.
TEST_F(Protocol, FailedWriteLeavesAcknowledgedBytesInCommandBuffer) {
  bytes values(48);
  for (size_t j = 0; j < values.size(); ++j) values[j] = static_cast<unsigned char>(j % 16);
  bytes encoded;
  for (const unsigned char v : values) encoded.push_back(static_cast<unsigned char>(0x42 + 4 * v));
  const bytes address{0x82, 0x92, 0x92, 0x9A};  // 0x446

  for (const int failing : {0, 1, 17, 47}) {
    SCOPED_TRACE(failing);
    emu.clear_transcript();
    set_faults({.wrong_ack_position = 4 + failing, .wrong_ack_transactions = 1});
    bytes command(4 + 48, 0xEE);
    reset_06(ws);
    EXPECT_EQ(write_data(ws, 0x446, 48, WRITE_NIBBLES, values.data(), command.data()), -1);

    const auto sent_values = encoded.begin() + failing;
    EXPECT_EQ(command, address + bytes(encoded.begin(), sent_values) + repeat(48 - failing, 0xEE));
    EXPECT_EQ(emu.received(), bytes{0x06} + address + bytes(encoded.begin(), sent_values + 1));
  }
}

// A retried write sends every value again, from the first.
TEST_F(Protocol, RetriedWriteStartsOver) {
  set_faults({.wrong_ack_position = 6, .wrong_ack_transactions = 1});
  const unsigned char values[4] = {1, 2, 3, 4};
  unsigned char command[8] = {};
  EXPECT_EQ(write_safe(ws, 0x446, 4, WRITE_NIBBLES, values, command), 4);
  const bytes address{0x82, 0x92, 0x92, 0x9A};
  const bytes first_try = bytes{0x06} + address + bytes{0x46, 0x4A, 0x4E};
  const bytes second_try = bytes{0x06} + address + bytes{0x46, 0x4A, 0x4E, 0x52};
  EXPECT_EQ(emu.received(), first_try + second_try);
  EXPECT_EQ(emu.peek_nibbles(0x446, 4), (bytes{1, 2, 3, 4}));
}

// The data bytes are built in a buffer of 80; more values are refused
// before anything is sent instead of overrunning it.
TEST_F(Protocol, WriteOfMoreThanEightyValuesSendsNothing) {
  const bytes values(81, 0x3);
  bytes command(4 + 81, 0xEE);
  EXPECT_EQ(write_data(ws, 0x446, 81, WRITE_NIBBLES, values.data(), command.data()), -1);
  EXPECT_EQ(bytes(command.begin() + 4, command.end()), repeat(81, 0xEE));

  EXPECT_EQ(write_safe(ws, 0x446, 80, WRITE_NIBBLES, values.data(), command.data()), 80);
  EXPECT_EQ(emu.peek_nibbles(0x446, 81), repeat(80, 0x3) + bytes{0});
  EXPECT_EQ(emu.received().size(), 1u + 4u + 80u);  // the refused write sent nothing
}

// ---------------------------------------------------------------------------
// Link check
// ---------------------------------------------------------------------------

struct initialize_case {
  const char* name;
  bytes answers;  // waiting on the line; the console itself stays silent
  int result;
  int bytes_sent;  // 0x06 bytes the host sent before it stopped
};

TEST(ProtocolInitialize, ResultFollowsTheFourthAnswer) {
  // clang-format off
  const initialize_case cases[] = {
    {"fourth answer 0x02",      {0x06, 0x06, 0x06, 0x02}, 1, 5},
    {"fourth answer 0x06",      {0x06, 0x06, 0x06, 0x06}, 0, 5},
    {"third answer missing",    {0x06, 0x06},             0, 4},
    {"no answer at all",        {},                       0, 1},
  };
  // clang-format on
  for (const initialize_case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::station emu;
    const station_handle ws = open_weatherstation(emu.path().c_str());
    emu.set_faults({.silent = true});
    emu.inject(c.answers);
    EXPECT_EQ(initialize(ws), c.result);
    const auto expected = static_cast<size_t>(c.bytes_sent);
    wait_until([&] { return emu.received().size() >= expected; });
    EXPECT_EQ(emu.received(), repeat(c.bytes_sent, 0x06));
    close_weatherstation(ws);
  }
}

// Against a console that answers every 0x06, the link check passes.
TEST_F(Protocol, InitializeAgainstAnsweringConsole) {
  EXPECT_EQ(initialize(ws), 1);
}

}  // namespace
