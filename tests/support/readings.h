// Readings that the tests of the outputs start from, so that each test
// changes only the values it is about.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "config/config.h"
#include "station/current.h"
#include "station/quantities.h"
#include "tests/support/test.h"

namespace quorvel {

// A reading with every value of a row, in the built-in units (°C, m/s, mm,
// hPa) as the readers give them: hundredths of a degree, a dew point that
// agrees with the outdoor temperature and humidity, whole numbers, a wind
// from ESE, and the values derived from them. The tool's own readings
// (absolute pressure, its correction) are not read: NaN.
inline current_readings sample_readings() {
  current_readings r;
  r.temperature_indoor = 22.47;
  r.temperature_outdoor = 5.0;
  r.dewpoint = 1.76;
  r.humidity_indoor = 45;
  r.humidity_outdoor = 80;
  r.wind_speed = 4.4;
  r.wind_direction = 112.5;
  r.wind_direction_index = 5;
  r.windchill = 4.0;
  r.rain_1h = 1.3;
  r.rain_24h = 12.34;
  r.rain_total = 100.0;
  r.rel_pressure = 1013.2;
  std::snprintf(r.tendency, sizeof r.tendency, "Rising");
  std::snprintf(r.forecast, sizeof r.forecast, "Sunny");
  derive_values(r, default_configuration);
  return r;
}

// sample_readings() as the MQTT state message carries it, taken at `time`
// ("2024-03-15T13:30:00Z").
inline std::string sample_state_message(const std::string& time) {
  return R"({"time":")" + time +
         R"(","temperature_indoor":22.47,"temperature_outdoor":5.0,"dewpoint":1.76,)"
         R"("humidity_indoor":45,"humidity_outdoor":80,"wind_speed":4.4,)"
         R"("wind_direction":112.5,"wind_compass":"ESE","windchill":4.0,"rain_1h":1.3,"rain_24h":12.34,)"
         R"("rain_total":100.0,"rel_pressure":1013.2,"tendency":"Rising","forecast":"Sunny",)"
         R"("heat_index":3.6,"apparent_temperature":0.2,"feels_like":1.6})";
}

// A reading whose values are tenths already, so that a logged row shows
// each as it stands; taken at row_time(), the logger writes row_statement.
inline current_readings row_readings() {
  current_readings r;
  r.temperature_indoor = 21.4;
  r.temperature_outdoor = 5.2;
  r.dewpoint = 1.3;
  r.humidity_indoor = 45;
  r.humidity_outdoor = 80;
  r.wind_speed = 3.5;
  r.wind_direction = 225.0;
  r.wind_direction_index = 10;
  r.windchill = 2.1;
  r.rain_1h = 0.0;
  r.rain_24h = 1.2;
  r.rain_total = 345.6;
  r.rel_pressure = 1013.2;
  std::snprintf(r.tendency, sizeof r.tendency, "Steady");
  std::snprintf(r.forecast, sizeof r.forecast, "Sunny");
  return r;
}

inline std::tm row_time() {
  return civil_time(2024, 3, 15, 14, 30, 0);
}

inline const std::string row_statement =
    "INSERT INTO weather VALUES ('20240315143000','2024-03-15','14:30:00', "
    "'21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0','1.2','345.6',"
    "'1013.2','Steady','Sunny')";

}  // namespace quorvel
