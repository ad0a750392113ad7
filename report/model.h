// The rows of the table `weather` as the page shows them (their pauses
// filled with the console's history records), and what the page makes of
// them: the ranges of the charts, series thinned to a number of points a
// browser draws at once (keeping every bucket's lowest and highest value, so
// that peaks survive), rain per day from the total's increase, and
// the lowest and highest values of the newest reading's day. Pure functions
// of the rows; nothing here touches the database or a file.
//
// A row's time is its moment, in seconds since 1970-01-01 00:00 UTC: the
// order of the rows and where the charts place them, so that the hour that
// repeats when daylight saving time ends is drawn once after the other. Its
// offset says what the wall clock read then, as logged: days, and the times
// the page shows, are the wall clock's, whatever the time zone of the
// machine that opens the page. A "wall" time below is seconds since
// 1970-01-01 00:00 of the wall clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/units.h"
#include "station/quantities.h"

namespace quorvel::report {

// The numeric columns the page reads, by name, and after them the values
// it derives from a row's others (station/quantities.h), which no table
// holds.
enum class column : unsigned char {
  temp_in,
  temp_out,
  dewpoint,
  wind_chill,
  rel_hum_in,
  rel_hum_out,
  windspeed,
  wind_angle,
  rain_1h,
  rain_24h,
  rain_total,
  rel_pressure,
  feels_like,
};
inline constexpr std::size_t column_count = 13;
// The first of them, read from the table.
inline constexpr std::size_t table_column_count = 12;

constexpr bool in_table(column c) {
  return static_cast<std::size_t>(c) < table_column_count;
}

// A column, with its name in the table (a derived one: its quantity's key),
// its title on the page and its kind of value, all from the quantity that
// it holds.
struct column_info {
  column id;
  quantity source;
  std::string_view name;
  std::string_view title;
  value_kind kind;
};

constexpr column_info column_of(column id, quantity source) {
  const quantity_info& q = quorvel::info_of(source);
  return {id, source, q.column.empty() ? q.key : q.column, q.title, q.kind};
}

// clang-format off
inline constexpr column_info columns[column_count] = {
    column_of(column::temp_in,      quantity::temperature_indoor),
    column_of(column::temp_out,     quantity::temperature_outdoor),
    column_of(column::dewpoint,     quantity::dewpoint),
    column_of(column::wind_chill,   quantity::windchill),
    column_of(column::rel_hum_in,   quantity::humidity_indoor),
    column_of(column::rel_hum_out,  quantity::humidity_outdoor),
    column_of(column::windspeed,    quantity::wind_speed),
    column_of(column::wind_angle,   quantity::wind_direction),
    column_of(column::rain_1h,      quantity::rain_1h),
    column_of(column::rain_24h,     quantity::rain_24h),
    column_of(column::rain_total,   quantity::rain_total),
    column_of(column::rel_pressure, quantity::rel_pressure),
    column_of(column::feels_like,   quantity::feels_like),
};
// clang-format on

constexpr const column_info& info_of(column c) {
  return columns[static_cast<std::size_t>(c)];
}

// One row for the charts: its time and its numbers, NaN where the table
// holds NULL (or a text that is no number).
struct row {
  std::int64_t time = 0;    // the moment
  std::int64_t offset = 0;  // how far the wall clock was ahead of UTC
  std::array<double, column_count> values{};
  // A pause beside this row up to which its line runs on; 0 for the logged
  // rows (the range's own rule), the history's usual pause for a record that
  // fills a pause of the logger (fill_pauses).
  std::int64_t gap = 0;

  double operator[](column c) const { return values[static_cast<std::size_t>(c)]; }
  double& operator[](column c) { return values[static_cast<std::size_t>(c)]; }
  std::int64_t wall() const { return time + offset; }
};

// The newest row with every column of the table as the server gave it
// (nullopt: NULL).
struct newest_row {
  std::string timestamp;  // as stored, YYYYMMDDhhmmss
  std::int64_t time = 0;  // the moment, and the wall clock's offset, as for a row
  std::int64_t offset = 0;
  std::array<std::optional<std::string>, column_count> values{};
  std::optional<std::string> wind_direction, tendency, forecast;

