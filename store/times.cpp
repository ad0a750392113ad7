/*
 * Reads the fixed-width time texts of rows into wall_time, converts between wall times and
 * seconds, and writes times back as quoted literals. Each parser first settles the length and
 * punctuation, then hands the field positions to read_fields, which checks digits and ranges;
 * parse_zoned_time goes through parse_date_time for its first 19 characters. The conversions to
 * and from seconds are plain calendar arithmetic with no time zone. A parsed stamp can be written
 * again by passing it through tm_of and then time_text.
 */
#include "store/times.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/utc_time.h"

namespace quorvel::store {
namespace {

// The digits `text[at]` to `text[at + count - 1]` as a number; -1 when any
// of them is not a digit.
int number_at(std::string_view text, std::size_t at, std::size_t count) {
  // No bounds check here: callers must have fixed the length of the text first. At most four
  // digits are asked for, so the value cannot overflow.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Each field where `at` says (year, month, day, hour, minute, second), two
// digits each but the year's four; a time that exists, seconds to `max_second`.
std::optional<wall_time> read_fields(std::string_view text, const std::size_t (&at)[6],
                                     int max_second) {
  const wall_time t{number_at(text, at[0], 4), number_at(text, at[1], 2),
                    number_at(text, at[2], 2), number_at(text, at[3], 2),
                    number_at(text, at[4], 2), number_at(text, at[5], 2)};
  // Catches the -1 of any bad field before month and day are cast to unsigned.
  if (t.year < 0 || t.month < 1 || t.day < 1 || t.hour < 0 || t.minute < 0 || t.second < 0) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(t.year),
                                         std::chrono::month(static_cast<unsigned>(t.month)),
                                         std::chrono::day(static_cast<unsigned>(t.day))};
  // ok() knows month lengths and leap years: 20230229 is refused, 20240229 passes.
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > max_second) return std::nullopt;
  return t;
}

// Nothing is escaped, so the text must hold no quote.
std::string quoted(const char* text, std::size_t length) {
  std::string out = "'";
  out.append(text, length);
  out += '\'';
  return out;
}

}  // namespace

std::optional<wall_time> parse_stamp(std::string_view text) {
  if (text.size() != 14) return std::nullopt;
  return read_fields(text, {0, 4, 6, 8, 10, 12}, 60);
}

std::optional<wall_time> parse_date_time(std::string_view t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  return read_fields(t, {0, 5, 8, 11, 14, 17}, 59);
}

std::optional<zoned_time> parse_zoned_time(std::string_view text) {
  if (text.size() != 25) return std::nullopt;
  const std::optional<wall_time> wall = parse_date_time(text.substr(0, 19));
  // Six characters remain, such as "-03:30", so the indexes up to 5 below are in range.
  const std::string_view offset = text.substr(19);
  if (!wall || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
  const int hours = number_at(offset, 1, 2), minutes = number_at(offset, 4, 2);
  if (hours < 0 || hours > 15 || minutes < 0 || minutes > 59) return std::nullopt;
  // "-03:30" gives 3 * 3600 + 30 * 60 = 12600, returned as -12600.
  const int seconds = hours * 3600 + minutes * 60;
  return zoned_time{*wall, offset[0] == '-' ? -seconds : seconds};
}

std::int64_t wall_seconds(const wall_time& t) {
  const std::chrono::year_month_day date{std::chrono::year(t.year),
                                         std::chrono::month(static_cast<unsigned>(t.month)),
                                         std::chrono::day(static_cast<unsigned>(t.day))};
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // A second of 60 runs into the next minute: 23:59:60 equals 00:00:00 of the next day.
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

wall_time wall_time_of(std::int64_t seconds) {
  constexpr std::int64_t day = 86400;
  // Rounds down, as plain division would round towards zero: -1 gives day -1 and s = 86399, which
  // is 23:59:59 on 1969-12-31.
  const std::int64_t days = seconds >= 0 ? seconds / day : (seconds - day + 1) / day;
  const int s = static_cast<int>(seconds - days * day);
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          s / 3600,
          s / 60 % 60,
          s % 60};
}

std::tm tm_of(const wall_time& t) {
  std::tm out{};
  // std::tm counts years from 1900 and months from 0.
  out.tm_year = t.year - 1900;
  out.tm_mon = t.month - 1;
  out.tm_mday = t.day;
  out.tm_hour = t.hour;
  out.tm_min = t.minute;
  out.tm_sec = t.second;
  out.tm_isdst = -1;
  return out;
}

std::string time_text(const std::tm& local) {
  // The result takes 40 characters and the terminator; strftime returns 0 if the buffer is too
  // small.
  char text[50];
  const std::size_t length =
      std::strftime(text, sizeof text, "'%Y%m%d%H%M%S','%Y-%m-%d','%H:%M:%S'", &local);
  return std::string(text, length);
}

std::string utc_text(std::time_t moment) {
  const std::string text = utc_time_text(moment, utc_form::date_time);
  return quoted(text.data(), text.size());
}

std::string zoned_text(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[48];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // The sign is dropped here and printed on its own, so -12600 becomes 210 minutes and then
  // "-03:30".
  const long offset = std::labs(local.tm_gmtoff) / 60;
  const int n = std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld",
                              local.tm_gmtoff < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  // snprintf returns the length it wanted, not what it wrote, so the sum is held within the
  // buffer.
  if (n > 0) length += std::min(static_cast<std::size_t>(n), sizeof text - length - 1);
  return quoted(text, length);
}

}  // namespace quorvel::store
