/*
 * Builds a GET that carries all it sends in the query; only the key passes through add_secret, so
 * `mask` changes that one parameter and leaves the rest as it would be sent.
 */
#include "publish/wow.h"

namespace quorvel::publish {

https_request wow_request(const pass_reading& reading, const upload_login& login, bool mask) {
  std::string query;
  add_query(query, "siteid", login.id);
  add_secret(query, "siteAuthenticationKey", login.key, mask);
  add_query(query, "dateutc", utc_time_text(reading.time, utc_form::date_time));
  add_query(query, "softwaretype", software_text());
  add_fields(query, reading, wow_fields);
  return {https_method::get, url_with_query(login.url, query), "", "", ""};
}

}  // namespace quorvel::publish
