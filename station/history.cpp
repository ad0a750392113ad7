// The history: the bookkeeping region before the ring, and the 175 records of
// the ring, each decoded into the configured units with a wind chill and a
// dew point derived from it.
#include "station/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "station/access.h"
#include "station/decode.h"
#include "station/memory_map.h"
#include "station/station.h"

namespace quorvel {
namespace history {

// Bookkeeping region, 20 cells at 0x6B2:
//
//   c c c C C C m M h H d D o O y Y a A b B
//
//   ccc   first count, 12-bit binary, least significant cell first
//   CCC   second count, likewise
//   mM..  time stamp: minute, hour, day, month, year, units digit first
//   aA    first byte, bB second byte (8-bit binary, low cell first)
//
//   00 F1 FF 35 14 07 09 09 7B 2A
//     -> counts 0x100 + 1 = 257 and 0xFFF + 1 = 4096, 14:35 on 7.9.2009,
//        bytes 123 and 42
info decode_info(info_bytes data) {
  const unsigned char* d = data.data();
  constexpr auto at = [](int address) { return address - memory_map::history_info.address; };
  return {decode::binary(d, at(memory_map::history_info_count1), 3) + 1,
          decode::binary(d, at(memory_map::history_info_count2), 3) + 1,
          decode::timestamp(d, at(memory_map::history_info_time)),
          decode::binary(d, at(memory_map::history_info_byte1), 2),
          decode::binary(d, at(memory_map::history_info_byte2), 2)};
}

// Wind chill, for speeds above 4.8 km/h.
double wind_chill(double celsius, double kmh) {
  if (kmh > 4.8) {
    const double v016 = std::pow(kmh, 0.16);
    double chill = 0.6215 * celsius + 13.12;
    chill = chill - 11.37 * v016;
    chill = chill + 0.3965 * celsius * v016;
    return chill;
  }
  return celsius;
}

// Magnus form; b changes at freezing, a does not. A humidity of 0 takes the
// logarithm to minus infinity and the result to NaN, which is left to show.
double dew_point(double celsius, int humidity) {
  constexpr double a = 17.2694;
  const double b = celsius > 0 ? 237.3 : 265.5;
  const double g = a * celsius / (b + celsius) + std::log(humidity / 100.0);
  return b * g / (a - g);
}

// History record, 19 cells from 0x6C6 + 19 * slot, read as 10 bytes:
//
//   T T T T T P P P P P h H r r r w w w d .
//
//   TTTTT  20-bit binary = outdoor * 1000 + indoor, each in tenths of a
//          degree Celsius plus 300
//   PPPPP  20-bit binary = indoor humidity * 10000 + the pressure in tenths
//          of hPa modulo 10000 (four digits for 502.2 to 1502.1 hPa)
//   hH     outdoor humidity, units digit first
//   rrr    rain, 12-bit binary, counts of 0.518 mm
//   www    wind speed, 12-bit binary, tenths of m/s
//   d      wind direction index, 22.5° steps
//   .      first cell of the next slot, ignored
//
//   EA 64 45 E5 6D 67 64 E0 00 05
//     -> T 353514: indoor 21.4 °C, outdoor 5.3 °C; P 450132: 45 %, 1013.2 hPa;
//        67 %, 100 counts = 51.8 mm, 1.4 m/s, 112.5°; wind chill 4.41 °C
//        (5.04 km/h), dew point -0.32 °C
record decode_record(record_bytes data, const station_config& config) {
  const unsigned char* d = data.data();
  record r{};

  namespace map = memory_map;
  const int t = decode::binary(d, map::history_temperatures, 5);
  r.temperature_in = (t % 1000) / 10.0 - 30.0;
  r.temperature_out = (t - t % 1000) / 10000.0 - 30.0;

