// Setting keys in the text of a configuration file, for a program that
// writes its own settings (quorvel setup-database): every other line, its
// comments and its line endings stay as they are. A pure function of the
// text; the caller reads and replaces the file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace quorvel {

struct setting_change {
  std::string_view key;
  std::string_view value;  // one word, as the file writes it
};

// `text` with each key of `changes` set to its value: the line that sets the
// key now (the last one that the loader takes) becomes "KEY value"; a key
// that no line sets gets its line after the last comment that shows it
// ("#KEY ..."), else at the end. The result is loaded again and must give
// each key exactly its value with nothing new to warn of; otherwise
// (a value with a blank, too long for its field, an unknown key) it is a
// failure naming the key, and the text is not to be written.
outcome<std::string> configuration_text_with(std::string_view text,
                                             std::span<const setting_change> changes);

}  // namespace quorvel
