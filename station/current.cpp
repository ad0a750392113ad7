/*
 * Builds one record by calling the station's readers in turn on the same line, handing each the
 * unit setting it needs; values go straight into the record.
 */
#include "station/current.h"

#include "config/config.h"
#include "station/decode.h"
#include "station/station.h"

namespace quorvel {

current_readings read_current_readings(station_handle ws, const station_config& config,
                                       current_set set) {
  current_readings r;
  const int t = config.temperature_unit;
  r.temperature_indoor = temperature_indoor(ws, t);
  r.temperature_outdoor = temperature_outdoor(ws, t);
  r.dewpoint = dewpoint(ws, t);
  r.humidity_indoor = humidity_indoor(ws);
  r.humidity_outdoor = humidity_outdoor(ws);
  // Room for the current direction and the five further ones; only element 0 goes into the record,
  // for example 112.5 degrees for index 5.
  double directions[decode::wind_directions];
  r.wind_speed = wind_all(ws, config.wind_speed_factor, &r.wind_direction_index, directions);
  r.wind_direction = directions[0];
  r.windchill = windchill(ws, t);
  r.rain_1h = rain_1h(ws, config.rain_factor);
  r.rain_24h = rain_24h(ws, config.rain_factor);
  r.rain_total = rain_total(ws, config.rain_factor);
  r.rel_pressure = rel_pressure(ws, config.pressure_factor);
  tendency_forecast(ws, r.tendency, r.forecast);
  // With `row` both fields keep their NaN initialisers, so an unread pressure can't pass for a
  // real 0.
  if (set == current_set::full) {
    r.abs_pressure = abs_pressure(ws, config.pressure_factor);
    r.pressure_correction = pressure_correction(ws, config.pressure_factor);
  }
  return r;
}

}  // namespace quorvel