  const int p = decode::binary(d, map::history_pressure, 5);
  double pressure = 1000.0 + (p % 10000) / 10.0;
  if (pressure >= 1502.2) pressure = pressure - 1000.0;
  r.pressure = pressure / config.pressure_factor;
  r.humidity_in = (p - p % 10000) / 10000;

  r.humidity_out = decode::humidity(d, map::history_humidity_out);
  r.raincount = decode::binary(d, map::history_rain, 3) * 0.518 / config.rain_factor;
  const double metres_per_second = decode::binary(d, map::history_wind_speed, 3) / 10.0;
  r.winddir = decode::direction_degrees(decode::nibble(d, map::history_wind_direction));

  // Both derive from Celsius and km/h, whatever units the caller wants.
  r.windchill = wind_chill(r.temperature_out, metres_per_second * 3.6);
  r.dewpoint = dew_point(r.temperature_out, r.humidity_out);

  if (config.temperature_unit != 0) {
    r.temperature_in = decode::fahrenheit(r.temperature_in);
    r.temperature_out = decode::fahrenheit(r.temperature_out);
    r.windchill = decode::fahrenheit(r.windchill);
    r.dewpoint = decode::fahrenheit(r.dewpoint);
  }
  r.windspeed = metres_per_second * config.wind_speed_factor;
  return r;
}

// ---- the time of each record -------------------------------------------------

bool valid_time(const station_timestamp& t) {
  using namespace std::chrono;
  if (t.minute < 0 || t.minute > 59 || t.hour < 0 || t.hour > 23) return false;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return false;
  return year_month_day(year(t.year), month(static_cast<unsigned>(t.month)),
                        day(static_cast<unsigned>(t.day)))
      .ok();
}

namespace {

bool same_minute(const std::tm& local, const station_timestamp& t) {
  return local.tm_sec == 0 && local.tm_min == t.minute && local.tm_hour == t.hour &&
         local.tm_mday == t.day && local.tm_mon + 1 == t.month && local.tm_year + 1900 == t.year;
}

}  // namespace

std::time_t utc_moment(const station_timestamp& t) {
  std::tm wall{};
  wall.tm_min = t.minute;
  wall.tm_hour = t.hour;
  wall.tm_mday = t.day;
  wall.tm_mon = t.month - 1;
  wall.tm_year = t.year - 1900;
  return timegm(&wall);
}

// Every reading of a local time is the time read as UTC less one of the
// zone's offsets; the offsets in force a day before and after cover any one
// change. A reading counts when it shows the same time again.
std::optional<std::time_t> local_moment(const station_timestamp& t, std::time_t near) {
  if (!valid_time(t)) return std::nullopt;
  const std::time_t as_utc = utc_moment(t);
  std::optional<std::time_t> best;
  for (const std::time_t probe : {as_utc - 86400, as_utc, as_utc + 86400}) {
    std::tm at{};
    if (localtime_r(&probe, &at) == nullptr) continue;
    const std::time_t candidate = as_utc - at.tm_gmtoff;
    std::tm back{};
    if (localtime_r(&candidate, &back) == nullptr || !same_minute(back, t)) continue;
    if (!best || std::llabs(candidate - near) < std::llabs(*best - near)) best = candidate;
  }
  return best;
}

namespace {

constexpr std::time_t minute_seconds = 60;

// Whole minutes from `from` to `to`, rounded.
long long minutes_between(std::time_t from, std::time_t to) {
  return std::llround(static_cast<double>(to - from) / minute_seconds);
}

__attribute__((format(printf, 1, 2))) std::string message(const char* format, ...) {
  char text[320];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return format;
  return std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

}  // namespace

// The bookkeeping as this console keeps it:
//
//   04 20 00 35 14 15 03 24 0B AF
//     -> a record every 5 minutes, the next in 3; the newest was made at
//        14:35 on 15.3.2024 and is in slot 11; 175 are held. Slot 10 was made
//        at 14:30, slot 0 at 13:40, slot 174 at 13:35, and slot 12, the
//        oldest, 174 intervals before the newest: at 00:05 on 15.3.2024.
ring_dating date_ring(const info& bookkeeping, const station_timestamp& console_clock,
                      std::time_t host_now) {
  ring_dating d;
  schedule& s = d.ring;
  s.interval = bookkeeping.count1;
  s.minutes_left = bookkeeping.count2;
  s.newest_slot = bookkeeping.byte1;
  s.held = bookkeeping.byte2;

  if (s.interval < 1 || s.interval > max_interval_minutes) {
    d.problem = message("history interval of %d minutes is outside 1 to %d", s.interval,
                        max_interval_minutes);
  } else if (s.minutes_left > s.interval) {
    d.problem = message("%d minutes until the next history record exceed the interval of %d",
                        s.minutes_left, s.interval);
  } else if (s.newest_slot >= memory_map::history_records) {
    d.problem = message("newest history slot %d is beyond the ring's last slot %d", s.newest_slot,
                        memory_map::history_records - 1);
  } else if (s.held > memory_map::history_records) {
    d.problem = message("%d history records held exceed the ring's %d", s.held,
                        memory_map::history_records);
  }
  if (!d.problem.empty()) return d;

  const std::string clock_text = timestamp_text(console_clock);
  if (!valid_time(console_clock)) {
    d.problem = message("the console's clock reads %s, which is not a time", clock_text.c_str());
    return d;
  }
  const std::optional<std::time_t> clock = local_moment(console_clock, host_now);
  if (!clock) {
    d.problem = message("the console's clock reads %s, a time that this computer's time zone skips",
                        clock_text.c_str());
    return d;
  }
  const long long off = minutes_between(host_now, *clock);
  if (std::llabs(off) > host_clock_limit_minutes) {
    d.problem = message(
        "the console's clock reads %s, %lld minutes %s this computer's clock (%s); more than %d "
        "minutes apart, the records would be dated wrong",
        clock_text.c_str(), std::llabs(off), off > 0 ? "ahead of" : "behind",
        local_minute_text(host_now).c_str(), host_clock_limit_minutes);
    return d;
  }
  if (s.held == 0) return d;

  const station_timestamp& stamp = bookkeeping.time_last;
  const std::string stamp_text = timestamp_text(stamp);
  if (!valid_time(stamp)) {
    d.problem =
        message("the newest history record's time stamp %s is not a time", stamp_text.c_str());
    return d;
  }
  // The newest record is expected one interval before the next one.
  const std::time_t expected = host_now - (s.interval - s.minutes_left) * minute_seconds;
  const std::optional<std::time_t> newest = local_moment(stamp, expected);
  if (!newest) {
    d.problem = message(
        "the newest history record's time stamp %s is a time that this computer's time zone skips",
        stamp_text.c_str());
    return d;
  }
  const long long age = minutes_between(*newest, *clock);
  if (age < -clock_slack_minutes) {
    d.problem = message(
        "the newest history record's time %s is %lld minutes after the console's clock (%s)",
        stamp_text.c_str(), -age, clock_text.c_str());
    return d;
  }
  if (age > s.interval + clock_slack_minutes) {
    d.problem = message(
        "the newest history record's time %s is %lld minutes before the console's clock (%s), "
        "more than the interval of %d minutes",
        stamp_text.c_str(), age, clock_text.c_str(), s.interval);
    return d;
  }
  s.newest = *newest;
  return d;
}

std::optional<std::time_t> slot_time(const schedule& s, int slot) {
  const int age = ring_slot(s.newest_slot - slot);
  if (age >= s.held) return std::nullopt;
  return record_time(s, age);
}

int records_after(const schedule& s, std::time_t stored) {
  if (s.held <= 0 || s.interval <= 0) return 0;
  const std::time_t step = static_cast<std::time_t>(s.interval) * minute_seconds;
  const std::time_t threshold = stored + step / 2;
  if (s.newest <= threshold) return 0;
  const std::time_t newer = (s.newest - threshold + step - 1) / step;
  return static_cast<int>(std::min<std::time_t>(newer, s.held));
}

}  // namespace history

std::string timestamp_text(const station_timestamp& t) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day,
                              t.hour, t.minute);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text) : std::string();
}

