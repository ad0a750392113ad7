/*
 * Turns a console record into one INSERT line for weather_history and recognises such lines when
 * they come back as text. Building joins the time text and the value text behind a fixed head;
 * reading back splits the line and checks it column by column against the same layout, two times
 * and then ten values. A change to the column order or the number format must be made on both
 * sides, or rows built here no longer pass is_history_statement.
 */
#include "store/history_row.h"

#include <vector>

#include "config/config.h"
#include "config/units.h"
#include "store/statement.h"
#include "store/times.h"

namespace quorvel::store {
namespace {

constexpr std::string_view statement_head = "INSERT INTO weather_history VALUES (";
constexpr std::size_t time_columns = 2;
// The humidities, among the values: whole numbers.
constexpr std::size_t humidity_columns[] = {3, 4};

// The values of a line of this table's form, split; nothing for any other.
std::optional<std::vector<std::string_view>> statement_values(std::string_view line) {
  // The blank that the splitter would drop after a comma is not of this form.
  if (!line.starts_with(statement_head) || line.find(", ") != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<split_statement> split = split_insert(line);
  if (!split || split->values.size() != history_row_columns) return std::nullopt;
  // The views point into the text behind line, not into copies, so that text must outlive them.
  return std::move(split->values);
}

// The text of a quoted literal; nothing for NULL or any other value.
std::optional<std::string_view> quoted_text(std::string_view value) {
  const std::optional<sql_literal> l = parse_literal(value);
  if (!l || l->null) return std::nullopt;
  return l->text;
}

// NULL, or a quoted decimal number.
bool is_number(std::string_view value, bool whole) {
  const std::optional<sql_literal> l = parse_literal(value);
  return l && (l->null || is_decimal(l->text, whole));
}

}  // namespace

std::string history_time_text(std::time_t moment) {
  return utc_text(moment) + "," + zoned_text(moment);
}

std::string history_value_text(const history::record& r, const station_config& units) {
  const auto decimals = [&](unit_quantity q) {
    return print_decimals(units, q, value_source::history);
  };
  const int t = decimals(unit_quantity::temperature);
  const int p = decimals(unit_quantity::pressure);
  const int rain = decimals(unit_quantity::rain);
  const int w = decimals(unit_quantity::wind_speed);
  std::string out;
  out.reserve(120);
  for (const std::string& v :
       {sql_number(r.temperature_in, t), sql_number(r.temperature_out, t),
        sql_number(r.pressure, p), sql_number(r.humidity_in), sql_number(r.humidity_out),
        sql_number(r.raincount, rain), sql_number(r.windspeed, w),
        sql_number(r.winddir, direction_decimals), sql_number(r.dewpoint, derived_decimals),
        sql_number(r.windchill, derived_decimals)}) {
    // sql_number gives NULL or a quoted text, never an empty string, so an empty out marks the
    // first value.
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

std::string history_statement(const history_row& row, const station_config& units) {
  std::string statement(statement_head);
  statement += history_time_text(row.time);
  statement += ',';
  statement += history_value_text(row.record, units);
  statement += ')';
  return statement;
}

bool is_history_statement(std::string_view line) {
  const auto values = statement_values(line);
  if (!values) return false;
  const auto utc = quoted_text((*values)[0]);
  const auto local = quoted_text((*values)[1]);
  // NULL is allowed for the ten values but not for a time: quoted_text gives nothing for it, and
  // the line is rejected.
  if (!utc || !parse_date_time(*utc) || !local || !parse_zoned_time(*local)) return false;
  for (std::size_t i = time_columns; i < history_row_columns; ++i) {
    // The two times shift the record's values: column 5 is value 3, the indoor humidity, which
    // must be whole.
    const std::size_t v = i - time_columns;
    const bool whole = v == humidity_columns[0] || v == humidity_columns[1];
    if (!is_number((*values)[i], whole)) return false;
  }
  return true;
}

std::optional<std::time_t> history_statement_time(std::string_view line) {
  if (!is_history_statement(line)) return std::nullopt;
  // The check above has already proved that the line splits and that its first value is a quoted
  // time, so neither optional can be empty here.
  return history_utc_time(*quoted_text(statement_values(line)->front()));
}

std::optional<std::time_t> history_utc_time(std::string_view text) {
  const std::optional<wall_time> t = parse_date_time(text);
  if (!t) return std::nullopt;
  return static_cast<std::time_t>(wall_seconds(*t));
}

}  // namespace quorvel::store
