// The configuration loader: defaults, the search for a file, the effect of
// each line on the record, and the account of what was not taken as written.
#include "config/config.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "config/units.h"
#include "fs/files.h"

namespace quorvel {
namespace {

// The row that a line with `key` applies, if any: rows without a key of
// their own (a unit's choice, the count of servers) are set with another.
std::optional<setting> row_of(std::string_view key) {
  std::optional<setting> row;
  visit_settings(
      [&](const setting& s, const auto&) {
        if (s.key == key && s.kind != setting_kind::unit_choice &&
            s.kind != setting_kind::server_count) {
          row = s;
        }
      },
      default_configuration);
  return row;
}

template <typename Field>
constexpr bool is_text_field = std::is_same_v<std::remove_extent_t<Field>, char>;

constexpr int min_aprs_port = 1;
constexpr int max_aprs_port = 65535;

constexpr std::string_view aprs_server_key = "APRS_SERVER";

// White space as the C library's isspace() sees it in the "C" locale.
constexpr bool is_space(char c) {
  // Comparing the character directly also works for a negative char, which isspace() must not be
  // given.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// A run of these counts as one separator, so "KEY=v", "KEY = v" and "KEY v" split alike. Once the
// value has begun, '=' is an ordinary character: "PGSQL_CONNECT=a=b" has the value "a=b".
constexpr bool is_key_separator(char c) {
  return c == '=' || c == ' ' || c == '\t';
}
constexpr bool is_value_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

// Copies `value` whole, zero-terminates, and clears the rest so that no
// earlier, longer value lingers behind the terminator. The caller has made
// sure that it fits.
void copy_text(std::span<char> field, std::string_view value) {
  std::copy(value.begin(), value.end(), field.begin());
  // The fill also writes the terminator, which is why the value must be shorter than the field:
  // "abc" in a field of 8 is followed by five zero bytes.
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(value.size()), field.end(), '\0');
}

bool fits(std::span<const char> field, std::string_view value) {
  // Strictly less, to leave room for the terminator: a field of 8 takes at most 7 characters.
  return value.size() < field.size();
}

// The leading decimal integer with an optional sign; 0 when there is none.
// Values beyond the range of int are clamped.
int leading_integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // Only one sign is taken. In "+-5" the second sign is no digit, so the loop below does not run
  // and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // One more than INT_MAX is the magnitude of INT_MIN, so the lowest int still comes out exactly,
  // while the same magnitude without a minus sign is clamped to INT_MAX below.
  constexpr long long limit = static_cast<long long>(INT_MAX) + 1;
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at each digit keeps the product small enough for long long however many digits
    // follow. Reading stops at the first other character, so "80abc" gives 80.
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), limit);
  }
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// An optional sign and digits, nothing else.
bool is_whole_number(std::string_view text) {
  // A sign by itself leaves an empty text, which the next test refuses.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A key or unit name as a message shows it: control bytes escaped, and a
// long one shortened (nothing secret is ever passed here).
std::string shown(std::string_view text) {
  // The limit counts characters of the input. The result can be longer, since an escaped byte
  // takes four characters.
  constexpr std::size_t longest = 64;
  std::string out;
  for (const char c : text.substr(0, longest)) {
    // Without the cast, bytes from 0x80 up could be negative and would pass for control bytes; as
    // unsigned values they are copied unchanged, which keeps UTF-8 text readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  if (text.size() > longest) out += "...";
  return out;
}

// The name the file gives the unit that `config` holds for `q`; for a factor
// that no unit of the table has (set by a caller, never by a file), the
// factor itself.
std::string configured_unit_name(const station_config& config, unit_quantity q) {
  if (const unit* u = configured_unit(config, q)) return std::string(u->names[0]);
  const double factor = q == unit_quantity::wind_speed ? config.wind_speed_factor
                        : q == unit_quantity::rain     ? config.rain_factor
                                                       : config.pressure_factor;
  char number[32];
  // Seventeen significant digits are enough to read the same double back, and the longest such
  // text fits the buffer.
  std::snprintf(number, sizeof number, "%.17g", factor);
  return number;
}

// Collects what a load finds. A null collector is the plain loader.
struct load_account {
  // Not owned. While it is null the three methods below do nothing, so the apply functions need no
  // separate path for a load without an account.
  configuration_load* load = nullptr;
  // The line now being applied, counted from 1 and advanced by apply_lines().
  int line = 0;

  // Callers build the text before the call, so that work is done even when nothing collects it.
  void problem(configuration_problem kind, std::string_view key, std::string text) const {
    if (load == nullptr) return;
    load->diagnostics.push_back({line, kind, std::string(key), std::move(text)});
  }
  // `index` is the slot in the record's server list that was just filled. add_aprs_server() has
  // checked its range, and the line numbers are kept under the same index.
  void applied_server(int index) const {
    if (load != nullptr) load->aprs_server_lines[index] = line;
  }
  void applied(std::string_view key) const {
    if (load == nullptr) return;
    const auto at = load->setting_lines.find(key);
    if (at != load->setting_lines.end()) {
      at->second = line;
    } else {
      load->setting_lines.emplace(key, line);
    }
  }
};

// What follows `word` in `line`, past white space and separators: words that
// the key does not use. A '#' starts a comment there.
bool has_ignored_text(std::string_view line, std::string_view word) {
  // `word` must be a view into `line` itself, as the fields from split_configuration_line() are;
  // the pointer difference has no meaning for a copy.
  std::string_view rest =
      line.substr(static_cast<std::size_t>(word.data() - line.data()) + word.size());
  // The splitter stops at a zero byte, so what lies beyond one is not reported either.
  rest = rest.substr(0, rest.find('\0'));
  const std::size_t start = rest.find_first_not_of(" \t\n\v\f\r,");
  // "MQTT_HOST a b" has ignored text, while "MQTT_HOST a # b" and "MQTT_HOST a ," have none.
  return start != std::string_view::npos && rest[start] != '#';
}

// The value of a key of words: from `first` to the end of `line`, or to a
// '#' after a blank, trailing white space cut.
std::string_view words_from(std::string_view line, std::string_view first) {
  std::string_view rest = line.substr(static_cast<std::size_t>(first.data() - line.data()));
  rest = rest.substr(0, rest.find('\0'));
  for (std::size_t at = rest.find('#'); at != std::string_view::npos; at = rest.find('#', at + 1)) {
    if (at > 0 && (rest[at - 1] == ' ' || rest[at - 1] == '\t')) {
      rest = rest.substr(0, at);
      break;
    }
  }
  const std::size_t end = rest.find_last_not_of(" \t\n\v\f\r");
  return rest.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// `width` is the size of the whole field; one byte of it belongs to the terminator, so the message
// gives width - 1 as the limit.
std::string too_long_text(std::string_view what, std::string_view key, std::size_t length,
                          std::size_t width) {
  return "the " + std::string(what) + " of " + std::string(key) + " has " + std::to_string(length) +
         " characters; at most " + std::to_string(width - 1) + " fit; line ignored";
}

// Appends one server. Every check that can refuse the line comes before the first write, so a
// refused line leaves the list as it was. Unlike the other settings, a repeated key adds an entry
// and does not replace the earlier one.
void add_aprs_server(station_config& config, const configuration_fields& fields,
                     std::string_view line, const load_account& account) {
  if (fields.second_value.empty()) {
    account.problem(configuration_problem::no_value, aprs_server_key,
                    "APRS_SERVER needs a host and a port; line ignored");
    return;
  }
  // The record may come from a caller with any count in it, so a negative one is refused too
  // before it is used as an index.
  if (config.aprs_server_count < 0 || config.aprs_server_count >= max_aprs_servers) {
    account.problem(configuration_problem::too_many_aprs_servers, aprs_server_key,
                    "the list of APRS servers is full (" + std::to_string(max_aprs_servers) +
                        " servers); line ignored");
    return;
  }
  // The slot just past the servers in use; it becomes part of the list only when the count is
  // raised below.
  aprs_server& server = config.aprs_servers[config.aprs_server_count];
  if (!fits(server.host, fields.value)) {
    account.problem(
        configuration_problem::value_too_long, aprs_server_key,
        too_long_text("host", aprs_server_key, fields.value.size(), sizeof server.host));
    return;
  }
  // A word without leading digits gives 0, which is below the lowest port, so "abc" is refused as
  // out of range. "14580x" gives 14580 and goes on.
  const int port = leading_integer(fields.second_value);
  if (port < min_aprs_port || port > max_aprs_port) {
    account.problem(configuration_problem::number_out_of_range, aprs_server_key,
                    "APRS_SERVER port " + shown(fields.second_value) + " is out of range (" +
                        std::to_string(min_aprs_port) + " to " + std::to_string(max_aprs_port) +
                        "); line ignored");
    return;
  }
  copy_text(server.host, fields.value);
  server.port = port;
  // Must come before the increment, while the count is still the index of the slot just filled.
  account.applied_server(config.aprs_server_count);
  ++config.aprs_server_count;
  // The server is already in the list here; these reports only tell how the line was read. A port
  // such as "14580x" gets the first report and no second one about trailing text.
  if (!is_whole_number(fields.second_value)) {
    account.problem(configuration_problem::not_a_number, aprs_server_key,
                    "APRS_SERVER port " + shown(fields.second_value) +
                        " is not a whole number; taken as " + std::to_string(port));
  } else if (has_ignored_text(line, fields.second_value)) {
    account.problem(configuration_problem::ignored_text, aprs_server_key,
                    "text after the port of APRS_SERVER is ignored");
  }
}

void apply_number(int& field, const setting& row, const configuration_fields& fields,
                  const load_account& account) {
  const int number = leading_integer(fields.value);
  const std::string key(row.key);
  if (number < row.min || number > row.max) {
    account.problem(configuration_problem::number_out_of_range, row.key,
                    key + " " + shown(fields.value) + " is out of range (" +
                        std::to_string(row.min) + " to " + std::to_string(row.max) +
                        "); it stays " + std::to_string(field));
    return;
  }
  field = number;
  account.applied(row.key);
  if (!is_whole_number(fields.value)) {
    account.problem(configuration_problem::not_a_number, row.key,
                    key + " " + shown(fields.value) + " is not a whole number; taken as " +
                        std::to_string(number));
  }
}

// The names of the units of `q`, for the message about one it does not know.
std::string known_units(unit_quantity q) {
  std::string names;
  for (const unit& u : unit_table) {
    if (u.quantity != q) continue;
    for (const std::string_view name : u.names) {
      // A unit may have fewer names than its list has room for; the unused places are empty and
      // must not show up as stray commas.
      if (name.empty()) continue;
      names += names.empty() ? "" : ", ";
      names += name;
    }
  }
  return names;
}

void apply_switch(int& field, const setting& row, const configuration_fields& fields,
                  const load_account& account) {
  if (fields.value == "yes" || fields.value == "no") {
    field = fields.value == "yes" ? 1 : 0;
    account.applied(row.key);
    return;
  }
  account.problem(configuration_problem::not_yes_or_no, row.key,
                  std::string(row.key) + " takes yes or no, not '" + shown(fields.value) +
                      "'; it stays " + (field != 0 ? "yes" : "no"));
}

void apply_text(std::span<char> field, const setting& row, const configuration_fields& fields,
                const load_account& account) {
  if (!fits(field, fields.value)) {
    account.problem(configuration_problem::value_too_long, row.key,
                    too_long_text("value", row.key, fields.value.size(), field.size()));
    return;
  }
  copy_text(field, fields.value);
  account.applied(row.key);
  if (row.check == nullptr) return;
  if (std::string problem = row.check(row.key, fields.value); !problem.empty()) {
    account.problem(configuration_problem::refused_value, row.key, problem + "; taken as written");
  }
}

void apply_unit(station_config& config, unit_quantity q, const configuration_fields& fields,
                const load_account& account) {
  // The lookup takes key and name together, so a name counts only for the quantity whose key the
  // line gives.
  if (const unit* u = find_unit(fields.key, fields.value)) {
    choose_unit(&config, *u);
    account.applied(fields.key);
    return;
  }
  account.problem(configuration_problem::unknown_unit, fields.key,
                  "unknown unit name '" + shown(fields.value) + "' for " + std::string(fields.key) +
                      " (known: " + known_units(q) + "); it stays " +
                      configured_unit_name(config, q));
}

// The word after `word` (a view into `line`), past blanks, tabs and commas;
// empty when there is none.
std::string_view word_after(std::string_view line, std::string_view word) {
  line = line.substr(0, line.find('\0'));
  std::size_t at = static_cast<std::size_t>(word.data() - line.data()) + word.size();
  while (at < line.size() && (is_space(line[at]) || line[at] == ',')) ++at;
  std::size_t end = at;
  while (end < line.size() && !is_space(line[end]) && line[end] != ',') ++end;
  return line.substr(at, end - at);
}

// A decimal number, all of `text`; none for anything else, infinities and
// NaN among them.
std::optional<double> decimal_number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string number_text_of(double value) {
  return exact_text(value);
}

// The quantity a per-quantity line names, if it takes the key at all.
const quantity_info* checked_quantity(std::string_view name) {
  for (const quantity_info& q : quantities) {
    if (q.key == name && is_checkable(q)) return &q;
  }
  return nullptr;
}

std::string checked_quantity_names() {
  std::string names;
  for (const quantity_info& q : quantities) {
    if (!is_checkable(q)) continue;
    names += names.empty() ? "" : ", ";
    names += q.key;
  }
  return names;
}

// LIMITS, SPIKE and CALIBRATE: the quantity, then one or two numbers in the
// unit the configuration chooses for it.
void apply_per_quantity(station_config& config, const setting& row, std::string_view line,
                        const configuration_fields& fields, const load_account& account) {
  const std::string key(row.key);
  const quantity_info* q = checked_quantity(fields.value);
  if (q == nullptr) {
    account.problem(configuration_problem::unknown_quantity, row.key,
                    key + " takes one of " + checked_quantity_names() + ", not '" +
                        shown(fields.value) + "'; line ignored");
    return;
  }
  const std::string what = key + " " + std::string(q->key);
  const std::size_t index = static_cast<std::size_t>(q->id);
  const std::string_view first = fields.second_value;
  const std::string_view second = first.empty() ? first : word_after(line, first);
  const bool two = row.kind == setting_kind::limits ||
                   (row.kind == setting_kind::calibrations && takes_factor(*q));
  const std::string_view last = two && !second.empty() ? second : first;
  if (first.empty() || (row.kind == setting_kind::limits && second.empty())) {
    account.problem(configuration_problem::no_value, row.key,
                    what +
                        (row.kind == setting_kind::limits ? " needs a lowest and a highest value"
                                                          : " needs a number") +
                        "; line ignored");
    return;
  }
  const std::optional<double> a = decimal_number(first);
  const std::optional<double> b = two && !second.empty() ? decimal_number(second) : std::nullopt;
  if (!a || (two && !second.empty() && !b)) {
    account.problem(
        configuration_problem::not_a_number, row.key,
        what + " takes decimal numbers, not '" + shown(a ? second : first) + "'; line ignored");
    return;
  }
  // Set for the limits and wherever a factor was given (both checked
  // above); 1 is the factor of a calibration without one.
  const double second_number = b.value_or(1.0);
  switch (row.kind) {
    case setting_kind::limits:
      if (*a > second_number) {
        account.problem(configuration_problem::number_out_of_range, row.key,
                        what + ": the lowest value " + shown(first) + " is above the highest " +
                            shown(second) + "; line ignored");
        return;
      }
      config.limits.of[index] = {*a, second_number};
      break;
    case setting_kind::spikes:
      if (!(*a > 0)) {
        account.problem(configuration_problem::number_out_of_range, row.key,
                        what + " " + shown(first) + " is no jump (above 0); line ignored");
        return;
      }
      config.spikes.of[index] = *a;
      break;
    default:
      if (b && !(second_number > 0)) {
        account.problem(configuration_problem::number_out_of_range, row.key,
                        what + ": the factor " + shown(second) + " is not above 0; line ignored");
        return;
      }
      config.calibrations.of[index] = {*a, second_number};
      break;
  }
  account.applied(what);
  if (has_ignored_text(line, last)) {
    account.problem(configuration_problem::ignored_text, row.key,
                    "text after the value of " + what + " is ignored" +
                        (row.kind == setting_kind::calibrations && !takes_factor(*q)
                             ? " (only wind speed and rain take a factor)"
                             : ""));
  }
}

// Applies one line, at most max_configuration_line characters of it;
// `length` is its whole length.
void apply_line(station_config& config, std::string_view line, std::size_t length,
                const load_account& account) {
  const configuration_fields fields = split_configuration_line(line);
  if (!fields.key.empty() && fields.key.front() == '#') return;
  // Text after a NUL would be lost without a word, and the value cut short
  // (a user name, a topic): the line is not taken at all.
  if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
    account.problem(
        configuration_problem::nul_byte, fields.key,
        "the line holds a NUL byte (character " + std::to_string(nul + 1) + "); line ignored");
    return;
  }
  if (length > static_cast<std::size_t>(max_configuration_line)) {
    account.problem(configuration_problem::line_too_long, fields.key,
                    "the line has " + std::to_string(length) + " characters; at most " +
                        std::to_string(max_configuration_line) + " fit; line ignored");
    return;
  }

  const std::optional<setting> row = row_of(fields.key);
  if (!row) {
    account.problem(configuration_problem::unknown_key, fields.key,
                    fields.key.empty() ? std::string("a line without a key; line ignored")
                                       : "unknown key " + shown(fields.key) + "; line ignored");
    return;
  }
  const bool aprs = row->kind == setting_kind::servers;
  if (fields.value.empty()) {
    if (aprs) {
      account.problem(configuration_problem::no_value, fields.key,
                      "APRS_SERVER needs a host and a port; line ignored");
    } else {
      account.problem(configuration_problem::no_value, fields.key,
                      std::string(fields.key) + " has no value; line ignored");
    }
    return;
  }
  if (aprs) {
    add_aprs_server(config, fields, line, account);
    return;
  }
  if (row->kind == setting_kind::limits || row->kind == setting_kind::spikes ||
      row->kind == setting_kind::calibrations) {
    apply_per_quantity(config, *row, line, fields, account);
    return;
  }

  configuration_fields taken = fields;
  if (row->words) taken.value = words_from(line, fields.value);
  const std::size_t problems_before =
      account.load != nullptr ? account.load->diagnostics.size() : 0;
  visit_settings(
      [&](const setting& s, auto& field) {
        if (s.key != row->key || s.kind != row->kind) return;
        using field_type = std::remove_cvref_t<decltype(field)>;
        if constexpr (is_text_field<field_type>) {
          apply_text(field, s, taken, account);
        } else if constexpr (std::is_same_v<field_type, int>) {
          if (s.kind == setting_kind::number) apply_number(field, s, fields, account);
          if (s.kind == setting_kind::yes_no) apply_switch(field, s, fields, account);
          if (s.kind == setting_kind::unit) apply_unit(config, s.quantity, fields, account);
        } else if constexpr (std::is_same_v<field_type, double>) {
          apply_unit(config, s.quantity, fields, account);
        }
      },
      config);
  const bool clean = account.load == nullptr || account.load->diagnostics.size() == problems_before;
  if (clean && has_ignored_text(line, taken.value)) {
    account.problem(configuration_problem::ignored_text, fields.key,
                    "text after the value of " + std::string(fields.key) + " is ignored");
  }
}

// Takes every line from `next_byte` (a byte as unsigned char, or EOF) and
// applies it. Only the first max_configuration_line characters of a line are
// kept; the rest is read, counted and dropped.
template <typename NextByte>
void apply_lines(station_config& config, NextByte next_byte, configuration_load* load) {
  // Holds no terminator; apply_line() gets a view with an explicit length instead.
  char line[max_configuration_line];
  load_account account{load, 1};
  // `c` is always the next byte not yet dealt with, so each loop below starts with the byte that
  // stopped the one before.
  int c = next_byte();
  for (;;) {
    while (c != EOF && is_space(static_cast<char>(c))) {
      if (c == '\n') ++account.line;
      c = next_byte();
    }
    if (c == EOF) return;
    std::size_t length = 0;
    // The newline stays in `c` uncounted, so while the line is applied the account still has its
    // number. End of input ends a line as well, so the last one needs no newline.
    while (c != EOF && c != '\n') {
      // `length` goes on counting past the buffer; that is how apply_line() learns that the line
      // was too long. The '\r' of a CRLF ending is kept, but as white space it ends the value and
      // does not join it.
      if (length < sizeof line) line[length] = static_cast<char>(c);
      ++length;
      c = next_byte();
    }
    apply_line(config, std::string_view(line, std::min(length, sizeof line)), length, account);
  }
}

}  // namespace

// Splits a line into a key and up to two words. "MQTT_PORT = 1883 # x" gives "MQTT_PORT", "1883"
// and "#". Missing parts stay empty, and the views returned point into the caller's text. A line
// that starts with a separator has an empty key; apply_lines() has already skipped leading white
// space, but other callers must do so themselves.
configuration_fields split_configuration_line(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::size_t at = 0;
  // Moves `at` past the run and returns it; an empty result means that the next character did not
  // match or the line has ended.
  auto take_while = [&](auto in_run) {
    const std::size_t start = at;
    while (at < line.size() && in_run(line[at])) ++at;
    return line.substr(start, at - start);
  };
  // A word runs to the next white space, so a comma counts as a separator only after a blank has
  // ended the value: "host ,14580" gives "host" and "14580".
  auto word = [&] {
    take_while(is_space);
    return take_while([](char c) { return !is_space(c); });
  };

  configuration_fields fields;
  fields.key = take_while([](char c) { return !is_key_separator(c); });
  if (fields.key.empty() || take_while(is_key_separator).empty()) return fields;
  fields.value = word();
  if (fields.value.empty() || take_while(is_value_separator).empty()) return fields;
  fields.second_value = word();
  return fields;
}

void apply_configuration_line(station_config* config, std::string_view line) {
  // Cuts the line to what apply_lines() would have kept but passes its whole length, so a line
  // that is too long is refused here too. The empty account discards any report.
  apply_line(*config, line.substr(0, max_configuration_line), line.size(), {});
}

namespace {

void apply_text(station_config& config, std::string_view text, configuration_load* load) {
  // A byte order mark, which some editors put first in a UTF-8 file, is no
  // part of the first key.
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  apply_lines(
      config,
      [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF; },
      load);
}

}  // namespace

// Works on the record as it stands, without going back to the defaults, so several texts can be
// applied one over another.
void apply_configuration_text(station_config* config, std::string_view text) {
  apply_text(*config, text, nullptr);
}

configuration_load load_configuration_text(station_config* config, std::string_view text,
                                           std::string_view name) {
  *config = default_configuration;
  configuration_load load;
  // Stands in for the file's path in messages. It should not be empty, because load_problem()
  // takes an empty path to mean that no file was opened.
  load.path = name;
  apply_text(*config, text, &load);
  // Text in memory cannot fail to be read, and refused lines do not change the result; they appear
  // only in the diagnostics.
  load.result = 0;
  return load;
}

configuration_load load_configuration(station_config* config, const char* path,
                                      std::span<const char* const> candidates) {
  *config = default_configuration;
  configuration_load load;
  load.path_given = path != nullptr;
  fs::unique_fd file;
  auto attempt = [&](const char* candidate) {
    // A link is followed: the file may be kept elsewhere. A FIFO or a device
    // is refused unread, never waited on.
    outcome<fs::unique_fd> opened = fs::open_regular_file(candidate, O_RDONLY, fs::links::follow);
    if (opened) {
      file = std::move(opened.value);
      load.path = candidate;
    } else {
      load.unopened.push_back(
          {candidate, opened.failed->error, std::string(fs::reason_of(*opened.failed, candidate))});
    }
  };
  if (path != nullptr) attempt(path);
  for (std::size_t i = 0; !file && i < candidates.size(); ++i) {
    if (candidates[i] != nullptr) attempt(candidates[i]);
  }
  if (!file) return load;

  const outcome<std::string> text =
      fs::read_open_file(file.get(), load.path, max_configuration_file_bytes);
  if (!text) {
    load.read_error = fs::reason_of(*text.failed, load.path);
    return load;
  }
  apply_text(*config, text.value, &load);
  load.result = 0;
  return load;
}

// Returns only the result. The diagnostics are dropped, so a caller that wants to report refused
// lines needs load_configuration().
int get_configuration_from(station_config* config, const char* path,
                           std::span<const char* const> candidates) {
  return load_configuration(config, path, candidates).result;
}

int get_configuration(station_config* config, const char* path) {
  return get_configuration_from(config, path, configuration_search_path);
}

std::string_view configuration_problem_name(configuration_problem problem) {
  switch (problem) {
    case configuration_problem::unknown_key:
      return "unknown-key";
    case configuration_problem::no_value:
      return "no-value";
    case configuration_problem::unknown_unit:
      return "unknown-unit";
    case configuration_problem::value_too_long:
      return "value-too-long";
    case configuration_problem::number_out_of_range:
      return "number-out-of-range";
    case configuration_problem::not_yes_or_no:
      return "not-yes-or-no";
    case configuration_problem::not_a_number:
      return "not-a-number";
    case configuration_problem::too_many_aprs_servers:
      return "too-many-aprs-servers";
    case configuration_problem::line_too_long:
      return "line-too-long";
    case configuration_problem::ignored_text:
      return "ignored-text";
    case configuration_problem::nul_byte:
      return "nul-byte";
    case configuration_problem::refused_value:
      return "refused-value";
    case configuration_problem::unknown_quantity:
      return "unknown-quantity";
  }
  return "unknown";
}

bool is_configuration_warning(configuration_problem problem) {
  switch (problem) {
    case configuration_problem::unknown_unit:
    case configuration_problem::value_too_long:
    case configuration_problem::number_out_of_range:
    case configuration_problem::not_yes_or_no:
    case configuration_problem::not_a_number:
    case configuration_problem::line_too_long:
    case configuration_problem::nul_byte:
    case configuration_problem::unknown_quantity:
      return true;
    default:
      return false;
  }
}

namespace {

// The files that did not open and are worth a word: the one named, and a
// fixed place that holds something unreadable. A fixed place that holds no
// file is the usual case, not a mistake.
std::vector<std::string> unopened_problems(const configuration_load& load) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < load.unopened.size(); ++i) {
    const configuration_file_error& failure = load.unopened[i];
    // Only the first entry can be the path the caller named, because load_configuration() tries it
    // before the candidates.
    const bool named = load.path_given && i == 0;
    // ENOENT is passed over only for the fixed places. A named file that is missing is reported,
    // and so is a candidate that exists but cannot be opened.
    if (!named && failure.error == ENOENT) continue;
    lines.push_back("Cannot open configuration file " + failure.path + ": " + failure.reason);
  }
  return lines;
}

