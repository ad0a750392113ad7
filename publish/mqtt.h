// The MQTT output of quorvel publish: each reading as one retained JSON
// message on <prefix>/state, and the Home Assistant discovery messages that
// make every quantity an entity of one device, all retained with QoS 1.
//
// The builders are pure; mqtt_send is the only call that touches the
// network.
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
// level is MQTT_DISCOVERY_PREFIX).
std::vector<mqtt_message> mqtt_discovery_messages(const station_config& config);

// What one run sends: the discovery messages, then the state (`readings` in
// the base units, as for mqtt_state_payload).
std::vector<mqtt_message> mqtt_messages(const current_readings& readings,
                                        const station_config& config, std::time_t time);

// What removes every retained message of the output from the broker: an
// empty retained message on each topic that mqtt_messages sends to (the
// discovery topics of the node and the state), for the prefix of `config`.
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

// The output of quorvel publish (PUBLISH_MQTT yes): builds the messages of
// the reading and sends them with mqtt_send; a dry run checks the settings
// and shows mqtt_dry_run_text instead. With --verbose it tells how many
// messages the broker took.
send_result send_mqtt(const pass_reading& reading, const station_config& config,
                      const pass_options& options);

}  // namespace quorvel::publish
