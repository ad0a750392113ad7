/*
 * Sums up weather rows into the climate statistics of a month or a year and sets these as
 * plain-text tables with fixed columns. summarise_month sorts the rows into one accumulator per
 * day and one for the whole month, adds rain and degree days, then has count_days read the
 * finished days; summarise_year runs it for twelve months and adds up their results. The text
 * functions need those results, the units of climate_units_of and the head of station_header_of.
 * An unknown value travels as NaN or an empty optional until it is printed as N/A or its line is
 * cut short.
 */
#include "report/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string_view>

#include "config/checks.h"
#include "config/config.h"
#include "config/units.h"
#include "store/times.h"

namespace quorvel::report {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t day_seconds = 86400;
// A foot is exactly 0.3048 m, so 100 m come to 328.08 feet.
constexpr double feet_per_metre = 1 / 0.3048;

// The widths of the layout.
constexpr std::size_t month_width = 87;
// The rules must be as wide as the lines under them. Here 7 for year and month, five numbers of 7,
// high and low with their days at 13 each, and four counts of 7: 7 + 35 + 26 + 28 = 96.
constexpr std::size_t temperature_width = 96;
// 7 for year and month, two numbers of 7, the date at 6 and three counts of 7: 48.
constexpr std::size_t rain_width = 48;
// 7 for year and month, two numbers of 7, the date at 7 and the direction at 7: 35.
constexpr std::size_t wind_width = 35;

constexpr std::string_view month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---------------------------------------------------------------------------
// Summing up
// ---------------------------------------------------------------------------

std::int64_t weight_of(const row& r, const row_weights& w) {
  // A row with a gap set weighs as history, any other as logged. With weights of 1 logged and 5
  // history, one history row counts as much as five logged ones. A weight that is not positive
  // gives way to the other kind's, and then to 1, so the result is at least 1 and a row that has a
  // value never leaves a divisor of 0.
  const std::int64_t own = r.gap != 0 ? w.history : w.logged;
  const std::int64_t other = r.gap != 0 ? w.logged : w.history;
  return own > 0 ? own : (other > 0 ? other : 1);
}

// The comparison is strict, so of equal values the first one added keeps its time. A NaN stored
// first would stay for good, as no comparison with it holds; the callers therefore pass known
// values only.
void keep_higher(std::optional<timed_value>* kept, double value, std::int64_t wall) {
  if (!*kept || value > (*kept)->value) *kept = timed_value{value, wall};
}

void keep_lower(std::optional<timed_value>* kept, double value, std::int64_t wall) {
  if (!*kept || value < (*kept)->value) *kept = timed_value{value, wall};
}

// What the rows of a day, a month or a year add up to.
struct accumulator {
  // Each sum has its own weight, since a row may know its temperature but not its wind, or the
  // reverse. A missing value then drops out of its mean instead of pulling it towards 0.
  double temperature_sum = 0, temperature_weight = 0;
  std::optional<timed_value> high, low;
  double wind_sum = 0, wind_weight = 0;
  std::optional<timed_value> wind_high;
  double east = 0, north = 0;  // of the wind vectors, weighted

  void add(const row& r, double weight) {
    const std::int64_t wall = r.wall();
    if (const double t = r[column::temp_out]; std::isfinite(t)) {
      temperature_sum += t * weight;
      temperature_weight += weight;
      keep_higher(&high, t, wall);
      keep_lower(&low, t, wall);
    }
    const double v = r[column::windspeed];
    // Leaves only the wind out: the temperature of the row has been added above.
    if (!std::isfinite(v)) return;
    wind_sum += v * weight;
    wind_weight += weight;
    keep_higher(&wind_high, v, wall);
    // A calm counts in the mean speed but not in the direction. The angles are added as vectors
    // because they wrap at 360: equal winds from 350 and 10 degrees give north, where the mean of
    // the numbers would be 180.
    if (const double d = r[column::wind_angle]; std::isfinite(d) && v > 0) {
      const double radians = d * std::numbers::pi / 180;
      east += v * weight * std::sin(radians);
      north += v * weight * std::cos(radians);
    }
  }