// That no file was read at all, or that the one read failed part way.
std::string load_problem(const configuration_load& load) {
  if (load.path.empty()) {
    std::string tried;
    // Lists every path that failed, including the missing candidates that unopened_problems()
    // leaves out.
    for (const configuration_file_error& failure : load.unopened) {
      tried += (tried.empty() ? "" : ", ") + failure.path;
    }
    return "No configuration file found (tried " + tried + "); using the built-in defaults";
  }
  if (!load.read_error.empty()) {
    return "Cannot read configuration file " + load.path + ": " + load.read_error;
  }
  // An empty text means that there is nothing to report; both callers test for it.
  return {};
}

}  // namespace

std::vector<std::string> configuration_file_problems(const configuration_load& load) {
  std::vector<std::string> lines = unopened_problems(load);
  if (std::string problem = load_problem(load); !problem.empty()) {
    lines.push_back(std::move(problem));
  }
  return lines;
}

// Gives each notice as one line that starts with `prefix` and ends in a newline, in the order of
// events: files not opened, the file read instead, a failed read, then the refused lines. The
// result is empty when there is nothing to say.
std::string configuration_notices(const configuration_load& load, std::string_view prefix) {
  std::string out;
  auto say = [&](const std::string& text) {
    out += prefix;
    out += text;
    out += '\n';
  };
  const std::vector<std::string> unopened = unopened_problems(load);
  for (const std::string& line : unopened) say(line);
  // Said only after a reported failure, so a load that merely passed over missing candidates stays
  // silent.
  if (!unopened.empty() && !load.path.empty()) {
    say("Reading configuration file " + load.path + " instead");
  }
  if (const std::string problem = load_problem(load); !problem.empty()) say(problem);
  for (const configuration_diagnostic& d : load.diagnostics) {
    if (!is_configuration_warning(d.kind)) continue;
    say("Configuration file " + load.path + ", line " + std::to_string(d.line) + ": " + d.text);
  }
  return out;
}

