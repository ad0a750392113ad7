// Whole runs of the logger: the real quorvel-logger program (and, where a
// test must install the sleep recorder, the same run in this process)
// against the fake console on a pseudo-terminal and a real MariaDB server.
//
// The server comes from the environment (scripts/test starts a private one
// and exports QUORVEL_MYSQL_HOST, _PORT, _USER, _PASSWORD, _DATABASE). Each
// test works in a database of its own, created and dropped by the fixture, so
// that tests running side by side never meet in one table.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "config/config.h"
#include "config/units.h"
#include "emulator/emulator.h"
#include "logger/run.h"
#include "station/current.h"
#include "station/station.h"
#include "store/spool.h"
#include "support/database.h"
#include "support/network.h"
#include "tests/support/database_test.h"
#include "tests/support/station_memory.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using row = sql_row;

// Columns 4 to 18 of that memory, as stored_text gives them back.
row expected_values() {
  return {"22.5", "-3.5", "-7.2", "45",     "80",     "4.4",    "225.0", "SW",
          "-5.2", "1.2",  "12.3", "1234.6", "1013.5", "Rising", "Sunny"};
}

// The same, as the logger writes them into its statement.
std::string expected_value_text() {
  return "'22.5','-3.5','-7.2','45','80','4.4','225.0','SW','-5.2','1.2','12.3','1234.6',"
         "'1013.5','Rising','Sunny'";
}

struct read_step {
  int address;
  int bytes;
};

// Columns 4 to 18 in order: one read each (wind_all and tendency_forecast
// serve two and three columns).
const std::vector<read_step> column_reads = {
    {0x346, 2}, {0x373, 2}, {0x3CE, 2}, {0x3FB, 1}, {0x419, 1}, {0x527, 6},
    {0x3A0, 2}, {0x4B4, 3}, {0x497, 3}, {0x4D2, 3}, {0x5E2, 3}, {0x26B, 1},
};

// Every transaction a read of the expected region, in order, complete, and
// directly after a reset handshake; no writes.
void expect_reads(const emulator::station& emu, const std::vector<read_step>& expected) {
  const std::vector<emulator::event> events = emu.transcript();
  std::vector<emulator::transaction> seen;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].type != emulator::event::kind::transaction) continue;
    const emulator::transaction& tx = events[i].tx;
    EXPECT_TRUE(i > 0 && events[i - 1].type == emulator::event::kind::handshake)
        << "transaction " << seen.size() << " at 0x" << std::hex << tx.address
        << " without a handshake before it";
    seen.push_back(tx);
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].type, emulator::transaction::kind::read) << "transaction " << k;
    EXPECT_EQ(seen[k].address, expected[k].address)
        << "transaction " << k << std::hex << " at 0x" << seen[k].address;
    EXPECT_EQ(seen[k].count, expected[k].bytes) << "transaction " << k;
    EXPECT_TRUE(seen[k].complete) << "transaction " << k;
  }
}

// The library's reader of the row: the logger's reads, and with the full set
// the absolute pressure and the pressure correction after them.
TEST(CurrentReadings, RowSetMakesTheColumnReadsAndTheFullSetTwoMore) {
  emulator::station emu;
  fill_station(emu);
  emu.poke_bytes(0x5D8, {0x32, 0x01, 0x01});  // absolute pressure 1013.2 hPa
  emu.poke_bytes(0x5EC, {0x55, 0x99, 0x00});  // correction 995.5 - 1000 = -4.5 hPa
  std::vector<read_step> full = column_reads;
  full.push_back({0x5D8, 3});
  full.push_back({0x5EC, 3});
  const station_handle ws = open_weatherstation(emu.path().c_str());

  for (const current_set set : {current_set::row, current_set::full}) {
    SCOPED_TRACE(set == current_set::row ? "row" : "full");
    emu.clear_transcript();
    const current_read read = read_current_readings(ws, default_configuration, set);
    const current_readings& r = read.values;
    EXPECT_TRUE(read.warnings.empty()) << warning_lines(read.warnings);
    expect_reads(emu, set == current_set::row ? column_reads : full);
    EXPECT_NEAR(r.temperature_indoor, 22.47, 1e-9);
    EXPECT_NEAR(r.temperature_outdoor, -3.5, 1e-9);
    EXPECT_NEAR(r.dewpoint, -7.16, 1e-9);
    EXPECT_EQ(r.humidity_indoor, 45);
    EXPECT_EQ(r.humidity_outdoor, 80);
    EXPECT_NEAR(r.wind_speed, 4.4, 1e-9);
    EXPECT_EQ(r.wind_direction, 225.0);
    EXPECT_EQ(r.wind_direction_index, 10);
    EXPECT_NEAR(r.windchill, -5.2, 1e-9);
    EXPECT_NEAR(r.rain_1h, 1.2, 1e-9);
    EXPECT_NEAR(r.rain_24h, 12.34, 1e-9);
    EXPECT_NEAR(r.rain_total, 1234.56, 1e-9);
    EXPECT_NEAR(r.rel_pressure, 1013.5, 1e-9);
    EXPECT_STREQ(r.tendency, "Rising");
    EXPECT_STREQ(r.forecast, "Sunny");
    if (set == current_set::full) {
      EXPECT_NEAR(r.abs_pressure, 1013.2, 1e-9);
      EXPECT_NEAR(r.pressure_correction, -4.5, 1e-9);
    } else {
      EXPECT_TRUE(std::isnan(r.abs_pressure));
      EXPECT_TRUE(std::isnan(r.pressure_correction));
    }
  }

  // Each reading gets the setting of its own quantity.
  station_config us = default_configuration;
  for (const unit_id id : {unit_id::fahrenheit, unit_id::miles_per_hour, unit_id::inches,
                           unit_id::inches_of_mercury}) {
    choose_unit(&us, unit_of(id));
  }
  const current_readings r = read_current_readings(ws, us, current_set::full).values;
  close_weatherstation(ws);
  EXPECT_NEAR(r.temperature_indoor, 72.446, 1e-9);
  EXPECT_NEAR(r.windchill, 22.64, 1e-9);
  EXPECT_NEAR(r.wind_speed, 4.4 * 2.23693629, 1e-9);
  EXPECT_NEAR(r.rain_total, 1234.56 / 25.4, 1e-9);
  EXPECT_NEAR(r.rel_pressure, 1013.5 / 33.8638864, 1e-9);
  EXPECT_NEAR(r.pressure_correction, -4.5 / 33.8638864, 1e-9);
  EXPECT_EQ(r.humidity_outdoor, 80);
}

// ---------------------------------------------------------------------------
// Running the program
// ---------------------------------------------------------------------------

using outcome = program_output;

// quorvel-logger started with `args`, its output going to files in `dir`.
class program {
 public:
  // `closed`: standard descriptors that the program starts without.
  program(const std::vector<std::string>& args, const std::filesystem::path& dir,
          const std::vector<std::string>& extra_environment = {},
          const std::filesystem::path& working_directory = {}, const std::vector<int>& closed = {})
      : dir_(dir),
        child_(with_binary(args), {.in = {.closed = is_closed(closed, 0)},
                                   .out = {dir / "stdout", -1, is_closed(closed, 1)},
                                   .err = {dir / "stderr", -1, is_closed(closed, 2)},
                                   .environment = extra_environment,
                                   .directory = working_directory}) {}

  pid_t pid() const { return child_.pid(); }

  bool running() { return child_.running(); }

  outcome wait() {
    const int status = wait_for_exit(child_);
    return {status, read_file(dir_ / "stdout"), read_file(dir_ / "stderr")};
  }

 private:
  static bool is_closed(const std::vector<int>& closed, int fd) {
    return std::find(closed.begin(), closed.end(), fd) != closed.end();
  }
  static std::vector<std::string> with_binary(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_BINARY_DIR "/quorvel-logger");
    return args;
  }

  std::filesystem::path dir_;
  child_process child_;
};

// ---------------------------------------------------------------------------
// Time columns
// ---------------------------------------------------------------------------

struct time_columns {
  std::string stamp, date, time;
};

time_columns format_time(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[20], date[20], clock[20];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return {stamp, date, clock};
}