  // The mean, extremes and wind of `c`; the rain and degree days are the
  // caller's.
  void finish(climate* c) const {
    c->mean = temperature_weight > 0 ? temperature_sum / temperature_weight : nan;
    c->high = high;
    c->low = low;
    c->wind = wind_weight > 0 ? wind_sum / wind_weight : nan;
    c->wind_high = wind_high;
    // A calm, or winds that cancel out, have no direction.
    const double strength = std::hypot(east, north);
    // Opposite winds rarely cancel to an exact 0: 5 from 0 and 5 from 180 degrees leave a residue
    // near 1e-15, far under the limit of 1e-8 that their wind_sum of 10 sets. Written as a
    // negation, the test also holds for no wind at all, where 0 > 0 is false.
    if (!(strength > 1e-9 * wind_sum)) {
      c->direction = nan;
      return;
    }
    // With east as the first argument the angle runs clockwise from north, as a compass does.
    // atan2 returns -180 to 180, so a wind from 270 degrees comes out as -90 and is lifted by 360.
    const double degrees = std::atan2(east, north) * 180 / std::numbers::pi;
    c->direction = degrees < 0 ? degrees + 360 : degrees;
  }
};

// Sums the known values; NaN when none is.
struct known_sum {
  double sum = 0;
  // Tells a sum of 0 from no values at all: a month of dry days has 0 rain, a month without rain
  // data has NaN.
  bool any = false;
  void add(double v) {
    if (std::isnan(v)) return;
    sum += v;
    any = true;
  }
  double value() const { return any ? sum : nan; }
};

// The unweighted mean of the known values, NaN when there is none. It takes daily highs and lows,
// where each day counts once however many rows it has.
struct known_mean {
  double sum = 0;
  int count = 0;
  void add(double v) {
    if (std::isnan(v)) return;
    sum += v;
    ++count;
  }
  double value() const { return count > 0 ? sum / count : nan; }
};

std::int64_t month_start(int year, int month) {
  return store::wall_seconds(store::wall_time{year, month, 1, 0, 0, 0});
}

// The statistics of a month's days: the means of their highs and lows, the
// days at the thresholds, the wettest day.
void count_days(std::span<const climate> days, std::int64_t first_day, const climate_units& u,
                month_climate* m) {
  // Clears what it adds to, so the counts hold this call's days only. The days must be finished
  // and their rain set before.
  known_mean highs, lows;
  m->temperature_days = {};
  m->rain_days = {};
  m->wettest.reset();
  for (std::size_t d = 0; d < days.size(); ++d) {
    const climate& c = days[d];
    if (c.high) {
      highs.add(c.high->value);
      // The first two thresholds are for the day's high (at or above, at or below), the last two
      // for its low (both at or below). With 90, 32, 32 and 0, a day with a high of 30 and a low
      // of -2 counts under the last three.
      m->temperature_days[0] += c.high->value >= u.temperature_thresholds[0] ? 1 : 0;
      m->temperature_days[1] += c.high->value <= u.temperature_thresholds[1] ? 1 : 0;
    }
    if (c.low) {
      lows.add(c.low->value);
      m->temperature_days[2] += c.low->value <= u.temperature_thresholds[2] ? 1 : 0;
      m->temperature_days[3] += c.low->value <= u.temperature_thresholds[3] ? 1 : 0;
    }
    if (std::isnan(c.rain)) continue;
    // The thresholds are not exclusive classes: with 0.01, 0.1 and 1, a day with 0.25 counts under
    // the first two.
    for (std::size_t k = 0; k < u.rain_thresholds.size(); ++k) {
      m->rain_days[k] += c.rain >= u.rain_thresholds[k] ? 1 : 0;
    }
    // The time kept is midnight at the start of day d, enough for the day or month that the tables
    // print. Of equally wet days the earliest stays.
    keep_higher(&m->wettest, c.rain, first_day + static_cast<std::int64_t>(d) * day_seconds);
  }
  m->mean_high = highs.value();
  m->mean_low = lows.value();
}

}  // namespace

// Month 0 stands for the whole year. Both ends are included, and the span opens one day before the
// period: for March 2024 it runs from 29 February 00:00:00 to 31 March 23:59:59. The sums below
// skip rows of that extra day; only rain_per_day is handed them.
wall_span summary_span(int year, int month) {
  const std::int64_t first = month_start(year, month == 0 ? 1 : month);
  const std::int64_t after =
      month == 0 || month == 12 ? month_start(year + 1, 1) : month_start(year, month + 1);
  return {first - day_seconds, after - 1};
}

