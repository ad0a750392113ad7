// quorvel setup-database: the configuration text it rewrites, the names it
// quotes or refuses, the script made of the schemas of sql/, and the whole
// command against the private MariaDB server: its SQL run by the server's
// client as an administrator, then the logger storing a row as the user it
// made.
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/database_setup.h"
#include "config/config.h"
#include "config/edit.h"
#include "emulator/emulator.h"
#include "support/database.h"
#include "tests/support/database_test.h"
#include "tests/support/station_memory.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::HasSubstr;

// The text functions are called directly first; the fixture then runs the built programs as child
// processes. In the server test one configuration file carries the flow: setup-database rewrites
// it and prints SQL, that SQL goes to the client as setup.sql, and the logger reads the same file
// to connect. The order matters, because the logger can log in only after the client has run the
// script that makes the account. The fixture's own administrator connection checks the results and
// cleans the server up. The SQLite test needs neither server nor client.
const std::string quorvel_binary = QUORVEL_BINARY_DIR "/quorvel";
const std::string logger_binary = QUORVEL_BINARY_DIR "/quorvel-logger";

// ---------------------------------------------------------------------------
// The configuration text
// ---------------------------------------------------------------------------

TEST(ConfigurationEdit, TheLineThatCountsChangesAndEveryOtherStays) {
  const setting_change password[] = {{"MYSQL_PASSWORD", "n3w"}};
  // Expected texts are compared whole, so a change to any other line fails too. Replacing a line
  // drops its separator and trailing comment: "MYSQL_PASSWORD = b  # old" becomes "MYSQL_PASSWORD
  // n3w". With only commented mentions, the new line goes after the last of them, and the
  // 200-character value counts as no setting, so its line stays and a new one follows.
  struct {
    const char* what;
    std::string text, expected;
  } cases[] = {
      {"set: the line that counts, the later one", "MYSQL_PASSWORD a\nMYSQL_PASSWORD = b  # old\n",
       "MYSQL_PASSWORD a\nMYSQL_PASSWORD n3w\n"},
      {"commented out: after the comment",
       "# MYSQL_PASSWORD  its password\n#MYSQL_PASSWORD x\nA 1\n",
       "# MYSQL_PASSWORD  its password\n#MYSQL_PASSWORD x\nMYSQL_PASSWORD n3w\nA 1\n"},
      {"absent: at the end", "MYSQL_HOST db\n", "MYSQL_HOST db\nMYSQL_PASSWORD n3w\n"},
      {"absent, no last line end", "MYSQL_HOST db", "MYSQL_HOST db\nMYSQL_PASSWORD n3w\n"},
      {"CR LF kept", "MYSQL_HOST db\r\nMYSQL_PASSWORD a\r\n",
       "MYSQL_HOST db\r\nMYSQL_PASSWORD n3w\r\n"},
      {"a byte order mark stays first", "\xEF\xBB\xBFMYSQL_PASSWORD a\n",
       "\xEF\xBB\xBFMYSQL_PASSWORD n3w\n"},
      {"an ignored line is no setting", "MYSQL_PASSWORD " + std::string(200, 'x') + "\n",
       "MYSQL_PASSWORD " + std::string(200, 'x') + "\nMYSQL_PASSWORD n3w\n"},
      {"empty file", "", "MYSQL_PASSWORD n3w\n"},
  };
  for (const auto& c : cases) {
    const outcome<std::string> changed = configuration_text_with(c.text, password);
    ASSERT_TRUE(changed) << c.what << ": " << changed.failed->text;
    EXPECT_EQ(changed.value, c.expected) << c.what;
  }

  // Several keys at once, each where it belongs.
  const setting_change three[] = {
      {"MYSQL_USERNAME", "weather"}, {"MYSQL_PASSWORD", "n3w"}, {"MYSQL_DATABASE", "w"}};
  // Two lines are replaced where they stand while the password adds one between them, so the
  // insertion must not disturb the edit of the database line below it.
  const outcome<std::string> changed = configuration_text_with(
      "MYSQL_USERNAME quorvel\n#MYSQL_PASSWORD x\nMYSQL_DATABASE q\n", three);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed.value,
            "MYSQL_USERNAME weather\n#MYSQL_PASSWORD x\nMYSQL_PASSWORD n3w\nMYSQL_DATABASE w\n");
}

