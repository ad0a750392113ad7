#include "cli/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "config/config.h"
#include "config/units.h"
#include "station/compass.h"

namespace quorvel::cli {

namespace {

// The configured unit's label and decimals; a factor set without its unit
// shows as the base unit times the factor.
void pick(const station_config& config, unit_quantity q, double factor, std::string* label,
          int* decimals) {
  if (const unit* u = configured_unit(config, q)) {
    *label = u->label;
    *decimals = u->decimals;
    return;
  }
  *label = std::string(base_unit(q).label) + " x " + exact_text(factor);
  *decimals = 3;
}

json number(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

json units_json(const unit_labels& units) {
  return {{"temperature", units.temperature},
          {"wind_speed", units.wind_speed},
          {"rain", units.rain},
          {"pressure", units.pressure}};
}

// Characters, not bytes: "°" is two bytes of UTF-8 and one column.
std::size_t display_width(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

json extreme_json(const extreme& e) {
  return {{"min", number(e.min)},
          {"min_time", timestamp_text(e.min_time)},
          {"max", number(e.max)},
          {"max_time", timestamp_text(e.max_time)}};
}

json humidity_json(const humidity_extreme& e) {
  return {{"current", e.current},
          {"min", e.min},
          {"min_time", timestamp_text(e.min_time)},
          {"max", e.max},
          {"max_time", timestamp_text(e.max_time)}};
}

json rain_json(const rain_extreme& e) {
  return {{"current", number(e.current)},
          {"max", number(e.max)},
          {"max_time", timestamp_text(e.max_time)}};
}

std::vector<std::string> extreme_row(const char* name, const extreme& e, int decimals,
                                     const std::string& unit) {
  return {name,
          "",
          fixed_text(e.min, decimals),
          timestamp_text(e.min_time),
          fixed_text(e.max, decimals),
          timestamp_text(e.max_time),
          unit};
}

std::vector<std::string> humidity_row(const char* name, const humidity_extreme& e) {
  return {name,
          std::to_string(e.current),
          std::to_string(e.min),
          timestamp_text(e.min_time),
          std::to_string(e.max),
          timestamp_text(e.max_time),
          "%"};
}

std::vector<std::string> rain_row(const char* name, const rain_extreme& e, int decimals,
                                  const std::string& unit) {
  return {name, fixed_text(e.current, decimals), "",
          "",   fixed_text(e.max, decimals),     timestamp_text(e.max_time),
          unit};
}

}  // namespace

unit_labels labels_for(const station_config& config) {
  unit_labels u;
  pick(config, unit_quantity::temperature, 1.0, &u.temperature, &u.temperature_decimals);
  pick(config, unit_quantity::wind_speed, config.wind_speed_factor, &u.wind_speed,
       &u.wind_speed_decimals);
  pick(config, unit_quantity::rain, config.rain_factor, &u.rain, &u.rain_decimals);
  pick(config, unit_quantity::pressure, config.pressure_factor, &u.pressure, &u.pressure_decimals);
  return u;
}

std::string timestamp_text(const station_timestamp& t) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day,
                              t.hour, t.minute);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text) : std::string();
}

std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char text[400];  // the longest double in fixed notation has 309 digits
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("-");
}

