// The derived values against worked examples computed apart from this code
// (double precision, no rounding on the way), to a hundredth; then as the
// readings record carries them, in the configured units, unknown where an
// input is.
#include "station/derived.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/config.h"
#include "station/quantities.h"

namespace quorvel {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tolerance = 0.01;

constexpr double celsius(double fahrenheit) {
  return (fahrenheit - 32) * 5 / 9;
}
constexpr double fahrenheit(double celsius) {
  return celsius * 9 / 5 + 32;
}

TEST(DerivedValues, HeatIndexOfTheWorkedExamples) {
  struct {
    double t_f, rh, hi_f;
    const char* path;
  } cases[] = {
      {70, 40, 68.5800, "simple"},
      {75, 50, 74.5500, "simple"},
      {80, 50, 80.8029, "Rothfusz"},
      {80, 95, 87.7981, "Rothfusz + high humidity"},
      {85, 90, 101.7808, "Rothfusz + high humidity"},
      {90, 50, 94.5969, "Rothfusz"},
      {90, 95, 126.6232, "Rothfusz, no adjustment above 87 F"},
      {96, 10, 90.3616, "Rothfusz - low humidity"},
      {100, 60, 129.4890, "Rothfusz"},
      // At 40 F and below: the temperature.
      {40, 50, 40, "cold"},
      {-10, 90, -10, "cold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t_f) + " F, " + std::to_string(c.rh) + " %: " + c.path);
    EXPECT_NEAR(fahrenheit(derived::heat_index(celsius(c.t_f), c.rh)), c.hi_f, tolerance);
  }
  // Given in °C.
  EXPECT_NEAR(derived::heat_index(26.7, 60), 27.7125, tolerance);
  EXPECT_NEAR(derived::heat_index(32, 50), 34.3637, tolerance);
  EXPECT_NEAR(derived::heat_index(35, 70), 50.3406, tolerance);
  // Whole degrees as the weather service's calculator gives them.
  EXPECT_EQ(std::lround(fahrenheit(derived::heat_index(celsius(90), 50))), 95);
  EXPECT_EQ(std::lround(fahrenheit(derived::heat_index(celsius(80), 95))), 88);
}

TEST(DerivedValues, ApparentTemperatureOfTheWorkedExamples) {
  struct {
    double t, rh, ws, at;
  } cases[] = {
      {25, 50, 2, 24.8112}, {30, 70, 1, 35.0683},  {10, 80, 5, 5.7366},
      {35, 20, 0, 34.6971}, {7.17, 32, 0, 4.2390},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + " C, " + std::to_string(c.rh) + " %, " +
                 std::to_string(c.ws) + " m/s");
    EXPECT_NEAR(derived::apparent_temperature(c.t, c.rh, c.ws), c.at, tolerance);
  }
}

TEST(DerivedValues, FeelsLikeOfTheWorkedExamples) {
  struct {
    double t, kmh, rh, feels;
    const char* part;
  } cases[] = {
      {5, 20, 80, 1.0670, "wind chill"},
      {10, 30, 50, 6.5746, "wind chill, the blend's cold end"},
      {15, 10, 60, 13.8720, "half and half"},
      {20, 30, 50, 15.0203, "apparent temperature, the blend's warm end"},
      {25, 10, 60, 25.2954, "apparent temperature"},
      {32, 5, 40, 33.4846, "apparent temperature"},
      // Calm: the wind chill is the temperature.
      {-5, 4.8, 70, -5, "calm"},
      // Above 72 km/h the apparent temperature takes 72.
      {30, 100, 50, derived::feels_like(30, 50, 20), "a gale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + " C, " + std::to_string(c.kmh) + " km/h, " +
                 std::to_string(c.rh) + " %: " + c.part);
    EXPECT_NEAR(derived::feels_like(c.t, c.rh, c.kmh / 3.6), c.feels, tolerance);
  }
}

TEST(DerivedValues, NothingIsMadeOfUnknownOrImpossibleInputs) {
  for (const double t : {nan, std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(std::isnan(derived::heat_index(t, 50)));
    EXPECT_TRUE(std::isnan(derived::apparent_temperature(t, 50, 1)));
    EXPECT_TRUE(std::isnan(derived::feels_like(t, 50, 1)));
  }
  for (const double rh : {nan, -1.0, 101.0}) {
    EXPECT_TRUE(std::isnan(derived::heat_index(30, rh))) << rh;
    EXPECT_TRUE(std::isnan(derived::apparent_temperature(30, rh, 1))) << rh;
    EXPECT_TRUE(std::isnan(derived::feels_like(30, rh, 1))) << rh;
  }
  for (const double ws : {nan, -0.1}) {
    EXPECT_TRUE(std::isnan(derived::apparent_temperature(30, 50, ws))) << ws;
    EXPECT_TRUE(std::isnan(derived::feels_like(30, 50, ws))) << ws;
  }
  // The heat index takes no wind.
  EXPECT_NEAR(derived::heat_index(32, 50), 34.3637, tolerance);
}

// In the readings record: from the values as read, in the configured units,
// to a tenth in every output; never a column of the row.
TEST(DerivedValues, TheReadingsCarryThemInTheConfiguredUnits) {
  station_config metric = default_configuration;
  station_config us = default_configuration;
  choose_unit(&us, unit_of(unit_id::fahrenheit));
  choose_unit(&us, unit_of(unit_id::miles_per_hour));

  current_readings r;
  r.temperature_outdoor = 25;
  r.humidity_outdoor = 60;
  r.wind_speed = 10 / 3.6;
  derive_values(r, metric);
  EXPECT_NEAR(r.feels_like, 25.2954, tolerance);
  EXPECT_NEAR(r.apparent_temperature, derived::apparent_temperature(25, 60, 10 / 3.6), 1e-9);
  EXPECT_NEAR(r.heat_index, derived::heat_index(25, 60), 1e-9);

  current_readings f;
  f.temperature_outdoor = fahrenheit(25);
  f.humidity_outdoor = 60;
  f.wind_speed = 10 / 3.6 * us.wind_speed_factor;
  derive_values(f, us);
  EXPECT_NEAR(f.feels_like, fahrenheit(25.2954), tolerance);
  EXPECT_NEAR(f.heat_index, fahrenheit(r.heat_index), 1e-9);
  EXPECT_NEAR(f.apparent_temperature, fahrenheit(r.apparent_temperature), 1e-9);

  // No valid wind sample: what needs the wind is unknown, the heat index not.
  f.wind_speed = nan;
  derive_values(f, us);
  EXPECT_TRUE(std::isnan(f.feels_like));
  EXPECT_TRUE(std::isnan(f.apparent_temperature));
  EXPECT_FALSE(std::isnan(f.heat_index));

  for (const quantity q :
       {quantity::heat_index, quantity::apparent_temperature, quantity::feels_like}) {
    const quantity_info& info = info_of(q);
    SCOPED_TRACE(info.key);
    EXPECT_TRUE(is_derived(info));
    EXPECT_FALSE(in_row(info));
    EXPECT_EQ(info.kind, value_kind::temperature);
    EXPECT_EQ(decimals_of(info, us, false), derived_decimals);
    EXPECT_EQ(decimals_of(info, labels_for(metric)), derived_decimals);
  }
  for (const quantity_info& q : quantities) {
    EXPECT_TRUE(!is_derived(q) || q.number != nullptr) << q.key;
  }
}

}  // namespace
}  // namespace quorvel
