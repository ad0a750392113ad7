// A moment's date and time in UTC, to the second, written from its numbers
// alone (the locale plays no part): the one writer of a UTC time, for the
// rows, the upload and the MQTT state alike.
#pragma once

#include <ctime>
#include <string>

namespace quorvel {

enum class utc_form {
  date_time,  // "2024-03-15 13:30:00", as a DATETIME column and the upload service take it
  iso8601,    // "2024-03-15T13:30:00Z"
};

// Empty for a moment that has no date (beyond the years gmtime can give).
inline std::string utc_time_text(std::time_t moment, utc_form form) {
  std::tm utc{};
  if (gmtime_r(&moment, &utc) == nullptr) return {};
  char text[48];
  const std::size_t length =
      std::strftime(text, sizeof text,
                    form == utc_form::iso8601 ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &utc);
  return {text, length};
}

}  // namespace quorvel
