// The current-value readers against the fake console: memory filled at
// literal addresses, values checked as the console's own figures, and the
// line checked through the console's transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using emulator::transaction;

// In microseconds, so 10,000,000 is ten seconds. Sleeps are matched against this exact figure, so
// a reader that paused for another length would not be counted.
constexpr long long ten_seconds = 10000000;

// Shared fixture: a fresh fake console and an open handle for each test. The handle is opened in
// SetUp, once emu is constructed, and closed in TearDown, which gtest runs before it destroys the
// members, so the console still exists while the handle is being closed.
class Readings : public testing::Test {
 protected:
  void SetUp() override { ws = open_weatherstation(emu.path().c_str()); }
  void TearDown() override { close_weatherstation(ws); }

  long long wind_pauses() const { return sleeps.count(ten_seconds); }

  // Every transaction since the last clear is one read of `count` bytes at
  // `address`, and there are `n` of them.
  void expect_reads(int address, int count, int n = 1) {
    // Call emu.clear_transcript() before the reader under test, or earlier traffic is counted too.
    // A failed ASSERT here leaves this helper but not the calling test, which carries on with its
    // remaining checks.
    const auto txs = emu.transactions();
    ASSERT_EQ(static_cast<int>(txs.size()), n);
    for (const auto& tx : txs) {
      EXPECT_EQ(tx.type, transaction::kind::read);
      EXPECT_EQ(tx.address, address);
      EXPECT_EQ(tx.count, count);
      EXPECT_TRUE(tx.complete);
    }
  }

  sleep_recorder sleeps;
  emulator::station emu;
  station_handle ws = -1;
};

// ---- temperatures and humidities ------------------------------------------

using temperature_reader = double (*)(station_handle, int);

struct temperature_reader_case {
  const char* name;
  temperature_reader read;
  int address;
};

// This table serves two purposes: it lists the readers to run, and its addresses are the fields
// filled with decoy values before each case.
const temperature_reader_case temperature_readers[] = {
    {"temperature_indoor", temperature_indoor, 0x346},
    {"temperature_outdoor", temperature_outdoor, 0x373},
    {"dewpoint", dewpoint, 0x3CE},
    {"windchill", windchill, 0x3A0},
};

struct temperature_case {
  bytes data;
  int flag;
  double expected;
};

// Digits are packed two to a byte, lowest first, with an offset of 30 degrees. 0x47 0x52 gives 7
// hundredths, 4 tenths, 2 ones and 5 tens, so 52.47 - 30 = 22.47 Celsius. Flag 0 means Celsius; 1,
// 2 and -1 all give Fahrenheit: 22.47 * 9 / 5 + 32 = 72.446.
const temperature_case temperature_cases[] = {
    {{0x47, 0x52}, 0, 22.47},   {{0x47, 0x52}, 1, 72.446},   {{0x47, 0x52}, 2, 72.446},
    {{0x00, 0x00}, 0, -30.0},   {{0x00, 0x00}, 1, -22.0},    {{0x99, 0x99}, 0, 69.99},
    {{0x99, 0x99}, 1, 157.982}, {{0x99, 0x99}, -1, 157.982},
};

TEST_F(Readings, EachTemperatureReaderDecodesItsOwnField) {
  for (const auto& r : temperature_readers) {
    for (const auto& c : temperature_cases) {
      SCOPED_TRACE(testing::Message() << r.name << " flag " << c.flag << " bytes " << std::hex
                                      << int(c.data[0]) << ' ' << int(c.data[1]));
      // The other three fields hold a different value, so a reader that
      // looks in the wrong place cannot pass.
      for (const auto& other : temperature_readers) emu.poke_bytes(other.address, {0x11, 0x33});
      // Must come after the decoy fill, which also overwrites this reader's own field. The decoy
      // 0x11 0x33 decodes to 3.11 C or 37.598 F, neither of which is an expected value.
      emu.poke_bytes(r.address, c.data);
      emu.clear_transcript();
      EXPECT_DOUBLE_EQ(r.read(ws, c.flag), c.expected);
      expect_reads(r.address, 2);
    }
  }
}

