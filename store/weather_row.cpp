#include "store/weather_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "config/config.h"
#include "config/units.h"
#include "station/compass.h"
#include "station/quantities.h"

namespace quorvel::store {
namespace {

// The statement is built as text. That is safe because every value in it is
// either a number formatted here or a word from a fixed table (the compass
// points, the library's tendency and forecast texts): nothing from outside
// can reach it. sql_word keeps it that way should a table ever change.

constexpr std::size_t time_columns = 3;
// A local time is at most this far from UTC.
constexpr std::int64_t max_offset = 18 * 3600;

// ---- reading a statement back into the record it was built from -----------

template <typename T>
bool parse_whole(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc{} && stop == end;
}

bool parse_number(const sql_literal& t, double* value) {
  if (t.null) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return parse_whole(t.text, value);
}

// The builder writes NULL for a direction index outside the compass.
bool parse_compass(const sql_literal& t, int* index) {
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
bool parse_word(const sql_literal& t, char (&field)[N]) {
  if (t.text.size() >= N) return false;
  t.text.copy(field, t.text.size());
  field[t.text.size()] = '\0';
  return true;
}

bool parse_readings(const sql_literal* v, current_readings* r) {
  return parse_number(v[0], &r->temperature_indoor) &&
         parse_number(v[1], &r->temperature_outdoor) && parse_number(v[2], &r->dewpoint) &&
         parse_number(v[3], &r->humidity_indoor) && parse_number(v[4], &r->humidity_outdoor) &&
         parse_number(v[5], &r->wind_speed) && parse_number(v[6], &r->wind_direction) &&
         parse_compass(v[7], &r->wind_direction_index) && parse_number(v[8], &r->windchill) &&
         parse_number(v[9], &r->rain_1h) && parse_number(v[10], &r->rain_24h) &&
         parse_number(v[11], &r->rain_total) && parse_number(v[12], &r->rel_pressure) &&
         parse_word(v[13], r->tendency) && parse_word(v[14], r->forecast);
}

// Whether the builder makes `line` from the readings in the units of some
// configuration: for each quantity from `q` on, each unit whose rows differ
// from those of the units before it (rows differ only in their decimals).
bool built_in_some_units(station_config& units, std::size_t q, const std::string& time,
                         const current_readings& r, std::string_view utc, std::string_view line) {
  if (q == std::size(unit_keys)) {
    std::string built = insert_statement(time, value_text(r, units));
    if (!utc.empty()) {
      built.insert(built.size() - 1, ", ");
      built.insert(built.size() - 1, utc);
    }
    return built == line;
  }
  for (std::size_t i = 0; i < std::size(unit_table); ++i) {
    const unit& u = unit_table[i];
    if (static_cast<std::size_t>(u.quantity) != q) continue;
    const bool tried = std::any_of(unit_table, unit_table + i, [&](const unit& earlier) {
      return earlier.quantity == u.quantity && earlier.row_decimals == u.row_decimals;
    });
    if (tried) continue;
    choose_unit(&units, u);
    if (built_in_some_units(units, q + 1, time, r, utc, line)) return true;
  }
  return false;
}

}  // namespace

std::string value_text(const current_readings& r, const station_config& units) {
  std::string out;
  out.reserve(160);
  for (const quantity_info& q : quantities) {
    if (!in_row(q)) continue;
    if (!out.empty()) out += ',';
    out += q.number != nullptr ? sql_number(number_of(r, q), decimals_of(q, units, true))
                               : sql_word(text_of(r, q));
  }
  return out;
}

std::string insert_statement(std::string_view time_text, std::string_view value_text) {
  std::string statement = "INSERT INTO weather VALUES (";
  statement += time_text;
  statement += ", ";
  statement += value_text;
  statement += ')';
  return statement;
}

std::string logger_row(std::time_t moment, const current_readings& r, const station_config& units) {
  std::tm local{};
  localtime_r(&moment, &local);
  std::string statement = insert_statement(time_text(local), value_text(r, units));
  statement.insert(statement.size() - 1, ", " + utc_text(moment));
  return statement;
}

bool is_logger_statement(std::string_view line) {
  // Only a guess at the structure: the rebuilt statement decides.
  const std::optional<split_statement> split = split_insert(line);
  if (!split || split->table != weather_table) return false;
  const std::size_t count = split->values.size();
  if (count != weather_row_columns && count != weather_row_columns + 1) return false;
  std::vector<sql_literal> literals;
  for (const std::string_view v : split->values) {
    const std::optional<sql_literal> t = parse_literal(v);
    if (!t) return false;
    literals.push_back(*t);
  }

  // Columns 1 to 3 come from one local time; the 14-digit column names it
  // and the rebuilt statement checks the other two against it.
  const std::optional<wall_time> local =
      literals[0].null ? std::nullopt : parse_stamp(literals[0].text);
  if (!local) return false;
  std::string_view utc;
  if (count == weather_row_columns + 1) {
    const sql_literal& u = literals.back();
    const std::optional<wall_time> moment = u.null ? std::nullopt : parse_date_time(u.text);
    if (!moment || std::llabs(wall_seconds(*local) - wall_seconds(*moment)) > max_offset) {
      return false;
    }
    utc = split->values.back();
  }
  current_readings r;
  if (!parse_readings(&literals[time_columns], &r)) return false;
  // Whatever was read, only the builder's own text for it passes, in
  // whichever units the row was written: rain in inches and pressure in
  // inHg keep two decimals, everything else one.
  station_config units = default_configuration;
  return built_in_some_units(units, 0, time_text(tm_of(*local)), r, utc, line);
}

}  // namespace quorvel::store