// The three time columns name one local second within [from, to], and the
// UTC time, where there is one, the same second.
::testing::AssertionResult time_within(const std::string& stamp, const std::string& date,
                                       const std::string& clock, std::time_t from, std::time_t to,
                                       const std::optional<std::string>& utc = std::nullopt) {
  for (std::time_t t = from; t <= to; ++t) {
    const time_columns c = format_time(t);
    if (c.stamp == stamp && c.date == date && c.time == clock &&
        (!utc || *utc == utc_date_time(t))) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "time columns " << stamp << " " << date << " " << clock << " " << utc.value_or("")
         << " are not one second of " << format_time(from).stamp << " to " << format_time(to).stamp;
}

// The same for a stored row: its local time, and its time_utc where the
// table has it.
::testing::AssertionResult time_within(const sql_row& r, std::time_t from, std::time_t to) {
  if (r.size() < 3 || !r[0] || !r[1] || !r[2]) return ::testing::AssertionFailure() << "no time";
  if (r.size() > 18 && !r[18]) return ::testing::AssertionFailure() << "time_utc is NULL";
  return time_within(*r[0], *r[1], *r[2], from, to,
                     r.size() > 18 ? r[18] : std::optional<std::string>());
}

// Columns 4 to 18 of a stored row.
sql_row readings_of(const sql_row& r) {
  return sql_row(r.begin() + 3, r.begin() + std::min<std::ptrdiff_t>(std::ssize(r), 18));
}

// ---------------------------------------------------------------------------
// The spool
// ---------------------------------------------------------------------------

// A statement as a run of this console at 14:30:<second> on 2024-03-15
// writes it, long before any row that a test's run stores now.
std::string past_statement(int second) {
  char time[80], utc[40];
  std::snprintf(time, sizeof time, "'202403151430%02d','2024-03-15','14:30:%02d'", second, second);
  std::snprintf(utc, sizeof utc, "'2024-03-15 13:30:%02d'", second);
  return std::string("INSERT INTO weather VALUES (") + time + ", " + expected_value_text() + ", " +
         utc + ")";
}

std::string past_stamp(int second) {
  char stamp[20];
  std::snprintf(stamp, sizeof stamp, "202403151430%02d", second);
  return stamp;
}

std::string lines_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The rain total's bytes for a total of `tenths` tenths of a mm (0 to
// 99999): a reading that tells one run's row from another's.
bytes rain_total_bytes(int tenths) {
  auto digit = [tenths](int place) { return static_cast<unsigned char>(tenths / place % 10); };
  return {static_cast<unsigned char>(digit(1) << 4),                // tenths, hundredths 0
          static_cast<unsigned char>(digit(100) << 4 | digit(10)),  // tens, units
          static_cast<unsigned char>(digit(10000) << 4 | digit(1000))};
}

// Two runs of one console in one second read equal rows, and equal rows are
// one: runs that must each store a row of their own start in seconds of
// their own.
void wait_for_next_second() {
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

// ... and the fake console, for whole runs of the logger.
class LoggerRun : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fill_station(emu_);
  }

  // A configuration for this test's console and database, plus `extra` lines.
  std::filesystem::path write_config(const std::string& extra = "",
                                     const std::filesystem::path& path = {}) {
    return write_db_configuration(path.empty() ? dir_ / "quorvel.conf" : path, emu_.path(), extra);
  }

  // The lines that lead to a second database of this test's (on the server
  // named database_ + "_narrow", which the fixture drops; on SQLite a file of
  // its own) whose weather table of three INT columns no row fits, and that
  // table named for a query.
  struct narrow_database {
    std::string lines;
    std::string weather;
  };
  narrow_database make_narrow_database() {
    if (on_server()) {
      const std::string narrow = database_ + "_narrow";
      sql_->exec("CREATE DATABASE " + narrow);
      sql_->exec("CREATE TABLE " + narrow + ".weather (a INT, b INT, c INT)");
      return {"MYSQL_DATABASE " + narrow + "\n", narrow + ".weather"};
    }
    const std::filesystem::path file = dir_ / "narrow.db";
    sql_->exec("ATTACH DATABASE '" + file.string() + "' AS narrow");
    sql_->exec("CREATE TABLE narrow.weather (a INT, b INT, c INT)");
    return {"SQLITE_FILE " + file.string() + "\n", "narrow.weather"};
  }

  // How each backend says that the row does not fit that table.
  std::string narrow_error() const {
    return on_server() ? "1136: Column count doesn't match value count at row 1"
                       : "1: table weather has 3 columns but 18 values were supplied";
  }

  // The lines that lead to a database that cannot be reached (a port where
  // no server listens; a file in a directory that is not there), and the
  // start of the message a run prints for it.
  struct unreachable_database {
    std::string lines;
    std::string message;  // a regular expression
  };
  unreachable_database unreachable() {
    if (on_server()) {
      down_.emplace();
      return {"MYSQL_PORT " + std::to_string(down_->port()) + "\n",
              "2002: [^\n]+\\(server 127\\.0\\.0\\.1:" + std::to_string(down_->port()) + "\\)"};
    }
    const std::filesystem::path dir = dir_ / "no-such-directory";
    const std::string file = (dir / "weather.db").string();
    return {"SQLITE_FILE " + file + "\n",
            "14: unable to open database file: " + regex_escaped(dir.string()) +
                ": No such file or directory \\(database file " + regex_escaped(file) + "\\)"};
  }

  // The one stored row: its time within [from, to], columns 4 to 18 as given.
  void expect_one_row(const row& values, std::time_t from, std::time_t to) {
    const std::vector<row> rows = stored_rows();
    ASSERT_EQ(rows.size(), 1u);
    const row& r = rows[0];
    ASSERT_EQ(r.size(), 19u);
    EXPECT_TRUE(time_within(r, from, to));
    for (std::size_t c = 0; c < values.size(); ++c) {
      EXPECT_EQ(r[3 + c], values[c]) << "column " << 4 + c;
    }
  }

  // The statement a failing run prints: its time within [from, to] and the
  // values of this console.
  void expect_statement(const std::string& statement, std::time_t from, std::time_t to) {
    static const std::regex shape(
        R"(INSERT INTO weather VALUES \('(\d{14})','(\d{4}-\d\d-\d\d)','(\d\d:\d\d:\d\d)', (.*), )"
        R"('(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)'\))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(statement, m, shape)) << statement;
    EXPECT_TRUE(time_within(m[1], m[2], m[3], from, to, m[5].str()));
    EXPECT_EQ(m[4], expected_value_text());
  }

  // A run with `config` that stores the console's row after its twelve
  // reads and says nothing.
  void expect_quiet_stored_run(const std::filesystem::path& config) {
    const std::time_t before = std::time(nullptr);
    const outcome o = program({config.string()}, dir_).wait();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    expect_one_row(expected_values(), before, after);
    expect_reads(emu_, column_reads);
  }

  emulator::station emu_;
  std::optional<refusing_port> down_;
};

// What the server alone has: logins, users, ports and the client library.
class LoggerOnServer : public LoggerRun {};

// What a file alone has: another process's lock, a full or read-only file
// system under it.
class LoggerOnSqlite : public LoggerRun {};

QUORVEL_ON_BOTH_BACKENDS(LoggerRun);
QUORVEL_ON_THE_SERVER(LoggerOnServer);
QUORVEL_ON_SQLITE(LoggerOnSqlite);

TEST_P(LoggerRun, StoresOneRowSilentlyAfterTwelveReadsInColumnOrder) {
  expect_quiet_stored_run(write_config());
}

TEST_P(LoggerRun, DirectionIndexGivesDegreesAndCompassPoint) {
  struct {
    unsigned char byte2;  // speed bits 8..11 low, direction index high
    const char* degrees;
    const char* compass;
  } const cases[] = {{0x80, "180.0", "S"}, {0x00, "0.0", "N"}, {0xF0, "337.5", "NNW"}};
  const std::filesystem::path config = write_config();
  for (const auto& c : cases) {
    emu_.poke_bytes(0x527, {0x00, 0x2C, c.byte2, 0x00, 0x00, 0x00});
    const std::time_t before = std::time(nullptr);
    const outcome o = program({config.string()}, dir_).wait();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(o.status, 0) << o.err;
    row values = expected_values();
    values[6] = c.degrees;
    values[7] = c.compass;
    expect_one_row(values, before, after);
    sql_->exec("DELETE FROM " + table("weather"));
  }
}

TEST_P(LoggerRun, UnitSettingsReachEachReader) {
  const std::filesystem::path config =
      write_config("TEMPERATURE F\nWIND_SPEED km/h\nRAIN IN\nPRESSURE INHG\n");
  const std::time_t before = std::time(nullptr);
  const outcome o = program({config.string()}, dir_).wait();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(o.status, 0) << o.err;
  // 22.47 °C = 72.446 °F; 4.4 m/s = 15.84 km/h; 1.2 mm = 0.047 in,
  // 12.34 mm = 0.486 in, 1234.56 mm = 48.605 in; 1013.5 hPa = 29.929 inHg:
  // inches of rain and of mercury keep hundredths.
  expect_one_row({"72.4", "25.7", "19.1", "45", "80", "15.8", "225.0", "SW", "22.6", "0.05", "0.49",
                  "48.6", "29.93", "Rising", "Sunny"},
                 before, after);
}

TEST_P(LoggerRun, WithoutArgumentReadsQuorvelConfInTheWorkingDirectory) {
  write_config();  // dir_/quorvel.conf
  const std::time_t before = std::time(nullptr);
  const outcome o = program({}, dir_, {}, dir_).wait();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(o.status, 0) << o.err;
  expect_one_row(expected_values(), before, after);
}

TEST_P(LoggerOnServer, RefusedConnectionPrintsTheErrorAndTheUnstoredRow) {
  const std::filesystem::path config = write_config("MYSQL_PASSWORD not-the-password\n");
  const std::time_t before = std::time(nullptr);
  const outcome o = program({config.string()}, dir_).wait();
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  static const std::regex shape("1045: ([^\n]+) \nRow not stored: ([^\n]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, shape)) << o.err;
  EXPECT_NE(m[1].str().find("Access denied"), std::string::npos) << m[1];
  // The message names the server the run tried.
  EXPECT_TRUE(m[1].str().ends_with("(server " + settings_.host + ":" +
                                   std::to_string(settings_.port) + ")"))
      << m[1];
  expect_statement(m[2], before, after);
  EXPECT_TRUE(stored_rows().empty());
  expect_reads(emu_, column_reads);  // the station was read all the same
}

TEST_P(LoggerRun, InsertIntoATableOfOtherShapePrintsTheWholeStatement) {
  const narrow_database narrow = make_narrow_database();
  const std::filesystem::path config = write_config(narrow.lines);
  const std::time_t before = std::time(nullptr);
  const outcome o = program({config.string()}, dir_).wait();
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::regex shape("Could not insert row\\. ([^\n]+) " + regex_escaped(narrow_error()) +
                         " \n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, shape)) << o.err;
  expect_statement(m[1], before, after);
  EXPECT_TRUE(sql_->rows("SELECT * FROM " + narrow.weather).empty());
}

// The console takes the rain total's read for a write (bit 7 of its length
// byte flipped on the way) and stores 3 in its lowest cell: the program
// stores the row with the rain total NULL, says so, and succeeds.
TEST_P(LoggerRun, ReadTakenForAWriteStoresTheRestOfTheRowAndWarns) {
  emulator::faults f;
  f.to_console = {0x4D2, 4, 0x80, 1};
  emu_.set_faults(f);
  const std::time_t before = std::time(nullptr);
  const outcome o = program({write_config().string()}, dir_).wait();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Warning: rain total not known for this run: the console took its read at 0x4D2 for a "
            "write and may have changed cell 0x4D2\n");
  row values = expected_values();
  values[11] = std::nullopt;
  expect_one_row(values, before, after);
  EXPECT_EQ(emu_.peek_bytes(0x4D2, 1), bytes{0x53});  // 1234.53 now
}

// With a SPIKE set the run compares with the newest row of the table: the
// first run has none to compare with; the second finds the outdoor
// temperature 14 degrees from it, reads it again, stores it and says so.
TEST_P(LoggerRun, SpikeFromTheNewestStoredRowIsReadAgainStoredAndSaid) {
  const std::filesystem::path config = write_config("SPIKE temperature_outdoor 5\n");
  const outcome first = program({config.string()}, dir_).wait();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");

  emu_.poke_bytes(0x373, {0x50, 0x40});  // outdoor 40.50 - 30 = 10.50 °C
  emu_.poke_bytes(0x3CE, {0x46, 0x37});  // and the dew point with it, 7.46 °C
  emu_.clear_transcript();
  const outcome second = program({config.string()}, dir_).wait();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err,
            "Warning: outdoor temperature jumped to 10.5 °C from -3.5 °C of the newest stored "
            "reading, more than its SPIKE of 5; a second read gave the same, and it is stored\n");
  const std::vector<row> rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE((rows[0][4] == "10.5") != (rows[1][4] == "10.5"));
  const std::vector<emulator::transaction> txs = emu_.transactions();
  EXPECT_EQ(std::count_if(txs.begin(), txs.end(),
                          [](const emulator::transaction& tx) { return tx.address == 0x373; }),
            2);
}

// In this process, so that the sleep recorder stands in for the 20 pauses
// of 10 s that a console without a valid wind sample costs.
TEST_P(LoggerRun, NoValidWindSampleStoresNullWind) {
  // Status byte 01 makes every sample invalid.
  emu_.poke_bytes(0x527, {0x01, 0x2C, 0xA0, 0x76, 0x98, 0x0B});
  const std::filesystem::path config = write_config();
  const sleep_recorder sleeps;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::time_t before = std::time(nullptr);
  const int status = logger::run(config.c_str());
  const std::time_t after = std::time(nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Warning: wind not known for this run: the console gave no valid sample in 20\n");
  row values = expected_values();
  values[5] = values[6] = values[7] = std::nullopt;
  expect_one_row(values, before, after);

  EXPECT_EQ(sleeps.nonzero(), std::vector<long long>(20, 10'000'000));
  std::vector<read_step> reads(column_reads.begin(), column_reads.begin() + 5);
  reads.insert(reads.end(), 20, {0x527, 6});
  reads.insert(reads.end(), column_reads.begin() + 6, column_reads.end());
  expect_reads(emu_, reads);
}

TEST_P(LoggerRun, DecimalCommaLocaleStillStoresFullStops) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  const std::filesystem::path config = write_config();
  ::testing::internal::CaptureStderr();
  std::time_t before = std::time(nullptr);
  const int status = logger::run(config.c_str());
  std::time_t after = std::time(nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  expect_one_row(expected_values(), before, after);
  sql_->exec("DELETE FROM " + table("weather"));

  // The program itself, started in that locale.
  before = std::time(nullptr);
  const outcome o =
      program({config.string()}, dir_, {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"}).wait();
  after = std::time(nullptr);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  expect_one_row(expected_values(), before, after);
}

TEST_P(LoggerRun, SecondLoggerWaitsForTheLineAndStoresItsOwnRow) {
  const std::filesystem::path config = write_config();
  const std::time_t first_from = std::time(nullptr);
  const outcome first = program({config.string()}, dir_).wait();
  const std::time_t first_to = std::time(nullptr);
  ASSERT_EQ(first.status, 0) << first.err;

  // Another user of the line holds it, as the first logger did while reading.
  const int holder = open(emu_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  emu_.clear_transcript();
  program second({config.string()}, dir_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(second.running()) << "the second logger did not wait for the line";
  EXPECT_EQ(emu_.handshakes(), 0);
  EXPECT_TRUE(emu_.transactions().empty());
  const std::time_t released = std::time(nullptr);
  close(holder);
  const outcome o = second.wait();
  const std::time_t second_to = std::time(nullptr);

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  expect_reads(emu_, column_reads);
  const std::vector<row> rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(time_within(rows[0], first_from, first_to));
  EXPECT_TRUE(time_within(rows[1], released, second_to));
  for (const row& r : rows) {
    EXPECT_EQ(readings_of(r), expected_values());
  }
}

// ---------------------------------------------------------------------------
// The command line, and what the logger says about its configuration
// ---------------------------------------------------------------------------

// A run of quorvel-logger as the user nobody, for what a service user meets:
// through setpriv, with no supplementary groups.
outcome run_as_nobody(const std::vector<std::string>& args, const std::filesystem::path& dir,
                      const std::filesystem::path& working_directory) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("no user nobody");
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                   QUORVEL_BINARY_DIR "/quorvel-logger"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir, {.directory = working_directory});
}

// A directory of the test's own, for runs that need no database.
class LoggerProgram : public ::testing::Test {
 protected:
  // A configuration whose device does not exist: a run ends at the open.
  std::filesystem::path write_deviceless_config(const std::string& name) {
    write_file(dir_ / name, "SERIAL_DEVICE " + missing_device().string() + "\n");
    return dir_ / name;
  }
  std::filesystem::path missing_device() const { return dir_ / "no-device"; }
  std::string unable_to_open() const {
    return "\nUnable to open serial device " + missing_device().string() + "\n";
  }
  std::string no_such_device() const {
    return missing_device().string() + ": No such file or directory\n";
  }

  static bool can_run_as_nobody() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
  }

  temp_dir work_{"quorvel-logger"};
  std::filesystem::path dir_ = work_.path();
};

TEST_F(LoggerProgram, HelpVersionAndUsageErrors) {
  const std::string usage = "Usage: quorvel-logger [--help] [--version] [CONFIG-FILE]\n";
  const std::string more = "Run 'quorvel-logger --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // out: its first line for --help
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"/etc/quorvel.conf", "--help"}, 0, usage, ""},
      {{"--version"}, 0, std::string("quorvel-logger ") + version + "\n", ""},
      {{"-V"}, 0, std::string("quorvel-logger ") + version + "\n", ""},
      {{"--bogus"}, 2, "", "quorvel-logger: unknown option --bogus\n" + usage + more},
      {{"-c", "quorvel.conf"}, 2, "", "quorvel-logger: unknown option -c\n" + usage + more},
      {{"-"}, 2, "", "quorvel-logger: unknown option -\n" + usage + more},
      {{"a.conf", "b.conf"},
       2,
       "",
       "quorvel-logger: too many arguments (2): give at most one configuration file\n" + usage +
           more},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const outcome o = program(c.args, dir_).wait();
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1), c.out);
    EXPECT_EQ(o.err, c.err);
  }
  const outcome help = program({"--help"}, dir_).wait();
  EXPECT_NE(help.out.find("\nExit status: 0 when the row was stored, 1 on a failure, 2 on a usage "
                          "error.\n"),
            std::string::npos)
      << help.out;

  // After "--" a word that starts with '-' is the file.
  write_deviceless_config("-odd.conf");
  const outcome odd = program({"--", "-odd.conf"}, dir_, {}, dir_).wait();
  EXPECT_EQ(odd.status, 1);
  EXPECT_EQ(odd.out, unable_to_open());
  EXPECT_EQ(odd.err, no_such_device());
}

