// The MQTT output: the messages built from a reading, golden; then the send
// against real mosquitto brokers that each test starts for itself (with a
// password file, an ACL, TLS with a test CA), against a broker that is down,
// and against peers on 127.0.0.1 that stall or hang up.
#include "publish/mqtt.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "config/config.h"
#include "support/network.h"
#include "support/tls.h"
#include "tests/support/broker.h"
#include "tests/support/peer.h"
#include "tests/support/readings.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// Stands for a value the station did not deliver. The state payload turns it into JSON null, since
// JSON has no notation for NaN.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// 2024-03-15 13:30:00 UTC
constexpr std::time_t reading_time = 1710509400;

// The golden payload for sample_readings() at reading_time. The time is passed as text, so it has
// to name the same second as reading_time: 1710509400 is 13:30:00 UTC.
const std::string sample_state = sample_state_message("2024-03-15T13:30:00Z");

// A sample reading with wind speed and direction missing and two temperatures just beside zero. It
// is the source of calm_state, so a value changed here has to be changed there too.
current_readings calm_reading() {
  current_readings r = sample_readings();
  r.wind_speed = nan;
  r.wind_direction = nan;
  // The index stays in range while speed and direction are missing. calm_state still expects a
  // null wind_compass, so an index of 3 alone must not produce a compass point.
  r.wind_direction_index = 3;
  r.temperature_outdoor = 0.004;  // rounds to 0, not -0
  // Rounded to two decimals this is negative zero, which the JSON library would write as -0.0. The
  // golden text demands 0.0.
  r.windchill = -0.004;
  set_text(r.tendency, "Steady");
  // Has to come after the changes above: heat_index, apparent_temperature and feels_like in
  // calm_state belong to the changed temperature and the missing wind, not to the sample values.
  derive_values(r, default_configuration);
  return r;
}

// Golden text for calm_reading(), five minutes after sample_state. It is compared as a string, so
// the order of the keys and the notation of the numbers count: 100.0 keeps its decimal and
// humidity has none.
const std::string calm_state =
    R"({"time":"2024-03-15T13:35:00Z","temperature_indoor":22.47,"temperature_outdoor":0.0,)"
    R"("dewpoint":1.76,"humidity_indoor":45,"humidity_outdoor":80,)"
    R"("wind_speed":null,"wind_direction":null,"wind_compass":null,"windchill":0.0,"rain_1h":1.3,)"
    R"("rain_24h":12.34,"rain_total":100.0,"rel_pressure":1013.2,"tendency":"Steady",)"
    R"("forecast":"Sunny","heat_index":0.0,"apparent_temperature":null,"feels_like":null})";

// The defaults plus a device path. With no topic prefix set, topics and ids come from the last
// part of the path: ttyUSB0 gives quorvel/ttyUSB0 in topics and quorvel_ttyUSB0 in ids.
station_config usb_station() {
  station_config config = default_configuration;
  set_text(config.serial_device, "/dev/ttyUSB0");
  return config;
}

// ---------------------------------------------------------------------------
// What is sent
// ---------------------------------------------------------------------------

TEST(MqttTexts, StatePayloadInSiUnits) {
  // Both payloads are compared as text and not as parsed JSON, so a reordered key or a differently
  // rounded number fails here.
  EXPECT_EQ(publish::mqtt_state_payload(sample_readings(), reading_time), sample_state);
  EXPECT_EQ(publish::mqtt_state_payload(calm_reading(), reading_time + 300), calm_state);
}

// Puts damaged text fields and an index out of range into one reading and expects a payload that
// still parses, with each damaged field handled by itself.
TEST(MqttTexts, TextsThatAreNoUtf8DoNotBreakThePayload) {
  current_readings r = sample_readings();
  // Fills the array to its last byte, so code that looks for a terminator without heeding the
  // array size would run into the next field. The result expected for such a text is null.
  std::memset(r.forecast, 'x', sizeof r.forecast);  // unterminated
  // The byte 0xff occurs nowhere in valid UTF-8. It has to come out as U+FFFD, the three bytes EF
  // BF BD, while the rest of the word survives.
  r.tendency[0] = '\xff';
  r.wind_direction_index = 99;  // no compass point
  // parse() throws on malformed JSON or invalid UTF-8, so reaching the checks below already proves
  // that the payload is well formed. Time 0 gives the start of the Unix epoch.
  const nlohmann::json state = nlohmann::json::parse(publish::mqtt_state_payload(r, 0));
  EXPECT_EQ(state["time"], "1970-01-01T00:00:00Z");
  // Unknown, as in every output: the row stores NULL for it.
  EXPECT_TRUE(state["forecast"].is_null());
  EXPECT_EQ(state["tendency"],
            "\xEF\xBF\xBD"
            "ising");
  EXPECT_TRUE(state["wind_compass"].is_null());
}

