#include "publish/weathercloud.h"

namespace quorvel {

https_request weathercloud_request(const publish_reading& reading, const upload_login& login,
                                   bool mask) {
  std::string query;
  add_query(query, "wid", login.id);
  add_secret(query, "key", login.key, mask);
  add_query(query, "date", utc_text(reading.time, "%Y%m%d"));
  add_query(query, "time", utc_text(reading.time, "%H%M"));
  add_fields(query, reading, weathercloud_fields);
  add_query(query, "software", software_text());
  return {https_method::get, url_with_query(login.url, query), "", "", ""};
}

}  // namespace quorvel
