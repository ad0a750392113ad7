// The quorvel tool: its pure formatting, and the real binary run against the
// fake console. The console's memory is filled at literal addresses with
// literal bytes; what the tool prints is parsed back and compared with the
// values the library returns for the same memory, and every change of a
// record is read back from the fake console's memory.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
#include <vector>

#include "cli/format.h"
#include "config/config.h"
#include "emulator/emulator.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using json = nlohmann::json;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string quorvel_binary = QUORVEL_BINARY_DIR "/quorvel";

// ---------------------------------------------------------------------------
// Pure formatting
// ---------------------------------------------------------------------------

current_readings sample_current() {
  current_readings v;
  v.temperature_indoor = 22.47;
  v.temperature_outdoor = -5.3;
  v.dewpoint = -1.92;
  v.windchill = 4.0;
  v.humidity_indoor = 45;
  v.humidity_outdoor = 80;
  v.wind_speed = 4.4;
  v.wind_direction = 112.5;
  v.wind_direction_index = 5;
  v.rain_1h = 12.5;
  v.rain_24h = 1234.56;
  v.rain_total = 100.0;
  v.rel_pressure = 1013.5;
  v.abs_pressure = 1013.2;
  v.pressure_correction = -4.5;
  std::snprintf(v.tendency, sizeof v.tendency, "Rising");
  std::snprintf(v.forecast, sizeof v.forecast, "Sunny");
  return v;
}

cli::unit_labels default_units() {
  station_config c = default_configuration;
  return cli::labels_for(c);
}

// label -> the cells after it, split at runs of two or more blanks.
std::map<std::string, std::vector<std::string>> table_rows(const std::string& text) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::size_t pos = 0;
    while (pos < line.size()) {
      const std::size_t start = line.find_first_not_of(' ', pos);
      if (start == std::string::npos) break;
      std::size_t end = line.find("  ", start);
      if (end == std::string::npos) end = line.size();
      cells.push_back(line.substr(start, end - start));
      pos = end;
    }
    if (!cells.empty()) {
      const std::string label = cells.front();
      cells.erase(cells.begin());
      rows[label] = cells;
    }
  }
  return rows;
}

TEST(CliFormat, CurrentTableHasEveryValueWithItsUnitAligned) {
  const std::string text = cli::current_table(sample_current(), default_units());
  const auto rows = table_rows(text);
  using row = std::vector<std::string>;
  EXPECT_EQ(rows.at("Indoor temperature"), (row{"22.47", "°C"}));
  EXPECT_EQ(rows.at("Outdoor temperature"), (row{"-5.30", "°C"}));
  EXPECT_EQ(rows.at("Dew point"), (row{"-1.92", "°C"}));
  EXPECT_EQ(rows.at("Wind chill"), (row{"4.00", "°C"}));
  EXPECT_EQ(rows.at("Indoor humidity"), (row{"45", "%"}));
  EXPECT_EQ(rows.at("Outdoor humidity"), (row{"80", "%"}));
  EXPECT_EQ(rows.at("Wind speed"), (row{"4.4", "m/s"}));
  EXPECT_EQ(rows.at("Wind direction"), (row{"112.5", "°"}));
  EXPECT_EQ(rows.at("Compass point"), (row{"ESE"}));
  EXPECT_EQ(rows.at("Rain, last hour"), (row{"12.50", "mm"}));
  EXPECT_EQ(rows.at("Rain, last 24 hours"), (row{"1234.56", "mm"}));
  EXPECT_EQ(rows.at("Rain, total"), (row{"100.00", "mm"}));
  EXPECT_EQ(rows.at("Relative pressure"), (row{"1013.5", "hPa"}));
  EXPECT_EQ(rows.at("Absolute pressure"), (row{"1013.2", "hPa"}));
  EXPECT_EQ(rows.at("Pressure correction"), (row{"-4.5", "hPa"}));
  EXPECT_EQ(rows.at("Tendency"), (row{"Rising"}));
  EXPECT_EQ(rows.at("Forecast"), (row{"Sunny"}));
  EXPECT_EQ(rows.size(), 17u);

  // The values end in one column, the units start in one column.
  std::istringstream in(text);
  std::set<std::size_t> value_ends;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Tendency") || line.starts_with("Forecast") ||
        line.starts_with("Compass")) {
      value_ends.insert(line.size());
    }
  }
  EXPECT_EQ(value_ends.size(), 1u) << text;
  EXPECT_THAT(text, HasSubstr("Indoor temperature     22.47  °C\n"));
  EXPECT_THAT(text, HasSubstr("Rain, last 24 hours  1234.56  mm\n"));
}

