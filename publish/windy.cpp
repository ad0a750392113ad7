/*
 * Builds a GET with the id, time and values in the query, while the password travels apart from
 * the address.
 */
#include "publish/windy.h"

namespace quorvel::publish {

https_request windy_request(const pass_reading& reading, const upload_login& login, bool mask) {
  std::string query;
  add_query(query, "id", login.id);
  add_query(query, "time", utc_time_text(reading.time, utc_form::iso8601));
  add_fields(query, reading, windy_fields);
  add_query(query, "softwaretype", software_text());
  // Both arms are made std::string so that the choice has one type and joins to the literal.
  return {https_method::get, url_with_query(login.url, query),
          "Bearer " + (mask ? std::string("***") : std::string(login.key)), "", ""};
}

}  // namespace quorvel::publish
