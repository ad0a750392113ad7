/*
 * Gathers what is known of the stored rows in two independent steps, database first and then
 * spool, so a failure in one still lets the other report. The age is worked out later from that
 * state, against a moment the caller passes.
 */
#include "live/health.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "report/source.h"
#include "store/spool.h"
#include "store/store.h"

namespace quorvel::live {

stored_rows_state read_stored_rows(const station_config& config, std::time_t now) {
  stored_rows_state state;
  std::optional<report::newest_row> newest;
  state.database_problem = report::read_newest_row(config, &newest, now);
  // No problem and no row also leaves newest_row empty, without counting as a failure.
  if (state.database_problem.empty() && newest) state.newest_row = newest->time;

  const std::string spool = store::spool_path(config);
  if (spool.empty()) {
    state.spool_rows = 0;
    return state;
  }
  std::vector<std::string> lines;
  // Returning before the count keeps a partly read spool from passing as a known number.
  if (const maybe_failure failed = store::read_spool(spool, &lines)) {
    state.spool_problem = "cannot read the spool " + failed->text;
    return state;
  }
  // A line of no known form is set aside by the next run, never stored.
  state.spool_rows = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return store::spool_form_of(line) != nullptr;
  });
  return state;
}

std::optional<long long> newest_row_age(const stored_rows_state& state, std::time_t now) {
  if (!state.newest_row) return std::nullopt;
  // With now at 1000, a row at 940 gives 60; one at 1030 gives -30, raised to 0.
  return std::max<long long>(0, static_cast<long long>(now) - *state.newest_row);
}

}  // namespace quorvel::live
