// The text of one logged row: the readings as the values of columns 4 to 18
// of the table `weather`, the local time as columns 1 to 3, and the INSERT
// statement that joins them. Pure functions, independent of the C locale.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quorvel {

// One run's readings, in the order of the row.
struct readings {
  double temperature_indoor = 0;
  double temperature_outdoor = 0;
  double dewpoint = 0;
  int humidity_indoor = 0;
  int humidity_outdoor = 0;
  double wind_speed = 0;         // NaN when the console gave no valid sample
  double wind_direction = 0;     // degrees; NaN together with the speed
  int wind_direction_index = 0;  // 0 to 15
  double windchill = 0;
  double rain_1h = 0;
  double rain_24h = 0;
  double rain_total = 0;
  double rel_pressure = 0;
  char tendency[16] = {};
  char forecast[16] = {};
};

// Columns 4 to 18, each in single quotes, separated by commas, without a
// trailing comma:
//   '21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0','1.2','345.6','1013.2','Steady','Sunny'
// Numbers have one decimal (the nearest tenth) and always a full stop. A
// number that is not finite, the compass point of such a direction, and a
// tendency or forecast that is not a plain word are written as NULL.
std::string value_text(const readings& r);

// Columns 1 to 3 from a broken-down local time:
//   '20240315143000','2024-03-15','14:30:00'
std::string time_text(const std::tm& local);

// INSERT INTO weather VALUES (<time text>, <value text>)
std::string insert_statement(std::string_view time_text, std::string_view value_text);

}  // namespace quorvel
