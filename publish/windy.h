// The Windy output: an observation of the Stations API v2, a GET over HTTPS
// with the station's id in the query and its password in the Authorization
// header (never in the address, which servers log), in metric units.
//
//   GET https://stations.windy.com/api/v2/observation/update?id=f0TEST01
//     &time=2026-03-15T12%3A30%3A00Z&temp=5&dewpoint=1.76&humidity=80&wind=4.4
//     &winddir=113&pressure=101320&precip=1.3&softwaretype=quorvel%202.0
//   Authorization: Bearer station-password
//
// The time is the reading's, in UTC. Temperatures in °C, the wind in m/s,
// the relative pressure in Pa, `precip` the rain of the last hour in mm.
// Windy refuses the whole observation for one value outside its ranges, so
// such a value is left out. Any 2xx answer is the server's word that it took
// it; 400 (a wrong password or a value it does not take), 401 (no password),
// 409 (seen before) and 429 (sooner than 5 minutes after the last) are
// refusals. Windy keeps only current observations: the pass sends only the
// reading it has just taken.
#pragma once

#include "publish/upload.h"

namespace quorvel::publish {

inline constexpr char windy_url[] = "https://stations.windy.com/api/v2/observation/update";

// clang-format off
inline constexpr upload_field windy_fields[] = {
    {"temp",     quantity::temperature_outdoor, unit_id::celsius,           -1, 1,   {-100, 100}},
    {"dewpoint", quantity::dewpoint,            unit_id::celsius,           -1, 1,   {-60, 50}},
    {"humidity", quantity::humidity_outdoor,    std::nullopt,               0,  1,   {0, 100}},
    {"wind",     quantity::wind_speed,          unit_id::metres_per_second, -1, 1,   {0, 200}},
    {"winddir",  quantity::wind_direction,      std::nullopt,               0,  1,   {0, 360}},
    {"pressure", quantity::rel_pressure,        unit_id::hectopascals,      0,  100, {50'000, 150'000}},
    {"precip",   quantity::rain_1h,             unit_id::millimetres,       -1, 1,   {0, nan_value}},
};
// clang-format on

// The request for `reading`; with `mask` the secret shows as ***.
https_request windy_request(const pass_reading& reading, const upload_login& login, bool mask);

inline constexpr upload_service windy_upload{
    .name = "windy",
    .server = upload_server::windy,
    .id_key = "WINDY_ID",
    .id_what = "the station's id",
    .key_key = "WINDY_PASSWORD",
    .key_what = "the station's password",
    .url_key = "WINDY_URL",
    .placeholder_id = "",
    .login = [](const station_config& c) { return login_of(c.publish.windy_account); },
    .default_url = [] { return std::string(windy_url); },
    .request = windy_request,
};

}  // namespace quorvel::publish
