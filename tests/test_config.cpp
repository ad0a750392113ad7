// The configuration loader, through real files in a private directory.
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/test.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The built-in values, written out here so that a wrong constant in the
// library cannot hide behind itself.
station_config literal_defaults() {
  station_config c{};
  set_text(c.serial_device, "/dev/ttyS0");
  set_text(c.citizen_weather_id, "CW0000");
  set_text(c.citizen_weather_latitude, "5540.12N");
  set_text(c.citizen_weather_longitude, "01224.60E");
  set_text(c.citizen_weather_passcode, "");
  set_text(c.aprs_servers[0].host, "cwop.aprs.net");
  c.aprs_servers[0].port = 23;
  set_text(c.aprs_servers[1].host, "rotate.aprs.net");
  c.aprs_servers[1].port = 23;
  c.aprs_server_count = 2;
  set_text(c.weather_underground_id, "WUID");
  set_text(c.weather_underground_password, "");
  set_text(c.timezone, "1");
  c.wind_speed_factor = 1.0;
  c.temperature_unit = 0;
  c.rain_factor = 1.0;
  c.pressure_factor = 1.0;
  c.wind_speed_unit = unit_id::metres_per_second;
  c.rain_unit = unit_id::millimetres;
  c.pressure_unit = unit_id::hectopascals;
  set_text(c.mysql_host, "localhost");
  set_text(c.mysql_username, "quorvel");
  set_text(c.mysql_password, "");
  set_text(c.mysql_database, "quorvel");
  c.mysql_port = 0;
  set_text(c.pgsql_connect, "hostaddr='127.0.0.1'dbname='quorvel'user='postgres'");
  set_text(c.pgsql_table, "weather");
  set_text(c.pgsql_station, "quorvel");
  set_text(c.spool_file, "");
  c.mysql_connect_timeout = 10;
  c.mysql_read_timeout = 30;
  c.mysql_write_timeout = 30;
  set_text(c.mysql_tls.ca, "");
  set_text(c.mysql_tls.cert, "");
  set_text(c.mysql_tls.key, "");
  c.mysql_tls_required = 0;
  set_text(c.sqlite_file, "");
  c.sqlite_busy_timeout = 10;
  c.publish.citizen_weather = 0;
  c.publish.weather_underground = 0;
  set_text(c.publish.state_file, "/var/lib/quorvel/publish.state");
  set_text(c.publish.weather_underground_url, "");
  set_text(c.publish.weather_underground_ca_file, "");
  c.publish.mqtt = 0;
  c.publish.pwsweather = 0;
  set_text(c.publish.pwsweather_account.id, "");
  set_text(c.publish.pwsweather_account.key, "");
  set_text(c.publish.pwsweather_account.url, "");
  set_text(c.publish.pwsweather_account.ca_file, "");
  c.publish.wow = 0;
  set_text(c.publish.wow_account.id, "");
  set_text(c.publish.wow_account.key, "");
  set_text(c.publish.wow_account.url, "");
  set_text(c.publish.wow_account.ca_file, "");
  c.publish.windy = 0;
  set_text(c.publish.windy_account.id, "");
  set_text(c.publish.windy_account.key, "");
  set_text(c.publish.windy_account.url, "");
  set_text(c.publish.windy_account.ca_file, "");
  c.publish.awekas = 0;
  set_text(c.publish.awekas_account.id, "");
  set_text(c.publish.awekas_account.key, "");
  set_text(c.publish.awekas_account.url, "");
  set_text(c.publish.awekas_account.ca_file, "");
  c.publish.openweathermap = 0;
  set_text(c.publish.openweathermap_account.id, "");
  set_text(c.publish.openweathermap_account.key, "");
  set_text(c.publish.openweathermap_account.url, "");
  set_text(c.publish.openweathermap_account.ca_file, "");
  c.publish.weathercloud = 0;
  set_text(c.publish.weathercloud_account.id, "");
  set_text(c.publish.weathercloud_account.key, "");
  set_text(c.publish.weathercloud_account.url, "");
  set_text(c.publish.weathercloud_account.ca_file, "");
  set_text(c.mqtt.host, "localhost");
  c.mqtt.port = 0;
  set_text(c.mqtt.username, "");
  set_text(c.mqtt.password, "");
  set_text(c.mqtt.tls.ca, "");
  set_text(c.mqtt.tls.cert, "");
  set_text(c.mqtt.tls.key, "");
  set_text(c.mqtt.client_id, "");
  set_text(c.mqtt.topic_prefix, "");
  set_text(c.mqtt.discovery_prefix, "homeassistant");
  c.mqtt.expire_after = 900;
  c.mqtt.timeout = 10;
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t q = 0; q < quantity_count; ++q) {
    c.limits.of[q] = {-inf, inf};
    c.spikes.of[q] = inf;
    c.calibrations.of[q] = {0.0, 1.0};
  }
  c.live.wind_interval = 5;
  c.live.others_interval = 60;
  c.live.mqtt = 1;
  return c;
}

// Every field of the record, one per line by its row of visit_settings, so
// that a mismatch shows as a diff. A text field must be terminated inside its
// width.
template <std::size_t N>
std::string text_of(const char (&field)[N]) {
  // strnlen looks at no more than N bytes, so a field without a terminator does not send the read
  // past its end. A result of N means that no zero byte was found, and the marker text then makes
  // the comparison fail visibly.
  const std::size_t length = strnlen(field, N);
  if (length == N) return "<unterminated>";
  return std::string(field, length);
}

std::string describe(const station_config& c) {
  std::string s;
  visit_settings(
      [&s, &c](const setting& row, const auto& field) {
        using field_type = std::remove_cvref_t<decltype(field)>;
        s += row.key;
        if (row.kind == setting_kind::unit_choice) s += " (unit)";
        if (row.kind == setting_kind::server_count) s += " (count)";
        s += '=';
        if constexpr (std::is_same_v<std::remove_extent_t<field_type>, char>) {
          s += text_of(field);
        } else if constexpr (std::is_same_v<field_type, aprs_server[max_aprs_servers]>) {
          for (int i = 0; i < c.aprs_server_count && i < max_aprs_servers; ++i) {
            s += text_of(field[i].host) + " " + std::to_string(field[i].port) + ";";
          }
        } else if constexpr (std::is_same_v<field_type, double>) {
          char number[40];
          std::snprintf(number, sizeof number, "%.17g", field);
          s += number;
        } else if constexpr (std::is_same_v<field_type, quantity_limits> ||
                             std::is_same_v<field_type, quantity_spikes> ||
                             std::is_same_v<field_type, quantity_calibrations>) {
          for (const auto& v : field.of) {
            char number[100];
            if constexpr (std::is_same_v<field_type, quantity_limits>) {
              std::snprintf(number, sizeof number, "%.17g:%.17g;", v.low, v.high);
            } else if constexpr (std::is_same_v<field_type, quantity_spikes>) {
              std::snprintf(number, sizeof number, "%.17g;", v);
            } else {
              std::snprintf(number, sizeof number, "%.17g:%.17g;", v.offset, v.factor);
            }
            s += number;
          }
        } else {
          s += std::to_string(static_cast<int>(field));
        }
        s += '\n';
      },
      c);
  return s;
}

// A record with every byte set, to show that loading writes every field.
station_config scribbled() {
  station_config c;
  // The byte 0x5a is the letter Z and not zero, so an untouched text field has no terminator and
  // prints as <unterminated>, and an untouched 32-bit integer reads 1515870810. Neither can be
  // mistaken for a default. Filling the object with memset requires station_config to stay a
  // plain, trivially copyable record.
  std::memset(&c, 0x5a, sizeof c);
  return c;
}

// GoogleTest constructs a new fixture object for each test, and for each row of a parameterised
// one, so dir_ is constructed anew every time. Names such as given.conf can therefore be reused
// from test to test.
class config_files : public testing::Test {
 protected:
  // Only joins the names and creates nothing. The tests use it on its own to get the path of a
  // file that does not exist.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Returns the full path, so that a call can stand directly where a path is wanted. When c_str()
  // is taken from the returned temporary, the pointer lasts until the end of that full expression,
  // which covers the call it is passed to.
  std::string write(const std::string& name, const std::string& text) const {
    write_file(path(name), text);
    return path(name);
  }

  temp_dir dir_{"quorvel-config"};
};

// ---------------------------------------------------------------------------
// File text and the fields it gives
// ---------------------------------------------------------------------------

struct file_case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  // A std::string and not a C string, because one row holds a zero byte in the middle of its text
  // and has to keep its full length.
  std::string text;
  // Being a plain function pointer, it accepts only lambdas without captures. Each one names just
  // the fields in which the result departs from the defaults.
  void (*expect)(station_config&);  // turns the defaults into the expected record
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// file_case. Without it a failing row would be printed as a dump of the object's bytes.
void PrintTo(const file_case& row, std::ostream* out) {
  *out << row.name;
}

// For rows whose text must leave the defaults as they are, either because its lines are ignored or
// because a later line brings the default back.
void nothing(station_config&) {}

std::string repeated(char c, std::size_t n) {
  return std::string(n, c);
}

