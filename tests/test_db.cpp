// The database connection: how messages name the server, the statement
// that stores a row once, the time limits against a server that never
// answers, and TLS against private servers with certificates made here.
#include "db/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/spool.h"
#include "store/store.h"
#include "support/database.h"
#include "support/network.h"
#include "support/tls.h"
#include "tests/support/database_test.h"
#include "tests/support/readings.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

// Sets an environment variable for the life of the object.
class scoped_environment {
 public:
  // A null value removes the variable. The name is kept as a pointer, so it must outlive the
  // object, as the string literals used here do.
  scoped_environment(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv or unsetenv may invalidate what getenv returned. An
    // empty optional records that the variable was unset, which differs from being set to an empty
    // string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~scoped_environment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DbEndpoint, NamesHostAndPortOrTheSocket) {
  const scoped_environment no_tcp_port("MYSQL_TCP_PORT", nullptr);
  const scoped_environment no_socket("MYSQL_UNIX_PORT", nullptr);
  const scoped_environment no_mariadb_socket("MARIADB_UNIX_PORT", nullptr);
  struct {
    const char* host;
    int port;
    const char* endpoint;
  } const cases[] = {
      {"db.example", 3307, "server db.example:3307"},
      {"127.0.0.1", 0, "server 127.0.0.1:3306"},
      {"::1", 3306, "server [::1]:3306"},
  };
  for (const auto& c : cases) {
    station_config config = default_configuration;
    set_text(config.mysql_host, c.host);
    config.mysql_port = c.port;
    EXPECT_EQ(db::endpoint(config), c.endpoint) << c.host;
  }
  // The client library's built-in socket.
  for (const char* host : {"localhost", ""}) {
    station_config config = default_configuration;
    set_text(config.mysql_host, host);
    EXPECT_TRUE(db::endpoint(config).starts_with("server socket /")) << db::endpoint(config);
  }

  // The client library's own defaults, from the environment.
  station_config config = default_configuration;
  {
    const scoped_environment socket("MYSQL_UNIX_PORT", "/run/db/db.sock");
    EXPECT_EQ(db::endpoint(config), "server socket /run/db/db.sock");
  }
  {
    const scoped_environment socket("MARIADB_UNIX_PORT", "/run/mariadb.sock");
    EXPECT_EQ(db::endpoint(config), "server socket /run/mariadb.sock");
  }
  set_text(config.mysql_host, "db.example");
  const scoped_environment port("MYSQL_TCP_PORT", "3310");
  EXPECT_EQ(db::endpoint(config), "server db.example:3310");

  // A file named takes the place of the server.
  set_text(config.sqlite_file, "/var/lib/quorvel/weather.db");
  EXPECT_EQ(db::endpoint(config), "database file /var/lib/quorvel/weather.db");
}

TEST(DbErrors, KindsOfTheServersNumbers) {
  for (const db::error_number& e : db::permanent_server_errors) {
    EXPECT_EQ(db::server_error_kind(e.number), db::failure_kind::permanent)
        << e.number << " " << e.what;
  }
  const struct {
    unsigned number;
    db::failure_kind kind;
  } cases[] = {
      {0, db::failure_kind::none},
      {1045, db::failure_kind::access_denied},  // login refused
      {1142, db::failure_kind::access_denied},  // SELECT refused on the table
      {1146, db::failure_kind::missing_table},
      {1136, db::failure_kind::transient},  // another number of columns: kept, not refused
      {2013, db::failure_kind::transient},  // connection lost
      {1290, db::failure_kind::transient},  // server read-only
      {1205, db::failure_kind::transient},  // lock wait
  };
  for (const auto& c : cases) EXPECT_EQ(db::server_error_kind(c.number), c.kind) << c.number;
}

// The statement that stores a row once, its words and what it does, on each
// backend.
class DbStatement : public DatabaseTest {};

TEST_P(DbStatement, StoresARowUnlessAnEqualOneIsThere) {
  db::connection db;
  ASSERT_FALSE(db::connect(db_config(), &db));
  const std::vector<std::string> columns = {"timestamp", "temp_in", "windspeed"};
  const std::vector<std::string_view> values = {"'20240315143000'", "'21.4'", "NULL"};
  if (on_server()) {
    EXPECT_EQ(db::quoted_name(db, "we`ird"), "`we``ird`");
    EXPECT_EQ(db::insert_unless_stored(db, "weather", columns, values),
              "INSERT INTO `weather` (`timestamp`,`temp_in`,`windspeed`) SELECT "
              "'20240315143000','21.4',NULL FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM `weather` "
              "WHERE `timestamp` <=> '20240315143000' AND `temp_in` <=> '21.4' AND `windspeed` "
              "<=> NULL)");
  } else {
    EXPECT_EQ(db::quoted_name(db, "we\"ird"), "\"we\"\"ird\"");
    EXPECT_EQ(db::insert_unless_stored(db, "weather", columns, values),
              "INSERT INTO \"weather\" (\"timestamp\",\"temp_in\",\"windspeed\") SELECT "
              "'20240315143000','21.4',NULL WHERE NOT EXISTS (SELECT 1 FROM \"weather\" WHERE "
              "\"timestamp\" IS '20240315143000' AND \"temp_in\" IS '21.4' AND \"windspeed\" IS "
              "NULL)");
  }
  // Twice: stored once, the text compared with the column as a number, NULL
  // with NULL; a row that differs in one value is a row of its own.
  const std::vector<std::string> all = {"timestamp", "rec_date", "rec_time", "temp_in",
                                        "windspeed"};
  const std::vector<std::string_view> row = {"'20240315143000'", "'2024-03-15'", "'14:30:00'",
                                             "'21.4'", "NULL"};
  const std::vector<std::string_view> other = {"'20240315143000'", "'2024-03-15'", "'14:30:00'",
                                               "'21.40'", "'0.0'"};
  const std::string once = db::insert_unless_stored(db, "weather", all, row);
  unsigned long long changed = 0;
  for (const std::string& statement :
       {once, once, db::insert_unless_stored(db, "weather", all, other)}) {
    const db::error e = db::execute(db, statement, &changed);
    ASSERT_FALSE(e) << e.text;
  }
  EXPECT_EQ(changed, 1u);
  const std::vector<sql_row> stored =
      rows("SELECT temp_in, windspeed FROM " + table("weather") + " ORDER BY windspeed");
  EXPECT_EQ(stored, (std::vector<sql_row>{{"21.4", std::nullopt}, {"21.4", "0.0"}}));

  // The digits test of each backend.
  std::vector<db::row> found;
  ASSERT_FALSE(db::execute(db, "DELETE FROM weather"));
  for (const char* stamp :
       {"20240315143000", "2024031514300", "2024031514300x", "2024-03-151430"}) {
    ASSERT_FALSE(db::execute(db, "INSERT INTO weather (timestamp, rec_date, rec_time) VALUES ('" +
                                     std::string(stamp) + "','2024-03-15','14:30:00')"));
  }
  ASSERT_FALSE(db::query(
      db, "SELECT timestamp FROM weather WHERE " + db::is_digits(db, "timestamp", 14), &found));
  EXPECT_EQ(found, std::vector<db::row>{{"20240315143000"}});
}

// Each kind of failure, as each backend reports it.
TEST_P(DbStatement, FailuresAreOfTheirKind) {
  db::connection db;
  ASSERT_FALSE(db::connect(db_config(), &db));
  std::vector<std::string> names;
  db::error e = db::column_names(db, "no_such_table", &names);
  EXPECT_EQ(e.kind, db::failure_kind::missing_table) << e.text;
  e = db::execute(db, "INSERT INTO weather_history (time_utc, time_local) VALUES (NULL, 'x')");
  EXPECT_EQ(e.kind, db::failure_kind::permanent) << e.text;
  ASSERT_FALSE(db::column_names(db, "weather", &names));
  EXPECT_EQ(names.front(), "timestamp");
}

QUORVEL_ON_BOTH_BACKENDS(DbStatement);

// A server that lets the client connect and never says a word: the connect
// limit ends the wait, and the message names the server.
TEST(DbConnect, ServerThatNeverAnswersFailsAtTheConnectLimit) {
  silent_listener silent;
  station_config config = default_configuration;
  set_text(config.mysql_host, "127.0.0.1");
  config.mysql_port = static_cast<int>(silent.port());
  config.mysql_connect_timeout = 1;
  db::connection db;
  const auto start = std::chrono::steady_clock::now();
  const db::error e = db::connect(config, &db);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(silent.wait_for_client(std::chrono::milliseconds(0)));
  EXPECT_EQ(e.number, 2013u) << e.text;
  EXPECT_EQ(e.kind, db::failure_kind::transient);
  EXPECT_TRUE(e.text.ends_with(" (server 127.0.0.1:" + std::to_string(silent.port()) + ")"))
      << e.text;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(db.is_open());
}

// ---------------------------------------------------------------------------
// TLS
// ---------------------------------------------------------------------------

class DbTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<db_settings> plain = db_from_environment();
    // Skipping returns from SetUp at once, so no certificates are made and the test body does not
    // run.
    if (!plain) GTEST_SKIP() << "no MariaDB server: set QUORVEL_MYSQL_* (scripts/test starts one)";
    plain_ = *plain;
    certificates_ = make_test_certificates(dir_);
  }

  temp_dir work_{"quorvel-tls"};
  // Initialised from work_, which therefore has to be declared before it.
  std::filesystem::path dir_ = work_.path();
  db_settings plain_;
  test_certificates certificates_;
};

