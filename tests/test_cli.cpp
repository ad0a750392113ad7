// The quorvel tool: its pure formatting, and the real binary run against the
// fake console. The console's memory is filled at literal addresses with
// literal bytes; what the tool prints is parsed back and compared with the
// values the library returns for the same memory, and every change of a
// record is read back from the fake console's memory.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "cli/format.h"
#include "config/config.h"
#include "emulator/emulator.h"
#include "station/station.h"
#include "tests/support/history.h"
#include "tests/support/readings.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using json = nlohmann::json;

// Stands for a reading the console could not give. NaN is unequal to itself, so a missing value is
// recognised with std::isnan, or by the dash, empty field or null in the output, and not with ==.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The build passes the directory in as a macro. Writing "/quorvel" right after it works because
// the macro expands to a string literal and adjacent literals are joined.
const std::string quorvel_binary = QUORVEL_BINARY_DIR "/quorvel";

// ---------------------------------------------------------------------------
// Pure formatting
// ---------------------------------------------------------------------------

// The shared sample with the readings that only the tool shows (the
// absolute pressure and its correction), an outdoor temperature below zero
// and a rain amount that is the widest value of the table.
current_readings sample_current() {
  // Starts from the shared readings and overrides just the fields set below, so an expectation
  // such as the dew point of 1.76 comes from sample_readings() and not from this function.
  current_readings v = sample_readings();
  v.temperature_outdoor = -5.3;
  v.rain_1h = 12.5;
  v.rain_24h = 1234.56;
  v.rel_pressure = 1013.5;
  v.abs_pressure = 1013.2;
  v.pressure_correction = -4.5;
  // Has to come after the assignments above. The heat index, apparent temperature and feels-like
  // value depend on the outdoor temperature, and the table test expects results that belong to
  // -5.3 °C.
  derive_values(v, default_configuration);
  return v;
}

unit_labels default_units() {
  station_config c = default_configuration;
  return labels_for(c);
}

// label -> the cells after it, split at runs of two or more blanks.
std::map<std::string, std::vector<std::string>> table_rows(const std::string& text) {
  // A single blank stays inside a cell, so "Indoor temperature" or "2009-09-07 14:35" remains one
  // cell. An empty column leaves nothing behind but more blanks, so rows of one table can come
  // back with different numbers of cells.
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::size_t pos = 0;
    while (pos < line.size()) {
      // For "Wind speed  4.4  m/s" the first cell ends at offset 10. The search from there skips
      // the two blanks and starts the next cell at offset 12.
      const std::size_t start = line.find_first_not_of(' ', pos);
      // What is left of the line is blanks, so there is no further cell.
      if (start == std::string::npos) break;
      std::size_t end = line.find("  ", start);
      // Without another double blank the cell runs to the end of the line, which is how the unit
      // in the last column is taken.
      if (end == std::string::npos) end = line.size();
      cells.push_back(line.substr(start, end - start));
      pos = end;
    }
    if (!cells.empty()) {
      const std::string label = cells.front();
      cells.erase(cells.begin());
      // A later line with the same label replaces the earlier one, so labels have to be unique
      // within a table. A line that holds nothing but a label maps to an empty list.
      rows[label] = cells;
    }
  }
  return rows;
}

TEST(CliFormat, CurrentTableHasEveryValueWithItsUnitAligned) {
  const std::string text =
      cli::current_output(sample_current(), default_units(), cli::output_format::table);
  const auto rows = table_rows(text);
  using row = std::vector<std::string>;
  EXPECT_EQ(rows.at("Indoor temperature"), (row{"22.47", "°C"}));
  EXPECT_EQ(rows.at("Outdoor temperature"), (row{"-5.3", "°C"}));
  EXPECT_EQ(rows.at("Dew point"), (row{"1.76", "°C"}));
  EXPECT_EQ(rows.at("Wind chill"), (row{"4", "°C"}));
  EXPECT_EQ(rows.at("Indoor humidity"), (row{"45", "%"}));
  EXPECT_EQ(rows.at("Outdoor humidity"), (row{"80", "%"}));
  EXPECT_EQ(rows.at("Wind speed"), (row{"4.4", "m/s"}));
  EXPECT_EQ(rows.at("Wind direction"), (row{"112.5", "°"}));
  EXPECT_EQ(rows.at("Wind compass point"), (row{"ESE"}));
  EXPECT_EQ(rows.at("Rain, last hour"), (row{"12.5", "mm"}));
  EXPECT_EQ(rows.at("Rain, last 24 hours"), (row{"1234.56", "mm"}));
  EXPECT_EQ(rows.at("Rain, total"), (row{"100", "mm"}));
  EXPECT_EQ(rows.at("Relative pressure"), (row{"1013.5", "hPa"}));
  EXPECT_EQ(rows.at("Absolute pressure"), (row{"1013.2", "hPa"}));
  EXPECT_EQ(rows.at("Pressure correction"), (row{"-4.5", "hPa"}));
  EXPECT_EQ(rows.at("Pressure tendency"), (row{"Rising"}));
  EXPECT_EQ(rows.at("Forecast"), (row{"Sunny"}));
  // Derived, to a tenth: -5.3 °C is below 40 °F, so the heat index is the
  // temperature.
  EXPECT_EQ(rows.at("Heat index"), (row{"-5.3", "°C"}));
  EXPECT_EQ(rows.at("Apparent temperature"), (row{"-11.3", "°C"}));
  EXPECT_EQ(rows.at("Feels like"), (row{"-11.1", "°C"}));
  // Seventeen readings and the three derived values. The exact count catches a row that was added
  // or doubled without an expectation above.
  EXPECT_EQ(rows.size(), 20u);

  // The values end in one column, the units start in one column.
  std::istringstream in(text);
  // The three rows without a unit end directly at the value column, so their line lengths give its
  // position. Their text is plain ASCII, so bytes and columns agree here, which would not hold for
  // a row ending in "°C".
  std::set<std::size_t> value_ends;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pressure tendency") || line.starts_with("Forecast") ||
        line.starts_with("Wind compass")) {
      value_ends.insert(line.size());
    }
  }
  // One distinct length means the three values end in the same column. That the three rows exist
  // at all was settled by the rows.at() checks above.
  EXPECT_EQ(value_ends.size(), 1u) << text;
  // The value column ends at 29 characters: 20 for the longest label, "Apparent temperature", a
  // gap of 2, and 7 for the widest value, 1234.56. So this label of 18 is followed by 6 blanks and
  // a value of 5, and the next one of 19 by 3 blanks and a value of 7.
  EXPECT_THAT(text, HasSubstr("Indoor temperature      22.47  °C\n"));
  EXPECT_THAT(text, HasSubstr("Rain, last 24 hours   1234.56  mm\n"));
}

TEST(CliFormat, MissingWindShowsDashInTablesEmptyInCsvAndNullInJson) {
  current_readings v = sample_current();
  v.wind_speed = nan;
  v.wind_direction = nan;
  // Index 7 would be a plausible direction, 7 * 22.5 = 157.5°, so printing it would look like a
  // real reading. The checks below require it to vanish along with the wind itself, in the index
  // as well as in the compass point.
  v.wind_direction_index = 7;  // the last sample's nibble, meaningless here
  const auto rows = table_rows(cli::current_output(v, default_units(), cli::output_format::table));
  EXPECT_EQ(rows.at("Wind speed").front(), "-");
  EXPECT_EQ(rows.at("Wind direction").front(), "-");
  EXPECT_EQ(rows.at("Wind compass point").front(), "-");

  // A row without a value still has its three fields: key, empty value, unit. The leading line
  // break in the expected text ties the first key to the start of a line, and the rest follows
  // without a gap, which also fixes the order of the four rows.
  const std::string csv = cli::current_output(v, default_units(), cli::output_format::csv);
  EXPECT_THAT(csv, HasSubstr("\nwind_speed,,m/s\nwind_direction,,°\nwind_direction_index,,\n"
                             "wind_compass,,\n"));

  const json j = json::parse(cli::current_output(v, default_units(), cli::output_format::json));
  EXPECT_TRUE(j.at("wind_speed").is_null());
  EXPECT_TRUE(j.at("wind_direction").is_null());
  EXPECT_TRUE(j.at("wind_direction_index").is_null());
  EXPECT_TRUE(j.at("wind_compass").is_null());
  // The missing wind must not affect its neighbours: a reading that is present is still a number.
  EXPECT_EQ(j.at("temperature_indoor").get<double>(), 22.47);
}

TEST(CliFormat, TextPieces) {
  // The fields of a station_timestamp run minute, hour, day, month, year, the reverse of the
  // printed order.
  EXPECT_EQ(cli::timestamp_text({35, 14, 7, 9, 2009}), "2009-09-07 14:35");
  // A zero month and day are printed as they are and neither rejected nor normalised into some
  // other date.
  EXPECT_EQ(cli::timestamp_text({0, 0, 0, 0, 2000}), "2000-00-00 00:00");

  // Widths count characters: "°C" and "5°" are one column narrower than
  // their bytes, in a left- and a right-aligned column that both pad.
  EXPECT_EQ(cli::align_table({{"°C", "5°", "x"}, {"bbb", "22", "y"}, {"cc"}}, {false, true}),
            "°C   5°  x\n"
            "bbb  22  y\n"
            "cc\n");

  // The count done is padded to the width of the total, so the line keeps its length from 0 to 175
  // and can be redrawn in place.
  EXPECT_EQ(cli::progress_line("history", 0, 175, 10), "history   0/175 [----------]");
  // The filled part is rounded down: 88 * 10 / 175 is 5.03, which gives 5 of 10 marks.
  EXPECT_EQ(cli::progress_line("history", 88, 175, 10), "history  88/175 [#####-----]");
  EXPECT_EQ(cli::progress_line("history", 175, 175, 10), "history 175/175 [##########]");

  // Case and surrounding blanks or line ends do not matter, since the answer arrives as a typed
  // line with its line break.
  for (const char* yes : {"y", "Y", "yes", "YES", " yes \n"}) EXPECT_TRUE(cli::is_yes(yes)) << yes;
  // Everything but a full "y" or "yes" refuses. The empty string and the bare line end count as
  // no, which is what the prompt's [y/N] promises, and "ye" or "yess" is not accepted as nearly
  // right.
  for (const char* no : {"", "n", "no", "ye", "yess", "y y", "\n"}) {
    EXPECT_FALSE(cli::is_yes(no)) << no;
  }
}

