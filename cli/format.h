// What the quorvel tool prints, as pure functions of the values read: aligned
// tables, CSV and JSON. Nothing here touches the station, so every output can
// be checked without one.
//
// Numbers never depend on the C locale: a full stop is the decimal separator.
// A value that is not a number (no valid wind sample, the dew point of a 0 %
// humidity) prints as "-" in tables, as an empty field in CSV and as null in
// JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "station/current.h"
#include "station/history.h"
#include "station/protocol.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::cli {

using json = nlohmann::ordered_json;

// The labels of the configured units and how many decimals a table shows of
// each (config/units.h).
struct unit_labels {
  std::string temperature;  // "°C" or "°F"
  std::string wind_speed;   // "m/s", "km/h" or "mph"
  std::string rain;         // "mm" or "in"
  std::string pressure;     // "hPa" or "inHg"
  int temperature_decimals = 0;
  int wind_speed_decimals = 0;
  int rain_decimals = 0;
  int pressure_decimals = 0;
};

// Labels for the units that `config` chose. A factor set without its unit
// (no unit name of the configuration file gives it) is shown as itself, e.g.
// "m/s x 1.5", with three decimals.
unit_labels labels_for(const station_config& config);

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

struct history_entry {
  int slot = 0;
  history::record record{};
};

// "2009-09-07 14:35", the console's local time. Fields are not range-checked,
// as the console's are not: a stored minute of 105 prints as 105.
std::string timestamp_text(const station_timestamp& t);

// `value` with `decimals` digits after the full stop; "-" when not finite.
std::string fixed_text(double value, int decimals);

// The shortest text that reads back as the same double; empty when not finite.
std::string exact_text(double value);

// Lines of cells, columns separated by two blanks, each column as wide as its
// widest cell (counted in characters, not bytes), right-aligned where
// `right[column]` is set, trailing blanks cut.
std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& right);

std::string current_table(const current_readings& v, const unit_labels& units);
json current_json(const current_readings& v, const unit_labels& units);

std::string minmax_table(const minmax_values& v, const unit_labels& units);
json minmax_json(const minmax_values& v, const unit_labels& units);

// Two comment lines (the bookkeeping values, the units), a header line and
// one line per record, in the order given.
std::string history_csv(const history::info& info, const std::vector<history_entry>& records,
                        const unit_labels& units);
json history_json(const history::info& info, const std::vector<history_entry>& records,
                  const unit_labels& units);

// "history  12/175 [####----]" with a bar of `width` characters.
std::string progress_line(std::string_view what, int done, int total, int width);

// An answer to a yes/no question that means yes: "y" or "yes" in any case,
// blanks around it aside.
bool is_yes(std::string_view answer);

}  // namespace quorvel::cli
