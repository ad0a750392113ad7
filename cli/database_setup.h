// quorvel setup-database: the SQL that makes the database of the programs on
// a MariaDB/MySQL server, for its administrator to run (`| sudo mariadb`):
// the database, the programs' user with a password of its own, both tables
// from the schemas of sql/ (compiled in, so that they are the one source)
// and the user's rights on them. Pure functions but the password, which
// comes from the system's random source.
#pragma once

#include <string>
#include <string_view>

#include "base/failure.h"

namespace quorvel::cli {

// sql/weather.sql and sql/weather_history.sql as they were at the build.
extern const std::string_view weather_schema_sql;
extern const std::string_view weather_history_schema_sql;

struct database_account {
  std::string database;  // MYSQL_DATABASE
  std::string user;      // MYSQL_USERNAME
  std::string host;      // where the programs connect from, as the server sees them
  std::string password;
};

// What keeps a name from being used, naming `what` ("the database name");
// empty when it can be. Any UTF-8 text without control characters, blanks
// and backslashes (the configuration file takes one word; a backslash means
// something else under each SQL mode), at most `longest` bytes.
std::string name_problem(std::string_view what, std::string_view name, std::size_t longest);

// The host of the account for a server at MYSQL_HOST `server`: the same
// machine as seen by the server, "localhost" for its socket, "127.0.0.1" or
// "::1" for TCP; empty for a server elsewhere, where only the administrator
// knows the address that the programs come from.
std::string account_host_for(std::string_view server);

// `text` between single quotes, each single quote in it doubled: an SQL
// string that means the same in every SQL mode as long as the text holds
// no backslash (name_problem refuses them).
std::string sql_text(std::string_view text);

// `name` between backquotes, each backquote in it doubled.
std::string sql_name(std::string_view name);

// The whole script, each statement one that may run again: a second run keeps
// the tables and their rows, and gives the user the new password.
//   CREATE DATABASE IF NOT EXISTS `db` CHARACTER SET utf8mb4;
//   CREATE USER IF NOT EXISTS 'user'@'host' IDENTIFIED BY '...';
//   ALTER USER 'user'@'host' IDENTIFIED BY '...';
//   CREATE TABLE IF NOT EXISTS `db`.`weather` (...);        from sql/
//   CREATE TABLE IF NOT EXISTS `db`.`weather_history` (...);
//   GRANT SELECT, INSERT ON `db`.`weather` TO 'user'@'host';
//   GRANT SELECT, INSERT ON `db`.`weather_history` TO 'user'@'host';
// The tables are named with their database rather than after a USE, which
// the command-line client reads as a command of its own.
std::string setup_sql(const database_account& account);

// A password of `length` letters and digits, each drawn evenly from the
// system's random source (getrandom); a failure when that cannot be read.
outcome<std::string> generated_password(std::size_t length);

}  // namespace quorvel::cli
