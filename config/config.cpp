// The configuration loader: defaults, the search for a file, and the effect of
// each line on the record.
#include "config/config.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <span>
#include <string_view>

#include "config/units.h"

namespace quorvel {
namespace {

// The record's text fields, each given by its member; the span carries the
// width, so a table row cannot disagree with the struct.
template <auto member>
std::span<char> field(station_config& config) {
  return config.*member;
}

struct text_setting {
  std::string_view key;
  std::span<char> (*field)(station_config&);
};

// clang-format off
constexpr text_setting text_settings[] = {
    {"SERIAL_DEVICE",                field<&station_config::serial_device>},
    {"CITIZEN_WEATHER_ID",           field<&station_config::citizen_weather_id>},
    {"CITIZEN_WEATHER_LATITUDE",     field<&station_config::citizen_weather_latitude>},
    {"CITIZEN_WEATHER_LONGITUDE",    field<&station_config::citizen_weather_longitude>},
    {"WEATHER_UNDERGROUND_ID",       field<&station_config::weather_underground_id>},
    {"WEATHER_UNDERGROUND_PASSWORD", field<&station_config::weather_underground_password>},
    {"TIMEZONE",                     field<&station_config::timezone>},
    {"MYSQL_HOST",                   field<&station_config::mysql_host>},
    {"MYSQL_USERNAME",               field<&station_config::mysql_username>},
    {"MYSQL_PASSWORD",               field<&station_config::mysql_password>},
    {"MYSQL_DATABASE",               field<&station_config::mysql_database>},
    {"PGSQL_CONNECT",                field<&station_config::pgsql_connect>},
    {"PGSQL_TABLE",                  field<&station_config::pgsql_table>},
    {"PGSQL_STATION",                field<&station_config::pgsql_station>},
    {"SPOOL_FILE",                   field<&station_config::spool_file>},
    {"MQTT_HOST",                    field<&station_config::mqtt_host>},
    {"MQTT_USERNAME",                field<&station_config::mqtt_username>},
    {"MQTT_PASSWORD",                field<&station_config::mqtt_password>},
    {"MQTT_TLS_CA",                  field<&station_config::mqtt_tls_ca>},
    {"MQTT_TLS_CERT",                field<&station_config::mqtt_tls_cert>},
    {"MQTT_TLS_KEY",                 field<&station_config::mqtt_tls_key>},
    {"MQTT_CLIENT_ID",               field<&station_config::mqtt_client_id>},
    {"MQTT_TOPIC_PREFIX",            field<&station_config::mqtt_topic_prefix>},
    {"MQTT_DISCOVERY_PREFIX",        field<&station_config::mqtt_discovery_prefix>},
};
// clang-format on

// A value outside [min, max] leaves the setting as it was.
struct number_setting {
  std::string_view key;
  int station_config::*field;
  int min = INT_MIN;
  int max = INT_MAX;
};

// clang-format off
constexpr number_setting number_settings[] = {
    {"MYSQL_PORT",        &station_config::mysql_port},
    {"MQTT_PORT",         &station_config::mqtt_port,         0, 65535},
    // A day at most: beyond it a stopped station would show old values for days.
    {"MQTT_EXPIRE_AFTER", &station_config::mqtt_expire_after, 0, 86400},
    // 0 would mean no limit at all; an hour is beyond any use.
    {"MQTT_TIMEOUT",      &station_config::mqtt_timeout,      1, 3600},
};
// clang-format on

// Switches take "yes" or "no"; anything else leaves them as they were.
struct switch_setting {
  std::string_view key;
  int station_config::*field;
};

constexpr switch_setting switch_settings[] = {
    {"PUBLISH_MQTT", &station_config::publish_mqtt},
};

constexpr std::string_view aprs_server_key = "APRS_SERVER";

// White space as the C library's isspace() sees it in the "C" locale.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_key_separator(char c) {
  return c == '=' || c == ' ' || c == '\t';
}
constexpr bool is_value_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

// Copies as much of `value` as fits, zero-terminates, and clears the rest so
// that no earlier, longer value lingers behind the terminator.
void copy_text(std::span<char> field, std::string_view value) {
  const std::size_t length = std::min(value.size(), field.size() - 1);
  std::copy_n(value.data(), length, field.data());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(length), field.end(), '\0');
}

