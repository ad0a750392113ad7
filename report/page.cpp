/*
 * Renders one table_data twice over: as HTML tables readable without a script, and as a JSON
 * object the charts are drawn from. page_html drives it, calling a function for each section and
 * then passing page_data through script_json into the page. page_data cuts the rows into ranges,
 * and range_json turns each range into the charts listed by chart_specs. That same list gives
 * charts_section its canvases, so ids and order agree in both halves. Nothing here is read or
 * written outside the arguments and constants, and range_json relies on the rows being sorted by
 * time.
 */
#include "report/page.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace quorvel::report {
namespace {

using json = nlohmann::json;

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// JSON has no NaN, so a missing number has to become null. The point stays in the list with its
// time, and the gap remains visible to whoever reads the data.
json number_or_null(double value) {
  return std::isnan(value) ? json(nullptr) : json(value);
}

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(valid_utf8(*text)) : json(nullptr);
}

json points_json(const std::vector<point>& points) {
  json out = json::array();
  for (const point& p : points) out.push_back(json::array({p.x, number_or_null(p.y)}));
  return out;
}

// The views point at string literals in chart_specs, so they outlive every use. type and axis go
// into the JSON unchanged, which makes their spelling part of what the page's script reads.
struct series_spec {
  std::string_view label;
  column source;
  std::string_view type;
  std::string_view axis;
};

struct chart_spec {
  std::string_view id;
  std::string_view title;
  value_kind kind;
  std::vector<series_spec> series;
  bool rain_per_day;  // and a series of rain per day (from the total) before them
};

// Built on the first call and shared afterwards. The order here is the order of the figures and of
// each range's "charts". An id has to be unique, since it also becomes part of a canvas's element
// id. A chart carries one unit, that of its kind: for wind this is the speed's, and the unit of
// the direction reaches the reader separately as "angle" in page_data.
const std::vector<chart_spec>& chart_specs() {
  static const std::vector<chart_spec> specs = {
      {"temperature",
       "Temperatures",
       value_kind::temperature,
       {{"Outdoor", column::temp_out, "line", "y"},
        {"Indoor", column::temp_in, "line", "y"},
        {"Dew point", column::dewpoint, "line", "y"},
        {"Wind chill", column::wind_chill, "line", "y"},
        {"Feels like", column::feels_like, "line", "y"}},
       false},
      {"humidity",
       "Humidity",
       value_kind::humidity,
       {{"Outdoor", column::rel_hum_out, "line", "y"}, {"Indoor", column::rel_hum_in, "line", "y"}},
       false},
      {"pressure",
       "Relative pressure",
       value_kind::pressure,
       {{"Relative pressure", column::rel_pressure, "line", "y"}},
       false},
      {"wind",
       "Wind",
       value_kind::wind_speed,
       {{"Speed", column::windspeed, "line", "y"},
        {"Direction", column::wind_angle, "points", "direction"}},
       false},
      {"rain", "Rain", value_kind::rain, {{"Last hour", column::rain_1h, "line", "y"}}, true},
  };
  return specs;
}

json range_json(const range_info& range, std::span<const row> rows, const newest_row& newest,
                const unit_labels& units) {
  // Beyond a day the range is of whole days of the wall clock, the newest
  // reading's the last, and so is the time axis, with each day's bar of
  // rain; the day is the 24 hours up to the newest reading.
  const bool whole_days = range.seconds > 86400;
  // The newest day counts as one of the range's days, hence the 86400 taken off. For seven days
  // (604800) the window opens 518400 seconds, six days, before the newest day's midnight. That
  // midnight is in wall seconds, and subtracting the offset makes it a moment comparable with
  // row.time.
  const std::int64_t window_start =
      whole_days ? day_start(newest.wall()) - (range.seconds - 86400) - newest.offset
                 : newest.time - range.seconds;
  // Both searches are binary and need rows in ascending time. A row exactly at window_start is
  // kept.
  const auto begin = std::lower_bound(rows.begin(), rows.end(), window_start,
                                      [](const row& r, std::int64_t t) { return r.time < t; });
  // upper_bound rather than lower_bound, so that the row at newest.time itself stays in the range.
  const auto end = std::upper_bound(rows.begin(), rows.end(), newest.time,
                                    [](std::int64_t t, const row& r) { return t < r.time; });
  const std::span<const row> in_range(begin, end);
  const row* first = in_range.empty() ? nullptr : &in_range.front();
  // With no rows in the range, both from and from_wall fall back to the newest reading. They have
  // to come from the same row, because their difference is used below as that row's offset.
  const std::int64_t from = first != nullptr ? first->time : newest.time;
  const std::int64_t from_wall = first != nullptr ? first->wall() : newest.wall();
  // Taken once from all rows of the range, before any thinning, so that every series is decimated
  // with the same threshold.
  const std::int64_t gap = gap_threshold(in_range);

  json charts = json::array();
  for (const chart_spec& spec : chart_specs()) {
    json series = json::array();
    // Per day only where a range holds days enough to compare.
    if (spec.rain_per_day && whole_days) {
      // The row before the range counts for the first day's first increase.
      const std::span<const row> with_previous(begin == rows.begin() ? begin : begin - 1, end);
      // from_wall is still the first row inside the range, so the extra row in front does not move
      // the first day. These points are not decimated.
      series.push_back(
          {{"label", "Per day"},
           {"column", "rain_per_day"},
           {"type", "bar"},
           {"axis", "y"},
           {"points", points_json(rain_per_day(with_previous, from_wall, newest.wall()))}});
    }
    for (const series_spec& s : spec.series) {
      const std::vector<point> all = series_of(in_range, s.source);
      series.push_back({{"label", s.label},
                        {"column", info_of(s.source).name},
                        {"type", s.type},
                        {"axis", s.axis},
                        {"points", points_json(decimate(all, max_points, gap))}});
    }
    charts.push_back({{"id", spec.id},
                      {"title", spec.title},
                      {"unit", label_of(units, spec.kind)},
                      {"series", std::move(series)}});
  }
  return {{"name", range.name},
          {"title", range.title},
          {"from", whole_days ? day_start(from_wall) - (from_wall - from) : from},
          {"to", whole_days ? day_start(newest.wall()) + 86400 - newest.offset : newest.time},
          {"charts", std::move(charts)}};
}

