// A real headless Chromium for the tests and the benchmark, driven over the
// DevTools protocol on a pipe (--remote-debugging-pipe: JSON messages, each
// ended by a NUL byte, to the browser on its descriptor 3 and from it on 4).
// It runs with a profile of its own in a fresh directory, no network beyond
// this machine (every host name but localhost fails to resolve), and
// collects every console error, uncaught exception and failed load of the
// page it shows. Every wait is bounded; a browser that does not answer in
// time is an error, and it is killed when the object goes.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace quorvel {

// The browser to run: $QUORVEL_CHROMIUM when set, else the first chromium or
// chromium-browser on PATH; empty when there is none.
std::string find_chromium();

class browser {
 public:
  // Starts `executable` (--no-sandbox only when running as root, where the
  // sandbox refuses to start) and opens one page of `width` x `height` CSS
  // pixels. Throws std::runtime_error naming the cause, with the browser's
  // last words, when it does not come up within `limit`.
  browser(const std::string& executable, int width, int height,
          std::chrono::milliseconds limit = std::chrono::seconds(60));
  ~browser();
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  // Loads `url` in the page and waits for its load event.
  void navigate(const std::string& url);

  // The value of a JavaScript expression in the page (a promise is awaited),
  // as JSON. Throws std::runtime_error when it throws.
  nlohmann::json evaluate(const std::string& expression);

  // The page as PNG bytes; `full` takes the whole page, not the window alone.
  std::string screenshot_png(bool full);

  // Console errors, uncaught exceptions and failed loads since the start,
  // each as one line of text.
  const std::vector<std::string>& problems() const { return problems_; }

  // One protocol command to the page (or, with `to_page` false, to the
  // browser) and its result. Throws std::runtime_error on an error answer.
  nlohmann::json call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(), bool to_page = true);

 private:
  nlohmann::json read_message(std::chrono::steady_clock::time_point deadline);
  void handle_event(const nlohmann::json& message);
  void wait_for_event(const std::string& method);
  std::string last_words() const;

  std::filesystem::path profile_;
  std::chrono::milliseconds limit_;
  int to_browser_ = -1;    // our end of the browser's descriptor 3
  int from_browser_ = -1;  // our end of its descriptor 4
  std::unique_ptr<child_process> process_;
  std::string buffer_;  // what was read past the last whole message
  long long next_id_ = 1;
  std::string session_;
  std::vector<std::string> problems_;
  std::vector<std::string> events_;  // methods of the page's events, oldest first
};

}  // namespace quorvel
