#include "publish/mqtt.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pthread.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "base/utc_time.h"
#include "base/version.h"
#include "config/config.h"
#include "config/units.h"
#include "fs/files.h"
#include "net/net.h"
#include "station/quantities.h"

namespace quorvel::publish {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view state_level = "/state";
// What the device of the discovery messages is called, before the last level
// of the topic prefix.
constexpr std::string_view device_name_start = "Weather station ";
constexpr std::string_view device_model = "Weather station console";
// Longer than any run of quorvel publish: the session ends with the run.
constexpr int send_keepalive_seconds = 60;

// A text field of a record, which need not be terminated.
template <std::size_t N>
std::string text(const char (&field)[N]) {
  // Taking the array by reference passes its size along, which a pointer would lose. The result is
  // a copy with a terminator, as the C calls below need.
  return std::string(config_text(field));
}

// What the state carries: the quantities of the row, and the values derived
// from them.
constexpr bool in_state(const quantity_info& q) {
  return in_row(q) || is_derived(q);
}

// The state's field of a quantity: its value at the console's
// resolution in the base unit (a whole number where it has no decimals), or
// its text; null when it is not known.
json state_value(const current_readings& r, const quantity_info& q) {
  if (q.number == nullptr) {
    const std::string_view t = text_of(r, q);
    return t.empty() ? json(nullptr) : json(std::string(t));
  }
  const double v = number_of(r, q);
  if (!std::isfinite(v)) return nullptr;
  const int decimals = decimals_of(q, default_configuration, false);
  return decimals == 0 ? json(std::llround(v)) : json(rounded(v, decimals));
}

// Home Assistant's unit of a quantity: the base unit of its kind, unless it
// names its own.
std::string_view ha_unit(const quantity_info& q) {
  static const unit_labels base = labels_for(default_configuration);
  return q.ha_unit.empty() ? label_of(base, q.kind) : q.ha_unit;
}

static_assert(base_unit(unit_quantity::temperature).label == "°C" &&
              base_unit(unit_quantity::wind_speed).label == "m/s" &&
              base_unit(unit_quantity::rain).label == "mm" &&
              base_unit(unit_quantity::pressure).label == "hPa");

// Every character but letters, digits, '-' and '_' made '_': what Home
// Assistant takes in a node id, and what a topic level holds plainly.
std::string plain_name(std::string_view text) {
  std::string name(text);
  // Works on bytes, not characters: a two-byte UTF-8 letter becomes two underscores. The ranges
  // are spelled out, so the locale has no say.
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return name;
}

// Never throws on bytes that are not UTF-8: they become U+FFFD.
std::string dump(const json& j) {
  // An indent of -1 puts the JSON on one line, which the dry run's one line per message relies on.
  // The false leaves characters such as the degree sign as UTF-8 instead of escaping them.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string broker_name(const station_config& config) {
  return text(config.mqtt.host) + ":" + std::to_string(mqtt_port(config));
}

// ---------------------------------------------------------------------------
// The exchange with the broker
// ---------------------------------------------------------------------------

// What the library's callbacks report, for the loop of a session.
struct exchange {
  bool connack = false;
  int connack_reason = 0;
  bool disconnected = false;
  int disconnect_reason = 0;    // the library's: 0, or MOSQ_ERR_* for a lost connection
  int disconnect_code = -1;     // the MQTT reason code of the broker's DISCONNECT; -1: none came
  std::string disconnect_text;  // and its reason string
  std::map<int, std::string> pending;  // message id -> its topic
  std::size_t acknowledged = 0;
  std::string refused;            // the first message the broker refused, and why
  std::string library_complaint;  // the library's last error or warning, e.g. from OpenSSL
};

// `user` is the pointer given to mosquitto_new, so it must have pointed to an exchange, and that
// exchange must outlive the client.
exchange& of(void* user) {
  return *static_cast<exchange*>(user);
}

// Called from within mosquitto_loop on the thread of mqtt_send, which starts no library thread;
// that is why the exchange needs no lock.
void on_connect(mosquitto*, void* user, int reason, int, const mosquitto_property*) {
  of(user).connack = true;
  of(user).connack_reason = reason;
}

void on_disconnect(mosquitto*, void* user, int reason, const mosquitto_property*) {
  of(user).disconnected = true;
  of(user).disconnect_reason = reason;
}

void on_publish(mosquitto*, void* user, int mid, int reason, const mosquitto_property*) {
  exchange& ex = of(user);
  const auto found = ex.pending.find(mid);
  if (found == ex.pending.end()) return;
  // MQTT 5: codes from 0x80 on refuse the message; below, 0x10 "no matching
  // subscribers" among them, the broker has it.
  if (reason >= 0x80 && ex.refused.empty()) {
    ex.refused = found->second + ": " + mosquitto_reason_string(reason);
  }
  if (reason < 0x80) ++ex.acknowledged;
  ex.pending.erase(found);
}

void on_log(mosquitto*, void* user, int level, const char* text) {
  if (text == nullptr) return;
  if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0) of(user).library_complaint = text;
  // The library hands the disconnect callback 0 for a broker's DISCONNECT,
  // whatever its reason code; only its log line carries the code.
  constexpr std::string_view received = "Received DISCONNECT (";
  const std::string_view line = text;
  const std::size_t at = line.find(received);
  if (at != std::string_view::npos) {
    const std::string_view digits = line.substr(at + received.size());
    int code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error == std::errc{} && end != digits.data() && *end == ')')
      of(user).disconnect_code = code;
  }
}

