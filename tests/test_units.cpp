// The one table of units: the configuration names that choose each unit, the
// factor the readers take from it, how the choice is found again, and the
// labels and numbers that every output shows with it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/units.h"

namespace quorvel {
namespace {

using json = nlohmann::json;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Units, ConfigurationNamesChooseTheirUnitAndFactor) {
  struct name_case {
    const char* key;
    const char* name;
    std::optional<unit_id> id;  // none: the line chooses nothing
    double factor;
    const char* label;
  };
  const name_case cases[] = {
      {"TEMPERATURE", "C", unit_id::celsius, 1.0, "°C"},
      {"TEMPERATURE", "F", unit_id::fahrenheit, 1.0, "°F"},
      {"WIND_SPEED", "m/s", unit_id::metres_per_second, 1.0, "m/s"},
      {"WIND_SPEED", "km/h", unit_id::kilometres_per_hour, 3.6, "km/h"},
      {"WIND_SPEED", "MPH", unit_id::miles_per_hour, 2.23693629, "mph"},
      {"RAIN", "mm", unit_id::millimetres, 1.0, "mm"},
      {"RAIN", "IN", unit_id::inches, 25.4, "in"},
      {"PRESSURE", "hPa", unit_id::hectopascals, 1.0, "hPa"},
      {"PRESSURE", "mb", unit_id::hectopascals, 1.0, "hPa"},
      {"PRESSURE", "INHG", unit_id::inches_of_mercury, 33.8638864, "inHg"},
      // Names are whole and case-sensitive, and belong to their own key.
      {"WIND_SPEED", "mph", std::nullopt, 0, ""},
      {"TEMPERATURE", "c", std::nullopt, 0, ""},
      {"PRESSURE", "inHg", std::nullopt, 0, ""},
      {"RAIN", "I", std::nullopt, 0, ""},
      {"RAIN", "", std::nullopt, 0, ""},
      {"RAIN", "MPH", std::nullopt, 0, ""},
      {"WIND", "m/s", std::nullopt, 0, ""},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.name);
    const unit* u = find_unit(c.key, c.name);
    if (!c.id) {
      EXPECT_EQ(u, nullptr);
      continue;
    }
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->id, *c.id);
    EXPECT_EQ(u->factor, c.factor);
    EXPECT_EQ(u->label, c.label);
    EXPECT_EQ(unit_key(u->quantity), c.key);

    // The loader sets the factor the readers take and the unit together.
    station_config config = default_configuration;
    apply_configuration_line(&config, std::string(c.key) + " " + c.name);
    EXPECT_EQ(configured_unit(config, u->quantity), u);
  }
}

TEST(Units, ChosenUnitIsFoundByWhatWasChosenNotByItsFactor) {
  for (const unit& u : unit_table) {
    SCOPED_TRACE(u.label);
    station_config config = default_configuration;
    choose_unit(&config, u);
    EXPECT_EQ(configured_unit(config, u.quantity), &u);
    // What the readers take.
    switch (u.quantity) {
      case unit_quantity::temperature:
        EXPECT_EQ(config.temperature_unit, u.id == unit_id::fahrenheit ? 1 : 0);
        break;
      case unit_quantity::wind_speed:
        EXPECT_EQ(config.wind_speed_factor, u.factor);
        break;
      case unit_quantity::rain:
        EXPECT_EQ(config.rain_factor, u.factor);
        break;
      case unit_quantity::pressure:
        EXPECT_EQ(config.pressure_factor, u.factor);
        break;
    }
  }

  // A factor set without its unit is in no unit of the table, even when it
  // equals one: the record says m/s.
  station_config by_hand = default_configuration;
  by_hand.wind_speed_factor = 1.5;
  by_hand.rain_factor = 25.4;
  EXPECT_EQ(configured_unit(by_hand, unit_quantity::wind_speed), nullptr);
  EXPECT_EQ(configured_unit(by_hand, unit_quantity::rain), nullptr);
  EXPECT_EQ(configured_unit(by_hand, unit_quantity::pressure), &unit_of(unit_id::hectopascals));

  // The temperature flag reads as the readers read it: any non-zero value is
  // Fahrenheit.
  for (const int flag : {1, 2, -1}) {
    by_hand.temperature_unit = flag;
    EXPECT_EQ(configured_unit(by_hand, unit_quantity::temperature)->id, unit_id::fahrenheit)
        << flag;
  }
  by_hand.temperature_unit = 0;
  EXPECT_EQ(configured_unit(by_hand, unit_quantity::temperature)->id, unit_id::celsius);
}

