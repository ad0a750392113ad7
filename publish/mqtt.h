// The MQTT output of quorvel publish: each reading as one retained JSON
// message on <prefix>/state, and the Home Assistant discovery messages that
// make every quantity an entity of one device, all retained with QoS 1.
//
// The builders are pure; mqtt_send and mqtt_session are the only calls that
// touch the network.
//
// Topics, for the prefix quorvel/ttyUSB0 (node quorvel_ttyUSB0):
//   quorvel/ttyUSB0/state
//   homeassistant/sensor/quorvel_ttyUSB0/temperature_outdoor/config   one per quantity
// The state holds the quantities of the row (station/quantities.h), then
// the values derived from them (heat index, apparent temperature, feels
// like), in SI units, numbers at the console's resolution (the derived ones
// to a tenth), null for a value that is not known (a value the reading
// could not take, no valid wind sample, a derived value of an unknown one):
//   {"time":"2024-03-15T13:30:00Z","temperature_indoor":21.45,...,"wind_speed":null,
//    ...,"tendency":"Steady","forecast":"Sunny","heat_index":3.5,...}
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "publish/publish.h"
#include "station/current.h"

namespace quorvel::publish {

// One message for the broker. Every message of this output is retained and
// sent with QoS 1.
struct mqtt_message {
  std::string topic;
  std::string payload;
};

inline constexpr int mqtt_qos = 1;
inline constexpr int mqtt_plain_port = 1883;
inline constexpr int mqtt_tls_port = 8883;

// MQTT_TOPIC_PREFIX, or by default "quorvel/" and the file name of
// SERIAL_DEVICE with every character but letters, digits, '-' and '_' made
// '_' ("/dev/ttyUSB0" gives "quorvel/ttyUSB0"; "station" without a file
// name).
std::string mqtt_topic_prefix(const station_config& config);

// The node of the discovery topics, the device's identifier and the start of
// every unique_id: the topic prefix with every character but letters,
// digits, '-' and '_' made '_' ("quorvel/ttyUSB0" gives "quorvel_ttyUSB0").
// Two stations on one broker have two prefixes, and so two nodes.
std::string mqtt_node_id(const station_config& config);

// MQTT_CLIENT_ID, or by default the node id.
std::string mqtt_client_id(const station_config& config);

// MQTT_PORT, or by default 1883, or 8883 when MQTT_TLS_CA asks for TLS.
int mqtt_port(const station_config& config);

// <prefix>/state
std::string mqtt_state_topic(const station_config& config);

// The state message's JSON for a reading taken at `time`, whose values are
// in the base units of config/units.h (°C, %, m/s, degrees, mm, hPa: read
// with those units chosen, as quorvel publish reads): the UTC time, then each
// quantity of the row at the console's resolution, null when not a number,
// the tendency and forecast texts among them, then the derived values.
std::string mqtt_state_payload(const current_readings& readings, std::time_t time);

// One Home Assistant discovery message per quantity, in the order of the
// state's fields: homeassistant/sensor/<node>/<quantity>/config (the first
// level is MQTT_DISCOVERY_PREFIX). With `live`, as quorvel live announces
// them: each entity is available only while both its availability topics
// say "online" (mqtt_availability_topic and mqtt_console_topic).
std::vector<mqtt_message> mqtt_discovery_messages(const station_config& config, bool live = false);

// quorvel live: "online" while it runs ("offline" as it ends, and as its
// will when the connection is lost), and "online" while the console answers.
std::string mqtt_availability_topic(const station_config& config);  // <prefix>/availability
std::string mqtt_console_topic(const station_config& config);       // <prefix>/console
inline constexpr std::string_view mqtt_online = "online";
inline constexpr std::string_view mqtt_offline = "offline";

// The station's health as quorvel live sees it; each part empty when it is
// not known.
struct station_health {
  std::optional<long long> newest_row_age;  // seconds since the newest stored row was read
  std::optional<long long> spool_rows;      // rows waiting in the spool (0: no spool)
  std::optional<long long> link_retries;    // of the last read of the console
};

// <prefix>/health
std::string mqtt_health_topic(const station_config& config);

// {"time":"2024-03-15T13:30:00Z","newest_row_age":42,"spool_rows":0,"link_retries":1},
// null for what is not known.
std::string mqtt_health_payload(const station_health& health, std::time_t time);

// The discovery messages of the health: one diagnostic entity of the device
// for each part, available while quorvel live runs.
std::vector<mqtt_message> mqtt_health_discovery_messages(const station_config& config);

// What one run sends: the discovery messages, then the state (`readings` in
// the base units, as for mqtt_state_payload).
std::vector<mqtt_message> mqtt_messages(const current_readings& readings,
                                        const station_config& config, std::time_t time);

// What removes every retained message of the output from the broker: an
// empty retained message on each topic that mqtt_messages sends to (the
// discovery topics of the node and the state), and before them on those
// that quorvel live adds (the health's discovery topics, availability,
// console and health), for the prefix of `config`.
// Home Assistant then drops the entities. For a prefix no longer used (after
// a change of MQTT_TOPIC_PREFIX or of the device), or a station gone.
std::vector<mqtt_message> mqtt_clearing_messages(const station_config& config);

// What in `config` keeps the output from working, as one line naming the
// key ("MQTT_TOPIC_PREFIX quorvel/# holds a wildcard (+ or #)"); empty when
// nothing does: the rule of each topic (config/checks.h), then
// mqtt_tls_problem. mqtt_send checks it first.
std::string mqtt_settings_problem(const station_config& config);

// The TLS files that only work together: a client certificate and its key,
// both or neither, and only with a CA (TLS). Empty when they fit.
std::string mqtt_tls_problem(const station_config& config);

// What a dry run shows: the broker, login (the password as ***) and TLS
// files in one line, then one line per message:
//   mqtt: broker localhost:1883, client id quorvel_ttyUSB0, user weather, password ***, no TLS
//   mqtt: quorvel/ttyUSB0/state (retained, QoS 1) {"time":...}
std::string mqtt_dry_run_text(const station_config& config, std::span<const mqtt_message> messages);

// Connects to the broker of `config`, publishes `messages` in order,
// retained with QoS 1, waits for the broker's acknowledgement of each and
// disconnects, all within MQTT_TIMEOUT seconds (a host name is looked up
// first, within the resolver's own limits). Returns 0 once the broker has
// acknowledged every message as accepted. Returns -1 with one line in
// `*error` (never holding the password) when the settings do not work, the
// broker cannot be reached, refuses the login, a TLS handshake fails, the
// broker refuses a message (MQTT 5 reason codes) or closes the connection,
// or the time runs out. Prints nothing.
int mqtt_send(const station_config& config, std::span<const mqtt_message> messages,
              std::string* error);

// A connection to the broker that stays open from one publish to the next
// (quorvel live), with the settings and the checks of mqtt_send. Every call
// returns within MQTT_TIMEOUT; a failure is one line as mqtt_send words it,
// and closes the session.
class mqtt_session {
 public:
  mqtt_session();
  // A session still open is dropped without a DISCONNECT: the broker then
  // publishes the will.
  ~mqtt_session();
  mqtt_session(mqtt_session&&) noexcept;
  mqtt_session& operator=(mqtt_session&&) noexcept;

  // Connects (after closing a session still open) and waits for the
  // broker's acceptance of the login. The broker publishes `will` (may be
  // null; retained, QoS 1) when the connection ends without a DISCONNECT,
  // and drops it when nothing came for 1.5 times `keepalive_seconds`.
  // Returns the failure, empty on success.
  std::string open(const station_config& config, const mqtt_message* will, int keepalive_seconds);

  // Publishes `messages` in order, retained with QoS 1, and waits for the
  // broker's acknowledgement of each.
  std::string publish(std::span<const mqtt_message> messages);

  // Says goodbye (DISCONNECT: the will is not published) and closes.
  void close();

  bool is_open() const { return state_ != nullptr; }

 private:
  struct state;
  std::unique_ptr<state> state_;
  friend int mqtt_send(const station_config&, std::span<const mqtt_message>, std::string*);
};

// The output of quorvel publish (PUBLISH_MQTT yes): builds the messages of
// the reading and sends them with mqtt_send; a dry run checks the settings
// and shows mqtt_dry_run_text instead. With --verbose it tells how many
// messages the broker took.
send_result send_mqtt(const pass_reading& reading, const station_config& config,
                      const pass_options& options);

}  // namespace quorvel::publish