TEST(MqttTexts, DiscoveryMessageForOneQuantity) {
  // The messages come in the order of the state's fields, which is why fixed indexes work: 1 is
  // the outdoor temperature and 14 the forecast. A field inserted before them shifts both.
  const std::vector<publish::mqtt_message> messages =
      publish::mqtt_discovery_messages(usb_station());
  // Fatal on purpose of the indexing below: with fewer messages, messages[14] would read past the
  // end of the vector.
  ASSERT_EQ(messages.size(), 18u);
  EXPECT_EQ(messages[1].topic, "homeassistant/sensor/quorvel_ttyUSB0/temperature_outdoor/config");
  // The whole payload is pinned except for the version, which is spliced in from base/version.h so
  // that a new release does not break the test. The 900 comes from the default configuration.
  EXPECT_EQ(messages[1].payload,
            R"({"name":"Outdoor temperature","unique_id":"quorvel_ttyUSB0_temperature_outdoor",)"
            R"("state_topic":"quorvel/ttyUSB0/state",)"
            R"("value_template":"{{ value_json.temperature_outdoor }}",)"
            R"("device_class":"temperature","unit_of_measurement":"°C",)"
            R"("state_class":"measurement","expire_after":900,)"
            R"("device":{"identifiers":["quorvel_ttyUSB0"],"name":"Weather station ttyUSB0",)"
            R"("model":"Weather station console","sw_version":")" +
                std::string(version) + R"("}})");
  // The forecast is a text, so device_class, unit_of_measurement and state_class are left out
  // altogether rather than sent as empty strings.
  EXPECT_EQ(messages[14].payload,
            R"({"name":"Forecast","unique_id":"quorvel_ttyUSB0_forecast",)"
            R"("state_topic":"quorvel/ttyUSB0/state",)"
            R"("value_template":"{{ value_json.forecast }}","expire_after":900,)"
            R"("device":{"identifiers":["quorvel_ttyUSB0"],"name":"Weather station ttyUSB0",)"
            R"("model":"Weather station console","sw_version":")" +
                std::string(version) + R"("}})");
}

// Every field of the state has its entity, with what Home Assistant needs
// to show it; the device block is the same in all.
TEST(MqttTexts, DiscoveryCoversEveryFieldOfTheState) {
  // One row for each discovery message. Rows and messages are matched by index, so the table has
  // to keep the order in which the messages are built.
  struct entity {
    const char* key;
    const char* device_class;  // "": none
    const char* unit;
    const char* state_class;
  };
  // clang-format off
  const entity expected[] = {
      {"temperature_indoor",  "temperature",             "°C",   "measurement"},
      {"temperature_outdoor", "temperature",             "°C",   "measurement"},
      {"dewpoint",            "temperature",             "°C",   "measurement"},
      {"humidity_indoor",     "humidity",                "%",    "measurement"},
      {"humidity_outdoor",    "humidity",                "%",    "measurement"},
      {"wind_speed",          "wind_speed",              "m/s",  "measurement"},
      // An arithmetic mean of angles is wrong across north.
      {"wind_direction",      "wind_direction",          "°",    "measurement_angle"},
      {"wind_compass",        "",                        "",     ""},
      {"windchill",           "temperature",             "°C",   "measurement"},
      {"rain_1h",             "precipitation_intensity", "mm/h", "measurement"},
      {"rain_24h",            "precipitation",           "mm",   "measurement"},
      {"rain_total",          "precipitation",           "mm",   "total_increasing"},
      {"rel_pressure",        "atmospheric_pressure",    "hPa",  "measurement"},
      {"tendency",            "",                        "",     ""},
      {"forecast",            "",                        "",     ""},
      {"heat_index",          "temperature",             "°C",   "measurement"},
      {"apparent_temperature", "temperature",            "°C",   "measurement"},
      {"feels_like",          "temperature",             "°C",   "measurement"},
  };
  // clang-format on
  station_config config = usb_station();
  // A prefix of several levels shows three derived names: topics keep home/weather/garden, ids
  // turn the slashes into underscores (home_weather_garden), and the device name takes the last
  // level, garden.
  set_text(config.mqtt.topic_prefix, "home/weather/garden");
  set_text(config.mqtt.discovery_prefix, "ha");
  // Zero turns expiry off. The key then has to be absent from the payload, not present with the
  // value 0, as the loop below checks.
  config.mqtt.expire_after = 0;
  const std::vector<publish::mqtt_message> messages = publish::mqtt_discovery_messages(config);
  // The loop indexes expected[] by message number, so a surplus message would read beyond the
  // table if this check were not fatal.
  ASSERT_EQ(messages.size(), std::size(expected));
  // The real state payload serves as the reference: each entity's template reads value_json.<key>,
  // which yields something only if the state has that key.
  const nlohmann::json state =
      nlohmann::json::parse(publish::mqtt_state_payload(sample_readings(), 0));
  EXPECT_EQ(state.size(), std::size(expected) + 1);  // and the time

  // Maps an absent key to "", the table's mark for none, so that one comparison covers entities
  // with and without the attribute.
  auto text_or_empty = [](const nlohmann::json& j, const char* name) {
    return j.contains(name) ? j[name].get<std::string>() : std::string();
  };
  std::set<std::string> unique_ids;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const entity& e = expected[i];
    SCOPED_TRACE(e.key);
    EXPECT_EQ(messages[i].topic, "ha/sensor/home_weather_garden/" + std::string(e.key) + "/config");
    const nlohmann::json d = nlohmann::json::parse(messages[i].payload);
    EXPECT_TRUE(state.contains(e.key));
    EXPECT_EQ(d["state_topic"], "home/weather/garden/state");
    EXPECT_EQ(d["value_template"], "{{ value_json." + std::string(e.key) + " }}");
    EXPECT_EQ(d["unique_id"], "home_weather_garden_" + std::string(e.key));
    unique_ids.insert(d["unique_id"].get<std::string>());
    EXPECT_FALSE(d["name"].get<std::string>().empty());
    EXPECT_EQ(text_or_empty(d, "device_class"), e.device_class);
    EXPECT_EQ(text_or_empty(d, "unit_of_measurement"), e.unit);
    EXPECT_EQ(text_or_empty(d, "state_class"), e.state_class);
    EXPECT_FALSE(d.contains("expire_after"));
    EXPECT_EQ(d["device"], nlohmann::json::parse(R"({"identifiers":["home_weather_garden"],)"
                                                 R"("name":"Weather station garden",)"
                                                 R"("model":"Weather station console",)"
                                                 R"("sw_version":")" +
                                                 std::string(version) + R"("})"));
  }
  // A set drops duplicates, so two entities sharing a unique_id would leave it smaller than the
  // list. Home Assistant needs the ids to be distinct to keep the entities apart.
  EXPECT_EQ(unique_ids.size(), messages.size());
}