// ---------------------------------------------------------------------------
// HTML
// ---------------------------------------------------------------------------

std::string value_cell(double value, std::string_view unit) {
  // Tested before formatting, so a missing value shows a bare dash without a unit.
  if (std::isnan(value)) return "–";
  // The percent and degree signs sit right against the number. Other units follow a no-break
  // space, which keeps number and unit on one line.
  return html_escape(exact_text(value) + (unit == "%" || unit == "°" ? "" : "\u00a0") +
                     std::string(unit));
}

std::string clock_text(std::int64_t time) {
  // Relies on time_text starting with a ten-character date and one separator: "2024-03-15
  // 14:30:00" gives "14:30". No offset is added, so callers pass wall clock seconds.
  return time_text(time).substr(11, 5);
}

// Only the name is escaped here. The cell is inserted as HTML, so a caller must escape any text
// from the table before passing it.
void add_row(std::string* html, std::string_view name, const std::string& cell) {
  *html += "<tr><th scope=\"row\">";
  *html += html_escape(name);
  *html += "</th><td>";
  *html += cell;
  *html += "</td></tr>\n";
}

std::string current_section(const newest_row& n, const unit_labels& units) {
  const auto value = [&](column c) {
    return value_cell(parse_number(n[c]), label_of(units, info_of(c).kind));
  };
  std::string html = "<section id=\"current\">\n<h2>Newest reading</h2>\n<table>\n";
  for (const column c : {column::temp_out, column::temp_in, column::dewpoint, column::wind_chill,
                         column::rel_hum_out, column::rel_hum_in}) {
    add_row(&html, info_of(c).title, value(c));
  }
  std::string wind = value(column::windspeed);
  // Without a speed the whole cell is replaced, even if a direction or an angle was read. With a
  // speed, a missing direction or angle shows as a dash in its place.
  if (!std::isnan(parse_number(n[column::windspeed]))) {
    wind += " from ";
    wind += n.wind_direction ? html_escape(*n.wind_direction) : "–";
    wind += " (" + value(column::wind_angle) + ")";
  } else {
    wind = "no valid sample";
  }
  add_row(&html, "Wind", wind);
  for (const column c : {column::rain_1h, column::rain_24h, column::rain_total}) {
    add_row(&html, info_of(c).title, value(c));
  }
  std::string pressure = value(column::rel_pressure);
  if (n.tendency) pressure += ", " + html_escape(*n.tendency);
  add_row(&html, info_of(column::rel_pressure).title, pressure);
  add_row(&html, "Forecast", n.forecast ? html_escape(*n.forecast) : "–");
  html += "</table>\n</section>\n";
  return html;
}

std::string day_section(const day_summary& s, const unit_labels& units) {
  std::string html = "<section id=\"day\">\n<h2>Lowest and highest on " + date_text(s.day) +
                     "</h2>\n<table>\n<thead><tr><th></th><th>Lowest</th><th>at</th>"
                     "<th>Highest</th><th>at</th></tr></thead>\n<tbody>\n";
  for (const column c : {column::temp_out, column::temp_in, column::dewpoint, column::wind_chill,
                         column::rel_hum_out, column::rel_hum_in, column::windspeed,
                         column::rain_1h, column::rel_pressure}) {
    // extremes is indexed by the column's enum value. A column with no extreme that day gets no
    // row at all, whereas the rain row below is always written.
    const std::optional<extreme>& e = s.extremes[static_cast<std::size_t>(c)];
    if (!e) continue;
    const std::string_view unit = label_of(units, info_of(c).kind);
    html += "<tr><th scope=\"row\">" + html_escape(info_of(c).title) + "</th><td>" +
            value_cell(e->min, unit) + "</td><td>" + clock_text(e->min_time) + "</td><td>" +
            value_cell(e->max, unit) + "</td><td>" + clock_text(e->max_time) + "</td></tr>\n";
  }
  html += "<tr><th scope=\"row\">Rain on the day</th><td colspan=\"4\">" +
          value_cell(s.rain, units.rain) + "</td></tr>\n";
  html += "</tbody>\n</table>\n</section>\n";
  return html;
}

