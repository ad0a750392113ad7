// The configuration record and its loader. The record is a plain struct of
// fixed-size, zero-terminated text fields and numbers; the caller owns it.
#pragma once

#include <span>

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
  int aprs_server_count;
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
  int mysql_port;
  char pgsql_connect[128];
  char pgsql_table[25];
  char pgsql_station[31];
  char spool_file[256];  // empty: no spool
};

// Fills `config` with the built-in defaults, then from the first file that
// opens: `path` (may be null), "quorvel.conf" in the working directory,
// "/usr/local/etc/quorvel.conf", "/etc/quorvel.conf". Returns 0 when a file
// was read, -1 when none opened; the record is complete either way. Prints
// nothing.
int get_configuration(station_config* config, const char* path);

// The same, with the list of fixed candidates given (tried after `path`).
int get_configuration_from(station_config* config, const char* path,
                           std::span<const char* const> candidates);

}  // namespace quorvel
