// The newest stored reading, against which the SPIKE settings compare a new
// one (config/config.h).
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "config/config.h"
#include "station/current.h"

namespace quorvel::logger {

// A reading older than this is no yardstick for a jump.
inline constexpr std::time_t newest_reading_age_limit = 3600;

// When `config` sets a SPIKE for some quantity: the newest row of the table
// `weather` as a reading (its columns by the names of station/quantities.h,
// NULL as unknown), when it is at most newest_reading_age_limit older than
// `now`. Nothing when no SPIKE is set, when the table holds no such row, or
// when the database cannot be asked; in the last case *problem says why
// (one line, without a line end). Connects under the configuration's time
// limits.
std::optional<current_readings> newest_stored_reading(const station_config& config, std::time_t now,
                                                      std::string* problem);

}  // namespace quorvel::logger
