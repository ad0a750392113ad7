// The database, for every program that stores or reads rows: a MariaDB/MySQL
// server reached with the settings of station_config (time limits and TLS
// included), or, with SQLITE_FILE, a single SQLite file. Connecting, running
// statements and queries, the few statements whose words differ between the
// two, and what kind of failure an error is. Nothing outside db/ knows which
// client library is behind a connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
struct station_config;  // config/config.h
}  // namespace quorvel

namespace quorvel::db {

// Which database the settings lead to: the SQLite file when SQLITE_FILE is
// set, else the server.
enum class backend : unsigned char { server, sqlite };
backend backend_of(const station_config& config);

// Where the settings lead, as messages name it: "server HOST:PORT" ("server
// [ADDRESS]:PORT" for an IPv6 address), "server socket PATH" for MYSQL_HOST
// localhost or empty, or "database file PATH". Port 0 and the socket are the
// client library's defaults: MYSQL_TCP_PORT from the environment, else 3306;
// MYSQL_UNIX_PORT, MARIADB_UNIX_PORT, else the library's built-in path.
std::string endpoint(const station_config& config);

// What a failure means to the caller.
enum class failure_kind : unsigned char {
  none,
  permanent,      // the row's own data: a retry of the same row cannot cure it
  access_denied,  // the user may not log in, or may not do this to the table
  missing_table,  // the table named is not there
  transient,      // anything else (connection lost, time limit, a locked, full or
                  // read-only file, server read-only): it may pass
};

// A failure: its kind, the backend's error number (the server's or the
// client library's; SQLite's extended result code) and its text. A failure
// to connect, and later a failure of the connection itself, has
// " (ENDPOINT)" added to its text: " (server 127.0.0.1:3306)".
struct error {
  failure_kind kind = failure_kind::none;
  unsigned number = 0;
  std::string text;

  explicit operator bool() const { return kind != failure_kind::none; }
};

// The numbers of server errors that a row's own data causes (the rest of
// the permanent ones are SQLite's constraint and type failures).
struct error_number {
  unsigned number;
  std::string_view what;
};
// clang-format off
inline constexpr error_number permanent_server_errors[] = {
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

// The kind of a server error number (0: none).
failure_kind server_error_kind(unsigned number);

struct backend_session;  // db/backend.h: one backend's open connection

// One open connection, closed when the object goes.
class connection {
 public:
  connection();
  ~connection();
  connection(connection&&) noexcept;
  connection& operator=(connection&&) noexcept;

  bool is_open() const { return session_ != nullptr; }
  void close();

  // For the backends in db/ only.
  backend_session* session() const { return session_.get(); }
  explicit connection(std::unique_ptr<backend_session> session);

 private:
  std::unique_ptr<backend_session> session_;
};

// What the connection is for. A reader never changes the database: on
// SQLite the file is opened read-only and must exist; a writer creates the
// file and the tables `weather` and `weather_history` on first use.
enum class access : unsigned char { write, read };

// Connects with the settings of `config`.
//
// The server: mysql_host, _username, _password, _database (empty: none) and
// _port, under the three time limits (connect, read, write; a time-out is a
// failure like any other), and with the TLS settings: MYSQL_TLS_CA, _CERT
// and _KEY are handed to the client library; with mysql_tls_required, or
// with a CA file given, the connection uses TLS and the server's certificate
// must verify (against the CA file, else the system's CAs) and name the
// host, or there is no connection.
//
// SQLite: the file sqlite_file, in WAL mode (a reader reads while a writer
// writes), synchronous=FULL (a stored row survives a power cut), and every
// wait for another process's lock bounded by sqlite_busy_timeout: a file
// still locked after it is a failure like a server that does not answer.
//
// Returns the failure; *connection is set only on success.
error connect(const station_config& config, connection* out, access mode = access::write);

// The longest each step may wait: connecting (on SQLite, the first lock) and
// one statement.
struct limits {
  std::chrono::seconds connect;
  std::chrono::seconds statement;
};
limits limits_of(const station_config& config);

// Runs one statement; a result, if any, is read and dropped. `affected_rows`
// (may be null) receives the number of rows changed. Returns the failure.
error execute(connection& db, std::string_view statement,
              unsigned long long* affected_rows = nullptr);

// One row of a query, NULL as an empty optional.
using row = std::vector<std::optional<std::string>>;

// Runs a query and returns its rows in *rows (none on a failure). Returns
// the failure.
error query(connection& db, std::string_view query, std::vector<row>* rows);

// One row as it arrives, NULL as an empty optional: views of the client
// library's buffer, valid until the next row. Numbers come as their text.
using row_view = std::span<const std::optional<std::string_view>>;

// Runs a query and hands each row to `each` as it arrives, keeping none: for
// results too large to hold twice. A failure part way (the connection lost,
// a time limit) ends it after the rows that arrived. Returns the failure.
error query_each(connection& db, std::string_view query, const std::function<void(row_view)>& each);

// The names of the columns of `table`, in table order; on the server also
// for a user that may write the table but not read it (the columns it has a
// right to). Returns the failure.
error column_names(connection& db, std::string_view table, std::vector<std::string>* names);

// Makes the rest of the session one consistent, read-only view of the
// database: the queries after it see the tables as they were at one moment,
// whatever writers do meanwhile, and texts come as UTF-8.
error begin_reading(connection& db);

// ---------------------------------------------------------------------------
// The words that differ
// ---------------------------------------------------------------------------

// `text` in `quote`s, each `quote` in it doubled: an identifier in
// backquotes or double quotes, or (with single quotes) a text literal, for
// SQL that is written without a connection (quorvel setup-database).
std::string quoted_identifier(std::string_view text, char quote);

// `name` as an SQL identifier of the connection's database: in backquotes
// on the server, in double quotes on SQLite, the quote in it doubled.
std::string quoted_name(const connection& db, std::string_view name);

// One statement that stores a row unless the table already holds one equal
// to it in every column named (NULL equal to NULL), the database comparing
// each value with the column as it compares any literal:
//   INSERT INTO t (c1,...,cn) SELECT v1,...,vn [FROM DUAL] WHERE NOT EXISTS
//     (SELECT 1 FROM t WHERE c1 <=> v1 AND ... AND cn <=> vn)
// (IS in place of <=> on SQLite). Being one statement, it is decided by the
// database: two of them for the same row, even one left running by a client
// that gave up waiting, store it once. `values` are SQL literals of the
// caller's own making, as many as `columns`.
std::string insert_unless_stored(const connection& db, std::string_view table,
                                 std::span<const std::string> columns,
                                 std::span<const std::string_view> values);

// INSERT INTO t (c1,...,cn) VALUES (v1,...,vn), the names quoted.
std::string insert(const connection& db, std::string_view table,
                   std::span<const std::string> columns, std::span<const std::string_view> values);

// A condition that holds when the text of the column `column` (an SQL
// identifier as quoted_name gives it) is `count` decimal digits exactly.
std::string is_digits(const connection& db, std::string_view column, int count);

// Once in a program that connects from several threads, before the first of
// them and for as long as they run.
class threads {
 public:
  threads();
  ~threads();
  threads(const threads&) = delete;
  threads& operator=(const threads&) = delete;
};

}  // namespace quorvel::db
