// The history: the record and bookkeeping decoders on bytes this file packs
// itself from the record layout, then the readers against the fake console
// with memory filled at literal addresses.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "config/config.h"
#include "emulator/emulator.h"
#include "station/history.h"
#include "station/station.h"
#include "tests/support/history.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using emulator::transaction;

// Packs two readings, each in tenths above -30.0 °C, as one number: 5.3 outdoors and 21.4 indoors
// give 353 * 1000 + 514 = 353514. The indoor part has three digits, so above 69.9 °C it would
// carry into the outdoor part. Rounding keeps a product such as 52.999 from losing a tenth.
int packed_temperatures(double outdoor, double indoor) {
  return static_cast<int>(std::lround(outdoor * 10 + 300)) * 1000 +
         static_cast<int>(std::lround(indoor * 10 + 300));
}

// The defaults are Celsius and factors of 1.0, which leave the decoded numbers in the station's
// own units.
station_config units(int temperature_unit = 0, double wind = 1.0, double rain = 1.0,
                     double pressure = 1.0) {
  station_config c{};
  c.temperature_unit = temperature_unit;
  c.wind_speed_factor = wind;
  c.rain_factor = rain;
  c.pressure_factor = pressure;
  return c;
}

// The decoder gets a view of exactly ten bytes and returns its record by value, so the local
// buffer may go away afterwards.
history::record decode(const stored_record& s, const station_config& c = units()) {
  const bytes b = record_bytes(s);
  return history::decode_record(history::record_bytes(b.data(), 10), c);
}

// A plain record: 20.0 °C in, 10.0 °C out, 1013.2 hPa, 50 %, 60 %, calm.
constexpr stored_record plain{310500, 500132, 60, 0, 0, 0};

// ---- record decoding --------------------------------------------------------

TEST(HistoryDecode, GoldenSample) {
  // Cells run low half first. A E 4 6 5 is 0x564EA = 353514, the two temperatures; 4 5 E D 6 is
  // 0x6DE54 = 450132, humidity 45 and pressure digits 0132; 67 is the outdoor humidity; 4 6 0 is
  // 100 rain counts; E 0 0 is 14 tenths of a metre per second; 5 is the direction.
  const unsigned char sample[] = {0xEA, 0x64, 0x45, 0xE5, 0x6D, 0x67, 0x64, 0xE0, 0x00, 0x05};
  const history::record r = history::decode_record(sample, units());
  EXPECT_NEAR(r.temperature_in, 21.4, 1e-12);
  EXPECT_NEAR(r.temperature_out, 5.3, 1e-12);
  EXPECT_NEAR(r.pressure, 1013.2, 1e-9);
  EXPECT_EQ(r.humidity_in, 45);
  EXPECT_EQ(r.humidity_out, 67);
  EXPECT_NEAR(r.raincount, 51.8, 1e-9);
  EXPECT_NEAR(r.windspeed, 1.4, 1e-12);
  EXPECT_EQ(r.winddir, 112.5);
  EXPECT_NEAR(r.windchill, 4.407885202334958, 1e-12);
  EXPECT_NEAR(r.dewpoint, -0.3183491317227239, 1e-12);
}

struct temperature_case {
  // Outdoor tenths times 1000 plus indoor tenths, both counted from -30.0 °C. The largest value,
  // 1048575, splits into 1048 and 575, that is 74.8 °C and 27.5 °C.
  int t;
  double indoor;
  double outdoor;
};

TEST(HistoryDecode, PackedTemperatures) {
  const temperature_case cases[] = {
      {353514, 21.4, 5.3},    // the two decimal parts of one binary number
      {0, -30.0, -30.0},      // the station's offset
      {300300, 0.0, 0.0},     //
      {699699, 39.9, 39.9},   //
      {0xFFFFF, 27.5, 74.8},  // 1048575: no range is enforced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    stored_record s = plain;
    s.t = c.t;
    const history::record r = decode(s);
    EXPECT_NEAR(r.temperature_in, c.indoor, 1e-9);
    EXPECT_NEAR(r.temperature_out, c.outdoor, 1e-9);
  }
}

struct pressure_case {
  // Indoor humidity times 10000 plus the last four digits of the pressure in tenths of hPa.
  int p;
  double hpa;
  int humidity_in;
};

