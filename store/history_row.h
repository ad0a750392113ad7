// The rows of the table weather_history (sql/weather_history.sql): one per
// history record of the console, keyed by the moment it was made. Pure
// functions, independent of the C locale.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "station/history.h"

namespace quorvel {
struct station_config;  // config/config.h
}  // namespace quorvel

namespace quorvel::store {

inline constexpr std::string_view history_table = "weather_history";
inline constexpr std::size_t history_row_columns = 12;

// One record of the ring with the time it was made.
struct history_row {
  std::time_t time;  // the moment, in absolute time
  int slot;
  history::record record;  // in the configured units
};

// The record's moment in UTC and as local text with its offset from UTC, in
// the process's time zone (store/times.h):
//   '2024-10-27 00:10:00','2024-10-27 02:10:00+02:00'
std::string history_time_text(std::time_t moment);

// The values of read_history_record in its order, each with the decimals
// that `quorvel history` prints it with (config/units.h: print_decimals of a
// history record, the console's resolution in the configured unit;
// derived_decimals for the dew point and wind chill, direction_decimals for
// the direction), the humidities whole; NULL for a value that is not finite
// (the dew point of 0 % humidity):
//   '21.4','5.3','1013.2','45','67','51.8','1.4','112.5','-0.3','4.4'
std::string history_value_text(const history::record& r, const station_config& units);

// INSERT INTO weather_history VALUES (<time text>,<value text>)
std::string history_statement(const history_row& row, const station_config& units);

// True when `line` has exactly the form that history_statement makes: the
// table, two times of that form that name real moments, eight numbers and two
// whole numbers (each may be NULL), quoted and separated as above. No other
// text passes, so no other text can reach the database.
bool is_history_statement(std::string_view line);

// The UTC moment of a statement of that form; nothing for any other line.
std::optional<std::time_t> history_statement_time(std::string_view line);

// The moment of a UTC time as the database gives a DATETIME back,
// "2024-03-15 13:35:00"; nothing for any other text.
std::optional<std::time_t> history_utc_time(std::string_view text);

// The other way round: "2024-03-15 13:35:00" for the moment.
std::string history_utc_text(std::time_t moment);

}  // namespace quorvel::store
