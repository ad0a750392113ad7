#include "report/source.h"

#include <errmsg.h>
#include <mysql.h>

#include <array>
#include <limits>
#include <memory>

#include "config/config.h"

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

constexpr std::array<column, column_count> all_columns() {
  std::array<column, column_count> all{};
  for (std::size_t i = 0; i < column_count; ++i) all[i] = columns[i].id;
  return all;
}

// ---------------------------------------------------------------------------
// The connection. Kept to these few functions: connect, run, query.
// ---------------------------------------------------------------------------

struct close_connection {
  void operator()(MYSQL* db) const { mysql_close(db); }
};
using connection = std::unique_ptr<MYSQL, close_connection>;

std::string endpoint_of(const station_config& config) {
  const std::string host = config.mysql_host;
  if (host.empty() || host == "localhost") return "the local socket";
  return host + ":" + std::to_string(config.mysql_port == 0 ? MARIADB_PORT : config.mysql_port);
}

std::string error_text(MYSQL* db, const std::string& endpoint) {
  return std::to_string(mysql_errno(db)) + ": " + mysql_error(db) + " (server " + endpoint + ")";
}

std::string connect(const station_config& config, connection* db) {
  const std::string endpoint = endpoint_of(config);
  connection c(mysql_init(nullptr));
  if (!c) return "Cannot initialize MySQL (server " + endpoint + ")";
  // A server that accepts and then never answers must not hold the run.
  const unsigned connect_limit = 10, io_limit = 60;
  mysql_options(c.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_limit);
  mysql_options(c.get(), MYSQL_OPT_READ_TIMEOUT, &io_limit);
  mysql_options(c.get(), MYSQL_OPT_WRITE_TIMEOUT, &io_limit);
  if (mysql_real_connect(c.get(), config.mysql_host, config.mysql_username, config.mysql_password,
                         config.mysql_database, static_cast<unsigned>(config.mysql_port), nullptr,
                         0) == nullptr) {
    return error_text(c.get(), endpoint);
  }
  *db = std::move(c);
  return "";
}

std::string run(MYSQL* db, const station_config& config, std::string_view statement) {
  if (mysql_real_query(db, statement.data(), statement.size()) != 0) {
    return error_text(db, endpoint_of(config));
  }
  return "";
}

// Runs a query and hands each row to `each` as it arrives: a year of rows
// is never held twice.
template <typename Each>
std::string query_each(MYSQL* db, const station_config& config, std::string_view text, Each each) {
  if (std::string e = run(db, config, text); !e.empty()) return e;
  MYSQL_RES* result = mysql_use_result(db);
  if (result == nullptr) return error_text(db, endpoint_of(config));
  const unsigned count = mysql_num_fields(result);
  std::vector<std::optional<std::string_view>> fields(count);
  while (MYSQL_ROW r = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    for (unsigned c = 0; c < count; ++c) {
      fields[c] = r[c] == nullptr
                      ? std::nullopt
                      : std::optional<std::string_view>(std::in_place, r[c], lengths[c]);
    }
    each(result_row(fields));
  }
  // A row that did not arrive ends the query with an error, not the rows.
  const bool failed = mysql_errno(db) != 0;
  std::string e = failed ? error_text(db, endpoint_of(config)) : "";
  mysql_free_result(result);
  return e;
}

}  // namespace

std::string newest_query() {
  return "SELECT " + column_list(all_columns()) +
         ", wind_direction, tendency, forecast FROM weather"
         " WHERE timestamp REGEXP '^[0-9]{14}$' ORDER BY timestamp DESC LIMIT 1";
}

std::string rows_query(std::string_view since, std::string_view until) {
  // The bounds are timestamp_of() texts, digits only.
  return "SELECT " + column_list(series_columns) + " FROM weather WHERE timestamp >= '" +
         std::string(since) + "' AND timestamp <= '" + std::string(until) + "' ORDER BY timestamp";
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
  row out;
  out.values.fill(std::numeric_limits<double>::quiet_NaN());
  out.time = *time;
  for (std::size_t i = 0; i < std::size(series_columns); ++i) {
    out[series_columns[i]] = parse_number(r[1 + i]);
  }
  return out;
}

std::string read_table(const station_config& config, table_data* table) {
  *table = {};
  connection db;
  if (std::string e = connect(config, &db); !e.empty()) return e;
  for (const char* setup : {"SET NAMES utf8mb4", "START TRANSACTION READ ONLY"}) {
    if (std::string e = run(db.get(), config, setup); !e.empty()) return e;
  }
  bool found = false;
  std::string malformed;
  std::string e = query_each(db.get(), config, newest_query(), [&](result_row r) {
    found = true;
    table->newest = newest_of(r);
    if (!table->newest) malformed = r.empty() ? "" : std::string(r[0].value_or("NULL"));
  });
  if (!e.empty()) return e;
  if (!found) return "";
  if (!table->newest) return "the newest row's timestamp '" + malformed + "' is no date and time";
  const std::int64_t longest = ranges[std::size(ranges) - 1].seconds;
  // A day more than the longest range: its first day's rain needs the row before.
  const std::string since = timestamp_of(day_start(table->newest->time) - longest);
  e = query_each(db.get(), config, rows_query(since, table->newest->timestamp), [&](result_row r) {
    if (std::optional<row> one = row_of(r)) {
      table->rows.push_back(*one);
    } else {
      ++table->skipped;
    }
  });
  if (!e.empty()) {
    table->rows.clear();
    return e;
  }
  return "";
}

}  // namespace quorvel::report
