// The rows of the table `weather`: the readings as the values of columns 4
// to 18, the local time as columns 1 to 3, the moment in UTC for a table
// with time_utc, and the statement that joins them; and the test that tells
// such a statement from every other text. Pure functions, independent of
// the C locale.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "station/current.h"
#include "store/statement.h"
#include "store/times.h"

namespace quorvel {
struct station_config;  // config/config.h
}  // namespace quorvel

namespace quorvel::store {

inline constexpr std::string_view weather_table = "weather";

// The columns of the row that every such table has, whatever their names:
// the three times and the fifteen readings. A table may have time_utc after
// them (sql/weather.sql).
inline constexpr std::size_t weather_row_columns = 18;
inline constexpr std::string_view weather_utc_column = "time_utc";

// Columns 4 to 18, each in single quotes, separated by commas, without a
// trailing comma:
//   '21.4','5.2','1.3','45','80','3.5','225.0','SW','2.1','0.0','1.2','345.6','1013.2','Steady','Sunny'
// Numbers are rounded to the decimals that a row keeps in the unit of
// `units` (config/units.h: row_decimals; one, the nearest tenth, but two for
// rain in inches and pressure in inHg), the wind direction to one, and
// always have a full stop. The absolute pressure and the pressure correction
// are not part of the row. A number that is not finite, the compass point of
// such a direction, and a tendency or forecast that is not a plain word are
// written as NULL.
std::string value_text(const current_readings& r, const station_config& units);

// INSERT INTO weather VALUES (<time text>, <value text>): the 18 columns.
std::string insert_statement(std::string_view time_text, std::string_view value_text);

// INSERT INTO weather VALUES (<time text>, <value text>, <utc text>): the
// row of the readings `r` taken at `moment`, its time text in the process's
// time zone (store/times.h), the moment in UTC last:
//   INSERT INTO weather VALUES ('20240315143000','2024-03-15','14:30:00',
//     '21.4',...,'Sunny', '2024-03-15 13:30:00')
// This is the row as the spool keeps it and as messages show it.
std::string logger_row(std::time_t moment, const current_readings& r, const station_config& units);

// True when `line` is exactly a statement of either form above for some
// local time, readings and units, byte for byte: the three time columns,
// then 15 values that are numbers in the builder's format, compass points,
// plain words, or NULL where the builder writes NULL, and in the second form
// a UTC time at most 18 hours from the local one. No other text can pass, so
// no other text can reach the database.
bool is_logger_statement(std::string_view line);

}  // namespace quorvel::store
