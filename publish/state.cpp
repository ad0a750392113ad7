/*
 * Turns the small state file into a pass_state and back, and moves the rain count of the day on
 * from one reading to the next. read_state loads the text through parse_state, which takes all of
 * it or nothing; count_rain_today changes the state in memory, and write_state stores what
 * state_text makes of it. state_text and parse_state have to agree on each line form, since a line
 * that one writes and the other does not know costs the whole state at the next read.
 */
#include "publish/state.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "config/units.h"
#include "fs/files.h"

namespace quorvel::publish {

namespace {

// The words are views into the text behind `line`, which must outlive them. A '\r' counts as a
// blank, so lines that end in CRLF read the same; a blank line gives no words.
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
  // The whole text has to be used up: from_chars stops at the first character it cannot take, so
  // "1.2mm" would parse as 1.2 but is refused here. On failure *value keeps what it had.
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

// "YYYY-MM-DD", a day of the calendar.
bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  int year = 0;
  unsigned month = 0, day = 0;
  // The digits are checked above, so the results need no test. What is left for ok() is a day the
  // calendar lacks, such as 2026-02-30.
  parse_number(text.substr(0, 4), &year);
  parse_number(text.substr(5, 2), &month);
  parse_number(text.substr(8, 2), &day);
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                     std::chrono::day(day))
      .ok();
}

}  // namespace

std::string state_text(const pass_state& state) {
  std::string text = "# quorvel publish: kept between runs, rewritten by each\n";
  // The three rain lines go out together or not at all, because parse_state refuses a text that
  // holds only one or two of them.
  if (!state.rain_day.empty() && std::isfinite(state.rain_day_mm) &&
      std::isfinite(state.rain_total_mm)) {
    text += "rain_day " + state.rain_day + "\n";
    text += "rain_day_mm " + exact_text(state.rain_day_mm) + "\n";
    text += "rain_total_mm " + exact_text(state.rain_total_mm) + "\n";
  }
  // A name must hold no blank: parse_state wants exactly three words on this line and refuses the
  // whole text for a fourth.
  for (const auto& [name, time] : state.last_sent) {
    text += "last_sent " + name + " " + std::to_string(static_cast<long long>(time)) + "\n";
  }
  return text;
}

pass_state parse_state(std::string_view text, std::string* problem) {
  pass_state state;
  std::string fault;
  // Keeps the first fault only. Parsing goes on after it, though the result is dropped at the end.
  const auto line_fault = [&](int line, std::string what) {
    if (fault.empty()) fault = "line " + std::to_string(line) + ": " + std::move(what);
  };
  const auto amount = [&](int line, const std::vector<std::string_view>& words, double* value) {
    // What the console can hold: a total runs from 0 to 9999.99 mm, and so
    // the rain of a day can be no more.
    double parsed = 0;
    // NaN marks an amount not read yet, so anything else means a second line of that name. The
    // range below is written as a negated "inside" test because from_chars also reads "nan", for
    // which both comparisons are false.
    if (!std::isnan(*value)) {
      line_fault(line, std::string(words[0]) + " is there twice");
    } else if (!parse_number(words[1], &parsed) || !(parsed >= 0 && parsed < rain_total_span)) {
      line_fault(line, std::string(words[0]) + " " + std::string(words[1]) +
                           " is not an amount of rain (0 to 9999.99 mm)");
    } else {
      *value = parsed;
    }
  };
  int line = 0;
  while (!text.empty()) {
    ++line;
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view whole = text.substr(0, end);
    const std::vector<std::string_view> words = words_of(whole);
    // A last line without '\n' has end == text.size(); the cap keeps the step past the newline
    // from going beyond the text.
    text.remove_prefix(std::min(end + 1, text.size()));
    // A '#' counts only at the start of the first word; after a value it is one more word and
    // makes the line a fault. Skipped lines still count in the line number.
    if (words.empty() || words[0].starts_with('#')) continue;
    if (words.size() == 2 && words[0] == "rain_day") {
      if (!state.rain_day.empty()) {
        line_fault(line, "rain_day is there twice");
      } else if (!is_date(words[1])) {
        line_fault(line, "rain_day " + std::string(words[1]) + " is not a date");
      } else {
        state.rain_day = words[1];
      }
    } else if (words.size() == 2 && words[0] == "rain_day_mm") {
      amount(line, words, &state.rain_day_mm);
    } else if (words.size() == 2 && words[0] == "rain_total_mm") {
      amount(line, words, &state.rain_total_mm);
    } else if (words.size() == 3 && words[0] == "last_sent") {
      long long time = 0;
      if (!parse_number(words[2], &time) || time < 0) {
        line_fault(line, "last_sent " + std::string(words[1]) + " " + std::string(words[2]) +
                             " is not a time");
      } else if (!state.last_sent.emplace(std::string(words[1]), time).second) {
        line_fault(line, "last_sent " + std::string(words[1]) + " is there twice");
      }
    } else {
      line_fault(line, "not a line of the state");
    }
  }
  // Each part present adds 1: rain_day and rain_day_mm without rain_total_mm give 2, a fault. 0 is
  // valid, as in a state that holds only last_sent lines.
  const int rain_parts =
      !state.rain_day.empty() + !std::isnan(state.rain_day_mm) + !std::isnan(state.rain_total_mm);
  if (fault.empty() && rain_parts != 0 && rain_parts != 3) {
    fault = "the rain of the day is incomplete";
  }
  if (problem != nullptr) *problem = fault;
  // One fault also drops the lines that parsed well, last_sent included.
  return fault.empty() ? state : pass_state{};
}

