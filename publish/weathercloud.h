// The Weathercloud output: one GET over HTTPS with the device's id and key,
// metric values as whole numbers, most of them in tenths.
//
//   https://api.weathercloud.net/v01/set?wid=0123456789abcdef&key=device-key&date=20260315
//     &time=1230&temp=50&tempin=225&chill=40&dew=18&heat=36&hum=80&humin=45&wspd=44&wdir=113
//     &bar=10132&rain=30&software=quorvel%202.0
//
// Date and time are the reading's, in UTC. Temperatures (with the wind
// chill and the heat index, station/derived.h) in tenths of a °C,
// the wind in tenths of a m/s, the relative pressure in tenths of a hPa,
// `rain` the rain since local midnight in tenths of a mm. The console has
// no gust, solar, UV or rain rate of now: those are left out. The body
// "200" is the server's word that it took the values; another code there
// (401: a wrong id or key, 429: too soon) is a refusal.
#pragma once

#include "publish/upload.h"

namespace quorvel::publish {

inline constexpr char weathercloud_url[] = "https://api.weathercloud.net/v01/set";

// clang-format off
inline constexpr upload_field weathercloud_fields[] = {
    {"temp",   quantity::temperature_outdoor, unit_id::celsius,           0, 10},
    {"tempin", quantity::temperature_indoor,  unit_id::celsius,           0, 10},
    {"chill",  quantity::windchill,           unit_id::celsius,           0, 10},
    {"dew",    quantity::dewpoint,            unit_id::celsius,           0, 10},
    {"heat",   quantity::heat_index,          unit_id::celsius,           0, 10},
    {"hum",    quantity::humidity_outdoor,    std::nullopt,               0},
    {"humin",  quantity::humidity_indoor,     std::nullopt,               0},
    {"wspd",   quantity::wind_speed,          unit_id::metres_per_second, 0, 10},
    {"wdir",   quantity::wind_direction,      std::nullopt,               0},
    {"bar",    quantity::rel_pressure,        unit_id::hectopascals,      0, 10},
    {"rain",   rain_today_value,              unit_id::millimetres,       0, 10},
};
// clang-format on

// The request for `reading`; with `mask` the secret shows as ***.
https_request weathercloud_request(const pass_reading& reading, const upload_login& login,
                                   bool mask);

inline constexpr upload_service weathercloud_upload{
    .name = "weathercloud",
    .server = upload_server::weathercloud,
    .id_key = "WEATHERCLOUD_ID",
    .id_what = "the device's id",
    .key_key = "WEATHERCLOUD_KEY",
    .key_what = "the device's key",
    .url_key = "WEATHERCLOUD_URL",
    .placeholder_id = "",
    .login = [](const station_config& c) { return login_of(c.publish.weathercloud_account); },
    .default_url = [] { return std::string(weathercloud_url); },
    .request = weathercloud_request,
};

}  // namespace quorvel::publish
