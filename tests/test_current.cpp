// The checked reading of the current values against the fake console on a
// pseudo-terminal: a read that the console takes for a write (one flipped
// bit in the length byte), hits on the console's own answers, corruptions
// that keep the checksum, and values that must agree with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "emulator/emulator.h"
#include "station/station.h"
#include "store/weather_row.h"
#include "tests/support/station_memory.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using emulator::transaction;

// The row of fill_station's memory, column by column (columns 4 to 18).
const std::vector<std::string> expected_row = {
    "'22.5'", "'-3.5'", "'-7.2'", "'45'",     "'80'",     "'4.4'",    "'225.0'", "'SW'",
    "'-5.2'", "'1.2'",  "'12.3'", "'1234.6'", "'1013.5'", "'Rising'", "'Sunny'"};

std::vector<std::string> columns_of(const std::string& text) {
  std::vector<std::string> columns;
  std::size_t from = 0;
  for (std::size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    columns.push_back(text.substr(from, comma - from));
  }
  columns.push_back(text.substr(from));
  return columns;
}

std::string hex(int address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(address));
  return text;
}

class CheckedReading : public testing::Test {
 protected:
  void SetUp() override {
    fill_station(emu);
    ws = open_weatherstation(emu.path().c_str());
  }
  void TearDown() override { close_weatherstation(ws); }

  current_read read() {
    emu.clear_transcript();
    return read_current_readings(ws, default_configuration, current_set::row);
  }
  static std::vector<std::string> row_of(const current_read& r) {
    return columns_of(store::value_text(r.values, default_configuration));
  }

  // The transactions at `address` since the last read(), in order.
  std::vector<transaction> at(int address) const {
    std::vector<transaction> found;
    for (const transaction& tx : emu.transactions()) {
      if (tx.address == address) found.push_back(tx);
    }
    return found;
  }
  int reads_at(int address) const {
    const std::vector<transaction> txs = at(address);
    return static_cast<int>(std::count_if(txs.begin(), txs.end(), [](const transaction& tx) {
      return tx.type == transaction::kind::read;
    }));
  }

  sleep_recorder sleeps;
  emulator::station emu;
  station_handle ws = -1;
};

// Each region of the row: its name in a warning, where it is, how many
// bytes its read takes, and the columns it feeds (0 is column 4).
struct region_case {
  const char* name;
  int address;
  int bytes;
  std::vector<std::size_t> columns;
};

const region_case regions[] = {
    {"indoor temperature", 0x346, 2, {0}},
    {"outdoor temperature", 0x373, 2, {1}},
    {"dew point", 0x3CE, 2, {2}},
    {"indoor humidity", 0x3FB, 1, {3}},
    {"outdoor humidity", 0x419, 1, {4}},
    {"wind", 0x527, 6, {5, 6, 7}},
    {"wind chill", 0x3A0, 2, {8}},
    {"rain of the last hour", 0x4B4, 3, {9}},
    {"rain of the last 24 hours", 0x497, 3, {10}},
    {"rain total", 0x4D2, 3, {11}},
    {"relative pressure", 0x5E2, 3, {12}},
    {"tendency and forecast", 0x26B, 1, {13, 14}},
};

// Bit 7 of the length byte 0xC2 + 4N flipped is 0x42 + 4N, the write of the
// nibble N: the console stores N in the region's first cell and answers as
// a write. The region's values are unknown for the run, never what a read
// after the write would give, and the rest of the row stands.
TEST_F(CheckedReading, LengthByteTakenForAWriteLeavesItsColumnsUnknown) {
  for (const region_case& c : regions) {
    SCOPED_TRACE(c.name);
    fill_station(emu);
    emulator::faults f;
    f.to_console = {c.address, 4, 0x80, 1};
    emu.set_faults(f);
    const current_read r = read();

    // The console did write: the first cell holds N now.
    const std::vector<transaction> txs = at(c.address);
    ASSERT_FALSE(txs.empty());
    EXPECT_EQ(txs.front().type, transaction::kind::write);
    EXPECT_EQ(txs.front().values, bytes{static_cast<unsigned char>(c.bytes)});
    EXPECT_EQ(emu.peek_nibbles(c.address, 1), bytes{static_cast<unsigned char>(c.bytes)});
    // And nothing read it back.
    EXPECT_EQ(txs.size(), 1u);

    std::vector<std::string> want = expected_row;
    for (const std::size_t column : c.columns) want[column] = "NULL";
    EXPECT_EQ(row_of(r), want);
    ASSERT_EQ(r.warnings.size(), 1u) << warning_lines(r.warnings);
    EXPECT_EQ(r.warnings[0], std::string(c.name) + " not known for this run: the console took " +
                                 "its read at " + hex(c.address) +
                                 " for a write and may have changed cell " + hex(c.address));
  }
}

