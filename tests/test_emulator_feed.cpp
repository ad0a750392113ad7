// The console core on its own, the fuzzer's way into the fake console, and
// station::feed, which reaches the core past the pty: both must answer as
// the line does and record as the line does, and the station's must leave
// the pty alone.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "emulator/console.h"
#include "emulator/emulator.h"
#include "tests/support/test.h"

namespace {

using quorvel::bytes;
using testing::ElementsAre;

// Feeds a read and a write, and checks the answers and the records.
template <typename Console>
void expect_answers_and_records(Console& emu) {
  emu.poke_bytes(0x346, {0x47, 0x52});
  const bytes host = {0x06, 0x82, 0x8E, 0x92, 0x9A, 0xCA,         // read 2 bytes at 0x346
                      0x06, 0x82, 0x92, 0x92, 0x9A, 0x46, 0x4A};  // write 1, 2 at 0x446

  const bytes answers = emu.feed(host);

  EXPECT_THAT(answers, ElementsAre(0x02, 0x00, 0x13, 0x24, 0x36, 0x32, 0x47, 0x52, 0x99,  //
                                   0x02, 0x00, 0x14, 0x24, 0x36, 0x11, 0x12));
  EXPECT_EQ(emu.sent(), answers);
  EXPECT_EQ(emu.received(), host);
  EXPECT_EQ(emu.handshakes(), 2);
  const std::vector<quorvel::emulator::transaction> tx = emu.transactions();
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(tx[0].address, 0x346);
  EXPECT_THAT(tx[0].values, ElementsAre(0x47, 0x52));
  EXPECT_EQ(tx[1].address, 0x446);
  EXPECT_THAT(tx[1].values, ElementsAre(1, 2));
  EXPECT_THAT(emu.peek_nibbles(0x446, 2), ElementsAre(1, 2));
}

TEST(EmulatorFeed, CoreAnswersAndRecordsAsTheLineDoes) {
  quorvel::emulator::console core;
  expect_answers_and_records(core);
}

TEST(EmulatorFeed, StationFeedAnswersWithoutThePty) {
  quorvel::emulator::station emu;
  expect_answers_and_records(emu);

  // Nothing of it went to the line.
  const int line = open(emu.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(line, 0);
  pollfd p{line, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);
  close(line);
}

}  // namespace