// Four digits cannot hold the leading 1 of 1013.2, so the decoder has to restore it: digits below
// 5022 get 1000 hPa added, the others stand as they are. Thus 5021 is 1502.1 and 5022 is 502.2.
TEST(HistoryDecode, PressureFoldsAt1502_2) {
  const pressure_case cases[] = {
      {132, 1013.2, 0},   // digits 0132
      {5022, 502.2, 0},   // the lowest pressure the four digits hold
      {5021, 1502.1, 0},  // the highest
      {0, 1000.0, 0},     //
      {9999, 999.9, 0},   //
      {45 * 10000 + 132, 1013.2, 45},
      {99 * 10000 + 5022, 502.2, 99},
      {0xFFFFF, 857.5, 104},  // 1048575: 104 %, digits 8575
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    stored_record s = plain;
    s.p = c.p;
    const history::record r = decode(s);
    EXPECT_NEAR(r.pressure, c.hpa, 1e-9);
    EXPECT_EQ(r.humidity_in, c.humidity_in);
  }
}

TEST(HistoryDecode, HumidityRainAndDirection) {
  struct {
    int humidity_out, rain, direction;
    double mm, degrees;
  } const cases[] = {
      {0, 0, 0, 0.0, 0.0},
      {99, 1, 4, 0.518, 90.0},
      {105, 100, 8, 51.8, 180.0},  // a tens cell of 0xA counts as ten
      {42, 0xFFF, 15, 4095 * 0.518, 337.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.humidity_out);
    stored_record s = plain;
    s.humidity_out = c.humidity_out;
    s.rain = c.rain;
    s.direction = c.direction;
    const history::record r = decode(s);
    EXPECT_EQ(r.humidity_out, c.humidity_out);
    EXPECT_NEAR(r.raincount, c.mm, 1e-9);
    // Multiples of 22.5 are exact in a double, so the direction needs no tolerance, unlike the
    // rain.
    EXPECT_EQ(r.winddir, c.degrees);
  }
}

TEST(HistoryDecode, TwentiethCellBelongsToTheNextSlot) {
  const stored_record s{353514, 450132, 67, 100, 14, 5};
  // A record takes 19 cells but is read as ten bytes, or 20 cells. The second argument sets the
  // extra cell, once with all its bits clear and once with all set.
  const bytes a = record_bytes(s, 0x0);
  const bytes b = record_bytes(s, 0xF);
  // Makes sure the two buffers really differ; otherwise the equalities below would prove nothing.
  ASSERT_NE(a, b);
  const history::record ra = history::decode_record(history::record_bytes(a.data(), 10), units());
  const history::record rb = history::decode_record(history::record_bytes(b.data(), 10), units());
  // The direction is the one most at risk, since it shares its byte with the extra cell.
  EXPECT_EQ(ra.winddir, rb.winddir);
  EXPECT_EQ(ra.windspeed, rb.windspeed);
  EXPECT_EQ(ra.dewpoint, rb.dewpoint);
}

struct chill_case {
  double outdoor;
  int wind;  // tenths of m/s
  double chill;
};

// The record holds tenths of a metre per second and the limit is in km/h: 13 * 0.36 = 4.68 stays
// below 4.8, and 14 * 0.36 = 5.04 is above it.
TEST(HistoryDecode, WindChillAbove4_8KilometresPerHour) {
  const chill_case cases[] = {
      {5.3, 13, 5.3},                // 4.68 km/h: the temperature itself
      {5.3, 14, 4.407885202334958},  // 5.04 km/h: the formula
      {5.3, 0, 5.3},                 //
      {-10.0, 200, -23.493837775393985},
      {5.3, 0xFFF, -13.369899055637683},  // 409.5 m/s, stored as is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wind);
    stored_record s = plain;
    s.t = packed_temperatures(c.outdoor, 20.0);
    s.wind = c.wind;
    const history::record r = decode(s);
    EXPECT_NEAR(r.windspeed, c.wind / 10.0, 1e-12);
    EXPECT_NEAR(r.windchill, c.chill, 1e-12);
    if (c.wind <= 13) {
      // Below the limit the temperature is passed through without arithmetic, so the two have to
      // be equal exactly.
      EXPECT_EQ(r.windchill, r.temperature_out);
    }
  }
}

