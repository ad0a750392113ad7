// One request over HTTPS, with libcurl: the server's certificate checked
// against the system's CA certificates (or a CA file), no other scheme, no
// redirects, every wait bounded and the answer capped. Every upload of
// quorvel publish goes through here.
#pragma once

#include <cstddef>
#include <string>

#include "base/failure.h"
#include "net/net.h"

namespace quorvel {

// The most of an answer's body that is taken; a longer one is a failure.
inline constexpr std::size_t max_https_answer_bytes = 64 * 1024;

struct https_answer {
  long status = 0;   // the HTTP status of the answer
  std::string body;  // at most max_https_answer_bytes
};

enum class https_method : unsigned char { get, post };

struct https_request {
  https_method method = https_method::get;
  std::string url;            // https:// only, with its query
  std::string authorization;  // the Authorization header's value; empty: none
  std::string content_type;   // the body's; empty: none
  std::string body;           // what a POST sends
};

// Sends `request`. `ca_file` empty: the system's CA certificates; else only
// the certificates in that file. The connect ends after
// `limits.connect_ms`, a pause with no byte after `limits.receive_ms` (taken
// in whole seconds, at least one), the whole request after
// `limits.total_ms`. Sends "User-Agent: quorvel/VERSION" beside the Host
// line, the Authorization and Content-Type headers when given and, with a
// POST, its Content-Length; no other header. A header value with a line
// break is refused before anything is sent. The answer, or why there was
// none, in curl's words: "SSL peer certificate or SSH remote key was not
// OK: ...".
outcome<https_answer> https_send(const https_request& request, const std::string& ca_file,
                                 const net_time_limits& limits);

// A GET of `url`, as https_send sends it.
outcome<https_answer> https_get(const std::string& url, const std::string& ca_file,
                                const net_time_limits& limits);

}  // namespace quorvel