// An encrypted key would make the TLS library ask on the terminal; there is
// no one to answer a timer's run, so it gets no password and fails.
int no_key_password(char*, int, int, void*) {
  // The return value is the password's length; the buffer stays untouched.
  return 0;
}

// The library's error, with the system's reason or the library's own words
// where they say more.
std::string reason_of(int rc, int saved_errno, const exchange& ex) {
  std::string reason;
  // MOSQ_ERR_ERRNO only says that a system call failed, and errno says why. With errno at 0 the
  // system's text would describe a success, so the library's text is used instead.
  if (rc == MOSQ_ERR_ERRNO && saved_errno != 0) {
    reason = std::strerror(saved_errno);
  } else {
    reason = mosquitto_strerror(rc);
    // The library ends its texts with a period; without it, the parenthesis below or the end of
    // the line follows cleanly.
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
  }
  if (!ex.library_complaint.empty()) {
    reason += " (" + ex.library_complaint + ")";
  }
  return reason;
}

// How the connection ended: the broker's reason ("closed the connection:
// Server shutting down"), or the library's for a connection that was lost
// without one.
std::string disconnect_cause(const exchange& ex) {
  if (ex.disconnect_code >= 0) {
    return std::string("closed the connection: ") + mosquitto_reason_string(ex.disconnect_code);
  }
  if (ex.disconnect_reason != 0) {
    return "lost the connection: " + reason_of(ex.disconnect_reason, 0, ex);
  }
  // Never "Success": a library that words its log otherwise gives no code.
  return "closed the connection";
}

