#include "publish/upload.h"

#include <algorithm>
#include <cmath>

#include "base/version.h"
#include "station/decode.h"

namespace quorvel::publish {

namespace {

// A value in base units (°C, m/s, mm, hPa) in unit `u`, as the readers
// convert it.
double in_unit(double base_value, unit_id u) {
  const unit& to = unit_of(u);
  switch (to.quantity) {
    case unit_quantity::temperature:
      return u == unit_id::fahrenheit ? decode::fahrenheit(base_value) : base_value;
    case unit_quantity::wind_speed:
      return base_value * to.factor;
    default:
      return base_value / to.factor;
  }
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != scheme[i]) return false;
  }
  return true;
}

// A login in the address ("https://user:password@host/") is a secret too.
std::string without_login(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t host = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", host), url.size());
  const std::size_t at = url.substr(host, end - host).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host)) + "***" + std::string(url.substr(host + at));
}

std::string_view method_name(https_method method) {
  return method == https_method::post ? "POST" : "GET";
}

}  // namespace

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

upload_login login_of(const upload_account& account) {
  return {config_text(account.id), config_text(account.key), config_text(account.url),
          config_text(account.ca_file)};
}

upload_build upload_request(const upload_service& service, const pass_reading& reading,
                            const station_config& config, bool mask) {
  upload_login login = service.login(config);
  const auto not_set = [](std::string_view key, std::string_view what) {
    return upload_build{{}, std::string(key) + " is not set; set " + std::string(what)};
  };
  if (login.id.empty() || login.id == service.placeholder_id) {
    return not_set(service.id_key, service.id_what);
  }
  if (login.key.empty()) return not_set(service.key_key, service.key_what);
  const std::string url = login.url.empty() ? service.default_url() : std::string(login.url);
  if (!is_https(url)) {
    return {{},
            std::string(service.url_key) + " " + printable_text(without_login(url)) +
                " is not an https:// address; the " + std::string(service.key_word) +
                " would cross the network in clear"};
  }
  if (service.check != nullptr) {
    if (std::string problem = service.check(login); !problem.empty()) return {{}, problem};
  }
  login.url = url;
  return {service.request(reading, login, mask), ""};
}

std::string shown_request(std::string_view name, const https_request& request) {
  std::string shown = std::string(name) + ": " + std::string(method_name(request.method)) + " " +
                      without_login(request.url) + "\n";
  if (!request.authorization.empty()) shown += "  Authorization: " + request.authorization + "\n";
  if (!request.content_type.empty()) shown += "  Content-Type: " + request.content_type + "\n";
  if (!request.body.empty()) shown += "  " + request.body + "\n";
  return shown;
}

send_result send_upload(const upload_service& service, const pass_reading& reading,
                        const station_config& config, const pass_options& options) {
  const upload_build built = upload_request(service, reading, config, options.dry_run);
  if (!built.problem.empty()) return {false, built.problem, ""};
  if (options.dry_run) return {true, "", shown_request(service.name, built.request)};

  const upload_login login = service.login(config);
  // Named without its query, where a secret may be.
  const std::string url = without_login(built.request.url.substr(0, built.request.url.find('?')));
  const outcome<https_answer> answer =
      https_send(built.request, std::string(login.ca_file), options.limits);
  if (!answer) return {false, "no answer from " + url + ": " + answer.failed->text, ""};
  if (const maybe_failure refused =
          upload_answer_failure(service.server, answer.value.status, answer.value.body)) {
    return {false, refused->text, ""};
  }
  return {true, "",
          options.verbose ? std::string(service.name) + ": upload accepted by " + url + "\n" : ""};
}

}  // namespace quorvel::publish
