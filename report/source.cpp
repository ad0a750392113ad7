#include "report/source.h"

#include <errmsg.h>
#include <mysql.h>

#include <memory>

#include "config/config.h"

namespace quorvel::report {
namespace {

std::string column_list() {
  std::string list = "timestamp";
  for (const column_info& c : columns) list += ", " + std::string(c.name);
  return list;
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

std::string query(MYSQL* db, const station_config& config, std::string_view text,
                  std::vector<result_row>* rows) {
  rows->clear();
  if (std::string e = run(db, config, text); !e.empty()) return e;
  MYSQL_RES* result = mysql_store_result(db);
  if (result == nullptr) return error_text(db, endpoint_of(config));
  const unsigned count = mysql_num_fields(result);
  while (MYSQL_ROW r = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    result_row one;
    one.reserve(count);
    for (unsigned c = 0; c < count; ++c) {
      if (r[c] == nullptr) {
        one.emplace_back(std::nullopt);
      } else {
        one.emplace_back(std::string(r[c], lengths[c]));
      }
    }
    rows->push_back(std::move(one));
  }
  mysql_free_result(result);
  return "";
}

}  // namespace

std::string newest_query() {
  return "SELECT " + column_list() +
         ", wind_direction, tendency, forecast FROM weather"
         " WHERE timestamp REGEXP '^[0-9]{14}$' ORDER BY timestamp DESC LIMIT 1";
}

std::string rows_query(std::string_view since, std::string_view until) {
  // The bounds are timestamp_of() texts, digits only.
  return "SELECT " + column_list() + " FROM weather WHERE timestamp >= '" + std::string(since) +
         "' AND timestamp <= '" + std::string(until) + "' ORDER BY timestamp";
}

std::optional<newest_row> newest_of(const result_row& r) {
  if (r.size() != 1 + column_count + 3 || !r[0]) return std::nullopt;
  const std::optional<std::int64_t> time = parse_timestamp(*r[0]);
  if (!time) return std::nullopt;
  newest_row n;
  n.timestamp = *r[0];
  n.time = *time;
  for (std::size_t c = 0; c < column_count; ++c) n.values[c] = r[1 + c];
  n.wind_direction = r[1 + column_count];
  n.tendency = r[2 + column_count];
  n.forecast = r[3 + column_count];
  return n;
}

std::optional<row> row_of(const result_row& r) {
  if (r.size() != 1 + column_count || !r[0]) return std::nullopt;
  const std::optional<std::int64_t> time = parse_timestamp(*r[0]);
  if (!time) return std::nullopt;
  row out;
  out.time = *time;
  for (std::size_t c = 0; c < column_count; ++c) out.values[c] = parse_number(r[1 + c]);
  return out;
}

std::string read_table(const station_config& config, table_data* table) {
  *table = {};
  connection db;
  if (std::string e = connect(config, &db); !e.empty()) return e;
  for (const char* setup : {"SET NAMES utf8mb4", "START TRANSACTION READ ONLY"}) {
    if (std::string e = run(db.get(), config, setup); !e.empty()) return e;
  }
  std::vector<result_row> result;
  if (std::string e = query(db.get(), config, newest_query(), &result); !e.empty()) return e;
  if (result.empty()) return "";
  table->newest = newest_of(result.front());
  if (!table->newest) {
    return "the newest row's timestamp '" + result.front()[0].value_or("NULL") +
           "' is no date and time";
  }
  const std::int64_t longest = ranges[std::size(ranges) - 1].seconds;
  // A day more than the longest range: its first day's rain needs the row before.
  const std::string since = timestamp_of(day_start(table->newest->time) - longest);
  if (std::string e = query(db.get(), config, rows_query(since, table->newest->timestamp), &result);
      !e.empty()) {
    return e;
  }
  table->rows.reserve(result.size());
  for (const result_row& r : result) {
    if (std::optional<row> one = row_of(r)) {
      table->rows.push_back(*one);
    } else {
      ++table->skipped;
    }
  }
  return "";
}

}  // namespace quorvel::report