// A hit on the bits of the console's own answer to the length byte, or on
// a data byte, changes nothing in the console: that read fails, the next one
// reads the region as it is, and nothing is left unknown. Among the hits,
// the answer 0x30 + N with bit 5 flipped is what a write of N would answer;
// the data that follow it show the console read.
TEST_F(CheckedReading, HitOnTheAnswerItselfStillGivesTheValue) {
  struct hit {
    int position;  // 4 the answer to the length byte, 5 the first data byte
    unsigned char mask;
  };
  const hit hits[] = {{4, 0x80}, {4, 0x20}, {4, 0x01}, {4, 0x08}, {5, 0x01}, {5, 0x80}};
  for (const region_case& c : regions) {
    for (const hit& h : hits) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", byte " << h.position << " ^ " << std::hex << int(h.mask));
      fill_station(emu);
      emulator::faults f;
      f.to_host = {c.address, h.position, h.mask, 1};
      emu.set_faults(f);
      const current_read r = read();
      EXPECT_EQ(row_of(r), expected_row);
      EXPECT_TRUE(r.warnings.empty()) << warning_lines(r.warnings);
      EXPECT_EQ(reads_at(c.address), 2);
      EXPECT_EQ(at(c.address).size(), 2u);  // and no write
    }
  }
}

// The library's reader keeps its fixed result: it retries until a read
// succeeds, and then returns what the console holds, written or not.
TEST_F(CheckedReading, LibraryReaderStillRetriesAfterAWrite) {
  emulator::faults f;
  f.to_console = {0x346, 4, 0x80, 1};
  emu.set_faults(f);
  EXPECT_DOUBLE_EQ(temperature_indoor(ws, 0), 22.42);  // cell 0x346 now holds 2
}

// Corruptions that keep the checksum, served by the console read by read:
// each read of the region gets the next bytes of `served` (the last ones
// stay).
struct corruption_case {
  const char* what;
  int address;
  std::vector<bytes> served;
  std::vector<std::size_t> columns;
  const char* stored;   // the text of each of the columns
  int reads;            // of the region
  const char* warning;  // the start of the one warning, or empty for none
};