// What quorvel live adds: the availability of every entity, and the health
// with its own entities.
TEST(MqttTexts, LiveDiscoveryAndTheHealth) {
  const station_config config = usb_station();
  // The second argument asks for the form with availability; left out, as in the last check of
  // this group, the payload has no trace of it. Index 5 is wind_speed, which the unique_id check
  // confirms.
  const nlohmann::json wind =
      nlohmann::json::parse(publish::mqtt_discovery_messages(config, true)[5].payload);
  EXPECT_EQ(wind["unique_id"], "quorvel_ttyUSB0_wind_speed");
  EXPECT_EQ(
      wind["availability"],
      nlohmann::json::parse(
          R"([{"topic":"quorvel/ttyUSB0/availability"},{"topic":"quorvel/ttyUSB0/console"}])"));
  // With "all" the entity counts as available only while both topics say so: one topic reporting
  // offline is enough to make it unavailable.
  EXPECT_EQ(wind["availability_mode"], "all");
  EXPECT_THAT(publish::mqtt_discovery_messages(config)[5].payload, Not(HasSubstr("availability")));

  // link_retries is left unset and has to come out as null, while spool_rows is 0 and has to stay
  // 0: an unknown count and an empty spool must not look alike.
  publish::station_health health;
  health.newest_row_age = 42;
  health.spool_rows = 0;
  EXPECT_EQ(publish::mqtt_health_topic(config), "quorvel/ttyUSB0/health");
  EXPECT_EQ(publish::mqtt_health_payload(health, reading_time),
            R"({"time":"2024-03-15T13:30:00Z","newest_row_age":42,"spool_rows":0,)"
            R"("link_retries":null})");
  // Unlike the wind entity above, these hang on the availability topic alone and not on the
  // console topic, so they do not become unavailable with the console.
  const std::vector<publish::mqtt_message> entities =
      publish::mqtt_health_discovery_messages(config);
  // Fatal because the checks below read entities[0] to entities[2].
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0].topic, "homeassistant/sensor/quorvel_ttyUSB0/newest_row_age/config");
  EXPECT_EQ(
      entities[0].payload,
      R"({"name":"Age of the newest stored row","unique_id":"quorvel_ttyUSB0_newest_row_age",)"
      R"("state_topic":"quorvel/ttyUSB0/health",)"
      R"("value_template":"{{ value_json.newest_row_age }}","device_class":"duration",)"
      R"("unit_of_measurement":"s","state_class":"measurement",)"
      R"("entity_category":"diagnostic",)"
      R"("availability":[{"topic":"quorvel/ttyUSB0/availability"}],)"
      R"("device":{"identifiers":["quorvel_ttyUSB0"],"name":"Weather station ttyUSB0",)"
      R"("model":"Weather station console","sw_version":")" +
          std::string(version) + R"("}})");
  EXPECT_EQ(entities[1].topic, "homeassistant/sensor/quorvel_ttyUSB0/spool_rows/config");
  EXPECT_EQ(entities[2].topic, "homeassistant/sensor/quorvel_ttyUSB0/link_retries/config");
}

// Checks how topic prefix, node id and client id are derived. A set prefix wins over the device,
// the node id is made from the prefix, and the client id is the node id unless one is configured.
TEST(MqttTexts, NamesComeFromThePrefixOrTheDevice) {
  struct name_case {
    const char* device;
    const char* prefix;     // MQTT_TOPIC_PREFIX; "" for none
    const char* client_id;  // MQTT_CLIENT_ID; "" for none
    const char* want_prefix;
    const char* want_node;
    const char* want_client_id;
  };
  // A dot in the device name becomes an underscore even in the topic, and a path without a last
  // part falls back to station. A configured prefix is kept as written, but in ids each unsuited
  // byte becomes one underscore: the space gives one and the two UTF-8 bytes of ÿ give two, hence
  // zuhause_wetter___.
  const name_case cases[] = {
      {"/dev/ttyUSB0", "", "", "quorvel/ttyUSB0", "quorvel_ttyUSB0", "quorvel_ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R.x-if00-port0", "", "",
       "quorvel/usb-FTDI_FT232R_x-if00-port0", "quorvel_usb-FTDI_FT232R_x-if00-port0",
       "quorvel_usb-FTDI_FT232R_x-if00-port0"},
      {"ttyS1", "", "", "quorvel/ttyS1", "quorvel_ttyS1", "quorvel_ttyS1"},
      {"/dev/", "", "", "quorvel/station", "quorvel_station", "quorvel_station"},
      {"/dev/ttyUSB0", "weather/garden", "", "weather/garden", "weather_garden", "weather_garden"},
      {"/dev/ttyUSB0", "wx", "wx-logger-1", "wx", "wx", "wx-logger-1"},
      {"/dev/ttyUSB0", "zuhause/wetter ÿ", "", "zuhause/wetter ÿ", "zuhause_wetter___",
       "zuhause_wetter___"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.prefix);
    station_config config = default_configuration;
    set_text(config.serial_device, c.device);
    set_text(config.mqtt.topic_prefix, c.prefix);
    set_text(config.mqtt.client_id, c.client_id);
    EXPECT_EQ(publish::mqtt_topic_prefix(config), c.want_prefix);
    EXPECT_EQ(publish::mqtt_node_id(config), c.want_node);
    EXPECT_EQ(publish::mqtt_client_id(config), c.want_client_id);
    // The state topic has to follow the prefix in every row, because discovery messages refer to
    // it by name.
    EXPECT_EQ(publish::mqtt_state_topic(config), std::string(c.want_prefix) + "/state");
  }
}

