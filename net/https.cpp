/*
 * Carries out one HTTPS request per call on a fresh libcurl handle and returns the status and
 * body, or a failure text. https_send refuses bad header values, builds the header list, sets the
 * options and runs the transfer, during which libcurl hands the body to take_body piece by piece.
 * The HTTP status is not judged here: a 404 comes back as an ordinary answer, and the caller
 * decides what it means. https_get is the same path with the optional fields empty.
 */
#include "net/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/version.h"

namespace quorvel {

namespace {

// Lives on the stack of https_send for one transfer. The flag tells an answer past the cap from
// other write errors, which libcurl reports with the same code.
struct answer_sink {
  std::string body;
  bool too_long = false;
};

// Takes the body as it comes; past the cap it stops the transfer.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<answer_sink*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past the cap, so the subtraction cannot wrap. With 65,000 bytes held, 536
  // more fit and 537 are refused.
  if (bytes > max_https_answer_bytes - sink->body.size()) {
    sink->too_long = true;
    return 0;  // a short count ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

struct easy_deleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct list_deleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

const std::string user_agent = std::string("quorvel/") + version;

}  // namespace

outcome<https_answer> https_send(const https_request& request, const std::string& ca_file,
                                 const net_time_limits& limits) {
  outcome<https_answer> answer;
  for (const std::string* value : {&request.authorization, &request.content_type}) {
    // The explicit length 3 keeps the zero byte in the search set. A zero matters because the
    // header lines go to libcurl as C strings and would end there.
    if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      answer.failed = failure{0, "a header value holds a line break; nothing was sent"};
      return answer;
    }
  }
  const std::unique_ptr<CURL, easy_deleter> curl(curl_easy_init());
  // Curl's default "Accept: */*" adds nothing an upload server needs, nor
  // does "Expect: 100-continue" before a body of a few hundred bytes.
  std::unique_ptr<curl_slist, list_deleter> headers(curl_slist_append(nullptr, "Accept:"));
  // A failed append leaves the old list intact, so it is freed here and later calls do nothing;
  // one null check afterwards covers every header. On success the head of the list stays the same,
  // so `longer` need not be stored.
  const auto add_header = [&headers](const std::string& line) {
    if (!headers) return;
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) headers.reset();
  };
  if (request.method == https_method::post) add_header("Expect:");
  if (!request.authorization.empty()) add_header("Authorization: " + request.authorization);
  if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
  if (!curl || !headers) {
    answer.failed = failure{0, "cannot start libcurl"};
    return answer;
  }
  CURL* c = curl.get();
  // Starts empty so that the code after the transfer can tell whether libcurl wrote a message.
  char error[CURL_ERROR_SIZE] = "";
  answer_sink sink;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (request.method == https_method::post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size lets a body with zero bytes go out whole. libcurl does not copy the
    // POSTFIELDS data, so request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is returned with its own 3xx status, and the credentials go to no second address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);  // that file alone, not the system's as well
  }
  // A proxy from the environment never serves this machine itself.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for the resolver's time limit
  // At least 1, because libcurl reads 0 as its own default connect limit and, for the total below,
  // as no limit.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, limits.connect_ms)));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, limits.total_ms)));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Rounds up to whole seconds: 1,500 ms gives 2499 / 1000 = 2, and 0 ms is raised to 1.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max(1, (limits.receive_ms + 999) / 1000)));
  // Ends the transfer early when the server announces a length past the cap; take_body catches an
  // answer that announces none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_https_answer_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(c);
  // Tested before the general error, since a stop by take_body also arrives as a failed code, with
  // a message that would hide the cause.
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    answer.failed = failure{
        0, "the answer is longer than " + std::to_string(max_https_answer_bytes) + " bytes"};
  } else if (code != CURLE_OK) {
    answer.failed = failure{0, error[0] != '\0' ? error : curl_easy_strerror(code)};
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.value.status);
    answer.value.body = std::move(sink.body);
  }
  return answer;
}

outcome<https_answer> https_get(const std::string& url, const std::string& ca_file,
                                const net_time_limits& limits) {
  return https_send({https_method::get, url, "", "", ""}, ca_file, limits);
}

}  // namespace quorvel