double count_rain_today(pass_state* state, std::string_view local_date, double rain_total,
                        double rain_24h) {
  // An unknown total leaves the state untouched, so the next known one on the same day still
  // counts the rain that fell in between.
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
  // From 9999.5 to 0.7 the step across the top is 0.7 + 10000 - 9999.5 = 1.2, taken when rain_24h
  // is at least that. From 345.67 to 0.4 it would be 9654.73, more than a day's rain, so 0.4 is
  // added as the rain since the clearing. A NaN rain_24h makes the comparison false, and the total
  // counts as cleared.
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

std::string read_state(const std::string& path, pass_state* state, std::string* notice) {
  *state = {};
  if (notice != nullptr) notice->clear();
  // As with the lock beside it: a link is not followed (the rewrite
  // replaces the link itself, never what it points at).
  const outcome<std::string> text = fs::read_file(path, max_state_bytes, fs::links::refuse);
  // A missing file is the normal first run, not a failure; *state is already empty by then.
  if (!text) return text.failed->error == ENOENT ? "" : "cannot read " + text.failed->text;
  std::string problem;
  *state = parse_state(text.value, &problem);
  if (problem.empty()) return "";
  // Kept for a look, out of the way of the next run.
  const std::string aside = state_side_path(path);
  // rename replaces a file set aside earlier, so only the latest is kept. If the move fails, the
  // caller gets a failure instead of an empty state that looks like success.
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return "the state file " + path + " does not hold together (" + problem +
           "), and cannot be moved to " + fs::file_failure(aside, errno).text;
  }
  if (notice != nullptr) {
    *notice = "the state file " + path + " does not hold together (" + problem + "); moved to " +
              aside + "; the rain of the day counts from this run on";
  }
  return "";
}

std::string write_state(const std::string& path, const pass_state& state) {
  const maybe_failure failed = fs::replace_file(path, state_text(state));
  return failed ? "cannot write " + failed->text : "";
}

std::string state_lock_path(const std::string& path) {
  return path + ".lock";
}

// A suffix keeps the file in the same directory, so that read_state can move it there with a plain
// rename, which does not cross file systems.
std::string state_side_path(const std::string& path) {
  return path + ".rejected";
}

}  // namespace quorvel::publish
