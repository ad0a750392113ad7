#include "catchup/run.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "catchup/catchup.h"
#include "db/db.h"
#include "station/history.h"
#include "station/station.h"
#include "store/history_row.h"
#include "store/spool.h"
#include "store/store.h"
#include "store/times.h"

namespace quorvel::catchup {

namespace {

constexpr const char* prefix = "quorvel catch-up: ";

std::optional<std::time_t> later(std::optional<std::time_t> a, std::optional<std::time_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// What the server says of the newest record in the table: `reached` false
// when it could not be reached at all.
struct table_answer {
  bool reached = false;
  bool answered = false;
  std::optional<std::time_t> newest;
};

table_answer ask_table(const station_config& config) {
  table_answer a;
  db::connection db;
  if (const db::error e = db::connect(config, &db)) {
    std::fprintf(stderr, "%scannot ask the database for the newest record stored: %u: %s\n", prefix,
                 e.number, e.text.c_str());
    return a;
  }
  a.reached = true;
  // A record dated after this computer's clock is none yet made (a clock
  // that was wrong, a hand edit): taken for the newest, it would keep every
  // record the console makes until then out of the table.
  const std::string limit =
      store::utc_text(std::time(nullptr) + history::future_limit_minutes * 60);
  std::vector<db::row> rows;
  const std::string query = "SELECT MAX(time_utc) FROM " +
                            db::quoted_name(db, store::history_table) +
                            " WHERE time_utc <= " + limit;
  if (const db::error e = db::query(db, query, &rows)) {
    std::fprintf(
        stderr, "%scannot ask the database for the newest record stored: %u: %s%s\n", prefix,
        e.number, e.text.c_str(),
        e.kind == db::failure_kind::missing_table ? " (create it with weather_history.sql)" : "");
    return a;
  }
  if (!rows.empty() && !rows.front().empty() && rows.front().front()) {
    const std::string& text = *rows.front().front();
    a.newest = store::history_utc_time(text);
    if (!a.newest) {
      std::fprintf(stderr, "%sthe newest time_utc of %s reads '%s', which is not a time\n", prefix,
                   std::string(store::history_table).c_str(), text.c_str());
      return a;
    }
  }
  a.answered = true;
  rows.clear();
  const std::string later = "SELECT COUNT(*), MAX(time_utc) FROM " +
                            db::quoted_name(db, store::history_table) + " WHERE time_utc > " +
                            limit;
  if (!db::query(db, later, &rows) && !rows.empty() && rows.front().size() == 2 &&
      rows.front()[0] && *rows.front()[0] != "0") {
    const std::string& count = *rows.front()[0];
    std::fprintf(stderr,
                 "%s%s of %s dated after this computer's clock (the latest %s UTC) left out of "
                 "the newest stored\n",
                 prefix, (count + (count == "1" ? " record" : " records")).c_str(),
                 std::string(store::history_table).c_str(), rows.front()[1].value_or("").c_str());
  }
  return a;
}

// The newest row of weather_history waiting in the spool; false when the
// spool cannot be read.
bool newest_spooled(const station_config& config, std::optional<std::time_t>* newest) {
  const std::string spool = store::spool_path(config);
  store::spool_lock lock;
  if (const maybe_failure f = lock.acquire(spool, store::spool_lock_wait(config))) {
    std::fprintf(stderr, "%scannot lock spool file %s\n", prefix, f->text.c_str());
    return false;
  }
  std::vector<std::string> lines;
  if (const maybe_failure f = store::read_spool(spool, &lines)) {
    std::fprintf(stderr, "%scannot read spool file %s\n", prefix, f->text.c_str());
    return false;
  }
  const std::time_t limit = std::time(nullptr) + history::future_limit_minutes * 60;
  for (const std::string& line : lines) {
    const std::optional<std::time_t> time = store::history_statement_time(line);
    if (time && *time <= limit) *newest = later(*newest, time);
  }
  return true;
}

// What this run stored: of the records it read, those the table did not
// hold yet (another run may have stored them meanwhile), and the records
// that waited in the spool.
void print_summary(const std::vector<store::history_row>& rows, const store::stored_rows& added) {
  std::string text;
  const auto records = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " history record" : " history records");
  };
  if (rows.empty()) {
    text = "No new history records";
  } else if (added.own == 0) {
    text = "No new history records: the " + records(rows.size()) +
           " read were stored already, by another run";
  } else {
    text = "Stored ";
    if (added.own < rows.size()) text += std::to_string(added.own) + " of ";
    text += records(rows.size()) + ", made ";
    text += rows.size() == 1 ? "at " + local_minute_text(rows.front().time)
                             : "from " + local_minute_text(rows.front().time) + " to " +
                                   local_minute_text(rows.back().time);
    if (added.own < rows.size()) {
      text += "; the other " + std::to_string(rows.size() - added.own) +
              " were stored already, by another run";
    }
  }
  if (added.spooled > 0) {
    text += "; also stored " + records(added.spooled) + " that waited in the spool";
  }
  std::puts((text + ".").c_str());
}

}  // namespace