// The names and labels for the month and year that hold `wall`: a moment in March 2024 gives
// summary-2024-03.txt, summary-2024.txt, "Mar 2024" and "2024". The month is padded to two digits,
// so the names sort by date.
summary_files summary_files_of(std::int64_t wall) {
  const store::wall_time t = store::wall_time_of(wall);
  const std::string year = std::to_string(t.year);
  const std::string month = (t.month < 10 ? "0" : "") + std::to_string(t.month);
  return {"summary-" + year + "-" + month + ".txt", "summary-" + year + ".txt",
          std::string(month_abbreviation(t.month)) + " " + year, year};
}

// Testing three values is enough: a high, a low and degree days exist only where the mean is
// known, and a highest wind only where the mean wind is.
bool climate::any() const {
  return !std::isnan(mean) || !std::isnan(rain) || !std::isnan(wind);
}

// Expects a month from 1 to 12. The distance between two month starts settles leap years: February
// 2024 spans 2505600 seconds, and divided by 86400 that is 29.
int days_in_month(int year, int month) {
  const int next_year = month == 12 ? year + 1 : year;
  const int next_month = month == 12 ? 1 : month + 1;
  return static_cast<int>((month_start(next_year, next_month) - month_start(year, month)) /
                          day_seconds);
}

std::string_view month_abbreviation(int month) {
  return month >= 1 && month <= 12 ? month_names[month - 1] : std::string_view("???");
}

month_climate summarise_month(std::span<const row> rows, int year, int month,
                              const climate_units& units, const row_weights& weights) {
  month_climate m;
  m.year = year;
  m.month = month;
  const int days = days_in_month(year, month);
  const std::int64_t start = month_start(year, month);
  const std::int64_t end = start + days * day_seconds;
  std::vector<accumulator> by_day(static_cast<std::size_t>(days));
  accumulator all;
  for (const row& r : rows) {
    const std::int64_t wall = r.wall();
    // Keeps the index below in range: a row outside the month would reach past the ends of by_day.
    if (wall < start || wall >= end) continue;
    const auto weight = static_cast<double>(weight_of(r, weights));
    by_day[static_cast<std::size_t>((wall - start) / day_seconds)].add(r, weight);
    // The month gets the rows themselves, not the daily means, so its mean temperature, mean wind
    // and direction are weighted over all its rows.
    all.add(r, weight);
  }
  // Gets all the rows, also those outside the month that the loop above skipped. The end is
  // inclusive, hence the second less.
  const std::vector<point> rain = rain_per_day(rows, start, end - 1);
  known_sum heating, cooling, rain_sum;
  for (std::size_t d = 0; d < by_day.size(); ++d) {
    climate c;
    by_day[d].finish(&c);
    // Takes point d as the rain of day d; days past the end of the result have no known rain.
    c.rain = d < rain.size() ? rain[d].y : nan;
    // Degree days are how far the day's mean lies below (heating) or above (cooling) the base,
    // never negative. They are summed by day, as the month's mean would hide them: with a base of
    // 65, days at 60 and 70 give 5 heating and 5 cooling, though their mean of 65 would give none.
    c.heating = std::isnan(c.mean) ? nan : std::max(units.degree_day_base - c.mean, 0.0);
    c.cooling = std::isnan(c.mean) ? nan : std::max(c.mean - units.degree_day_base, 0.0);
    heating.add(c.heating);
    cooling.add(c.cooling);
    rain_sum.add(c.rain);
    m.days.push_back(c);
  }
  all.finish(&m.total);
  m.total.heating = heating.value();
  m.total.cooling = cooling.value();
  m.total.rain = rain_sum.value();
  count_days(m.days, start, units, &m);
  return m;
}