// The steps build on the same configuration: without TLS the port is 1883, setting a CA switches
// TLS on and moves it to 8883, and an explicit port then wins although TLS is still on.
TEST(MqttTexts, PortFollowsTls) {
  station_config config = default_configuration;
  EXPECT_EQ(publish::mqtt_port(config), 1883);
  set_text(config.mqtt.tls.ca, "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(publish::mqtt_port(config), 8883);
  config.mqtt.port = 1884;
  EXPECT_EQ(publish::mqtt_port(config), 1884);
}

TEST(MqttTexts, SettingsProblemsNameTheirKey) {
  // Configuration lines and the exact problem expected for them; an empty problem means that the
  // settings are accepted.
  struct problem_case {
    std::string lines;
    std::string problem;
  };
  const std::string not_mqtt_text =
      "is not UTF-8 text that MQTT takes (no control characters, no non-characters)";
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // "\x01b" would be read as one escape instead of the byte 1 followed by b. Bytes C2 85 are valid
  // UTF-8 but encode a control character, so they are refused, while the é in café passes.
  const problem_case cases[] = {
      {"", ""},
      {"MQTT_TLS_CA /ca.pem\nMQTT_TLS_CERT /c.pem\nMQTT_TLS_KEY /k.pem\n", ""},
      {"MQTT_TOPIC_PREFIX quorvel/#", "MQTT_TOPIC_PREFIX quorvel/# holds a wildcard (+ or #)"},
      {"MQTT_TOPIC_PREFIX a/+/b", "MQTT_TOPIC_PREFIX a/+/b holds a wildcard (+ or #)"},
      {"MQTT_TOPIC_PREFIX a/\xff", "MQTT_TOPIC_PREFIX " + not_mqtt_text},
      {"MQTT_TOPIC_PREFIX a/\x01"
       "b",
       "MQTT_TOPIC_PREFIX " + not_mqtt_text},
      {"MQTT_DISCOVERY_PREFIX h\xc2\x85"
       "a",
       "MQTT_DISCOVERY_PREFIX " + not_mqtt_text},
      {"MQTT_TOPIC_PREFIX caf\xc3\xa9/garten", ""},
      {"MQTT_DISCOVERY_PREFIX ha#", "MQTT_DISCOVERY_PREFIX ha# holds a wildcard (+ or #)"},
      {"MQTT_TLS_CA /ca.pem\nMQTT_TLS_CERT /c.pem\n",
       "MQTT_TLS_CERT and MQTT_TLS_KEY are set together or not at all"},
      {"MQTT_TLS_CA /ca.pem\nMQTT_TLS_KEY /k.pem\n",
       "MQTT_TLS_CERT and MQTT_TLS_KEY are set together or not at all"},
      {"MQTT_TLS_CERT /c.pem\nMQTT_TLS_KEY /k.pem\n",
       "MQTT_TLS_CERT and MQTT_TLS_KEY need MQTT_TLS_CA (TLS)"},
  };
  for (const problem_case& c : cases) {
    SCOPED_TRACE(c.lines);
    station_config config = usb_station();
    apply_configuration_text(&config, c.lines);
    EXPECT_EQ(publish::mqtt_settings_problem(config), c.problem);
    // mqtt_send has to make the same check by itself. No broker is started for this test, so
    // getting exactly the settings problem, and no connection error, shows that the check comes
    // before connecting.
    if (!c.problem.empty()) {
      std::string error;
      EXPECT_EQ(
          publish::mqtt_send(config, publish::mqtt_messages(sample_readings(), config, 0), &error),
          -1);
      EXPECT_EQ(error, c.problem);
    }
  }
}

TEST(MqttTexts, DryRunShowsEverythingButThePassword) {
  station_config config = usb_station();
  apply_configuration_text(&config,
                           "MQTT_HOST broker.lan\nMQTT_USERNAME weather\nMQTT_PASSWORD s3cret\n"
                           "MQTT_TLS_CA /etc/ca.pem\nMQTT_TLS_CERT /etc/c.pem\n"
                           "MQTT_TLS_KEY /etc/k.pem\n");
  // The 18 discovery messages followed by the state, 19 in all. With the line about the broker in
  // front, this gives the 20 lines counted below.
  const std::vector<publish::mqtt_message> messages =
      publish::mqtt_messages(sample_readings(), config, reading_time);
  const std::string text = publish::mqtt_dry_run_text(config, messages);
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Collects only lines that end in a newline. Afterwards `at` stands behind the last newline, so
  // comparing it with the size of the text proves that no unfinished line follows.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size());
  ASSERT_EQ(lines.size(), 20u);
  // The password is shown as three asterisks, which tells that one is set without telling what it
  // is. The port 8883 follows from the CA, as none is configured.
  EXPECT_EQ(lines[0],
            "mqtt: broker broker.lan:8883, client id quorvel_ttyUSB0, user weather, password ***, "
            "TLS with CA /etc/ca.pem, client certificate /etc/c.pem and key /etc/k.pem");
  // The state is the last line, so the discovery messages that describe it go out first.
  EXPECT_EQ(lines[19], "mqtt: quorvel/ttyUSB0/state (retained, QoS 1) " + sample_state);
  EXPECT_EQ(lines[1], "mqtt: " + messages[0].topic + " (retained, QoS 1) " + messages[0].payload);

  const station_config plain = usb_station();
  // With no messages only the line about the broker is left. A bare string as matcher means
  // equality, so the whole text is pinned, including its final newline.
  EXPECT_THAT(publish::mqtt_dry_run_text(plain, {}),
              "mqtt: broker localhost:1883, client id quorvel_ttyUSB0, no login, no TLS\n");
  // A user without a password has to read differently from a hidden password, or the dry run would
  // conceal a forgotten setting.
  set_text(config.mqtt.password, "");
  EXPECT_THAT(publish::mqtt_dry_run_text(config, {}), HasSubstr(", user weather, no password, "));
}

// ---------------------------------------------------------------------------
// A subscriber of the test's own
// ---------------------------------------------------------------------------

station_config broker_config(int port) {
  // Points the station at a broker or peer on this machine. The address is numeric, so no name
  // lookup can slow down or fail a test, and the port is always set, which overrides the default
  // that TLS would choose.
  station_config config = usb_station();
  set_text(config.mqtt.host, "127.0.0.1");
  config.mqtt.port = port;
  config.publish.mqtt = 1;
  return config;
}

// Every retained message that the broker holds is exactly one of `sent`, with
// QoS 1, and every one of `sent` is there.
void expect_retained(const std::vector<received>& got,
                     const std::vector<publish::mqtt_message>& sent) {
  // Equal counts, together with every sent topic being found below, leave no room for an extra
  // message, given that the sent topics differ. The check is fatal for this function only; the
  // calling test goes on.
  ASSERT_EQ(got.size(), sent.size());
  for (const publish::mqtt_message& s : sent) {
    SCOPED_TRACE(s.topic);
    const received* found = on_topic(got, s.topic);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->payload, s.payload);
    EXPECT_EQ(found->qos, 1);
    // A broker sets this flag on messages it delivers from its store to a new subscription, so the
    // subscriber has to connect after the send is over.
    EXPECT_TRUE(found->retained);
  }
}

