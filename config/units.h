// The units a configuration chooses among, in one table: the names the file
// gives each, the factor the readers take, the label printed after a value and
// the decimals it is printed and stored with. The loader turns names into
// settings with it, and every output finds labels and decimals in it, by the
// unit that the configuration chose (never by comparing factors).
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace quorvel {

struct station_config;  // config/config.h

// The quantities whose unit the configuration sets.
enum class unit_quantity : unsigned char { temperature, wind_speed, rain, pressure };

// Where a value comes from. The console keeps a quantity in steps of its own
// in each (console_steps below).
enum class value_source : unsigned char {
  reading,  // a current value
  extreme,  // a min/max record
  history,  // a history record
};
inline constexpr int value_sources = 3;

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
  // Decimals the quorvel tool prints a value in this unit with, by its
  // source (value_source order): the console's own resolution, as the rule
  // of print_decimals_for_step gives it (checked below).
  int decimals[value_sources];
  // Decimals a logged row stores: tenths, but hundredths of an inch of rain
  // or of mercury, since a tenth of an inHg is 3.4 hPa and a tenth of an
  // inch is more rain than most hours bring.
  int row_decimals;
};

// clang-format off
inline constexpr unit unit_table[] = {
// decimals: of a reading, an extreme, a history record (value_source order)
//   id                            quantity                     names          factor      label   decimals   row
    {unit_id::celsius,             unit_quantity::temperature, {"C"},          1.0,        "°C",   {2, 2, 1}, 1},
    {unit_id::fahrenheit,          unit_quantity::temperature, {"F"},          1.0,        "°F",   {3, 3, 2}, 1},
    {unit_id::metres_per_second,   unit_quantity::wind_speed,  {"m/s"},        1.0,        "m/s",  {1, 3, 1}, 1},
    {unit_id::kilometres_per_hour, unit_quantity::wind_speed,  {"km/h"},       3.6,        "km/h", {1, 2, 1}, 1},
    {unit_id::miles_per_hour,      unit_quantity::wind_speed,  {"MPH"},        2.23693629, "mph",  {1, 3, 1}, 1},
    {unit_id::millimetres,         unit_quantity::rain,        {"mm"},         1.0,        "mm",   {2, 2, 1}, 1},
    {unit_id::inches,              unit_quantity::rain,        {"IN"},         25.4,       "in",   {4, 4, 2}, 2},
    {unit_id::hectopascals,        unit_quantity::pressure,    {"hPa", "mb"},  1.0,        "hPa",  {1, 1, 1}, 1},
    {unit_id::inches_of_mercury,   unit_quantity::pressure,    {"INHG"},       33.8638864, "inHg", {3, 3, 3}, 2},
};

// The steps the console keeps each quantity in, in its base unit, by source:
// hundredths of a degree in a reading, tenths in a history record; a tenth
// of a m/s, but 1/360 m/s in the wind extremes; hundredths of a mm, but
// counts of 0.518 mm in a history record; tenths of a hPa everywhere.
inline constexpr double console_steps[][value_sources] = {
//   reading  extreme      history
    {0.01,    0.01,        0.1},    // temperature, °C
    {0.1,     1.0 / 360,   0.1},    // wind speed, m/s
    {0.01,    0.01,        0.518},  // rain, mm
    {0.1,     0.1,         0.1},    // pressure, hPa
};

// The configuration key of each quantity, in the order of unit_quantity.
inline constexpr std::string_view unit_keys[] = {"TEMPERATURE", "WIND_SPEED", "RAIN", "PRESSURE"};
// clang-format on

// Values the tool derives rather than reads (the dew point and wind chill of
// a history record, the heat index, apparent temperature and feels-like of a
// reading) have one decimal in any unit: their formulas are no finer than
// that.
inline constexpr int derived_decimals = 1;

// Directions come in steps of 22.5 degrees.
inline constexpr int direction_decimals = 1;

// Beyond this, more decimals tell nothing of a console's values.
inline constexpr int max_print_decimals = 9;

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

constexpr double console_step(unit_quantity q, value_source s) {
  return console_steps[static_cast<std::size_t>(q)][static_cast<std::size_t>(s)];
}

// The decimals the tool prints a value in `u` from `s` with.
constexpr int decimals_of(const unit& u, value_source s) {
  return u.decimals[static_cast<std::size_t>(s)];
}

// The step of a quantity once converted as the readers convert it: a wind
// speed multiplied by `factor`, a rain amount or a pressure divided by it, a
// temperature times 9/5 for Fahrenheit (`factor` is not used for it).
constexpr double converted_step(unit_quantity q, value_source s, double factor,
                                bool fahrenheit = false) {
  const double step = console_step(q, s);
  switch (q) {
    case unit_quantity::temperature:
      return fahrenheit ? step * 9.0 / 5.0 : step;
    case unit_quantity::wind_speed:
      return step * factor;
    default:
      return step / factor;
  }
}