year_climate summarise_year(std::span<const row> rows, int year, const climate_units& units,
                            const row_weights& weights) {
  year_climate y;
  y.year = year;
  const std::int64_t start = month_start(year, 1);
  const std::int64_t end = month_start(year + 1, 1);
  accumulator all;
  for (const row& r : rows) {
    const std::int64_t wall = r.wall();
    // Gathers the year's mean, extremes and wind from the rows directly, so a month with few rows
    // weighs less than a full one.
    if (wall >= start && wall < end) all.add(r, static_cast<double>(weight_of(r, weights)));
  }
  all.finish(&y.total.total);
  known_sum heating, cooling, rain;
  known_mean highs, lows;
  y.total.year = year;
  for (int month = 1; month <= 12; ++month) {
    month_climate& m = y.months[static_cast<std::size_t>(month - 1)];
    // Each month is handed all the rows and picks out its own, so the rows are read through once
    // more for every month.
    m = summarise_month(rows, year, month, units, weights);
    heating.add(m.total.heating);
    cooling.add(m.total.cooling);
    rain.add(m.total.rain);
    for (const climate& d : m.days) {
      // The year's mean high and low are taken over its days, not over the twelve monthly means,
      // so a month with three known days does not count as much as one with thirty.
      if (d.high) highs.add(d.high->value);
      if (d.low) lows.add(d.low->value);
    }
    for (std::size_t k = 0; k < m.temperature_days.size(); ++k) {
      y.total.temperature_days[k] += m.temperature_days[k];
    }
    for (std::size_t k = 0; k < m.rain_days.size(); ++k) y.total.rain_days[k] += m.rain_days[k];
    // The months come in order and only a greater value replaces the one kept, so of equally wet
    // days the first of the year stays.
    if (m.wettest) keep_higher(&y.total.wettest, m.wettest->value, m.wettest->wall);
  }
  y.total.total.heating = heating.value();
  y.total.total.cooling = cooling.value();
  y.total.total.rain = rain.value();
  y.total.mean_high = highs.value();
  y.total.mean_low = lows.value();
  return y;
}

// ---------------------------------------------------------------------------
// Units and the head
// ---------------------------------------------------------------------------

climate_units climate_units_of(const station_config& config) {
  climate_units u;
  const unit_labels labels = labels_for(config);
  const unit* temperature = configured_unit(config, unit_quantity::temperature);
  // Without a configured unit, or with one other than Fahrenheit, base and thresholds keep the
  // defaults of climate_units. Those numbers are compared with the rows' values unconverted, so
  // they must be in the unit of the rows. The elevation in feet goes with Fahrenheit too.
  if (temperature != nullptr && temperature->id == unit_id::fahrenheit) {
    u.temperature = "F";
    u.degree_day_base = 65;
    u.temperature_thresholds = {90, 32, 32, 0};
    u.feet = true;
  } else {
    u.temperature = "C";
  }
  const unit* rain = configured_unit(config, unit_quantity::rain);
  if (rain != nullptr && rain->id == unit_id::inches) {
    u.rain = "in";
    u.rain_decimals = 2;
    u.rain_thresholds = {0.01, 0.1, 1};
  } else {
    u.rain = labels.rain;
  }
  const unit* wind = configured_unit(config, unit_quantity::wind_speed);
  u.wind = wind != nullptr && wind->id == unit_id::kilometres_per_hour ? "kph" : labels.wind_speed;
  return u;
}

// Returns a header in any case; *problem receives what elevation_problem says about the configured
// elevation. An elevation that is not set in the header prints as N/A.
station_header station_header_of(const station_config& config, std::string* problem) {
  problem->clear();
  station_header h;
  h.name = config_text(config.station_name);
  const std::string_view elevation = config_text(config.station_elevation);
  *problem = elevation_problem("STATION_ELEVATION", elevation);
  h.elevation = elevation_metres(elevation);
  // The built-in position is a placeholder, not the station's.
  const std::string_view latitude = config_text(config.citizen_weather_latitude);
  const std::string_view longitude = config_text(config.citizen_weather_longitude);
  // One differing coordinate is enough to take both, since a real station may share one of them
  // with the default. When both are the default they stay empty, and the head prints N/A.
  if (latitude != config_text(default_configuration.citizen_weather_latitude) ||
      longitude != config_text(default_configuration.citizen_weather_longitude)) {
    h.latitude = latitude;
    h.longitude = longitude;
  }
  return h;
}

// ---------------------------------------------------------------------------
// The text
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view no_value = "N/A";

// Pads but never cuts: a longer text keeps all its characters and pushes the rest of its line to
// the right.
std::string right(std::string_view text, std::size_t width) {
  std::string out(text.size() < width ? width - text.size() : 0, ' ');
  return out.append(text);
}