// The service user may not read the file named: it says so, and reads the
// next file, as the search goes.
TEST_F(LoggerProgram, UnreadableConfigurationIsNamedWithItsReason) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv, to run as the user nobody";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::filesystem::path secret = dir_ / "secret.conf";
  write_file(secret, "SERIAL_DEVICE /dev/null\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  write_deviceless_config("quorvel.conf");
  ASSERT_EQ(chmod((dir_ / "quorvel.conf").c_str(), 0644), 0);

  const outcome o = run_as_nobody({secret.string()}, dir_, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, unable_to_open());
  EXPECT_EQ(o.err, "Cannot open configuration file " + secret.string() +
                       ": Permission denied\nReading configuration file quorvel.conf instead\n" +
                       no_such_device());
}

TEST_F(LoggerProgram, NoConfigurationAnywhereIsSaid) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv, to run as the user nobody";
  for (const char* fixed :
       {"/usr/local/etc/quorvel.conf", "/etc/quorvel/quorvel.conf", "/etc/quorvel.conf"}) {
    if (std::filesystem::exists(fixed)) GTEST_SKIP() << fixed << " exists on this machine";
  }
  // As nobody the default device cannot be opened (a world-writable one aside),
  // so the run ends there instead of waiting for a console.
  struct stat st {};
  if (stat("/dev/ttyS0", &st) == 0 && (st.st_mode & S_IWOTH) != 0) {
    GTEST_SKIP() << "/dev/ttyS0 is writable by everybody";
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const outcome o = run_as_nobody({}, dir_, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "\nUnable to open serial device /dev/ttyS0\n");
  const std::string said =
      "No configuration file found (tried quorvel.conf, /usr/local/etc/quorvel.conf, "
      "/etc/quorvel/quorvel.conf, /etc/quorvel.conf); using the built-in defaults\n/dev/ttyS0: ";
  EXPECT_EQ(o.err.substr(0, said.size()), said) << o.err;
}

