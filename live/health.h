// What quorvel live tells of the rows beside the readings: when the newest
// stored row was read (from the table `weather`, on the server or in the
// SQLite file) and how many rows wait in the spool.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::live {

struct stored_rows_state {
  std::optional<std::int64_t> newest_row;  // its moment; nothing: none, or not known
  std::optional<long long> spool_rows;     // 0 without a spool; nothing: not known
  std::string database_problem;            // why newest_row is not known; empty: it is
  std::string spool_problem;               // why spool_rows is not known; empty: it is
};

// Reads both, with the settings of `config`, only reading: the spool is
// counted without its lock (it is only ever appended to in whole lines or
// replaced whole), so that no run of the logger waits for it.
stored_rows_state read_stored_rows(const station_config& config,
                                   std::time_t now = std::time(nullptr));

// Seconds from the newest row to `now` (0 for one dated later); nothing when
// it is not known.
std::optional<long long> newest_row_age(const stored_rows_state& state, std::time_t now);

}  // namespace quorvel::live