TEST(ConfigurationEdit, AValueTheFileCannotHoldIsRefusedNamingTheKey) {
  // One bad change at a time: a value with a space, an empty value, a database name of 32
  // characters (one over the limit of 31), and an unknown key.
  for (const setting_change& change :
       {setting_change{"MYSQL_PASSWORD", "two words"}, setting_change{"MYSQL_PASSWORD", ""},
        setting_change{"MYSQL_DATABASE", std::string_view("x0123456789012345678901234567890")},
        setting_change{"NO_SUCH_KEY", "x"}}) {
    const setting_change one[] = {change};
    const outcome<std::string> changed = configuration_text_with("MYSQL_HOST db\n", one);
    ASSERT_FALSE(changed) << change.value;
    // The message has to name the key, since several keys can be changed in one call.
    EXPECT_THAT(changed.failed->text, HasSubstr(std::string(change.key)));
  }
}

// ---------------------------------------------------------------------------
// Names and the script
// ---------------------------------------------------------------------------

TEST(DatabaseSetup, NamesAreQuotedWholeAndTheUnsafeOnesRefused) {
  // A quote character inside the text is doubled, so the server reads it as part of the text and
  // not as its end.
  EXPECT_EQ(cli::sql_text("it's"), "'it''s'");
  EXPECT_EQ(cli::sql_name("a`b"), "`a``b`");
  // An empty result means the name is acceptable. Quotes, semicolons and dashes pass because
  // quoting deals with them.
  EXPECT_EQ(cli::name_problem("the user name", "q'x`;--%@", 80), "");
  // A backslash is an escape character in the server's string literals by default, so doubling the
  // quotes alone would not contain it. Blanks, control characters and bytes outside ASCII are
  // refused as well.
  for (const std::string bad :
       {"", "two words", "back\\slash", "tab\there", "new\nline", "caf\xC3\xA9", "x\x7f"}) {
    EXPECT_THAT(cli::name_problem("the user name", bad, 80), HasSubstr("the user name")) << bad;
  }
  // 32 characters against a limit of 31: the shortest name that is too long.
  EXPECT_THAT(cli::name_problem("the database name", std::string(32, 'd'), 31),
              HasSubstr("at most 31"));

  EXPECT_EQ(cli::account_host_for("localhost"), "localhost");
  EXPECT_EQ(cli::account_host_for("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(cli::account_host_for("::1"), "::1");
  // For any other host the result is empty: the server's name does not tell which address the
  // programs connect from. The command then asks for --from, as a test below shows.
  EXPECT_EQ(cli::account_host_for("db.example.org"), "");
}

TEST(DatabaseSetup, TheScriptHoldsBothSchemasOfSqlForTheDatabaseAndGrantsOnBoth) {
  // The schema text inside the program must equal the file in sql/, so an edit to only one of them
  // fails here.
  EXPECT_EQ(cli::weather_schema_sql, read_file(QUORVEL_SOURCE_DIR "/sql/weather.sql"));
  EXPECT_EQ(cli::weather_history_schema_sql,
            read_file(QUORVEL_SOURCE_DIR "/sql/weather_history.sql"));
  // The database name and the user name each hold the very character that quotes them, so missing
  // quoting shows in the statements compared below.
  const std::string sql = cli::setup_sql({"we`ather", "o'neil", "localhost", "pw"});
  // CREATE USER IF NOT EXISTS leaves an existing account's password as it was. The ALTER USER
  // after it is what makes a repeated run's new password take effect.
  EXPECT_THAT(sql, HasSubstr("CREATE DATABASE IF NOT EXISTS `we``ather` CHARACTER SET utf8mb4;\n"
                             "CREATE USER IF NOT EXISTS 'o''neil'@'localhost' IDENTIFIED BY "
                             "'pw';\nALTER USER 'o''neil'@'localhost' IDENTIFIED BY 'pw';\n"));
  for (const auto& [table, schema] :
       {std::pair{"weather", schema("weather.sql")},
        std::pair{"weather_history", schema("weather_history.sql")}}) {
    // The schema's own statement, its table named with the database.
    std::string statement = schema;
    const std::string head = std::string("CREATE TABLE IF NOT EXISTS ") + table + " (";
    // This must stop the test: replace() throws when given the position npos.
    ASSERT_NE(statement.find(head), std::string::npos) << table;
    statement.replace(statement.find(head), head.size(),
                      std::string("CREATE TABLE IF NOT EXISTS `we``ather`.`") + table + "` (");
    EXPECT_THAT(sql, HasSubstr(statement + ";\n"));
    EXPECT_THAT(sql, HasSubstr(std::string("GRANT SELECT, INSERT ON `we``ather`.`") + table +
                               "` TO 'o''neil'@'localhost';\n"));
  }
  // Tables are named together with their database, so the script does not depend on which database
  // the client has selected.
  EXPECT_EQ(sql.find("USE "), std::string::npos);
}

TEST(DatabaseSetup, PasswordsAreLettersAndDigitsAndNeverTheSame) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const outcome<std::string> p = cli::generated_password(32);
    ASSERT_TRUE(p);
    ASSERT_EQ(p.value.size(), 32u);
    // Letters and digits alone need no quoting in the configuration line or in the SQL literal.
    // The cast is needed because isalnum is undefined for negative char values.
    for (const char c : p.value) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    seen.insert(p.value);
  }
  // The set drops duplicates, so 20 entries mean 20 different passwords.
  EXPECT_EQ(seen.size(), 20u);
}

