// The APRS report sender for the Citizen Weather program.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "net/net.h"
#include "net/tcp.h"

namespace quorvel {

namespace {

// Config text fields are fixed arrays; never read past one that lost its zero.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

std::string connect_failure_message(tcp_failure failure, std::string_view host) {
  const std::string name(host);
  switch (failure) {
    case tcp_failure::unresolved:
      return "Host, " + name + ", not known ";
    case tcp_failure::no_socket:
      return "Cannot open socket on " + name + " ";
    default:
      return "Cannot connect to host: " + name + " ";
  }
}

}  // namespace

std::string aprs_login_line(std::string_view citizen_weather_id) {
  std::string line = "user ";
  line += citizen_weather_id;
  line += " pass -1 vers quorvel ";
  line += aprs_software_version;
  line += '\n';
  return line;
}

std::string aprs_report_line(std::string_view report) {
  std::string line(report);
  line += '\n';
  return line;
}

int citizen_weather_send(const station_config* config, const char* report, net_time_limits limits) {
  const int count = std::clamp(config->aprs_server_count, 0, max_aprs_servers);
  if (count == 0) return -1;

  const std::size_t length = std::strlen(report);
  if (length > max_aprs_report_length) {
    std::fprintf(stderr, "APRS report of %zu characters is too long (at most %zu)\n", length,
                 max_aprs_report_length);
    return -1;
  }

  int fd = -1;
  for (int i = 0; i < count && fd < 0; ++i) {
    const std::string host(field_text(config->aprs_servers[i].host));
    const tcp_connection connection =
        tcp_connect(host.c_str(), config->aprs_servers[i].port, limits.connect_ms);
    if (connection.failure == tcp_failure::none) {
      fd = connection.fd;
    } else {
      std::perror(connect_failure_message(connection.failure, host).c_str());
    }
  }
  if (fd < 0) return -1;

  // Once connected the report counts as delivered: what the server answers,
  // or whether it hangs up early, is not this station's concern.
  char buffer[1024];
  tcp_receive(fd, buffer, sizeof buffer, limits.receive_ms);
  tcp_send_all(fd, aprs_login_line(field_text(config->citizen_weather_id)));
  tcp_send_all(fd, aprs_report_line({report, length}));
  tcp_receive(fd, buffer, sizeof buffer, limits.receive_ms);
  tcp_close(fd);
  return 0;
}

}  // namespace quorvel
