/*
 * Turns rows into chart points, daily rain and a day's extremes, with functions that keep nothing
 * between calls. Those that compare neighbouring rows need them in time order. A row's own gap
 * travels through series_of into its point, where decimate weighs it against the gap of the whole
 * series to decide where a line breaks. Charts are placed by moments, whereas days are chosen by
 * wall time, so the offset is added to find a day and taken off again to place its point.
 */
#include "report/model.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>

#include "store/times.h"

namespace quorvel::report {
namespace {

// Stands both for a missing value and for a break in a line. It compares unequal even to itself,
// so tests for it must go through std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  const std::optional<store::wall_time> t = store::parse_stamp(text);
  if (!t) return std::nullopt;
  return store::wall_seconds(*t);
}

// Keeps only the digits of time_text, so the two forms cannot drift apart: "2024-03-15 14:30:00"
// becomes "20240315143000".
std::string timestamp_of(std::int64_t wall) {
  std::string text = time_text(wall);
  std::erase_if(text, [](char c) { return c < '0' || c > '9'; });
  return text;
}

std::string time_text(std::int64_t wall) {
  const store::wall_time t = store::wall_time_of(wall);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string date_text(std::int64_t wall) {
  // The date is the first 10 characters as long as the year has four digits.
  return time_text(wall).substr(0, 10);
}

std::vector<std::pair<std::int64_t, std::int64_t>> offset_changes(std::span<const row> rows) {
  std::vector<std::pair<std::int64_t, std::int64_t>> changes;
  for (const row& r : rows) {
    // The first row gets in because the list is still empty. Offsets 3600, 3600, 7200 give two
    // entries, at the first and the third row.
    if (changes.empty() || changes.back().second != r.offset)
      changes.emplace_back(r.time, r.offset);
  }
  return changes;
}

double parse_number(std::optional<std::string_view> text) {
  if (!text || text->empty()) return nan;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The text must be used up to its end, so "12abc" is NaN and not 12. std::from_chars also reads
  // "inf" and "nan", which isfinite turns away.
  return ec == std::errc() && ptr == end && std::isfinite(value) ? value : nan;
}

// A median, so that a few long pauses do not stretch the step: 60, 60 and 3600 give 60, where the
// mean would be 1240. With an even number of steps it is the upper of the two middle ones.
std::int64_t usual_step(std::span<const row> rows) {
  if (rows.size() < 2) return 0;
  std::vector<std::int64_t> steps;
  steps.reserve(rows.size() - 1);
  for (std::size_t i = 1; i < rows.size(); ++i) steps.push_back(rows[i].time - rows[i - 1].time);
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  // Puts only the middle element in its sorted place, which is all that is read, and so spares a
  // full sort.
  std::nth_element(steps.begin(), middle, steps.end());
  return *middle;
}

std::int64_t gap_threshold(std::span<const row> rows) {
  if (rows.size() < 2) return 0;
  // Rows 300 s apart allow 900 s; rows 10 s apart get the floor of 60 s instead of 30.
  return std::max<std::int64_t>(3 * usual_step(rows), 60);
}

void derive_columns(std::span<row> rows, const station_config& units) {
  for (row& r : rows) {
    // Made anew for each row, so that no number of one row reaches the next.
    current_readings values;
    for (const column_info& c : columns) {
      // Qualified, because this namespace has an info_of of its own that takes a column.
      const quantity_info& q = quorvel::info_of(c.source);
      if (in_table(c.id) && q.number != nullptr) values.*q.number = r[c.id];
    }
    // A second pass, since a derived value may need any of the table's columns. Results go into
    // the row and not into `values`, so one derived column does not see another.
    for (const column_info& c : columns) {
      if (!in_table(c.id)) r[c.id] = quorvel::info_of(c.source).derive(values, units);
    }
  }
}

std::size_t fill_pauses(std::vector<row>* logged, std::span<const row> history) {
  // Taken from the logged rows before anything is merged. With fewer than two of them it is 0, and
  // then only a record at the very time of a logged row is dropped.
  const std::int64_t step = usual_step(*logged);
  const std::int64_t gap = gap_threshold(history);
  std::vector<row> filling;
  for (const row& h : history) {
    // The first logged row not earlier than the record; it and the one before it are the nearest
    // on either side. With rows at 0, 60, 120 and 600 the step is 60: a record at 150 is dropped,
    // being 30 s after a row, while one at 300 is kept.
    const auto next = std::lower_bound(logged->begin(), logged->end(), h.time,
                                       [](const row& r, std::int64_t t) { return r.time < t; });
    const bool near_next = next != logged->end() && next->time - h.time <= step;
    const bool near_previous = next != logged->begin() && h.time - (next - 1)->time <= step;
    if (near_next || near_previous) continue;
    filling.push_back(h);
    filling.back().gap = gap;
  }
  // `logged` is left untouched when there is nothing to add.
  if (filling.empty()) return 0;
  std::vector<row> merged;
  merged.reserve(logged->size() + filling.size());
  std::merge(logged->begin(), logged->end(), filling.begin(), filling.end(),
             std::back_inserter(merged),
             [](const row& a, const row& b) { return a.time < b.time; });
  *logged = std::move(merged);
  return filling.size();
}

namespace {

// Appends a NaN point that breaks the line between the last point and `next`,
// unless the line is broken there already.
void break_line(std::vector<point>* out, std::int64_t last_x, std::int64_t next_x) {
  // An empty output has no line to break, and a second NaN in a row would only use up one of the
  // limited points.
  if (!out->empty() && !std::isnan(out->back().y)) {
    out->push_back({last_x + (next_x - last_x) / 2, nan});
  }
}

// Whether the line breaks between two consecutive points.
bool pause_between(const point& a, const point& b, std::int64_t gap) {
  // The longest of the three counts. With a series gap of 180, two history records 300 s apart
  // whose own gap is 900 stay joined, while two logged rows at that distance are parted.
  const std::int64_t allowed = std::max({gap, a.gap, b.gap});
  return allowed > 0 && b.x - a.x > allowed;
}

std::vector<point> kept_as_they_are(std::span<const point> points, std::int64_t gap) {
  std::vector<point> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A NaN point breaks the line by itself, so none is added before one. The added points can
    // make the result longer than the input, which is why decimate checks its size again.
    if (i > 0 && pause_between(points[i - 1], points[i], gap) && !std::isnan(points[i].y)) {
      break_line(&out, points[i - 1].x, points[i].x);
    }
    out.push_back(points[i]);
  }
  return out;
}

std::vector<point> bucketed(std::span<const point> points, std::size_t buckets, std::int64_t gap) {
  const std::int64_t first = points.front().x;
  // The added 1 keeps the last point inside the last bucket: for x from 0 to 99 and 4 buckets, 99
  // * 4 / 100 is 3, whereas dividing by 99 would give a fifth bucket. It also keeps the divisor
  // above 0 when all points share one time. `points` must not be empty.
  const std::int64_t span = points.back().x - first + 1;
  const auto bucket_of = [&](const point& p) {
    return static_cast<std::size_t>((p.x - first) * static_cast<std::int64_t>(buckets) / span);
  };
  std::vector<point> out;
  std::size_t i = 0;
  while (i < points.size()) {
    // The loop goes from point to point, so a stretch without points yields no bucket at all.
    const std::size_t bucket = bucket_of(points[i]);
    if (i > 0 && pause_between(points[i - 1], points[i], gap)) {
      break_line(&out, points[i - 1].x, points[i].x);
    }
    const point* low = nullptr;
    const point* high = nullptr;
    const point* first_null = nullptr;
    for (; i < points.size() && bucket_of(points[i]) == bucket; ++i) {
      const point& p = points[i];
      if (std::isnan(p.y)) {
        if (first_null == nullptr) first_null = &p;
        continue;
      }
      // Strict comparisons keep the first of equal values, so in a flat bucket `low` and `high`
      // are the same point and it is given once.
      if (low == nullptr || p.y < low->y) low = &p;
      if (high == nullptr || p.y > high->y) high = &p;
    }
    if (low == nullptr) {
      // Neighbouring buckets without values share one NaN. `first_null` is set here, because a
      // bucket holds at least the point that opened it.
      if (out.empty() || !std::isnan(out.back().y)) out.push_back(*first_null);
      continue;
    }
    // Both pointers lead into the same span, so their order in memory is their order in time.
    if (low == high) {
      out.push_back(*low);
    } else if (low < high) {
      out.push_back(*low);
      out.push_back(*high);
    } else {
      out.push_back(*high);
      out.push_back(*low);
    }
  }
  return out;
}

}  // namespace

std::vector<point> decimate(std::span<const point> points, std::size_t limit, std::int64_t gap) {
  // At least 2, so that limit / 2 below gives at least one bucket.
  limit = std::max<std::size_t>(limit, 2);
  // Empty input returns from here, as bucketed needs at least one point.
  if (points.size() <= limit) {
    std::vector<point> out = kept_as_they_are(points, gap);
    if (out.size() <= limit) return out;
  }
  // Each bucket gives two points at most, and a break before it at most
  // once the line has a point: fewer buckets until it all fits.
  std::size_t buckets = limit / 2;
  for (;;) {
    std::vector<point> out = bucketed(points, buckets, gap);
    if (out.size() <= limit || buckets == 1) return out;
    // Shrinks in proportion to the overshoot: with a limit of 1000, 500 buckets that gave 1250
    // points become 399. The result was over the limit, so the quotient is no more than before,
    // and the 1 taken off makes each round smaller until the loop ends.
    buckets = std::max<std::size_t>(1, buckets * limit / out.size() - 1);
  }
}

std::vector<point> series_of(std::span<const row> rows, column c) {
  std::vector<point> points;
  points.reserve(rows.size());
  for (const row& r : rows) points.push_back({r.time, r[c], r.gap});
  return points;
}

std::vector<point> rain_per_day(std::span<const row> rows, std::int64_t from, std::int64_t to) {
  const std::int64_t first_day = day_start(from);
  const std::int64_t last_day = day_start(to);
  if (last_day < first_day) return {};
  const std::size_t days = static_cast<std::size_t>((last_day - first_day) / 86400 + 1);
  std::vector<double> sums(days, 0.0);
  std::vector<bool> seen(days, false);
  // Each day's noon is placed with the offset of its rows (of the rows
  // before it, for a day without any).
  std::vector<std::int64_t> offsets(days, rows.empty() ? 0 : rows.front().offset);
  // The last known total. It is carried over rows without one and from rows before `from`, so rain
  // that fell in between is counted on the day of the next total.
  double previous = nan;
  for (const row& r : rows) {
    const std::int64_t wall = r.wall();
    if (wall >= first_day && wall <= to) {
      const std::size_t d = static_cast<std::size_t>((day_start(wall) - first_day) / 86400);
      // Filled to the end, so that days without rows inherit the latest offset; a later row of the
      // same day overwrites it.
      std::fill(offsets.begin() + static_cast<std::ptrdiff_t>(d), offsets.end(), r.offset);
    }
    const double total = r[column::rain_total];
    if (std::isnan(total)) continue;
    if (wall >= first_day && wall <= to) {
      const std::size_t d = static_cast<std::size_t>((day_start(wall) - first_day) / 86400);
      seen[d] = true;
      // Totals of 10.0, 10.6 and then 0.4 after a reset add 0.6 and 0.4. The very first total has
      // nothing to compare with and adds nothing, but its day still counts as seen and gives 0
      // instead of NaN.
      if (!std::isnan(previous)) sums[d] += total >= previous ? total - previous : total;
    }
    previous = total;
  }
  // Sums without the binary representation's crumbs (0.30000000000000004).
  constexpr int sum_decimals = 4;
  std::vector<point> out;
  out.reserve(days);
  for (std::size_t d = 0; d < days; ++d) {
    // Wall noon less the offset is the moment: with an offset of 3600 the point lies at 11:00 UTC.
    out.push_back({first_day + static_cast<std::int64_t>(d) * 86400 + 43200 - offsets[d],
                   seen[d] ? rounded(sums[d], sum_decimals) : nan});
  }
  return out;
}

day_summary summarise_day(std::span<const row> rows, std::int64_t day) {
  day_summary s;
  s.day = day_start(day);
  for (const row& r : rows) {
    const std::int64_t wall = r.wall();
    // Rows of other days are passed over here, though rain_per_day below still gets them all.
    if (day_start(wall) != s.day) continue;
    for (const column_info& c : columns) {
      if (c.id == column::rain_total || c.id == column::wind_angle) continue;
      const double v = r[c.id];
      if (std::isnan(v)) continue;
      std::optional<extreme>& e = s.extremes[static_cast<std::size_t>(c.id)];
      // The first value starts as both lowest and highest; after it only a strictly lower or
      // higher one replaces them, so the earliest time stays.
      if (!e) {
        e = extreme{v, v, wall, wall};
        continue;
      }
      if (v < e->min) e->min = v, e->min_time = wall;
      if (v > e->max) e->max = v, e->max_time = wall;
    }
  }
  // The end is the day's last second, so exactly one day comes back. The rows before midnight are
  // needed for the day's first increase.
  const std::vector<point> rain = rain_per_day(rows, s.day, s.day + 86399);
  s.rain = rain.empty() ? nan : rain.front().y;
  return s;
}

}  // namespace quorvel::report
