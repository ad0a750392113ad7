// Catching up the console's history ring: the records that are newer than
// the newest one already stored, read and dated by the rule of
// station/history.h. What is stored where is left to catchup/run.h.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "station/history.h"
#include "station/protocol.h"
#include "store/history_row.h"

namespace quorvel {
struct station_config;  // config/config.h
}  // namespace quorvel

namespace quorvel::catchup {

struct history_reading {
  // The bookkeeping as read first, dated; valid only when `problem` is empty.
  history::schedule ring;
  // Why the bookkeeping was refused (date_ring's text); nothing else was read.
  std::string problem;
  // The records newer than the newest stored, oldest first.
  std::vector<store::history_row> rows;
  // Records left out because the console made new records while they were
  // read, into slots that may have held them: they cannot be dated.
  int overwritten = 0;
};

// Reads the bookkeeping and the console's clock, dates the ring against
// `host_now`, and reads the records newer than `newest_stored` (every record
// held when there is none; records_after decides), oldest first, in as few
// transactions as read_history_records takes; then the bookkeeping again, to
// leave out any record whose slot the console may have written meanwhile.
// The line stays open.
history_reading read_new_history(station_handle ws, const station_config& config,
                                 std::time_t host_now, std::optional<std::time_t> newest_stored);

}  // namespace quorvel::catchup