TEST(CliFormat, MissingWindShowsDashInTablesAndNullInJson) {
  current_readings v = sample_current();
  v.wind_speed = nan;
  v.wind_direction = nan;
  v.wind_direction_index = 7;  // the last sample's nibble, meaningless here
  const auto rows = table_rows(cli::current_table(v, default_units()));
  EXPECT_EQ(rows.at("Wind speed").front(), "-");
  EXPECT_EQ(rows.at("Wind direction").front(), "-");
  EXPECT_EQ(rows.at("Compass point").front(), "-");

  const json j = json::parse(cli::current_json(v, default_units()).dump());
  EXPECT_TRUE(j.at("wind_speed").is_null());
  EXPECT_TRUE(j.at("wind_direction").is_null());
  EXPECT_TRUE(j.at("wind_direction_index").is_null());
  EXPECT_TRUE(j.at("wind_compass").is_null());
  EXPECT_EQ(j.at("temperature_indoor").get<double>(), 22.47);
}

TEST(CliFormat, UnitLabelsFollowTheConfiguration) {
  struct row {
    const char* file;
    const char* temperature;
    const char* wind;
    const char* rain;
    const char* pressure;
  };
  const row rows[] = {
      {"", "°C", "m/s", "mm", "hPa"},
      {"TEMPERATURE F\nWIND_SPEED km/h\nRAIN IN\nPRESSURE INHG\n", "°F", "km/h", "in", "inHg"},
      {"WIND_SPEED MPH\nPRESSURE mb\n", "°C", "mph", "mm", "hPa"},
  };
  for (const row& r : rows) {
    station_config c = default_configuration;
    apply_configuration_text(&c, r.file);
    const cli::unit_labels u = cli::labels_for(c);
    EXPECT_EQ(u.temperature, r.temperature) << r.file;
    EXPECT_EQ(u.wind_speed, r.wind) << r.file;
    EXPECT_EQ(u.rain, r.rain) << r.file;
    EXPECT_EQ(u.pressure, r.pressure) << r.file;
  }
  station_config odd = default_configuration;
  odd.wind_speed_factor = 1.5;
  EXPECT_EQ(cli::labels_for(odd).wind_speed, "m/s x 1.5");
}

