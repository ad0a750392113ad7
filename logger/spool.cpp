#include "logger/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include "config/config.h"
#include "config/units.h"
#include "db/db.h"
#include "fs/descriptors.h"
#include "logger/row.h"
#include "station/compass.h"

namespace quorvel {
namespace {

// ---------------------------------------------------------------------------
// Reading a statement back into the record it was built from
// ---------------------------------------------------------------------------

// One value of the statement: NULL, or the text between its quotes.
struct token {
  bool null = false;
  std::string_view text;
};

std::optional<token> parse_token(std::string_view t) {
  if (t == "NULL") return token{true, {}};
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return token{false, t.substr(1, t.size() - 2)};
  }
  return std::nullopt;
}

template <typename T>
bool parse_whole(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc{} && stop == end;
}

bool parse_number(const token& t, double* value) {
  if (t.null) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return parse_whole(t.text, value);
}

// The builder writes NULL for a direction index outside the compass.
bool parse_compass(const token& t, int* index) {
  if (t.null) {
    *index = -1;
    return true;
  }
  for (int i = 0; compass_name(i) != nullptr; ++i) {
    if (t.text == compass_name(i)) {
      *index = i;
      return true;
    }
  }
  return false;
}

// The builder writes NULL for an empty word.
template <std::size_t N>
bool parse_word(const token& t, char (&field)[N]) {
  if (t.text.size() >= N) return false;
  t.text.copy(field, t.text.size());
  field[t.text.size()] = '\0';
  return true;
}

int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Columns 1 to 3 come from one local time; the 14-digit column names it and
// the rebuilt statement checks the other two against it.
bool parse_time(const token& stamp, std::tm* local) {
  if (stamp.null || stamp.text.size() != 14) return false;
  for (const char c : stamp.text) {
    if (c < '0' || c > '9') return false;
  }
  const int year = digits_at(stamp.text, 0, 4);
  const int month = digits_at(stamp.text, 4, 2);
  const int day = digits_at(stamp.text, 6, 2);
  const int hour = digits_at(stamp.text, 8, 2);
  const int minute = digits_at(stamp.text, 10, 2);
  const int second = digits_at(stamp.text, 12, 2);
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // A local clock may show a leap second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return false;
  *local = std::tm{};
  local->tm_year = year - 1900;
  local->tm_mon = month - 1;
  local->tm_mday = day;
  local->tm_hour = hour;
  local->tm_min = minute;
  local->tm_sec = second;
  return true;
}

constexpr std::size_t time_columns = 3;
constexpr std::size_t value_columns = 15;

// Whether the builder makes `line` from the readings in the units of some
// configuration: for each quantity from `q` on, each unit whose rows differ
// from those of the units before it (rows differ only in their decimals).
bool built_in_some_units(station_config& units, std::size_t q, const std::tm& local,
                         const current_readings& r, std::string_view line) {
  if (q == std::size(unit_keys)) {
    return insert_statement(time_text(local), value_text(r, units)) == line;
  }
  for (std::size_t i = 0; i < std::size(unit_table); ++i) {
    const unit& u = unit_table[i];
    if (static_cast<std::size_t>(u.quantity) != q) continue;
    const bool tried = std::any_of(unit_table, unit_table + i, [&](const unit& earlier) {
      return earlier.quantity == u.quantity && earlier.row_decimals == u.row_decimals;
    });
    if (tried) continue;
    choose_unit(&units, u);
    if (built_in_some_units(units, q + 1, local, r, line)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

std::string joined_lines(std::span<const std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

bool is_logger_statement(std::string_view line) {
  // Only a guess at the structure: the rebuilt statement decides.
  const std::vector<std::string_view> values = spool_statement_values(line);
  if (values.size() != time_columns + value_columns) return false;
  std::vector<token> tokens;
  for (const std::string_view v : values) {
    const std::optional<token> t = parse_token(v);
    if (!t) return false;
    tokens.push_back(*t);
  }

  std::tm local{};
  if (!parse_time(tokens[0], &local)) return false;
  const token* v = &tokens[time_columns];
  current_readings r;
  const bool parsed =
      parse_number(v[0], &r.temperature_indoor) && parse_number(v[1], &r.temperature_outdoor) &&
      parse_number(v[2], &r.dewpoint) && parse_number(v[3], &r.humidity_indoor) &&
      parse_number(v[4], &r.humidity_outdoor) && parse_number(v[5], &r.wind_speed) &&
      parse_number(v[6], &r.wind_direction) && parse_compass(v[7], &r.wind_direction_index) &&
      parse_number(v[8], &r.windchill) && parse_number(v[9], &r.rain_1h) &&
      parse_number(v[10], &r.rain_24h) && parse_number(v[11], &r.rain_total) &&
      parse_number(v[12], &r.rel_pressure) && parse_word(v[13], r.tendency) &&
      parse_word(v[14], r.forecast);
  // Whatever was read, only the builder's own text for it passes, in
  // whichever units the row was written: rain in inches and pressure in
  // inHg keep two decimals, everything else one.
  station_config units = default_configuration;
  return parsed && built_in_some_units(units, 0, local, r, line);
}

const spool_form* spool_form_of(std::string_view line) {
  for (const spool_form& form : spool_forms) {
    if (form.accepts(line)) return &form;
  }
  return nullptr;
}

std::vector<std::string_view> spool_statement_values(std::string_view line) {
  std::vector<std::string_view> values;
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos || line.back() != ')') return values;
  std::string_view list = line.substr(open + 1, line.size() - open - 2);
  for (;;) {
    const std::size_t comma = list.find(',');
    std::string_view value = list.substr(0, comma);
    if (value.starts_with(' ')) value.remove_prefix(1);
    values.push_back(value);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return values;
}

insert_result classify_insert(unsigned error_number) {
  if (error_number == 0) return insert_result::stored;
  if (db_error_is_permanent(error_number)) return insert_result::refused;
  return insert_result::failed;
}

std::vector<std::string> spool_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

replay_outcome replay_spool(
    std::span<const std::string> lines,
    const std::function<insert_result(const std::string& line, std::size_t index)>& insert) {
  replay_outcome out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    line_fate fate = line_fate::kept;
    if (line.empty()) {
      fate = line_fate::empty;
    } else if (spool_form_of(line) == nullptr) {
      fate = line_fate::foreign;
    } else if (out.complete) {
      switch (insert(line, i)) {
        case insert_result::stored:
          fate = line_fate::stored;
          break;
        case insert_result::refused:
          fate = line_fate::refused;
          break;
        case insert_result::failed:
          out.complete = false;
          break;
      }
    }
    out.fates.push_back(fate);
  }
  return out;
}

std::vector<std::string> lines_of_fate(std::span<const std::string> lines,
                                       const replay_outcome& outcome,
                                       std::initializer_list<line_fate> fates) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size() && i < outcome.fates.size(); ++i) {
    if (std::find(fates.begin(), fates.end(), outcome.fates[i]) != fates.end()) {
      out.push_back(lines[i]);
    }
  }
  return out;
}

std::string spool_lock_path(const std::string& spool_path) {
  return spool_path + ".lock";
}

std::string spool_side_path(const std::string& spool_path) {
  return spool_path + ".rejected";
}

std::string spool_temporary_path(const std::string& spool_path) {
  return spool_path + ".tmp";
}

maybe_failure spool_lock::acquire(const std::string& spool_path, std::chrono::milliseconds limit) {
  return lock_.acquire(spool_lock_path(spool_path), limit);
}

maybe_failure read_spool(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  const outcome<std::string> text = fs::read_file(path, max_spool_bytes, fs::links::refuse);
  if (!text) return text.failed->error == ENOENT ? std::nullopt : text.failed;
  *lines = spool_lines(text.value);
  return std::nullopt;
}

maybe_failure append_to_spool(const std::string& path, std::span<const std::string> lines,
                              const spool_seam& seam) {
  outcome<fs::unique_fd> file =
      fs::open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, fs::links::refuse, 0600, seam);
  if (!file) return file.failed;
  fs::unique_fd& fd = file.value;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fs::file_failure(path, errno);
  std::string text;
  if (st.st_size > 0) {
    char last = '\n';
    const ssize_t n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    if (n < 0) return fs::file_failure(path, errno);
    if (n == 0) return fs::file_failure(path, EIO);  // shrunk under us
    if (last != '\n') text += '\n';
  }
  text += joined_lines(lines);

  int error = fs::ask(seam, spool_step::write, path);
  if (!error) error = fs::write_all(fd.get(), text);
  if (!error) error = fs::ask(seam, spool_step::sync, path);
  if (!error) error = fs::sync_descriptor(fd.get());
  if (error) {
    // A part of the text may be in the file (a full disk takes what fits):
    // cut it off, so that the file is as it was.
    if (fs::ask(seam, spool_step::truncate, path) == 0 && ::ftruncate(fd.get(), st.st_size) == 0) {
      fs::sync_descriptor(fd.get());
    }
    return fs::file_failure(path, error);
  }
  if (const int closed = fd.close()) return fs::file_failure(path, closed);
  return fs::sync_directory_of(path, seam);  // the file may be new
}

maybe_failure rewrite_spool(const std::string& path, std::span<const std::string> lines,
                            const spool_seam& seam) {
  // One fixed name: the caller holds the lock, and a crash leaves no pile of
  // temporaries behind, only this one, removed first next time whatever it
  // has become.
  return fs::replace_file(path, joined_lines(lines),
                          {.mode = 0600, .temporary = spool_temporary_path(path), .seam = seam});
}

}  // namespace quorvel
