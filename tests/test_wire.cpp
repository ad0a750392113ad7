// The emulator's line at the level of its bits (emulator/wire.h): frames as
// a UART makes and takes them, the bits a test flips on purpose, noise and
// bursts; and the same noise on the pseudo-terminal's two wires.
#include "emulator/wire.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "emulator/emulator.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace quorvel::emulator {
namespace {

using received = std::vector<std::pair<unsigned char, long long>>;

// Everything the receiver makes of the line up to bit time `until`.
received take(wire& w, long long until) {
  received got;
  w.advance(until, [&got](unsigned char b, long long at) { got.emplace_back(b, at); });
  return got;
}

// Frame of 0x35 from bit time 100: start 0, data 1 0 1 0 1 1 0 0 (lowest
// first), stop 1.
constexpr long long start = 100;

TEST(Wire, CarriesBytesAFrameEachBackToBack) {
  wire w;
  EXPECT_EQ(w.send(0x35, start), start + 10);
  EXPECT_EQ(w.send(0xFF, start), start + 20);  // the line was busy: right after
  EXPECT_EQ(take(w, 1000), (received{{0x35, start + 10}, {0xFF, start + 20}}));
  EXPECT_FALSE(w.busy());
}

// What one flipped bit does to the frame of 0x35 and the 0x00 after it.
TEST(Wire, OneFlippedBitAsAUartReceivesIt) {
  struct hit_case {
    const char* what;
    long long bit;  // from the start of the first frame
    received want;
  };
  const hit_case cases[] = {
      {"a data bit: a wrong byte, where the right one was",
       3,
       {{0x31, start + 10}, {0x00, start + 20}}},
      // The stop bit is low: handed on all the same (no INPCK), and taken as
      // the next frame's start; the next frame of zeros is a break, dropped.
      {"the stop bit: the byte with a framing error, then out of step", 9, {{0x35, start + 10}}},
      // No start bit: the first low data bit starts a frame, whose stop
      // bit falls on the next frame's data, low: a framing error, and that
      // zero the start of a frame that ends on the next stop bit.
      {"the start bit: the frames after it out of step",
       0,
       {{0x4D, start + 12}, {0x80, start + 21}}},
      // An idle bit that noise makes low starts a frame of ones.
      {"an idle bit: a byte of its own",
       -20,
       {{0xFF, start - 10}, {0x35, start + 10}, {0x00, start + 20}}},
  };
  for (const hit_case& c : cases) {
    SCOPED_TRACE(c.what);
    wire w;
    w.send(0x35, start);
    w.send(0x00, start);
    w.flip_at(start + c.bit);
    EXPECT_EQ(take(w, 1000), c.want);
  }
}

// The length byte of a read of 2 with bit 7 flipped on the way is the write
// of the nibble 2: 0xCA becomes 0x4A.
TEST(Wire, BitSevenOfTheLengthByte) {
  wire w;
  w.send(0xCA, start);
  w.flip_at(start + 8);  // data bit 7
  EXPECT_EQ(take(w, 1000), (received{{0x4A, start + 10}}));
}

TEST(Wire, NoiseFlipsBitsAtItsRateAndBurstsComeAsRuns) {
  wire w({.bit_error_rate = 1e-2}, 7);
  for (int i = 0; i < 1000; ++i) w.send(0x55, start);
  take(w, start + 10 * 1000 + 100);
  // 10 000 bits at 1e-2: 100 expected; so far off would be a fault.
  EXPECT_GT(w.counts().bits_flipped, 50);
  EXPECT_LT(w.counts().bits_flipped, 160);

  wire bursts({.burst_rate = 1e-3, .burst_bits = 16}, 7);
  take(bursts, 100000);
  EXPECT_GT(bursts.counts().bursts, 50);
  EXPECT_LT(bursts.counts().bursts, 160);
  EXPECT_GT(bursts.counts().bits_flipped, 4 * bursts.counts().bursts);  // half of 16 each

  wire same({.bit_error_rate = 1e-2}, 7);
  for (int i = 0; i < 1000; ++i) same.send(0x55, start);
  take(same, start + 10 * 1000 + 100);
  EXPECT_EQ(same.counts().bits_flipped, w.counts().bits_flipped);  // a seed repeats its noise
}

// On the pseudo-terminal both wires carry the noise, and count what they
// flipped; cleared, the line is clean again.
TEST(Wire, PtyLineCarriesNoiseOnBothWiresAndStopsWhenCleared) {
  sleep_recorder sleeps;
  station emu;
  emu.poke_bytes(0x346, {0x47, 0x52});
  const station_handle ws = open_weatherstation(emu.path().c_str());
  emu.set_line_noise({.bit_error_rate = 3e-3}, 3);
  // 1000 handshakes each way: 10 000 bits, 30 flips expected on each wire.
  for (int i = 0; i < 1000; ++i) {
    const unsigned char request = 0x06;
    write_device(ws, &request, 1);
  }
  unsigned char in[256];
  while (read_device(ws, in, sizeof in) > 0) {
  }
  const auto [to_console, to_host] = emu.line_noise_counts();
  EXPECT_GT(to_console.bits_flipped, 0);
  EXPECT_GT(to_host.bits_flipped, 0);
  unsigned char data[2];
  unsigned char command[5];

  emu.set_line_noise({}, 0);
  EXPECT_EQ(read_safe(ws, 0x346, 2, data, command), 2);
  EXPECT_EQ(data[0], 0x47);
  EXPECT_EQ(data[1], 0x52);
  close_weatherstation(ws);
}

}  // namespace
}  // namespace quorvel::emulator
