// A fixture for tests against a real database of each backend, the test's
// parameter: on the shared private MariaDB server a database of the test's
// own, created with the tables of sql/ and dropped after; on SQLite a file in
// the test's directory, its tables made as the programs make them. Skips a
// server test when no server is set up (and fails it under CI).
//
// Instantiate a suite on both with QUORVEL_ON_BOTH_BACKENDS(Suite), on one
// alone with QUORVEL_ON_THE_SERVER(Suite) or QUORVEL_ON_SQLITE(Suite).
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/database.h"
#include "tests/support/test.h"

namespace quorvel {

// A number as the tests compare what a table gives back: without the zeros
// that end its fraction, one decimal kept ("1.20" and "1.2" are "1.2",
// "225.0" stays), since a DECIMAL column of the server keeps its scale and
// SQLite's REAL does not. Any other text as it is.
inline std::optional<std::string> stored_text(const std::optional<std::string>& value) {
  if (!value) return value;
  const std::string& t = *value;
  const std::size_t point = t.find('.');
  if (point == std::string::npos || point == 0 || point + 1 == t.size()) return value;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (!digit && i != point && !(i == 0 && t[i] == '-')) return value;
  }
  std::size_t end = t.size();
  while (end > point + 2 && t[end - 1] == '0') --end;
  return t.substr(0, end);
}

class DatabaseTest : public ::testing::TestWithParam<db::backend> {
 protected:
  void SetUp() override {
    backend_ = GetParam();
    if (backend_ == db::backend::sqlite) {
      // The one schema of a connection to a file is called main.
      database_ = "main";
      db_ = config_for(dir_ / "weather.db");
      sql_.emplace(db_);
      return;
    }
    const std::optional<db_settings> s = db_from_environment();
    if (!s) {
      if (std::getenv("CI")) {
        FAIL() << "CI is set but QUORVEL_MYSQL_HOST/PORT/USER/PASSWORD/DATABASE are not: "
                  "run the tests through scripts/test";
      }
      GTEST_SKIP() << "no MariaDB server: set QUORVEL_MYSQL_* (scripts/test starts one)";
    }
    settings_ = *s;
    static int serial = 0;
    database_ = "qlog_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    sql_.emplace(settings_);
    create_weather_database(*sql_, database_);
    db_ = config_for(settings_);
    set_text(db_.mysql_database, database_);
  }

  void TearDown() override {
    if (sql_ && on_server()) {
      for (const std::string& db : {database_, database_ + "_narrow"}) {
        sql_->exec("DROP DATABASE IF EXISTS " + db);
      }
    }
  }

  bool on_server() const { return backend_ == db::backend::server; }

  // A configuration that reaches this test's database, with no spool.
  station_config db_config() const { return db_; }

  // A configuration file for the console at `device` and this test's
  // database, then the lines `extra`.
  std::filesystem::path write_db_configuration(const std::filesystem::path& path,
                                               const std::string& device,
                                               const std::string& extra = "") const {
    return write_configuration(path, device, db_, extra);
  }

  // Makes the table weather the 18 columns of a table made before time_utc.
  void drop_time_utc() {
    if (!on_server()) sql_->exec("DROP INDEX " + table("weather_by_utc"));
    sql_->exec("ALTER TABLE " + table("weather") + " DROP COLUMN time_utc");
  }

  // `table` of this test's database, named for a query.
  std::string table(const std::string& name) const { return database_ + "." + name; }

  // The rows of a query, numbers as stored_text gives them.
  std::vector<sql_row> rows(const std::string& query) {
    std::vector<sql_row> all = sql_->rows(query);
    for (sql_row& r : all) {
      for (std::optional<std::string>& v : r) v = stored_text(v);
    }
    return all;
  }

  // The rows of the table weather, oldest first.
  std::vector<sql_row> stored_rows() {
    return rows("SELECT * FROM " + table("weather") + " ORDER BY timestamp");
  }

  std::vector<std::string> stored_stamps() {
    std::vector<std::string> stamps;
    for (const sql_row& r : stored_rows()) stamps.push_back(r.at(0).value_or("NULL"));
    return stamps;
  }

  db::backend backend_ = db::backend::server;
  db_settings settings_;  // the server's, on the server
  // What qualifies the test's tables in a query: its database on the server,
  // "main" on SQLite.
  std::string database_;
  std::optional<sql> sql_;
  temp_dir work_{"quorvel-db"};
  std::filesystem::path dir_ = work_.path();

 private:
  station_config db_ = default_configuration;
};

// For gtest's messages.
inline void PrintTo(db::backend backend, std::ostream* out) {
  *out << backend_name(backend);
}

inline std::string backend_test_name(const ::testing::TestParamInfo<db::backend>& info) {
  return std::string(backend_name(info.param));
}

#define QUORVEL_ON_BOTH_BACKENDS(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(                                                              \
      Db, suite,                                                                         \
      ::testing::Values(::quorvel::db::backend::server, ::quorvel::db::backend::sqlite), \
      ::quorvel::backend_test_name)
#define QUORVEL_ON_SQLITE(suite)                                                         \
  INSTANTIATE_TEST_SUITE_P(Db, suite, ::testing::Values(::quorvel::db::backend::sqlite), \
                           ::quorvel::backend_test_name)
#define QUORVEL_ON_THE_SERVER(suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(Db, suite, ::testing::Values(::quorvel::db::backend::server), \
                           ::quorvel::backend_test_name)

}  // namespace quorvel