// EXPECT_DOUBLE_EQ would accept a few units in the last place; EXPECT_EQ accepts none. The
// expected value therefore has to be built from the same operations in the same order as in the
// reader, since regrouping the sum or multiplying by 1.8 can round differently.
TEST_F(Readings, TemperatureIsExactToTheLastBit) {
  emu.poke_bytes(0x346, {0x47, 0x52});
  const double celsius = static_cast<double>(5 * 10 + 2) + 4 / 10.0 + 7 / 100.0 - 30.0;
  EXPECT_EQ(temperature_indoor(ws, 0), celsius);
  EXPECT_EQ(temperature_indoor(ws, 1), celsius * 9.0 / 5.0 + 32.0);
}

TEST_F(Readings, HumidityReadersDecodeTheirOwnByte) {
  struct reader {
    const char* name;
    int (*read)(station_handle);
    int address;
  };
  const reader readers[] = {{"humidity_indoor", humidity_indoor, 0x3FB},
                            {"humidity_outdoor", humidity_outdoor, 0x419}};
  // The high nibble counts tens and the low nibble ones, with no check that they are decimal
  // digits: 0xA5 is 10 * 10 + 5 = 105. The filler 0x77 would read as 77, which no case expects.
  const std::pair<unsigned char, int> cases[] = {{0x45, 45}, {0xA5, 105}, {0x00, 0}};
  for (const auto& r : readers) {
    for (const auto& [byte, expected] : cases) {
      SCOPED_TRACE(testing::Message() << r.name << " byte " << std::hex << int(byte));
      emu.poke_bytes(0x3FB, {0x77});
      emu.poke_bytes(0x419, {0x77});
      emu.poke_bytes(r.address, {byte});
      emu.clear_transcript();
      EXPECT_EQ(r.read(ws), expected);
      expect_reads(r.address, 1);
    }
  }
}

TEST_F(Readings, ThirdAttemptSucceedsSilently) {
  emu.poke_bytes(0x346, {0x47, 0x52});
  emulator::faults f;
  // Two spoiled checksums make the first two attempts fail, and the third delivers the value.
  f.bad_checksum_reads = 2;
  emu.set_faults(f);
  emu.clear_transcript();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const double t = temperature_indoor(ws, 0);
  // Both streams are taken back before any expectation runs, so a failure message from gtest
  // cannot end up in the text being checked.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_DOUBLE_EQ(t, 22.47);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // Every retry starts over with its own handshake and sends the whole read again, hence three of
  // each.
  EXPECT_EQ(emu.handshakes(), 3);
  expect_reads(0x346, 2, 3);
}

// The child of a death test inherits the emulator thread's allocator locks
// as they are at the fork; one finished round trip first leaves that thread
// idle in poll, so the child cannot deadlock in the sanitizer's exit check.
class ReadingsDeathTest : public Readings {
 protected:
  void SetUp() override {
    Readings::SetUp();
    temperature_indoor(ws, 0);
    emu.clear_transcript();
  }
};

// The reader runs in the forked child, but the emulator thread answering it lives in the parent.
// That is why the parent can count the child's 50 handshakes and reads afterwards. The 1000 faults
// outlast the 50 attempts, so no attempt can succeed.
TEST_F(ReadingsDeathTest, ReaderEndsTheProcessAfterFiftyFailedReads) {
  emu.poke_bytes(0x346, {0x47, 0x52});
  emulator::faults f;
  f.bad_checksum_reads = 1000;
  emu.set_faults(f);
  emu.clear_transcript();
  EXPECT_EXIT(temperature_indoor(ws, 0), testing::ExitedWithCode(1), "read_safe\\(\\) error: ");
  EXPECT_EQ(emu.handshakes(), 50);
  expect_reads(0x346, 2, 50);
}

TEST_F(ReadingsDeathTest, LightEndsTheProcessAfterFiftyFailedWrites) {
  emulator::faults f;
  f.wrong_ack_position = 4;  // the value byte
  f.wrong_ack_transactions = 1000;
  emu.set_faults(f);
  EXPECT_EXIT(light(ws, 1), testing::ExitedWithCode(1), "write_safe\\(\\) error: ");
}

// ---- wind -------------------------------------------------------------------

struct wind_case {
  bytes first;       // the first sample
  bool first_valid;  // else the reader pauses and takes the second
  double factor;
  double speed;
  double direction;
};

// When the first sample is invalid the second one, 00 64 30 (10.0 m/s,
// 67.5 degrees), is what the reader must return.
const bytes second_sample = {0x00, 0x64, 0x30};