// TLS required: stored over a connection whose certificate verifies; every
// other server is a failure like any other, and the row waits in the spool.
TEST_F(DbTls, RequiredStoresOverAVerifiedConnectionOnly) {
  const test_certificates& t = certificates_;
  private_server tls(dir_ / "tls", {t.ca, t.server_cert, t.server_key});
  private_server stranger(dir_ / "stranger", {t.ca, t.stranger_cert, t.stranger_key});
  {
    // A user that must show a certificate of the test CA (and has no
    // database: it only logs in).
    sql admin(tls.settings());
    admin.exec("CREATE USER 'certified'@'127.0.0.1' IDENTIFIED BY 'pw' REQUIRE X509");
  }
  db_settings certified = tls.settings();
  certified.user = "certified";
  certified.password = "pw";

  struct {
    const char* what;
    db_settings server;
    bool required;
    bool ca;
    bool client_certificate;
    unsigned error;  // 0: stored
  } const cases[] = {
      {"TLS server, CA given", tls.settings(), true, true, false, 0},
      {"CA given alone: verified as well", tls.settings(), false, true, false, 0},
      {"server without TLS", plain_, true, true, false, 2026},
      {"certificate for another name", stranger.settings(), true, true, false, 2026},
      {"CA not given: the system's CAs do not know it", tls.settings(), true, false, false, 2026},
      {"client certificate shown", certified, true, true, true, 0},
      {"client certificate required, none shown", certified, true, true, false, 1045},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    station_config config = config_for(c.server);
    if (c.server.user != certified.user) set_text(config.mysql_database, "quorvel");
    config.mysql_tls_required = c.required ? 1 : 0;
    if (c.ca) set_text(config.mysql_tls.ca, t.ca.string());
    if (c.client_certificate) {
      set_text(config.mysql_tls.cert, t.client_cert.string());
      set_text(config.mysql_tls.key, t.client_key.string());
    }

    db::connection db;
    const db::error e = db::connect(config, &db);
    EXPECT_EQ(e.number, c.error) << e.text;
    if (!e) {
      std::vector<db::row> rows;
      ASSERT_FALSE(db::query(db, "SHOW SESSION STATUS LIKE 'Ssl_version'", &rows));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(rows[0].at(1).value_or("").starts_with("TLSv1")) << rows[0].at(1).value_or("");
      continue;
    }
    EXPECT_TRUE(e.text.ends_with("(server 127.0.0.1:" + std::to_string(c.server.port) + ")"))
        << e.text;
    // Through the spool: the row is kept for a later run.
    const std::filesystem::path spool = dir_ / "spool";
    std::filesystem::remove(spool);
    set_text(config.spool_file, spool.string());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store::store_row(config, row_statement), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Row kept in spool file " + spool.string()), std::string::npos) << err;
    std::vector<std::string> lines;
    ASSERT_EQ(store::read_spool(spool.string(), &lines), std::nullopt);
    EXPECT_EQ(lines, std::vector<std::string>{row_statement});
  }
}

}  // namespace
}  // namespace quorvel