namespace {

// "scheme://...", as a PostgreSQL URI or an upload address starts.
bool is_uri(std::string_view text) {
  const std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  for (const char c : text.substr(0, end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// A PostgreSQL connection text or an upload address with its password as
// ***: the value of the parameter password (password='x' or password=x),
// and in a URI (postgresql://user:password@host/db?password=x,
// https://user:password@host/up) the part after the user and the query
// parameter. Everything else stays as written.
std::string password_masked(std::string_view text) {
  std::string out;
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  auto named_password = [](std::string_view name) {
    if (name.size() != 8) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(name[i])) != "password"[i]) return false;
    }
    return true;
  };
  if (is_uri(text)) {
    const std::size_t start = text.find("//") + 2;
    const std::size_t authority_end = std::min(text.find_first_of("/?", start), text.size());
    const std::size_t at = text.rfind('@', authority_end);
    const std::size_t colon = text.find(':', start);
    std::size_t next = 0;
    if (at != std::string_view::npos && at >= start && colon < at) {
      out.append(text.substr(0, colon + 1)).append("***");
      next = at;
    }
    std::size_t query = text.find('?', start);
    if (query == std::string_view::npos) return out.append(text.substr(next));
    out.append(text.substr(next, query + 1 - next));
    for (std::string_view rest = text.substr(query + 1); !rest.empty();) {
      const std::size_t end = std::min(rest.find('&'), rest.size());
      const std::string_view parameter = rest.substr(0, end);
      const std::size_t equals = parameter.find('=');
      if (equals != std::string_view::npos && named_password(parameter.substr(0, equals))) {
        out.append(parameter.substr(0, equals + 1)).append("***");
      } else {
        out.append(parameter);
      }
      if (end < rest.size()) out += '&';
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out;
  }
  // keyword = value, ...: a value is quoted ('...', with \' and \\ inside)
  // or runs to the next blank.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t name_start = at;
    while (at < text.size() && !is_blank(text[at]) && text[at] != '=') ++at;
    const std::string_view name = text.substr(name_start, at - name_start);
    while (at < text.size() && (is_blank(text[at]) || text[at] == '=')) ++at;
    out.append(text.substr(name_start, at - name_start));
    const bool secret = named_password(name);
    if (at < text.size() && text[at] == '\'') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '\'') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end, text.size());
      out += '\'';
      out.append(secret ? "***" : text.substr(at + 1, end - at - 1));
      if (end < text.size()) out += '\'';
      at = std::min(end + 1, text.size());
    } else {
      std::size_t end = at;
      while (end < text.size() && !is_blank(text[end])) ++end;
      out.append(secret && end > at ? "***" : text.substr(at, end - at));
      at = end;
    }
    const std::size_t blanks = at;
    while (at < text.size() && is_blank(text[at])) ++at;
    out.append(text.substr(blanks, at - blanks));
  }
  return out;
}

}  // namespace

