// The station library: the serial link to the console, its command protocol,
// and one function per reading or operation on the console's memory.
//
// Every function that touches station memory makes up to 50 attempts, each a
// reset handshake and one transaction. When all 50 fail the process ends with
// "read_safe() error" or "write_safe() error" and exit status 1; such functions
// never report a failure to their caller. The caller owns the handle, the
// configuration and every output buffer; the library keeps no state between
// calls and allocates nothing.
#pragma once

#include "station/current.h"  // all current values as one record, in one call
#include "station/history.h"  // the decoded history records
#include "station/protocol.h"

namespace quorvel {

struct station_config;  // config/config.h

// ---------------------------------------------------------------------------
// Serial line
// ---------------------------------------------------------------------------

// Opens the device read/write without making it the controlling terminal,
// waits for an exclusive advisory lock on it, sets 2400 baud 8N1 raw with a
// one-second read timeout, flushes both directions and sets DTR off, RTS on.
// Does not return on failure: "\nUnable to open serial device %s\n" on
// standard output or "\nSerial device is locked by other program\n" through
// perror (status 1), "Unable to initialize serial device" (status 1).
station_handle open_weatherstation(const char* device);

// Closes the line; this releases the lock.
void close_weatherstation(station_handle ws);

// Sends 0x06 until the console answers 0x02, backing off 0, 50 ms, ... 4.95 s
// between attempts. Returns only after a 0x02; after 100 failed attempts it
// prints "\nCould not reset\n" on standard error and ends with status 1. A
// line whose device has gone (it hung up, reads or writes fail with EIO or
// ENXIO, or its device file was removed: the adapter was unplugged, the
// program behind a pseudo-terminal ended) is not tried again: it prints
// "\nSerial device DEVICE is gone: REASON\n" on standard error at once and
// ends with status 1.
void reset_06(station_handle ws);

// One read of up to `count` bytes (repeated on EINTR): the number placed in
// `buffer`, 0 when nothing arrived within the one-second line timeout, -1 on
// a read error.
int read_device(station_handle ws, unsigned char* buffer, int count);

// One write of `count` bytes (repeated on EINTR), then waits until they have
// left the wire. Returns the write's result.
int write_device(station_handle ws, const unsigned char* buffer, int count);

// Sleep `seconds` whole seconds, through the sleep seam (station/sleep.h).
void sleep_long(int seconds);
// Sleep n / 1000 microseconds (n counts nanoseconds), through the sleep seam.
void sleep_short(int nanoseconds);

// ---------------------------------------------------------------------------
// Transactions (the byte rules themselves are in station/protocol.h)
// ---------------------------------------------------------------------------

// One read attempt of `number` bytes (1 to 15) at a nibble address.
// `readdata` receives the data bytes, `commanddata` (5 bytes) the command
// bytes sent. Returns `number`, or -1 at the first wrong, missing or short
// byte or a wrong checksum. Prints nothing.
int read_data(station_handle ws, int address, int number, unsigned char* readdata,
              unsigned char* commanddata);

// One write attempt of `number` values (1 to 80) at a nibble address with an
// encode constant (WRITE_NIBBLES, SET_BIT, CLEAR_BIT). `commanddata` (4 +
// number bytes) receives the address bytes and each data byte once it was
// acknowledged. Returns `number`, 0 for number <= 0, or -1 on any failure.
int write_data(station_handle ws, int address, int number, unsigned char encode_constant,
               const unsigned char* writedata, unsigned char* commanddata);

// Up to 50 attempts of read_data / write_data, each after reset_06. Returns
// `number` at the first success, -1 after 50 failures. Prints nothing.
int read_safe(station_handle ws, int address, int number, unsigned char* readdata,
              unsigned char* commanddata);
int write_safe(station_handle ws, int address, int number, unsigned char encode_constant,
               const unsigned char* writedata, unsigned char* commanddata);

// Print "read_safe() error" / "write_safe() error" through perror and end the
// process with status 1.
[[noreturn]] void read_error_exit();
[[noreturn]] void write_error_exit();

// One pass of 0x06 bytes with no retry: 1 when the fourth answer is 0x02,
// 0 when it is not or when any answer is missing.
int initialize(station_handle ws);

// ---------------------------------------------------------------------------
// Current readings. Temperatures take a unit flag (0 Celsius, any other value
// Fahrenheit); speeds are multiplied by the wind factor, rain and pressure
// divided by theirs. Values keep every digit the console stores: temperatures
// in hundredths of a degree, rain in hundredths of a unit, pressure in tenths
// of a hPa, wind in tenths of a m/s.
// ---------------------------------------------------------------------------

double temperature_indoor(station_handle ws, int temperature_conv);
double temperature_outdoor(station_handle ws, int temperature_conv);
double dewpoint(station_handle ws, int temperature_conv);
double windchill(station_handle ws, int temperature_conv);
int humidity_indoor(station_handle ws);
int humidity_outdoor(station_handle ws);

// Both wind readers take up to 20 samples, sleeping 10 s after each invalid
// one. When no sample is valid the speed and the directions are NaN and the
// index is the last sample's direction nibble (always 0 to 15).
// `winddir` receives the direction in degrees.
double wind_current(station_handle ws, double wind_speed_conv_factor, double* winddir);
// `winddir_index` receives 0 to 15; `winddir` (6 doubles) the current and the
// five further directions in degrees.
double wind_all(station_handle ws, double wind_speed_conv_factor, int* winddir_index,
                double* winddir);

double rain_1h(station_handle ws, double rain_conv_factor);
double rain_24h(station_handle ws, double rain_conv_factor);
double rain_total(station_handle ws, double rain_conv_factor);
double rel_pressure(station_handle ws, double pressure_conv_factor);
double abs_pressure(station_handle ws, double pressure_conv_factor);
double pressure_correction(station_handle ws, double pressure_conv_factor);

// Fills both buffers (at least 8 bytes each) with "Steady"/"Rising"/"Falling"
// and "Rainy"/"Cloudy"/"Sunny"; an index outside the tables gives "Unknown".
void tendency_forecast(station_handle ws, char* tendency, char* forecast);

// The console's own clock (0x23B), its local time to the minute.
station_timestamp read_station_clock(station_handle ws);

// Switches the display light on (non-zero) or off (0). Returns 1.
int light(station_handle ws, int control);

// ---------------------------------------------------------------------------
// Min/max records. Every out-parameter must point to valid storage, except
// those of wind_minmax, which may each be null.
// ---------------------------------------------------------------------------

void temperature_indoor_minmax(station_handle ws, int temperature_conv, double* temp_min,
                               double* temp_max, station_timestamp* time_min,
                               station_timestamp* time_max);
void temperature_outdoor_minmax(station_handle ws, int temperature_conv, double* temp_min,
                                double* temp_max, station_timestamp* time_min,
                                station_timestamp* time_max);
void windchill_minmax(station_handle ws, int temperature_conv, double* wc_min, double* wc_max,
                      station_timestamp* time_min, station_timestamp* time_max);
void dewpoint_minmax(station_handle ws, int temperature_conv, double* dp_min, double* dp_max,
                     station_timestamp* time_min, station_timestamp* time_max);

// Return the current humidity.
int humidity_indoor_all(station_handle ws, int* hum_min, int* hum_max, station_timestamp* time_min,
                        station_timestamp* time_max);
int humidity_outdoor_all(station_handle ws, int* hum_min, int* hum_max, station_timestamp* time_min,
                         station_timestamp* time_max);

// Returns the maximum speed, whether or not `wind_max` is null.
double wind_minmax(station_handle ws, double wind_speed_conv_factor, double* wind_min,
                   double* wind_max, station_timestamp* time_min, station_timestamp* time_max);

// Two reads each: the values, then the shared times.
void abs_pressure_minmax(station_handle ws, double pressure_conv_factor, double* pres_min,
                         double* pres_max, station_timestamp* time_min,
                         station_timestamp* time_max);
void rel_pressure_minmax(station_handle ws, double pressure_conv_factor, double* pres_min,
                         double* pres_max, station_timestamp* time_min,
                         station_timestamp* time_max);

// Return the current value; the maximum and its time go to the out-parameters.
double rain_1h_all(station_handle ws, double rain_conv_factor, double* rain_max,
                   station_timestamp* time_max);
double rain_24h_all(station_handle ws, double rain_conv_factor, double* rain_max,
                    station_timestamp* time_max);
// Returns the total; `time_last_reset` receives the time of its last reset.
double rain_total_all(station_handle ws, double rain_conv_factor,
                      station_timestamp* time_last_reset);

// ---------------------------------------------------------------------------
// Resets. `minmax` holds RESET_MIN and/or RESET_MAX; other bits are ignored.
// Each reset copies the current value and the station clock into the record,
// each field in a transaction of its own, the minimum side first and the
// value before its time. When the line fails for good part way the process
// ends with "write_safe() error" (status 1) and the fields already written
// stay in the station.
// ---------------------------------------------------------------------------

inline constexpr int RESET_MIN = 1;
inline constexpr int RESET_MAX = 2;

int temperature_indoor_reset(station_handle ws, int minmax);
int temperature_outdoor_reset(station_handle ws, int minmax);
int windchill_reset(station_handle ws, int minmax);
int dewpoint_reset(station_handle ws, int minmax);
int humidity_indoor_reset(station_handle ws, int minmax);
int humidity_outdoor_reset(station_handle ws, int minmax);
// Returns 0 and writes nothing when none of its 20 samples was valid.
int wind_reset(station_handle ws, int minmax);
// Resets the absolute and the relative pressure together.
int pressure_reset(station_handle ws, int minmax);

// Clear the sums of the last hour and of the last 24 hours.
int rain_1h_reset(station_handle ws);
int rain_24h_reset(station_handle ws);
// Restart the maxima of those sums.
int rain_1h_max_reset(station_handle ws);
int rain_24h_max_reset(station_handle ws);
// Clears the total and records when (rain_total_all's time_last_reset).
int rain_total_reset(station_handle ws);

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

// Reads the bookkeeping region. `count1` and `count2` receive the two stored
// 12-bit counts plus one (1 to 4096), `time_last` its time stamp, `byte2` the
// second byte. Returns the first byte (0 to 255). What the console means by
// them is left to the caller.
int read_history_info(station_handle ws, int* count1, int* count2, station_timestamp* time_last,
                      int* byte2);

// The bookkeeping region as one record.
history::info read_history_info(station_handle ws);

// Reads ring slot `record` (reduced into 0..174 first: -1 is slot 174, 175 is
// slot 0) decoded into the units of `config`, with the wind chill and the
// Magnus dew point derived from it; both are computed from Celsius and km/h
// before any unit conversion, and the dew point is NaN when the stored
// humidity is 0. The decoders themselves are pure functions in
// station/history.h, usable on bytes from anywhere. Returns the next slot,
// (slot + 1) % 175, so that
//   for (int s = 0, i = 0; i < 175; ++i) s = read_history_record(ws, s, ...);
// walks the whole ring, wrapping from 174 to 0.
int read_history_record(station_handle ws, int record, const station_config* config,
                        double* temperature_in, double* temperature_out, double* pressure,
                        int* humidity_in, int* humidity_out, double* raincount, double* windspeed,
                        double* winddir, double* dewpoint, double* windchill);

// Takes one record of read_history_records, with the caller's `context`:
// its slot and its values. Returns false to end the read after it.
using history_record_sink = bool (*)(void* context, int slot, const history::record& record);

// Reads `count` consecutive ring records from slot `first` on (reduced into
// 0..174 first), going on at slot 0 after slot 174, in as few transactions
// as the protocol allows: reads of 15 bytes that run across record
// boundaries, shorter only at the end of the run and where the ring wraps
// (the whole ring from slot 0 is 111 reads instead of 175). Each record is
// decoded into the units of `config` exactly as read_history_record decodes
// it and handed to `sink` in ring order as soon as the read that completes
// it is in, so that the caller can keep or print it before the next read.
// Returns the number of records handed over: `count` (0 for count <= 0; a
// count above 175 goes round again), or fewer when `sink` returned false,
// after which nothing more is read. Each read follows the 50-attempt rule;
// when one fails for good the process ends with "read_safe() error", and
// what `sink` took before stays with the caller. Allocates nothing.
int read_history_records(station_handle ws, int first, int count, const station_config* config,
                         history_record_sink sink, void* context);

// The same with any callable as the sink: bool(int slot, const history::record&).
//   read_history_records(ws, 0, 175, &config, [&](int slot, const history::record& r) {
//     std::printf("%d %.1f\n", slot, r.temperature_out);
//     return true;
//   });
template <typename Sink>
int read_history_records(station_handle ws, int first, int count, const station_config* config,
                         Sink sink) {
  return read_history_records(
      ws, first, count, config,
      [](void* context, int slot, const history::record& record) -> bool {
        return (*static_cast<Sink*>(context))(slot, record);
      },
      &sink);
}

}  // namespace quorvel
