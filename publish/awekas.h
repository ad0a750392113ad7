// The AWEKAS output: one GET over HTTPS whose `val` is a list of 25 places
// separated by ';', each place a value of its own; a value that is not known
// leaves its place empty, so that the others keep theirs.
//
//   https://data.awekas.at/eingabe_pruefung.php?val=myname;MD5HEX;15.03.2026;12%3A30;
//     5;80;1013.2;3;15.8;113;;;;;;;;;;;;;quorvel_2.0;;
//
//    1 user name       2 MD5 of the password (hex)  3 date dd.mm.yyyy  4 time hh:mm (UTC)
//    5 temperature °C  6 humidity %  7 relative pressure hPa  8 rain since local midnight mm
//    9 wind speed km/h  10 direction °  11-15 (weather, warning, snow, language,
//   tendency)  16 gust  17 solar  18 UV  19 brightness  20 sunshine  21 soil temperature
//   22 rain rate  23 software  24 longitude  25 latitude
//
// The console has no gust, solar, UV or rain rate (its rain of the last hour
// is no rate of now); those places stay empty. The position is set on the
// AWEKAS site. The answer "OK" is the server's word that it took the values;
// "Benutzer/Passwort Fehler" is a wrong user name or password.
#pragma once

#include <string>
#include <string_view>

#include "publish/upload.h"

namespace quorvel::publish {

inline constexpr char awekas_url[] = "https://data.awekas.at/eingabe_pruefung.php";

inline constexpr int awekas_places = 25;

struct awekas_place {
  int place;  // from 1
  upload_field field;
};

// clang-format off
inline constexpr awekas_place awekas_values[] = {
    {5,  {"temperature",    quantity::temperature_outdoor, unit_id::celsius}},
    {6,  {"humidity",       quantity::humidity_outdoor,    std::nullopt, 0}},
    {7,  {"pressure",       quantity::rel_pressure,        unit_id::hectopascals}},
    {8,  {"rain today",     rain_today_value,              unit_id::millimetres}},
    {9,  {"wind speed",     quantity::wind_speed,          unit_id::kilometres_per_hour}},
    {10, {"wind direction", quantity::wind_direction,      std::nullopt, 0}},
};
// clang-format on

// The MD5 of `text` in lower-case hex; empty when it cannot be computed
// (a system that forbids MD5).
std::string md5_hex(std::string_view text);

// The request for `reading`; with `mask` the secret shows as ***.
https_request awekas_request(const pass_reading& reading, const upload_login& login, bool mask);

// What the AWEKAS list cannot take of the account, naming the key; empty: nothing.
std::string awekas_check(const upload_login& login);

inline constexpr upload_service awekas_upload{
    .name = "awekas",
    .server = upload_server::awekas,
    .id_key = "AWEKAS_USERNAME",
    .id_what = "the user name",
    .key_key = "AWEKAS_PASSWORD",
    .key_what = "the password",
    .url_key = "AWEKAS_URL",
    .placeholder_id = "",
    .login = [](const station_config& c) { return login_of(c.publish.awekas_account); },
    .default_url = [] { return std::string(awekas_url); },
    .request = awekas_request,
    .check = awekas_check,
};

}  // namespace quorvel::publish