constexpr double step_in(const unit& u, value_source s) {
  return converted_step(u.quantity, s, u.factor, u.id == unit_id::fahrenheit);
}

// The rule for how many decimals a value is printed with, from the step it
// comes in: the fewest decimals that either show every such value exactly
// (the step is a whole number of the last decimal's units) or put the
// printed value within a quarter step of the stored one (the last decimal is
// at most half the step), so that no two values the console can hold print
// alike. 0.01 °C: 2; 0.18 °F: 2; 0.1 hPa in inHg (0.00295): 3; 0.518 mm: 1.
constexpr int print_decimals_for_step(double step) {
  if (!(step > 0)) return 0;  // a factor of 0 or NaN: nothing to resolve
  double unit_of_last = 1.0;  // 10^-d
  for (int d = 0; d < max_print_decimals; ++d) {
    if (unit_of_last <= step / 2) return d;
    // Below 2 here (20 after the first pass), so the cast cannot overflow.
    // Positive, so + 0.5 and the cast round it; std::lround is no constexpr.
    const double scaled = step / unit_of_last;
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    const double whole = static_cast<double>(static_cast<long long>(scaled + 0.5));
    const double off = scaled > whole ? scaled - whole : whole - scaled;
    if (whole >= 1 && off <= 1e-9 * scaled) return d;
    unit_of_last /= 10;
  }
  return max_print_decimals;
}

// Sets the unit of its quantity in `config`: the factor (or, for
// temperatures, the unit flag) together with the record of which unit it is.
void choose_unit(station_config* config, const unit& u);

// The unit that `config` chose for `q`. Null when the factor in `config` is
// not that unit's own: a caller set the factor alone, and the values then
// are in no unit of the table (show them as the base unit times the factor).
// Temperatures always have a unit: the flag's non-zero values are Fahrenheit.
const unit* configured_unit(const station_config& config, unit_quantity q);

// Decimals the tool prints a value of `q` from `s` with in the units of
// `config`: the configured unit's, or by the rule for a factor set by hand.
int print_decimals(const station_config& config, unit_quantity q, value_source s);

// Decimals a logged row stores a value of `q` with in the units of
// `config`; a factor set by hand keeps the base unit's.
int row_decimals(const station_config& config, unit_quantity q);

// Numbers as every output shows them (the quorvel tool, the report page,
// the uploads, MQTT): rounded to the resolution they have in their unit and
// in their shortest form, with a full stop whatever the C locale: 14.2, never
// 14.200000000000003 or 14.20.

// `value` rounded to `decimals` digits after the full stop: the double
// nearest to that decimal, 0 (never -0) when it is zero; NaN and infinities
// stay as they are.
double rounded(double value, int decimals);

// The shortest text of rounded(value, decimals): "14.2", "4", "-0.5"; empty
// when the value is not finite.
std::string number_text(double value, int decimals);

// The shortest text in fixed notation that reads back as the same double;
// empty when it is not finite. For values that are already decimals, such
// as those a table gives back.
std::string exact_text(double value);

// The labels of the configured units and the decimals of each quantity by
// source.
struct unit_labels {
  std::string temperature;  // "°C" or "°F"
  std::string wind_speed;   // "m/s", "km/h" or "mph"
  std::string rain;         // "mm" or "in"
  std::string pressure;     // "hPa" or "inHg"
  int decimals[std::size(unit_keys)][value_sources] = {};

  int decimals_of(unit_quantity q, value_source s) const {
    return decimals[static_cast<std::size_t>(q)][static_cast<std::size_t>(s)];
  }
};

// Labels and decimals for the units that `config` chose. A factor set
// without its unit (no unit name of the configuration file gives it) is
// shown as itself, e.g. "m/s x 1.5", with the decimals its steps need.
unit_labels labels_for(const station_config& config);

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
static_assert(std::size(console_steps) == std::size(unit_keys));

// Every decimals entry of the table is the rule's.
constexpr bool decimals_follow_the_rule() {
  for (const unit& u : unit_table) {
    for (int s = 0; s < value_sources; ++s) {
      const auto source = static_cast<value_source>(s);
      if (decimals_of(u, source) != print_decimals_for_step(step_in(u, source))) {
        return false;
      }
    }
  }
  return true;
}
static_assert(decimals_follow_the_rule());
static_assert(print_decimals_for_step(0.01) == 2 && print_decimals_for_step(0.018) == 3);
static_assert(print_decimals_for_step(0.18) == 2 && print_decimals_for_step(0.36) == 1);
static_assert(print_decimals_for_step(0.518) == 1 && print_decimals_for_step(0.518 / 25.4) == 2);
static_assert(print_decimals_for_step(0.1 / 33.8638864) == 3 && print_decimals_for_step(1) == 0);
static_assert(print_decimals_for_step(0) == 0 && print_decimals_for_step(1e-30) == 9);
}  // namespace unit_checks

}  // namespace quorvel
