// The current readings of the console as one record, read and checked in one
// call: what the logger stores in its row, and what the quorvel tool and
// every other output show. The list of the quantities, with what each output
// calls them, is station/quantities.h.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "station/protocol.h"

namespace quorvel {

struct station_config;  // config/config.h

// Every current value, in the units of the configuration it was read with.
// A value that is not known is NaN (a text: empty). The fields up to the
// forecast are the logger's row, in its column order.
struct current_readings {
  static constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
  double temperature_indoor = unknown;
  double temperature_outdoor = unknown;
  double dewpoint = unknown;
  double humidity_indoor = unknown;  // whole per cent
  double humidity_outdoor = unknown;
  double wind_speed = unknown;
  double wind_direction = unknown;  // degrees
  int wind_direction_index = 0;     // 0 to 15; meaningless when the direction is NaN
  double windchill = unknown;
  double rain_1h = unknown;
  double rain_24h = unknown;
  double rain_total = unknown;
  double rel_pressure = unknown;
  char tendency[16] = {};
  char forecast[16] = {};
  // Read only in the full set.
  double abs_pressure = unknown;
  double pressure_correction = unknown;
  // Derived from the outdoor temperature, humidity and wind speed
  // (station/derived.h), in every set; unknown when one of those is.
  double heat_index = unknown;
  double apparent_temperature = unknown;
  double feels_like = unknown;
};

// Which readings a call takes. `row`: the twelve reads of the logger's row
// (temperatures, humidities, wind, wind chill, rain, relative pressure,
// tendency and forecast). `full`: those, then the absolute pressure and the
// pressure correction, two reads more. `wind`: the wind block alone, for a
// caller that reads it every few seconds (quorvel live): one sample, and
// one the console marks invalid leaves the wind unknown for the call, with
// no pause on the line. `others`: the row's reads but the wind's.
enum class current_set { row, full, wind, others };

// A reading and what it could not take: one line for each value left
// unknown, naming the value and why ("indoor temperature: ..."), without a
// program's name before it.
struct current_read {
  current_readings values;
  std::vector<std::string> warnings;
  // How often the link had to try again: handshakes the console did not
  // answer and read attempts that failed (the reads that the checks below
  // ask for are no retries).
  int link_retries = 0;
};

// Reads the current values from an open line in the order of the record's
// fields, one region at a time, with the unit settings of `config` (the
// factors and the temperature flag), and checks each before it is believed:
//
// - A read that the console may have taken for a write (station/access.h,
//   read_unless_written) is not repeated: what it feeds is unknown for the
//   run, with a warning naming the cell the console may have changed.
// - The bytes of each region are checked as read: a decimal digit above 9
//   in a temperature, humidity, rain or pressure field, a tendency or
//   forecast index above 2, or a wind speed above 50 m/s cannot be; a value
//   outside the physical range of its quantity (station/quantities.h) is
//   suspicious, and so is a dew point more than 1 °C from the one the
//   outdoor temperature and humidity give. A region that fails is read
//   again, at most twice: the first read that passes counts; a suspicious
//   value that a second read repeats is stored as read; one that cannot be
//   on every read is unknown, with a warning.
// - The wind is sampled as wind_all samples it: a sample that the console
//   marks invalid is taken again after 10 s, up to 20 times; without a
//   valid one the wind is unknown. The set `wind` takes one sample only.
//
// - The configuration's own checks come last (config/config.h: LIMITS,
//   SPIKE, CALIBRATE, in its units): each value is calibrated, value *
//   factor + offset; one outside its limits is read again like an
//   impossible one, and unknown when every read is outside; one further
//   from `previous` (the newest stored reading, when the caller has one)
//   than its spike is read again like a suspicious one, and when a second
//   read repeats it, stored with a warning that says so.
//
// After them the derived values, from the values so read (derive_values,
// station/quantities.h).
//
// Every read follows the access rule of every reader otherwise: the process
// ends when one fails 50 times.
current_read read_current_readings(station_handle ws, const station_config& config, current_set set,
                                   const current_readings* previous = nullptr);

// The warnings as a program prints them on standard error: one a line, each
// after `prefix`.
std::string warning_lines(const std::vector<std::string>& warnings, std::string_view prefix = {});

}  // namespace quorvel