// ---------------------------------------------------------------------------
// A real broker
// ---------------------------------------------------------------------------

TEST(MqttBroker, RetainedStateAndDiscoveryWithQos1) {
  mosquitto_broker broker;
  const station_config config = broker_config(broker.port());
  const std::vector<publish::mqtt_message> sent =
      publish::mqtt_messages(sample_readings(), config, reading_time);
  // A marker text: a successful send has to leave the caller's error string alone, which an empty
  // string could not show.
  std::string error = "untouched";
  ASSERT_EQ(publish::mqtt_send(config, sent, &error), 0) << error << "\n" << broker.log();
  EXPECT_EQ(error, "untouched");

  // Subscribes only after mqtt_send has returned, so what arrives is what the broker kept and not
  // messages passing through.
  const std::vector<received> got = messages_of(broker.port(), sent.size());
  expect_retained(got, sent);
  const received* state = on_topic(got, "quorvel/ttyUSB0/state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->payload, sample_state);
  // The client said goodbye rather than vanish.
  EXPECT_THAT(broker.log(), HasSubstr("Client quorvel_ttyUSB0 disconnected."));
}

TEST(MqttBroker, SecondRunReplacesTheRetainedState) {
  mosquitto_broker broker;
  const station_config config = broker_config(broker.port());
  std::string error;
  ASSERT_EQ(publish::mqtt_send(
                config, publish::mqtt_messages(sample_readings(), config, reading_time), &error),
            0)
      << error;
  // Same topics with other readings, 300 s later. A broker keeps one retained message for each
  // topic, so the second run has to replace the first and not add to it.
  const std::vector<publish::mqtt_message> second =
      publish::mqtt_messages(calm_reading(), config, reading_time + 300);
  ASSERT_EQ(publish::mqtt_send(config, second, &error), 0) << error;

  // The count expected is that of one run. Leftovers of the first run under other topics would
  // make the list longer and fail expect_retained.
  const std::vector<received> got = messages_of(broker.port(), second.size());
  expect_retained(got, second);
  const received* state = on_topic(got, "quorvel/ttyUSB0/state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->payload, calm_state);
  EXPECT_TRUE(nlohmann::json::parse(state->payload)["wind_speed"].is_null());
}

// Gives each test a broker with password file and ACL and two accounts: weather may only write,
// reader may only read. What weather sends therefore has to be read back as reader.
class MqttLogin : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path passwords = files_ / "passwords";
    for (const char* login : {"weather:s3cret", "reader:r3ad"}) {
      const std::string user = std::string(login).substr(0, std::string(login).find(':'));
      // Skips the user and the colon: for weather:s3cret the user has 7 characters, so the
      // password starts at index 8.
      const std::string password = std::string(login).substr(user.size() + 1);
      std::vector<std::string> argv = {"/usr/bin/mosquitto_passwd", "-b"};
      // With -c the tool creates the file anew and overwrites an existing one, so only the first
      // account may use it; otherwise adding reader would erase weather.
      if (!std::filesystem::exists(passwords)) argv.push_back("-c");
      argv.insert(argv.end(), {passwords.string(), user, password});
      ASSERT_EQ(run_program(argv, files_.path()).status, 0);
    }
    // weather may write below quorvel/ and homeassistant/ and nowhere else. The test with the
    // refused message relies on this by choosing a prefix outside both.
    write_file(files_ / "acl",
               "user weather\ntopic write quorvel/#\ntopic write homeassistant/#\n"
               "user reader\ntopic read #\n");
    // Created last because the broker needs the password file and the ACL to exist when it starts.
    broker_ = std::make_unique<mosquitto_broker>(
        "per_listener_settings false\nallow_anonymous false\npassword_file " + passwords.string() +
        "\nacl_file " + (files_ / "acl").string() + "\n");
  }

  // The shared broker configuration with these credentials; empty strings stand for no user or no
  // password.
  station_config login(const std::string& user, const std::string& password) const {
    station_config config = broker_config(broker_->port());
    set_text(config.mqtt.username, user);
    set_text(config.mqtt.password, password);
    return config;
  }

  // Declared before broker_, so it is destroyed after it: the broker is gone before its password
  // file and ACL are removed.
  temp_dir files_{"quorvel-mqtt-login"};
  std::unique_ptr<mosquitto_broker> broker_;
};