std::string local_minute_text(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, n);
}

history::info read_history_info(station_handle ws) {
  unsigned char data[memory_map::history_info.read_bytes];
  read_or_exit(ws, memory_map::history_info, data);
  return history::decode_info(data);
}

int read_history_info(station_handle ws, int* count1, int* count2, station_timestamp* time_last,
                      int* byte2) {
  const history::info i = read_history_info(ws);
  *count1 = i.count1;
  *count2 = i.count2;
  *time_last = i.time_last;
  *byte2 = i.byte2;
  return i.byte1;
}

int read_history_record(station_handle ws, int record, const station_config* config,
                        double* temperature_in, double* temperature_out, double* pressure,
                        int* humidity_in, int* humidity_out, double* raincount, double* windspeed,
                        double* winddir, double* dewpoint, double* windchill) {
  // A slot outside the ring would read memory that holds no record.
  const int slot = history::ring_slot(record);
  unsigned char data[memory_map::history_record_bytes];
  read_or_exit(ws, memory_map::history_slot_address(slot), memory_map::history_record_bytes, data);
  const history::record r = history::decode_record(data, *config);
  *temperature_in = r.temperature_in;
  *temperature_out = r.temperature_out;
  *pressure = r.pressure;
  *humidity_in = r.humidity_in;
  *humidity_out = r.humidity_out;
  *raincount = r.raincount;
  *windspeed = r.windspeed;
  *winddir = r.winddir;
  *dewpoint = r.dewpoint;
  *windchill = r.windchill;
  return history::next_slot(slot);
}

