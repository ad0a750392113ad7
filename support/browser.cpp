/*
 * Runs a browser as a child process and talks to it in NUL-ended JSON messages over two pipes. The
 * constructor starts the process, attaches to a page and stores its session; after that,
 * navigation, evaluation and screenshots all go through call(), which sends one numbered command
 * and reads until the answer with that number arrives. Events read on the way go to
 * handle_event(), which adds to problems_ and events_, and wait_for_event() takes from events_.
 * Everything shares one read buffer and one event list without locking, so an object serves one
 * thread at a time.
 */
#include "support/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quorvel {
namespace {

using json = nlohmann::json;
using clock = std::chrono::steady_clock;

// A descriptor of this process above the ones a child gets handed, closed on exec.
int moved_high(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  // Saved before close(), which may overwrite errno. The old descriptor is closed on failure too,
  // so the caller owns just the returned one.
  const int error = errno;
  close(fd);
  if (high < 0) throw std::system_error(error, std::generic_category(), "fcntl F_DUPFD_CLOEXEC");
  return high;
}

// The result stays within 0 to 60000: poll() takes a negative timeout as no limit, and the value
// must fit an int. With 90 s left it returns 60000, and with 0.4 ms left 0, so a poll() that times
// out does not prove the deadline has passed; callers look at the clock again.
int milliseconds_until(clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 60000)));
}

std::string base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t digit = alphabet.find(c);
    if (digit == std::string::npos) continue;
    // Bits already written out are shifted off the top of the unsigned value or masked away below.
    // For "TWFu", T (19) and W (22) give 19 * 64 + 22 = 1238 with 12 bits held; 1238 >> 4 is 77,
    // 'M', and 4 bits wait for the next digit.
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// The text of a console call's arguments.
std::string console_text(const json& params) {
  std::string text;
  for (const json& argument : params.value("args", json::array())) {
    if (!text.empty()) text += ' ';
    // Plain values arrive under "value"; strings are added without JSON quotes. An argument
    // without one, such as an object, falls back to its description, then its type, then "?".
    if (argument.contains("value")) {
      text += argument["value"].is_string() ? argument["value"].get<std::string>()
                                            : argument["value"].dump();
    } else {
      text += argument.value("description", argument.value("type", std::string("?")));
    }
  }
  return text;
}

}  // namespace

std::string find_chromium() {
  // An empty variable counts as unset; a non-empty one is returned without a check that the file
  // exists.
  if (const char* chosen = std::getenv("QUORVEL_CHROMIUM"); chosen != nullptr && *chosen) {
    return chosen;
  }
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (std::filesystem::path found = find_program(name); !found.empty()) return found.string();
  }
  return "";
}

