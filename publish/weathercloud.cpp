/*
 * Builds the upload as a GET whose query carries everything, credentials included, so the strings
 * after the address stay empty; `mask` reaches the key alone, and the id is written out either
 * way.
 */
#include "publish/weathercloud.h"

namespace quorvel::publish {

https_request weathercloud_request(const pass_reading& reading, const upload_login& login,
                                   bool mask) {
  std::string query;
  add_query(query, "wid", login.id);
  add_secret(query, "key", login.key, mask);
  add_query(query, "date", utc_time_text(reading.time, utc_form::date_digits));
  add_query(query, "time", utc_time_text(reading.time, utc_form::hour_minute_digits));
  add_fields(query, reading, weathercloud_fields);
  add_query(query, "software", software_text());
  return {https_method::get, url_with_query(login.url, query), "", "", ""};
}

}  // namespace quorvel::publish
