// The climate summaries: the layout against the text of its description and
// a golden file; the days of the wall clock across the changes of summer
// time and the weight of history records that fill a pause; then
// `quorvel summary` against rows that each test writes into a real database
// of each backend, compared field by field with what the test computes from
// those rows itself.
#include "report/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "report/model.h"
#include "support/database.h"
#include "support/weather_rows.h"
#include "tests/support/database_test.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using report::climate;
using report::row;
using testing::HasSubstr;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string quorvel_binary = QUORVEL_BINARY_DIR "/quorvel";

// The wall seconds of a local date and time.
std::int64_t wall_of(int year, int month, int day, int hour = 0, int minute = 0) {
  return static_cast<std::int64_t>(utc_time(year, month, day, hour, minute));
}

std::string two(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The line that starts with `start`; empty when there is none.
std::string line_starting(const std::string& text, const std::string& start) {
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with(start)) return line;
  }
  return "";
}

report::climate_units metric_units() {
  return report::climate_units_of(default_configuration);
}

report::climate_units us_units() {
  station_config c = default_configuration;
  choose_unit(&c, unit_of(unit_id::fahrenheit));
  choose_unit(&c, unit_of(unit_id::inches));
  choose_unit(&c, unit_of(unit_id::miles_per_hour));
  return report::climate_units_of(c);
}

// ---------------------------------------------------------------------------
// The rows the tests write, and what the tests make of them
// ---------------------------------------------------------------------------

// One reading: a logged row, or a history record of the console.
struct reading {
  std::int64_t wall = 0;
  double temperature = 0;
  double wind = nan;  // NaN: no valid sample (NULL)
  double direction = 0;
  double total = nan;  // the rain total; history records have none
  bool history = false;
};

std::string tenth(double v) {
  if (std::isnan(v)) return "NULL";
  char text[32];
  std::snprintf(text, sizeof text, "'%.1f'", v);
  return text;
}

std::string hundredth(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "'%.2f'", v);
  return text;
}

// The VALUES tuple of a logged row (18 columns).
std::string weather_tuple(const reading& r) {
  const std::string stamp = report::timestamp_of(r.wall);
  const std::string date = report::date_text(r.wall);
  const std::string clock = report::time_text(r.wall).substr(11);
  return "('" + stamp + "','" + date + "','" + clock + "','21.0'," + tenth(r.temperature) +
         ",'1.0','45','80'," + tenth(r.wind) + "," +
         (std::isnan(r.wind) ? std::string("NULL,NULL") : tenth(r.direction) + ",'N'") +
         ",'0.0','0.0','0.0'," + hundredth(r.total) + ",'1013.2','Steady','Sunny')";
}

// The VALUES tuple of a history record as catch-up stores it, in UTC.
std::string history_tuple(const reading& r) {
  const std::string local = report::time_text(r.wall);
  return "('" + local + "','" + local + "+00:00','21.0'," + tenth(r.temperature) +
         ",'1000.0','40','70','10.0'," + tenth(r.wind) + "," + tenth(r.direction) +
         ",'-9.0','-8.5')";
}

// What the test expects of a day, a month or a year: computed here from
// the readings with loops of its own. Each reading weighs the interval it
// stands for: `logged` seconds a logged row, `history` a history record.
struct expectation {
  double mean = nan, high = nan, low = nan, wind = nan, wind_high = nan, direction = nan;
  std::int64_t high_wall = 0, low_wall = 0, wind_high_wall = 0;
  bool any_temperature = false, any_wind = false;
};

expectation expect_of(const std::vector<reading>& readings, std::int64_t from, std::int64_t to,
                      double logged, double history) {
  expectation e;
  double t_sum = 0, t_weight = 0, w_sum = 0, w_weight = 0, east = 0, north = 0;
  for (const reading& r : readings) {
    if (r.wall < from || r.wall >= to) continue;
    const double weight = r.history ? history : logged;
    t_sum += weight * r.temperature;
    t_weight += weight;
    if (!e.any_temperature || r.temperature > e.high) e.high = r.temperature, e.high_wall = r.wall;
    if (!e.any_temperature || r.temperature < e.low) e.low = r.temperature, e.low_wall = r.wall;
    e.any_temperature = true;
    if (std::isnan(r.wind)) continue;
    w_sum += weight * r.wind;
    w_weight += weight;
    if (!e.any_wind || r.wind > e.wind_high) e.wind_high = r.wind, e.wind_high_wall = r.wall;
    e.any_wind = true;
    const double radians = r.direction * std::numbers::pi / 180;
    east += weight * r.wind * std::sin(radians);
    north += weight * r.wind * std::cos(radians);
  }
  if (e.any_temperature) e.mean = t_sum / t_weight;
  if (e.any_wind) {
    e.wind = w_sum / w_weight;
    const double d = std::atan2(east, north) * 180 / std::numbers::pi;
    e.direction = d < 0 ? d + 360 : d;
  }
  return e;
}

