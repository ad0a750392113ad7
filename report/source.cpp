#include "report/source.h"

#include <mysqld_error.h>

#include <array>
#include <ctime>
#include <limits>
#include <memory>
#include <span>

#include "catchup/row.h"
#include "config/config.h"
#include "db/db.h"
#include "station/history.h"

namespace quorvel::report {
namespace {

// What the charts and the day's extremes take: every numeric column but
// the rain of the last 24 hours, which only the newest reading shows.
constexpr column series_columns[] = {
    column::temp_in,    column::temp_out,    column::dewpoint,     column::wind_chill,
    column::rel_hum_in, column::rel_hum_out, column::windspeed,    column::wind_angle,
    column::rain_1h,    column::rain_total,  column::rel_pressure,
};

std::string column_list(std::span<const column> numeric) {
  std::string list = "timestamp";
  for (const column c : numeric) list += ", " + std::string(info_of(c).name);
  return list;
}

// A row at `time` with the numbers of `r` after its time, column by column
// of `numeric`; NaN in every other column.
row row_with(std::int64_t time, std::span<const column> numeric, result_row r) {
  row out;
  out.values.fill(std::numeric_limits<double>::quiet_NaN());
  out.time = time;
  for (std::size_t i = 0; i < numeric.size(); ++i) out[numeric[i]] = parse_number(r[1 + i]);
  return out;
}

constexpr std::array<column, column_count> all_columns() {
  std::array<column, column_count> all{};
  for (std::size_t i = 0; i < column_count; ++i) all[i] = columns[i].id;
  return all;
}

}  // namespace

std::string newest_query(std::string_view until) {
  // The bound is a timestamp_of() text, digits only.
  return "SELECT " + column_list(all_columns()) +
         ", wind_direction, tendency, forecast FROM weather"
         " WHERE timestamp REGEXP '^[0-9]{14}$' AND timestamp <= '" +
         std::string(until) + "' ORDER BY timestamp DESC LIMIT 1";
}

std::string later_query(std::string_view after) {
  return "SELECT COUNT(*), MAX(timestamp) FROM weather WHERE timestamp REGEXP '^[0-9]{14}$' AND "
         "timestamp > '" +
         std::string(after) + "'";
}

std::int64_t wall_clock_of(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return static_cast<std::int64_t>(timegm(&local));
}

std::string rows_query(std::string_view since, std::string_view until) {
  // The bounds are timestamp_of() texts, digits only.
  return "SELECT " + column_list(series_columns) + " FROM weather WHERE timestamp >= '" +
         std::string(since) + "' AND timestamp <= '" + std::string(until) + "' ORDER BY timestamp";
}

std::string history_query(std::string_view since) {
  // The bound is a time_text(), digits and separators only. time_local is
  // "YYYY-MM-DD hh:mm:ss+hh:mm", so text order is time order.
  std::string list = "time_local";
  for (const column c : history_columns) list += ", " + std::string(info_of(c).name);
  return "SELECT " + list + " FROM " + std::string(history_table) + " WHERE time_local >= '" +
         std::string(since) + "' ORDER BY time_local";
}

std::optional<newest_row> newest_of(result_row r) {
  if (r.size() != 1 + column_count + 3 || !r[0]) return std::nullopt;
  const std::optional<std::int64_t> time = parse_timestamp(*r[0]);
  if (!time) return std::nullopt;
  newest_row n;
  const auto text = [](const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  n.timestamp = *r[0];
  n.time = *time;
  for (std::size_t c = 0; c < column_count; ++c) n.values[c] = text(r[1 + c]);
  n.wind_direction = text(r[1 + column_count]);
  n.tendency = text(r[2 + column_count]);
  n.forecast = text(r[3 + column_count]);
  return n;
}

std::optional<row> row_of(result_row r) {
  if (r.size() != 1 + std::size(series_columns) || !r[0]) return std::nullopt;
  const std::optional<std::int64_t> time = parse_timestamp(*r[0]);
  if (!time) return std::nullopt;
  return row_with(*time, series_columns, r);
}

std::optional<row> history_row_of(result_row r) {
  if (r.size() != 1 + std::size(history_columns) || !r[0]) return std::nullopt;
  // "2024-03-15 14:30:00+01:00": the wall clock, as the logged rows have it.
  const std::string_view local = *r[0];
  if (local.size() < 19) return std::nullopt;
  std::string digits;
  for (const char c : local.substr(0, 19)) {
    if (c != '-' && c != ' ' && c != ':') digits += c;
  }
  const std::optional<std::int64_t> time = parse_timestamp(digits);
  if (!time || timestamp_of(*time) != digits || time_text(*time) != local.substr(0, 19)) {
    return std::nullopt;
  }
  return row_with(*time, history_columns, r);
}

std::string read_table(const station_config& config, table_data* table, std::time_t now) {
  *table = {};
  db_connection db;
  if (const db_error e = db_connect(config, &db); e.number != 0) return e.text;
  // Read only, and one view of the table for both queries.
  for (const char* setup : {"SET NAMES utf8mb4", "START TRANSACTION READ ONLY"}) {
    if (const db_error e = db_execute(db, setup); e.number != 0) return e.text;
  }
  // Rows dated after this computer's clock are no readings yet made: taken
  // for the newest, one such row would leave every chart but its own empty.
  const std::string until =
      timestamp_of(wall_clock_of(now) + history::future_limit_minutes * std::int64_t{60});
  db_error e = db_query_each(db, later_query(until), [&](result_row r) {
    if (r.size() == 2 && r[0] && *r[0] != "0") {
      table->later = static_cast<std::size_t>(std::stoull(std::string(*r[0])));
      table->latest = std::string(r[1].value_or(""));
    }
  });
  if (e.number != 0) return e.text;
  bool found = false;
  std::string malformed;
  e = db_query_each(db, newest_query(until), [&](result_row r) {
    found = true;
    table->newest = newest_of(r);
    if (!table->newest) malformed = r.empty() ? "" : std::string(r[0].value_or("NULL"));
  });
  if (e.number != 0) return e.text;
  if (!found) return "";
  if (!table->newest) return "the newest row's timestamp '" + malformed + "' is no date and time";
  const std::int64_t longest = ranges[std::size(ranges) - 1].seconds;
  // A day more than the longest range: its first day's rain needs the row before.
  const std::string since = timestamp_of(day_start(table->newest->time) - longest);
  e = db_query_each(db, rows_query(since, table->newest->timestamp), [&](result_row r) {
    if (std::optional<row> one = row_of(r)) {
      table->rows.push_back(*one);
    } else {
      ++table->skipped;
    }
  });
  if (e.number != 0) {
    *table = {};
    return e.text;
  }
  std::vector<row> history;
  e = db_query_each(db, history_query(time_text(day_start(table->newest->time) - longest)),
                    [&](result_row r) {
                      std::optional<row> one = history_row_of(r);
                      if (one && one->time <= table->newest->time) history.push_back(*one);
                    });
  // Without catch-up there is no such table, and a report user may have
  // been given the logged table alone: then the pauses stay gaps.
  if (e.number == ER_NO_SUCH_TABLE || e.number == ER_TABLEACCESS_DENIED_ERROR) return "";
  if (e.number != 0) {
    *table = {};
    return e.text;
  }
  table->filled = fill_pauses(&table->rows, history);
  return "";
}

}  // namespace quorvel::report
