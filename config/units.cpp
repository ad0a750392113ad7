#include "config/units.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "config/config.h"

namespace quorvel {
namespace {

// Where a configuration keeps the unit of each quantity but the temperature,
// whose unit is the flag alone.
struct factor_setting {
  unit_quantity quantity;
  double station_config::*factor;
  unit_id station_config::*chosen;
};

constexpr factor_setting factor_settings[] = {
    {unit_quantity::wind_speed, &station_config::wind_speed_factor,
     &station_config::wind_speed_unit},
    {unit_quantity::rain, &station_config::rain_factor, &station_config::rain_unit},
    {unit_quantity::pressure, &station_config::pressure_factor, &station_config::pressure_unit},
};

constexpr const factor_setting* setting_of(unit_quantity q) {
  for (const factor_setting& s : factor_settings) {
    if (s.quantity == q) return &s;
  }
  return nullptr;
}

// The built-in defaults name their units.
constexpr bool defaults_consistent() {
  for (const factor_setting& s : factor_settings) {
    const unit& u = unit_of(default_configuration.*s.chosen);
    if (u.quantity != s.quantity || u.factor != default_configuration.*s.factor) return false;
  }
  return default_configuration.temperature_unit == 0;
}
static_assert(defaults_consistent());

// The configured unit's label; a factor set without its unit shows as the
// base unit times the factor.
std::string label_of(const station_config& config, unit_quantity q) {
  if (const unit* u = configured_unit(config, q)) return std::string(u->label);
  const factor_setting* s = setting_of(q);
  if (s == nullptr) return std::string(base_unit(q).label);
  return std::string(base_unit(q).label) + " x " + exact_text(config.*s->factor);
}

}  // namespace

void choose_unit(station_config* config, const unit& u) {
  if (u.quantity == unit_quantity::temperature) {
    config->temperature_unit = u.id == unit_id::fahrenheit ? 1 : 0;
    return;
  }
  const factor_setting* s = setting_of(u.quantity);
  if (s == nullptr) return;
  config->*s->factor = u.factor;
  config->*s->chosen = u.id;
}

const unit* configured_unit(const station_config& config, unit_quantity q) {
  if (q == unit_quantity::temperature) {
    return &unit_of(config.temperature_unit != 0 ? unit_id::fahrenheit : unit_id::celsius);
  }
  const factor_setting* s = setting_of(q);
  if (s == nullptr) return nullptr;
  const unit_id id = config.*s->chosen;
  if (static_cast<std::size_t>(id) >= std::size(unit_table)) return nullptr;
  const unit& u = unit_of(id);
  // Not a search: the factor either is the chosen unit's own, copied from
  // the table by choose_unit, or was set without it.
  if (u.quantity != q || u.factor != config.*s->factor) return nullptr;
  return &u;
}

int print_decimals(const station_config& config, unit_quantity q, value_source s) {
  if (const unit* u = configured_unit(config, q)) return decimals_of(*u, s);
  const factor_setting* setting = setting_of(q);
  if (setting == nullptr) return decimals_of(base_unit(q), s);
  return print_decimals_for_step(converted_step(q, s, config.*setting->factor));
}

int row_decimals(const station_config& config, unit_quantity q) {
  const unit* u = configured_unit(config, q);
  return (u != nullptr ? *u : base_unit(q)).row_decimals;
}

double rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // The decimal text is the correctly rounded value; reading it back gives
  // the double nearest to it, which prints as that text and no noise.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                     std::clamp(decimals, 0, max_print_decimals));
  if (written.ec != std::errc()) return value;
  double result = value;
  std::from_chars(text, written.ptr, result, std::chars_format::fixed);
  return result == 0 ? 0.0 : result;  // -0.04 to one decimal is 0, not -0
}

std::string number_text(double value, int decimals) {
  return exact_text(rounded(value, decimals));
}

std::string exact_text(double value) {
  if (!std::isfinite(value)) return "";
  char text[400];  // the longest double in fixed notation has 309 digits
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

unit_labels labels_for(const station_config& config) {
  unit_labels u;
  u.temperature = label_of(config, unit_quantity::temperature);
  u.wind_speed = label_of(config, unit_quantity::wind_speed);
  u.rain = label_of(config, unit_quantity::rain);
  u.pressure = label_of(config, unit_quantity::pressure);
  for (std::size_t q = 0; q < std::size(unit_keys); ++q) {
    for (int s = 0; s < value_sources; ++s) {
      u.decimals[q][s] =
          print_decimals(config, static_cast<unit_quantity>(q), static_cast<value_source>(s));
    }
  }
  return u;
}

}  // namespace quorvel