  const std::optional<std::string>& operator[](column c) const {
    return values[static_cast<std::size_t>(c)];
  }
  std::int64_t wall() const { return time + offset; }
};

// What the page is made of: the newest row (none: an empty table) and the
// rows of the longest range before it, in the order of their moments.
struct table_data {
  std::optional<newest_row> newest;
  std::vector<row> rows;
  std::size_t skipped = 0;  // rows left out: a timestamp that is no time
  std::size_t filled = 0;   // of `rows`, history records that fill pauses
  std::size_t later = 0;    // rows left out: dated after this computer's clock
  std::string latest;       // the timestamp of the latest of those
};

// ---------------------------------------------------------------------------
// Times and numbers
// ---------------------------------------------------------------------------

// "20240315143000" -> its wall seconds; nothing unless it is 14 digits of a
// date and time that exist (seconds up to 60, for a leap second).
std::optional<std::int64_t> parse_timestamp(std::string_view text);

// The timestamp text of a wall time: "20240315143000".
std::string timestamp_of(std::int64_t wall);

// A wall time as "2024-03-15 14:30:00" and "2024-03-15".
std::string time_text(std::int64_t wall);
std::string date_text(std::int64_t wall);

// Where the wall clock's offset changes along rows in time order: the time
// of each row whose offset differs from the row's before it, and that
// offset; the first row always. For the page, which shows each moment as
// the wall clock read it.
std::vector<std::pair<std::int64_t, std::int64_t>> offset_changes(std::span<const row> rows);

// The start of the day of `time`.
constexpr std::int64_t day_start(std::int64_t time) {
  const std::int64_t day = 86400;
  return (time >= 0 ? time / day : (time - day + 1) / day) * day;
}

// A number as the server sends it ("-3.5", "45"); NaN for NULL or a text
// that is not wholly a number.
double parse_number(std::optional<std::string_view> text);

// ---------------------------------------------------------------------------
// Ranges and series
// ---------------------------------------------------------------------------

// The day is the 24 hours up to the newest reading; the others are whole
// days, the newest reading's the last of them.
struct range_info {
  std::string_view name;  // in the page's address: index.html#week
  std::string_view title;
  std::int64_t seconds;
};

// clang-format off
inline constexpr range_info ranges[] = {
    {"day",   "Last day",   86400},
    {"week",  "Last week",  7 * 86400},
    {"month", "Last month", 31 * 86400},
    {"year",  "Last year",  366 * 86400},
};
// clang-format on

// How many points at most a chart's series gets.
inline constexpr std::size_t max_points = 1000;

struct point {
  std::int64_t x = 0;
  double y = 0;          // NaN: a gap in the line
  std::int64_t gap = 0;  // its row's own gap (row::gap)
};

// The usual step between rows: the median of the times between
// consecutive rows; 0 with fewer than two rows.
std::int64_t usual_step(std::span<const row> rows);

// The time between two rows beyond which a line breaks although no value
// is NULL (the logger did not run): three times the usual step between rows,
// and at least 60 s. 0 with fewer than two rows.
std::int64_t gap_threshold(std::span<const row> rows);

// Sets the derived columns of each row from its other values, which are in
// the units of `units` (station/quantities.h derive); NaN where one of
// those is NaN.
void derive_columns(std::span<row> rows, const station_config& units);

// Fills the pauses of the logged rows (in time order) with the console's
// history records (in time order, from the table weather_history): a record
// is merged in when no logged row lies within the logged rows' usual step of
// it, so that where the logger ran the logged rows alone are drawn. Each
// record merged gets as its gap the gap_threshold of all the records, so
// that the line runs on between records at the console's interval. Returns
// how many were merged.
std::size_t fill_pauses(std::vector<row>* logged, std::span<const row> history);

// Thins `points` (in time order) to at most `limit` (at least 2). With more
// points than that, the span from the first to the last is cut into limit/2
// equal buckets, and each bucket gives its lowest and its highest point in
// their time order (one point when they are the same); a bucket of NULLs
// alone gives one NaN point. Fewer points are kept as they are. Either way
// a NaN point marks where more than `gap` seconds pass between two points,
// or more than either point's own gap where that is longer (all 0: never).
std::vector<point> decimate(std::span<const point> points, std::size_t limit, std::int64_t gap);

// The points of one column, NULLs included as NaN.
std::vector<point> series_of(std::span<const row> rows, column c);

// Rain per day, from the increase of the rain total between consecutive rows
// (in time order) whose total is not NULL, each increase counted on the wall
// day of the later row. A total lower than the one before was reset: the
// increase is the new total. One point per day from the day of the wall time
// `from` to that of `to`, at the moment of its noon; NaN for a day without
// any total. `rows` may begin before `from`: the row before a day counts for
// its first increase.
std::vector<point> rain_per_day(std::span<const row> rows, std::int64_t from, std::int64_t to);

// ---------------------------------------------------------------------------
// The newest reading's day
// ---------------------------------------------------------------------------

struct extreme {
  double min = 0, max = 0;
  std::int64_t min_time = 0, max_time = 0;  // the first wall time each was reached
};

// The wall day of the wall time `day`.
struct day_summary {
  std::int64_t day = 0;  // its start, a wall time
  // Per column, nothing when the day holds no value of it. The rain total
  // and the wind direction are left empty (their extremes say nothing).
  std::array<std::optional<extreme>, column_count> extremes{};
  double rain = 0;  // from the total's increase, as rain_per_day; NaN: no total
};

day_summary summarise_day(std::span<const row> rows, std::int64_t day);

}  // namespace quorvel::report
