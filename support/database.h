// The private MariaDB server that scripts/private-mariadb starts, as the
// tests, the benchmark and the soak reach it: settings from the environment
// and one small client connection.
#pragma once

#include <mysql.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct db_settings {
  std::string host, user, password;
  unsigned port = 0;
};

// From QUORVEL_MYSQL_HOST, _PORT, _USER and _PASSWORD; nothing when one is unset.
std::optional<db_settings> db_from_environment();

// sql/weather.sql as one statement: without its final semicolon.
std::string weather_schema();

// One row of a query, NULL as an empty optional.
using sql_row = std::vector<std::optional<std::string>>;

// One connection, closed with the object. Every failure throws
// std::runtime_error with the server's message.
class sql {
 public:
  explicit sql(const db_settings& s);
  ~sql();
  sql(const sql&) = delete;
  sql& operator=(const sql&) = delete;

  void exec(const std::string& statement);
  std::vector<sql_row> rows(const std::string& query);

 private:
  MYSQL* db_;
};

}  // namespace quorvel
