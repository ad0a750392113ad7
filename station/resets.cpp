// Resets of the min/max records and of the rain counters. A reset copies the
// current value's cells as they are (offset and all) into the extreme, and
// the station clock's ten time cells into its time stamp, so the record reads
// back exactly as the current value does. Each field is its own write; the
// order is fixed so that a failure part way always leaves the same fields
// done: the minimum side before the maximum side, the value before its time.
//
//   clock 35 14 73 90 90 00 -> time cells 5 3 4 1 7 0 9 0 9 0 (14:35 7.9.2009)
//   indoor temperature 47 52 -> value cells 7 4 2 5 (22.47 °C)
#include <iterator>
#include <span>

#include "station/access.h"
#include "station/decode.h"
#include "station/memory_map.h"
#include "station/station.h"
#include "station/wind_sample.h"

namespace quorvel {
namespace {

using memory_map::extremes;
using memory_map::rain_extremes;
using memory_map::region;

constexpr int time_cells = memory_map::time_stamp_nibbles;

// Enough cells for any read split into nibbles.
constexpr int max_value_cells = 2 * max_read_bytes;

// A reset copies cells that its read of the current value delivered.
constexpr bool copyable() {
  for (const extremes* x : memory_map::extremes_records) {
    if (x->value_nibbles > 2 * x->current.read_bytes) return false;
  }
  for (const rain_extremes* x : memory_map::rain_extremes_records) {
    if (x->value_nibbles > 2 * x->current.read_bytes) return false;
  }
  return true;
}
static_assert(copyable());

// One value that a reset copies into both sides of a record.
struct copied_value {
  const unsigned char* cells;
  int count;
  int minimum;
  int maximum;
};

// The station's present time as the ten cells of a time stamp field.
struct clock_time {
  unsigned char cells[time_cells];
};

clock_time read_clock(station_handle ws) {
  unsigned char clock[max_read_bytes];
  read_or_exit(ws, memory_map::clock, clock);
  clock_time t;
  decode::clock_time_nibbles(clock, t.cells);
  return t;
}

void write_cells(station_handle ws, int address, int count, const unsigned char* cells) {
  write_or_exit(ws, address, count, WRITE_NIBBLES, cells);
}

// The procedure every min/max reset shares once it holds the value cells:
// read the clock, then write each selected side, values first, its time last.
int write_extremes(station_handle ws, int minmax, std::span<const copied_value> values,
                   int time_minimum, int time_maximum) {
  const clock_time now = read_clock(ws);
  if (minmax & RESET_MIN) {
    for (const copied_value& v : values) write_cells(ws, v.minimum, v.count, v.cells);
    write_cells(ws, time_minimum, time_cells, now.cells);
  }
  if (minmax & RESET_MAX) {
    for (const copied_value& v : values) write_cells(ws, v.maximum, v.count, v.cells);
    write_cells(ws, time_maximum, time_cells, now.cells);
  }
  return 1;
}

int reset_extremes(station_handle ws, const extremes& x, int minmax) {
  unsigned char current[max_read_bytes];
  read_or_exit(ws, x.current, current);
  unsigned char cells[max_value_cells];
  decode::split_nibbles(current, 0, x.value_nibbles, cells);
  const copied_value value[] = {{cells, x.value_nibbles, x.minimum, x.maximum}};
  return write_extremes(ws, minmax, value, x.time_minimum, x.time_maximum);
}

// The wind extremes count 1/360 m/s, the current speed 0.1 m/s. The field has
// 16 bits, so a speed above 182.0 m/s wraps.
//   X = 300 (30.0 m/s) -> Y = 10800 = 0x2A30 -> cells 0 3 A 2
constexpr int extreme_units_per_speed_unit = 360 / 10;
constexpr int wind_extreme_count(int raw_speed) {
  return (extreme_units_per_speed_unit * raw_speed) & 0xFFFF;
}
static_assert(wind_extreme_count(300) == 0x2A30);
static_assert(wind_extreme_count(767) == 0x6BDC);
static_assert(wind_extreme_count(4095) == 0x3FDC);

// Long enough for the longest clear, the companion of the 24-hour sum.
constexpr unsigned char zeros[memory_map::rain_24h_companion.nibbles] = {};
static_assert(memory_map::rain_1h_companion.nibbles <= std::size(zeros) &&
              memory_map::rain_total_clear.nibbles <= std::size(zeros) &&
              memory_map::rain_1h.nibbles <= std::size(zeros));

void clear(station_handle ws, int address, int count) {
  write_cells(ws, address, count, zeros);
}

// Clears a rain sum together with the region the console clears with it.
int clear_rain(station_handle ws, const region& companion, const region& sum) {
  clear(ws, companion.address, companion.nibbles);
  clear(ws, sum.address, sum.nibbles);
  return 1;
}

// Makes the current rain sum its maximum, stamped with the station's time.
int restart_rain_maximum(station_handle ws, const rain_extremes& x) {
  unsigned char current[max_read_bytes];
  read_or_exit(ws, x.current, current);
  unsigned char cells[max_value_cells];
  decode::split_nibbles(current, 0, x.value_nibbles, cells);
  const clock_time now = read_clock(ws);
  write_cells(ws, x.maximum, x.value_nibbles, cells);
  write_cells(ws, x.time_maximum, time_cells, now.cells);
  return 1;
}

}  // namespace

int temperature_indoor_reset(station_handle ws, int minmax) {
  return reset_extremes(ws, memory_map::temperature_indoor_extremes, minmax);
}

int temperature_outdoor_reset(station_handle ws, int minmax) {
  return reset_extremes(ws, memory_map::temperature_outdoor_extremes, minmax);
}

int windchill_reset(station_handle ws, int minmax) {
  return reset_extremes(ws, memory_map::windchill_extremes, minmax);
}

int dewpoint_reset(station_handle ws, int minmax) {
  return reset_extremes(ws, memory_map::dewpoint_extremes, minmax);
}

int humidity_indoor_reset(station_handle ws, int minmax) {
  return reset_extremes(ws, memory_map::humidity_indoor_extremes, minmax);
}

int humidity_outdoor_reset(station_handle ws, int minmax) {
  return reset_extremes(ws, memory_map::humidity_outdoor_extremes, minmax);
}

// A wind block the console never marked valid holds no speed at all (its
// markers would read as a gale), so then nothing is stored.
int wind_reset(station_handle ws, int minmax) {
  const extremes& x = memory_map::wind_extremes;
  unsigned char block[memory_map::wind.read_bytes];
  if (!sample_wind(ws, memory_map::wind.read_bytes, block)) return 0;
  const int count = wind_extreme_count(decode::wind_raw_speed(block));
  unsigned char cells[4];
  static_assert(std::size(cells) == memory_map::wind_extremes.value_nibbles);
  for (int i = 0; i < 4; ++i) cells[i] = static_cast<unsigned char>((count >> (4 * i)) & 0xF);
  const copied_value value[] = {{cells, x.value_nibbles, x.minimum, x.maximum}};
  return write_extremes(ws, minmax, value, x.time_minimum, x.time_maximum);
}

// Both pressures come in one read and share one time stamp per side.
int pressure_reset(station_handle ws, int minmax) {
  const extremes& a = memory_map::abs_pressure_extremes;
  const extremes& r = memory_map::rel_pressure_extremes;
  static_assert(memory_map::abs_pressure_extremes.time_minimum ==
                    memory_map::rel_pressure_extremes.time_minimum &&
                memory_map::abs_pressure_extremes.time_maximum ==
                    memory_map::rel_pressure_extremes.time_maximum);
  const region& both = memory_map::pressures;
  unsigned char current[max_read_bytes];
  read_or_exit(ws, both, current);
  unsigned char abs_cells[max_value_cells];
  unsigned char rel_cells[max_value_cells];
  decode::split_nibbles(current, a.current.address - both.address, a.value_nibbles, abs_cells);
  decode::split_nibbles(current, r.current.address - both.address, r.value_nibbles, rel_cells);
  const copied_value values[] = {{abs_cells, a.value_nibbles, a.minimum, a.maximum},
                                 {rel_cells, r.value_nibbles, r.minimum, r.maximum}};
  return write_extremes(ws, minmax, values, a.time_minimum, a.time_maximum);
}

int rain_1h_reset(station_handle ws) {
  return clear_rain(ws, memory_map::rain_1h_companion, memory_map::rain_1h);
}

int rain_24h_reset(station_handle ws) {
  return clear_rain(ws, memory_map::rain_24h_companion, memory_map::rain_24h);
}

int rain_1h_max_reset(station_handle ws) {
  return restart_rain_maximum(ws, memory_map::rain_1h_extremes);
}

int rain_24h_max_reset(station_handle ws) {
  return restart_rain_maximum(ws, memory_map::rain_24h_extremes);
}

// Clears the total together with the cell below it, then stamps the reset.
int rain_total_reset(station_handle ws) {
  const clock_time now = read_clock(ws);
  clear(ws, memory_map::rain_total_clear.address, memory_map::rain_total_clear.nibbles);
  write_cells(ws, memory_map::rain_total_reset_time, time_cells, now.cells);
  return 1;
}

}  // namespace quorvel
