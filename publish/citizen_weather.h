// The Citizen Weather output: one complete APRS weather report with position
// and time stamp, sent with citizen_weather_send's protocol to the first
// reachable server of the configured list.
//
//   CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P012h80b10135quorvel
//   ------ header ------ DDHHMMz latitude  longitude  wind    gust temp rain 1h/24h/day hum press
//   tag
//
// Time in UTC, from the reading. Wind direction in degrees (000 to 360) and
// speed in mph; gust in mph; temperature in °F (negatives as t-05); rain in
// hundredths of an inch in the last hour, the last 24 hours and since local
// midnight; humidity in % (h00 is 100 %); relative pressure in tenths of a
// hPa. A value that is not known, or that its field cannot hold, is sent as
// dots (".../..." for a missing wind sample); the console gives no gust, so
// that field is always dots.
#pragma once

#include <string>
#include <string_view>

#include "publish/publish.h"

namespace quorvel::publish {

// Ends every report; names the program that sent it.
inline constexpr char aprs_software_tag[] = "quorvel";

// The CITIZEN_WEATHER_ID of the configuration before it is set; a report
// under it would speak for a station that is not this one.
inline constexpr char placeholder_citizen_weather_id[] = "CW0000";

// What keeps the output from running with `config` beyond each value's
// own rule (config/checks.h): the id still the placeholder. Empty when
// nothing does.
std::string citizen_weather_settings_problem(const station_config& config);

struct aprs_report {
  std::string text;     // the report, without its line end; empty when problem is set
  std::string problem;  // what in the configuration keeps it from being built, naming the key
};

// The report of `reading` for the station of `config`, whose id, latitude and
// longitude are checked first (their rules, then
// citizen_weather_settings_problem).
aprs_report citizen_weather_report(const pass_reading& reading, const station_config& config);

// The output: builds the report and delivers it (citizen_weather_deliver);
// a dry run shows the servers, the login line and the report instead.
send_result send_citizen_weather(const pass_reading& reading, const station_config& config,
                                 const pass_options& options);

}  // namespace quorvel::publish