// A typo in the path, a FIFO, an endless device, a directory: a message
// naming it and its reason, no hang, and the file of the working directory
// is read instead.
TEST_P(LoggerRun, ConfigurationPathThatCannotBeReadIsNamedAndTheSearchGoesOn) {
  write_config();  // dir_/quorvel.conf
  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path, reason;
  } cases[] = {
      {(dir_ / "quorvel.cnf").string(), "No such file or directory"},
      {fifo.string(), "not a regular file (a FIFO)"},
      {"/dev/zero", "not a regular file (a device)"},
      {"/dev/urandom", "not a regular file (a device)"},
      {dir_.string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::time_t before = std::time(nullptr);
    const outcome o = program({c.path}, dir_, {}, dir_).wait();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Cannot open configuration file " + c.path + ": " + c.reason +
                         "\nReading configuration file quorvel.conf instead\n");
    expect_one_row(expected_values(), before, after);
    sql_->exec("DELETE FROM " + table("weather"));
  }
}

// Every run, not only the first: a wrong unit or a value that does not fit
// means wrong readings or a wrong login. Keys of other programs pass.
TEST_P(LoggerRun, WarnsOfUnknownUnitsAndValuesThatDoNotFitAtEveryRun) {
  const std::filesystem::path config =
      write_config("MYSQL_PASWORD x\nWIND_SPEED kmh\nTIMEZONE " + std::string(20, 'z') + "\n");
  // The lines after those of the device and the database.
  const std::string text = read_file(config);
  const long last = std::count(text.begin(), text.end(), '\n');
  const std::string warnings =
      "Configuration file " + config.string() + ", line " + std::to_string(last - 1) +
      ": unknown unit name 'kmh' for WIND_SPEED (known: m/s, km/h, MPH); it stays m/s\n"
      "Configuration file " +
      config.string() + ", line " + std::to_string(last) +
      ": the value of TIMEZONE has 20 characters; at most 11 fit; line "
      "ignored\n";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::time_t before = std::time(nullptr);
    const outcome o = program({config.string()}, dir_).wait();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, warnings);
    expect_one_row(expected_values(), before, after);  // in m/s
    sql_->exec("DELETE FROM " + table("weather"));
  }
}

// The stable names under /dev/serial/by-id/ are long.
TEST_P(LoggerRun, SerialDeviceThroughASymbolicLinkOf200Characters) {
  const std::size_t base = (dir_ / "").string().size();
  const std::filesystem::path link =
      dir_ / ("usb-Weather_Console_" + std::string(200, 'x')).substr(0, 200 - base);
  ASSERT_EQ(link.string().size(), 200u);
  ASSERT_EQ(symlink(emu_.path().c_str(), link.c_str()), 0);
  expect_quiet_stored_run(write_config("SERIAL_DEVICE " + link.string() + "\n"));
}

// A generated password of 64 characters, punctuation and all, logs in whole.
TEST_P(LoggerOnServer, PasswordOf64CharactersLogsIn) {
  const std::string account = "'q64_" + std::to_string(getpid()) + "'@'" + settings_.host + "'";
  std::string password = "Aa0!#$%&()*+,-./:;<=>?@[]^_{|}~";
  while (password.size() < 64) password += static_cast<char>('a' + password.size() % 26);
  sql_->exec("DROP USER IF EXISTS " + account);
  sql_->exec("CREATE USER " + account + " IDENTIFIED BY '" + password + "'");
  sql_->exec("GRANT INSERT ON " + database_ + ".* TO " + account);
  expect_quiet_stored_run(write_config("MYSQL_USERNAME q64_" + std::to_string(getpid()) +
                                       "\nMYSQL_PASSWORD " + password + "\n"));
  sql_->exec("DROP USER " + account);
}

// ---------------------------------------------------------------------------
// Through a database outage with the spool
// ---------------------------------------------------------------------------

TEST_P(LoggerRun, SpoolKeepsEveryRowThroughAnOutageAndTheNextRunStoresThemInOrder) {
  const std::filesystem::path spool = dir_ / "state" / "spool";
  std::filesystem::create_directory(dir_ / "state");
  const unreachable_database down = unreachable();
  const std::filesystem::path down_config =
      write_config("SPOOL_FILE " + spool.string() + "\n" + down.lines, dir_ / "down.conf");
  const std::filesystem::path up_config = write_config("SPOOL_FILE " + spool.string() + "\n");

  const std::regex failed("(" + down.message +
                          ") \nRow not stored: ([^\n]+)\nRow kept in spool file " +
                          regex_escaped(spool.string()) + "\n");
  std::vector<std::string> spooled;
  for (int run = 1; run <= 3; ++run) {
    wait_for_next_second();
    const std::time_t before = std::time(nullptr);
    const outcome o = program({down_config.string()}, dir_).wait();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(o.status, 1) << "run " << run;
    EXPECT_EQ(o.out, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(o.err, m, failed)) << o.err;
    expect_statement(m[2], before, after);
    spooled.push_back(m[2]);
    EXPECT_EQ(read_file(spool), lines_text(spooled)) << "run " << run;
  }
  EXPECT_EQ(file_mode(spool), 0600u);
  EXPECT_TRUE(stored_rows().empty());

  wait_for_next_second();
  const std::time_t before = std::time(nullptr);
  const outcome o = program({up_config.string()}, dir_).wait();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(file_mode(spool), 0600u);
  EXPECT_FALSE(std::filesystem::exists(store::spool_side_path(spool)));

  const std::vector<row> rows = stored_rows();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(readings_of(rows[i]), expected_values()) << "row " << i;
    if (i < spooled.size()) {
      EXPECT_NE(spooled[i].find("('" + *rows[i][0] + "',"), std::string::npos)
          << "row " << i << " is not the row of run " << i + 1;
    }
  }
  EXPECT_TRUE(time_within(rows[3], before, after));
}

