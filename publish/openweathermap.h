// The OpenWeatherMap output: a measurement of the Weather Stations API 3.0,
// a POST over HTTPS of a JSON array with one object, the API key in the
// query, in metric units.
//
//   POST https://api.openweathermap.org/data/3.0/measurements?appid=api-key
//   Content-Type: application/json
//   [{"station_id":"5ed21311cca8ce0001e2a8c7","dt":1773577800,"temperature":5,
//     "dew_point":1.76,"humidity":80,"wind_speed":4.4,"wind_deg":113,
//     "pressure":1013.2,"rain_1h":1.3,"rain_24h":12.34}]
//
// `station_id` is the id that OpenWeatherMap gave the station when it was
// registered, not its external id; `dt` the reading's time in Unix seconds.
// The answer 204 (no content) is the server's word that it took the values;
// 401 is a wrong key.
#pragma once

#include "publish/upload.h"

namespace quorvel::publish {

inline constexpr char openweathermap_url[] = "https://api.openweathermap.org/data/3.0/measurements";

// clang-format off
inline constexpr upload_field openweathermap_fields[] = {
    {"temperature", quantity::temperature_outdoor, unit_id::celsius},
    {"dew_point",   quantity::dewpoint,            unit_id::celsius},
    {"humidity",    quantity::humidity_outdoor},
    {"wind_speed",  quantity::wind_speed,          unit_id::metres_per_second},
    {"wind_deg",    quantity::wind_direction,      std::nullopt, 0},
    {"pressure",    quantity::rel_pressure,        unit_id::hectopascals},
    {"rain_1h",     quantity::rain_1h,             unit_id::millimetres},
    {"rain_24h",    quantity::rain_24h,            unit_id::millimetres},
};
// clang-format on

// The body: the JSON array of the one measurement.
std::string openweathermap_body(const pass_reading& reading, std::string_view station_id);

// The request for `reading`; with `mask` the secret shows as ***.
https_request openweathermap_request(const pass_reading& reading, const upload_login& login,
                                     bool mask);

inline constexpr upload_service openweathermap_upload{
    .name = "openweathermap",
    .server = upload_server::openweathermap,
    .id_key = "OPENWEATHERMAP_STATION_ID",
    .id_what = "the id that OpenWeatherMap gave the station",
    .key_key = "OPENWEATHERMAP_API_KEY",
    .key_what = "the account's API key",
    .url_key = "OPENWEATHERMAP_URL",
    .placeholder_id = "",
    .login = [](const station_config& c) { return login_of(c.publish.openweathermap_account); },
    .default_url = [] { return std::string(openweathermap_url); },
    .request = openweathermap_request,
};

}  // namespace quorvel::publish
