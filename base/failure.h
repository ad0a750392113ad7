// The one way the programs hand a failure back to their caller, beside the
// fixed results of the station library (counts or -1, exits): a record with
// the system's error number, where there is one, and the text that a message
// prints. The text names what failed ("cannot read /var/lib/quorvel/state:
// not a regular file"), so that a caller can print it as it is.
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

struct failure {
  int error = 0;     // errno of the call that failed; 0 when no system call did
  std::string text;  // what failed and why, ready to print
};

// Success, or the failure that kept an operation without a value of its
// own from its end.
using maybe_failure = std::optional<failure>;

// "WHAT: <the system's text for error>", with `error` kept.
inline failure system_failure(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error);
  return {error, std::move(text)};
}

// A value, or the failure that kept it from being made: the value only
// counts when `failed` is empty.
template <typename T>
struct outcome {
  T value{};
  maybe_failure failed;

  explicit operator bool() const { return !failed; }
};

}  // namespace quorvel
