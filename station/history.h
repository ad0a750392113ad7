// Decoding of the history bookkeeping region and of one history record, as
// pure functions of the bytes read, so that they can be tested and fuzzed
// without a console. read_history_info and read_history_record
// (station/station.h) are one read each around these.
#pragma once

#include <span>

#include "station/memory_map.h"
#include "station/protocol.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::history {

// The bookkeeping region, decoded but not interpreted.
struct info {
  int count1;  // stored 12-bit count plus one, 1 to 4096
  int count2;  // likewise
  station_timestamp time_last;
  int byte1;  // 0 to 255
  int byte2;  // 0 to 255
};

// One record in the configured units.
struct record {
  double temperature_in;
  double temperature_out;
  double pressure;
  int humidity_in;
  int humidity_out;
  double raincount;
  double windspeed;
  double winddir;
  double dewpoint;
  double windchill;
};

using info_bytes = std::span<const unsigned char, memory_map::history_info.read_bytes>;
using record_bytes = std::span<const unsigned char, memory_map::history_record_bytes>;

info decode_info(info_bytes data);

// Only the unit fields of `config` are read.
record decode_record(record_bytes data, const station_config& config);

// Wind chill in °C from an outdoor temperature in °C and a speed in km/h; at
// 4.8 km/h and below it is the temperature itself.
double wind_chill(double celsius, double kmh);

// Dew point in °C by the Magnus form; NaN for a humidity of 0.
double dew_point(double celsius, int humidity);

// Any slot number reduced into the ring, 0 to 174.
constexpr int ring_slot(int slot) {
  const int r = slot % memory_map::history_records;
  return r < 0 ? r + memory_map::history_records : r;
}

constexpr int next_slot(int slot) {
  return ring_slot(ring_slot(slot) + 1);
}

static_assert(ring_slot(-1) == 174 && ring_slot(175) == 0 && ring_slot(174) == 174);
static_assert(next_slot(174) == 0 && next_slot(0) == 1);

}  // namespace quorvel::history
