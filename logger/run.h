// One run of the logger: load the configuration, read every current value
// from the console, and store them as one row of the table `weather`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "config/config.h"
#include "logger/row.h"

namespace quorvel {

// Connects with the MySQL settings of `config` and runs `statement`.
// Returns 0 when the row was stored. Otherwise prints the failure and the
// statement on standard error and returns 1: "Cannot initialize MySQL"
// followed by "\nRow not stored: <statement>\n", or
// "<errno>: <error> \n" followed by "Row not stored: <statement>\n", or
// "Could not insert row. <statement> <errno>: <error> \n".
// With a spool file configured it works as store_row_spooled.
int store_row(const station_config& config, const std::string& statement);

// Called after each INSERT that store_row_spooled sends, replayed or the
// run's own, with the number sent so far (a seam for stopping a run at any
// point of its work).
using insert_hook = std::function<void(std::size_t inserts_sent)>;

// store_row with the spool file of `config`, under the spool's lock for the
// whole of it. Once connected it replays the spooled statements oldest
// first, then sends `statement`; what is not stored stays in the spool, in
// order, the new row after the rest (see logger/spool.h for what leaves the
// spool). A row that cannot be stored is reported as by store_row and then
// "Row kept in spool file <path>\n". Returns 0 when every row is stored and
// nothing needs attention; 1 when a row waits in the spool, when a spool
// line is not the logger's ("Spool file <path>, line <n>: ..."), or when
// the spool cannot be used ("Cannot ... spool ...: <error>\n"; the row is
// then stored without it or printed as by store_row).
int store_row_spooled(const station_config& config, const std::string& statement,
                      const insert_hook& after_insert = {});

// The whole run: configuration from `config_path` (may be null: the fixed
// places are searched), the station, the time, the row. The line is closed
// before the database is contacted. Returns the exit status: 0 after a
// stored row, 1 after a database failure or a spool problem; a failing
// station link ends the process itself. Prints nothing when all goes well;
// what the configuration's load has to say (configuration_notices) goes to
// standard error first, and does not change the status.
int run_logger(const char* config_path);

}  // namespace quorvel
