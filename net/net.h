// The network reporters: one report line to the first reachable APRS server
// of the Citizen Weather network, and one upload request to the Weather
// Underground server over HTTP. Each call opens, uses and closes its own
// socket; nothing is kept between calls.
//
// The texts that go out are built by the pure functions below; the senders
// only resolve, connect and move bytes. Neither ever waits without bound:
// a connect gives up after `connect_ms`, every single receive after
// `receive_ms`, and the whole call after `total_ms`. Neither keeps more of
// an answer than a fixed cap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/text.h"  // printable_text: remote text as a message shows it

namespace quorvel {

struct station_config;  // config/config.h

struct net_time_limits {
  int connect_ms = 10'000;  // a connect not done by then counts as failed
  int receive_ms = 15'000;  // a receive with nothing by then counts as closed
  // The whole call: every connect and receive ends by then at the latest,
  // and what has not come by then counts as never sent.
  int total_ms = 60'000;
};

// What still fits the 1024-byte working buffer of each protocol once the
// fixed text and a terminating zero are counted; longer input is refused.
inline constexpr std::size_t max_aprs_report_length = 1022;
inline constexpr std::size_t max_http_target_length = 1008;

inline constexpr int http_port = 80;

// The most of an upload server's answer that is read; the rest is left
// unread, as if the server had closed there.
inline constexpr std::size_t max_http_answer_bytes = 64 * 1024;

// The host name of the Weather Underground upload server (a build setting).
std::string_view upload_server_host();

// "user ID pass PASSCODE vers quorvel VERSION\n" (base/version.h). The
// passcode -1 is how an APRS server admits a station that only sends; a
// licensed radio amateur's passcode (CITIZEN_WEATHER_PASSCODE) verifies the
// call sign; empty is -1. With `masked` a passcode other than -1 shows as
// ***, for anything that is shown rather than sent.
std::string aprs_login_line(std::string_view citizen_weather_id, std::string_view passcode = "-1",
                            bool masked = false);

// The report with one "\n" appended (a report that already ends in one gets
// a second).
std::string aprs_report_line(std::string_view report);

// "GET TARGET HTTP/1.0\r\nHost: HOST\r\n\r\n".
std::string http_request_text(std::string_view target, std::string_view host);

// The upload services, each with its own word for "the values are logged".
enum class upload_server : unsigned char {
  weather_underground,  // a 2xx status and the body "success"
  pwsweather,           // a 2xx status and no line of the body an error: none that
                        // starts with "ERROR" or holds "invalid" (in any case)
  wow,                  // a 2xx status
  windy,                // a 2xx status
  awekas,               // a 2xx status and the body "OK"
  openweathermap,       // 204 No Content
  weathercloud,         // a 2xx status and the body "200"
};

// The one judge of an upload server's answer to an upload, by its HTTP
// status and body, whichever way it came, by the rule of `server` above
// (white space round the body aside). Otherwise the failure, naming the
// status and the body's first line (for PWSweather the line that gave the
// error), cut short and stripped of control characters:
// "upload refused: HTTP 401: unauthorized".
maybe_failure upload_answer_failure(upload_server server, long status, std::string_view body);

// The same for an answer of the Weather Underground server as it came over
// plain HTTP: "no answer from the upload server" when it is empty, "not an
// HTTP answer: ..." without an "HTTP/1.x NNN" status line, else the
// judgement of its status and body.
maybe_failure http_answer_failure(std::string_view answer);

// Tries the first `aprs_server_count` servers of `config` in list order
// until one takes the report: it receives the greeting, sends the login
// line, waits for the server's answer to it (a line "# logresp ..."), sends
// the report line and gives the server a receive's time to refuse it, then
// closes. A server that closes the connection or falls silent before it
// answered the login, or closes before the report is in, has not taken it,
// and the next server is tried. `report` is zero-terminated, without its
// line end, at most 1022 characters, with no line break. Returns 0 once a
// server took the report; -1 when the list is empty (nothing printed), when
// no server took it (one message per server: through perror for one that
// could not be reached, "Host, %s, not known ", "Cannot open socket on %s ",
// "Cannot connect to host: %s ", and "HOST:PORT REASON" for one that did
// not take it), or when the report is too long or holds a line break (a
// message on standard error, nothing sent).
int citizen_weather_send(const station_config* config, const char* report,
                         net_time_limits limits = {});

enum class aprs_delivery_status {
  delivered,    // a server answered the login and took the report
  not_taken,    // servers were reached, but none took it (failures says why)
  unreachable,  // no server of the list accepted a connection (or the list is empty)
  too_long,     // the report has more than 1022 characters; nothing was tried
  line_break,   // the report holds a CR or LF, which would start a line of its own
};

struct aprs_delivery {
  aprs_delivery_status status = aprs_delivery_status::unreachable;
  std::string server;  // "host:port" of the server that took the report
  // One per server that did not take it, in list order, as
  // citizen_weather_send prints them: "Cannot connect to host: HOST : REASON"
  // for one that could not be reached, "HOST:PORT closed the connection
  // before answering the login" and the like for one that was.
  std::vector<std::string> failures;
};

// What citizen_weather_send does, printing nothing, and with the outcome told
// apart.
aprs_delivery citizen_weather_deliver(const station_config& config, std::string_view report,
                                      net_time_limits limits = {});

// Sends the request for `target` (the path with its query, zero-terminated,
// at most 1008 characters) to the built-in upload server on port 80, reads
// the answer to its end (at most max_http_answer_bytes of it, within the
// total time limit) and closes. Returns 0 only when the server accepted
// the upload (see upload_answer_failure). Otherwise -1 with one message on
// standard error: through perror "Host not known by DNS server or DNS server
// not working", "Cannot open socket" or "Cannot connect to host" when it
// could not be reached (nothing sent), else "Upload server: " and the
// reason the upload failed.
// A target with a line break (CR or LF), which would end the request line
// and start another, is refused before anything is sent.
int http_request_url(const char* target);

// The same against `host` and `port`, with the given time limits.
int http_request_url(const char* host, int port, const char* target, net_time_limits limits = {});

}  // namespace quorvel
