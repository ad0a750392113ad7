// The min/max readers: one read of each record (two for pressure), fields
// picked out by their cell offsets within it. Several fields start at an odd
// offset and straddle bytes; the decoders take nibble offsets for that.
//
// Temperature record, 15 bytes from the minimum (0x34B for indoors):
//   h t U T . h t U T m M h H d D o O y Y m M h H d D o O y Y .
//   |minimum| |maximum| |time of minimum  | |time of maximum  |
//   47 52 80 09 55 43 71 90 90 20 80 10 23 01 F1
//     -> 22.47 / 20.98 °C, 14:35 7.9.2009 / 08:02 31.12.2010
//
// Humidity record, 13 bytes from the current value:
//   U T U T U T  m M h H d D o O y Y  m M h H d D o O y Y
//   now min max  time of minimum      time of maximum
//   45 23 87 ... -> 45 %, minimum 23 %, maximum 87 %
//
// Wind record, 15 bytes at 0x4EE; the extremes count 1/360 m/s:
//   w w w w . . w w w w  (time of minimum)  (time of maximum)
//   68 01 .. FF FF -> 1.0 m/s, 182.041666... m/s
//
// Pressure, 13 bytes from the absolute or relative minimum; the maximum is
// 20 cells further, then 10 bytes at 0x61E hold the two shared times:
//   t U T H M . . . . .  (other pressure)  t U T H M ...
//   32 01 F1 -> 1013.2 hPa (the sixth cell belongs to no field)
//
// Rain of the last hour or 24 hours, 11 bytes from the current sum:
//   h t U T H M  h t U T H M  m M h H d D o O y Y
//   now          maximum      time of maximum
//   50 12 00 -> 12.5 mm
// Rain total, 8 bytes at 0x4D2: the total, then the time of its last reset.
#include "station/access.h"
#include "station/decode.h"
#include "station/memory_map.h"
#include "station/station.h"

namespace quorvel {
namespace {

using memory_map::extremes;
using memory_map::rain_extremes;
using memory_map::region;

// Cell offset of a field within a record read from `record`.
constexpr int at(const region& record, int address) {
  return address - record.address;
}

// A field lies wholly inside what its reader fetches.
constexpr bool holds(const region& record, int address, int nibbles) {
  return address >= record.address && address + nibbles <= record.address + 2 * record.read_bytes;
}
// Every field of a record lies in what its reader fetches: the record, and
// for the pressures the pair of times they share, read on its own.
constexpr bool fits(const extremes& x) {
  constexpr int t = memory_map::time_stamp_nibbles;
  const region& times = holds(x.record, x.time_minimum, t) ? x.record : memory_map::pressure_times;
  return x.record.read_bytes <= max_read_bytes && holds(x.record, x.minimum, x.value_nibbles) &&
         holds(x.record, x.maximum, x.value_nibbles) && holds(times, x.time_minimum, t) &&
         holds(times, x.time_maximum, t);
}
constexpr bool fits(const rain_extremes& x) {
  return x.record.read_bytes <= max_read_bytes &&
         holds(x.record, x.current.address, x.value_nibbles) &&
         holds(x.record, x.maximum, x.value_nibbles) &&
         holds(x.record, x.time_maximum, memory_map::time_stamp_nibbles);
}
constexpr bool all_fit() {
  for (const extremes* x : memory_map::extremes_records) {
    if (!fits(*x)) return false;
  }
  for (const rain_extremes* x : memory_map::rain_extremes_records) {
    if (!fits(*x)) return false;
  }
  return true;
}
static_assert(all_fit());
static_assert(holds(memory_map::rain_total_record, memory_map::rain_total.address,
                    memory_map::rain_total.nibbles) &&
              holds(memory_map::rain_total_record, memory_map::rain_total_reset_time,
                    memory_map::time_stamp_nibbles));

void temperature_minmax(station_handle ws, const extremes& x, int temperature_conv,
                        double* temp_min, double* temp_max, station_timestamp* time_min,
                        station_timestamp* time_max) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, x.record, data);
  *temp_min = decode::temperature_in(data, at(x.record, x.minimum), temperature_conv);
  *temp_max = decode::temperature_in(data, at(x.record, x.maximum), temperature_conv);
  *time_min = decode::timestamp(data, at(x.record, x.time_minimum));
  *time_max = decode::timestamp(data, at(x.record, x.time_maximum));
}

int humidity_all(station_handle ws, const extremes& x, int* hum_min, int* hum_max,
                 station_timestamp* time_min, station_timestamp* time_max) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, x.record, data);
  *hum_min = decode::humidity(data, at(x.record, x.minimum));
  *hum_max = decode::humidity(data, at(x.record, x.maximum));
  *time_min = decode::timestamp(data, at(x.record, x.time_minimum));
  *time_max = decode::timestamp(data, at(x.record, x.time_maximum));
  return decode::humidity(data, at(x.record, x.current.address));
}