// The rain of each day, by wall day start: the increases of the total from
// one logged row to the next, a fall being a reset (the new total is the
// increase), each on the day of the later row; none from a row more than a
// day before (the rows here are in UTC: wall times are moments).
std::map<std::int64_t, double> rain_by_day(const std::vector<reading>& readings) {
  std::map<std::int64_t, double> rain;
  const reading* previous = nullptr;
  for (const reading& r : readings) {
    if (r.history) continue;
    const std::int64_t day = report::day_start(r.wall);
    rain[day] += 0;
    if (previous != nullptr && r.wall - previous->wall <= 86400) {
      rain[day] += r.total >= previous->total ? r.total - previous->total : r.total;
    }
    previous = &r;
  }
  // The totals are hundredths, and so is their rain.
  for (auto& [day, amount] : rain) amount = std::round(amount * 100) / 100;
  return rain;
}

// A field of a line: its text, blanks cut.
std::string field(const std::string& line, std::size_t first_column, std::size_t width) {
  if (line.size() < first_column - 1 + width) return "<line too short>";
  std::string f = line.substr(first_column - 1, width);
  f.erase(0, f.find_first_not_of(' '));
  return f;
}

// A printed number against the test's value: within half of the last
// decimal (and a hair, for the rounding of a sum in another order).
void expect_number(const std::string& printed, double expected, int decimals,
                   const std::string& what) {
  SCOPED_TRACE(what);
  if (std::isnan(expected)) {
    EXPECT_EQ(printed, "N/A");
    return;
  }
  ASSERT_FALSE(printed.empty());
  ASSERT_NE(printed, "N/A");
  EXPECT_NEAR(std::stod(printed), expected, 0.5 * std::pow(10.0, -decimals) + 1e-9) << printed;
}

void expect_direction(const std::string& printed, double expected, const std::string& what) {
  SCOPED_TRACE(what);
  if (std::isnan(expected)) {
    EXPECT_EQ(printed, "N/A");
    return;
  }
  ASSERT_NE(printed, "N/A");
  const double off = std::fmod(std::fabs(std::stod(printed) - expected), 360.0);
  EXPECT_LE(std::min(off, 360 - off), 0.5 + 1e-9) << printed << " for " << expected;
}

std::string clock_of(std::int64_t wall) {
  return report::time_text(wall).substr(11, 5);
}

std::string day_of(std::int64_t wall) {
  return report::time_text(wall).substr(8, 2);
}

std::string month_name_of(std::int64_t wall) {
  return std::string(report::month_abbreviation(std::stoi(report::time_text(wall).substr(5, 2))));
}

// Checks the twelve fields of a day's line (`total` false) or the month's
// line against `e`, the degree days against `heating` and `cooling`.
void expect_month_line(const std::string& line, const expectation& e, double heating,
                       double cooling, double rain, const report::climate_units& u, bool total,
                       const std::string& what) {
  SCOPED_TRACE(what + ": " + line);
  ASSERT_EQ(line.size(), 87u);
  const auto at = [&](int k) { return field(line, 4 + 7 * static_cast<std::size_t>(k), 7); };
  const auto when = [&](std::int64_t wall) { return total ? day_of(wall) : clock_of(wall); };
  expect_number(at(0), e.mean, 1, "mean");
  expect_number(at(1), e.high, 1, "high");
  EXPECT_EQ(at(2), when(e.high_wall));
  expect_number(at(3), e.low, 1, "low");
  EXPECT_EQ(at(4), when(e.low_wall));
  expect_number(at(5), heating, 1, "heating degree days");
  expect_number(at(6), cooling, 1, "cooling degree days");
  expect_number(at(7), rain, u.rain_decimals, "rain");
  expect_number(at(8), e.wind, 1, "average wind");
  expect_number(at(9), e.wind_high, 1, "high wind");
  EXPECT_EQ(at(10), e.any_wind ? when(e.wind_high_wall) : "N/A");
  expect_direction(at(11), e.direction, "dominant direction");
}

// ---------------------------------------------------------------------------
// The layout
// ---------------------------------------------------------------------------

std::optional<report::timed_value> at_time(double value, int day, int hour, int minute) {
  return report::timed_value{value, wall_of(2010, 1, day, hour, minute)};
}

