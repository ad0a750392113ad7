#include "config/checks.h"

#include <charconv>

#include "base/text.h"
#include "base/utf8.h"

namespace quorvel {
namespace {

bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number_at(std::string_view text, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// Degrees of `degree_digits` digits, then "mm.mm" and a hemisphere letter.
bool is_position(std::string_view text, std::size_t degree_digits, int max_degrees,
                 std::string_view hemispheres) {
  const std::size_t d = degree_digits;
  if (text.size() != d + 6 || !digits_at(text, 0, d + 2) || text[d + 2] != '.' ||
      !digits_at(text, d + 3, 2) || hemispheres.find(text[d + 5]) == std::string_view::npos) {
    return false;
  }
  const int degrees = number_at(text, 0, d);
  const int minutes = number_at(text, d, 2);
  const int hundredths = number_at(text, d + 3, 2);
  if (minutes >= 60 || degrees > max_degrees) return false;
  return degrees < max_degrees || (minutes == 0 && hundredths == 0);
}

std::string key_and_value(std::string_view key, std::string_view value) {
  return std::string(key) + " " + printable_text(value);
}

// Whether MQTT takes the code point in a topic.
constexpr bool mqtt_takes(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  const bool non_character = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
  return !control && !non_character;
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

bool is_aprs_latitude(std::string_view text) {
  return is_position(text, 2, 90, "NS");
}

bool is_aprs_longitude(std::string_view text) {
  return is_position(text, 3, 180, "EW");
}

bool is_aprs_station_id(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.front() == '-' || text.back() == '-') return false;
  int dashes = 0;
  for (const char c : text) {
    if (c == '-') {
      ++dashes;
    } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return dashes <= 1;
}

std::string aprs_station_id_problem(std::string_view key, std::string_view value) {
  if (is_aprs_station_id(value)) return "";
  return key_and_value(key, value) +
         " is no APRS station id (A-Z and 0-9, an optional -SSID, at most 9)";
}

std::string aprs_latitude_problem(std::string_view key, std::string_view value) {
  if (is_aprs_latitude(value)) return "";
  return key_and_value(key, value) + " is not of the form ddmm.mmN or ddmm.mmS (at most 9000.00)";
}

std::string aprs_longitude_problem(std::string_view key, std::string_view value) {
  if (is_aprs_longitude(value)) return "";
  return key_and_value(key, value) +
         " is not of the form dddmm.mmE or dddmm.mmW (at most 18000.00)";
}

std::string aprs_passcode_problem(std::string_view key, std::string_view value) {
  if (value.empty() || value == "-1") return "";
  const bool digits = value.size() <= 5 &&
                      value.find_first_not_of("0123456789") == std::string_view::npos &&
                      (value.size() == 1 || value.front() != '0');
  if (digits && number_at(value, 0, value.size()) <= 32767) return "";
  return std::string(key) + " is no APRS passcode (-1 for none, or 0 to 32767)";
}

std::string_view aprs_passcode_or_none(std::string_view passcode) {
  return passcode.empty() ? "-1" : passcode;
}

std::string mqtt_topic_problem(std::string_view key, std::string_view value) {
  if (value.find_first_of("+#") != std::string_view::npos) {
    return key_and_value(key, value) + " holds a wildcard (+ or #)";
  }
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t n = utf8_sequence_length(rest);
    if (n == 0 || !mqtt_takes(utf8_code_point(rest, n))) {
      return std::string(key) +
             " is not UTF-8 text that MQTT takes (no control characters, no non-characters)";
    }
    rest.remove_prefix(n);
  }
  return "";
}

std::string https_address_problem(std::string_view key, std::string_view value) {
  if (value.empty() || starts_with_https(value)) return "";
  return key_and_value(key, url_without_login(value)) +
         " is not an https:// address; the password would cross the network in clear";
}

std::string awekas_username_problem(std::string_view key, std::string_view value) {
  if (value.find(';') == std::string_view::npos) return "";
  return std::string(key) + " holds a ';', which the list of AWEKAS cannot carry";
}

std::optional<int> elevation_metres(std::string_view value) {
  int metres = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, metres);
  if (value.empty() || error != std::errc() || stop != end || metres < -500 || metres > 9000) {
    return std::nullopt;
  }
  return metres;
}

std::string elevation_problem(std::string_view key, std::string_view value) {
  if (value.empty() || elevation_metres(value)) return "";
  return key_and_value(key, value) + " is no whole number of metres from -500 to 9000";
}

}  // namespace quorvel
