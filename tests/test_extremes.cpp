// The min/max readers and the resets against the fake console. Records are
// filled at literal addresses with literal bytes, and every reset is checked
// by the exact transactions it puts on the line and by reading it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using emulator::transaction;
using transcript = std::vector<std::string>;

// The pause the wind reset takes after each sample it rejects, in microseconds: 10000000 / 1000000
// = 10 s.
constexpr long long ten_seconds = 10000000;

// The clock 35 14 73 90 90 00 (14:35 on 7 September 2009) as the ten cells of
// a time stamp: 0x23F (the 3) and 0x246 are left out.
const bytes clock_bytes = {0x35, 0x14, 0x73, 0x90, 0x90, 0x00};
// Cells run low digit first: 5 3 is minute 35, 4 1 hour 14, 7 0 day 7, 9 0 month 9 and 9 0 year
// 09. The resets copy these digits from the clock, so a change to clock_bytes needs the same
// change here and in stamp_time.
const bytes stamp = {5, 3, 4, 1, 7, 0, 9, 0, 9, 0};
const char* const stamp_time = "2009-09-07 14:35";

// Two time stamps as the console stores them at an even offset.
const bytes time_a = {0x35, 0x14, 0x07, 0x09, 0x09};  // 14:35 7.9.2009
// No two fields of this time are equal and each differs from its partner in time_a, so swapping
// two fields, or the two times, changes the text.
const bytes time_b = {0x02, 0x08, 0x31, 0x12, 0x10};  // 08:02 31.12.2010
const char* const time_a_text = "2009-09-07 14:35";
const char* const time_b_text = "2010-12-31 08:02";

