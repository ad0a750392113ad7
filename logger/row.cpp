#include "logger/row.h"

#include <charconv>
#include <cmath>
#include <iterator>

#include "config/config.h"
#include "config/units.h"
#include "station/quantities.h"

namespace quorvel {
namespace {

// The statement is built as text. That is safe because every value in it is
// either a number formatted here or a word from a fixed table (the compass
// points, the library's tendency and forecast texts): nothing from
// outside can reach it. The check below keeps it that way should a table
// ever change.
bool plain_word(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '\'';
  out += text;
  out += '\'';
}

void append_number(std::string& out, double value, int decimals) {
  out += sql_number(value, decimals);
}

void append_word(std::string& out, std::string_view word) {
  if (plain_word(word)) {
    append_quoted(out, word);
  } else {
    out += "NULL";
  }
}

}  // namespace

std::string sql_number(double value, int decimals) {
  if (!std::isfinite(value)) return "NULL";
  char digits[340];  // room for the largest finite double with a few decimals
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value,
                                          std::chars_format::fixed, decimals);
  if (error != std::errc{}) return "NULL";
  std::string out;
  append_quoted(out, std::string_view(digits, end - digits));
  return out;
}

std::string sql_number(int value) {
  char digits[16];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
  (void)error;  // an int always fits
  std::string out;
  append_quoted(out, std::string_view(digits, end - digits));
  return out;
}

std::string value_text(const current_readings& r, const station_config& units) {
  std::string out;
  out.reserve(160);
  for (const quantity_info& q : quantities) {
    if (!in_row(q)) continue;
    if (!out.empty()) out += ',';
    if (q.number != nullptr) {
      append_number(out, number_of(r, q), decimals_of(q, units, true));
    } else {
      append_word(out, text_of(r, q));
    }
  }
  return out;
}

std::string time_text(const std::tm& local) {
  // Only numeric conversions: the result does not depend on the locale.
  char text[50];
  const std::size_t length =
      std::strftime(text, sizeof text, "'%Y%m%d%H%M%S','%Y-%m-%d','%H:%M:%S'", &local);
  return std::string(text, length);
}

std::string insert_statement(std::string_view time_text, std::string_view value_text) {
  std::string statement = "INSERT INTO weather VALUES (";
  statement += time_text;
  statement += ", ";
  statement += value_text;
  statement += ')';
  return statement;
}

}  // namespace quorvel