// ` %6.1f`: a blank, then the value right-aligned in `width`; N/A when it
// is not known.
std::string number(double value, int decimals, std::size_t width = 6) {
  if (!std::isfinite(value)) return " " + right(no_value, width);
  char text[64];
  // A value too long for the buffer makes to_chars fail, and the field is then left blank rather
  // than filled with part of a number.
  const auto r = std::to_chars(text, text + sizeof text, rounded(value, decimals),
                               std::chars_format::fixed, decimals);
  return " " + right(std::string_view(text, r.ec == std::errc() ? r.ptr - text : 0), width);
}

std::string count(int n) {
  // Takes 7 characters, as number does by default, so counts and values share the same columns.
  return " " + right(std::to_string(n), 6);
}

std::string two_digits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// ` HH:MM` of a wall time, in a field of 7.
std::string clock_field(const std::optional<timed_value>& v) {
  if (!v) return " " + right(no_value, 6);
  const store::wall_time t = store::wall_time_of(v->wall);
  return "  " + two_digits(t.hour) + ":" + two_digits(t.minute);
}

// The day of the month of a wall time, right-aligned in `width`.
std::string day_field(const std::optional<timed_value>& v, std::size_t width) {
  return right(v ? two_digits(store::wall_time_of(v->wall).day) : std::string(no_value), width);
}

// The month's name of a wall time, right-aligned in `width`.
std::string month_field(const std::optional<timed_value>& v, std::size_t width) {
  return right(v ? month_abbreviation(store::wall_time_of(v->wall).month) : no_value, width);
}

double value_of(const std::optional<timed_value>& v) {
  return v ? v->value : nan;
}

// A line of words, each placed at its 1-based column.
struct placed {
  std::size_t column;
  std::string word;
};
std::string heading(std::initializer_list<placed> words) {
  std::string line;
  for (const placed& p : words) {
    // The line must reach the end of the word before it is replaced, as replace throws on a start
    // past the end. HEAT at column 42 needs 42 - 1 + 4 = 45 characters. Columns start at 1; a 0
    // would wrap around in the unsigned subtraction.
    if (line.size() < p.column - 1 + p.word.size()) line.resize(p.column - 1 + p.word.size(), ' ');
    line.replace(p.column - 1, p.word.size(), p.word);
  }
  return line;
}

void add_line(std::string* text, std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  *text += line;
  *text += '\n';
}

std::string position_text(std::string_view aprs, std::size_t degree_digits) {
  if (aprs.empty()) return std::string(no_value);
  // "ddmm.mmN" / "dddmm.mmE" as "dd-mm.mm N" / "ddd-mm.mm E"; anything else
  // as it is.
  const bool position = degree_digits == 2 ? is_aprs_latitude(aprs) : is_aprs_longitude(aprs);
  if (!position) return std::string(aprs);
  // The degrees, then five characters of minutes, then the letter: 4807.04N gives "48-07.04 N",
  // and 01131.00E with three degree digits gives "011-31.00 E".
  return std::string(aprs.substr(0, degree_digits)) + "-" +
         std::string(aprs.substr(degree_digits, 5)) + " " + aprs.back();
}

void add_head(std::string* text, std::string title, const station_header& h,
              const climate_units& u) {
  add_line(text, std::move(title));
  add_line(text, "");
  add_line(text, "");
  add_line(text, "NAME: " + h.name);
  std::string elevation(no_value);
  if (h.elevation) {
    elevation = u.feet ? std::to_string(std::lround(*h.elevation * feet_per_metre)) + " feet"
                       : std::to_string(*h.elevation) + " m";
  }
  add_line(text, "ELEV: " + elevation + "    LAT: " + position_text(h.latitude, 2) +
                     "    LONG: " + position_text(h.longitude, 3));
  add_line(text, "");
  add_line(text, "");
}

std::string year_month(int year, int month) {
  return std::to_string(year) + " " + two_digits(month);
}

