// A single SQLite file in place of the server: the one file that knows
// SQLite's library. The tables get the columns of sql/weather.sql and
// sql/weather_history.sql, in the same order, with SQLite's types.
#include <sqlite3.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/config.h"
#include "db/backend.h"

namespace quorvel::db {
namespace {

// clang-format off
constexpr std::string_view weather_table =
    "CREATE TABLE IF NOT EXISTS weather ("
    " timestamp      TEXT NOT NULL,"  // local time, YYYYMMDDhhmmss
    " rec_date       TEXT NOT NULL,"  // YYYY-MM-DD
    " rec_time       TEXT NOT NULL,"  // hh:mm:ss
    " temp_in        REAL,"
    " temp_out       REAL,"
    " dewpoint       REAL,"
    " rel_hum_in     INTEGER,"
    " rel_hum_out    INTEGER,"
    " windspeed      REAL,"
    " wind_angle     REAL,"
    " wind_direction TEXT,"
    " wind_chill     REAL,"
    " rain_1h        REAL,"
    " rain_24h       REAL,"
    " rain_total     REAL,"
    " rel_pressure   REAL,"
    " tendency       TEXT,"
    " forecast       TEXT,"
    " time_utc       TEXT"            // the same moment in UTC, YYYY-MM-DD hh:mm:ss
    ")";
constexpr std::string_view weather_indexes[] = {
    "CREATE INDEX IF NOT EXISTS weather_by_time ON weather (timestamp)",
    "CREATE INDEX IF NOT EXISTS weather_by_utc ON weather (time_utc)",
};
constexpr std::string_view history_table =
    "CREATE TABLE IF NOT EXISTS weather_history ("
    " time_utc     TEXT NOT NULL PRIMARY KEY,"  // YYYY-MM-DD hh:mm:ss, UTC
    " time_local   TEXT NOT NULL,"              // YYYY-MM-DD hh:mm:ss+hh:mm
    " temp_in      REAL,"
    " temp_out     REAL,"
    " pressure     REAL,"
    " rel_hum_in   INTEGER,"
    " rel_hum_out  INTEGER,"
    " rain_counter REAL,"
    " windspeed    REAL,"
    " wind_angle   REAL,"
    " dewpoint     REAL,"
    " wind_chill   REAL"
    ")";
// clang-format on

struct table_schema {
  std::string_view name;
  std::string_view create;
  std::span<const std::string_view> indexes;
};

const table_schema tables[] = {
    {"weather", weather_table, weather_indexes},
    {"weather_history", history_table, {}},
};

failure_kind kind_of(int code, std::string_view message) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return failure_kind::none;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
      return failure_kind::permanent;
    case SQLITE_AUTH:
    case SQLITE_PERM:
      return failure_kind::access_denied;
    case SQLITE_ERROR:
      return message.starts_with("no such table") ? failure_kind::missing_table
                                                  : failure_kind::transient;
    default:
      return failure_kind::transient;
  }
}

// Failures of the statement's own words (SQLITE_ERROR: a syntax error, a
// missing table; a constraint) say what is wrong with it; every other one is
// the file's, and names it.
bool failure_of_the_file(int code) {
  const int primary = code & 0xff;
  return primary != SQLITE_ERROR && primary != SQLITE_CONSTRAINT && primary != SQLITE_MISMATCH;
}

// Where SQLite cannot write, what the system says of the file or of its
// directory, which SQLite's own text leaves out: "/var/lib/quorvel: Read-only
// file system". Empty when both may be written.
std::string unwritable(const std::string& file) {
  if (::access(file.c_str(), W_OK) != 0 && errno != ENOENT) {
    return file + ": " + std::strerror(errno);
  }
  std::string dir = std::filesystem::path(file).parent_path().string();
  if (dir.empty()) dir = ".";
  if (::access(dir.c_str(), W_OK) != 0) return dir + ": " + std::strerror(errno);
  return "";
}

// `file`: the connection's file, for the reason a failure to open or write
// it has (a reader of a WAL file, too, writes its index beside it).
error error_of(sqlite3* db, int code, const std::string& endpoint,
               const std::string* file = nullptr) {
  error e;
  e.number = static_cast<unsigned>(db != nullptr ? sqlite3_extended_errcode(db) : code);
  e.text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  e.kind = kind_of(code, e.text);
  if (e.kind == failure_kind::none) {
    e.kind = failure_kind::transient;
    e.text = "unknown error";
  }
  // "unable to open database file" alone does not say why.
  const int primary = code & 0xff;
  const std::string reason =
      file != nullptr && (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY)
          ? unwritable(*file)
          : "";
  const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (!reason.empty()) {
    e.text += ": " + reason;
  } else if (system != 0 &&
             (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL)) {
    e.text += ": ";
    e.text += std::strerror(system);
  }
  if (failure_of_the_file(code)) e.text += " (" + endpoint + ")";
  return e;
}

struct finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, finalize>;

struct close_sqlite {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

bool only_blanks(const char* text, const char* end) {
  for (; text < end; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != ';') {
      return false;
    }
  }
  return true;
}

class sqlite_session final : public backend_session {
 public:
  sqlite_session(std::unique_ptr<sqlite3, close_sqlite> db, std::string endpoint, std::string file)
      : db_(std::move(db)), endpoint_(std::move(endpoint)), file_(std::move(file)) {}

