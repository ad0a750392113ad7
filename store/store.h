// Storing rows in the database, through the spool when one is configured:
// the rules that keep a row from being lost or stored twice, for every
// program that makes rows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "config/config.h"
#include "store/spool.h"

namespace quorvel::store {

// The points of a store with the spool, for tests that stop a run at any of
// them: the rows are in the spool; connected; after each row sent, replayed
// or the run's own (with the number sent so far); before the spool is
// rewritten.
enum class step { spooled, connected, sent, rewriting };

struct seams {
  std::function<void(step, std::size_t rows_sent)> at;
  spool_seam files;
};

// Rows that a store added to a table, which it did not hold before: of the
// run's own, and of those that waited in the spool. A row found stored
// already (by another run) is not counted.
struct stored_rows {
  std::size_t own = 0;
  std::size_t spooled = 0;
};
// By table.
using tally = std::map<std::string, stored_rows, std::less<>>;

// The SPOOL_FILE of `config`; empty when there is none.
std::string spool_path(const station_config& config);

// The longest that the database work of one run may take, from connecting
// to the last row sent: the connect limit, then rows are sent until the
// limit of one statement (read plus write) has passed, the last one started
// and the query of the table's columns each within a statement's limit.
std::chrono::seconds longest_database_work(const station_config& config);

// How long a run waits for another run's spool lock: that run's longest
// database work and time for its file work.
std::chrono::seconds spool_lock_wait(const station_config& config);

// Stores `statements` (each a statement of a known spool form, in the order
// the rows were read) with the MySQL settings of `config`. Each row is sent
// as insert_unless_stored (a row equal in every column counts as stored), or
// as it is where the table has not the row's number of columns or the user
// may not read it (no SELECT: for spooled rows that is said, status 1).
//
// Without a spool file: returns 0 when every row was stored. Otherwise
// prints the failure on standard error and returns 1:
//   "<errno>: <error> \n" and "Row not stored: <statement>\n" for each row,
//   or "Could not insert row. <statement> <errno>: <error> \n".
// A failure of the connection names the server, see db::error.
//
// With SPOOL_FILE, under the spool's lock for the whole of it: the rows are
// appended to the spool and synced before the first byte goes to the
// database ("write-ahead"). Once connected, the spool is replayed oldest
// first, the new rows last. A stored row leaves the spool. A row refused for
// good, and a line of no known form, goes to the side file
// (spool_side_path) unchanged, with "Row set aside in <side>\n" after the
// error, or "Spool file <path>, line <n>: not a row of this logger; moved to
// <side>\n". The first other failure stops the replay: that row and all
// after it wait for the next run ("Row kept in spool file <path>\n" when a
// new row is among them). The replay also stops once a statement's time
// limit has passed since connecting. A database that cannot be reached
// leaves every row in the spool: after the failure, a single row is shown as
// without the spool, then "Row kept in spool file <path>\n"; several are
// counted in one line, "<n> rows not stored; kept in spool file <path>\n".
// Returns 0 when every new row was stored
// and nothing else needed attention, else 1. A spool that cannot be used
// ("Cannot lock/use/read/write spool file ...: <reason>\n") leaves the rows
// to be stored without it, as above. `tally` (may be null) gets what was
// added to each table.
int store_rows(const station_config& config, std::span<const std::string> statements,
               const seams& seams = {}, tally* tally = nullptr);

// store_rows with one statement.
int store_row(const station_config& config, const std::string& statement);

}  // namespace quorvel::store