// The day lines of the layout's own description, and the month line of a
// well-known test month, from values set by hand.
TEST(ClimateSummaryText, DayAndMonthLinesAreThoseOfTheLayout) {
  report::month_climate m;
  m.year = 2010;
  m.month = 1;
  m.days.resize(31);
  for (climate& c : m.days) {
    c.mean = c.heating = c.cooling = c.rain = c.wind = c.direction = nan;
  }
  m.days[0] = {45.3,
               at_time(55.2, 1, 14, 35),
               at_time(36.1, 1, 6, 50),
               19.7,
               0.0,
               0.12,
               5.4,
               at_time(21.0, 1, 11, 10),
               248};
  m.days[1] = {50.7,
               at_time(61.0, 2, 15, 5),
               at_time(40.2, 2, 7, 15),
               14.3,
               0.0,
               0.00,
               3.1,
               at_time(15.0, 2, 13, 40),
               190};
  m.days[3].rain = 0.05;  // a day of rain alone
  m.total = {1.9,
             at_time(25.4, 31, 15, 0),
             at_time(-20.0, 1, 6, 0),
             1957.0,
             0.0,
             10.24,
             10.2,
             at_time(24.0, 2, 12, 0),
             91};
  const std::vector<std::string> lines =
      lines_of(report::monthly_summary_text(m, report::station_header{}, us_units()));
  ASSERT_EQ(lines.size(), 13u + 31 + 2);
  EXPECT_EQ(
      lines[13],
      " 01   45.3   55.2  14:35   36.1  06:50   19.7    0.0   0.12    5.4   21.0  11:10    248");
  EXPECT_EQ(
      lines[14],
      " 02   50.7   61.0  15:05   40.2  07:15   14.3    0.0   0.00    3.1   15.0  13:40    190");
  EXPECT_EQ(lines[15], " 03");
  EXPECT_EQ(
      lines[16],
      " 04    N/A    N/A    N/A    N/A    N/A    N/A    N/A   0.05    N/A    N/A    N/A    N/A");
  EXPECT_EQ(lines[44], std::string(87, '-'));
  EXPECT_EQ(
      lines[45],
      "       1.9   25.4     31  -20.0     01 1957.0    0.0  10.24   10.2   24.0     02     91");
  EXPECT_EQ(lines[7], std::string(19, ' ') + "TEMPERATURE (F), RAIN (in), WIND SPEED (mph)");

  // A month without any data: no closing rule, no month line.
  report::month_climate empty = m;
  for (climate& c : empty.days) c = m.days[2];
  const std::vector<std::string> bare =
      lines_of(report::monthly_summary_text(empty, report::station_header{}, us_units()));
  ASSERT_EQ(bare.size(), 13u + 31);
  EXPECT_EQ(bare.back(), " 31");
}

// The degree days of the description: a mean of 45.3 °F at the base of 65 °F.
TEST(ClimateSummaryText, DegreeDaysFromTheDaysMean) {
  std::vector<row> rows;
  for (int hour = 0; hour < 24; ++hour) {
    row r;
    r.values.fill(nan);
    r.time = wall_of(2010, 1, 1, hour);
    r[report::column::temp_out] = hour < 12 ? 40.3 : 50.3;
    rows.push_back(r);
  }
  const report::month_climate m = report::summarise_month(rows, 2010, 1, us_units(), {3600, 0});
  EXPECT_NEAR(m.days[0].mean, 45.3, 1e-9);
  EXPECT_NEAR(m.days[0].heating, 19.7, 1e-9);
  EXPECT_EQ(m.days[0].cooling, 0);
  EXPECT_TRUE(std::isnan(m.days[1].heating));
  EXPECT_NEAR(m.total.heating, 19.7, 1e-9);
  const report::month_climate warm = report::summarise_month(rows, 2010, 1, metric_units(), {});
  EXPECT_NEAR(warm.days[0].cooling, 45.3 - 18.3, 1e-9);
}

// Three days of January (the third without any row, the second without a
// valid wind sample) and a July day, in the golden files' layout.
std::vector<row> golden_rows() {
  std::vector<row> rows;
  const auto add = [&](int month, int day, int hour, double t, double v, double d, double total) {
    row r;
    r.values.fill(nan);
    r.time = wall_of(2024, month, day, hour);
    r[report::column::temp_out] = t;
    r[report::column::windspeed] = v;
    r[report::column::wind_angle] = std::isnan(v) ? nan : d;
    r[report::column::rain_total] = total;
    rows.push_back(r);
  };
  for (int hour = 0; hour < 24; hour += 3) {
    add(1, 1, hour, -3.5 + hour * 0.5, 2.0 + hour * 0.2, 270, 10.0 + hour * 0.1);
    add(1, 2, hour, 1.0 - hour * 0.2, nan, 0, 13.0);
    add(7, 14, hour, 18.0 + hour * 0.6, 4.5, 180, 0.4 + (hour > 12 ? 31.0 : 0));
  }
  std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) { return a.time < b.time; });
  return rows;
}

