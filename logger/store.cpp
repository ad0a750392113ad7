#include "logger/store.h"

#include <mysqld_error.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace quorvel {
namespace {

using steady = std::chrono::steady_clock;

// Of the lines of one kind that leave the spool (not the logger's, refused
// for good), the first this many are named one by one, the rest counted.
constexpr std::size_t spool_lines_named = 5;

// Time for the file work of a run that holds the spool lock: a few syncs.
constexpr std::chrono::seconds spool_file_work{10};

std::chrono::seconds statement_limit(const station_config& config) {
  return std::chrono::seconds(config.mysql_read_timeout + config.mysql_write_timeout);
}

// Sends rows over one connection in the form that stores each once, asking
// the server for a table's columns the first time a row of it is sent.
class row_sender {
 public:
  explicit row_sender(db_connection& db) : db_(db) {}

  // Sends `statement`; `added` gets the rows the table did not hold before
  // (0 for a row found stored).
  db_error send(const std::string& statement, unsigned long long* added) {
    *added = 0;
    const spool_form* form = spool_form_of(statement);
    if (form == nullptr) return db_execute(db_, statement, added);
    auto found = columns_.find(form->table);
    if (found == columns_.end()) {
      std::vector<std::string> names;
      if (db_error e = db_column_names(db_, form->table, &names); e.number != 0) {
        if (!select_denied(e.number)) return e;
        names.clear();  // the user may insert only: no check
        unchecked_ = true;
      }
      found = columns_.emplace(form->table, std::move(names)).first;
    }
    const std::vector<std::string_view> values = spool_statement_values(statement);
    // A table of another shape gets the row as it is, and says what is wrong.
    if (found->second.size() != values.size()) return db_execute(db_, statement, added);
    db_error e = db_execute(db_, insert_unless_stored(form->table, found->second, values), added);
    if (select_denied(e.number)) {
      found->second.clear();
      unchecked_ = true;
      e = db_execute(db_, statement, added);
    }
    return e;
  }

  // Whether a row went without the check, for want of SELECT on its table.
  bool unchecked() const { return unchecked_; }

 private:
  // A user that may insert but not read cannot check what is stored: the
  // row then goes as it is, as it always went without the spool.
  static bool select_denied(unsigned error) {
    return error == ER_TABLEACCESS_DENIED_ERROR || error == ER_COLUMNACCESS_DENIED_ERROR;
  }