TEST(HistoryDecode, DewPointByMagnus) {
  const struct {
    double outdoor;
    int humidity;
    double dewpoint;
  } cases[] = {
      {0.0, 50, -10.24523830550232},                        // at 0.0 the below-freezing b = 265.5
      {0.1, 50, -9.064613792126016},                        // above it b = 237.3
      {5.3, 67, -0.3183491317227239},                       //
      {-10.0, 80, -13.138032058870088}, {20.0, 100, 20.0},  // saturated: the temperature itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outdoor);
    stored_record s = plain;
    // The indoor temperature is fixed at 20.0; only the outdoor one goes into the dew point.
    s.t = packed_temperatures(c.outdoor, 20.0);
    s.humidity_out = c.humidity;
    EXPECT_NEAR(decode(s).dewpoint, c.dewpoint, 1e-9);
  }
}

TEST(HistoryDecode, NoHumidityGivesNoDewPoint) {
  stored_record s = plain;
  // The formula takes the logarithm of the humidity, which has no finite value at zero. The result
  // has to be NaN, and it has to stay NaN through the conversion to Fahrenheit.
  s.humidity_out = 0;
  EXPECT_TRUE(std::isnan(decode(s).dewpoint));
  EXPECT_TRUE(std::isnan(decode(s, units(1)).dewpoint));
}

TEST(HistoryDecode, UnitsApplyAfterChillAndDewPoint) {
  const stored_record s{353514, 450132, 67, 100, 14, 5};
  // Fahrenheit, km/h, inches, inches of mercury.
  const history::record r = decode(s, units(1, 3.6, 25.4, 33.8639));
  EXPECT_NEAR(r.temperature_in, 70.52, 1e-9);
  EXPECT_NEAR(r.temperature_out, 41.54, 1e-9);
  EXPECT_NEAR(r.windspeed, 5.04, 1e-12);
  // 4.41 °C from 5.04 km/h, not from 5.04 * 3.6, then converted.
  EXPECT_NEAR(r.windchill, 39.934193364202926, 1e-9);
  EXPECT_NEAR(r.dewpoint, 31.426971562899098, 1e-9);
  EXPECT_NEAR(r.raincount, 51.8 / 25.4, 1e-12);
  EXPECT_NEAR(r.pressure, 1013.2 / 33.8639, 1e-12);
  EXPECT_EQ(r.humidity_in, 45);
  EXPECT_EQ(r.humidity_out, 67);
  EXPECT_EQ(r.winddir, 112.5);

  // Any non-zero unit means Fahrenheit.
  EXPECT_EQ(decode(s, units(7)).temperature_in, r.temperature_in);
}

TEST(HistoryDecode, WindChillFormulaOrder) {
  // 0.6215 t + 13.12, then the -11.37 term, then the 0.3965 term.
  // At these values the other orders differ in the last bits.
  const double t = 3.3;
  // In km/h, which is what wind_chill takes, and above 4.8 so that the formula applies.
  const double v = 10.8;
  const double p = std::pow(v, 0.16);
  // Built up one statement at a time to fix the order of the additions, since the comparison below
  // allows no rounding difference.
  double expected = 0.6215 * t + 13.12;
  expected = expected - 11.37 * p;
  expected = expected + 0.3965 * t * p;
  EXPECT_EQ(history::wind_chill(t, v), expected);
  // The limit itself still counts as calm: the formula starts above 4.8 km/h, not at it.
  EXPECT_EQ(history::wind_chill(t, 4.8), t);
}

// ---- bookkeeping decoding ---------------------------------------------------

