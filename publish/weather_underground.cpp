/*
 * Supplies the account, address and request that the Weather Underground record points to; the
 * PWSweather record shares the request function. The query is put together first and then joined
 * to the login's address.
 */
#include "publish/weather_underground.h"

namespace quorvel::publish {

// login_of does not fit here: the id and password lie directly in the config, and only the address
// and CA file are under `publish`.
upload_login weather_underground_login(const station_config& config) {
  return {config_text(config.weather_underground_id),
          config_text(config.weather_underground_password),
          config_text(config.publish.weather_underground_url),
          config_text(config.publish.weather_underground_ca_file)};
}

std::string weather_underground_builtin_url() {
  return "https://" + std::string(upload_server_host()) + weather_underground_path;
}

std::string weather_underground_protocol_query(const pass_reading& reading, std::string_view id,
                                               std::string_view key, bool mask) {
  std::string query;
  add_query(query, "ID", id);
  add_secret(query, "PASSWORD", key, mask);
  add_query(query, "action", "updateraw");
  add_query(query, "dateutc", utc_time_text(reading.time, utc_form::date_time));
  add_fields(query, reading, weather_underground_fields);
  add_query(query, "softwaretype", software_text());
  return query;
}

https_request weather_underground_protocol_request(const pass_reading& reading,
                                                   const upload_login& login, bool mask) {
  // login.url must be filled in already, as upload_request does with the configured or default
  // address. The empty strings leave a GET without headers of its own or a body.
  return {https_method::get,
          url_with_query(login.url,
                         weather_underground_protocol_query(reading, login.id, login.key, mask)),
          "", "", ""};
}

}  // namespace quorvel::publish