report::station_header golden_header() {
  station_config c = default_configuration;
  set_text(c.station_name, "Garden, Hill Road");
  set_text(c.station_elevation, "100");
  set_text(c.citizen_weather_latitude, "4541.16N");
  set_text(c.citizen_weather_longitude, "12133.96W");
  std::string problem;
  const report::station_header h = report::station_header_of(c, &problem);
  EXPECT_EQ(problem, "");
  return h;
}

TEST(ClimateSummaryText, GoldenMonthAndYear) {
  const std::vector<row> rows = golden_rows();
  const report::climate_units u = metric_units();
  const std::string month = report::monthly_summary_text(
      report::summarise_month(rows, 2024, 1, u, {10800, 0}), golden_header(), u);
  const std::string year = report::yearly_summary_text(
      report::summarise_year(rows, 2024, u, {10800, 0}), golden_header(), u);
  const std::filesystem::path golden = std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/golden";
  EXPECT_EQ(month, read_file(golden / "summary-month.txt"));
  EXPECT_EQ(year, read_file(golden / "summary-year.txt"));

  // Every line of a table has the width of its section, or is a month or
  // a day without data.
  for (const std::string& line : lines_of(month)) {
    if (line.starts_with(" ") && line.size() >= 3 && std::isdigit(line[1]) != 0) {
      EXPECT_TRUE(line.size() == 3 || line.size() == 87) << line;
    }
  }
  std::size_t width = 0;
  for (const std::string& line : lines_of(year)) {
    if (line.find("TEMPERATURE") != std::string::npos) width = 96;
    if (line.find("PRECIPITATION") != std::string::npos) width = 48;
    if (line.find("WIND SPEED") != std::string::npos) width = 35;
    if (line.starts_with("2024 ")) {
      EXPECT_TRUE(line.size() == 7 || line.size() == width) << line;
    }
  }
}

TEST(ClimateSummaryText, TheHeadNamesWhatIsKnown) {
  // The built-in position is a placeholder, and nothing else is set.
  std::string problem;
  const report::station_header none = report::station_header_of(default_configuration, &problem);
  EXPECT_EQ(problem, "");
  report::month_climate m;
  m.year = 2024;
  m.month = 2;
  m.days.resize(29, climate{nan, {}, {}, nan, nan, nan, nan, {}, nan});
  const std::vector<std::string> lines =
      lines_of(report::monthly_summary_text(m, none, metric_units()));
  EXPECT_EQ(lines[0], std::string(19, ' ') + "MONTHLY CLIMATOLOGICAL SUMMARY for Feb 2024");
  EXPECT_EQ(lines[3], "NAME:");
  EXPECT_EQ(lines[4], "ELEV: N/A    LAT: N/A    LONG: N/A");
  EXPECT_EQ(lines.back(), " 29");

  // In feet with Fahrenheit; a position given otherwise than APRS has it
  // stays as given.
  station_config c = default_configuration;
  set_text(c.station_elevation, "-12");
  set_text(c.citizen_weather_latitude, "45.686N");
  EXPECT_EQ(lines_of(report::monthly_summary_text(m, report::station_header_of(c, &problem),
                                                  us_units()))[4],
            "ELEV: -39 feet    LAT: 45.686N    LONG: 012-24.60 E");
  for (const char* bad : {"high", "100m", "9001", "1e3", " 5"}) {
    set_text(c.station_elevation, bad);
    report::station_header_of(c, &problem);
    EXPECT_EQ(problem, "STATION_ELEVATION " + std::string(bad) +
                           " is no whole number of metres from -500 to 9000");
  }
}

// ---------------------------------------------------------------------------
// Days of the wall clock, weights
// ---------------------------------------------------------------------------

