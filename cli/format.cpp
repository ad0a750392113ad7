/*
 * Turns values already read into finished text. Each value first becomes a cell, which carries the
 * text for tables and CSV beside the JSON value, so that the formats agree on rounding and on what
 * is missing. The current, min/max and bookkeeping outputs build their rows once and then format
 * them whole. The record listing goes through the columns of history_columns instead, and
 * history_head and history_line need the same columns for header and lines to match. In each
 * output function the JSON case leaves the switch and is built after it.
 */
#include "cli/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "config/config.h"
#include "station/quantities.h"

namespace quorvel::cli {

namespace {

cell number_cell(double value, int decimals) {
  // NaN and infinity become an empty text and null, as JSON has no notation for either.
  if (!std::isfinite(value)) return {"", nullptr};
  // Text and JSON both come from this one rounded value: 14.200000000000003 at one decimal is 14.2
  // in both.
  const double r = rounded(value, decimals);
  // A whole number stays one in JSON: 45, not 45.0.
  if (decimals == 0) return {exact_text(r), std::llround(r)};
  return {exact_text(r), r};
}

cell whole_cell(int value) {
  return {std::to_string(value), value};
}

cell text_cell(std::string_view text) {
  if (text.empty()) return {"", nullptr};
  return {std::string(text), std::string(text)};
}

cell time_cell(const station_timestamp& t) {
  const std::string text = timestamp_text(t);
  return {text, text};
}

// A moment as local time to the minute; no value when it is not known.
cell moment_cell(std::optional<std::time_t> t) {
  if (!t) return {"", nullptr};
  const std::string text = local_minute_text(*t);
  return {text, text};
}

// A CSV field: quoted, its quotes doubled, when it holds a comma or a quote.
std::string csv_field(const std::string& text) {
  // A line end forces quotes too. For example a"b becomes "a""b", while a text with none of the
  // three goes out unchanged.
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Characters, not bytes: "°" is two bytes of UTF-8 and one column.
std::size_t display_width(std::string_view s) {
  // Counts the bytes that do not continue a character; continuation bytes have 10 as their top two
  // bits. Of "°", C2 B0, only C2 counts, which gives 1.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string table_text(const cell& c) {
  return c.text.empty() ? "-" : c.text;
}

json units_json(const unit_labels& units) {
  return {{"temperature", units.temperature},
          {"wind_speed", units.wind_speed},
          {"rain", units.rain},
          {"pressure", units.pressure}};
}

// Joins the fields without quoting them, so one that may hold a comma or a quote has to pass
// through csv_field first.
std::string csv_line(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += fields[i];
  }
  return line + '\n';
}

// ---- current ----------------------------------------------------------------

struct current_row {
  std::string_view key;    // CSV and JSON
  std::string_view title;  // table; empty: not a row of the table
  cell value;
  std::string unit;
};

// Every quantity of the list, and after the direction its index, which only
// CSV and JSON carry.
std::vector<current_row> current_rows(const current_readings& v, const unit_labels& u) {
  std::vector<current_row> rows;
  for (const quantity_info& q : quantities) {
    // A quantity with a `number` is numeric and rounded by its unit; one without is a text, for
    // which decimals mean nothing.
    rows.push_back({q.key, q.title,
                    q.number != nullptr ? number_cell(number_of(v, q), decimals_of(q, u))
                                        : text_cell(text_of(v, q)),
                    std::string(label_of(u, q.kind))});
    // The index has an empty title, which is how current_output keeps it out of the table. It is
    // an int and cannot be NaN, so known decides whether there is a value to show.
    if (q.id == quantity::wind_direction) {
      rows.push_back({"wind_direction_index", "",
                      known(v, q) ? whole_cell(v.wind_direction_index) : cell{"", nullptr}, ""});
    }
  }
  return rows;
}

// ---- minmax -----------------------------------------------------------------

// A record of extremes as the table and the CSV show it; what a record does
// not keep is absent (blank in the table, where a dash means "no value").
struct minmax_row {
  minmax_row(const char* k, const char* t) : key(k), title(t) {}
  const char* key;
  const char* title;
  std::optional<cell> current, min, min_time, max, max_time, last_reset;
  std::string unit;
};

minmax_row extreme_row(const char* key, const char* title, const extreme& e, int decimals,
                       const std::string& unit) {
  minmax_row row(key, title);
  row.min = number_cell(e.min, decimals);
  row.min_time = time_cell(e.min_time);
  row.max = number_cell(e.max, decimals);
  row.max_time = time_cell(e.max_time);
  row.unit = unit;
  return row;
}

minmax_row humidity_row(const char* key, const char* title, const humidity_extreme& e) {
  minmax_row row(key, title);
  row.current = whole_cell(e.current);
  row.min = whole_cell(e.min);
  row.min_time = time_cell(e.min_time);
  row.max = whole_cell(e.max);
  row.max_time = time_cell(e.max_time);
  row.unit = "%";
  return row;
}

minmax_row rain_row(const char* key, const char* title, const rain_extreme& e, int decimals,
                    const std::string& unit) {
  minmax_row row(key, title);
  row.current = number_cell(e.current, decimals);
  row.max = number_cell(e.max, decimals);
  row.max_time = time_cell(e.max_time);
  row.unit = unit;
  return row;
}

minmax_row total_row(const minmax_values& v, int decimals, const std::string& unit) {
  minmax_row row("rain_total", "Rain, total");
  row.current = number_cell(v.rain_total, decimals);
  row.last_reset = time_cell(v.rain_total_reset);
  row.unit = unit;
  return row;
}

std::vector<minmax_row> minmax_rows(const minmax_values& v, const unit_labels& u) {
  // The decimals depend on the source as well as the unit, so the history's columns, which pass
  // value_source::history, may round the same unit differently.
  constexpr auto extreme_source = value_source::extreme;
  const int t = u.decimals_of(unit_quantity::temperature, extreme_source);
  const int w = u.decimals_of(unit_quantity::wind_speed, extreme_source);
  const int r = u.decimals_of(unit_quantity::rain, extreme_source);
  const int p = u.decimals_of(unit_quantity::pressure, extreme_source);
  // The order here is the order of the output. The total has to stay last, since minmax_output
  // takes the reset time from rows.back().
  return {
      extreme_row("temperature_indoor", "Indoor temperature", v.temperature_indoor, t,
                  u.temperature),
      extreme_row("temperature_outdoor", "Outdoor temperature", v.temperature_outdoor, t,
                  u.temperature),
      extreme_row("windchill", "Wind chill", v.windchill, t, u.temperature),
      extreme_row("dewpoint", "Dew point", v.dewpoint, t, u.temperature),
      humidity_row("humidity_indoor", "Indoor humidity", v.humidity_indoor),
      humidity_row("humidity_outdoor", "Outdoor humidity", v.humidity_outdoor),
      extreme_row("wind_speed", "Wind speed", v.wind_speed, w, u.wind_speed),
      extreme_row("abs_pressure", "Absolute pressure", v.abs_pressure, p, u.pressure),
      extreme_row("rel_pressure", "Relative pressure", v.rel_pressure, p, u.pressure),
      rain_row("rain_1h", "Rain, last hour", v.rain_1h, r, u.rain),
      rain_row("rain_24h", "Rain, last 24 hours", v.rain_24h, r, u.rain),
      total_row(v, r, u.rain),
  };
}

// The fields a record keeps, by their JSON names.
json minmax_json(const minmax_row& row) {
  json j = json::object();
  // An unset field leaves no key in the object, whereas a cell without a value still writes its
  // key, with null.
  const auto put = [&j](const char* name, const std::optional<cell>& c) {
    if (c) j[name] = c->value;
  };
  // Only total_row sets a reset time, so rain_total writes its value as "total" and the other rows
  // that have one write it as "current".
  const bool total = row.last_reset.has_value();
  put(total ? "total" : "current", row.current);
  put("min", row.min);
  put("min_time", row.min_time);
  put("max", row.max);
  put("max_time", row.max_time);
  put("last_reset", row.last_reset);
  return j;
}

// An unset field is blank in both formats; the flag only decides whether a cell without a value
// shows as a dash.
std::string kept_text(const std::optional<cell>& c, bool table) {
  if (!c) return "";
  return table ? table_text(*c) : c->text;
}

}  // namespace

std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& right) {
  // The first pass finds the widest cell of each column. Rows may differ in length, as the list of
  // widths grows to the longest one.
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], display_width(row[c]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      // The first pass made the column at least as wide as this cell, so the difference cannot
      // wrap. Counting characters here too keeps cells with "°" in line.
      const std::string pad(widths[c] - display_width(row[c]), ' ');
      const bool align_right = c < right.size() && right[c];
      line += align_right ? pad + row[c] : row[c] + pad;
    }
    // On a line of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

