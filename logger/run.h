// One run of the logger: load the configuration, read every current value
// from the console, and store them as one row of the table `weather`.
#pragma once

#include "config/config.h"
#include "logger/row.h"
#include "station/protocol.h"

namespace quorvel {

// Reads columns 4 to 18 from an open line, one reader call each, in column
// order, with the unit settings of `config`.
readings read_station(station_handle ws, const station_config& config);

// Connects with the MySQL settings of `config` and runs `statement`.
// Returns 0 when the row was stored. Otherwise prints the failure and the
// statement on standard error and returns 1: "Cannot initialize MySQL"
// followed by "\nRow not stored: <statement>\n", or
// "<errno>: <error> \n" followed by "Row not stored: <statement>\n", or
// "Could not insert row. <statement> <errno>: <error> \n".
int store_row(const station_config& config, const std::string& statement);

// The whole run: configuration from `config_path` (may be null: the fixed
// places are searched), the station, the time, the row. The line is closed
// before the database is contacted. Returns the exit status: 0 after a
// stored row, 1 after a database failure; a failing station link ends the
// process itself. Prints nothing when all goes well.
int run_logger(const char* config_path);

}  // namespace quorvel
