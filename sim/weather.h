// The simulated weather of quorvel-sim: a console memory full of plausible,
// slowly changing weather (the current values, their minima and maxima with
// times, the clock, the rain counters, tendency and forecast, and the history
// bookkeeping and ring), written into the emulator.
//
// The memory is written from the console's layout with this program's own
// encoders; nothing of the station library is used, so the simulator stays an
// independent peer of it. Each tick reads the extremes and counters back from
// memory before updating them, so resets written by a host take effect.
#pragma once

#include <array>
#include <ctime>
#include <deque>
#include <random>
#include <utility>

#include "emulator/emulator.h"

namespace quorvel::sim {

// Where a quantity with extremes keeps its value, minimum, maximum and their
// times (nibble addresses).
struct extreme_cells {
  int value, min, max, min_time, max_time;
};

struct weather {
  double indoor = 21.5;      // °C
  double outdoor = 10.0;     // °C
  double humidity_in = 45;   // %
  double humidity_out = 70;  // %
  double wind = 3.0;         // m/s
  int direction = 10;        // 0..15, SW prevails
  std::array<int, 5> earlier_directions{10, 10, 9, 10, 11};
  double pressure = 1013.0;   // relative, hPa
  double pressure_trend = 0;  // hPa per hour
  bool raining = false;
  double rain_rate = 0;  // mm per hour
};

// The console memory as weather: filled once, moved on every tick.
class simulator {
 public:
  // A history record every `history_minutes` (1 to 4096) of the clock.
  simulator(emulator::station& emu, unsigned seed, int history_minutes = 5);
  // A whole memory image: today's extremes, a week-old rain reset, a full
  // history ring whose next record is due 5 seconds from now.
  void fill(std::time_t now);
  // Moves the clock on by `dt` seconds and the weather by `pace` times that,
  // and writes what changed. Rain falls as the clock runs, so that the
  // amounts of the last hour and day stay those of a real hour and day.
  void tick(std::time_t now, double dt, double pace = 1.0);

 private:
  double normal(double sigma);
  double uniform(double low, double high);
  bool chance(double p);
  // Each value drifts back to where the hour would put it, with some noise.
  void evolve(const std::tm& t, double dt);
  int tendency() const;
  int forecast() const;
  void write_current(const std::tm& t);
  void seed_extremes(const extreme_cells& c, int digits, long min, long max, const std::tm& min_at,
                     const std::tm& max_at);
  // Records a new minimum or maximum of a field against what memory holds now.
  void track(int value_at, int min_at, int max_at, int min_time, int max_time, int cells,
             bool binary, const std::tm& t);
  void update_extremes(const std::tm& t);
  // The rain of the last hour and day are sums over minute bins; a host
  // that cleared a counter (it then differs from what was written last)
  // restarts that sum from the moment it was seen.
  void update_rain(std::time_t now, const std::tm& t, double dt);
  // One record: packed temperatures, packed pressure and indoor humidity,
  // outdoor humidity, rain counter, wind speed, wind direction.
  void write_history(int slot, const weather& w);
  // What this console keeps there: the interval in minutes and the minutes
  // left until the next record (each stored less one), the time of the
  // newest record, its slot, and the number of records held.
  void write_history_info(std::time_t now);

  emulator::station& emu_;
  std::mt19937 random_;
  weather w_;
  std::deque<double> pressure_log_;
  double pressure_minutes_ = 0;
  std::deque<std::pair<std::time_t, double>> bins_;
  std::time_t cleared_1h_ = 0, cleared_24h_ = 0;
  long written_1h_ = 0, written_24h_ = 0;
  double total_fraction_ = 0;  // hundredths of a mm not yet counted
  double rain_total_mm_ = 0;   // for the history's rain counter
  int newest_slot_ = 0;
  std::time_t next_history_ = 0;
  int history_minutes_;
};

}  // namespace quorvel::sim
