// Whole catch-up runs: the fake console with a ring and bookkeeping written
// here, a real MariaDB server (the shared one, or one of the test's own where
// the test stops it), the spool, and the quorvel program itself, also against
// quorvel-sim.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catchup/run.h"
#include "config/config.h"
#include "emulator/emulator.h"
#include "store/history_row.h"
#include "store/spool.h"
#include "store/store.h"
#include "support/database.h"
#include "tests/support/database_test.h"
#include "tests/support/history.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

constexpr const char* berlin = "Europe/Berlin";

// As stored_text gives a value of two decimals back.
std::optional<std::string> two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return stored_text(text);
}

using run_output = program_output;

class CatchUpRun : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is asked
    // for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    for (int slot = 0; slot < 175; ++slot) fill_slot(emu_, slot);
  }

  // The bookkeeping at 0x6B2: interval and minutes left as the console
  // stores them (less one), the newest record's local time, slot and count.
  void bookkeeping(int interval, int left, int minute, int hour, int day, int month, int year,
                   int slot, int held) {
    emu_.poke_bytes(0x6B2, info_bytes({interval - 1, left - 1, minute, hour, day, month, year % 100,
                                       slot, held}));
  }

  // The time is the console's local one; no zone or daylight saving flag goes with it, which is
  // why the autumn case below needs the host's clock.
  void console_clock(int minute, int hour, int day, int month, int year) {
    emu_.poke_bytes(0x23B, clock_bytes(minute, hour, day, month, year % 100));
  }

  station_config config(const std::string& spool = "") const {
    station_config c = db_config();
    set_text(c.serial_device, emu_.path());
    set_text(c.spool_file, spool);
    return c;
  }

  run_output run(const station_config& c, std::time_t host_now, store::seams seams = {}) {
    catchup::options options;
    options.host_clock = [host_now] { return host_now; };
    options.seams = std::move(seams);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_output o;
    o.status = catchup::run(c, options);
    std::fflush(stdout);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }

  std::vector<sql_row> history_rows() {
    return rows("SELECT * FROM " + table("weather_history") + " ORDER BY time_utc");
  }

  // The slots read since the transcript was cleared, in order.
  std::vector<int> slots_read() const { return quorvel::slots_read(emu_.transactions()); }

  // Set before SetUp runs, as members are built first, so local times are Berlin's in the whole
  // test: CET at +01:00, CEST at +02:00.
  scoped_time_zone zone_{berlin};
  // Waits of the library cost no time in run(); programs started as children have their own
  // sleeper and wait for real.
  sleep_recorder sleeps_;
  emulator::station emu_;
};

class CatchUpOnServer : public CatchUpRun {};

QUORVEL_ON_BOTH_BACKENDS(CatchUpRun);
QUORVEL_ON_THE_SERVER(CatchUpOnServer);

TEST_P(CatchUpRun, FirstRunStoresEveryRecordHeldDatedRightAndASecondNone) {
  // A record every 5 minutes, the next in 3; the newest at 14:35 on
  // 15.3.2024 in slot 11 (0x0B), 175 (0xAF) held; the clock at 14:37.
  emu_.poke_bytes(0x6B2, {0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF});
  emu_.poke_bytes(0x23B, {0x37, 0x14, 0x50, 0x31, 0x40, 0x02});
  const std::time_t host = utc_time(2024, 3, 15, 13, 37, 10);

  const run_output first = run(config(), host);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out,
            "Stored 175 history records, made from 2024-03-15 00:05 to 2024-03-15 14:35.\n");
  const std::vector<sql_row> rows = history_rows();
  ASSERT_EQ(rows.size(), 175u);
  for (int i = 0; i < 175; ++i) {
    SCOPED_TRACE(i);
    const sql_row& r = rows[static_cast<std::size_t>(i)];
    const int slot = (12 + i) % 175;  // slot 12 holds the oldest, made at 00:05 CET
    const std::time_t made = utc_time(2024, 3, 14, 23, 5) + i * 300;
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[0], utc_date_time(made));
    EXPECT_EQ(r[2], two_decimals(slot / 10.0));
    EXPECT_EQ(r[6], "60");  // the outdoor humidity
  }
  EXPECT_EQ(rows.front()[1], "2024-03-15 00:05:00+01:00");
  EXPECT_EQ(rows.back()[1], "2024-03-15 14:35:00+01:00");
  // Every column of one row, as the server keeps it.
  EXPECT_EQ(rows.back(), (sql_row{"2024-03-15 13:35:00", "2024-03-15 14:35:00+01:00", "1.1", "10.0",
                                  "1013.2", "50", "60", "5.7", "1.4", "247.5", "2.6", "9.7"}));

  emu_.clear_transcript();
  const run_output second = run(config(), host + 60);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "No new history records.\n");
  EXPECT_EQ(history_rows().size(), 175u);
  EXPECT_EQ(slots_read(), std::vector<int>{});
}

