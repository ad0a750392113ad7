// The checked reading of every current value. The readers of station.h
// decode what they read at face value; here each region is read through
// read_unless_written, and its bytes are judged before they are decoded, so
// that no value that a write may have changed, or that noise made up, is
// taken for the weather.
#include "station/current.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "station/access.h"
#include "station/decode.h"
#include "station/memory_map.h"
#include "station/quantities.h"
#include "station/station.h"
#include "station/wind_sample.h"

namespace quorvel {
namespace {

enum class verdict : unsigned char {
  ok,
  jump,            // further from the newest stored reading than SPIKE allows
  suspicious,      // outside the physical range: read again, stored when repeated
  outside_limits,  // outside the configuration's LIMITS: never stored
  impossible,      // no value the console can hold: never stored
};

constexpr bool believable(verdict v) {
  return v != verdict::outside_limits && v != verdict::impossible;
}

constexpr int max_fed = 3;
constexpr int reads_per_region = 3;  // the first read and at most two more

// A region of the reading: where it is, the quantities it feeds, what its
// bytes can hold and how they become values.
struct block {
  std::string_view name;  // in a warning
  memory_map::region region;
  std::array<quantity, max_fed> feeds;
  int fed;
  // The verdict on the bytes of one read for the fed quantity i.
  verdict (*judge)(const unsigned char* data, int i);
  // The value of the fed quantity i in its base unit, for the quantities the
  // configuration can check (is_checkable).
  double (*base)(const unsigned char* data, int i);
  // Sets the fed quantities that are not such numbers (the direction, the
  // texts) in `r`; null for none.
  void (*others)(const unsigned char* data, current_readings& r);
};

bool decimal_digits(const unsigned char* data, int digits) {
  for (int j = 0; j < digits; ++j) {
    if (decode::nibble(data, j) > 9) return false;
  }
  return true;
}

// A decimal field of `digits` digits whose value, in the base unit, is `base`.
verdict decimal_verdict(const unsigned char* data, int digits, double base, quantity q) {
  if (!decimal_digits(data, digits)) return verdict::impossible;
  return info_of(q).physical.holds(base) ? verdict::ok : verdict::suspicious;
}

template <quantity Q>
verdict temperature_verdict(const unsigned char* data, int) {
  return decimal_verdict(data, 4, decode::temperature(data, 0), Q);
}
double temperature_base(const unsigned char* data, int) {
  return decode::temperature(data, 0);
}

template <quantity Q>
verdict humidity_verdict(const unsigned char* data, int) {
  return decimal_verdict(data, 2, decode::humidity(data, 0), Q);
}
double humidity_base(const unsigned char* data, int) {
  return decode::humidity(data, 0);
}

template <quantity Q>
verdict rain_verdict(const unsigned char* data, int) {
  return decimal_verdict(data, 6, decode::rain(data, 0), Q);
}
double rain_base(const unsigned char* data, int) {
  return decode::rain(data, 0);
}

// Five cells; the sixth of the three bytes belongs to the next field.
template <quantity Q>
verdict pressure_verdict(const unsigned char* data, int) {
  return decimal_verdict(data, 5, decode::pressure(data, 0), Q);
}
double pressure_base(const unsigned char* data, int) {
  return decode::pressure(data, 0);
}

verdict correction_verdict(const unsigned char* data, int) {
  return decimal_verdict(data, 5, decode::pressure_correction(data, 0),
                         quantity::pressure_correction);
}
double correction_base(const unsigned char* data, int) {
  return decode::pressure_correction(data, 0);
}

// The console knows three tendencies and three forecasts.
constexpr int text_indexes = 3;
constexpr int tendency_cell = memory_map::tendency_index - memory_map::tendency_forecast.address;
constexpr int forecast_cell = memory_map::forecast_index - memory_map::tendency_forecast.address;
constexpr std::string_view tendency_texts[text_indexes] = {"Steady", "Rising", "Falling"};
constexpr std::string_view forecast_texts[text_indexes] = {"Rainy", "Cloudy", "Sunny"};

verdict texts_verdict(const unsigned char* data, int i) {
  return decode::nibble(data, i == 0 ? tendency_cell : forecast_cell) < text_indexes
             ? verdict::ok
             : verdict::impossible;
}

template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Only indexes the verdict let through reach here.
void texts_value(const unsigned char* data, current_readings& r) {
  const int tendency = decode::nibble(data, tendency_cell);
  const int forecast = decode::nibble(data, forecast_cell);
  if (tendency < text_indexes) set_text(r.tendency, tendency_texts[tendency]);
  if (forecast < text_indexes) set_text(r.forecast, forecast_texts[forecast]);
}

// A valid sample whose speed is beyond any wind cannot be, and neither can
// its direction then be trusted.
verdict wind_verdict(const unsigned char* data, int) {
  return info_of(quantity::wind_speed).physical.holds(decode::wind_speed(data))
             ? verdict::ok
             : verdict::impossible;
}
double wind_base(const unsigned char* data, int) {
  return decode::wind_speed(data);
}
void wind_direction_value(const unsigned char* data, current_readings& r) {
  r.wind_direction_index = decode::wind_direction_index(data);
  r.wind_direction = decode::direction_degrees(r.wind_direction_index);
}

using q = quantity;

// clang-format off
constexpr block row_blocks[] = {
    {"indoor temperature",  memory_map::temperature_indoor,  {q::temperature_indoor},  1,
     temperature_verdict<q::temperature_indoor>,  temperature_base, nullptr},
    {"outdoor temperature", memory_map::temperature_outdoor, {q::temperature_outdoor}, 1,
     temperature_verdict<q::temperature_outdoor>, temperature_base, nullptr},
    {"dew point",           memory_map::dewpoint,            {q::dewpoint},            1,
     temperature_verdict<q::dewpoint>,            temperature_base, nullptr},
    {"indoor humidity",     memory_map::humidity_indoor,     {q::humidity_indoor},     1,
     humidity_verdict<q::humidity_indoor>,        humidity_base,    nullptr},
    {"outdoor humidity",    memory_map::humidity_outdoor,    {q::humidity_outdoor},    1,
     humidity_verdict<q::humidity_outdoor>,       humidity_base,    nullptr},
    {"wind",                memory_map::wind_all,
     {q::wind_speed, q::wind_direction, q::wind_compass}, 3,
     wind_verdict,                                wind_base,        wind_direction_value},
    {"wind chill",          memory_map::windchill,           {q::windchill},           1,
     temperature_verdict<q::windchill>,           temperature_base, nullptr},
    {"rain of the last hour",     memory_map::rain_1h,       {q::rain_1h},             1,
     rain_verdict<q::rain_1h>,                    rain_base,        nullptr},
    {"rain of the last 24 hours", memory_map::rain_24h,      {q::rain_24h},            1,
     rain_verdict<q::rain_24h>,                   rain_base,        nullptr},
    {"rain total",          memory_map::rain_total,          {q::rain_total},          1,
     rain_verdict<q::rain_total>,                 rain_base,        nullptr},
    {"relative pressure",   memory_map::rel_pressure,        {q::rel_pressure},        1,
     pressure_verdict<q::rel_pressure>,           pressure_base,    nullptr},
    {"tendency and forecast", memory_map::tendency_forecast, {q::tendency, q::forecast}, 2,
     texts_verdict,                               nullptr,          texts_value},
};
constexpr block full_blocks[] = {
    {"absolute pressure",   memory_map::abs_pressure,        {q::abs_pressure},        1,
     pressure_verdict<q::abs_pressure>,           pressure_base,    nullptr},
    {"pressure correction", memory_map::pressure_correction, {q::pressure_correction}, 1,
     correction_verdict,                          correction_base,  nullptr},
};
// clang-format on

constexpr bool is_wind(const block& b) {
  return b.region.address == memory_map::wind_all.address;
}

std::string hex_address(int address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(address));
  return text;
}

std::string hex_bytes(const unsigned char* data, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02X", i > 0 ? " " : "", data[i]);
    text += byte;
  }
  return text;
}

