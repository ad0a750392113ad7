// Decoding of the history bookkeeping region and of one history record, as
// pure functions of the bytes read, so that they can be tested and fuzzed
// without a console. read_history_info and read_history_record
// (station/station.h) are one read each around these.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>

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

// ---- the time of each record -------------------------------------------------
//
// What the bookkeeping values mean, as this console keeps them:
//
//   first count   minutes between two records (the console's interval)
//   second count  minutes until the next record is made
//   time stamp    local time of the newest record, to the minute
//   first byte    slot of the newest record
//   second byte   number of records held (175 once the ring is full)
//
// The console makes its records at a fixed interval in absolute time and
// keeps it through a change of daylight-saving time, so the record `age`
// slots before the newest (slot newest - age, around the ring) was made
// age * interval minutes before the newest one.

// The ring as the bookkeeping describes it, its newest record dated.
struct schedule {
  int interval = 0;        // minutes between records, 1 to 240
  int minutes_left = 0;    // until the next record, 1 to the interval
  std::time_t newest = 0;  // when the newest record was made (0 with none held)
  int newest_slot = 0;     // 0 to 174
  int held = 0;            // 0 to 175
};

inline constexpr int max_interval_minutes = 240;
// How far the newest record may lie after the console's clock, and beyond
// one interval before it: the stamp and the clock keep whole minutes, a
// record may be made between the two reads, and the clock may have been
// set back a little since the record was made.
inline constexpr int clock_slack_minutes = 3;
// How far the console's clock may be from the host's. Beyond it the records
// would be dated by a clock that is wrong (never set, set to another zone,
// or not moved with daylight-saving time).
inline constexpr int host_clock_limit_minutes = 30;
// A row stamped more than this after the host's clock is no reading yet
// made (a clock that was wrong when it was stored, a hand edit): the
// console's clock may be that far ahead, and its minutes that much more.
// Such rows are left out of the newest stored and of the page.
inline constexpr int future_limit_minutes = host_clock_limit_minutes + clock_slack_minutes;

// The outcome of date_ring: `ring` when `problem` is empty, else the reason
// why the bookkeeping cannot be trusted, naming the value.
struct ring_dating {
  schedule ring;
  std::string problem;
};

// Interprets the bookkeeping `info` against the console's clock (0x23B) and
// the host's clock `host_now`. Both console times are local times in the
// process's time zone (TZ); within an hour that the zone repeats, each is
// taken as the reading consistent with the host's clock. Refused, in this
// order: an interval outside 1 to 240 minutes; more minutes left than the
// interval; a newest slot beyond 174; more than 175 records held; a console
// clock that is no valid time, that the zone skips, or that is more than
// host_clock_limit_minutes from the host's clock; and, when records are
// held, a time stamp that is no valid time or that the zone skips, or a
// newest record more than clock_slack_minutes after the console's clock or
// more than one interval and clock_slack_minutes before it. The texts read, for example,
// "history interval of 0 minutes is outside 1 to 240". Pure but for the
// time zone.
ring_dating date_ring(const info& bookkeeping, const station_timestamp& console_clock,
                      std::time_t host_now);

// The time of the record `age` slots before the newest (0: the newest).
constexpr std::time_t record_time(const schedule& s, int age) {
  return s.newest - static_cast<std::time_t>(age) * s.interval * 60;
}

// The slot of that record.
constexpr int record_slot(const schedule& s, int age) {
  return ring_slot(s.newest_slot - age);
}

// The time of the record in `slot`; nothing for a slot that holds none.
std::optional<std::time_t> slot_time(const schedule& s, int slot);

// How many of the newest records are newer than `stored`, the newest record
// already kept elsewhere: ages 0 to the result - 1. A record less than half
// an interval after `stored` counts as that one, so that a console clock set
// forward by a minute or two does not give a record a second, later time.
int records_after(const schedule& s, std::time_t stored);

// A console time stamp that names a real moment: minute 0 to 59, hour 0 to
// 23, a day of the month of that year.
bool valid_time(const station_timestamp& t);

// The moment at which UTC reads `t` (any fields, as timegm takes them).
std::time_t utc_moment(const station_timestamp& t);

// The moment that the local time `t` names in the process's time zone;
// within an hour that the zone repeats, the reading nearer `near`. Nothing
// for an invalid time or one that the zone skips.
std::optional<std::time_t> local_moment(const station_timestamp& t, std::time_t near);

}  // namespace quorvel::history

namespace quorvel {

// "2009-09-07 14:35", the fields as stored: not range-checked, as the
// console's are not (a minute of 105 prints as 105).
std::string timestamp_text(const station_timestamp& t);

// The local time of a moment in the process's time zone, to the minute, in
// the same form: "2024-03-15 14:35".
std::string local_minute_text(std::time_t moment);

}  // namespace quorvel
