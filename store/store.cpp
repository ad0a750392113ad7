#include "store/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace quorvel::store {
namespace {

using steady = std::chrono::steady_clock;

// Of the lines of one kind that leave the spool (not the logger's, refused
// for good), the first this many are named one by one, the rest counted.
constexpr std::size_t spool_lines_named = 5;

// Time for the file work of a run that holds the spool lock: a few syncs.
constexpr std::chrono::seconds spool_file_work{10};

std::chrono::seconds statement_limit(const station_config& config) {
  return db::limits_of(config).statement;
}

// Sends rows over one connection in the form that stores each once, asking
// the database for a table's columns the first time a row of it is sent.
class row_sender {
 public:
  explicit row_sender(db::connection& db) : db_(db) {}

  // Sends `statement`; `added` gets the rows the table did not hold before
  // (0 for a row found stored).
  db::error send(const std::string& statement, unsigned long long* added) {
    *added = 0;
    const spool_form* form = spool_form_of(statement);
    if (form == nullptr) return db::execute(db_, statement, added);
    const std::vector<std::string_view> values = split_insert(statement)->values;
    const std::vector<std::string_view> own(
        values.begin(), values.begin() + static_cast<std::ptrdiff_t>(form->columns));
    table_shape* shape = nullptr;
    if (db::error e = shape_of(form->table, &shape)) return e;
    // The table's own columns, and the UTC column after them where the table
    // has it (a row spooled before there was one has no value for it). A
    // table of another shape, or one whose columns cannot be asked, gets the
    // plain row of its own columns, and says what is wrong.
    const std::vector<std::string>& columns = shape->columns;
    const bool with_utc = !form->utc_column.empty() && columns.size() == form->columns + 1 &&
                          columns.back() == form->utc_column;
    if (columns.size() != form->columns && !with_utc) {
      if (!shape->checkable) unchecked_ = true;
      return db::execute(db_, insert_values(form->table, own), added);
    }
    std::vector<std::string_view> sent = own;
    if (with_utc && values.size() > form->columns) sent.push_back(values[form->columns]);
    const std::span<const std::string> names(columns.data(), sent.size());
    if (shape->checkable) {
      const db::error e =
          db::execute(db_, db::insert_unless_stored(db_, form->table, names, sent), added);
      if (e.kind != db::failure_kind::access_denied) return e;
      shape->checkable = false;
    }
    unchecked_ = true;
    return db::execute(db_, db::insert(db_, form->table, names, sent), added);
  }

  // Whether a row went without the check, for want of SELECT on its table.
  bool unchecked() const { return unchecked_; }

 private:
  struct table_shape {
    std::vector<std::string> columns;  // empty: not known
    bool checkable = true;             // the user may read the table
  };

  // A user that may insert but not read cannot check what is stored: its
  // rows go as they are, as they always went without the spool.
  db::error shape_of(std::string_view table, table_shape** shape) {
    auto found = shapes_.find(table);
    if (found == shapes_.end()) {
      table_shape s;
      if (db::error e = db::column_names(db_, table, &s.columns)) {
        if (e.kind != db::failure_kind::access_denied) return e;
        s.columns.clear();
        s.checkable = false;
      }
      found = shapes_.emplace(table, std::move(s)).first;
    }
    *shape = &found->second;
    return {};
  }

