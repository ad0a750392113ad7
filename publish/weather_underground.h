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
// out. Every value is percent-encoded.
#pragma once

#include <string>
#include <string_view>

#include "publish/publish.h"

namespace quorvel::publish {

// The path of the upload on the server.
inline constexpr char weather_underground_path[] = "/weatherstation/updateweatherstation.php";

// The configuration's values before they are set.
inline constexpr char placeholder_weather_underground_id[] = "WUID";

// Every byte but A-Z, a-z, 0-9 and - . _ ~ as %XX (upper-case hex).
std::string percent_encoded(std::string_view text);

// The query of the upload, without '?'. With `mask_password` the password
// shows as "***".
std::string weather_underground_query(const pass_reading& reading, const station_config& config,
                                      bool mask_password);

// What keeps the output from running with `config` beyond each value's
// own rule (config/checks.h): no id, or the placeholder, or no password.
std::string weather_underground_settings_problem(const station_config& config);

// WEATHER_UNDERGROUND_URL, or when it is empty the built-in upload server:
// "https://" + upload_server_host() + weather_underground_path.
std::string weather_underground_url(const station_config& config);

// The output: checks the id, the password and that the URL is https, builds
// the request and sends it (https_get), and judges the answer
// (upload_answer_failure, net/net.h); a dry run shows the request, with the
// password masked, instead.
send_result send_weather_underground(const pass_reading& reading, const station_config& config,
                                     const pass_options& options);

}  // namespace quorvel::publish
