// The network reporters: one report line to the first reachable APRS server
// of the Citizen Weather network, and one upload request to the Weather
// Underground server over HTTP. Each call opens, uses and closes its own
// socket; nothing is kept between calls.
//
// The texts that go out are built by the pure functions below; the senders
// only resolve, connect and move bytes. Neither ever waits without bound:
// a connect gives up after `connect_ms`, every single receive after
// `receive_ms`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

struct station_config;  // config/config.h

struct net_time_limits {
  int connect_ms = 10'000;  // a connect not done by then counts as failed
  int receive_ms = 15'000;  // a receive with nothing by then counts as closed
};

// Sent in the APRS login line.
inline constexpr char aprs_software_version[] = "1.10";

// What still fits the 1024-byte working buffer of each protocol once the
// fixed text and a terminating zero are counted; longer input is refused.
inline constexpr std::size_t max_aprs_report_length = 1022;
inline constexpr std::size_t max_http_target_length = 1008;

inline constexpr int http_port = 80;

// "user ID pass -1 vers quorvel 1.10\n". The passcode -1 is how an APRS
// server admits a station that only sends.
std::string aprs_login_line(std::string_view citizen_weather_id);

// The report with one "\n" appended (a report that already ends in one gets
// a second).
std::string aprs_report_line(std::string_view report);

// "GET TARGET HTTP/1.0\r\nHost: HOST\r\n\r\n".
std::string http_request_text(std::string_view target, std::string_view host);

// Judges the upload server's whole answer. Empty when the upload was taken:
// an "HTTP/1.x 2xx" status line and a body that does not begin with "INVALID"
// or "ERROR" (leading white space aside). Otherwise the complaint to print,
// naming the status line (cut short and stripped of control characters).
std::string http_answer_problem(std::string_view answer);

// Tries the first `aprs_server_count` servers of `config` in list order
// until one accepts the connection; there it receives the greeting, sends
// the login line and the report line, receives the answer and closes.
// `report` is zero-terminated, without its line end, at most 1022
// characters. Returns 0 once connected, whatever the server then does; -1
// when the list is empty (nothing printed), when no server could be reached
// (one message per server through perror: "Host, %s, not known ",
// "Cannot open socket on %s ", "Cannot connect to host: %s "), or when the
// report is too long (a message on standard error, nothing sent).
int citizen_weather_send(const station_config* config, const char* report,
                         net_time_limits limits = {});

// Sends the request for `target` (the path with its query, zero-terminated,
// at most 1008 characters) to the built-in upload server on port 80, reads
// the answer to its end and closes. Returns 0 only when the server accepted
// the upload (see http_answer_problem). Otherwise -1 with one message on
// standard error: through perror "Host not known by DNS server or DNS server
// not working", "Cannot open socket" or "Cannot connect to host" when it
// could not be reached (nothing sent), else the reason the upload failed.
int http_request_url(const char* target);

// The same against `host` and `port`, with the given time limits.
int http_request_url(const char* host, int port, const char* target, net_time_limits limits = {});

}  // namespace quorvel
