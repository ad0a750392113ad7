// quorvel publish: the APRS report and the Weather Underground query built
// from readings, the state file's rain count and pacing, the HTTPS client
// against a TLS server of the test's own (a test CA made by openssl), and the
// whole pass against the fake console with local servers only. No test
// reaches a host outside this machine: every configuration here replaces the
// APRS server list and the upload URL, or is a dry run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "config/config.h"
#include "emulator/emulator.h"
#include "net/https.h"
#include "publish/awekas.h"
#include "publish/citizen_weather.h"
#include "publish/mqtt.h"
#include "publish/openweathermap.h"
#include "publish/publish.h"
#include "publish/pwsweather.h"
#include "publish/state.h"
#include "publish/upload.h"
#include "publish/weather_underground.h"
#include "publish/weathercloud.h"
#include "publish/windy.h"
#include "publish/wow.h"
#include "support/network.h"
#include "support/tls.h"
#include "tests/support/broker.h"
#include "tests/support/peer.h"
#include "tests/support/readings.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Stands for a reading the station could not give. The report prints dots in its place and the
// query leaves the whole parameter out. A NaN never equals itself, so a test for one has to use
// std::isnan rather than a comparison.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The macro is a string literal, joined to "/quorvel" at compile time. Only tool() uses the path;
// the other tests call the library inside the test process.
const std::string quorvel_binary = QUORVEL_BINARY_DIR "/quorvel";