std::string current_output(const current_readings& v, const unit_labels& units,
                           output_format format) {
  const std::vector<current_row> rows = current_rows(v, units);
  switch (format) {
    case output_format::table: {
      std::vector<std::vector<std::string>> table;
      for (const current_row& r : rows) {
        // Skips the direction index, which has no title; the CSV and JSON loops below take every
        // row.
        if (!r.title.empty()) {
          table.push_back({std::string(r.title), table_text(r.value), r.unit});
        }
      }
      return align_table(table, {false, true, false});
    }
    case output_format::csv: {
      std::string out = csv_line({"quantity", "value", "unit"});
      for (const current_row& r : rows) out += csv_line({std::string(r.key), r.value.text, r.unit});
      return out;
    }
    case output_format::json:
      break;
  }
  json j = {{"units", units_json(units)}};
  // json is an ordered_json, so the keys follow "units" in the order of the rows.
  for (const current_row& r : rows) j[std::string(r.key)] = r.value.value;
  return j.dump(2) + "\n";
}

std::string minmax_output(const minmax_values& v, const unit_labels& units, output_format format) {
  const std::vector<minmax_row> rows = minmax_rows(v, units);
  switch (format) {
    case output_format::table: {
      std::vector<std::vector<std::string>> table = {{"Quantity", "Current", "Minimum",
                                                      "Time of minimum", "Maximum",
                                                      "Time of maximum", "Unit"}};
      for (const minmax_row& r : rows) {
        table.push_back({r.title, kept_text(r.current, true), kept_text(r.min, true),
                         kept_text(r.min_time, true), kept_text(r.max, true),
                         kept_text(r.max_time, true), r.unit});
      }
      // The reset time has no column in the table, so it gets a line of its own; rows.back() is
      // the rain total.
      return align_table(table, {false, true, true, false, true, false, false}) +
             "Rain total last reset: " + kept_text(rows.back().last_reset, true) + "\n";
    }
    case output_format::csv: {
      std::string out = csv_line(
          {"quantity", "current", "min", "min_time", "max", "max_time", "last_reset", "unit"});
      for (const minmax_row& r : rows) {
        out += csv_line({r.key, kept_text(r.current, false), kept_text(r.min, false),
                         kept_text(r.min_time, false), kept_text(r.max, false),
                         kept_text(r.max_time, false), kept_text(r.last_reset, false), r.unit});
      }
      return out;
    }
    case output_format::json:
      break;
  }
  json j = {{"units", units_json(units)}};
  for (const minmax_row& r : rows) j[r.key] = minmax_json(r);
  return j.dump(2) + "\n";
}