  db::connection& db_;
  std::map<std::string_view, table_shape> shapes_;
  bool unchecked_ = false;
};

void print_connect_failure(const db::error& e, std::span<const std::string> statements) {
  std::fprintf(stderr, "%u: %s \n", e.number, e.text.c_str());
  // The readings are gone once this run ends unless they are somewhere:
  // leave them where the operator (or a cron mail) can recover them.
  for (const std::string& s : statements) std::fprintf(stderr, "Row not stored: %s\n", s.c_str());
}

void print_insert_failure(const char* what, const std::string& statement, const db::error& e) {
  std::fprintf(stderr, "Could not insert %s. %s %u: %s \n", what, statement.c_str(), e.number,
               e.text.c_str());
}

// Counts `added` rows of `statement` in `tally` (may be null), as the run's
// own or as rows that waited in the spool.
void count_added(tally* tally, const std::string& statement, unsigned long long added, bool own) {
  const spool_form* form = spool_form_of(statement);
  if (tally == nullptr || form == nullptr || added == 0) return;
  stored_rows& rows = (*tally)[std::string(form->table)];
  (own ? rows.own : rows.spooled) += added;
}

// Stores the rows without any spool.
int store_directly(const station_config& config, std::span<const std::string> statements,
                   tally* tally) {
  db::connection db;
  if (const db::error e = db::connect(config, &db)) {
    print_connect_failure(e, statements);
    return 1;
  }
  row_sender sender(db);
  int status = 0;
  for (const std::string& statement : statements) {
    unsigned long long added = 0;
    if (const db::error e = sender.send(statement, &added)) {
      print_insert_failure("row", statement, e);
      status = 1;
    }
    count_added(tally, statement, added, true);
  }
  return status;
}

// ---------------------------------------------------------------------------
// Through the spool, in its phases
// ---------------------------------------------------------------------------

// The spool of one run, under its lock: every line, the run's own rows last.
struct spool_run {
  std::string spool, side;
  std::vector<std::string> lines;
  std::size_t first_new = 0;  // the index of the run's first row
};

// Reads the spool and appends the run's rows to it, synced, before the
// first byte goes to the database: from here on a kill at any moment loses
// none of them. A spool that cannot be read or written is said, and the
// rows are stored without it (false), kept in it all the same where it
// takes them.
bool write_ahead(const station_config& config, std::span<const std::string> statements,
                 const seams& seams, spool_run* run, tally* tally) {
  if (const maybe_failure f = read_spool(run->spool, &run->lines)) {
    std::fprintf(stderr, "Cannot read spool file %s\n", f->text.c_str());
    // A file that takes the rows, though it cannot be read back whole (one
    // grown past what a run reads), still keeps them: they must not hang on
    // the database alone.
    if (!append_to_spool(run->spool, statements, seams.files)) {
      std::fprintf(stderr, "Row kept in spool file %s\n", run->spool.c_str());
    }
    store_directly(config, statements, tally);
    return false;
  }
  run->first_new = run->lines.size();
  if (const maybe_failure f = append_to_spool(run->spool, statements, seams.files)) {
    std::fprintf(stderr, "Cannot write spool file %s\n", f->text.c_str());
    store_directly(config, statements, tally);
    return false;
  }
  run->lines.insert(run->lines.end(), statements.begin(), statements.end());
  return true;
}

struct replayed {
  replay_outcome outcome;
  std::size_t sent = 0;
  bool checked = true;       // every row sent before was checked against the table
  bool out_of_time = false;  // stopped at the time limit of a statement
};

// Sends the lines oldest first, the run's rows after what still waits, so
// that the rows reach the table in the order they were read; stops once a
// statement's time limit has passed since connecting.
replayed replay(const station_config& config, const spool_run& run, db::connection& db,
                const seams& seams, tally* tally) {
  replayed r;
  const auto deadline = steady::now() + statement_limit(config);
  row_sender sender(db);
  r.outcome = replay_spool(run.lines, [&](const std::string& line, std::size_t i) {
    if (steady::now() >= deadline) {
      r.out_of_time = true;
      return insert_result::failed;
    }
    unsigned long long added = 0;
    const db::error e = sender.send(line, &added);
    count_added(tally, line, added, i >= run.first_new);
    if (seams.at) seams.at(step::sent, ++r.sent);
    const insert_result result = classify_insert(e.kind);
    if (result != insert_result::stored) {
      print_insert_failure(i >= run.first_new ? "row" : "spooled row", line, e);
    }
    return result;
  });
  // Only a row sent before can be in the table already: for those the check
  // matters.
  r.checked = !sender.unchecked() || run.first_new == 0;
  if (!r.checked) {
    std::fprintf(stderr,
                 "Spool file %s: rows replayed without the check for rows already stored, for "
                 "want of SELECT on the table: grant it to the logger's user\n",
                 run.spool.c_str());
  }
  if (r.out_of_time) {
    std::fprintf(stderr,
                 "Spool file %s: replay stopped after %lld s, the time limit of a statement; the "
                 "rest waits for the next run\n",
                 run.spool.c_str(), static_cast<long long>(statement_limit(config).count()));
  }
  return r;
}

// Moves the lines of no known form and the rows refused for good to the
// side file, each said; false when it cannot be written (they stay).
bool set_aside(const spool_run& run, const replay_outcome& outcome, const seams& seams) {
  const std::vector<std::string> to_side =
      lines_of_fate(run.lines, outcome, {line_fate::foreign, line_fate::refused});
  bool written = true;
  if (!to_side.empty()) {
    if (const maybe_failure f = append_to_spool(run.side, to_side, seams.files)) {
      std::fprintf(stderr, "Cannot write spool side file %s\n", f->text.c_str());
      written = false;
    }
  }
  // The first few lines of each kind are named, the rest counted: a spool
  // of garbage must not bury the one message that matters under thousands.
  std::size_t foreign = 0, refused = 0;
  const char* const where = written ? "moved to " : "kept, not sent";
  const char* const side = written ? run.side.c_str() : "";
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    const line_fate fate = outcome.fates[i];
    if (fate == line_fate::foreign && ++foreign <= spool_lines_named) {
      std::fprintf(stderr, "Spool file %s, line %zu: not a row of this logger; %s%s\n",
                   run.spool.c_str(), i + 1, where, side);
    } else if (fate == line_fate::refused && written) {
      if (i >= run.first_new) {
        std::fprintf(stderr, "Row set aside in %s\n", run.side.c_str());
      } else if (++refused <= spool_lines_named) {
        std::fprintf(stderr, "Spool file %s, line %zu: refused for good; moved to %s\n",
                     run.spool.c_str(), i + 1, run.side.c_str());
      }
    }
  }
  if (foreign > spool_lines_named) {
    std::fprintf(stderr, "Spool file %s: %zu more lines that are not rows of this logger; %s%s\n",
                 run.spool.c_str(), foreign - spool_lines_named, where, side);
  }
  if (refused > spool_lines_named) {
    std::fprintf(stderr, "Spool file %s: %zu more rows refused for good; moved to %s\n",
                 run.spool.c_str(), refused - spool_lines_named, run.side.c_str());
  }
  return written;
}