// Short limits, so that the tests of silent and slow servers end quickly.
constexpr net_time_limits quick{1'000, 1'000, 2'000};

// The fixed moment behind the expected texts: 12:30:45 UTC, which is 1773577845 in seconds since
// 1970. Tests that want a whole minute subtract 45 and get 12:30:00.
std::time_t march_15() {
  return utc_time(2026, 3, 15, 12, 30, 45);
}

// Readings in base units as the pass hands them on.
publish::pass_reading sample_reading() {
  publish::pass_reading r;
  r.values = sample_readings();
  r.time = march_15();
  r.rain_today = 3.0;
  return r;
}

// The id line comes before `text`, so a setting in `text` for the same key replaces it; the rows
// with other call signs rely on that. An id has to be given at all because the default, CW0000, is
// refused by the report.
station_config configured(const std::string& text = "") {
  station_config c = default_configuration;
  apply_configuration_text(&c, "CITIZEN_WEATHER_ID CW1234\n" + text);
  return c;
}

// The APRS servers of `config` replaced by the one local server.
station_config with_only_server(station_config c, int port) {
  // With the count at 1 the remaining default entries are out of use, so they need no clearing.
  // The configuration is taken by value: the caller's copy keeps its own list and can be reused
  // with a new port, as the pacing test does for every step.
  c.aprs_server_count = 1;
  std::snprintf(c.aprs_servers[0].host, sizeof c.aprs_servers[0].host, "127.0.0.1");
  c.aprs_servers[0].port = port;
  return c;
}

// ---------------------------------------------------------------------------
// The APRS weather report
// ---------------------------------------------------------------------------

TEST(PublishAprs, ReadingsGiveExactReports) {
  struct row {
    const char* what;
    void (*change)(publish::pass_reading&);
    const char* config;
    const char* report;
  };
  // clang-format off
  const row rows[] = {
    {"sample", [](publish::pass_reading&) {}, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P012h80b10132quorvel"},
    {"negative temperature", [](publish::pass_reading& r) { r.values.temperature_outdoor = -20.6; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t-05r005p049P012h80b10132quorvel"},
    {"0 °F", [](publish::pass_reading& r) { r.values.temperature_outdoor = -17.78; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t000r005p049P012h80b10132quorvel"},
    {"0 °C", [](publish::pass_reading& r) { r.values.temperature_outdoor = 0.0; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t032r005p049P012h80b10132quorvel"},
    {"humidity 100 %", [](publish::pass_reading& r) { r.values.humidity_outdoor = 100; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P012h00b10132quorvel"},
    {"humidity 0 %: no reading", [](publish::pass_reading& r) { r.values.humidity_outdoor = 0; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P012h..b10132quorvel"},
    {"no valid wind sample", [](publish::pass_reading& r) {
       r.values.wind_speed = nan; r.values.wind_direction = nan; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_.../...g...t041r005p049P012h80b10132quorvel"},
    {"calm from the north", [](publish::pass_reading& r) {
       r.values.wind_speed = 0; r.values.wind_direction = 0; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_000/000g...t041r005p049P012h80b10132quorvel"},
    {"no rain count of the day", [](publish::pass_reading& r) { r.rain_today = nan; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P...h80b10132quorvel"},
    {"more rain than 9.99 in", [](publish::pass_reading& r) { r.values.rain_24h = 1234.56; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p...P012h80b10132quorvel"},
    {"pressure below 1000 hPa", [](publish::pass_reading& r) { r.values.rel_pressure = 999.5; }, "",
     "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P012h80b09995quorvel"},
    {"positions at their edges", [](publish::pass_reading&) {},
     "CITIZEN_WEATHER_LATITUDE 9000.00N\nCITIZEN_WEATHER_LONGITUDE 18000.00W\n",
     "CW1234>APRS,TCPIP*:@151230z9000.00N/18000.00W_113/010g...t041r005p049P012h80b10132quorvel"},
    {"and at zero", [](publish::pass_reading&) {},
     "CITIZEN_WEATHER_LATITUDE 0000.00S\nCITIZEN_WEATHER_LONGITUDE 00000.00E\n",
     "CW1234>APRS,TCPIP*:@151230z0000.00S/00000.00E_113/010g...t041r005p049P012h80b10132quorvel"},
    {"a call sign with SSID, just before midnight", [](publish::pass_reading& r) {
       r.time = march_15() + 11 * 3600 + 29 * 60; },  // 23:59:45
     "CITIZEN_WEATHER_ID N0CALL-13\n",
     "N0CALL-13>APRS,TCPIP*:@152359z5540.12N/01224.60E_113/010g...t041r005p049P012h80b10132quorvel"},
  };
  // clang-format on
  for (const row& r : rows) {
    publish::pass_reading reading = sample_reading();
    r.change(reading);
    const publish::aprs_report report =
        publish::citizen_weather_report(reading, configured(r.config));
    EXPECT_EQ(report.problem, "") << r.what;
    EXPECT_EQ(report.text, r.report) << r.what;
  }
}

TEST(PublishAprs, PositionAndIdAreCheckedNamingTheKey) {
  struct row {
    const char* config;
    const char* problem;  // its start
  };
  // clang-format off
  const row rows[] = {
    {"CITIZEN_WEATHER_LATITUDE 9000.01N",   "CITIZEN_WEATHER_LATITUDE 9000.01N is not of the form"},
    {"CITIZEN_WEATHER_LATITUDE 9100.00N",   "CITIZEN_WEATHER_LATITUDE 9100.00N is not"},
    {"CITIZEN_WEATHER_LATITUDE 5560.00N",   "CITIZEN_WEATHER_LATITUDE 5560.00N is not"},
    {"CITIZEN_WEATHER_LATITUDE 5540.12n",   "CITIZEN_WEATHER_LATITUDE 5540.12n is not"},
    {"CITIZEN_WEATHER_LATITUDE 5540.12E",   "CITIZEN_WEATHER_LATITUDE 5540.12E is not"},
    {"CITIZEN_WEATHER_LATITUDE 554.12N",    "CITIZEN_WEATHER_LATITUDE 554.12N is not"},
    {"CITIZEN_WEATHER_LATITUDE 5540,12N",   "CITIZEN_WEATHER_LATITUDE 5540,12N is not"},
    {"CITIZEN_WEATHER_LONGITUDE 18000.01E", "CITIZEN_WEATHER_LONGITUDE 18000.01E is not of the form"},
    {"CITIZEN_WEATHER_LONGITUDE 18100.00W", "CITIZEN_WEATHER_LONGITUDE 18100.00W is not"},
    {"CITIZEN_WEATHER_LONGITUDE 1224.60E",  "CITIZEN_WEATHER_LONGITUDE 1224.60E is not"},
    {"CITIZEN_WEATHER_LONGITUDE 01224.60N", "CITIZEN_WEATHER_LONGITUDE 01224.60N is not"},
    {"CITIZEN_WEATHER_ID CW0000",           "CITIZEN_WEATHER_ID is still CW0000"},
    {"CITIZEN_WEATHER_ID cw1234",           "CITIZEN_WEATHER_ID cw1234 is no APRS station id"},
    {"CITIZEN_WEATHER_ID N0CALL1234",       "CITIZEN_WEATHER_ID N0CALL1234 is no APRS station id"},
    {"CITIZEN_WEATHER_ID N0CALL-",          "CITIZEN_WEATHER_ID N0CALL- is no APRS station id"},
    {"CITIZEN_WEATHER_ID CW>1:x",           "CITIZEN_WEATHER_ID CW>1:x is no APRS station id"},
  };
  // clang-format on
  for (const row& r : rows) {
    const publish::aprs_report report =
        publish::citizen_weather_report(sample_reading(), configured(r.config));
    EXPECT_THAT(report.problem, StartsWith(r.problem)) << r.config;
    EXPECT_EQ(report.text, "") << r.config;
  }
  EXPECT_TRUE(is_aprs_latitude("8959.99S"));
  EXPECT_TRUE(is_aprs_longitude("17959.99W"));
}

// ---------------------------------------------------------------------------
// The Weather Underground query
// ---------------------------------------------------------------------------

// The query of the request that `service` builds from `reading` under `config`.
std::string query_of(const publish::upload_service& service, const publish::pass_reading& reading,
                     const station_config& config, bool mask) {
  const std::string url = publish::upload_request(service, reading, config, mask).request.url;
  return url.substr(std::min(url.find('?') + 1, url.size()));
}

TEST(PublishWunderground, ReadingsGiveExactQueries) {
  const std::string head =
      "ID=IMYTOWN1&PASSWORD=key&action=updateraw&dateutc=2026-03-15%2012%3A30%3A45";
  const std::string tail = std::string("&softwaretype=quorvel%20") + version;
  struct row {
    const char* what;
    void (*change)(publish::pass_reading&);
    std::string values;
  };
  // clang-format off
  const row rows[] = {
    {"sample", [](publish::pass_reading&) {},
     "&tempf=41&humidity=80&dewptf=35.168&winddir=113&windspeedmph=9.8&rainin=0.0512"
     "&dailyrainin=0.1181&baromin=29.92"},
    {"below zero", [](publish::pass_reading& r) { r.values.temperature_outdoor = -20.6; r.values.dewpoint = -25.0; },
     "&tempf=-5.08&humidity=80&dewptf=-13&winddir=113&windspeedmph=9.8&rainin=0.0512"
     "&dailyrainin=0.1181&baromin=29.92"},
    {"no valid wind sample, no count of the day", [](publish::pass_reading& r) {
       r.values.wind_speed = nan; r.values.wind_direction = nan; r.rain_today = nan; },
     "&tempf=41&humidity=80&dewptf=35.168&rainin=0.0512&baromin=29.92"},
  };
  // clang-format on
  const station_config config =
      configured("WEATHER_UNDERGROUND_ID IMYTOWN1\nWEATHER_UNDERGROUND_PASSWORD key\n");
  for (const row& r : rows) {
    publish::pass_reading reading = sample_reading();
    r.change(reading);
    EXPECT_EQ(query_of(publish::weather_underground_upload, reading, config, false),
              head + r.values + tail)
        << r.what;
  }
}

TEST(PublishWunderground, EveryValueIsPercentEncodedAndThePasswordMasked) {
  EXPECT_EQ(publish::percent_encoded("az-AZ_09.~ &=?%/+\n\xC3\xA9"),
            "az-AZ_09.~%20%26%3D%3F%25%2F%2B%0A%C3%A9");
  const station_config config =
      configured("WEATHER_UNDERGROUND_ID I&D=1\nWEATHER_UNDERGROUND_PASSWORD p@ss&x=1#\n");
  const std::string query =
      query_of(publish::weather_underground_upload, sample_reading(), config, false);
  EXPECT_THAT(query, StartsWith("ID=I%26D%3D1&PASSWORD=p%40ss%26x%3D1%23&action=updateraw&"));
  const std::string masked =
      query_of(publish::weather_underground_upload, sample_reading(), config, true);
  EXPECT_THAT(masked, StartsWith("ID=I%26D%3D1&PASSWORD=***&action=updateraw&"));
  EXPECT_THAT(masked, testing::Not(HasSubstr("p%40ss")));
}

TEST(PublishWunderground, SettingsAreCheckedBeforeAnythingIsSent) {
  struct row {
    const char* config;
    const char* error;
  };
  // clang-format off
  const row rows[] = {
    {"WEATHER_UNDERGROUND_PASSWORD key\n",
     "WEATHER_UNDERGROUND_ID is not set; set the station's id"},
    {"WEATHER_UNDERGROUND_ID IMYTOWN1\n",
     "WEATHER_UNDERGROUND_PASSWORD is not set; set the station's key"},
    {"WEATHER_UNDERGROUND_ID IMYTOWN1\nWEATHER_UNDERGROUND_PASSWORD key\n"
     "WEATHER_UNDERGROUND_URL http://127.0.0.1:1/up\n",
     "WEATHER_UNDERGROUND_URL http://127.0.0.1:1/up is not an https:// address; the password "
     "would cross the network in clear"},
  };
  // clang-format on
  for (const row& r : rows) {
    const publish::send_result result = publish::send_upload(
        publish::weather_underground_upload, sample_reading(), configured(r.config), {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, r.error);
  }
  const publish::upload_build built = publish::upload_request(
      publish::weather_underground_upload, sample_reading(),
      configured("WEATHER_UNDERGROUND_ID IMYTOWN1\nWEATHER_UNDERGROUND_PASSWORD key\n"), false);
  EXPECT_THAT(built.request.url, StartsWith("https://" + std::string(upload_server_host()) +
                                            "/weatherstation/updateweatherstation.php?ID="));
}

// ---------------------------------------------------------------------------
// The other upload services: their requests, built from readings
// ---------------------------------------------------------------------------

// An account at every upload service, each with a secret of its own that
// the tests look for.
const std::string accounts =
    "WEATHER_UNDERGROUND_ID IMYTOWN1\nWEATHER_UNDERGROUND_PASSWORD wu-key\n"
    "PWSWEATHER_ID MYTOWN1\nPWSWEATHER_API_KEY pws-key\n"
    "WOW_SITE_ID 6a571450-df53-e611-9401-0003ff5987fd\nWOW_AUTHENTICATION_KEY 917364\n"
    "WINDY_ID f0TEST01\nWINDY_PASSWORD windy-pass\n"
    "AWEKAS_USERNAME myname\nAWEKAS_PASSWORD pass\n"
    "OPENWEATHERMAP_STATION_ID 5ed21311cca8ce0001e2a8c7\nOPENWEATHERMAP_API_KEY owm-key\n"
    "WEATHERCLOUD_ID 0123456789abcdef\nWEATHERCLOUD_KEY wc-key\n";

// Each secret of `accounts` as it would go out.
const char* const secrets[] = {"wu-key",
                               "pws-key",
                               "917364",
                               "windy-pass",
                               "1a1dc91c907325c69271ddf0c944bc72",  // MD5 of "pass"
                               "owm-key",
                               "wc-key"};

const publish::upload_service* const upload_services[] = {&publish::weather_underground_upload,
                                                          &publish::pwsweather_upload,
                                                          &publish::wow_upload,
                                                          &publish::windy_upload,
                                                          &publish::awekas_upload,
                                                          &publish::openweathermap_upload,
                                                          &publish::weathercloud_upload};

const std::string software = std::string("quorvel%20") + version;

void no_values(publish::pass_reading& r) {
  r.values.wind_speed = nan;
  r.values.wind_direction = nan;
  r.values.dewpoint = nan;
  r.rain_today = nan;
}

void frost(publish::pass_reading& r) {
  r.values.temperature_outdoor = -20.6;
  r.values.heat_index = -20.6;  // below 40 °F, the temperature itself
  r.values.windchill = -25.04;
  r.values.dewpoint = -24.96;
}

TEST(PublishUploads, ReadingsGiveExactRequests) {
  struct row {
    const publish::upload_service* service;
    const char* what;
    void (*change)(publish::pass_reading&);
    std::string shown;  // the request, as publish::shown_request writes it
  };
  const std::string pws =
      "pwsweather: GET https://pwsupdate.pwsweather.com/api/v1/submitwx?ID=MYTOWN1"
      "&PASSWORD=pws-key&action=updateraw&dateutc=2026-03-15%2012%3A30%3A45";
  const std::string wow =
      "wow: GET https://wow.metoffice.gov.uk/automaticreading"
      "?siteid=6a571450-df53-e611-9401-0003ff5987fd&siteAuthenticationKey=917364"
      "&dateutc=2026-03-15%2012%3A30%3A45&softwaretype=" +
      software;
  const std::string windy =
      "windy: GET https://stations.windy.com/api/v2/observation/update?id=f0TEST01"
      "&time=2026-03-15T12%3A30%3A45Z";
  const std::string windy_login =
      "&softwaretype=" + software + "\n  Authorization: Bearer windy-pass\n";
  const std::string awekas =
      "awekas: GET https://data.awekas.at/eingabe_pruefung.php"
      "?val=myname;1a1dc91c907325c69271ddf0c944bc72;15.03.2026;12%3A30;";
  const std::string awekas_tail = std::string("quorvel_") + version + ";;\n";
  const std::string owm =
      "openweathermap: POST https://api.openweathermap.org/data/3.0/measurements?appid=owm-key\n"
      "  Content-Type: application/json\n"
      "  [{\"station_id\":\"5ed21311cca8ce0001e2a8c7\",\"dt\":1773577845,";
  const std::string wc =
      "weathercloud: GET https://api.weathercloud.net/v01/set?wid=0123456789abcdef&key=wc-key"
      "&date=20260315&time=1230";
  const auto same = [](publish::pass_reading&) {};
  // clang-format off
  const row rows[] = {
    {&publish::pwsweather_upload, "sample", same, pws +
     "&tempf=41&humidity=80&dewptf=35.168&winddir=113&windspeedmph=9.8&rainin=0.0512"
     "&dailyrainin=0.1181&baromin=29.92&softwaretype=" + software + "\n"},
    {&publish::pwsweather_upload, "values not known", no_values, pws +
     "&tempf=41&humidity=80&rainin=0.0512&baromin=29.92&softwaretype=" + software + "\n"},
    {&publish::wow_upload, "sample", same, wow +
     "&tempf=41&humidity=80&dewptf=35.168&winddir=113&windspeedmph=9.8&dailyrainin=0.1181"
     "&baromin=29.92\n"},
    {&publish::wow_upload, "values not known", no_values, wow + "&tempf=41&humidity=80&baromin=29.92\n"},
    {&publish::windy_upload, "sample", same, windy +
     "&temp=5&dewpoint=1.76&humidity=80&wind=4.4&winddir=113&pressure=101320&precip=1.3" +
     windy_login},
    {&publish::windy_upload, "values not known", no_values, windy +
     "&temp=5&humidity=80&pressure=101320&precip=1.3" + windy_login},
    {&publish::windy_upload, "frost", frost, windy +
     "&temp=-20.6&dewpoint=-24.96&humidity=80&wind=4.4&winddir=113&pressure=101320&precip=1.3" +
     windy_login},
    // Windy drops the whole observation for one value outside its ranges.
    {&publish::windy_upload, "values Windy does not take", [](publish::pass_reading& r) {
       r.values.dewpoint = -60.5; r.values.rel_pressure = 499.9; }, windy +
     "&temp=5&humidity=80&wind=4.4&winddir=113&precip=1.3" + windy_login},
    {&publish::awekas_upload, "sample", same, awekas +
     "5;80;1013.2;3;15.8;113;;;;;;;;;;;;;" + awekas_tail},
    // Each value keeps its place.
    {&publish::awekas_upload, "values not known", no_values, awekas +
     "5;80;1013.2;;;;;;;;;;;;;;;;" + awekas_tail},
    {&publish::awekas_upload, "frost", frost, awekas +
     "-20.6;80;1013.2;3;15.8;113;;;;;;;;;;;;;" + awekas_tail},
    {&publish::openweathermap_upload, "sample", same, owm +
     "\"temperature\":5,\"dew_point\":1.76,\"humidity\":80,\"wind_speed\":4.4,\"wind_deg\":113,"
     "\"pressure\":1013.2,\"rain_1h\":1.3,\"rain_24h\":12.34}]\n"},
    {&publish::openweathermap_upload, "values not known", no_values, owm +
     "\"temperature\":5,\"humidity\":80,\"pressure\":1013.2,\"rain_1h\":1.3,\"rain_24h\":12.34}]\n"},
    {&publish::openweathermap_upload, "frost", frost, owm +
     "\"temperature\":-20.6,\"dew_point\":-24.96,\"humidity\":80,\"wind_speed\":4.4,"
     "\"wind_deg\":113,\"pressure\":1013.2,\"rain_1h\":1.3,\"rain_24h\":12.34}]\n"},
    {&publish::weathercloud_upload, "sample", same, wc +
     "&temp=50&tempin=225&chill=40&dew=18&heat=36&hum=80&humin=45&wspd=44&wdir=113&bar=10132"
     "&rain=30&software=" + software + "\n"},
    {&publish::weathercloud_upload, "values not known", no_values, wc +
     "&temp=50&tempin=225&chill=40&heat=36&hum=80&humin=45&bar=10132&software=" + software +
     "\n"},
    // Tenths, halves away from zero: -250.4 and -249.6 are -250.
    {&publish::weathercloud_upload, "frost", frost, wc +
     "&temp=-206&tempin=225&chill=-250&dew=-250&heat=-206&hum=80&humin=45&wspd=44&wdir=113&bar=10132"
     "&rain=30&software=" + software + "\n"},
    {&publish::weathercloud_upload, "a north wind, just before midnight", [](publish::pass_reading& r) {
       r.values.wind_direction = 0; r.values.wind_speed = 0.05; r.time = march_15() + 41'354; },
     "weathercloud: GET https://api.weathercloud.net/v01/set?wid=0123456789abcdef&key=wc-key"
     "&date=20260315&time=2359&temp=50&tempin=225&chill=40&dew=18&heat=36&hum=80&humin=45&wspd=1"
     "&wdir=0"
     "&bar=10132&rain=30&software=" + software + "\n"},
    // The heat index, derived from the readings where its formula holds.
    {&publish::weathercloud_upload, "a hot afternoon", [](publish::pass_reading& r) {
       r.values.temperature_outdoor = 30.0; r.values.heat_index = 34.26; },
     wc + "&temp=300&tempin=225&chill=40&dew=18&heat=343&hum=80&humin=45&wspd=44&wdir=113"
     "&bar=10132&rain=30&software=" + software + "\n"},
  };
  // clang-format on
  const station_config config = configured(accounts);
  for (const row& r : rows) {
    publish::pass_reading reading = sample_reading();
    r.change(reading);
    const publish::upload_build built = publish::upload_request(*r.service, reading, config, false);
    EXPECT_EQ(built.problem, "") << r.service->name << ": " << r.what;
    EXPECT_EQ(publish::shown_request(r.service->name, built.request), r.shown)
        << r.service->name << ": " << r.what;
  }
}

TEST(PublishUploads, EverySecretIsMaskedWhereItWouldGo) {
  const station_config config = configured(accounts);
  for (const publish::upload_service* service : upload_services) {
    const std::string shown = publish::shown_request(
        service->name, publish::upload_request(*service, sample_reading(), config, true).request);
    EXPECT_THAT(shown, HasSubstr("***")) << shown;
    for (const char* secret : secrets) {
      EXPECT_THAT(shown, testing::Not(HasSubstr(secret))) << shown;
    }
  }
  // Percent-encoded where it goes in the query, so that it cannot add fields.
  const station_config odd = configured(
      "WOW_SITE_ID 1&x=2\nWOW_AUTHENTICATION_KEY p@ss&x=1#\nWEATHERCLOUD_ID id\n"
      "WEATHERCLOUD_KEY k;ey\nAWEKAS_USERNAME my%20name\nAWEKAS_PASSWORD pass\n");
  EXPECT_THAT(query_of(publish::wow_upload, sample_reading(), odd, false),
              StartsWith("siteid=1%26x%3D2&siteAuthenticationKey=p%40ss%26x%3D1%23&"));
  EXPECT_THAT(query_of(publish::weathercloud_upload, sample_reading(), odd, false),
              StartsWith("wid=id&key=k%3Bey&"));
  EXPECT_THAT(query_of(publish::awekas_upload, sample_reading(), odd, false),
              StartsWith("val=my%2520name;1a1dc91c907325c69271ddf0c944bc72;"));
  EXPECT_EQ(publish::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");

  // A login in the address is a secret too, in a dry run and in a failure.
  const refusing_port down;
  const station_config with_login =
      configured("WINDY_ID f0TEST01\nWINDY_PASSWORD p\nWINDY_URL https://me:s3cret@127.0.0.1:" +
                 std::to_string(down.port()) + "/up\n");
  const std::string address = "https://***@127.0.0.1:" + std::to_string(down.port()) + "/up";
  const publish::send_result dry =
      publish::send_upload(publish::windy_upload, sample_reading(), with_login, {.dry_run = true});
  EXPECT_THAT(dry.shown, StartsWith("windy: GET " + address + "?id=f0TEST01&"));
  const publish::send_result sent =
      publish::send_upload(publish::windy_upload, sample_reading(), with_login, {.limits = quick});
  EXPECT_THAT(sent.error, StartsWith("no answer from " + address + ": "));
  EXPECT_THAT(sent.error, testing::Not(HasSubstr("s3cret")));
}

TEST(PublishUploads, SettingsAreCheckedBeforeAnythingIsSent) {
  struct row {
    const publish::upload_service* service;
    const char* config;
    const char* problem;
  };
  // clang-format off
  const row rows[] = {
    {&publish::pwsweather_upload, "PWSWEATHER_API_KEY k\n", "PWSWEATHER_ID is not set; set the station's id"},
    {&publish::pwsweather_upload, "PWSWEATHER_ID MYTOWN1\n",
     "PWSWEATHER_API_KEY is not set; set the station's API key"},
    {&publish::pwsweather_upload, "PWSWEATHER_ID MYTOWN1\nPWSWEATHER_API_KEY k\n"
     "PWSWEATHER_URL http://www.pwsweather.com/pwsupdate/pwsupdate.php\n",
     "PWSWEATHER_URL http://www.pwsweather.com/pwsupdate/pwsupdate.php is not an https:// "
     "address; the password would cross the network in clear"},
    {&publish::wow_upload, "WOW_AUTHENTICATION_KEY 123456\n", "WOW_SITE_ID is not set; set the site's id"},
    {&publish::wow_upload, "WOW_SITE_ID 1234\n",
     "WOW_AUTHENTICATION_KEY is not set; set the site's authentication key"},
    {&publish::wow_upload, "WOW_SITE_ID 1234\nWOW_AUTHENTICATION_KEY 123456\nWOW_URL wow.example/up\n",
     "WOW_URL wow.example/up is not an https:// address; the password would cross the network "
     "in clear"},
    {&publish::windy_upload, "WINDY_PASSWORD p\n", "WINDY_ID is not set; set the station's id"},
    {&publish::windy_upload, "WINDY_ID f0TEST01\n", "WINDY_PASSWORD is not set; set the station's password"},
    {&publish::awekas_upload, "AWEKAS_PASSWORD p\n", "AWEKAS_USERNAME is not set; set the user name"},
    {&publish::awekas_upload, "AWEKAS_USERNAME me\n", "AWEKAS_PASSWORD is not set; set the password"},
    {&publish::awekas_upload, "AWEKAS_USERNAME me;5;80\nAWEKAS_PASSWORD p\n",
     "AWEKAS_USERNAME holds a ';', which the list of AWEKAS cannot carry"},
    {&publish::openweathermap_upload, "OPENWEATHERMAP_API_KEY k\n",
     "OPENWEATHERMAP_STATION_ID is not set; set the id that OpenWeatherMap gave the station"},
    {&publish::openweathermap_upload, "OPENWEATHERMAP_STATION_ID 5ed2\n",
     "OPENWEATHERMAP_API_KEY is not set; set the account's API key"},
    {&publish::weathercloud_upload, "WEATHERCLOUD_KEY k\n", "WEATHERCLOUD_ID is not set; set the device's id"},
    {&publish::weathercloud_upload, "WEATHERCLOUD_ID 0123\nWEATHERCLOUD_URL ftp://127.0.0.1/set\n"
     "WEATHERCLOUD_KEY k\n",
     "WEATHERCLOUD_URL ftp://127.0.0.1/set is not an https:// address; the password would cross "
     "the network in clear"},
  };
  // clang-format on
  for (const row& r : rows) {
    const publish::send_result result =
        publish::send_upload(*r.service, sample_reading(), configured(r.config), {.dry_run = true});
    EXPECT_FALSE(result.ok) << r.config;
    EXPECT_EQ(result.error, r.problem);
    EXPECT_EQ(result.shown, "") << r.config;
  }
}

// ---------------------------------------------------------------------------
// The state file
// ---------------------------------------------------------------------------

TEST(PublishState, TextReadsBack) {
  publish::pass_state state;
  state.rain_day = "2026-03-15";
  state.rain_day_mm = 1.2;
  state.rain_total_mm = 345.67;
  state.last_sent["citizen-weather"] = 1773577845;
  const std::string text = publish::state_text(state);
  EXPECT_EQ(text,
            "# quorvel publish: kept between runs, rewritten by each\n"
            "rain_day 2026-03-15\nrain_day_mm 1.2\nrain_total_mm 345.67\n"
            "last_sent citizen-weather 1773577845\n");
  const publish::pass_state back = publish::parse_state(text);
  EXPECT_EQ(back.rain_day, state.rain_day);
  EXPECT_EQ(back.rain_day_mm, state.rain_day_mm);
  EXPECT_EQ(back.rain_total_mm, state.rain_total_mm);
  EXPECT_EQ(back.last_sent, state.last_sent);
  std::string problem = "left";
  publish::parse_state(text, &problem);
  EXPECT_EQ(problem, "");
  publish::parse_state("", &problem);
  EXPECT_EQ(problem, "");
}

// A state that does not hold together is no state at all: its first fault
// is named, and nothing of it counts, so that no impossible number is sent
// (a day's rain of -5 mm, of 1e308 mm) or written back.
TEST(PublishState, ADamagedStateIsNamedAndNothingOfItCounts) {
  const std::string rain = "rain_day 2026-03-15\nrain_day_mm 1.2\nrain_total_mm 345.67\n";
  const struct {
    std::string text, problem;
  } cases[] = {
      {"rain_day 2026-03-15\nrain_day_mm -5\nrain_total_mm 345.67\n",
       "line 2: rain_day_mm -5 is not an amount of rain (0 to 9999.99 mm)"},
      {"rain_day 2026-03-15\nrain_day_mm 1e308\nrain_total_mm 345.67\n",
       "line 2: rain_day_mm 1e308 is not an amount of rain (0 to 9999.99 mm)"},
      {"rain_day 2026-03-15\nrain_day_mm nan\nrain_total_mm 345.67\n",
       "line 2: rain_day_mm nan is not an amount of rain (0 to 9999.99 mm)"},
      {"rain_day 2026-03-15\nrain_day_mm 1.2\nrain_total_mm 10000\n",
       "line 3: rain_total_mm 10000 is not an amount of rain (0 to 9999.99 mm)"},
      {"rain_day 2026-02-30\nrain_day_mm 1.2\nrain_total_mm 345.67\n",
       "line 1: rain_day 2026-02-30 is not a date"},
      {"rain_day 2026-03-15\nrain_total_mm 345.67\n", "the rain of the day is incomplete"},
      {rain + "last_sent citizen-weather soon\n",
       "line 4: last_sent citizen-weather soon is not a time"},
      {rain + "last_sent citizen-weather -1\n",
       "line 4: last_sent citizen-weather -1 is not a time"},
      {rain + "rain_day_mm 1.3\n", "line 4: rain_day_mm is there twice"},
      {rain + "\x01\x02\n", "line 4: not a line of the state"},
      {"rain_day_mm 1.2x\n", "line 1: rain_day_mm 1.2x is not an amount of rain (0 to 9999.99 mm)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const publish::pass_state state = publish::parse_state(c.text, &problem);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(state.rain_day, "");
    EXPECT_TRUE(std::isnan(state.rain_day_mm));
    EXPECT_TRUE(std::isnan(state.rain_total_mm));
    EXPECT_TRUE(state.last_sent.empty());
  }
}

TEST(PublishState, RainOfTheDayCountsFromItsFirstReading) {
  struct step {
    const char* date;
    double total;
    double rain_24h;
    double today;
  };
  // clang-format off
  const step steps[] = {
    {"2026-03-15",  100.00,  0.00, 0.00},  // the first run: the day starts here
    {"2026-03-15",  101.30,  1.30, 1.30},
    {"2026-03-15",  101.30,  1.30, 1.30},
    {"2026-03-15",  103.52,  3.52, 3.52},
    {"2026-03-16",  104.00,  4.00, 0.00},  // midnight: the new day starts at its first run
    {"2026-03-16",  104.52,  4.52, 0.52},
    {"2026-03-16",    0.30,  4.82, 0.82},  // cleared at the console: counted from 0 again
    {"2026-03-17", 9999.50, 10.00, 0.00},
    {"2026-03-17",    0.30, 10.80, 0.80},  // the total passed 9999.99 and began at 0
    {"2026-03-17",    1.00, 11.50, 1.50},
  };
  // clang-format on
  publish::pass_state state;
  for (const step& s : steps) {
    EXPECT_NEAR(publish::count_rain_today(&state, s.date, s.total, s.rain_24h), s.today, 1e-9)
        << s.date << " " << s.total;
    EXPECT_EQ(state.rain_day, s.date);
    EXPECT_EQ(state.rain_total_mm, s.total);
  }
}

TEST(PublishState, WrittenWholeAndReadBack) {
  temp_dir dir("quorvel-publish");
  const std::string path = (dir / "state").string();
  publish::pass_state state;
  EXPECT_EQ(publish::read_state(path, &state), "");  // none yet: empty
  EXPECT_TRUE(state.last_sent.empty());
  state.last_sent["citizen-weather"] = 42;
  ASSERT_EQ(publish::write_state(path, state), "");
  EXPECT_EQ(read_file(path), publish::state_text(state));
  publish::pass_state back;
  EXPECT_EQ(publish::read_state(path, &back), "");
  EXPECT_EQ(back.last_sent.at("citizen-weather"), 42);

  const std::string taken = (dir / "taken").string();  // by a directory
  std::filesystem::create_directory(taken);
  EXPECT_THAT(publish::read_state(taken, &back), HasSubstr("cannot read " + taken));
  EXPECT_THAT(publish::write_state((dir / "missing" / "state").string(), state),
              HasSubstr("No such file or directory"));

  const std::string link = (dir / "link").string();
  std::filesystem::create_symlink(path, link);
  EXPECT_EQ(publish::read_state(link, &back),
            "cannot read " + link + ": a symbolic link, not followed");
}

// ---------------------------------------------------------------------------
// HTTPS against a server of the test's own
// ---------------------------------------------------------------------------

// A CA with its certificates, and a second CA, each made by openssl when a
// test first asks for it (a second or so each).
class PublishTls : public testing::Test {
 protected:
  // Two independent authorities. certs() is the one the client is told to accept, and other()
  // signs certificates that must then fail to verify.
  const test_certificates& certs() { return made(certs_, "a"); }
  const test_certificates& other() { return made(other_, "b"); }
  // The identity that does verify, provided the client is given ca(). The tests of refused
  // certificates change one half of this pair at a time.
  tls_identity server() { return {certs().server_cert, certs().server_key}; }
  std::string ca() { return certs().ca.string(); }
  static std::string url(const tcp_peer& peer, const std::string& target = "/up?x=1") {
    return "https://127.0.0.1:" + std::to_string(peer.port()) + target;
  }

 private:
  // Fills the slot at its first use and returns the same certificates afterwards, so server() and
  // ca() within one test belong together. The test framework builds a new fixture object for each
  // test, so nothing is shared between tests, and a test that never asks does not wait for
  // openssl.
  const test_certificates& made(std::optional<test_certificates>& c, const std::string& name) {
    if (!c) {
      std::filesystem::create_directory(tls_dir_ / name);
      c = make_test_certificates(tls_dir_ / name);
    }
    return *c;
  }

  // Declared before the certificates so that it is destroyed after them; they name files inside
  // this directory.
  temp_dir tls_dir_{"quorvel-tls"};
  std::optional<test_certificates> certs_, other_;
};

// Content-Length 8 counts the seven letters of "success" and the newline. Change the body and the
// number has to change with it.
const std::string ok_answer =
    "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nsuccess\n";

// The peer holds its answer back until it has seen the empty line that ends a request's header, so
// finish() can return the request complete.
peer_script answering_request(std::string answer) {
  peer_script script;
  script.answer = std::move(answer);
  script.answer_at = "\r\n\r\n";
  return script;
}

std::string request_for(const tcp_peer& peer, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
         "\r\nUser-Agent: quorvel/" + version + "\r\n\r\n";
}

TEST_F(PublishTls, GetSendsExactlyTheRequest) {
  tcp_peer peer(answering_request(ok_answer), server());
  const outcome<https_answer> answer = https_get(url(peer), ca(), quick);
  ASSERT_TRUE(answer) << answer.failed->text;
  EXPECT_EQ(answer.value.status, 200);
  EXPECT_EQ(answer.value.body, "success\n");
  EXPECT_EQ(peer.finish(), request_for(peer, "/up?x=1"));
}

TEST_F(PublishTls, CertificatesThatDoNotVerifyAreRefusedBeforeTheRequest) {
  struct row {
    const char* what;
    tls_identity identity;
    std::string ca;
  };
  const row rows[] = {
      {"another CA's certificate", {other().server_cert, other().server_key}, ca()},
      {"a certificate for another name", {certs().stranger_cert, certs().stranger_key}, ca()},
      {"the system's CAs, which do not hold the test CA", server(), ""},
  };
  for (const row& r : rows) {
    tcp_peer peer(answering_request(ok_answer), r.identity);
    const outcome<https_answer> answer = https_get(url(peer), r.ca, quick);
    ASSERT_FALSE(answer) << r.what;
    EXPECT_THAT(answer.failed->text, testing::Not(testing::IsEmpty())) << r.what;
    EXPECT_EQ(peer.finish().value_or(""), "") << r.what;  // no request reached it
  }
}

TEST_F(PublishTls, AnswersThatNeverEndOrTrickleAreBounded) {
  peer_script endless = answering_request("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nsuccess\n");
  endless.endless = true;
  peer_script trickle = answering_request(ok_answer);
  trickle.trickle_ms = 200;  // the whole answer would take 15 s
  struct row {
    const char* what;
    peer_script script;
    const char* failure;
  };
  const row rows[] = {
      {"endless", endless, "the answer is longer than 65536 bytes"},
      {"trickle", trickle, "Operation too slow"},  // the pause limit, before the total
  };
  for (const row& r : rows) {
    tcp_peer peer(r.script, server());
    const auto start = std::chrono::steady_clock::now();
    const outcome<https_answer> answer = https_get(url(peer), ca(), quick);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a hang
    ASSERT_FALSE(answer) << r.what;
    EXPECT_THAT(answer.failed->text, StartsWith(r.failure)) << r.what;
    peer.finish();
  }
}

TEST_F(PublishTls, OnlyHttpsIsSpoken) {
  tcp_peer peer(answering_request(ok_answer));  // plain TCP
  const outcome<https_answer> answer =
      https_get("http://127.0.0.1:" + std::to_string(peer.port()) + "/up", "", quick);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.failed->text, HasSubstr("http"));
  EXPECT_EQ(peer.finish(), std::nullopt);
}

TEST_F(PublishTls, PostSendsExactlyTheRequestWithItsHeaders) {
  peer_script script;
  script.answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  script.answer_at = "}]";  // the end of the body
  tcp_peer peer(script, server());
  const https_request request{https_method::post, url(peer, "/data/3.0/measurements?appid=k"),
                              "Bearer p", "application/json", "[{\"dt\":1}]"};
  const outcome<https_answer> answer = https_send(request, ca(), quick);
  ASSERT_TRUE(answer) << answer.failed->text;
  EXPECT_EQ(answer.value.status, 204);
  EXPECT_EQ(answer.value.body, "");
  EXPECT_EQ(peer.finish(), "POST /data/3.0/measurements?appid=k HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(peer.port()) + "\r\nUser-Agent: quorvel/" + version +
                               "\r\nAuthorization: Bearer p\r\nContent-Type: application/json"
                               "\r\nContent-Length: 10\r\n\r\n[{\"dt\":1}]");
}

TEST_F(PublishTls, AHeaderWithALineBreakIsRefusedBeforeAnythingIsSent) {
  tcp_peer peer(answering_request(ok_answer), server());
  const outcome<https_answer> answer =
      https_send({https_method::get, url(peer), "Bearer p\r\nX-Other: 1", "", ""}, ca(), quick);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.failed->text, "a header value holds a line break; nothing was sent");
  EXPECT_EQ(peer.finish(), std::nullopt);
}

// ---------------------------------------------------------------------------
// The pass, against the fake console
// ---------------------------------------------------------------------------

// The console's memory, written out byte by byte: the values of
// sample_readings().
void fill_console(emulator::station& emu) {
  emu.poke_bytes(0x346, {0x47, 0x52});  // indoor 52.47 - 30 = 22.47 °C
  emu.poke_bytes(0x373, {0x00, 0x35});  // outdoor 35.00 - 30 = 5.00 °C
  emu.poke_bytes(0x3CE, {0x76, 0x31});  // dew point 31.76 - 30 = 1.76 °C
  emu.poke_bytes(0x3A0, {0x00, 0x34});  // wind chill 4.00 °C
  emu.poke_bytes(0x3FB, {0x45});        // indoor humidity 45 %
  emu.poke_bytes(0x419, {0x80});        // outdoor humidity 80 %
  // Wind: status 00, 0x02C = 4.4 m/s, direction 5 (112.5°), five more.
  emu.poke_bytes(0x527, {0x00, 0x2C, 0x50, 0x76, 0x98, 0xBA});
  emu.poke_bytes(0x4B4, {0x30, 0x01, 0x00});  // rain 1 h: 1.30 mm
  emu.poke_bytes(0x497, {0x34, 0x12, 0x00});  // rain 24 h: 12.34 mm
  emu.poke_bytes(0x4D2, {0x00, 0x00, 0x01});  // rain total: 100.00 mm
  emu.poke_bytes(0x5E2, {0x32, 0x01, 0x01});  // relative pressure 1013.2 hPa
  emu.poke_bytes(0x26B, {0x12});              // Rising, Sunny
}

const std::string login = std::string("user CW1234 pass -1 vers quorvel ") + version + "\n";

// An APRS server as the network has them: a greeting, the answer to the
// login, and then it listens, silent, while the station sends.
peer_script aprs_server() {
  peer_script script;
  script.greeting = "# aprsc 2.1\r\n";
  script.answer = "# logresp CW1234 unverified\r\n";
  script.answer_at = login;
  script.after = after_answer::stay_silent;
  return script;
}
const std::string report_at_1230 =
    "CW1234>APRS,TCPIP*:@151230z5540.12N/01224.60E_113/010g...t041r005p049P000h80b10132quorvel\n";

using pass_output = program_output;

class PublishPass : public PublishTls {
 protected:
  PublishPass() { fill_console(emu_); }

  // The fake console, the state file in the test's directory, and `text`.
  station_config config(const std::string& text) const {
    // `text` comes last, so a test can override any line before it.
    return configured("SERIAL_DEVICE " + emu_.path() + "\nPUBLISH_STATE_FILE " + state_path() +
                      "\n" + text);
  }
  std::string state_path() const { return (dir_ / "publish.state").string(); }

  pass_output pass(const station_config& c, std::time_t at, bool dry_run = false,
                   bool verbose = false) {
    publish::pass_options options;
    options.dry_run = dry_run;
    options.verbose = verbose;
    options.limits = quick;
    options.clock = [at] { return at; };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = publish::pass(c, options);
    std::string err = testing::internal::GetCapturedStderr();
    return {status, testing::internal::GetCapturedStdout(), std::move(err)};
  }

  // The tool run with `flag` on a quorvel.conf of the fake console, the
  // state file, and `extra`.
  program_output tool(const std::string& extra, const char* flag) {
    // The file does not go through configured(), so it has no station id; a test that wants the
    // APRS report has to put CITIZEN_WEATHER_ID in `extra`.
    const std::string conf = (dir_ / "quorvel.conf").string();
    write_file(conf, "SERIAL_DEVICE " + emu_.path() + "\nPUBLISH_STATE_FILE " + state_path() +
                         "\n" + extra);
    // The program reads the real clock, so tests that use it can compare a message only up to its
    // time.
    return run_program({quorvel_binary, "-c", conf, "publish", flag}, dir_.path());
  }

  // The upload settings for the local server `peer`.
  std::string upload_to(const tcp_peer& peer, const std::string& ca_file) const {
    // Moves the upload to the peer on this machine and gives the CA file to verify it with. A test
    // makes the verification fail by giving the peer an identity from the other CA.
    return "PUBLISH_WEATHER_UNDERGROUND yes\nWEATHER_UNDERGROUND_ID IMYTOWN1\n"
           "WEATHER_UNDERGROUND_PASSWORD key\nWEATHER_UNDERGROUND_URL https://127.0.0.1:" +
           std::to_string(peer.port()) + "/weatherstation/updateweatherstation.php\n" +
           "WEATHER_UNDERGROUND_CA_FILE " + ca_file + "\n";
  }

  sleep_recorder sleeps_;
  emulator::station emu_;
  temp_dir dir_{"quorvel-publish"};
};

TEST_F(PublishPass, BothOutputsFromOneRead) {
  tcp_peer aprs(aprs_server());
  tcp_peer wu(answering_request(ok_answer), server());
  const station_config c =
      with_only_server(config("PUBLISH_CITIZEN_WEATHER yes\n" + upload_to(wu, ca())), aprs.port());

  const pass_output r = pass(c, march_15() - 45);  // 12:30:00
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(aprs.finish(), login + report_at_1230);
  EXPECT_EQ(wu.finish(),
            request_for(wu,
                        "/weatherstation/updateweatherstation.php?ID=IMYTOWN1&PASSWORD=key"
                        "&action=updateraw&dateutc=2026-03-15%2012%3A30%3A00&tempf=41"
                        "&humidity=80&dewptf=35.168&winddir=113&windspeedmph=9.8&rainin=0.0512"
                        "&dailyrainin=0&baromin=29.92&softwaretype=quorvel%20" +
                            std::string(version)));

  // One pass over the line: each region read once.
  std::vector<int> addresses;
  for (const auto& t : emu_.transactions()) addresses.push_back(t.address);
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x4D2), 1);
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x373), 1);

  const publish::pass_state state = publish::parse_state(read_file(state_path()));
  EXPECT_EQ(state.last_sent.at("citizen-weather"), march_15() - 45);
  EXPECT_EQ(state.rain_total_mm, 100.0);
  EXPECT_EQ(state.rain_day_mm, 0.0);
}

TEST_F(PublishPass, CitizenWeatherIsPacedToOneReportInFiveMinutes) {
  const station_config base = config("PUBLISH_CITIZEN_WEATHER yes\n");
  const std::time_t t0 = march_15() - 45;
  struct step {
    std::time_t at;
    bool sent;
  };
  // The limit is 300 s less 10 s of slack: 289 is refused and 290 passes. It is measured from the
  // last report that went out, so the two skipped passes must not move it. In the last step the
  // stored time lies 3900 s in the future; waiting for it to pass would silence the station for
  // over an hour.
  const step steps[] = {
      {t0, true},
      {t0 + 120, false},        // 2 minutes later
      {t0 + 289, false},        // still too soon
      {t0 + 290, true},         // a timer tick a little early still counts
      {t0 + 290 + 300, true},   // the next slot
      {t0 + 290 - 3600, true},  // the clock went back an hour: send, do not wait an hour
  };
  for (const step& s : steps) {
    // A new peer for every step, because a peer that has been finished cannot serve again. Its
    // port differs each time, so the server is put into a copy of the configuration.
    tcp_peer aprs(aprs_server());
    const int port = aprs.port();
    const pass_output r = pass(with_only_server(base, port), s.at, false, true);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::optional<std::string> got = aprs.finish();
    // A skipped report must not even open a connection, so the peer has nothing to return. A skip
    // is also no failure: the status above is 0 either way.
    EXPECT_EQ(got.has_value(), s.sent) << s.at - t0;
    if (s.sent) {
      EXPECT_EQ(r.out, "citizen-weather: report sent to 127.0.0.1:" + std::to_string(port) + "\n");
    } else {
      EXPECT_THAT(r.out, StartsWith("citizen-weather: skipped: the last report went out "));
      EXPECT_THAT(r.out, HasSubstr(" s ago; at most one every 300 s\n"));
    }
  }
}

TEST_F(PublishPass, RainSinceMidnightAcrossADayChange) {
  const station_config base = config("PUBLISH_CITIZEN_WEATHER yes\n");
  // January: no change of daylight saving time near, whatever the test's
  // time zone, so a day later is the next local date.
  const std::time_t day1 = utc_time(2027, 1, 10, 12, 0);
  // The steps share one state file and are at least 600 s apart, so the pacing holds none of them
  // back. 1.30 mm is 0.051 in, hence P005, and 0.54 mm is 0.021 in, hence P002. The rain between
  // the second and third steps belongs to neither day's count.
  struct step {
    std::time_t at;
    std::vector<unsigned char> total;  // bytes at 0x4D2
    const char* field;
  };
  const step steps[] = {
      {day1, {0x00, 0x00, 0x01}, "P000"},                 // 100.00 mm: the day starts
      {day1 + 600, {0x30, 0x01, 0x01}, "P005"},           // 101.30 mm: 1.3 mm today
      {day1 + 86'400, {0x00, 0x02, 0x01}, "P000"},        // the next day: starts again
      {day1 + 86'400 + 600, {0x54, 0x02, 0x01}, "P002"},  // 102.54 mm: 0.54 mm today
  };
  for (const step& s : steps) {
    emu_.poke_bytes(0x4D2, s.total);
    tcp_peer aprs(aprs_server());
    const pass_output r = pass(with_only_server(base, aprs.port()), s.at);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string got = aprs.finish().value_or("");
    // The humidity field that follows is part of the search text, so the rain field must have
    // exactly three digits and stand in its proper place.
    EXPECT_THAT(got, HasSubstr(std::string(s.field) + "h80")) << got;
  }
}

TEST_F(PublishPass, OneFailingOutputDoesNotStopTheOther) {
  {
    // The upload server's certificate is of another CA: refused; the APRS
    // report still goes.
    tcp_peer aprs(aprs_server());
    tcp_peer wu(answering_request(ok_answer),
                tls_identity{other().server_cert, other().server_key});
    const station_config c = with_only_server(
        config("PUBLISH_CITIZEN_WEATHER yes\n" + upload_to(wu, ca())), aprs.port());
    const pass_output r = pass(c, march_15() - 45);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("quorvel publish: weather-underground: no answer from https://"
                                  "127.0.0.1:" +
                                  std::to_string(wu.port()) +
                                  "/weatherstation/updateweatherstation.php: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.err, testing::Not(HasSubstr("key")));  // never the password
    EXPECT_EQ(aprs.finish(), login + report_at_1230);
    EXPECT_EQ(wu.finish(), std::nullopt);
  }
  {
    // A bad latitude and an APRS server that hangs up: one line each, the
    // upload still goes.
    tcp_peer wu(answering_request(ok_answer), server());
    const station_config c = config(
        "PUBLISH_CITIZEN_WEATHER yes\nCITIZEN_WEATHER_LATITUDE 9100.00N\n" + upload_to(wu, ca()));
    const pass_output r = pass(c, march_15() + 3600);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorvel publish: citizen-weather: CITIZEN_WEATHER_LATITUDE 9100.00N is not of the "
              "form ddmm.mmN or ddmm.mmS (at most 9000.00)\n");
    EXPECT_THAT(wu.finish().value_or(""), StartsWith("GET /weatherstation/"));
  }
  {
    tcp_peer aprs(hanging_up());
    const pass_output r = pass(
        with_only_server(config("PUBLISH_CITIZEN_WEATHER yes\n"), aprs.port()), march_15() + 7200);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel publish: citizen-weather: not delivered: 127.0.0.1:" +
                         std::to_string(aprs.port()) +
                         " closed the connection before its greeting\n");
    aprs.finish();
    // Not delivered, so not counted: the next run tries again at once.
    EXPECT_EQ(publish::parse_state(read_file(state_path())).last_sent.at("citizen-weather"),
              march_15() - 45);  // the first block's
  }
}

TEST_F(PublishPass, DryRunShowsWhatWouldGoAndSendsNothing) {
  tcp_peer aprs;
  tcp_peer wu;
  const station_config c = with_only_server(
      config("PUBLISH_CITIZEN_WEATHER yes\n" + upload_to(wu, "/no/ca.pem")), aprs.port());
  const pass_output r = pass(c, march_15() - 45, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "citizen-weather: to the first reachable of 127.0.0.1:" +
                       std::to_string(aprs.port()) + ":\n  " + login + "  " + report_at_1230 +
                       "weather-underground: GET https://127.0.0.1:" + std::to_string(wu.port()) +
                       "/weatherstation/updateweatherstation.php?ID=IMYTOWN1&PASSWORD=***"
                       "&action=updateraw&dateutc=2026-03-15%2012%3A30%3A00&tempf=41"
                       "&humidity=80&dewptf=35.168&winddir=113&windspeedmph=9.8&rainin=0.0512"
                       "&dailyrainin=0&baromin=29.92&softwaretype=quorvel%20" +
                       version + "\n");
  EXPECT_EQ(aprs.finish(), std::nullopt);
  EXPECT_EQ(wu.finish(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_FALSE(std::filesystem::exists(state_path() + ".lock"));
}

TEST_F(PublishPass, NothingEnabledTouchesNothing) {
  const pass_output r = pass(config(""), march_15());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quorvel publish: no output is enabled; set one of PUBLISH_CITIZEN_WEATHER, "
            "PUBLISH_WEATHER_UNDERGROUND, PUBLISH_MQTT, PUBLISH_PWSWEATHER, PUBLISH_WOW, "
            "PUBLISH_WINDY, PUBLISH_AWEKAS, PUBLISH_OPENWEATHERMAP, PUBLISH_WEATHERCLOUD to "
            "yes\n");
  EXPECT_EQ(emu_.handshakes(), 0);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(PublishPass, WithoutAUsableStateFileThePacedOutputIsNotSent) {
  tcp_peer aprs;
  tcp_peer wu(answering_request(ok_answer), server());
  station_config c =
      with_only_server(config("PUBLISH_CITIZEN_WEATHER yes\n" + upload_to(wu, ca())), aprs.port());
  const std::string missing = (dir_ / "no-such-directory" / "state").string();
  std::snprintf(c.publish.state_file, sizeof c.publish.state_file, "%s", missing.c_str());
  const pass_output r = pass(c, march_15());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvel publish: cannot lock the state file " + missing +
                       ".lock: No such file or directory\n"
                       "quorvel publish: citizen-weather: not sent: without the state file its "
                       "pacing cannot be kept\n");
  EXPECT_EQ(aprs.finish(), std::nullopt);
  // The upload goes, without the rain of the day.
  const std::string request = wu.finish().value_or("");
  EXPECT_THAT(request, HasSubstr("&rainin=0.0512&baromin="));
}

// Impossible numbers in the state are not sent, nor written back: the file
// is set aside beside it, the run says so, and the rain of the day counts
// from this run on.
TEST_F(PublishPass, AStateThatDoesNotHoldTogetherIsSetAsideAndTheDayStartsAgain) {
  const std::string damaged =
      "rain_day 2026-03-15\nrain_day_mm -5\nrain_total_mm 99.5\n"
      "last_sent citizen-weather 1773577000\n";
  write_file(state_path(), damaged);
  tcp_peer wu(answering_request(ok_answer), server());
  const pass_output r = pass(config(upload_to(wu, ca())), march_15() - 45);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvel publish: the state file " + state_path() +
                       " does not hold together (line 2: rain_day_mm -5 is not an amount of rain "
                       "(0 to 9999.99 mm)); moved to " +
                       state_path() + ".rejected; the rain of the day counts from this run on\n");
  EXPECT_THAT(wu.finish().value_or(""), HasSubstr("&dailyrainin=0&"));
  EXPECT_EQ(read_file(state_path() + ".rejected"), damaged);
  std::string problem = "left";
  const publish::pass_state state = publish::parse_state(read_file(state_path()), &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(state.rain_day_mm, 0.0);
  EXPECT_EQ(state.rain_total_mm, 100.0);
}

// A FIFO at the state file would hold the run, and the lock with it, for as
// long as nobody writes into it: it is refused at once, unread, and the run
// goes on as without a state file. The program itself, under a time limit.
TEST_F(PublishPass, AStateFileThatIsNoRegularFileIsRefusedUnread) {
  ASSERT_EQ(mkfifo(state_path().c_str(), 0600), 0);
  const program_output r =
      tool("PUBLISH_CITIZEN_WEATHER yes\nAPRS_SERVER 127.0.0.1 1\n", "--verbose");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvel publish: cannot read " + state_path() +
                       ": not a regular file (a FIFO)\n"
                       "quorvel publish: citizen-weather: not sent: without the state file its "
                       "pacing cannot be kept\n");
  struct stat st {};
  ASSERT_EQ(lstat(state_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
}

// ---------------------------------------------------------------------------
// The upload services in the pass, each against a TLS server of its own
// ---------------------------------------------------------------------------

// One upload service as the pass sends to it from the fake console's values
// at 12:30:00, the first run of the day (no rain yet today).
struct upload_case {
  const publish::upload_service* service;
  std::string settings;  // its switch and account, without the address
  std::string url_key;
  std::string target;   // the path and query that it sends; "@" for the secret
  std::string headers;  // header lines after User-Agent, each with its CRLF; "@" for the secret
  std::string body;
  std::string secret;
  std::string success;  // an answer of the service that takes the upload
  std::string refusal;  // and one that refuses it
  std::string refused;  // the failure that the refusal gives
};

std::string http_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string with_secret(std::string text, const std::string& secret) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, secret);
    at += secret.size();
  }
  return text;
}

const std::vector<upload_case>& upload_cases() {
  const std::string wu_values =
      "&action=updateraw&dateutc=2026-03-15%2012%3A30%3A00&tempf=41&humidity=80&dewptf=35.168"
      "&winddir=113&windspeedmph=9.8&rainin=0.0512&dailyrainin=0&baromin=29.92&softwaretype=" +
      software;
  const std::string owm_body =
      "[{\"station_id\":\"5ed21311cca8ce0001e2a8c7\",\"dt\":1773577800,\"temperature\":5,"
      "\"dew_point\":1.76,\"humidity\":80,\"wind_speed\":4.4,\"wind_deg\":113,"
      "\"pressure\":1013.2,\"rain_1h\":1.3,\"rain_24h\":12.34}]";
  static const std::vector<upload_case> cases = {
      {&publish::weather_underground_upload,
       "PUBLISH_WEATHER_UNDERGROUND yes\nWEATHER_UNDERGROUND_ID IMYTOWN1\n"
       "WEATHER_UNDERGROUND_PASSWORD wu-key\n",
       "WEATHER_UNDERGROUND",
       "/weatherstation/updateweatherstation.php?ID=IMYTOWN1&PASSWORD=@" + wu_values, "", "",
       "wu-key", http_answer("200 OK", "success\n"),
       http_answer("401 Unauthorized", "unauthorized\n"), "upload refused: HTTP 401: unauthorized"},
      {&publish::pwsweather_upload,
       "PUBLISH_PWSWEATHER yes\nPWSWEATHER_ID MYTOWN1\nPWSWEATHER_API_KEY pws-key\n", "PWSWEATHER",
       "/api/v1/submitwx?ID=MYTOWN1&PASSWORD=@" + wu_values, "", "", "pws-key",
       http_answer("200 OK", "<html>\nData Logged and posted in METAR mirror.\n</html>\n"),
       http_answer("200 OK", "<html>\nERROR: Not a vailid Station ID/Password\n</html>\n"),
       "upload refused: HTTP 200: ERROR: Not a vailid Station ID/Password"},
      {&publish::wow_upload,
       "PUBLISH_WOW yes\nWOW_SITE_ID 6a571450-df53-e611-9401-0003ff5987fd\n"
       "WOW_AUTHENTICATION_KEY 917364\n",
       "WOW",
       "/automaticreading?siteid=6a571450-df53-e611-9401-0003ff5987fd&siteAuthenticationKey=@"
       "&dateutc=2026-03-15%2012%3A30%3A00&softwaretype=" +
           software +
           "&tempf=41&humidity=80&dewptf=35.168&winddir=113&windspeedmph=9.8&dailyrainin=0"
           "&baromin=29.92",
       "", "", "917364", http_answer("200 OK", "{}"),
       http_answer("403 Forbidden", "You do not have permission to view this directory or page."),
       "upload refused: HTTP 403: You do not have permission to view this directory or page."},
      {&publish::windy_upload, "PUBLISH_WINDY yes\nWINDY_ID f0TEST01\nWINDY_PASSWORD windy-pass\n",
       "WINDY",
       "/api/v2/observation/update?id=f0TEST01&time=2026-03-15T12%3A30%3A00Z&temp=5"
       "&dewpoint=1.76&humidity=80&wind=4.4&winddir=113&pressure=101320&precip=1.3"
       "&softwaretype=" +
           software,
       "Authorization: Bearer @\r\n", "", "windy-pass", http_answer("200 OK", ""),
       http_answer("400 Bad Request",
                   R"({"message":["wrong password"],"error":"Bad Request","statusCode":400})"),
       R"(upload refused: HTTP 400: {"message":["wrong password"],"error":"Bad Request","statusCode":400})"},
      {&publish::awekas_upload,
       "PUBLISH_AWEKAS yes\nAWEKAS_USERNAME myname\nAWEKAS_PASSWORD pass\n", "AWEKAS",
       "/eingabe_pruefung.php?val=myname;@;15.03.2026;12%3A30;5;80;1013.2;0;15.8;113;;;;;;;;;;;;;"
       "quorvel_" +
           std::string(version) + ";;",
       "", "", "1a1dc91c907325c69271ddf0c944bc72", http_answer("200 OK", "OK"),
       http_answer("200 OK", "Benutzer/Passwort Fehler"),
       "upload refused: HTTP 200: Benutzer/Passwort Fehler"},
      {&publish::openweathermap_upload,
       "PUBLISH_OPENWEATHERMAP yes\nOPENWEATHERMAP_STATION_ID 5ed21311cca8ce0001e2a8c7\n"
       "OPENWEATHERMAP_API_KEY owm-key\n",
       "OPENWEATHERMAP", "/data/3.0/measurements?appid=@",
       "Content-Type: application/json\r\nContent-Length: " + std::to_string(owm_body.size()) +
           "\r\n",
       owm_body, "owm-key", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n",
       http_answer("401 Unauthorized", R"({"cod":401,"message":"Invalid API key."})"),
       R"(upload refused: HTTP 401: {"cod":401,"message":"Invalid API key."})"},
      {&publish::weathercloud_upload,
       "PUBLISH_WEATHERCLOUD yes\nWEATHERCLOUD_ID 0123456789abcdef\nWEATHERCLOUD_KEY wc-key\n",
       "WEATHERCLOUD",
       "/v01/set?wid=0123456789abcdef&key=@&date=20260315&time=1230&temp=50&tempin=225&chill=40"
       "&dew=18&heat=36&hum=80&humin=45&wspd=44&wdir=113&bar=10132&rain=0&software=" +
           software,
       "", "", "wc-key", http_answer("200 OK", "200"), http_answer("200 OK", "401"),
       "upload refused: HTTP 200: 401"},
  };
  return cases;
}

// The TLS server of an upload service, answering `answer` once its request is in.
peer_script upload_server_script(const upload_case& u, std::string answer) {
  peer_script script = answering_request(std::move(answer));
  if (!u.body.empty()) script.answer_at = "}]";  // the end of the body
  return script;
}

class PublishUploadPass : public PublishPass {
 protected:
  // Each service of upload_cases() switched on, to its own server.
  std::string uploads_to(const std::vector<std::unique_ptr<tcp_peer>>& peers) {
    std::string text;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const upload_case& u = upload_cases()[i];
      text += u.settings + u.url_key +
              "_URL https://127.0.0.1:" + std::to_string(peers[i]->port()) +
              u.target.substr(0, u.target.find('?')) + "\n" + u.url_key + "_CA_FILE " + ca() + "\n";
    }
    return text;
  }
  std::vector<std::unique_ptr<tcp_peer>> servers(bool refusing) {
    std::vector<std::unique_ptr<tcp_peer>> peers;
    for (const upload_case& u : upload_cases()) {
      peers.push_back(std::make_unique<tcp_peer>(
          upload_server_script(u, refusing ? u.refusal : u.success), server()));
    }
    return peers;
  }
  static std::string request_of(const upload_case& u, const tcp_peer& peer) {
    return std::string(u.body.empty() ? "GET " : "POST ") + with_secret(u.target, u.secret) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
           "\r\nUser-Agent: quorvel/" + version + "\r\n" + with_secret(u.headers, u.secret) +
           "\r\n" + u.body;
  }
  static std::string dry_run_of(const upload_case& u, const tcp_peer& peer) {
    https_request shown{
        u.body.empty() ? https_method::get : https_method::post,
        "https://127.0.0.1:" + std::to_string(peer.port()) + with_secret(u.target, "***"), "",
        u.body.empty() ? "" : "application/json", u.body};
    if (u.headers.starts_with("Authorization: ")) shown.authorization = "Bearer ***";
    return publish::shown_request(u.service->name, shown);
  }
};

// The dry run shows each request as the real send then makes it, field by
// field, with every secret masked; each server takes its own.
TEST_F(PublishUploadPass, EveryUploadFromOneReadAsItsDryRunShowsIt) {
  std::vector<std::unique_ptr<tcp_peer>> peers = servers(false);
  const station_config c = config(uploads_to(peers));

  const pass_output dry = pass(c, march_15() - 45, true);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  std::string shown;
  for (std::size_t i = 0; i < peers.size(); ++i) shown += dry_run_of(upload_cases()[i], *peers[i]);
  EXPECT_EQ(dry.out, shown);
  for (const upload_case& u : upload_cases()) {
    EXPECT_THAT(dry.out, testing::Not(HasSubstr(u.secret))) << u.service->name;
  }
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  const pass_output r = pass(c, march_15() - 45, false, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const upload_case& u = upload_cases()[i];
    EXPECT_EQ(peers[i]->finish(), request_of(u, *peers[i])) << u.service->name;
    EXPECT_THAT(r.out, HasSubstr(std::string(u.service->name) + ": upload accepted by https://"));
  }
  // One pass over the line for all of them.
  std::vector<int> addresses;
  for (const auto& t : emu_.transactions()) addresses.push_back(t.address);
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x373), 2);  // the dry run's and this
  const publish::pass_state state = publish::parse_state(read_file(state_path()));
  for (const char* paced : {"wow", "windy", "awekas", "weathercloud"}) {
    EXPECT_EQ(state.last_sent.at(paced), march_15() - 45) << paced;
  }
  EXPECT_EQ(state.last_sent.count("openweathermap"), 0u);  // no interval of its own
}

// Each refusal as the service words it is one line naming the service, and
// none stops the others; a server that never answers is given up in time.
TEST_F(PublishUploadPass, EachRefusalIsOneLineNamingItsService) {
  std::vector<std::unique_ptr<tcp_peer>> peers = servers(true);
  silent_listener silent;
  std::string settings = uploads_to(peers) + "PUBLISH_CITIZEN_WEATHER yes\n";
  tcp_peer aprs(aprs_server());
  const auto start = std::chrono::steady_clock::now();
  const pass_output r = pass(with_only_server(config(settings), aprs.port()), march_15() - 45);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 1);
  std::string expected;
  for (const upload_case& u : upload_cases()) {
    expected += "quorvel publish: " + std::string(u.service->name) + ": " + u.refused + "\n";
  }
  EXPECT_EQ(r.err, expected);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_EQ(peers[i]->finish(), request_of(upload_cases()[i], *peers[i]));
  }
  EXPECT_EQ(aprs.finish(), login + report_at_1230);
  // Not taken, so not counted: the next run sends again at once.
  const publish::pass_state state = publish::parse_state(read_file(state_path()));
  EXPECT_EQ(state.last_sent.count("windy"), 0u);
  EXPECT_EQ(state.last_sent.at("citizen-weather"), march_15() - 45);

  // A server that takes the connection and never answers.
  const std::string to_silent =
      "PUBLISH_WINDY yes\nWINDY_ID f0TEST01\nWINDY_PASSWORD p\n"
      "WINDY_URL https://127.0.0.1:" +
      std::to_string(silent.port()) + "/api/v2/observation/update\n";
  const auto before = std::chrono::steady_clock::now();
  const pass_output hung = pass(config(to_silent), march_15() + 600);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_EQ(hung.status, 1);
  EXPECT_THAT(hung.err, StartsWith("quorvel publish: windy: no answer from https://127.0.0.1:" +
                                   std::to_string(silent.port()) + "/api/v2/observation/update: "));
  EXPECT_EQ(std::count(hung.err.begin(), hung.err.end(), '\n'), 1) << hung.err;
}

// Windy takes one observation in 5 minutes, Weathercloud one in 10: the
// state file keeps when each last went out.
TEST_F(PublishUploadPass, EachServiceKeepsItsInterval) {
  const upload_case& windy = upload_cases()[3];
  const upload_case& weathercloud = upload_cases()[6];
  const std::time_t t0 = march_15() - 45;
  struct step {
    std::time_t at;
    bool windy, weathercloud;
  };
  const step steps[] = {
      {t0, true, true},        {t0 + 120, false, false},
      {t0 + 290, true, false},  // a timer tick a little early still counts
      {t0 + 590, true, true},  {t0 + 890, true, false},
  };
  for (const step& s : steps) {
    tcp_peer w(upload_server_script(windy, windy.success), server());
    tcp_peer wc(upload_server_script(weathercloud, weathercloud.success), server());
    const std::string settings = windy.settings +
                                 "WINDY_URL https://127.0.0.1:" + std::to_string(w.port()) +
                                 "/up\nWINDY_CA_FILE " + ca() + "\n" + weathercloud.settings +
                                 "WEATHERCLOUD_URL https://127.0.0.1:" + std::to_string(wc.port()) +
                                 "/set\nWEATHERCLOUD_CA_FILE " + ca() + "\n";
    const pass_output r = pass(config(settings), s.at, false, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(w.finish().has_value(), s.windy) << s.at - t0;
    EXPECT_EQ(wc.finish().has_value(), s.weathercloud) << s.at - t0;
    if (!s.weathercloud) {
      EXPECT_THAT(r.out, HasSubstr("weathercloud: skipped: the last report went out ")) << r.out;
      EXPECT_THAT(r.out, HasSubstr(" s ago; at most one every 600 s\n"));
    }
  }
}

// The program itself: no secret of any service in what a dry run prints.
TEST_F(PublishPass, ToolDryRunMasksEveryServicesSecret) {
  std::string settings = accounts;
  for (const char* key :
       {"PUBLISH_WEATHER_UNDERGROUND", "PUBLISH_PWSWEATHER", "PUBLISH_WOW", "PUBLISH_WINDY",
        "PUBLISH_AWEKAS", "PUBLISH_OPENWEATHERMAP", "PUBLISH_WEATHERCLOUD"}) {
    settings += std::string(key) + " yes\n";
  }
  const program_output r = tool(settings, "--dry-run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* secret : secrets) EXPECT_THAT(r.out, testing::Not(HasSubstr(secret)));
  for (const char* shown :
       {"\npwsweather: GET "
        "https://pwsupdate.pwsweather.com/api/v1/submitwx?ID=MYTOWN1&PASSWORD=***&",
        "\nwow: GET https://wow.metoffice.gov.uk/automaticreading?siteid=",
        "\nwindy: GET https://stations.windy.com/api/v2/observation/update?id=f0TEST01&",
        "\n  Authorization: Bearer ***\n",
        "\nawekas: GET https://data.awekas.at/eingabe_pruefung.php?val=myname;***;",
        "\nopenweathermap: POST https://api.openweathermap.org/data/3.0/measurements?appid=***\n",
        "\nweathercloud: GET https://api.weathercloud.net/v01/set?wid=0123456789abcdef&key=***&"}) {
    EXPECT_THAT(r.out, HasSubstr(shown));
  }
}

// ---------------------------------------------------------------------------
// MQTT in the pass, against mosquitto brokers of the tests' own
// ---------------------------------------------------------------------------

// The fake console's values as the state message carries them: in SI units,
// whatever units the configuration gives the other programs.
const std::string console_state = sample_state_message("2026-03-15T12:30:00Z");

// From the prefix quorvel/test the client id and the discovery topics take quorvel_test, with the
// slash replaced. A caller that adds another MQTT_TOPIC_PREFIX line after this text overrides it.
std::string mqtt_to(unsigned port) {
  return "PUBLISH_MQTT yes\nMQTT_HOST 127.0.0.1\nMQTT_PORT " + std::to_string(port) +
         "\nMQTT_TOPIC_PREFIX quorvel/test\n";
}

TEST_F(PublishPass, MqttAndCitizenWeatherFromOneRead) {
  mosquitto_broker broker;
  tcp_peer aprs(aprs_server());
  const station_config c = with_only_server(
      config(
          "TEMPERATURE F\nWIND_SPEED MPH\nRAIN IN\nPRESSURE INHG\nPUBLISH_CITIZEN_WEATHER yes\n" +
          mqtt_to(static_cast<unsigned>(broker.port()))),
      aprs.port());
  const pass_output r = pass(c, march_15() - 45);  // 12:30:00
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(aprs.finish(), login + report_at_1230);

  // A discovery message for each field of the state, and the state.
  const std::size_t all = publish::mqtt_discovery_messages(c).size() + 1;
  const std::vector<received> got = messages_of(broker.port(), all);
  EXPECT_EQ(got.size(), all);
  const received* state = on_topic(got, "quorvel/test/state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->payload, console_state);
  EXPECT_TRUE(state->retained);
  EXPECT_NE(on_topic(got, "homeassistant/sensor/quorvel_test/rain_total/config"), nullptr);
  std::vector<int> addresses;  // one pass over the line for both
  for (const auto& t : emu_.transactions()) addresses.push_back(t.address);
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x373), 1);
}

// After a change of the prefix the old retained messages stay on the
// broker (and Home Assistant keeps their entities) until mqtt-clear
// removes them: all of the old prefix, none of the new one.
TEST_F(PublishPass, MqttClearRemovesEveryRetainedMessageOfAnOldPrefix) {
  mosquitto_broker broker;
  const std::string old_prefix = mqtt_to(static_cast<unsigned>(broker.port()));
  // As many messages as a run sends: the discovery messages and the state.
  const std::size_t each =
      publish::mqtt_messages(sample_readings(), configured(old_prefix), 0).size();
  ASSERT_EQ(tool(old_prefix, "--verbose").status, 0);
  ASSERT_EQ(tool(old_prefix + "MQTT_TOPIC_PREFIX quorvel/garden\n", "--verbose").status, 0);
  ASSERT_EQ(messages_of(broker.port(), 2 * each).size(), 2 * each);

  const std::string conf = (dir_ / "quorvel.conf").string();
  const program_output shown = run_program(
      {quorvel_binary, "-c", conf, "mqtt-clear", "--prefix", "quorvel/test", "--dry-run"},
      dir_.path());
  EXPECT_EQ(shown.status, 0) << shown.err;
  // Those of quorvel live too: its health's discovery, availability,
  // console and health.
  EXPECT_EQ(static_cast<std::size_t>(std::count(shown.out.begin(), shown.out.end(), '\n')),
            each + 6);
  EXPECT_THAT(shown.out, HasSubstr("homeassistant/sensor/quorvel_test/link_retries/config\n"));
  EXPECT_THAT(shown.out, HasSubstr("\nquorvel/test/availability\n"));
  EXPECT_THAT(shown.out, HasSubstr("\nhomeassistant/sensor/quorvel_test/rain_total/config\n"));
  EXPECT_THAT(shown.out, testing::EndsWith("\nquorvel/test/state\n"));
  ASSERT_EQ(messages_of(broker.port(), 2 * each).size(), 2 * each)
      << "a dry run connects to nothing";

  const program_output cleared = run_program(
      {quorvel_binary, "-c", conf, "mqtt-clear", "--prefix", "quorvel/test"}, dir_.path());
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, shown.out);
  const std::vector<received> left = messages_of(broker.port(), each);
  EXPECT_EQ(left.size(), each);
  for (const received& m : left) {
    EXPECT_TRUE(m.topic == "quorvel/garden/state" ||
                m.topic.find("/quorvel_garden/") != std::string::npos)
        << m.topic;
  }

  const program_output wildcard =
      run_program({quorvel_binary, "-c", conf, "mqtt-clear", "--prefix", "quorvel/#"}, dir_.path());
  EXPECT_EQ(wildcard.status, 1);
  EXPECT_EQ(wildcard.err,
            "quorvel mqtt-clear: MQTT_TOPIC_PREFIX quorvel/# holds a wildcard (+ or #)\n");
}

TEST_F(PublishPass, MqttBrokerThatIsDownFailsThatOutputAlone) {
  // A local port that refuses connections, so the failure comes at once and no time limit has to
  // run out.
  const refusing_port down;
  tcp_peer aprs(aprs_server());
  const station_config c =
      with_only_server(config("PUBLISH_CITIZEN_WEATHER yes\n" + mqtt_to(down.port())), aprs.port());
  const pass_output r = pass(c, march_15() - 45);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvel publish: mqtt: cannot connect to broker 127.0.0.1:" +
                       std::to_string(down.port()) + ": Connection refused\n");
  EXPECT_EQ(aprs.finish(), login + report_at_1230);
}

TEST_F(PublishPass, MqttSettingsThatCannotWorkAreNamedInADryRunToo) {
  const pass_output r =
      pass(config(mqtt_to(1) + "MQTT_TOPIC_PREFIX weather/#\n"), march_15(), true);
  // A topic that is published to may not hold a wildcard. The settings are checked before the
  // point where a dry run and a real one part, so a dry run reveals the mistake; nothing listens
  // on port 1, and nothing needs to.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quorvel publish: mqtt: MQTT_TOPIC_PREFIX weather/# holds a wildcard (+ or #)\n");
}

// ---------------------------------------------------------------------------
// The tool
// ---------------------------------------------------------------------------

TEST_F(PublishPass, ToolUploads) {
  tcp_peer wu(answering_request(ok_answer), server());
  const program_output r = tool(upload_to(wu, ca()), "--verbose");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "weather-underground: upload accepted by https://127.0.0.1:" +
                       std::to_string(wu.port()) + "/weatherstation/updateweatherstation.php\n");
  // Compared only up to the time, because the program takes it from the real clock.
  EXPECT_THAT(wu.finish().value_or(""),
              StartsWith("GET /weatherstation/updateweatherstation.php?ID=IMYTOWN1&PASSWORD=key"
                         "&action=updateraw&dateutc="));
  EXPECT_TRUE(std::filesystem::exists(state_path()));
}

TEST_F(PublishPass, ToolDryRunMasksThePassword) {
  const program_output r = tool(
      "PUBLISH_CITIZEN_WEATHER yes\nCITIZEN_WEATHER_ID CW1234\nCITIZEN_WEATHER_PASSCODE 23456\n"
      "PUBLISH_WEATHER_UNDERGROUND yes\nWEATHER_UNDERGROUND_ID IMYTOWN1\n"
      "WEATHER_UNDERGROUND_PASSWORD s3cret-key\n",
      "--dry-run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("citizen-weather: to the first reachable of cwop.aprs.net:23, "
                                "rotate.aprs.net:23:\n  user CW1234 pass *** vers quorvel " +
                                std::string(version) + "\n  CW1234>APRS,TCPIP*:@"));
  EXPECT_THAT(r.out,
              HasSubstr("\nweather-underground: GET https://" + std::string(upload_server_host()) +
                        "/weatherstation/updateweatherstation.php?ID=IMYTOWN1"
                        "&PASSWORD=***&action=updateraw&dateutc="));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("23456")));
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

// What publish refuses, quorvel config names as a problem beforehand, in
// the same words: each value by its key's rule, with its line, and what an
// enabled output needs beyond that. A secret is never shown, not even as
// the value that is wrong.
TEST_F(PublishPass, EveryValuePublishRefusesQuorvelConfigNamesFirst) {
  struct row {
    std::string lines;
    std::string output;   // the output that refuses
    std::string problem;  // publish's words after "NAME: "
    std::string hidden;   // a secret that no output may show
  };
  const std::string cw = "PUBLISH_CITIZEN_WEATHER yes\nCITIZEN_WEATHER_ID CW1234\n";
  const std::string wu =
      "PUBLISH_WEATHER_UNDERGROUND yes\nWEATHER_UNDERGROUND_ID IMYTOWN1\n"
      "WEATHER_UNDERGROUND_PASSWORD s3cret\n";
  const std::string mqtt = "PUBLISH_MQTT yes\nMQTT_HOST 127.0.0.1\n";
  const row rows[] = {
      {cw + "CITIZEN_WEATHER_LATITUDE 48.123\n", "citizen-weather",
       "CITIZEN_WEATHER_LATITUDE 48.123 is not of the form ddmm.mmN or ddmm.mmS (at most 9000.00)",
       ""},
      {cw + "CITIZEN_WEATHER_LONGITUDE 11.5E\n", "citizen-weather",
       "CITIZEN_WEATHER_LONGITUDE 11.5E is not of the form dddmm.mmE or dddmm.mmW (at most "
       "18000.00)",
       ""},
      {"PUBLISH_CITIZEN_WEATHER yes\nCITIZEN_WEATHER_ID dl1abc\n", "citizen-weather",
       "CITIZEN_WEATHER_ID dl1abc is no APRS station id (A-Z and 0-9, an optional -SSID, at most "
       "9)",
       ""},
      {"PUBLISH_CITIZEN_WEATHER yes\n", "citizen-weather",
       "CITIZEN_WEATHER_ID is still CW0000, which is no station's; set the station's own id", ""},
      {cw + "CITIZEN_WEATHER_PASSCODE 40000x\n", "citizen-weather",
       "CITIZEN_WEATHER_PASSCODE is no APRS passcode (-1 for none, or 0 to 32767)", "40000x"},
      {mqtt + "MQTT_TOPIC_PREFIX a/+/b\n", "mqtt",
       "MQTT_TOPIC_PREFIX a/+/b holds a wildcard (+ or #)", ""},
      {mqtt + "MQTT_DISCOVERY_PREFIX home#\n", "mqtt",
       "MQTT_DISCOVERY_PREFIX home# holds a wildcard (+ or #)", ""},
      {mqtt + "MQTT_TLS_CA /ca.pem\nMQTT_TLS_CERT /c.pem\n", "mqtt",
       "MQTT_TLS_CERT and MQTT_TLS_KEY are set together or not at all", ""},
      {"PUBLISH_WEATHER_UNDERGROUND yes\n", "weather-underground",
       "WEATHER_UNDERGROUND_ID is not set; set the station's id", ""},
      {"PUBLISH_WEATHER_UNDERGROUND yes\nWEATHER_UNDERGROUND_ID IMYTOWN1\n", "weather-underground",
       "WEATHER_UNDERGROUND_PASSWORD is not set; set the station's key", ""},
      {wu + "WEATHER_UNDERGROUND_URL http://upload.example/x\n", "weather-underground",
       "WEATHER_UNDERGROUND_URL http://upload.example/x is not an https:// address; the password "
       "would cross the network in clear",
       "s3cret"},
      {"PUBLISH_WINDY yes\nWINDY_PASSWORD s3cret\n", "windy",
       "WINDY_ID is not set; set the station's id", "s3cret"},
      {"PUBLISH_OPENWEATHERMAP yes\nOPENWEATHERMAP_STATION_ID 5ed2\n", "openweathermap",
       "OPENWEATHERMAP_API_KEY is not set; set the account's API key", ""},
      {"PUBLISH_AWEKAS yes\nAWEKAS_USERNAME me;80\nAWEKAS_PASSWORD s3cret\n", "awekas",
       "AWEKAS_USERNAME holds a ';', which the list of AWEKAS cannot carry", "s3cret"},
      // A login in the address is a secret as well.
      {"PUBLISH_WEATHERCLOUD yes\nWEATHERCLOUD_ID 0123\nWEATHERCLOUD_KEY k\n"
       "WEATHERCLOUD_URL http://me:s3cret@upload.example/set\n",
       "weathercloud",
       "WEATHERCLOUD_URL http://***@upload.example/set is not an https:// address; the password "
       "would cross the network in clear",
       "s3cret"},
  };
  const std::string conf = (dir_ / "quorvel.conf").string();
  for (const row& r : rows) {
    SCOPED_TRACE(r.lines);
    const program_output published = tool(r.lines, "--dry-run");
    EXPECT_EQ(published.status, 1);
    EXPECT_EQ(published.err, "quorvel publish: " + r.output + ": " + r.problem + "\n");
    const program_output checked = run_program({quorvel_binary, "-c", conf, "config"}, dir_.path());
    EXPECT_EQ(checked.status, 1);
    EXPECT_THAT(checked.out, HasSubstr(r.problem));
    if (!r.hidden.empty()) {
      for (const std::string& out : {published.out, published.err, checked.out, checked.err}) {
        EXPECT_THAT(out, testing::Not(HasSubstr(r.hidden)));
      }
    }
  }

  // A wrong value of an output that is off is still wrong, and named with
  // its line; the file without it has no problem.
  write_file(conf, "CITIZEN_WEATHER_LATITUDE 48.123\nMQTT_TOPIC_PREFIX a/+/b\n");
  const program_output off = run_program({quorvel_binary, "-c", conf, "config"}, dir_.path());
  EXPECT_EQ(off.status, 1);
  EXPECT_THAT(off.out, HasSubstr("\nline 1: CITIZEN_WEATHER_LATITUDE 48.123 is not of the form "));
  EXPECT_THAT(off.out,
              HasSubstr("\nline 2: MQTT_TOPIC_PREFIX a/+/b holds a wildcard (+ or #); taken as "
                        "written\n"));
  write_file(conf, "PUBLISH_CITIZEN_WEATHER yes\nCITIZEN_WEATHER_ID CW1234\n");
  const program_output clean = run_program({quorvel_binary, "-c", conf, "config"}, dir_.path());
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_THAT(clean.out, HasSubstr("\nProblems: none\n"));
}

TEST_F(PublishPass, ToolSendsToTheBrokerAndSaysSo) {
  mosquitto_broker broker;
  const program_output r = tool(mqtt_to(static_cast<unsigned>(broker.port())), "--verbose");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::size_t all = publish::mqtt_discovery_messages(default_configuration).size() + 1;
  EXPECT_EQ(r.out, "mqtt: " + std::to_string(all) + " messages acknowledged by broker 127.0.0.1:" +
                       std::to_string(broker.port()) + "\n");
  const std::vector<received> got = messages_of(broker.port(), all);
  const received* state = on_topic(got, "quorvel/test/state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(nlohmann::json::parse(state->payload)["rel_pressure"], 1013.2);
}

TEST_F(PublishPass, ToolDryRunShowsTheMqttMessagesAndConnectsNowhere) {
  silent_listener broker;
  const program_output r =
      tool(mqtt_to(broker.port()) + "MQTT_USERNAME weather\nMQTT_PASSWORD s3cret\n", "--dry-run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("mqtt: broker 127.0.0.1:" + std::to_string(broker.port()) +
                                ", client id quorvel_test, user weather, password ***, no TLS\n"
                                "mqtt: homeassistant/sensor/quorvel_test/temperature_indoor/config "
                                "(retained, QoS 1) {\"name\":\"Indoor temperature\","));
  EXPECT_THAT(r.out, HasSubstr("\nmqtt: quorvel/test/state (retained, QoS 1) {\"time\":\""));
  // The broker's line, then the discovery messages and the state.
  EXPECT_EQ(
      std::count(r.out.begin(), r.out.end(), '\n'),
      static_cast<std::ptrdiff_t>(publish::mqtt_discovery_messages(default_configuration).size()) +
          2);
  EXPECT_THAT(r.out, testing::Not(HasSubstr("s3cret")));
  EXPECT_FALSE(broker.wait_for_client(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quorvel
