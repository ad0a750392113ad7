// What quorvel publish keeps between runs, in one small text file: the rain
// count of the local day, and when each paced output last sent. So publish
// needs no database.
//
//   # quorvel publish: kept between runs, rewritten by each
//   rain_day 2026-03-15
//   rain_day_mm 1.2
//   rain_total_mm 345.67
//   last_sent citizen-weather 1773561600
//
// A file that does not hold together (a line of another form, an impossible
// number, a part of the rain missing) is no state: it is set aside, the
// rain count of the day starts again, and a paced output sends at once.
#pragma once

#include <cstddef>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <string_view>

namespace quorvel::publish {

struct pass_state {
  std::string rain_day;  // local date "YYYY-MM-DD" that rain_day_mm counts; empty: none
  double rain_day_mm = std::numeric_limits<double>::quiet_NaN();
  double rain_total_mm = std::numeric_limits<double>::quiet_NaN();  // the total at the last run
  std::map<std::string, std::time_t, std::less<>>
      last_sent;  // output name -> time of its last send
};

// The console's rain total runs from 0 to 9999.99 mm and then starts at 0
// again.
inline constexpr double rain_total_span = 10'000.0;

std::string state_text(const pass_state& state);
// The state that `text` holds. When it does not hold together, an empty
// state, and `problem` (may be null) names the first fault ("line 2:
// rain_day_mm -5 is not an amount of rain (0 to 9999.99 mm)"); else
// `problem` is empty.
pass_state parse_state(std::string_view text, std::string* problem = nullptr);

// The rain since local midnight, mm, for a reading taken on `local_date`
// with the console's `rain_total` and `rain_24h` (mm), and the state moved on
// to it. The day's count starts at 0 with the first reading of the day, so
// rain that fell before it (after midnight, before the first run) is not
// counted. Between two readings the day grows by what the total grew. A
// total that went down passed 9999.99 mm, or was cleared: it passed the top
// when the step across it is no more than the rain of the last 24 hours,
// else it was cleared and counted from 0 again.
double count_rain_today(pass_state* state, std::string_view local_date, double rain_total,
                        double rain_24h);

// "YYYY-MM-DD" of `time` in the local time zone.
std::string local_date_text(std::time_t time);

// Each returns the failure as a text that names the path; empty on success.

// More than a state file ever holds; a larger file is refused unread.
inline constexpr std::size_t max_state_bytes = 64 * 1024;

// Reads the state at `path` (fs::read_file); a file that does not exist is
// an empty state. A symbolic link at `path` is not followed: a failure. A
// file that does not hold together is moved to state_side_path and
// is an empty state; `notice` (may be null) then says so, else it is empty.
std::string read_state(const std::string& path, pass_state* state, std::string* notice = nullptr);

// Replaces the file at `path` with `state` at once (fs::replace_file), so
// that a crash leaves the old state or the new one.
std::string write_state(const std::string& path, const pass_state& state);

// The lock beside the state file at `path`, which serialises publish runs
// (fs/file_lock.h).
std::string state_lock_path(const std::string& path);  // + ".lock"
// Where a state that does not hold together is set aside.
std::string state_side_path(const std::string& path);  // + ".rejected"

}  // namespace quorvel::publish