// ---------------------------------------------------------------------------
// The binary
// ---------------------------------------------------------------------------

using run_result = program_output;

// The time of each history record and --info, from a bookkeeping that holds
// together: a record every 5 minutes, the newest at 14:35 CET in slot 11.
TEST(CliFormat, HistoryTimesAndTheBookkeepingWithItsMeaning) {
  // Has to be in force before the ring is dated. In this zone 13:37:10 UTC on 15 March is 14:37:10
  // local time, which agrees with the console's clock of 14:37; another zone would put the two
  // apart by hours.
  scoped_time_zone zone("Europe/Berlin");
  const history::info info{5, 3, {35, 14, 15, 3, 2024}, 11, 175};
  // The bookkeeping fits this clock: the newest record of 14:35 plus the interval of 5 minutes
  // makes the next one due at 14:40, which is 3 minutes after 14:37, the second count.
  const station_timestamp clock{37, 14, 15, 3, 2024};
  const history::ring_dating dating =
      history::date_ring(info, clock, utc_time(2024, 3, 15, 13, 37, 10));
  // An empty problem means the ring could be dated. The slot_time() calls below rely on
  // dating.ring, so the test stops here if it could not.
  ASSERT_EQ(dating.problem, "");
  const unit_labels units = labels_for(default_configuration);
  const std::vector<cli::history_column> columns = cli::history_columns(units);
  // Cells are read low nibble first, least significant cell first. EA 64 45 starts with A, E, 4,
  // 6, 5, which is 0x564EA = 353514: the last three digits give 51.4 - 30 = 21.4 °C indoors, the
  // first three 35.3 - 30 = 5.3 °C outdoors. Further on, 4, 6, 0 is 0x064 = 100 rain counts of
  // 0.518 mm, or 51.8 mm.
  const history::record r = history::decode_record(
      std::array<unsigned char, 10>{0xEA, 0x64, 0x45, 0xE5, 0x6D, 0x67, 0x64, 0xE0, 0x00, 0x05},
      default_configuration);

  using cli::output_format;
  // The head shows the raw bookkeeping values under neutral names, as comment lines ahead of the
  // column titles. The version that explains them is history_info_output(), checked further down.
  EXPECT_EQ(cli::history_head(output_format::csv, info, units, columns, ""),
            "# count1=5,count2=3,time_last=2024-03-15 14:35,byte1=11,byte2=175\n"
            "# units: temperature=°C,pressure=hPa,rain=mm,wind_speed=m/s,wind_direction=°\n"
            "# time: local time of each record, by the bookkeeping\n"
            "slot,time,temperature_indoor,temperature_outdoor,pressure,humidity_indoor,"
            "humidity_outdoor,rain,wind_speed,wind_direction,dewpoint,windchill\n");
  // Slot 12 follows the newest slot, 11, in a full ring of 175, so it holds the oldest record.
  // That one is 174 intervals of 5 minutes, 14 hours and 30 minutes, older than 14:35, which gives
  // 00:05 on the same day.
  EXPECT_EQ(
      cli::history_line(output_format::csv, columns, {12, r, history::slot_time(dating.ring, 12)}),
      "12,2024-03-15 00:05,21.4,5.3,1013.2,45,67,51.8,1.4,112.5,-0.3,4.4\n");
  // One slot before the newest means one interval earlier: 14:35 less 5 minutes.
  EXPECT_EQ(json::parse(cli::history_line(output_format::json, columns,
                                          {10, r, history::slot_time(dating.ring, 10)}))
                .at("time"),
            "2024-03-15 14:30");
  // The key is present even when there is no problem, so a reader of the JSON can test it for null
  // without first asking whether it exists.
  EXPECT_TRUE(json::parse(cli::history_head(output_format::json, info, units, columns, ""))
                  .at("time_problem")
                  .is_null());

  EXPECT_EQ(cli::history_info_output(output_format::table, info, clock, dating),
            "Interval       5                 minutes from one record to the next (first count)\n"
            "Next record    3                 minutes until the console makes the next record "
            "(second count)\n"
            "Newest record  2024-03-15 14:35  local time of the newest record (time stamp)\n"
            "Newest slot    11                slot of the newest record (first byte)\n"
            "Records held   175               records in the ring (second byte)\n"
            "Console clock  2024-03-15 14:37  the console's own clock\n"
            "Oldest record  2024-03-15 00:05  local time of the oldest record held, by the "
            "dating rule\n"
            "Dating         sound             the values hold together: every record is dated\n");
  // Parsed values are compared, not text, so the order of the keys and the white space do not
  // matter, while a missing or an additional key does.
  const json j = json::parse(cli::history_info_output(output_format::json, info, clock, dating));
  EXPECT_EQ(j, json::parse(R"({"interval":5,"minutes_left":3,"time_last":"2024-03-15 14:35",
      "newest_slot":11,"held":175,"console_clock":"2024-03-15 14:37",
      "oldest":"2024-03-15 00:05","dating_problem":null})"));

  // Refused: no times, and the reason, quoted in CSV for its commas.
  const history::info late{5, 3, {28, 14, 15, 3, 2024}, 11, 175};
  // Just the newest record's time differs from the sound case: 14:28 is 9 minutes before the
  // console's 14:37, longer than one interval of 5 minutes, so at least one record would be
  // missing between them.
  const history::ring_dating refused =
      history::date_ring(late, clock, utc_time(2024, 3, 15, 13, 37, 10));
  const std::string csv = cli::history_info_output(output_format::csv, late, clock, refused);
  // The row for the oldest record stays in the output with an empty value, so the set of rows is
  // the same whether or not the ring could be dated.
  EXPECT_THAT(csv, HasSubstr("\noldest,,\"local time of the oldest record held, by the dating "
                             "rule\"\n"));
  EXPECT_THAT(csv, HasSubstr("\ndating_problem,\"the newest history record's time 2024-03-15 "
                             "14:28 is 9 minutes before the console's clock (2024-03-15 14:37), "
                             "more than the interval of 5 minutes\",why the records cannot be "
                             "dated\n"));
  EXPECT_THAT(cli::history_head(output_format::table, late, units, columns, refused.problem),
              HasSubstr("\nTime: not known: the newest history record's time 2024-03-15 14:28"));
}

class CliRun : public testing::Test {
 protected:
  // Gives a test a configuration that names nothing but the fake console, so that the units and
  // other settings are the defaults unless the test writes its own.
  void SetUp() override { write_config(""); }

  // The test configuration: the fake console's line and `extra` lines.
  void write_config(const std::string& extra) {
    write_file(config_path(), "SERIAL_DEVICE " + emu.path() + "\n" + extra);
  }
  std::string config_path() const { return (dir_ / "quorvel.conf").string(); }

  // Runs quorvel with `args` and the test configuration, standard input
  // from /dev/null, in the test directory.
  run_result run(std::vector<std::string> args, bool with_config = true) {
    std::vector<std::string> full = {quorvel_binary};
    if (with_config) {
      // The option goes ahead of the subcommand. Tests that place -c themselves, or want no
      // configuration at all, pass false for with_config.
      full.push_back("-c");
      full.push_back(config_path());
    }
    full.insert(full.end(), args.begin(), args.end());
    // The working directory is also where config_path() lies, so a search for ./quorvel.conf finds
    // the test's own file and not one from the place where the tests were started.
    return run_program(full, dir_.path(), {.directory = dir_.path()});
  }