// SIGPIPE stays blocked while the exchange runs: a broker that hangs up must
// fail this output, not end the process. A SIGPIPE raised meanwhile is taken
// before the old mask comes back.
class sigpipe_blocked {
 public:
  sigpipe_blocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // Asked before blocking: a SIGPIPE already pending here was not caused by the exchange, and
    // the destructor must leave it alone.
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~sigpipe_blocked() {
    sigset_t pending;
    sigpending(&pending);
    // Unblocking with a new SIGPIPE still pending would deliver it at once, and its default action
    // ends the process.
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      // A zero timeout only polls, so this cannot hang if the signal is gone.
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    // Puts the whole old mask back rather than unblocking SIGPIPE, so a caller that had it blocked
    // keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  sigpipe_blocked(const sigpipe_blocked&) = delete;
  sigpipe_blocked& operator=(const sigpipe_blocked&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

// Ties cleanup to scope, so that each early return of mqtt_send is covered.
struct library_use {
  library_use() { mosquitto_lib_init(); }
  ~library_use() { mosquitto_lib_cleanup(); }
  library_use(const library_use&) = delete;
  library_use& operator=(const library_use&) = delete;
};

struct client_deleter {
  void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};

// Each TLS file given must be readable: the library would only say that an
// argument is invalid.
std::string unreadable_tls_file(const station_config& config) {
  const std::pair<const char*, std::string> files[] = {
      {"MQTT_TLS_CA", text(config.mqtt.tls.ca)},
      {"MQTT_TLS_CERT", text(config.mqtt.tls.cert)},
      {"MQTT_TLS_KEY", text(config.mqtt.tls.key)},
  };
  for (const auto& [key, path] : files) {
    if (path.empty()) continue;
    // Opened as the library will open it, but never waiting on a FIFO.
    const outcome<fs::unique_fd> file = fs::open_regular_file(path, O_RDONLY, fs::links::follow);
    if (!file) return std::string(key) + " " + file.failed->text;
  }
  return "";
}

// Returns -1 so that a caller can fail in one return statement. A null `error` drops the text.
int failed(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return -1;
}

}  // namespace

std::string mqtt_topic_prefix(const station_config& config) {
  if (config.mqtt.topic_prefix[0] != '\0') return text(config.mqtt.topic_prefix);
  const std::string_view device = config_text(config.serial_device);
  const std::size_t slash = device.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? device : device.substr(slash + 1);
  return "quorvel/" + (file.empty() ? std::string("station") : plain_name(file));
}

std::string mqtt_node_id(const station_config& config) {
  // The node has to be a single topic level: a slash left in it would push the quantity and
  // "config" out of the places where Home Assistant looks for them.
  return plain_name(mqtt_topic_prefix(config));
}

std::string mqtt_client_id(const station_config& config) {
  return config.mqtt.client_id[0] != '\0' ? text(config.mqtt.client_id) : mqtt_node_id(config);
}

int mqtt_port(const station_config& config) {
  if (config.mqtt.port != 0) return config.mqtt.port;
  return config.mqtt.tls.ca[0] != '\0' ? mqtt_tls_port : mqtt_plain_port;
}

std::string mqtt_state_topic(const station_config& config) {
  return mqtt_topic_prefix(config) + std::string(state_level);
}

std::string mqtt_state_payload(const current_readings& readings, std::time_t time) {
  json state = {{"time", utc_time_text(time, utc_form::iso8601)}};
  for (const quantity_info& q : quantities) {
    if (in_state(q)) state[std::string(q.key)] = state_value(readings, q);
  }
  return dump(state);
}

namespace {

// The device that every entity belongs to.
json device_of(const station_config& config) {
  const std::string prefix = mqtt_topic_prefix(config);
  const std::size_t last_slash = prefix.find_last_of('/');
  const std::string label = last_slash == std::string::npos || last_slash + 1 == prefix.size()
                                ? prefix
                                : prefix.substr(last_slash + 1);
  return {
      {"identifiers", json::array({mqtt_node_id(config)})},
      {"name", std::string(device_name_start) + label},
      {"model", device_model},
      {"sw_version", version},
  };
}

// An entity's discovery message without its device and what follows it.
json entity_of(const station_config& config, std::string_view key, std::string_view title,
               const std::string& state_topic) {
  return {
      {"name", title},
      {"unique_id", mqtt_node_id(config) + "_" + std::string(key)},
      {"state_topic", state_topic},
      {"value_template", "{{ value_json." + std::string(key) + " }}"},
  };
}

std::string discovery_topic(const station_config& config, std::string_view key) {
  return text(config.mqtt.discovery_prefix) + "/sensor/" + mqtt_node_id(config) + "/" +
         std::string(key) + "/config";
}

json availability_of(std::initializer_list<std::string> topics) {
  json list = json::array();
  for (const std::string& topic : topics) list.push_back({{"topic", topic}});
  return list;
}

// The parts of the health, as Home Assistant shows them.
struct health_entity {
  std::string_view key, title, device_class, unit;
  std::optional<long long> station_health::*value;
};
constexpr health_entity health_entities[] = {
    {"newest_row_age", "Age of the newest stored row", "duration", "s",
     &station_health::newest_row_age},
    {"spool_rows", "Rows waiting in the spool", "", "", &station_health::spool_rows},
    {"link_retries", "Link retries of the last read", "", "", &station_health::link_retries},
};

}  // namespace

std::vector<mqtt_message> mqtt_discovery_messages(const station_config& config, bool live) {
  const json device = device_of(config);
  std::vector<mqtt_message> messages;
  for (const quantity_info& q : quantities) {
    if (!in_state(q)) continue;
    json entity = entity_of(config, q.key, q.title, mqtt_state_topic(config));
    if (!q.ha_device_class.empty()) entity["device_class"] = q.ha_device_class;
    if (const std::string_view unit = ha_unit(q); !unit.empty()) {
      entity["unit_of_measurement"] = unit;
    }
    if (!q.ha_state_class.empty()) entity["state_class"] = q.ha_state_class;
    if (config.mqtt.expire_after > 0) entity["expire_after"] = config.mqtt.expire_after;
    if (live) {
      // A value is the weather's only while the service runs and the
      // console answers it.
      entity["availability"] =
          availability_of({mqtt_availability_topic(config), mqtt_console_topic(config)});
      entity["availability_mode"] = "all";
    }
    entity["device"] = device;
    messages.push_back({discovery_topic(config, q.key), dump(entity)});
  }
  return messages;
}

std::string mqtt_availability_topic(const station_config& config) {
  return mqtt_topic_prefix(config) + "/availability";
}

std::string mqtt_console_topic(const station_config& config) {
  return mqtt_topic_prefix(config) + "/console";
}

std::string mqtt_health_topic(const station_config& config) {
  return mqtt_topic_prefix(config) + "/health";
}

std::string mqtt_health_payload(const station_health& health, std::time_t time) {
  json state = {{"time", utc_time_text(time, utc_form::iso8601)}};
  for (const health_entity& e : health_entities) {
    const std::optional<long long>& v = health.*e.value;
    state[std::string(e.key)] = v ? json(*v) : json(nullptr);
  }
  return dump(state);
}

std::vector<mqtt_message> mqtt_health_discovery_messages(const station_config& config) {
  const json device = device_of(config);
  std::vector<mqtt_message> messages;
  for (const health_entity& e : health_entities) {
    json entity = entity_of(config, e.key, e.title, mqtt_health_topic(config));
    if (!e.device_class.empty()) entity["device_class"] = e.device_class;
    if (!e.unit.empty()) entity["unit_of_measurement"] = e.unit;
    entity["state_class"] = "measurement";
    entity["entity_category"] = "diagnostic";
    // Told while the console is lost too: then they say why.
    entity["availability"] = availability_of({mqtt_availability_topic(config)});
    entity["device"] = device;
    messages.push_back({discovery_topic(config, e.key), dump(entity)});
  }
  return messages;
}

std::vector<mqtt_message> mqtt_messages(const current_readings& readings,
                                        const station_config& config, std::time_t time) {
  std::vector<mqtt_message> messages = mqtt_discovery_messages(config);
  // Goes last, so the entities are announced before their values. With the 15 quantities of the
  // table, a run sends 16 messages.
  messages.push_back({mqtt_state_topic(config), mqtt_state_payload(readings, time)});
  return messages;
}

std::vector<mqtt_message> mqtt_clearing_messages(const station_config& config) {
  // quorvel live's own topics first, then those of every run.
  std::vector<mqtt_message> messages = mqtt_health_discovery_messages(config);
  for (const std::string& topic :
       {mqtt_availability_topic(config), mqtt_console_topic(config), mqtt_health_topic(config)}) {
    messages.push_back({topic, ""});
  }
  for (mqtt_message& m : mqtt_messages(current_readings{}, config, 0)) messages.push_back(m);
  for (mqtt_message& m : messages) m.payload.clear();
  return messages;
}

std::string mqtt_settings_problem(const station_config& config) {
  for (std::string problem :
       {mqtt_topic_problem("MQTT_TOPIC_PREFIX", mqtt_topic_prefix(config)),
        mqtt_topic_problem("MQTT_DISCOVERY_PREFIX", text(config.mqtt.discovery_prefix)),
        mqtt_tls_problem(config)}) {
    if (!problem.empty()) return problem;
  }
  return "";
}

std::string mqtt_tls_problem(const station_config& config) {
  const bool cert = config.mqtt.tls.cert[0] != '\0';
  const bool key = config.mqtt.tls.key[0] != '\0';
  if (cert != key) return "MQTT_TLS_CERT and MQTT_TLS_KEY are set together or not at all";
  if (cert && config.mqtt.tls.ca[0] == '\0') {
    return "MQTT_TLS_CERT and MQTT_TLS_KEY need MQTT_TLS_CA (TLS)";
  }
  return "";
}

std::string mqtt_dry_run_text(const station_config& config,
                              std::span<const mqtt_message> messages) {
  std::string out = "mqtt: broker " + broker_name(config) + ", client id " + mqtt_client_id(config);
  if (config.mqtt.username[0] == '\0') {
    out += ", no login";
  } else {
    out += ", user " + text(config.mqtt.username) +
           (config.mqtt.password[0] != '\0' ? ", password ***" : ", no password");
  }
  if (config.mqtt.tls.ca[0] == '\0') {
    out += ", no TLS";
  } else {
    out += ", TLS with CA " + text(config.mqtt.tls.ca);
    if (config.mqtt.tls.cert[0] != '\0') {
      out += ", client certificate " + text(config.mqtt.tls.cert) + " and key " +
             text(config.mqtt.tls.key);
    }
  }
  out += '\n';
  for (const mqtt_message& m : messages) {
    out += "mqtt: " + m.topic + " (retained, QoS " + std::to_string(mqtt_qos) + ") " + m.payload +
           "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------

struct mqtt_session::state {
  const library_use library;  // first in, last out: the client is gone before the cleanup
  std::unique_ptr<mosquitto, client_deleter> client;
  exchange ex;
  std::string broker;  // "broker HOST:PORT"
  int timeout = 0;     // MQTT_TIMEOUT

  // Runs the client's loop until `done` holds, or fails with one line: the
  // broker refused the login or a message, ended the connection, or
  // `deadline` passed (`late` says what had not come by then).
  template <typename Done, typename Late>
  std::string wait(std::chrono::steady_clock::time_point deadline, Done done, Late late) {
    mosquitto* m = client.get();
    for (;;) {
      if (ex.connack && ex.connack_reason != 0) {
        return broker + " refused the connection: " + mosquitto_reason_string(ex.connack_reason);
      }
      if (!ex.refused.empty()) return broker + " refused " + ex.refused;
      if (done()) return "";
      if (ex.disconnected) return broker + " " + disconnect_cause(ex);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return broker + " " + late() + " within " + std::to_string(timeout) + " s (MQTT_TIMEOUT)";
      }
      errno = 0;
      const int rc =
          mosquitto_loop(m, static_cast<int>(std::min<long long>(left.count(), 1000)), 1);
      if (rc != MOSQ_ERR_SUCCESS) {
        const int saved = errno;
        if (!ex.refused.empty()) return broker + " refused " + ex.refused;
        if (ex.connack && ex.connack_reason != 0) continue;  // said above, with its reason
        const char* stage = ex.connack ? "lost the connection to " : "cannot connect to ";
        return stage + broker + ": " + reason_of(rc, saved, ex);
      }
    }
  }

  std::string open(const station_config& config, const mqtt_message* will, int keepalive,
                   std::chrono::steady_clock::time_point deadline) {
    broker = "broker " + broker_name(config);
    timeout = config.mqtt.timeout;
    client.reset(mosquitto_new(mqtt_client_id(config).c_str(), true, &ex));
    if (!client) return "cannot make an MQTT client: " + std::string(std::strerror(errno));
    mosquitto* m = client.get();
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m, on_connect);
    mosquitto_disconnect_v5_callback_set(m, on_disconnect);
    mosquitto_publish_v5_callback_set(m, on_publish);
    mosquitto_log_callback_set(m, on_log);
    if (config.mqtt.username[0] != '\0') {
      const std::string user = text(config.mqtt.username);
      const std::string password = text(config.mqtt.password);
      const int rc =
          mosquitto_username_pw_set(m, user.c_str(), password.empty() ? nullptr : password.c_str());
      if (rc != MOSQ_ERR_SUCCESS) {
        return "MQTT_USERNAME or MQTT_PASSWORD: " + reason_of(rc, errno, ex);
      }
    }
    if (config.mqtt.tls.ca[0] != '\0') {
      const std::string ca = text(config.mqtt.tls.ca);
      const std::string cert = text(config.mqtt.tls.cert);
      const std::string key = text(config.mqtt.tls.key);
      const int rc =
          mosquitto_tls_set(m, ca.c_str(), nullptr, cert.empty() ? nullptr : cert.c_str(),
                            cert.empty() ? nullptr : key.c_str(), no_key_password);
      if (rc != MOSQ_ERR_SUCCESS) {
        return "MQTT_TLS_CA, MQTT_TLS_CERT or MQTT_TLS_KEY: " + reason_of(rc, errno, ex);
      }
    }
    if (will != nullptr) {
      const int rc =
          mosquitto_will_set(m, will->topic.c_str(), static_cast<int>(will->payload.size()),
                             will->payload.data(), mqtt_qos, true);
      if (rc != MOSQ_ERR_SUCCESS) {
        return "cannot set the will on " + will->topic + ": " + reason_of(rc, errno, ex);
      }
    }
    errno = 0;
    const std::string host = text(config.mqtt.host);
    const int rc = mosquitto_connect_async(m, host.c_str(), mqtt_port(config), keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
      const int saved = errno;
      return "cannot connect to " + broker + ": " + reason_of(rc, saved, ex);
    }
    return wait(
        deadline, [&] { return ex.connack; }, [] { return std::string("did not answer"); });
  }

  std::string publish(std::span<const mqtt_message> messages,
                      std::chrono::steady_clock::time_point deadline) {
    mosquitto* m = client.get();
    ex.acknowledged = 0;
    for (const mqtt_message& message : messages) {
      int mid = 0;
      const int rc = mosquitto_publish(m, &mid, message.topic.c_str(),
                                       static_cast<int>(message.payload.size()),
                                       message.payload.data(), mqtt_qos, true);
      if (rc != MOSQ_ERR_SUCCESS) {
        const int saved = errno;
        return "cannot publish " + message.topic + " to " + broker + ": " +
               reason_of(rc, saved, ex);
      }
      ex.pending.emplace(mid, message.topic);
    }
    return wait(
        deadline, [&] { return ex.pending.empty(); },
        [&] {
          return "acknowledged " + std::to_string(ex.acknowledged) + " of " +
                 std::to_string(messages.size()) + " messages";
        });
  }
};

namespace {

// The checks that come before any connection: the settings, and the TLS
// files readable.
std::string session_problem(const station_config& config) {
  if (std::string problem = mqtt_settings_problem(config); !problem.empty()) return problem;
  return unreadable_tls_file(config);
}

std::chrono::steady_clock::time_point deadline_of(const station_config& config) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(config.mqtt.timeout);
}

}  // namespace

mqtt_session::mqtt_session() = default;
mqtt_session::~mqtt_session() = default;
mqtt_session::mqtt_session(mqtt_session&&) noexcept = default;
mqtt_session& mqtt_session::operator=(mqtt_session&&) noexcept = default;

std::string mqtt_session::open(const station_config& config, const mqtt_message* will,
                               int keepalive_seconds) {
  state_.reset();
  if (std::string problem = session_problem(config); !problem.empty()) return problem;
  const sigpipe_blocked no_sigpipe;
  auto opened = std::make_unique<state>();
  std::string failure = opened->open(config, will, keepalive_seconds, deadline_of(config));
  if (failure.empty()) state_ = std::move(opened);
  return failure;
}

std::string mqtt_session::publish(std::span<const mqtt_message> messages) {
  if (!state_) return "not connected to the broker";
  const sigpipe_blocked no_sigpipe;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(state_->timeout);
  std::string failure = state_->publish(messages, deadline);
  if (!failure.empty()) state_.reset();
  return failure;
}

void mqtt_session::close() {
  if (!state_) return;
  const sigpipe_blocked no_sigpipe;
  mosquitto_disconnect(state_->client.get());
  state_.reset();
}

int mqtt_send(const station_config& config, std::span<const mqtt_message> messages,
              std::string* error) {
  if (std::string problem = session_problem(config); !problem.empty()) {
    return failed(error, problem);
  }
  // One limit for the whole exchange, connecting and every acknowledgement.
  const auto deadline = deadline_of(config);
  const sigpipe_blocked no_sigpipe;
  mqtt_session::state session;
  std::string failure = session.open(config, nullptr, send_keepalive_seconds, deadline);
  if (failure.empty()) failure = session.publish(messages, deadline);
  if (!failure.empty()) return failed(error, failure);
  mosquitto_disconnect(session.client.get());
  return 0;
}

send_result send_mqtt(const pass_reading& reading, const station_config& config,
                      const pass_options& options) {
  if (std::string problem = mqtt_settings_problem(config); !problem.empty()) {
    return {false, problem, ""};
  }
  const std::vector<mqtt_message> messages = mqtt_messages(reading.values, config, reading.time);
  if (options.dry_run) return {true, "", mqtt_dry_run_text(config, messages)};
  std::string error;
  if (mqtt_send(config, messages, &error) != 0) return {false, error, ""};
  return {true, "",
          options.verbose ? "mqtt: " + std::to_string(messages.size()) +
                                " messages acknowledged by broker " + broker_name(config) + "\n"
                          : ""};
}

}  // namespace quorvel::publish
