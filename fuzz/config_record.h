// The record checks of the configuration fuzz target, over every row of
// visit_settings, so that a field added to the table is checked at once.
// The tests run them too, to show that they miss no field.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

#include "config/config.h"
#include "config/units.h"

namespace quorvel::fuzz {

// What is wrong with a record the loader filled: a text field without its
// terminator, a server count outside 2 to 6, a unit factor without its unit.
// Empty when nothing is.
inline std::string record_problem(const station_config& c) {
  std::string problem;
  auto fail = [&problem](std::string_view key, const char* what) {
    if (problem.empty()) problem = std::string(key) + ": " + what;
  };
  visit_settings(
      [&](const setting& s, const auto& field) {
        using field_type = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<std::remove_extent_t<field_type>, char>) {
          if (std::memchr(field, '\0', sizeof field) == nullptr) fail(s.key, "unterminated");
        } else if constexpr (std::is_same_v<field_type, aprs_server[max_aprs_servers]>) {
          for (const aprs_server& server : field) {
            if (std::memchr(server.host, '\0', sizeof server.host) == nullptr) {
              fail(s.key, "host unterminated");
            }
          }
        } else if (s.kind == setting_kind::server_count) {
          if (c.aprs_server_count < 2 || c.aprs_server_count > max_aprs_servers) {
            fail(s.key, "server count out of range");
          }
        } else if (s.kind == setting_kind::unit) {
          // The loader sets a unit's factor and the unit together, never one alone.
          if (configured_unit(c, s.quantity) == nullptr) fail(s.key, "factor without its unit");
        }
      },
      c);
  return problem;
}

// The key of the first field in which `a` and `b` differ (text fields in
// every byte of their width, every entry of the server list); empty when
// they are the same.
inline std::string record_difference(const station_config& a, const station_config& b) {
  std::string differs;
  visit_settings(
      [&](const setting& s, const auto& field_a, const auto& field_b) {
        using field_type = std::remove_cvref_t<decltype(field_a)>;
        bool same = true;
        if constexpr (std::is_same_v<std::remove_extent_t<field_type>, char>) {
          same = std::memcmp(field_a, field_b, sizeof field_a) == 0;
        } else if constexpr (std::is_same_v<field_type, aprs_server[max_aprs_servers]>) {
          for (int i = 0; i < max_aprs_servers; ++i) {
            same = same &&
                   std::memcmp(field_a[i].host, field_b[i].host, sizeof field_a[i].host) == 0 &&
                   field_a[i].port == field_b[i].port;
          }
        } else {
          same = field_a == field_b;
        }
        if (!same && differs.empty()) differs = s.key;
      },
      a, b);
  return differs;
}

}  // namespace quorvel::fuzz
