// What `quorvel config` prints, from real loads: the table to the character,
// the JSON field by field.
#include "cli/configuration_view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "config/config.h"

namespace quorvel {
namespace {

// Parses short configuration texts, or searches for a file that is not there, and checks how the
// result is rendered. Each test fills a fresh station_config through a load and passes the load
// and the config together to the table or JSON renderer; the exit status is computed from the load
// alone. Expected values therefore depend on the built-in defaults as well as on the text given,
// and changing a default can break them. The path below must name no existing file, and it appears
// again in the expected messages of the missing-file test.
const char* const no_candidates[] = {"/nonexistent/quorvel.conf"};

// Six lines cover the cases a row can show: a value taken from the file, a rejected value, a
// masked one, a misspelled key and a key that may repeat. The whole output is compared as one
// string, so a new setting, a changed default or a different order of rows means editing the
// expected text here.
TEST(ConfigurationView, TableShowsEverySettingItsLineAndEveryProblem) {
  station_config config;
  const configuration_load load = load_configuration_text(&config,
                                                          "SERIAL_DEVICE /dev/ttyUSB0\n"
                                                          "WIND_SPEED kmh\n"
                                                          "MYSQL_PASSWORD s3cret\n"
                                                          "MYSQL_PASWORD s3cret\n"
                                                          "APRS_SERVER cwop.example 14580\n"
                                                          "MYSQL_PORT 3307\n",
                                                          "/etc/quorvel.conf");
  EXPECT_EQ(
      cli::configuration_table(load, config),
      "File: /etc/quorvel.conf\n"
      "\n"
      "Setting                       Value                                                From\n"
      "SERIAL_DEVICE                 /dev/ttyUSB0                                         line 1\n"
      "CITIZEN_WEATHER_ID            CW0000                                               default\n"
      "CITIZEN_WEATHER_LATITUDE      5540.12N                                             default\n"
      "CITIZEN_WEATHER_LONGITUDE     01224.60E                                            default\n"
      "CITIZEN_WEATHER_PASSCODE                                                           default\n"
      "APRS_SERVER                   cwop.aprs.net 23                                     default\n"
      "APRS_SERVER                   rotate.aprs.net 23                                   default\n"
      "APRS_SERVER                   cwop.example 14580                                   line 5\n"
      "WEATHER_UNDERGROUND_ID        WUID                                                 default\n"
      "WEATHER_UNDERGROUND_PASSWORD                                                       default\n"
      "TIMEZONE                      1                                                    default\n"
      "WIND_SPEED                    m/s                                                  default\n"
      "TEMPERATURE                   C                                                    default\n"
      "RAIN                          mm                                                   default\n"
      "PRESSURE                      hPa                                                  default\n"
      "MYSQL_HOST                    localhost                                            default\n"
      "MYSQL_USERNAME                quorvel                                              default\n"
      "MYSQL_PASSWORD                ***                                                  line 3\n"
      "MYSQL_DATABASE                quorvel                                              default\n"
      "MYSQL_PORT                    3307                                                 line 6\n"
      "PGSQL_CONNECT                 hostaddr='127.0.0.1'dbname='quorvel'user='postgres'  default\n"
      "PGSQL_TABLE                   weather                                              default\n"
      "PGSQL_STATION                 quorvel                                              default\n"
      "SPOOL_FILE                                                                         default\n"
      "MYSQL_CONNECT_TIMEOUT         10                                                   default\n"
      "MYSQL_READ_TIMEOUT            30                                                   default\n"
      "MYSQL_WRITE_TIMEOUT           30                                                   default\n"
      "MYSQL_TLS_CA                                                                       default\n"
      "MYSQL_TLS_CERT                                                                     default\n"
      "MYSQL_TLS_KEY                                                                      default\n"
      "MYSQL_TLS_REQUIRED            no                                                   default\n"
      "SQLITE_FILE                                                                        default\n"
      "SQLITE_BUSY_TIMEOUT           10                                                   default\n"
      "PUBLISH_CITIZEN_WEATHER       no                                                   default\n"
      "PUBLISH_WEATHER_UNDERGROUND   no                                                   default\n"
      "PUBLISH_STATE_FILE            /var/lib/quorvel/publish.state                       default\n"
      "WEATHER_UNDERGROUND_URL                                                            default\n"
      "WEATHER_UNDERGROUND_CA_FILE                                                        default\n"
      "PUBLISH_MQTT                  no                                                   default\n"
      "PUBLISH_PWSWEATHER            no                                                   default\n"
      "PWSWEATHER_ID                                                                      default\n"
      "PWSWEATHER_API_KEY                                                                 default\n"
      "PWSWEATHER_URL                                                                     default\n"
      "PWSWEATHER_CA_FILE                                                                 default\n"
      "PUBLISH_WOW                   no                                                   default\n"
      "WOW_SITE_ID                                                                        default\n"
      "WOW_AUTHENTICATION_KEY                                                             default\n"
      "WOW_URL                                                                            default\n"
      "WOW_CA_FILE                                                                        default\n"
      "PUBLISH_WINDY                 no                                                   default\n"
      "WINDY_ID                                                                           default\n"
      "WINDY_PASSWORD                                                                     default\n"
      "WINDY_URL                                                                          default\n"
      "WINDY_CA_FILE                                                                      default\n"
      "PUBLISH_AWEKAS                no                                                   default\n"
      "AWEKAS_USERNAME                                                                    default\n"
      "AWEKAS_PASSWORD                                                                    default\n"
      "AWEKAS_URL                                                                         default\n"
      "AWEKAS_CA_FILE                                                                     default\n"
      "PUBLISH_OPENWEATHERMAP        no                                                   default\n"
      "OPENWEATHERMAP_STATION_ID                                                          default\n"
      "OPENWEATHERMAP_API_KEY                                                             default\n"
      "OPENWEATHERMAP_URL                                                                 default\n"
      "OPENWEATHERMAP_CA_FILE                                                             default\n"
      "PUBLISH_WEATHERCLOUD          no                                                   default\n"
      "WEATHERCLOUD_ID                                                                    default\n"
      "WEATHERCLOUD_KEY                                                                   default\n"
      "WEATHERCLOUD_URL                                                                   default\n"
      "WEATHERCLOUD_CA_FILE                                                               default\n"
      "MQTT_HOST                     localhost                                            default\n"
      "MQTT_PORT                     0                                                    default\n"
      "MQTT_USERNAME                                                                      default\n"
      "MQTT_PASSWORD                                                                      default\n"
      "MQTT_TLS_CA                                                                        default\n"
      "MQTT_TLS_CERT                                                                      default\n"
      "MQTT_TLS_KEY                                                                       default\n"
      "MQTT_CLIENT_ID                                                                     default\n"
      "MQTT_TOPIC_PREFIX                                                                  default\n"
      "MQTT_DISCOVERY_PREFIX         homeassistant                                        default\n"
      "MQTT_EXPIRE_AFTER             900                                                  default\n"
      "MQTT_TIMEOUT                  10                                                   default\n"
      "LIVE_WIND_INTERVAL            5                                                    default\n"
      "LIVE_OTHERS_INTERVAL          60                                                   default\n"
      "LIVE_MQTT                     yes                                                  default\n"
      "STATION_NAME                                                                       default\n"
      "STATION_ELEVATION                                                                  default\n"
      "\n"
      "Problems:\n"
      "line 2: unknown unit name 'kmh' for WIND_SPEED (known: m/s, km/h, MPH); it stays m/s\n"
      "line 4: unknown key MYSQL_PASWORD; line ignored\n");
  // Two rejected lines are enough for status 1, even though the other four were applied.
  EXPECT_EQ(cli::configuration_status(load), 1);
}

// Only the two ends of the table are compared, so this test does not depend on the list of
// settings or their defaults.
TEST(ConfigurationView, CleanFileHasNoProblemsAndStatusZero) {
  station_config config;
  const configuration_load load = load_configuration_text(&config, "MYSQL_HOST db\n", "q.conf");
  const std::string table = cli::configuration_table(load, config);
  // The 16 characters are 12 for the File line, two line ends and the first two letters of the
  // heading "Setting", which shows that the blank line is there.
  EXPECT_EQ(table.substr(0, 16), "File: q.conf\n\nSe");
  // With nothing to report, "none" stands on the heading's own line instead of a list below it.
  // The tail is 16 characters with both line ends. A table shorter than that would make the
  // unsigned subtraction wrap, and substr would throw, which still fails the test.
  EXPECT_EQ(table.substr(table.size() - 16), "\nProblems: none\n");
  EXPECT_EQ(cli::configuration_status(load), 0);
}

TEST(ConfigurationView, NoFileIsAProblem) {
  station_config config;
  // The null argument names no particular file, so the load goes through the candidates and ends
  // with the defaults.
  const configuration_load load = load_configuration(&config, nullptr, no_candidates);
  const std::string table = cli::configuration_table(load, config);
  // The + 1 keeps the line end in the comparison. If the table had no line end at all, npos + 1
  // would wrap to 0 and the comparison would fail on an empty string.
  EXPECT_EQ(table.substr(0, table.find('\n') + 1), "File: none, built-in defaults\n");
  // A problem of the load as a whole has no "line N:" before it, as there is no line to cite.
  // Including the heading in the search proves that this message comes first in the list.
  EXPECT_NE(table.find("\nProblems:\nNo configuration file found (tried "
                       "/nonexistent/quorvel.conf); using the built-in defaults\n"),
            std::string::npos)
      << table;
  // Falling back to the defaults still counts as a problem for the status, though no line was
  // rejected.
  EXPECT_EQ(cli::configuration_status(load), 1);

  const cli::json j = cli::configuration_json(load, config);
  // JSON marks the missing file with null, not with the wording of the table, so a program need
  // not compare text. Using at() makes an absent field throw instead of passing for null.
  EXPECT_TRUE(j.at("file").is_null());
  EXPECT_EQ(j.at("problems"), cli::json::array({"No configuration file found (tried "
                                                "/nonexistent/quorvel.conf); using the built-in "
                                                "defaults"}));
  // The JSON keeps apart what the table merges under one heading: problems concern the whole load,
  // diagnostics concern single lines.
  EXPECT_TRUE(j.at("diagnostics").empty());
}

TEST(ConfigurationView, JsonHoldsTheSameAndNoPassword) {
  station_config config;
  const configuration_load load = load_configuration_text(
      &config, "\nMYSQL_PASSWORD s3cret\nMYSQL_PORT 70000\nRAIN IN\n", "/etc/quorvel.conf");
  const cli::json j = cli::configuration_json(load, config);
  // Searching the whole dump finds the password in any field, including messages. The replace
  // handler substitutes invalid UTF-8, where the default strict one would throw.
  const std::string text = j.dump(2, ' ', false, cli::json::error_handler_t::replace);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(j.at("file"), "/etc/quorvel.conf");
  // A rejected line belongs in diagnostics alone; the file itself was loaded without trouble.
  EXPECT_TRUE(j.at("problems").empty());
  EXPECT_EQ(j.at("diagnostics"),
            cli::json::parse(R"([{"line": 3, "kind": "number-out-of-range", "key": "MYSQL_PORT",
                                 "text": "MYSQL_PORT 70000 is out of range (0 to 65535); it stays 0"}])"));
  // Indexing by key frees the checks below from the order of the settings. Entries with the same
  // key overwrite each other, so both APRS_SERVER entries end up as one here.
  std::map<std::string, cli::json> by_key;
  for (const cli::json& s : j.at("settings")) by_key[s.at("key")] = s;
  EXPECT_EQ(by_key.at("MYSQL_PASSWORD"),
            cli::json::parse(R"({"key": "MYSQL_PASSWORD", "value": "***", "line": 2})"));
  EXPECT_EQ(by_key.at("MYSQL_PORT"),
            cli::json::parse(R"({"key": "MYSQL_PORT", "value": "0", "line": null})"));
  // The line after the rejected one is still applied: one bad line does not end the load.
  EXPECT_EQ(by_key.at("RAIN"), cli::json::parse(R"({"key": "RAIN", "value": "IN", "line": 4})"));
  // The count is taken from the array, not from the map, which would hold 84: one entry for each
  // distinct key, with the second APRS_SERVER lost.
  EXPECT_EQ(j.at("settings").size(), 85u);  // every key, the two built-in servers
}

}  // namespace
}  // namespace quorvel
