// The uploads of quorvel publish to the weather networks (Weather
// Underground, PWSweather, WOW, Windy, AWEKAS, OpenWeatherMap, Weathercloud),
// each described by one record: the keys of its account, its own server, how
// its request is built and whose rule judges the answer. One function checks,
// shows and sends every one of them, so that they all go the same way:
//
//   - the id and the secret must be set, and the address must be https://,
//     else nothing is sent and the failure names the key;
//   - in a dry run the request is shown with every secret as ***;
//   - the request goes through https_send (net/https.h: the same time limits
//     and answer cap for all) and the answer is judged by the service's rule
//     (upload_answer_failure, net/net.h).
//
// A request is built by a pure function from the reading and the account,
// from fields that each name a quantity of the one list
// (station/quantities.h) or the rain of the day: a value that is not known
// is left out, never sent as 0.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/utc_time.h"
#include "config/config.h"
#include "config/units.h"
#include "net/https.h"
#include "net/net.h"
#include "publish/publish.h"
#include "station/quantities.h"

namespace quorvel::publish {

// The field's value is the rain since local midnight that the pass counts.
inline constexpr std::optional<quantity> rain_today_value = std::nullopt;

// One value of a request, as its service names and wants it.
struct upload_field {
  std::string_view name;
  std::optional<quantity> value;  // rain_today_value: the rain of the day
  // The unit it goes in; none for a humidity or a direction.
  std::optional<unit_id> unit = std::nullopt;
  // -1: the console's resolution in `unit` (or the quantity's own decimals);
  // 0: a whole number, halves rounded away from zero.
  int decimals = -1;
  double scale = 1;  // multiplies the value in `unit`: 10 for tenths, 100 for Pa from hPa
  // What the service takes, in its unit and scale; it would refuse the whole
  // upload for a value outside, which is therefore left out.
  value_range accepted{};
};

// The text of `field`'s value in `reading`; empty when the value is not
// known or not accepted.
std::string upload_value_text(const pass_reading& reading, const upload_field& field);

// Every byte but A-Z, a-z, 0-9 and - . _ ~ as %XX (upper-case hex).
std::string percent_encoded(std::string_view text);

// Appends "name=value" to a query, after a '&' unless it is the first;
// the value percent-encoded.
void add_query(std::string& query, std::string_view name, std::string_view value);
// The same for a secret: "***" as it is with `mask`.
void add_secret(std::string& query, std::string_view name, std::string_view secret, bool mask);
// Appends each field whose value is known.
void add_fields(std::string& query, const pass_reading& reading,
                std::span<const upload_field> fields);

// `url` with `query` after a '?', or after a '&' when it has a query of its own.
std::string url_with_query(std::string_view url, std::string_view query);

// The software that sends, as the uploads name it: "quorvel 2.0".
std::string software_text();

// What a request is built from: the account's texts.
struct upload_login {
  std::string_view id;
  std::string_view key;
  std::string_view url;  // the upload's address: the configured one, or the service's own
  std::string_view ca_file;
};

// One upload service.
struct upload_service {
  std::string_view name;  // in every message about it: "windy"
  upload_server server;   // whose rule judges the answer
  // The keys of its account, named in the messages, and what each holds.
  std::string_view id_key;          // "WINDY_ID"
  std::string_view id_what;         // "the station's id"
  std::string_view key_key;         // "WINDY_PASSWORD"
  std::string_view key_what;        // "the station's password"
  std::string_view url_key;         // "WINDY_URL"
  std::string_view placeholder_id;  // an id that counts as not set; empty: none
  // The account in `config`; an empty url there is the service's own.
  upload_login (*login)(const station_config& config);
  std::string (*default_url)();
  // The request for `reading`; with `mask`, every secret in it shows as ***.
  https_request (*request)(const pass_reading& reading, const upload_login& login, bool mask);
  // What in the account the service cannot take, beyond an empty id or key
  // and its keys' own rules, naming the key; empty: nothing. May be null.
  std::string (*check)(const upload_login& login) = nullptr;
};

// The texts of an account of publish_settings.
upload_login login_of(const upload_account& account);

// What keeps `service` from running with `config` beyond each value's own
// rule (config/checks.h): no id (or the placeholder), no secret, or what
// its own check finds; empty: nothing.
std::string account_problem(const upload_service& service, const station_config& config);

// account_problem for one service, as an output's settings_check.
template <const upload_service& service>
std::string account_problem_of(const station_config& config) {
  return account_problem(service, config);
}

// The request for `reading` to `service` under the account of `config`, or
// what in the settings keeps it from being built (naming the key): an
// address that is not https:// (https_address_problem), or account_problem.
struct upload_build {
  https_request request;
  std::string problem;
};
upload_build upload_request(const upload_service& service, const pass_reading& reading,
                            const station_config& config, bool mask);

// The request as a dry run shows it: "NAME: GET URL", then each header that
// is set and the body on lines of their own, indented by two blanks.
std::string shown_request(std::string_view name, const https_request& request);

// The output for `service`: checks the settings, builds the request and
// sends it, and judges the answer; a dry run shows the request, every
// secret masked, instead.
send_result send_upload(const upload_service& service, const pass_reading& reading,
                        const station_config& config, const pass_options& options);

// send_upload for one service, as a sender.
template <const upload_service& service>
send_result send_to(const pass_reading& reading, const station_config& config,
                    const pass_options& options) {
  return send_upload(service, reading, config, options);
}

}  // namespace quorvel::publish