// Prints the fields as they come, without checking that they form a date. An all-zero record
// therefore gives "2000-00-00 00:00", which some cases below rely on.
std::string when(const station_timestamp& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

// The parameter is an int so that an unsigned char is widened first; streamed as a char it would
// come out as a character instead of hex digits.
std::string hex(int v) {
  std::ostringstream s;
  s << std::hex << std::uppercase << v;
  return s.str();
}

// Addresses count 4-bit cells but a read counts bytes, so rd(0x34B, 15) covers the 30 cells 0x34B
// to 0x368.
std::string rd(int address, int count) {
  return "read 0x" + hex(address) + " x" + std::to_string(count);
}

// Unlike a read, a write counts cells, one value per cell: wr(0x3FD, {8, 5}) gives "write/42 0x3FD
// x2: 8 5". The encode byte is part of the text, so a write made with another one does not match.
std::string wr(int address, const bytes& cells, unsigned char encode = 0x42) {
  std::string s =
      "write/" + hex(encode) + " 0x" + hex(address) + " x" + std::to_string(cells.size()) + ":";
  for (unsigned char c : cells) s += " " + hex(c);
  return s;
}

// Builds the text with the same rd and wr that the expected lists use, so a mismatch comes from
// the values and not from the format. The suffix on a broken-off transaction keeps it from
// equalling an expected line.
std::string describe(const transaction& tx) {
  const std::string s = tx.type == transaction::kind::read ? rd(tx.address, tx.count)
                                                           : wr(tx.address, tx.values, tx.encode);
  return tx.complete ? s : s + " (incomplete)";
}

// The left side is taken by value and extended, so the lists stored in the case tables stay as
// they are when a test joins them.
transcript operator+(transcript a, const transcript& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Opens a fresh fake console for each test. Members are destroyed in reverse order, so the sleep
// recorder outlives the console, and TearDown closes the handle while the console still exists.
class Extremes : public testing::Test {
 protected:
  void SetUp() override {
    // The resets stamp their records from this clock, so it has to be in memory before any test
    // body runs.
    emu.poke_bytes(0x23B, clock_bytes);
    ws = open_weatherstation(emu.path().c_str());
    // Drops whatever opening the line recorded; the tests compare the whole transcript, not just
    // its end.
    emu.clear_transcript();
  }
  void TearDown() override { close_weatherstation(ws); }

  // What went over the line since the last clear, one line per transaction.
  transcript line() const {
    transcript t;
    for (const auto& tx : emu.transactions()) t.push_back(describe(tx));
    return t;
  }

  // Loops call this before each case. Without it line() and real_sleeps() would still hold the
  // entries of the cases before.
  void restart() {
    emu.clear_transcript();
    sleeps.clear();
  }

  // The sleeps that are not the handshake's zero back-off.
  std::vector<long long> real_sleeps() const { return sleeps.nonzero(); }

  sleep_recorder sleeps;
  emulator::station emu;
  station_handle ws = -1;
};

// ---- readout ------------------------------------------------------------------

using temperature_minmax_fn = void (*)(station_handle, int, double*, double*, station_timestamp*,
                                       station_timestamp*);

struct temperature_record {
  const char* name;
  temperature_minmax_fn read;
  // Cell address of the 30-cell record: minimum at +0, maximum at +5, time of the minimum at +9
  // and time of the maximum at +19.
  int start;
};

const temperature_record temperature_records[] = {
    {"temperature_indoor_minmax", temperature_indoor_minmax, 0x34B},
    {"temperature_outdoor_minmax", temperature_outdoor_minmax, 0x378},
    {"windchill_minmax", windchill_minmax, 0x3A5},
    {"dewpoint_minmax", dewpoint_minmax, 0x3D3},
};

struct temperature_case {
  bytes record;
  // Zero asks for Celsius and any other value for Fahrenheit, hence the cases with 1 and 2 that
  // expect the same numbers.
  int flag;
  double minimum;
  double maximum;
  const char* time_min;
  const char* time_max;
};

// Minimum 47 52; maximum 8 (byte 2 high), 9 0 (byte 3), 5 (byte 4 low), the
// low half of byte 2 ignored; time of the minimum from the high half of byte
// 4, time of the maximum from the high half of byte 9; the last cell ignored.
const bytes straddling = {0x47, 0x52, 0x80, 0x09, 0x55, 0x43, 0x71, 0x90,
                          0x90, 0x20, 0x80, 0x10, 0x23, 0x01, 0xF1};

// The minimum cells 7 4 2 5 read as 52.47, less the offset of 30 gives 22.47 °C, and 22.47 * 1.8 +
// 32 = 72.446 °F. The maximum cells 8 9 0 5 give 50.98 - 30 = 20.98 °C. All-zero cells give the
// bare offset, -30 °C or -22 °F.
const temperature_case temperature_cases[] = {
    {straddling, 0, 22.47, 20.98, time_a_text, time_b_text},
    {straddling, 1, 72.446, 69.764, time_a_text, time_b_text},
    {straddling, 2, 72.446, 69.764, time_a_text, time_b_text},
    {bytes(15, 0x00), 0, -30.0, -30.0, "2000-00-00 00:00", "2000-00-00 00:00"},
    {bytes(15, 0x00), 1, -22.0, -22.0, "2000-00-00 00:00", "2000-00-00 00:00"},
};

TEST_F(Extremes, TemperatureRecordsDecodeStraddlingFields) {
  for (const auto& r : temperature_records) {
    for (const auto& c : temperature_cases) {
      SCOPED_TRACE(testing::Message() << r.name << " flag " << c.flag);
      // The other records hold something else, so a wrong start cannot pass.
      for (const auto& other : temperature_records) emu.poke_bytes(other.start, bytes(15, 0x66));
      // This goes after the filler loop, which also overwrites the record under test.
      emu.poke_bytes(r.start, c.record);
      restart();
      double minimum = 0;
      double maximum = 0;
      station_timestamp time_min{};
      station_timestamp time_max{};
      r.read(ws, c.flag, &minimum, &maximum, &time_min, &time_max);
      EXPECT_DOUBLE_EQ(minimum, c.minimum);
      EXPECT_DOUBLE_EQ(maximum, c.maximum);
      EXPECT_EQ(when(time_min), c.time_min);
      EXPECT_EQ(when(time_max), c.time_max);
      // One transfer of 15 bytes has to bring both values and both times; a second read would show
      // up as a second line.
      EXPECT_EQ(line(), transcript{rd(r.start, 15)});
    }
  }
}

TEST_F(Extremes, HumidityRecordsReturnTheCurrentValue) {
  struct record {
    const char* name;
    int (*read)(station_handle, int*, int*, station_timestamp*, station_timestamp*);
    int start;
  };
  const record records[] = {{"humidity_indoor_all", humidity_indoor_all, 0x3FB},
                            {"humidity_outdoor_all", humidity_outdoor_all, 0x419}};
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    for (const auto& other : records) emu.poke_bytes(other.start, bytes(13, 0x11));
    // Three two-digit bytes in a row: current 45, minimum 23, maximum 87. The current value is
    // part of the record, so no separate read is expected.
    emu.poke_bytes(r.start, {0x45, 0x23, 0x87});
    // The offsets are in cells: +6 is byte 3 of the record and +16 is byte 8, just after the five
    // bytes of the first time.
    emu.poke_bytes(r.start + 6, time_a);
    emu.poke_bytes(r.start + 16, time_b);
    restart();
    int minimum = -1;
    int maximum = -1;
    station_timestamp time_min{};
    station_timestamp time_max{};
    EXPECT_EQ(r.read(ws, &minimum, &maximum, &time_min, &time_max), 45);
    EXPECT_EQ(minimum, 23);
    EXPECT_EQ(maximum, 87);
    EXPECT_EQ(when(time_min), time_a_text);
    EXPECT_EQ(when(time_max), time_b_text);
    EXPECT_EQ(line(), transcript{rd(r.start, 13)});
  }
}

TEST_F(Extremes, WindRecordCountsThreeHundredSixtiethsOfAMetrePerSecond) {
  // 68 01 = 360, then the two ignored cells, FF FF = 65535.
  emu.poke_bytes(0x4EE, {0x68, 0x01, 0xEE, 0xFF, 0xFF});
  // The maximum takes the four cells from 0x4F4, so the times follow directly at 0x4F8 and 0x502.
  emu.poke_bytes(0x4F8, time_a);
  emu.poke_bytes(0x502, time_b);
  for (double factor : {1.0, 3.6}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    restart();
    double minimum = 0;
    double maximum = 0;
    station_timestamp time_min{};
    station_timestamp time_max{};
    const double result = wind_minmax(ws, factor, &minimum, &maximum, &time_min, &time_max);
    EXPECT_DOUBLE_EQ(minimum, 1.0 * factor);
    // The counts are binary with the low byte first, 0x0168 = 360 and 0xFFFF = 65535, and are
    // divided by 360 before the factor is applied. The next check repeats the quotient as a
    // literal, so that it does not rest on the same division.
    EXPECT_DOUBLE_EQ(maximum, 65535 / 360.0 * factor);
    EXPECT_DOUBLE_EQ(maximum, 182.04166666666666 * factor);
    // The return value is compared without tolerance because it has to be the very number stored
    // through the pointer.
    EXPECT_EQ(result, maximum);
    EXPECT_EQ(when(time_min), time_a_text);
    EXPECT_EQ(when(time_max), time_b_text);
    EXPECT_EQ(line(), transcript{rd(0x4EE, 15)});
  }
}

// Each output pointer may be null on its own. The first call passes none and still reads the whole
// record; the second passes just the last one and has to fill it.
TEST_F(Extremes, WindRecordWithNullOutputsStillGivesTheMaximum) {
  emu.poke_bytes(0x4EE, {0x68, 0x01, 0xEE, 0xFF, 0xFF});
  emu.poke_bytes(0x4F8, time_a);
  emu.poke_bytes(0x502, time_b);
  EXPECT_DOUBLE_EQ(wind_minmax(ws, 1.0, nullptr, nullptr, nullptr, nullptr), 65535 / 360.0);
  EXPECT_EQ(line(), transcript{rd(0x4EE, 15)});

  station_timestamp time_max{};
  EXPECT_DOUBLE_EQ(wind_minmax(ws, 3.6, nullptr, nullptr, nullptr, &time_max), 65535 / 360.0 * 3.6);
  EXPECT_EQ(when(time_max), time_b_text);
}

TEST_F(Extremes, PressureRecordsShareTheirTimes) {
  // The high halves of the third bytes are the unused sixth cells.
  emu.poke_bytes(0x5F6, {0x32, 0x01, 0xF1});  // absolute minimum 1013.2
  emu.poke_bytes(0x600, {0x52, 0x01, 0x01});  // relative minimum 1015.2
  emu.poke_bytes(0x60A, {0x47, 0x02, 0xE1});  // absolute maximum 1024.7
  emu.poke_bytes(0x614, {0x98, 0x02, 0x01});  // relative maximum 1029.8
  emu.poke_bytes(0x61E, time_a);
  emu.poke_bytes(0x628, time_b);
  struct record {
    const char* name;
    void (*read)(station_handle, double, double*, double*, station_timestamp*, station_timestamp*);
    int start;
    double minimum;
    double maximum;
  };
  const record records[] = {
      {"abs_pressure_minmax", abs_pressure_minmax, 0x5F6, 1013.2, 1024.7},
      {"rel_pressure_minmax", rel_pressure_minmax, 0x600, 1015.2, 1029.8},
  };
  for (const auto& r : records) {
    for (double factor : {1.0, 33.8638864}) {
      SCOPED_TRACE(testing::Message() << r.name << " factor " << factor);
      restart();
      double minimum = 0;
      double maximum = 0;
      station_timestamp time_min{};
      station_timestamp time_max{};
      r.read(ws, factor, &minimum, &maximum, &time_min, &time_max);
      // Pressure is divided by the factor, where wind speed is multiplied: 1013.2 / 33.8638864 is
      // about 29.92 inches of mercury.
      EXPECT_DOUBLE_EQ(minimum, r.minimum / factor);
      EXPECT_DOUBLE_EQ(maximum, r.maximum / factor);
      EXPECT_EQ(when(time_min), time_a_text);
      EXPECT_EQ(when(time_max), time_b_text);
      // The maximum lies 20 cells after the minimum of the same kind, so 13 bytes from the start
      // reach both. The two times are shared by the absolute and relative records and need a
      // second read of 10 bytes.
      EXPECT_EQ(line(), (transcript{rd(r.start, 13), rd(0x61E, 10)}));
    }
  }
}

TEST_F(Extremes, RainRecordsReturnTheCurrentSum) {
  struct record {
    const char* name;
    double (*read)(station_handle, double, double*, station_timestamp*);
    int start;
  };
  const record records[] = {{"rain_1h_all", rain_1h_all, 0x4B4},
                            {"rain_24h_all", rain_24h_all, 0x497}};
  for (const auto& r : records) {
    for (double factor : {1.0, 25.4}) {
      SCOPED_TRACE(testing::Message() << r.name << " factor " << factor);
      for (const auto& other : records) emu.poke_bytes(other.start, bytes(11, 0x11));
      // Six cells per sum with two decimals: 0 5 2 1 0 0 is 12.50 mm, and six nines are 9999.99.
      // The maximum follows the current sum at +6 and its time at +12.
      emu.poke_bytes(r.start, {0x50, 0x12, 0x00, 0x99, 0x99, 0x99});
      emu.poke_bytes(r.start + 12, time_b);
      restart();
      double maximum = 0;
      station_timestamp time_max{};
      EXPECT_DOUBLE_EQ(r.read(ws, factor, &maximum, &time_max), 12.5 / factor);
      EXPECT_DOUBLE_EQ(maximum, 9999.99 / factor);
      EXPECT_EQ(when(time_max), time_b_text);
      EXPECT_EQ(line(), transcript{rd(r.start, 11)});
    }
  }
}

TEST_F(Extremes, RainTotalRecordHoldsTheTimeOfItsLastReset) {
  // Bytes 56 34 12 hold the digits low pair first, 123456, which is 1234.56 mm. The time starts
  // six cells later, at 0x4D8, so 8 bytes bring both.
  emu.poke_bytes(0x4D2, {0x56, 0x34, 0x12});
  emu.poke_bytes(0x4D8, time_a);
  station_timestamp last_reset{};
  EXPECT_DOUBLE_EQ(rain_total_all(ws, 1.0, &last_reset), 1234.56);
  EXPECT_EQ(when(last_reset), time_a_text);
  EXPECT_DOUBLE_EQ(rain_total_all(ws, 25.4, &last_reset), 1234.56 / 25.4);
  // The transcript is not cleared between the two calls, so one read of the record is expected for
  // each.
  EXPECT_EQ(line(), (transcript{rd(0x4D2, 8), rd(0x4D2, 8)}));
}

// ---- min/max resets -------------------------------------------------------------

struct reset_case {
  const char* name;
  // Takes the RESET_MIN and RESET_MAX bits. It returns 1 when done, also with neither bit set, and
  // the wind reset returns 0 when it finds no valid sample.
  int (*reset)(station_handle, int);
  int current;  // where the current value is poked
  // The raw bytes from which the cells in min_side and max_side are copied, except for wind, whose
  // speed is converted to the record's unit first.
  bytes value;
  transcript reads;
  transcript min_side;
  transcript max_side;
};

// The current values are those the readers return as 22.47 °C, 58 %,
// 30.0 m/s (Y = 36 * 300 = 10800 = 0x2A30), 1013.2 and 1015.2 hPa.
const reset_case reset_cases[] = {
    {"temperature_indoor_reset",
     temperature_indoor_reset,
     0x346,
     {0x47, 0x52},
     {rd(0x346, 2), rd(0x23B, 6)},
     {wr(0x34B, {7, 4, 2, 5}), wr(0x354, stamp)},
     {wr(0x350, {7, 4, 2, 5}), wr(0x35E, stamp)}},
    {"temperature_outdoor_reset",
     temperature_outdoor_reset,
     0x373,
     {0x47, 0x52},
     {rd(0x373, 2), rd(0x23B, 6)},
     {wr(0x378, {7, 4, 2, 5}), wr(0x381, stamp)},
     {wr(0x37D, {7, 4, 2, 5}), wr(0x38B, stamp)}},
    {"windchill_reset",
     windchill_reset,
     0x3A0,
     {0x47, 0x52},
     {rd(0x3A0, 2), rd(0x23B, 6)},
     {wr(0x3A5, {7, 4, 2, 5}), wr(0x3AE, stamp)},
     {wr(0x3AA, {7, 4, 2, 5}), wr(0x3B8, stamp)}},
    {"dewpoint_reset",
     dewpoint_reset,
     0x3CE,
     {0x47, 0x52},
     {rd(0x3CE, 2), rd(0x23B, 6)},
     {wr(0x3D3, {7, 4, 2, 5}), wr(0x3DC, stamp)},
     {wr(0x3D8, {7, 4, 2, 5}), wr(0x3E6, stamp)}},
    {"humidity_indoor_reset",
     humidity_indoor_reset,
     0x3FB,
     {0x58},
     {rd(0x3FB, 1), rd(0x23B, 6)},
     {wr(0x3FD, {8, 5}), wr(0x401, stamp)},
     {wr(0x3FF, {8, 5}), wr(0x40B, stamp)}},
    {"humidity_outdoor_reset",
     humidity_outdoor_reset,
     0x419,
     {0x58},
     {rd(0x419, 1), rd(0x23B, 6)},
     {wr(0x41B, {8, 5}), wr(0x41F, stamp)},
     {wr(0x41D, {8, 5}), wr(0x429, stamp)}},
    {"wind_reset",
     wind_reset,
     0x527,
     {0x00, 0x2C, 0x31},
     {rd(0x527, 3), rd(0x23B, 6)},
     {wr(0x4EE, {0x0, 0x3, 0xA, 0x2}), wr(0x4F8, stamp)},
     {wr(0x4F4, {0x0, 0x3, 0xA, 0x2}), wr(0x502, stamp)}},
    {"pressure_reset",
     pressure_reset,
     0x5D8,
     {0x32, 0x01, 0x01, 0x00, 0x00, 0x52, 0x01, 0x01},
     {rd(0x5D8, 8), rd(0x23B, 6)},
     {wr(0x5F6, {2, 3, 1, 0, 1}), wr(0x600, {2, 5, 1, 0, 1}), wr(0x61E, stamp)},
     {wr(0x60A, {2, 3, 1, 0, 1}), wr(0x614, {2, 5, 1, 0, 1}), wr(0x628, stamp)}},
};

TEST_F(Extremes, ResetsWriteTheSelectedSidesInOrder) {
  for (const auto& c : reset_cases) {
    emu.poke_bytes(c.current, c.value);
    // 4 and 7 carry bits beyond the two flags, which are ignored.
    for (int flags : {0, 1, 2, 3, 4, 7}) {
      SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
      restart();
      EXPECT_EQ(c.reset(ws, flags), 1);
      transcript expected = c.reads;
      // With both bits the whole minimum side, value and then time, goes out before the maximum
      // side. With 0 or 4 just the two reads remain.
      if (flags & 1) expected = expected + c.min_side;
      if (flags & 2) expected = expected + c.max_side;
      EXPECT_EQ(line(), expected);
      // Each current value here is valid at once, the wind sample included, so nothing waits.
      EXPECT_TRUE(real_sleeps().empty());
    }
  }
}

// Digits above 9 and the temperature offset travel as they are.
TEST_F(Extremes, ResetCopiesCellsUndecoded) {
  // The cells are F A B 0 from the low half of the first byte on. Decoding and encoding again
  // would lose the digits above 9, and the write has to show these four cells unchanged.
  emu.poke_bytes(0x373, {0xAF, 0x0B});
  temperature_outdoor_reset(ws, RESET_MAX);
  EXPECT_EQ(emu.peek_nibbles(0x37D, 4), (bytes{0xF, 0xA, 0xB, 0x0}));
}

TEST_F(Extremes, TemperatureResetReadsBackAsTheCurrentValue) {
  struct quantity {
    const char* name;
    int (*reset)(station_handle, int);
    temperature_minmax_fn minmax;
    double (*current)(station_handle, int);
    int current_address;
    int record;
  };
  const quantity quantities[] = {
      {"indoor", temperature_indoor_reset, temperature_indoor_minmax, temperature_indoor, 0x346,
       0x34B},
      {"outdoor", temperature_outdoor_reset, temperature_outdoor_minmax, temperature_outdoor, 0x373,
       0x378},
      {"windchill", windchill_reset, windchill_minmax, windchill, 0x3A0, 0x3A5},
      {"dewpoint", dewpoint_reset, dewpoint_minmax, dewpoint, 0x3CE, 0x3D3},
  };
  for (const auto& q : quantities) {
    SCOPED_TRACE(q.name);
    // The filler would read back as 11.11 - 30 = -18.89 °C, so a field the reset failed to write
    // cannot pass for the current 22.47 °C.
    emu.poke_bytes(q.record, bytes(15, 0x11));
    emu.poke_bytes(q.current_address, {0x47, 0x52});
    ASSERT_EQ(q.reset(ws, RESET_MIN | RESET_MAX), 1);
    double minimum = 0;
    double maximum = 0;
    station_timestamp time_min{};
    station_timestamp time_max{};
    q.minmax(ws, 0, &minimum, &maximum, &time_min, &time_max);
    EXPECT_DOUBLE_EQ(minimum, 22.47);
    // Exact equality: the record and the current value hold the same digits, and both readers have
    // to turn them into the same double.
    EXPECT_EQ(minimum, q.current(ws, 0));
    EXPECT_EQ(maximum, q.current(ws, 0));
    EXPECT_EQ(when(time_min), stamp_time);
    EXPECT_EQ(when(time_max), stamp_time);
  }
}

TEST_F(Extremes, HumidityResetReadsBackAsTheCurrentValue) {
  struct quantity {
    const char* name;
    int (*reset)(station_handle, int);
    int (*all)(station_handle, int*, int*, station_timestamp*, station_timestamp*);
    int (*current)(station_handle);
    int record;
  };
  const quantity quantities[] = {
      {"indoor", humidity_indoor_reset, humidity_indoor_all, humidity_indoor, 0x3FB},
      {"outdoor", humidity_outdoor_reset, humidity_outdoor_all, humidity_outdoor, 0x419},
  };
  for (const auto& q : quantities) {
    SCOPED_TRACE(q.name);
    emu.poke_bytes(q.record, bytes(13, 0x11));
    // The current humidity is the first byte of the same record, so it has to be poked after the
    // filler.
    emu.poke_bytes(q.record, {0x58});
    ASSERT_EQ(q.reset(ws, RESET_MIN | RESET_MAX), 1);
    int minimum = 0;
    int maximum = 0;
    station_timestamp time_min{};
    station_timestamp time_max{};
    EXPECT_EQ(q.all(ws, &minimum, &maximum, &time_min, &time_max), 58);
    EXPECT_EQ(minimum, q.current(ws));
    EXPECT_EQ(maximum, 58);
    EXPECT_EQ(when(time_min), stamp_time);
    EXPECT_EQ(when(time_max), stamp_time);
  }
}

TEST_F(Extremes, WindResetReadsBackAsTheCurrentSpeed) {
  emu.poke_bytes(0x4EE, bytes(15, 0x11));
  emu.poke_bytes(0x527, {0x00, 0x2C, 0x31});
  ASSERT_EQ(wind_reset(ws, RESET_MIN | RESET_MAX), 1);
  for (double factor : {1.0, 3.6}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    double minimum = 0;
    double maximum = 0;
    station_timestamp time_min{};
    station_timestamp time_max{};
    // The returned maximum comes from the count 10800, and 10800 / 360 = 30.0 m/s.
    EXPECT_DOUBLE_EQ(wind_minmax(ws, factor, &minimum, &maximum, &time_min, &time_max),
                     30.0 * factor);
    double direction = 0;
    const double current = wind_current(ws, factor, &direction);
    // Compared with a tolerance of a few last bits, because the record divides 10800 by 360 while
    // the current speed comes from 300 tenths; the two paths may round differently.
    EXPECT_DOUBLE_EQ(minimum, current);
    EXPECT_DOUBLE_EQ(maximum, current);
    EXPECT_EQ(when(time_min), stamp_time);
    EXPECT_EQ(when(time_max), stamp_time);
  }
}

TEST_F(Extremes, PressureResetReadsBackAsBothCurrentPressures) {
  // 30 bytes are 60 cells, 0x5F6 to 0x631, which covers the four pressures and both shared times.
  emu.poke_bytes(0x5F6, bytes(30, 0x11));
  emu.poke_bytes(0x5D8, {0x32, 0x01, 0x01, 0x00, 0x00, 0x52, 0x01, 0x01});
  ASSERT_EQ(pressure_reset(ws, RESET_MIN | RESET_MAX), 1);
  double minimum = 0;
  double maximum = 0;
  station_timestamp time_min{};
  station_timestamp time_max{};
  abs_pressure_minmax(ws, 1.0, &minimum, &maximum, &time_min, &time_max);
  EXPECT_DOUBLE_EQ(minimum, 1013.2);
  EXPECT_EQ(minimum, abs_pressure(ws, 1.0));
  EXPECT_EQ(maximum, abs_pressure(ws, 1.0));
  EXPECT_EQ(when(time_min), stamp_time);
  EXPECT_EQ(when(time_max), stamp_time);
  rel_pressure_minmax(ws, 1.0, &minimum, &maximum, &time_min, &time_max);
  EXPECT_DOUBLE_EQ(minimum, 1015.2);
  EXPECT_EQ(minimum, rel_pressure(ws, 1.0));
  EXPECT_EQ(maximum, rel_pressure(ws, 1.0));
}

// ---- wind reset sampling ----------------------------------------------------------

TEST_F(Extremes, WindResetConvertsTheSpeed) {
  // The sample counts tenths of a metre per second and the record 360ths, hence the factor 36. X
  // takes byte 1 as its low part and the low half of byte 2 as its high part: 2C and 31 give 0x12C
  // = 300.
  struct wind_case {
    bytes sample;
    bytes cells;  // Y = 36 * X, low nibble first
  };
  const wind_case cases[] = {
      {{0x00, 0x2C, 0x31}, {0x0, 0x3, 0xA, 0x2}},  // X 300, Y 10800 = 0x2A30
      {{0x00, 0x2C, 0xF1}, {0x0, 0x3, 0xA, 0x2}},  // the direction plays no part
      {{0x00, 0xFF, 0x02}, {0xC, 0xD, 0xB, 0x6}},  // X 767, Y 27612 = 0x6BDC
      {{0x00, 0xFF, 0x0F}, {0xC, 0xD, 0xF, 0x3}},  // X 4095, Y 147420 mod 65536 = 0x3FDC
      {{0x00, 0x00, 0x00}, {0x0, 0x0, 0x0, 0x0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.sample[1]) << ' ' << int(c.sample[2]));
    emu.poke_bytes(0x527, c.sample);
    restart();
    EXPECT_EQ(wind_reset(ws, RESET_MIN), 1);
    EXPECT_EQ(line(),
              (transcript{rd(0x527, 3), rd(0x23B, 6), wr(0x4EE, c.cells), wr(0x4F8, stamp)}));
  }
}

TEST_F(Extremes, WindResetWaitsForAValidSample) {
  // Status alone, then the 0x1FF marker, then X = 767.
  emu.queue_reads(0x527, {{0x01, 0x2C, 0x50}, {0x00, 0xFF, 0x01}, {0x00, 0xFF, 0x02}});
  EXPECT_EQ(wind_reset(ws, RESET_MAX), 1);
  // The clock is read after a valid sample has come, so the stamp does not date from before the
  // waits.
  EXPECT_EQ(line(), (transcript{rd(0x527, 3), rd(0x527, 3), rd(0x527, 3), rd(0x23B, 6),
                                wr(0x4F4, {0xC, 0xD, 0xB, 0x6}), wr(0x502, stamp)}));
  EXPECT_EQ(real_sleeps(), (std::vector<long long>{ten_seconds, ten_seconds}));
}

// A block the console never marked valid holds no speed (0x0FF would be
// stored as a 25.5 m/s gale), so nothing is written and the result says so.
TEST_F(Extremes, WindResetWithNoValidSampleWritesNothing) {
  const bytes old = {0x68, 0x01, 0x00, 0xD0, 0x02, 0x35, 0x14, 0x07,
                     0x09, 0x09, 0x02, 0x08, 0x31, 0x12, 0x10};
  emu.poke_bytes(0x4EE, old);
  for (const bytes& sample : {bytes{0x00, 0xFF, 0x50}, bytes{0x01, 0x2C, 0x50}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(sample[0]) << ' ' << int(sample[1]));
    emu.poke_bytes(0x527, sample);
    restart();
    EXPECT_EQ(wind_reset(ws, RESET_MIN | RESET_MAX), 0);
    // Twenty attempts and then the reset gives up, with a pause after each one, the last included.
    // The clock is not read, since there is nothing to stamp.
    EXPECT_EQ(line(), transcript(20, rd(0x527, 3)));
    EXPECT_EQ(real_sleeps(), std::vector<long long>(20, ten_seconds));
    // The record keeps its old 360 and 720 counts (1.0 and 2.0 m/s) and both old times.
    EXPECT_EQ(emu.peek_bytes(0x4EE, 15), old);
  }
}

// ---- rain counter resets ----------------------------------------------------------

TEST_F(Extremes, RainResetTranscripts) {
  // The sums are 12.50 mm for one hour and 3.75 mm for 24 hours, different so that a reset copying
  // the wrong one is caught.
  emu.poke_bytes(0x4B4, {0x50, 0x12, 0x00});
  emu.poke_bytes(0x497, {0x75, 0x03, 0x00});
  struct rain_case {
    const char* name;
    int (*reset)(station_handle);
    transcript expected;
  };
  // The maximum resets come first, while the sums still hold something.
  const rain_case cases[] = {
      {"rain_1h_max_reset",
       rain_1h_max_reset,
       {rd(0x4B4, 3), rd(0x23B, 6), wr(0x4BA, {0, 5, 2, 1, 0, 0}), wr(0x4C0, stamp)}},
      {"rain_24h_max_reset",
       rain_24h_max_reset,
       {rd(0x497, 3), rd(0x23B, 6), wr(0x49D, {5, 7, 3, 0, 0, 0}), wr(0x4A3, stamp)}},
      {"rain_1h_reset", rain_1h_reset, {wr(0x479, bytes(30, 0)), wr(0x4B4, bytes(6, 0))}},
      {"rain_24h_reset", rain_24h_reset, {wr(0x446, bytes(48, 0)), wr(0x497, bytes(6, 0))}},
      {"rain_total_reset",
       rain_total_reset,
       {rd(0x23B, 6), wr(0x4D1, bytes(7, 0)), wr(0x4D8, stamp)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    EXPECT_EQ(c.reset(ws), 1);
    // Order matters as well as content. The sum resets clear the stored history cells first and
    // the sum last, 30 cells at 0x479 or 48 at 0x446, and the total reset starts one cell before
    // its record, at 0x4D1.
    EXPECT_EQ(line(), c.expected);
  }
}

TEST_F(Extremes, RainMaximumResetReadsBackAsTheCurrentSum) {
  struct rain_case {
    const char* name;
    int (*reset)(station_handle);
    double (*all)(station_handle, double, double*, station_timestamp*);
    double (*current)(station_handle, double);
    int start;
  };
  const rain_case cases[] = {
      {"1h", rain_1h_max_reset, rain_1h_all, rain_1h, 0x4B4},
      {"24h", rain_24h_max_reset, rain_24h_all, rain_24h, 0x497},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old maximum becomes 9999.99, so reading 12.5 back shows that the reset lowered it.
    emu.poke_bytes(c.start, bytes(11, 0x99));
    emu.poke_bytes(c.start, {0x50, 0x12, 0x00});
    ASSERT_EQ(c.reset(ws), 1);
    for (double factor : {1.0, 25.4}) {
      double maximum = 0;
      station_timestamp time_max{};
      EXPECT_DOUBLE_EQ(c.all(ws, factor, &maximum, &time_max), 12.5 / factor);
      EXPECT_DOUBLE_EQ(maximum, 12.5 / factor);
      EXPECT_EQ(maximum, c.current(ws, factor));
      EXPECT_EQ(when(time_max), stamp_time);
    }
  }
}

TEST_F(Extremes, RainSumResetsLeaveMaximaAndTheGapAlone) {
  // A nine in each cell from 0x440 to 0x4CF makes stray zeros visible, around the history cells as
  // well as in the maxima and their times.
  emu.poke_nibbles(0x440, bytes(0x4D0 - 0x440, 0x9));
  emu.poke_bytes(0x4B4, {0x50, 0x12, 0x00});
  ASSERT_EQ(rain_1h_reset(ws), 1);
  ASSERT_EQ(rain_24h_reset(ws), 1);
  EXPECT_DOUBLE_EQ(rain_1h(ws, 1.0), 0.0);
  for (auto all : {rain_1h_all, rain_24h_all}) {
    double maximum = 0;
    station_timestamp time_max{};
    EXPECT_DOUBLE_EQ(all(ws, 1.0, &maximum, &time_max), 0.0);
    EXPECT_DOUBLE_EQ(maximum, 9999.99);
    EXPECT_EQ(when(time_max), "2099-99-99 99:99");
  }
  EXPECT_EQ(emu.peek_nibbles(0x440, 6), bytes(6, 0x9));
  // The 24-hour history ends at 0x475 and the one-hour history starts at 0x479; the three cells
  // between belong to neither write.
  EXPECT_EQ(emu.peek_nibbles(0x476, 3), bytes(3, 0x9));
}

TEST_F(Extremes, RainTotalResetReadsBackAsZeroAndTheResetTime) {
  emu.poke_nibbles(0x4D0, {0x9, 0x8});
  emu.poke_bytes(0x4D2, {0x56, 0x34, 0x12});
  emu.poke_bytes(0x4D8, time_b);
  ASSERT_EQ(rain_total_reset(ws), 1);
  station_timestamp last_reset{};
  EXPECT_DOUBLE_EQ(rain_total_all(ws, 1.0, &last_reset), 0.0);
  EXPECT_EQ(when(last_reset), stamp_time);
  EXPECT_DOUBLE_EQ(rain_total(ws, 1.0), 0.0);
  // The seven zeros start at 0x4D1, so the 8 there is cleared while the 9 at 0x4D0 has to stay.
  EXPECT_EQ(emu.peek_nibbles(0x4D0, 2), (bytes{0x9, 0x0}));
}

// ---- failures part way ------------------------------------------------------------

using ExtremesDeathTest = Extremes;

// EXPECT_EXIT runs the reset in a child process, and the checks after it run in the parent. They
// therefore see what reached the console over the line.
TEST_F(ExtremesDeathTest, FailedWriteLeavesTheEarlierWritesInPlace) {
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  emu.poke_bytes(0x34B, old);
  emu.poke_bytes(0x346, {0x47, 0x52});
  emulator::faults f;
  f.wrong_ack_position = 4;  // the first value, which is then not stored
  // As many as the attempts write_safe makes for one write; with one fewer the last attempt would
  // succeed.
  f.wrong_ack_transactions = 50;
  // The fault applies to this address alone, so the three writes before it are answered normally.
  f.wrong_ack_address = 0x35E;  // the time of the maximum
  emu.set_faults(f);
  EXPECT_EXIT(temperature_indoor_reset(ws, RESET_MIN | RESET_MAX), testing::ExitedWithCode(1),
              "write_safe\\(\\) error: ");

  EXPECT_EQ(emu.peek_nibbles(0x34B, 4), (bytes{7, 4, 2, 5}));
  EXPECT_EQ(emu.peek_nibbles(0x354, 10), stamp);
  EXPECT_EQ(emu.peek_nibbles(0x350, 4), (bytes{7, 4, 2, 5}));
  // The old time of the maximum: cells 19 to 28 of `old`.
  EXPECT_EQ(emu.peek_nibbles(0x35E, 10), (bytes{0xA, 0xB, 0xB, 0xC, 0xC, 0xD, 0xD, 0xE, 0xE, 0xF}));
  const auto txs = emu.transactions();
  EXPECT_EQ(std::count_if(txs.begin(), txs.end(),
                          [](const transaction& tx) {
                            return tx.type == transaction::kind::write && tx.address == 0x35E;
                          }),
            50);
}

TEST_F(ExtremesDeathTest, RainTotalResetWhoseWritesFailLeavesTheTotal) {
  emu.poke_bytes(0x4D2, {0x56, 0x34, 0x12});
  emulator::faults f;
  f.wrong_ack_position = 4;  // the first value
  // Far more than the 50 attempts, so it is write_safe that ends the retries and not the end of
  // the fault.
  f.wrong_ack_transactions = 1000;
  f.wrong_ack_address = 0x4D1;
  emu.set_faults(f);
  EXPECT_EXIT(rain_total_reset(ws), testing::ExitedWithCode(1), "write_safe\\(\\) error: ");
  EXPECT_EQ(emu.peek_bytes(0x4D2, 3), (bytes{0x56, 0x34, 0x12}));
  // The reset stops at the failed clearing, so the time at 0x4D8 is not tried: a total left in
  // place does not get a new reset time.
  EXPECT_EQ(emu.handshakes(), 51) << "one for the clock read, 50 for the write";
}

}  // namespace
}  // namespace quorvel
