/*
 * Turns outdoor temperature, humidity and wind speed into three felt temperatures, keeping no
 * state between calls. Each function first puts its inputs through takes and returns NaN when they
 * are refused, so the formulas work on finite numbers only. The heat index is computed in °F and
 * converted back; the other two stay in °C.
 */
#include "station/derived.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "station/decode.h"
#include "station/history.h"

namespace quorvel::derived {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// NaN fails every comparison, so an unknown input is refused here too.
bool takes(double celsius, double humidity) {
  return std::isfinite(celsius) && humidity >= 0 && humidity <= 100;
}

bool takes(double celsius, double humidity, double metres_per_second) {
  return takes(celsius, humidity) && metres_per_second >= 0 && std::isfinite(metres_per_second);
}

constexpr double celsius_of(double fahrenheit) {
  return (fahrenheit - 32.0) * 5.0 / 9.0;
}

constexpr double kmh_per_ms = 3.6;

}  // namespace

double heat_index(double celsius, double humidity) {
  if (!takes(celsius, humidity)) return nan;
  const double t = decode::fahrenheit(celsius);
  const double rh = humidity;
  if (t <= 40) return celsius;
  const double simple = 0.5 * (t + 61.0 + 1.2 * (t - 68.0) + 0.094 * rh);
  // At 20 °C and 50 %, t is 68 and simple 66.85; their average is below 80, so the result is about
  // 19.4 °C.
  if ((simple + t) / 2 < 80) return celsius_of(simple);
  double hi = -42.379 + 2.04901523 * t + 10.14333127 * rh - 0.22475541 * t * rh -
              6.83783e-3 * t * t - 5.481717e-2 * rh * rh + 1.22874e-3 * t * t * rh +
              8.5282e-4 * t * rh * rh - 1.99e-6 * t * t * rh * rh;
  if (rh < 13 && t >= 80 && t <= 112) {
    // The bounds on t keep the root real: |t - 95| reaches 17 at most, at 112 °F, where the
    // adjustment fades to 0.
    hi -= (13 - rh) / 4 * std::sqrt((17 - std::fabs(t - 95)) / 17);
  } else if (rh > 85 && t >= 80 && t <= 87) {
    hi += (rh - 85) / 10 * ((87 - t) / 5);
  }
  return celsius_of(hi);
}

double apparent_temperature(double celsius, double humidity, double metres_per_second) {
  if (!takes(celsius, humidity, metres_per_second)) return nan;
  const double e = humidity / 100 * 6.105 * std::exp(17.27 * celsius / (237.7 + celsius));
  return celsius + 0.33 * e - 0.70 * metres_per_second - 4.00;
}

double feels_like(double celsius, double humidity, double metres_per_second) {
  if (!takes(celsius, humidity, metres_per_second)) return nan;
  // wind_chill is given km/h, hence the factor.
  const double chill =
      std::min(history::wind_chill(celsius, metres_per_second * kmh_per_ms), celsius);
  if (celsius < 10) return chill;
  // The final division by 10 turns hPa into the kPa that the shade formula's factor 2.0 expects.
  const double e_kpa = humidity / 100 * 6.112 * std::exp(17.67 * celsius / (celsius + 243.5)) / 10;
  const double v = std::min(metres_per_second, 72 / kmh_per_ms);
  const double shade = -2.7 + 1.04 * celsius + 2.0 * e_kpa - 0.65 * v;
  if (celsius > 20) return shade;
  // At 12 °C the share is 0.2: a fifth shade, four fifths chill.
  const double share = (celsius - 10) / 10;
  return share * shade + (1 - share) * chill;
}

}  // namespace quorvel::derived