TEST(HistoryDecode, Bookkeeping) {
  // Both counts are stored one too low in 12 bits, so 0 stands for 1 and 0xFFF for 4096. Each case
  // puts different values in the two counts and in the two plain bytes, so that a swap is noticed.
  const struct {
    stored_info stored;
    int count1, count2;
    station_timestamp time;
  } cases[] = {
      {{0, 0xFFF, 35, 14, 7, 9, 9, 0, 255}, 1, 4096, {35, 14, 7, 9, 2009}},
      {{0xFFF, 0, 59, 23, 31, 12, 99, 255, 0}, 4096, 1, {59, 23, 31, 12, 2099}},
      {{0x123, 0x456, 0, 0, 1, 1, 0, 0x7B, 0x2A}, 0x124, 0x457, {0, 0, 1, 1, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count1);
    const bytes b = info_bytes(c.stored);
    // The decoder is handed a view of ten bytes, so a shorter buffer has to stop the test before
    // it is read past its end.
    ASSERT_EQ(b.size(), 10u);
    const history::info i = history::decode_info(history::info_bytes(b.data(), 10));
    EXPECT_EQ(i.count1, c.count1);
    EXPECT_EQ(i.count2, c.count2);
    EXPECT_EQ(i.time_last.minute, c.time.minute);
    EXPECT_EQ(i.time_last.hour, c.time.hour);
    EXPECT_EQ(i.time_last.day, c.time.day);
    EXPECT_EQ(i.time_last.month, c.time.month);
    EXPECT_EQ(i.time_last.year, c.time.year);
    EXPECT_EQ(i.byte1, c.stored.byte1);
    EXPECT_EQ(i.byte2, c.stored.byte2);
  }
  // The sample bytes: counts 0x100 and 0xFFF, 14:35 on 7.9.2009, 123 and 42.
  const unsigned char sample[] = {0x00, 0xF1, 0xFF, 0x35, 0x14, 0x07, 0x09, 0x09, 0x7B, 0x2A};
  const history::info i = history::decode_info(sample);
  EXPECT_EQ(i.count1, 257);
  EXPECT_EQ(i.count2, 4096);
  EXPECT_EQ(i.time_last.hour, 14);
  EXPECT_EQ(i.byte1, 123);
  EXPECT_EQ(i.byte2, 42);
}

// ---- slot numbers -------------------------------------------------------------

TEST(HistorySlots, ReducedIntoTheRing) {
  // The ring has 175 slots. In C++ the remainder keeps the sign of the dividend, so -1 % 175 is -1
  // and needs 175 added, while -175 has to give 0 and not 175. INT_MAX reduces to 22 and its next
  // slot is 23; adding 1 before reducing would overflow.
  const struct {
    int slot, in_ring, next;
  } cases[] = {
      {0, 0, 1},
      {1, 1, 2},
      {173, 173, 174},
      {174, 174, 0},
      {-1, 174, 0},
      {175, 0, 1},
      {-175, 0, 1},
      {349, 174, 0},
      {-176, 174, 0},
      {INT_MAX, INT_MAX % 175, INT_MAX % 175 + 1},
      {INT_MIN, INT_MIN % 175 + 175, (INT_MIN % 175 + 176) % 175},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(history::ring_slot(c.slot), c.in_ring);
    EXPECT_EQ(history::next_slot(c.slot), c.next);
  }
}

// ---- against the fake console -------------------------------------------------

class History : public testing::Test {
 protected:
  void SetUp() override { ws = open_weatherstation(emu.path().c_str()); }
  void TearDown() override { close_weatherstation(ws); }

  // Hands the fields over in the order of the parameter list, where the dew point comes before the
  // wind chill. The result is the number of the slot to read next.
  int read(int slot, history::record& r, const station_config& c) {
    return read_history_record(ws, slot, &c, &r.temperature_in, &r.temperature_out, &r.pressure,
                               &r.humidity_in, &r.humidity_out, &r.raincount, &r.windspeed,
                               &r.winddir, &r.dewpoint, &r.windchill);
  }

  // Expects the transcript to hold the one read under test, so callers that make several reads
  // clear it in between. The size check comes first because the entries are indexed after it.
  void expect_one_read(int address, int count) {
    const auto txs = emu.transactions();
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0].type, transaction::kind::read);
    EXPECT_EQ(txs[0].address, address);
    EXPECT_EQ(txs[0].count, count);
  }

  // Declared before the console, so it is in place before the console starts and is removed after
  // the console is gone.
  sleep_recorder sleeps;  // a back-off, should one come, is not waited out
  emulator::station emu;
  station_handle ws = -1;
};

TEST_F(History, InfoReadsTheBookkeepingRegion) {
  emu.poke_bytes(0x6B2, {0x00, 0xF0, 0xFF, 0x35, 0x14, 0x07, 0x09, 0x09, 0x7B, 0x2A});
  int count1 = -1, count2 = -1, byte2 = -1;
  station_timestamp time{};
  // The first of the two plain bytes, 0x7B = 123, comes back as the result, and the second, 0x2A =
  // 42, through the last pointer.
  EXPECT_EQ(read_history_info(ws, &count1, &count2, &time, &byte2), 123);
  expect_one_read(0x6B2, 10);
  EXPECT_EQ(count1, 1);
  EXPECT_EQ(count2, 4096);
  EXPECT_EQ(time.minute, 35);
  EXPECT_EQ(time.hour, 14);
  EXPECT_EQ(time.day, 7);
  EXPECT_EQ(time.month, 9);
  EXPECT_EQ(time.year, 2009);
  EXPECT_EQ(byte2, 42);
}