// ---------------------------------------------------------------------------
// The command against the server
// ---------------------------------------------------------------------------

class SetupDatabase : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base class only returns from its own SetUp, so without this
    // check the code below would go on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists(client_)) {
      // On CI a missing client is a failure, so that these tests cannot drop out unnoticed.
      if (std::getenv("CI") != nullptr) FAIL() << "CI is set but " << client_ << " is missing";
      GTEST_SKIP() << client_ << " is missing (scripts/install-deps installs it)";
    }
    // Names that would end their quotes, a statement and the line if they
    // were pasted in as they are.
    suffix_ = std::to_string(getpid());
    user_ = "q'x`;--" + suffix_;
    // The comment marks stand where a blank would be refused. With the process id 12345 the name
    // has 13 + 5 + 3 = 21 characters, within the limit of 31.
    database_name_ = "d`b';DROP/**/" + suffix_ + ";--";
    fill_station(emu_);
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no connection. The
    // account and the database live on the server and would outlast the test's directory, so they
    // are dropped before the base class tears down.
    if (sql_) {
      sql_->exec("DROP USER IF EXISTS " + cli::sql_text(user_) + "@'127.0.0.1'");
      sql_->exec("DROP DATABASE IF EXISTS " + cli::sql_name(database_name_));
    }
    DatabaseTest::TearDown();
  }

  // The configuration as a user starts it: the server, no password yet.
  std::filesystem::path write_config() {
    const std::filesystem::path path = dir_ / "quorvel.conf";
    write_file(path, "SERIAL_DEVICE " + emu_.path() + "\nMYSQL_HOST " + settings_.host +
                         "\nMYSQL_PORT " + std::to_string(settings_.port) +
                         "\n#MYSQL_PASSWORD change-me\n");
    // Set explicitly, whatever the umask, so that a test can check that the rewritten file keeps
    // this mode.
    chmod(path.c_str(), 0640);
    return path;
  }

  // The path is fixed, so the command meets whatever a test has put there: a file, a link or
  // nothing. The extra arguments follow the command's name.
  program_output setup(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {quorvel_binary, "-c", (dir_ / "quorvel.conf").string(),
                                     "setup-database"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_program(argv, dir_);
  }

  // The script run by the server's command-line client, as its administrator.
  program_output run_script(const std::string& script) {
    write_file(dir_ / "setup.sql", script);
    // --no-defaults has to be the first option and keeps the machine's option files out. The
    // password is joined to -p, because as a separate word it would be taken for a database name.
    // Reading from standard input, the client stops at the first SQL error with a nonzero status.
    return run_program(
        {client_, "--no-defaults", "-h", settings_.host, "-P", std::to_string(settings_.port), "-u",
         settings_.user, "-p" + settings_.password},
        dir_, {.in = {dir_ / "setup.sql"}});
  }

  std::string client_ = "/usr/bin/mariadb";
  std::string suffix_, user_, database_name_;
  emulator::station emu_;
};

