#include "logger/run.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "logger/spool.h"
#include "station/station.h"

namespace quorvel {

namespace {

// Connects with the settings of `config`. On failure prints the error and
// the unstored `statement` and returns null.
MYSQL* connect_database(const station_config& config, const std::string& statement) {
  MYSQL* db = mysql_init(nullptr);
  if (db == nullptr) {
    std::fputs("Cannot initialize MySQL", stderr);
    std::fprintf(stderr, "\nRow not stored: %s\n", statement.c_str());
    return nullptr;
  }
  if (mysql_real_connect(db, config.mysql_host, config.mysql_username, config.mysql_password,
                         config.mysql_database, static_cast<unsigned>(config.mysql_port), nullptr,
                         0) == nullptr) {
    std::fprintf(stderr, "%d: %s \n", static_cast<int>(mysql_errno(db)), mysql_error(db));
    // The readings are gone once this run ends: leave them where the
    // operator (or a cron mail) can recover them.
    std::fprintf(stderr, "Row not stored: %s\n", statement.c_str());
    mysql_close(db);
    return nullptr;
  }
  return db;
}

static_assert(duplicate_entry_error == ER_DUP_ENTRY);

// 0 when the statement ran, else the server's or the client's error number.
unsigned run_statement(MYSQL* db, const std::string& statement) {
  if (mysql_query(db, statement.c_str()) == 0) return 0;
  const unsigned error = mysql_errno(db);
  return error != 0 ? error : CR_UNKNOWN_ERROR;
}

// Sends the run's own row; prints the failure.
bool insert_row(MYSQL* db, const std::string& statement) {
  const unsigned error = run_statement(db, statement);
  if (error == 0) return true;
  std::fprintf(stderr, "Could not insert row. %s %d: %s \n", statement.c_str(),
               static_cast<int>(error), mysql_error(db));
  return false;
}

// Stores the row without any spool.
int store_directly(const station_config& config, const std::string& statement) {
  MYSQL* db = connect_database(config, statement);
  if (db == nullptr) return 1;
  const bool stored = insert_row(db, statement);
  mysql_close(db);
  return stored ? 0 : 1;
}

std::string spool_path_of(const station_config& config) {
  return std::string(config.spool_file, strnlen(config.spool_file, sizeof config.spool_file));
}

// Keeps a row that could not be stored. The store failure is printed already.
int keep_in_spool(const std::string& spool, const std::string& statement) {
  if (const int error = append_to_spool(spool, statement)) {
    std::fprintf(stderr, "Cannot write spool file %s: %s\n", spool.c_str(), std::strerror(error));
    return 1;
  }
  std::fprintf(stderr, "Row kept in spool file %s\n", spool.c_str());
  return 1;
}

}  // namespace

int store_row(const station_config& config, const std::string& statement) {
  if (config.spool_file[0] == '\0') return store_directly(config, statement);
  return store_row_spooled(config, statement);
}

int store_row_spooled(const station_config& config, const std::string& statement,
                      const insert_hook& after_insert) {
  const std::string spool = spool_path_of(config);
  // Held to the end: no other run may append or replay meanwhile.
  spool_lock lock;
  if (const int error = lock.acquire(spool)) {
    std::fprintf(stderr, "Cannot lock spool file %s: %s\n", spool_lock_path(spool).c_str(),
                 std::strerror(error));
    store_directly(config, statement);  // the row need not wait for the spool
    return 1;
  }

  MYSQL* db = connect_database(config, statement);
  if (db == nullptr) return keep_in_spool(spool, statement);

  std::vector<std::string> lines;
  if (const int error = read_spool(spool, &lines)) {
    std::fprintf(stderr, "Cannot read spool file %s: %s\n", spool.c_str(), std::strerror(error));
    insert_row(db, statement);
    mysql_close(db);
    return 1;
  }

  std::size_t sent = 0;
  const replay_outcome replay = replay_spool(lines, [&](const std::string& line) {
    const unsigned error = run_statement(db, line);
    const insert_result result = classify_insert(error);
    if (result == insert_result::failed) {
      std::fprintf(stderr, "Could not insert spooled row. %s %d: %s \n", line.c_str(),
                   static_cast<int>(error), mysql_error(db));
    }
    if (after_insert) after_insert(++sent);
    return result;
  });
  int status = 0;
  for (const std::size_t n : replay.foreign_lines) {
    std::fprintf(stderr, "Spool file %s, line %zu: not a row of this logger; kept, not sent\n",
                 spool.c_str(), n);
    status = 1;
  }

  // The new row goes after what is still waiting, so the rows reach the
  // table in the order they were read.
  bool stored = false;
  if (replay.complete) {
    stored = insert_row(db, statement);
    if (after_insert) after_insert(++sent);
  }
  mysql_close(db);

  std::vector<std::string> kept = replay.kept;
  if (!stored) kept.push_back(statement);
  if (kept != lines) {
    if (const int error = rewrite_spool(spool, kept)) {
      // The old file is still whole: the rows replayed now come back as
      // duplicates next time. Only the new row has nowhere to go.
      std::fprintf(stderr, "Cannot write spool file %s: %s\n", spool.c_str(), std::strerror(error));
      if (!stored) std::fprintf(stderr, "Row not stored: %s\n", statement.c_str());
      return 1;
    }
  }
  if (!stored) {
    std::fprintf(stderr, "Row kept in spool file %s\n", spool.c_str());
    return 1;
  }
  return status;
}

int run_logger(const char* config_path) {
  station_config config;
  // Without a file the defaults serve; what went wrong on the way is said,
  // so that a typo in the path or a wrong unit does not pass unnoticed.
  const configuration_load load = load_configuration(&config, config_path);
  std::fputs(configuration_notices(load).c_str(), stderr);

  const station_handle ws = open_weatherstation(config.serial_device);
  // Only what the row holds: every read is wire time with the line locked.
  const current_readings r = read_current_readings(ws, config, current_set::row);
  // The row's time is the time of its readings: taken before the line closes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  close_weatherstation(ws);  // free the line for others before the database

  return store_row(config, insert_statement(time_text(local), value_text(r, config)));
}

}  // namespace quorvel