TEST_F(History, SlotAddressAndNextSlot) {
  // Slot 0 holds 21.4 °C indoors, slot 174 holds 5.3 °C.
  emu.poke_nibbles(0x6C6, record_cells({353514, 450132, 67, 100, 14, 5}));
  // A slot begins at 0x6C6 + 19 * slot, so slot 174 is at 0x6C6 + 3306 = 0x13B0.
  emu.poke_nibbles(0x13B0, record_cells({353353, 450132, 67, 100, 14, 5}));
  const struct {
    int slot, address, next;
    double indoor;
  } cases[] = {
      {0, 0x6C6, 1, 21.4},    {174, 0x13B0, 0, 5.3},
      {-1, 0x13B0, 0, 5.3},   // reduced into the ring, not read below it
      {175, 0x6C6, 1, 21.4},  // nor above it
      {-175, 0x6C6, 1, 21.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    emu.clear_transcript();
    history::record r{};
    // The next slot also comes from the reduced number: -1 is read as slot 174 and gives 0, just
    // as 174 itself does.
    EXPECT_EQ(read(c.slot, r, units()), c.next);
    expect_one_read(c.address, 10);
    EXPECT_NEAR(r.temperature_in, c.indoor, 1e-9);
  }
}

TEST_F(History, OutParametersInOrderAndInUnits) {
  // The values behind the ten pointers all differ, so two of them swapped in the reader would fail
  // here.
  emu.poke_bytes(0x6C6, {0xEA, 0x64, 0x45, 0xE5, 0x6D, 0x67, 0x64, 0xE0, 0x00, 0x05});
  history::record r{};
  EXPECT_EQ(read(0, r, units(1, 3.6, 25.4, 33.8639)), 1);
  EXPECT_NEAR(r.temperature_in, 70.52, 1e-9);
  EXPECT_NEAR(r.temperature_out, 41.54, 1e-9);
  EXPECT_NEAR(r.pressure, 1013.2 / 33.8639, 1e-12);
  EXPECT_EQ(r.humidity_in, 45);
  EXPECT_EQ(r.humidity_out, 67);
  EXPECT_NEAR(r.raincount, 51.8 / 25.4, 1e-12);
  EXPECT_NEAR(r.windspeed, 5.04, 1e-12);
  EXPECT_EQ(r.winddir, 112.5);
  EXPECT_NEAR(r.dewpoint, 31.426971562899098, 1e-9);
  EXPECT_NEAR(r.windchill, 39.934193364202926, 1e-9);
}

// Known values for slot i, spread over each field's range.
struct chosen {
  int indoor_tenths, outdoor_tenths;  // -300 to 699
  int pressure_tenths;                // 5022 to 15021
  int humidity_in, humidity_out;
  int rain, wind, direction;
};

// Gives a record that depends on the slot alone, so the same call can fill the memory and check
// it. Slot 1 gets -26.3 °C indoors, -23.6 °C outdoors and 559.9 hPa. 37 shares no factor with
// 1000, so the 175 indoor temperatures all differ and a record from the wrong slot is caught.
chosen chosen_for(int i) {
  return {(i * 37) % 1000 - 300,    (i * 53 + 11) % 1000 - 300,
          5022 + (i * 577) % 10000, (i * 7) % 100,
          (i * 13 + 1) % 100,       (i * 23) % 4096,
          (i * 17) % 300,           i % 16};
}

// Packs the values as the station does. The remainder drops the leading digit of a pressure from
// 1000 hPa up: 10132 tenths are stored as 0132. For slot 1 the two packed numbers are 64037 and
// 75599.
stored_record store(const chosen& c) {
  return {(c.outdoor_tenths + 300) * 1000 + (c.indoor_tenths + 300),
          c.humidity_in * 10000 + c.pressure_tenths % 10000,
          c.humidity_out,
          c.rain,
          c.wind,
          c.direction};
}

TEST_F(History, WalkTheWholeRing) {
  for (int i = 0; i < 175; ++i)
    emu.poke_nibbles(0x6C6 + 19 * i, record_cells(store(chosen_for(i))));
  emu.clear_transcript();

  int slot = 0;
  for (int i = 0; i < 175; ++i) {
    SCOPED_TRACE(i);
    const chosen c = chosen_for(i);
    history::record r{};
    const int next = read(slot, r, units());
    // The walk follows the returned slot and not the loop counter, so a wrong successor shows here
    // before it leads to a wrong record.
    EXPECT_EQ(next, (i + 1) % 175);
    EXPECT_NEAR(r.temperature_in, c.indoor_tenths / 10.0, 1e-9);
    EXPECT_NEAR(r.temperature_out, c.outdoor_tenths / 10.0, 1e-9);
    EXPECT_NEAR(r.pressure, c.pressure_tenths / 10.0, 1e-9);
    EXPECT_EQ(r.humidity_in, c.humidity_in);
    EXPECT_EQ(r.humidity_out, c.humidity_out);
    EXPECT_NEAR(r.raincount, c.rain * 0.518, 1e-9);
    EXPECT_NEAR(r.windspeed, c.wind / 10.0, 1e-12);
    EXPECT_EQ(r.winddir, c.direction * 22.5);
    // The expected chill comes from the library's own formula, which has tests of its own above;
    // this line checks that the right inputs reach it, with tenths of m/s turned into km/h by
    // 0.36.
    EXPECT_NEAR(r.windchill, history::wind_chill(r.temperature_out, c.wind * 0.36), 1e-9);
    const double dew = history::dew_point(r.temperature_out, c.humidity_out);
    // Slots 23 and 123 have an outdoor humidity of 0 and therefore no dew point. NaN compares
    // unequal to itself, so it needs its own check.
    if (std::isnan(dew)) {
      EXPECT_TRUE(std::isnan(r.dewpoint));
    } else {
      EXPECT_NEAR(r.dewpoint, dew, 1e-9);
    }
    slot = next;
  }
  EXPECT_EQ(slot, 0);  // wrapped after 174

  const auto txs = emu.transactions();
  ASSERT_EQ(txs.size(), 175u);
  for (int i = 0; i < 175; ++i) {
    // Neighbouring records share a byte when read as ten bytes, so each transfer starts 19 cells
    // after the last and not 20.
    EXPECT_EQ(txs[i].address, 0x6C6 + 19 * i);
    EXPECT_EQ(txs[i].count, 10);
  }
}

// ---- the bulk read ---------------------------------------------------------------

struct slot_record {
  int slot;
  history::record record;
};

// Every field to the last bit, NaN included.
bool same_bits(const history::record& a, const history::record& b) {
  // Comparing bit patterns makes a NaN equal to the same NaN and tells 0.0 from -0.0, neither of
  // which == would do.
  const double da[] = {a.temperature_in, a.temperature_out, a.pressure, a.raincount,
                       a.windspeed,      a.winddir,         a.dewpoint, a.windchill};
  const double db[] = {b.temperature_in, b.temperature_out, b.pressure, b.raincount,
                       b.windspeed,      b.winddir,         b.dewpoint, b.windchill};
  for (std::size_t i = 0; i < std::size(da); ++i) {
    if (std::bit_cast<std::uint64_t>(da[i]) != std::bit_cast<std::uint64_t>(db[i])) return false;
  }
  return a.humidity_in == b.humidity_in && a.humidity_out == b.humidity_out;
}

class HistoryBulk : public History {
 protected:
  // The history region and what lies around it, cell by cell, random junk:
  // digits above 9, any pressure, any humidity.
  void fill_with_junk(unsigned seed) {
    // A fixed seed gives the same cells on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    bytes cells(0x1400 - 0x6B2);
    // Only four bits are kept, because a cell holds no more.
    for (unsigned char& c : cells) c = static_cast<unsigned char>(random() & 0xF);
    emu.poke_nibbles(0x6B2, cells);
  }

  std::vector<slot_record> bulk(int first, int count, const station_config& c) {
    std::vector<slot_record> out;
    const int handed =
        read_history_records(ws, first, count, &c, [&](int slot, const history::record& r) {
          out.push_back({slot, r});
          return true;
        });
    // The returned count has to match the number of times the sink was called.
    EXPECT_EQ(handed, static_cast<int>(out.size()));
    return out;
  }

  std::vector<slot_record> singles(int first, int count, const station_config& c) {
    std::vector<slot_record> out;
    // Reduced first, so that the slot numbers noted here are the ones the bulk read hands to its
    // sink: for -1 both start with 174.
    int slot = history::ring_slot(first);
    for (int i = 0; i < count; ++i) {
      history::record r{};
      const int next = read(slot, r, c);
      out.push_back({slot, r});
      slot = next;
    }
    return out;
  }

  void expect_same(const std::vector<slot_record>& got, const std::vector<slot_record>& want) {
    // Stops on a difference in length, so the loop does not index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].slot, want[i].slot) << i;
      EXPECT_TRUE(same_bits(got[i].record, want[i].record)) << "record " << i;
    }
  }
};

