// Where the page's rows come from: the table `weather`, read with the
// logger's connection settings, and where the logger paused, the console's
// history records that quorvel catch-up stored in `weather_history`. Only
// read: the session is a read-only transaction, so the queries see the
// tables as they were at one moment and no statement of this tool could
// change them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "report/model.h"

namespace quorvel {
struct station_config;  // config/config.h
}

namespace quorvel::report {

// One row of a query as it arrives, NULL as an empty optional.
using result_row = db_row_view;

// The newest row whose timestamp is 14 digits up to `until` (a timestamp),
// every column the page shows, named: timestamp, the numeric columns in the
// order of `columns`, then wind_direction, tendency, forecast.
std::string newest_query(std::string_view until);

// How many rows lie after `after` (a timestamp), and the latest of them.
std::string later_query(std::string_view after);

// The wall clock of `moment` in the local time zone, as the rows keep
// their times (report/model.h).
std::int64_t wall_clock_of(std::time_t moment);

// The rows from `since` to `until` (timestamps), oldest first: timestamp,
// then the numeric columns in the order of `columns`, but rain_24h (which
// only the newest reading shows; NaN in the rows).
std::string rows_query(std::string_view since, std::string_view until);

// The history records from `since` (a time_text) on, oldest first:
// time_local, then the columns in the order of `history_columns`.
std::string history_query(std::string_view since);

// What a history record gives the charts: the temperatures, humidities and
// wind. Its rain counter is the console's own, not the logged total, and
// its pressure not said to be the relative one, so rain and pressure stay
// NaN in the rows it fills.
inline constexpr column history_columns[] = {
    column::temp_in,    column::temp_out,    column::dewpoint,  column::wind_chill,
    column::rel_hum_in, column::rel_hum_out, column::windspeed, column::wind_angle,
};

// A result row of newest_query; nothing when its timestamp is no time.
std::optional<newest_row> newest_of(result_row r);

// A result row of rows_query; nothing when its timestamp is no time.
std::optional<row> row_of(result_row r);

// A result row of history_query; nothing when its time_local is no time.
std::optional<row> history_row_of(result_row r);

// Reads the newest row and the rows of the longest range before it into
// *table (an empty table leaves it empty), their pauses filled from
// weather_history (fill_pauses) where that table is there and may be read.
// Rows dated more than history::future_limit_minutes after `now` are left
// out, and counted in table->later. Returns the failure as a text that
// names the server; empty on success.
std::string read_table(const station_config& config, table_data* table,
                       std::time_t now = std::time(nullptr));

}  // namespace quorvel::report
