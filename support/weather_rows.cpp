/*
 * Simulates weather one step at a time and renders each step as a ready SQL tuple, which a second
 * function joins into multi-row INSERT statements. Pressure, wind, direction and rain carry over
 * from row to row, while temperatures come from the time of day and year plus noise. All
 * randomness is drawn from one seeded generator, so adding, removing or reordering a draw changes
 * the rows that follow. The tuple's value order must match the column list used for inserting.
 */
#include "support/weather_rows.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <random>

#include "station/compass.h"

namespace quorvel {
namespace {

constexpr double pi = 3.14159265358979323846;

// The SQL quotes are part of the result: 3.14 gives '3.1', quotes included.
std::string tenth(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "'%.1f'", value);
  return text;
}

}  // namespace

// `step` must be positive, since it divides here and sets the window sizes.
std::vector<std::string> generated_weather_rows(std::int64_t start, std::size_t count,
                                                std::int64_t step, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  std::vector<std::string> rows;
  rows.reserve(count);
  double pressure = 1013.0, wind = 3.0, total = 120.0, rain_rate = 0.0;
  int direction = 10;
  std::deque<double> hour, day;  // rain of each step within the last hour and day
  // Windows count rows, not seconds: a step of 300 gives 12 and 288, and a step over an hour still
  // keeps one row.
  const std::size_t per_hour = static_cast<std::size_t>(std::max<std::int64_t>(1, 3600 / step));
  const std::size_t per_day = static_cast<std::size_t>(std::max<std::int64_t>(1, 86400 / step));
  std::deque<double> pressures;  // the last three hours, for the tendency

  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t t = start + static_cast<std::int64_t>(i) * step;
    // The cosine peaks at 15:00, when t % 86400 is 54000 and the phase is 0.
    const double day_phase = 2 * pi * static_cast<double>(t % 86400 - 15 * 3600) / 86400.0;
    const double year_phase = 2 * pi * static_cast<double>(t % (365 * 86400)) / (365.0 * 86400);
    const double out = 9 - 9 * std::cos(year_phase) + 5 * std::cos(day_phase) + 0.3 * noise(random);
    const double in = 21 + 0.8 * std::cos(day_phase) + 0.1 * noise(random);
    // `rain_rate` is still the previous step's here, so humidity follows a shower one row late.
    const int humidity_out =
        std::clamp(static_cast<int>(72 - 18 * std::cos(day_phase) + (rain_rate > 0 ? 20 : 0) +
                                    2 * noise(random)),
                   15, 99);
    const int humidity_in = std::clamp(static_cast<int>(45 + 3 * noise(random)), 20, 80);
    const double dewpoint = out - (100 - humidity_out) / 5.0;

    // Each step pulls the pressure 0.2% of the way back to 1013, so the random walk doesn't wander
    // off.
    pressure =
        std::clamp(pressure + 0.15 * noise(random) + (1013 - pressure) * 0.002, 975.0, 1045.0);
    wind = std::clamp(wind + 0.4 * noise(random) + (3 - wind) * 0.05, 0.0, 25.0);
    // Adding 15 modulo 16 is one point back without going negative: 0 becomes 15.
    if (uniform(random) < 0.15) direction = (direction + (noise(random) > 0 ? 1 : 15)) % 16;
    const bool no_wind = uniform(random) < 0.02;
    const double chill = wind > 1.3 && out < 10 ? out - 0.6 * wind : out;

    // Showers start now and then and end after a while.
    if (rain_rate == 0 && uniform(random) < 0.004) rain_rate = 0.1 + 0.6 * uniform(random);
    if (rain_rate > 0 && uniform(random) < 0.04) rain_rate = 0;
    // The rate is per 300 seconds: 0.4 at a step of 600 gives 0.8.
    const double fallen = rain_rate * static_cast<double>(step) / 300.0;
    // Resetting before the addition leaves this row with its own rain; the hour and day sums are
    // untouched. With `count` below 3 it happens in the first row.
    if (i == count / 3) total = 0;  // a reset of the total
    total += fallen;
    hour.push_back(fallen);
    day.push_back(fallen);
    if (hour.size() > per_hour) hour.pop_front();
    if (day.size() > per_day) day.pop_front();
    double rain_1h = 0, rain_24h = 0;
    for (const double r : hour) rain_1h += r;
    for (const double r : day) rain_24h += r;

    pressures.push_back(pressure);
    if (pressures.size() > 3 * per_hour) pressures.pop_front();
    // The first row compares with itself, so it is Steady.
    const double change = pressure - pressures.front();
    const char* tendency = change > 1 ? "Rising" : change < -1 ? "Falling" : "Steady";
    const char* forecast = pressure > 1020 ? "Sunny" : pressure < 1000 ? "Rainy" : "Cloudy";

    const time_t seconds = static_cast<time_t>(t);
    tm when{};
    // `t` is already wall clock time, so a local conversion would shift it again.
    gmtime_r(&seconds, &when);
    char stamp[80];
    std::strftime(stamp, sizeof stamp, "('%Y%m%d%H%M%S','%Y-%m-%d','%H:%M:%S',", &when);
    std::string values = stamp;
    values += tenth(in) + "," + tenth(out) + "," + tenth(dewpoint) + ",'" +
              std::to_string(humidity_in) + "','" + std::to_string(humidity_out) + "',";
    if (no_wind) {
      // Unquoted, and three of them, to keep the tuple at 18 values.
      values += "NULL,NULL,NULL,";
    } else {
      values +=
          tenth(wind) + "," + tenth(direction * 22.5) + ",'" + compass_points[direction] + "',";
    }
    values += tenth(chill) + "," + tenth(rain_1h) + "," + tenth(rain_24h) + "," + tenth(total) +
              "," + tenth(pressure) + ",'" + tendency + "','" + forecast + "')";
    rows.push_back(std::move(values));
  }
  return rows;
}

// Any table not named exactly "weather" gets no column list, so its columns must match the tuple
// by position.
void insert_weather_rows(sql& db, const std::vector<std::string>& rows, const std::string& table) {
  // The 18 columns of a row, whether or not the table has time_utc after them.
  const std::string columns =
      table == "weather"
          ? " (timestamp, rec_date, rec_time, temp_in, temp_out, dewpoint, rel_hum_in, "
            "rel_hum_out, windspeed, wind_angle, wind_direction, wind_chill, rain_1h, rain_24h, "
            "rain_total, rel_pressure, tendency, forecast)"
          : "";
  const std::size_t batch = 1000;
  // 2500 rows make statements of 1000, 1000 and 500; no rows, no statement.
  for (std::size_t i = 0; i < rows.size(); i += batch) {
    std::string statement = "INSERT INTO " + table + columns + " VALUES ";
    for (std::size_t j = i; j < std::min(rows.size(), i + batch); ++j) {
      if (j > i) statement += ',';
      statement += rows[j];
    }
    db.exec(statement);
  }
}

}  // namespace quorvel