// Two runs at once: the second asks the table before the first has stored,
// reads the same records, and finds them stored when it sends them. Each
// says what it stored itself. The first run's rows are put back into the
// table at the moment the second holds the line.
TEST_P(CatchUpRun, EachOfTwoRunsAtOnceSaysWhatItStored) {
  emu_.poke_bytes(0x6B2, {0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF});
  emu_.poke_bytes(0x23B, {0x37, 0x14, 0x50, 0x31, 0x40, 0x02});
  const std::time_t host = utc_time(2024, 3, 15, 13, 37, 10);
  ASSERT_EQ(run(config(), host).status, 0);
  const std::string history = table("weather_history");
  sql_->exec("CREATE TABLE " + table("first_run") + " AS SELECT * FROM " + history);
  const struct {
    const char* stored_by_the_other;  // a condition on the rows
    std::string said;
  } cases[] = {
      {"TRUE",
       "No new history records: the 175 history records read were stored already, by another "
       "run.\n"},
      {"time_utc < '2024-03-15 08:00:00'",
       "Stored 68 of 175 history records, made from 2024-03-15 00:05 to 2024-03-15 14:35; the "
       "other 107 were stored already, by another run.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_by_the_other);
    sql_->exec("DELETE FROM " + history);
    catchup::options options;
    options.host_clock = [&] {
      sql_->exec("INSERT INTO " + history + " SELECT * FROM " + table("first_run") + " WHERE " +
                 c.stored_by_the_other);
      return host;
    };
    testing::internal::CaptureStdout();
    const int status = catchup::run(config(), options);
    std::fflush(stdout);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    EXPECT_EQ(history_rows().size(), 175u);
  }
}

// A row dated in 2099 (a hand edit, a clock that was wrong) is no record
// yet made: taken for the newest stored, it would keep every record out
// until then. It is left out of the newest, with a notice.
TEST_P(CatchUpRun, ARowDatedAfterThisComputersClockIsNotTheNewestStored) {
  emu_.poke_bytes(0x6B2, {0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF});
  emu_.poke_bytes(0x23B, {0x37, 0x14, 0x50, 0x31, 0x40, 0x02});
  sql_->exec("INSERT INTO " + table("weather_history") +
             " (time_utc, time_local) VALUES ('2099-01-01 00:00:00', '2099-01-01 01:00:00+01:00')");
  const run_output o = run(config(), utc_time(2024, 3, 15, 13, 37, 10));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "quorvel catch-up: 1 record of weather_history dated after this computer's clock (the "
            "latest 2099-01-01 00:00:00 UTC) left out of the newest stored\n");
  EXPECT_EQ(o.out, "Stored 175 history records, made from 2024-03-15 00:05 to 2024-03-15 14:35.\n");
  EXPECT_EQ(history_rows().size(), 176u);
}

TEST_P(CatchUpRun, TwentyMoreRecordsAcrossTheRingsEndAreStoredAlone) {
  bookkeeping(5, 3, 35, 14, 15, 3, 2024, 165, 175);
  console_clock(37, 14, 15, 3, 2024);
  ASSERT_EQ(run(config(), utc_time(2024, 3, 15, 13, 37)).status, 0);
  ASSERT_EQ(history_rows().size(), 175u);

  // 100 minutes later: 20 new records in slots 166 to 174 and 0 to 10.
  std::vector<int> written;
  for (int k = 1; k <= 20; ++k) {
    written.push_back((165 + k) % 175);
    fill_slot(emu_, written.back(), 1);
  }
  bookkeeping(5, 4, 15, 16, 15, 3, 2024, 10, 175);
  console_clock(16, 16, 15, 3, 2024);
  emu_.clear_transcript();
  const run_output later = run(config(), utc_time(2024, 3, 15, 15, 16, 30));
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.out,
            "Stored 20 history records, made from 2024-03-15 14:40 to 2024-03-15 16:15.\n");
  EXPECT_EQ(slots_read(), written);

  const std::vector<sql_row> rows = history_rows();
  ASSERT_EQ(rows.size(), 195u);
  for (int k = 1; k <= 20; ++k) {
    SCOPED_TRACE(k);
    const sql_row& r = rows[174 + static_cast<std::size_t>(k)];
    EXPECT_EQ(r[0], utc_date_time(utc_time(2024, 3, 15, 13, 35) + k * 300));
    EXPECT_EQ(r[2], two_decimals(written[static_cast<std::size_t>(k - 1)] / 10.0 + 20.0));
  }
}