// The speed is 12 bits: the low nibble of the third byte above the whole second byte, in tenths of
// m/s, then multiplied by the factor. The high nibble of the third byte is the direction in steps
// of 22.5 degrees. 00 2C 50 gives 0x02C = 44, so 4.4 m/s, and 5 * 22.5 = 112.5. 0x2FF is valid and
// gives 76.7, so the low byte FF alone does not mark a sample as invalid.
const wind_case wind_cases[] = {
    {{0x00, 0x2C, 0x50}, true, 1.0, 4.4, 112.5},
    {{0x00, 0x2C, 0x50}, true, 3.6, 15.84, 112.5},
    {{0x00, 0xFF, 0x50}, false, 1.0, 10.0, 67.5},  // speed marker 0x0FF
    {{0x00, 0xFF, 0x51}, false, 1.0, 10.0, 67.5},  // speed marker 0x1FF
    {{0x00, 0xFF, 0x52}, true, 1.0, 76.7, 112.5},
    {{0x00, 0xFE, 0x50}, true, 1.0, 25.4, 112.5},
    {{0x01, 0x2C, 0x50}, false, 1.0, 10.0, 67.5},  // status alone
    {{0x10, 0x2C, 0x50}, false, 2.23693629, 10.0 * 2.23693629, 67.5},
};

TEST_F(Readings, WindCurrentTakesTheFirstValidSample) {
  for (const auto& c : wind_cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.first[0]) << ' ' << int(c.first[1]) << ' '
                                    << int(c.first[2]));
    // Queue only what the reader should take, so nothing is left over.
    if (c.first_valid) {
      emu.queue_reads(0x527, {c.first});
    } else {
      emu.queue_reads(0x527, {c.first, second_sample});
    }
    emu.clear_transcript();
    // The sleep record is separate from the transcript and needs its own clearing, or pauses from
    // earlier cases would add up.
    sleeps.clear();
    double direction = -1.0;
    EXPECT_DOUBLE_EQ(wind_current(ws, c.factor, &direction), c.speed);
    // Multiples of 22.5 are exact in binary, so directions can be compared without a tolerance.
    EXPECT_EQ(direction, c.direction);
    expect_reads(0x527, 3, c.first_valid ? 1 : 2);
    EXPECT_EQ(wind_pauses(), c.first_valid ? 0 : 1);
  }
}

// Dividing by 10 before applying the factor is part of the contract here: 44 * 3.6 / 10 may differ
// from 44 / 10.0 * 3.6 in the last bit.
TEST_F(Readings, WindSpeedKeepsTheOrderOfOperations) {
  emu.poke_bytes(0x527, {0x00, 0x2C, 0x50});
  double direction = 0;
  EXPECT_EQ(wind_current(ws, 3.6, &direction), 44 / 10.0 * 3.6);
}

