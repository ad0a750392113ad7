// The PWSweather output: the Weather Underground protocol
// (publish/weather_underground.h), the station's id and its API key, to
// PWSweather's upload server over HTTPS.
//
//   https://pwsupdate.pwsweather.com/api/v1/submitwx?ID=MYTOWN1&PASSWORD=api-key
//     &action=updateraw&dateutc=2026-03-15%2012%3A30%3A00&tempf=41&humidity=80
//     &dewptf=35.168&winddir=113&windspeedmph=9.8&rainin=0.0512&dailyrainin=0.1181
//     &baromin=29.92&softwaretype=quorvel%202.0
//
// The server answers 200 with a page of text either way; a line of it that
// starts with "ERROR" or holds "invalid" is its refusal ("ERROR: Not a
// vailid Station ID/Password", spelt as served). The older address,
// https://www.pwsweather.com/pwsupdate/pwsupdate.php, takes the account's
// password instead of the API key.
#pragma once

#include "publish/upload.h"
#include "publish/weather_underground.h"

namespace quorvel::publish {

inline constexpr char pwsweather_url[] = "https://pwsupdate.pwsweather.com/api/v1/submitwx";

inline constexpr upload_service pwsweather_upload{
    .name = "pwsweather",
    .server = upload_server::pwsweather,
    .id_key = "PWSWEATHER_ID",
    .id_what = "the station's id",
    .key_key = "PWSWEATHER_API_KEY",
    .key_what = "the station's API key",
    .url_key = "PWSWEATHER_URL",
    .placeholder_id = "",
    .login = [](const station_config& c) { return login_of(c.publish.pwsweather_account); },
    .default_url = [] { return std::string(pwsweather_url); },
    .request = weather_underground_protocol_request,
};

}  // namespace quorvel::publish