const corruption_case corruptions[] = {
    {"a digit above 9 in a temperature, then the right bytes",
     0x346,
     {{0xA7, 0x52}, {0x47, 0x52}},
     {0},
     "'22.5'",
     2,
     ""},
    {"a temperature digit above 9 on every read",
     0x346,
     {{0x4A, 0x52}},
     {0},
     "NULL",
     3,
     "indoor temperature not known for this run: no read gave a value the console can hold"},
    {"an indoor temperature out of range, then the right bytes",
     0x346,
     {{0x47, 0x92}, {0x47, 0x52}},
     {0},
     "'22.5'",
     2,
     ""},
    {"an indoor temperature out of range that a second read repeats: the weather",
     0x346,
     {{0x47, 0x92}},
     {0},
     "'62.5'",
     2,
     ""},
    {"an outdoor temperature out of range, then the right bytes",
     0x373,
     {{0x50, 0x96}, {0x50, 0x26}},
     {1},
     "'-3.5'",
     2,
     ""},
    {"a humidity of 0xA5 on every read, no longer 105",
     0x3FB,
     {{0xA5}},
     {3},
     "NULL",
     3,
     "indoor humidity not known for this run: no read gave a value the console can hold"},
    {"a humidity of 0xA5, then the right byte", 0x419, {{0xA5}, {0x80}}, {4}, "'80'", 2, ""},
    {"a humidity of 0 that a second read repeats", 0x3FB, {{0x00}}, {3}, "'0'", 2, ""},
    {"a wind speed beyond 50 m/s, then the right sample",
     0x527,
     {{0x00, 0xF5, 0xA1, 0x76, 0x98, 0x0B}, {0x00, 0x2C, 0xA0, 0x76, 0x98, 0x0B}},
     {5},
     "'4.4'",
     2,
     ""},
    {"a wind speed beyond 50 m/s in every sample",
     0x527,
     {{0x00, 0xF5, 0xA1, 0x76, 0x98, 0x0B}},
     {5, 6, 7},
     "NULL",
     3,
     "wind not known for this run: no read gave a value the console can hold"},
    {"a rain digit above 9, then the right bytes",
     0x4B4,
     {{0x2A, 0x01, 0x00}, {0x20, 0x01, 0x00}},
     {9},
     "'1.2'",
     2,
     ""},
    {"a rain total with a thousands digit above 9, then the right bytes",
     0x4D2,
     {{0x56, 0x34, 0xA2}, {0x56, 0x34, 0x12}},
     {11},
     "'1234.6'",
     2,
     ""},
    {"a pressure digit above 9, then the right bytes",
     0x5E2,
     {{0x35, 0x0A, 0x01}, {0x35, 0x01, 0x01}},
     {12},
     "'1013.5'",
     2,
     ""},
    {"a sixth pressure cell above 9, which belongs to the next field",
     0x5E2,
     {{0x35, 0x01, 0xF1}},
     {12},
     "'1013.5'",
     1,
     ""},
    {"a pressure out of range, then the right bytes",
     0x5E2,
     {{0x35, 0x01, 0x00}, {0x35, 0x01, 0x01}},
     {12},
     "'1013.5'",
     2,
     ""},
    {"a tendency index above 2 on every read: the forecast stays",
     0x26B,
     {{0x32}},
     {13},
     "NULL",
     3,
     "pressure tendency not known for this run: no read gave a value the console can hold"},
    {"a forecast index above 2, then the right byte",
     0x26B,
     {{0x17}, {0x12}},
     {14},
     "'Sunny'",
     2,
     ""},
    {"a dew point far from the outdoor temperature's and humidity's, then the right one",
     0x3CE,
     {{0x84, 0x32}, {0x84, 0x22}},
     {2},
     "'-7.2'",
     2,
     ""},
    {"a dew point far from theirs that a second read repeats",
     0x3CE,
     {{0x84, 0x32}},
     {2},
     "'2.8'",
     2,
     ""},
    {"an outdoor humidity that makes the dew point disagree, then the right one",
     0x419,
     {{0x20}, {0x80}},
     {4},
     "'80'",
     2,
     ""},
    {"more rain in the last hour than in the last 24, then the right bytes",
     0x4B4,
     {{0x20, 0x01, 0x01}, {0x20, 0x01, 0x00}},
     {9},
     "'1.2'",
     2,
     ""},
    {"a rain total below the rain of the last 24 hours, then the right bytes",
     0x4D2,
     {{0x56, 0x00, 0x00}, {0x56, 0x34, 0x12}},
     {11},
     "'1234.6'",
     2,
     ""},
};

TEST_F(CheckedReading, CorruptionsThatKeepTheChecksumAreReadAgainOrUnknown) {
  for (const corruption_case& c : corruptions) {
    SCOPED_TRACE(c.what);
    fill_station(emu);
    emu.queue_reads(c.address, c.served);
    const current_read r = read();
    std::vector<std::string> want = expected_row;
    for (const std::size_t column : c.columns) want[column] = c.stored;
    EXPECT_EQ(row_of(r), want);
    EXPECT_EQ(reads_at(c.address), c.reads);
    if (*c.warning == '\0') {
      EXPECT_TRUE(r.warnings.empty()) << warning_lines(r.warnings);
    } else {
      ASSERT_EQ(r.warnings.size(), 1u) << warning_lines(r.warnings);
      EXPECT_EQ(r.warnings[0].substr(0, std::string(c.warning).size()), c.warning);
    }
  }
}

