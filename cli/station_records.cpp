/*
 * Ties the names used on the command line to the station's reset functions, and collects the
 * min/max records of the console into one struct. The parsers take their lists of names from the
 * two tables and the runs look the chosen name up in them, so a new row is offered, accepted and
 * found without further changes. The pointers and spans handed out refer to the tables themselves,
 * which last as long as the program.
 */
#include "cli/station_records.h"

#include "config/config.h"
#include "station/station.h"

namespace quorvel::cli {

namespace {

// clang-format off
constexpr reset_target reset_table[] = {
    {"temperature-indoor",  "indoor temperature",  temperature_indoor_reset},
    {"temperature-outdoor", "outdoor temperature", temperature_outdoor_reset},
    {"windchill",           "wind chill",          windchill_reset},
    {"dewpoint",            "dew point",           dewpoint_reset},
    {"humidity-indoor",     "indoor humidity",     humidity_indoor_reset},
    {"humidity-outdoor",    "outdoor humidity",    humidity_outdoor_reset},
    {"wind",                "wind speed",          wind_reset},
    {"pressure",            "absolute and relative pressure", pressure_reset},
};

// The question is asked before the function runs and the second text is printed after it, so both
// must match what the function in the row does.
constexpr rain_reset_target rain_reset_table[] = {
    {"1h",      "Clear the rain of the last hour?",
                "Cleared the rain of the last hour.",                  rain_1h_reset},
    {"24h",     "Clear the rain of the last 24 hours?",
                "Cleared the rain of the last 24 hours.",              rain_24h_reset},
    {"1h-max",  "Make the rain of the last hour its new maximum?",
                "The rain of the last hour is its new maximum.",       rain_1h_max_reset},
    {"24h-max", "Make the rain of the last 24 hours its new maximum?",
                "The rain of the last 24 hours is its new maximum.",   rain_24h_max_reset},
    {"total",   "Clear the rain total?",
                "Cleared the rain total.",                             rain_total_reset},
};
// clang-format on

}  // namespace

// Fills the struct group by group, each through its own call on the open handle, with the units
// and factors of the configuration applied by the readers.
minmax_values read_minmax(station_handle ws, const station_config& config) {
  minmax_values v;
  const int t = config.temperature_unit;
  // The four temperature readers share one parameter list: unit, both values, then both times. The
  // order of the pointers matters.
  auto temperature = [&](auto reader, extreme& e) {
    reader(ws, t, &e.min, &e.max, &e.min_time, &e.max_time);
  };
  temperature(temperature_indoor_minmax, v.temperature_indoor);
  temperature(temperature_outdoor_minmax, v.temperature_outdoor);
  temperature(windchill_minmax, v.windchill);
  temperature(dewpoint_minmax, v.dewpoint);

  humidity_extreme& hi = v.humidity_indoor;
  // The humidity readers return the current value and deliver the extremes through the pointers.
  // They take no unit or factor.
  hi.current = humidity_indoor_all(ws, &hi.min, &hi.max, &hi.min_time, &hi.max_time);
  humidity_extreme& ho = v.humidity_outdoor;
  ho.current = humidity_outdoor_all(ws, &ho.min, &ho.max, &ho.min_time, &ho.max_time);

  extreme& w = v.wind_speed;
  wind_minmax(ws, config.wind_speed_factor, &w.min, &w.max, &w.min_time, &w.max_time);

  extreme& a = v.abs_pressure;
  abs_pressure_minmax(ws, config.pressure_factor, &a.min, &a.max, &a.min_time, &a.max_time);
  extreme& r = v.rel_pressure;
  rel_pressure_minmax(ws, config.pressure_factor, &r.min, &r.max, &r.min_time, &r.max_time);

  // Rain sums have a maximum but no minimum; the total below has only the time of its last reset.
  v.rain_1h.current = rain_1h_all(ws, config.rain_factor, &v.rain_1h.max, &v.rain_1h.max_time);
  v.rain_24h.current = rain_24h_all(ws, config.rain_factor, &v.rain_24h.max, &v.rain_24h.max_time);
  v.rain_total = rain_total_all(ws, config.rain_factor, &v.rain_total_reset);
  return v;
}

std::span<const reset_target> reset_targets() {
  return reset_table;
}

std::span<const rain_reset_target> rain_reset_targets() {
  return rain_reset_table;
}

// Compares whole names, case included: "wind" passes over the row "windchill" and matches the
// later row of its own.
const reset_target* find_reset_target(std::string_view name) {
  for (const reset_target& t : reset_table) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

const rain_reset_target* find_rain_reset_target(std::string_view name) {
  // Bound by reference, so that the address returned is that of the table's row and not of a copy
  // that ends with the loop.
  for (const rain_reset_target& t : rain_reset_table) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

}  // namespace quorvel::cli
