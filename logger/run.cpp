#include "logger/run.h"

#include <cstdio>
#include <ctime>

#include "station/station.h"

namespace quorvel {

int run_logger(const char* config_path, const store_seams& seams) {
  station_config config;
  // Without a file the defaults serve; what went wrong on the way is said,
  // so that a typo in the path or a wrong unit does not pass unnoticed.
  const configuration_load load = load_configuration(&config, config_path);
  std::fputs(configuration_notices(load).c_str(), stderr);

  const station_handle ws = open_weatherstation(config.serial_device);
  // Only what the row holds: every read is wire time with the line locked.
  const current_read read = read_current_readings(ws, config, current_set::row);
  // The row's time is the time of its readings: taken before the line closes.
  const std::time_t now = std::time(nullptr);
  close_weatherstation(ws);  // free the line for others before the database
  // A value the run could not take is NULL in the row; the rest is stored.
  std::fputs(warning_lines(read.warnings, "Warning: ").c_str(), stderr);

  const std::string statement = logger_row(now, read.values, config);
  return store_rows(config, std::span<const std::string>(&statement, 1), seams);
}

}  // namespace quorvel
