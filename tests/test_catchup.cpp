// Catching up the history ring: the rows of weather_history and the check of
// their form, and the reading of the records newer than the newest stored,
// against the fake console with a ring and bookkeeping written here.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "catchup/catchup.h"
#include "config/config.h"
#include "config/units.h"
#include "emulator/emulator.h"
#include "station/history.h"
#include "station/station.h"
#include "store/history_row.h"
#include "tests/support/history.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

constexpr const char* berlin = "Europe/Berlin";

// The golden record of the history decoder: 21.4 °C in, 5.3 °C out, 1013.2
// hPa, 45 %, 67 %, 100 counts of rain, 1.4 m/s from 112.5°.
const unsigned char golden[] = {0xEA, 0x64, 0x45, 0xE5, 0x6D, 0x67, 0x64, 0xE0, 0x00, 0x05};

station_config in_units(std::initializer_list<unit_id> ids) {
  station_config c = default_configuration;
  for (const unit_id id : ids) choose_unit(&c, unit_of(id));
  return c;
}

// ---- the rows -----------------------------------------------------------------

TEST(HistoryRow, Statements) {
  scoped_time_zone zone(berlin);
  const station_config metric = default_configuration;
  const station_config imperial = in_units({unit_id::fahrenheit, unit_id::kilometres_per_hour,
                                            unit_id::inches, unit_id::inches_of_mercury});
  station_config by_factor = default_configuration;
  by_factor.wind_speed_factor = 1.5;  // no unit of the table

  const std::time_t summer = utc_time(2024, 10, 27, 0, 10);  // the first 02:10
  const std::time_t winter = utc_time(2024, 10, 27, 1, 10);  // the second
  const struct {
    std::time_t time;
    const station_config& units;
    const char* statement;
  } cases[] = {
      {summer, metric,
       "INSERT INTO weather_history VALUES ('2024-10-27 00:10:00','2024-10-27 02:10:00+02:00',"
       "'21.4','5.3','1013.2','45','67','51.8','1.4','112.5','-0.3','4.4')"},
      {winter, metric,
       "INSERT INTO weather_history VALUES ('2024-10-27 01:10:00','2024-10-27 02:10:00+01:00',"
       "'21.4','5.3','1013.2','45','67','51.8','1.4','112.5','-0.3','4.4')"},
      {winter, imperial,
       "INSERT INTO weather_history VALUES ('2024-10-27 01:10:00','2024-10-27 02:10:00+01:00',"
       "'70.52','41.54','29.920','45','67','2.04','5.0','112.5','31.4','39.9')"},
      {winter, by_factor,
       "INSERT INTO weather_history VALUES ('2024-10-27 01:10:00','2024-10-27 02:10:00+01:00',"
       "'21.4','5.3','1013.2','45','67','51.8','2.10','112.5','-0.3','4.4')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const store::history_row row{c.time, 3, history::decode_record(golden, c.units)};
    EXPECT_EQ(store::history_statement(row, c.units), c.statement);
  }

  // West of Greenwich, and a dew point that is not a number (0 % humidity).
  scoped_time_zone new_york("America/New_York");
  history::record dry = history::decode_record(golden, metric);
  dry.humidity_out = 0;
  dry.dewpoint = history::dew_point(dry.temperature_out, 0);
  EXPECT_EQ(store::history_statement({summer, 3, dry}, metric),
            "INSERT INTO weather_history VALUES ('2024-10-27 00:10:00','2024-10-26 20:10:00-04:00',"
            "'21.4','5.3','1013.2','45','0','51.8','1.4','112.5',NULL,'4.4')");
}

TEST(HistoryRow, OnlyItsOwnFormPasses) {
  scoped_time_zone zone(berlin);
  const std::time_t t = utc_time(2024, 3, 15, 13, 35);
  const history::record r = history::decode_record(golden, default_configuration);
  const std::string built = store::history_statement({t, 0, r}, default_configuration);
  ASSERT_TRUE(store::is_history_statement(built));
  EXPECT_EQ(store::history_statement_time(built), t);

  const std::string head = "INSERT INTO weather_history VALUES (";
  const std::string times = "'2024-03-15 13:35:00','2024-03-15 14:35:00+01:00',";
  const std::string values = "'21.40','5.30','1013.2','45','67','51.80','1.4','112.5','-0.32',";
  const struct {
    std::string line;
    bool passes;
  } cases[] = {
      {head + times + values + "'4.41')", true},
      {head + times + "NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL)", true},
      {head + times + values + "'-4')", true},
      {"INSERT INTO weather VALUES (" + times + values + "'4.41')", false},
      {head + times + values + "'4.41','1')", false},  // a column more
      {head + times + "'21.40','5.30','1013.2','45','67','51.80','1.4','112.5','-0.32')", false},
      {head + times + values + "'4.41'); DROP TABLE weather; --)", false},
      {head + times + values + "'4.41' OR 1=1)", false},
      {head + times + values + "4.41)", false},  // unquoted
      {head + times + values + "'4.41)", false},
      {head + times + values + "'4.4.1')", false},
      {head + times + values + "'4.')", false},
      {head + times + values + "'1e3')", false},
      {head + times + values + "'')", false},
      {head + times + values + "null)", false},
      {head + times + "'21.40','5.30','1013.2','45.5','67','51.80','1.4','112.5','-0.32','4.41')",
       false},  // a humidity with decimals
      {head + "'2024-02-30 13:35:00','2024-03-15 14:35:00+01:00'," + values + "'4.41')", false},
      {head + "'2024-03-15 24:00:00','2024-03-15 14:35:00+01:00'," + values + "'4.41')", false},
      {head + "'2024-03-15 13:35','2024-03-15 14:35:00+01:00'," + values + "'4.41')", false},
      {head + "'2024-03-15 13:35:00','2024-03-15 14:35:00'," + values + "'4.41')", false},
      {head + "'2024-03-15 13:35:00','2024-03-15 14:35:00+1:00'," + values + "'4.41')", false},
      {head + "'2024-03-15 13:35:00','2024-03-15 14:35:00+16:00'," + values + "'4.41')", false},
      {head + "'2024-03-15 13:35:00','2024-03-15T14:35:00+01:00'," + values + "'4.41')", false},
      {head + times + values + "'4.41') ", false},
      {" " + head + times + values + "'4.41')", false},
      {"insert into weather_history values (" + times + values + "'4.41')", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(store::is_history_statement(c.line), c.passes);
    EXPECT_EQ(store::history_statement_time(c.line).has_value(), c.passes);
  }
}

TEST(HistoryRow, UtcTimesAsTheServerGivesThem) {
  EXPECT_EQ(store::history_utc_time("2024-03-15 13:35:00"), utc_time(2024, 3, 15, 13, 35));
  EXPECT_EQ(store::history_utc_time("2024-02-29 00:00:59"), utc_time(2024, 2, 29, 0, 0, 59));
  for (const char* text :
       {"", "2024-03-15", "2024-03-15 13:35", "2024-02-30 13:35:00", "2024-03-15 13:35:00.5",
        "2024-03-15T13:35:00", "NULL", "abcd-03-15 13:35:00", "2024-03-15 13:35:-1"}) {
    EXPECT_EQ(store::history_utc_time(text), std::nullopt) << text;
  }
}

// ---- reading the records newer than the newest stored -----------------------

class CatchUpRead : public testing::Test {
 protected:
  void SetUp() override {
    for (int slot = 0; slot < 175; ++slot) fill_slot(emu, slot);
    // A record every 5 minutes, the next in 3; the newest at 14:35 on
    // 15.3.2024 in slot 11 (0x0B), 175 (0xAF) held.
    emu.poke_bytes(0x6B2, {0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF});
    // The console's clock: 14:37 on 15.3.2024 (the fifth cell is not read).
    emu.poke_bytes(0x23B, {0x37, 0x14, 0x50, 0x31, 0x40, 0x02});
    ws = open_weatherstation(emu.path().c_str());
    emu.clear_transcript();
  }
  void TearDown() override { close_weatherstation(ws); }

  catchup::history_reading read(std::optional<std::time_t> newest_stored) {
    return catchup::read_new_history(ws, default_configuration, host, newest_stored);
  }

  // The reads made: the bookkeeping and the clock first, the records of
  // `slots` whole and no others, in as few reads as 15 bytes each allow, and
  // the bookkeeping again last when any slot was read.
  void expect_reads(const std::vector<int>& slots) {
    const std::vector<emulator::transaction> txs = emu.transactions();
    ASSERT_GE(txs.size(), 2u);
    EXPECT_EQ(std::make_pair(txs[0].address, txs[0].count), std::make_pair(0x6B2, 10));
    EXPECT_EQ(std::make_pair(txs[1].address, txs[1].count), std::make_pair(0x23B, 6));
    for (const emulator::transaction& tx : txs) {
      EXPECT_EQ(tx.type, emulator::transaction::kind::read);
    }
    EXPECT_EQ(slots_read(txs), slots);
    if (slots.empty()) {
      EXPECT_EQ(txs.size(), 2u);
      return;
    }
    EXPECT_EQ(std::make_pair(txs.back().address, txs.back().count), std::make_pair(0x6B2, 10));
    // 19 cells a record, 30 a read; one more read where the ring wraps.
    const std::size_t record_reads = txs.size() - 3;
    EXPECT_LE(record_reads, (slots.size() * 19 + 29) / 30 + 1);
  }

  scoped_time_zone zone{berlin};
  const std::time_t host = utc_time(2024, 3, 15, 13, 37, 10);
  sleep_recorder sleeps;
  emulator::station emu;
  station_handle ws = -1;
};

TEST_F(CatchUpRead, EveryRecordHeldOldestFirstDated) {
  const catchup::history_reading got = read(std::nullopt);
  ASSERT_EQ(got.problem, "");
  ASSERT_EQ(got.rows.size(), 175u);
  EXPECT_EQ(got.overwritten, 0);
  std::vector<int> slots;
  for (int i = 0; i < 175; ++i) {
    SCOPED_TRACE(i);
    const store::history_row& row = got.rows[static_cast<std::size_t>(i)];
    const int slot = (12 + i) % 175;  // slot 12 holds the oldest
    slots.push_back(slot);
    EXPECT_EQ(row.slot, slot);
    // The oldest at 00:05 local, 23:05 UTC the day before, then every 5 minutes.
    EXPECT_EQ(row.time, utc_time(2024, 3, 14, 23, 5) + i * 300);
    EXPECT_NEAR(row.record.temperature_in, slot / 10.0, 1e-9);
    EXPECT_NEAR(row.record.raincount, slot * 0.518, 1e-9);
  }
  EXPECT_EQ(got.rows.back().time, utc_time(2024, 3, 15, 13, 35));
  expect_reads(slots);
}

TEST_F(CatchUpRead, OnlyTheRecordsNewerThanTheNewestStored) {
  const catchup::history_reading got = read(utc_time(2024, 3, 15, 13, 20));
  ASSERT_EQ(got.problem, "");
  ASSERT_EQ(got.rows.size(), 3u);
  EXPECT_EQ(got.rows[0].time, utc_time(2024, 3, 15, 13, 25));
  EXPECT_EQ(got.rows[2].time, utc_time(2024, 3, 15, 13, 35));
  EXPECT_NEAR(got.rows[0].record.temperature_in, 0.9, 1e-9);
  expect_reads({9, 10, 11});

  emu.clear_transcript();
  EXPECT_TRUE(read(utc_time(2024, 3, 15, 13, 35)).rows.empty());
  expect_reads({});
}

TEST_F(CatchUpRead, RefusedBookkeepingReadsNoRecord) {
  // The newest record 9 minutes before the clock, at an interval of 5.
  emu.poke_bytes(0x6B2, {0x04, 0x20, 0x00, 0x28, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF});
  const catchup::history_reading got = read(std::nullopt);
  EXPECT_EQ(got.problem,
            "the newest history record's time 2024-03-15 14:28 is 9 minutes before the console's "
            "clock (2024-03-15 14:37), more than the interval of 5 minutes");
  EXPECT_TRUE(got.rows.empty());
  expect_reads({});
}

TEST_F(CatchUpRead, RecordsMadeDuringTheReadLeaveOutTheSlotsTheyTook) {
  // Read again at the end, the bookkeeping shows two new records, at 14:40
  // and 14:45, in slots 12 and 13: the two oldest of the first reading.
  emu.queue_reads(0x6B2, {{0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF},
                          {0x04, 0x40, 0x00, 0x45, 0x14, 0x15, 0x03, 0x24, 0x0D, 0xAF}});
  const catchup::history_reading got = read(std::nullopt);
  ASSERT_EQ(got.problem, "");
  EXPECT_EQ(got.overwritten, 2);
  ASSERT_EQ(got.rows.size(), 173u);
  EXPECT_EQ(got.rows.front().slot, 14);
  EXPECT_EQ(got.rows.front().time, utc_time(2024, 3, 14, 23, 15));
  EXPECT_EQ(got.rows.back().slot, 11);

  // A few records read, far from the slots written: all kept.
  emu.queue_reads(0x6B2, {{0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF},
                          {0x04, 0x40, 0x00, 0x40, 0x14, 0x15, 0x03, 0x24, 0x0C, 0xAF}});
  const catchup::history_reading few = read(utc_time(2024, 3, 15, 13, 20));
  EXPECT_EQ(few.overwritten, 0);
  EXPECT_EQ(few.rows.size(), 3u);
}

TEST_F(CatchUpRead, TheConsolesClockIsReadAsATimeStamp) {
  const station_timestamp t = read_station_clock(ws);
  EXPECT_EQ(timestamp_text(t), "2024-03-15 14:37");
  const std::vector<emulator::transaction> txs = emu.transactions();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].address, 0x23B);
  EXPECT_EQ(txs[0].count, 6);
}

}  // namespace
}  // namespace quorvel
