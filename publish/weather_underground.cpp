#include "publish/weather_underground.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/utc_time.h"
#include "base/version.h"
#include "config/units.h"
#include "net/https.h"
#include "station/decode.h"

namespace quorvel::publish {

namespace {

// One "&name=value", left out when the value is not known.
void add_number(std::string& query, std::string_view name, double value, int decimals) {
  if (!std::isfinite(value)) return;
  query += '&';
  query += name;
  query += '=';
  query += percent_encoded(number_text(value, decimals));
}

void add_text(std::string& query, std::string_view name, std::string_view value) {
  query += query.empty() ? "" : "&";
  query += name;
  query += '=';
  query += value;
}

// A rain amount in mm or a pressure in hPa in unit `u` (the base unit divided by its factor).
double in_unit(double base_value, unit_id u) {
  return base_value / unit_of(u).factor;
}

// A current reading's resolution in the unit.
int reading_decimals(unit_id u) {
  return decimals_of(unit_of(u), value_source::reading);
}

}  // namespace

std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::string weather_underground_query(const pass_reading& reading, const station_config& config,
                                      bool mask_password) {
  const current_readings& v = reading.values;
  const unit_id fahrenheit = unit_id::fahrenheit;
  std::string query;
  add_text(query, "ID", percent_encoded(config_text(config.weather_underground_id)));
  add_text(
      query, "PASSWORD",
      mask_password ? "***" : percent_encoded(config_text(config.weather_underground_password)));
  add_text(query, "action", "updateraw");
  add_text(query, "dateutc", percent_encoded(utc_time_text(reading.time, utc_form::date_time)));
  add_number(query, "tempf", decode::fahrenheit(v.temperature_outdoor),
             reading_decimals(fahrenheit));
  add_number(query, "humidity", v.humidity_outdoor, 0);
  add_number(query, "dewptf", decode::fahrenheit(v.dewpoint), reading_decimals(fahrenheit));
  add_number(query, "winddir", std::round(v.wind_direction), 0);
  add_number(query, "windspeedmph", v.wind_speed * unit_of(unit_id::miles_per_hour).factor,
             reading_decimals(unit_id::miles_per_hour));
  add_number(query, "rainin", in_unit(v.rain_1h, unit_id::inches),
             reading_decimals(unit_id::inches));
  add_number(query, "dailyrainin", in_unit(reading.rain_today, unit_id::inches),
             reading_decimals(unit_id::inches));
  add_number(query, "baromin", in_unit(v.rel_pressure, unit_id::inches_of_mercury),
             reading_decimals(unit_id::inches_of_mercury));
  add_text(query, "softwaretype", percent_encoded(std::string("quorvel ") + version));
  return query;
}

std::string weather_underground_settings_problem(const station_config& config) {
  const std::string_view id = config_text(config.weather_underground_id);
  if (id.empty() || id == placeholder_weather_underground_id) {
    return "WEATHER_UNDERGROUND_ID is not set; set the station's id";
  }
  if (config.weather_underground_password[0] == '\0') {
    return "WEATHER_UNDERGROUND_PASSWORD is not set; set the station's key";
  }
  return "";
}

std::string weather_underground_url(const station_config& config) {
  const std::string_view url = config_text(config.publish.weather_underground_url);
  if (!url.empty()) return std::string(url);
  return "https://" + std::string(upload_server_host()) + weather_underground_path;
}

send_result send_weather_underground(const pass_reading& reading, const station_config& config,
                                     const pass_options& options) {
  for (std::string problem :
       {https_address_problem("WEATHER_UNDERGROUND_URL",
                              config_text(config.publish.weather_underground_url)),
        weather_underground_settings_problem(config)}) {
    if (!problem.empty()) return {false, std::move(problem), ""};
  }
  const std::string url = weather_underground_url(config);
  const char joiner = url.find('?') == std::string::npos ? '?' : '&';
  if (options.dry_run) {
    return {true, "",
            "weather-underground: GET " + url + joiner +
                weather_underground_query(reading, config, true) + "\n"};
  }

  const outcome<https_answer> answer = https_get(
      url + joiner + weather_underground_query(reading, config, false),
      std::string(config_text(config.publish.weather_underground_ca_file)), options.limits);
  if (!answer) return {false, "no answer from " + url + ": " + answer.failed->text, ""};
  if (const maybe_failure refused = upload_answer_failure(answer.value.status, answer.value.body)) {
    return {false, refused->text, ""};
  }
  return {true, "", options.verbose ? "weather-underground: upload accepted by " + url + "\n" : ""};
}

}  // namespace quorvel::publish