// The values come from the pressure's own record, the times from the pair
// that both pressures share, in a second read.
void pressure_minmax(station_handle ws, const extremes& x, double pressure_conv_factor,
                     double* pres_min, double* pres_max, station_timestamp* time_min,
                     station_timestamp* time_max) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, x.record, data);
  *pres_min = decode::pressure(data, at(x.record, x.minimum)) / pressure_conv_factor;
  *pres_max = decode::pressure(data, at(x.record, x.maximum)) / pressure_conv_factor;

  const region& times = memory_map::pressure_times;
  read_or_exit(ws, times, data);
  *time_min = decode::timestamp(data, at(times, x.time_minimum));
  *time_max = decode::timestamp(data, at(times, x.time_maximum));
}

double rain_all(station_handle ws, const rain_extremes& x, double rain_conv_factor,
                double* rain_max, station_timestamp* time_max) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, x.record, data);
  *rain_max = decode::rain(data, at(x.record, x.maximum)) / rain_conv_factor;
  *time_max = decode::timestamp(data, at(x.record, x.time_maximum));
  return decode::rain(data, at(x.record, x.current.address)) / rain_conv_factor;
}

}  // namespace

void temperature_indoor_minmax(station_handle ws, int temperature_conv, double* temp_min,
                               double* temp_max, station_timestamp* time_min,
                               station_timestamp* time_max) {
  temperature_minmax(ws, memory_map::temperature_indoor_extremes, temperature_conv, temp_min,
                     temp_max, time_min, time_max);
}

void temperature_outdoor_minmax(station_handle ws, int temperature_conv, double* temp_min,
                                double* temp_max, station_timestamp* time_min,
                                station_timestamp* time_max) {
  temperature_minmax(ws, memory_map::temperature_outdoor_extremes, temperature_conv, temp_min,
                     temp_max, time_min, time_max);
}

void windchill_minmax(station_handle ws, int temperature_conv, double* wc_min, double* wc_max,
                      station_timestamp* time_min, station_timestamp* time_max) {
  temperature_minmax(ws, memory_map::windchill_extremes, temperature_conv, wc_min, wc_max, time_min,
                     time_max);
}

void dewpoint_minmax(station_handle ws, int temperature_conv, double* dp_min, double* dp_max,
                     station_timestamp* time_min, station_timestamp* time_max) {
  temperature_minmax(ws, memory_map::dewpoint_extremes, temperature_conv, dp_min, dp_max, time_min,
                     time_max);
}

int humidity_indoor_all(station_handle ws, int* hum_min, int* hum_max, station_timestamp* time_min,
                        station_timestamp* time_max) {
  return humidity_all(ws, memory_map::humidity_indoor_extremes, hum_min, hum_max, time_min,
                      time_max);
}

int humidity_outdoor_all(station_handle ws, int* hum_min, int* hum_max, station_timestamp* time_min,
                         station_timestamp* time_max) {
  return humidity_all(ws, memory_map::humidity_outdoor_extremes, hum_min, hum_max, time_min,
                      time_max);
}

double wind_minmax(station_handle ws, double wind_speed_conv_factor, double* wind_min,
                   double* wind_max, station_timestamp* time_min, station_timestamp* time_max) {
  const extremes& x = memory_map::wind_extremes;
  unsigned char data[max_read_bytes];
  read_or_exit(ws, x.record, data);
  const double maximum =
      decode::wind_extreme(data, at(x.record, x.maximum)) * wind_speed_conv_factor;
  if (wind_min) {
    *wind_min = decode::wind_extreme(data, at(x.record, x.minimum)) * wind_speed_conv_factor;
  }
  if (wind_max) *wind_max = maximum;
  if (time_min) *time_min = decode::timestamp(data, at(x.record, x.time_minimum));
  if (time_max) *time_max = decode::timestamp(data, at(x.record, x.time_maximum));
  return maximum;
}

void abs_pressure_minmax(station_handle ws, double pressure_conv_factor, double* pres_min,
                         double* pres_max, station_timestamp* time_min,
                         station_timestamp* time_max) {
  pressure_minmax(ws, memory_map::abs_pressure_extremes, pressure_conv_factor, pres_min, pres_max,
                  time_min, time_max);
}

void rel_pressure_minmax(station_handle ws, double pressure_conv_factor, double* pres_min,
                         double* pres_max, station_timestamp* time_min,
                         station_timestamp* time_max) {
  pressure_minmax(ws, memory_map::rel_pressure_extremes, pressure_conv_factor, pres_min, pres_max,
                  time_min, time_max);
}

double rain_1h_all(station_handle ws, double rain_conv_factor, double* rain_max,
                   station_timestamp* time_max) {
  return rain_all(ws, memory_map::rain_1h_extremes, rain_conv_factor, rain_max, time_max);
}

double rain_24h_all(station_handle ws, double rain_conv_factor, double* rain_max,
                    station_timestamp* time_max) {
  return rain_all(ws, memory_map::rain_24h_extremes, rain_conv_factor, rain_max, time_max);
}

double rain_total_all(station_handle ws, double rain_conv_factor,
                      station_timestamp* time_last_reset) {
  const region& r = memory_map::rain_total_record;
  unsigned char data[max_read_bytes];
  read_or_exit(ws, r, data);
  *time_last_reset = decode::timestamp(data, at(r, memory_map::rain_total_reset_time));
  return decode::rain(data, at(r, memory_map::rain_total.address)) / rain_conv_factor;
}

}  // namespace quorvel