// Leaves in the spool what waits for the next run. Returns the status.
int settle(const spool_run& run, const replayed& r, const seams& seams) {
  int status = r.outcome.complete && r.checked ? 0 : 1;
  const bool any_aside =
      std::any_of(r.outcome.fates.begin(), r.outcome.fates.end(),
                  [](line_fate f) { return f == line_fate::foreign || f == line_fate::refused; });
  if (any_aside) status = 1;
  const bool aside = set_aside(run, r.outcome, seams);
  const std::vector<std::string> kept =
      aside ? lines_of_fate(run.lines, r.outcome, {line_fate::kept})
            : lines_of_fate(run.lines, r.outcome,
                            {line_fate::kept, line_fate::foreign, line_fate::refused});
  if (kept != run.lines) {
    if (const maybe_failure f = rewrite_spool(run.spool, kept, seams.files)) {
      // The old file is still whole: the rows stored now are found stored
      // next time, and every row waits there still.
      std::fprintf(stderr, "Cannot write spool file %s\n", f->text.c_str());
      status = 1;
    }
  }
  for (std::size_t i = run.first_new; i < run.lines.size(); ++i) {
    const line_fate fate = r.outcome.fates[i];
    if (fate == line_fate::kept || (!aside && fate == line_fate::refused)) {
      std::fprintf(stderr, "Row kept in spool file %s\n", run.spool.c_str());
      return 1;
    }
  }
  return status;
}

int store_spooled(const station_config& config, std::span<const std::string> statements,
                  const seams& seams, tally* tally) {
  const auto at = [&](step step, std::size_t sent) {
    if (seams.at) seams.at(step, sent);
  };
  spool_run run;
  run.spool = spool_path(config);
  run.side = spool_side_path(run.spool);

  // Held to the end: no other run may append or replay meanwhile.
  spool_lock lock;
  if (const maybe_failure f = lock.acquire(run.spool, spool_lock_wait(config))) {
    std::fprintf(stderr, "Cannot lock spool file %s\n", f->text.c_str());
    store_directly(config, statements, tally);  // the rows need not wait for the spool
    return 1;
  }
  if (!write_ahead(config, statements, seams, &run, tally)) return 1;
  at(step::spooled, 0);

  db::connection db;
  if (const db::error e = db::connect(config, &db)) {
    // Every row is in the spool: one of them is shown, as the logger has
    // always shown its row; many (catch-up's records) are counted, so that
    // the one line that matters is not buried under them.
    if (statements.size() <= 1) {
      print_connect_failure(e, statements);
      std::fprintf(stderr, "Row kept in spool file %s\n", run.spool.c_str());
    } else {
      print_connect_failure(e, {});
      std::fprintf(stderr, "%zu rows not stored; kept in spool file %s\n", statements.size(),
                   run.spool.c_str());
    }
    return 1;
  }
  at(step::connected, 0);
  const replayed r = replay(config, run, db, seams, tally);
  db.close();
  at(step::rewriting, r.sent);
  return settle(run, r, seams);
}

}  // namespace

std::string spool_path(const station_config& config) {
  return std::string(config_text(config.spool_file));
}

std::chrono::seconds longest_database_work(const station_config& config) {
  return db::limits_of(config).connect + 3 * statement_limit(config);
}

std::chrono::seconds spool_lock_wait(const station_config& config) {
  return longest_database_work(config) + spool_file_work;
}

int store_rows(const station_config& config, std::span<const std::string> statements,
               const seams& seams, tally* tally) {
  if (tally != nullptr) tally->clear();
  if (config.spool_file[0] == '\0') return store_directly(config, statements, tally);
  return store_spooled(config, statements, seams, tally);
}

int store_row(const station_config& config, const std::string& statement) {
  return store_rows(config, std::span<const std::string>(&statement, 1));
}

}  // namespace quorvel::store