std::string exact_text(double value) {
  if (!std::isfinite(value)) return "";
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& right) {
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
      const std::string pad(widths[c] - display_width(row[c]), ' ');
      const bool align_right = c < right.size() && right[c];
      line += align_right ? pad + row[c] : row[c] + pad;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

std::string current_table(const current_readings& v, const unit_labels& u) {
  const int t = u.temperature_decimals;
  const char* compass =
      std::isfinite(v.wind_direction) ? compass_name(v.wind_direction_index) : nullptr;
  const std::vector<std::vector<std::string>> rows = {
      {"Indoor temperature", fixed_text(v.temperature_indoor, t), u.temperature},
      {"Outdoor temperature", fixed_text(v.temperature_outdoor, t), u.temperature},
      {"Dew point", fixed_text(v.dewpoint, t), u.temperature},
      {"Wind chill", fixed_text(v.windchill, t), u.temperature},
      {"Indoor humidity", std::to_string(v.humidity_indoor), "%"},
      {"Outdoor humidity", std::to_string(v.humidity_outdoor), "%"},
      {"Wind speed", fixed_text(v.wind_speed, u.wind_speed_decimals), u.wind_speed},
      {"Wind direction", fixed_text(v.wind_direction, 1), "°"},
      {"Compass point", compass != nullptr ? compass : "-", ""},
      {"Rain, last hour", fixed_text(v.rain_1h, u.rain_decimals), u.rain},
      {"Rain, last 24 hours", fixed_text(v.rain_24h, u.rain_decimals), u.rain},
      {"Rain, total", fixed_text(v.rain_total, u.rain_decimals), u.rain},
      {"Relative pressure", fixed_text(v.rel_pressure, u.pressure_decimals), u.pressure},
      {"Absolute pressure", fixed_text(v.abs_pressure, u.pressure_decimals), u.pressure},
      {"Pressure correction", fixed_text(v.pressure_correction, u.pressure_decimals), u.pressure},
      {"Tendency", v.tendency, ""},
      {"Forecast", v.forecast, ""},
  };
  return align_table(rows, {false, true, false});
}

json current_json(const current_readings& v, const unit_labels& u) {
  const bool direction_known = std::isfinite(v.wind_direction);
  const char* compass = direction_known ? compass_name(v.wind_direction_index) : nullptr;
  return {
      {"units", units_json(u)},
      {"temperature_indoor", number(v.temperature_indoor)},
      {"temperature_outdoor", number(v.temperature_outdoor)},
      {"dewpoint", number(v.dewpoint)},
      {"windchill", number(v.windchill)},
      {"humidity_indoor", v.humidity_indoor},
      {"humidity_outdoor", v.humidity_outdoor},
      {"wind_speed", number(v.wind_speed)},
      {"wind_direction", number(v.wind_direction)},
      {"wind_direction_index", direction_known ? json(v.wind_direction_index) : json(nullptr)},
      {"wind_compass", compass != nullptr ? json(compass) : json(nullptr)},
      {"rain_1h", number(v.rain_1h)},
      {"rain_24h", number(v.rain_24h)},
      {"rain_total", number(v.rain_total)},
      {"rel_pressure", number(v.rel_pressure)},
      {"abs_pressure", number(v.abs_pressure)},
      {"pressure_correction", number(v.pressure_correction)},
      {"tendency", v.tendency},
      {"forecast", v.forecast},
  };
}

std::string minmax_table(const minmax_values& v, const unit_labels& u) {
  const int t = u.temperature_decimals;
  const int p = u.pressure_decimals;
  // The wind extremes are kept in 1/360 m/s, finer than the current speed.
  const int w = u.wind_speed_decimals + 1;
  const std::vector<std::vector<std::string>> rows = {
      {"Quantity", "Current", "Minimum", "Time of minimum", "Maximum", "Time of maximum", "Unit"},
      extreme_row("Indoor temperature", v.temperature_indoor, t, u.temperature),
      extreme_row("Outdoor temperature", v.temperature_outdoor, t, u.temperature),
      extreme_row("Wind chill", v.windchill, t, u.temperature),
      extreme_row("Dew point", v.dewpoint, t, u.temperature),
      humidity_row("Indoor humidity", v.humidity_indoor),
      humidity_row("Outdoor humidity", v.humidity_outdoor),
      extreme_row("Wind speed", v.wind_speed, w, u.wind_speed),
      extreme_row("Absolute pressure", v.abs_pressure, p, u.pressure),
      extreme_row("Relative pressure", v.rel_pressure, p, u.pressure),
      rain_row("Rain, last hour", v.rain_1h, u.rain_decimals, u.rain),
      rain_row("Rain, last 24 hours", v.rain_24h, u.rain_decimals, u.rain),
      {"Rain, total", fixed_text(v.rain_total, u.rain_decimals), "", "", "", "", u.rain},
  };
  return align_table(rows, {false, true, true, false, true, false, false}) +
         "Rain total last reset: " + timestamp_text(v.rain_total_reset) + "\n";
}

json minmax_json(const minmax_values& v, const unit_labels& u) {
  return {
      {"units", units_json(u)},
      {"temperature_indoor", extreme_json(v.temperature_indoor)},
      {"temperature_outdoor", extreme_json(v.temperature_outdoor)},
      {"windchill", extreme_json(v.windchill)},
      {"dewpoint", extreme_json(v.dewpoint)},
      {"humidity_indoor", humidity_json(v.humidity_indoor)},
      {"humidity_outdoor", humidity_json(v.humidity_outdoor)},
      {"wind_speed", extreme_json(v.wind_speed)},
      {"abs_pressure", extreme_json(v.abs_pressure)},
      {"rel_pressure", extreme_json(v.rel_pressure)},
      {"rain_1h", rain_json(v.rain_1h)},
      {"rain_24h", rain_json(v.rain_24h)},
      {"rain_total",
       {{"total", number(v.rain_total)}, {"last_reset", timestamp_text(v.rain_total_reset)}}},
  };
}

std::string history_csv(const history::info& info, const std::vector<history_entry>& records,
                        const unit_labels& u) {
  std::string out =
      "# count1=" + std::to_string(info.count1) + ",count2=" + std::to_string(info.count2) +
      ",time_last=" + timestamp_text(info.time_last) + ",byte1=" + std::to_string(info.byte1) +
      ",byte2=" + std::to_string(info.byte2) + "\n";
  out += "# units: temperature=" + u.temperature + ",pressure=" + u.pressure + ",rain=" + u.rain +
         ",wind_speed=" + u.wind_speed + ",wind_direction=°\n";
  out +=
      "slot,temperature_indoor,temperature_outdoor,pressure,humidity_indoor,humidity_outdoor,"
      "rain,wind_speed,wind_direction,dewpoint,windchill\n";
  for (const history_entry& e : records) {
    const history::record& r = e.record;
    out += std::to_string(e.slot) + ',' + exact_text(r.temperature_in) + ',' +
           exact_text(r.temperature_out) + ',' + exact_text(r.pressure) + ',' +
           std::to_string(r.humidity_in) + ',' + std::to_string(r.humidity_out) + ',' +
           exact_text(r.raincount) + ',' + exact_text(r.windspeed) + ',' + exact_text(r.winddir) +
           ',' + exact_text(r.dewpoint) + ',' + exact_text(r.windchill) + '\n';
  }
  return out;
}

json history_json(const history::info& info, const std::vector<history_entry>& records,
                  const unit_labels& u) {
  json list = json::array();
  for (const history_entry& e : records) {
    const history::record& r = e.record;
    list.push_back({
        {"slot", e.slot},
        {"temperature_indoor", number(r.temperature_in)},
        {"temperature_outdoor", number(r.temperature_out)},
        {"pressure", number(r.pressure)},
        {"humidity_indoor", r.humidity_in},
        {"humidity_outdoor", r.humidity_out},
        {"rain", number(r.raincount)},
        {"wind_speed", number(r.windspeed)},
        {"wind_direction", number(r.winddir)},
        {"dewpoint", number(r.dewpoint)},
        {"windchill", number(r.windchill)},
    });
  }
  return {
      {"info",
       {{"count1", info.count1},
        {"count2", info.count2},
        {"time_last", timestamp_text(info.time_last)},
        {"byte1", info.byte1},
        {"byte2", info.byte2}}},
      {"units", units_json(u)},
      {"records", std::move(list)},
  };
}

std::string progress_line(std::string_view what, int done, int total, int width) {
  const int filled = total > 0 ? std::clamp(done, 0, total) * width / total : width;
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  // As wide as "total/total", so that the bar stays in place as it fills.
  const std::size_t count_width = 2 * std::to_string(total).size() + 1;
  const std::string pad(count_width > count.size() ? count_width - count.size() : 0, ' ');
  return std::string(what) + " " + pad + count + " [" + std::string(filled, '#') +
         std::string(width - filled, '-') + "]";
}

bool is_yes(std::string_view answer) {
  const auto first = answer.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  answer = answer.substr(first, answer.find_last_not_of(" \t\r\n") - first + 1);
  std::string lower(answer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "y" || lower == "yes";
}

}  // namespace quorvel::cli
