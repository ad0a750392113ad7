/*
 * Builds the setup script purely as text; only generated_password reads anything from outside.
 * setup_sql puts names and texts into the script through sql_name and sql_text, which quote a
 * value but do not judge it, so name_problem has to accept the value beforehand. account_host_for
 * gives the host part of the account, and an empty result means the caller must get one elsewhere.
 */
#include "cli/database_setup.h"

#include <sys/random.h>

#include <cerrno>

#include "db/db.h"

namespace quorvel::cli {
namespace {

// The tables' statements, the table's name qualified with the database's.
std::string qualified(std::string_view schema, std::string_view table, std::string_view database) {
  // The search is for this exact text, single blanks included. Only the head is replaced, so the
  // columns and options after it stay as the schema has them.
  const std::string head = "CREATE TABLE IF NOT EXISTS " + std::string(table) + " (";
  const std::size_t at = schema.find(head);
  std::string out(schema);
  // Each schema of sql/ starts its table so (a test holds it to that).
  if (at == std::string_view::npos) return out;
  out.replace(at, head.size(),
              "CREATE TABLE IF NOT EXISTS " + sql_name(database) + "." + sql_name(table) + " (");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Trailing blanks are gone by now, so an existing semicolon is seen and not doubled; without one
  // the next statement would run into this one.
  if (!out.ends_with(';')) out += ';';
  return out + "\n";
}

}  // namespace

std::string name_problem(std::string_view what, std::string_view name, std::size_t longest) {
  if (name.empty()) return std::string(what) + " is empty";
  if (name.size() > longest) {
    return std::string(what) + " has " + std::to_string(name.size()) + " characters; at most " +
           std::to_string(longest) + " fit";
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') {
      return std::string(what) +
             " may hold letters, digits and punctuation but no blank, backslash, control or "
             "non-ASCII character";
    }
  }
  return "";
}

std::string account_host_for(std::string_view server) {
  if (server == "localhost" || server.empty()) return "localhost";
  if (server == "127.0.0.1" || server == "::1") return std::string(server);
  return "";
}

std::string sql_text(std::string_view text) {
  return db::quoted_identifier(text, '\'');
}

std::string sql_name(std::string_view name) {
  return db::quoted_identifier(name, '`');
}

std::string setup_sql(const database_account& a) {
  const std::string account = sql_text(a.user) + "@" + sql_text(a.host);
  const std::string password = sql_text(a.password);
  std::string sql =
      "-- The database of quorvel, its user and its tables (quorvel setup-database).\n"
      "-- Run it as the server's administrator, e.g. | sudo mariadb. Run again, it keeps\n"
      "-- the tables and their rows and gives the user the new password.\n";
  sql += "CREATE DATABASE IF NOT EXISTS " + sql_name(a.database) + " CHARACTER SET utf8mb4;\n";
  sql += "CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY " + password + ";\n";
  // CREATE USER IF NOT EXISTS leaves an existing account's password alone, so this statement is
  // what sets the new one on a second run.
  sql += "ALTER USER " + account + " IDENTIFIED BY " + password + ";\n";
  sql += qualified(weather_schema_sql, "weather", a.database);
  sql += qualified(weather_history_schema_sql, "weather_history", a.database);
  // Comes after the tables, since a right on a single table needs that table to exist.
  for (const char* table : {"weather", "weather_history"}) {
    sql += "GRANT SELECT, INSERT ON " + sql_name(a.database) + "." + sql_name(table) + " TO " +
           account + ";\n";
  }
  return sql;
}

outcome<std::string> generated_password(std::size_t length) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Less the terminating zero this is 62, so limit is 256 / 62 * 62 = 248 and bytes 248 to 255 are
  // dropped; kept, they would favour A to H.
  constexpr unsigned count = sizeof letters - 1;
  // Bytes at or above the largest multiple of the count are drawn again, so
  // that every character is as likely as every other.
  constexpr unsigned limit = 256 / count * count;
  std::string password;
  while (password.size() < length) {
    unsigned char random[64];
    // May deliver fewer than 64 bytes, so only the first `got` are used and the outer loop asks
    // again until the length is reached.
    const ssize_t got = getrandom(random, sizeof random, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {{}, system_failure("cannot read the system's random source", errno)};
    }
    for (ssize_t i = 0; i < got && password.size() < length; ++i) {
      if (random[i] < limit) password += letters[random[i] % count];
    }
  }
  return {std::move(password), {}};
}

}  // namespace quorvel::cli