  db_connection& db_;
  std::map<std::string_view, std::vector<std::string>> columns_;
  bool unchecked_ = false;
};

void print_connect_failure(const db_error& e, std::span<const std::string> statements) {
  std::fprintf(stderr, "%u: %s \n", e.number, e.text.c_str());
  // The readings are gone once this run ends unless they are somewhere:
  // leave them where the operator (or a cron mail) can recover them.
  for (const std::string& s : statements) std::fprintf(stderr, "Row not stored: %s\n", s.c_str());
}

void print_insert_failure(const char* what, const std::string& statement, const db_error& e) {
  std::fprintf(stderr, "Could not insert %s. %s %u: %s \n", what, statement.c_str(), e.number,
               e.text.c_str());
}

// Counts `added` rows of `statement` in `tally` (may be null), as the run's
// own or as rows that waited in the spool.
void count_added(store_tally* tally, const std::string& statement, unsigned long long added,
                 bool own) {
  const spool_form* form = spool_form_of(statement);
  if (tally == nullptr || form == nullptr || added == 0) return;
  stored_rows& rows = (*tally)[std::string(form->table)];
  (own ? rows.own : rows.spooled) += added;
}

// Stores the rows without any spool.
int store_directly(const station_config& config, std::span<const std::string> statements,
                   store_tally* tally) {
  db_connection db;
  if (const db_error e = db_connect(config, &db); e.number != 0) {
    print_connect_failure(e, statements);
    return 1;
  }
  row_sender sender(db);
  int status = 0;
  for (const std::string& statement : statements) {
    unsigned long long added = 0;
    if (const db_error e = sender.send(statement, &added); e.number != 0) {
      print_insert_failure("row", statement, e);
      status = 1;
    }
    count_added(tally, statement, added, true);
  }
  return status;
}

int store_spooled(const station_config& config, std::span<const std::string> statements,
                  const store_seams& seams, store_tally* tally) {
  const auto at = [&](store_step step, std::size_t sent) {
    if (seams.at) seams.at(step, sent);
  };
  const std::string spool = spool_path(config);
  const std::string side = spool_side_path(spool);

  // Held to the end: no other run may append or replay meanwhile.
  spool_lock lock;
  if (const maybe_failure f = lock.acquire(spool, spool_lock_wait(config))) {
    std::fprintf(stderr, "Cannot lock spool file %s\n", f->text.c_str());
    store_directly(config, statements, tally);  // the rows need not wait for the spool
    return 1;
  }

  std::vector<std::string> lines;
  if (const maybe_failure f = read_spool(spool, &lines)) {
    std::fprintf(stderr, "Cannot read spool file %s\n", f->text.c_str());
    store_directly(config, statements, tally);
    return 1;
  }
  // Write-ahead: from here on a kill at any moment loses none of the rows.
  const std::size_t first_new = lines.size();
  if (const maybe_failure f = append_to_spool(spool, statements, seams.files)) {
    std::fprintf(stderr, "Cannot write spool file %s\n", f->text.c_str());
    store_directly(config, statements, tally);
    return 1;
  }
  lines.insert(lines.end(), statements.begin(), statements.end());
  at(store_step::spooled, 0);

  db_connection db;
  if (const db_error e = db_connect(config, &db); e.number != 0) {
    print_connect_failure(e, statements);
    std::fprintf(stderr, "Row kept in spool file %s\n", spool.c_str());
    return 1;
  }
  at(store_step::connected, 0);

  // The new rows go after what is still waiting, so that the rows reach the
  // table in the order they were read.
  const auto deadline = steady::now() + statement_limit(config);
  row_sender sender(db);
  std::size_t sent = 0;
  bool out_of_time = false;
  const replay_outcome replay = replay_spool(lines, [&](const std::string& line, std::size_t i) {
    if (steady::now() >= deadline) {
      out_of_time = true;
      return insert_result::failed;
    }
    unsigned long long added = 0;
    const db_error e = sender.send(line, &added);
    count_added(tally, line, added, i >= first_new);
    at(store_step::sent, ++sent);
    const insert_result result = classify_insert(e.number);
    if (result != insert_result::stored) {
      print_insert_failure(i >= first_new ? "row" : "spooled row", line, e);
    }
    return result;
  });
  db.mysql.reset();
  // Only a row sent before can be in the table already: for those the check
  // matters.
  if (sender.unchecked() && first_new > 0) {
    std::fprintf(stderr,
                 "Spool file %s: rows replayed without the check for rows already stored, for "
                 "want of SELECT on the table: grant it to the logger's user\n",
                 spool.c_str());
  }
  if (out_of_time) {
    std::fprintf(stderr,
                 "Spool file %s: replay stopped after %lld s, the time limit of a statement; the "
                 "rest waits for the next run\n",
                 spool.c_str(), static_cast<long long>(statement_limit(config).count()));
  }
  at(store_step::rewriting, sent);

  int status = replay.complete && !(sender.unchecked() && first_new > 0) ? 0 : 1;
  const std::vector<std::string> to_side =
      lines_of_fate(lines, replay, {line_fate::foreign, line_fate::refused});
  bool set_aside = true;
  if (!to_side.empty()) {
    status = 1;
    if (const maybe_failure f = append_to_spool(side, to_side, seams.files)) {
      std::fprintf(stderr, "Cannot write spool side file %s\n", f->text.c_str());
      set_aside = false;
    }
  }
  // The first few lines of each kind are named, the rest counted: a spool
  // of garbage must not bury the one message that matters under thousands.
  std::size_t foreign = 0, refused = 0;
  const char* const where = set_aside ? "moved to " : "kept, not sent";
  const char* const side_named = set_aside ? side.c_str() : "";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const line_fate fate = replay.fates[i];
    if (fate == line_fate::foreign && ++foreign <= spool_lines_named) {
      std::fprintf(stderr, "Spool file %s, line %zu: not a row of this logger; %s%s\n",
                   spool.c_str(), i + 1, where, side_named);
    } else if (fate == line_fate::refused && set_aside) {
      if (i >= first_new) {
        std::fprintf(stderr, "Row set aside in %s\n", side.c_str());
      } else if (++refused <= spool_lines_named) {
        std::fprintf(stderr, "Spool file %s, line %zu: refused for good; moved to %s\n",
                     spool.c_str(), i + 1, side.c_str());
      }
    }
  }
  if (foreign > spool_lines_named) {
    std::fprintf(stderr, "Spool file %s: %zu more lines that are not rows of this logger; %s%s\n",
                 spool.c_str(), foreign - spool_lines_named, where, side_named);
  }
  if (refused > spool_lines_named) {
    std::fprintf(stderr, "Spool file %s: %zu more rows refused for good; moved to %s\n",
                 spool.c_str(), refused - spool_lines_named, side.c_str());
  }

  const std::vector<std::string> kept =
      set_aside
          ? lines_of_fate(lines, replay, {line_fate::kept})
          : lines_of_fate(lines, replay, {line_fate::kept, line_fate::foreign, line_fate::refused});
  if (kept != lines) {
    if (const maybe_failure f = rewrite_spool(spool, kept, seams.files)) {
      // The old file is still whole: the rows stored now are found stored
      // next time, and every row waits there still.
      std::fprintf(stderr, "Cannot write spool file %s\n", f->text.c_str());
      status = 1;
    }
  }
  for (std::size_t i = first_new; i < lines.size(); ++i) {
    const line_fate fate = replay.fates[i];
    if (fate == line_fate::kept || (!set_aside && fate == line_fate::refused)) {
      std::fprintf(stderr, "Row kept in spool file %s\n", spool.c_str());
      status = 1;
      break;
    }
  }
  return status;
}

}  // namespace

std::string spool_path(const station_config& config) {
  return std::string(config_text(config.spool_file));
}

std::chrono::seconds longest_database_work(const station_config& config) {
  return std::chrono::seconds(config.mysql_connect_timeout) + 3 * statement_limit(config);
}

std::chrono::seconds spool_lock_wait(const station_config& config) {
  return longest_database_work(config) + spool_file_work;
}

int store_rows(const station_config& config, std::span<const std::string> statements,
               const store_seams& seams, store_tally* tally) {
  if (tally != nullptr) tally->clear();
  if (config.spool_file[0] == '\0') return store_directly(config, statements, tally);
  return store_spooled(config, statements, seams, tally);
}

int store_row(const station_config& config, const std::string& statement) {
  return store_rows(config, std::span<const std::string>(&statement, 1));
}

}  // namespace quorvel
