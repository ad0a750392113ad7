/*
 * Turns a reading and an account into the GET request whose val parameter carries the ordered
 * AWEKAS list, with the password as its MD5. awekas_request does not test for an empty hash and
 * would leave place 2 empty; awekas_check is what reports that case, so it belongs before the
 * request.
 */
#include "publish/awekas.h"

#include <openssl/evp.h>

#include "base/version.h"
#include "config/checks.h"

namespace quorvel::publish {

std::string awekas_check(const upload_login& login) {
  if (std::string problem = awekas_username_problem("AWEKAS_USERNAME", login.id);
      !problem.empty()) {
    return problem;
  }
  if (md5_hex(login.key).empty()) {
    return "the MD5 of AWEKAS_PASSWORD cannot be computed on this system";
  }
  return "";
}

https_request awekas_request(const pass_reading& reading, const upload_login& login, bool mask) {
  std::string places[awekas_places];
  places[0] = percent_encoded(login.id);
  places[1] = mask ? "***" : md5_hex(login.key);
  places[2] = utc_time_text(reading.time, utc_form::day_month_year);
  places[3] = percent_encoded(utc_time_text(reading.time, utc_form::hour_minute));
  // Places count from 1, the array from 0: temperature, place 5, goes to places[4]. Unfilled
  // places stay empty strings, and the join below still writes their separators.
  for (const awekas_place& p : awekas_values) {
    places[p.place - 1] = percent_encoded(upload_value_text(reading, p.field));
  }
  places[22] = percent_encoded(std::string("quorvel_") + version);
  std::string val = places[0];
  for (int i = 1; i < awekas_places; ++i) val += ";" + places[i];
  return {https_method::get, url_with_query(login.url, "val=" + val), "", "", ""};
}

std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return "";
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // High half first, zeros kept: byte 0x0A gives "0a", so the 16 bytes make 32 characters.
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace quorvel::publish
