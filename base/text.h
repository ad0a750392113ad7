// Text from outside (a peer's answer, a value of the configuration) as a
// message may show it on a terminal.
#pragma once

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

}  // namespace quorvel