TEST_P(LoggerRun, RowWhoseInsertFailsWaitsInTheSpool) {
  const std::filesystem::path spool = dir_ / "spool";
  const narrow_database narrow = make_narrow_database();
  const std::string extra = "SPOOL_FILE " + spool.string() + "\n";
  const outcome o =
      program({write_config(extra + narrow.lines, dir_ / "narrow.conf").string()}, dir_).wait();
  EXPECT_EQ(o.status, 1);
  const std::regex shape("Could not insert row\\. ([^\n]+) " + regex_escaped(narrow_error()) +
                         " \nRow kept in spool file ([^\n]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, shape)) << o.err;
  EXPECT_EQ(m[2], spool.string());
  EXPECT_EQ(read_file(spool), m[1].str() + "\n");

  // Once the right table is there, the next run stores the kept row first.
  const std::string kept = m[1];
  wait_for_next_second();
  const outcome next = program({write_config(extra).string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(read_file(spool), "");
  const std::vector<std::string> stamps = stored_stamps();
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_NE(kept.find("('" + stamps[0] + "',"), std::string::npos) << kept;
}

// As after a run that died between the server's commit and the rewrite of
// the spool: a row already in the table, equal in every column, is not
// stored again.
TEST_P(LoggerRun, SpooledRowAlreadyStoredLeavesTheSpoolSilently) {
  const std::filesystem::path spool = dir_ / "spool";
  write_file(spool, lines_text({past_statement(1), past_statement(2), past_statement(3)}));
  sql_->exec(past_statement(2));
  const std::filesystem::path config = write_config("SPOOL_FILE " + spool.string() + "\n");

  const outcome o = program({config.string()}, dir_).wait();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(spool), "");
  const std::vector<std::string> stamps = stored_stamps();
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(stamps.begin(), stamps.begin() + 3),
            (std::vector<std::string>{past_stamp(1), past_stamp(2), past_stamp(3)}));
}

TEST_P(LoggerRun, ForeignSpoolLinesAreMovedToTheSideFileOnceAndNeverSent) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::string side = store::spool_side_path(spool.string());
  // Each would store a row at 14:30:5x if it reached the server; the last is
  // a row cut short by a full disk or a power cut.
  const std::vector<std::string> foreign = {
      past_statement(51) + "; DELETE FROM weather",
      past_statement(52).substr(0, past_statement(52).size() - 1) + "),('20240315143053'," +
          "'2024-03-15','14:30:53', " + expected_value_text() + ")",
      std::regex_replace(past_statement(54), std::regex("'22\\.5'"), "'22.50'"),
      past_statement(55).substr(0, 90),
  };
  // The numbers reported are the file's, an empty line counted.
  write_file(spool, lines_text({past_statement(1), foreign[0], "", foreign[1], past_statement(2),
                                foreign[2]}) +
                        foreign[3]);
  const std::filesystem::path config = write_config("SPOOL_FILE " + spool.string() + "\n");

  const outcome o = program({config.string()}, dir_).wait();
  EXPECT_EQ(o.status, 1);
  std::string expected_err;
  for (const int line : {2, 4, 6, 7}) {
    expected_err += "Spool file " + spool.string() + ", line " + std::to_string(line) +
                    ": not a row of this logger; moved to " + side + "\n";
  }
  EXPECT_EQ(o.err, expected_err);
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(read_file(side), lines_text(foreign));
  EXPECT_EQ(file_mode(side), 0600u);
  const std::vector<std::string> stamps = stored_stamps();
  ASSERT_EQ(stamps.size(), 3u);  // the two good lines and the run's own row
  EXPECT_EQ(stamps[0], past_stamp(1));
  EXPECT_EQ(stamps[1], past_stamp(2));

  wait_for_next_second();
  const outcome next = program({config.string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(read_file(side), lines_text(foreign));
}

// A spool full of garbage (a file written over by something else) is set
// aside whole, with the first few lines named and a count of the rest:
// standard error, often a mail from cron, does not get a line for each.
TEST_P(LoggerRun, AGarbageSpoolIsSetAsideWithAFewMessages) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::string side = store::spool_side_path(spool.string());
  std::vector<std::string> garbage;
  for (int i = 0; i < 2000; ++i) garbage.push_back("garbage " + std::to_string(i));
  std::vector<std::string> lines = garbage;
  lines.insert(lines.begin() + 1000, past_statement(1));
  write_file(spool, lines_text(lines));
  const outcome o =
      program({write_config("SPOOL_FILE " + spool.string() + "\n").string()}, dir_).wait();
  EXPECT_EQ(o.status, 1);
  std::string expected_err;
  for (int line = 1; line <= 5; ++line) {
    expected_err += "Spool file " + spool.string() + ", line " + std::to_string(line) +
                    ": not a row of this logger; moved to " + side + "\n";
  }
  expected_err += "Spool file " + spool.string() +
                  ": 1995 more lines that are not rows of this logger; moved to " + side + "\n";
  EXPECT_EQ(o.err, expected_err);
  EXPECT_EQ(read_file(side), lines_text(garbage));
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(stored_rows().size(), 2u);  // the good line and the run's own row
}

TEST_P(LoggerOnServer, RefusedRowIsSetAsideAndTheRowsAroundItAreStoredInOrder) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::string side = store::spool_side_path(spool.string());
  // In the logger's form, but out of range, too long, and of a wrong date
  // for the table (after a change of it, say): no retry can store them.
  const std::vector<std::string> refused = {
      std::regex_replace(past_statement(2), std::regex("'22\\.5'"), "'100000.0'"),
      std::regex_replace(past_statement(4), std::regex("'Sunny'"), "'Sunnyish'"),
  };
  sql_->exec("ALTER TABLE " + database_ + ".weather MODIFY forecast VARCHAR(6)");
  write_file(spool, lines_text({past_statement(1), refused[0], past_statement(3), refused[1],
                                past_statement(5)}));
  const std::filesystem::path config = write_config("SPOOL_FILE " + spool.string() + "\n");

  const outcome o = program({config.string()}, dir_).wait();
  EXPECT_EQ(o.status, 1);
  const std::regex shape("Could not insert spooled row\\. " + regex_escaped(refused[0]) +
                         " 1264: [^\n]+ \nCould not insert spooled row\\. " +
                         regex_escaped(refused[1]) + " 1406: [^\n]+ \nSpool file " +
                         regex_escaped(spool.string()) + ", line 2: refused for good; moved to " +
                         regex_escaped(side) + "\nSpool file " + regex_escaped(spool.string()) +
                         ", line 4: refused for good; moved to " + regex_escaped(side) + "\n");
  EXPECT_TRUE(std::regex_match(o.err, shape)) << o.err;
  const std::vector<std::string> stamps = stored_stamps();
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(stamps.begin(), stamps.begin() + 3),
            (std::vector<std::string>{past_stamp(1), past_stamp(3), past_stamp(5)}));
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(read_file(side), lines_text(refused));

  wait_for_next_second();
  const outcome next = program({config.string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(stored_rows().size(), 5u);
}

TEST_P(LoggerRun, UnusableSpoolIsReportedWithStatusOneAndTheRowNotLost) {
  write_file(dir_ / "file", "");
  std::filesystem::create_directory(dir_ / "directory");
  write_file(dir_ / "target", "someone else's\n");
  std::filesystem::create_symlink(dir_ / "target", dir_ / "link");
  const std::string under_file = (dir_ / "file" / "spool").string();
  const std::string directory = (dir_ / "directory").string();
  const std::string link = (dir_ / "link").string();
  const unreachable_database down = unreachable();
  const std::string row_lost = down.message + " \nRow not stored: INSERT [^\n]+\n";
  struct {
    std::string spool;
    bool database_up;
    std::string err;  // a regular expression
  } const cases[] = {
      {under_file, false,
       "Cannot lock spool file " + regex_escaped(under_file) + "\\.lock: Not a directory\n" +
           row_lost},
      {under_file, true,
       "Cannot lock spool file " + regex_escaped(under_file) + "\\.lock: Not a directory\n"},
      {directory, false,
       "Cannot read spool file " + regex_escaped(directory) + ": Is a directory\n" + row_lost},
      {directory, true,
       "Cannot read spool file " + regex_escaped(directory) + ": Is a directory\n"},
      {link, true,
       "Cannot read spool file " + regex_escaped(link) + ": a symbolic link, not followed\n"},
      {link, false,
       "Cannot read spool file " + regex_escaped(link) + ": a symbolic link, not followed\n" +
           row_lost},
  };
  for (const auto& c : cases) {
    std::string extra = "SPOOL_FILE " + c.spool + "\n";
    if (!c.database_up) extra += down.lines;
    const std::filesystem::path config = write_config(extra);
    wait_for_next_second();
    const outcome o = program({config.string()}, dir_).wait();
    EXPECT_EQ(o.status, 1) << c.spool;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << o.err;
    EXPECT_EQ(stored_rows().size(), c.database_up ? 1u : 0u) << c.spool;
    sql_->exec("DELETE FROM " + table("weather"));
  }
  EXPECT_EQ(read_file(dir_ / "target"), "someone else's\n");

  // The file that failed is named: here the spool's temporary file, whose
  // name a directory has taken, when the stored row leaves the spool.
  const std::filesystem::path spool = dir_ / "spool";
  std::filesystem::create_directory(dir_ / "spool.tmp");
  wait_for_next_second();
  const outcome o =
      program({write_config("SPOOL_FILE " + spool.string() + "\n").string()}, dir_).wait();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Cannot write spool file " + spool.string() + ".tmp: Is a directory\n");
  EXPECT_EQ(stored_rows().size(), 1u);
  EXPECT_EQ(store::spool_lines(read_file(spool)).size(), 1u);  // found stored by the next run
}

// A spool grown past what a run reads whole is not replayed, but it still
// takes the run's row: with the database down too, the row is on disk, and
// stored once the file is readable again.
TEST_P(LoggerRun, SpoolTooLargeToReadStillKeepsTheRow) {
  const std::filesystem::path spool = dir_ / "spool";
  {
    std::ofstream{spool};  // sparse: nothing of it is written out
  }
  std::filesystem::resize_file(spool, store::max_spool_bytes + 1);
  const unreachable_database down = unreachable();
  wait_for_next_second();
  const outcome o =
      program({write_config("SPOOL_FILE " + spool.string() + "\n" + down.lines).string()}, dir_)
          .wait();
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(std::regex_search(
      o.err, std::regex("^Cannot read spool file " + regex_escaped(spool.string()) +
                        ": larger than 256 MiB, not read\nRow kept in spool file " +
                        regex_escaped(spool.string()) + "\n")))
      << o.err;
  std::ifstream in(spool, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(store::max_spool_bytes + 1));
  const std::string tail{std::istreambuf_iterator<char>(in), {}};
  const std::vector<std::string> lines = store::spool_lines(tail);
  ASSERT_EQ(lines.size(), 2u);  // the line end put after the old text, then the row
  EXPECT_TRUE(store::is_logger_statement(lines[1])) << lines[1];

  // The operator takes the rest away; the next run stores the kept row.
  write_file(spool, lines[1] + "\n");
  wait_for_next_second();
  const outcome next =
      program({write_config("SPOOL_FILE " + spool.string() + "\n").string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(stored_rows().size(), 2u);
}

// Five loggers at once, each on a console of its own with readings of its
// own, one spool: every row is stored, whichever seconds they share.
TEST_P(LoggerRun, LoggersStartedAtOnceStoreEveryRow) {
  const std::filesystem::path spool = dir_ / "spool";
  std::vector<std::unique_ptr<emulator::station>> consoles;
  std::vector<std::unique_ptr<program>> runs;
  for (int i = 0; i < 5; ++i) {
    consoles.push_back(std::make_unique<emulator::station>());
    fill_station(*consoles.back());
    consoles.back()->poke_bytes(0x4D2, rain_total_bytes(100 + i));
    const std::filesystem::path run_dir = dir_ / ("run" + std::to_string(i));
    std::filesystem::create_directory(run_dir);
    const std::filesystem::path config = write_db_configuration(
        run_dir / "quorvel.conf", consoles.back()->path(), "SPOOL_FILE " + spool.string() + "\n");
    runs.push_back(std::make_unique<program>(std::vector<std::string>{config.string()}, run_dir));
  }
  for (auto& run : runs) {
    const outcome o = run->wait();
    EXPECT_EQ(o.status, 0) << o.err;
  }
  std::vector<std::string> totals;
  for (const row& r : stored_rows()) totals.push_back(r.at(14).value_or("NULL"));
  std::sort(totals.begin(), totals.end());
  EXPECT_EQ(totals, (std::vector<std::string>{"10.0", "10.1", "10.2", "10.3", "10.4"}));
  EXPECT_EQ(read_file(spool), "");
}

// The line is free for others while the run waits for the database, and a
// server that accepts but never answers ends the run at its time limit.
TEST_P(LoggerOnServer, ServerThatNeverAnswersEndsTheRunInTimeWithTheLineReleased) {
  const std::filesystem::path spool = dir_ / "spool";
  silent_listener silent;
  const std::filesystem::path config =
      write_config("SPOOL_FILE " + spool.string() + "\nMYSQL_PORT " +
                   std::to_string(silent.port()) + "\nMYSQL_CONNECT_TIMEOUT 2\n");
  const auto start = std::chrono::steady_clock::now();
  program run({config.string()}, dir_);
  ASSERT_TRUE(silent.wait_for_client(std::chrono::seconds(20)));
  const int line = open(emu_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  EXPECT_EQ(flock(line, LOCK_EX | LOCK_NB), 0) << "the line is still locked while connecting";
  close(line);
  expect_reads(emu_, column_reads);  // and every reading was taken before

  const outcome o = run.wait();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(took, std::chrono::seconds(2 + 4)) << "the connect limit is 2 s";
  const std::regex shape("2013: [^\n]+ \\(server 127\\.0\\.0\\.1:" + std::to_string(silent.port()) +
                         "\\) \nRow not stored: ([^\n]+)\nRow kept in spool file " +
                         regex_escaped(spool.string()) + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, shape)) << o.err;
  EXPECT_EQ(read_file(spool), m[1].str() + "\n");

  wait_for_next_second();
  const outcome next =
      program({write_config("SPOOL_FILE " + spool.string() + "\n").string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(stored_rows().size(), 2u);
  EXPECT_EQ(read_file(spool), "");
}

// Started with standard error (and more) closed, the logger must not write
// its messages into whatever it opens next: here the database connection,
// through a relay that keeps every byte the logger sends.
TEST_P(LoggerOnServer, ClosedStandardDescriptorsCarryNoMessageToTheDatabase) {
  const narrow_database narrow = make_narrow_database();
  const std::vector<int> closed_sets[] = {{2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closed_sets) {
    SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " descriptors up to 2");
    tcp_relay relay(settings_.port);
    const std::filesystem::path config = write_config(
        narrow.lines + "MYSQL_PORT " + std::to_string(relay.port()) + "\n", dir_ / "relay.conf");
    const outcome o = program({config.string()}, dir_, {}, {}, closed).wait();
    EXPECT_EQ(o.status, 1);  // the insert failed, and the message went nowhere
    const std::string sent = relay.received();
    EXPECT_NE(sent.find("weather"), std::string::npos) << "the relay saw no statement";
    EXPECT_EQ(sent.find("Could not insert"), std::string::npos);
    EXPECT_EQ(sent.find("Row not stored"), std::string::npos);
  }
}

// Runs killed with SIGKILL at random moments, then one clean run: every
// reading that reached the spool or the table is in the table once. A
// reading that reached neither died with its run before it was taken.
TEST_P(LoggerRun, KilledAtRandomMomentsEveryReadingTakenIsStoredOnce) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::filesystem::path config = write_config("SPOOL_FILE " + spool.string() + "\n");
  // The rain total tells each run's row apart, in tenths of a mm.
  const auto total_of = [](int run) {
    return std::to_string(run / 10) + "." + std::to_string(run % 10);
  };
  const auto as_stored = [](std::string_view quoted) {
    return std::string(quoted.substr(1, quoted.size() - 2));
  };
  const auto start = std::chrono::steady_clock::now();
  emu_.poke_bytes(0x4D2, rain_total_bytes(0));
  ASSERT_EQ(program({config.string()}, dir_).wait().status, 0);
  const auto one_run = std::chrono::steady_clock::now() - start;

  std::mt19937 random(20240315);
  std::set<std::string> taken = {total_of(0)};
  constexpr int runs = 30;
  for (int k = 1; k <= runs; ++k) {
    emu_.poke_bytes(0x4D2, rain_total_bytes(k));
    program run({config.string()}, dir_);
    std::this_thread::sleep_for(
        std::uniform_int_distribution<long long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(one_run).count() * 5 /
                   4)(random) *
        std::chrono::microseconds(1));
    kill(run.pid(), SIGKILL);
    run.wait();
    // Taken: in the spool or in the table by now.
    for (const std::string& line : store::spool_lines(read_file(spool))) {
      const std::optional<store::split_statement> split = store::split_insert(line);
      if (split && split->values.size() == 19) taken.insert(as_stored(split->values[14]));
    }
    for (const row& r : stored_rows()) taken.insert(r.at(14).value_or("NULL"));
  }
  emu_.poke_bytes(0x4D2, rain_total_bytes(runs + 1));
  const outcome clean = program({config.string()}, dir_).wait();
  EXPECT_EQ(clean.status, 0) << clean.err;
  taken.insert(total_of(runs + 1));

  std::multiset<std::string> stored;
  for (const row& r : stored_rows()) stored.insert(r.at(14).value_or("NULL"));
  EXPECT_EQ(stored, std::multiset<std::string>(taken.begin(), taken.end()));
  EXPECT_EQ(read_file(spool), "");
  EXPECT_FALSE(std::filesystem::exists(store::spool_side_path(spool.string())));
  RecordProperty("readings_taken", static_cast<int>(taken.size()));
}

// ---------------------------------------------------------------------------
// The SQLite file
// ---------------------------------------------------------------------------

// Another writer holds the file: the run waits its busy timeout and keeps
// its row, the page is made meanwhile from what is committed, and once the
// lock is gone the next run stores both.
TEST_P(LoggerOnSqlite, AFileLockedByAnotherWriterKeepsTheRowAndTheReportReadsOn) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::filesystem::path config =
      write_config("SPOOL_FILE " + spool.string() + "\nSQLITE_BUSY_TIMEOUT 1\n");
  ASSERT_EQ(program({config.string()}, dir_).wait().status, 0);
  sql_->exec("BEGIN IMMEDIATE");
  sql_->exec(
      "INSERT INTO weather (timestamp, rec_date, rec_time) VALUES "
      "('20990101000000','2099-01-01','00:00:00')");

  wait_for_next_second();
  const auto start = std::chrono::steady_clock::now();
  const outcome locked = program({config.string()}, dir_).wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(locked.status, 1);
  const std::regex shape(
      "Could not insert row\\. ([^\n]+) 5: database is locked \\(database file " +
      regex_escaped((dir_ / "weather.db").string()) + "\\) \nRow kept in spool file " +
      regex_escaped(spool.string()) + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(locked.err, m, shape)) << locked.err;
  EXPECT_EQ(read_file(spool), m[1].str() + "\n");

  // A reader is not held up by the writer: the page shows the committed row.
  const std::filesystem::path page = dir_ / "www";
  const program_output report = run_program(
      {QUORVEL_BINARY_DIR "/quorvel", "-c", config.string(), "report", "--out", page.string()},
      dir_);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_THAT(read_file(page / "index.html"), testing::Not(testing::HasSubstr("2099")));
  EXPECT_THAT(read_file(page / "index.html"), testing::HasSubstr("Newest reading: <time>"));

  sql_->exec("ROLLBACK");
  wait_for_next_second();
  const outcome next = program({config.string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(stored_rows().size(), 3u);
}

// A full file system under the file, then a read-only one: each time the row
// waits in the spool (on a file system of its own) and the next run, with
// room again, stores it once.
TEST_P(LoggerOnSqlite, AFullOrReadOnlyFileSystemKeepsTheRowInTheSpool) {
  const std::filesystem::path small = dir_ / "small";
  const small_file_system fs(small, "256k");
  if (!fs.mounted()) GTEST_SKIP() << fs.problem();
  const std::filesystem::path file = small / "weather.db";
  const std::filesystem::path spool = dir_ / "spool";
  const std::filesystem::path config =
      write_config("SQLITE_FILE " + file.string() + "\nSPOOL_FILE " + spool.string() + "\n");
  const auto rows_in_file = [&] {
    sql other(config_for(file));
    return other.rows("SELECT timestamp FROM weather").size();
  };
  const std::regex kept("[0-9]+: [^\n]+ \\(database file " + regex_escaped(file.string()) +
                        "\\) \nRow not stored: [^\n]+\nRow kept in spool file " +
                        regex_escaped(spool.string()) + "\n");

  fs.fill();
  const outcome full = program({config.string()}, dir_).wait();
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(std::regex_match(full.err, kept)) << full.err;
  EXPECT_EQ(store::spool_lines(read_file(spool)).size(), 1u);
  fs.empty();
  wait_for_next_second();
  const outcome room = program({config.string()}, dir_).wait();
  EXPECT_EQ(room.status, 0) << room.err;
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(rows_in_file(), 2u);

  ASSERT_TRUE(fs.set_read_only(true));
  wait_for_next_second();
  const outcome read_only = program({config.string()}, dir_).wait();
  ASSERT_TRUE(fs.set_read_only(false));
  EXPECT_EQ(read_only.status, 1);
  EXPECT_NE(read_only.err.find("Row kept in spool file " + spool.string() + "\n"),
            std::string::npos)
      << read_only.err;
  EXPECT_NE(read_only.err.find(": Read-only file system (database file " + file.string() + ")"),
            std::string::npos)
      << read_only.err;
  EXPECT_EQ(store::spool_lines(read_file(spool)).size(), 1u);
  wait_for_next_second();
  const outcome writable = program({config.string()}, dir_).wait();
  EXPECT_EQ(writable.status, 0) << writable.err;
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(rows_in_file(), 4u);
}

// ---------------------------------------------------------------------------
// A server of the test's own, paused and resumed
// ---------------------------------------------------------------------------

class PausedServer : public LoggerRun {
 protected:
  void SetUp() override {
    LoggerRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_.emplace(dir_ / "server");
    own_.emplace(server_->settings());
    own_->exec("USE quorvel");
  }
  void TearDown() override {
    own_.reset();
    server_.reset();
    LoggerRun::TearDown();
  }

  std::vector<std::string> own_stamps() {
    std::vector<std::string> stamps;
    for (const row& r : own_->rows("SELECT timestamp FROM weather ORDER BY timestamp")) {
      stamps.push_back(r.at(0).value_or("NULL"));
    }
    return stamps;
  }

  std::optional<private_server> server_;
  std::optional<sql> own_;
};

QUORVEL_ON_THE_SERVER(PausedServer);

TEST_P(PausedServer, RunEndsWithinItsLimitsAndTheNextStoresEveryRowOnce) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::string limits =
      "MYSQL_CONNECT_TIMEOUT 1\nMYSQL_READ_TIMEOUT 1\nMYSQL_WRITE_TIMEOUT 1\n";
  const std::filesystem::path config =
      write_configuration(dir_ / "paused.conf", emu_.path(), server_->settings(), "quorvel",
                          "SPOOL_FILE " + spool.string() + "\n" + limits);
  station_config c = config_for(server_->settings());
  get_configuration_from(&c, config.c_str(), {});
  const auto limit = store::longest_database_work(c);
  ASSERT_EQ(limit, std::chrono::seconds(7));

  // Paused before the run: it cannot even log in.
  ASSERT_TRUE(stop_process(server_->pid(), std::chrono::seconds(5)));
  auto start = std::chrono::steady_clock::now();
  const outcome before = program({config.string()}, dir_).wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(3));
  EXPECT_EQ(before.status, 1);
  static const std::regex kept(
      "(\\d+): [^\n]+ \nRow not stored: ([^\n]+)\nRow kept in spool file " +
      regex_escaped(spool.string()) + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(before.err, m, kept)) << before.err;
  EXPECT_EQ(m[1], "2013");
  EXPECT_EQ(read_file(spool), m[2].str() + "\n");
  ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);

  // Paused during a replay: the server takes a row into its socket and
  // stores it once it runs again, long after this run gave up on it.
  write_file(spool, read_file(spool) + lines_text({past_statement(1), past_statement(2)}));
  ::testing::internal::CaptureStderr();
  start = std::chrono::steady_clock::now();
  store::seams seams;
  seams.at = [&](store::step step, std::size_t sent) {
    if (step == store::step::sent && sent == 2) {
      EXPECT_TRUE(stop_process(server_->pid(), std::chrono::seconds(5)));
    }
  };
  const int during = store::store_rows(c, std::vector<std::string>{past_statement(3)}, seams);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(3));
  ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);
  EXPECT_EQ(during, 1);
  EXPECT_NE(err.find("Could not insert spooled row. " + past_statement(2) + " 2013: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Row kept in spool file"), std::string::npos) << err;
  const std::vector<std::string> waiting = store::spool_lines(read_file(spool));
  EXPECT_EQ(waiting, (std::vector<std::string>{past_statement(2), past_statement(3)}));

  wait_for_next_second();
  const outcome next = program({config.string()}, dir_).wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(read_file(spool), "");
  const std::vector<std::string> stamps = own_stamps();
  ASSERT_EQ(stamps.size(), 5u);  // the first paused run's, 14:30:01 to :03, the last run's
  EXPECT_EQ(std::count(stamps.begin(), stamps.end(), past_stamp(2)), 1);
  EXPECT_EQ(std::vector<std::string>(stamps.begin(), stamps.begin() + 3),
            (std::vector<std::string>{past_stamp(1), past_stamp(2), past_stamp(3)}));
}

