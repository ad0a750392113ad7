// A fixture for tests against the shared private MariaDB server: a database
// of the test's own, created with the tables of sql/ and dropped after, and
// a directory. Skips the test when no server is set up (and fails it under
// CI).
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/database.h"
#include "tests/support/test.h"

namespace quorvel {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  }

  void TearDown() override {
    if (sql_) {
      for (const std::string& db : {database_, database_ + "_narrow"}) {
        sql_->exec("DROP DATABASE IF EXISTS " + db);
      }
    }
  }

  // The rows of the table weather, oldest first.
  std::vector<sql_row> stored_rows() {
    return sql_->rows("SELECT * FROM " + database_ + ".weather ORDER BY timestamp");
  }

  std::vector<std::string> stored_stamps() {
    std::vector<std::string> stamps;
    for (const sql_row& r : stored_rows()) stamps.push_back(r.at(0).value_or("NULL"));
    return stamps;
  }

  db_settings settings_;
  std::string database_;
  std::optional<sql> sql_;
  temp_dir work_{"quorvel-db"};
  std::filesystem::path dir_ = work_.path();
};

}  // namespace quorvel
