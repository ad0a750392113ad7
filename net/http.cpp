// The Weather Underground upload request over plain HTTP.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "net/net.h"
#include "net/tcp.h"

#ifndef QUORVEL_UPLOAD_HOST
#error "QUORVEL_UPLOAD_HOST must name the upload server (a CMake cache setting)"
#endif

namespace quorvel {

namespace {

// Sends one upload as a plain HTTP GET over a fresh TCP connection and reduces the server's reply
// to 0 or -1. http_request_url checks the target, connects, sends the text from http_request_text,
// reads until the end or a limit and closes the socket. The kept bytes then go to
// http_answer_failure, which splits them into status and body for upload_answer_failure. That last
// step sees only a status and a body, so it can judge an answer from another transport too. An
// empty maybe_failure means acceptance throughout.
constexpr char upload_host[] = QUORVEL_UPLOAD_HOST;

// Enough of an answer to judge it; the rest is read and dropped.
constexpr std::size_t kept_answer_bytes = 16 * 1024;

std::string_view first_line(std::string_view text) {
  // Without a newline, find gives npos and substr takes the whole text, so a one-line answer needs
  // no terminator.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "HTTP/1.x NNN" followed by the end or a blank.
bool is_http1_status_line(std::string_view line) {
  // The size test comes first because the indexes up to 11 rely on it: "HTTP/1.1 200" is exactly
  // 12 characters.
  return line.size() >= 12 && line.starts_with("HTTP/1.") && is_digit(line[7]) && line[8] == ' ' &&
         is_digit(line[9]) && is_digit(line[10]) && is_digit(line[11]) &&
         (line.size() == 12 || line[12] == ' ');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool holds_invalid(std::string_view line) {
  constexpr std::string_view word = "invalid";
  // The sum stays on the left because line.size() - word.size() would wrap round for a line
  // shorter than the word.
  for (std::size_t i = 0; i + word.size() <= line.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && lower(line[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// The first line of `body` that says the upload failed, as PWSweather's
// pages say it: one that starts with "ERROR" or holds "invalid". Empty:
// none does.
std::string_view error_line(std::string_view body) {
  std::size_t at = 0;
  while (at < body.size()) {
    // On the last line npos becomes body.size(), which puts `at` one past the end and stops the
    // loop.
    const std::size_t end = std::min(body.find('\n', at), body.size());
    std::string_view line = body.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line of blanks alone gives npos, which the min turns into its full length, leaving it
    // empty.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.starts_with("ERROR") || holds_invalid(line)) return line;
  }
  return {};
}

std::string_view body_of(std::string_view answer) {
  const std::size_t crlf = answer.find("\r\n\r\n");
  const std::size_t lf = answer.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return {};
  // The earlier blank line ends the headers, so a "\n\n" inside the body of a CRLF answer does not
  // cut that body short.
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) {
    return answer.substr(crlf + 4);
  }
  return answer.substr(lf + 2);
}

}  // namespace

std::string_view upload_server_host() {
  return upload_host;
}

std::string http_request_text(std::string_view target, std::string_view host) {
  std::string request = "GET ";
  request += target;
  // With HTTP/1.0 the server marks the end of its answer by closing, which the read loop waits
  // for, and the body comes without chunk sizes that would spoil the comparison with "success".
  request += " HTTP/1.0\r\nHost: ";
  request += host;
  request += "\r\n\r\n";
  return request;
}

maybe_failure upload_answer_failure(upload_server server, long status, std::string_view body) {
  const std::size_t start = std::min(body.find_first_not_of(" \t\r\n"), body.size());
  body.remove_prefix(start);
  // For a body that is empty by now, npos + 1 wraps to 0 and the result stays empty.
  // "\r\nsuccess\n" ends up as "success".
  body = body.substr(0, body.find_last_not_of(" \t\r\n") + 1);
  const bool success_status = status >= 200 && status <= 299;
  std::string_view shown = first_line(body);
  // Refusal is the default, so a server value that matches no case is never reported as accepted.
  bool taken = false;
  switch (server) {
    case upload_server::weather_underground:
      taken = success_status && body == "success";
      break;
    case upload_server::pwsweather: {
      // Its server answers 200 with a page of text either way.
      const std::string_view error = error_line(body);
      taken = success_status && error.empty();
      // The error line replaces the first line even when the status alone would have refused the
      // upload.
      if (!error.empty()) shown = error;
      break;
    }
    case upload_server::wow:
    case upload_server::windy:
      taken = success_status;
      break;
    case upload_server::awekas:
      taken = success_status && body == "OK";
      break;
    case upload_server::openweathermap:
      taken = status == 204;
      break;
    case upload_server::weathercloud:
      taken = success_status && body == "200";
      break;
  }
  if (taken) return {};
  std::string text = "upload refused: HTTP " + std::to_string(status);
  if (!shown.empty()) text += ": " + printable_text(shown);
  return failure{0, std::move(text)};
}

maybe_failure http_answer_failure(std::string_view answer) {
  if (answer.empty()) return failure{0, "no answer from the upload server"};
  const std::string_view status = first_line(answer);
  if (!is_http1_status_line(status)) {
    return failure{0, "not an HTTP answer: " + printable_text(status)};
  }
  // The status-line check has proved these three characters to be digits: "204" gives 2 * 100 + 0
  // * 10 + 4.
  const long code = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
  return upload_answer_failure(upload_server::weather_underground, code, body_of(answer));
}

int http_request_url(const char* target) {
  return http_request_url(upload_host, http_port, target);
}

int http_request_url(const char* host, int port, const char* target, net_time_limits limits) {
  const std::size_t length = std::strlen(target);
  if (length > max_http_target_length) {
    std::fprintf(stderr, "Request target of %zu characters is too long (at most %zu)\n", length,
                 max_http_target_length);
    return -1;
  }
  if (std::strpbrk(target, "\r\n") != nullptr) {
    std::fputs("Request target holds a line break (CR or LF); refused\n", stderr);
    return -1;
  }

  // The clock starts here, once the target has passed its checks, and the connect and every
  // receive draw on the same total.
  const tcp_deadline deadline(limits.total_ms);
  tcp_connection connection = tcp_connect(host, port, deadline.bound(limits.connect_ms));
  switch (connection.failure) {
    case tcp_failure::none:
      break;
    case tcp_failure::unresolved:
      std::perror("Host not known by DNS server or DNS server not working");
      return -1;
    case tcp_failure::no_socket:
      std::perror("Cannot open socket");
      return -1;
    case tcp_failure::no_connection:
      std::perror("Cannot connect to host");
      return -1;
  }
  // The number is only borrowed; `connection` still owns the socket and closes it on each early
  // return.
  const int fd = connection.fd.get();

  if (!tcp_send_all(fd, http_request_text({target, length}, host))) {
    std::perror("Cannot send request");
    return -1;
  }

  // Read to the end (or until the server falls silent) before judging, so
  // the server is never cut off mid-answer; but an answer that never ends,
  // or comes a byte at a time, ends at the cap or the total time limit, as
  // if the server had closed there.
  std::string answer;
  std::size_t answer_bytes = 0;
  char buffer[1024];
  // Starting as `data` lets the loop begin. If the total time is already spent, no receive happens
  // and the empty answer is reported as no answer.
  tcp_received got{tcp_receive_status::data, 0};
  while (got.status == tcp_receive_status::data && answer_bytes < max_http_answer_bytes &&
         !deadline.passed()) {
    // The last read shrinks to what the cap leaves: after 65,000 bytes only 536 more are asked
    // for, so the count never passes 65,536.
    const std::size_t room = std::min(sizeof buffer, max_http_answer_bytes - answer_bytes);
    got = tcp_receive(fd, buffer, room, deadline.bound(limits.receive_ms));
    if (got.status != tcp_receive_status::data) break;
    answer_bytes += got.count;
    // Bytes past the kept part are still counted but not stored. With 16,000 kept and 1,024
    // received, 384 are appended and the rest dropped.
    if (answer.size() < kept_answer_bytes) {
      answer.append(buffer, std::min(got.count, kept_answer_bytes - answer.size()));
    }
  }
  connection.fd.reset();  // errno stays as the receive left it

  // Only a socket error ends here. A close, a silence or a reached limit goes on to be judged, so
  // a server that says "success" but keeps the connection open still counts as having accepted.
  if (got.status == tcp_receive_status::failed) {
    std::perror("Cannot receive the answer of the upload server");
    return -1;
  }
  if (const maybe_failure refused = http_answer_failure(answer)) {
    std::fprintf(stderr, "Upload server: %s\n", refused->text.c_str());
    return -1;
  }
  return 0;
}

}  // namespace quorvel