// ---------------------------------------------------------------------------
// The store in this process
// ---------------------------------------------------------------------------

// Forked where a child must die at a chosen point; no console here, so the
// fork copies no other thread.
class SpoolReplay : public DatabaseTest {
 protected:
  station_config config(bool with_spool = true) const {
    station_config c = db_config();
    set_text(c.spool_file, with_spool ? (dir_ / "spool").string() : "");
    return c;
  }
};

class SpoolReplayOnServer : public SpoolReplay {};

QUORVEL_ON_BOTH_BACKENDS(SpoolReplay);
QUORVEL_ON_THE_SERVER(SpoolReplayOnServer);

TEST_P(SpoolReplay, KilledAtAnyPointTheNextRunStoresEveryRowOnceAndEmptiesTheSpool) {
  const std::filesystem::path spool = dir_ / "spool";
  const std::vector<std::string> waiting = {past_statement(1), past_statement(2),
                                            past_statement(3)};
  const station_config c = config();
  struct {
    store::step step;
    std::size_t sent;
    const char* where;
  } const points[] = {
      {store::step::spooled, 0, "the row in the spool, before connecting"},
      {store::step::connected, 0, "connected"},
      {store::step::sent, 1, "after the 1st replayed row"},
      {store::step::sent, 3, "after the 3rd"},
      {store::step::sent, 4, "after the run's own row"},
      {store::step::rewriting, 4, "before the spool is rewritten"},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.where);
    sql_->exec("DELETE FROM " + table("weather"));
    write_file(spool, lines_text(waiting));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      store::seams seams;
      seams.at = [&point](store::step step, std::size_t sent) {
        if (step == point.step && sent == point.sent) _exit(0);
      };
      store::store_rows(c, std::vector<std::string>{past_statement(4)}, seams);
      _exit(99);  // not stopped
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Written ahead: the run's own row is in the spool whatever happened.
    EXPECT_EQ(read_file(spool), lines_text(waiting) + past_statement(4) + "\n");
    EXPECT_EQ(stored_rows().size(), point.sent);

    ::testing::internal::CaptureStderr();
    const int next = store::store_row(c, past_statement(5));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(next, 0);
    EXPECT_EQ(read_file(spool), "");
    EXPECT_EQ(stored_stamps(),
              (std::vector<std::string>{past_stamp(1), past_stamp(2), past_stamp(3), past_stamp(4),
                                        past_stamp(5)}));
  }
}

