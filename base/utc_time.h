// A moment's date and time in UTC, to the second, written from its numbers
// alone (the locale plays no part): the one writer of a UTC time, for the
// rows, the uploads and the MQTT state alike.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace quorvel {

enum class utc_form {
  date_time,       // "2024-03-15 13:30:00", as a DATETIME column and the upload services take it
  iso8601,         // "2024-03-15T13:30:00Z"
  day_month_year,  // "15.03.2024"
  hour_minute,     // "13:30"
  date_digits,     // "20240315"
  hour_minute_digits,  // "1330"
};

// Empty for a moment that has no date (beyond the years gmtime can give).
inline std::string utc_time_text(std::time_t moment, utc_form form) {
  // In the order of utc_form.
  static constexpr const char* formats[] = {
      "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%SZ", "%d.%m.%Y", "%H:%M", "%Y%m%d", "%H%M"};
  std::tm utc{};
  if (gmtime_r(&moment, &utc) == nullptr) return {};
  char text[48];
  const std::size_t length =
      std::strftime(text, sizeof text, formats[static_cast<std::size_t>(form)], &utc);
  return {text, length};
}

}  // namespace quorvel