// A line of exactly `length` characters: key, blanks, value.
std::string padded_line(const std::string& key, const std::string& value, std::size_t length) {
  // The subtraction is unsigned, so key and value together must not be longer than length;
  // otherwise the count wraps to a huge number. SERIAL_DEVICE has 13 characters and /dev/ttyUSB7
  // has 12, so a length of 999 gives 974 blanks. The newline is not part of the length: the rows
  // built with this show 999 characters being read and 1000 being ignored as a whole, with no tail
  // of the long line taken for a new one.
  return key + repeated(' ', length - key.size() - value.size()) + value;
}

const file_case file_cases[] = {
    {"empty_file", "", nothing},
    {"only_white_space", " \n\t\n  \r\n\n", nothing},
    {"blank_first_lines_and_indentation",
     "\n\n  \t MYSQL_HOST db1.example\n\t\tMYSQL_DATABASE wx\n   \n",
     [](station_config& c) {
       // Both keys are indented, one by blanks and a tab, the other by two tabs. The loader has to
       // skip that before it splits the line, because split_configuration_line gives an empty key
       // for a line that begins with a blank.
       set_text(c.mysql_host, "db1.example");
       set_text(c.mysql_database, "wx");
     }},
    {"host_after_blank", "MYSQL_HOST db.example\n",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    {"host_after_tab", "MYSQL_HOST\tdb.example\n",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    {"host_after_equals", "MYSQL_HOST=db.example\n",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    {"host_after_equals_with_blanks", "MYSQL_HOST = db.example\n",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    {"host_after_mixed_separators", "MYSQL_HOST \t==\t db.example\n",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    {"key_alone_after_a_set_value", "MYSQL_HOST db.example\nMYSQL_USERNAME\n",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    {"key_and_separator_without_value", "MYSQL_USERNAME = \nMYSQL_PASSWORD=\t\nMYSQL_PORT=\n",
     nothing},
    {"comments", "#MYSQL_HOST db.example\n# MYSQL_HOST db.example\n   #\tSERIAL_DEVICE /dev/x\n",
     nothing},
    {"hash_as_value", "TIMEZONE #\n", [](station_config& c) { set_text(c.timezone, "#"); }},
    {"hash_after_value", "TIMEZONE 2 # Central European\n",
     [](station_config& c) { set_text(c.timezone, "2"); }},
    {"later_line_wins", "MYSQL_HOST a.example\nMYSQL_HOST b.example\n",
     [](station_config& c) { set_text(c.mysql_host, "b.example"); }},
    {"value_keeps_equals_and_commas", "MYSQL_PASSWORD==s3cr=t,x\n",
     [](station_config& c) { set_text(c.mysql_password, "s3cr=t,x"); }},
    {"unknown_and_lower_case_keys", "mysql_host a\nMYSQL_HOSTS a\nMYSQL a\nSerial_Device b\n",
     nothing},
    {"crlf_lines", "MYSQL_HOST db.example\r\nMYSQL_PORT 3307\r\n",
     [](station_config& c) {
       set_text(c.mysql_host, "db.example");
       c.mysql_port = 3307;
     }},
    {"last_line_without_newline", "MYSQL_HOST db.example",
     [](station_config& c) { set_text(c.mysql_host, "db.example"); }},
    // A NUL byte would cut the value short without a word: the line is not
    // taken (a comment may hold one).
    {"line_with_a_nul_is_refused",
     "MYSQL_HOST db\0x MYSQL_PORT 1\nMQTT_USERNAME ab\0cd\nMQTT_TOPIC_PREFIX acc/nul\0evil\n"
     "# a comment\0\nMYSQL_DATABASE wx\n"s,
     [](station_config& c) { set_text(c.mysql_database, "wx"); }},
    // A byte order mark first in the file is no part of the first key.
    {"byte_order_mark", "\xEF\xBB\xBFMYSQL_HOST db.example\nMYSQL_PORT 3307\n",
     [](station_config& c) {
       set_text(c.mysql_host, "db.example");
       c.mysql_port = 3307;
     }},

    // APRS servers
    {"three_aprs_servers",
     "APRS_SERVER one.example 14580\nAPRS_SERVER two.example\t10152\n"
     "APRS_SERVER = three.example , 23\n",
     [](station_config& c) {
       // Two built-in servers and three from the file make 5. The three lines separate host and
       // port by a blank, by a tab and by a comma with blanks around it, and all must give the
       // same kind of entry.
       c.aprs_server_count = 5;
       set_text(c.aprs_servers[2].host, "one.example");
       c.aprs_servers[2].port = 14580;
       set_text(c.aprs_servers[3].host, "two.example");
       c.aprs_servers[3].port = 10152;
       set_text(c.aprs_servers[4].host, "three.example");
       c.aprs_servers[4].port = 23;
     }},
    {"five_aprs_servers_keep_four",
     "APRS_SERVER a.example 1\nAPRS_SERVER b.example 2\nAPRS_SERVER c.example 3\n"
     "APRS_SERVER d.example 4\nAPRS_SERVER e.example 5\n",
     [](station_config& c) {
       // The list holds six servers: the two built-in ones leave room for four, so a to d are
       // added and e.example is dropped. A full list keeps what it has; the newest line does not
       // push out an older one.
       c.aprs_server_count = 6;
       set_text(c.aprs_servers[2].host, "a.example");
       c.aprs_servers[2].port = 1;
       set_text(c.aprs_servers[3].host, "b.example");
       c.aprs_servers[3].port = 2;
       set_text(c.aprs_servers[4].host, "c.example");
       c.aprs_servers[4].port = 3;
       set_text(c.aprs_servers[5].host, "d.example");
       c.aprs_servers[5].port = 4;
     }},
    {"aprs_host_and_port_joined_by_comma_only", "APRS_SERVER cwop.example,14580\n", nothing},
    {"aprs_host_and_port_joined_by_comma_with_blanks", "APRS_SERVER cwop.example , 14580\n",
     [](station_config& c) {
       // The comma separates here because a blank ends the host's word before it. In the row
       // above, cwop.example,14580 is one single word, so there is no port and no server is added.
       c.aprs_server_count = 3;
       set_text(c.aprs_servers[2].host, "cwop.example");
       c.aprs_servers[2].port = 14580;
     }},
    // A comma right after the host is part of the host's word.
    {"aprs_comma_after_host_stays_in_host", "APRS_SERVER cwop.example,\t14580\n",
     [](station_config& c) {
       c.aprs_server_count = 3;
       set_text(c.aprs_servers[2].host, "cwop.example,");
       c.aprs_servers[2].port = 14580;
     }},
    {"aprs_without_port", "APRS_SERVER cwop.example\nAPRS_SERVER cwop.example ,\n", nothing},
    // A port is 1 to 65535: "abc" gives 0 and adds no server.
    {"aprs_ports_123abc_and_abc", "APRS_SERVER a.example 123abc\nAPRS_SERVER b.example abc\n",
     [](station_config& c) {
       // The leading digits of 123abc are taken as port 123, so the first line adds a server and
       // the second does not. The count goes from 2 to 3.
       c.aprs_server_count = 3;
       set_text(c.aprs_servers[2].host, "a.example");
       c.aprs_servers[2].port = 123;
     }},
    {"aprs_ports_out_of_range",
     "APRS_SERVER a.example 0\nAPRS_SERVER b.example 65536\nAPRS_SERVER c.example -23\n"
     "APRS_SERVER d.example 65535\n",
     [](station_config& c) {
       // Ports 0, 65536 and -23 lie outside the range and their lines add nothing, while 65535 is
       // still accepted. The fourth line's server lands at index 2, which shows that refused lines
       // leave no gap in the list.
       c.aprs_server_count = 3;
       set_text(c.aprs_servers[2].host, "d.example");
       c.aprs_servers[2].port = 65535;
     }},
    {"aprs_host_of_51_fits_52_refused",
     "APRS_SERVER " + repeated('a', 52) + " 14580\nAPRS_SERVER " + repeated('b', 51) + " 1\n",
     [](station_config& c) {
       // The refused line comes first on purpose: the host of 51 characters must still take index
       // 2, and no shortened copy of the longer host may appear before it.
       c.aprs_server_count = 3;
       set_text(c.aprs_servers[2].host, repeated('b', 51));
       c.aprs_servers[2].port = 1;
     }},

    // Units
    {"units", "WIND_SPEED km/h\nRAIN IN\nPRESSURE INHG\nTEMPERATURE F\n",
     [](station_config& c) {
       // One metre per second is 3.6 km/h, an inch is 25.4 mm, and an inch of mercury is about
       // 33.86 hPa. So the wind factor counts file units per metric unit, while the rain and
       // pressure factors count metric units per file unit. Keep this direction in mind when
       // adding a unit.
       c.wind_speed_factor = 3.6;
       c.wind_speed_unit = unit_id::kilometres_per_hour;
       c.rain_factor = 25.4;
       c.rain_unit = unit_id::inches;
       c.pressure_factor = 33.8638864;
       c.pressure_unit = unit_id::inches_of_mercury;
       c.temperature_unit = 1;
     }},
    {"wind_in_mph", "WIND_SPEED MPH\n",
     [](station_config& c) {
       c.wind_speed_factor = 2.23693629;
       c.wind_speed_unit = unit_id::miles_per_hour;
     }},
    {"units_back_to_metric", "WIND_SPEED MPH\nWIND_SPEED m/s\nRAIN IN\nRAIN mm\n", nothing},
    {"unit_names_in_wrong_case",
     "WIND_SPEED mph\nWIND_SPEED Km/h\nWIND_SPEED M/S\nRAIN in\nRAIN MM\nPRESSURE inhg\n"
     "PRESSURE HPA\nTEMPERATURE c\nTEMPERATURE f\n",
     nothing},
    {"unit_names_compared_whole", "WIND_SPEED MPHX\nWIND_SPEED MPH,\nTEMPERATURE FC\nRAIN I\n",
     nothing},
    {"unknown_unit_keeps_previous", "WIND_SPEED MPH\nWIND_SPEED knots\n",
     [](station_config& c) {
       c.wind_speed_factor = 2.23693629;
       c.wind_speed_unit = unit_id::miles_per_hour;
     }},
    {"fahrenheit_then_celsius", "TEMPERATURE F\nTEMPERATURE C\n", nothing},
    {"pressure_mb", "PRESSURE INHG\nPRESSURE mb\n", nothing},
    {"pressure_hpa", "PRESSURE INHG\nPRESSURE hPa\n", nothing},

    // Numbers
    {"mysql_port", "MYSQL_PORT 3307\n", [](station_config& c) { c.mysql_port = 3307; }},
    {"mysql_port_123abc", "MYSQL_PORT 123abc\n", [](station_config& c) { c.mysql_port = 123; }},
    {"mysql_port_abc_gives_zero", "MYSQL_PORT 3307\nMYSQL_PORT abc\n", nothing},
    {"mysql_port_plus", "MYSQL_PORT +42\n", [](station_config& c) { c.mysql_port = 42; }},
    {"mysql_port_sign_alone", "MYSQL_PORT 5\nMYSQL_PORT -\n", nothing},
    {"mysql_port_edges", "MYSQL_PORT 65535\n", [](station_config& c) { c.mysql_port = 65535; }},
    {"mysql_port_zero_is_the_default", "MYSQL_PORT 3307\nMYSQL_PORT 0\n", nothing},
    // Out of range: the previous value stays (not 70000 - 65536 = 4464).
    {"mysql_port_out_of_range_keeps_previous",
     "MYSQL_PORT 3307\nMYSQL_PORT 70000\nMYSQL_PORT 65536\nMYSQL_PORT -1\n"
     "MYSQL_PORT 99999999999999999999\nMYSQL_PORT -99999999999999999999\n",
     [](station_config& c) { c.mysql_port = 3307; }},

    {"database_time_limits",
     "MYSQL_CONNECT_TIMEOUT 5\nMYSQL_READ_TIMEOUT 1\nMYSQL_WRITE_TIMEOUT 3600\n",
     [](station_config& c) {
       // The values 1 and 3600 are the two ends of the accepted range, so this row fails if either
       // limit becomes exclusive.
       c.mysql_connect_timeout = 5;
       c.mysql_read_timeout = 1;
       c.mysql_write_timeout = 3600;
     }},
    // 0 would be no limit at all: outside 1 to 3600 the setting stays.
    {"database_time_limits_out_of_range_keep_previous",
     "MYSQL_CONNECT_TIMEOUT 5\nMYSQL_CONNECT_TIMEOUT 0\nMYSQL_READ_TIMEOUT -1\n"
     "MYSQL_WRITE_TIMEOUT 3601\nMYSQL_WRITE_TIMEOUT abc\n",
     [](station_config& c) { c.mysql_connect_timeout = 5; }},

    // Switches
    {"tls_required", "MYSQL_TLS_REQUIRED yes\n",
     [](station_config& c) { c.mysql_tls_required = 1; }},
    {"tls_required_then_not", "MYSQL_TLS_REQUIRED yes\nMYSQL_TLS_REQUIRED no\n", nothing},
    {"tls_required_other_words_keep_previous",
     "MYSQL_TLS_REQUIRED yes\nMYSQL_TLS_REQUIRED YES\nMYSQL_TLS_REQUIRED 0\n"
     "MYSQL_TLS_REQUIRED off\n",
     [](station_config& c) { c.mysql_tls_required = 1; }},

    // Long values: taken whole up to the field's width, refused beyond it.
    {"values_that_fill_their_fields",
     "SERIAL_DEVICE /dev/serial/by-id/" + repeated('d', 255 - 18) + "\nMYSQL_HOST " +
         repeated('h', 255) + "\nSPOOL_FILE /" + repeated('s', 254) + "\nMYSQL_USERNAME " +
         repeated('u', 128) + "\nMYSQL_PASSWORD " + repeated('p', 128) + "\nPGSQL_CONNECT " +
         repeated('c', 127) + "\n",
     [](station_config& c) {
       // The prefix /dev/serial/by-id/ has 18 characters, so 255 - 18 letters bring the value to
       // exactly 255, the longest that fits. The spool path reaches the same length with its slash
       // and 254 letters. The user name and password fit up to 128 characters, the PostgreSQL
       // connection text here has 127.
       set_text(c.serial_device, "/dev/serial/by-id/" + repeated('d', 255 - 18));
       set_text(c.mysql_host, repeated('h', 255));
       set_text(c.spool_file, "/" + repeated('s', 254));
       set_text(c.mysql_username, repeated('u', 128));
       set_text(c.mysql_password, repeated('p', 128));
       set_text(c.pgsql_connect, repeated('c', 127));
     }},
    {"values_one_too_long_are_refused_not_cut",
     "MYSQL_HOST db.example\nMYSQL_PASSWORD pw\nSERIAL_DEVICE /" + repeated('d', 255) +
         "\nMYSQL_HOST " + repeated('h', 256) + "\nMYSQL_USERNAME " + repeated('u', 129) +
         "\nMYSQL_PASSWORD " + repeated('p', 129) + "\nCITIZEN_WEATHER_ID " + repeated('i', 30) +
         "\n",
     [](station_config& c) {
       // Host and password keep the values of their earlier, shorter lines. The serial device, the
       // user name and the station id had no earlier line and keep their defaults. A loader that
       // cut values to the field's width would leave runs of h or p here instead.
       set_text(c.mysql_host, "db.example");
       set_text(c.mysql_password, "pw");
     }},
    {"shorter_value_after_longer", "MYSQL_HOST long-host.example\nMYSQL_HOST db\n",
     [](station_config& c) { set_text(c.mysql_host, "db"); }},
    {"overlong_key_ignored",
     repeated('K', 150) + " value\n" + repeated('X', 95) + "MYSQL_HOST x\nMYSQL_HOST db\n",
     [](station_config& c) { set_text(c.mysql_host, "db"); }},
    {"line_of_999_characters", padded_line("SERIAL_DEVICE", "/dev/ttyUSB7", 999) + "\n",
     [](station_config& c) { set_text(c.serial_device, "/dev/ttyUSB7"); }},
    {"line_of_1000_characters_is_ignored", padded_line("SERIAL_DEVICE", "/dev/ttyUSB7", 1000),
     nothing},
    {"rest_of_a_long_line_is_not_a_line",
     padded_line("TIMEZONE", "5", 999) + "MYSQL_HOST evil.example\nMYSQL_DATABASE wx\n",
     [](station_config& c) { set_text(c.mysql_database, "wx"); }},
    {"long_comment_line", "#" + repeated('c', 2000) + "\nTIMEZONE 3\n",
     [](station_config& c) { set_text(c.timezone, "3"); }},

    {"spool_file", "SPOOL_FILE /var/lib/quorvel/spool\n",
     [](station_config& c) { set_text(c.spool_file, "/var/lib/quorvel/spool"); }},

    // The switches of quorvel publish.
    {"publish_switches_on", "PUBLISH_CITIZEN_WEATHER yes\nPUBLISH_WEATHER_UNDERGROUND=yes\n",
     [](station_config& c) {
       c.publish.citizen_weather = 1;
       c.publish.weather_underground = 1;
     }},
    {"every_text_key",
     "SERIAL_DEVICE /dev/ttyUSB0\nCITIZEN_WEATHER_ID DW1234\nCITIZEN_WEATHER_LATITUDE 4807.38N\n"
     "CITIZEN_WEATHER_LONGITUDE 01131.00E\nWEATHER_UNDERGROUND_ID IMUNICH1\n"
     "WEATHER_UNDERGROUND_PASSWORD wu-pass\nTIMEZONE 2\nMYSQL_HOST db.example\n"
     "MYSQL_USERNAME logger\nMYSQL_PASSWORD db-pass\nMYSQL_DATABASE wx\n"
     "PGSQL_CONNECT host=pg.example\nPGSQL_TABLE readings\nPGSQL_STATION garden\n"
     "SPOOL_FILE /var/spool/q\nMYSQL_TLS_CA /etc/ssl/db-ca.pem\n"
     "MYSQL_TLS_CERT /etc/quorvel/client.pem\nMYSQL_TLS_KEY /etc/quorvel/client.key\n"
     "PUBLISH_STATE_FILE /srv/wx/state\nWEATHER_UNDERGROUND_URL https://up.example/u.php\n"
     "WEATHER_UNDERGROUND_CA_FILE /etc/ssl/up.pem\n",
     [](station_config& c) {
       set_text(c.serial_device, "/dev/ttyUSB0");
       set_text(c.citizen_weather_id, "DW1234");
       set_text(c.citizen_weather_latitude, "4807.38N");
       set_text(c.citizen_weather_longitude, "01131.00E");
       set_text(c.weather_underground_id, "IMUNICH1");
       set_text(c.weather_underground_password, "wu-pass");
       set_text(c.timezone, "2");
       set_text(c.mysql_host, "db.example");
       set_text(c.mysql_username, "logger");
       set_text(c.mysql_password, "db-pass");
       set_text(c.mysql_database, "wx");
       set_text(c.pgsql_connect, "host=pg.example");
       set_text(c.pgsql_table, "readings");
       set_text(c.pgsql_station, "garden");
       set_text(c.spool_file, "/var/spool/q");
       set_text(c.mysql_tls.ca, "/etc/ssl/db-ca.pem");
       set_text(c.mysql_tls.cert, "/etc/quorvel/client.pem");
       set_text(c.mysql_tls.key, "/etc/quorvel/client.key");
       set_text(c.publish.state_file, "/srv/wx/state");
       set_text(c.publish.weather_underground_url, "https://up.example/u.php");
       set_text(c.publish.weather_underground_ca_file, "/etc/ssl/up.pem");
     }},
    {"mqtt",
     "PUBLISH_MQTT yes\nMQTT_HOST broker.lan\nMQTT_PORT 8884\nMQTT_USERNAME weather\n"
     "MQTT_PASSWORD mq-pass\nMQTT_TLS_CA /etc/ssl/ca.pem\nMQTT_TLS_CERT /etc/quorvel/c.pem\n"
     "MQTT_TLS_KEY /etc/quorvel/c.key\nMQTT_CLIENT_ID wx-1\nMQTT_TOPIC_PREFIX home/wx\n"
     "MQTT_DISCOVERY_PREFIX ha\nMQTT_EXPIRE_AFTER 0\nMQTT_TIMEOUT 3600\n",
     [](station_config& c) {
       c.publish.mqtt = 1;
       set_text(c.mqtt.host, "broker.lan");
       c.mqtt.port = 8884;
       set_text(c.mqtt.username, "weather");
       set_text(c.mqtt.password, "mq-pass");
       set_text(c.mqtt.tls.ca, "/etc/ssl/ca.pem");
       set_text(c.mqtt.tls.cert, "/etc/quorvel/c.pem");
       set_text(c.mqtt.tls.key, "/etc/quorvel/c.key");
       set_text(c.mqtt.client_id, "wx-1");
       set_text(c.mqtt.topic_prefix, "home/wx");
       set_text(c.mqtt.discovery_prefix, "ha");
       c.mqtt.expire_after = 0;
       c.mqtt.timeout = 3600;
     }},
    {"upload_accounts",
     "PUBLISH_WINDY yes\nWINDY_ID f0TEST01\nWINDY_PASSWORD windy-pass\n"
     "WINDY_URL https://127.0.0.1:8443/up\nWINDY_CA_FILE /etc/ssl/w.pem\nPUBLISH_AWEKAS yes\n"
     "AWEKAS_USERNAME me\nPUBLISH_AWEKAS no\nPUBLISH_WEATHERCLOUD yes\nPUBLISH_PWSWEATHER yes\n"
     "PUBLISH_WOW yes\nPUBLISH_OPENWEATHERMAP yes\nWOW_SITE_ID " +
         repeated('w', 64) + "\nOPENWEATHERMAP_API_KEY " + repeated('k', 255) +
         "\nWEATHERCLOUD_KEY " + repeated('k', 256) + "\nPWSWEATHER_ID " + repeated('i', 65) + "\n",
     [](station_config& c) {
       c.publish.windy = 1;
       set_text(c.publish.windy_account.id, "f0TEST01");
       set_text(c.publish.windy_account.key, "windy-pass");
       set_text(c.publish.windy_account.url, "https://127.0.0.1:8443/up");
       set_text(c.publish.windy_account.ca_file, "/etc/ssl/w.pem");
       set_text(c.publish.awekas_account.id, "me");
       c.publish.weathercloud = 1;
       c.publish.pwsweather = 1;
       c.publish.wow = 1;
       c.publish.openweathermap = 1;
       set_text(c.publish.wow_account.id, repeated('w', 64));
       set_text(c.publish.openweathermap_account.key, repeated('k', 255));
     }},
    {"mqtt_switch_off_again", "PUBLISH_MQTT yes\nPUBLISH_MQTT no\n", nothing},
    // A name is words: the rest of the line, to a comment.
    {"station_name_of_words",
     "STATION_NAME  Hill Road, Garden No.2 # by the shed\nSTATION_ELEVATION 100\n",
     [](station_config& c) {
       set_text(c.station_name, "Hill Road, Garden No.2");
       set_text(c.station_elevation, "100");
     }},
    {"station_name_to_the_end_of_the_line", "STATION_NAME Nordhang#3 \t\r\n",
     [](station_config& c) { set_text(c.station_name, "Nordhang#3"); }},
    {"mqtt_numbers_out_of_range_keep_their_value",
     "MQTT_PORT 65536\nMQTT_EXPIRE_AFTER 86401\nMQTT_EXPIRE_AFTER -1\nMQTT_TIMEOUT 0\n"
     "MQTT_TIMEOUT 3601\n",
     nothing},
    {"live", "LIVE_WIND_INTERVAL 3\nLIVE_OTHERS_INTERVAL 3600\nLIVE_MQTT no\n",
     [](station_config& c) {
       c.live.wind_interval = 3;
       c.live.others_interval = 3600;
       c.live.mqtt = 0;
     }},
    {"live_intervals_out_of_range_keep_their_value",
     "LIVE_WIND_INTERVAL 2\nLIVE_WIND_INTERVAL 301\nLIVE_OTHERS_INTERVAL 9\n"
     "LIVE_OTHERS_INTERVAL 3601\n",
     nothing},
};

// config_files already derives from testing::Test, so only the parameter interface is added.
// Deriving from testing::TestWithParam as well would bring in a second testing::Test base.
class config_file_text : public config_files, public testing::WithParamInterface<file_case> {};

// Runs one row through both entry points, the file and the text in memory, and compares each
// result with the defaults as changed by the row's function. The expected record is built from the
// values written out above, not from the library's own constant.
TEST_P(config_file_text, GivesExpectedFields) {
  const file_case& row = GetParam();
  station_config expected = literal_defaults();
  row.expect(expected);

  // Starting from the fill pattern shows that the loader sets the defaults itself and does not
  // depend on what the caller hands in.
  station_config loaded = scribbled();
  // The result 0 tells that the file was opened and read; it stays 0 for rows in which every line
  // is ignored. The empty candidate list makes sure that no other file can stand in if the given
  // one fails to open.
  EXPECT_EQ(get_configuration_from(&loaded, write("given.conf", row.text).c_str(), {}), 0);
  EXPECT_EQ(describe(loaded), describe(expected));

  // The text entry point reads the same lines the same way.
  station_config from_text = default_configuration;
  // This function changes only the settings its text names, so the record has to hold the defaults
  // beforehand. That differs from the file call above, which fills the whole record.
  apply_configuration_text(&from_text, row.text);
  EXPECT_EQ(describe(from_text), describe(expected));
}

// With the empty prefix and this name function a test is called, for example,
// config_file_text.GivesExpectedFields/empty_file. Without the function the rows would be
// numbered, and inserting one would rename all that follow.
INSTANTIATE_TEST_SUITE_P(, config_file_text, testing::ValuesIn(file_cases),
                         [](const testing::TestParamInfo<file_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// File text and its diagnostics
// ---------------------------------------------------------------------------

using problem = configuration_problem;

// Holds no key, although a real diagnostic has one: described() below works the key out from the
// line of the file's text, so a row cannot state a key that disagrees with its own text.
struct expected_diagnostic {
  // Counted from 1, with blank lines and comment lines included, so that it matches what an editor
  // shows.
  int line;
  problem kind;
  // The complete message, compared character by character. Changing the wording in the library
  // means changing it here.
  std::string text;
};

struct diagnostic_case {
  const char* name;
  std::string text;
  // In the order of the lines in the file. An empty list is a claim as well: the text must then
  // cause no diagnostic at all.
  std::vector<expected_diagnostic> expected;
};

void PrintTo(const diagnostic_case& row, std::ostream* out) {
  *out << row.name;
}

// Gives one line per diagnostic, made of line number, problem name, key in brackets and message.
// Comparing this text checks number, order and content at once, and a missing or surplus entry
// shows as a line in the diff.
std::string described(const std::vector<configuration_diagnostic>& found) {
  std::string s;
  for (const configuration_diagnostic& d : found) {
    s += std::to_string(d.line) + " " + std::string(configuration_problem_name(d.kind)) + " [" +
         d.key + "] " + d.text + "\n";
  }
  return s;
}

// Turns a row's expectations into real diagnostics and prints them through the overload above, so
// both sides of the comparison share one format.
std::string described(const std::vector<expected_diagnostic>& expected, const std::string& text) {
  std::vector<configuration_diagnostic> as_found;
  for (const expected_diagnostic& e : expected) {
    // The key as the line gives it.
    std::size_t at = 0;
    for (int n = 1; n < e.line; ++n) at = text.find('\n', at) + 1;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // Leading white space is removed first, since the splitter gives an empty key for an indented
    // line. The line needs at least one other character, or substr would be called with npos and
    // throw. For "= SECRET" the key is empty and prints as [], while "KEY\v SECRET" keeps the \v
    // in its key although the message shows it as \x0b.
    as_found.push_back(
        {e.line, e.kind,
         std::string(
             split_configuration_line(line.substr(line.find_first_not_of(" \t\r\v\f"))).key),
         e.text});
  }
  return described(as_found);
}

const diagnostic_case diagnostic_cases[] = {
    {"clean_file",
     "# quorvel\n\nSERIAL_DEVICE /dev/ttyUSB0\nWIND_SPEED km/h\nTEMPERATURE F\nRAIN IN\n"
     "PRESSURE mb\nMYSQL_PORT 3306\nAPRS_SERVER cwop.example 14580\nTIMEZONE 2 # CET\n"
     "#MYSQL_PASSWORD\n",
     {}},
    {"unknown_keys",
     "\n\nMYSQL_PASWORD SECRET\nmysql_host db\n= SECRET\nKEY\v SECRET\n",
     {{3, problem::unknown_key, "unknown key MYSQL_PASWORD; line ignored"},
      {4, problem::unknown_key, "unknown key mysql_host; line ignored"},
      {5, problem::unknown_key, "a line without a key; line ignored"},
      {6, problem::unknown_key, "unknown key KEY\\x0b; line ignored"}}},
    {"keys_without_value",
     "MYSQL_USERNAME\nMYSQL_PASSWORD =\t\nWIND_SPEED\nAPRS_SERVER\n",
     {{1, problem::no_value, "MYSQL_USERNAME has no value; line ignored"},
      {2, problem::no_value, "MYSQL_PASSWORD has no value; line ignored"},
      {3, problem::no_value, "WIND_SPEED has no value; line ignored"},
      {4, problem::no_value, "APRS_SERVER needs a host and a port; line ignored"}}},
    {"unknown_unit_names",
     "WIND_SPEED kmh\nTEMPERATURE celsius\nRAIN in\nPRESSURE INHG\nPRESSURE hpa\n"
     "WIND_SPEED MPH\nWIND_SPEED mph\n",
     {{1, problem::unknown_unit,
       "unknown unit name 'kmh' for WIND_SPEED (known: m/s, km/h, MPH); it stays m/s"},
      {2, problem::unknown_unit,
       "unknown unit name 'celsius' for TEMPERATURE (known: C, F); it stays C"},
      {3, problem::unknown_unit, "unknown unit name 'in' for RAIN (known: mm, IN); it stays mm"},
      {5, problem::unknown_unit,
       "unknown unit name 'hpa' for PRESSURE (known: hPa, mb, INHG); it stays INHG"},
      {7, problem::unknown_unit,
       "unknown unit name 'mph' for WIND_SPEED (known: m/s, km/h, MPH); it stays MPH"}}},
    {"values_too_long",
     "SERIAL_DEVICE /" + repeated('d', 255) + "\nMYSQL_PASSWORD SECRET" + repeated('p', 123) +
         "\nCITIZEN_WEATHER_ID " + repeated('i', 30) + "\nAPRS_SERVER " + repeated('h', 52) +
         " 14580\n",
     {{1, problem::value_too_long,
       "the value of SERIAL_DEVICE has 256 characters; at most 255 fit; line ignored"},
      {2, problem::value_too_long,
       "the value of MYSQL_PASSWORD has 129 characters; at most 128 fit; line ignored"},
      {3, problem::value_too_long,
       "the value of CITIZEN_WEATHER_ID has 30 characters; at most 29 fit; line ignored"},
      {4, problem::value_too_long,
       "the host of APRS_SERVER has 52 characters; at most 51 fit; line ignored"}}},
    {"ports",
     "MYSQL_PORT 3307\nMYSQL_PORT 70000\nMYSQL_PORT -1\nMYSQL_PORT 3308x\nMYSQL_PORT abc\n"
     "APRS_SERVER a.example 0\nAPRS_SERVER b.example 65536\nAPRS_SERVER c.example 14580x\n",
     {{2, problem::number_out_of_range,
       "MYSQL_PORT 70000 is out of range (0 to 65535); it stays 3307"},
      {3, problem::number_out_of_range,
       "MYSQL_PORT -1 is out of range (0 to 65535); it stays 3307"},
      {4, problem::not_a_number, "MYSQL_PORT 3308x is not a whole number; taken as 3308"},
      {5, problem::not_a_number, "MYSQL_PORT abc is not a whole number; taken as 0"},
      {6, problem::number_out_of_range,
       "APRS_SERVER port 0 is out of range (1 to 65535); line ignored"},
      {7, problem::number_out_of_range,
       "APRS_SERVER port 65536 is out of range (1 to 65535); line ignored"},
      {8, problem::not_a_number, "APRS_SERVER port 14580x is not a whole number; taken as 14580"}}},
    {"database_time_limits_and_the_tls_switch",
     "MYSQL_CONNECT_TIMEOUT 0\nMYSQL_READ_TIMEOUT 3601\nMYSQL_TLS_REQUIRED yes\n"
     "MYSQL_TLS_REQUIRED on\n",
     {{1, problem::number_out_of_range,
       "MYSQL_CONNECT_TIMEOUT 0 is out of range (1 to 3600); it stays 10"},
      {2, problem::number_out_of_range,
       "MYSQL_READ_TIMEOUT 3601 is out of range (1 to 3600); it stays 30"},
      {4, problem::not_yes_or_no, "MYSQL_TLS_REQUIRED takes yes or no, not 'on'; it stays yes"}}},
    {"aprs_server_list",
     "APRS_SERVER a.example,14580\nAPRS_SERVER b.example 1\nAPRS_SERVER c.example 2\n"
     "APRS_SERVER d.example 3\nAPRS_SERVER e.example 4\nAPRS_SERVER f.example 5\n",
     {{1, problem::no_value, "APRS_SERVER needs a host and a port; line ignored"},
      {6, problem::too_many_aprs_servers,
       "the list of APRS servers is full (6 servers); line ignored"}}},
    {"long_lines",
     padded_line("TIMEZONE", "5", 999) + "\n" + padded_line("TIMEZONE", "6", 1000) + "\n#" +
         repeated('c', 1500) + "\n" + padded_line("MYSQL_PASSWORD", "SECRET", 4000) + "\n",
     {{2, problem::line_too_long, "the line has 1000 characters; at most 999 fit; line ignored"},
      {4, problem::line_too_long, "the line has 4000 characters; at most 999 fit; line ignored"}}},
    {"ignored_text",
     "MYSQL_PASSWORD my SECRET\nTIMEZONE 2 # CET\nTIMEZONE 2 , #\n"
     "APRS_SERVER h.example 14580 extra\nAPRS_SERVER h.example , 14580 # comment\n"
     "MYSQL_HOST db ,\n",
     {{1, problem::ignored_text, "text after the value of MYSQL_PASSWORD is ignored"},
      {4, problem::ignored_text, "text after the port of APRS_SERVER is ignored"}}},
    {"nul_bytes",
     "MQTT_USERNAME ab\0cd\n\0\n# comment\0\nMQTT_TOPIC_PREFIX acc/nul\0evil\n"s,
     {{1, problem::nul_byte, "the line holds a NUL byte (character 17); line ignored"},
      {2, problem::nul_byte, "the line holds a NUL byte (character 1); line ignored"},
      {4, problem::nul_byte, "the line holds a NUL byte (character 26); line ignored"}}},
    {"switches",
     "PUBLISH_MQTT yes\nPUBLISH_MQTT true\nPUBLISH_MQTT No\nPUBLISH_MQTT no\nPUBLISH_MQTT 1\n",
     {{2, problem::not_yes_or_no, "PUBLISH_MQTT takes yes or no, not 'true'; it stays yes"},
      {3, problem::not_yes_or_no, "PUBLISH_MQTT takes yes or no, not 'No'; it stays yes"},
      {5, problem::not_yes_or_no, "PUBLISH_MQTT takes yes or no, not '1'; it stays no"}}},
    {"mqtt_limits",
     "MQTT_TIMEOUT 0\nMQTT_EXPIRE_AFTER 86401\nMQTT_PORT 65536\n",
     {{1, problem::number_out_of_range, "MQTT_TIMEOUT 0 is out of range (1 to 3600); it stays 10"},
      {2, problem::number_out_of_range,
       "MQTT_EXPIRE_AFTER 86401 is out of range (0 to 86400); it stays 900"},
      {3, problem::number_out_of_range,
       "MQTT_PORT 65536 is out of range (0 to 65535); it stays 0"}}},
    {"checks_per_quantity",
     "LIMITS temperature_outdoor -40 55\nLIMITS tendency 0 1\nLIMITS rain_1h 5\n"
     "LIMITS rain_1h 50 5\nSPIKE wind_speed 0\nSPIKE wind_speed ten\nCALIBRATE humidity_indoor 2 "
     "1.1\n"
     "CALIBRATE rain_total 0 -1\nLIMITS Temperature_outdoor 1 2\nCALIBRATE rain_24h 0.1 1.05 # "
     "gauge\n",
     {{2, problem::unknown_quantity,
       "LIMITS takes one of temperature_indoor, temperature_outdoor, dewpoint, humidity_indoor, "
       "humidity_outdoor, wind_speed, windchill, rain_1h, rain_24h, rain_total, rel_pressure, "
       "abs_pressure, pressure_correction, not 'tendency'; line ignored"},
      {3, problem::no_value, "LIMITS rain_1h needs a lowest and a highest value; line ignored"},
      {4, problem::number_out_of_range,
       "LIMITS rain_1h: the lowest value 50 is above the highest 5; line ignored"},
      {5, problem::number_out_of_range, "SPIKE wind_speed 0 is no jump (above 0); line ignored"},
      {6, problem::not_a_number, "SPIKE wind_speed takes decimal numbers, not 'ten'; line ignored"},
      {7, problem::ignored_text,
       "text after the value of CALIBRATE humidity_indoor is ignored (only wind speed and rain "
       "take a factor)"},
      {8, problem::number_out_of_range,
       "CALIBRATE rain_total: the factor -1 is not above 0; line ignored"},
      {9, problem::unknown_quantity,
       "LIMITS takes one of temperature_indoor, temperature_outdoor, dewpoint, humidity_indoor, "
       "humidity_outdoor, wind_speed, windchill, rain_1h, rain_24h, rain_total, rel_pressure, "
       "abs_pressure, pressure_correction, not 'Temperature_outdoor'; line ignored"}}},
    {"lines_counted_with_blank_and_crlf_lines",
     "\r\n\r\n  \tWIND_SPEED knots\r\n\n\n# note\nRAIN inch\r\n",
     {{3, problem::unknown_unit,
       "unknown unit name 'knots' for WIND_SPEED (known: m/s, km/h, MPH); it stays m/s"},
      {7, problem::unknown_unit,
       "unknown unit name 'inch' for RAIN (known: mm, IN); it stays mm"}}},
};

// Adds the table's row type to the file fixture, since each row is written to a file as well as
// loaded from memory.
class config_diagnostics : public config_files,
                           public testing::WithParamInterface<diagnostic_case> {};

TEST_P(config_diagnostics, NamesEachLineIgnoredOrChanged) {
  const diagnostic_case& row = GetParam();
  // The reference record, made by the call that returns no diagnostics. Both loads with
  // diagnostics are measured against it, which is how the test shows that collecting messages does
  // not alter the values.
  station_config plain = default_configuration;
  apply_configuration_text(&plain, row.text);

  station_config from_file = scribbled();
  const std::string file = write("given.conf", row.text);
  const configuration_load load = load_configuration(&from_file, file.c_str(), {});
  EXPECT_EQ(load.result, 0);
  // The load reports which file it read. With an empty candidate list this can only be the given
  // path, spelled exactly as it was passed in.
  EXPECT_EQ(load.path, file);
  EXPECT_EQ(described(load.diagnostics), described(row.expected, row.text));
  // The account changes nothing of the loading itself.
  EXPECT_EQ(describe(from_file), describe(plain));

  // No defaults are put in here, unlike for plain above; load_configuration_text has to supply
  // them itself, or the comparison two lines further down fails.
  station_config from_text;
  const configuration_load text_load = load_configuration_text(&from_text, row.text);
  EXPECT_EQ(described(text_load.diagnostics), described(load.diagnostics));
  EXPECT_EQ(describe(from_text), describe(plain));

  // Passwords (spelled SECRET in these files) never reach a message.
  for (const configuration_diagnostic& d : load.diagnostics) {
    // The message and the key are searched separately, because a value could reach the output
    // through either, for instance if "= SECRET" were split wrongly and the value became the key.
    // Checking the file's diagnostics is enough: those of the text were just found to print the
    // same.
    EXPECT_EQ(d.text.find("SECRET"), std::string::npos) << d.text;
    EXPECT_EQ(d.key.find("SECRET"), std::string::npos) << d.key;
  }
}

// As in the table before, the row's name becomes part of the test's name, so names must be unique
// within this table, though they may repeat one from file_cases.
INSTANTIATE_TEST_SUITE_P(, config_diagnostics, testing::ValuesIn(diagnostic_cases),
                         [](const testing::TestParamInfo<diagnostic_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Finding the file
// ---------------------------------------------------------------------------

TEST_F(config_files, NoFileGivesExactDefaultsAndMinusOne) {
  // path() only builds names, so neither file exists. The strings have to outlive the calls below
  // because candidates holds bare pointers into them.
  const std::string missing_a = path("a.conf"), missing_b = path("b.conf");
  const char* candidates[] = {missing_a.c_str(), missing_b.c_str()};
  station_config c = scribbled();
  // Although the result is -1, the record is filled with the complete defaults, so a caller may go
  // on with it. Starting from scribbled() proves that this happens on the failing path too.
  EXPECT_EQ(get_configuration_from(&c, nullptr, candidates), -1);
  EXPECT_EQ(describe(c), describe(literal_defaults()));

  c = scribbled();
  EXPECT_EQ(get_configuration_from(&c, path("given.conf").c_str(), candidates), -1);
  EXPECT_EQ(describe(c), describe(literal_defaults()));
  // Checks the library's constant directly against the values written out by hand. Other tests
  // start from that constant and rely on it being right.
  EXPECT_EQ(describe(default_configuration), describe(literal_defaults()));
}

TEST_F(config_files, UnopenablePathFallsThroughToTheFirstCandidateThatOpens) {
  const std::string missing = path("missing.conf");
  const std::string second = write("second.conf", "MYSQL_HOST second.example\n");
  const std::string third = write("third.conf", "MYSQL_HOST third.example\n");
  // The first candidate is missing and the other two can both be opened, so the result shows that
  // the search follows the order of the list and stops at the first success. third.conf must have
  // no effect.
  const char* candidates[] = {missing.c_str(), second.c_str(), third.c_str()};
  station_config c;
  // A given path that cannot be opened is not a failure in itself: the result is 0 as soon as a
  // candidate is read. A caller who needs to know that its own file was passed over has to look at
  // the fuller account from load_configuration.
  EXPECT_EQ(get_configuration_from(&c, path("not-there.conf").c_str(), candidates), 0);
  EXPECT_STREQ(c.mysql_host, "second.example");
  EXPECT_EQ(get_configuration_from(&c, nullptr, candidates), 0);
  EXPECT_STREQ(c.mysql_host, "second.example");
}

TEST_F(config_files, GivenPathIsReadAloneWhenItOpens) {
  const std::string given = write("given.conf", "MYSQL_DATABASE given\n");
  const std::string other = write("other.conf", "MYSQL_HOST other.example\n");
  const char* candidates[] = {other.c_str()};
  station_config c;
  EXPECT_EQ(get_configuration_from(&c, given.c_str(), candidates), 0);
  EXPECT_STREQ(c.mysql_database, "given");
  // The candidate other.conf exists and sets this host, yet the default remains. Files are not
  // merged: once one is read, the rest of the list is not consulted.
  EXPECT_STREQ(c.mysql_host, "localhost");
}

// A directory, a FIFO without a writer, an endless device: none is read (a
// read would fail, block or never end), each counts as a file that cannot be
// opened, and the search goes on.
TEST_F(config_files, OnlyRegularFilesAreRead) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string other = write("other.conf", "MYSQL_HOST other.example\n");
  const struct {
    std::string given, reason;
    int error;
  } cases[] = {
      {dir_.path().string(), "Is a directory", EISDIR},
      {fifo, "not a regular file (a FIFO)", 0},
      {"/dev/zero", "not a regular file (a device)", 0},
      {"/dev/urandom", "not a regular file (a device)", 0},
      {"/dev/null", "not a regular file (a device)", 0},
  };
  for (const auto& [given, reason, error] : cases) {
    SCOPED_TRACE(given);
    const char* candidates[] = {given.c_str(), other.c_str()};
    station_config c = scribbled();
    const configuration_load load = load_configuration(&c, given.c_str(), candidates);
    EXPECT_EQ(load.result, 0);
    EXPECT_EQ(load.path, other);
    ASSERT_EQ(load.unopened.size(), 2u);
    EXPECT_EQ(load.unopened[0].path, given);
    EXPECT_EQ(load.unopened[0].error, error);
    EXPECT_EQ(load.unopened[0].reason, reason);
    EXPECT_STREQ(c.mysql_host, "other.example");

    c = scribbled();
    EXPECT_EQ(get_configuration_from(&c, given.c_str(), {}), -1);
    EXPECT_EQ(describe(c), describe(literal_defaults()));
  }
}

TEST_F(config_files, SearchesWorkingDirectoryThenSystemPlaces) {
  ASSERT_EQ(std::size(configuration_search_path), 4u);
  EXPECT_STREQ(configuration_search_path[0], "quorvel.conf");
  EXPECT_STREQ(configuration_search_path[1], "/usr/local/etc/quorvel.conf");
  EXPECT_STREQ(configuration_search_path[2], "/etc/quorvel/quorvel.conf");
  EXPECT_STREQ(configuration_search_path[3], "/etc/quorvel.conf");

  write("quorvel.conf", "MYSQL_HOST cwd.example\n");
  const std::string given = write("given.conf", "MYSQL_HOST given.example\n");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  station_config from_cwd, from_given;
  const int cwd_result = get_configuration(&from_cwd, nullptr);
  const int missing_result = get_configuration(&from_given, "not-there.conf");
  const int given_result = get_configuration(&from_given, given.c_str());
  fs::current_path(previous);

  EXPECT_EQ(cwd_result, 0);
  EXPECT_EQ(missing_result, 0);
  EXPECT_STREQ(from_cwd.mysql_host, "cwd.example");
  EXPECT_EQ(given_result, 0);
  EXPECT_STREQ(from_given.mysql_host, "given.example");
}

// What a program says on standard error after loading.
TEST_F(config_files, NoticesNameTheFileTheReasonAndTheFallback) {
  const std::string typo = path("typo.cnf"), missing_a = path("a.conf"), missing_b = path("b.conf");
  const std::string directory = path("dir");
  fs::create_directory(directory);
  const std::string good =
      write("good.conf", "MYSQL_HOSTS x\nWIND_SPEED kmh\nMYSQL_PORT 70000\nMYSQL_USERNAME\n");
  const std::string clean = write("clean.conf", "MYSQL_HOST db\n");
  struct {
    const char* name;
    const char* path;
    std::vector<const char*> candidates;
    std::string notices;
  } const cases[] = {
      {"named file missing, fallback",
       typo.c_str(),
       {missing_a.c_str(), clean.c_str()},
       "Cannot open configuration file " + typo +
           ": No such file or directory\n"
           "Reading configuration file " +
           clean + " instead\n"},
      {"named file missing, nothing else",
       typo.c_str(),
       {missing_a.c_str()},
       "Cannot open configuration file " + typo +
           ": No such file or directory\n"
           "No configuration file found (tried " +
           typo + ", " + missing_a + "); using the built-in defaults\n"},
      {"no file anywhere",
       nullptr,
       {missing_a.c_str(), missing_b.c_str()},
       "No configuration file found (tried " + missing_a + ", " + missing_b +
           "); using the built-in defaults\n"},
      {"fixed place not a file",
       nullptr,
       {missing_a.c_str(), directory.c_str(), clean.c_str()},
       "Cannot open configuration file " + directory +
           ": Is a directory\n"
           "Reading configuration file " +
           clean + " instead\n"},
      // Unknown keys and keys without a value are not warned about.
      {"warnings",
       nullptr,
       {missing_a.c_str(), good.c_str()},
       "Configuration file " + good +
           ", line 2: unknown unit name 'kmh' for WIND_SPEED (known: "
           "m/s, km/h, MPH); it stays m/s\n"
           "Configuration file " +
           good +
           ", line 3: MYSQL_PORT 70000 is out of range (0 to 65535); "
           "it stays 0\n"},
      {"all well", clean.c_str(), {missing_a.c_str()}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    station_config config;
    const configuration_load load = load_configuration(&config, c.path, c.candidates);
    EXPECT_EQ(configuration_notices(load), c.notices);
  }

  station_config config;
  const char* candidates[] = {missing_a.c_str()};
  EXPECT_EQ(configuration_notices(load_configuration(&config, nullptr, candidates), "quorvel: "),
            "quorvel: No configuration file found (tried " + missing_a +
                "); using the built-in defaults\n");
}

// Each line sets its quantity alone, as written (in the configured units),
// and the settings list it with its line.
TEST(config_settings, ChecksPerQuantityAreTakenAsWrittenAndListed) {
  station_config config;
  const configuration_load load = load_configuration_text(
      &config,
      "TEMPERATURE F\nLIMITS temperature_outdoor -40 130.5\nSPIKE temperature_outdoor 15\n"
      "CALIBRATE rain_1h 0 1.08\nCALIBRATE temperature_indoor -0.4\n"
      "LIMITS temperature_outdoor -30 120\n");
  const auto at = [](quantity q) { return static_cast<std::size_t>(q); };
  EXPECT_EQ(config.limits.of[at(quantity::temperature_outdoor)], (value_limits{-30, 120}));
  EXPECT_EQ(config.spikes.of[at(quantity::temperature_outdoor)], 15.0);
  EXPECT_EQ(config.calibrations.of[at(quantity::rain_1h)], (value_calibration{0.0, 1.08}));
  EXPECT_EQ(config.calibrations.of[at(quantity::temperature_indoor)], (value_calibration{-0.4, 1}));
  // Nothing else changed.
  station_config others = config;
  others.limits = default_configuration.limits;
  others.spikes = default_configuration.spikes;
  others.calibrations = default_configuration.calibrations;
  choose_unit(&others, unit_of(unit_id::celsius));
  EXPECT_EQ(others, default_configuration);

  std::string listed;
  for (const configuration_setting& s : effective_settings(config, load)) {
    if (s.key == "LIMITS" || s.key == "SPIKE" || s.key == "CALIBRATE") {
      listed += s.key + " " + s.value + " " + std::to_string(s.line) + "\n";
    }
  }
  EXPECT_EQ(listed,
            "LIMITS temperature_outdoor -30 120 6\n"
            "SPIKE temperature_outdoor 15 3\n"
            "CALIBRATE temperature_indoor -0.4 5\n"
            "CALIBRATE rain_1h 0 1.08 4\n");

  // In the base units of quorvel publish: °F turned into °C with the unit.
  const station_config base = with_base_units(config);
  EXPECT_EQ(base.temperature_unit, 0);
  EXPECT_NEAR(base.limits.of[at(quantity::temperature_outdoor)].low, -34.444444, 1e-6);
  EXPECT_NEAR(base.limits.of[at(quantity::temperature_outdoor)].high, 48.888889, 1e-6);
  EXPECT_NEAR(base.spikes.of[at(quantity::temperature_outdoor)], 8.333333, 1e-6);
  EXPECT_NEAR(base.calibrations.of[at(quantity::temperature_indoor)].offset, -0.222222, 1e-6);
  EXPECT_EQ(base.calibrations.of[at(quantity::rain_1h)], (value_calibration{0.0, 1.08}));
}

TEST(config_settings, EverySettingWithItsLineAndNoPassword) {
  station_config config;
  const configuration_load load = load_configuration_text(
      &config,
      "SERIAL_DEVICE /dev/ttyUSB0\n\nWIND_SPEED km/h\nMYSQL_PASSWORD SECRET\n"
      "APRS_SERVER a.example 14580\nMYSQL_PORT 3307\nMYSQL_PORT 70000\nPRESSURE INHG\n"
      "PRESSURE hPa\nMQTT_PASSWORD SECRET\nPUBLISH_MQTT yes\nWINDY_PASSWORD SECRET\n");
  std::string listed;
  for (const configuration_setting& s : effective_settings(config, load)) {
    listed += s.key + " " + s.value + " " + std::to_string(s.line) + "\n";
  }
  EXPECT_EQ(listed,
            "SERIAL_DEVICE /dev/ttyUSB0 1\n"
            "CITIZEN_WEATHER_ID CW0000 0\n"
            "CITIZEN_WEATHER_LATITUDE 5540.12N 0\n"
            "CITIZEN_WEATHER_LONGITUDE 01224.60E 0\n"
            "CITIZEN_WEATHER_PASSCODE  0\n"
            "APRS_SERVER cwop.aprs.net 23 0\n"
            "APRS_SERVER rotate.aprs.net 23 0\n"
            "APRS_SERVER a.example 14580 5\n"
            "WEATHER_UNDERGROUND_ID WUID 0\n"
            "WEATHER_UNDERGROUND_PASSWORD  0\n"
            "TIMEZONE 1 0\n"
            "WIND_SPEED km/h 3\n"
            "TEMPERATURE C 0\n"
            "RAIN mm 0\n"
            "PRESSURE hPa 9\n"
            "MYSQL_HOST localhost 0\n"
            "MYSQL_USERNAME quorvel 0\n"
            "MYSQL_PASSWORD *** 4\n"
            "MYSQL_DATABASE quorvel 0\n"
            "MYSQL_PORT 3307 6\n"
            "PGSQL_CONNECT hostaddr='127.0.0.1'dbname='quorvel'user='postgres' 0\n"
            "PGSQL_TABLE weather 0\n"
            "PGSQL_STATION quorvel 0\n"
            "SPOOL_FILE  0\n"
            "MYSQL_CONNECT_TIMEOUT 10 0\n"
            "MYSQL_READ_TIMEOUT 30 0\n"
            "MYSQL_WRITE_TIMEOUT 30 0\n"
            "MYSQL_TLS_CA  0\n"
            "MYSQL_TLS_CERT  0\n"
            "MYSQL_TLS_KEY  0\n"
            "MYSQL_TLS_REQUIRED no 0\n"
            "SQLITE_FILE  0\n"
            "SQLITE_BUSY_TIMEOUT 10 0\n"
            "PUBLISH_CITIZEN_WEATHER no 0\n"
            "PUBLISH_WEATHER_UNDERGROUND no 0\n"
            "PUBLISH_STATE_FILE /var/lib/quorvel/publish.state 0\n"
            "WEATHER_UNDERGROUND_URL  0\n"
            "WEATHER_UNDERGROUND_CA_FILE  0\n"
            "PUBLISH_MQTT yes 11\n"
            "PUBLISH_PWSWEATHER no 0\n"
            "PWSWEATHER_ID  0\n"
            "PWSWEATHER_API_KEY  0\n"
            "PWSWEATHER_URL  0\n"
            "PWSWEATHER_CA_FILE  0\n"
            "PUBLISH_WOW no 0\n"
            "WOW_SITE_ID  0\n"
            "WOW_AUTHENTICATION_KEY  0\n"
            "WOW_URL  0\n"
            "WOW_CA_FILE  0\n"
            "PUBLISH_WINDY no 0\n"
            "WINDY_ID  0\n"
            "WINDY_PASSWORD *** 12\n"
            "WINDY_URL  0\n"
            "WINDY_CA_FILE  0\n"
            "PUBLISH_AWEKAS no 0\n"
            "AWEKAS_USERNAME  0\n"
            "AWEKAS_PASSWORD  0\n"
            "AWEKAS_URL  0\n"
            "AWEKAS_CA_FILE  0\n"
            "PUBLISH_OPENWEATHERMAP no 0\n"
            "OPENWEATHERMAP_STATION_ID  0\n"
            "OPENWEATHERMAP_API_KEY  0\n"
            "OPENWEATHERMAP_URL  0\n"
            "OPENWEATHERMAP_CA_FILE  0\n"
            "PUBLISH_WEATHERCLOUD no 0\n"
            "WEATHERCLOUD_ID  0\n"
            "WEATHERCLOUD_KEY  0\n"
            "WEATHERCLOUD_URL  0\n"
            "WEATHERCLOUD_CA_FILE  0\n"
            "MQTT_HOST localhost 0\n"
            "MQTT_PORT 0 0\n"
            "MQTT_USERNAME  0\n"
            "MQTT_PASSWORD *** 10\n"
            "MQTT_TLS_CA  0\n"
            "MQTT_TLS_CERT  0\n"
            "MQTT_TLS_KEY  0\n"
            "MQTT_CLIENT_ID  0\n"
            "MQTT_TOPIC_PREFIX  0\n"
            "MQTT_DISCOVERY_PREFIX homeassistant 0\n"
            "MQTT_EXPIRE_AFTER 900 0\n"
            "MQTT_TIMEOUT 10 0\n"
            "LIVE_WIND_INTERVAL 5 0\n"
            "LIVE_OTHERS_INTERVAL 60 0\n"
            "LIVE_MQTT yes 0\n"
            "STATION_NAME  0\n"
            "STATION_ELEVATION  0\n");
}

// The PostgreSQL connection text may hold a password among its other
// parameters, or in the user part of a URI: that part is masked, the rest
// is shown as written.
TEST(config_settings, PasswordInTheConnectionTextIsMasked) {
  const struct {
    const char* written;
    const char* shown;
  } cases[] = {
      {"hostaddr='10.0.0.5'dbname='wx'user='w'password='p4ss'",
       "hostaddr='10.0.0.5'dbname='wx'user='w'password='***'"},
      {"password='it\\'s'user='w'", "password='***'user='w'"},
      {"host=db password=x", "host=db password=***"},
      {"password = 'x' host=db", "password = '***' host=db"},
      {"PASSWORD='x'", "PASSWORD='***'"},
      {"dbname='password'user='w'", "dbname='password'user='w'"},
      {"postgresql://w:p4ss@db.example:5432/wx", "postgresql://w:***@db.example:5432/wx"},
      {"postgres://w@db/wx?sslmode=require&password=p4ss",
       "postgres://w@db/wx?sslmode=require&password=***"},
      {"postgresql://db/wx", "postgresql://db/wx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    station_config config = default_configuration;
    set_text(config.pgsql_connect, c.written);
    std::string shown;
    for (const configuration_setting& s : effective_settings(config, configuration_load{})) {
      if (s.key == "PGSQL_CONNECT") shown = s.value;
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// The shipped example sets every active setting to its default, and turns
// the spool on.
TEST(config_example, ExampleFileGivesTheDefaultsAndASpool) {
  station_config c = scribbled();
  // The path is put together from a source directory fixed at build time, so the test reads the
  // file in the source tree whatever the working directory is. The empty candidate list keeps an
  // installed configuration from being read in its place.
  const configuration_load load =
      load_configuration(&c, QUORVEL_SOURCE_DIR "/quorvel.conf.example", {});
  EXPECT_EQ(load.result, 0);
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(load.diagnostics.empty()) << load.diagnostics.front().text;
  station_config expected = literal_defaults();
  // The one permitted difference. When a default changes, the example file and literal_defaults()
  // both have to follow, or this comparison fails.
  set_text(expected.spool_file, "/var/lib/quorvel/spool");
  EXPECT_EQ(describe(c), describe(expected));
}

// ---------------------------------------------------------------------------
// Splitting one line
// ---------------------------------------------------------------------------

struct split_case {
  // For a line without a key all three expected parts are empty, as in "=value": the value is not
  // reported without a key before it.
  std::string line, key, value, second_value;
};

TEST(config_line, SplitsIntoKeyValueAndSecondValue) {
  // In "KEY a,,\t,b" the first word runs up to the tab and keeps its commas; the tab and the comma
  // after it are separators, so b is the second value. In "KEY a,b" nothing separates, so the
  // whole a,b is one value. The line that begins with blanks gives nothing at all, which is why
  // callers have to strip the indentation first.
  const split_case cases[] = {
      {"KEY value", "KEY", "value", ""},
      {"KEY", "KEY", "", ""},
      {"=value", "", "", ""},
      {"KEY=", "KEY", "", ""},
      {"KEY = a , b c", "KEY", "a", "b"},
      {"KEY a,b", "KEY", "a,b", ""},
      {"KEY a,,\t,b", "KEY", "a,,", "b"},
      {"KEY a\vb", "KEY", "a", ""},          // \v ends the word but does not separate
      {"KEY\v a", "KEY\v", "a", ""},         // only '=', blank and tab end the key
      {"KEY =\r a ,\r b", "KEY", "a", "b"},  // a word may follow other white space
      {"  KEY a", "", "", ""},
      // Words are not cut: the loader refuses a value too long for its field.
      {repeated('k', 120) + " v", repeated('k', 120), "v", ""},
      {"K " + repeated('v', 300) + " 7", "K", repeated('v', 300), "7"},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.line);
    const configuration_fields f = split_configuration_line(c.line);
    EXPECT_EQ(f.key, c.key);
    EXPECT_EQ(f.value, c.value);
    EXPECT_EQ(f.second_value, c.second_value);
  }
}

// The split is the one of the scanning format below; compare the two on many
// short lines made of the characters that matter.
TEST(config_line, SplitsLikeTheScanfFormat) {
  // Holds the separators, the other white space, a comma and a few ordinary characters, so that
  // short random lines hit the edge cases often. There is no zero byte among them, so c_str()
  // hands sscanf the complete line. The elements are single bytes, which is why sizeof can serve
  // as their number.
  constexpr char alphabet[] = {'=', ' ', '\t', ',', '\r', '\v', '\f', 'a', 'b', '#'};
  // A fixed seed repeats the same sequence in each run with the same standard library, so a
  // failing line can be reproduced.
  std::mt19937 random(20240611);
  // Both bounds are inclusive, hence the minus one for the index. Lines have 0 to 14 characters,
  // so the empty line is among those tested.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), size(0, 14);
  for (int round = 0; round < 50000; ++round) {
    std::string line;
    // The length is drawn once, when the loop starts; each pass after that draws one character.
    for (std::size_t n = size(random); n > 0; --n) line += alphabet[pick(random)];
    // sscanf leaves a variable untouched when its conversion is not reached, so the arrays must
    // start as empty strings. They hold 99 characters and the terminator, and with lines of at
    // most 14 characters that limit does not come into play.
    char key[100] = "", value[100] = "", second_value[100] = "";
    // The key is a run without equals sign, blank or tab; the starred sets demand at least one
    // separator and discard it; %99s skips white space and reads one word. The scan stops at the
    // first part that does not match. For "a b\va" the word b ends at \v, which is not in the set
    // of comma, blank and tab, so the second value stays empty.
    std::sscanf(line.c_str(), "%99[^= \t]%*[ \t=]%99s%*[, \t]%99s", key, value, second_value);
    const configuration_fields f = split_configuration_line(line);
    // ASSERT ends the test at the first difference, where EXPECT could report thousands of them.
    // PrintToString writes tabs and other control characters as escapes, so the line can be read
    // in the message.
    ASSERT_EQ(f.key, key) << testing::PrintToString(line);
    ASSERT_EQ(f.value, value) << testing::PrintToString(line);
    ASSERT_EQ(f.second_value, second_value) << testing::PrintToString(line);
  }
}

}  // namespace
}  // namespace quorvel
