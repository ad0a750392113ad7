// The units a configuration chooses among, in one table: the names the file
// gives each, the factor the readers take, the label printed after a value and
// the decimals it is printed with. The loader turns names into settings with
// it, and every output finds labels and decimals in it, by the unit that the
// configuration chose (never by comparing factors).
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quorvel {

struct station_config;  // config/config.h

// The quantities whose unit the configuration sets.
enum class unit_quantity : unsigned char { temperature, wind_speed, rain, pressure };

// One per row of unit_table, in its order.
enum class unit_id : unsigned char {
  celsius,
  fahrenheit,
  metres_per_second,
  kilometres_per_hour,
  miles_per_hour,
  millimetres,
  inches,
  hectopascals,
  inches_of_mercury,
};

struct unit {
  unit_id id;
  unit_quantity quantity;
  // The configuration values that choose it, compared whole and
  // case-sensitively; the second is empty for most units.
  std::string_view names[2];
  // What the readers take: a wind speed in m/s is multiplied by it, a rain
  // amount in mm and a pressure in hPa are divided by it. Temperatures are
  // converted by formula, not by a factor: 1 for both of them.
  double factor;
  std::string_view label;  // printed after a value: "km/h"
  // Decimals of a value in this unit: as the quorvel tool prints a reading
  // (the console's own resolution), and as a logged row stores it.
  int decimals;
  int row_decimals;
};

// clang-format off
inline constexpr unit unit_table[] = {
//   id                            quantity                     names          factor      label   dec row
    {unit_id::celsius,             unit_quantity::temperature, {"C"},          1.0,        "°C",   2,  1},
    {unit_id::fahrenheit,          unit_quantity::temperature, {"F"},          1.0,        "°F",   2,  1},
    {unit_id::metres_per_second,   unit_quantity::wind_speed,  {"m/s"},        1.0,        "m/s",  1,  1},
    {unit_id::kilometres_per_hour, unit_quantity::wind_speed,  {"km/h"},       3.6,        "km/h", 1,  1},
    {unit_id::miles_per_hour,      unit_quantity::wind_speed,  {"MPH"},        2.23693629, "mph",  1,  1},
    {unit_id::millimetres,         unit_quantity::rain,        {"mm"},         1.0,        "mm",   2,  1},
    {unit_id::inches,              unit_quantity::rain,        {"IN"},         25.4,       "in",   3,  1},
    {unit_id::hectopascals,        unit_quantity::pressure,    {"hPa", "mb"},  1.0,        "hPa",  1,  1},
    {unit_id::inches_of_mercury,   unit_quantity::pressure,    {"INHG"},       33.8638864, "inHg", 3,  1},
};

// The configuration key of each quantity, in the order of unit_quantity.
inline constexpr std::string_view unit_keys[] = {"TEMPERATURE", "WIND_SPEED", "RAIN", "PRESSURE"};
// clang-format on

constexpr const unit& unit_of(unit_id id) {
  return unit_table[static_cast<std::size_t>(id)];
}

constexpr std::string_view unit_key(unit_quantity q) {
  return unit_keys[static_cast<std::size_t>(q)];
}

// The unit a quantity's values have before any conversion: m/s, mm, hPa, °C.
constexpr const unit& base_unit(unit_quantity q) {
  for (const unit& u : unit_table) {
    if (u.quantity == q) return u;
  }
  return unit_table[0];  // not reached: every quantity has units
}

// The unit that the configuration line "key name" chooses; null when the key
// is not a unit key or the name is not one of its units.
constexpr const unit* find_unit(std::string_view key, std::string_view name) {
  for (const unit& u : unit_table) {
    if (key != unit_key(u.quantity)) continue;
    for (std::string_view n : u.names) {
      if (!n.empty() && n == name) return &u;
    }
  }
  return nullptr;
}

// Sets the unit of its quantity in `config`: the factor (or, for
// temperatures, the unit flag) together with the record of which unit it is.
void choose_unit(station_config* config, const unit& u);

// The unit that `config` chose for `q`. Null when the factor in `config` is
// not that unit's own: a caller set the factor alone, and the values then
// are in no unit of the table (show them as the base unit times the factor).
// Temperatures always have a unit: the flag's non-zero values are Fahrenheit.
const unit* configured_unit(const station_config& config, unit_quantity q);

namespace unit_checks {
constexpr bool table_in_id_order() {
  for (std::size_t i = 0; i < std::size(unit_table); ++i) {
    if (static_cast<std::size_t>(unit_table[i].id) != i) return false;
  }
  return true;
}
static_assert(table_in_id_order(), "unit_of indexes the table by id");
static_assert(std::size(unit_keys) == static_cast<std::size_t>(unit_quantity::pressure) + 1);
static_assert(base_unit(unit_quantity::wind_speed).factor == 1.0 &&
              base_unit(unit_quantity::rain).factor == 1.0 &&
              base_unit(unit_quantity::pressure).factor == 1.0);
static_assert(find_unit("PRESSURE", "mb") == &unit_of(unit_id::hectopascals));
}  // namespace unit_checks

}  // namespace quorvel
