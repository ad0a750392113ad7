/*
 * Builds an APRS weather report from a reading and hands it to the delivery code, turning the
 * outcome into a send_result. The settings are checked before any text is put together, so a bad
 * one ends the run with its problem and no connection. The field helpers keep a fixed width
 * whatever the value, with dots for what cannot be shown, because a reader finds the values by
 * position.
 */
#include "publish/citizen_weather.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "config/units.h"
#include "station/decode.h"

namespace quorvel::publish {

namespace {

// `value` rounded to a whole number in exactly `width` digits; dots when it
// is not known or does not fit.
std::string whole_field(double value, std::size_t width) {
  const std::string dots(width, '.');
  // Above -0.5 a value rounds to 0 or more, so no minus sign can reach the digits; the upper bound
  // keeps llround within its range. With width 3, 12.4 gives "012", while 999.5 rounds to 1000, is
  // too long and gives "...".
  if (!std::isfinite(value) || value <= -0.5 || value >= 1e9) return dots;
  const std::string digits = std::to_string(std::llround(value));
  if (digits.size() > width) return dots;
  return std::string(width - digits.size(), '0') + digits;
}

// Three characters: 000 to 999, or -01 to -99.
std::string temperature_field(double fahrenheit) {
  // -99.5 would round to -100, which needs four characters. The sign is chosen after rounding:
  // -5.2 becomes "-05", but -0.4 becomes "000", not "-00".
  if (!std::isfinite(fahrenheit) || fahrenheit <= -99.5) return "...";
  const long long t = std::llround(fahrenheit);
  return t < 0 ? "-" + whole_field(static_cast<double>(-t), 2) : whole_field(fahrenheit, 3);
}

// 01 to 99, and 00 for 100 %. The format has no way to say 0 %, which is
// left out as if not known.
std::string humidity_field(double percent) {
  if (!std::isfinite(percent)) return "..";
  // Rounded before the range test, so 99.6 counts as 100 and gives "00", while 0.4 counts as 0 and
  // gives dots.
  const long long whole = std::llround(percent);
  if (whole < 1 || whole > 100) return "..";
  return whole == 100 ? "00" : whole_field(static_cast<double>(whole), 2);
}

double hundredths_of_inch(double mm) {
  return mm / unit_of(unit_id::inches).factor * 100.0;
}

std::string wind_field(double direction, double speed) {
  // Direction and speed stand or fall together: if either is unknown, both are sent as dots.
  if (!std::isfinite(direction) || !std::isfinite(speed)) return ".../...";
  return whole_field(direction, 3) + "/" +
         whole_field(speed * unit_of(unit_id::miles_per_hour).factor, 3);
}

std::string time_field(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[16];
  // The remainders hold each number to two digits, so the seven characters and the terminator fit
  // the buffer. The month is not sent: 15 March, 12:30 UTC, is "151230z".
  std::snprintf(text, sizeof text, "%02d%02d%02dz", utc.tm_mday % 100, utc.tm_hour % 100,
                utc.tm_min % 100);
  return text;
}

std::string server_list(const station_config& config) {
  std::string list;
  // Bounded by the array size as well as by the count, so a count that is too large cannot read
  // past the end.
  for (int i = 0; i < config.aprs_server_count && i < max_aprs_servers; ++i) {
    list += list.empty() ? "" : ", ";
    list += std::string(config_text(config.aprs_servers[i].host)) + ":" +
            std::to_string(config.aprs_servers[i].port);
  }
  return list;
}

}  // namespace

std::string citizen_weather_settings_problem(const station_config& config) {
  const std::string_view id = config_text(config.citizen_weather_id);
  // Only the placeholder is caught here; the id's general rule is checked separately in
  // citizen_weather_report.
  if (id == placeholder_citizen_weather_id) {
    return "CITIZEN_WEATHER_ID is still " + std::string(id) +
           ", which is no station's; set the station's own id";
  }
  return "";
}

aprs_report citizen_weather_report(const pass_reading& reading, const station_config& config) {
  const std::string_view id = config_text(config.citizen_weather_id);
  const std::string_view latitude = config_text(config.citizen_weather_latitude);
  const std::string_view longitude = config_text(config.citizen_weather_longitude);
  // The whole list is evaluated before the loop starts, and the first problem in list order is the
  // one returned. The passcode is checked too, though it appears only in the login line and not in
  // the report.
  for (std::string problem : {aprs_station_id_problem("CITIZEN_WEATHER_ID", id),
                              aprs_latitude_problem("CITIZEN_WEATHER_LATITUDE", latitude),
                              aprs_longitude_problem("CITIZEN_WEATHER_LONGITUDE", longitude),
                              aprs_passcode_problem("CITIZEN_WEATHER_PASSCODE",
                                                    config_text(config.citizen_weather_passcode)),
                              citizen_weather_settings_problem(config)}) {
    if (!problem.empty()) return {"", std::move(problem)};
  }

  const current_readings& v = reading.values;
  std::string text(id);
  text += ">APRS,TCPIP*:@";
  text += time_field(reading.time);
  text += latitude;
  // In APRS this '/' and the '_' after the longitude together select the weather station symbol,
  // so they are more than separators.
  text += '/';
  text += longitude;
  text += '_';
  text += wind_field(v.wind_direction, v.wind_speed);
  text += "g...";
  text += 't' + temperature_field(decode::fahrenheit(v.temperature_outdoor));
  text += 'r' + whole_field(hundredths_of_inch(v.rain_1h), 3);
  text += 'p' + whole_field(hundredths_of_inch(v.rain_24h), 3);
  text += 'P' + whole_field(hundredths_of_inch(reading.rain_today), 3);
  text += 'h' + humidity_field(v.humidity_outdoor);
  // Tenths of a hPa, padded to five digits: 998.7 gives "09987". An unknown pressure stays NaN
  // through the multiplication and ends as dots.
  text += 'b' + whole_field(v.rel_pressure * 10.0, 5);
  text += aprs_software_tag;
  return {text, ""};
}

send_result send_citizen_weather(const pass_reading& reading, const station_config& config,
                                 const pass_options& options) {
  const aprs_report report = citizen_weather_report(reading, config);
  if (!report.problem.empty()) return {false, report.problem, ""};
  // Comes after the report is built, so a dry run also fails on a bad setting, but before anything
  // is delivered.
  if (options.dry_run) {
    return {true, "",
            "citizen-weather: to the first reachable of " + server_list(config) + ":\n  " +
                aprs_login_line(config_text(config.citizen_weather_id),
                                config_text(config.citizen_weather_passcode), true) +
                "  " + report.text + "\n"};
  }

  const aprs_delivery delivery = citizen_weather_deliver(config, report.text, options.limits);
  // The first three outcomes return at once; the two that concern servers leave the switch to
  // share the failure text below.
  switch (delivery.status) {
    case aprs_delivery_status::delivered:
      return {true, "",
              options.verbose ? "citizen-weather: report sent to " + delivery.server + "\n" : ""};
    case aprs_delivery_status::too_long:
      return {false, "the report is longer than " + std::to_string(max_aprs_report_length), ""};
    case aprs_delivery_status::line_break:
      return {false, "the report holds a line break", ""};
    case aprs_delivery_status::not_taken:
    case aprs_delivery_status::unreachable:
      break;
  }
  // Tested before the texts are joined, since the message below would otherwise end after its
  // colon with no cause.
  if (delivery.failures.empty()) return {false, "no APRS server is configured", ""};
  std::string failures;
  for (const std::string& f : delivery.failures) failures += (failures.empty() ? "" : "; ") + f;
  return {
      false,
      (delivery.status == aprs_delivery_status::not_taken ? "not delivered: "
                                                          : "no APRS server could be reached: ") +
          failures,
      ""};
}

}  // namespace quorvel::publish
