// The configuration record and its loader. The record is a plain struct of
// fixed-size, zero-terminated text fields and numbers; the caller owns it.
//
// The file is plain text, one setting a line: a key, a separator of blanks,
// tabs or '=' signs, a value, and for APRS_SERVER a second value (the port)
// after blanks, tabs or commas. Lines whose key starts with '#' are comments.
// quorvel.conf.example at the top of the source tree lists every key.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/checks.h"
#include "config/units.h"
#include "station/quantities.h"

namespace quorvel {

struct aprs_server {
  char host[52];
  int port;
  friend bool operator==(const aprs_server&, const aprs_server&) = default;
};

inline constexpr int max_aprs_servers = 6;

// A CA file, and a client certificate with its private key, all PEM;
// empty: not given.
struct tls_files {
  char ca[256];    // the CA that the peer's certificate must verify against
  char cert[256];  // client certificate
  char key[256];   // its private key
  friend bool operator==(const tls_files&, const tls_files&) = default;
};

// The station's account at an upload service of quorvel publish: its id
// there and its secret (a key or password, never shown), where the upload
// goes and what the server's certificate must verify against.
struct upload_account {
  char id[65];
  char key[256];
  char url[256];      // empty: the service's own server, over HTTPS
  char ca_file[256];  // empty: the system's CA certificates
  friend bool operator==(const upload_account&, const upload_account&) = default;
};

// quorvel publish: which outputs run (1 yes, 0 no), the file it keeps
// between runs, where the Weather Underground upload goes, and the account
// at each of the other upload services.
struct publish_settings {
  int citizen_weather;
  int weather_underground;
  char state_file[256];
  char weather_underground_url[256];      // empty: the built-in upload server, over HTTPS
  char weather_underground_ca_file[256];  // empty: the system's CA certificates
  int mqtt;                               // 1: each reading goes to the broker (publish/mqtt.h)
  int pwsweather;
  upload_account pwsweather_account;
  int wow;
  upload_account wow_account;
  int windy;
  upload_account windy_account;
  int awekas;
  upload_account awekas_account;
  int openweathermap;
  upload_account openweathermap_account;
  int weathercloud;
  upload_account weathercloud_account;
  friend bool operator==(const publish_settings&, const publish_settings&) = default;
};

// The broker of the MQTT output of quorvel publish.
struct mqtt_settings {
  char host[256];
  int port;            // 0: 1883, or 8883 with TLS
  char username[129];  // empty: no login
  char password[129];
  // TLS: the CA file that the broker's certificate must verify against;
  // empty: no TLS. A client certificate and its key, both or none.
  tls_files tls;
  char client_id[129];        // empty: the node id
  char topic_prefix[129];     // empty: quorvel/<file name of serial_device>
  char discovery_prefix[65];  // the first level of Home Assistant's discovery topics
  int expire_after;           // seconds until Home Assistant shows a value as unavailable; 0: never
  int timeout;                // seconds for the whole exchange with the broker, 1 to 3600
  friend bool operator==(const mqtt_settings&, const mqtt_settings&) = default;
};

// What a configuration sets for each current quantity (station/quantities.h:
// the numbers that have a unit or are per cent), in the unit the
// configuration chooses for its kind: limits outside which a value is not
// known, the largest jump from the newest stored reading that is believed
// without a second read, and a calibration, value * factor + offset, applied
// before the limits (the factor for wind speeds and rain only). Infinite
// limits and spikes are none.
inline constexpr std::size_t quantity_count = std::size(quantities);
inline constexpr double no_limit = std::numeric_limits<double>::infinity();

struct value_limits {
  double low;
  double high;
  friend bool operator==(const value_limits&, const value_limits&) = default;
};
struct value_calibration {
  double offset;
  double factor;
  friend bool operator==(const value_calibration&, const value_calibration&) = default;
};
// By quantity (its enumerator's value).
struct quantity_limits {
  value_limits of[quantity_count];
  friend bool operator==(const quantity_limits&, const quantity_limits&) = default;
};
struct quantity_spikes {
  double of[quantity_count];
  friend bool operator==(const quantity_spikes&, const quantity_spikes&) = default;
};
struct quantity_calibrations {
  value_calibration of[quantity_count];
  friend bool operator==(const quantity_calibrations&, const quantity_calibrations&) = default;
};

// Whether the configuration can limit, watch and calibrate a quantity: a
// number with a unit, or per cent, as read (a derived value follows from
// those). A factor only for wind speed and rain.
constexpr bool is_checkable(const quantity_info& q) {
  return q.number != nullptr && q.kind != value_kind::direction && q.kind != value_kind::text &&
         !is_derived(q);
}
constexpr bool takes_factor(const quantity_info& q) {
  return q.kind == value_kind::wind_speed || q.kind == value_kind::rain;
}

// quorvel live: how often it reads the console, and where it sends.
struct live_settings {
  int wind_interval;    // seconds from one read of the wind block to the next
  int others_interval;  // seconds from one read of the other values to the next
  int mqtt;             // 1: the state and the station's health to the broker of mqtt_settings
  friend bool operator==(const live_settings&, const live_settings&) = default;
};

// Text fields hold every real value: device paths under /dev/serial/by-id/,
// host names, generated passwords. A value longer than its field is refused,
// never cut. These widths changed the record's layout in 2.0 on purpose:
// programs built against an earlier library must be rebuilt.
//
// Every field has its row in visit_settings below, which the loader,
// quorvel config, the tests and the fuzzer go through.
struct station_config {
  char serial_device[256];
  char citizen_weather_id[30];
  char citizen_weather_latitude[20];
  char citizen_weather_longitude[20];
  // The APRS passcode of a licensed radio amateur's call sign, 0 to 32767;
  // empty (or -1): none, the login of a station that only sends.
  char citizen_weather_passcode[8];
  aprs_server aprs_servers[max_aprs_servers];
  int aprs_server_count;  // valid entries at the front of aprs_servers, 0 to 6
  char weather_underground_id[30];
  char weather_underground_password[50];
  char timezone[12];
  double wind_speed_factor;  // multiplies a speed in m/s
  int temperature_unit;      // 0 Celsius, 1 Fahrenheit
  double rain_factor;        // divides an amount in mm
  double pressure_factor;    // divides a pressure in hPa
  char mysql_host[256];
  char mysql_username[129];
  char mysql_password[129];
  char mysql_database[32];
  int mysql_port;  // 0: the client library's default
  char pgsql_connect[128];
  char pgsql_table[25];
  char pgsql_station[31];
  char spool_file[256];  // empty: no spool
  // Which unit of config/units.h each factor above is, set together with it
  // (choose_unit); the readers take only the factors.
  unit_id wind_speed_unit;
  unit_id rain_unit;
  unit_id pressure_unit;
  // Time limits of the database work, in seconds: connecting (the server's
  // greeting and the login included), and each read and write of a
  // statement. Never 0: every wait is bounded.
  int mysql_connect_timeout;
  int mysql_read_timeout;
  int mysql_write_timeout;
  tls_files mysql_tls;     // TLS to the database
  int mysql_tls_required;  // 1: TLS, and a certificate that verifies, or no connection
  // SQLite in place of the server: the database file; empty: the server.
  char sqlite_file[256];
  int sqlite_busy_timeout;  // seconds to wait for another process's lock
  publish_settings publish;
  mqtt_settings mqtt;
  quantity_limits limits;
  quantity_spikes spikes;
  quantity_calibrations calibrations;
  live_settings live;
  // The climate summaries' head (report/summary.h): the station's name, and
  // its elevation in whole metres; empty: not known.
  char station_name[65];
  char station_elevation[8];
  // Field by field, text fields in every byte of their width.
  friend bool operator==(const station_config&, const station_config&) = default;
};

// A record of per-quantity settings with `value` for every quantity.
template <typename Record, typename Value>
constexpr Record filled(const Value& value) {
  Record r{};
  for (auto& v : r.of) v = value;
  return r;
}

// The two servers every list starts with; APRS_SERVER lines add more after them.
inline constexpr aprs_server builtin_aprs_primary{"cwop.aprs.net", 23};
inline constexpr aprs_server builtin_aprs_secondary{"rotate.aprs.net", 23};

// The record before any file is read. The passwords have no built-in value.
inline constexpr station_config default_configuration{
    .serial_device = "/dev/ttyS0",
    .citizen_weather_id = "CW0000",
    .citizen_weather_latitude = "5540.12N",
    .citizen_weather_longitude = "01224.60E",
    .citizen_weather_passcode = "",
    .aprs_servers = {builtin_aprs_primary, builtin_aprs_secondary},
    .aprs_server_count = 2,
    .weather_underground_id = "WUID",
    .weather_underground_password = "",
    .timezone = "1",
    .wind_speed_factor = 1.0,
    .temperature_unit = 0,
    .rain_factor = 1.0,
    .pressure_factor = 1.0,
    .mysql_host = "localhost",
    .mysql_username = "quorvel",
    .mysql_password = "",
    .mysql_database = "quorvel",
    .mysql_port = 0,
    .pgsql_connect = "hostaddr='127.0.0.1'dbname='quorvel'user='postgres'",
    .pgsql_table = "weather",
    .pgsql_station = "quorvel",
    .spool_file = "",
    .wind_speed_unit = unit_id::metres_per_second,
    .rain_unit = unit_id::millimetres,
    .pressure_unit = unit_id::hectopascals,
    .mysql_connect_timeout = 10,
    .mysql_read_timeout = 30,
    .mysql_write_timeout = 30,
    .mysql_tls = {.ca = "", .cert = "", .key = ""},
    .mysql_tls_required = 0,
    .sqlite_file = "",
    .sqlite_busy_timeout = 10,
    .publish =
        {
            .citizen_weather = 0,
            .weather_underground = 0,
            .state_file = "/var/lib/quorvel/publish.state",
            .weather_underground_url = "",
            .weather_underground_ca_file = "",
            .mqtt = 0,
            .pwsweather = 0,
            .pwsweather_account = {.id = "", .key = "", .url = "", .ca_file = ""},
            .wow = 0,
            .wow_account = {.id = "", .key = "", .url = "", .ca_file = ""},
            .windy = 0,
            .windy_account = {.id = "", .key = "", .url = "", .ca_file = ""},
            .awekas = 0,
            .awekas_account = {.id = "", .key = "", .url = "", .ca_file = ""},
            .openweathermap = 0,
            .openweathermap_account = {.id = "", .key = "", .url = "", .ca_file = ""},
            .weathercloud = 0,
            .weathercloud_account = {.id = "", .key = "", .url = "", .ca_file = ""},
        },
    .mqtt =
        {
            .host = "localhost",
            .port = 0,
            .username = "",
            .password = "",
            .tls = {.ca = "", .cert = "", .key = ""},
            .client_id = "",
            .topic_prefix = "",
            .discovery_prefix = "homeassistant",
            .expire_after = 900,
            .timeout = 10,
        },
    .limits = filled<quantity_limits>(value_limits{-no_limit, no_limit}),
    .spikes = filled<quantity_spikes>(no_limit),
    .calibrations = filled<quantity_calibrations>(value_calibration{0.0, 1.0}),
    .live =
        {
            .wind_interval = 5,
            .others_interval = 60,
            .mqtt = 1,
        },
    .station_name = "",
    .station_elevation = "",
};

// ---------------------------------------------------------------------------
// The settings: one row per field of station_config, in the record's order.
// The loader, quorvel config, the tests, the fuzzer and the check of the
// documentation all go through this one table. A key is a field, its
// default above and its row here, plus its entries in quorvel.conf(5) and
// quorvel.conf.example (doc/development.md has the recipe).
// ---------------------------------------------------------------------------

// What a line of the file does to a field.
enum class setting_kind : unsigned char {
  text,          // char[N]: the value, whole; at most N - 1 characters, else refused
  number,        // int: a whole number from `min` to `max`
  yes_no,        // int: "yes" 1, "no" 0
  unit,          // the factor (double) or flag (int) the readers take, set by a unit name
  unit_choice,   // unit_id: which unit that factor is; set with it, no key of its own
  servers,       // aprs_server[max_aprs_servers]: one more entry per line
  server_count,  // int: the valid entries of that list; no key of its own
  // Per quantity, one entry per line, the quantity's name first:
  limits,        // quantity_limits: "QUANTITY LOW HIGH"
  spikes,        // quantity_spikes: "QUANTITY LARGEST-JUMP"
  calibrations,  // quantity_calibrations: "QUANTITY OFFSET [FACTOR]"
};

struct setting {
  std::string_view key;  // the key that sets the field
  setting_kind kind = setting_kind::text;
  int min = 0;  // number: the range taken; a number outside is refused
  int max = 0;
  unit_quantity quantity{};      // unit, unit_choice: whose unit
  bool secret = false;           // a password: shown as *** once set, never in a message
  bool password_inside = false;  // a connection text or an address: its password shown as ***
  // The rule a program holds the value to (config/checks.h); nullptr: none
  // beyond the kind's own.
  value_check check = nullptr;
  // A text of words: the value runs from its first word to the end of the
  // line (or to a '#' after a blank, a comment), blanks inside kept.
  bool words = false;
};

constexpr setting text_key(std::string_view key) {
  return {key, setting_kind::text};
}
constexpr setting secret_key(std::string_view key, value_check check = nullptr) {
  return {key, setting_kind::text, 0, 0, {}, true, false, check};
}
constexpr setting connection_key(std::string_view key) {
  return {key, setting_kind::text, 0, 0, {}, false, true};
}
constexpr setting checked_key(std::string_view key, value_check check) {
  return {key, setting_kind::text, 0, 0, {}, false, false, check};
}
// An upload address: https:// only, and a login in it shown as ***.
constexpr setting address_key(std::string_view key) {
  return {key, setting_kind::text, 0, 0, {}, false, true, https_address_problem};
}
constexpr setting words_key(std::string_view key) {
  return {key, setting_kind::text, 0, 0, {}, false, false, nullptr, true};
}
constexpr setting number_key(std::string_view key, int min, int max) {
  return {key, setting_kind::number, min, max};
}

constexpr setting yes_no_key(std::string_view key) {
  return {key, setting_kind::yes_no};
}
constexpr setting unit_setting(unit_quantity q) {
  return {unit_key(q), setting_kind::unit, 0, 0, q};
}
constexpr setting unit_choice_setting(unit_quantity q) {
  return {unit_key(q), setting_kind::unit_choice, 0, 0, q};
}

// Calls visit(row, field) for every field of the record `c` (a
// station_config, const or not), in the record's order; given several
// records, visit(row, field of the first, field of the second, ...).
template <typename Visit, typename... Config>
requires(sizeof...(Config) > 0 && (std::is_same_v<std::remove_const_t<Config>, station_config> &&
                                   ...)) constexpr void visit_settings(Visit&& visit,
                                                                       Config&... c) {
  using enum unit_quantity;
  visit(text_key("SERIAL_DEVICE"), c.serial_device...);
  visit(checked_key("CITIZEN_WEATHER_ID", aprs_station_id_problem), c.citizen_weather_id...);
  visit(checked_key("CITIZEN_WEATHER_LATITUDE", aprs_latitude_problem),
        c.citizen_weather_latitude...);
  visit(checked_key("CITIZEN_WEATHER_LONGITUDE", aprs_longitude_problem),
        c.citizen_weather_longitude...);
  visit(secret_key("CITIZEN_WEATHER_PASSCODE", aprs_passcode_problem),
        c.citizen_weather_passcode...);
  visit(setting{"APRS_SERVER", setting_kind::servers}, c.aprs_servers...);
  visit(setting{"APRS_SERVER", setting_kind::server_count}, c.aprs_server_count...);
  visit(text_key("WEATHER_UNDERGROUND_ID"), c.weather_underground_id...);
  visit(secret_key("WEATHER_UNDERGROUND_PASSWORD"), c.weather_underground_password...);
  visit(text_key("TIMEZONE"), c.timezone...);
  visit(unit_setting(wind_speed), c.wind_speed_factor...);
  visit(unit_setting(temperature), c.temperature_unit...);
  visit(unit_setting(rain), c.rain_factor...);
  visit(unit_setting(pressure), c.pressure_factor...);
  visit(text_key("MYSQL_HOST"), c.mysql_host...);
  visit(text_key("MYSQL_USERNAME"), c.mysql_username...);
  visit(secret_key("MYSQL_PASSWORD"), c.mysql_password...);
  visit(text_key("MYSQL_DATABASE"), c.mysql_database...);
  // 0 leaves the port to the client library, as the default does.
  visit(number_key("MYSQL_PORT", 0, 65535), c.mysql_port...);
  visit(connection_key("PGSQL_CONNECT"), c.pgsql_connect...);
  visit(text_key("PGSQL_TABLE"), c.pgsql_table...);
  visit(text_key("PGSQL_STATION"), c.pgsql_station...);
  visit(text_key("SPOOL_FILE"), c.spool_file...);
  visit(unit_choice_setting(wind_speed), c.wind_speed_unit...);
  visit(unit_choice_setting(rain), c.rain_unit...);
  visit(unit_choice_setting(pressure), c.pressure_unit...);
  // A time limit of 0 would be none at all; an hour is beyond any use.
  visit(number_key("MYSQL_CONNECT_TIMEOUT", 1, 3600), c.mysql_connect_timeout...);
  visit(number_key("MYSQL_READ_TIMEOUT", 1, 3600), c.mysql_read_timeout...);
  visit(number_key("MYSQL_WRITE_TIMEOUT", 1, 3600), c.mysql_write_timeout...);
  visit(text_key("MYSQL_TLS_CA"), c.mysql_tls.ca...);
  visit(text_key("MYSQL_TLS_CERT"), c.mysql_tls.cert...);
  visit(text_key("MYSQL_TLS_KEY"), c.mysql_tls.key...);
  visit(yes_no_key("MYSQL_TLS_REQUIRED"), c.mysql_tls_required...);
  visit(text_key("SQLITE_FILE"), c.sqlite_file...);
  visit(number_key("SQLITE_BUSY_TIMEOUT", 1, 3600), c.sqlite_busy_timeout...);
  visit(yes_no_key("PUBLISH_CITIZEN_WEATHER"), c.publish.citizen_weather...);
  visit(yes_no_key("PUBLISH_WEATHER_UNDERGROUND"), c.publish.weather_underground...);
  visit(text_key("PUBLISH_STATE_FILE"), c.publish.state_file...);
  visit(address_key("WEATHER_UNDERGROUND_URL"), c.publish.weather_underground_url...);
  visit(text_key("WEATHER_UNDERGROUND_CA_FILE"), c.publish.weather_underground_ca_file...);
  visit(yes_no_key("PUBLISH_MQTT"), c.publish.mqtt...);
  visit(yes_no_key("PUBLISH_PWSWEATHER"), c.publish.pwsweather...);
  visit(text_key("PWSWEATHER_ID"), c.publish.pwsweather_account.id...);
  visit(secret_key("PWSWEATHER_API_KEY"), c.publish.pwsweather_account.key...);
  visit(address_key("PWSWEATHER_URL"), c.publish.pwsweather_account.url...);
  visit(text_key("PWSWEATHER_CA_FILE"), c.publish.pwsweather_account.ca_file...);
  visit(yes_no_key("PUBLISH_WOW"), c.publish.wow...);
  visit(text_key("WOW_SITE_ID"), c.publish.wow_account.id...);
  visit(secret_key("WOW_AUTHENTICATION_KEY"), c.publish.wow_account.key...);
  visit(address_key("WOW_URL"), c.publish.wow_account.url...);
  visit(text_key("WOW_CA_FILE"), c.publish.wow_account.ca_file...);
  visit(yes_no_key("PUBLISH_WINDY"), c.publish.windy...);
  visit(text_key("WINDY_ID"), c.publish.windy_account.id...);
  visit(secret_key("WINDY_PASSWORD"), c.publish.windy_account.key...);
  visit(address_key("WINDY_URL"), c.publish.windy_account.url...);
  visit(text_key("WINDY_CA_FILE"), c.publish.windy_account.ca_file...);
  visit(yes_no_key("PUBLISH_AWEKAS"), c.publish.awekas...);
  visit(checked_key("AWEKAS_USERNAME", awekas_username_problem), c.publish.awekas_account.id...);
  visit(secret_key("AWEKAS_PASSWORD"), c.publish.awekas_account.key...);
  visit(address_key("AWEKAS_URL"), c.publish.awekas_account.url...);
  visit(text_key("AWEKAS_CA_FILE"), c.publish.awekas_account.ca_file...);
  visit(yes_no_key("PUBLISH_OPENWEATHERMAP"), c.publish.openweathermap...);
  visit(text_key("OPENWEATHERMAP_STATION_ID"), c.publish.openweathermap_account.id...);
  visit(secret_key("OPENWEATHERMAP_API_KEY"), c.publish.openweathermap_account.key...);
  visit(address_key("OPENWEATHERMAP_URL"), c.publish.openweathermap_account.url...);
  visit(text_key("OPENWEATHERMAP_CA_FILE"), c.publish.openweathermap_account.ca_file...);
  visit(yes_no_key("PUBLISH_WEATHERCLOUD"), c.publish.weathercloud...);
  visit(text_key("WEATHERCLOUD_ID"), c.publish.weathercloud_account.id...);
  visit(secret_key("WEATHERCLOUD_KEY"), c.publish.weathercloud_account.key...);
  visit(address_key("WEATHERCLOUD_URL"), c.publish.weathercloud_account.url...);
  visit(text_key("WEATHERCLOUD_CA_FILE"), c.publish.weathercloud_account.ca_file...);
  visit(text_key("MQTT_HOST"), c.mqtt.host...);
  // 0: 1883, or 8883 with TLS.
  visit(number_key("MQTT_PORT", 0, 65535), c.mqtt.port...);
  visit(text_key("MQTT_USERNAME"), c.mqtt.username...);
  visit(secret_key("MQTT_PASSWORD"), c.mqtt.password...);
  visit(text_key("MQTT_TLS_CA"), c.mqtt.tls.ca...);
  visit(text_key("MQTT_TLS_CERT"), c.mqtt.tls.cert...);
  visit(text_key("MQTT_TLS_KEY"), c.mqtt.tls.key...);
  visit(text_key("MQTT_CLIENT_ID"), c.mqtt.client_id...);
  visit(checked_key("MQTT_TOPIC_PREFIX", mqtt_topic_problem), c.mqtt.topic_prefix...);
  visit(checked_key("MQTT_DISCOVERY_PREFIX", mqtt_topic_problem), c.mqtt.discovery_prefix...);
  // 0: never. A day at most: beyond it a stopped station would show old
  // values for days.
  visit(number_key("MQTT_EXPIRE_AFTER", 0, 86400), c.mqtt.expire_after...);
  visit(number_key("MQTT_TIMEOUT", 1, 3600), c.mqtt.timeout...);
  visit(setting{"LIMITS", setting_kind::limits}, c.limits...);
  visit(setting{"SPIKE", setting_kind::spikes}, c.spikes...);
  visit(setting{"CALIBRATE", setting_kind::calibrations}, c.calibrations...);
  // Every few seconds, but never so often that a timer's run waiting for
  // the line would find it taken again at once.
  visit(number_key("LIVE_WIND_INTERVAL", 3, 300), c.live.wind_interval...);
  visit(number_key("LIVE_OTHERS_INTERVAL", 10, 3600), c.live.others_interval...);
  visit(yes_no_key("LIVE_MQTT"), c.live.mqtt...);
  visit(words_key("STATION_NAME"), c.station_name...);
  visit(checked_key("STATION_ELEVATION", elevation_problem), c.station_elevation...);
}

// Whether a field of type Field can be set as `kind` says.
template <typename Field>
constexpr bool kind_fits(setting_kind kind) {
  switch (kind) {
    case setting_kind::text:
      return std::is_same_v<std::remove_extent_t<Field>, char> && std::extent_v<Field> > 1;
    case setting_kind::number:
    case setting_kind::yes_no:
    case setting_kind::server_count:
      return std::is_same_v<Field, int>;
    case setting_kind::unit:
      return std::is_same_v<Field, double> || std::is_same_v<Field, int>;
    case setting_kind::unit_choice:
      return std::is_same_v<Field, unit_id>;
    case setting_kind::servers:
      return std::is_same_v<Field, aprs_server[max_aprs_servers]>;
    case setting_kind::limits:
      return std::is_same_v<Field, quantity_limits>;
    case setting_kind::spikes:
      return std::is_same_v<Field, quantity_spikes>;
    case setting_kind::calibrations:
      return std::is_same_v<Field, quantity_calibrations>;
  }
  return false;
}

// Every row fits its field, and no key has two rows of its own.
constexpr bool settings_are_consistent() {
  station_config c{};
  bool consistent = true;
  auto own = [](const setting& s) {
    return s.kind != setting_kind::unit_choice && s.kind != setting_kind::server_count;
  };
  visit_settings(
      [&](const setting& s, auto& field) {
        consistent = consistent && kind_fits<std::remove_cvref_t<decltype(field)>>(s.kind);
        if (!own(s)) return;
        int rows = 0;
        visit_settings(
            [&](const setting& other, auto&) { rows += own(other) && other.key == s.key; }, c);
        consistent = consistent && rows == 1;
      },
      c);
  return consistent;
}
static_assert(settings_are_consistent());

// The same configuration with the base unit of every quantity chosen (°C,
// m/s, mm, hPa), its LIMITS, SPIKE and CALIBRATE values turned into those
// units with it: what quorvel publish reads with.
station_config with_base_units(const station_config& config);

// The files tried, in this order, after the path given to get_configuration.
// /etc/quorvel/ is where the Debian package puts it; /etc/quorvel.conf is
// where installs from source had it before.
inline constexpr const char* configuration_search_path[] = {
    "quorvel.conf", "/usr/local/etc/quorvel.conf", "/etc/quorvel/quorvel.conf",
    "/etc/quorvel.conf"};

// A line holds at most 999 characters. A longer one is ignored as a whole
// (a comment may be longer); what is left of it is read and dropped, it does
// not become a line of its own. Words are not limited beyond that: a value
// longer than its field is refused, and the setting keeps its value.
inline constexpr int max_configuration_line = 999;

// A file larger than this is no configuration: it is refused unread (a read
// failure, "larger than 1 MiB, not read"), and the defaults stand.
inline constexpr std::size_t max_configuration_file_bytes = std::size_t{1} << 20;

// The three words of one line. Each views the line passed in and is empty
// when the line does not supply it.
struct configuration_fields {
  std::string_view key;
  std::string_view value;
  std::string_view second_value;
};

// Splits one line: the key runs up to the first '=', blank or tab; a run of
// '=', blanks or tabs must follow, else there is no value; the value is the
// next word (white space ends it, commas belong to it); a run of commas, blanks
// or tabs must follow, else there is no second value; the second value is the
// next word; anything after it is ignored. A NUL byte ends the line. The line
// is taken as it is: leading white space gives an empty key (the file reader
// skips it before each line).
configuration_fields split_configuration_line(std::string_view line);

// Applies one line to the record: comments ('#' first in the key), unknown
// keys, keys without a value, unknown unit names, values too long for their
// field, ports out of range and lines over max_configuration_line change
// nothing.
void apply_configuration_line(station_config* config, std::string_view line);

// Applies every line of a configuration text to the record, in order, as the
// loader reads a file: white space before and between lines is skipped. It
// does not reset the record to the defaults first.
void apply_configuration_text(station_config* config, std::string_view text);

// Fills `config` with default_configuration, then from the first candidate
// that is a regular file and opens: `path` (may be null), then each of
// configuration_search_path. Anything that is not a regular file (a
// directory, a FIFO, a device) counts as a file that cannot be opened, and is
// never read nor waited on. Returns 0 when a file was read to its end, -1
// when none opened or the one that opened could not be read (an I/O error,
// or larger than max_configuration_file_bytes); the record is complete
// either way, holding the defaults and, when the file was read, its lines.
// Prints nothing.
int get_configuration(station_config* config, const char* path);

// The same, with the list of fixed candidates given (tried after `path`).
int get_configuration_from(station_config* config, const char* path,
                           std::span<const char* const> candidates);

// ---------------------------------------------------------------------------
// What a load found: the file read, the files that did not open, and every
// line that was ignored or not taken as written.
// ---------------------------------------------------------------------------

enum class configuration_problem {
  unknown_key,            // line ignored (the file may hold keys of other programs)
  no_value,               // a known key without a value, APRS_SERVER without a port; ignored
  unknown_unit,           // a unit key with a name it does not know; the unit stays
  value_too_long,         // longer than its field holds; ignored, never cut
  number_out_of_range,    // a port or time limit outside its range; the setting keeps its value
  not_yes_or_no,          // a switch with another word than yes or no; the setting stays
  not_a_number,           // a number followed by other text, or none: its leading integer is
                          // taken (0 without one)
  too_many_aprs_servers,  // APRS_SERVER with the list full (six); ignored
  line_too_long,          // over max_configuration_line characters; ignored
  ignored_text,           // words after the value (or APRS_SERVER's port) that are no '#'
                          // comment; the value is taken, the words are not
  nul_byte,               // a NUL byte in a line that is no comment; ignored
  refused_value,          // a value that breaks its key's rule (config/checks.h): taken as
                          // written, and refused by the program that uses it
  unknown_quantity,       // LIMITS, SPIKE or CALIBRATE for a name that is no quantity they
                          // take; ignored
};

// "unknown-key", "no-value", "unknown-unit", "value-too-long",
// "number-out-of-range", "not-yes-or-no", "not-a-number", "too-many-aprs-servers",
// "line-too-long", "ignored-text", "nul-byte", "refused-value", "unknown-quantity".
std::string_view configuration_problem_name(configuration_problem problem);

// Problems that make a run read wrong values or log in wrongly, and that a
// program warns about each time it loads the file: unknown units, values
// that do not fit, numbers that are not what was written, a switch that is
// neither yes nor no, overlong lines.
bool is_configuration_warning(configuration_problem problem);

struct configuration_diagnostic {
  int line = 0;  // in the file, from 1; every newline counts, blank lines too
  configuration_problem kind{};
  std::string key;  // the line's key, as written
  // What is wrong and what the loader did, e.g. "unknown unit name 'kmh' for
  // WIND_SPEED (known: m/s, km/h, MPH); it stays m/s". It never holds the
  // value of a secret (a password, a passcode), nor a text value but where
  // a key's rule shows what breaks it.
  std::string text;
};

// A file that was tried and not read.
struct configuration_file_error {
  std::string path;
  int error = 0;       // errno of the failed call; 0 when it is not a regular file
  std::string reason;  // "No such file or directory", "not a regular file", ...
};

struct configuration_load {
  int result = -1;   // as get_configuration returns it
  std::string path;  // the file read; empty when none opened
  // Every candidate tried before it (or all of them) that did not open, in order.
  std::vector<configuration_file_error> unopened;
  // The file opened but reading it failed part way: the reason; else empty.
  std::string read_error;
  std::vector<configuration_diagnostic> diagnostics;
  // The line that set each key last, for keys set by the file; APRS_SERVER
  // entries by their place in the list; the per-quantity keys by "KEY
  // quantity" ("LIMITS temperature_outdoor").
  std::map<std::string, int, std::less<>> setting_lines;
  int aprs_server_lines[max_aprs_servers] = {};  // 0: built in
  bool path_given = false;                       // a path was passed, tried first
};

// get_configuration_from, and what it found. Prints nothing.
configuration_load load_configuration(
    station_config* config, const char* path,
    std::span<const char* const> candidates = configuration_search_path);

// The load of a configuration text onto the defaults, as if it were the
// file `name`.
configuration_load load_configuration_text(station_config* config, std::string_view text,
                                           std::string_view name = "(text)");

// The messages a program prints on standard error after a load, one a line,
// each starting with `prefix`: each file that did not open, except a fixed
// candidate that does not exist ("Cannot open configuration file P: R");
// the file read instead after such a failure ("Reading configuration file P
// instead"); a failed read ("Cannot read configuration file P: R"); no file
// at all ("No configuration file found (tried ...); using the built-in
// defaults"); and each diagnostic that is_configuration_warning
// ("Configuration file P, line N: ..."). Empty when there is nothing to say.
std::string configuration_notices(const configuration_load& load, std::string_view prefix = {});

// The problems of the load as a whole, one a line, as configuration_notices
// words them: the files that did not open (a fixed candidate that does not
// exist aside), no file at all, a failed read. Empty when a file was read.
std::vector<std::string> configuration_file_problems(const configuration_load& load);

// One effective setting: its key, its value as the file would write it, and
// the line that gave it.
struct configuration_setting {
  std::string key;
  std::string value;  // a password that is set shows as "***"
  int line = 0;       // 0: the built-in default
};

// Every setting of `config` in the record's order, APRS_SERVER once per
// valid entry, with the lines of `load`.
std::vector<configuration_setting> effective_settings(const station_config& config,
                                                      const configuration_load& load);

// The text of one of the record's fields, never read past its width (a field
// that a caller filled may have lost its terminator).
template <std::size_t N>
std::string_view config_text(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

}  // namespace quorvel