// What a reading is checked against beyond the console's own bytes: the
// configuration's limits, spikes and calibrations, and the newest stored
// reading, all in base units (NaN where a previous value is not known).
struct checks {
  const station_config& config;
  value_limits limits[quantity_count] = {};
  double spikes[quantity_count] = {};
  value_calibration calibrations[quantity_count] = {};
  double previous[quantity_count] = {};
};

checks checks_of(const station_config& config, const current_readings* previous) {
  checks c{config};
  for (const quantity_info& q : quantities) {
    const auto i = static_cast<std::size_t>(q.id);
    c.limits[i] = {in_base_unit(config.limits.of[i].low, q.kind, config),
                   in_base_unit(config.limits.of[i].high, q.kind, config)};
    c.spikes[i] = difference_in_base_unit(config.spikes.of[i], q.kind, config);
    c.calibrations[i] = {difference_in_base_unit(config.calibrations.of[i].offset, q.kind, config),
                         config.calibrations.of[i].factor};
    c.previous[i] = previous != nullptr && is_checkable(q)
                        ? in_base_unit(number_of(*previous, q), q.kind, config)
                        : current_readings::unknown;
  }
  return c;
}

// The console's value of `q` corrected as the configuration says, base unit.
double calibrated(const checks& c, quantity q, double base) {
  const value_calibration& k = c.calibrations[static_cast<std::size_t>(q)];
  return base * k.factor + k.offset;
}