TEST_F(Readings, WindAllGivesIndexAndSixDirections) {
  emu.poke_bytes(0x527, {0x00, 0x2C, 0x50, 0x76, 0x98, 0xBA});
  emu.clear_transcript();
  int index = -1;
  double directions[7] = {-1, -1, -1, -1, -1, -1, -1};
  EXPECT_DOUBLE_EQ(wind_all(ws, 1.0, &index, directions), 4.4);
  EXPECT_EQ(index, 5);
  // The first direction is the high nibble of the third byte, 5. The next five are the nibbles of
  // the following bytes, low one first: 0x76 gives 6 and 7, 0x98 gives 8 and 9, and 0xBA gives 10.
  // The last nibble, B, is not used.
  const double expected[] = {112.5, 135.0, 157.5, 180.0, 202.5, 225.0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(directions[k], expected[k]) << "direction " << k;
  EXPECT_EQ(directions[6], -1) << "only six directions are written";
  expect_reads(0x527, 6);
  EXPECT_EQ(wind_pauses(), 0);
}

TEST_F(Readings, WindInvalidTwiceThenValid) {
  // The two rejected samples cover both reasons for rejection, a nonzero status byte and the speed
  // marker. Their direction nibbles differ from those of the third, so values kept from a rejected
  // sample would show up.
  emu.queue_reads(0x527, {{0x01, 0x2C, 0x50, 0x11, 0x11, 0x11},
                          {0x00, 0xFF, 0x50, 0x22, 0x22, 0x22},
                          {0x00, 0x64, 0x30, 0x54, 0x76, 0x08}});
  emu.clear_transcript();
  int index = -1;
  double directions[6] = {};
  EXPECT_DOUBLE_EQ(wind_all(ws, 1.0, &index, directions), 10.0);
  EXPECT_EQ(index, 3);
  const double expected[] = {67.5, 90.0, 112.5, 135.0, 157.5, 180.0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(directions[k], expected[k]) << "direction " << k;
  expect_reads(0x527, 6, 3);
  EXPECT_EQ(wind_pauses(), 2);
}

// A "no data" block decoded anyway would be stored as a real 25.5 m/s gale.
TEST_F(Readings, WindNeverValidGivesNoValue) {
  emu.poke_bytes(0x527, {0x00, 0xFF, 0x50, 0x76, 0x98, 0xBA});
  emu.clear_transcript();
  int index = -1;
  double directions[6] = {};
  EXPECT_TRUE(std::isnan(wind_all(ws, 1.0, &index, directions)));
  EXPECT_EQ(index, 5) << "the direction nibble, safe for a table lookup";
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isnan(directions[k])) << "direction " << k;
  // The reader gives up after 20 samples. The pause count is also 20, not 19, because it pauses
  // after the last invalid sample as well.
  expect_reads(0x527, 6, 20);
  EXPECT_EQ(wind_pauses(), 20);

  emu.poke_bytes(0x527, {0x01, 0x2C, 0xF0});
  emu.clear_transcript();
  sleeps.clear();
  double direction = 0;
  EXPECT_TRUE(std::isnan(wind_current(ws, 3.6, &direction)));
  EXPECT_TRUE(std::isnan(direction));
  expect_reads(0x527, 3, 20);
  EXPECT_EQ(wind_pauses(), 20);

  // The memory still holds the invalid status and direction nibble F, so the index must be 15, the
  // highest a nibble can give, even though there is no valid wind.
  index = -1;
  wind_all(ws, 1.0, &index, directions);
  EXPECT_EQ(index, 15);
}

// ---- rain and pressure --------------------------------------------------------

struct factor_reader_case {
  const char* name;
  double (*read)(station_handle, double);
  int address;
  bytes data;
  // Divides the decoded value, whereas the wind factor multiplies it.
  double factor;
  double expected;
};

TEST_F(Readings, RainAndPressureReaders) {
  // Rain is six digits with two decimals, lowest byte first: 56 34 12 is 1234.56. Pressure is five
  // digits with one decimal: 35 01 01 gives 0.5 + 3 + 10 + 0 + 1000 = 1013.5, and the sixth nibble
  // is ignored, so F1 reads like 01. The correction is stored 1000 too high: 55 99 00 is 995.5,
  // hence -4.5.
  const factor_reader_case cases[] = {
      {"rain_1h", rain_1h, 0x4B4, {0x56, 0x34, 0x12}, 1.0, 1234.56},
      {"rain_1h", rain_1h, 0x4B4, {0x56, 0x34, 0x12}, 25.4, 1234.56 / 25.4},
      {"rain_1h", rain_1h, 0x4B4, {0x00, 0x00, 0x00}, 1.0, 0.0},
      {"rain_24h", rain_24h, 0x497, {0x56, 0x34, 0x12}, 1.0, 1234.56},
      {"rain_24h", rain_24h, 0x497, {0x56, 0x34, 0x12}, 25.4, 1234.56 / 25.4},
      {"rain_total", rain_total, 0x4D2, {0x56, 0x34, 0x12}, 1.0, 1234.56},
      {"rain_total", rain_total, 0x4D2, {0x56, 0x34, 0x12}, 25.4, 1234.56 / 25.4},
      {"rel_pressure", rel_pressure, 0x5E2, {0x35, 0x01, 0x01}, 1.0, 1013.5},
      {"rel_pressure", rel_pressure, 0x5E2, {0x35, 0x01, 0xF1}, 1.0, 1013.5},
      {"rel_pressure", rel_pressure, 0x5E2, {0x35, 0x01, 0x01}, 33.8638864, 1013.5 / 33.8638864},
      {"abs_pressure", abs_pressure, 0x5D8, {0x35, 0x01, 0x01}, 1.0, 1013.5},
      {"abs_pressure", abs_pressure, 0x5D8, {0x35, 0x01, 0xF1}, 33.8638864, 1013.5 / 33.8638864},
      {"pressure_correction", pressure_correction, 0x5EC, {0x55, 0x99, 0x00}, 1.0, -4.5},
      {"pressure_correction", pressure_correction, 0x5EC, {0x00, 0x00, 0x01}, 1.0, 0.0},
      {"pressure_correction",
       pressure_correction,
       0x5EC,
       {0x55, 0x99, 0x00},
       33.8638864,
       -4.5 / 33.8638864},
  };
  const int fields[] = {0x4B4, 0x497, 0x4D2, 0x5E2, 0x5D8, 0x5EC};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " factor " << c.factor);
    // Fill all six fields first, then overwrite the one under test. The filler decodes to a value
    // no case expects, so reading a neighbouring field fails.
    for (int a : fields) emu.poke_bytes(a, {0x88, 0x88, 0x08});
    emu.poke_bytes(c.address, c.data);
    emu.clear_transcript();
    EXPECT_DOUBLE_EQ(c.read(ws, c.factor), c.expected);
    expect_reads(c.address, 3);
  }
}