TEST_P(CatchUpRun, DaylightSavingChangesBetweenRecords) {
  // Spring: the newest at 03:10 CEST, two records after 02:00 CET became
  // 03:00 CEST.
  bookkeeping(5, 3, 10, 3, 31, 3, 2024, 50, 175);
  console_clock(12, 3, 31, 3, 2024);
  ASSERT_EQ(run(config(), utc_time(2024, 3, 31, 1, 12)).status, 0);
  std::vector<sql_row> rows = history_rows();
  ASSERT_EQ(rows.size(), 175u);
  const auto last = [&](std::size_t back) { return rows[rows.size() - 1 - back]; };
  EXPECT_EQ(last(0)[0], "2024-03-31 01:10:00");
  EXPECT_EQ(last(0)[1], "2024-03-31 03:10:00+02:00");
  EXPECT_EQ(last(2)[0], "2024-03-31 01:00:00");
  EXPECT_EQ(last(2)[1], "2024-03-31 03:00:00+02:00");
  EXPECT_EQ(last(3)[0], "2024-03-31 00:55:00");
  EXPECT_EQ(last(3)[1], "2024-03-31 01:55:00+01:00");

  // Autumn, in a database of its own: the newest at the second 02:10 (CET),
  // as the host's clock says; the hour from 02:00 to 03:00 was lived twice
  // and each of its records has a moment of its own.
  sql_->exec("DELETE FROM " + table("weather_history"));
  bookkeeping(5, 3, 10, 2, 27, 10, 2024, 50, 175);
  console_clock(12, 2, 27, 10, 2024);
  ASSERT_EQ(run(config(), utc_time(2024, 10, 27, 1, 12)).status, 0);
  rows = history_rows();
  ASSERT_EQ(rows.size(), 175u);
  const struct {
    std::size_t back;
    const char* utc;
    const char* local;
  } autumn[] = {
      {0, "2024-10-27 01:10:00", "2024-10-27 02:10:00+01:00"},
      {2, "2024-10-27 01:00:00", "2024-10-27 02:00:00+01:00"},
      {3, "2024-10-27 00:55:00", "2024-10-27 02:55:00+02:00"},
      {14, "2024-10-27 00:00:00", "2024-10-27 02:00:00+02:00"},
      {15, "2024-10-26 23:55:00", "2024-10-27 01:55:00+02:00"},
  };
  for (const auto& a : autumn) {
    SCOPED_TRACE(a.back);
    EXPECT_EQ(last(a.back)[0], a.utc);
    EXPECT_EQ(last(a.back)[1], a.local);
  }

  // The same stamp an hour earlier by the host's clock is the first 02:10.
  sql_->exec("DELETE FROM " + table("weather_history"));
  ASSERT_EQ(run(config(), utc_time(2024, 10, 27, 0, 12)).status, 0);
  rows = history_rows();
  ASSERT_EQ(rows.size(), 175u);
  EXPECT_EQ(last(0)[0], "2024-10-27 00:10:00");
  EXPECT_EQ(last(0)[1], "2024-10-27 02:10:00+02:00");
}