newest_kept find_newest_kept(const station_config& config) {
  newest_kept kept;
  const table_answer table = ask_table(config);
  // A server that is up and refuses the question needs someone to look.
  if (table.reached && !table.answered) return kept;
  if (config.spool_file[0] == '\0') {
    kept.known = table.answered;
    kept.time = table.newest;
    return kept;
  }
  // With a spool, rows for a server that is down wait there, and the newest
  // of them counts as kept.
  std::optional<std::time_t> spooled;
  const bool spool_read = newest_spooled(config, &spooled);
  kept.known = table.answered || spool_read;
  kept.time = later(table.newest, spooled);
  return kept;
}

int run(const station_config& config, const options& options) {
  const newest_kept kept = find_newest_kept(config);
  if (!kept.known) {
    std::fprintf(stderr, "%snothing read; the console keeps its records for a later run\n", prefix);
    return 1;
  }

  const station_handle ws = open_weatherstation(config.serial_device);
  // Read once the line is ours: a wait for the lock must not age it.
  const std::time_t host_now = options.host_clock ? options.host_clock() : std::time(nullptr);
  const history_reading reading = read_new_history(ws, config, host_now, kept.time);
  close_weatherstation(ws);  // free the line for others before the database

  if (!reading.problem.empty()) {
    std::fprintf(stderr, "%sthe history bookkeeping cannot be trusted: %s; nothing stored\n",
                 prefix, reading.problem.c_str());
    return 1;
  }
  if (reading.overwritten > 0) {
    std::fprintf(stderr,
                 "%s%d of the oldest records were overwritten by the console while they were "
                 "read; they are not stored\n",
                 prefix, reading.overwritten);
  }
  const history::schedule& ring = reading.ring;
  if (reading.rows.empty() && kept.time && ring.held > 0 &&
      *kept.time > ring.newest + ring.interval * 30) {
    std::fprintf(stderr,
                 "%sthe newest record kept, made at %s, is newer than the console's newest, made "
                 "at %s; was the console's clock set back? Nothing stored\n",
                 prefix, local_minute_text(*kept.time).c_str(),
                 local_minute_text(ring.newest).c_str());
    return 1;
  }

  std::vector<std::string> statements;
  statements.reserve(reading.rows.size());
  for (const store::history_row& row : reading.rows)
    statements.push_back(store::history_statement(row, config));
  // With a spool even no new row is worth a run: what waits there is sent.
  int status = 0;
  store::tally tally;
  if (!statements.empty() || config.spool_file[0] != '\0')
    status = store::store_rows(config, statements, options.seams, &tally);
  if (status == 0 && !options.quiet)
    print_summary(reading.rows, tally[std::string(store::history_table)]);
  return status;
}

}  // namespace quorvel::catchup
