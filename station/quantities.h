// The current quantities of the console, in one list: what every output of a
// reading is made of. The row of the table `weather` (its columns 4 to 18, in
// the order of this list), `quorvel current`, the MQTT state and Home
// Assistant's discovery, the uploads and the page take their names, kinds of
// unit, decimals and titles from here, and a value that is not known (NaN, or
// an empty text) is unknown to every one of them alike.
//
// To add a quantity: its field in current_readings (station/current.h), an
// enumerator and a row here (a quantity of the row in the place of its
// column; any other after the row's), and where its value comes from: a
// region that station/current.cpp reads and checks, or, for a value derived
// from the others, its `derive` function here (station/derived.h has the
// formulas). A derived value is never read from the console and never
// stored in the row; it is unknown when a value it comes from is.
#pragma once

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "config/units.h"
#include "station/current.h"

namespace quorvel {

// What a value is, and so the unit it is given in.
enum class value_kind : unsigned char {
  temperature,
  humidity,  // whole per cent
  wind_speed,
  direction,  // degrees, 0 to 337.5 in steps of 22.5
  rain,
  pressure,
  text,
};

// The unit_quantity whose configured unit a kind takes; none for humidity,
// directions and texts, which have one unit only.
constexpr std::optional<unit_quantity> unit_quantity_of(value_kind kind) {
  switch (kind) {
    case value_kind::temperature:
      return unit_quantity::temperature;
    case value_kind::wind_speed:
      return unit_quantity::wind_speed;
    case value_kind::rain:
      return unit_quantity::rain;
    case value_kind::pressure:
      return unit_quantity::pressure;
    default:
      return std::nullopt;
  }
}

// The label after a value of `kind` in the units of `labels`: "°C", "%", "°".
std::string_view label_of(const unit_labels& labels, value_kind kind);

enum class quantity : unsigned char {
  temperature_indoor,
  temperature_outdoor,
  dewpoint,
  humidity_indoor,
  humidity_outdoor,
  wind_speed,
  wind_direction,
  wind_compass,
  windchill,
  rain_1h,
  rain_24h,
  rain_total,
  rel_pressure,
  tendency,
  forecast,
  abs_pressure,
  pressure_correction,
  heat_index,
  apparent_temperature,
  feels_like,
};

// A range in the base unit of a quantity's kind (°C, %, m/s, degrees, mm,
// hPa); an open end is NaN.
struct value_range {
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
  // Inside, or no range at all; a NaN value is inside every range.
  constexpr bool holds(double v) const { return !(v < low) && !(v > high); }
};

struct quantity_info {
  quantity id;
  std::string_view key;     // the MQTT state's field, the tool's CSV and JSON key
  std::string_view column;  // the table's column; empty: not part of the row
  std::string_view title;   // the tool's and the page's, Home Assistant's entity name
  value_kind kind;
  // Decimals of a value of this kind where its unit does not give them (the
  // unit table does for temperatures, speeds, rain and pressure).
  int decimals;
  // What the weather can make of it. A value outside is read again before
  // it is believed, and stored as read when the second read confirms it.
  value_range physical;
  // Home Assistant: device class, state class (empty for a text) and the
  // unit when it is not the base unit of the kind.
  std::string_view ha_device_class;
  std::string_view ha_state_class;
  std::string_view ha_unit;
  // Where the value is kept in a reading: a number (NaN when not known), or
  // a text (empty when not known) given by `text`.
  double current_readings::*number;
  std::string_view (*text)(const current_readings&);
  // A derived value: computed from the values read in `r`, in the units of
  // `units`; null for a value that is read.
  double (*derive)(const current_readings& r, const station_config& units) = nullptr;
};

namespace derived_values {
double heat_index(const current_readings& r, const station_config& units);
double apparent_temperature(const current_readings& r, const station_config& units);
double feels_like(const current_readings& r, const station_config& units);
}  // namespace derived_values

namespace quantity_texts {
std::string_view compass(const current_readings& r);
std::string_view tendency(const current_readings& r);
std::string_view forecast(const current_readings& r);
}  // namespace quantity_texts

inline constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// clang-format off
inline constexpr quantity_info quantities[] = {
//   id                               key                    column            title
//     kind                       decimals  physical            Home Assistant: class, state class, unit
    {quantity::temperature_indoor,  "temperature_indoor",  "temp_in",       "Indoor temperature",
     value_kind::temperature,  -1, {-10, 50},          "temperature",             "measurement", "",
     &current_readings::temperature_indoor, nullptr},
    {quantity::temperature_outdoor, "temperature_outdoor", "temp_out",      "Outdoor temperature",
     value_kind::temperature,  -1, {-30, 60},          "temperature",             "measurement", "",
     &current_readings::temperature_outdoor, nullptr},
    {quantity::dewpoint,            "dewpoint",            "dewpoint",      "Dew point",
     value_kind::temperature,  -1, {-30, 60},          "temperature",             "measurement", "",
     &current_readings::dewpoint, nullptr},
    {quantity::humidity_indoor,     "humidity_indoor",     "rel_hum_in",    "Indoor humidity",
     value_kind::humidity,      0, {1, 99},            "humidity",                "measurement", "",
     &current_readings::humidity_indoor, nullptr},
    {quantity::humidity_outdoor,    "humidity_outdoor",    "rel_hum_out",   "Outdoor humidity",
     value_kind::humidity,      0, {1, 99},            "humidity",                "measurement", "",
     &current_readings::humidity_outdoor, nullptr},
    {quantity::wind_speed,          "wind_speed",          "windspeed",     "Wind speed",
     value_kind::wind_speed,   -1, {0, 50},            "wind_speed",              "measurement", "",
     &current_readings::wind_speed, nullptr},
    // An arithmetic mean of angles is wrong across north.
    {quantity::wind_direction,      "wind_direction",      "wind_angle",    "Wind direction",
     value_kind::direction,     1, {0, 337.5},         "wind_direction",    "measurement_angle", "",
     &current_readings::wind_direction, nullptr},
    {quantity::wind_compass,        "wind_compass",        "wind_direction", "Wind compass point",
     value_kind::text,          0, {},                 "",                        "",            "",
     nullptr, quantity_texts::compass},
    {quantity::windchill,           "windchill",           "wind_chill",    "Wind chill",
     value_kind::temperature,  -1, {-30, 60},          "temperature",             "measurement", "",
     &current_readings::windchill, nullptr},
    // The rain of the last hour is a rate: mm in one hour.
    {quantity::rain_1h,             "rain_1h",             "rain_1h",       "Rain, last hour",
     value_kind::rain,         -1, {0, 400},           "precipitation_intensity", "measurement", "mm/h",
     &current_readings::rain_1h, nullptr},
    {quantity::rain_24h,            "rain_24h",            "rain_24h",      "Rain, last 24 hours",
     value_kind::rain,         -1, {0, 2000},          "precipitation",           "measurement", "",
     &current_readings::rain_24h, nullptr},
    // Only a reset of the console's counter makes it fall.
    {quantity::rain_total,          "rain_total",          "rain_total",    "Rain, total",
     value_kind::rain,         -1, {0, nan_value},     "precipitation",     "total_increasing", "",
     &current_readings::rain_total, nullptr},
    {quantity::rel_pressure,        "rel_pressure",        "rel_pressure",  "Relative pressure",
     value_kind::pressure,     -1, {850, 1100},        "atmospheric_pressure",    "measurement", "",
     &current_readings::rel_pressure, nullptr},
    {quantity::tendency,            "tendency",            "tendency",      "Pressure tendency",
     value_kind::text,          0, {},                 "",                        "",            "",
     nullptr, quantity_texts::tendency},
    {quantity::forecast,            "forecast",            "forecast",      "Forecast",
     value_kind::text,          0, {},                 "",                        "",            "",
     nullptr, quantity_texts::forecast},
    {quantity::abs_pressure,        "abs_pressure",        "",              "Absolute pressure",
     value_kind::pressure,     -1, {300, 1100},        "atmospheric_pressure",    "measurement", "",
     &current_readings::abs_pressure, nullptr},
    {quantity::pressure_correction, "pressure_correction", "",              "Pressure correction",
     value_kind::pressure,     -1, {},                 "",                        "",            "",
     &current_readings::pressure_correction, nullptr},
    {quantity::heat_index,          "heat_index",          "",              "Heat index",
     value_kind::temperature,  -1, {},                 "temperature",             "measurement", "",
     &current_readings::heat_index, nullptr, derived_values::heat_index},
    {quantity::apparent_temperature, "apparent_temperature", "",            "Apparent temperature",
     value_kind::temperature,  -1, {},                 "temperature",             "measurement", "",
     &current_readings::apparent_temperature, nullptr, derived_values::apparent_temperature},
    {quantity::feels_like,          "feels_like",          "",              "Feels like",
     value_kind::temperature,  -1, {},                 "temperature",             "measurement", "",
     &current_readings::feels_like, nullptr, derived_values::feels_like},
};
// clang-format on

constexpr const quantity_info& info_of(quantity q) {
  return quantities[static_cast<std::size_t>(q)];
}

constexpr bool in_row(const quantity_info& q) {
  return !q.column.empty();
}

// The value of a number quantity in `r`, NaN when it is not known or is a text.
constexpr double number_of(const current_readings& r, const quantity_info& q) {
  return q.number != nullptr ? r.*q.number : nan_value;
}

// The text of a text quantity, empty when it is not known or is a number.
inline std::string_view text_of(const current_readings& r, const quantity_info& q) {
  return q.text != nullptr ? q.text(r) : std::string_view();
}

inline bool known(const current_readings& r, const quantity_info& q) {
  return q.number != nullptr ? std::isfinite(r.*q.number) : !text_of(r, q).empty();
}

// Makes a quantity unknown in `r`: NaN, or an empty text. The compass point
// goes with the direction.
void set_unknown(current_readings& r, quantity q);

constexpr bool is_derived(const quantity_info& q) {
  return q.derive != nullptr;
}

// Sets every derived quantity of `r` from the values read, all in the units
// of `units`.
void derive_values(current_readings& r, const station_config& units);

// Decimals a value of `q` is shown with in the units of `units` and stored
// with in a row (`row`), by the unit table where its kind has a unit; a
// derived value has derived_decimals (config/units.h) in any unit.
int decimals_of(const quantity_info& q, const station_config& units, bool row);
// The same by the decimals that `labels` gives the configured units.
int decimals_of(const quantity_info& q, const unit_labels& labels);

// A value of `kind` in its base unit (°C, m/s, mm, hPa) in the unit that
// `units` chooses for the kind, as the library's readers convert: °F by the
// formula, a speed times its factor, rain and pressure divided by theirs.
// Other kinds have one unit.
double in_unit(double base, value_kind kind, const station_config& units);
// The same into the unit `u` of the table, whatever the configuration
// chooses: the units a service asks for.
double in_unit(double base, unit_id u);
// The other way: a value in the chosen unit in the base unit.
double in_base_unit(double value, value_kind kind, const station_config& units);
// A difference of two values (a jump, an offset) in the base unit.
double difference_in_base_unit(double value, value_kind kind, const station_config& units);

namespace quantity_checks {
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < std::size(quantities); ++i) {
    if (static_cast<std::size_t>(quantities[i].id) != i) return false;
  }
  return true;
}
static_assert(in_enum_order(), "info_of indexes the list by id");
// The row's quantities come first, in the order of its columns.
constexpr bool row_first() {
  bool row = true;
  for (const quantity_info& q : quantities) {
    if (!in_row(q)) row = false;
    if (in_row(q) && !row) return false;
  }
  return true;
}
static_assert(row_first());
constexpr bool texts_have_text() {
  for (const quantity_info& q : quantities) {
    if ((q.kind == value_kind::text) != (q.number == nullptr)) return false;
  }
  return true;
}
static_assert(texts_have_text(), "a text has no number, and every number a field");
}  // namespace quantity_checks

}  // namespace quorvel
