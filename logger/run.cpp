#include "logger/run.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "logger/previous.h"
#include "station/station.h"

namespace quorvel::logger {

int run(const char* config_path, const store::seams& seams) {
  station_config config;
  // Without a file the defaults serve; what went wrong on the way is said,
  // so that a typo in the path or a wrong unit does not pass unnoticed.
  const configuration_load load = load_configuration(&config, config_path);
  std::fputs(configuration_notices(load).c_str(), stderr);

  // The yardstick of the SPIKE settings, asked before the line is taken.
  std::string problem;
  const std::optional<current_readings> previous =
      newest_stored_reading(config, std::time(nullptr), &problem);
  if (!problem.empty()) std::fprintf(stderr, "Warning: %s\n", problem.c_str());

  const station_handle ws = open_weatherstation(config.serial_device);
  // Only what the row holds: every read is wire time with the line locked.
  const current_read read =
      read_current_readings(ws, config, current_set::row, previous ? &*previous : nullptr);
  // The row's time is the time of its readings: taken before the line closes.
  const std::time_t now = std::time(nullptr);
  close_weatherstation(ws);  // free the line for others before the database
  // A value the run could not take is NULL in the row; the rest is stored.
  std::fputs(warning_lines(read.warnings, "Warning: ").c_str(), stderr);

  const std::string statement = store::logger_row(now, read.values, config);
  return store::store_rows(config, std::span<const std::string>(&statement, 1), seams);
}

}  // namespace quorvel::logger
