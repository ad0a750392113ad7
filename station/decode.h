// Decoders of the console's value encodings, each written once. All take the
// bytes of one transfer and the nibble offset of the field within it; nibble
// j is byte j/2, low half when j is even. Digits are never validated: a
// nibble above 9 counts at its plain value. The double operations run in a
// fixed order so results match the console's own figures to the last bit.
#pragma once

#include "station/memory_map.h"
#include "station/protocol.h"

namespace quorvel::decode {

constexpr int nibble(const unsigned char* data, int j) {
  return j % 2 == 0 ? data[j / 2] & 0x0F : data[j / 2] >> 4;
}

// A decimal digit run, least significant digit first.
constexpr int decimal(const unsigned char* data, int offset, int digits) {
  int value = 0;
  for (int i = digits - 1; i >= 0; --i) value = value * 10 + nibble(data, offset + i);
  return value;
}

// A base-2 field of `count` nibbles, least significant nibble first.
constexpr int binary(const unsigned char* data, int offset, int count) {
  int value = 0;
  for (int i = count - 1; i >= 0; --i) value = value * 16 + nibble(data, offset + i);
  return value;
}

// Temperature, 4 cells:  h t U T  (hundredths, tenths, units, tens), +30 °C.
//   47 52 -> 52.47 - 30 = 22.47 °C
constexpr double temperature(const unsigned char* data, int offset) {
  double t = decimal(data, offset + 2, 2);
  t = t + nibble(data, offset + 1) / 10.0;
  t = t + nibble(data, offset) / 100.0;
  return t - 30.0;
}

constexpr double fahrenheit(double celsius) {
  return celsius * 9.0 / 5.0 + 32.0;
}

constexpr double temperature_in(const unsigned char* data, int offset, int temperature_conv) {
  const double c = temperature(data, offset);
  return temperature_conv ? fahrenheit(c) : c;
}

// Humidity, 2 cells:  U T.   45 -> 45 %
constexpr int humidity(const unsigned char* data, int offset) {
  return decimal(data, offset, 2);
}

// Rain, 6 cells:  h t U T H M  (hundredths .. thousands), millimetres.
//   56 34 12 -> 1234.56 mm
constexpr double rain(const unsigned char* data, int offset) {
  double r = decimal(data, offset + 2, 4);
  r = r + nibble(data, offset + 1) / 10.0;
  r = r + nibble(data, offset) / 100.0;
  return r;
}

// Pressure, 5 cells:  t U T H M  (tenths .. thousands), hPa. Read as 3 bytes,
// the sixth cell belongs to the next field.
//   35 01 01 -> 1013.5 hPa
constexpr double pressure(const unsigned char* data, int offset) {
  double p = decimal(data, offset + 1, 4);
  return p + nibble(data, offset) / 10.0;
}

// The pressure correction is stored as correction + 1000 hPa.
//   55 99 00 -> 995.5 - 1000 = -4.5 hPa
constexpr double pressure_correction(const unsigned char* data, int offset) {
  return pressure(data, offset) - 1000.0;
}

// Time stamp, 10 cells:  m M h H d D o O y Y  (units first), year 2000 + YY.
//   35 14 07 09 09 -> 14:35 on day 7 of month 9, 2009
constexpr station_timestamp timestamp(const unsigned char* data, int offset) {
  return {decimal(data, offset, 2), decimal(data, offset + 2, 2), decimal(data, offset + 4, 2),
          decimal(data, offset + 6, 2), 2000 + decimal(data, offset + 8, 2)};
}

// Splits bytes into cells, low half first: the order in which a field read
// back is written with WRITE_NIBBLES.
constexpr void split_nibbles(const unsigned char* data, int offset, int count, unsigned char* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(nibble(data, offset + i));
}

// Clock region, 12 cells at 0x23B:  m M h H . d D o O y Y .
// The ten time cells, without 0x23F and 0x246, form a time stamp field.
namespace clock_cells {
inline constexpr int time_of_day = memory_map::clock_minute - memory_map::clock.address;
inline constexpr int date = memory_map::clock_day - memory_map::clock.address;
}  // namespace clock_cells

//   35 14 73 90 90 00 -> 5 3 4 1 7 0 9 0 9 0
constexpr void clock_time_nibbles(const unsigned char* clock, unsigned char* out) {
  split_nibbles(clock, clock_cells::time_of_day, 4, out);
  split_nibbles(clock, clock_cells::date, 6, out + 4);
}

// The clock region as a time stamp, the cell between time and date skipped.
//   35 14 73 90 90 00 -> 14:35 on day 7 of month 9, 2009
constexpr station_timestamp clock_timestamp(const unsigned char* clock) {
  return {decimal(clock, clock_cells::time_of_day, 2),
          decimal(clock, clock_cells::time_of_day + 2, 2), decimal(clock, clock_cells::date, 2),
          decimal(clock, clock_cells::date + 2, 2),
          2000 + decimal(clock, clock_cells::date + 4, 2)};
}

// Wind block, from 0x527:  s s w w w d d d d d d .
// (two status cells, 12-bit speed in 0.1 m/s, current and five further
// direction indexes). A sample is valid when both status cells are 0 and the
// speed is not one of the markers 0x0FF and 0x1FF.
//   00 2C 50 -> 4.4 m/s, index 5 (112.5°)
namespace wind_cells {
inline constexpr int status = memory_map::wind_status - memory_map::wind.address;
inline constexpr int speed = memory_map::wind_speed - memory_map::wind.address;
inline constexpr int direction = memory_map::wind_direction - memory_map::wind.address;
}  // namespace wind_cells

constexpr int wind_raw_speed(const unsigned char* block) {
  return binary(block, wind_cells::speed, 3);
}
constexpr int wind_direction_index(const unsigned char* block) {
  return nibble(block, wind_cells::direction);
}
// Direction k of a 6-byte sample: 0 the current one, 1 to 5 the further ones.
inline constexpr int wind_directions = 6;
constexpr int wind_direction_index(const unsigned char* block, int k) {
  return nibble(block, wind_cells::direction + k);
}
static_assert(wind_cells::direction + wind_directions <= 2 * memory_map::wind_all.read_bytes);
// Speed in m/s, before any unit factor.
constexpr double wind_speed(const unsigned char* block) {
  return wind_raw_speed(block) / 10.0;
}
constexpr bool wind_sample_valid(const unsigned char* block) {
  if (binary(block, wind_cells::status, 2) != 0) return false;
  const int raw = wind_raw_speed(block);
  return raw != 0x0FF && raw != 0x1FF;
}

// Wind extreme, 4 cells: a 16-bit count of 1/360 m/s, least significant first.
//   68 01 -> 360 -> 1.0 m/s
constexpr double wind_extreme(const unsigned char* data, int offset) {
  return binary(data, offset, 4) / 360.0;
}

constexpr double direction_degrees(int index) {
  return index * 22.5;
}

namespace vectors {
constexpr unsigned char t2247[] = {0x47, 0x52};
static_assert(temperature(t2247, 0) > 22.469 && temperature(t2247, 0) < 22.471);
constexpr unsigned char stamp[] = {0x35, 0x14, 0x07, 0x09, 0x09};
static_assert(timestamp(stamp, 0).minute == 35 && timestamp(stamp, 0).hour == 14 &&
              timestamp(stamp, 0).day == 7 && timestamp(stamp, 0).month == 9 &&
              timestamp(stamp, 0).year == 2009);
constexpr unsigned char hum[] = {0xA5};
static_assert(humidity(hum, 0) == 105);
constexpr unsigned char marker[] = {0x00, 0xFF, 0x51};
static_assert(!wind_sample_valid(marker));
constexpr unsigned char wind44[] = {0x00, 0x2C, 0x50};
static_assert(wind_sample_valid(wind44) && wind_raw_speed(wind44) == 44 &&
              wind_direction_index(wind44) == 5);
constexpr unsigned char wind767[] = {0x00, 0xFF, 0x52};
static_assert(wind_sample_valid(wind767) && wind_raw_speed(wind767) == 767);
constexpr unsigned char marker0ff[] = {0x00, 0xFF, 0x50};
constexpr unsigned char status1[] = {0x01, 0x2C, 0x50};
constexpr unsigned char status_high[] = {0x10, 0x2C, 0x50};
static_assert(!wind_sample_valid(marker0ff) && !wind_sample_valid(status1) &&
              !wind_sample_valid(status_high));
constexpr bool clock_cells_of_sample() {
  constexpr unsigned char clock[] = {0x35, 0x14, 0x73, 0x90, 0x90, 0x00};
  constexpr unsigned char want[] = {5, 3, 4, 1, 7, 0, 9, 0, 9, 0};
  unsigned char cells[10] = {};
  clock_time_nibbles(clock, cells);
  for (int i = 0; i < 10; ++i) {
    if (cells[i] != want[i]) return false;
  }
  return true;
}
static_assert(clock_cells_of_sample());
constexpr unsigned char clock_sample[] = {0x35, 0x14, 0x73, 0x90, 0x90, 0x00};
static_assert(clock_timestamp(clock_sample).minute == 35 &&
              clock_timestamp(clock_sample).hour == 14 && clock_timestamp(clock_sample).day == 7 &&
              clock_timestamp(clock_sample).month == 9 &&
              clock_timestamp(clock_sample).year == 2009);
}  // namespace vectors

}  // namespace quorvel::decode
