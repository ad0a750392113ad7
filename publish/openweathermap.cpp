#include "publish/openweathermap.h"

#include <nlohmann/json.hpp>

namespace quorvel::publish {

https_request openweathermap_request(const pass_reading& reading, const upload_login& login,
                                     bool mask) {
  std::string query;
  add_secret(query, "appid", login.key, mask);
  return {https_method::post, url_with_query(login.url, query), "", "application/json",
          openweathermap_body(reading, login.id)};
}

std::string openweathermap_body(const pass_reading& reading, std::string_view station_id) {
  // Numbers as every output writes them (number_text), so the object is
  // put together here; the id is quoted by the JSON library.
  std::string body = "[{\"station_id\":" +
                     nlohmann::json(std::string(station_id))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     ",\"dt\":" + std::to_string(static_cast<long long>(reading.time));
  for (const upload_field& f : openweathermap_fields) {
    const std::string text = upload_value_text(reading, f);
    if (!text.empty()) body += ",\"" + std::string(f.name) + "\":" + text;
  }
  return body + "}]";
}

}  // namespace quorvel::publish