std::vector<history_column> history_columns(const unit_labels& u) {
  constexpr auto history = value_source::history;
  const int t = u.decimals_of(unit_quantity::temperature, history);
  const int w = u.decimals_of(unit_quantity::wind_speed, history);
  const int r = u.decimals_of(unit_quantity::rain, history);
  const int p = u.decimals_of(unit_quantity::pressure, history);
  using e = const history_entry&;
  // Wide enough for what the console can hold in the usual units.
  constexpr int number_width = 6;
  // The lambdas capture the decimals by value and the units are copied into strings, so the
  // columns do not depend on `u` after the return. Dew point and wind chill take derived_decimals
  // in place of the temperature's decimals.
  return {
      {"slot", "Slot", "", 3, [](e x) { return whole_cell(x.slot); }},
      {"time", "Time", "local", 16, [](e x) { return moment_cell(x.time); }},
      {"temperature_indoor", "Indoor", u.temperature, number_width,
       [t](e x) { return number_cell(x.record.temperature_in, t); }},
      {"temperature_outdoor", "Outdoor", u.temperature, number_width,
       [t](e x) { return number_cell(x.record.temperature_out, t); }},
      {"pressure", "Pressure", u.pressure, number_width,
       [p](e x) { return number_cell(x.record.pressure, p); }},
      {"humidity_indoor", "Humidity in", "%", 3,
       [](e x) { return whole_cell(x.record.humidity_in); }},
      {"humidity_outdoor", "Humidity out", "%", 3,
       [](e x) { return whole_cell(x.record.humidity_out); }},
      {"rain", "Rain", u.rain, number_width,
       [r](e x) { return number_cell(x.record.raincount, r); }},
      {"wind_speed", "Wind", u.wind_speed, number_width,
       [w](e x) { return number_cell(x.record.windspeed, w); }},
      {"wind_direction", "Direction", "°", 5,
       [](e x) { return number_cell(x.record.winddir, direction_decimals); }},
      {"dewpoint", "Dew point", u.temperature, number_width,
       [](e x) { return number_cell(x.record.dewpoint, derived_decimals); }},
      {"windchill", "Wind chill", u.temperature, number_width,
       [](e x) { return number_cell(x.record.windchill, derived_decimals); }},
  };
}

