#include "logger/row.h"

#include <charconv>
#include <cmath>
#include <iterator>

#include "config/config.h"
#include "config/units.h"
#include "station/compass.h"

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

// The text in a fixed-size field, or an empty view when it lacks its zero.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  const std::string_view all(field, N);
  const std::size_t end = all.find('\0');
  return end == std::string_view::npos ? std::string_view() : all.substr(0, end);
}

void append_quoted(std::string& out, std::string_view text) {
  out += '\'';
  out += text;
  out += '\'';
}

void append_number(std::string& out, double value, int decimals) {
  out += sql_number(value, decimals);
}

void append_number(std::string& out, int value) {
  out += sql_number(value);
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
  const int t = row_decimals(units, unit_quantity::temperature);
  const int w = row_decimals(units, unit_quantity::wind_speed);
  const int rain = row_decimals(units, unit_quantity::rain);
  const int p = row_decimals(units, unit_quantity::pressure);
  std::string out;
  out.reserve(160);
  append_number(out, r.temperature_indoor, t);
  out += ',';
  append_number(out, r.temperature_outdoor, t);
  out += ',';
  append_number(out, r.dewpoint, t);
  out += ',';
  append_number(out, r.humidity_indoor);
  out += ',';
  append_number(out, r.humidity_outdoor);
  out += ',';
  append_number(out, r.wind_speed, w);
  out += ',';
  append_number(out, r.wind_direction, direction_decimals);
  out += ',';
  const char* compass = compass_name(r.wind_direction_index);
  append_word(out, std::isfinite(r.wind_direction) && compass ? compass : "");
  out += ',';
  append_number(out, r.windchill, t);
  out += ',';
  append_number(out, r.rain_1h, rain);
  out += ',';
  append_number(out, r.rain_24h, rain);
  out += ',';
  append_number(out, r.rain_total, rain);
  out += ',';
  append_number(out, r.rel_pressure, p);
  out += ',';
  append_word(out, field_text(r.tendency));
  out += ',';
  append_word(out, field_text(r.forecast));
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