TEST(CliFormat, TextPieces) {
  EXPECT_EQ(cli::timestamp_text({35, 14, 7, 9, 2009}), "2009-09-07 14:35");
  EXPECT_EQ(cli::timestamp_text({0, 0, 0, 0, 2000}), "2000-00-00 00:00");
  EXPECT_EQ(cli::fixed_text(-4.5, 1), "-4.5");
  EXPECT_EQ(cli::fixed_text(nan, 2), "-");
  EXPECT_EQ(cli::fixed_text(std::numeric_limits<double>::infinity(), 2), "-");
  EXPECT_EQ(cli::exact_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(cli::exact_text(nan), "");

  // Widths count characters: "°C" and "5°" are one column narrower than
  // their bytes, in a left- and a right-aligned column that both pad.
  EXPECT_EQ(cli::align_table({{"°C", "5°", "x"}, {"bbb", "22", "y"}, {"cc"}}, {false, true}),
            "°C   5°  x\n"
            "bbb  22  y\n"
            "cc\n");

  EXPECT_EQ(cli::progress_line("history", 0, 175, 10), "history   0/175 [----------]");
  EXPECT_EQ(cli::progress_line("history", 88, 175, 10), "history  88/175 [#####-----]");
  EXPECT_EQ(cli::progress_line("history", 175, 175, 10), "history 175/175 [##########]");

  for (const char* yes : {"y", "Y", "yes", "YES", " yes \n"}) EXPECT_TRUE(cli::is_yes(yes)) << yes;
  for (const char* no : {"", "n", "no", "ye", "yess", "y y", "\n"}) {
    EXPECT_FALSE(cli::is_yes(no)) << no;
  }
}

// ---------------------------------------------------------------------------
// The binary
// ---------------------------------------------------------------------------

using run_result = program_output;

class CliRun : public testing::Test {
 protected:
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
      full.push_back("-c");
      full.push_back(config_path());
    }
    full.insert(full.end(), args.begin(), args.end());
    return run_program(full, dir_.path(), {.directory = dir_.path()});
  }

  // Runs quorvel on a pseudo-terminal that answers `answer` to its question;
  // `out` holds everything it wrote there.
  run_result run_on_terminal(std::vector<std::string> args, const std::string& answer) {
    int master = -1, slave = -1;
    run_result r;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return r;
    }
    std::vector<std::string> full = {quorvel_binary, "-c", config_path()};
    full.insert(full.end(), args.begin(), args.end());
    const child_stream terminal{.descriptor = slave};
    child_process tool(full, {.in = terminal, .out = terminal, .err = terminal});
    close(slave);
    // The line waits in the terminal's input until the tool reads it.
    EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    // Read until the tool has ended and closed its side (EIO), a minute at most.
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      r.out.append(buffer, static_cast<std::size_t>(n));
    }
    r.status = wait_for_exit(tool);
    close(master);
    return r;
  }

  // The values that the tool read: the library's for the same memory.
  template <typename F>
  auto with_station(F f) {
    const station_handle ws = open_weatherstation(emu.path().c_str());
    auto result = f(ws);
    close_weatherstation(ws);
    return result;
  }

  bool line_untouched() const { return emu.transactions().empty() && emu.handshakes() == 0; }

  emulator::station emu;
  temp_dir dir_{"quorvel-cli"};
};