// The hour that repeats when daylight saving time ends: two readings with
// one local time stamp, each a row, stored directly or replayed, and a
// replay after a crash stores neither twice. With time_utc the two are told
// apart even when every reading is the same; the table of 18 columns alone
// tells them apart by their readings.
TEST_P(SpoolReplay, TwoReadingsWithOneLocalTimeAreBothStored) {
  // 2026-10-25 00:05 and 01:05 UTC: 02:05 summer time, then 02:05 winter time.
  const std::time_t first = utc_time(2026, 10, 25, 0, 5), second = first + 3600;
  current_readings r;
  r.wind_direction_index = 4;
  std::snprintf(r.tendency, sizeof r.tendency, "%s", "Falling");
  std::snprintf(r.forecast, sizeof r.forecast, "%s", "Rainy");
  r.temperature_outdoor = 8.4;
  const scoped_time_zone berlin("Europe/Berlin");
  const std::string summer = store::logger_row(first, r, default_configuration);
  const std::string same_in_winter = store::logger_row(second, r, default_configuration);
  r.temperature_outdoor = 7.9;
  const std::string winter = store::logger_row(second, r, default_configuration);
  ASSERT_NE(summer.find("('20261025020500','2026-10-25','02:05:00', "), std::string::npos)
      << "no Europe/Berlin zone: " << summer;
  ASSERT_NE(same_in_winter.find("('20261025020500','2026-10-25','02:05:00', "), std::string::npos);

  const struct {
    bool with_utc;
    std::string first, second;
    std::vector<std::string> outdoor;
  } cases[] = {
      {true, summer, same_in_winter, {"8.4", "8.4"}},
      {false, summer, winter, {"7.9", "8.4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_utc ? "with time_utc" : "18 columns");
    if (!c.with_utc) drop_time_utc();
    const auto stored_at_two_past_five = [&] {
      std::vector<std::string> outdoor, utc;
      for (const row& stored : stored_rows()) {
        if (stored.at(0) != "20261025020500") continue;
        outdoor.push_back(stored.at(4).value_or("NULL"));
        if (stored.size() > 18) utc.push_back(stored[18].value_or("NULL"));
      }
      std::sort(outdoor.begin(), outdoor.end());
      EXPECT_EQ(outdoor, c.outdoor);
      if (c.with_utc) {
        std::sort(utc.begin(), utc.end());
        EXPECT_EQ(utc, (std::vector<std::string>{"2026-10-25 00:05:00", "2026-10-25 01:05:00"}));
      }
    };
    sql_->exec("DELETE FROM " + table("weather"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store::store_row(config(false), c.first), 0);
    EXPECT_EQ(store::store_row(config(false), c.second), 0);
    EXPECT_EQ(stored_rows().size(), 2u);
    stored_at_two_past_five();

    sql_->exec("DELETE FROM " + table("weather"));
    write_file(dir_ / "spool", lines_text({c.first, c.second}));
    EXPECT_EQ(store::store_row(config(), past_statement(1)), 0);
    // A crash before the rewrite: the same lines once more.
    write_file(dir_ / "spool", lines_text({c.first, c.second}));
    EXPECT_EQ(store::store_row(config(), past_statement(2)), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    stored_at_two_past_five();
    EXPECT_EQ(stored_rows().size(), 4u);
  }
}

// A spool kept from before the rows carried their UTC time still stores
// into a table with time_utc (NULL there), and a new row into a table
// without it stores its 18 columns.
TEST_P(SpoolReplay, RowsWithAndWithoutTheirUtcTimeFitTablesWithAndWithout) {
  const std::string old_row =
      store::insert_statement("'20240315143001','2024-03-15','14:30:01'", expected_value_text());
  write_file(dir_ / "spool", lines_text({old_row}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store::store_row(config(), past_statement(2)), 0);
  std::vector<row> rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at(18), std::nullopt);
  EXPECT_EQ(rows[1].at(18), "2024-03-15 13:30:02");
  // Once more, as after a crash before the rewrite: stored already.
  write_file(dir_ / "spool", lines_text({old_row, past_statement(2)}));
  EXPECT_EQ(store::store_row(config(), past_statement(3)), 0);
  EXPECT_EQ(stored_stamps(),
            (std::vector<std::string>{past_stamp(1), past_stamp(2), past_stamp(3)}));

  drop_time_utc();
  EXPECT_EQ(store::store_row(config(false), past_statement(4)), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  rows = stored_rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].size(), 18u);
  EXPECT_EQ(readings_of(rows[3]), expected_values());
}

// A user that may insert and not read: rows go as they are, and a replay
// says that it could not check for rows already stored.
TEST_P(SpoolReplayOnServer, UserWithoutSelectStoresRowsUnchecked) {
  const std::string user = "qins_" + std::to_string(getpid());
  const std::string account = "'" + user + "'@'" + settings_.host + "'";
  sql_->exec("DROP USER IF EXISTS " + account);
  sql_->exec("CREATE USER " + account + " IDENTIFIED BY 'insert-only'");
  sql_->exec("GRANT INSERT ON " + database_ + ".* TO " + account);
  station_config c = config();
  set_text(c.mysql_username, user);
  set_text(c.mysql_password, "insert-only");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store::store_row(c, past_statement(1)), 0);  // nothing to replay: nothing to say
  write_file(dir_ / "spool", lines_text({past_statement(2)}));
  EXPECT_EQ(store::store_row(c, past_statement(3)), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Spool file " + (dir_ / "spool").string() +
                ": rows replayed without the check for rows already stored, for want of SELECT "
                "on the table: grant it to the logger's user\n");
  EXPECT_EQ(stored_stamps(),
            (std::vector<std::string>{past_stamp(1), past_stamp(2), past_stamp(3)}));
  // The columns it may write are known all the same: time_utc is filled.
  for (const row& r : stored_rows()) EXPECT_NE(r.at(18), std::nullopt);
  EXPECT_EQ(read_file(dir_ / "spool"), "");
  sql_->exec("DROP USER " + account);
}

// The append fails as on a full disk: the spool stays as it was, and the
// row is stored without it.
TEST_P(SpoolReplay, SpoolThatCannotGrowLeavesTheRowToBeStoredDirectly) {
  const std::filesystem::path spool = dir_ / "spool";
  write_file(spool, lines_text({past_statement(1)}));
  store::seams seams;
  seams.files = [&](store::spool_step step, const std::string& path) {
    return step == store::spool_step::write && path == spool.string() ? ENOSPC : 0;
  };
  ::testing::internal::CaptureStderr();
  const int status =
      store::store_rows(config(), std::vector<std::string>{past_statement(2)}, seams);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot write spool file " + spool.string() + ": No space left on device\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(spool), lines_text({past_statement(1)}));
  EXPECT_EQ(stored_stamps(), std::vector<std::string>{past_stamp(2)});
}

}  // namespace
}  // namespace quorvel
