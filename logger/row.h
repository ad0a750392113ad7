// The text of one logged row: the readings as the values of columns 4 to 18
// of the table `weather`, the local time as columns 1 to 3, and the INSERT
// statement that joins them. Pure functions, independent of the C locale.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "station/current.h"

namespace quorvel {

struct station_config;  // config/config.h

// A number as a quoted SQL literal, "%.<decimals>f" with a full stop
// whatever the locale: '21.40'. NULL when it is not finite.
std::string sql_number(double value, int decimals);
std::string sql_number(int value);

// Columns 4 to 18, each in single quotes, separated by commas, without a
// trailing comma:
//   '21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0','1.2','345.6','1013.2','Steady','Sunny'
// Numbers are rounded to the decimals that a row keeps in the unit of
// `units` (config/units.h: row_decimals; one, the nearest tenth, but two for
// rain in inches and pressure in inHg), the wind direction to one, and
// always have a full stop. The
// absolute pressure and the pressure correction are not part of the row. A
// number that is not finite, the compass point of such a direction, and a
// tendency or forecast that is not a plain word are written as NULL.
std::string value_text(const current_readings& r, const station_config& units);

// Columns 1 to 3 from a broken-down local time:
//   '20240315143000','2024-03-15','14:30:00'
std::string time_text(const std::tm& local);

// INSERT INTO weather VALUES (<time text>, <value text>)
std::string insert_statement(std::string_view time_text, std::string_view value_text);

}  // namespace quorvel
