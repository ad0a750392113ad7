// The one table of units: the configuration names that choose each unit, the
// factor the readers take from it, and how the choice is found again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.h"
#include "config/units.h"

namespace quorvel {
namespace {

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

}  // namespace
}  // namespace quorvel
