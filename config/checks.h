// The rules that a value must keep for the program that uses it, one
// function per rule. The settings table (config.h) names each key's rule:
// the loader checks every value a line sets against it, so that quorvel
// config shows a value that a program would refuse, with its line; and the
// program checks the same rule before it uses the value. A rule returns what
// is wrong as one line that names the key and shows the value, empty when
// nothing is. The rule of a secret never shows its value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

using value_check = std::string (*)(std::string_view key, std::string_view value);

// "ddmm.mmN" or "ddmm.mmS": degrees 00 to 90, minutes below 60, and 90
// degrees only with 00.00 minutes.
bool is_aprs_latitude(std::string_view text);

// "dddmm.mmE" or "dddmm.mmW": degrees 000 to 180, minutes below 60, and 180
// degrees only with 00.00 minutes.
bool is_aprs_longitude(std::string_view text);

// A station id as APRS servers take it: 1 to 9 of A-Z and 0-9, with at most
// one '-' that neither starts nor ends it (a call sign and its SSID).
bool is_aprs_station_id(std::string_view text);

// CITIZEN_WEATHER_ID, CITIZEN_WEATHER_LATITUDE, CITIZEN_WEATHER_LONGITUDE.
std::string aprs_station_id_problem(std::string_view key, std::string_view value);
std::string aprs_latitude_problem(std::string_view key, std::string_view value);
std::string aprs_longitude_problem(std::string_view key, std::string_view value);

// An MQTT topic level or prefix a program publishes under: no wildcard (+ or
// #), and UTF-8 as MQTT takes it (no U+0000, no control characters
// U+0001 to U+001F and U+007F to U+009F, no non-characters).
std::string mqtt_topic_problem(std::string_view key, std::string_view value);

// An APRS passcode: empty or -1 (none), or 0 to 32767 in decimal digits.
// The value is a secret: the text never shows it.
std::string aprs_passcode_problem(std::string_view key, std::string_view value);

// What goes into the APRS login for a passcode: "-1" for none (empty).
std::string_view aprs_passcode_or_none(std::string_view passcode);

// An upload address that carries a password: empty (the built-in one) or
// https://, so that the password never crosses the network in clear. A
// login in the address is not shown.
std::string https_address_problem(std::string_view key, std::string_view value);

// An AWEKAS user name: no ';', which separates the places of its list.
std::string awekas_username_problem(std::string_view key, std::string_view value);

// STATION_ELEVATION: empty (not known) or whole metres, -500 to 9000.
std::string elevation_problem(std::string_view key, std::string_view value);

// The metres of an elevation that elevation_problem takes; nothing for an
// empty one or one it refuses.
std::optional<int> elevation_metres(std::string_view value);

}  // namespace quorvel