namespace {

// A table line: each cell right-aligned in its column, two blanks between.
std::string table_line(const std::vector<history_column>& columns,
                       const std::vector<std::string>& texts) {
  std::string line;
  // `texts` must hold an entry for each column, in the same order.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // The width comes from the column alone and not from the data, because records are printed one
    // at a time. The outdoor humidity asks for 3, but its title "Humidity out" takes 12, so the
    // column is 12 wide.
    const std::size_t width =
        std::max({static_cast<std::size_t>(columns[c].width), display_width(columns[c].title),
                  display_width(columns[c].unit)});
    const std::size_t used = display_width(texts[c]);
    if (c > 0) line += "  ";
    // A text wider than its column is printed whole and shifts the rest of its line; the
    // comparison keeps the unsigned subtraction from wrapping to a huge count.
    line += std::string(width > used ? width - used : 0, ' ') + texts[c];
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line + '\n';
}

}  // namespace

std::string history_head(output_format format, const history::info& info, const unit_labels& u,
                         const std::vector<history_column>& columns,
                         std::string_view time_problem) {
  const std::string time_last = timestamp_text(info.time_last);
  const std::string times = time_problem.empty()
                                ? std::string("local time of each record, by the bookkeeping")
                                : "not known: " + std::string(time_problem);
  std::vector<std::string> keys, titles, units;
  for (const history_column& c : columns) {
    keys.push_back(c.key);
    titles.push_back(c.title);
    units.push_back(c.unit);
  }
  switch (format) {
    case output_format::csv:
      return "# count1=" + std::to_string(info.count1) + ",count2=" + std::to_string(info.count2) +
             ",time_last=" + time_last + ",byte1=" + std::to_string(info.byte1) +
             ",byte2=" + std::to_string(info.byte2) + "\n" +
             "# units: temperature=" + u.temperature + ",pressure=" + u.pressure +
             ",rain=" + u.rain + ",wind_speed=" + u.wind_speed + ",wind_direction=°\n" +
             "# time: " + times + "\n" + csv_line(keys);
    case output_format::table:
      // Titles and units go through the same table_line as the records, which gives them the same
      // column widths.
      return "Bookkeeping: count1 " + std::to_string(info.count1) + ", count2 " +
             std::to_string(info.count2) + ", time " + time_last + ", byte1 " +
             std::to_string(info.byte1) + ", byte2 " + std::to_string(info.byte2) + "\n" +
             "Time: " + times + "\n" + table_line(columns, titles) + table_line(columns, units);
    case output_format::json:
      break;
  }
  const json head = {{"info",
                      {{"count1", info.count1},
                       {"count2", info.count2},
                       {"time_last", time_last},
                       {"byte1", info.byte1},
                       {"byte2", info.byte2}}},
                     {"units", units_json(u)},
                     {"time_problem", time_problem.empty() ? json(nullptr) : json(time_problem)}};
  // Without an indent dump writes no line breaks, so the head stays one line of the JSON Lines.
  return head.dump() + "\n";
}

