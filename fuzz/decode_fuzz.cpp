// Arbitrary bytes through every decoder of station bytes: the value decoders
// of station/decode.h at any nibble offset, the wind sample rules, and the
// history bookkeeping and record decoders in any units, and the dating of
// the ring. Each decoder gets a heap buffer of exactly the bytes its field
// spans, so that a read past the field is an overrun that AddressSanitizer
// reports. Each result is checked against the plain meaning of its field
// (digits or binary nibbles, least significant first) and against its range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "config/config.h"
#include "fuzz/fuzz.h"
#include "station/decode.h"
#include "station/history.h"

namespace {

using quorvel::fuzz::input;
using quorvel::fuzz::require;
namespace decode = quorvel::decode;
namespace history = quorvel::history;

// The tolerance is absolute for expected values up to 1 and relative above that. A NaN on either
// side makes the comparison false, so callers that expect NaN must test for it separately.
bool near(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// A buffer holding exactly the bytes that cells [offset, offset + cells) lie in.
std::vector<unsigned char> field(input& in, int offset, int cells) {
  // The buffer begins at byte 0, not at the field, because the decoders take the offset as well.
  // Offset 3 with 4 cells covers cells 3 to 6, which need (3 + 4 + 1) / 2 = 4 bytes.
  std::vector<unsigned char> bytes(static_cast<std::size_t>((offset + cells + 1) / 2));
  for (unsigned char& b : bytes) b = in.byte();
  return bytes;
}

// Even cells are the low half of a byte and odd ones the high half: in 0x3A, cell 0 is 10 and cell
// 1 is 3.
int plain_nibble(const std::vector<unsigned char>& bytes, int j) {
  const unsigned char b = bytes[static_cast<std::size_t>(j / 2)];
  return j % 2 == 0 ? b % 16 : b / 16;
}

// Works down from the highest cell, which is the most significant. Bytes 0x34 0x12 give 1234 in
// base 10 and 0x1234 in base 16. Cells above 9 are not refused in base 10: 0xFF gives 15 * 10 + 15
// = 165, which is where the upper limits in the checks come from.
long long plain_number(const std::vector<unsigned char>& bytes, int offset, int cells, int base) {
  long long value = 0;
  for (int i = cells - 1; i >= 0; --i) value = value * base + plain_nibble(bytes, offset + i);
  return value;
}

void value_decoders(input& in) {
  // Offsets 0 to 7 let fields start on either half of a byte and some way into the buffer.
  const int offset = in.byte() % 8;

  {
    const std::vector<unsigned char> b = field(in, offset, 1);
    const int n = decode::nibble(b.data(), offset);
    require(n == plain_nibble(b, offset) && n >= 0 && n <= 15, "nibble");
  }
  for (int digits = 1; digits <= 6; ++digits) {
    const std::vector<unsigned char> b = field(in, offset, digits);
    require(decode::decimal(b.data(), offset, digits) == plain_number(b, offset, digits, 10),
            "decimal digits");
    require(decode::binary(b.data(), offset, digits) == plain_number(b, offset, digits, 16),
            "binary nibbles");
  }
  {
    const std::vector<unsigned char> b = field(in, offset, 4);
    const double t = decode::temperature(b.data(), offset);
    // Digits 5234 mean 52.34 - 30 = 22.34 degrees. Four cells of 15 make 16665, hence the upper
    // limit of 136.65 below.
    require(near(t, static_cast<double>(plain_number(b, offset, 4, 10)) / 100.0 - 30.0),
            "temperature digits");
    require(t >= -30.0 && t <= 136.65 + 1e-9, "temperature range");
    require(decode::temperature_in(b.data(), offset, 0) == t, "temperature in Celsius");
    // Any unit other than 0 selects Fahrenheit, negative ones included; -7 stands for such a
    // value.
    require(decode::temperature_in(b.data(), offset, 1) == decode::fahrenheit(t) &&
                decode::temperature_in(b.data(), offset, -7) == decode::fahrenheit(t),
            "temperature in Fahrenheit");
  }
  {
    const std::vector<unsigned char> b = field(in, offset, 2);
    const int h = decode::humidity(b.data(), offset);
    require(h == plain_number(b, offset, 2, 10) && h >= 0 && h <= 165, "humidity");
  }
  {
    const std::vector<unsigned char> b = field(in, offset, 6);
    const double r = decode::rain(b.data(), offset);
    require(near(r, static_cast<double>(plain_number(b, offset, 6, 10)) / 100.0) && r >= 0, "rain");
  }
  {
    const std::vector<unsigned char> b = field(in, offset, 5);
    const double p = decode::pressure(b.data(), offset);
    require(near(p, static_cast<double>(plain_number(b, offset, 5, 10)) / 10.0) && p >= 0,
            "pressure");
    require(decode::pressure_correction(b.data(), offset) == p - 1000.0, "pressure correction");
  }
  {
    const std::vector<unsigned char> b = field(in, offset, 10);
    const quorvel::station_timestamp t = decode::timestamp(b.data(), offset);
    // The five pairs run from minute to year and come through as they are stored, so an impossible
    // month or a year up to 2165 is expected here, not corrected.
    require(t.minute == plain_number(b, offset, 2, 10) &&
                t.hour == plain_number(b, offset + 2, 2, 10) &&
                t.day == plain_number(b, offset + 4, 2, 10) &&
                t.month == plain_number(b, offset + 6, 2, 10) &&
                t.year == 2000 + plain_number(b, offset + 8, 2, 10),
            "time stamp");
  }
  {
    const int cells = 1 + in.byte() % 48;
    const std::vector<unsigned char> b = field(in, offset, cells);
    // One output byte per cell and no spare, so writing one cell too many is caught just as
    // reading too far is.
    std::vector<unsigned char> out(static_cast<std::size_t>(cells));
    decode::split_nibbles(b.data(), offset, cells, out.data());
    for (int i = 0; i < cells; ++i) {
      require(out[static_cast<std::size_t>(i)] == plain_nibble(b, offset + i), "split nibbles");
    }
  }
  {
    const std::vector<unsigned char> b = field(in, offset, 4);
    require(decode::wind_extreme(b.data(), offset) ==
                static_cast<double>(plain_number(b, offset, 4, 16)) / 360.0,
            "wind extreme");
  }
}

void clock_and_wind(input& in) {
  {
    const std::vector<unsigned char> clock = field(in, 0, 12);
    unsigned char out[10];
    decode::clock_time_nibbles(clock.data(), out);
    // Cells 4 and 11 are left out, so the output closes up: out[4] comes from cell 5 and out[9]
    // from cell 10.
    constexpr int cells[10] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < 10; ++i) require(out[i] == plain_nibble(clock, cells[i]), "clock cells");
  }
  {
    // The three-byte sample of wind_current, then the six-byte one of wind_all.
    const std::vector<unsigned char> small = field(in, 0, 6);
    // Cells 2 to 4 hold the speed in tenths and cell 5 the direction. Bytes 0x00 0x7B 0x40 give
    // 0x07B = 123, so 12.3, and index 4, so 90 degrees.
    const int speed = decode::wind_raw_speed(small.data());
    require(speed == plain_number(small, 2, 3, 16), "wind speed cells");
    require(decode::wind_speed(small.data()) == speed / 10.0, "wind speed");
    const int index = decode::wind_direction_index(small.data());
    require(index == plain_nibble(small, 5) && index >= 0 && index <= 15, "wind direction");
    const double degrees = decode::direction_degrees(index);
    require(degrees >= 0 && degrees <= 337.5 && degrees == index * 22.5, "direction degrees");
    // A sample counts only if both status cells are zero and the speed is neither marker value;
    // either condition alone makes it invalid.
    const bool status_clear = plain_nibble(small, 0) == 0 && plain_nibble(small, 1) == 0;
    const bool marker = speed == 0x0FF || speed == 0x1FF;
    require(decode::wind_sample_valid(small.data()) == (status_clear && !marker),
            "wind sample validity");

    // Twelve cells leave room for directions in cells 5 to 11, so the loop below stays inside the
    // buffer for at most seven of them.
    const std::vector<unsigned char> all = field(in, 0, 12);
    for (int k = 0; k < decode::wind_directions; ++k) {
      const int i = decode::wind_direction_index(all.data(), k);
      require(i == plain_nibble(all, 5 + k) && i >= 0 && i <= 15, "further wind directions");
    }
  }
}

// Unit settings as a configuration file can make them, and some it cannot.
double factor(std::uint8_t choice) {
  // The second row holds values that break ordinary arithmetic. Decoding must still finish with
  // them; checks on a scaled value are made only where its factor is 1.0.
  constexpr double factors[] = {
      1.0, 3.6,  2.23693629, 25.4,  33.8638864,
      0.0, -1.0, 1e-300,     1e300, std::numeric_limits<double>::quiet_NaN()};
  return factors[choice % (sizeof factors / sizeof factors[0])];
}

void history_decoders(input& in) {
  {
    const std::vector<unsigned char> b = field(in, 0, 20);
    const history::info i = history::decode_info(history::info_bytes(b.data(), b.size()));
    // The counts are stored one less than they mean: 0x000 is 1 and 0xFFF is 4096.
    require(i.count1 == plain_number(b, 0, 3, 16) + 1 && i.count1 >= 1 && i.count1 <= 4096,
            "first count");
    require(i.count2 == plain_number(b, 3, 3, 16) + 1 && i.count2 >= 1 && i.count2 <= 4096,
            "second count");
    require(i.byte1 == b[8] && i.byte2 == b[9], "bookkeeping bytes");
    require(i.time_last.minute == plain_number(b, 6, 2, 10) &&
                i.time_last.year == 2000 + plain_number(b, 14, 2, 10),
            "bookkeeping time");

    // The dating of the ring against any console clock and a host clock in
    // the years the console can store.
    const std::vector<unsigned char> c = field(in, 0, 12);
    const quorvel::station_timestamp clock = decode::clock_timestamp(c.data());
    // Mostly near the console's clock, so that the checks after the clock's
    // are reached too.
    long long host = static_cast<long long>(history::utc_moment(clock)) - 3600 +
                     static_cast<long long>(static_cast<std::int8_t>(in.byte())) * 30;
    // About one input in eight jumps ahead by up to 255 * 2^20 seconds, over eight years, to reach
    // the case where the clocks disagree.
    if (in.byte() % 8 == 0) host += static_cast<long long>(in.byte()) << 20;
    const history::ring_dating d = history::date_ring(i, clock, static_cast<std::time_t>(host));
    // A dating that reports a problem makes no promise about its schedule, so nothing in it is
    // checked.
    if (d.problem.empty()) {
      const history::schedule& s = d.ring;
      require(s.interval >= 1 && s.interval <= 240 && s.minutes_left <= s.interval &&
                  s.newest_slot < 175 && s.held <= 175,
              "a dated ring out of range");
      const long long limit = (30 + 240 + 3 + 1) * 60LL;
      // With no records held there is no newest one whose time could be compared. Otherwise it may
      // lie at most 274 minutes, 16440 seconds, from the host's clock on either side.
      require(s.held == 0 || std::llabs(static_cast<long long>(s.newest) - host) <= limit,
              "a newest record far from the host's clock");
      const int newer = history::records_after(s, static_cast<std::time_t>(host - in.byte() * 600));
      require(newer >= 0 && newer <= s.held, "records after the newest stored");
    }
  }
  {
    quorvel::station_config config = quorvel::default_configuration;
    const std::uint8_t unit = in.byte();
    // Gives 0, 1 or -1, so that a negative setting is tried, which must act as Fahrenheit like any
    // other non-zero one.
    config.temperature_unit = unit % 3 == 2 ? -1 : unit % 3;
    config.wind_speed_factor = factor(in.byte());
    config.rain_factor = factor(in.byte());
    config.pressure_factor = factor(in.byte());
    const std::vector<unsigned char> b = field(in, 0, 20);
    const history::record r =
        history::decode_record(history::record_bytes(b.data(), b.size()), config);

    // Both temperatures share one 20-bit number, the indoor one in the lower three decimal digits.
    // 523512 gives 51.2 - 30 = 21.2 indoors and 52.3 - 30 = 22.3 outdoors. The largest value,
    // 1048575, limits the outdoor one to 74.8.
    const long long t = plain_number(b, 0, 5, 16);
    const long long p = plain_number(b, 5, 5, 16);
    const double in_c = static_cast<double>(t % 1000) / 10.0 - 30.0;
    const double out_c = static_cast<double>(t - t % 1000) / 10000.0 - 30.0;
    require(in_c >= -30.0 && in_c <= 69.9 + 1e-9 && out_c >= -30.0 && out_c <= 74.8 + 1e-9,
            "record temperatures out of range");
    const double want_in = config.temperature_unit ? decode::fahrenheit(in_c) : in_c;
    const double want_out = config.temperature_unit ? decode::fahrenheit(out_c) : out_c;
    require(near(r.temperature_in, want_in) && near(r.temperature_out, want_out),
            "record temperatures");
    // The humidity is what stands above the lower four decimal digits: 451234 gives 45, and the
    // largest 20-bit value gives 104.
    require(r.humidity_in == p / 10000 && r.humidity_in >= 0 && r.humidity_in <= 104,
            "record indoor humidity");
    require(r.humidity_out == plain_number(b, 10, 2, 10) && r.humidity_out <= 165,
            "record outdoor humidity");
    require(r.winddir == plain_nibble(b, 18) * 22.5, "record wind direction");
    if (config.pressure_factor == 1.0) {
      require(r.pressure >= 502.2 - 1e-9 && r.pressure <= 1502.1 + 1e-9, "record pressure range");
    }
    if (config.rain_factor == 1.0) {
      require(near(r.raincount, static_cast<double>(plain_number(b, 12, 3, 16)) * 0.518),
              "record rain");
    }
    const double speed = static_cast<double>(plain_number(b, 15, 3, 16)) / 10.0;
    if (config.wind_speed_factor == 1.0) require(r.windspeed == speed, "record wind speed");
    // Wind chill and dew point come from Celsius and m/s, whatever the units.
    const double chill = history::wind_chill(out_c, speed * 3.6);
    const double dew = history::dew_point(out_c, r.humidity_out);
    const double want_chill = config.temperature_unit ? decode::fahrenheit(chill) : chill;
    const double want_dew = config.temperature_unit ? decode::fahrenheit(dew) : dew;
    require(near(r.windchill, want_chill), "record wind chill");
    // NaN never passes near(), so a dew point missing on both sides has to be accepted explicitly.
    require((std::isnan(want_dew) && std::isnan(r.dewpoint)) || near(r.dewpoint, want_dew),
            "record dew point");
    // Up to 1.3 m/s, which is 4.68 km/h, the chill must be the very temperature passed in; 1.4 m/s
    // is already 5.04 km/h.
    if (speed * 3.6 <= 4.8) require(chill == out_c, "calm wind chill");
    require(std::isnan(dew) == (r.humidity_out == 0), "dew point NaN only at 0 %");
  }
  {
    std::uint32_t bits = 0;
    // Built in an unsigned type, where shifting bits out at the top is well defined.
    for (int k = 0; k < 4; ++k) bits = bits << 8 | in.byte();
    const auto slot = static_cast<std::int32_t>(bits);  // any int, INT_MIN included
    const int r = history::ring_slot(slot);
    // Negative slots must wrap upwards: -1 belongs to 174, where plain % would give -1. The
    // difference is taken in long long because INT_MIN - r would overflow an int.
    require(r >= 0 && r < 175 && (static_cast<long long>(slot) - r) % 175 == 0, "ring slot");
    require(history::next_slot(slot) == (r + 1) % 175, "next slot");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Overrides whatever the machine has set, so that an input gives the same local times
  // everywhere. tzset must follow for the change to take effect.
  setenv("TZ", "Europe/Berlin", 1);  // a zone with both daylight-saving changes
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One input is shared by reference, and each group goes on where the one before stopped. Reading
  // a byte more or less in an early check shifts the meaning of all later bytes in saved inputs; a
  // short input leaves the later groups zeros.
  input in{data, size};
  value_decoders(in);
  clock_and_wind(in);
  history_decoders(in);
  return 0;
}