// The verdict on the fed quantity i of one read: the console's bytes, then,
// for a number the configuration checks, its limits and its spike.
verdict judge(const block& b, const checks& c, const unsigned char* data, int i) {
  const verdict own = b.judge(data, i);
  const quantity_info& q = info_of(b.feeds[i]);
  if (!is_checkable(q) || b.base == nullptr || own == verdict::impossible) return own;
  const auto at = static_cast<std::size_t>(q.id);
  const double value = calibrated(c, q.id, b.base(data, i));
  if (value < c.limits[at].low || value > c.limits[at].high) return verdict::outside_limits;
  const bool jumped = std::fabs(value - c.previous[at]) > c.spikes[at];
  return jumped && own == verdict::ok ? verdict::jump : own;
}

// A value in the configured unit, for a message: "35.2 °C".
std::string shown_value(const checks& c, const quantity_info& q, double base) {
  const double v = in_unit(base, q.kind, c.config);
  const unit_labels labels = labels_for(c.config);
  const std::string_view label = label_of(labels, q.kind);
  return number_text(v, decimals_of(q, c.config, false)) +
         (label.empty() ? "" : (label == "%" ? "" : " ") + std::string(label));
}

// What the reads of one region came to.
struct region_reads {
  unsigned char data[reads_per_region][max_read_bytes] = {};
  verdict verdicts[reads_per_region][max_fed] = {};
  int reads = 0;
  bool written = false;
  int taken[max_fed] = {-1, -1, -1};  // by fed quantity: the read it takes, -1 none
  int link_retries = 0;               // of every read of the region

  bool same(int a, int b, int bytes) const { return std::memcmp(data[a], data[b], bytes) == 0; }
};

std::string written_warning(const block& b) {
  const std::string cell = hex_address(b.region.address);
  return std::string(b.name) + " not known for this run: the console took its read at " + cell +
         " for a write and may have changed cell " + cell;
}

// Decides, after the latest read, which quantities take it: all of them when
// every check passes; each one that is possible when an earlier read gave the
// same bytes (a suspicious value repeated is the weather).
void decide_after_read(const block& b, region_reads& rr) {
  const int latest = rr.reads - 1;
  const int bytes = b.region.read_bytes;
  bool clean = true;
  for (int i = 0; i < b.fed; ++i) clean = clean && rr.verdicts[latest][i] == verdict::ok;
  bool repeated = false;
  for (int k = 0; k < latest; ++k) repeated = repeated || rr.same(k, latest, bytes);
  for (int i = 0; i < b.fed; ++i) {
    if (rr.taken[i] >= 0) continue;
    if (clean || (repeated && believable(rr.verdicts[latest][i]))) {
      rr.taken[i] = latest;
    }
  }
}

bool all_taken(const block& b, const region_reads& rr) {
  for (int i = 0; i < b.fed; ++i) {
    if (rr.taken[i] < 0) return false;
  }
  return true;
}

