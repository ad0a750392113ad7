// The Weather Underground output: the upload protocol's GET request, over
// HTTPS so that the password never crosses the network in clear.
//
//   https://HOST/weatherstation/updateweatherstation.php?ID=IMYTOWN1&PASSWORD=key
//     &action=updateraw&dateutc=2026-03-15%2012%3A30%3A00&tempf=41&humidity=80
//     &dewptf=28.544&winddir=113&windspeedmph=9.8&rainin=0.0472&dailyrainin=0.0472
//     &baromin=29.929&softwaretype=quorvel%202.0
//
// The time is the reading's, in UTC. Values in °F, %, degrees, mph, inches
// and inches of mercury, rounded to a reading's decimals in the unit table
// and in their shortest form, as the quorvel tool prints them; a value that
// is not known (no valid wind sample, no rain count of the day) is left
// out. Every value is percent-encoded. PWSweather takes the same protocol
// (publish/pwsweather.h).
#pragma once

#include <string>
#include <string_view>

#include "publish/upload.h"

namespace quorvel::publish {

// The path of the upload on the server.
inline constexpr char weather_underground_path[] = "/weatherstation/updateweatherstation.php";

// The configuration's values before they are set.
inline constexpr char placeholder_weather_underground_id[] = "WUID";

// The values of the protocol, as Weather Underground and PWSweather take them.
// clang-format off
inline constexpr upload_field weather_underground_fields[] = {
    {"tempf",        quantity::temperature_outdoor, unit_id::fahrenheit},
    {"humidity",     quantity::humidity_outdoor},
    {"dewptf",       quantity::dewpoint,            unit_id::fahrenheit},
    {"winddir",      quantity::wind_direction,      std::nullopt, 0},
    {"windspeedmph", quantity::wind_speed,          unit_id::miles_per_hour},
    {"rainin",       quantity::rain_1h,             unit_id::inches},  // the last 60 minutes
    {"dailyrainin",  rain_today_value,              unit_id::inches},
    {"baromin",      quantity::rel_pressure,        unit_id::inches_of_mercury},
};
// clang-format on

// The query of the protocol for the station `id` with its key, without
// '?'. With `mask` the key shows as "***".
std::string weather_underground_protocol_query(const pass_reading& reading, std::string_view id,
                                               std::string_view key, bool mask);

// The GET of that query to login.url, for the station login.id.
https_request weather_underground_protocol_request(const pass_reading& reading,
                                                   const upload_login& login, bool mask);

// The service: WEATHER_UNDERGROUND_URL, or when it is empty the built-in
// upload server, "https://" + upload_server_host() + weather_underground_path.
// Its answer is taken with a 2xx status and the body "success".
// The account of the configuration, and the built-in address.
upload_login weather_underground_login(const station_config& config);
std::string weather_underground_builtin_url();

inline constexpr upload_service weather_underground_upload{
    .name = "weather-underground",
    .server = upload_server::weather_underground,
    .id_key = "WEATHER_UNDERGROUND_ID",
    .id_what = "the station's id",
    .key_key = "WEATHER_UNDERGROUND_PASSWORD",
    .key_what = "the station's key",
    .url_key = "WEATHER_UNDERGROUND_URL",
    .placeholder_id = placeholder_weather_underground_id,
    .login = weather_underground_login,
    .default_url = weather_underground_builtin_url,
    .request = weather_underground_protocol_request,
};

}  // namespace quorvel::publish