TEST_F(MqttLogin, RightPasswordDelivers) {
  const station_config config = login("weather", "s3cret");
  const std::vector<publish::mqtt_message> sent =
      publish::mqtt_messages(sample_readings(), config, reading_time);
  std::string error;
  ASSERT_EQ(publish::mqtt_send(config, sent, &error), 0) << error << "\n" << broker_->log();
  // Reads back as reader, since the ACL gives weather no right to read.
  expect_retained(messages_of(broker_->port(), sent.size(), {"reader", "r3ad"}), sent);
}

TEST_F(MqttLogin, RefusedLoginsFailWithTheBrokersReason) {
  const std::string where = "broker 127.0.0.1:" + std::to_string(broker_->port());
  // A wrong password, a missing one, no login at all and an unknown user. All four have to end in
  // the same message, which carries the broker's own reason.
  const std::pair<std::string, std::string> logins[] = {
      {"weather", "wrong"}, {"weather", ""}, {"", ""}, {"nobody", "s3cret"}};
  for (const auto& [user, password] : logins) {
    SCOPED_TRACE(user + ":" + password);
    const station_config config = login(user, password);
    std::string error;
    EXPECT_EQ(
        publish::mqtt_send(config, publish::mqtt_messages(sample_readings(), config, 0), &error),
        -1);
    EXPECT_EQ(error, where + " refused the connection: Not authorized");
  }
  // Looks with an account that may read everything, so an empty result means that none of the
  // refused logins left a message behind.
  EXPECT_TRUE(messages_of(broker_->port(), 0, {"reader", "r3ad"}).empty());
}

// MQTT 5 acknowledges a message that the ACL does not let through with a
// refusal: the run fails instead of claiming the broker has it.
TEST_F(MqttLogin, MessageTheBrokerRefusesFailsTheRun) {
  // The login is valid and the discovery messages go to homeassistant/, which the ACL allows. Only
  // the state topic falls outside it, so the error has to name exactly that one.
  station_config config = login("weather", "s3cret");
  set_text(config.mqtt.topic_prefix, "elsewhere/garden");
  std::string error;
  EXPECT_EQ(
      publish::mqtt_send(config, publish::mqtt_messages(sample_readings(), config, 0), &error), -1);
  EXPECT_EQ(error, "broker 127.0.0.1:" + std::to_string(broker_->port()) +
                       " refused elsewhere/garden/state: Not authorized");
}

// ---------------------------------------------------------------------------
// Peers that stall or hang up, and the clock of a send
// ---------------------------------------------------------------------------

// MQTT 5 CONNACK: no session, success, no properties.
const std::string connack_v5("\x20\x03\x00\x00\x00", 5);

// A peer that accepts the login and then does `after`.
peer_script logging_in(after_answer after) {
  peer_script script = answering(1, connack_v5);
  script.after = after;
  return script;
}

// Outcome of one send with the time it took, so that a test can check both the error and the bound
// on the waiting.
struct timed_send {
  int result = 0;
  std::string error;
  std::chrono::milliseconds took{};
};

// Runs one send with MQTT_TIMEOUT set to `seconds`. The configuration is taken by value, so the
// caller's copy keeps its own timeout.
timed_send send_with_limit(station_config config, int seconds) {
  config.mqtt.timeout = seconds;
  timed_send out;
  // The steady clock does not jump when the system time is set, so the measured span stays valid.
  const auto start = std::chrono::steady_clock::now();
  out.result =
      publish::mqtt_send(config, publish::mqtt_messages(sample_readings(), config, 0), &out.error);
  // The cast cuts off fractions: 999.9 ms counts as 999 ms and would miss the lower bound of
  // expect_stall.
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return out;
}

// A stall ends at MQTT_TIMEOUT (1 s here), not at some default of the
// library or the kernel.
void expect_stall(const timed_send& out, int port, const std::string& what) {
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.error, "broker 127.0.0.1:" + std::to_string(port) + " " + what);
  // The lower bound tells a real wait from an early failure with the same text; the upper one
  // leaves 4 s for a slow machine.
  EXPECT_GE(out.took, 1s);
  EXPECT_LT(out.took, 5s);
}

// ---------------------------------------------------------------------------
// TLS
// ---------------------------------------------------------------------------

