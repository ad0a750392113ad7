#include "catchup/catchup.h"

#include <algorithm>

#include "station/station.h"

namespace quorvel::catchup {

namespace {

// How many records the console made after `before` was read, as `after`
// shows: the slots that moved on. Nothing when the newest record is the same.
int records_made(const history::info& before, const history::info& after) {
  const bool same = after.byte1 == before.byte1 &&
                    after.time_last.minute == before.time_last.minute &&
                    after.time_last.hour == before.time_last.hour &&
                    after.time_last.day == before.time_last.day &&
                    after.time_last.month == before.time_last.month &&
                    after.time_last.year == before.time_last.year;
  if (same) return 0;
  const int moved = history::ring_slot(after.byte1 - before.byte1);
  // The same slot with a new time: the ring went round once or more.
  return moved == 0 ? memory_map::history_records : moved;
}

}  // namespace

history_reading read_new_history(station_handle ws, const station_config& config,
                                 std::time_t host_now, std::optional<std::time_t> newest_stored) {
  history_reading out;
  const history::info before = read_history_info(ws);
  const station_timestamp clock = read_station_clock(ws);
  history::ring_dating dating = history::date_ring(before, clock, host_now);
  out.ring = dating.ring;
  out.problem = std::move(dating.problem);
  if (!out.problem.empty()) return out;

  const int count =
      newest_stored ? history::records_after(out.ring, *newest_stored) : out.ring.held;
  if (count == 0) return out;

  // Oldest first: the slot that the console writes next is the one read
  // first. The run of slots is read in as few transactions as it takes.
  out.rows.reserve(static_cast<std::size_t>(count));
  int age = count - 1;
  read_history_records(ws, history::record_slot(out.ring, age), count, &config,
                       [&](int slot, const history::record& r) {
                         out.rows.push_back({history::record_time(out.ring, age--), slot, r});
                         return true;
                       });

  // The records made meanwhile went into the slots after the newest, which
  // held the oldest records: those of ages 175 - made and above, the first
  // rows read.
  const int made = records_made(before, read_history_info(ws));
  if (made > 0) {
    const int first_lost = memory_map::history_records - made;
    out.overwritten = std::max(0, count - first_lost);
    out.rows.erase(out.rows.begin(), out.rows.begin() + out.overwritten);
  }
  return out;
}

}  // namespace quorvel::catchup
