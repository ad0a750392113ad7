// What the tests, the benchmark and the soak know of the databases: the
// MariaDB server that scripts/private-mariadb starts (settings from the
// environment), SQLite files, one small client connection, the tables,
// configuration files, and servers of their own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/db.h"

namespace quorvel {

struct db_settings {
  std::string host, user, password;
  unsigned port = 0;
};

// From QUORVEL_MYSQL_HOST, _PORT, _USER and _PASSWORD; nothing when one is unset.
std::optional<db_settings> db_from_environment();

// The configuration that reaches the server of `s`, with no database and no
// spool.
station_config config_for(const db_settings& s);

// The configuration that leads to the SQLite file `file`, with no spool.
station_config config_for(const std::filesystem::path& file);

// "MariaDB" or "SQLite", for the names of tests.
std::string_view backend_name(db::backend backend);

// The lines of a configuration file that lead to the database of `db`:
// MYSQL_HOST, _PORT, _USERNAME, _PASSWORD and _DATABASE, or SQLITE_FILE.
std::string database_lines(const station_config& db);

// Writes the configuration file `path`: the console at `device`, the
// database of `db` (database_lines), then the lines `extra`. Throws
// std::runtime_error when it cannot.
std::filesystem::path write_configuration(const std::filesystem::path& path,
                                          const std::string& device, const station_config& db,
                                          const std::string& extra = "");

// The same for the server of `db` and its database `database`.
std::filesystem::path write_configuration(const std::filesystem::path& path,
                                          const std::string& device, const db_settings& db,
                                          const std::string& database,
                                          const std::string& extra = "");

// The statement of the schema file sql/`file` (one statement, without its
// final semicolon).
std::string schema(const std::string& file);

// The table of sql/weather.sql as one statement.
std::string weather_schema();

// One row of a query, NULL as an empty optional.
using sql_row = db::row;

// One connection, closed with the object, with the client library's time
// limits of config_for. Every failure throws std::runtime_error with the
// database's message.
class sql {
 public:
  explicit sql(const db_settings& s);
  // To the database of `c`: on SQLite the file, its tables made on first use.
  explicit sql(const station_config& c);

  void exec(const std::string& statement);
  std::vector<sql_row> rows(const std::string& query);

 private:
  db::connection db_;
};

// A MariaDB server of the caller's own, started by scripts/private-mariadb
// in `dir` and stopped with the object: for a test that pauses, kills or
// reconfigures a server, which it must never do to the server that other
// tests share. Throws std::runtime_error when it does not start.
class private_server {
 public:
  // `tls`: the CA, certificate and key files for the server's TLS, or none.
  explicit private_server(const std::filesystem::path& dir,
                          const std::vector<std::filesystem::path>& tls = {});
  ~private_server();
  private_server(const private_server&) = delete;
  private_server& operator=(const private_server&) = delete;

  const db_settings& settings() const { return settings_; }
  // The server's process, to be stopped (SIGSTOP) or killed.
  pid_t pid() const;
  // Starts it again on its data and port, after a kill.
  void restart();

 private:
  std::filesystem::path dir_;
  db_settings settings_;
};

// (Re)creates database `name` holding the tables of sql/weather.sql and
// sql/weather_history.sql, and makes it the connection's default.
void create_weather_database(sql& db, const std::string& name);

}  // namespace quorvel
