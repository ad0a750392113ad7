#include "publish/state.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "config/units.h"
#include "fs/files.h"

namespace quorvel {

namespace {

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

template <typename Number>
bool parse_number(std::string_view text, Number* value) {
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string publish_state_text(const publish_state& state) {
  std::string text = "# quorvel publish: kept between runs, rewritten by each\n";
  if (!state.rain_day.empty() && std::isfinite(state.rain_day_mm) &&
      std::isfinite(state.rain_total_mm)) {
    text += "rain_day " + state.rain_day + "\n";
    text += "rain_day_mm " + exact_text(state.rain_day_mm) + "\n";
    text += "rain_total_mm " + exact_text(state.rain_total_mm) + "\n";
  }
  for (const auto& [name, time] : state.last_sent) {
    text += "last_sent " + name + " " + std::to_string(static_cast<long long>(time)) + "\n";
  }
  return text;
}

publish_state parse_publish_state(std::string_view text) {
  publish_state state;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::vector<std::string_view> words = words_of(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (words.size() == 2 && words[0] == "rain_day" && is_date(words[1])) {
      state.rain_day = words[1];
    } else if (words.size() == 2 && words[0] == "rain_day_mm") {
      parse_number(words[1], &state.rain_day_mm);
    } else if (words.size() == 2 && words[0] == "rain_total_mm") {
      parse_number(words[1], &state.rain_total_mm);
    } else if (words.size() == 3 && words[0] == "last_sent") {
      long long time = 0;
      if (parse_number(words[2], &time)) state.last_sent[std::string(words[1])] = time;
    }
  }
  return state;
}

double count_rain_today(publish_state* state, std::string_view local_date, double rain_total,
                        double rain_24h) {
  if (!std::isfinite(rain_total)) return std::numeric_limits<double>::quiet_NaN();
  const bool counting = state->rain_day == local_date && std::isfinite(state->rain_day_mm) &&
                        std::isfinite(state->rain_total_mm);
  if (!counting) {
    state->rain_day = local_date;
    state->rain_day_mm = 0.0;
    state->rain_total_mm = rain_total;
    return 0.0;
  }
  double step = rain_total - state->rain_total_mm;
  if (step < 0) {
    const double across_the_top = rain_total + rain_total_span - state->rain_total_mm;
    step = across_the_top <= rain_24h ? across_the_top : rain_total;
  }
  // Amounts are hundredths of a mm; keep sums free of binary dust.
  state->rain_day_mm = rounded(state->rain_day_mm + step, 2);
  state->rain_total_mm = rain_total;
  return state->rain_day_mm;
}

std::string local_date_text(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

std::string read_publish_state(const std::string& path, publish_state* state) {
  *state = {};
  // As with the lock beside it: a link is not followed (the rewrite
  // replaces the link itself, never what it points at).
  const outcome<std::string> text = fs::read_file(path, max_publish_state_bytes, fs::links::refuse);
  if (!text) return text.failed->error == ENOENT ? "" : "cannot read " + text.failed->text;
  *state = parse_publish_state(text.value);
  return "";
}

std::string write_publish_state(const std::string& path, const publish_state& state) {
  const maybe_failure failed = fs::replace_file(path, publish_state_text(state));
  return failed ? "cannot write " + failed->text : "";
}

std::string publish_state_lock_path(const std::string& path) {
  return path + ".lock";
}

}  // namespace quorvel