station_config with_base_units(const station_config& config) {
  station_config base = config;
  for (const quantity_info& q : quantities) {
    const auto i = static_cast<std::size_t>(q.id);
    base.limits.of[i] = {in_base_unit(config.limits.of[i].low, q.kind, config),
                         in_base_unit(config.limits.of[i].high, q.kind, config)};
    base.spikes.of[i] = difference_in_base_unit(config.spikes.of[i], q.kind, config);
    base.calibrations.of[i].offset =
        difference_in_base_unit(config.calibrations.of[i].offset, q.kind, config);
  }
  for (const unit_quantity q : {unit_quantity::temperature, unit_quantity::wind_speed,
                                unit_quantity::rain, unit_quantity::pressure}) {
    choose_unit(&base, base_unit(q));
  }
  return base;
}

std::vector<configuration_setting> effective_settings(const station_config& config,
                                                      const configuration_load& load) {
  std::vector<configuration_setting> settings;
  auto line_of = [&load](std::string_view key) {
    const auto at = load.setting_lines.find(key);
    return at != load.setting_lines.end() ? at->second : 0;
  };
  auto add = [&](std::string_view key, std::string value) {
    settings.push_back({std::string(key), std::move(value), line_of(key)});
  };
  visit_settings(
      [&](const setting& s, const auto& field) {
        using field_type = std::remove_cvref_t<decltype(field)>;
        if constexpr (is_text_field<field_type>) {
          std::string value(config_text(field));
          if (s.secret && !value.empty()) value = "***";
          if (s.password_inside) value = password_masked(value);
          add(s.key, std::move(value));
        } else if constexpr (std::is_same_v<field_type, aprs_server[max_aprs_servers]>) {
          const int count = std::clamp(config.aprs_server_count, 0, max_aprs_servers);
          for (int i = 0; i < count; ++i) {
            settings.push_back(
                {std::string(s.key),
                 std::string(config_text(field[i].host)) + " " + std::to_string(field[i].port),
                 load.aprs_server_lines[i]});
          }
        } else if constexpr (std::is_same_v<field_type, quantity_limits> ||
                             std::is_same_v<field_type, quantity_spikes> ||
                             std::is_same_v<field_type, quantity_calibrations>) {
          // One line for each quantity set, as the file writes it.
          for (const quantity_info& q : quantities) {
            const auto& v = field.of[static_cast<std::size_t>(q.id)];
            std::string value;
            if constexpr (std::is_same_v<field_type, quantity_limits>) {
              if (v == default_configuration.limits.of[0]) continue;
              value = number_text_of(v.low) + " " + number_text_of(v.high);
            } else if constexpr (std::is_same_v<field_type, quantity_spikes>) {
              if (v == default_configuration.spikes.of[0]) continue;
              value = number_text_of(v);
            } else {
              if (v == default_configuration.calibrations.of[0]) continue;
              value = number_text_of(v.offset);
              if (takes_factor(q)) value += " " + number_text_of(v.factor);
            }
            const std::string what = std::string(s.key) + " " + std::string(q.key);
            settings.push_back(
                {std::string(s.key), std::string(q.key) + " " + value, line_of(what)});
          }
        } else if (s.kind == setting_kind::unit) {
          add(s.key, configured_unit_name(config, s.quantity));
        } else if constexpr (std::is_same_v<field_type, int>) {
          if (s.kind == setting_kind::number) add(s.key, std::to_string(field));
          if (s.kind == setting_kind::yes_no) add(s.key, field != 0 ? "yes" : "no");
        }
      },
      config);
  return settings;
}

}  // namespace quorvel
