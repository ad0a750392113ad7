#include "report/source.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <span>

#include "config/config.h"
#include "db/db.h"
#include "station/history.h"
#include "store/history_row.h"
#include "store/times.h"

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
row row_with(std::int64_t time, std::int64_t offset, std::span<const column> numeric,
             result_row r) {
  row out;
  out.values.fill(std::numeric_limits<double>::quiet_NaN());
  out.time = time;
  out.offset = offset;
  for (std::size_t i = 0; i < numeric.size(); ++i) out[numeric[i]] = parse_number(r[1 + i]);
  return out;
}

constexpr std::array<column, table_column_count> table_columns() {
  std::array<column, table_column_count> all{};
  for (std::size_t i = 0; i < table_column_count; ++i) all[i] = columns[i].id;
  return all;
}

// A local time is at most this far from UTC.
constexpr std::int64_t max_offset = 18 * 3600;

// The moment that a wall clock names in the process's time zone.
std::int64_t local_moment(std::int64_t wall) {
  std::tm t = store::tm_of(store::wall_time_of(wall));
  const std::time_t moment = std::mktime(&t);
  return moment == static_cast<std::time_t>(-1) ? wall : moment;
}

// The rows up to `moment` (`later` false) or after it: by time_utc in a
// table that has it, else by the wall clock of the timestamp.
std::string later_condition(bool utc, std::time_t moment, bool later) {
  const char* const compare = later ? " > " : " <= ";
  if (utc) return "time_utc" + std::string(compare) + store::utc_text(moment);
  std::tm local{};
  localtime_r(&moment, &local);
  // The bound is a timestamp_of() text, digits only.
  return "timestamp" + std::string(compare) + "'" +
         timestamp_of(static_cast<std::int64_t>(timegm(&local))) + "'";
}

bool by_time(const row& a, const row& b) {
  return a.time < b.time;
}

// Reads the newest row: by time_utc where the table has it and a row has
// it, else by timestamp. `found` tells an empty table from a row that is
// no time (the text of its timestamp in *malformed).
db::error read_newest(db::connection& db, bool utc, std::time_t until, table_data* table,
                      bool* found, std::string* malformed) {
  for (const bool by_utc : {utc, false}) {
    // Rows dated after this computer's clock are no readings yet made:
    // taken for the newest, one such row would leave every chart but its
    // own empty.
    db::error e = db::query_each(db, later_query(db, by_utc, until), [&](result_row r) {
      table->later = 0;
      if (r.size() == 2 && r[0] && *r[0] != "0") {
        table->later =
            static_cast<std::size_t>(std::strtoull(std::string(*r[0]).c_str(), nullptr, 10));
        table->latest = std::string(r[1].value_or(""));
      }
    });
    if (e) return e;
    *found = false;
    e = db::query_each(db, newest_query(db, by_utc, until), [&](result_row r) {
      *found = true;
      table->newest = newest_of(r, by_utc);
      if (!table->newest) *malformed = r.empty() ? "" : std::string(r[0].value_or("NULL"));
    });
    if (e || *found || !by_utc) return e;
  }
  return {};
}

}  // namespace

std::string newest_query(const db::connection& db, bool utc, std::time_t until) {
  std::string query = "SELECT " + column_list(table_columns()) +
                      ", wind_direction, tendency, forecast" + (utc ? ", time_utc" : "") +
                      " FROM weather WHERE " + db::is_digits(db, "timestamp", 14) + " AND " +
                      later_condition(utc, until, false);
  return query + (utc ? " AND time_utc IS NOT NULL ORDER BY time_utc DESC LIMIT 1"
                      : " ORDER BY timestamp DESC LIMIT 1");
}

std::string later_query(const db::connection& db, bool utc, std::time_t after) {
  return std::string("SELECT COUNT(*), MAX(timestamp) FROM weather WHERE ") +
         db::is_digits(db, "timestamp", 14) + " AND " + later_condition(utc, after, true);
}

std::string rows_query(std::string_view since, std::string_view until, bool utc) {
  // The bounds are timestamp_of() texts, digits only.
  return "SELECT " + column_list(series_columns) + (utc ? ", time_utc" : "") +
         " FROM weather WHERE timestamp >= '" + std::string(since) + "' AND timestamp <= '" +
         std::string(until) + "' ORDER BY timestamp";
}

std::string history_query(std::string_view since) {
  // The bound is a time_text(), digits and separators only.
  std::string list = "time_local";
  for (const column c : history_columns) list += ", " + std::string(info_of(c).name);
  return "SELECT " + list + " FROM " + std::string(store::history_table) +
         " WHERE time_local >= '" + std::string(since) + "'";
}

std::int64_t moment_of(std::int64_t wall, std::optional<std::string_view> utc,
                       std::int64_t* offset) {
  std::int64_t moment = 0;
  const std::optional<store::wall_time> in_utc = utc ? store::parse_date_time(*utc) : std::nullopt;
  if (in_utc && std::llabs(wall - store::wall_seconds(*in_utc)) <= max_offset) {
    moment = store::wall_seconds(*in_utc);
  } else {
    moment = local_moment(wall);
  }
  *offset = wall - moment;
  return moment;
}