  // Runs quorvel on a pseudo-terminal that answers `answer` to its question;
  // `out` holds everything it wrote there.
  run_result run_on_terminal(std::vector<std::string> args, const std::string& answer) {
    int master = -1, slave = -1;
    run_result r;
    // ADD_FAILURE records the failure and lets the function return its result. The ASSERT macros
    // return without a value and cannot be used in a function that has one.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return r;
    }
    std::vector<std::string> full = {quorvel_binary, "-c", config_path()};
    full.insert(full.end(), args.begin(), args.end());
    const child_stream terminal{.descriptor = slave};
    // The three standard streams share one terminal, so the tool sees a person to ask and its
    // output and messages arrive mixed in one stream.
    child_process tool(full, {.in = terminal, .out = terminal, .err = terminal});
    // Must follow the start of the child, which needs the descriptor, and must come before the
    // reading. While this process holds the slave side open, reading from the master does not
    // report the tool's end, and the loop below would run until its deadline.
    close(slave);
    // The line waits in the terminal's input until the tool reads it.
    EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    // Read until the tool has ended and closed its side (EIO), a minute at most.
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      // Waiting in steps of 100 ms lets the loop look at the deadline again when the tool is
      // silent. A timeout and an interrupted poll are both simply tried again.
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      // With its default settings the terminal echoes the answer and writes a line end as "\r\n".
      // The tests therefore look for pieces of `out` and do not compare it as a whole.
      r.out.append(buffer, static_cast<std::size_t>(n));
    }
    // The master stays open until the tool has been waited for, because its writes to the terminal
    // would fail once the other side was gone.
    r.status = wait_for_exit(tool);
    close(master);
    return r;
  }

  // The values that the tool read: the library's for the same memory.
  template <typename F>
  auto with_station(F f) {
    // Opens the fake console's line a second time, through the library. The tests call this after
    // run() has returned, so the tool no longer uses the line.
    const station_handle ws = open_weatherstation(emu.path().c_str());
    // The result is taken before the handle is closed, so `f` has to return something that does
    // not need the handle any more. It also has to return a value, since a void result cannot be
    // stored.
    auto result = f(ws);
    close_weatherstation(ws);
    return result;
  }

  // Neither a transaction nor a handshake was recorded. The emulator belongs to the whole test and
  // keeps its record from run to run, so one check at the end of a loop covers the runs before it.
  bool line_untouched() const { return emu.transactions().empty() && emu.handshakes() == 0; }

  // A fresh fixture is made for each test, so memory, faults and transcript start anew there, but
  // within one test they carry over from one run to the next.
  emulator::station emu;
  temp_dir dir_{"quorvel-cli"};
};

// The current values at their addresses. The wind sample is valid, so no
// reader waits.
void poke_current(emulator::station& emu) {
  // Digits are stored with the least significant first, low nibble before high: 47 52 reads 5247,
  // or 52.47, and the console's offset of 30 makes that 22.47 °C. The outdoor bytes 30 35 read
  // 3530 and give 5.30 °C in the same way.
  emu.poke_bytes(0x346, {0x47, 0x52});  // indoor 22.47 °C
  emu.poke_bytes(0x373, {0x30, 0x35});  // outdoor 5.30 °C
  emu.poke_bytes(0x3CE, {0x08, 0x28});  // dew point 28.08 - 30 = -1.92 °C
  emu.poke_bytes(0x3A0, {0x00, 0x34});  // wind chill 4.00 °C
  emu.poke_bytes(0x3FB, {0x45});        // indoor humidity 45 %
  emu.poke_bytes(0x419, {0x80});        // outdoor humidity 80 %
  // 4.4 m/s, index 5 (112.5°), further directions 6, 7, 8, 9, 10
  emu.poke_bytes(0x527, {0x00, 0x2C, 0x50, 0x76, 0x98, 0xBA});
  // Six digits in hundredths of a millimetre: 50 12 00 reads 001250.
  emu.poke_bytes(0x4B4, {0x50, 0x12, 0x00});  // rain 1 h 12.50 mm
  emu.poke_bytes(0x497, {0x56, 0x34, 0x12});  // rain 24 h 1234.56 mm
  emu.poke_bytes(0x4D2, {0x00, 0x00, 0x01});  // rain total 100.00 mm
  // Pressures are in tenths: 35 01 01 reads 010135, which is 1013.5 hPa. The correction below is
  // stored with 1000 added, so its 009955 means 995.5 - 1000 = -4.5 hPa.
  emu.poke_bytes(0x5E2, {0x35, 0x01, 0x01});  // relative 1013.5 hPa
  emu.poke_bytes(0x5D8, {0x32, 0x01, 0x01});  // absolute 1013.2 hPa
  emu.poke_bytes(0x5EC, {0x55, 0x99, 0x00});  // correction 995.5 - 1000
  emu.poke_bytes(0x26B, {0x12});              // Rising, Sunny
}

