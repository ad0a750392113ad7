// The wind readers and the sampling shared with the wind reset. The console
// marks a wind block it has not finished measuring with non-zero status cells
// or one of two speed markers, so the readers sample again after a pause.
#include <limits>

#include "station/access.h"
#include "station/decode.h"
#include "station/memory_map.h"
#include "station/station.h"
#include "station/wind_sample.h"

namespace quorvel {

bool sample_wind(station_handle ws, int bytes, unsigned char* block) {
  for (int invalid = 0;;) {
    read_or_exit(ws, memory_map::wind.address, bytes, block);
    if (decode::wind_sample_valid(block)) return true;
    ++invalid;
    sleep_long(wind_pause_seconds);
    if (invalid == wind_samples) return false;
  }
}

namespace {

// A marker decoded as a speed would read as a gale (0x0FF is 25.5 m/s), so a
// call that never saw a valid sample reports no value at all.
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double wind_current(station_handle ws, double wind_speed_conv_factor, double* winddir) {
  unsigned char block[memory_map::wind.read_bytes];
  if (!sample_wind(ws, memory_map::wind.read_bytes, block)) {
    *winddir = no_value;
    return no_value;
  }
  *winddir = decode::direction_degrees(decode::wind_direction_index(block));
  return decode::wind_speed(block) * wind_speed_conv_factor;
}

double wind_all(station_handle ws, double wind_speed_conv_factor, int* winddir_index,
                double* winddir) {
  unsigned char block[memory_map::wind_all.read_bytes];
  const bool valid = sample_wind(ws, memory_map::wind_all.read_bytes, block);
  // Always 0 to 15, so a caller's table lookup stays in bounds either way.
  *winddir_index = decode::wind_direction_index(block);
  for (int k = 0; k < decode::wind_directions; ++k) {
    winddir[k] =
        valid ? decode::direction_degrees(decode::wind_direction_index(block, k)) : no_value;
  }
  return valid ? decode::wind_speed(block) * wind_speed_conv_factor : no_value;
}

}  // namespace quorvel
