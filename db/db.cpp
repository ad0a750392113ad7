// The front of db/: which backend a configuration names, and the operations
// handed to the backend of an open connection.
#include "db/db.h"

#include "config/config.h"
#include "db/backend.h"

namespace quorvel::db {

// Routes each database operation to one of two backends. A non-empty sqlite_file picks SQLite, an
// empty one the server; connect makes that choice and stores the resulting session in the
// connection, whose virtual functions then do the work. endpoint and limits_of go by the
// configuration alone and need no connection. The statement builders run nothing: they ask the
// session for the words that differ and return text for the caller to execute.
backend backend_of(const station_config& config) {
  return config.sqlite_file[0] != '\0' ? backend::sqlite : backend::server;
}

std::string endpoint(const station_config& config) {
  return backend_of(config) == backend::sqlite ? sqlite_endpoint(config) : server_endpoint(config);
}

// Defined here, where backend_session is a complete type: db/db.h only declares it, and the
// unique_ptr member needs the full type to delete a session.
connection::connection() = default;
connection::~connection() = default;
connection::connection(connection&&) noexcept = default;
connection& connection::operator=(connection&&) noexcept = default;
connection::connection(std::unique_ptr<backend_session> session) : session_(std::move(session)) {}

void connection::close() {
  session_.reset();
}

error connect(const station_config& config, connection* out, access mode) {
  std::unique_ptr<backend_session> session;
  const error e = backend_of(config) == backend::sqlite ? sqlite_connect(config, mode, &session)
                                                        : server_connect(config, mode, &session);
  // The assignment destroys any session *out held before; on a failure *out keeps what it had.
  if (!e) *out = connection(std::move(session));
  return e;
}

limits limits_of(const station_config& config) {
  return backend_of(config) == backend::sqlite ? sqlite_limits(config) : server_limits(config);
}

error execute(connection& db, std::string_view statement, unsigned long long* affected_rows) {
  // db must hold a session, here and in the functions below: one default-constructed, closed or
  // moved from has none to call.
  return db.session()->execute(statement, affected_rows);
}

error query(connection& db, std::string_view query, std::vector<row>* rows) {
  rows->clear();
  error e = query_each(db, query, [&](row_view r) {
    // The views in r last only until the next row, so each field is copied into its own string;
    // NULL stays an empty optional, distinct from an empty text.
    row copy;
    copy.reserve(r.size());
    for (const std::optional<std::string_view>& field : r) {
      copy.emplace_back(field ? std::optional<std::string>(*field) : std::nullopt);
    }
    rows->push_back(std::move(copy));
  });
  // A failure can come after some rows have arrived; dropping them keeps a partial result from
  // passing for a whole one.
  if (e) rows->clear();
  return e;
}

error query_each(connection& db, std::string_view query,
                 const std::function<void(row_view)>& each) {
  return db.session()->query_each(query, each);
}

error column_names(connection& db, std::string_view table, std::vector<std::string>* names) {
  names->clear();
  return db.session()->column_names(table, names);
}

error begin_reading(connection& db) {
  return db.session()->begin_reading();
}

std::string quoted_identifier(std::string_view name, char quote) {
  std::string quoted(1, quote);
  for (const char c : name) {
    // With a double quote as quote, a"b becomes "a""b", so the inner quote stays part of the name
    // instead of ending it.
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
  return quoted;
}

std::string quoted_name(const connection& db, std::string_view name) {
  return db.session()->quoted_name(name);
}

std::string insert_unless_stored(const connection& db, std::string_view table,
                                 std::span<const std::string> columns,
                                 std::span<const std::string_view> values) {
  const backend_session& s = *db.session();
  const std::string name = s.quoted_name(table);
  std::string names;
  std::string select;
  std::string equal;
  // columns is indexed by position in values, so it must be at least as long. On SQLite, columns
  // a, b with values 1, NULL give the condition "a" IS 1 AND "b" IS NULL.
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
    // A plain = against NULL is never true, so a stored row with a NULL would not be found and
    // would be inserted again.
    equal += s.null_safe_equal();
    equal += ' ';
    equal += values[i];
  }
  std::string statement = "INSERT INTO " + name + " (" + names + ") SELECT " + select;
  statement += s.no_table();
  statement += " WHERE NOT EXISTS (SELECT 1 FROM " + name + " WHERE " + equal + ")";
  return statement;
}

std::string insert(const connection& db, std::string_view table,
                   std::span<const std::string> columns, std::span<const std::string_view> values) {
  const backend_session& s = *db.session();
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

std::string is_digits(const connection& db, std::string_view column, int count) {
  return db.session()->is_digits(column, count);
}

threads::threads() {
  // Only the server backend has a thread set-up; the destructor makes the matching call, so the
  // object must outlive the threads that connect.
  server_threads_begin();
}

threads::~threads() {
  server_threads_end();
}

}  // namespace quorvel::db
