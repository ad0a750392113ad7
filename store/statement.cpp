/*
 * Writes SQL literals and INSERT lines as text, and takes such lines apart again. The writers only
 * produce NULL or a quoted text without inner quotes, which lets the readers work without any
 * escape rules: split_insert cuts at the commas, and parse_literal and is_decimal then judge each
 * piece. split_insert does not check the values itself, so a caller must test each one before
 * relying on it.
 */
#include "store/statement.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace quorvel::store {
namespace {

constexpr std::string_view insert_into = "INSERT INTO ";
constexpr std::string_view values_open = " VALUES (";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

}  // namespace

std::string sql_number(double value, int decimals) {
  if (!std::isfinite(value)) return "NULL";
  // The largest double has 309 digits before the point; with sign and point that leaves room for
  // 29 decimals. A longer result makes to_chars fail and becomes NULL.
  char digits[340];  // room for the largest finite double with a few decimals
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value,
                                          std::chars_format::fixed, decimals);
  if (error != std::errc{}) return "NULL";
  return quoted(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::string sql_number(int value) {
  // The longest int, -2147483648, takes 11 characters.
  char digits[16];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
  (void)error;  // an int always fits
  return quoted(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool is_plain_word(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::string sql_word(std::string_view word) {
  // Only letters are quoted, so nothing in the word can end the literal early.
  return is_plain_word(word) ? quoted(word) : "NULL";
}

std::optional<sql_literal> parse_literal(std::string_view value) {
  if (value == "NULL") return sql_literal{true, {}};
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return std::nullopt;
  const std::string_view text = value.substr(1, value.size() - 2);
  if (text.find('\'') != std::string_view::npos) return std::nullopt;
  return sql_literal{false, text};
}

// "-0.3" loses its sign, then "0" and "3" must each be digits. "5.", ".5" and "-" fail because
// all_digits rejects empty text.
bool is_decimal(std::string_view text, bool whole) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (!all_digits(text.substr(0, point))) return false;
  if (point == std::string_view::npos) return true;
  return !whole && all_digits(text.substr(point + 1));
}

std::string insert_values(std::string_view table, const std::vector<std::string_view>& values) {
  std::string statement(insert_into);
  statement += table;
  statement += values_open;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) statement += ',';
    // Values go in as they are, so the caller passes finished literals, quotes included.
    statement += values[i];
  }
  statement += ')';
  return statement;
}

std::optional<split_statement> split_insert(std::string_view line) {
  if (!line.starts_with(insert_into) || !line.ends_with(')')) return std::nullopt;
  std::string_view rest = line.substr(insert_into.size());
  const std::size_t open = rest.find(values_open);
  if (open == 0 || open == std::string_view::npos) return std::nullopt;
  split_statement out;
  out.table = rest.substr(0, open);
  for (const char c : out.table) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  }
  std::string_view list = rest.substr(open + values_open.size());
  // The line ends with ')' and values_open with '(', so list holds at least the closing bracket
  // removed here.
  list.remove_suffix(1);
  for (;;) {
    // Quotes are ignored: 'a,b' falls into 'a and b', and parse_literal rejects both halves.
    const std::size_t comma = list.find(',');
    std::string_view value = list.substr(0, comma);
    if (!out.values.empty() && value.starts_with(' ')) value.remove_prefix(1);
    out.values.push_back(value);
    // An empty list still gives one value, an empty one.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace quorvel::store
