// The times that rows carry, written and read back: the logged row's local
// time in its three columns, the UTC time of a moment, and a local time with
// its offset from UTC. The one reader of each form, for the validators of the
// spool, for catch-up and for the report.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::store {

// A date and time of day as a clock shows it, in no particular zone.
struct wall_time {
  int year, month, day, hour, minute, second;
};

// "20240315143000", the 14 digits of the row's first column: a date that
// exists, hours to 23, minutes to 59, seconds to 60 (a local clock may show
// a leap second). Nothing for any other text.
std::optional<wall_time> parse_stamp(std::string_view text);

// "2024-03-15 14:30:00" as a DATETIME column gives it back, seconds to 59.
// Nothing for any other text.
std::optional<wall_time> parse_date_time(std::string_view text);

// A local time with its offset from UTC, "2024-03-15 14:30:00+01:00": an
// offset of at most 15 hours. Nothing for any other text.
struct zoned_time {
  wall_time wall;
  int offset;  // seconds east of UTC
};
std::optional<zoned_time> parse_zoned_time(std::string_view text);

// The seconds since 1970-01-01 00:00 of the same clock: the moment of a UTC
// time, the wall clock "as if UTC" of a local one.
std::int64_t wall_seconds(const wall_time& t);

// The wall time of such seconds.
wall_time wall_time_of(std::int64_t seconds);

// The broken-down time of a wall time (tm_isdst -1: not known).
std::tm tm_of(const wall_time& t);

// The three time columns of a row from a broken-down local time:
//   '20240315143000','2024-03-15','14:30:00'
// Only numeric fields: the text does not depend on the locale.
std::string time_text(const std::tm& local);

// The moment in UTC (utc_time_text, base/utc_time.h), quoted as a DATETIME
// column takes it:
//   '2024-03-15 13:30:00'
std::string utc_text(std::time_t moment);

// The moment in the process's time zone with its offset, quoted:
//   '2024-03-15 14:30:00+01:00'
std::string zoned_text(std::time_t moment);

}  // namespace quorvel::store
