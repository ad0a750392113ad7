// The front of db/: which backend a configuration names, and the operations
// handed to the backend of an open connection.
#include "db/db.h"

#include "config/config.h"
#include "db/backend.h"

namespace quorvel {

db_backend db_backend_of(const station_config& config) {
  return config.sqlite_file[0] != '\0' ? db_backend::sqlite : db_backend::server;
}

std::string db_endpoint(const station_config& config) {
  return db_backend_of(config) == db_backend::sqlite ? sqlite_endpoint(config)
                                                     : server_endpoint(config);
}

db_connection::db_connection() = default;
db_connection::~db_connection() = default;
db_connection::db_connection(db_connection&&) noexcept = default;
db_connection& db_connection::operator=(db_connection&&) noexcept = default;
db_connection::db_connection(std::unique_ptr<db_session> session) : session_(std::move(session)) {}

void db_connection::close() {
  session_.reset();
}

db_error db_connect(const station_config& config, db_connection* connection, db_access access) {
  std::unique_ptr<db_session> session;
  const db_error e = db_backend_of(config) == db_backend::sqlite
                         ? sqlite_connect(config, access, &session)
                         : server_connect(config, access, &session);
  if (!e) *connection = db_connection(std::move(session));
  return e;
}

db_limits db_limits_of(const station_config& config) {
  return db_backend_of(config) == db_backend::sqlite ? sqlite_limits(config)
                                                     : server_limits(config);
}

db_error db_execute(db_connection& db, std::string_view statement,
                    unsigned long long* affected_rows) {
  return db.session()->execute(statement, affected_rows);
}

db_error db_query(db_connection& db, std::string_view query, std::vector<db_row>* rows) {
  rows->clear();
  db_error e = db_query_each(db, query, [&](db_row_view r) {
    db_row row;
    row.reserve(r.size());
    for (const std::optional<std::string_view>& field : r) {
      row.emplace_back(field ? std::optional<std::string>(*field) : std::nullopt);
    }
    rows->push_back(std::move(row));
  });
  if (e) rows->clear();
  return e;
}

db_error db_query_each(db_connection& db, std::string_view query,
                       const std::function<void(db_row_view)>& each) {
  return db.session()->query_each(query, each);
}

db_error db_column_names(db_connection& db, std::string_view table,
                         std::vector<std::string>* names) {
  names->clear();
  return db.session()->column_names(table, names);
}

db_error db_begin_reading(db_connection& db) {
  return db.session()->begin_reading();
}

std::string quoted_identifier(std::string_view name, char quote) {
  std::string quoted(1, quote);
  for (const char c : name) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
  return quoted;
}

std::string db_quoted_name(const db_connection& db, std::string_view name) {
  return db.session()->quoted_name(name);
}

std::string db_insert_unless_stored(const db_connection& db, std::string_view table,
                                    std::span<const std::string> columns,
                                    std::span<const std::string_view> values) {
  const db_session& s = *db.session();
  const std::string name = s.quoted_name(table);
  std::string names;
  std::string select;
  std::string equal;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      names += ',';
      select += ',';
      equal += " AND ";
    }
    const std::string column = s.quoted_name(columns[i]);
    names += column;
    select += values[i];
    equal += column;
    equal += ' ';
    equal += s.null_safe_equal();
    equal += ' ';
    equal += values[i];
  }
  std::string statement = "INSERT INTO " + name + " (" + names + ") SELECT " + select;
  statement += s.no_table();
  statement += " WHERE NOT EXISTS (SELECT 1 FROM " + name + " WHERE " + equal + ")";
  return statement;
}

std::string db_insert(const db_connection& db, std::string_view table,
                      std::span<const std::string> columns,
                      std::span<const std::string_view> values) {
  const db_session& s = *db.session();
  std::string statement = "INSERT INTO " + s.quoted_name(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) statement += ',';
    statement += s.quoted_name(columns[i]);
  }
  statement += ") VALUES (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) statement += ',';
    statement += values[i];
  }
  statement += ')';
  return statement;
}

std::string db_is_digits(const db_connection& db, std::string_view column, int count) {
  return db.session()->is_digits(column, count);
}

db_threads::db_threads() {
  server_threads_begin();
}

db_threads::~db_threads() {
  server_threads_end();
}

}  // namespace quorvel
