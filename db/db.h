// The connection to the MySQL/MariaDB server, shared by every program that
// stores or reads rows: connecting with the settings of station_config (time
// limits and TLS included), running statements and queries, and telling a
// failure that a retry may cure from one that it cannot.
#pragma once

#include <mysql.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace quorvel {

// Where the settings lead, as messages name it: "HOST:PORT" ("[ADDRESS]:PORT"
// for an IPv6 address), or "socket PATH" for MYSQL_HOST localhost or empty.
// Port 0 and the socket are the client library's defaults: MYSQL_TCP_PORT
// from the environment, else 3306; MYSQL_UNIX_PORT, MARIADB_UNIX_PORT, else
// the library's built-in path.
std::string db_endpoint(const station_config& config);

// A failure: the server's or the client library's error number (0: none) and
// its text. A failure to connect, and later a failure of the connection
// itself (the client library's errors, 2000 to 2999 and 5000 to 5999), has
// " (server ENDPOINT)" added to its text.
struct db_error {
  unsigned number = 0;
  std::string text;
};

struct db_close {
  void operator()(MYSQL* db) const { mysql_close(db); }
};

// One open connection, closed when the object goes.
struct db_connection {
  std::unique_ptr<MYSQL, db_close> mysql;
  std::string endpoint;  // db_endpoint() of its settings
};

// Connects with mysql_host, _username, _password, _database (empty: none)
// and _port of `config`, under its three time limits (connect, read, write;
// a time-out is a failure like any other), and with its TLS settings:
// MYSQL_TLS_CA, _CERT and _KEY are handed to the client library; with
// mysql_tls_required, or with a CA file given, the connection uses TLS and
// the server's certificate must verify (against the CA file, else the
// system's CAs) and name the host, or there is no connection.
// Returns the failure; *connection is set only on success.
db_error db_connect(const station_config& config, db_connection* connection);

// Runs one statement; a result, if any, is read and dropped. `affected_rows`
// (may be null) receives the number of rows changed. Returns the failure.
db_error db_execute(db_connection& db, std::string_view statement,
                    unsigned long long* affected_rows = nullptr);

// One row of a query, NULL as an empty optional.
using db_row = std::vector<std::optional<std::string>>;

// Runs a query and returns its rows in *rows (none on a failure). Returns
// the failure.
db_error db_query(db_connection& db, std::string_view query, std::vector<db_row>* rows);

// One row as it arrives, NULL as an empty optional: views of the client
// library's buffer, valid until the next row.
using db_row_view = std::span<const std::optional<std::string_view>>;

// Runs a query and hands each row to `each` as the server sends it, keeping
// none: for results too large to hold twice. A failure part way (the
// connection lost, a time limit) ends it after the rows that arrived.
// Returns the failure.
db_error db_query_each(db_connection& db, std::string_view query,
                       const std::function<void(db_row_view)>& each);

// The names of the columns of `table`, in table order. Returns the failure.
db_error db_column_names(db_connection& db, std::string_view table,
                         std::vector<std::string>* names);

// `name` as an SQL identifier: in backquotes, a backquote in it doubled.
std::string db_quoted_name(std::string_view name);

// One statement that stores a row unless the table already holds one equal
// to it in every column (NULL equal to NULL), the server comparing each value
// with the column as it compares any literal:
//   INSERT INTO `t` SELECT v1,...,vn FROM DUAL WHERE NOT EXISTS
//     (SELECT 1 FROM `t` WHERE `c1` <=> v1 AND ... AND `cn` <=> vn)
// Being one statement, it is decided by the server: two of them for the same
// row, even one left running by a client that gave up waiting, store it once.
// `values` are SQL literals of the caller's own making, as many as `columns`.
std::string insert_unless_stored(std::string_view table, std::span<const std::string> columns,
                                 std::span<const std::string_view> values);

// Errors that a row's own data causes: a retry of the same row cannot cure
// them. Every other error (connection lost, time-out, server read-only, lock
// wait, missing table, access denied, ...) may pass.
struct db_error_kind {
  unsigned number;
  std::string_view what;
};
// clang-format off
inline constexpr db_error_kind permanent_db_errors[] = {
    {1048, "a NULL for a column that takes none"},
    {1062, "a unique key already taken by another row"},
    {1264, "out of range"},
    {1265, "data truncated"},
    {1292, "incorrect date, time or number"},
    {1366, "incorrect value"},
    {1367, "illegal value"},
    {1406, "data too long"},
    {1690, "value out of range"},
    {4025, "a CHECK constraint fails"},
};
// clang-format on

bool db_error_is_permanent(unsigned number);

}  // namespace quorvel