// Every 30 minutes through the nights summer time starts and ends in
// Berlin: the day of the change has 46 or 50 rows of the wall clock, each
// counted once, the rain of each once.
TEST(ClimateSummary, DaysOfTheWallClockAcrossSummerTime) {
  const scoped_time_zone berlin("Europe/Berlin");
  for (const auto& [month, day, rows_of_day] : {std::tuple{3, 31, 46}, std::tuple{10, 27, 50}}) {
    SCOPED_TRACE(month);
    std::vector<row> rows;
    const std::time_t first = utc_time(2024, month, day - 1, 12, 0);
    for (int i = 0; i < 48 * 2 + 2; ++i) {
      const std::time_t t = first + i * 1800;
      std::tm local{};
      localtime_r(&t, &local);
      row r;
      r.values.fill(nan);
      r.time = t;
      r.offset = local.tm_gmtoff;
      r[report::column::temp_out] = 0.1 * i;
      r[report::column::rain_total] = 0.1 * i;
      rows.push_back(r);
    }
    const report::month_climate m =
        report::summarise_month(rows, 2024, month, metric_units(), {1800, 0});
    const climate& c = m.days[static_cast<std::size_t>(day - 1)];
    EXPECT_NEAR(c.rain, 0.1 * rows_of_day, 1e-9);
    ASSERT_TRUE(c.low && c.high);
    EXPECT_EQ(report::time_text(c.low->wall).substr(11), "00:00:00");
    EXPECT_EQ(report::time_text(c.high->wall).substr(11), "23:30:00");
    EXPECT_NEAR(c.high->value - c.low->value, 0.1 * (rows_of_day - 1), 1e-9);
    EXPECT_NEAR(c.mean, (c.high->value + c.low->value) / 2, 1e-9);
  }
}

// A pause filled with history records every hour between logged rows every
// 30 minutes: each record counts for its hour, each row for its half hour.
TEST(ClimateSummary, ARecordThatFillsAPauseCountsForItsInterval) {
  std::vector<row> rows;
  for (int half_hour = 0; half_hour < 48; ++half_hour) {
    const bool paused = half_hour >= 12 && half_hour < 36;
    if (paused && half_hour % 2 == 1) continue;
    row r;
    r.values.fill(nan);
    r.time = wall_of(2024, 5, 2) + half_hour * 1800;
    r[report::column::temp_out] = paused ? 20.0 : 10.0;
    r[report::column::windspeed] = paused ? 4.0 : 1.0;
    r[report::column::wind_angle] = paused ? 90.0 : 0.0;
    r.gap = paused ? 10800 : 0;
    rows.push_back(r);
  }
  const report::month_climate m =
      report::summarise_month(rows, 2024, 5, metric_units(), {1800, 3600});
  const climate& c = m.days[1];
  // 12 hours at 10 °C, 12 at 20 °C.
  EXPECT_NEAR(c.mean, 15.0, 1e-9);
  EXPECT_NEAR(c.wind, 2.5, 1e-9);
  // East at 4 m/s for 12 hours, north at 1 m/s for 12.
  EXPECT_NEAR(c.direction, std::atan2(4.0, 1.0) * 180 / std::numbers::pi, 1e-9);
  // Without the history's interval the records stand for the logged rows'.
  EXPECT_NEAR(report::summarise_month(rows, 2024, 5, metric_units(), {1800, 0}).days[1].mean,
              (24 * 10.0 + 12 * 20.0) / 36, 1e-9);
  // A calm has no direction.
  for (row& r : rows) r[report::column::windspeed] = 0;
  EXPECT_TRUE(std::isnan(
      report::summarise_month(rows, 2024, 5, metric_units(), {1800, 3600}).days[1].direction));
}

// ---------------------------------------------------------------------------
// quorvel summary against a database
// ---------------------------------------------------------------------------

class SummaryRun : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_db_configuration(work_ / "quorvel.conf", "/dev/null");
  }

  // Writes the logged rows of `readings` into weather, the records into
  // weather_history.
  void insert(const std::vector<reading>& readings) {
    std::vector<std::string> logged, records;
    for (const reading& r : readings) {
      (r.history ? records : logged).push_back(r.history ? history_tuple(r) : weather_tuple(r));
    }
    insert_weather_rows(*sql_, logged);
    if (!records.empty()) insert_weather_rows(*sql_, records, "weather_history");
  }

  program_output summary(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {quorvel_binary, "-c", (work_ / "quorvel.conf").string(),
                                     "summary"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The rows have no time_utc: their local times are read in UTC.
    child_setup setup;
    setup.environment = {"TZ=UTC"};
    return run_program(argv, work_.path(), setup);
  }
};

QUORVEL_ON_BOTH_BACKENDS(SummaryRun);

