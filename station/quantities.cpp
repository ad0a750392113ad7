#include "station/quantities.h"

#include <cstring>

#include "config/config.h"
#include "station/compass.h"
#include "station/decode.h"

namespace quorvel {
namespace {

// The text of a field, or none when it lacks its terminating zero.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  const std::size_t length = strnlen(field, N);
  return length < N ? std::string_view(field, length) : std::string_view();
}

}  // namespace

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

namespace quantity_texts {

std::string_view compass(const current_readings& r) {
  const char* point =
      std::isfinite(r.wind_direction) ? compass_name(r.wind_direction_index) : nullptr;
  return point != nullptr ? std::string_view(point) : std::string_view();
}

std::string_view tendency(const current_readings& r) {
  return field_text(r.tendency);
}

std::string_view forecast(const current_readings& r) {
  return field_text(r.forecast);
}

}  // namespace quantity_texts

void set_unknown(current_readings& r, quantity q) {
  switch (q) {
    case quantity::wind_compass:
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

double in_base_unit(double value, value_kind kind, const station_config& units) {
  if (kind == value_kind::temperature && units.temperature_unit != 0) {
    return (value - 32.0) * 5.0 / 9.0;
  }
  return difference_in_base_unit(value, kind, units);
}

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

int decimals_of(const quantity_info& q, const station_config& units, bool row) {
  const std::optional<unit_quantity> u = unit_quantity_of(q.kind);
  if (!u) return q.decimals;
  return row ? row_decimals(units, *u) : print_decimals(units, *u, value_source::reading);
}

}  // namespace quorvel