std::optional<newest_row> newest_of(result_row r, bool utc) {
  const std::size_t size = 1 + table_column_count + 3 + (utc ? 1 : 0);
  if (r.size() != size || !r[0]) return std::nullopt;
  const std::optional<std::int64_t> wall = parse_timestamp(*r[0]);
  if (!wall) return std::nullopt;
  newest_row n;
  const auto text = [](const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  n.timestamp = *r[0];
  n.time = moment_of(*wall, utc ? r[size - 1] : std::nullopt, &n.offset);
  for (std::size_t c = 0; c < table_column_count; ++c) n.values[c] = text(r[1 + c]);
  n.wind_direction = text(r[1 + table_column_count]);
  n.tendency = text(r[2 + table_column_count]);
  n.forecast = text(r[3 + table_column_count]);
  return n;
}

std::optional<row> row_of(result_row r, bool utc) {
  const std::size_t size = 1 + std::size(series_columns) + (utc ? 1 : 0);
  if (r.size() != size || !r[0]) return std::nullopt;
  const std::optional<std::int64_t> wall = parse_timestamp(*r[0]);
  if (!wall) return std::nullopt;
  std::int64_t offset = 0;
  const std::int64_t time = moment_of(*wall, utc ? r[size - 1] : std::nullopt, &offset);
  return row_with(time, offset, series_columns, r);
}

std::optional<row> history_row_of(result_row r) {
  if (r.size() != 1 + std::size(history_columns) || !r[0]) return std::nullopt;
  // "2024-03-15 14:30:00+01:00": the wall clock, as the logged rows have it,
  // and its offset.
  const std::optional<store::zoned_time> local = store::parse_zoned_time(*r[0]);
  if (!local) return std::nullopt;
  const std::int64_t wall = store::wall_seconds(local->wall);
  return row_with(wall - local->offset, local->offset, history_columns, r);
}

namespace {

// Connects for reading, with one view of the tables for every query, and
// reads the newest row into table->newest. Returns the failure text.
std::string open_and_read_newest(const station_config& config, std::time_t now, db::connection* db,
                                 bool* utc, table_data* table) {
  if (const db::error e = db::connect(config, db, db::access::read)) return e.text;
  if (const db::error e = db::begin_reading(*db)) return e.text;
  std::vector<std::string> names;
  if (const db::error e = db::column_names(*db, "weather", &names)) return e.text;
  *utc = std::find(names.begin(), names.end(), "time_utc") != names.end();

  bool found = false;
  std::string malformed;
  const std::time_t until = now + history::future_limit_minutes * 60;
  if (const db::error e = read_newest(*db, *utc, until, table, &found, &malformed)) return e.text;
  if (found && !table->newest) {
    return "the newest row's timestamp '" + malformed + "' is no date and time";
  }
  return "";
}

}  // namespace

std::string read_newest_row(const station_config& config, std::optional<newest_row>* newest,
                            std::time_t now) {
  newest->reset();
  db::connection db;
  bool utc = false;
  table_data table;
  const std::string failure = open_and_read_newest(config, now, &db, &utc, &table);
  if (failure.empty()) *newest = std::move(table.newest);
  return failure;
}

std::string read_table(const station_config& config, table_data* table, std::time_t now) {
  *table = {};
  db::connection db;
  bool utc = false;
  if (std::string failure = open_and_read_newest(config, now, &db, &utc, table); !failure.empty()) {
    return failure;
  }
  if (!table->newest) return "";
  const newest_row& newest = *table->newest;
  const std::int64_t longest = ranges[std::size(ranges) - 1].seconds;
  // A day more than the longest range: its first day's rain needs the row
  // before. An hour after the newest: the first pass of a repeated hour
  // has later local times than the second.
  const std::int64_t since = day_start(newest.wall()) - longest;
  db::error e =
      db::query_each(db, rows_query(timestamp_of(since), timestamp_of(newest.wall() + 3600), utc),
                     [&](result_row r) {
                       if (std::optional<row> one = row_of(r, utc)) {
                         if (one->time <= newest.time) table->rows.push_back(*one);
                       } else {
                         ++table->skipped;
                       }
                     });
  if (e) {
    *table = {};
    return e.text;
  }
  std::stable_sort(table->rows.begin(), table->rows.end(), by_time);
  std::vector<row> history;
  e = db::query_each(db, history_query(time_text(since)), [&](result_row r) {
    std::optional<row> one = history_row_of(r);
    if (one && one->time <= newest.time) history.push_back(*one);
  });
  // Without catch-up there is no such table, and a report user may have
  // been given the logged table alone: then the pauses stay gaps.
  if (e.kind == db::failure_kind::missing_table || e.kind == db::failure_kind::access_denied)
    return "";
  if (e) {
    *table = {};
    return e.text;
  }
  std::stable_sort(history.begin(), history.end(), by_time);
  table->filled = fill_pauses(&table->rows, history);
  derive_columns(table->rows, config);
  return "";
}

}  // namespace quorvel::report
