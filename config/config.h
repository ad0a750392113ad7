// The configuration record and its loader. The record is a plain struct of
// fixed-size, zero-terminated text fields and numbers; the caller owns it.
//
// The file is plain text, one setting a line: a key, a separator of blanks,
// tabs or '=' signs, a value, and for APRS_SERVER a second value (the port)
// after blanks, tabs or commas. Lines whose key starts with '#' are comments.
// quorvel.conf.example at the top of the source tree lists every key.
#pragma once

#include <span>
#include <string_view>

#include "config/units.h"

namespace quorvel {

struct aprs_server {
  char host[52];
  int port;
};

inline constexpr int max_aprs_servers = 6;

struct station_config {
  char serial_device[50];
  char citizen_weather_id[30];
  char citizen_weather_latitude[20];
  char citizen_weather_longitude[20];
  aprs_server aprs_servers[max_aprs_servers];
  int aprs_server_count;  // valid entries at the front of aprs_servers, 0 to 6
  char weather_underground_id[30];
  char weather_underground_password[50];
  char timezone[12];
  double wind_speed_factor;  // multiplies a speed in m/s
  int temperature_unit;      // 0 Celsius, 1 Fahrenheit
  double rain_factor;        // divides an amount in mm
  double pressure_factor;    // divides a pressure in hPa
  char mysql_host[50];
  char mysql_username[25];
  char mysql_password[25];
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
  // The MQTT output of quorvel publish (publish/mqtt.h).
  int publish_mqtt;                // 1: publish sends each reading to the broker
  char mqtt_host[256];
  int mqtt_port;                   // 0: 1883, or 8883 with TLS
  char mqtt_username[129];         // empty: no login
  char mqtt_password[129];
  char mqtt_tls_ca[256];           // CA file (PEM) the broker's certificate must verify against; empty: no TLS
  char mqtt_tls_cert[256];         // client certificate (PEM); empty: none
  char mqtt_tls_key[256];          // its private key (PEM)
  char mqtt_client_id[129];        // empty: the node id
  char mqtt_topic_prefix[129];     // empty: quorvel/<file name of serial_device>
  char mqtt_discovery_prefix[65];  // where Home Assistant looks for discovery messages
  int mqtt_expire_after;           // seconds until Home Assistant shows a value as unavailable; 0: never
  int mqtt_timeout;                // seconds for the whole exchange with the broker, 1 to 3600
};

// The two servers every list starts with; APRS_SERVER lines add more after them.
inline constexpr aprs_server builtin_aprs_primary{"cwop.aprs.net", 23};
inline constexpr aprs_server builtin_aprs_secondary{"rotate.aprs.net", 23};

// The record before any file is read. The passwords have no built-in value.
inline constexpr station_config default_configuration{
    .serial_device = "/dev/ttyS0",
    .citizen_weather_id = "CW0000",
    .citizen_weather_latitude = "5540.12N",
    .citizen_weather_longitude = "01224.60E",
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
    .publish_mqtt = 0,
    .mqtt_host = "localhost",
    .mqtt_port = 0,
    .mqtt_username = "",
    .mqtt_password = "",
    .mqtt_tls_ca = "",
    .mqtt_tls_cert = "",
    .mqtt_tls_key = "",
    .mqtt_client_id = "",
    .mqtt_topic_prefix = "",
    .mqtt_discovery_prefix = "homeassistant",
    .mqtt_expire_after = 900,
    .mqtt_timeout = 10,
};

// The files tried, in this order, after the path given to get_configuration.
inline constexpr const char* configuration_search_path[] = {
    "quorvel.conf", "/usr/local/etc/quorvel.conf", "/etc/quorvel.conf"};

// Limits of the file's text. Longer input is cut, never rejected: a line keeps
// its first 999 characters (the rest of it is dropped, it does not become a
// line of its own), a key or value its first 99, and a value copied to the
// record is cut again to fit its field.
inline constexpr int max_configuration_line = 999;
inline constexpr int max_configuration_word = 99;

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
// next word; anything after it is ignored. A key or value over 99 characters
// is cut to 99. A NUL byte ends the line. The line is taken as it is: leading
// white space gives an empty key (the file reader skips it before each line).
configuration_fields split_configuration_line(std::string_view line);

// Applies one line to the record: comments ('#' first in the key), unknown
// keys, keys without a value and unknown unit names change nothing.
void apply_configuration_line(station_config* config, std::string_view line);

// Applies every line of a configuration text to the record, in order, as the
// loader reads a file: white space before and between lines is skipped. It
// does not reset the record to the defaults first.
void apply_configuration_text(station_config* config, std::string_view text);

// Fills `config` with default_configuration, then from the first file that
// opens: `path` (may be null), then each of configuration_search_path. Returns
// 0 when a file was read to its end, -1 when none opened or the one that
// opened could not be read (a directory, an I/O error); the record is complete
// either way, holding the defaults and whatever lines were read. Prints
// nothing.
int get_configuration(station_config* config, const char* path);

// The same, with the list of fixed candidates given (tried after `path`).
int get_configuration_from(station_config* config, const char* path,
                           std::span<const char* const> candidates);

}  // namespace quorvel