browser::browser(const std::string& executable, int width, int height,
                 std::chrono::milliseconds limit)
    : limit_(limit) {
  profile_ = make_work_directory("quorvel-chromium");

  int commands[2], answers[2];
  if (pipe2(commands, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  if (pipe2(answers, O_CLOEXEC) != 0) {
    const int error = errno;
    close(commands[0]);
    close(commands[1]);
    throw std::system_error(error, std::generic_category(), "pipe");
  }
  // Moving the browser's ends to 10 or above keeps them clear of descriptors 3 and 4, where the
  // browser expects commands and answers. The order in `inherit` below matches that: the reading
  // end first.
  const int browser_reads = moved_high(commands[0]);
  const int browser_writes = moved_high(answers[1]);
  to_browser_ = commands[1];
  from_browser_ = answers[0];

  std::vector<std::string> argv = {
      executable,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-dev-shm-usage",
      "--mute-audio",
      "--hide-scrollbars",
      // Nothing of a test reaches beyond this machine, whatever a page names.
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile_.string(),
  };
  // The sandbox refuses to run as root; anyone else keeps it.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");

  try {
    process_ = std::make_unique<child_process>(
        argv,
        child_setup{.err = {profile_ / "stderr"}, .inherit = {browser_reads, browser_writes}});
  } catch (...) {
    close(browser_reads);
    close(browser_writes);
    throw;
  }
  // The browser has its own copies now. If this process kept the writing end of the answer pipe,
  // read() would never report end of file after the browser exits, and its death would show up as
  // a timeout.
  close(browser_reads);
  close(browser_writes);

  // One page of our own, attached in flat mode: its commands carry its session.
  const json target = call("Target.createTarget", {{"url", "about:blank"}}, false);
  const json attached = call("Target.attachToTarget",
                             {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
  // Must be set before the calls below, which address the page by it. The enable commands come
  // before any navigation because the browser sends load, console and log events just for enabled
  // domains.
  session_ = attached.at("sessionId").get<std::string>();
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) call(domain);
  call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

browser::~browser() {
  if (process_ && process_->running()) {
    try {
      // A shorter limit, so that a hung browser cannot hold up destruction for the full normal
      // one.
      limit_ = std::chrono::seconds(5);
      call("Browser.close", json::object(), false);
    } catch (const std::exception&) {
      // It is killed below.
    }
    process_->wait(std::chrono::seconds(10));
  }
  // The process goes before its profile directory, since a running browser could still write files
  // there. remove_all() takes an error code so that a failed removal does not throw out of the
  // destructor.
  process_.reset();
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

std::string browser::last_words() const {
  std::ifstream in(profile_ / "stderr");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The end of the log is kept because the latest messages are there: 2500 bytes become "..." and
  // the last 2000.
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? "" : "; the browser said: " + text;
}

json browser::call(const std::string& method, const json& params, bool to_page) {
  const long long id = next_id_++;
  json message = {{"id", id}, {"method", method}, {"params", params}};
  if (to_page) message["sessionId"] = session_;
  std::string text = message.dump() + '\0';

  // One deadline covers both sending the command and waiting for its answer.
  const auto deadline = clock::now() + limit_;
  std::string_view rest = text;
  while (!rest.empty()) {
    pollfd p{to_browser_, POLLOUT, 0};
    const int ready = poll(&p, 1, milliseconds_until(deadline));
    if (ready == 0 && clock::now() >= deadline) {
      throw std::runtime_error("the browser took no command for " + std::to_string(limit_.count()) +
                               " ms" + last_words());
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = write(to_browser_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error(std::string("cannot send to the browser: ") + std::strerror(errno) +
                               last_words());
    }
    // write() may take just part of a long command; the loop goes on with the remainder, which is
    // a view into `text`.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }

  for (;;) {
    const json answer = read_message(deadline);
    if (!answer.contains("id")) {
      handle_event(answer);
      continue;
    }
    // An answer with another number, such as a late one to a call that timed out, is dropped.
    if (answer["id"] != id) continue;
    if (answer.contains("error")) {
      throw std::runtime_error(method + ": " + answer["error"].dump());
    }
    return answer.value("result", json::object());
  }
}

json browser::read_message(clock::time_point deadline) {
  for (;;) {
    // One read can bring several messages or a fraction of one. A whole message already buffered
    // is returned without polling, even past the deadline; what follows it stays for the next
    // call.
    const std::size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      const std::string text = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return json::parse(text);
    }
    pollfd p{from_browser_, POLLIN, 0};
    const int ready = poll(&p, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (clock::now() < deadline) continue;
      throw std::runtime_error("the browser did not answer within " +
                               std::to_string(limit_.count()) + " ms" + last_words());
    }
    char chunk[65536];
    const ssize_t n = read(from_browser_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw std::runtime_error("the browser closed its pipe" + last_words());
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void browser::handle_event(const json& message) {
  const std::string method = message.value("method", "");
  const json params = message.value("params", json::object());
  if (method == "Runtime.consoleAPICalled") {
    const std::string type = params.value("type", "");
    if (type == "error" || type == "assert")
      problems_.push_back("console." + type + ": " + console_text(params));
  } else if (method == "Runtime.exceptionThrown") {
    const json details = params.value("exceptionDetails", json::object());
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) {
      text += " " + details["exception"].value("description", std::string());
    }
    problems_.push_back("exception: " + text);
  } else if (method == "Log.entryAdded") {
    const json entry = params.value("entry", json::object());
    if (entry.value("level", "") == "error") {
      problems_.push_back("log: " + entry.value("text", std::string()) + " " +
                          entry.value("url", std::string()));
    }
  }
  // Problems are collected from every session, but events just from the page's own, so that
  // another target's load event cannot end a wait.
  if (message.value("sessionId", "") == session_) events_.push_back(method);
}

void browser::wait_for_event(const std::string& method) {
  const auto deadline = clock::now() + limit_;
  for (;;) {
    // The event may have arrived while call() was waiting for its answer, so the list is searched
    // before reading more. Older events go with the match: waiting for B in A, B, C leaves C.
    for (auto e = events_.begin(); e != events_.end(); ++e) {
      if (*e == method) {
        events_.erase(events_.begin(), e + 1);
        return;
      }
    }
    const json message = read_message(deadline);
    if (!message.contains("id")) handle_event(message);
  }
}

void browser::navigate(const std::string& url) {
  // Cleared before the command, not after: a load event left from an earlier page would end the
  // wait too soon, while clearing later could discard the new page's event if it came before the
  // answer.
  events_.clear();
  const json result = call("Page.navigate", {{"url", url}});
  // A failed navigation comes back as a normal result carrying errorText, so call() does not throw
  // for it.
  if (result.contains("errorText")) {
    throw std::runtime_error("cannot open " + url + ": " + result["errorText"].get<std::string>());
  }
  wait_for_event("Page.loadEventFired");
}

json browser::evaluate(const std::string& expression) {
  const json result =
      call("Runtime.evaluate",
           {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  // A script exception also arrives inside a successful answer. The message quotes the first 80
  // bytes of the expression.
  if (result.contains("exceptionDetails")) {
    const json& details = result["exceptionDetails"];
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) {
      text += " " + details["exception"].value("description", std::string());
    }
    throw std::runtime_error("evaluating " + expression.substr(0, 80) + ": " + text);
  }
  // An expression that yields undefined has no "value" and gives JSON null.
  return result.value("result", json::object()).value("value", json());
}

std::string browser::screenshot_png(bool full) {
  json params = {{"format", "png"}, {"fromSurface", true}};
  if (full) {
    const json size = call("Page.getLayoutMetrics").at("cssContentSize");
    params["captureBeyondViewport"] = true;
    // The clip is in CSS pixels; with the device scale factor of 1 set at the start, an 800 by
    // 3000 page gives an 800 by 3000 image.
    params["clip"] = {{"x", 0},
                      {"y", 0},
                      {"width", size.at("width")},
                      {"height", size.at("height")},
                      {"scale", 1}};
  }
  const json shot = call("Page.captureScreenshot", params);
  return base64_decode(shot.at("data").get<std::string>());
}

}  // namespace quorvel