// The sets of a service that reads the wind apart from the rest: the wind
// block alone, once, with no pause for an invalid sample; and every read of
// the row but the wind's.
TEST_F(CheckedReading, WindAndOtherSetsSplitTheRowsReads) {
  emu.clear_transcript();
  const current_read wind = read_current_readings(ws, default_configuration, current_set::wind);
  ASSERT_EQ(emu.transactions().size(), 1u);
  EXPECT_EQ(emu.transactions()[0].address, 0x527);
  EXPECT_EQ(emu.transactions()[0].count, 6);
  EXPECT_TRUE(wind.warnings.empty()) << warning_lines(wind.warnings);
  EXPECT_DOUBLE_EQ(wind.values.wind_speed, 4.4);
  EXPECT_EQ(wind.values.wind_direction, 225.0);
  EXPECT_EQ(wind.values.wind_direction_index, 10);
  EXPECT_TRUE(std::isnan(wind.values.temperature_outdoor));

  emu.clear_transcript();
  const current_read others = read_current_readings(ws, default_configuration, current_set::others);
  EXPECT_EQ(reads_at(0x527), 0);
  EXPECT_EQ(emu.transactions().size(), 11u);
  std::vector<std::string> want = expected_row;
  for (const std::size_t wind_column : {5, 6, 7}) want[wind_column] = "NULL";
  EXPECT_EQ(row_of(others), want);
  EXPECT_TRUE(others.warnings.empty()) << warning_lines(others.warnings);

  emu.poke_bytes(0x527, {0x01, 0x2C, 0xA0});  // the console marks the sample invalid
  emu.clear_transcript();
  const current_read invalid = read_current_readings(ws, default_configuration, current_set::wind);
  EXPECT_EQ(reads_at(0x527), 1);
  EXPECT_TRUE(sleeps.slept().empty());
  EXPECT_TRUE(std::isnan(invalid.values.wind_speed));
  EXPECT_TRUE(std::isnan(invalid.values.wind_direction));
  EXPECT_EQ(warning_lines(invalid.warnings),
            "wind not known for this read: the console marked its sample invalid\n");
}

// Each handshake the console leaves unanswered and each read attempt that
// fails is a retry of the link; reads that the checks ask for are not.
TEST_F(CheckedReading, LinkRetriesAreCounted) {
  EXPECT_EQ(read().link_retries, 0);
  emulator::faults f;
  f.bad_checksum_reads = 2;
  emu.set_faults(f);
  EXPECT_EQ(read_current_readings(ws, default_configuration, current_set::wind).link_retries, 2);
  f = {};
  f.silent_bytes = 1;  // the next handshake's 0x06 goes unanswered
  emu.set_faults(f);
  EXPECT_EQ(read_current_readings(ws, default_configuration, current_set::others).link_retries, 1);
  emu.queue_reads(0x4D2, {{0x56, 0x00, 0x00}});  // a total below the 24 hours: read again
  EXPECT_EQ(read().link_retries, 0);
}

// The configuration's own checks: a calibration applied before the limits,
// limits outside which a value is read again and, on every read, unknown,
// and a spike against the newest stored reading that a second read must
// confirm.
class ConfiguredChecks : public CheckedReading {
 protected:
  current_read read_with(const std::string& settings, const current_readings* previous = nullptr) {
    station_config config = default_configuration;
    apply_configuration_text(&config, settings);
    emu.clear_transcript();
    return read_current_readings(ws, config, current_set::row, previous);
  }
};