TEST_F(HistoryBulk, EqualsSingleReadsToTheLastBit) {
  fill_with_junk(16);
  struct run_case {
    int first, count;
    station_config config;
  };
  const run_case cases[] = {
      {0, 175, units()},
      {170, 10, units(1, 3.6, 25.4, 33.8638864)},  // across the wrap, US units
      {174, 175, units(0, 2.23693629)},            // the whole ring from its last slot
      {-1, 2, units()},                            // slots reduced into the ring
      {93, 1, units()},
      {7, 0, units()},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " +" << c.count);
    // The single reads are the reference. Reading leaves the memory unchanged, so both ways see
    // the same junk.
    const std::vector<slot_record> want = singles(c.first, c.count, c.config);
    emu.clear_transcript();
    expect_same(bulk(c.first, c.count, c.config), want);
  }
}

TEST_F(HistoryBulk, ReadsFifteenBytesAcrossRecordsAndSplitsOnlyAtTheWrap) {
  fill_with_junk(21);
  struct transfers_case {
    int first, count;
    std::vector<std::pair<int, int>> reads;
  };
  std::vector<std::pair<int, int>> whole_ring;
  // 175 records are 3325 cells. Full transfers of 15 bytes take 30 cells each, 110 of them take
  // 3300, and the 25 cells left need 13 bytes.
  for (int i = 0; i < 110; ++i) whole_ring.emplace_back(0x6C6 + 30 * i, 15);
  whole_ring.emplace_back(0x6C6 + 3300, 13);  // 25 cells left, and 0x13C3
  const transfers_case cases[] = {
      {0, 175, whole_ring},
      // Slots 170 to 174, 95 cells from 0x1364, then slots 0 to 4 from 0x6C6.
      {170,
       10,
       {{0x1364, 15},
        {0x1382, 15},
        {0x13A0, 15},
        {0x13BE, 3},
        {0x6C6, 15},
        {0x6E4, 15},
        {0x702, 15},
        {0x720, 3}}},
      // An odd slot begins at an odd cell; one record is its own 10-byte read.
      {1, 1, {{0x6D9, 10}}},
      {2, 2, {{0x6EC, 15}, {0x70A, 4}}},
      {174, 2, {{0x13B0, 10}, {0x6C6, 10}}},
      {3, 0, {}},
  };
  for (const transfers_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " +" << c.count);
    emu.clear_transcript();
    bulk(c.first, c.count, units());
    // A run is cut into transfers without regard to record borders. Two records from slot 2 are 38
    // cells: 15 bytes take 30 of them and 4 bytes the other 8.
    EXPECT_EQ(reads_of(emu.transactions()), c.reads);
    // Without faults each transfer succeeds at the first attempt and takes one handshake.
    EXPECT_EQ(emu.handshakes(), static_cast<int>(c.reads.size()));
  }
}

