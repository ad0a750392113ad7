// Values derived from the outdoor temperature, humidity and wind, the one
// place of each formula: the readings record (station/quantities.h), and
// through it `quorvel current`, the MQTT state and the page, take them from
// here. All work in base units: °C, per cent, m/s at the anemometer's
// height. A result is NaN when an input is NaN or outside what the formula
// takes (a humidity outside 0 to 100 %, a negative speed).
#pragma once

namespace quorvel::derived {

// The heat index of the US National Weather Service, °C. Computed in °F as
// the Weather Prediction Center's procedure gives it: the simple form
// 0.5 (T + 61 + 1.2 (T - 68) + 0.094 RH); where that and T average 80 °F or
// more, the Rothfusz regression, less the low-humidity adjustment for RH
// under 13 % and 80 to 112 °F, plus the high-humidity one for RH over 85 %
// and 80 to 87 °F. At 40 °F (4.4 °C) and below it is the temperature
// itself: the formulas say nothing about the cold.
double heat_index(double celsius, double humidity);

// Steadman's apparent temperature as the Australian Bureau of Meteorology
// uses it, without radiation, °C:
//   e = RH/100 * 6.105 exp(17.27 T / (237.7 + T)) hPa
//   AT = T + 0.33 e - 0.70 ws - 4.00
double apparent_temperature(double celsius, double humidity, double metres_per_second);

// "Feels like", °C: the blend of the UK Met Office, with the choices of
// its common station implementation. Below 10 °C the wind chill (the
// history records' formula, which is the temperature at 4.8 km/h and
// below), never above the temperature; above 20 °C Steadman's 1984 shade
// apparent temperature
//   AT = -2.7 + 1.04 T + 2.0 e - 0.65 v,   e in kPa, v in m/s up to 20 (72 km/h),
// with e = RH/100 * 6.112 exp(17.67 T / (T + 243.5)) hPa; in between a
// linear blend, the share of AT growing from 0 at 10 °C to 1 at 20 °C.
double feels_like(double celsius, double humidity, double metres_per_second);

}  // namespace quorvel::derived
