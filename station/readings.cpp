// The current-value readers: one fixed region each, one read, one decoder,
// one unit conversion. The wind readers are in wind.cpp.
#include <cstring>
#include <string_view>

#include "station/access.h"
#include "station/decode.h"
#include "station/memory_map.h"
#include "station/station.h"

namespace quorvel {
namespace {

using memory_map::region;

// The decoder applies temperature_conv itself, so the result is not scaled here as rain and
// pressure are. The data buffer holds 15 bytes, more than any region in this file needs.
double read_temperature(station_handle ws, const region& r, int temperature_conv) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, r, data);
  return decode::temperature_in(data, 0, temperature_conv);
}

int read_humidity(station_handle ws, const region& r) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, r, data);
  return decode::humidity(data, 0);
}

// The factor divides the decoded sum, so 1 leaves it unchanged and a larger factor gives a smaller
// result. It must not be zero.
double read_rain(station_handle ws, const region& r, double rain_conv_factor) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, r, data);
  return decode::rain(data, 0) / rain_conv_factor;
}

// Three bytes bring six cells for a five-cell value: a read at 0x5D8 reaches 0x5DD, and that last
// cell is not part of the pressure.
double read_pressure(station_handle ws, const region& r, double pressure_conv_factor) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, r, data);
  return decode::pressure(data, 0) / pressure_conv_factor;
}

// The caller's buffers hold at least this much; every text fits with its
// terminating zero byte.
constexpr std::size_t text_buffer_bytes = 8;

// Tendency (high half of the byte at 0x26B) and forecast (low half). The
// console defines three of each; any other index reads as "Unknown".
constexpr std::string_view tendency_texts[] = {"Steady", "Rising", "Falling"};
constexpr std::string_view forecast_texts[] = {"Rainy", "Cloudy", "Sunny"};
constexpr std::string_view unknown_text = "Unknown";

// Uses >= because the terminating zero needs a byte too: "Falling" and "Unknown" have 7 characters
// and fill all 8 bytes. A longer text stops the build instead of overrunning a caller's buffer.
constexpr bool texts_fit() {
  for (std::string_view t : tendency_texts)
    if (t.size() >= text_buffer_bytes) return false;
  for (std::string_view t : forecast_texts)
    if (t.size() >= text_buffer_bytes) return false;
  return unknown_text.size() < text_buffer_bytes;
}
static_assert(texts_fit());

// N comes from the table itself, so a text added there is accepted without another change. A
// nibble can be 0 to 15, so with three texts the indexes 3 to 15 give "Unknown".
template <std::size_t N>
constexpr std::string_view text_at(const std::string_view (&table)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : unknown_text;
}

// A string_view carries no promise of a terminator, so one is added after the copy.
void copy_text(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

}  // namespace

double temperature_indoor(station_handle ws, int temperature_conv) {
  return read_temperature(ws, memory_map::temperature_indoor, temperature_conv);
}

double temperature_outdoor(station_handle ws, int temperature_conv) {
  return read_temperature(ws, memory_map::temperature_outdoor, temperature_conv);
}

double dewpoint(station_handle ws, int temperature_conv) {
  return read_temperature(ws, memory_map::dewpoint, temperature_conv);
}

double windchill(station_handle ws, int temperature_conv) {
  return read_temperature(ws, memory_map::windchill, temperature_conv);
}

int humidity_indoor(station_handle ws) {
  return read_humidity(ws, memory_map::humidity_indoor);
}

int humidity_outdoor(station_handle ws) {
  return read_humidity(ws, memory_map::humidity_outdoor);
}

double rain_1h(station_handle ws, double rain_conv_factor) {
  return read_rain(ws, memory_map::rain_1h, rain_conv_factor);
}

double rain_24h(station_handle ws, double rain_conv_factor) {
  return read_rain(ws, memory_map::rain_24h, rain_conv_factor);
}

double rain_total(station_handle ws, double rain_conv_factor) {
  return read_rain(ws, memory_map::rain_total, rain_conv_factor);
}

double rel_pressure(station_handle ws, double pressure_conv_factor) {
  return read_pressure(ws, memory_map::rel_pressure, pressure_conv_factor);
}

double abs_pressure(station_handle ws, double pressure_conv_factor) {
  return read_pressure(ws, memory_map::abs_pressure, pressure_conv_factor);
}

// The cells hold the correction plus 1000, so this value has its own decoder instead of going
// through read_pressure.
double pressure_correction(station_handle ws, double pressure_conv_factor) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, memory_map::pressure_correction, data);
  return decode::pressure_correction(data, 0) / pressure_conv_factor;
}

// One byte serves both texts: tendency is cell 1, the high half, and forecast is cell 0, the low
// half. A byte of 0x12 gives "Rising" and "Sunny". Both buffers need 8 bytes.
void tendency_forecast(station_handle ws, char* tendency, char* forecast) {
  unsigned char data[max_read_bytes];
  const memory_map::region& r = memory_map::tendency_forecast;
  read_or_exit(ws, r, data);
  copy_text(text_at(tendency_texts, decode::nibble(data, memory_map::tendency_index - r.address)),
            tendency);
  copy_text(text_at(forecast_texts, decode::nibble(data, memory_map::forecast_index - r.address)),
            forecast);
}

// The day starts at cell 5, the high half of byte 2, so the date fields straddle bytes: 73 90 90
// holds 7.9.2009.
station_timestamp read_station_clock(station_handle ws) {
  unsigned char data[max_read_bytes];
  read_or_exit(ws, memory_map::clock, data);
  return decode::clock_timestamp(data);
}

// Any nonzero control switches the light on. The value is bit number 0 in both cases, and the
// encode constant alone decides: 0x12 goes out to set it, 0x32 to clear it. A failed write goes to
// write_error_exit, so the 1 carries no error information.
int light(station_handle ws, int control) {
  const unsigned char bit = 0;
  write_or_exit(ws, memory_map::light_switch.address, 1, control ? SET_BIT : CLEAR_BIT, &bit);
  return 1;
}

}  // namespace quorvel