TEST_F(CliRun, CurrentJsonHoldsWhatTheLibraryReads) {
  poke_current(emu);
  const run_result r = run({"current", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);

  // Holds copies of everything the library returns, the two texts included, so that the values
  // outlive the handle, which is closed before the comparisons begin.
  struct library_values {
    double ti, to, dp, wc;
    int hi, ho;
    double speed;
    int index;
    double directions[6];
    double r1, r24, rt, rel, abs, corr;
    char tendency[16], forecast[16];
  };
  const library_values lib = with_station([](station_handle ws) {
    library_values v{};
    // The 0 asks for degrees Celsius, and the factor 1.0 in the calls below leaves m/s, mm and hPa
    // as they are. That matches the default units the tool was run with.
    v.ti = temperature_indoor(ws, 0);
    v.to = temperature_outdoor(ws, 0);
    v.dp = dewpoint(ws, 0);
    v.wc = windchill(ws, 0);
    v.hi = humidity_indoor(ws);
    v.ho = humidity_outdoor(ws);
    // Returns the speed and fills in the index and six directions. The first of these is the
    // current one, 112.5° for index 5, and it is the one the tool reports.
    v.speed = wind_all(ws, 1.0, &v.index, v.directions);
    v.r1 = rain_1h(ws, 1.0);
    v.r24 = rain_24h(ws, 1.0);
    v.rt = rain_total(ws, 1.0);
    v.rel = rel_pressure(ws, 1.0);
    v.abs = abs_pressure(ws, 1.0);
    v.corr = pressure_correction(ws, 1.0);
    tendency_forecast(ws, v.tendency, v.forecast);
    return v;
  });

  // JSON numbers are the library's values rounded to the console's
  // resolution: hundredths of a degree and of a mm, tenths of a m/s and hPa.
  const auto at = [](double value, int decimals) { return rounded(value, decimals); };
  // Exact comparison of doubles is right here, because both sides round the same reading to the
  // same number of decimals. The checks against literal values further down allow 1e-9 instead.
  EXPECT_EQ(j.at("temperature_indoor").get<double>(), at(lib.ti, 2));
  EXPECT_EQ(j.at("temperature_outdoor").get<double>(), at(lib.to, 2));
  EXPECT_EQ(j.at("dewpoint").get<double>(), at(lib.dp, 2));
  EXPECT_EQ(j.at("windchill").get<double>(), at(lib.wc, 2));
  EXPECT_EQ(j.at("humidity_indoor").get<int>(), lib.hi);
  EXPECT_EQ(j.at("humidity_outdoor").get<int>(), lib.ho);
  EXPECT_EQ(j.at("wind_speed").get<double>(), at(lib.speed, 1));
  EXPECT_EQ(j.at("wind_direction").get<double>(), lib.directions[0]);
  EXPECT_EQ(j.at("wind_direction_index").get<int>(), lib.index);
  EXPECT_EQ(j.at("rain_1h").get<double>(), at(lib.r1, 2));
  EXPECT_EQ(j.at("rain_24h").get<double>(), at(lib.r24, 2));
  EXPECT_EQ(j.at("rain_total").get<double>(), at(lib.rt, 2));
  EXPECT_EQ(j.at("rel_pressure").get<double>(), at(lib.rel, 1));
  EXPECT_EQ(j.at("abs_pressure").get<double>(), at(lib.abs, 1));
  EXPECT_EQ(j.at("pressure_correction").get<double>(), at(lib.corr, 1));
  EXPECT_EQ(j.at("tendency").get<std::string>(), lib.tendency);
  EXPECT_EQ(j.at("forecast").get<std::string>(), lib.forecast);

  // And those are the values of the bytes poked.
  EXPECT_NEAR(j.at("temperature_indoor").get<double>(), 22.47, 1e-9);
  EXPECT_NEAR(j.at("temperature_outdoor").get<double>(), 5.3, 1e-9);
  EXPECT_NEAR(j.at("dewpoint").get<double>(), -1.92, 1e-9);
  EXPECT_NEAR(j.at("windchill").get<double>(), 4.0, 1e-9);
  EXPECT_EQ(j.at("humidity_indoor").get<int>(), 45);
  EXPECT_EQ(j.at("humidity_outdoor").get<int>(), 80);
  EXPECT_NEAR(j.at("wind_speed").get<double>(), 4.4, 1e-9);
  EXPECT_EQ(j.at("wind_direction").get<double>(), 112.5);
  EXPECT_EQ(j.at("wind_direction_index").get<int>(), 5);
  EXPECT_EQ(j.at("wind_compass").get<std::string>(), "ESE");
  EXPECT_NEAR(j.at("rain_1h").get<double>(), 12.5, 1e-9);
  EXPECT_NEAR(j.at("rain_24h").get<double>(), 1234.56, 1e-9);
  EXPECT_NEAR(j.at("rain_total").get<double>(), 100.0, 1e-9);
  EXPECT_NEAR(j.at("rel_pressure").get<double>(), 1013.5, 1e-9);
  EXPECT_NEAR(j.at("abs_pressure").get<double>(), 1013.2, 1e-9);
  EXPECT_NEAR(j.at("pressure_correction").get<double>(), -4.5, 1e-9);
  EXPECT_EQ(j.at("tendency").get<std::string>(), "Rising");
  EXPECT_EQ(j.at("forecast").get<std::string>(), "Sunny");
  EXPECT_EQ(j.at("units"),
            json::parse(R"({"temperature":"°C","wind_speed":"m/s","rain":"mm","pressure":"hPa"})"));
}

TEST_F(CliRun, CurrentUsesTheConfiguredUnits) {
  poke_current(emu);
  // These lines come after the device line, and each setting differs from its default, so a unit
  // that was ignored shows up in both the number and its label.
  write_config("TEMPERATURE F\nWIND_SPEED km/h\nRAIN IN\nPRESSURE INHG\n");
  const run_result r = run({"current", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  // 0.01 °C is 0.018 °F, 0.1 m/s 0.36 km/h, 0.01 mm 0.0004 in, 0.1 hPa 0.003 inHg.
  EXPECT_EQ(j.at("temperature_indoor").get<double>(), 72.446);
  // 4.4 m/s * 3.6 is 15.84, cut to one decimal because a finer digit would claim more than a step
  // of 0.36 km/h can tell.
  EXPECT_EQ(j.at("wind_speed").get<double>(), 15.8);
  // 1234.56 mm / 25.4 is 48.60472 in; four decimals are kept because the console's step of 0.01 mm
  // is about 0.0004 in.
  EXPECT_EQ(j.at("rain_24h").get<double>(), 48.6047);
  EXPECT_EQ(j.at("rel_pressure").get<double>(), 29.929);
  // Humidity has no choice of unit and must pass through unchanged.
  EXPECT_EQ(j.at("humidity_indoor").get<int>(), 45);
  EXPECT_EQ(
      j.at("units"),
      json::parse(R"({"temperature":"°F","wind_speed":"km/h","rain":"in","pressure":"inHg"})"));
}

TEST_F(CliRun, CurrentTable) {
  poke_current(emu);
  // Without a format flag the subcommand prints the table. A few rows of different kinds are
  // enough here, since the formatting tests above go through the table row by row.
  const run_result r = run({"current"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = table_rows(r.out);
  using row = std::vector<std::string>;
  EXPECT_EQ(rows.at("Indoor temperature"), (row{"22.47", "°C"}));
  EXPECT_EQ(rows.at("Wind speed"), (row{"4.4", "m/s"}));
  EXPECT_EQ(rows.at("Wind compass point"), (row{"ESE"}));
  EXPECT_EQ(rows.at("Pressure correction"), (row{"-4.5", "hPa"}));
  EXPECT_EQ(rows.at("Pressure tendency"), (row{"Rising"}));
  EXPECT_EQ(r.err, "");
}

// Two times as ten cells each: 14:35 7.9.2009 and 08:02 31.12.2010.
const bytes time_a = {5, 3, 4, 1, 7, 0, 9, 0, 9, 0};
// Pairs of digits with the ones first, in the order minute, hour, day, month, year: 2,0 is minute
// 02, 8,0 hour 08, 1,3 day 31, 2,1 month 12, and 0,1 the year 10, meaning 2010. The two times
// differ in each field, so a mixed-up pair cannot pass unnoticed.
const bytes time_b = {2, 0, 8, 0, 1, 3, 2, 1, 0, 1};
const char* const time_a_text = "2009-09-07 14:35";
const char* const time_b_text = "2010-12-31 08:02";

bytes join(std::initializer_list<bytes> parts) {
  bytes all;
  // The parts follow one another without gaps, so the cells of a record that the console ignores
  // have to be given as a part of their own.
  for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Every min/max record, at its address.
void poke_minmax(emulator::station& emu) {
  // Temperature records: min (4 cells), 1 ignored, max (4), two times.
  emu.poke_nibbles(0x34B, join({{7, 4, 2, 5}, {0}, {0, 5, 5, 5}, time_a, time_b}));  // 22.47, 25.50
  // The minimum 0,0,5,2 reads 25.00 and the maximum 0,0,5,4 reads 45.00; less 30 they are -5.00
  // and 15.00 °C. The times are in the opposite order to the indoor record, which would expose one
  // record being read in place of the other.
  emu.poke_nibbles(0x378, join({{0, 0, 5, 2}, {0}, {0, 0, 5, 4}, time_b, time_a}));  // -5.00, 15.00
  emu.poke_nibbles(0x3A5, join({{0, 0, 0, 2}, {0}, {0, 0, 0, 4}, time_a, time_a}));  // -10, 10
  emu.poke_nibbles(0x3D3, join({{5, 2, 0, 3}, {0}, {0, 0, 1, 3}, time_b, time_b}));  // 0.25, 1.00
  // Humidity records: current, min, max, two times.
  emu.poke_nibbles(0x3FB, join({{5, 4}, {0, 3}, {0, 6}, time_a, time_b}));
  emu.poke_nibbles(0x419, join({{0, 8}, {5, 5}, {5, 9}, time_b, time_a}));
  // Wind: min 0x0168 = 360 (1 m/s), 2 ignored, max 0x2A30 = 10800 (30 m/s).
  emu.poke_nibbles(0x4EE, join({{8, 6, 1, 0}, {0, 0}, {0, 3, 0xA, 2}, time_a, time_b}));
  // Pressure: abs min 1013.2, rel min 1015.2, abs max 1002.0, rel max 1024.5.
  emu.poke_nibbles(0x5F6, {2, 3, 1, 0, 1});
  emu.poke_nibbles(0x600, {2, 5, 1, 0, 1});
  // This absolute maximum of 1002.0 lies below the minimum of 1013.2. The values need to be
  // distinct, not plausible: the tool is expected to report what the memory holds without sorting
  // it.
  emu.poke_nibbles(0x60A, {0, 2, 0, 0, 1});
  emu.poke_nibbles(0x614, {5, 4, 2, 0, 1});
  // One pair of times, minimum first, serves the absolute and the relative pressure alike, which
  // is why both are expected with the same times.
  emu.poke_nibbles(0x61E, join({time_b, time_a}));
  // Rain: current, max, time of the max; the total and its reset time.
  emu.poke_nibbles(0x4B4, join({{0, 5, 2, 1, 0, 0}, {0, 0, 0, 2, 0, 0}, time_a}));  // 12.5, 20
  emu.poke_nibbles(0x497, join({{6, 5, 4, 3, 2, 1}, {0, 0, 0, 0, 0, 2}, time_b}));  // 1234.56, 2000
  emu.poke_nibbles(0x4D2, join({{0, 0, 0, 0, 1, 0}, time_a}));                      // 100
}

TEST_F(CliRun, MinmaxJsonHoldsEveryRecord) {
  poke_minmax(emu);

  const run_result r = run({"minmax", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);

  // One row per quantity whose JSON object has a minimum, a maximum and a time for both. Humidity
  // and rain have other members and are checked separately.
  struct expected_extreme {
    const char* key;
    double min, max;
    const char *min_time, *max_time;
  };
  const expected_extreme extremes[] = {
      {"temperature_indoor", 22.47, 25.5, time_a_text, time_b_text},
      {"temperature_outdoor", -5.0, 15.0, time_b_text, time_a_text},
      {"windchill", -10.0, 10.0, time_a_text, time_a_text},
      {"dewpoint", 0.25, 1.0, time_b_text, time_b_text},
      {"wind_speed", 1.0, 30.0, time_a_text, time_b_text},
      {"abs_pressure", 1013.2, 1002.0, time_b_text, time_a_text},
      {"rel_pressure", 1015.2, 1024.5, time_b_text, time_a_text},
  };
  for (const expected_extreme& e : extremes) {
    const json& q = j.at(e.key);
    // The small tolerance absorbs the rounding of binary fractions such as 22.47, and the key is
    // added to the message because the loop would otherwise not tell which quantity failed.
    EXPECT_NEAR(q.at("min").get<double>(), e.min, 1e-9) << e.key;
    EXPECT_NEAR(q.at("max").get<double>(), e.max, 1e-9) << e.key;
    EXPECT_EQ(q.at("min_time"), e.min_time) << e.key;
    EXPECT_EQ(q.at("max_time"), e.max_time) << e.key;
  }
  // The whole object is compared, so the humidity values must be whole numbers in the right
  // members, and an additional member would fail too.
  EXPECT_EQ(j.at("humidity_indoor"),
            json::parse(R"({"current":45,"min":30,"max":60,"min_time":"2009-09-07 14:35",
                            "max_time":"2010-12-31 08:02"})"));
  EXPECT_EQ(j.at("humidity_outdoor"),
            json::parse(R"({"current":80,"min":55,"max":95,"min_time":"2010-12-31 08:02",
                            "max_time":"2009-09-07 14:35"})"));
  EXPECT_NEAR(j.at("rain_1h").at("current").get<double>(), 12.5, 1e-9);
  EXPECT_NEAR(j.at("rain_1h").at("max").get<double>(), 20.0, 1e-9);
  EXPECT_EQ(j.at("rain_1h").at("max_time"), time_a_text);
  EXPECT_NEAR(j.at("rain_24h").at("current").get<double>(), 1234.56, 1e-9);
  EXPECT_NEAR(j.at("rain_24h").at("max").get<double>(), 2000.0, 1e-9);
  EXPECT_EQ(j.at("rain_24h").at("max_time"), time_b_text);
  EXPECT_NEAR(j.at("rain_total").at("total").get<double>(), 100.0, 1e-9);
  EXPECT_EQ(j.at("rain_total").at("last_reset"), time_a_text);

  // The library's values rounded, for one record of each kind: the wind
  // extremes come in 1/360 m/s, three decimals.
  struct library_values {
    double t_min, t_max, w_min, w_max, p_min, p_max, rain, rain_max;
  };
  const library_values lib = with_station([](station_handle ws) {
    library_values v{};
    station_timestamp a{}, b{};
    // The two timestamps are needed as output arguments and are not used afterwards; the times
    // were already compared with the poked ones.
    temperature_indoor_minmax(ws, 0, &v.t_min, &v.t_max, &a, &b);
    wind_minmax(ws, 1.0, &v.w_min, &v.w_max, &a, &b);
    rel_pressure_minmax(ws, 1.0, &v.p_min, &v.p_max, &a, &b);
    // Returns the current amount and stores the maximum through the pointer, so both sides of the
    // rain record come from one call.
    v.rain = rain_24h_all(ws, 1.0, &v.rain_max, &a);
    return v;
  });
  EXPECT_EQ(j["temperature_indoor"]["min"].get<double>(), rounded(lib.t_min, 2));
  EXPECT_EQ(j["temperature_indoor"]["max"].get<double>(), rounded(lib.t_max, 2));
  EXPECT_EQ(j["wind_speed"]["min"].get<double>(), rounded(lib.w_min, 3));
  EXPECT_EQ(j["wind_speed"]["max"].get<double>(), rounded(lib.w_max, 3));
  EXPECT_EQ(j["rel_pressure"]["min"].get<double>(), rounded(lib.p_min, 1));
  EXPECT_EQ(j["rel_pressure"]["max"].get<double>(), rounded(lib.p_max, 1));
  EXPECT_EQ(j["rain_24h"]["current"].get<double>(), rounded(lib.rain, 2));
  EXPECT_EQ(j["rain_24h"]["max"].get<double>(), rounded(lib.rain_max, 2));

  // A second run over the same memory, this time for the table.
  const run_result table = run({"minmax"});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto rows = table_rows(table.out);
  using row = std::vector<std::string>;
  // The columns are current, minimum, its time, maximum, its time and unit. A temperature has no
  // current value here, and its empty column disappears in table_rows(), so its row starts with
  // the minimum while the humidity row starts with the current 45.
  EXPECT_EQ(rows.at("Indoor temperature"), (row{"22.47", time_a_text, "25.5", time_b_text, "°C"}));
  EXPECT_EQ(rows.at("Indoor humidity"), (row{"45", "30", time_a_text, "60", time_b_text, "%"}));
  EXPECT_EQ(rows.at("Rain, last hour"), (row{"12.5", "20", time_a_text, "mm"}));
  EXPECT_EQ(rows.at("Rain, total"), (row{"100", "mm"}));
  // The total has no extremes, so the time of its last reset stands on a line of its own outside
  // the table.
  EXPECT_THAT(table.out, HasSubstr(std::string("Rain total last reset: ") + time_a_text + "\n"));
}

// The clock 35 14 73 90 90 00: 14:35 on 7 September 2009, time_a as a stamp.
void poke_clock(emulator::station& emu) {
  // Read low nibble first, the cells are 5 3 4 1, then a 3, then 7 0 9 0 9 0 and a last 0. The
  // single 3 after the hour shifts the date by one cell, so the date digits straddle the bytes;
  // without that 3 they are the ten digits of time_a.
  emu.poke_bytes(0x23B, {0x35, 0x14, 0x73, 0x90, 0x90, 0x00});
}

struct region {
  int address;
  // One digit per element, lowest address first, as peek_nibbles() returns them.
  bytes nibbles;
};

struct reset_case {
  // Given without --yes, which the loop adds, so that failure messages show the command itself.
  std::vector<std::string> args;
  std::vector<region> written;                 // what the reset must leave there
  std::vector<std::pair<int, int>> untouched;  // address and length of cells it leaves alone
};

TEST_F(CliRun, ResetsChangeTheRecords) {
  const bytes zeros6(6, 0);
  // A reset copies the current reading into the record and the console's clock into its time. For
  // the indoor minimum, 0x34B receives the digits of 22.47 and 0x354 receives time_a, while the
  // maximum at 0x350 and its time at 0x35E keep what they had. A plain rain reset instead fills
  // cells with zeros, and the total also receives the time.
  const reset_case cases[] = {
      {{"reset", "temperature-indoor", "min"},
       {{0x34B, {7, 4, 2, 5}}, {0x354, time_a}},
       {{0x350, 4}, {0x35E, 10}}},
      {{"reset", "humidity-outdoor", "max"},
       {{0x41D, {8, 5}}, {0x429, time_a}},
       {{0x41B, 2}, {0x41F, 10}}},
      {{"reset", "pressure", "both"},
       {{0x5F6, {2, 3, 1, 0, 1}},
        {0x600, {2, 5, 1, 0, 1}},
        {0x60A, {2, 3, 1, 0, 1}},
        {0x614, {2, 5, 1, 0, 1}},
        {0x61E, time_a},
        {0x628, time_a}},
       {}},
      {{"reset", "wind", "both"},  // 30.0 m/s: 36 * 300 = 0x2A30
       {{0x4EE, {0, 3, 0xA, 2}}, {0x4F4, {0, 3, 0xA, 2}}, {0x4F8, time_a}, {0x502, time_a}},
       {}},
      {{"rain-reset", "total"}, {{0x4D1, bytes(7, 0)}, {0x4D8, time_a}}, {{0x4B4, 26}}},
      {{"rain-reset", "1h"}, {{0x479, bytes(30, 0)}, {0x4B4, zeros6}}, {{0x4BA, 16}}},
      {{"rain-reset", "24h"}, {{0x446, bytes(48, 0)}, {0x497, zeros6}}, {{0x476, 3}, {0x49D, 16}}},
      {{"rain-reset", "1h-max"}, {{0x4BA, {0, 5, 2, 1, 0, 0}}, {0x4C0, time_a}}, {{0x4B4, 6}}},
      {{"rain-reset", "24h-max"}, {{0x49D, {6, 5, 4, 3, 2, 1}}, {0x4A3, time_a}}, {{0x497, 6}}},
  };
  for (const reset_case& c : cases) {
    // Every cell of the records set to 9 first, so that each write shows.
    emu.poke_nibbles(0x340, bytes(0x300, 9));
    // The current readings lie inside the area just filled with 9, so they have to be written
    // after it. They are also written anew for each case, because the case before may have cleared
    // a rain counter.
    emu.poke_bytes(0x346, {0x47, 0x52});
    emu.poke_bytes(0x419, {0x58});
    // Eight bytes cover both pressures: the absolute one starts at 0x5D8 and the relative one ten
    // cells later at 0x5E2, where 52 01 01 reads 1015.2 hPa.
    emu.poke_bytes(0x5D8, {0x32, 0x01, 0x01, 0x00, 0x00, 0x52, 0x01, 0x01});
    // After two zero cells come C, 2, 1, which is 0x12C = 300 tenths, or 30.0 m/s, and then the
    // direction 3. The wind record counts in 1/360 m/s, so the reset has to multiply by 36.
    emu.poke_bytes(0x527, {0x00, 0x2C, 0x31});
    emu.poke_bytes(0x4B4, {0x50, 0x12, 0x00});
    emu.poke_bytes(0x497, {0x56, 0x34, 0x12});
    poke_clock(emu);
    // The cells are recorded as they are after the pokes and before the run. Some of these ranges
    // contain poked readings, so comparing them with plain 9s would not do.
    std::vector<bytes> before;
    for (const auto& [address, length] : c.untouched) {
      before.push_back(emu.peek_nibbles(address, length));
    }

    std::vector<std::string> args = c.args;
    // Standard input is /dev/null in these runs, so without the flag the tool would refuse to go
    // on.
    args.push_back("--yes");
    const run_result r = run(args);
    const std::string what = testing::PrintToString(c.args);
    // If the command failed there is nothing sensible to compare in the memory, so the test ends
    // here.
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_FALSE(r.out.empty()) << what;
    for (const region& w : c.written) {
      EXPECT_EQ(emu.peek_nibbles(w.address, static_cast<int>(w.nibbles.size())), w.nibbles)
          << what << " at 0x" << std::hex << w.address;
    }
    // The ranges were recorded in the order of `untouched`, so the same index finds the matching
    // cells.
    for (std::size_t i = 0; i < c.untouched.size(); ++i) {
      const auto& [address, length] = c.untouched[i];
      EXPECT_EQ(emu.peek_nibbles(address, length), before[i])
          << what << " at 0x" << std::hex << address;
    }
  }
}

TEST_F(CliRun, ResetWithoutConfirmationChangesNothing) {
  const std::vector<std::string> commands[] = {{"reset", "temperature-indoor", "both"},
                                               {"rain-reset", "total"}};
  for (const auto& args : commands) {
    const run_result r = run(args);  // standard input is /dev/null
    // With no terminal to ask on and no --yes, the tool treats the call as a usage error, status
    // 2. A question that was asked and declined gives 1, as the next test shows.
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_THAT(r.err, HasSubstr("not confirmed"));
    EXPECT_THAT(r.err, HasSubstr("--yes"));
    // The refusal must come before the console is contacted, not just before the write.
    EXPECT_TRUE(line_untouched()) << testing::PrintToString(args);
  }
}

TEST_F(CliRun, ResetAsksOnATerminal) {
  // Thirty cells cover the whole indoor record, both values and both times, with a digit that a
  // reset would replace.
  emu.poke_nibbles(0x34B, bytes(30, 9));
  emu.poke_bytes(0x346, {0x47, 0x52});
  poke_clock(emu);

  // An explicit no, an empty line and an unrelated word: the question defaults to no.
  for (const char* no : {"n\n", "\n", "whatever\n"}) {
    const run_result r = run_on_terminal({"reset", "temperature-indoor", "both"}, no);
    EXPECT_EQ(r.status, 1) << no << r.out;
    EXPECT_THAT(r.out, HasSubstr("Reset the minimum and maximum of the indoor temperature"));
    EXPECT_THAT(r.out, HasSubstr("[y/N]"));
    EXPECT_THAT(r.out, HasSubstr("Nothing changed."));
    // The question is settled before the line is opened, so a declined reset does not even wake
    // the console.
    EXPECT_TRUE(line_untouched());
  }
  EXPECT_EQ(emu.peek_nibbles(0x34B, 4), bytes(4, 9));

  const run_result yes = run_on_terminal({"reset", "temperature-indoor", "both"}, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.out;
  // With "both", the minimum and the maximum receive the same current reading, 22.47 °C.
  EXPECT_EQ(emu.peek_nibbles(0x34B, 4), (bytes{7, 4, 2, 5}));
  EXPECT_EQ(emu.peek_nibbles(0x350, 4), (bytes{7, 4, 2, 5}));

  // Just the question and the status are checked here. The reset confirmed above has already used
  // the line, so line_untouched() would be false whatever this run did.
  const run_result rain = run_on_terminal({"rain-reset", "total"}, "no\n");
  EXPECT_EQ(rain.status, 1) << rain.out;
  EXPECT_THAT(rain.out, HasSubstr("Clear the rain total? [y/N]"));
}

TEST_F(CliRun, HistoryShowsProgressOnATerminal) {
  // The command asks nothing, so no answer is waiting in the terminal.
  const run_result r = run_on_terminal({"history", "--count", "3"}, "");
  EXPECT_EQ(r.status, 0) << r.out;
  // On a real terminal the bar is 30 marks wide, and it is drawn once before the first record has
  // arrived.
  EXPECT_THAT(r.out, HasSubstr("history 0/3 [------------------------------]"));
  EXPECT_THAT(r.out, HasSubstr("history 3/3 [##############################]"));
  // Records and progress share the terminal here, so the CSV titles are found in the same text as
  // the bar.
  EXPECT_THAT(r.out, HasSubstr("\nslot,time,temperature_indoor,"));
}

// A record at its slot: T 353514 (21.4 / 5.3 °C), P 450132 (45 %, 1013.2 hPa),
// outdoor humidity, 100 rain counts, 1.4 m/s, direction index.
bytes history_record(unsigned char humidity_out, unsigned char direction) {
  // `direction` has to fit in the low nibble. A record is 19 cells long, so the high nibble of
  // this tenth byte falls on the first cell of the next slot. The humidity is given as two decimal
  // digits: 0x67 means 67 %.
  return {0xEA, 0x64, 0x45, 0xE5, 0x6D, humidity_out, 0x64, 0xE0, 0x00, direction};
}

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The final line end does not produce an empty last element, so the number of lines can be
  // compared exactly.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program's own clock against a console at the present time.
TEST_F(CliRun, HistoryDatesEachRecordAndInfoSaysWhatTheBookkeepingMeans) {
  // Sets up the bookkeeping with slot 40 as the newest and returns that record's time. The
  // expected times are worked out from it, since the tool judges the ring by the real clock and
  // fixed times would be refused.
  const std::time_t newest = present_bookkeeping(emu, 40);
  const run_result r = run({"history", "--start", "39", "--count", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // Three comment lines, the column titles and the two records asked for.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[2], "# time: local time of each record, by the bookkeeping");
  // Slot 39 is one interval of 300 seconds older than slot 40, and the older record is printed
  // first.
  EXPECT_THAT(lines[4], testing::StartsWith("39," + local_minute_text(newest - 300) + ","));
  EXPECT_THAT(lines[5], testing::StartsWith("40," + local_minute_text(newest) + ","));

  // Drops the reads of the first run, so that the list at the end shows what --info alone asked
  // for.
  emu.clear_transcript();
  const run_result info = run({"history", "--info", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  const json j = json::parse(info.out);
  EXPECT_EQ(j.at("interval"), 5);
  EXPECT_EQ(j.at("newest_slot"), 40);
  // The ring is full with 175 records, so 174 intervals of 5 minutes lie between the oldest and
  // the newest.
  EXPECT_EQ(j.at("oldest"), local_minute_text(newest - 174 * 300));
  EXPECT_TRUE(j.at("dating_problem").is_null());
  // The bookkeeping and the clock, and no record.
  EXPECT_EQ(reads_of(emu.transactions()),
            (std::vector<std::pair<int, int>>{{0x6B2, 10}, {0x23B, 6}}));
}

TEST_F(CliRun, HistoryWalksAroundTheRing) {
  // Counts 257 and 4096, 14:35 7.9.2009, bytes 123 and 42.
  emu.poke_bytes(0x6B2, {0x00, 0xF1, 0xFF, 0x35, 0x14, 0x07, 0x09, 0x09, 0x7B, 0x2A});
  // Slots 0, 173 and 174, in address order: each record's tenth byte reaches
  // into the next slot, which the next poke then overwrites.
  emu.poke_bytes(0x6C6, history_record(0x00, 0x0A));   // 0 % outdoor: no dew point
  // Slots are 19 cells apart, starting at 0x6C6: 0x6C6 + 173 * 19 = 0x139D.
  emu.poke_bytes(0x139D, history_record(0x67, 0x05));  // slot 173
  emu.poke_bytes(0x13B0, history_record(0x80, 0x0F));  // slot 174

  // JSON Lines: the bookkeeping values and units, then one object per record.
  const run_result r = run({"history", "--start", "173", "--count", "3", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // One head object and three records.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const json head = json::parse(lines[0]);
  // The two counts are three cells each and stored one lower than their value: 0, 0, 1 is 0x100 =
  // 256, giving 257, and F, F, F is 4095, giving 4096. The last two bytes are binary, 0x7B = 123
  // and 0x2A = 42.
  EXPECT_EQ(head.at("info"), json::parse(R"({"count1":257,"count2":4096,
      "time_last":"2009-09-07 14:35","byte1":123,"byte2":42})"));
  EXPECT_EQ(head.at("units"),
            json::parse(R"({"temperature":"°C","wind_speed":"m/s","rain":"mm","pressure":"hPa"})"));

  // One read of the bookkeeping and one of the console's clock, then slots
  // 173 and 174 (38 cells) in two reads to the ring's end, and slot 0 in one.
  EXPECT_EQ(reads_of(emu.transactions()),
            (std::vector<std::pair<int, int>>{
                {0x6B2, 10}, {0x23B, 6}, {0x139D, 15}, {0x13BB, 4}, {0x6C6, 10}}));
  // An interval of 257 minutes: the records have no time, and the head says why.
  EXPECT_EQ(head.at("time_problem"), "history interval of 257 minutes is outside 1 to 240");
  // An undated record keeps its "time" key and is still delivered with its readings.
  EXPECT_TRUE(json::parse(lines[1]).at("time").is_null());

  // Each record is the library's, rounded to tenths: the resolution of a
  // history record, and one decimal for the derived dew point and chill.
  const int slots[] = {173, 174, 0};
  station_config config = default_configuration;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(slots[i]);
    const json rec = json::parse(lines[static_cast<std::size_t>(i) + 1]);
    EXPECT_EQ(rec.at("slot").get<int>(), slots[i]);
    double ti, to, p, rain, speed, dir, dp, wc;
    int hi, ho;
    // These reads go through the same fake console and are added to its transcript, which is why
    // the tool's own reads were compared before this loop.
    with_station([&](station_handle ws) {
      return read_history_record(ws, slots[i], &config, &ti, &to, &p, &hi, &ho, &rain, &speed, &dir,
                                 &dp, &wc);
    });
    EXPECT_EQ(rec.at("temperature_indoor").get<double>(), rounded(ti, 1));
    EXPECT_EQ(rec.at("temperature_outdoor").get<double>(), rounded(to, 1));
    EXPECT_EQ(rec.at("pressure").get<double>(), rounded(p, 1));
    EXPECT_EQ(rec.at("humidity_indoor").get<int>(), hi);
    EXPECT_EQ(rec.at("humidity_outdoor").get<int>(), ho);
    EXPECT_EQ(rec.at("rain").get<double>(), rounded(rain, 1));
    EXPECT_EQ(rec.at("wind_speed").get<double>(), rounded(speed, 1));
    // Directions are multiples of 22.5° and exact as doubles, so no rounding is needed.
    EXPECT_EQ(rec.at("wind_direction").get<double>(), dir);
    EXPECT_EQ(rec.at("windchill").get<double>(), rounded(wc, 1));
    // At 0 % outdoor humidity the library returns NaN for the dew point. NaN has no form in JSON
    // and compares unequal to itself, so this case needs its own check.
    if (std::isnan(dp)) {
      EXPECT_TRUE(rec.at("dewpoint").is_null());
    } else {
      EXPECT_EQ(rec.at("dewpoint").get<double>(), rounded(dp, 1));
    }
  }
  // Literal values as an anchor, in case the tool and the library should go wrong together. 100
  // counts of 0.518 mm are 51.8 mm, and index 15 is 15 * 22.5 = 337.5°.
  EXPECT_EQ(json::parse(lines[1]).at("temperature_indoor").get<double>(), 21.4);
  EXPECT_EQ(json::parse(lines[1]).at("rain").get<double>(), 51.8);
  EXPECT_EQ(json::parse(lines[2]).at("wind_direction").get<double>(), 337.5);
  EXPECT_TRUE(json::parse(lines[3]).at("dewpoint").is_null());
  EXPECT_EQ(r.err, "");  // no progress bar when standard error is no terminal
}

// The memory of the golden outputs: the current values and the min/max
// records above, a wind maximum of 3599/360 m/s, the bookkeeping region and
// four ring slots around the wrap.
void poke_golden(emulator::station& emu) {
  // The min/max pokes come second and write the current humidity and rain again, with the same
  // digits, because those readings are the first cells of their records.
  poke_current(emu);
  poke_minmax(emu);
  // Must follow poke_minmax(), which puts 30 m/s into these cells. The value is not a round number
  // of m/s, so the golden files also fix how the third decimal is rounded.
  emu.poke_nibbles(0x4F4, {0xF, 0x0, 0xE, 0x0});  // 0x0E0F = 3599: 9.9972 m/s
  // Counts 257 and 4096, 14:35 7.9.2009, bytes 123 and 42.
  emu.poke_bytes(0x6B2, {0x00, 0xF1, 0xFF, 0x35, 0x14, 0x07, 0x09, 0x09, 0x7B, 0x2A});
  // Cells T (5), P (5), outdoor humidity (2), rain (3), wind (3), direction.
  // Slot 173: T 247514 (21.4, -5.3 °C), P 450132 (45 %, 1013.2 hPa), 67 %,
  // 100 counts (51.8 mm), 1.4 m/s, index 5.
  emu.poke_nibbles(0x139D, {0xA, 0xD, 0x6, 0xC, 0x3, 0x4, 0x5, 0xE, 0xD, 0x6, 0x7, 0x6, 0x4, 0x6,
                            0x0, 0xE, 0x0, 0x0, 0x5});
  // Slot 174: T 300499 (19.9, 0.0 °C), P 555022 (55 %, 502.2 hPa), 0 %: no
  // dew point, no rain, calm, index 15.
  emu.poke_nibbles(0x13B0, {0x3, 0xD, 0x5, 0x9, 0x4, 0xE, 0x0, 0x8, 0x7, 0x8, 0x0, 0x0, 0x0, 0x0,
                            0x0, 0x0, 0x0, 0x0, 0xF});
  // Slot 0: T 655550 (25.0, 35.5 °C), P 309876 (30 %, 987.6 hPa), 99 %,
  // 4095 counts (2121.21 mm), 30.0 m/s, index 10.
  emu.poke_nibbles(0x6C6, {0xE, 0xB, 0x0, 0x0, 0xA, 0x4, 0x7, 0xA, 0xB, 0x4, 0x9, 0x9, 0xF, 0xF,
                           0xF, 0xC, 0x2, 0x1, 0xA});
  // Slot 1: T 1000 (-30.0, -29.9 °C), P 0 (0 %, 1000.0 hPa), digits 5 and
  // 0xA: 105 %, 1 count (0.518 mm), 1.3 m/s (no wind chill), index 0.
  emu.poke_nibbles(0x6D9, {0x8, 0xE, 0x3, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x5, 0xA, 0x1, 0x0,
                           0x0, 0xD, 0x0, 0x0, 0x0});
}

struct golden_case {
  // Appended to the device line by write_config(); an empty text leaves the default units.
  const char* units;  // configuration lines
  std::vector<std::string> args;
  const char* file;  // in tests/golden
};

TEST_F(CliRun, GoldenOutputOfEveryCommandInEveryFormat) {
  poke_golden(emu);
  const char* const us = "TEMPERATURE F\nWIND_SPEED MPH\nRAIN IN\nPRESSURE INHG\n";
  // Four records from slot 173 are 173, 174, 0 and 1, so the walk crosses the end of the ring.
  const std::vector<std::string> walk = {"history", "--start", "173", "--count", "4"};
  // Takes the arguments by value, so `walk` itself stays without a flag for the next case.
  const auto with = [](std::vector<std::string> args, const char* flag) {
    args.push_back(flag);
    return args;
  };
  // A history without a flag is CSV, while current and minmax without one are tables, which is why
  // the file endings differ for the bare commands.
  const golden_case cases[] = {
      {"", {"current"}, "current.txt"},
      {"", {"current", "--csv"}, "current.csv"},
      {"", {"current", "--json"}, "current.json"},
      {"", {"minmax"}, "minmax.txt"},
      {"", {"minmax", "--csv"}, "minmax.csv"},
      {"", {"minmax", "--json"}, "minmax.json"},
      {"", walk, "history.csv"},
      {"", with(walk, "--table"), "history.txt"},
      {"", with(walk, "--json"), "history.jsonl"},
      {us, {"current", "--json"}, "current-us.json"},
      {us, {"minmax"}, "minmax-us.txt"},
      {us, with(walk, "--table"), "history-us.txt"},
  };
  for (const golden_case& c : cases) {
    SCOPED_TRACE(c.file);
    // Written for each case, so the US units of one do not leak into another.
    write_config(c.units);
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string golden =
        read_file(std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "golden" / c.file);
    // Stops with a clear message where the comparison below would otherwise report the whole
    // output as a difference.
    ASSERT_FALSE(golden.empty()) << "no golden file " << c.file;
    // Compared byte for byte: a change in spacing, rounding or wording has to be matched by a
    // change of the golden file.
    EXPECT_EQ(r.out, golden);
  }
}

struct interrupt_case {
  const char* format;  // flag, or empty for CSV
  int signal;          // 0: the console answers wrongly for good instead
  // Lines ahead of the first record: three comment lines and the titles for CSV, four lines for
  // the table, one object for JSON.
  std::size_t head_lines;
};

TEST_F(CliRun, InterruptedHistoryKeepsEveryRecordReadComplete) {
  // The ring reads from slot 0 go 30 cells at a time; before the fourth, at
  // 0x6C6 + 90 = 0x720, records 0 to 3 (76 cells) are in and printed.
  constexpr int fourth_read = 0x720;
  // Three reads bring in 90 cells. At 19 cells a record that is 4 whole ones, 76 cells, and 14
  // cells of a fifth, which must not be printed.
  constexpr std::size_t records_in = 4;
  const interrupt_case cases[] = {
      {"", SIGINT, 4},
      {"--table", SIGTERM, 4},
      {"--json", SIGINT, 1},
      {"--json", 0, 1},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " signal " << c.signal);
    emulator::faults f;
    if (c.signal != 0) {
      f.silent_at_address = fourth_read;  // the walk hangs there
    } else {
      f.wrong_ack_position = 4;  // every attempt of that read fails
      // A failed read is repeated, so the fault has to outlast the tool's attempts.
      f.wrong_ack_transactions = 50;
      f.wrong_ack_address = fourth_read;
    }
    emu.set_faults(f);
    std::vector<std::string> argv = {quorvel_binary, "-c", config_path(), "history"};
    if (*c.format != '\0') argv.push_back(c.format);
    // Started directly and not through run(), because the signal has to be sent while the tool is
    // still running. Output goes to files, which keep what was written however the process ends.
    child_process tool(argv, {.out = {dir_ / "out"}, .err = {dir_ / "err"}});
    child_end end;
    if (c.signal != 0) {
      const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
      // The flag turns true when the walk reaches the chosen address and the console stops
      // answering. Waiting for it puts the signal at a known point, after the third read, without
      // a guessed delay.
      while (!emu.get_faults().silent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(emu.get_faults().silent) << "the walk never reached the fourth read";
      tool.send(c.signal);
      end = tool.wait(child_time_limit);
      // The process must be seen to die from the signal itself and not exit with a status, so that
      // a calling shell can tell an interruption from an error.
      EXPECT_EQ(end.signal, c.signal);
    } else {
      end = tool.wait(child_time_limit);
      EXPECT_TRUE(end.exited);
      // Without a signal the failed read is an ordinary error: status 1 with a message, and the
      // records read before it are kept.
      EXPECT_EQ(end.status, 1);
      EXPECT_THAT(read_file(dir_ / "err"), HasSubstr("read_safe() error"));
    }
    EXPECT_FALSE(end.timed_out);

    // Every record read, each whole, and nothing after them.
    const std::string out = read_file(dir_ / "out");
    ASSERT_FALSE(out.empty());
    // A line cut in the middle would leave the text without its final line end.
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::string> lines = lines_of(out);
    // The exact number rules out both a lost record and a trace of the incomplete fifth one.
    ASSERT_EQ(lines.size(), c.head_lines + records_in) << out;
    for (std::size_t i = 0; i < records_in; ++i) {
      const std::string& line = lines[c.head_lines + i];
      const int slot = static_cast<int>(i);
      if (std::string(c.format) == "--json") {
        EXPECT_EQ(json::parse(line).at("slot").get<int>(), slot) << line;
        // Slot, time and ten readings make 12 members; in CSV the same 12 fields are parted by 11
        // commas.
        EXPECT_EQ(json::parse(line).size(), 12u) << line;
      } else if (*c.format == '\0') {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 11) << line;
        EXPECT_TRUE(line.starts_with(std::to_string(slot) + ",")) << line;
      } else {
        EXPECT_EQ(line.size(), lines[2].size()) << line;  // as wide as the titles
        EXPECT_EQ(table_rows(line).count(std::to_string(slot)), 1u) << line;
      }
    }
    // The next case uses the same fake console, so the fault and the transcript are cleared for
    // it.
    emu.set_faults({});
    emu.clear_transcript();
  }
}

TEST_F(CliRun, LightSwitchesTheBit) {
  const run_result on = run({"light", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  // The light is the lowest bit of the cell at 0x16; the other bits of the cell are masked out and
  // not judged here.
  EXPECT_EQ(emu.peek_nibbles(0x16, 1)[0] & 1, 1);
  // -c may also follow the subcommand.
  const run_result off = run({"light", "off", "-c", config_path()}, false);
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(emu.peek_nibbles(0x16, 1)[0] & 1, 0);
  std::vector<unsigned char> encodes;
  // Both runs are in the transcript, since it was not cleared between them.
  for (const auto& t : emu.transactions()) {
    EXPECT_EQ(t.address, 0x16);
    encodes.push_back(t.encode);
  }
  // One transaction per run and nothing else: 0x12 sets the bit for "on", 0x32 clears it for
  // "off". A read beforehand would make the list longer.
  EXPECT_EQ(encodes, (std::vector<unsigned char>{0x12, 0x32}));
}

struct usage_case {
  std::vector<std::string> args;
  // A part of the expected message, long enough to tell which argument was refused and why.
  const char* problem;
};

TEST_F(CliRun, UsageErrorsNameTheProblem) {
  // Several cases sit one past a limit: slots end at 174 and counts at 175, and "/" with 1008
  // characters makes 1009. 4294967301 is 2^32 + 5, which would pass as 5 if it were cut to 32
  // bits.
  const usage_case cases[] = {
      {{}, "a subcommand is required"},
      {{"frobnicate"}, "unknown subcommand 'frobnicate'"},
      {{"--bogus", "current"}, "unknown option: --bogus"},
      {{"current", "--yes"}, "unknown option: --yes"},
      {{"current", "minmax"}, "unexpected argument: minmax"},
      {{"reset", "humidity", "min"}, "QUANTITY: humidity not in"},
      {{"reset", "wind", "sideways"}, "WHICH: sideways not in"},
      {{"reset", "wind"}, "WHICH is required"},
      {{"rain-reset", "2h"}, "COUNTER: 2h not in"},
      {{"history", "--count", "176"}, "--count"},
      {{"history", "--start", "175"}, "--start"},
      {{"history", "--count", "many"}, "--count"},
      // Slots and counts are decimal: no octal, hexadecimal, sign or blank.
      {{"history", "--start", "010"}, "--start: '010' is not a decimal number from 0 to 174"},
      {{"history", "--start", "0x10"}, "--start: '0x10' is not a decimal number"},
      {{"history", "--count", "+5"}, "--count: '+5' is not a decimal number from 0 to 175"},
      {{"history", "--start=-1"}, "--start: '-1' is not a decimal number"},
      {{"history", "--start= 5"}, "--start: ' 5' is not a decimal number"},
      {{"history", "--count", "5 "}, "--count: '5 ' is not a decimal number"},
      {{"history", "--count", "00"}, "--count: '00' is not a decimal number"},
      {{"history", "--count", "1e2"}, "--count: '1e2' is not a decimal number"},
      {{"history", "--count", "4294967301"}, "--count: '4294967301' is not a decimal number"},
      {{"history", "--json", "--table"}, "--table excludes --json"},
      {{"current", "--csv", "--json"}, "excludes"},
      {{"minmax", "--table"}, "unknown option: --table"},
      {{"light", "dim"}, "STATE: dim not in"},
      {{"aprs-send"}, "REPORT is required"},
      {{"wu-send"}, "TARGET is required"},
      // Refused before any network is touched.
      {{"aprs-send", std::string(1023, 'x')}, "the report has 1023 characters; at most 1022 fit"},
      {{"wu-send", "/" + std::string(1008, 'x')}, "the target has 1009 characters; at most 1008"},
      {{"wu-send", "/a HTTP/1.0\r\nHost: x\r\n\r\nGET /b"}, "the target holds a line break"},
      {{"aprs-send", "CW0000>APRS:x\nuser EVIL pass 12345 vers x"},
       "the report holds a line break"},
      {{"aprs-send", "CW0000>APRS:x\r"}, "the report holds a line break"},
      {{"publish", "--now"}, "unknown option: --now"},
  };
  for (const usage_case& c : cases) {
    const run_result r = run(c.args);
    const std::string what = testing::PrintToString(c.args);
    // Status 2 marks a usage error, and standard output stays empty so that a script does not take
    // a message for data.
    EXPECT_EQ(r.status, 2) << what << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.problem)) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_TRUE(line_untouched());
}

TEST_F(CliRun, HelpOnTheToolAndEverySubcommand) {
  // The empty string stands for the tool without a subcommand.
  const std::vector<std::string> commands = {"",           "current", "minmax", "reset",
                                             "rain-reset", "history", "light",  "aprs-send",
                                             "wu-send",    "config",  "publish"};
  for (const std::string& command : commands) {
    std::vector<std::string> args;
    if (!command.empty()) args.push_back(command);
    args.push_back("--help");
    // Run without -c, so help does not depend on a configuration.
    const run_result r = run(args, false);
    EXPECT_EQ(r.status, 0) << command << r.err;
    EXPECT_THAT(r.out, HasSubstr("Usage: quorvel" + (command.empty() ? "" : " " + command)));
  }
  EXPECT_TRUE(line_untouched());
}

TEST_F(CliRun, VersionIsTheProjects) {
  for (const char* flag : {"--version", "-V"}) {
    const run_result r = run({flag}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared with the version the tests were built with, and as the whole output, so nothing may
    // be printed besides that line.
    EXPECT_EQ(r.out, std::string("quorvel ") + version + "\n");
  }
  EXPECT_TRUE(line_untouched());
}

TEST_F(CliRun, UnreadableConfigurationFails) {
  // Undoes what SetUp() wrote, so the path given with -c no longer exists.
  std::filesystem::remove(config_path());
  const run_result r = run({"current"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot read the configuration file " + config_path() +
                               ": No such file or directory"));
  // Nor is anything but a regular file read: a FIFO would block, /dev/zero never end.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The first pair settles the element type, a std::string with a const char*, and the second, a
  // bare braced list, is converted to it.
  for (const auto& [path, kind] : {std::pair{fifo, "a FIFO"}, {"/dev/zero", "a device"}}) {
    const run_result other = run({"-c", path, "current"}, false);
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "quorvel: cannot read the configuration file " + path +
                             ": not a regular file (" + kind + ")\n");
  }
  EXPECT_TRUE(line_untouched());
}

// The tool warns as the logger does, and goes on.
TEST_F(CliRun, ConfigurationWarningsGoToStandardError) {
  poke_current(emu);
  write_config("WIND_SPEED kmh\nFOO bar\n");
  const run_result r = run({"current", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quorvel: Configuration file " + config_path() +
                       ", line 2: unknown unit name 'kmh' for WIND_SPEED (known: m/s, km/h, MPH); "
                       "it stays m/s\n");
  EXPECT_EQ(json::parse(r.out).at("units").at("wind_speed"), "m/s");
}

// quorvel config: what the logger would read, never the line.
TEST_F(CliRun, ConfigShowsTheFileTheSettingsAndTheProblems) {
  write_config("WIND_SPEED km/h\nMYSQL_PASSWORD s3cret\nMYSQL_PORT 70000\nFOO bar\n");
  const run_result r = run({"config", config_path()}, false);
  // Problems in the file give status 1, yet they are the command's result and so go to standard
  // output, leaving standard error empty.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("File: " + config_path() + "\n"));
  const auto rows = table_rows(r.out);
  EXPECT_EQ(rows.at("SERIAL_DEVICE"), (std::vector<std::string>{emu.path(), "line 1"}));
  EXPECT_EQ(rows.at("WIND_SPEED"), (std::vector<std::string>{"km/h", "line 2"}));
  // The value is masked but its line is still given, so a user can see that the password was set
  // and where.
  EXPECT_EQ(rows.at("MYSQL_PASSWORD"), (std::vector<std::string>{"***", "line 3"}));
  EXPECT_EQ(rows.at("MYSQL_PORT"), (std::vector<std::string>{"0", "default"}));
  EXPECT_THAT(r.out, HasSubstr("\nProblems:\n"
                               "line 4: MYSQL_PORT 70000 is out of range (0 to 65535); it stays 0\n"
                               "line 5: unknown key FOO; line ignored\n"));
  // Searches the whole output, because a value masked in the table could still slip out through a
  // message.
  EXPECT_THAT(r.out, testing::Not(HasSubstr("s3cret")));

  // The same file named with -c in place of the FILE argument, this time as JSON.
  const run_result j = run({"-c", config_path(), "config", "--json"}, false);
  EXPECT_EQ(j.status, 1);
  const json parsed = json::parse(j.out);
  EXPECT_EQ(parsed.at("file"), config_path());
  // The port and the unknown key, in the order of their lines; the second one is compared in full.
  ASSERT_EQ(parsed.at("diagnostics").size(), 2u);
  EXPECT_EQ(parsed.at("diagnostics")[1],
            json::parse(R"({"line": 5, "kind": "unknown-key", "key": "FOO",
                            "text": "unknown key FOO; line ignored"})"));
  EXPECT_THAT(j.out, testing::Not(HasSubstr("s3cret")));

  write_config("WIND_SPEED km/h\n");
  const run_result clean = run({"config", config_path()}, false);
  // The same command ends with status 0 once nothing is wrong, so a script can use it to check a
  // file.
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_THAT(clean.out, HasSubstr("\nProblems: none\n"));
  EXPECT_TRUE(line_untouched());
}

// As the logger goes: a path that cannot be read, then ./quorvel.conf.
TEST_F(CliRun, ConfigFollowsTheLoggersSearch) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One path does not exist and the other is a FIFO. Both fall back to quorvel.conf in the working
  // directory, which is the file SetUp() wrote, shown by its relative name.
  for (const std::string& path : {(dir_ / "quorvel.cnf").string(), fifo}) {
    const run_result r = run({"config", path}, false);
    // The fallback succeeds, but the path that could not be opened still counts as a problem.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("File: quorvel.conf\n"));
    EXPECT_THAT(r.out, HasSubstr("\nProblems:\nCannot open configuration file " + path + ": "));
  }
  // run() adds -c by itself, so the file is named twice here. That is refused even though both
  // name the same file.
  const run_result both = run({"config", config_path()});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, HasSubstr("give the file either with -c or as FILE, not both"));
  EXPECT_TRUE(line_untouched());
}

}  // namespace
}  // namespace quorvel
