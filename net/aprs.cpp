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

// More than any server's greeting and answer to the login.
constexpr std::size_t max_login_answer_bytes = 4096;

// How long a server that closed the connection may take to reset it for a
// report that came too late.
constexpr int reset_grace_ms = 1000;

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

std::string aprs_login_line(std::string_view citizen_weather_id, std::string_view passcode,
                            bool masked) {
  passcode = aprs_passcode_or_none(passcode);
  std::string line = "user ";
  line += citizen_weather_id;
  line += " pass ";
  line += masked && passcode != "-1" ? "***" : passcode;
  line += " vers quorvel ";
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
  if (delivery.status == aprs_delivery_status::line_break) {
    std::fputs("APRS report holds a line break (CR or LF); refused\n", stderr);
    return -1;
  }
  // What perror would have printed as each server failed, in the same order,
  // and why each server reached did not take the report.
  for (const std::string& failure : delivery.failures)
    std::fprintf(stderr, "%s\n", failure.c_str());
  return delivery.status == aprs_delivery_status::delivered ? 0 : -1;
}

namespace {

// "0.3 s", "15 s".
std::string seconds_text(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
  return text;
}

// Whether `lines` holds the server's answer to the login: a whole line that
// begins "# logresp".
bool holds_login_answer(std::string_view lines) {
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) break;
    if (lines.substr(at).starts_with("# logresp")) return true;
    at = end + 1;
  }
  return false;
}

// The exchange with one server that accepted the connection: its greeting,
// the login and the server's answer to it, then the report. Empty when the
// server took the report; else why not, as a message goes on after
// "HOST:PORT ".
std::string exchange(int fd, const station_config& config, std::string_view report,
                     const tcp_deadline& deadline, net_time_limits limits) {
  // The greeting is one receive; a server that sends none is still asked.
  char buffer[1024];
  const tcp_received greeting =
      tcp_receive(fd, buffer, sizeof buffer, deadline.bound(limits.receive_ms));
  if (greeting.status == tcp_receive_status::closed) {
    return "closed the connection before its greeting";
  }
  if (greeting.status == tcp_receive_status::failed) {
    return std::string("failed before its greeting: ") + std::strerror(errno);
  }
  if (!tcp_send_all(fd, aprs_login_line(config_text(config.citizen_weather_id),
                                        config_text(config.citizen_weather_passcode)))) {
    return "closed the connection before the login";
  }
  // The report goes only once the server has answered the login: before, a
  // server that is going away would seem to take it.
  std::string answer;
  for (;;) {
    const tcp_received got =
        tcp_receive(fd, buffer, sizeof buffer, deadline.bound(limits.receive_ms));
    if (got.status == tcp_receive_status::closed || got.status == tcp_receive_status::failed) {
      return "closed the connection before answering the login";
    }
    if (got.status == tcp_receive_status::timed_out || deadline.passed()) {
      return "did not answer the login within " + seconds_text(limits.receive_ms);
    }
    answer.append(buffer, got.count);
    if (holds_login_answer(answer)) break;
    if (answer.size() > max_login_answer_bytes) return "did not answer the login";
  }
  if (!tcp_send_all(fd, aprs_report_line(report))) {
    return "closed the connection before it took the report";
  }
  // The server says nothing to a report. A server that closed its end
  // before the report came in resets the connection when it arrives: a
  // moment is given for that.
  const tcp_received after =
      tcp_receive(fd, buffer, sizeof buffer, deadline.bound(limits.receive_ms));
  if (after.status == tcp_receive_status::failed ||
      (after.status == tcp_receive_status::closed &&
       tcp_reset_within(fd, deadline.bound(reset_grace_ms)))) {
    return "closed the connection before it took the report";
  }
  return "";
}

}  // namespace

aprs_delivery citizen_weather_deliver(const station_config& config, std::string_view report,
                                      net_time_limits limits) {
  aprs_delivery delivery;
  if (report.size() > max_aprs_report_length) {
    delivery.status = aprs_delivery_status::too_long;
    return delivery;
  }
  if (report.find_first_of("\r\n") != std::string_view::npos) {
    delivery.status = aprs_delivery_status::line_break;
    return delivery;
  }
  const tcp_deadline deadline(limits.total_ms);
  const int count = std::clamp(config.aprs_server_count, 0, max_aprs_servers);
  for (int i = 0; i < count; ++i) {
    const std::string host(config_text(config.aprs_servers[i].host));
    const int port = config.aprs_servers[i].port;
    tcp_connection connection = tcp_connect(host.c_str(), port, deadline.bound(limits.connect_ms));
    if (connection.failure != tcp_failure::none) {
      delivery.failures.push_back(connect_failure_message(connection.failure, host) + ": " +
                                  std::strerror(errno));
      continue;
    }
    const std::string server = host + ":" + std::to_string(port);
    const std::string refused = exchange(connection.fd.get(), config, report, deadline, limits);
    if (refused.empty()) {
      delivery.status = aprs_delivery_status::delivered;
      delivery.server = server;
      return delivery;
    }
    delivery.status = aprs_delivery_status::not_taken;
    delivery.failures.push_back(server + " " + refused);
  }
  return delivery;
}

}  // namespace quorvel
