/*
 * Invents weather and writes it into the emulated console's memory in the console's own cell
 * formats. fill comes first: it sets a starting state, the extremes, the rain cells and a full
 * history ring. Each tick then moves the state on, writes the present values, compares the
 * extremes with them, books the rain and adds a history record when one is due. The state lives in
 * w_, but extremes and the rain total are read back from the emulator's memory before they change,
 * so whatever stands there is what the next step builds on.
 */
#include "sim/weather.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel::sim {
namespace {

using nibbles = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// The console's memory layout (nibble addresses)
// ---------------------------------------------------------------------------

// clang-format off
constexpr extreme_cells indoor_cells      {0x346, 0x34B, 0x350, 0x354, 0x35E};
// The last two addresses of each group lie 10 cells apart, the length of the stamp that
// timestamp_cells makes; a longer stamp would run into the next one.
constexpr extreme_cells outdoor_cells     {0x373, 0x378, 0x37D, 0x381, 0x38B};
constexpr extreme_cells windchill_cells   {0x3A0, 0x3A5, 0x3AA, 0x3AE, 0x3B8};
constexpr extreme_cells dewpoint_cells    {0x3CE, 0x3D3, 0x3D8, 0x3DC, 0x3E6};
// A humidity takes two digits, so the first three addresses are only two cells apart where the
// temperatures, with four digits, need more room.
constexpr extreme_cells hum_indoor_cells  {0x3FB, 0x3FD, 0x3FF, 0x401, 0x40B};
constexpr extreme_cells hum_outdoor_cells {0x419, 0x41B, 0x41D, 0x41F, 0x429};
// The wind extremes are 16-bit binary in 1/360 m/s; the value is the block.
constexpr extreme_cells wind_cells        {0x527, 0x4EE, 0x4F4, 0x4F8, 0x502};

constexpr int clock_cells        = 0x23B;  // 12 cells: mm hh . DD MM YY .
constexpr int forecast_cells     = 0x26B;  // forecast index, then tendency index
// Rain amounts take six digits: 0x497 plus 6 is 0x49D, and plus 6 again is 0x4A3, where the ten
// cells of the time begin.
constexpr int rain_24h_cells     = 0x497, rain_24h_max = 0x49D, rain_24h_max_time = 0x4A3;
constexpr int rain_1h_cells      = 0x4B4, rain_1h_max  = 0x4BA, rain_1h_max_time  = 0x4C0;
constexpr int rain_total_cells   = 0x4D2, rain_total_reset_time = 0x4D8;
constexpr int abs_pressure_cells = 0x5D8;
constexpr int rel_pressure_cells = 0x5E2;
constexpr int correction_cells   = 0x5EC;  // the correction plus 1000 hPa
constexpr int abs_pressure_min   = 0x5F6, rel_pressure_min = 0x600;
constexpr int abs_pressure_max   = 0x60A, rel_pressure_max = 0x614;
constexpr int pressure_min_time  = 0x61E, pressure_max_time = 0x628;  // shared
constexpr int history_info_cells = 0x6B2;  // 20 cells of bookkeeping
// The ring begins right behind the 20 cells of bookkeeping (0x6B2 + 20 = 0x6C6), so a longer block
// from write_history_info would overwrite slot 0.
constexpr int history_ring       = 0x6C6;  // 175 records of 19 cells
// clang-format on

constexpr int history_records = 175;
// The sum of what write_history puts together: 5 + 5 + 2 + 3 + 3 + 1 cells. Both have to change
// together, or the records overlap.
constexpr int history_record_cells = 19;
// Seconds from the start to the first record the simulator makes.
constexpr int first_record_after = 5;

// ---------------------------------------------------------------------------
// Encoders: every field least significant nibble first
// ---------------------------------------------------------------------------

long clamp_round(double value, long low, long high) {
  // lround gives no defined result for NaN or an infinity, so these become the lower limit.
  if (!std::isfinite(value)) return low;
  // Rounding comes before the limits, so a humidity of 99.6 becomes 100 and then 99, which still
  // fits its two digits.
  return std::clamp(std::lround(value), low, high);
}

// 1234 in 4 digits gives 4, 3, 2, 1. Short values are padded with zeros and digits beyond the
// count are dropped without notice, so callers limit the value first; it must not be negative,
// since the remainder would be too.
nibbles decimal_cells(long value, int digits) {
  nibbles out;
  for (int i = 0; i < digits; ++i, value /= 10)
    out.push_back(static_cast<unsigned char>(value % 10));
  return out;
}

// 1000 (0x3E8) in 3 cells gives 8, 0xE, 3. Bits above the last cell are lost.
nibbles binary_cells(long value, int count) {
  nibbles out;
  for (int i = 0; i < count; ++i, value >>= 4)
    out.push_back(static_cast<unsigned char>(value & 0xF));
  return out;
}

// The inverse of decimal_cells: it starts at the last cell, the most significant one, so 4, 3, 2,
// 1 gives 1234.
long decimal_value(const nibbles& cells) {
  long value = 0;
  for (auto c = cells.rbegin(); c != cells.rend(); ++c) value = value * 10 + *c;
  return value;
}

// The inverse of binary_cells, with 16 in place of 10.
long binary_value(const nibbles& cells) {
  long value = 0;
  for (auto c = cells.rbegin(); c != cells.rend(); ++c) value = value * 16 + *c;
  return value;
}

// Stored forms: hundredths of a degree plus 30 °C, percent, hundredths of a
// mm, tenths of a hPa, 1/360 m/s for the wind extremes.
long temperature_raw(double celsius) {
  // 21.5 °C becomes 5150. The offset keeps the stored number from going negative, and the four
  // digits span -30.00 to 69.99 °C; anything beyond sticks at the end of the range.
  return clamp_round((celsius + 30.0) * 100.0, 0, 9999);
}
long humidity_raw(double percent) {
  return clamp_round(percent, 0, 99);
}
long rain_raw(double mm) {
  return clamp_round(mm * 100.0, 0, 999999);
}
long pressure_raw(double hpa) {
  return clamp_round(hpa * 10.0, 0, 99999);
}
long wind_extreme_raw(double ms) {
  // Four cells hold at most 0xFFFF, about 182 m/s.
  return clamp_round(ms * 360.0, 0, 0xFFFF);
}

// minute, hour, day, month, year: two digits each, units first.
nibbles timestamp_cells(const std::tm& t) {
  nibbles out;
  // tm counts months from 0 and years from 1900, hence the + 1 and the % 100: 124 for 2024 becomes
  // 24. 14:05 on 9 March 2024 gives the cells 5 0 4 1 9 0 3 0 4 2.
  for (const int v : {t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_year % 100}) {
    const nibbles d = decimal_cells(v, 2);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

// The clock region: minute, hour, a cell the host never reads (the weekday
// here), day, month, year, and a last unused cell.
nibbles clock_cells_of(const std::tm& t) {
  nibbles out = timestamp_cells(t);
  // The first four cells are the minute and the hour, so the weekday lands between the hour and
  // the day; with the last cell the ten of the stamp become twelve.
  out.insert(out.begin() + 4, static_cast<unsigned char>(t.tm_wday));
  out.push_back(0);
  return out;
}

// localtime_r fills the caller's own struct, where localtime would share one static result with
// the emulator's thread.
std::tm local_time(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// ---------------------------------------------------------------------------
// The weather
// ---------------------------------------------------------------------------

constexpr double station_height_hpa = 12.0;  // relative minus absolute pressure

// Where the day's temperature would be, without weather: warmest at 15:00.
double outdoor_norm(const std::tm& t) {
  const double hour = t.tm_hour + t.tm_min / 60.0;
  // The sine is 0 at 9:00 (9 °C), 1 six hours later at 15:00 (15 °C) and -1 at 3:00 (3 °C).
  return 9.0 + 6.0 * std::sin(2 * std::numbers::pi * (hour - 9.0) / 24.0);
}

double humidity_norm(double outdoor, bool raining) {
  // Each degree above 9 °C takes 2.5 points off: 15 °C gives 65 % in dry weather and 77 % in rain.
  return std::clamp(80.0 - 2.5 * (outdoor - 9.0) + (raining ? 12.0 : 0.0), 25.0, 98.0);
}

// The console's own derived values: Magnus dew point and the wind chill.
double dewpoint_of(double t, double humidity) {
  const double a = 17.2694, b = t > 0 ? 237.3 : 265.5;
  // The floor of 1 % keeps the logarithm finite. At 100 % the logarithm is 0 and the result is the
  // temperature itself.
  const double g = a * t / (b + t) + std::log(std::max(humidity, 1.0) / 100.0);
  return b * g / (a - g);
}

double windchill_of(double t, double ms) {
  const double v = ms * 3.6;
  // The formula takes km/h and is meant for a noticeable wind; at 4.8 km/h or less the wind chill
  // is the temperature. At 0 °C a wind of 5 m/s (18 km/h) gives about -4.9 °C.
  if (v <= 4.8) return t;
  const double p = std::pow(v, 0.16);
  return 13.12 + 0.6215 * t - 11.37 * p + 0.3965 * t * p;
}

}  // namespace

// Only keeps its arguments; the console's memory is not written until fill.
simulator::simulator(emulator::station& emu, unsigned seed, int history_minutes)
    : emu_(emu), random_(seed), history_minutes_(history_minutes) {}

void simulator::fill(std::time_t now) {
  const std::tm t = local_time(now);
  w_.outdoor = outdoor_norm(t) + normal(1.0);
  w_.humidity_out = humidity_norm(w_.outdoor, false);
  w_.pressure = 1013.0 + normal(6.0);
  w_.wind = std::max(0.0, 3.0 + normal(1.0));
  // One sample a minute for three hours, all at the present pressure: tendency always has an
  // oldest sample to compare with and begins at steady.
  pressure_log_.assign(180, w_.pressure);
  write_current(t);

  // The invented lows are dated six hours back and the highs two hours back.
  const std::tm early = local_time(now - 6 * 3600);
  const std::tm late = local_time(now - 2 * 3600);
  seed_extremes(indoor_cells, 4, temperature_raw(w_.indoor - 1.2), temperature_raw(w_.indoor + 0.8),
                early, late);
  seed_extremes(outdoor_cells, 4, temperature_raw(w_.outdoor - 4.5),
                temperature_raw(w_.outdoor + 3.0), early, late);
  // The low assumes a wind of 6 m/s, the high none, where the wind chill equals the temperature.
  seed_extremes(windchill_cells, 4, temperature_raw(windchill_of(w_.outdoor - 4.5, 6.0)),
                temperature_raw(w_.outdoor + 3.0), early, late);
  seed_extremes(dewpoint_cells, 4, temperature_raw(dewpoint_of(w_.outdoor - 4.5, 60)),
                temperature_raw(dewpoint_of(w_.outdoor + 3.0, 95)), early, late);
  // Humidity runs against temperature, so the two times are swapped: its low goes with the later,
  // warmer hour.
  seed_extremes(hum_indoor_cells, 2, humidity_raw(w_.humidity_in - 6),
                humidity_raw(w_.humidity_in + 5), late, early);
  seed_extremes(hum_outdoor_cells, 2, humidity_raw(w_.humidity_out - 15),
                humidity_raw(w_.humidity_out + 12), late, early);
  emu_.poke_nibbles(wind_cells.min, binary_cells(0, 4));
  emu_.poke_nibbles(wind_cells.max, binary_cells(wind_extreme_raw(w_.wind + 7.5), 4));
  emu_.poke_nibbles(wind_cells.min_time, timestamp_cells(early));
  emu_.poke_nibbles(wind_cells.max_time, timestamp_cells(late));

  // The absolute pressures are the relative ones less the fixed station height, so each pair
  // describes the same moment and can share one time.
  emu_.poke_nibbles(abs_pressure_min,
                    decimal_cells(pressure_raw(w_.pressure - 4 - station_height_hpa), 5));
  emu_.poke_nibbles(rel_pressure_min, decimal_cells(pressure_raw(w_.pressure - 4), 5));
  emu_.poke_nibbles(abs_pressure_max,
                    decimal_cells(pressure_raw(w_.pressure + 3 - station_height_hpa), 5));
  emu_.poke_nibbles(rel_pressure_max, decimal_cells(pressure_raw(w_.pressure + 3), 5));
  emu_.poke_nibbles(pressure_min_time, timestamp_cells(early));
  emu_.poke_nibbles(pressure_max_time, timestamp_cells(late));

  rain_total_mm_ = 180.0 + uniform(0, 300);
  emu_.poke_nibbles(rain_total_cells, decimal_cells(rain_raw(rain_total_mm_), 6));
  emu_.poke_nibbles(rain_total_reset_time, timestamp_cells(local_time(now - 7 * 86400)));
  // These must equal the zeros written to the two cells below; a difference would look to
  // update_rain like a change made by the host.
  written_1h_ = written_24h_ = 0;
  emu_.poke_nibbles(rain_1h_cells, decimal_cells(0, 6));
  emu_.poke_nibbles(rain_24h_cells, decimal_cells(0, 6));
  emu_.poke_nibbles(rain_1h_max, decimal_cells(rain_raw(2.3), 6));
  emu_.poke_nibbles(rain_1h_max_time, timestamp_cells(local_time(now - 3 * 86400)));
  emu_.poke_nibbles(rain_24h_max, decimal_cells(rain_raw(11.8), 6));
  emu_.poke_nibbles(rain_24h_max_time, timestamp_cells(local_time(now - 3 * 86400)));

  // The ring: the last 175 intervals, oldest in slot 0, newest in 174; the
  // next record is due a few seconds after the start, so that one comes
  // soon whatever the interval.
  const std::time_t newest = now - history_minutes_ * 60L + first_record_after;
  for (int slot = 0; slot < history_records; ++slot) {
    // With a 5-minute interval slot 174 is 295 s old and slot 0 another 174 intervals, 14.5 hours,
    // older.
    const std::time_t at = newest - (history_records - 1 - slot) * history_minutes_ * 60L;
    // What is not set below, such as the indoor values, is carried over from the present. The rain
    // counter comes from rain_total_mm_, so all the filled records show the same one and no rain
    // between them.
    weather past = w_;
    past.outdoor = outdoor_norm(local_time(at)) + normal(0.6);
    past.humidity_out = humidity_norm(past.outdoor, false) + normal(3);
    past.wind = std::max(0.0, 3.0 + normal(1.2));
    // The mask wraps the sixteen directions round in both senses: 10 - 11 = -1 becomes 15.
    past.direction = (10 + static_cast<int>(std::lround(normal(1.5)))) & 0xF;
    past.pressure = w_.pressure + normal(1.0);
    write_history(slot, past);
  }
  newest_slot_ = history_records - 1;
  // This is now plus first_record_after, whatever the interval.
  next_history_ = newest + history_minutes_ * 60;
  write_history_info(now);
}

// now is the clock's time and dt the real seconds since the last call, while pace stretches only
// the step given to evolve. write_current has to come before update_extremes, which reads the
// fresh values back from memory.
void simulator::tick(std::time_t now, double dt, double pace) {
  const std::tm t = local_time(now);
  evolve(t, dt * pace);
  write_current(t);
  update_extremes(t);
  // dt goes in unscaled: rain falls per hour of the clock, the same time its one-hour and 24-hour
  // windows are counted in.
  update_rain(now, t, dt);
  if (now >= next_history_) {
    // Slot 174 is followed by slot 0, so the new record replaces the oldest.
    newest_slot_ = (newest_slot_ + 1) % history_records;
    write_history(newest_slot_, w_);
    next_history_ += history_minutes_ * 60;
    // After a long gap only one record is made and the schedule starts afresh. With 5 minutes, a
    // record due at 12:00 but made at 12:12 would leave 12:05 as the next; it becomes 12:17.
    if (next_history_ <= now) next_history_ = now + history_minutes_ * 60;
  }
  // Written on each tick, record or not, because the minutes left to the next record run down.
  write_history_info(now);
}

double simulator::normal(double sigma) {
  // All draws come from the one generator, so an added or reordered call changes the weather that
  // follows for a given seed.
  return std::normal_distribution<double>(0.0, sigma)(random_);
}

double simulator::uniform(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random_);
}

bool simulator::chance(double p) {
  return uniform(0, 1) < p;
}

void simulator::evolve(const std::tm& t, double dt) {
  // Each value is drawn to its mean by dt over a time constant and shaken by noise that grows with
  // the square root of dt, so that many short steps spread it as far as one long one. dt has to be
  // above 0, as a normal distribution needs a positive sigma, and well below the constants: a step
  // over 300 s would carry the wind past its mean.
  const double s = std::sqrt(dt);
  // 2 °C below the norm, a step of 60 s brings back 2 * 60 / 1800, about 0.07 °C.
  w_.outdoor += (outdoor_norm(t) - w_.outdoor) * dt / 1800.0 + normal(0.01 * s);
  w_.indoor += (21.5 - w_.indoor) * dt / 3600.0 + normal(0.004 * s);
  w_.humidity_out +=
      (humidity_norm(w_.outdoor, w_.raining) - w_.humidity_out) * dt / 900.0 + normal(0.05 * s);
  w_.humidity_in += (45.0 - w_.humidity_in) * dt / 3600.0 + normal(0.02 * s);
  w_.wind = std::max(0.0, w_.wind + (3.0 - w_.wind) * dt / 300.0 + normal(0.08 * s));
  // The wind turns once in 90 s on average.
  if (chance(dt / 90.0)) {
    // The present direction joins the front of the list and the oldest drops out; this has to
    // happen before the direction changes.
    w_.earlier_directions = {w_.direction, w_.earlier_directions[0], w_.earlier_directions[1],
                             w_.earlier_directions[2], w_.earlier_directions[3]};
    const int pull = w_.direction < 10 ? 1 : w_.direction > 10 ? -1 : 0;
    // Six times in ten the wind turns a step towards direction 10, or stays if it is there;
    // otherwise it turns one step either way. Adding 16 before the remainder keeps it in 0 to 15:
    // 0 - 1 gives 15.
    w_.direction = (w_.direction + (chance(0.6) ? pull : (chance(0.5) ? 1 : -1)) + 16) % 16;
  }
  w_.pressure_trend += -w_.pressure_trend * dt / 7200.0 + normal(0.004 * s);
  // The trend is in hPa per hour and fades over two hours, while a weak pull with a constant of
  // two days leads the pressure back to 1013.
  w_.pressure += w_.pressure_trend * dt / 3600.0 + (1013.0 - w_.pressure) * dt / 172800.0;
  w_.pressure = std::clamp(w_.pressure, 960.0, 1050.0);
  // Rain starts below 1009 hPa, after half an hour on average, and ends above 1014 or by chance,
  // after 25 minutes on average. The gap between the limits keeps small pressure changes from
  // switching it on and off.
  if (!w_.raining && w_.pressure < 1009.0 && chance(dt / 1800.0)) {
    w_.raining = true;
    w_.rain_rate = uniform(0.4, 4.0);
  } else if (w_.raining && (w_.pressure > 1014.0 || chance(dt / 1500.0))) {
    w_.raining = false;
    w_.rain_rate = 0;
  }
  // dt is already scaled by the pace here, so the three hours are hours of the weather, not of the
  // clock. The remainder below a minute stays for the next call.
  pressure_minutes_ += dt / 60.0;
  while (pressure_minutes_ >= 1.0) {  // one sample a minute, three hours kept
    pressure_minutes_ -= 1.0;
    pressure_log_.pop_front();
    pressure_log_.push_back(w_.pressure);
  }
}

int simulator::tendency() const {  // 0 steady, 1 rising, 2 falling: change over three hours
  const double change = w_.pressure - pressure_log_.front();
  // A change of exactly 1 hPa still counts as steady.
  return change > 1.0 ? 1 : change < -1.0 ? 2 : 0;
}

int simulator::forecast() const {  // 0 rainy, 1 cloudy, 2 sunny
  const int trend = tendency();
  // The trend shifts the limits: 1011 hPa gives sunny when rising, cloudy when steady and rainy
  // when falling.
  if (w_.pressure > 1018.0 || (trend == 1 && w_.pressure > 1010.0)) return 2;
  if (w_.pressure < 1005.0 || (trend == 2 && w_.pressure < 1012.0)) return 0;
  return 1;
}

void simulator::write_current(const std::tm& t) {
  emu_.poke_nibbles(clock_cells, clock_cells_of(t));
  emu_.poke_nibbles(indoor_cells.value, decimal_cells(temperature_raw(w_.indoor), 4));
  emu_.poke_nibbles(outdoor_cells.value, decimal_cells(temperature_raw(w_.outdoor), 4));
  emu_.poke_nibbles(windchill_cells.value,
                    decimal_cells(temperature_raw(windchill_of(w_.outdoor, w_.wind)), 4));
  emu_.poke_nibbles(dewpoint_cells.value,
                    decimal_cells(temperature_raw(dewpoint_of(w_.outdoor, w_.humidity_out)), 4));
  emu_.poke_nibbles(hum_indoor_cells.value, decimal_cells(humidity_raw(w_.humidity_in), 2));
  emu_.poke_nibbles(hum_outdoor_cells.value, decimal_cells(humidity_raw(w_.humidity_out), 2));

  // Wind block: two status cells (zero: a valid sample), 12-bit speed in
  // 0.1 m/s, the direction, five earlier directions, one unused cell.
  nibbles block = {0, 0};
  // Three cells hold tenths of m/s: 5 m/s is 50, or 2, 3, 0.
  const nibbles speed = binary_cells(clamp_round(w_.wind * 10.0, 0, 0xFFF), 3);
  block.insert(block.end(), speed.begin(), speed.end());
  block.push_back(static_cast<unsigned char>(w_.direction));
  for (const int d : w_.earlier_directions) block.push_back(static_cast<unsigned char>(d));
  block.push_back(0);
  // A raw speed of 0x0FF or 0x1FF marks an invalid sample: never send one
  // by chance.
  const long raw = binary_value(speed);
  // block[2] is the lowest cell of the speed, behind the two status cells. Setting it to 0xE makes
  // 25.5 m/s into 25.4 and 51.1 into 51.0.
  if (raw == 0x0FF || raw == 0x1FF) block[2] = 0xE;
  emu_.poke_nibbles(wind_cells.value, block);

  emu_.poke_nibbles(abs_pressure_cells,
                    decimal_cells(pressure_raw(w_.pressure - station_height_hpa), 5));
  emu_.poke_nibbles(rel_pressure_cells, decimal_cells(pressure_raw(w_.pressure), 5));
  emu_.poke_nibbles(correction_cells, decimal_cells(pressure_raw(1000.0 + station_height_hpa), 5));
  emu_.poke_nibbles(forecast_cells, {static_cast<unsigned char>(forecast()),
                                     static_cast<unsigned char>(tendency())});
}

// min and max come in their stored form, already limited by the _raw functions; digits must be the
// width of the cells, 4 for temperatures and 2 for humidities.
void simulator::seed_extremes(const extreme_cells& c, int digits, long min, long max,
                              const std::tm& min_at, const std::tm& max_at) {
  emu_.poke_nibbles(c.min, decimal_cells(min, digits));
  emu_.poke_nibbles(c.max, decimal_cells(max, digits));
  emu_.poke_nibbles(c.min_time, timestamp_cells(min_at));
  emu_.poke_nibbles(c.max_time, timestamp_cells(max_at));
}

// Compares with the extremes in memory rather than with a copy kept here, so a reset by the host
// is the new starting point. An equal value changes nothing, which keeps the time at which the
// extreme was first reached.
void simulator::track(int value_at, int min_at, int max_at, int min_time, int max_time, int cells,
                      bool binary, const std::tm& t) {
  const auto read = [&](int address) {
    const nibbles n = emu_.peek_nibbles(address, cells);
    return binary ? binary_value(n) : decimal_value(n);
  };
  const long value = read(value_at);
  const nibbles stored = emu_.peek_nibbles(value_at, cells);
  if (value < read(min_at)) {
    emu_.poke_nibbles(min_at, stored);
    emu_.poke_nibbles(min_time, timestamp_cells(t));
  }
  if (value > read(max_at)) {
    emu_.poke_nibbles(max_at, stored);
    emu_.poke_nibbles(max_time, timestamp_cells(t));
  }
}

void simulator::update_extremes(const std::tm& t) {
  for (const extreme_cells& c : {indoor_cells, outdoor_cells, windchill_cells, dewpoint_cells}) {
    track(c.value, c.min, c.max, c.min_time, c.max_time, 4, false, t);
  }
  for (const extreme_cells& c : {hum_indoor_cells, hum_outdoor_cells}) {
    track(c.value, c.min, c.max, c.min_time, c.max_time, 2, false, t);
  }

  // The wind cannot go through track: its current value is in tenths of m/s and its extremes in
  // 1/360 m/s, so 5 m/s is 50 in one and 1800 in the other.
  const long wind = wind_extreme_raw(w_.wind);
  if (wind < binary_value(emu_.peek_nibbles(wind_cells.min, 4))) {
    emu_.poke_nibbles(wind_cells.min, binary_cells(wind, 4));
    emu_.poke_nibbles(wind_cells.min_time, timestamp_cells(t));
  }
  if (wind > binary_value(emu_.peek_nibbles(wind_cells.max, 4))) {
    emu_.poke_nibbles(wind_cells.max, binary_cells(wind, 4));
    emu_.poke_nibbles(wind_cells.max_time, timestamp_cells(t));
  }

  // Both pressures move together and share their times.
  const long rel = decimal_value(emu_.peek_nibbles(rel_pressure_cells, 5));
  const nibbles abs = emu_.peek_nibbles(abs_pressure_cells, 5);
  // The two pressures differ by a constant, so testing the relative one decides for both.
  if (rel < decimal_value(emu_.peek_nibbles(rel_pressure_min, 5))) {
    emu_.poke_nibbles(rel_pressure_min, emu_.peek_nibbles(rel_pressure_cells, 5));
    emu_.poke_nibbles(abs_pressure_min, abs);
    emu_.poke_nibbles(pressure_min_time, timestamp_cells(t));
  }
  if (rel > decimal_value(emu_.peek_nibbles(rel_pressure_max, 5))) {
    emu_.poke_nibbles(rel_pressure_max, emu_.peek_nibbles(rel_pressure_cells, 5));
    emu_.poke_nibbles(abs_pressure_max, abs);
    emu_.poke_nibbles(pressure_max_time, timestamp_cells(t));
  }
}

void simulator::update_rain(std::time_t now, const std::tm& t, double dt) {
  const double fallen = w_.rain_rate * dt / 3600.0;
  const std::time_t minute = now - now % 60;
  // Rain is gathered in one bin per minute, which bounds the list to about a day of minutes.
  if (bins_.empty() || bins_.back().first != minute) bins_.emplace_back(minute, 0.0);
  bins_.back().second += fallen;
  while (!bins_.empty() && bins_.front().first <= now - 86400) bins_.pop_front();

  // Cells that no longer hold what was last written were changed by the host, and from then on
  // only bins from this minute on count. The test has to come before the new sums are written,
  // which would hide the change.
  if (decimal_value(emu_.peek_nibbles(rain_1h_cells, 6)) != written_1h_) cleared_1h_ = minute;
  if (decimal_value(emu_.peek_nibbles(rain_24h_cells, 6)) != written_24h_) cleared_24h_ = minute;
  double hour = 0, day = 0;
  for (const auto& [at, mm] : bins_) {
    if (at > now - 3600 && at >= cleared_1h_) hour += mm;
    // No lower limit of time is needed here: bins older than 24 hours have just been dropped.
    if (at >= cleared_24h_) day += mm;
  }
  written_1h_ = rain_raw(hour);
  written_24h_ = rain_raw(day);
  emu_.poke_nibbles(rain_1h_cells, decimal_cells(written_1h_, 6));
  emu_.poke_nibbles(rain_24h_cells, decimal_cells(written_24h_, 6));
  const auto track_max = [&](long value, int max, int max_time) {
    if (value > decimal_value(emu_.peek_nibbles(max, 6))) {
      emu_.poke_nibbles(max, decimal_cells(value, 6));
      emu_.poke_nibbles(max_time, timestamp_cells(t));
    }
  };
  track_max(written_1h_, rain_1h_max, rain_1h_max_time);
  track_max(written_24h_, rain_24h_max, rain_24h_max_time);

  // The total grows from whatever memory holds, so a reset by the host stays.
  total_fraction_ += fallen * 100.0;
  // Only whole hundredths of a mm go to memory and the rest is carried over. At 1 mm/h a second
  // brings about 0.03 of a hundredth, so the total moves every 36 s or so; rounding each tick
  // would lose it all.
  const long whole = static_cast<long>(total_fraction_);
  if (whole > 0) {
    total_fraction_ -= static_cast<double>(whole);
    const long total = decimal_value(emu_.peek_nibbles(rain_total_cells, 6));
    emu_.poke_nibbles(rain_total_cells, decimal_cells(std::min(total + whole, 999999L), 6));
  }
  // This sum feeds the counter of the history records and goes on growing when the host resets the
  // total in memory.
  rain_total_mm_ += fallen;
}

void simulator::write_history(int slot, const weather& w) {
  const long in = clamp_round(w.indoor * 10.0 + 300.0, 0, 999);
  const long out = clamp_round(w.outdoor * 10.0 + 300.0, 0, 999);
  // The leading digit is dropped to fit four: 1013.2 hPa is stored as 132, 990.0 as 9900.
  const long pressure = clamp_round(w.pressure * 10.0, 0, 99999) % 10000;
  const long humidity_in = clamp_round(w.humidity_in, 0, 99);
  // Two three-digit numbers share five cells: 9.0 °C outside and 21.5 °C inside are 390 and 515,
  // stored as 390515. The largest, 999999, is below 2^20 and fits.
  nibbles record = binary_cells(out * 1000 + in, 5);
  const nibbles p = binary_cells(humidity_in * 10000 + pressure, 5);
  record.insert(record.end(), p.begin(), p.end());
  const nibbles h = decimal_cells(humidity_raw(w.humidity_out), 2);
  record.insert(record.end(), h.begin(), h.end());
  // The counter goes in steps of 0.518 mm and wraps at 4096, after about 2122 mm; 300 mm is 579.
  const nibbles r = binary_cells(static_cast<long>(rain_total_mm_ / 0.518) % 4096, 3);
  record.insert(record.end(), r.begin(), r.end());
  const nibbles s = binary_cells(clamp_round(w.wind * 10.0, 0, 0xFFF), 3);
  record.insert(record.end(), s.begin(), s.end());
  record.push_back(static_cast<unsigned char>(w.direction & 0xF));
  emu_.poke_nibbles(history_ring + history_record_cells * slot, record);
}

void simulator::write_history_info(std::time_t now) {
  // Seconds are rounded up to minutes: 125 s gives 3. The limits make the value less one fit its
  // three cells, even when a record is overdue.
  const long left = std::clamp((next_history_ - now + 59) / 60, 1L, 4096L);
  nibbles info = binary_cells(history_minutes_ - 1, 3);
  const nibbles c2 = binary_cells(left - 1, 3);
  info.insert(info.end(), c2.begin(), c2.end());
  // The time of the newest record is taken as one interval before the next one is due.
  const nibbles stamp = timestamp_cells(local_time(next_history_ - history_minutes_ * 60));
  info.insert(info.end(), stamp.begin(), stamp.end());
  const nibbles b1 = binary_cells(newest_slot_, 2);
  info.insert(info.end(), b1.begin(), b1.end());
  // The count is constant, since fill leaves no slot of the ring empty.
  const nibbles b2 = binary_cells(history_records, 2);
  info.insert(info.end(), b2.begin(), b2.end());
  emu_.poke_nibbles(history_info_cells, info);
}

}  // namespace quorvel::sim
