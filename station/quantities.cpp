/*
 * Converts values between base units and the configured units, turns readings into labels and
 * texts, and fills in the derived quantities. derive_values runs the derive function of each
 * derived entry in the quantity table and stores the result in the same record. The formulas here
 * bring their inputs back to base units, compute, and convert the result again, so the readings
 * must already be in the units of the station_config passed along. set_unknown marks one quantity
 * as missing, and the text functions return an empty view for a missing text.
 */
#include "station/quantities.h"

#include <cstring>

#include "config/config.h"
#include "station/compass.h"
#include "station/decode.h"
#include "station/derived.h"

namespace quorvel {
namespace {

// The text of a field, or none when it lacks its terminating zero.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  // strnlen stops at N, so an unterminated field is never read past its end; a length of N means
  // no zero was found.
  const std::size_t length = strnlen(field, N);
  return length < N ? std::string_view(field, length) : std::string_view();
}

}  // namespace

// No default case, so a compiler can warn about a kind left out; text ends in the empty label.
std::string_view label_of(const unit_labels& labels, value_kind kind) {
  switch (kind) {
    case value_kind::temperature:
      return labels.temperature;
    case value_kind::humidity:
      return "%";
    case value_kind::wind_speed:
      return labels.wind_speed;
    case value_kind::direction:
      return "°";
    case value_kind::rain:
      return labels.rain;
    case value_kind::pressure:
      return labels.pressure;
    case value_kind::text:
      break;
  }
  return "";
}

namespace derived_values {
namespace {

// The inputs of the formulas from `r`, in base units.
struct outdoor {
  double celsius, humidity, metres_per_second;
};

// Humidity passes through unchanged. With Fahrenheit configured, a reading of 50 goes in as 10 °C.
outdoor outdoor_of(const current_readings& r, const station_config& units) {
  return {in_base_unit(r.temperature_outdoor, value_kind::temperature, units), r.humidity_outdoor,
          in_base_unit(r.wind_speed, value_kind::wind_speed, units)};
}

}  // namespace

double heat_index(const current_readings& r, const station_config& units) {
  const outdoor o = outdoor_of(r, units);
  return in_unit(derived::heat_index(o.celsius, o.humidity), value_kind::temperature, units);
}

double apparent_temperature(const current_readings& r, const station_config& units) {
  const outdoor o = outdoor_of(r, units);
  return in_unit(derived::apparent_temperature(o.celsius, o.humidity, o.metres_per_second),
                 value_kind::temperature, units);
}

double feels_like(const current_readings& r, const station_config& units) {
  const outdoor o = outdoor_of(r, units);
  return in_unit(derived::feels_like(o.celsius, o.humidity, o.metres_per_second),
                 value_kind::temperature, units);
}

}  // namespace derived_values

namespace quantity_texts {

std::string_view compass(const current_readings& r) {
  const char* point =
      std::isfinite(r.wind_direction) ? compass_name(r.wind_direction_index) : nullptr;
  // A string_view must not be built from a null pointer, hence the test.
  return point != nullptr ? std::string_view(point) : std::string_view();
}

// The view points into r and holds only while r lives and the field is unchanged.
std::string_view tendency(const current_readings& r) {
  return field_text(r.tendency);
}

std::string_view forecast(const current_readings& r) {
  return field_text(r.forecast);
}

}  // namespace quantity_texts

// Derived values already computed from q stay as they are until derive_values runs again.
void set_unknown(current_readings& r, quantity q) {
  switch (q) {
    case quantity::wind_compass:
      // compass tests the direction before it looks at the index, so the mark goes on the
      // direction.
      r.wind_direction = current_readings::unknown;
      return;
    case quantity::tendency:
      r.tendency[0] = '\0';
      return;
    case quantity::forecast:
      r.forecast[0] = '\0';
      return;
    default:
      if (const quantity_info& info = info_of(q); info.number != nullptr) {
        r.*info.number = current_readings::unknown;
      }
  }
}

// Wind speed multiplies by its factor, while rain and pressure divide: with a rain_factor of 25.4,
// a base of 50.8 gives 2.
double in_unit(double base, value_kind kind, const station_config& units) {
  switch (kind) {
    case value_kind::temperature:
      return units.temperature_unit != 0 ? decode::fahrenheit(base) : base;
    case value_kind::wind_speed:
      return base * units.wind_speed_factor;
    case value_kind::rain:
      return base / units.rain_factor;
    case value_kind::pressure:
      return base / units.pressure_factor;
    default:
      return base;
  }
}

double in_unit(double base, unit_id u) {
  const unit& to = unit_of(u);
  switch (to.quantity) {
    case unit_quantity::temperature:
      return u == unit_id::fahrenheit ? decode::fahrenheit(base) : base;
    case unit_quantity::wind_speed:
      return base * to.factor;
    default:
      return base / to.factor;
  }
}

// Only temperature has an offset: 68 °F gives (68 - 32) * 5 / 9 = 20 °C. For the other kinds a
// value converts exactly as a difference does.
double in_base_unit(double value, value_kind kind, const station_config& units) {
  if (kind == value_kind::temperature && units.temperature_unit != 0) {
    return (value - 32.0) * 5.0 / 9.0;
  }
  return difference_in_base_unit(value, kind, units);
}

// A temperature difference scales without the 32 degree offset: 9 °F apart is 5 °C apart.
double difference_in_base_unit(double value, value_kind kind, const station_config& units) {
  switch (kind) {
    case value_kind::temperature:
      return units.temperature_unit != 0 ? value * 5.0 / 9.0 : value;
    case value_kind::wind_speed:
      return value / units.wind_speed_factor;
    case value_kind::rain:
      return value * units.rain_factor;
    case value_kind::pressure:
      return value * units.pressure_factor;
    default:
      return value;
  }
}

void derive_values(current_readings& r, const station_config& units) {
  for (const quantity_info& q : quantities) {
    // The three formulas above read no derived value, so their order in the table does not matter.
    if (is_derived(q)) r.*q.number = q.derive(r, units);
  }
}

int decimals_of(const quantity_info& q, const unit_labels& labels) {
  // Tested first, so a derived value keeps its fixed decimals whatever its unit.
  if (is_derived(q)) return derived_decimals;
  const std::optional<unit_quantity> u = unit_quantity_of(q.kind);
  return u ? labels.decimals_of(*u, value_source::reading) : q.decimals;
}

int decimals_of(const quantity_info& q, const station_config& units, bool row) {
  if (is_derived(q)) return derived_decimals;
  const std::optional<unit_quantity> u = unit_quantity_of(q.kind);
  if (!u) return q.decimals;
  return row ? row_decimals(units, *u) : print_decimals(units, *u, value_source::reading);
}

}  // namespace quorvel
