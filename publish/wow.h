// The output to WOW, the Met Office's Weather Observations Website: its
// automatic upload, a GET over HTTPS with the site id and the site's
// authentication key, in the units of the Weather Underground protocol.
//
//   https://wow.metoffice.gov.uk/automaticreading?siteid=6a571450-df53-e611-9401-0003ff5987fd
//     &siteAuthenticationKey=123456&dateutc=2026-03-15%2012%3A30%3A00
//     &softwaretype=quorvel%202.0&tempf=41&humidity=80&dewptf=35.168&winddir=113
//     &windspeedmph=9.8&dailyrainin=0.1181&baromin=29.92
//
// The time is the reading's, in UTC. WOW wants `rainin` as the rain since
// the previous observation, which the console does not count (its rain of
// the last hour is another amount): it is left out, and the rain of the day
// carries it. `baromin` is the relative pressure: the site's pressure must
// be set up as mean sea-level pressure in WOW. Any 2xx answer is the
// server's word that it took the values ("{}"); 403 is a wrong key, 429 an
// observation too soon or seen before. WOW-BE takes the same request at
// https://wow.meteo.be/api/v2/send (WOW_URL).
#pragma once

#include "publish/upload.h"

namespace quorvel::publish {

inline constexpr char wow_url[] = "https://wow.metoffice.gov.uk/automaticreading";

// clang-format off
inline constexpr upload_field wow_fields[] = {
    {"tempf",        quantity::temperature_outdoor, unit_id::fahrenheit},
    {"humidity",     quantity::humidity_outdoor},
    {"dewptf",       quantity::dewpoint,            unit_id::fahrenheit},
    {"winddir",      quantity::wind_direction,      std::nullopt, 0},
    {"windspeedmph", quantity::wind_speed,          unit_id::miles_per_hour},
    {"dailyrainin",  rain_today_value,              unit_id::inches},
    {"baromin",      quantity::rel_pressure,        unit_id::inches_of_mercury},
};
// clang-format on

// The request for `reading`; with `mask` the secret shows as ***.
https_request wow_request(const pass_reading& reading, const upload_login& login, bool mask);

inline constexpr upload_service wow_upload{
    .name = "wow",
    .server = upload_server::wow,
    .id_key = "WOW_SITE_ID",
    .id_what = "the site's id",
    .key_key = "WOW_AUTHENTICATION_KEY",
    .key_what = "the site's authentication key",
    .url_key = "WOW_URL",
    .placeholder_id = "",
    .login = [](const station_config& c) { return login_of(c.publish.wow_account); },
    .default_url = [] { return std::string(wow_url); },
    .request = wow_request,
};

}  // namespace quorvel::publish