// March 2024 every 30 minutes, but none on the 10th, no valid wind sample
// on the 20th, the rain total reset on the 22nd, and on the 15th a pause
// from 06:00 to 18:00 that the console's hourly records fill.
TEST_P(SummaryRun, AMonthOfRowsGivesTheSummaryTheTestComputes) {
  std::vector<reading> readings;
  double total = 50.0;
  for (int day = 1; day <= 31; ++day) {
    for (int i = 0; i < 48; ++i) {
      const int n = day * 48 + i;
      total += n % 37 == 0 ? 0.3 : 0.0;
      if (day == 22 && i == 24) total = 0.2;
      if (day == 10 || (day == 15 && i >= 12 && i < 36)) continue;
      reading r;
      r.wall = wall_of(2024, 3, day) + i * 1800;
      r.temperature = ((day * 37 + i * 11) % 300 - 100) / 10.0;
      r.wind = day == 20 ? nan : ((day * 13 + i * 7) % 120) / 10.0;
      r.direction = ((day + i * 3) % 16) * 22.5;
      r.total = total;
      readings.push_back(r);
    }
  }
  // Records all day on the 15th; those within 30 minutes of a logged row
  // (until 06:00, from 18:00) give way to the rows.
  std::vector<reading> records;
  for (int hour = 0; hour < 24; ++hour) {
    reading h;
    h.wall = wall_of(2024, 3, 15, hour);
    h.temperature = 2.0 + hour * 0.3;
    h.wind = 3.5;
    h.direction = 135;
    h.history = true;
    records.push_back(h);
  }
  std::vector<reading> all = readings;
  all.insert(all.end(), records.begin(), records.end());
  insert(all);
  std::vector<reading> drawn = readings;
  for (const reading& h : records) {
    if (h.wall > wall_of(2024, 3, 15, 6) && h.wall < wall_of(2024, 3, 15, 18)) drawn.push_back(h);
  }
  std::sort(drawn.begin(), drawn.end(),
            [](const reading& a, const reading& b) { return a.wall < b.wall; });

  const program_output out = summary({"--month", "2024-03"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  const report::climate_units u = metric_units();
  const std::map<std::int64_t, double> rain = rain_by_day(drawn);
  double heating = 0, cooling = 0, rain_sum = 0;
  for (int day = 1; day <= 31; ++day) {
    const std::int64_t start = wall_of(2024, 3, day);
    const std::string line = line_starting(out.out, " " + two(day));
    if (day == 10) {
      EXPECT_EQ(line, " 10");
      continue;
    }
    const expectation e = expect_of(drawn, start, start + 86400, 1800, 3600);
    const double h = std::max(18.3 - e.mean, 0.0), c = std::max(e.mean - 18.3, 0.0);
    heating += h;
    cooling += c;
    rain_sum += rain.at(start);
    expect_month_line(line, e, h, c, rain.at(start), u, false, "day " + std::to_string(day));
  }
  const std::vector<std::string> lines = lines_of(out.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string(87, '-'));
  expect_month_line(lines.back(),
                    expect_of(drawn, wall_of(2024, 3, 1), wall_of(2024, 4, 1), 1800, 3600), heating,
                    cooling, rain_sum, u, true, "the month");
  EXPECT_EQ(line_starting(out.out, "ELEV:"), "ELEV: N/A    LAT: N/A    LONG: N/A");
}

// 2024 every 3 hours in January, on the 1st to the 10th of February, in
// July but on the 4th, and from the 20th of December on; nothing in the
// other months. US units: what the table holds is in them.
TEST_P(SummaryRun, AYearWithGapsGivesTheSummaryTheTestComputes) {
  std::vector<reading> readings;
  double total = 3.0;
  const auto month_days = [](int month, int day) {
    return month == 1 || (month == 2 && day <= 10) || (month == 7 && day != 4) ||
           (month == 12 && day >= 20);
  };
  for (int month = 1; month <= 12; ++month) {
    const int base = month == 7 ? 70 : (month == 12 ? -5 : 10);
    for (int day = 1; day <= report::days_in_month(2024, month); ++day) {
      if (!month_days(month, day)) continue;
      for (int i = 0; i < 8; ++i) {
        const int n = month * 31 * 8 + day * 8 + i;
        total += n % 5 == 0 ? 0.01 * (n % 23) : 0.0;
        reading r;
        r.wall = wall_of(2024, month, day) + i * 10800;
        r.temperature = base + (day * 7 + i * 5) % 30;
        r.wind = ((day * 13 + i * 7) % 120) / 10.0;
        r.direction = ((month + day + i) % 16) * 22.5;
        r.total = total;
        readings.push_back(r);
      }
    }
  }
  insert(readings);
  write_db_configuration(work_ / "quorvel.conf", "/dev/null",
                         "TEMPERATURE F\nRAIN IN\nWIND_SPEED MPH\n");
  const program_output out = summary({"--year", "2024"});
  ASSERT_EQ(out.status, 0) << out.err;
  const report::climate_units u = us_units();
  const std::map<std::int64_t, double> rain = rain_by_day(readings);
  const std::vector<std::string> lines = lines_of(out.out);

  // The three lines of each month, in order: temperature, rain, wind.
  std::vector<std::vector<std::string>> month_lines(13);
  for (const std::string& line : lines) {
    if (line.starts_with("2024 ")) month_lines[std::stoul(line.substr(5, 2))].push_back(line);
  }
  struct tally {
    double highs = 0, lows = 0, heating = 0, cooling = 0, rain = 0;
    int days = 0, rain_days[3] = {}, hot[4] = {};
    double wettest = -1;
    std::int64_t wettest_day = 0;
  };
  tally year;
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    ASSERT_EQ(month_lines[static_cast<std::size_t>(month)].size(), 3u);
    const std::vector<std::string>& ml = month_lines[static_cast<std::size_t>(month)];
    const std::int64_t from = wall_of(2024, month, 1);
    const std::int64_t to = month == 12 ? wall_of(2025, 1, 1) : wall_of(2024, month + 1, 1);
    const expectation e = expect_of(readings, from, to, 10800, 0);
    if (!e.any_temperature) {
      for (const std::string& line : ml) EXPECT_EQ(line, "2024 " + two(month));
      continue;
    }
    tally t;
    for (std::int64_t day = from; day < to; day += 86400) {
      const expectation d = expect_of(readings, day, day + 86400, 10800, 0);
      if (!d.any_temperature) continue;
      ++t.days;
      t.highs += d.high;
      t.lows += d.low;
      t.heating += std::max(65 - d.mean, 0.0);
      t.cooling += std::max(d.mean - 65, 0.0);
      t.hot[0] += d.high >= 90;
      t.hot[1] += d.high <= 32;
      t.hot[2] += d.low <= 32;
      t.hot[3] += d.low <= 0;
      const double r = rain.at(day);
      t.rain += r;
      for (int k = 0; k < 3; ++k)
        t.rain_days[k] += r >= u.rain_thresholds[static_cast<std::size_t>(k)];
      if (r > t.wettest) t.wettest = r, t.wettest_day = day;
    }
    const std::string& temperature = ml[0];
    ASSERT_EQ(temperature.size(), 96u) << temperature;
    expect_number(field(temperature, 8, 7), t.highs / t.days, 1, "mean max");
    expect_number(field(temperature, 15, 7), t.lows / t.days, 1, "mean min");
    expect_number(field(temperature, 22, 7), e.mean, 1, "mean");
    expect_number(field(temperature, 29, 7), t.heating, 1, "heating");
    expect_number(field(temperature, 36, 7), t.cooling, 1, "cooling");
    expect_number(field(temperature, 43, 8), e.high, 1, "highest");
    EXPECT_EQ(field(temperature, 51, 5), day_of(e.high_wall));
    expect_number(field(temperature, 56, 8), e.low, 1, "lowest");
    EXPECT_EQ(field(temperature, 64, 5), day_of(e.low_wall));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(field(temperature, 69 + 7 * static_cast<std::size_t>(k), 7),
                std::to_string(t.hot[k]));
    }
    const std::string& precipitation = ml[1];
    ASSERT_EQ(precipitation.size(), 48u) << precipitation;
    expect_number(field(precipitation, 8, 7), t.rain, 2, "rain");
    expect_number(field(precipitation, 15, 7), t.wettest, 2, "wettest day");
    EXPECT_EQ(field(precipitation, 22, 6), day_of(t.wettest_day));
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(field(precipitation, 28 + 7 * static_cast<std::size_t>(k), 7),
                std::to_string(t.rain_days[k]));
    }
    const std::string& wind = ml[2];
    ASSERT_EQ(wind.size(), 35u) << wind;
    expect_number(field(wind, 8, 7), e.wind, 1, "average wind");
    expect_number(field(wind, 15, 7), e.wind_high, 1, "high wind");
    EXPECT_EQ(field(wind, 22, 7), day_of(e.wind_high_wall));
    expect_direction(field(wind, 29, 7), e.direction, "dominant direction");

    year.days += t.days;
    year.highs += t.highs;
    year.lows += t.lows;
    year.heating += t.heating;
    year.rain += t.rain;
    for (int k = 0; k < 4; ++k) year.hot[k] += t.hot[k];
    if (t.wettest > year.wettest) year.wettest = t.wettest, year.wettest_day = t.wettest_day;
  }

  // The year's lines follow each section's closing rule.
  const expectation e = expect_of(readings, wall_of(2024, 1, 1), wall_of(2025, 1, 1), 10800, 0);
  std::vector<std::string> year_lines;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i - 1].empty() && lines[i - 1].find_first_not_of('-') == std::string::npos) {
      if (lines[i].starts_with("       ")) year_lines.push_back(lines[i]);
    }
  }
  ASSERT_EQ(year_lines.size(), 3u) << out.out;
  expect_number(field(year_lines[0], 8, 7), year.highs / year.days, 1, "the year's mean max");
  expect_number(field(year_lines[0], 22, 7), e.mean, 1, "the year's mean");
  expect_number(field(year_lines[0], 29, 7), year.heating, 1, "the year's heating");
  EXPECT_EQ(field(year_lines[0], 51, 5), month_name_of(e.high_wall));
  EXPECT_EQ(field(year_lines[0], 64, 5), month_name_of(e.low_wall));
  EXPECT_EQ(field(year_lines[0], 76, 7), std::to_string(year.hot[1]));
  expect_number(field(year_lines[1], 8, 7), year.rain, 2, "the year's rain");
  EXPECT_EQ(field(year_lines[1], 22, 6), month_name_of(year.wettest_day));
  expect_number(field(year_lines[2], 8, 7), e.wind, 1, "the year's wind");
  EXPECT_EQ(field(year_lines[2], 22, 7), month_name_of(e.wind_high_wall));
  EXPECT_THAT(out.out, HasSubstr("TEMPERATURE (F)"));
  EXPECT_THAT(out.out, HasSubstr("PRECIPITATION (in)"));
  EXPECT_THAT(out.out, HasSubstr("WIND SPEED (mph)"));
}