TEST_P(SetupDatabase, HostileNamesGetTheirAccountAndTheLoggerStoresAsIt) {
  const std::filesystem::path config = write_config();
  ASSERT_EQ(chown(config.c_str(), getuid(), getgid()), 0);
  const std::vector<std::string> names = {"--user", user_, "--database", database_name_};

  // Twice: the second run gives the user a new password and keeps the rows.
  std::string first_password;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const program_output out = setup(names);
    ASSERT_EQ(out.status, 0) << out.err;
    // Compared whole: standard error says where the password is without showing it.
    EXPECT_EQ(out.err, "quorvel setup-database: the password of " + user_ + "@127.0.0.1 is in " +
                           config.string() + " (MYSQL_PASSWORD)\n");
    EXPECT_EQ(file_mode(config), 0640u);
    station_config c;
    // The rewritten file is read back by the configuration loader. No diagnostics means that the
    // hostile names were written in a form it accepts.
    const configuration_load load = load_configuration(&c, config.c_str(), {});
    EXPECT_TRUE(load.diagnostics.empty());
    EXPECT_EQ(config_text(c.mysql_username), user_);
    EXPECT_EQ(config_text(c.mysql_database), database_name_);
    const std::string password(config_text(c.mysql_password));
    EXPECT_EQ(password.size(), 32u);
    // The first run compares with an empty string; the second compares with the first run's
    // password.
    EXPECT_NE(password, first_password);
    // The file and the SQL must hold the same password, or the logger could not log in.
    EXPECT_THAT(out.out, HasSubstr("IDENTIFIED BY '" + password + "'"));
    first_password = password;

    const program_output client = run_script(out.out);
    ASSERT_EQ(client.status, 0) << client.err;

    // Another rain total each run: equal rows would be one.
    emu_.poke_bytes(0x4D2, {static_cast<unsigned char>(0x56 + 0x10 * run), 0x34, 0x12});
    const program_output logged = run_program({logger_binary, config.string()}, dir_);
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.err, "");
    // Counted over the administrator's connection: 1 after the first run, 2 after the second, so
    // the repeated setup kept the earlier row.
    EXPECT_EQ(sql_->rows("SELECT COUNT(*) FROM " + cli::sql_name(database_name_) + ".weather")
                  .at(0)
                  .at(0),
              std::to_string(run + 1));
  }

  // The account has exactly its rights, and nothing else was touched.
  std::vector<std::string> grants;
  for (const sql_row& r : sql_->rows("SHOW GRANTS FOR " + cli::sql_text(user_) + "@'127.0.0.1'")) {
    grants.push_back(r.at(0).value_or(""));
  }
  // One line for USAGE, which grants no rights, and one for each of the two tables.
  ASSERT_EQ(grants.size(), 3u) << testing::PrintToString(grants);
  EXPECT_THAT(grants[0], HasSubstr("GRANT USAGE ON *.*"));
  // The two table grants are checked for the same text, so their order does not matter.
  for (std::size_t i = 1; i < 3; ++i) EXPECT_THAT(grants[i], HasSubstr("GRANT SELECT, INSERT ON"));
  EXPECT_EQ(sql_->rows("SHOW DATABASES LIKE 'quorvel'").size(), 1u);
  EXPECT_EQ(sql_->rows("SHOW TABLES FROM " + cli::sql_name(database_name_)).size(), 2u);
}

