// The page: index.html with the newest reading, the extremes of its day and
// the charts, whose data it carries as JSON in a <script> element of its own
// (type application/json, id "weather-data"), read by the page's script and
// by anyone else who wants the numbers. Pure functions of the rows.
//
// Every text that comes from the table is escaped for where it goes: for
// HTML in the page's elements, and in the embedded JSON so that nothing in
// it can end the <script> element or start another (`<`, `>`, `&` and the
// line separators U+2028 and U+2029 as \u escapes). Bytes that are not UTF-8
// become U+FFFD first.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "config/units.h"
#include "report/model.h"

namespace quorvel::report {

// `text` with every byte sequence that is not UTF-8 (a stray byte, an
// overlong form, a surrogate, beyond U+10FFFF, a sequence cut short)
// replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// `text` as element content or a quoted attribute value: & < > " ' as
// entities, after valid_utf8.
std::string html_escape(std::string_view text);

// `data` as JSON text that is safe as the content of a <script> element.
std::string script_json(const nlohmann::json& data);

// What the charts and the page's other readers get:
//   {"newest": null | {"timestamp", "time", "values": {column: number|null},
//                      "wind_direction", "tendency", "forecast"},
//    "units": {"temperature", "humidity", "wind_speed", "angle", "rain", "pressure"},
//    "ranges": [{"name", "title", "from", "to",
//                "charts": [{"id", "title", "unit",
//                            "series": [{"label", "column", "type", "axis",
//                                        "points": [[time, value|null], ...]}]}]}],
//    "filled": the number of history records among the rows,
//    "offsets": [[time, offset], ...]}
// Times are moments in seconds as in model.h; "offsets" says from which
// moment on the wall clock was how many seconds ahead of UTC (offset_changes),
// for showing each moment as the wall clock read it; "newest"'s "time" is the
// wall clock's text. "from" and "to" are the ends of the time axis: for the
// day, the range's first row and the newest reading; beyond it, the start of
// the first row's wall day and the end of the newest one's. type is "line",
// "points" or "bar"; axis "y", or "direction" for the wind direction in
// degrees.
nlohmann::json page_data(const table_data& table, const unit_labels& units);

// The whole index.html. The page loads chart.min.js from its own directory.
std::string page_html(const table_data& table, const unit_labels& units);

// The page's script and style sheet (report/assets.cpp).
extern const std::string_view page_script;
extern const std::string_view page_style;

}  // namespace quorvel::report