TEST_F(ConfiguredChecks, CalibrationCorrectsTheValueInTheConfiguredUnit) {
  const std::string settings =
      "CALIBRATE temperature_indoor -0.5\nCALIBRATE rain_24h 0.1 1.1\nCALIBRATE wind_speed 0 2\n";
  const current_read r = read_with(settings);
  EXPECT_TRUE(r.warnings.empty()) << warning_lines(r.warnings);
  EXPECT_DOUBLE_EQ(r.values.temperature_indoor, 22.47 - 0.5);
  EXPECT_DOUBLE_EQ(r.values.rain_24h, 12.34 * 1.1 + 0.1);
  EXPECT_DOUBLE_EQ(r.values.wind_speed, 8.8);
  EXPECT_EQ(r.values.wind_direction, 225.0);  // the direction is not touched

  // In °F the offset is in °F: 22.47 °C is 72.446 °F, 0.9 °F less is 71.546.
  const current_read f = read_with("TEMPERATURE F\nCALIBRATE temperature_indoor -0.9\n");
  EXPECT_NEAR(f.values.temperature_indoor, 71.546, 1e-9);
}

TEST_F(ConfiguredChecks, ValueOutsideItsLimitsIsReadAgainAndUnknownWhenItStays) {
  const current_read r = read_with("LIMITS temperature_indoor 5 20\n");
  std::vector<std::string> want = expected_row;
  want[0] = "NULL";
  EXPECT_EQ(row_of(r), want);
  EXPECT_EQ(reads_at(0x346), 3);
  ASSERT_EQ(r.warnings.size(), 1u) << warning_lines(r.warnings);
  EXPECT_EQ(r.warnings[0],
            "indoor temperature not known for this run: every read was outside its LIMITS 5 to "
            "20 (22.47 °C, 22.47 °C, 22.47 °C)");

  // The limits are those of the calibrated value, in the configured unit.
  const current_read calibrated = read_with(
      "TEMPERATURE F\nCALIBRATE temperature_indoor -5\nLIMITS temperature_indoor 40 70\n");
  EXPECT_NEAR(calibrated.values.temperature_indoor, 67.446, 1e-9);
  EXPECT_TRUE(calibrated.warnings.empty()) << warning_lines(calibrated.warnings);

  // A read outside that the next one mends.
  fill_station(emu);
  emu.queue_reads(0x3FB, {{0x95}, {0x45}});
  const current_read mended = read_with("LIMITS humidity_indoor 10 90\n");
  EXPECT_EQ(row_of(mended), expected_row);
  EXPECT_EQ(reads_at(0x3FB), 2);
  EXPECT_TRUE(mended.warnings.empty()) << warning_lines(mended.warnings);
}

TEST_F(ConfiguredChecks, JumpFromTheNewestStoredReadingIsReadAgainAndStoredWhenItStays) {
  current_readings previous;
  previous.temperature_outdoor = 5.0;
  const std::string settings = "SPIKE temperature_outdoor 3\nSPIKE humidity_indoor 10\n";

  const current_read r = read_with(settings, &previous);
  EXPECT_EQ(row_of(r), expected_row);  // the weather, confirmed
  EXPECT_EQ(reads_at(0x373), 2);
  EXPECT_EQ(reads_at(0x3FB), 1);  // no previous value, nothing to compare
  ASSERT_EQ(r.warnings.size(), 1u) << warning_lines(r.warnings);
  EXPECT_EQ(r.warnings[0],
            "outdoor temperature jumped to -3.5 °C from 5 °C of the newest stored reading, more "
            "than its SPIKE of 3; a second read gave the same, and it is stored");

  // A jump that the second read does not repeat was the line's.
  fill_station(emu);
  emu.queue_reads(0x373, {{0x50, 0x46}, {0x50, 0x26}});  // 16.50 °C, then -3.50 °C
  previous.temperature_outdoor = -3.0;
  const current_read noise = read_with(settings, &previous);
  EXPECT_EQ(row_of(noise), expected_row);
  EXPECT_EQ(reads_at(0x373), 2);
  EXPECT_TRUE(noise.warnings.empty()) << warning_lines(noise.warnings);
}

}  // namespace
}  // namespace quorvel
