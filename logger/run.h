// One run of the logger: load the configuration, read every current value
// from the console, and store them as one row of the table `weather`.
#pragma once

#include "config/config.h"
#include "store/store.h"
#include "store/weather_row.h"

namespace quorvel::logger {

// The whole run: configuration from `config_path` (may be null: the fixed
// places are searched), the station, the time, the row (store::store_row). The
// line is closed before the database is contacted. Returns the exit status:
// 0 after a stored row, 1 after a database failure or a spool problem; a
// failing station link ends the process itself. Prints nothing when all goes
// well; what the configuration's load has to say (configuration_notices)
// goes to standard error first, and does not change the status. `seams` go
// to the store.
int run(const char* config_path, const store::seams& seams = {});

}  // namespace quorvel::logger