std::string history_info_output(output_format format, const history::info& info,
                                const station_timestamp& console_clock,
                                const history::ring_dating& dating) {
  const bool dated = dating.problem.empty();
  const history::schedule& ring = dating.ring;
  // The ring is used only when it could be dated. An empty one has no oldest record either: with
  // `held` at 0 the index below would be -1.
  const bool any = dated && ring.held > 0;
  struct row {
    const char* key;
    const char* title;
    cell value;
    const char* meaning;
  };
  // The dating has to stay the last entry, since the table case overwrites the value of the last
  // row. record_time is given an index counted back from the newest record, so with 175 held the
  // oldest is 174.
  const row rows[] = {
      {"interval", "Interval", whole_cell(info.count1),
       "minutes from one record to the next (first count)"},
      {"minutes_left", "Next record", whole_cell(info.count2),
       "minutes until the console makes the next record (second count)"},
      {"time_last", "Newest record", time_cell(info.time_last),
       "local time of the newest record (time stamp)"},
      {"newest_slot", "Newest slot", whole_cell(info.byte1),
       "slot of the newest record (first byte)"},
      {"held", "Records held", whole_cell(info.byte2), "records in the ring (second byte)"},
      {"console_clock", "Console clock", time_cell(console_clock), "the console's own clock"},
      {"oldest", "Oldest record",
       moment_cell(any ? std::optional(history::record_time(ring, ring.held - 1)) : std::nullopt),
       "local time of the oldest record held, by the dating rule"},
      {"dating_problem", "Dating", dated ? cell{"", nullptr} : cell{dating.problem, dating.problem},
       dated ? "the values hold together: every record is dated"
             : "why the records cannot be dated"},
  };
  switch (format) {
    case output_format::table: {
      std::vector<std::vector<std::string>> table;
      // A sound dating has an empty cell, so table_text first puts a dash there, which is then
      // replaced in the last row. CSV and JSON keep the empty field and the null.
      for (const row& r : rows) table.push_back({r.title, table_text(r.value), r.meaning});
      // A sound dating has no problem to show.
      if (dated) table.back()[1] = "sound";
      return align_table(table, {false, false, false});
    }
    case output_format::csv: {
      std::string out = csv_line({"key", "value", "meaning"});
      for (const row& r : rows) {
        // Some meanings hold a comma, such as that of the oldest record, and come out quoted; the
        // keys are plain words that need no quoting.
        out += csv_line({r.key, csv_field(r.value.text), csv_field(r.meaning)});
      }
      return out;
    }
    case output_format::json:
      break;
  }
  json j = json::object();
  for (const row& r : rows) j[r.key] = r.value.value;
  return j.dump(2) + "\n";
}

std::string history_line(output_format format, const std::vector<history_column>& columns,
                         const history_entry& entry) {
  std::vector<cell> cells;
  cells.reserve(columns.size());
  // One call for each column in column order, so cells[i] belongs to columns[i] in all three
  // formats.
  for (const history_column& c : columns) cells.push_back(c.value(entry));
  std::vector<std::string> texts;
  switch (format) {
    case output_format::csv:
      // A missing value stays an empty field here. The columns of history_columns yield only
      // numbers and times, so nothing needs csv_field.
      for (const cell& c : cells) texts.push_back(c.text);
      return csv_line(texts);
    case output_format::table:
      for (const cell& c : cells) texts.push_back(table_text(c));
      return table_line(columns, texts);
    case output_format::json:
      break;
  }
  json record = json::object();
  for (std::size_t i = 0; i < columns.size(); ++i) record[columns[i].key] = cells[i].value;
  return record.dump() + "\n";
}

std::string progress_line(std::string_view what, int done, int total, int width) {
  // `done` is held between 0 and `total`, so `filled` stays between 0 and `width`. The division
  // rounds down: 12 of 175 at width 20 is 240 / 175 = 1. With no total the bar is full, which also
  // avoids a division by zero.
  const int filled = total > 0 ? std::clamp(done, 0, total) * width / total : width;
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  // As wide as "total/total", so that the bar stays in place as it fills.
  const std::size_t count_width = 2 * std::to_string(total).size() + 1;
  // For 12/175 the count is 6 wide and its place 7, so one blank goes before it. A `done` above
  // the total can make the count wider than its place, as in 100/99, and then nothing is padded.
  const std::string pad(count_width > count.size() ? count_width - count.size() : 0, ' ');
  return std::string(what) + " " + pad + count + " [" + std::string(filled, '#') +
         std::string(width - filled, '-') + "]";
}

bool is_yes(std::string_view answer) {
  const auto first = answer.find_first_not_of(" \t\r\n");
  // An empty or blank answer is not a yes.
  if (first == std::string_view::npos) return false;
  // Trims both ends: in " Yes\n" the first letter is at 1 and the last at 3, so 3 characters from
  // 1 remain.
  answer = answer.substr(first, answer.find_last_not_of(" \t\r\n") - first + 1);
  std::string lower(answer);
  // tolower is undefined for negative values other than EOF, so each character goes in as unsigned
  // char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The whole answer has to match, so "yes please" does not count as a yes.
  return lower == "y" || lower == "yes";
}

}  // namespace quorvel::cli