std::string charts_section(std::size_t filled) {
  std::string html = "<section id=\"charts\">\n<nav>";
  for (const range_info& r : ranges) {
    html += "<a href=\"#" + std::string(r.name) + "\">" + std::string(r.title) + "</a>";
  }
  html += "</nav>\n<div class=\"charts\">\n";
  // One canvas for each chart, not for each range: the ranges share them. Titles and ids are
  // literals from chart_specs free of special characters, so they go in unescaped.
  for (const chart_spec& spec : chart_specs()) {
    html += "<figure><figcaption>" + std::string(spec.title) +
            "</figcaption><div class=\"chart\"><canvas id=\"chart-" + std::string(spec.id) +
            "\"></canvas></div></figure>\n";
  }
  html += "</div>\n";
  if (filled > 0) {
    html += "<p class=\"filled\">Where the logger paused, " + std::to_string(filled) +
            (filled == 1 ? " record" : " records") +
            " of the console's history fill the lines of temperature, humidity and wind.</p>\n";
  }
  html += "</section>\n";
  return html;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = utf8_sequence_length(text);
    // Dropping a single byte lets the scan pick up again at the next valid character, and
    // guarantees progress. Two bad bytes in a row therefore give two replacements, and the result
    // can grow to three times the input.
    if (n == 0) {
      out += replacement;
      text.remove_prefix(1);
    } else {
      out += text.substr(0, n);
      text.remove_prefix(n);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  // Going byte by byte is sound because every byte of a multi-byte UTF-8 character is above the
  // ASCII range. Escape a text once only: a second pass would turn "&lt;" into "&amp;lt;".
  for (const char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string script_json(const json& data) {
  // The texts in `data` are valid UTF-8 already; replace is a second net.
  const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The separator takes three bytes; the loop's own ++i accounts for the third.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

json page_data(const table_data& table, const unit_labels& units) {
  json data = {{"newest", nullptr},
               {"units",
                {{"temperature", units.temperature},
                 {"humidity", label_of(units, value_kind::humidity)},
                 {"wind_speed", units.wind_speed},
                 {"angle", label_of(units, value_kind::direction)},
                 {"rain", units.rain},
                 {"pressure", units.pressure}}},
               {"ranges", json::array()},
               {"filled", table.filled}};
  // With no reading, "newest" stays null, "ranges" stays empty and there is no "offsets" key.
  if (!table.newest) return data;
  const newest_row& n = *table.newest;
  json values = json::object();
  for (const column_info& c : columns) {
    // newest_row is filled only for the table's own columns, so others are passed over before n is
    // indexed.
    if (in_table(c.id)) values[c.name] = number_or_null(parse_number(n[c.id]));
  }
  data["newest"] = {
      {"timestamp", valid_utf8(n.timestamp)}, {"time", time_text(n.wall())},
      {"values", std::move(values)},          {"wind_direction", text_or_null(n.wind_direction)},
      {"tendency", text_or_null(n.tendency)}, {"forecast", text_or_null(n.forecast)}};
  for (const range_info& r : ranges) {
    data["ranges"].push_back(range_json(r, table.rows, n, units));
  }
  json offsets = json::array();
  for (const auto& [time, offset] : offset_changes(table.rows)) {
    offsets.push_back(json::array({time, offset}));
  }
  // Leaves at least one entry whenever there is a newest reading, so its moments can be turned
  // into wall time.
  if (offsets.empty()) offsets.push_back(json::array({n.time, n.offset}));
  data["offsets"] = std::move(offsets);
  return data;
}

std::string page_html(const table_data& table, const unit_labels& units) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"quorvel\">\n<title>Weather";
  if (table.newest) html += " at " + time_text(table.newest->wall());
  html += "</title>\n<style>\n";
  html += page_style;
  html += "</style>\n</head>\n<body>\n<header>\n<h1>Weather station</h1>\n";
  if (!table.newest) {
    html +=
        "<p class=\"empty\">No data has been logged yet.</p>\n</header>\n"
        "</body>\n</html>\n";
    // The empty page is a complete document of its own, without data or scripts.
    return html;
  }
  const newest_row& n = *table.newest;
  html += "<p>Newest reading: <time>" + time_text(n.wall()) + "</time></p>\n</header>\n<main>\n";
  html += current_section(n, units);
  html += day_section(summarise_day(table.rows, n.wall()), units);
  html += charts_section(table.filled);
  html += "</main>\n<script type=\"application/json\" id=\"weather-data\">";
  // The order matters: the data element and the chart library both come before the page's script,
  // which can then use them as soon as it runs.
  html += script_json(page_data(table, units));
  html += "</script>\n<script src=\"chart.min.js\"></script>\n<script>\n";
  // Inserted as it stands, like page_style above, so neither may contain the closing tag of its
  // own element.
  html += page_script;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace quorvel::report