// The current values at their addresses. The wind sample is valid, so no
// reader waits.
void poke_current(emulator::station& emu) {
  emu.poke_bytes(0x346, {0x47, 0x52});  // indoor 22.47 °C
  emu.poke_bytes(0x373, {0x30, 0x35});  // outdoor 5.30 °C
  emu.poke_bytes(0x3CE, {0x08, 0x28});  // dew point 28.08 - 30 = -1.92 °C
  emu.poke_bytes(0x3A0, {0x00, 0x34});  // wind chill 4.00 °C
  emu.poke_bytes(0x3FB, {0x45});        // indoor humidity 45 %
  emu.poke_bytes(0x419, {0x80});        // outdoor humidity 80 %
  // 4.4 m/s, index 5 (112.5°), further directions 6, 7, 8, 9, 10
  emu.poke_bytes(0x527, {0x00, 0x2C, 0x50, 0x76, 0x98, 0xBA});
  emu.poke_bytes(0x4B4, {0x50, 0x12, 0x00});  // rain 1 h 12.50 mm
  emu.poke_bytes(0x497, {0x56, 0x34, 0x12});  // rain 24 h 1234.56 mm
  emu.poke_bytes(0x4D2, {0x00, 0x00, 0x01});  // rain total 100.00 mm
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
    v.ti = temperature_indoor(ws, 0);
    v.to = temperature_outdoor(ws, 0);
    v.dp = dewpoint(ws, 0);
    v.wc = windchill(ws, 0);
    v.hi = humidity_indoor(ws);
    v.ho = humidity_outdoor(ws);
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

  // JSON numbers read back to the very doubles the library returned.
  EXPECT_EQ(j.at("temperature_indoor").get<double>(), lib.ti);
  EXPECT_EQ(j.at("temperature_outdoor").get<double>(), lib.to);
  EXPECT_EQ(j.at("dewpoint").get<double>(), lib.dp);
  EXPECT_EQ(j.at("windchill").get<double>(), lib.wc);
  EXPECT_EQ(j.at("humidity_indoor").get<int>(), lib.hi);
  EXPECT_EQ(j.at("humidity_outdoor").get<int>(), lib.ho);
  EXPECT_EQ(j.at("wind_speed").get<double>(), lib.speed);
  EXPECT_EQ(j.at("wind_direction").get<double>(), lib.directions[0]);
  EXPECT_EQ(j.at("wind_direction_index").get<int>(), lib.index);
  EXPECT_EQ(j.at("rain_1h").get<double>(), lib.r1);
  EXPECT_EQ(j.at("rain_24h").get<double>(), lib.r24);
  EXPECT_EQ(j.at("rain_total").get<double>(), lib.rt);
  EXPECT_EQ(j.at("rel_pressure").get<double>(), lib.rel);
  EXPECT_EQ(j.at("abs_pressure").get<double>(), lib.abs);
  EXPECT_EQ(j.at("pressure_correction").get<double>(), lib.corr);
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
  write_config("TEMPERATURE F\nWIND_SPEED km/h\nRAIN IN\nPRESSURE INHG\n");
  const run_result r = run({"current", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_NEAR(j.at("temperature_indoor").get<double>(), 72.446, 1e-9);
  EXPECT_NEAR(j.at("wind_speed").get<double>(), 15.84, 1e-9);
  EXPECT_NEAR(j.at("rain_24h").get<double>(), 1234.56 / 25.4, 1e-9);
  EXPECT_NEAR(j.at("rel_pressure").get<double>(), 1013.5 / 33.8638864, 1e-9);
  EXPECT_EQ(j.at("humidity_indoor").get<int>(), 45);
  EXPECT_EQ(
      j.at("units"),
      json::parse(R"({"temperature":"°F","wind_speed":"km/h","rain":"in","pressure":"inHg"})"));
}

TEST_F(CliRun, CurrentTable) {
  poke_current(emu);
  const run_result r = run({"current"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = table_rows(r.out);
  using row = std::vector<std::string>;
  EXPECT_EQ(rows.at("Indoor temperature"), (row{"22.47", "°C"}));
  EXPECT_EQ(rows.at("Wind speed"), (row{"4.4", "m/s"}));
  EXPECT_EQ(rows.at("Compass point"), (row{"ESE"}));
  EXPECT_EQ(rows.at("Pressure correction"), (row{"-4.5", "hPa"}));
  EXPECT_EQ(rows.at("Tendency"), (row{"Rising"}));
  EXPECT_EQ(r.err, "");
}

// Two times as ten cells each: 14:35 7.9.2009 and 08:02 31.12.2010.
const bytes time_a = {5, 3, 4, 1, 7, 0, 9, 0, 9, 0};
const bytes time_b = {2, 0, 8, 0, 1, 3, 2, 1, 0, 1};
const char* const time_a_text = "2009-09-07 14:35";
const char* const time_b_text = "2010-12-31 08:02";

bytes join(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(CliRun, MinmaxJsonHoldsEveryRecord) {
  // Temperature records: min (4 cells), 1 ignored, max (4), two times.
  emu.poke_nibbles(0x34B, join({{7, 4, 2, 5}, {0}, {0, 5, 5, 5}, time_a, time_b}));  // 22.47, 25.50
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
  emu.poke_nibbles(0x60A, {0, 2, 0, 0, 1});
  emu.poke_nibbles(0x614, {5, 4, 2, 0, 1});
  emu.poke_nibbles(0x61E, join({time_b, time_a}));
  // Rain: current, max, time of the max; the total and its reset time.
  emu.poke_nibbles(0x4B4, join({{0, 5, 2, 1, 0, 0}, {0, 0, 0, 2, 0, 0}, time_a}));  // 12.5, 20
  emu.poke_nibbles(0x497, join({{6, 5, 4, 3, 2, 1}, {0, 0, 0, 0, 0, 2}, time_b}));  // 1234.56, 2000
  emu.poke_nibbles(0x4D2, join({{0, 0, 0, 0, 1, 0}, time_a}));                      // 100

  const run_result r = run({"minmax", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);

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
    EXPECT_NEAR(q.at("min").get<double>(), e.min, 1e-9) << e.key;
    EXPECT_NEAR(q.at("max").get<double>(), e.max, 1e-9) << e.key;
    EXPECT_EQ(q.at("min_time"), e.min_time) << e.key;
    EXPECT_EQ(q.at("max_time"), e.max_time) << e.key;
  }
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

  // Exactly the library's doubles, for one record of each kind.
  struct library_values {
    double t_min, t_max, w_min, w_max, p_min, p_max, rain, rain_max;
  };
  const library_values lib = with_station([](station_handle ws) {
    library_values v{};
    station_timestamp a{}, b{};
    temperature_indoor_minmax(ws, 0, &v.t_min, &v.t_max, &a, &b);
    wind_minmax(ws, 1.0, &v.w_min, &v.w_max, &a, &b);
    rel_pressure_minmax(ws, 1.0, &v.p_min, &v.p_max, &a, &b);
    v.rain = rain_24h_all(ws, 1.0, &v.rain_max, &a);
    return v;
  });
  EXPECT_EQ(j["temperature_indoor"]["min"].get<double>(), lib.t_min);
  EXPECT_EQ(j["temperature_indoor"]["max"].get<double>(), lib.t_max);
  EXPECT_EQ(j["wind_speed"]["min"].get<double>(), lib.w_min);
  EXPECT_EQ(j["wind_speed"]["max"].get<double>(), lib.w_max);
  EXPECT_EQ(j["rel_pressure"]["min"].get<double>(), lib.p_min);
  EXPECT_EQ(j["rel_pressure"]["max"].get<double>(), lib.p_max);
  EXPECT_EQ(j["rain_24h"]["current"].get<double>(), lib.rain);
  EXPECT_EQ(j["rain_24h"]["max"].get<double>(), lib.rain_max);

  const run_result table = run({"minmax"});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto rows = table_rows(table.out);
  using row = std::vector<std::string>;
  EXPECT_EQ(rows.at("Indoor temperature"), (row{"22.47", time_a_text, "25.50", time_b_text, "°C"}));
  EXPECT_EQ(rows.at("Indoor humidity"), (row{"45", "30", time_a_text, "60", time_b_text, "%"}));
  EXPECT_EQ(rows.at("Rain, last hour"), (row{"12.50", "20.00", time_a_text, "mm"}));
  EXPECT_EQ(rows.at("Rain, total"), (row{"100.00", "mm"}));
  EXPECT_THAT(table.out, HasSubstr(std::string("Rain total last reset: ") + time_a_text + "\n"));
}

// The clock 35 14 73 90 90 00: 14:35 on 7 September 2009, time_a as a stamp.
void poke_clock(emulator::station& emu) {
  emu.poke_bytes(0x23B, {0x35, 0x14, 0x73, 0x90, 0x90, 0x00});
}

struct region {
  int address;
  bytes nibbles;
};

struct reset_case {
  std::vector<std::string> args;
  std::vector<region> written;                 // what the reset must leave there
  std::vector<std::pair<int, int>> untouched;  // address and length of cells it leaves alone
};

TEST_F(CliRun, ResetsChangeTheRecords) {
  const bytes zeros6(6, 0);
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
    emu.poke_bytes(0x346, {0x47, 0x52});
    emu.poke_bytes(0x419, {0x58});
    emu.poke_bytes(0x5D8, {0x32, 0x01, 0x01, 0x00, 0x00, 0x52, 0x01, 0x01});
    emu.poke_bytes(0x527, {0x00, 0x2C, 0x31});
    emu.poke_bytes(0x4B4, {0x50, 0x12, 0x00});
    emu.poke_bytes(0x497, {0x56, 0x34, 0x12});
    poke_clock(emu);
    std::vector<bytes> before;
    for (const auto& [address, length] : c.untouched) {
      before.push_back(emu.peek_nibbles(address, length));
    }

    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const run_result r = run(args);
    const std::string what = testing::PrintToString(c.args);
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_FALSE(r.out.empty()) << what;
    for (const region& w : c.written) {
      EXPECT_EQ(emu.peek_nibbles(w.address, static_cast<int>(w.nibbles.size())), w.nibbles)
          << what << " at 0x" << std::hex << w.address;
    }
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
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_THAT(r.err, HasSubstr("not confirmed"));
    EXPECT_THAT(r.err, HasSubstr("--yes"));
    EXPECT_TRUE(line_untouched()) << testing::PrintToString(args);
  }
}

TEST_F(CliRun, ResetAsksOnATerminal) {
  emu.poke_nibbles(0x34B, bytes(30, 9));
  emu.poke_bytes(0x346, {0x47, 0x52});
  poke_clock(emu);

  for (const char* no : {"n\n", "\n", "whatever\n"}) {
    const run_result r = run_on_terminal({"reset", "temperature-indoor", "both"}, no);
    EXPECT_EQ(r.status, 1) << no << r.out;
    EXPECT_THAT(r.out, HasSubstr("Reset the minimum and maximum of the indoor temperature"));
    EXPECT_THAT(r.out, HasSubstr("[y/N]"));
    EXPECT_THAT(r.out, HasSubstr("Nothing changed."));
    EXPECT_TRUE(line_untouched());
  }
  EXPECT_EQ(emu.peek_nibbles(0x34B, 4), bytes(4, 9));

  const run_result yes = run_on_terminal({"reset", "temperature-indoor", "both"}, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_EQ(emu.peek_nibbles(0x34B, 4), (bytes{7, 4, 2, 5}));
  EXPECT_EQ(emu.peek_nibbles(0x350, 4), (bytes{7, 4, 2, 5}));

  const run_result rain = run_on_terminal({"rain-reset", "total"}, "no\n");
  EXPECT_EQ(rain.status, 1) << rain.out;
  EXPECT_THAT(rain.out, HasSubstr("Clear the rain total? [y/N]"));
}

TEST_F(CliRun, HistoryShowsProgressOnATerminal) {
  const run_result r = run_on_terminal({"history", "--count", "3"}, "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("history 0/3 [------------------------------]"));
  EXPECT_THAT(r.out, HasSubstr("history 3/3 [##############################]"));
  EXPECT_THAT(r.out, HasSubstr("\nslot,temperature_indoor,"));
}

// A record at its slot: T 353514 (21.4 / 5.3 °C), P 450132 (45 %, 1013.2 hPa),
// outdoor humidity, 100 rain counts, 1.4 m/s, direction index.
bytes history_record(unsigned char humidity_out, unsigned char direction) {
  return {0xEA, 0x64, 0x45, 0xE5, 0x6D, humidity_out, 0x64, 0xE0, 0x00, direction};
}

TEST_F(CliRun, HistoryWalksAroundTheRing) {
  // Counts 257 and 4096, 14:35 7.9.2009, bytes 123 and 42.
  emu.poke_bytes(0x6B2, {0x00, 0xF1, 0xFF, 0x35, 0x14, 0x07, 0x09, 0x09, 0x7B, 0x2A});
  // Slots 0, 173 and 174, in address order: each record's tenth byte reaches
  // into the next slot, which the next poke then overwrites.
  emu.poke_bytes(0x6C6, history_record(0x00, 0x0A));   // 0 % outdoor: no dew point
  emu.poke_bytes(0x139D, history_record(0x67, 0x05));  // slot 173
  emu.poke_bytes(0x13B0, history_record(0x80, 0x0F));  // slot 174

  const run_result r = run({"history", "--start", "173", "--count", "3", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j.at("info"), json::parse(R"({"count1":257,"count2":4096,
      "time_last":"2009-09-07 14:35","byte1":123,"byte2":42})"));

  // One read of the bookkeeping, then the three slots in ring order.
  std::vector<int> read_at;
  for (const auto& t : emu.transactions()) read_at.push_back(t.address);
  EXPECT_EQ(read_at, (std::vector<int>{0x6B2, 0x139D, 0x13B0, 0x6C6}));

  const json& records = j.at("records");
  ASSERT_EQ(records.size(), 3u);
  const int slots[] = {173, 174, 0};
  station_config config = default_configuration;
  for (int i = 0; i < 3; ++i) {
    const json& rec = records[i];
    EXPECT_EQ(rec.at("slot").get<int>(), slots[i]);
    double ti, to, p, rain, speed, dir, dp, wc;
    int hi, ho;
    with_station([&](station_handle ws) {
      return read_history_record(ws, slots[i], &config, &ti, &to, &p, &hi, &ho, &rain, &speed, &dir,
                                 &dp, &wc);
    });
    EXPECT_EQ(rec.at("temperature_indoor").get<double>(), ti);
    EXPECT_EQ(rec.at("temperature_outdoor").get<double>(), to);
    EXPECT_EQ(rec.at("pressure").get<double>(), p);
    EXPECT_EQ(rec.at("humidity_indoor").get<int>(), hi);
    EXPECT_EQ(rec.at("humidity_outdoor").get<int>(), ho);
    EXPECT_EQ(rec.at("rain").get<double>(), rain);
    EXPECT_EQ(rec.at("wind_speed").get<double>(), speed);
    EXPECT_EQ(rec.at("wind_direction").get<double>(), dir);
    EXPECT_EQ(rec.at("windchill").get<double>(), wc);
    if (std::isnan(dp)) {
      EXPECT_TRUE(rec.at("dewpoint").is_null());
    } else {
      EXPECT_EQ(rec.at("dewpoint").get<double>(), dp);
    }
  }
  EXPECT_NEAR(records[0].at("temperature_indoor").get<double>(), 21.4, 1e-9);
  EXPECT_NEAR(records[0].at("temperature_outdoor").get<double>(), 5.3, 1e-9);
  EXPECT_NEAR(records[0].at("pressure").get<double>(), 1013.2, 1e-9);
  EXPECT_EQ(records[0].at("humidity_indoor").get<int>(), 45);
  EXPECT_EQ(records[0].at("humidity_outdoor").get<int>(), 67);
  EXPECT_NEAR(records[0].at("rain").get<double>(), 51.8, 1e-9);
  EXPECT_NEAR(records[0].at("wind_speed").get<double>(), 1.4, 1e-9);
  EXPECT_EQ(records[0].at("wind_direction").get<double>(), 112.5);
  EXPECT_EQ(records[1].at("wind_direction").get<double>(), 337.5);
  EXPECT_TRUE(records[2].at("dewpoint").is_null());

  // The same as CSV: the numbers read back exactly, the missing one is empty.
  const run_result csv = run({"history", "--start", "173", "--count", "3"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream in(csv.out);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::stringstream fs(line);
    for (std::string f; std::getline(fs, f, ',');) fields.push_back(f);
    if (line.ends_with(",")) fields.push_back("");
    lines.push_back(fields);
  }
  ASSERT_EQ(lines.size(), 4u) << csv.out;
  EXPECT_EQ(lines[0].front(), "slot");
  EXPECT_EQ(lines[0][9], "dewpoint");
  EXPECT_THAT(csv.out, HasSubstr("# count1=257,count2=4096,time_last=2009-09-07 14:35,byte1=123,"
                                 "byte2=42\n"));
  for (int i = 0; i < 3; ++i) {
    const auto& f = lines[static_cast<std::size_t>(i) + 1];
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(std::stoi(f[0]), slots[i]);
    EXPECT_EQ(std::stod(f[1]), records[i].at("temperature_indoor").get<double>());
    EXPECT_EQ(std::stod(f[3]), records[i].at("pressure").get<double>());
    EXPECT_EQ(std::stod(f[10]), records[i].at("windchill").get<double>());
  }
  EXPECT_EQ(lines[3][9], "");
  EXPECT_EQ(csv.err, "");  // no progress bar when standard error is no terminal
}

TEST_F(CliRun, LightSwitchesTheBit) {
  const run_result on = run({"light", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(emu.peek_nibbles(0x16, 1)[0] & 1, 1);
  // -c may also follow the subcommand.
  const run_result off = run({"light", "off", "-c", config_path()}, false);
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(emu.peek_nibbles(0x16, 1)[0] & 1, 0);
  std::vector<unsigned char> encodes;
  for (const auto& t : emu.transactions()) {
    EXPECT_EQ(t.address, 0x16);
    encodes.push_back(t.encode);
  }
  EXPECT_EQ(encodes, (std::vector<unsigned char>{0x12, 0x32}));
}

struct usage_case {
  std::vector<std::string> args;
  const char* problem;
};

TEST_F(CliRun, UsageErrorsNameTheProblem) {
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
      {{"light", "dim"}, "STATE: dim not in"},
      {{"aprs-send"}, "REPORT is required"},
      {{"wu-send"}, "TARGET is required"},
      // Refused before any network is touched.
      {{"aprs-send", std::string(1023, 'x')}, "the report has 1023 characters; at most 1022 fit"},
      {{"wu-send", "/" + std::string(1008, 'x')}, "the target has 1009 characters; at most 1008"},
      {{"wu-send", "/a HTTP/1.0\r\nHost: x\r\n\r\nGET /b"}, "the target holds a line break"},
      {{"publish", "--now"}, "unknown option: --now"},
  };
  for (const usage_case& c : cases) {
    const run_result r = run(c.args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.problem)) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_TRUE(line_untouched());
}

TEST_F(CliRun, HelpOnTheToolAndEverySubcommand) {
  const std::vector<std::string> commands = {"",           "current", "minmax", "reset",
                                             "rain-reset", "history", "light",  "aprs-send",
                                             "wu-send",    "config",  "publish"};
  for (const std::string& command : commands) {
    std::vector<std::string> args;
    if (!command.empty()) args.push_back(command);
    args.push_back("--help");
    const run_result r = run(args, false);
    EXPECT_EQ(r.status, 0) << command << r.err;
    EXPECT_THAT(r.out, HasSubstr("Usage: quorvel" + (command.empty() ? "" : " " + command)));
  }
  EXPECT_TRUE(line_untouched());
}

TEST_F(CliRun, UnreadableConfigurationFails) {
  std::filesystem::remove(config_path());
  const run_result r = run({"current"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot read the configuration file " + config_path() +
                               ": No such file or directory"));
  // Nor is anything but a regular file read: a FIFO would block, /dev/zero never end.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const run_result other = run({"-c", path, "current"}, false);
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err,
              "quorvel: cannot read the configuration file " + path + ": not a regular file\n");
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
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("File: " + config_path() + "\n"));
  const auto rows = table_rows(r.out);
  EXPECT_EQ(rows.at("SERIAL_DEVICE"), (std::vector<std::string>{emu.path(), "line 1"}));
  EXPECT_EQ(rows.at("WIND_SPEED"), (std::vector<std::string>{"km/h", "line 2"}));
  EXPECT_EQ(rows.at("MYSQL_PASSWORD"), (std::vector<std::string>{"***", "line 3"}));
  EXPECT_EQ(rows.at("MYSQL_PORT"), (std::vector<std::string>{"0", "default"}));
  EXPECT_THAT(r.out, HasSubstr("\nProblems:\n"
                               "line 4: MYSQL_PORT 70000 is out of range (0 to 65535); it stays 0\n"
                               "line 5: unknown key FOO; line ignored\n"));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("s3cret")));

  const run_result j = run({"-c", config_path(), "config", "--json"}, false);
  EXPECT_EQ(j.status, 1);
  const json parsed = json::parse(j.out);
  EXPECT_EQ(parsed.at("file"), config_path());
  ASSERT_EQ(parsed.at("diagnostics").size(), 2u);
  EXPECT_EQ(parsed.at("diagnostics")[1],
            json::parse(R"({"line": 5, "kind": "unknown-key", "key": "FOO",
                            "text": "unknown key FOO; line ignored"})"));
  EXPECT_THAT(j.out, testing::Not(HasSubstr("s3cret")));

  write_config("WIND_SPEED km/h\n");
  const run_result clean = run({"config", config_path()}, false);
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_THAT(clean.out, HasSubstr("\nProblems: none\n"));
  EXPECT_TRUE(line_untouched());
}

// As the logger goes: a path that cannot be read, then ./quorvel.conf.
TEST_F(CliRun, ConfigFollowsTheLoggersSearch) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {(dir_ / "quorvel.cnf").string(), fifo}) {
    const run_result r = run({"config", path}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("File: quorvel.conf\n"));
    EXPECT_THAT(r.out, HasSubstr("\nProblems:\nCannot open configuration file " + path + ": "));
  }
  const run_result both = run({"config", config_path()});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, HasSubstr("give the file either with -c or as FILE, not both"));
  EXPECT_TRUE(line_untouched());
}

}  // namespace
}  // namespace quorvel