// Lower case, for the start of a title in the middle of a sentence.
std::string lower_first(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// Why a quantity that no read gave stays unknown; `what` names it.
std::string unjudged_warning(std::string_view what, const block& b, const checks& c,
                             const region_reads& rr, int i) {
  bool never_believable = true, outside = false;
  std::string bytes, values;
  const quantity_info& q = info_of(b.feeds[i]);
  for (int k = 0; k < rr.reads; ++k) {
    never_believable = never_believable && !believable(rr.verdicts[k][i]);
    outside = outside || rr.verdicts[k][i] == verdict::outside_limits;
    bytes += (k > 0 ? ", " : "") + hex_bytes(rr.data[k], b.region.read_bytes);
    if (b.base != nullptr) {
      values += (k > 0 ? ", " : "") + shown_value(c, q, calibrated(c, q.id, b.base(rr.data[k], i)));
    }
  }
  std::string text = std::string(what) + " not known for this run: ";
  if (never_believable && outside) {
    const value_limits& l = c.config.limits.of[static_cast<std::size_t>(q.id)];
    return text + "every read was outside its LIMITS " + exact_text(l.low) + " to " +
           exact_text(l.high) + " (" + values + ")";
  }
  text += never_believable ? "no read gave a value the console can hold"
                           : "no read gave a plausible value twice";
  return text + " (read " + std::to_string(rr.reads) + " times at " +
         hex_address(b.region.address) + ": " + bytes + ")";
}

// Takes one wind sample as wind_all does: an invalid one is taken again
// after the pause, up to `samples`. False when the console may have written
// or gave no valid sample; rr.written tells which.
bool wind_sample(station_handle ws, const block& b, unsigned char* data, region_reads& rr,
                 int samples) {
  for (int invalid = 0;;) {
    if (read_unless_written(ws, b.region, data, &rr.link_retries) ==
        read_outcome::may_have_written) {
      rr.written = true;
      return false;
    }
    if (decode::wind_sample_valid(data)) return true;
    ++invalid;
    // A caller that takes one sample comes back at its own pace; the line
    // is not held for a pause.
    if (samples == 1) return false;
    sleep_long(wind_pause_seconds);
    if (invalid == samples) return false;
  }
}

// Reads one region until its values are decided or three reads are made;
// the wind with `wind_samples_taken` samples at most.
region_reads read_region(station_handle ws, const block& b, const checks& c,
                         std::vector<std::string>& warnings,
                         int wind_samples_taken = wind_samples) {
  region_reads rr;
  while (rr.reads < reads_per_region) {
    unsigned char* data = rr.data[rr.reads];
    if (is_wind(b)) {
      if (!wind_sample(ws, b, data, rr, wind_samples_taken)) {
        if (rr.written) {
          warnings.push_back(written_warning(b));
        } else if (wind_samples_taken == 1) {
          warnings.push_back(std::string(b.name) +
                             " not known for this read: the console marked its sample invalid");
        } else {
          warnings.push_back(std::string(b.name) +
                             " not known for this run: the console gave no "
                             "valid sample in " +
                             std::to_string(wind_samples_taken));
        }
        for (int& t : rr.taken) t = -1;
        return rr;
      }
    } else if (read_unless_written(ws, b.region, data, &rr.link_retries) ==
               read_outcome::may_have_written) {
      rr.written = true;
      for (int& t : rr.taken) t = -1;
      warnings.push_back(written_warning(b));
      return rr;
    }
    for (int i = 0; i < b.fed; ++i) rr.verdicts[rr.reads][i] = judge(b, c, data, i);
    ++rr.reads;
    decide_after_read(b, rr);
    if (all_taken(b, rr)) return rr;
  }
  // One line for the region when it gave nothing, else one for each value.
  int untaken = 0;
  for (int i = 0; i < b.fed; ++i) untaken += rr.taken[i] < 0 ? 1 : 0;
  for (int i = 0; i < b.fed; ++i) {
    if (rr.taken[i] >= 0) continue;
    if (untaken == b.fed) {
      warnings.push_back(unjudged_warning(b.name, b, c, rr, i));
      break;
    }
    warnings.push_back(unjudged_warning(lower_first(info_of(b.feeds[i]).title), b, c, rr, i));
  }
  return rr;
}

// Sets what the reads of a region gave in `r`, in the configured units; the
// rest stays unknown. A value that a spike made suspicious and a second read
// confirmed is stored, and said.
void take_values(const block& b, const region_reads& rr, const checks& c, current_readings& r,
                 std::vector<std::string>& warnings) {
  for (int i = 0; i < b.fed; ++i) {
    if (rr.taken[i] < 0) continue;
    const unsigned char* data = rr.data[rr.taken[i]];
    const quantity_info& q = info_of(b.feeds[i]);
    if (is_checkable(q) && b.base != nullptr) {
      const double value = calibrated(c, q.id, b.base(data, i));
      r.*q.number = in_unit(value, q.kind, c.config);
      if (rr.verdicts[rr.taken[i]][i] == verdict::jump) {
        const auto at = static_cast<std::size_t>(q.id);
        warnings.push_back(lower_first(q.title) + " jumped to " + shown_value(c, q, value) +
                           " from " + shown_value(c, q, c.previous[at]) +
                           " of the newest stored reading, more than its SPIKE of " +
                           exact_text(c.config.spikes.of[at]) +
                           "; a second read gave the same, and it is stored");
      }
      continue;
    }
    current_readings from;
    if (b.others != nullptr) b.others(data, from);
    if (q.id == quantity::tendency) set_text(r.tendency, from.tendency);
    if (q.id == quantity::forecast) set_text(r.forecast, from.forecast);
    if (q.id == quantity::wind_direction) {
      r.wind_direction = from.wind_direction;
      r.wind_direction_index = from.wind_direction_index;
    }
  }
}

// ---- values that must agree with each other ----------------------------------

// The Magnus formula over water (Sonntag's constants), °C.
double magnus_dewpoint(double celsius, double percent) {
  constexpr double b = 17.62, c = 243.12;
  const double gamma = std::log(percent / 100.0) + b * celsius / (c + celsius);
  return c * gamma / (b - gamma);
}

constexpr double dewpoint_tolerance = 1.0;  // °C
constexpr double rain_step = 0.01;          // mm, what the console counts in

constexpr int max_agreeing = 3;

// Values of regions that the weather ties together, in base units: when they
// disagree, one of them was read wrongly (or the console was reset between
// them), and all are read again.
struct agreement {
  std::string_view what;  // in a warning
  std::array<quantity, max_agreeing> values;
  int count;
  bool (*agree)(const double* v);
};

// clang-format off
constexpr agreement agreements[] = {
    {"the dew point disagreed with the outdoor temperature and humidity",
     {quantity::temperature_outdoor, quantity::humidity_outdoor, quantity::dewpoint}, 3,
     [](const double* v) {
       // A humidity of 0 gives no dew point to compare.
       return !(v[1] > 0) ||
              std::fabs(v[2] - magnus_dewpoint(v[0], std::min(v[1], 100.0))) <= dewpoint_tolerance;
     }},
    // The last hour is part of the last 24 hours, which are part of the total
    // since its reset (unless it was reset within them).
    {"the rain of the last hour was more than that of the last 24 hours",
     {quantity::rain_1h, quantity::rain_24h}, 2,
     [](const double* v) { return v[0] <= v[1] + rain_step / 2; }},
    {"the rain of the last 24 hours was more than the rain total",
     {quantity::rain_24h, quantity::rain_total}, 2,
     [](const double* v) { return v[0] <= v[1] + rain_step / 2; }},
};
// clang-format on

constexpr std::size_t block_index(quantity fed) {
  for (std::size_t i = 0; i < std::size(row_blocks); ++i) {
    if (row_blocks[i].feeds[0] == fed && row_blocks[i].fed == 1) return i;
  }
  return std::size(row_blocks);
}

constexpr bool agreements_of_row_regions() {
  for (const agreement& a : agreements) {
    for (int k = 0; k < a.count; ++k) {
      if (block_index(a.values[k]) == std::size(row_blocks)) return false;
    }
  }
  return true;
}
static_assert(agreements_of_row_regions(), "every value that must agree is a region of its own");

// A value in the base unit of its kind from the bytes of its region.
double base_value(quantity q, const unsigned char* data) {
  switch (info_of(q).kind) {
    case value_kind::temperature:
      return decode::temperature(data, 0);
    case value_kind::humidity:
      return decode::humidity(data, 0);
    case value_kind::rain:
      return decode::rain(data, 0);
    default:
      return decode::pressure(data, 0);
  }
}

// The bytes of the agreeing regions, one reading of each.
struct agreeing_reads {
  unsigned char data[max_agreeing][max_read_bytes] = {};
  bool same(const agreeing_reads& other, const agreement& a) const {
    for (int k = 0; k < a.count; ++k) {
      const int bytes = row_blocks[block_index(a.values[k])].region.read_bytes;
      if (std::memcmp(data[k], other.data[k], static_cast<std::size_t>(bytes)) != 0) return false;
    }
    return true;
  }
  bool agree(const agreement& a) const {
    double v[max_agreeing] = {};
    for (int k = 0; k < a.count; ++k) v[k] = base_value(a.values[k], data[k]);
    return a.agree(v);
  }
};

using all_reads = std::array<region_reads, std::size(row_blocks)>;

// When the values are all known and disagree, reads their regions again, at
// most twice: the first reading that agrees counts, and so does one that a
// second repeats (the weather, or a reset, made it). Otherwise each value
// stays only where two of its reads agree.
void check_agreement(station_handle ws, const agreement& a, const checks& c, all_reads& reads,
                     std::vector<std::string>& warnings) {
  agreeing_reads seen[reads_per_region];
  for (int k = 0; k < a.count; ++k) {
    const region_reads& rr = reads[block_index(a.values[k])];
    if (rr.taken[0] < 0) return;
    std::memcpy(seen[0].data[k], rr.data[rr.taken[0]], max_read_bytes);
  }
  if (seen[0].agree(a)) return;

  int rounds = 1;
  for (; rounds < reads_per_region; ++rounds) {
    agreeing_reads& now = seen[rounds];
    for (int k = 0; k < a.count; ++k) {
      const block& b = row_blocks[block_index(a.values[k])];
      if (read_unless_written(ws, b.region, now.data[k],
                              &reads[block_index(a.values[k])].link_retries) ==
          read_outcome::may_have_written) {
        reads[block_index(a.values[k])].taken[0] = -1;
        warnings.push_back(written_warning(b));
        return;
      }
      // A value that cannot be is no reading: the one taken before stands.
      if (!believable(judge(b, c, now.data[k], 0))) {
        std::memcpy(now.data[k], seen[rounds - 1].data[k], max_read_bytes);
      }
    }
    bool repeated = false;
    for (int e = 0; e < rounds; ++e) repeated = repeated || now.same(seen[e], a);
    if (now.agree(a) || repeated) {
      for (int k = 0; k < a.count; ++k) {
        region_reads& rr = reads[block_index(a.values[k])];
        std::memcpy(rr.data[0], now.data[k], max_read_bytes);
        rr.verdicts[0][0] = verdict::ok;
        rr.taken[0] = 0;
      }
      return;
    }
  }
  // Three readings, none agreeing and none repeated: keep what repeated.
  for (int k = 0; k < a.count; ++k) {
    const block& b = row_blocks[block_index(a.values[k])];
    region_reads& rr = reads[block_index(a.values[k])];
    const auto bytes = static_cast<std::size_t>(b.region.read_bytes);
    int kept = -1;
    for (int e = 0; e < rounds && kept < 0; ++e) {
      for (int f = e + 1; f < rounds && kept < 0; ++f) {
        if (std::memcmp(seen[e].data[k], seen[f].data[k], bytes) == 0) kept = e;
      }
    }
    if (kept < 0) {
      rr.taken[0] = -1;
      warnings.push_back(std::string(b.name) + " not known for this run: " + std::string(a.what) +
                         " on every read, which gave " + std::to_string(rounds) +
                         " different values");
    } else {
      std::memcpy(rr.data[0], seen[kept].data[k], max_read_bytes);
      rr.verdicts[0][0] = verdict::ok;
      rr.taken[0] = 0;
    }
  }
}

}  // namespace

