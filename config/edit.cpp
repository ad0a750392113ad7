#include "config/edit.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config.h"

namespace quorvel {
namespace {

// The lines of `text` as the loader counts them (each newline ends one),
// each with its ending.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// What the record holds for `key` as the file writes it; nothing for a key
// without a field of its own that a line sets as a word.
std::optional<std::string> value_of(const station_config& config, std::string_view key) {
  std::optional<std::string> value;
  visit_settings(
      [&](const setting& s, const auto& field) {
        if (s.key != key) return;
        using field_type = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<std::remove_extent_t<field_type>, char>) {
          value = std::string(config_text(field));
        } else if constexpr (std::is_same_v<field_type, int>) {
          if (s.kind == setting_kind::number) value = std::to_string(field);
          if (s.kind == setting_kind::yes_no) value = field != 0 ? "yes" : "no";
        }
      },
      config);
  return value;
}

// The first word of a line, past leading white space.
std::string_view first_word(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r\v\f");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t\r\v\f\n="));
}

// The line ending of `line`: "\r\n", "\n" or none.
std::string_view ending_of(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return {};
}

void set_one(std::vector<std::string>* lines, const setting_change& change) {
  station_config config;
  const configuration_load load = load_configuration_text(&config, joined(*lines));
  std::string line = std::string(change.key) + " " + std::string(change.value);
  if (const auto at = load.setting_lines.find(change.key); at != load.setting_lines.end()) {
    std::string& old = (*lines)[static_cast<std::size_t>(at->second - 1)];
    const bool marked = at->second == 1 && old.starts_with("\xEF\xBB\xBF");
    old = (marked ? "\xEF\xBB\xBF" : "") + line + std::string(ending_of(old));
    return;
  }
  const std::string comment = "#" + std::string(change.key);
  std::size_t after = lines->size();
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (first_word((*lines)[i]) == comment) after = i + 1;
  }
  // The file's own line ending, and one before the new line where the last
  // line has none.
  const std::string_view ending =
      lines->empty() || ending_of(lines->front()).empty() ? "\n" : ending_of(lines->front());
  if (after == lines->size() && !lines->empty() && ending_of(lines->back()).empty()) {
    lines->back() += ending;
  }
  lines->insert(lines->begin() + static_cast<std::ptrdiff_t>(after), line + std::string(ending));
}

}  // namespace

outcome<std::string> configuration_text_with(std::string_view text,
                                             std::span<const setting_change> changes) {
  std::vector<std::string> lines = lines_of(text);
  for (const setting_change& change : changes) set_one(&lines, change);
  std::string result = joined(lines);

  station_config config;
  const configuration_load load = load_configuration_text(&config, result);
  for (const setting_change& change : changes) {
    if (value_of(config, change.key) != change.value || !load.setting_lines.contains(change.key)) {
      return {{},
              failure{0, "the value for " + std::string(change.key) +
                             " cannot be written as a setting of the file (one word that fits "
                             "the setting)"}};
    }
  }
  return {std::move(result), {}};
}

}  // namespace quorvel