int read_history_records(station_handle ws, int first, int count, const station_config* config,
                         history_record_sink sink, void* context) {
  namespace map = memory_map;
  constexpr int record_cells = map::history_record_nibbles;
  int handed = 0;
  int slot = history::ring_slot(first);
  while (handed < count) {
    // A stretch of the ring that memory holds in one piece: up to its end
    // at slot 174, where the run goes on at slot 0 with a read of its own.
    const int records = std::min(count - handed, map::history_records - slot);
    const int end = map::history_slot_address(slot) + records * record_cells;
    // The cells read and not yet decoded: at most one record's less one,
    // then a whole read.
    unsigned char cells[record_cells - 1 + 2 * max_read_bytes];
    int held = 0;
    const int stretch_end = handed + records;
    for (int address = map::history_slot_address(slot); handed < stretch_end;) {
      // An odd number of cells left reads one more: the next slot's first
      // cell, or the one after the ring, as a single record's read does.
      const int bytes = std::min(max_read_bytes, (end - address + 1) / 2);
      unsigned char data[max_read_bytes];
      read_or_exit(ws, address, bytes, data);
      address += 2 * bytes;
      decode::split_nibbles(data, 0, 2 * bytes, cells + held);
      held += 2 * bytes;
      int used = 0;
      for (; held - used >= record_cells && handed < stretch_end; used += record_cells) {
        // The record's 19 cells as its own 10-byte read gives them; the
        // twentieth, which belongs to the next slot, the decoder ignores.
        unsigned char record[map::history_record_bytes] = {};
        for (int j = 0; j < record_cells; ++j) {
          record[j / 2] =
              static_cast<unsigned char>(record[j / 2] | cells[used + j] << (4 * (j % 2)));
        }
        const history::record r = history::decode_record(record, *config);
        ++handed;
        if (!sink(context, slot, r)) return handed;
        slot = history::next_slot(slot);
      }
      held -= used;
      std::memmove(cells, cells + used, static_cast<std::size_t>(held));
    }
  }
  return handed;
}

}  // namespace quorvel
