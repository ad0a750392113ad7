// The station side of the quorvel tool: what each subcommand reads from or
// does to the console, as thin calls of the station library, and the tables
// of the records that can be reset.
#pragma once

#include <span>
#include <string_view>

#include "cli/format.h"
#include "station/protocol.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::cli {

// Every min/max record, the rain maxima and the time of the last total reset.
minmax_values read_minmax(station_handle ws, const station_config& config);

// A min/max record that `quorvel reset` takes by name.
struct reset_target {
  const char* name;   // on the command line
  const char* title;  // in the question and the report, after "of the"
  int (*reset)(station_handle ws, int minmax);
};

// One of the rain counter resets of `quorvel rain-reset`.
struct rain_reset_target {
  const char* name;
  const char* question;  // what it does, as a question
  const char* done;      // what it did
  int (*reset)(station_handle ws);
};

std::span<const reset_target> reset_targets();
std::span<const rain_reset_target> rain_reset_targets();

// The entry of that name; nullptr when there is none.
const reset_target* find_reset_target(std::string_view name);
const rain_reset_target* find_rain_reset_target(std::string_view name);

}  // namespace quorvel::cli