class MqttTls : public testing::Test {
 protected:
  // Two CAs of their own, each with a certificate for 127.0.0.1 and one for
  // a client.
  static void SetUpTestSuite() {
    // Shared by all tests of the suite, so the certificates are made once. It is held by pointer
    // so that TearDownTestSuite can remove the directory at a set time, and each CA has a
    // directory of its own to keep the files apart.
    files_ = new temp_dir("quorvel-mqtt-tls");
    std::filesystem::create_directory(files_->path() / "ours");
    std::filesystem::create_directory(files_->path() / "other");
    ours_ = make_test_certificates(files_->path() / "ours");
    other_ = make_test_certificates(files_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }

  // Broker settings for a TLS listener with our server certificate. With `require_certificate` the
  // broker also demands a client certificate, which it checks against our CA.
  static std::string listener(bool require_certificate) {
    return "cafile " + ours_.ca.string() + "\ncertfile " + ours_.server_cert.string() +
           "\nkeyfile " + ours_.server_key.string() + "\nrequire_certificate " +
           (require_certificate ? "true" : "false") + "\n";
  }

  // Setting the CA is what switches TLS on; `ca` decides whether the broker's certificate will
  // verify.
  static station_config tls_config(int port, const std::filesystem::path& ca) {
    station_config config = broker_config(port);
    set_text(config.mqtt.tls.ca, ca.string());
    return config;
  }

  // A subscriber that trusts our CA and brings neither a login nor a client certificate. It suits
  // only listeners that do not require one.
  static subscriber_login trusting() { return {"", "", ours_.ca.string(), "", ""}; }

  static temp_dir* files_;
  static test_certificates ours_, other_;
};

temp_dir* MqttTls::files_ = nullptr;
test_certificates MqttTls::ours_, MqttTls::other_;

TEST_F(MqttTls, VerifiedBrokerGetsTheMessages) {
  // Anonymous logins are allowed here, so whether a send succeeds depends on TLS alone.
  mosquitto_broker broker("allow_anonymous true\n", listener(false));
  const station_config config = tls_config(broker.port(), ours_.ca);
  const std::vector<publish::mqtt_message> sent =
      publish::mqtt_messages(sample_readings(), config, reading_time);
  std::string error;
  ASSERT_EQ(publish::mqtt_send(config, sent, &error), 0) << error << "\n" << broker.log();
  expect_retained(messages_of(broker.port(), sent.size(), trusting()), sent);
}

TEST_F(MqttTls, BrokerThatDoesNotVerifyIsLeftBeforeTheLogin) {
  mosquitto_broker broker("allow_anonymous true\n", listener(false));
  // Each case breaks one half of the verification: the first the chain to the CA, the second the
  // match between certificate and host.
  struct tls_case {
    const char* host;
    std::filesystem::path ca;
  };
  // Signed by another CA; a certificate for the address 127.0.0.1 reached
  // as 127.1, the same address written short, which the check takes for a
  // name that the certificate does not hold. No name is looked up: a
  // machine without an /etc/hosts runs it too.
  for (const tls_case& c : {tls_case{"127.0.0.1", other_.ca}, tls_case{"127.1", ours_.ca}}) {
    SCOPED_TRACE(c.host + std::string(" ") + c.ca.string());
    station_config config = tls_config(broker.port(), c.ca);
    set_text(config.mqtt.host, c.host);
    // Credentials are set so that the checks below mean something: the client has some to give
    // away, and they must not turn up in the error.
    set_text(config.mqtt.username, "weather");
    set_text(config.mqtt.password, "s3cret");
    std::string error;
    EXPECT_EQ(
        publish::mqtt_send(config, publish::mqtt_messages(sample_readings(), config, 0), &error),
        -1);
    EXPECT_THAT(error, HasSubstr("cannot connect to broker " + std::string(c.host) + ":" +
                                 std::to_string(broker.port()) + ": A TLS error occurred"));
    // Only parts of the text are compared, since the detail comes from the TLS library and its
    // wording may differ between versions.
    EXPECT_THAT(error, HasSubstr("certificate verify failed"));
    EXPECT_THAT(error, Not(HasSubstr("s3cret")));
  }
  // The broker would have accepted any login, so an empty store shows that no message got through
  // before the connection was given up.
  EXPECT_TRUE(messages_of(broker.port(), 0, trusting()).empty());
}

TEST_F(MqttTls, ClientCertificateWhenTheBrokerAsksForOne) {
  mosquitto_broker broker("allow_anonymous true\n", listener(true));
  station_config config = tls_config(broker.port(), ours_.ca);
  // Built once for all three attempts: first without a certificate, then with one from the other
  // CA, then with the right one. The certificate settings do not enter the messages.
  const std::vector<publish::mqtt_message> sent =
      publish::mqtt_messages(sample_readings(), config, reading_time);
  const std::string where = "cannot connect to broker 127.0.0.1:" + std::to_string(broker.port());
  std::string error;
  EXPECT_EQ(publish::mqtt_send(config, sent, &error), -1);
  // TLS 1.3 lets the client finish its handshake before the broker checks
  // for a certificate: the refusal comes as an alert or as a reset.
  EXPECT_THAT(error, testing::StartsWith(where + ": "));

  // Certificate and key always change together. Setting one alone, or mixing the pairs, would fail
  // on the client's side and never reach the broker's check.
  set_text(config.mqtt.tls.cert, other_.client_cert.string());  // signed by another CA
  set_text(config.mqtt.tls.key, other_.client_key.string());
  EXPECT_EQ(publish::mqtt_send(config, sent, &error), -1);
  EXPECT_THAT(error, testing::StartsWith(where + ": "));

  set_text(config.mqtt.tls.cert, ours_.client_cert.string());
  set_text(config.mqtt.tls.key, ours_.client_key.string());
  ASSERT_EQ(publish::mqtt_send(config, sent, &error), 0) << error << "\n" << broker.log();
  // The listener demands a certificate from every client, so the subscriber has to present one as
  // well; trusting() would be turned away.
  const subscriber_login login{"", "", ours_.ca.string(), ours_.client_cert.string(),
                               ours_.client_key.string()};
  expect_retained(messages_of(broker.port(), sent.size(), login), sent);
}

TEST_F(MqttTls, MissingFilesAreNamedBeforeConnecting) {
  const std::string nothing = (files_->path() / "nothing").string();
  // Nothing is expected to listen on this port. The error has to be about the file, which shows
  // that the files are checked before a connection is tried.
  station_config config = tls_config(1, ours_.ca);
  set_text(config.mqtt.tls.cert, ours_.client_cert.string());
  set_text(config.mqtt.tls.key, nothing);
  std::string error;
  EXPECT_EQ(publish::mqtt_send(config, {}, &error), -1);
  EXPECT_EQ(error, "MQTT_TLS_KEY " + nothing + ": No such file or directory");
  // The key is still missing at this point, yet the error has to name the CA: it is checked before
  // the key.
  set_text(config.mqtt.tls.ca, nothing);
  EXPECT_EQ(publish::mqtt_send(config, {}, &error), -1);
  EXPECT_EQ(error, "MQTT_TLS_CA " + nothing + ": No such file or directory");
}

TEST_F(MqttTls, SilentListenerIsAStall) {
  // The peer takes the TCP connection and says nothing, so the client hangs in the TLS handshake.
  // MQTT_TIMEOUT has to cover that phase too, not only the exchange of messages.
  silent_listener silent;
  const int port = static_cast<int>(silent.port());
  expect_stall(send_with_limit(tls_config(port, ours_.ca), 1), port,
               "did not answer within 1 s (MQTT_TIMEOUT)");
  // Waits 0 ms because the send is already over. It confirms that the client did connect, so the
  // stall was not merely a failure to reach the port.
  EXPECT_TRUE(silent.wait_for_client(0ms));
}

// ---------------------------------------------------------------------------
// Brokers that are down, stall or hang up: bounded failures
// ---------------------------------------------------------------------------

TEST(MqttFailures, BrokerThatIsDown) {
  const refusing_port down;
  const int port = static_cast<int>(down.port());
  // A refused connection is reported at once under its own text, so the limit of 10 s should not
  // come into play; the error must not be the one for a timeout.
  const timed_send out = send_with_limit(broker_config(port), 10);
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.error,
            "cannot connect to broker 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(MqttFailures, SilentListenerIsAStall) {
  silent_listener silent;
  const int port = static_cast<int>(silent.port());
  // Without TLS the client waits for the answer to its login instead of a handshake, and the error
  // is the same as in the TLS case.
  expect_stall(send_with_limit(broker_config(port), 1), port,
               "did not answer within 1 s (MQTT_TIMEOUT)");
  EXPECT_TRUE(silent.wait_for_client(0ms));
}

TEST(MqttFailures, StoppedBrokerIsAStall) {
  mosquitto_broker broker;
  ASSERT_TRUE(broker.pause());
  const timed_send out = send_with_limit(broker_config(broker.port()), 1);
  // Resumed as soon as the send is over, before the outcome is checked and before the destructor
  // has to end the broker.
  broker.resume();
  expect_stall(out, broker.port(), "did not answer within 1 s (MQTT_TIMEOUT)");
}

// The login is accepted and no message is ever acknowledged: the broker may
// not have them, so the run fails.
TEST(MqttFailures, BrokerThatNeverAcknowledges) {
  tcp_peer peer(logging_in(after_answer::stay_silent));
  const station_config config = broker_config(peer.port());
  // Taken from the message list itself, so the expected text follows when a quantity is added; for
  // this station it is 19.
  const std::size_t all = publish::mqtt_messages(sample_readings(), config, 0).size();
  expect_stall(send_with_limit(config, 1), peer.port(),
               "acknowledged 0 of " + std::to_string(all) + " messages within 1 s (MQTT_TIMEOUT)");
  // The state is the last message of the list, so finding its topic at the peer shows that the
  // client sends on without waiting for the earlier acknowledgements.
  EXPECT_THAT(peer.finish().value_or(""), HasSubstr("quorvel/ttyUSB0/state"));
}

// Writing to a peer that has gone raises SIGPIPE; it must fail the output,
// not end the program.
TEST(MqttFailures, BrokerThatHangsUpAfterTheLogin) {
  // When the client notices the hang-up, on a write or on a read, depends on timing. Three runs
  // give the race more than one chance to go the other way.
  for (int run = 0; run < 3; ++run) {
    tcp_peer peer(logging_in(after_answer::hang_up));
    const timed_send out = send_with_limit(broker_config(peer.port()), 5);
    EXPECT_EQ(out.result, -1);
    // Only the start is fixed, as the reason behind the colon may differ with the moment at which
    // the connection breaks.
    EXPECT_THAT(out.error, HasSubstr("broker 127.0.0.1:" + std::to_string(peer.port()) + ": "));
    // The limit is 5 s as well, so a lost connection has to end the send early instead of using up
    // the timeout.
    EXPECT_LT(out.took, 5s);
  }
}

// A broker that says why it ends the connection (an MQTT 5 DISCONNECT with
// a reason code) is quoted, never "Success".
TEST(MqttFailures, DisconnectNamesTheBrokersReason) {
  // Each string gets its length of 4 explicitly, because construction from a plain literal would
  // stop at the trailing zero byte and cut the packet short. The cases differ in the third byte,
  // the reason code.
  const struct {
    std::string disconnect;
    std::string said;
  } cases[] = {
      {std::string("\xE0\x02\x8B\x00", 4), "closed the connection: Server shutting down"},
      {std::string("\xE0\x02\x8D\x00", 4), "closed the connection: Keep Alive timeout"},
      {std::string("\xE0\x02\x97\x00", 4), "closed the connection: Quota exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // Login answer and DISCONNECT go out as one block, so the client may find both in a single
    // read, before any message is acknowledged. The reason still has to reach the error text.
    tcp_peer peer(answering(1, connack_v5 + c.disconnect));
    const timed_send out = send_with_limit(broker_config(peer.port()), 5);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.error, "broker 127.0.0.1:" + std::to_string(peer.port()) + " " + c.said);
  }
}

}  // namespace
}  // namespace quorvel