TEST_P(CatchUpRun, EachInconsistencyIsRefusedByNameAndNothingStored) {
  const std::time_t host = utc_time(2024, 3, 15, 13, 37);
  const struct {
    bytes info, clock;
    const char* problem;
  } cases[] = {
      // Interval stored 0xF0 + 1 = 241 minutes.
      {{0xF0, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "history interval of 241 minutes is outside 1 to 240"},
      // 6 minutes left of 5.
      {{0x04, 0x50, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "6 minutes until the next history record exceed the interval of 5"},
      // Slot 0xAF = 175.
      {{0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0xAF, 0xAF},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "newest history slot 175 is beyond the ring's last slot 174"},
      // 0xB0 = 176 held.
      {{0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xB0},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "176 history records held exceed the ring's 175"},
      // A console whose clock was never set: 00:10 on 1.1.2000 and on.
      {{0x04, 0x20, 0x00, 0x10, 0x00, 0x01, 0x01, 0x00, 0x0B, 0xAF},
       {0x12, 0x00, 0x10, 0x10, 0x00, 0x00},
       "the console's clock reads 2000-01-01 00:12, 12730465 minutes behind this computer's "
       "clock (2024-03-15 14:37); more than 30 minutes apart, the records would be dated wrong"},
      // Month 0x13.
      {{0x04, 0x20, 0x00, 0x35, 0x14, 0x15, 0x13, 0x24, 0x0B, 0xAF},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "the newest history record's time stamp 2024-13-15 14:35 is not a time"},
      {{0x04, 0x20, 0x00, 0x41, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "the newest history record's time 2024-03-15 14:41 is 4 minutes after the console's clock "
       "(2024-03-15 14:37)"},
      {{0x04, 0x20, 0x00, 0x28, 0x14, 0x15, 0x03, 0x24, 0x0B, 0xAF},
       {0x37, 0x14, 0x50, 0x31, 0x40, 0x02},
       "the newest history record's time 2024-03-15 14:28 is 9 minutes before the console's "
       "clock (2024-03-15 14:37), more than the interval of 5 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    emu_.poke_bytes(0x6B2, c.info);
    emu_.poke_bytes(0x23B, c.clock);
    emu_.clear_transcript();
    const run_output o = run(config(), host);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("quorvel catch-up: the history bookkeeping cannot be trusted: ") +
                         c.problem + "; nothing stored\n");
    EXPECT_EQ(slots_read(), std::vector<int>{});
    EXPECT_EQ(history_rows().size(), 0u);
  }
}

TEST_P(CatchUpOnServer, WithoutASpoolADatabaseThatCannotAnswerLeavesTheRecordsInTheConsole) {
  bookkeeping(5, 3, 35, 14, 15, 3, 2024, 11, 175);
  console_clock(37, 14, 15, 3, 2024);
  station_config c = config();
  set_text(c.mysql_password, "wrong");
  const run_output refused = run(c, utc_time(2024, 3, 15, 13, 37));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("quorvel catch-up: cannot ask the database for the newest record "
                             "stored: 1045: Access denied"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("quorvel catch-up: nothing read; the console keeps its records for "
                             "a later run\n"),
            std::string::npos);
  EXPECT_TRUE(emu_.transactions().empty());

  // Reached, the server says the table is missing: that needs someone, spool
  // or not.
  sql_->exec("DROP TABLE " + database_ + ".weather_history");
  for (const std::string& spool : {std::string(), (dir_ / "spool").string()}) {
    const run_output missing = run(config(spool), utc_time(2024, 3, 15, 13, 37));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("1146: Table '" + database_ +
                               ".weather_history' doesn't exist (create it with "
                               "weather_history.sql)\n"),
              std::string::npos)
        << missing.err;
    EXPECT_TRUE(emu_.transactions().empty());
  }
}

// ---------------------------------------------------------------------------
// A server of the test's own, killed and started again
// ---------------------------------------------------------------------------

class CatchUpOutage : public CatchUpOnServer {
 protected:
  void SetUp() override {
    CatchUpOnServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_.emplace(dir_ / "server");
    own_.emplace(server_->settings());
  }
  void TearDown() override {
    own_.reset();
    server_.reset();
    CatchUpOnServer::TearDown();
  }

  // Keeps the console from config(), adds a spool file and takes the private server's connection.
  // The short timeouts limit how long a run waits for a server that is gone.
  station_config own_config() const {
    station_config c = config((dir_ / "spool").string());
    const station_config s = config_for(server_->settings());
    set_text(c.mysql_host, s.mysql_host);
    set_text(c.mysql_password, s.mysql_password);
    c.mysql_port = s.mysql_port;
    set_text(c.mysql_database, "quorvel");
    c.mysql_connect_timeout = 2;
    c.mysql_read_timeout = 2;
    c.mysql_write_timeout = 2;
    return c;
  }

  // The UTC times stored, oldest first.
  std::vector<std::string> stored_times() {
    std::vector<std::string> times;
    for (const sql_row& r : own_->rows("SELECT time_utc FROM quorvel.weather_history ORDER BY "
                                       "time_utc")) {
      times.push_back(r.at(0).value_or("NULL"));
    }
    return times;
  }

  void kill_server() {
    own_.reset();
    ASSERT_EQ(kill(server_->pid(), SIGKILL), 0);
    // Signal 0 is not delivered, it just asks whether the process exists. The wait ends after 500
    // tries of 10 ms, 5 seconds, whether it is gone or not.
    for (int i = 0; i < 500 && kill(server_->pid(), 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void restart_server() {
    server_->restart();
    own_.emplace(server_->settings());
  }

  std::optional<private_server> server_;
  std::optional<sql> own_;
};

QUORVEL_ON_THE_SERVER(CatchUpOutage);

std::vector<std::string> every_five_minutes(std::time_t from, int count) {
  std::vector<std::string> times;
  for (int i = 0; i < count; ++i) times.push_back(utc_date_time(from + i * 300));
  return times;
}

TEST_P(CatchUpOutage, ServerLostMidwayTheNextRunCompletesAndNothingIsStoredTwice) {
  bookkeeping(5, 3, 35, 14, 15, 3, 2024, 11, 175);
  console_clock(37, 14, 15, 3, 2024);
  const std::time_t host = utc_time(2024, 3, 15, 13, 37);
  store::seams seams;
  seams.at = [&](store::step step, std::size_t sent) {
    if (step == store::step::sent && sent == 60) kill_server();
  };
  const run_output cut = run(own_config(), host, seams);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("Row kept in spool file"), std::string::npos) << cut.err;
  EXPECT_EQ(cut.out, "");
  const std::vector<std::string> waiting = store::spool_lines(read_file(dir_ / "spool"));
  EXPECT_GE(waiting.size(), 175u - 60u);

  restart_server();
  const std::size_t stored_before = stored_times().size();
  ASSERT_LE(stored_before, 60u);
  emu_.clear_transcript();
  const run_output next = run(own_config(), host + 60);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "No new history records; also stored " + std::to_string(175 - stored_before) +
                          " history records that waited in the spool.\n");
  EXPECT_EQ(slots_read(), std::vector<int>{});  // the spool held the rest
  EXPECT_EQ(read_file(dir_ / "spool"), "");
  EXPECT_EQ(stored_times(), every_five_minutes(utc_time(2024, 3, 14, 23, 5), 175));
}

TEST_P(CatchUpOutage, ServerDownAtTheStartTheRowsWaitInTheSpoolAndAreStoredOnce) {
  bookkeeping(5, 3, 35, 14, 15, 3, 2024, 11, 175);
  console_clock(37, 14, 15, 3, 2024);
  ASSERT_EQ(run(own_config(), utc_time(2024, 3, 15, 13, 37)).status, 0);
  ASSERT_EQ(stored_times().size(), 175u);

  // Down while 20 more records are made: the table cannot say what it holds,
  // so every record held goes to the spool, once.
  for (int k = 1; k <= 20; ++k) fill_slot(emu_, (11 + k) % 175, 1);
  bookkeeping(5, 4, 15, 16, 15, 3, 2024, 31, 175);
  console_clock(16, 16, 15, 3, 2024);
  kill_server();
  const std::time_t later = utc_time(2024, 3, 15, 15, 16, 30);
  const run_output down = run(own_config(), later);
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(
      down.err.find("quorvel catch-up: cannot ask the database for the newest record stored: "),
      std::string::npos)
      << down.err;
  EXPECT_EQ(store::spool_lines(read_file(dir_ / "spool")).size(), 175u);
  // One line for the rows that wait, not one for each of them.
  EXPECT_NE(down.err.find("\n175 rows not stored; kept in spool file " + (dir_ / "spool").string() +
                          "\n"),
            std::string::npos)
      << down.err;
  EXPECT_EQ(down.err.find("Row not stored"), std::string::npos) << down.err;
  EXPECT_EQ(std::count(down.err.begin(), down.err.end(), '\n'), 3) << down.err;

  // Still down: the spool's newest row counts as kept, nothing more is read.
  emu_.clear_transcript();
  EXPECT_EQ(run(own_config(), later + 60).status, 1);
  EXPECT_EQ(slots_read(), std::vector<int>{});
  EXPECT_EQ(store::spool_lines(read_file(dir_ / "spool")).size(), 175u);

  // Back: the 155 rows it holds already count as stored, the 20 new ones are.
  restart_server();
  const run_output back = run(own_config(), later + 120);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out,
            "No new history records; also stored 20 history records that waited in the "
            "spool.\n");
  EXPECT_EQ(read_file(dir_ / "spool"), "");
  EXPECT_EQ(read_file(dir_ / "spool.rejected"), "");
  EXPECT_EQ(stored_times(), every_five_minutes(utc_time(2024, 3, 14, 23, 5), 195));
}

// ---------------------------------------------------------------------------
// The quorvel program
// ---------------------------------------------------------------------------

TEST_P(CatchUpRun, TheProgramStoresTheRingAndIsQuietWhenAsked) {
  const std::time_t newest = present_bookkeeping(emu_);
  const std::filesystem::path conf = write_db_configuration(dir_ / "quorvel.conf", emu_.path());
  child_setup setup;
  setup.environment = {"TZ=Europe/Berlin"};
  const program_output first =
      run_program({QUORVEL_BINARY_DIR "/quorvel", "-c", conf.string(), "catch-up"}, dir_, setup);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("Stored 175 history records, made from "), std::string::npos)
      << first.out;
  const std::vector<sql_row> rows = history_rows();
  ASSERT_EQ(rows.size(), 175u);
  EXPECT_EQ(rows.back()[0], utc_date_time(newest));

  const program_output quiet = run_program(
      {QUORVEL_BINARY_DIR "/quorvel", "-c", conf.string(), "catch-up", "--quiet"}, dir_, setup);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(history_rows().size(), 175u);
}

// quorvel-sim keeps its history by its own code; stored by the program, its
// records come out at the times it made them: a whole ring ending at its
// start (to the minute), then one every 5 minutes of its clock.
TEST_P(CatchUpRun, TheSimulatorsRecordsAreStoredAtTheTimesItMadeThem) {
  temp_dir sim_dir("quorvel-catchup-sim");
  const std::filesystem::path link = sim_dir / "station";
  const std::time_t before = std::time(nullptr);
  child_setup sim_setup{.out = {sim_dir / "stdout"}, .err = {sim_dir / "stderr"}};
  sim_setup.environment = {"TZ=Europe/Berlin"};
  // At any speed the console's clock is this computer's; at 60 the records
  // come every minute, the first new one 5 seconds after the start.
  child_process sim(
      {QUORVEL_BINARY_DIR "/quorvel-sim", "--link", link.string(), "--seed", "7", "--speed", "60"},
      sim_setup);
  for (int i = 0; i < 200 && read_file(sim_dir / "stdout").find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << read_file(sim_dir / "stderr");

  const std::filesystem::path conf = write_db_configuration(dir_ / "sim.conf", link.string());
  child_setup setup;
  setup.environment = {"TZ=Europe/Berlin"};
  const std::vector<std::string> catch_up = {QUORVEL_BINARY_DIR "/quorvel", "-c", conf.string(),
                                             "catch-up"};
  const program_output first = run_program(catch_up, dir_, setup);
  EXPECT_EQ(first.status, 0) << first.err;
  const std::size_t first_count = history_rows().size();
  // A record made during the read takes the oldest slot.
  EXPECT_GE(first_count, 174u);

  // The next record comes 5 seconds after the start.
  const auto due = std::chrono::system_clock::from_time_t(after + 6);
  std::this_thread::sleep_until(due);
  const program_output next = run_program(catch_up, dir_, setup);
  EXPECT_EQ(next.status, 0) << next.err;
  sim.send(SIGTERM);
  EXPECT_EQ(wait_for_exit(sim), 0);

  const std::vector<sql_row> rows = history_rows();
  ASSERT_GT(rows.size(), first_count);
  std::optional<std::time_t> previous;
  for (const sql_row& r : rows) {
    const std::optional<std::time_t> t = store::history_utc_time(r.at(0).value_or(""));
    ASSERT_TRUE(t) << r.at(0).value_or("NULL");
    if (previous) {
      EXPECT_EQ(*t - *previous, 60) << *r[0];
    }
    previous = t;
  }
  // The newest is the one made 5 seconds after the start, to its minute.
  ASSERT_TRUE(previous);
  EXPECT_GE(*previous, before - before % 60);
  EXPECT_LE(*previous, after + 5);
}

}  // namespace
}  // namespace quorvel