TEST_P(SetupDatabase, ATerminalALinkAndAServerElsewhereChangeNothing) {
  const std::filesystem::path config = write_config();
  const std::string before = read_file(config);

  // Standard output on a terminal: the password would be on the screen.
  int master = -1, slave = -1;
  // The slave end becomes the tool's standard output, which makes that output a terminal. Standard
  // error goes to a file, where the message can be read.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    child_process tool({quorvel_binary, "-c", config.string(), "setup-database"},
                       {.out = {.descriptor = slave}, .err = {dir_ / "stderr"}});
    close(slave);
    EXPECT_EQ(wait_for_exit(tool), 2);
  }
  // The master end stays open until the tool has exited; closing it earlier would hang up the
  // terminal under it.
  close(master);
  EXPECT_THAT(read_file(dir_ / "stderr"), HasSubstr("pipe it into the server"));

  // A server on another machine: from where the programs come is not known.
  write_file(config, "MYSQL_HOST db.example.org\n");
  program_output out = setup({});
  EXPECT_EQ(out.status, 2);
  EXPECT_THAT(out.err, HasSubstr("--from"));
  // Standard output is meant to be piped into the server, so a refusal must leave it empty.
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(read_file(config), "MYSQL_HOST db.example.org\n");

  // A link: the password would go where it points.
  write_file(config, before);
  // The real file moves aside and the link takes its name, so the command is given the same path
  // as before.
  std::filesystem::rename(config, dir_ / "real.conf");
  std::filesystem::create_symlink(dir_ / "real.conf", config);
  out = setup({});
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr(config.string() + " is a symbolic link"));
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(read_file(dir_ / "real.conf"), before);

  // No file at all.
  std::filesystem::remove(config);
  out = setup({});
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr("no configuration file"));
  EXPECT_EQ(out.out, "");

  // A user name that cannot be one.
  write_file(config, before);
  out = setup({"--user", "two words"});
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(read_file(config), before);
}

QUORVEL_ON_THE_SERVER(SetupDatabase);

// With SQLite there is no server to set up: the file's line alone, and the
// logger makes the file and its tables at its first run.
TEST(SetupDatabaseSqlite, TheFilesLineAloneAndTheLoggerMakesTheRest) {
  temp_dir dir("quorvel-setup");
  emulator::station emu;
  fill_station(emu);
  const std::filesystem::path config = dir / "quorvel.conf";
  const std::string example = read_file(QUORVEL_SOURCE_DIR "/quorvel.conf.example");
  // The logger will run with this file, so it needs the emulator's device and a spool file inside
  // the temporary directory.
  const std::string own =
      "SERIAL_DEVICE " + emu.path() + "\nSPOOL_FILE " + (dir / "spool").string() + "\n";
  write_file(config, example + own);
  chmod(config.c_str(), 0640);
  const std::filesystem::path file = dir / "weather.db";

  program_output out = run_program(
      {quorvel_binary, "-c", config.string(), "setup-database", "--sqlite", file.string()},
      dir.path());
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_THAT(out.err, HasSubstr("SQLITE_FILE " + file.string() + " is in " + config.string()));
  EXPECT_EQ(file_mode(config), 0640u);
  // The line after the example's commented one; the rest as it was.
  const std::string commented = "#SQLITE_FILE /var/lib/quorvel/weather.db\n";
  std::string expected = example + own;
  // Without a match, find() returns npos, and the insert position computed below would wrap round
  // to a wrong place.
  ASSERT_NE(expected.find(commented), std::string::npos);
  expected.insert(expected.find(commented) + commented.size(),
                  "SQLITE_FILE " + file.string() + "\n");
  EXPECT_EQ(read_file(config), expected);
  // The command only writes the setting; the database file appears with the logger's run below.
  EXPECT_FALSE(std::filesystem::exists(file));

  const program_output logged = run_program({logger_binary, config.string()}, dir.path());
  EXPECT_EQ(logged.status, 0) << logged.err;
  sql stored(config_for(file));
  EXPECT_EQ(stored.rows("SELECT temp_in FROM weather").size(), 1u);

  // A relative path would be the services' working directory's.
  out = run_program({quorvel_binary, "-c", config.string(), "setup-database", "--sqlite", "w.db"},
                    dir.path());
  EXPECT_EQ(out.status, 2);
  // The server's SQL for a configuration that uses a file would be a trap.
  out = run_program({quorvel_binary, "-c", config.string(), "setup-database"}, dir.path());
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.err, HasSubstr("SQLITE_FILE is set"));
  EXPECT_EQ(out.out, "");
}

}  // namespace
}  // namespace quorvel