// The decimals the tool prints with: the console's resolution in the unit.
// A tenth of a degree is 0.18 °F, a tenth of a hPa 0.003 inHg, a history
// rain count 0.518 mm or 0.0204 in; the wind extremes come in 1/360 m/s,
// which is 0.01 km/h.
TEST(Units, PrintDecimalsAreTheResolutionInTheUnit) {
  struct decimals_case {
    const char* file;
    unit_quantity quantity;
    int reading, extreme, history;
  };
  const decimals_case cases[] = {
      {"", unit_quantity::temperature, 2, 2, 1},
      {"TEMPERATURE F", unit_quantity::temperature, 3, 3, 2},
      {"", unit_quantity::wind_speed, 1, 3, 1},
      {"WIND_SPEED km/h", unit_quantity::wind_speed, 1, 2, 1},
      {"WIND_SPEED MPH", unit_quantity::wind_speed, 1, 3, 1},
      {"", unit_quantity::rain, 2, 2, 1},
      {"RAIN IN", unit_quantity::rain, 4, 4, 2},
      {"", unit_quantity::pressure, 1, 1, 1},
      {"PRESSURE INHG", unit_quantity::pressure, 3, 3, 3},
  };
  for (const decimals_case& c : cases) {
    SCOPED_TRACE(c.file);
    station_config config = default_configuration;
    apply_configuration_line(&config, c.file);
    EXPECT_EQ(print_decimals(config, c.quantity, value_source::reading), c.reading);
    EXPECT_EQ(print_decimals(config, c.quantity, value_source::extreme), c.extreme);
    EXPECT_EQ(print_decimals(config, c.quantity, value_source::history), c.history);
  }

  // A factor set by hand, by the same rule: 0.1 m/s x 1.5 = 0.15 needs two,
  // 0.1 hPa / 10 = 0.01 exactly two, 0.01 mm / 2 = 0.005 three; a factor of
  // 0 resolves nothing.
  station_config by_hand = default_configuration;
  by_hand.wind_speed_factor = 1.5;
  by_hand.pressure_factor = 10;
  by_hand.rain_factor = 2;
  EXPECT_EQ(print_decimals(by_hand, unit_quantity::wind_speed, value_source::reading), 2);
  EXPECT_EQ(print_decimals(by_hand, unit_quantity::pressure, value_source::reading), 2);
  EXPECT_EQ(print_decimals(by_hand, unit_quantity::rain, value_source::reading), 3);
  by_hand.wind_speed_factor = 0;
  EXPECT_EQ(print_decimals(by_hand, unit_quantity::wind_speed, value_source::reading), 0);
}

TEST(Units, LabelsFollowTheConfiguration) {
  struct row {
    const char* file;
    const char* temperature;
    const char* wind;
    const char* rain;
    const char* pressure;
  };
  const row rows[] = {
      {"", "°C", "m/s", "mm", "hPa"},
      {"TEMPERATURE F\nWIND_SPEED km/h\nRAIN IN\nPRESSURE INHG\n", "°F", "km/h", "in", "inHg"},
      {"WIND_SPEED MPH\nPRESSURE mb\n", "°C", "mph", "mm", "hPa"},
  };
  for (const row& r : rows) {
    station_config c = default_configuration;
    apply_configuration_text(&c, r.file);
    const unit_labels u = labels_for(c);
    EXPECT_EQ(u.temperature, r.temperature) << r.file;
    EXPECT_EQ(u.wind_speed, r.wind) << r.file;
    EXPECT_EQ(u.rain, r.rain) << r.file;
    EXPECT_EQ(u.pressure, r.pressure) << r.file;
  }
  station_config odd = default_configuration;
  odd.wind_speed_factor = 1.5;
  const unit_labels u = labels_for(odd);
  EXPECT_EQ(u.wind_speed, "m/s x 1.5");
  // Tenths of a m/s times 1.5 come in steps of 0.15.
  EXPECT_EQ(u.decimals_of(unit_quantity::wind_speed, value_source::reading), 2);
}

// Rounded to the resolution and printed in the shortest form, never with
// binary noise; the JSON number is the same value.
TEST(Units, NumbersAreRoundedAndShortest) {
  struct number_case {
    double value;
    int decimals;
    const char* text;
  };
  const number_case cases[] = {
      {14.200000000000003, 1, "14.2"},
      {20.299999999999997, 2, "20.3"},
      {0.1 + 0.2, 2, "0.3"},
      {52.0 + 0.4 + 0.07 - 30.0, 2, "22.47"},
      {22.47 * 9.0 / 5.0 + 32.0, 3, "72.446"},
      {1234.56 / 25.4, 4, "48.6047"},
      {1013.5 / 33.8638864, 3, "29.929"},
      {100.0, 2, "100"},
      {-4.5, 1, "-4.5"},
      {-0.04, 1, "0"},  // never "-0"
      {0.0001, 4, "0.0001"},
      {1e20, 1, "100000000000000000000"},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.value, c.decimals), c.text);
    EXPECT_EQ(json(rounded(c.value, c.decimals)), json::parse(c.text));
    EXPECT_EQ(rounded(c.value, c.decimals), std::stod(c.text));
  }
  EXPECT_EQ(number_text(nan, 2), "");
  EXPECT_EQ(number_text(std::numeric_limits<double>::infinity(), 2), "");
  EXPECT_TRUE(std::isnan(rounded(nan, 2)));
  EXPECT_EQ(json(rounded(14.200000000000003, 1)).dump(), "14.2");
}

}  // namespace
}  // namespace quorvel
