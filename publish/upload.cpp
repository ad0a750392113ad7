/*
 * Runs one upload from settings to verdict, taking what is particular to a service from its
 * upload_service record. send_upload calls upload_request, which checks the settings, settles the
 * address and has the record's function build the request. A dry run ends there with
 * shown_request; otherwise https_send carries the request and upload_answer_failure judges the
 * answer. The add_ functions and upload_value_text are the parts from which a service's function
 * can put its query together.
 */
#include "publish/upload.h"

#include <cmath>

#include "base/text.h"
#include "base/version.h"
#include "config/checks.h"

namespace quorvel::publish {

namespace {

std::string_view method_name(https_method method) {
  return method == https_method::post ? "POST" : "GET";
}

}  // namespace

// The value is converted, scaled, rounded and only then tested, so `accepted` judges the number as
// it would be sent. With scale 10 and decimals 0, 21.37 becomes 213.7 and goes out as 214; with
// scale 1, 100.4 becomes 100 and passes a limit of 100.
std::string upload_value_text(const pass_reading& reading, const upload_field& field) {
  double v = field.value ? number_of(reading.values, info_of(*field.value)) : reading.rain_today;
  if (!std::isfinite(v)) return "";
  int decimals = field.decimals;
  if (field.unit) {
    v = in_unit(v, *field.unit);
    if (decimals < 0) decimals = decimals_of(unit_of(*field.unit), value_source::reading);
  } else if (decimals < 0) {
    decimals = field.value ? info_of(*field.value).decimals : 0;
  }
  v *= field.scale;
  if (decimals == 0) v = std::round(v);
  v = rounded(v, decimals);
  if (!field.accepted.holds(v)) return "";
  return number_text(v, decimals);
}

std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // char may be signed, and a byte from 0x80 up would then shift to a negative index into `hex`.
    // A blank, 0x20, gives "%20".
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

// Only the value is encoded; `name` goes in as it is and must already be fit for a URL.
void add_query(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query += '&';
  query += name;
  query += '=';
  query += percent_encoded(value);
}

void add_secret(std::string& query, std::string_view name, std::string_view secret, bool mask) {
  if (!mask) {
    add_query(query, name, secret);
    return;
  }
  // Written without add_query, whose encoding would turn each '*' into "%2A".
  if (!query.empty()) query += '&';
  query += name;
  query += "=***";
}

void add_fields(std::string& query, const pass_reading& reading,
                std::span<const upload_field> fields) {
  for (const upload_field& f : fields) {
    const std::string text = upload_value_text(reading, f);
    if (!text.empty()) add_query(query, f.name, text);
  }
}

std::string url_with_query(std::string_view url, std::string_view query) {
  std::string joined(url);
  joined += url.find('?') == std::string_view::npos ? '?' : '&';
  joined += query;
  return joined;
}

std::string software_text() {
  return std::string("quorvel ") + version;
}

// The login holds views, not copies, so the texts behind them must outlive it.
upload_login login_of(const upload_account& account) {
  return {config_text(account.id), config_text(account.key), config_text(account.url),
          config_text(account.ca_file)};
}

std::string account_problem(const upload_service& service, const station_config& config) {
  const upload_login login = service.login(config);
  const auto not_set = [](std::string_view key, std::string_view what) {
    return std::string(key) + " is not set; set " + std::string(what);
  };
  // The id comes first, then the key, so a service's own check runs only on a login that has both.
  if (login.id.empty() || login.id == service.placeholder_id) {
    return not_set(service.id_key, service.id_what);
  }
  if (login.key.empty()) return not_set(service.key_key, service.key_what);
  return service.check != nullptr ? service.check(login) : "";
}

upload_build upload_request(const upload_service& service, const pass_reading& reading,
                            const station_config& config, bool mask) {
  upload_login login = service.login(config);
  // Both problems are worked out before the loop starts; when there are two, the one of the
  // address is reported.
  for (std::string problem :
       {https_address_problem(service.url_key, login.url), account_problem(service, config)}) {
    if (!problem.empty()) return {{}, std::move(problem)};
  }
  // login.url is only a view of this local string, so the request has to be built before the
  // function returns.
  const std::string url = login.url.empty() ? service.default_url() : std::string(login.url);
  login.url = url;
  return {service.request(reading, login, mask), ""};
}

// Query secrets, headers and body are not masked here: the request must have been built with
// `mask` set.
std::string shown_request(std::string_view name, const https_request& request) {
  std::string shown = std::string(name) + ": " + std::string(method_name(request.method)) + " " +
                      url_without_login(request.url) + "\n";
  if (!request.authorization.empty()) shown += "  Authorization: " + request.authorization + "\n";
  if (!request.content_type.empty()) shown += "  Content-Type: " + request.content_type + "\n";
  if (!request.body.empty()) shown += "  " + request.body + "\n";
  return shown;
}

send_result send_upload(const upload_service& service, const pass_reading& reading,
                        const station_config& config, const pass_options& options) {
  // dry_run doubles as `mask`, so a request that is really sent carries the true secret. Problems
  // in the settings fail a dry run too.
  const upload_build built = upload_request(service, reading, config, options.dry_run);
  if (!built.problem.empty()) return {false, built.problem, ""};
  if (options.dry_run) return {true, "", shown_request(service.name, built.request)};

  // Fetched again for ca_file alone, which upload_build does not carry.
  const upload_login login = service.login(config);
  // Named without its query, where a secret may be.
  const std::string url =
      url_without_login(built.request.url.substr(0, built.request.url.find('?')));
  const outcome<https_answer> answer =
      https_send(built.request, std::string(login.ca_file), options.limits);
  if (!answer) return {false, "no answer from " + url + ": " + answer.failed->text, ""};
  // The body is passed along with the status because a server may refuse an upload under a 200.
  if (const maybe_failure refused =
          upload_answer_failure(service.server, answer.value.status, answer.value.body)) {
    return {false, refused->text, ""};
  }
  return {true, "",
          options.verbose ? std::string(service.name) + ": upload accepted by " + url + "\n" : ""};
}

}  // namespace quorvel::publish