// The night summer time ends, with time_utc: the rows of the repeated hour
// in the order they were read, the rain of the day counted once.
TEST_P(SummaryRun, TheRepeatedHourIsCountedOnce) {
  std::string values;
  {
    const scoped_time_zone berlin("Europe/Berlin");
    const std::time_t first = utc_time(2024, 10, 26, 22, 0);  // 00:00 CEST on the 27th
    for (int i = 0; i < 50; ++i) {
      const std::time_t t = first + i * 1800;
      std::tm local{};
      localtime_r(&t, &local);
      char stamp[64], numbers[64];
      std::strftime(stamp, sizeof stamp, "'%Y%m%d%H%M%S','%Y-%m-%d','%H:%M:%S'", &local);
      std::snprintf(numbers, sizeof numbers, "'%.1f','%.1f'", 5.0 + 0.1 * i, 100.0 + 0.1 * i);
      values += std::string(i > 0 ? "," : "") + "(" + stamp + ",'21.0'," + numbers +
                ",'45','80','2.0','180.0','S','3.0','0.0','0.5','1.0','1012.0','Steady',"
                "'Cloudy','" +
                utc_date_time(t) + "')";
    }
  }
  sql_->exec(
      "INSERT INTO weather (timestamp, rec_date, rec_time, temp_in, temp_out, rain_total, "
      "rel_hum_in, rel_hum_out, windspeed, wind_angle, wind_direction, wind_chill, rain_1h, "
      "rain_24h, dewpoint, rel_pressure, tendency, forecast, time_utc) VALUES " +
      values);
  const program_output out = summary({"--month", "2024-10"});
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string day = line_starting(out.out, " 27");
  // 50 rows of the wall day; the first has no row before it.
  expect_number(field(day, 4, 7), 7.45, 1, "mean");
  EXPECT_EQ(field(day, 11, 7), "9.9");
  EXPECT_EQ(field(day, 18, 7), "23:30");
  EXPECT_EQ(field(day, 25, 7), "5.0");
  EXPECT_EQ(field(day, 32, 7), "00:00");
  EXPECT_EQ(field(day, 53, 7), "4.9");
  EXPECT_EQ(line_starting(out.out, " 26"), " 26");
  EXPECT_EQ(line_starting(out.out, " 28"), " 28");
}

TEST_P(SummaryRun, FailuresNameTheirCause) {
  program_output out = summary({"--month", "2024-3"});
  EXPECT_EQ(out.status, 2);
  EXPECT_THAT(out.err, HasSubstr("'2024-3' is not a month YYYY-MM"));
  out = summary({"--year", "2024", "--month", "2024-03"});
  EXPECT_EQ(out.status, 2);
  out = summary({});
  EXPECT_EQ(out.status, 2);

  write_db_configuration(work_ / "quorvel.conf", "/dev/null", "STATION_ELEVATION 12m\n");
  out = summary({"--year", "2024"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err,
            "quorvel summary: STATION_ELEVATION 12m is no whole number of metres from -500 to "
            "9000\n");
  EXPECT_EQ(out.out, "");

  write_file(work_ / "quorvel.conf", "MYSQL_HOST 127.0.0.1\nMYSQL_PORT 1\nMYSQL_USERNAME x\n");
  out = summary({"--month", "2024-03"});
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr("quorvel summary: cannot read the table weather: "));
  EXPECT_THAT(out.err, HasSubstr("(server 127.0.0.1:1)"));
}

}  // namespace
}  // namespace quorvel
