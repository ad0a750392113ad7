// The APRS report sender for the Citizen Weather program.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/version.h"
#include "config/config.h"
#include "net/net.h"
#include "net/tcp.h"

namespace quorvel {

namespace {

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
  line += version;
  line += '\n';
  return line;
}

std::string aprs_report_line(std::string_view report) {
  std::string line(report);
  line += '\n';
  return line;
}

int citizen_weather_send(const station_config* config, const char* report, net_time_limits limits) {
  const aprs_delivery delivery = citizen_weather_deliver(*config, report, limits);
  if (delivery.status == aprs_delivery_status::too_long) {
    std::fprintf(stderr, "APRS report of %zu characters is too long (at most %zu)\n",
                 std::strlen(report), max_aprs_report_length);
    return -1;
  }
  // What perror would have printed as each server failed, in the same order.
  for (const std::string& failure : delivery.failures)
    std::fprintf(stderr, "%s\n", failure.c_str());
  // Once connected the report counts as delivered: what the server answers,
  // or whether it hangs up early, is not this station's concern.
  return delivery.status == aprs_delivery_status::unreachable ? -1 : 0;
}

aprs_delivery citizen_weather_deliver(const station_config& config, std::string_view report,
                                      net_time_limits limits) {
  aprs_delivery delivery;
  if (report.size() > max_aprs_report_length) {
    delivery.status = aprs_delivery_status::too_long;
    return delivery;
  }
  const tcp_deadline deadline(limits.total_ms);
  const int count = std::clamp(config.aprs_server_count, 0, max_aprs_servers);
  int fd = -1;
  for (int i = 0; i < count && fd < 0; ++i) {
    const std::string host(config_text(config.aprs_servers[i].host));
    const int port = config.aprs_servers[i].port;
    const tcp_connection connection =
        tcp_connect(host.c_str(), port, deadline.bound(limits.connect_ms));
    if (connection.failure == tcp_failure::none) {
      fd = connection.fd;
      delivery.server = host + ":" + std::to_string(port);
    } else {
      delivery.failures.push_back(connect_failure_message(connection.failure, host) + ": " +
                                  std::strerror(errno));
    }
  }
  if (fd < 0) return delivery;

  // The greeting and the answer are one receive each: nothing more of them
  // is ever read, and each ends at the time limits.
  char buffer[1024];
  const tcp_received greeting =
      tcp_receive(fd, buffer, sizeof buffer, deadline.bound(limits.receive_ms));
  const bool sent = tcp_send_all(fd, aprs_login_line(config_text(config.citizen_weather_id))) &&
                    tcp_send_all(fd, aprs_report_line(report));
  const tcp_received answer =
      tcp_receive(fd, buffer, sizeof buffer, deadline.bound(limits.receive_ms));
  tcp_close(fd);
  const bool refused = greeting.status == tcp_receive_status::closed || !sent ||
                       answer.status == tcp_receive_status::failed;
  delivery.status = refused ? aprs_delivery_status::hung_up : aprs_delivery_status::delivered;
  return delivery;
}

}  // namespace quorvel