TEST_F(HistoryBulk, SinkEndsTheReadAfterARecord) {
  fill_with_junk(5);
  int taken = 0;
  const station_config c = units();
  const int handed =
      read_history_records(ws, 0, 10, &c, [&](int, const history::record&) { return ++taken < 3; });
  // The record for which the sink returns false has been handed over, so it counts.
  EXPECT_EQ(handed, 3);
  // Three records are 57 cells: two reads, and none after the sink said stop.
  EXPECT_EQ(reads_of(emu.transactions()),
            (std::vector<std::pair<int, int>>{{0x6C6, 15}, {0x6E4, 15}}));
}

TEST_F(HistoryBulk, EachReadIsRetriedAfterLineFaults) {
  fill_with_junk(99);
  // Taken before any fault is set, so the reference comes over a clean line.
  const std::vector<slot_record> want = singles(168, 14, units());
  struct fault_case {
    const char* what;
    emulator::faults faults;
    std::vector<int> reads;  // read entries at each transfer address, in order
    int handshakes;          // one per attempt
  };
  emulator::faults checksums;
  // The fault covers 49 reads, so the first transfer takes 50 attempts and the other nine one
  // each: 59 handshakes.
  checksums.bad_checksum_reads = 49;  // the first read succeeds at its 50th attempt
  emulator::faults length_ack;
  length_ack.wrong_ack_position = 4;  // the length byte of the read after the wrap
  length_ack.wrong_ack_transactions = 49;
  // Limits the fault to the sixth transfer, so retries have to work in the middle of a run and not
  // only at its start.
  length_ack.wrong_ack_address = 0x6C6;
  emulator::faults address_ack;  // the third address byte of the fourth read
  address_ack.wrong_ack_position = 2;
  // Seven broken attempts and ten good ones give 17 handshakes, while the transcript still shows
  // ten reads.
  address_ack.wrong_ack_transactions = 7;
  address_ack.wrong_ack_address = 0x1398;
  emulator::faults noise;
  noise.noise_before_handshake = 3;
  const std::vector<int> once(10, 1);
  const fault_case cases[] = {
      {"bad checksums", checksums, {50, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 59},
      {"wrong length answers", length_ack, {1, 1, 1, 1, 1, 50, 1, 1, 1, 1}, 59},
      // Ended at an address byte, an attempt leaves no read entry.
      {"wrong address answers", address_ack, once, 17},
      {"noise before each handshake answer", noise, once, 10},
  };
  // Slots 168 to 174 are 133 cells from 0x133E, slots 0 to 6 as many from 0x6C6.
  const int addresses[] = {0x133E, 0x135C, 0x137A, 0x1398, 0x13B6,
                           0x6C6,  0x6E4,  0x702,  0x720,  0x73E};
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.what);
    emu.clear_transcript();
    emu.set_faults(c.faults);
    expect_same(bulk(168, 14, units()), want);
    // Takes the fault away again, so that what is left of it does not reach the next case.
    emu.set_faults({});
    std::vector<int> entries;
    for (const int address : addresses) {
      int n = 0;
      // Counts the attempts for each transfer, so the right total at the wrong address would still
      // fail.
      for (const auto& t : emu.transactions()) n += t.address == address ? 1 : 0;
      entries.push_back(n);
    }
    EXPECT_EQ(entries, c.reads);
    EXPECT_EQ(emu.handshakes(), c.handshakes);
  }
}