  // One statement, as the server takes one: a second one in the text is refused.
  error prepare(std::string_view text, statement_ptr* statement) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_.get(), text.data(), static_cast<int>(text.size()), &s, &tail);
    statement->reset(s);
    if (rc != SQLITE_OK) return failure(rc);
    if (tail != nullptr && !only_blanks(tail, text.data() + text.size())) {
      return {failure_kind::transient, SQLITE_ERROR, "more than one statement"};
    }
    if (s == nullptr) return {failure_kind::transient, SQLITE_ERROR, "no statement"};
    return {};
  }

  error execute(std::string_view text, unsigned long long* affected_rows) override {
    statement_ptr s;
    if (error e = prepare(text, &s)) return e;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE) return failure(rc);
    if (affected_rows != nullptr) {
      *affected_rows = static_cast<unsigned long long>(sqlite3_changes64(db_.get()));
    }
    return {};
  }

  error query_each(std::string_view query, const std::function<void(row_view)>& each) override {
    statement_ptr s;
    if (error e = prepare(query, &s)) return e;
    std::vector<std::optional<std::string_view>> fields(
        static_cast<std::size_t>(sqlite3_column_count(s.get())));
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return failure(rc);
      for (std::size_t c = 0; c < fields.size(); ++c) {
        const int i = static_cast<int>(c);
        if (sqlite3_column_type(s.get(), i) == SQLITE_NULL) {
          fields[c] = std::nullopt;
          continue;
        }
        const unsigned char* text = sqlite3_column_text(s.get(), i);
        const int length = sqlite3_column_bytes(s.get(), i);
        if (text == nullptr) return failure(SQLITE_NOMEM);
        fields[c].emplace(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
      }
      each(row_view(fields));
    }
  }

  error column_names(std::string_view table, std::vector<std::string>* names) override {
    statement_ptr s;
    if (error e = prepare("SELECT * FROM " + quoted_name(table) + " LIMIT 0", &s)) return e;
    const int count = sqlite3_column_count(s.get());
    for (int c = 0; c < count; ++c) names->emplace_back(sqlite3_column_name(s.get(), c));
    return {};
  }

  // A read transaction: from its first query on, WAL keeps its view of the
  // file whatever a writer commits meanwhile.
  error begin_reading() override { return execute("BEGIN", nullptr); }

  std::string quoted_name(std::string_view name) const override {
    return quoted_identifier(name, '"');
  }
  std::string_view null_safe_equal() const override { return "IS"; }
  std::string_view no_table() const override { return ""; }
  std::string is_digits(std::string_view column, int count) const override {
    std::string pattern;
    for (int i = 0; i < count; ++i) pattern += "[0-9]";
    return std::string(column) + " GLOB '" + pattern + "'";
  }

  // The tables that are not there yet, created in one transaction.
  error create_missing_tables() {
    std::vector<const table_schema*> missing;
    for (const table_schema& t : tables) {
      bool exists = false;
      const error e = query_each("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" +
                                     std::string(t.name) + "'",
                                 [&](row_view) { exists = true; });
      if (e) return e;
      if (!exists) missing.push_back(&t);
    }
    if (missing.empty()) return {};
    if (error e = execute("BEGIN IMMEDIATE", nullptr)) return e;
    for (const table_schema* t : missing) {
      // IF NOT EXISTS: another process may have made it since it was looked for.
      error e = execute(t->create, nullptr);
      for (const std::string_view index : t->indexes) {
        if (!e) e = execute(index, nullptr);
      }
      if (e) {
        execute("ROLLBACK", nullptr);
        return e;
      }
    }
    return execute("COMMIT", nullptr);
  }

 private:
  error failure(int code) const { return error_of(db_.get(), code, endpoint_, &file_); }

  std::unique_ptr<sqlite3, close_sqlite> db_;
  std::string endpoint_;
  std::string file_;
};

}  // namespace

std::string sqlite_endpoint(const station_config& config) {
  return "database file " + std::string(config_text(config.sqlite_file));
}

limits sqlite_limits(const station_config& config) {
  const std::chrono::seconds busy(config.sqlite_busy_timeout);
  return {busy, busy};
}

error sqlite_connect(const station_config& config, access mode,
                     std::unique_ptr<backend_session>* session) {
  const std::string endpoint = sqlite_endpoint(config);
  const int flags =
      (mode == access::read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(config.sqlite_file, &raw, flags, nullptr);
  std::unique_ptr<sqlite3, close_sqlite> db(raw);
  const std::string file(config_text(config.sqlite_file));
  const bool writes = mode == access::write;
  if (rc != SQLITE_OK) return error_of(db.get(), rc, endpoint, &file);
  sqlite3_extended_result_codes(db.get(), 1);
  // Every wait for another process's lock is bounded.
  sqlite3_busy_timeout(db.get(), config.sqlite_busy_timeout * 1000);

  auto s = std::make_unique<sqlite_session>(std::move(db), endpoint, file);
  if (writes) {
    // WAL: a reader (quorvel report) reads while a writer writes, and a kill
    // at any moment leaves the file whole. FULL: a committed row is on disk.
    for (const char* setup : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
      if (error e = s->execute(setup, nullptr)) return e;
    }
    if (error e = s->create_missing_tables()) return e;
  }
  *session = std::move(s);
  return {};
}

}  // namespace quorvel::db