// The line of one day (` DD` and the twelve fields) or of the month (blank
// in place of the day, the days of the month in place of the times).
std::string month_line(const climate& c, const climate_units& u, int day) {
  // Day 0 asks for the month's own line, so days must be counted from 1.
  const bool total = day == 0;
  std::string line = total ? "   " : " " + two_digits(day);
  if (!total && !c.any()) return line;
  // Both forms take 7 characters, which keeps the total's days under the times of the daily lines.
  const auto when = [&](const std::optional<timed_value>& v) {
    return total ? " " + day_field(v, 6) : clock_field(v);
  };
  line += number(c.mean, 1);
  line += number(value_of(c.high), 1) + when(c.high);
  line += number(value_of(c.low), 1) + when(c.low);
  line += number(c.heating, 1) + number(c.cooling, 1);
  line += number(c.rain, u.rain_decimals);
  line += number(c.wind, 1);
  line += number(value_of(c.wind_high), 1) + when(c.wind_high);
  line += number(c.direction, 0);
  return line;
}

bool any_temperature(const month_climate& m) {
  return !std::isnan(m.total.mean);
}

std::string temperature_line(const month_climate& m, bool year) {
  std::string line = year ? std::string(7, ' ') : year_month(m.year, m.month);
  // A month without temperatures shows just its year and month. add_months uses the same test to
  // decide on the year's line.
  if (!any_temperature(m)) return line;
  const auto when = [&](const std::optional<timed_value>& v) {
    return " " + (year ? month_field(v, 4) : day_field(v, 4));
  };
  const climate& c = m.total;
  line += number(m.mean_high, 1) + number(m.mean_low, 1) + number(c.mean, 1);
  line += number(c.heating, 1) + number(c.cooling, 1);
  line += " " + number(value_of(c.high), 1) + when(c.high);
  line += " " + number(value_of(c.low), 1) + when(c.low);
  for (const int n : m.temperature_days) line += count(n);
  return line;
}

std::string rain_line(const month_climate& m, const climate_units& u, bool year) {
  std::string line = year ? std::string(7, ' ') : year_month(m.year, m.month);
  if (std::isnan(m.total.rain)) return line;
  line += number(m.total.rain, u.rain_decimals);
  line += number(value_of(m.wettest), u.rain_decimals);
  line += "  " + (year ? month_field(m.wettest, 4) : day_field(m.wettest, 4));
  for (const int n : m.rain_days) line += count(n);
  return line;
}

std::string wind_line(const month_climate& m, bool year) {
  std::string line = year ? std::string(7, ' ') : year_month(m.year, m.month);
  const climate& c = m.total;
  if (std::isnan(c.wind)) return line;
  line += number(c.wind, 1) + number(value_of(c.wind_high), 1);
  line += "   " + (year ? month_field(c.wind_high, 4) : day_field(c.wind_high, 4));
  line += number(c.direction, 0);
  return line;
}

// A section's rule and its line of each month; when one of them has data
// (`has`), a rule and the year's line.
template <typename Line, typename Has>
void add_months(std::string* text, const year_climate& y, std::size_t width, Line line, Has has) {
  const std::string rule(width, '-');
  add_line(text, rule);
  bool any = false;
  for (const month_climate& m : y.months) {
    add_line(text, line(m, false));
    any = any || has(m);
  }
  if (any) {
    add_line(text, rule);
    add_line(text, line(y.total, true));
  }
}

std::string threshold(int value) {
  return right(std::to_string(value), 6);
}

std::string threshold(double value) {
  // number puts a blank before its field of 6; dropping it leaves 6 characters, as in the overload
  // for whole numbers. Placed at column 29, the heading then ends at column 34, where the first
  // count of rain_line ends.
  return number(value, 2).substr(1);
}

}  // namespace

