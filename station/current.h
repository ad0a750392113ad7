// The current readings of the console as one record, read in one call: what
// the logger stores in its row, and what the quorvel tool and every other
// output show.
#pragma once

#include <limits>

#include "station/protocol.h"

namespace quorvel {

struct station_config;  // config/config.h

// Every current value, in the units of the configuration it was read with.
// The fields up to the forecast are the logger's row, in its column order.
struct current_readings {
  double temperature_indoor = 0;
  double temperature_outdoor = 0;
  double dewpoint = 0;
  int humidity_indoor = 0;
  int humidity_outdoor = 0;
  double wind_speed = 0;         // NaN when the console gave no valid sample
  double wind_direction = 0;     // degrees; NaN together with the speed
  int wind_direction_index = 0;  // 0 to 15; meaningless when the direction is NaN
  double windchill = 0;
  double rain_1h = 0;
  double rain_24h = 0;
  double rain_total = 0;
  double rel_pressure = 0;
  char tendency[16] = {};
  char forecast[16] = {};
  // Read only in the full set; NaN when not read.
  double abs_pressure = std::numeric_limits<double>::quiet_NaN();
  double pressure_correction = std::numeric_limits<double>::quiet_NaN();
};

// Which readings a call takes. `row`: the twelve reads of the logger's row
// (temperatures, humidities, wind, wind chill, rain, relative pressure,
// tendency and forecast). `full`: those, then the absolute pressure and the
// pressure correction, two reads more.
enum class current_set { row, full };

// Reads the current values from an open line, one reader call each, in the
// order of the record's fields, with the unit settings of `config` (the
// factors and the temperature flag). Each read follows the access rule of
// every reader: the process ends when one fails 50 times.
current_readings read_current_readings(station_handle ws, const station_config& config,
                                       current_set set);

}  // namespace quorvel