// The leading decimal integer with an optional sign; 0 when there is none.
// Values beyond the range of int are clamped.
int leading_integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr long long limit = static_cast<long long>(INT_MAX) + 1;
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), limit);
  }
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void add_aprs_server(station_config& config, std::string_view host, std::string_view port) {
  if (config.aprs_server_count < 0 || config.aprs_server_count >= max_aprs_servers) return;
  aprs_server& server = config.aprs_servers[config.aprs_server_count];
  copy_text(server.host, host);
  server.port = leading_integer(port);
  ++config.aprs_server_count;
}

// Takes every line from `next_byte` (a byte as unsigned char, or EOF) and
// applies it. Lines are cut at max_configuration_line characters; what is left
// of a long line is read and dropped.
template <typename NextByte>
void apply_lines(station_config& config, NextByte next_byte) {
  char line[max_configuration_line];
  int c = next_byte();
  for (;;) {
    while (c != EOF && is_space(static_cast<char>(c))) c = next_byte();
    if (c == EOF) return;
    std::size_t length = 0;
    while (c != EOF && c != '\n') {
      if (length < sizeof line) line[length++] = static_cast<char>(c);
      c = next_byte();
    }
    apply_configuration_line(&config, std::string_view(line, length));
  }
}

}  // namespace

configuration_fields split_configuration_line(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::size_t at = 0;
  auto take_while = [&](auto in_run) {
    const std::size_t start = at;
    while (at < line.size() && in_run(line[at])) ++at;
    return line.substr(start, at - start);
  };
  auto word = [&] {
    take_while(is_space);
    return take_while([](char c) { return !is_space(c); }).substr(0, max_configuration_word);
  };

  configuration_fields fields;
  fields.key = take_while([](char c) { return !is_key_separator(c); });
  fields.key = fields.key.substr(0, max_configuration_word);
  if (fields.key.empty() || take_while(is_key_separator).empty()) return fields;
  fields.value = word();
  if (fields.value.empty() || take_while(is_value_separator).empty()) return fields;
  fields.second_value = word();
  return fields;
}

void apply_configuration_line(station_config* config, std::string_view line) {
  const configuration_fields fields = split_configuration_line(line);
  if (fields.key.empty() || fields.key.front() == '#' || fields.value.empty()) return;

  for (const text_setting& setting : text_settings) {
    if (fields.key == setting.key) {
      copy_text(setting.field(*config), fields.value);
      return;
    }
  }
  for (const number_setting& setting : number_settings) {
    if (fields.key == setting.key) {
      const int value = leading_integer(fields.value);
      if (value >= setting.min && value <= setting.max) config->*setting.field = value;
      return;
    }
  }
  for (const switch_setting& setting : switch_settings) {
    if (fields.key == setting.key) {
      if (fields.value == "yes") config->*setting.field = 1;
      if (fields.value == "no") config->*setting.field = 0;
      return;
    }
  }
  // Unit names are compared whole and case-sensitively; an unknown one
  // leaves the setting as it was.
  if (const unit* u = find_unit(fields.key, fields.value)) {
    choose_unit(config, *u);
    return;
  }
  if (fields.key == aprs_server_key && !fields.second_value.empty()) {
    add_aprs_server(*config, fields.value, fields.second_value);
  }
}

void apply_configuration_text(station_config* config, std::string_view text) {
  std::size_t at = 0;
  apply_lines(*config, [&]() -> int {
    return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
  });
}

int get_configuration_from(station_config* config, const char* path,
                           std::span<const char* const> candidates) {
  *config = default_configuration;
  std::FILE* file = path != nullptr ? std::fopen(path, "re") : nullptr;
  for (std::size_t i = 0; file == nullptr && i < candidates.size(); ++i) {
    if (candidates[i] != nullptr) file = std::fopen(candidates[i], "re");
  }
  if (file == nullptr) return -1;
  apply_lines(*config, [file] { return std::getc(file); });
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  return read_failed ? -1 : 0;
}

int get_configuration(station_config* config, const char* path) {
  return get_configuration_from(config, path, configuration_search_path);
}

}  // namespace quorvel
