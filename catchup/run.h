// One catch-up run: the newest history record stored, the console's records
// made after it, and their rows stored in weather_history by the rules that
// store the logger's rows (store/store.h: the same connection settings, time
// limits and spool).
#pragma once

#include <ctime>
#include <functional>
#include <optional>

#include "config/config.h"
#include "store/store.h"

namespace quorvel::catchup {

struct options {
  bool quiet = false;  // no summary on standard output
  // The host's clock, read once the line is held; a seam for tests.
  std::function<std::time_t()> host_clock;
  store::seams seams;  // handed to store::store_rows
};

// The newest record already kept: the latest time_utc of weather_history
// and of its rows still waiting in the spool. `known` is false when neither
// could be asked: the server could not be reached and there is no spool to
// keep rows for it, or the server was reached and refused the question (no
// table, no right to read it). Prints why on standard error.
struct newest_kept {
  bool known = false;
  std::optional<std::time_t> time;  // nothing when no record is kept yet
};
newest_kept find_newest_kept(const station_config& config);

// The whole run with `config`. First the newest record kept; when it is not
// known the run ends there (status 1) and the records stay in the console
// for a later run. Then, with the line held, the bookkeeping and the records
// after it (catchup/catchup.h), and their rows, oldest first, through
// store::store_rows (store/store.h). Prints on standard error what went wrong,
// each line of its own starting "quorvel catch-up: " (the bookkeeping
// refused, records overwritten while they were read, a newest record kept
// that is newer than the console's), or as store::store_rows prints; on standard
// output, unless quiet, one line of what was stored. Returns the exit
// status: 0 when every new record is stored (none is fine), 1 otherwise.
int run(const station_config& config, const options& options = {});

}  // namespace quorvel::catchup