TEST_F(HistoryBulk, ReadFailingFiftyTimesEndsTheProcessAfterTheRecordsHanded) {
  fill_with_junk(7);
  emulator::faults f;
  f.wrong_ack_position = 4;
  // Fifty failures use up the attempts of read_safe; with 49, as in the test above, the read would
  // still succeed.
  f.wrong_ack_transactions = 50;
  f.wrong_ack_address = 0x702;  // the third read: records 0 to 2 are in by then
  emu.set_faults(f);
  const station_config c = units();
  EXPECT_EXIT(read_history_records(ws, 0, 10, &c,
                                   [](int slot, const history::record&) {
                                     // Written to stderr because EXPECT_EXIT matches its pattern
                                     // against that stream of the child process. The order of the
                                     // lines shows that the three records reached the sink before
                                     // the read failed.
                                     std::fprintf(stderr, "record %d\n", slot);
                                     return true;
                                   }),
              testing::ExitedWithCode(1), "record 0\nrecord 1\nrecord 2\nread_safe\\(\\) error: ");
}

TEST_F(History, FailedReadEndsTheProcess) {
  emulator::faults f;
  // Unlike a wrong answer, a bad checksum shows once the data has arrived; fifty of them have to
  // end the process in the same way.
  f.bad_checksum_reads = 50;
  emu.set_faults(f);
  history::record r{};
  EXPECT_EXIT(read(3, r, units()), testing::ExitedWithCode(1), "read_safe\\(\\) error: ");
}

}  // namespace
}  // namespace quorvel