std::string monthly_summary_text(const month_climate& m, const station_header& header,
                                 const climate_units& u) {
  std::string text;
  add_head(&text,
           std::string(19, ' ') + "MONTHLY CLIMATOLOGICAL SUMMARY for " +
               std::string(month_abbreviation(m.month)) + " " + std::to_string(m.year),
           header, u);
  add_line(&text, std::string(19, ' ') + "TEMPERATURE (" + u.temperature + "), RAIN (" + u.rain +
                      "), WIND SPEED (" + u.wind + ")");
  add_line(&text, "");
  add_line(&text, heading({{42, "HEAT"}, {49, "COOL"}, {62, "AVG"}}));
  add_line(&text, heading({{7, "MEAN"}, {42, "DEG"}, {49, "DEG"}, {62, "WIND"}, {85, "DOM"}}));
  // The columns follow the fields of month_line: 3 characters for the day, then twelve fields of
  // 7, 87 in all. Widening a field there means moving the words here and changing month_width.
  add_line(&text, heading({{1, "DAY"},
                           {7, "TEMP"},
                           {14, "HIGH"},
                           {21, "TIME"},
                           {29, "LOW"},
                           {35, "TIME"},
                           {42, "DAYS"},
                           {49, "DAYS"},
                           {56, "RAIN"},
                           {62, "SPEED"},
                           {70, "HIGH"},
                           {77, "TIME"},
                           {85, "DIR"}}));
  const std::string rule(month_width, '-');
  add_line(&text, rule);
  bool any = false;
  for (std::size_t d = 0; d < m.days.size(); ++d) {
    // Every day of the month gets a line, so a day without data still shows its number.
    add_line(&text, month_line(m.days[d], u, static_cast<int>(d) + 1));
    any = any || m.days[d].any();
  }
  if (any) {
    add_line(&text, rule);
    add_line(&text, month_line(m.total, u, 0));
  }
  return text;
}

std::string yearly_summary_text(const year_climate& y, const station_header& header,
                                const climate_units& u) {
  std::string text;
  add_head(&text,
           std::string(21, ' ') + "CLIMATOLOGICAL SUMMARY for year " + std::to_string(y.year),
           header, u);

  add_line(&text, std::string(39, ' ') + "TEMPERATURE (" + u.temperature + ")");
  add_line(&text, "");
  add_line(
      &text,
      heading({{31, "HEAT"}, {39, "COOL"}, {73, "MAX"}, {80, "MAX"}, {87, "MIN"}, {94, "MIN"}}));
  add_line(&text, heading({{11, "MEAN"},
                           {18, "MEAN"},
                           {31, "DEG"},
                           {39, "DEG"},
                           {74, ">="},
                           {81, "<="},
                           {88, "<="},
                           {95, "<="}}));
  add_line(&text, heading({{2, "YR"},
                           {6, "MO"},
                           {11, "MAX"},
                           {18, "MIN"},
                           {25, "MEAN"},
                           {31, "DAYS"},
                           {39, "DAYS"},
                           {49, "HI"},
                           {53, "DAY"},
                           {61, "LOW"},
                           {66, "DAY"},
                           {70, threshold(u.temperature_thresholds[0])},
                           {77, threshold(u.temperature_thresholds[1])},
                           {84, threshold(u.temperature_thresholds[2])},
                           {91, threshold(u.temperature_thresholds[3])}}));
  add_months(&text, y, temperature_width, temperature_line, any_temperature);
  add_line(&text, "");
  add_line(&text, "");

  add_line(&text, std::string(18, ' ') + "PRECIPITATION (" + u.rain + ")");
  add_line(&text, "");
  add_line(&text, heading({{19, "MAX"}, {31, "---DAYS OF RAIN---"}}));
  add_line(&text, heading({{19, "OBS."}, {38, "OVER"}}));
  add_line(&text, heading({{2, "YR"},
                           {6, "MO"},
                           {10, "TOTAL"},
                           {19, "DAY"},
                           {24, "DATE"},
                           {29, threshold(u.rain_thresholds[0])},
                           {36, threshold(u.rain_thresholds[1])},
                           {43, threshold(u.rain_thresholds[2])}}));
  add_months(
      &text, y, rain_width,
      [&u](const month_climate& m, bool year) { return rain_line(m, u, year); },
      [](const month_climate& m) { return !std::isnan(m.total.rain); });
  add_line(&text, "");
  add_line(&text, "");

  add_line(&text, std::string(11, ' ') + "WIND SPEED (" + u.wind + ")");
  add_line(&text, "");
  add_line(&text, heading({{33, "DOM"}}));
  add_line(&text,
           heading({{2, "YR"}, {6, "MO"}, {12, "AVG"}, {20, "HI"}, {25, "DATE"}, {33, "DIR"}}));
  add_months(&text, y, wind_width, wind_line,
             [](const month_climate& m) { return !std::isnan(m.total.wind); });
  return text;
}

}  // namespace quorvel::report