std::string warning_lines(const std::vector<std::string>& warnings, std::string_view prefix) {
  std::string text;
  for (const std::string& w : warnings) {
    text += prefix;
    text += w;
    text += '\n';
  }
  return text;
}

current_read read_current_readings(station_handle ws, const station_config& config, current_set set,
                                   const current_readings* previous) {
  current_read result;
  const checks c = checks_of(config, previous);
  if (set == current_set::wind) {
    const block& wind = *std::find_if(std::begin(row_blocks), std::end(row_blocks), is_wind);
    const region_reads rr = read_region(ws, wind, c, result.warnings, 1);
    take_values(wind, rr, c, result.values, result.warnings);
    result.link_retries = rr.link_retries;
    derive_values(result.values, config);
    return result;
  }
  all_reads reads;
  for (std::size_t i = 0; i < std::size(row_blocks); ++i) {
    if (set == current_set::others && is_wind(row_blocks[i])) continue;
    reads[i] = read_region(ws, row_blocks[i], c, result.warnings);
  }
  for (const agreement& a : agreements) check_agreement(ws, a, c, reads, result.warnings);
  for (std::size_t i = 0; i < std::size(row_blocks); ++i) {
    take_values(row_blocks[i], reads[i], c, result.values, result.warnings);
    result.link_retries += reads[i].link_retries;
  }
  if (set == current_set::full) {
    for (const block& b : full_blocks) {
      const region_reads rr = read_region(ws, b, c, result.warnings);
      take_values(b, rr, c, result.values, result.warnings);
      result.link_retries += rr.link_retries;
    }
  }
  derive_values(result.values, config);
  return result;
}

}  // namespace quorvel
