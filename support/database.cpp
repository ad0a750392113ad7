#include "support/database.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvel {

std::optional<db_settings> db_from_environment() {
  const char* host = std::getenv("QUORVEL_MYSQL_HOST");
  const char* port = std::getenv("QUORVEL_MYSQL_PORT");
  const char* user = std::getenv("QUORVEL_MYSQL_USER");
  const char* password = std::getenv("QUORVEL_MYSQL_PASSWORD");
  if (!host || !port || !user || !password) return std::nullopt;
  return db_settings{host, user, password, static_cast<unsigned>(std::strtoul(port, nullptr, 10))};
}

std::string weather_schema() {
  const std::string path = QUORVEL_SOURCE_DIR "/sql/weather.sql";
  std::ifstream in(path);
  std::string schema{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (schema.empty()) throw std::runtime_error("cannot read " + path);
  while (!schema.empty() &&
         (schema.back() == ';' || std::isspace(static_cast<unsigned char>(schema.back())))) {
    schema.pop_back();
  }
  return schema;
}

sql::sql(const db_settings& s) : db_(mysql_init(nullptr)) {
  if (db_ == nullptr) throw std::runtime_error("mysql_init failed");
  if (mysql_real_connect(db_, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                         nullptr, 0) == nullptr) {
    const std::string error = mysql_error(db_);
    mysql_close(db_);
    throw std::runtime_error("cannot connect to " + s.host + ": " + error);
  }
}

sql::~sql() {
  mysql_close(db_);
}

void sql::exec(const std::string& statement) {
  if (mysql_query(db_, statement.c_str()) != 0) {
    throw std::runtime_error(statement + ": " + mysql_error(db_));
  }
}

std::vector<sql_row> sql::rows(const std::string& query) {
  exec(query);
  MYSQL_RES* result = mysql_store_result(db_);
  if (result == nullptr) throw std::runtime_error(query + ": no result");
  std::vector<sql_row> all;
  const unsigned columns = mysql_num_fields(result);
  while (MYSQL_ROW r = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    sql_row one;
    for (unsigned c = 0; c < columns; ++c) {
      if (r[c] == nullptr) {
        one.emplace_back(std::nullopt);
      } else {
        one.emplace_back(std::string(r[c], lengths[c]));
      }
    }
    all.push_back(std::move(one));
  }
  mysql_free_result(result);
  return all;
}

}  // namespace quorvel
