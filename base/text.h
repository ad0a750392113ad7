// Text from outside (a peer's answer, a value of the configuration) as a
// message may show it on a terminal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t shown_text_length = 200;

// At most 200 characters, each control or non-ASCII byte replaced by '?'.
inline std::string printable_text(std::string_view text) {
  std::string shown(text.substr(0, shown_text_length));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  return shown;
}

// An address with a login in it ("https://user:password@host/") as a
// message may show it: the login as "***".
inline std::string url_without_login(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t host = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", host), url.size());
  const std::size_t at = url.substr(host, end - host).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host)) + "***" + std::string(url.substr(host + at));
}

}  // namespace quorvel
