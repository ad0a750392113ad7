/*
 * Writes a history record as one INSERT line and recognises such a line when it is read back,
 * giving its time. history_statement joins the head, the two time values and the measured values;
 * is_history_statement splits a line at its commas and checks each value by its column, and
 * history_statement_time takes the first value only after that check. Writer and reader share the
 * head but state the form and order of the values separately, so a change on one side needs the
 * same change on the other.
 */
#include "catchup/row.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/config.h"
#include "config/units.h"
#include "logger/row.h"

namespace quorvel {

namespace {

constexpr std::string_view statement_head = "INSERT INTO weather_history VALUES (";
// The times come first, so measured value i stands at time_columns + i. The sum, 12, is the count
// statement_values insists on, and value_columns has to equal the number of values
// history_value_text lists.
constexpr std::size_t time_columns = 2;
constexpr std::size_t value_columns = 10;
// The humidities, among the values: whole numbers.
constexpr std::size_t humidity_columns[] = {3, 4};

// ---- reading a statement back ---------------------------------------------------

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits at `at`, `count` of them; -1 when any is not a digit.
int number_at(std::string_view text, std::size_t at, std::size_t count) {
  // Does not check the length: the caller must have made sure that `at + count` lies within the
  // text. Digits alone never give a negative number, so -1 cannot be mistaken for one.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD HH:MM:SS" that names a real date and time of day, read as UTC.
std::optional<std::time_t> parse_date_time(std::string_view t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  // The fields go in from minute to year, the reverse of the text, hence the falling positions 14,
  // 11, 8, 5, 0. The stamp has no seconds; they are checked apart and added to the moment at the
  // end.
  const station_timestamp stamp{number_at(t, 14, 2), number_at(t, 11, 2), number_at(t, 8, 2),
                                number_at(t, 5, 2), number_at(t, 0, 4)};
  const int second = number_at(t, 17, 2);
  if (stamp.year < 0 || !history::valid_time(stamp) || second < 0 || second > 59) {
    return std::nullopt;
  }
  return history::utc_moment(stamp) + second;
}

// The text between the quotes of a quoted value; nothing for any other.
std::optional<std::string_view> quoted(std::string_view value) {
  // The size is tested first because a lone quote would otherwise pass as both the opening and the
  // closing one.
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return std::nullopt;
  return value.substr(1, value.size() - 2);
}

// "+HH:MM" or "-HH:MM", at most 15 hours from UTC.
bool is_offset(std::string_view t) {
  if (t.size() != 6 || (t[0] != '+' && t[0] != '-') || t[3] != ':') return false;
  const int hours = number_at(t, 1, 2), minutes = number_at(t, 4, 2);
  return hours >= 0 && hours <= 15 && minutes >= 0 && minutes <= 59;
}

bool is_local_time(std::string_view value) {
  const auto text = quoted(value);
  // 25 is 19 characters of date and time plus 6 of offset. The moment parsed here is dropped: only
  // the form counts, and the UTC column gives the time.
  return text && text->size() == 25 && parse_date_time(text->substr(0, 19)) &&
         is_offset(text->substr(19));
}

// NULL, or a quoted decimal number as sql_number writes it.
bool is_number(std::string_view value, bool whole) {
  if (value == "NULL") return true;
  const auto text = quoted(value);
  if (!text || text->empty()) return false;
  std::string_view digits = *text;
  if (digits.front() == '-') digits.remove_prefix(1);
  const std::size_t point = digits.find('.');
  // Without a point, find gives npos and substr takes all the digits. At least one digit is
  // required on each side of a point, so '-0.5' passes while '-.5' and '5.' do not.
  const std::string_view integral = digits.substr(0, point);
  if (integral.empty()) return false;
  for (const char c : integral) {
    if (!is_digit(c)) return false;
  }
  if (point == std::string_view::npos) return true;
  if (whole) return false;
  const std::string_view fraction = digits.substr(point + 1);
  if (fraction.empty()) return false;
  for (const char c : fraction) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The values between the parentheses, split at their commas; nothing when
// the line is not "INSERT INTO weather_history VALUES (...)" with as many
// values as the table has columns.
std::optional<std::vector<std::string_view>> statement_values(std::string_view line) {
  if (!line.starts_with(statement_head) || !line.ends_with(')')) return std::nullopt;
  std::string_view list = line.substr(statement_head.size());
  // The head ends in '(', so a line that also ends in ')' is longer than the head and there is a
  // character to remove.
  list.remove_suffix(1);
  std::vector<std::string_view> values;
  for (;;) {
    // Quotes are not looked at, which works because neither the times nor the numbers contain a
    // comma. An empty list still gives one empty value and then fails the count.
    const std::size_t comma = list.find(',');
    values.push_back(list.substr(0, comma));
    if (values.size() > time_columns + value_columns) return std::nullopt;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (values.size() != time_columns + value_columns) return std::nullopt;
  return values;
}

}  // namespace

std::string history_utc_text(std::time_t moment) {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc));
}

std::string history_time_text(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  const std::string utc_text = history_utc_text(moment);
  char local_text[32];
  const std::size_t l = std::strftime(local_text, sizeof local_text, "%Y-%m-%d %H:%M:%S", &local);
  // The sign is taken off before dividing, or hours and minutes would each carry it. An offset of
  // -12600 seconds becomes 210 minutes and is written "-03:30".
  const long offset = std::labs(local.tm_gmtoff) / 60;
  char offset_text[16];
  std::snprintf(offset_text, sizeof offset_text, "%c%02ld:%02ld", local.tm_gmtoff < 0 ? '-' : '+',
                offset / 60 % 100, offset % 60);
  std::string out;
  out.reserve(48);
  out += '\'';
  out += utc_text;
  out += "','";
  out.append(local_text, l);
  out += offset_text;
  out += '\'';
  return out;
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
  // The order is that of the table's columns, and humidity_columns counts on the humidities being
  // at 3 and 4 here.
  for (const std::string& v :
       {sql_number(r.temperature_in, t), sql_number(r.temperature_out, t),
        sql_number(r.pressure, p), sql_number(r.humidity_in), sql_number(r.humidity_out),
        sql_number(r.raincount, rain), sql_number(r.windspeed, w),
        sql_number(r.winddir, direction_decimals), sql_number(r.dewpoint, derived_decimals),
        sql_number(r.windchill, derived_decimals)}) {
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
  const auto utc = quoted((*values)[0]);
  if (!utc || !parse_date_time(*utc) || !is_local_time((*values)[1])) return false;
  for (std::size_t i = 0; i < value_columns; ++i) {
    const bool whole = i == humidity_columns[0] || i == humidity_columns[1];
    if (!is_number((*values)[time_columns + i], whole)) return false;
  }
  return true;
}

// The line is parsed a second time; the dereferences hold because is_history_statement has just
// accepted the same line.
std::optional<std::time_t> history_statement_time(std::string_view line) {
  if (!is_history_statement(line)) return std::nullopt;
  return history_utc_time(*quoted(statement_values(line)->front()));
}

std::optional<std::time_t> history_utc_time(std::string_view text) {
  return parse_date_time(text);
}

}  // namespace quorvel
