// What the quorvel tool prints, as pure functions of the values read: aligned
// tables, CSV and JSON. Nothing here touches the station, so every output can
// be checked without one.
//
// Every number is rounded to the resolution it has in its unit
// (config/units.h: the decimals by unit and source) and printed in its
// shortest form, with a full stop whatever the C locale: 14.2, never
// 14.200000000000003 or 14.20. JSON numbers are those same values. A value
// that is not a number (no valid wind sample, the dew point of a 0 %
// humidity) prints as "-" in tables, as an empty field in CSV and as null in
// JSON. A CSV field is quoted only where it holds a comma, a quote or a line
// end, which only the texts of `quorvel history --info` can.
#pragma once

#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/units.h"
#include "station/current.h"
#include "station/history.h"
#include "station/protocol.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::cli {

using json = nlohmann::ordered_json;

enum class output_format { table, csv, json };

struct extreme {
  double min = 0;
  double max = 0;
  station_timestamp min_time{};
  station_timestamp max_time{};
};

struct humidity_extreme {
  int current = 0;
  int min = 0;
  int max = 0;
  station_timestamp min_time{};
  station_timestamp max_time{};
};

struct rain_extreme {
  double current = 0;
  double max = 0;
  station_timestamp max_time{};
};

struct minmax_values {
  extreme temperature_indoor;
  extreme temperature_outdoor;
  extreme windchill;
  extreme dewpoint;
  humidity_extreme humidity_indoor;
  humidity_extreme humidity_outdoor;
  extreme wind_speed;
  extreme abs_pressure;
  extreme rel_pressure;
  rain_extreme rain_1h;
  rain_extreme rain_24h;
  double rain_total = 0;
  station_timestamp rain_total_reset{};
};

// One record of `quorvel history` and what is known of it.
struct history_entry {
  int slot = 0;
  history::record record{};
  std::optional<std::time_t> time;  // by the dating rule, when the bookkeeping allows
};

// "2009-09-07 14:35" (station/history.h).
using quorvel::timestamp_text;

// One printed value: its text for tables and CSV, empty when there is no
// value, and its JSON value, null then.
struct cell {
  std::string text;
  json value;
};

// Lines of cells, columns separated by two blanks, each column as wide as its
// widest cell (counted in characters, not bytes), right-aligned where
// `right[column]` is set, trailing blanks cut.
std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& right);

// The whole output of `quorvel current` and `quorvel minmax`.
std::string current_output(const current_readings& v, const unit_labels& units,
                           output_format format);
std::string minmax_output(const minmax_values& v, const unit_labels& units, output_format format);

// `quorvel history` prints as it reads: its head once, then one line per
// record, each complete in itself, so that output cut after any line is
// whole. Its columns, in order; a column more is one entry more.
struct history_column {
  std::string key;    // CSV header and JSON key
  std::string title;  // table header
  std::string unit;   // table header, second line
  int width;          // table column, at least
  std::function<cell(const history_entry&)> value;
};
std::vector<history_column> history_columns(const unit_labels& units);

// The head: for CSV three comment lines (the bookkeeping values, the units,
// what the time column holds) and the header line; for a table a line of the
// bookkeeping values, a line of what the time column holds and two header
// lines (titles and units); for JSON one line, an object of the bookkeeping
// values, the units and time_problem. The output is JSON Lines then.
// `time_problem` is why the records have no time (date_ring's text), or
// empty when they have.
std::string history_head(output_format format, const history::info& info, const unit_labels& units,
                         const std::vector<history_column>& columns, std::string_view time_problem);
// One record as one line (a JSON object for JSON), with its line end.
std::string history_line(output_format format, const std::vector<history_column>& columns,
                         const history_entry& entry);

// `quorvel history --info`: each bookkeeping value with its meaning, the
// console's clock, and what the dating rule makes of them (the oldest
// record's time, or why there is none). A table, CSV (key,value,meaning) or
// one JSON object.
std::string history_info_output(output_format format, const history::info& info,
                                const station_timestamp& console_clock,
                                const history::ring_dating& dating);

// "history  12/175 [####----]" with a bar of `width` characters.
std::string progress_line(std::string_view what, int done, int total, int width);

// An answer to a yes/no question that means yes: "y" or "yes" in any case,
// blanks around it aside.
bool is_yes(std::string_view answer);

}  // namespace quorvel::cli