// Expected figures are written out as literals rather than computed by the same division, which
// pins the direction of the conversion. The tolerance allows for their seven decimals.
TEST_F(Readings, RainAndPressureFiguresOfTheConsole) {
  emu.poke_bytes(0x4B4, {0x56, 0x34, 0x12});
  EXPECT_NEAR(rain_1h(ws, 25.4), 48.6047244, 1e-7);
  emu.poke_bytes(0x5E2, {0x35, 0x01, 0x01});
  EXPECT_NEAR(rel_pressure(ws, 33.8638864), 29.9286380, 1e-7);
}

// ---- tendency, forecast, light ---------------------------------------------------

TEST_F(Readings, TendencyAndForecastTexts) {
  struct text_case {
    unsigned char byte;
    const char* tendency;
    const char* forecast;
  };
  // The high nibble selects the tendency (0 steady, 1 rising, 2 falling) and the low nibble the
  // forecast (0 rainy, 1 cloudy, 2 sunny). Each is judged separately, so 0x2F still gives
  // "Falling" beside an unknown forecast. "Falling" and "Unknown" fill the 8 bytes exactly,
  // terminator included.
  const text_case cases[] = {
      {0x12, "Rising", "Sunny"},  {0x20, "Falling", "Rainy"},   {0x00, "Steady", "Rainy"},
      {0x01, "Steady", "Cloudy"}, {0x30, "Unknown", "Rainy"},   {0x03, "Steady", "Unknown"},
      {0xF2, "Unknown", "Sunny"}, {0xFF, "Unknown", "Unknown"}, {0x2F, "Falling", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << std::hex << int(c.byte));
    emu.poke_bytes(0x26B, {c.byte});
    emu.clear_transcript();
    // Only the 8 bytes the caller promises may be written; the rest is a canary.
    char tendency[16];
    char forecast[16];
    std::memset(tendency, '#', sizeof tendency);
    std::memset(forecast, '#', sizeof forecast);
    tendency_forecast(ws, tendency, forecast);
    EXPECT_STREQ(tendency, c.tendency);
    EXPECT_STREQ(forecast, c.forecast);
    for (int i = 8; i < 16; ++i) {
      EXPECT_EQ(tendency[i], '#') << "tendency byte " << i;
      EXPECT_EQ(forecast[i], '#') << "forecast byte " << i;
    }
    expect_reads(0x26B, 1);
  }
}

TEST_F(Readings, LightSwitchesBitZeroOfItsCell) {
  struct light_case {
    int flag;
    unsigned char encode;
    int bit_after;
  };
  // Any nonzero flag switches the light on, sent as 0x12; zero switches it off with 0x32. The cell
  // is set up once before the loop, so state carries over: the -1 case switches on a light that is
  // already on.
  const light_case cases[] = {
      {1, 0x12, 1}, {0, 0x32, 0}, {7, 0x12, 1}, {-1, 0x12, 1}, {0, 0x32, 0}};
  emu.poke_nibbles(0x16, {0x8});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag);
    emu.clear_transcript();
    EXPECT_EQ(light(ws, c.flag), 1);
    const auto txs = emu.transactions();
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0].type, transaction::kind::write);
    EXPECT_EQ(txs[0].address, 0x16);
    EXPECT_EQ(txs[0].encode, c.encode);
    EXPECT_EQ(txs[0].values, bytes{0});
    ASSERT_FALSE(emu.received().empty());
    EXPECT_EQ(emu.received().back(), c.encode) << "the data byte for bit 0";
    // The cell starts at 0x8, so a write that disturbed the other bits would show: 0x9 is expected
    // when on and 0x8 when off.
    EXPECT_EQ(emu.peek_nibbles(0x16, 1), bytes{static_cast<unsigned char>(0x8 | c.bit_after)});
  }
}

}  // namespace
}  // namespace quorvel
